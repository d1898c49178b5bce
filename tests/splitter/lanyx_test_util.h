#pragma once
// Helpers of Lanyx's window tests: small recordings with exact channel
// tables, English texts, and a driver that answers modal dialogs from a
// script while a command runs and records every box it saw.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "stream/stream_parser.h"
#include "stream/stream_writer.h"
#include "resources/text_source.h"

namespace lanyx_test {


inline ktr::ChannelEntry Channel(int number, int kind, std::string title, std::string format = "pcm",
                                 std::string options = "-rate=8000 -bits=16") {
    return ktr::ChannelEntry{number, kind, std::move(format), std::move(title), std::move(options)};
}

// A recording of one configuration: the header, then `seconds` time records
// one second apart from `firstTime`, each followed by one data record per
// channel with a payload of `payload` bytes.
inline void WriteRecording(const std::string& path, const ktr::ChannelTable& channels, int seconds = 3,
                           int32_t firstTime = 1141394700, int payload = 64) {
    ktr::CStreamWriter w;
    if (w.Open(path) != ktr::IoFailure::kNone) throw std::runtime_error("cannot create " + path);
    ktr::CStreamHeader h;
    h.name = "test";
    h.channels = channels;
    h.bodyLength = static_cast<uint16_t>(ktr::ComputeBodyLength(h.name, channels));
    std::vector<int> all;
    for (const auto& e : channels) all.push_back(e.number);
    w.WriteParsedHeader(h);
    std::vector<uint8_t> bytes(static_cast<size_t>(payload));
    for (int s = 0; s < seconds; ++s) {
        ktr::CTimeRecord t;
        t.time = firstTime + s;
        w.WriteTime(t);
        for (const auto& e : channels) {
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('a' + (i + s + e.number) % 26);
            ktr::CDataRecord d;
            d.channel = e.number;
            d.flags = ktr::kFragmentWhole;
            d.length = payload;
            d.payload = bytes.data();
            w.WriteData(d);
        }
    }
    w.Close();
}

// The configuration names of the header records of a KTR file, in order.
inline std::vector<std::string> HeaderNames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ktr::CStreamParser parser;
    parser.Reset();
    parser.Append(bytes.data(), bytes.size());
    std::vector<std::string> names;
    for (int ev = parser.Next(); ev != ktr::CStreamParser::kNeedMore; ev = parser.Next())
        if (ev == ktr::CStreamParser::kHeader) names.push_back(parser.Name());
    return names;
}

// What the driver saw of one message box.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    bool defaultNo = false;  // a question whose default answer is No
    QStringList buttons;     // the buttons' texts, as the box shows them
};

// Answers modal dialogs while a command runs: message boxes are recorded and
// answered (questions from `answers`, default Yes; others OK); file dialogs
// take the next scripted path (an empty one cancels). Progress dialogs are
// left to end by themselves unless `onProgress` acts on them.
class CModalDriver : public QObject {
public:
    CModalDriver() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start();
    }
    std::deque<QString> files;               // scripted file-dialog choices (see Tick)
    std::deque<bool> answers;                // scripted Yes (true) / No (false)
    std::vector<SeenBox> boxes;              // every message box seen
    int fileDialogs = 0;                     // file dialogs answered
    QStringList folders;                     // the folder each file dialog opened in
    std::function<bool(QWidget*)> onOther;   // other modal windows; true when handled
    std::function<void(QFileDialog*)> onFileDialog;  // sees each file dialog before it is answered

    // A box whose text is `text`, or begins with it and goes on in a
    // paragraph of its own (the files a save wrote, what a cancel kept).
    bool SawText(const QString& text) const {
        for (const auto& b : boxes)
            if (b.text == text || b.text.startsWith(text + "\n\n")) return true;
        return false;
    }

private:
    // Acts on the modal window on top. Each answer is queued, so that the
    // nested loop a click or an accept may open runs outside this tick and
    // later ticks can answer what it shows.
    void Tick() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == m_pBusy) return;
        if (qEnvironmentVariableIsSet("LANYX_TEST_DEBUG")) qDebug() << "modal" << w << w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            QStringList buttons;
            for (QAbstractButton* button : box->buttons()) buttons << button->text();
            buttons.sort();
            boxes.push_back({box->windowTitle(), box->text(), box->icon(),
                             box->button(QMessageBox::No) && box->defaultButton() == box->button(QMessageBox::No),
                             buttons});
            QAbstractButton* b = nullptr;
            if (box->button(QMessageBox::Yes)) {
                bool yes = answers.empty() ? true : answers.front();
                if (!answers.empty()) answers.pop_front();
                b = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
            } else {
                b = box->button(QMessageBox::Ok);
            }
            Later(w, [box, b] {
                if (b)
                    b->click();
                else
                    box->done(0);
            });
            return;
        }
        if (auto* dlg = qobject_cast<QFileDialog*>(w)) {
            ++fileDialogs;
            folders << dlg->directory().absolutePath();
            if (onFileDialog) onFileDialog(dlg);
            QString next = files.empty() ? QString() : files.front();
            if (!files.empty()) files.pop_front();
            Later(w, [dlg, next] {
                if (next.isEmpty()) {
                    dlg->reject();
                } else {
                    // As a user types a full path into the name field; "DIR\nTEXT"
                    // goes to DIR and types TEXT (several names in quotes).
                    QString folder = QFileInfo(next).absolutePath(), typed = next;
                    if (next.contains('\n')) {
                        folder = next.section('\n', 0, 0);
                        typed = next.section('\n', 1);
                    }
                    dlg->setDirectory(folder);
                    for (auto* view : dlg->findChildren<QAbstractItemView*>()) view->clearSelection();
                    if (auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit"))
                        edit->setText(typed);
                    else
                        dlg->selectFile(typed);
                    QMetaObject::invokeMethod(dlg, "accept", Qt::DirectConnection);
                }
            });
            return;
        }
        if (onOther) {
            auto handler = onOther;
            Later(w, [handler, w] { handler(w); });
        }
    }
    void Later(QWidget* w, std::function<void()> action) {
        m_pBusy = w;
        QTimer::singleShot(0, w, [this, w, action] {
            action();
            if (m_pBusy == w) m_pBusy = nullptr;
        });
    }
    QPointer<QWidget> m_pBusy;
    QTimer m_timer;
};

// A new, empty folder for a test's files; every one made in a run is
// removed when the test program ends (a failed check can still look at it
// while the program runs).
inline std::filesystem::path FreshDir(const std::string& name) {
    struct Made {
        std::vector<std::filesystem::path> dirs;
        ~Made() {
            std::error_code ec;
            for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
        }
    };
    static Made made;
    auto dir = std::filesystem::temp_directory_path() / ("lanyx-test-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    made.dirs.push_back(dir);
    return dir;
}

// The codec of a film's first video track as ffprobe reads it ("" when none).
inline QString VideoCodecOf(const std::string& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                            "csv=p=0", QString::fromStdString(path)});
    if (!probe.waitForFinished(30000)) return {};
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

}  // namespace lanyx_test
