/*
 * Asks which video compressor an export should use and remembers the answer per extension while
 * the program runs. The constructor fills the list from the film's format or from the AVI codecs,
 * keeps each codec's name behind its visible text and selects the remembered one. Run shows the
 * dialog modally, reads that name back and stores it for the next dialog with the same extension.
 * The memory is a static shared by all instances, not a saved setting.
 */
#include "splitter/codec_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <map>

#include "export/output_format.h"
#include "resources/window_texts.h"
#include "video/codecs.h"
#include "video/film_format.h"

namespace ktr {

namespace {

// The last choice by extension; a film starts at its default (empty).
std::string& LastChoice(const std::string& extension) {
    // AVI needs a seed because the entry with the empty name is added for films only.
    static std::map<std::string, std::string> last = {{"avi", kAviCodecDib}};
    return last[extension];
}

}  // namespace

CCodecDlg::CCodecDlg(ETextLanguage language, const std::string& extension, QWidget* parent)
    : QDialog(parent), m_strExtension(extension) {
    setObjectName("CodecDialog");
    auto text = [language](int id) { return QString::fromUtf8(WindowTextFor(language, id)); };
    setWindowTitle(text(kTxtCodecTitle));
    auto* prompt = new QLabel(text(kTxtCodecPrompt), this);
    m_pList = new QListWidget(this);
    m_pList->setObjectName("codecs");
    prompt->setBuddy(m_pList);
    m_pList->setAccessibleName(text(kTxtCodecPrompt));
    std::vector<AviCodecInfo> codecs;
    if (const FilmSpec* film = FindFilmSpec(extension)) {
        // First the film's own pictures: copied, or made by its default encoder.
        const std::string encoder = film->videoEncoder;
        codecs.push_back({"", WindowTextFor(language, encoder.empty() ? kTxtCodecCopy : kTxtCodecH264)});
        // The empty name already stands for the default encoder, so listing it again would give
        // one choice two rows. When the pictures are copied, encoder is empty and every named
        // codec stays.
        for (auto& c : FilmCodecs(*film))
            if (c.name != encoder) codecs.push_back(std::move(c));  // the default already
    } else {
        codecs = AviCodecs();
    }
    // The uncompressed choice is the program's own, labelled by the format's
    // row; the others are named by the encoder library.
    const FormatInfo* format = FindFormat(extension);
    // With 0 even the uncompressed entry keeps the library's description.
    const int uncompressed = format ? format->uncompressedText : 0;
    for (const auto& codec : codecs) {
        QString description = codec.name != kAviCodecDib || uncompressed == 0
                                  ? QString::fromStdString(codec.description)
                                  : text(uncompressed);
        auto* item = new QListWidgetItem(description, m_pList);
        item->setData(Qt::UserRole, QString::fromStdString(codec.name));
        if (codec.name == LastChoice(extension)) m_pList->setCurrentItem(item);
    }
    // The remembered codec may be missing from this list; with no current row, Run would treat OK
    // like a cancel.
    if (!m_pList->currentItem() && m_pList->count() > 0) m_pList->setCurrentRow(0);
    m_pList->setMinimumWidth(m_pList->sizeHintForColumn(0) + 40);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_pList);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

std::optional<std::string> CCodecDlg::Run() {
    if (exec() != QDialog::Accepted || !m_pList->currentItem()) return std::nullopt;
    std::string name = m_pList->currentItem()->data(Qt::UserRole).toString().toStdString();
    // Reached only after OK, so cancelling leaves the remembered choice unchanged.
    LastChoice(m_strExtension) = name;
    return name;
}

}  // namespace ktr
