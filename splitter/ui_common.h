#pragma once
// Small pieces shared by Lanyx's windows: texts by id as QString, the posted
// pass events, and the sink that turns the worker's notifications into them.
#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <atomic>

#include "export/splitter_ui.h"
#include "resources/window_texts.h"
#include "stream/stream_pass.h"
#include "resources/text_lookup.h"

namespace ktr {

// The text of string id `id` from the program's text source.
inline QString UiText(const ITextLookup& texts, int id) { return QString::fromStdString(texts.Lookup(id)); }

// The pass notification (code and parameter) posted to the main window, and
// the percentage posted to the progress dialog, share one event type.
constexpr QEvent::Type kPassNotifyEvent = static_cast<QEvent::Type>(QEvent::User + 1);
// Posted by the main window to itself at the end of a save: reload the
// current recovery point.
constexpr QEvent::Type kReloadPointEvent = static_cast<QEvent::Type>(QEvent::User + 255);

class CPassEvent : public QEvent {
public:
    CPassEvent(QEvent::Type type, int code, int param) : QEvent(type), m_nCode(code), m_nParam(param) {}
    int m_nCode;
    int m_nParam;
};

// A fixed text of the engine (the kText... constants of splitter_ui.h) in
// the window's language; other texts as they are. The unknown-extension
// text names the output formats and is made by the window itself.
inline QString EngineText(const std::string& text, const ITextLookup& texts) {
    const std::pair<const char*, int> known[] = {
        {kTextOggUnsupported, kTxtOggUnsupported}, {kTextEncodingError, kTxtEncodingError},
        {kTextWavTooLarge, kTxtWavTooLarge},       {kTextDialogNotCreated, kTxtDialogNotCreated},
        {kTextBadSizeLimit, kTxtSizeNotPositive},
        {kTextRangeEndsBeforeStart, kTxtRangeEndsBeforeStart},
        {kTextRangeEndsBeforeFirst, kTxtRangeEndsBeforeFirst},
        {kTextRangeStartsAfterLast, kTxtRangeStartsAfterLast},
    };
    for (const auto& [fixed, id] : known)
        if (text == fixed) return UiText(texts, id);
    return QString::fromStdString(text);
}

// Status icons, the platform's standard message icons.
enum class StatusSymbol { Hand, Asterisk, Exclamation, Question };
QIcon StandardStatusIcon(StatusSymbol icon);

// The worker's notifications become posted events: codes to the main window,
// percentages to the progress window while one is registered. Called on the
// worker thread; posting is thread-safe.
class CQtPassSink : public IPassSink {
public:
    explicit CQtPassSink(QObject* notify) : m_pNotify(notify) {}
    void PostNotify(int code, int param) override {
        QCoreApplication::postEvent(m_pNotify, new CPassEvent(kPassNotifyEvent, code, param));
    }
    void PostProgress(int percent) override {
        if (QObject* p = m_pProgress.load()) QCoreApplication::postEvent(p, new CPassEvent(kPassNotifyEvent, percent, 0));
    }
    // The progress window that receives percentages; null stops them.
    void SetProgressWindow(QObject* window) { m_pProgress.store(window); }
    QObject* ProgressWindow() const { return m_pProgress.load(); }

private:
    QObject* m_pNotify;
    std::atomic<QObject*> m_pProgress{nullptr};
};

}  // namespace ktr
