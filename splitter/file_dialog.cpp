#include "splitter/file_dialog.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>
#include <QMessageBox>
#include <QRegularExpression>

#include "export/splitter_controller.h"
#include "splitter/ui_common.h"

namespace ktr {

QStringList FileDialogFilters(const QString& filter) {
    QStringList parts = filter.split('|');
    QStringList result;
    // Parts are taken in pairs up to an empty name: "KTR (*.ktr)|*.ktr||" splits into four parts,
    // the first pair gives one filter and the empty third part ends the loop.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& name = parts[i];
        const QString& pattern = parts[i + 1];
        if (name.isEmpty()) break;
        QString patterns = pattern;
        patterns.replace(';', ' ');
        // Qt separates patterns by spaces, so "Video" with "*.a;*.b" becomes "Video (*.a *.b)". A
        // name already holding a parenthesis is kept as it is.
        result << (name.contains('(') ? name : name + " (" + patterns + ")");
    }
    return result;
}

CMyFileDialog::CMyFileDialog(bool openDialog, const QString& defaultExt, const QString& initialName,
                             const QString& filter, const ITextLookup& texts, QWidget* parent)
    : QFileDialog(parent), m_texts(texts), m_bOpen(openDialog) {
    setObjectName(openDialog ? "OpenFileDialog" : "SaveFileDialog");
    setOption(QFileDialog::DontUseNativeDialog);
    // The overwrite question is asked below with the program's own text.
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(openDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    setFileMode(openDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    setNameFilters(FileDialogFilters(filter));
    // Size, type and date are read whole; the name takes the rest of the row.
    if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    setDefaultSuffix(defaultExt);
    if (!initialName.isEmpty() && !initialName.contains('*')) selectFile(initialName);
    // A typed name without an extension takes the extension of the chosen filter.
    connect(this, &QFileDialog::filterSelected, this, [this](const QString& f) {
        static const QRegularExpression ext(R"(\*\.(\w+))");
        auto m = ext.match(f);
        if (m.hasMatch()) setDefaultSuffix(m.captured(1));
    });
}

std::optional<std::string> CMyFileDialog::Run() {
    if (exec() != QDialog::Accepted) return std::nullopt;
    QStringList files = selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QFile::encodeName(files.first()).toStdString();
}

bool CMyFileDialog::Refuses(const std::string& path) const {
    auto same = [&](const std::string& other) {
        if (other.empty()) return false;
        if (other == path) return true;
        // Relative and absolute spellings of one file, and links to it, name
        // the same file: writing it would destroy what is being read.
        // The controller's rule (hard links included), so that the source is
        // refused here before anything is asked about overwriting it.
        QFileInfo a(QFile::decodeName(path.c_str())), b(QFile::decodeName(other.c_str()));
        if (a.absoluteFilePath() == b.absoluteFilePath()) return true;
        return CheckOutput(path, {other}) == OutputCheck::kIsInput;
    };
    if (same(m_sourcePath)) return true;
    for (const auto& p : m_otherPaths)
        if (same(p)) return true;
    return false;
}

void CMyFileDialog::accept() {
    QStringList files = selectedFiles();
    if (!m_bOpen && !files.isEmpty()) {
        const QString& chosen = files.first();
        if (Refuses(QFile::encodeName(chosen).toStdString())) {
            QMessageBox::warning(this, UiText(m_texts, kCaptionError), UiText(m_texts, kTextSourceSelected));
            return;
        }
        QFileInfo info(chosen);
        if (info.exists() && !info.isDir()) {
            auto answer = QMessageBox::question(this, UiText(m_texts, kCaptionNotification), UiText(m_texts, kTextFileExists),
                                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) return;
        }
    }
    QFileDialog::accept();
}

}  // namespace ktr
