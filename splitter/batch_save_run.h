#pragma once
// Saving the same channels, time range and size limit from several
// recordings, one after another, each through a splitter controller of its
// own, as the Save command runs it. The run answers the controller's
// questions from the request (no dialog per file), shows one progress window
// for the whole batch, and tells for each recording what became of it.
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/batch_plan.h"
#include "export/splitter_controller.h"
#include "export/splitter_ui.h"
#include "splitter/ui_common.h"

namespace ktr {

struct CBatchSaveRequest {
    std::vector<std::string> inputs;
    // Output name of each input: ExpandOutputPattern(folder + "/" + pattern).
    std::string folder;
    std::string pattern;
    // The chosen channels of the first recording, in the order they were chosen.
    ChannelTable chosen;
    ChannelMatch match = ChannelMatch::kNumber;
    int64_t sizeLimit = 0;
    int32_t start = kNoStart;
    int32_t end = kNoEnd;
    bool overwrite = false;
    // Files no output may be (the recording open in the window).
    std::vector<std::string> refused;
    // Asked once, at the first AVI export or film with pictures, with the
    // output's extension; nullopt cancels the batch.
    std::function<std::optional<std::string>(const std::string& extension)> chooseCodec;
};

struct CBatchOutcome {
    enum State { kSaved, kSkipped, kFailed, kCancelled, kNotRun };
    std::string input;
    State state = kNotRun;
    QString text;                    // the result as the summary shows it
    std::vector<std::string> files;  // what was written (every part)
    qint64 bytes = 0;
};

// The one progress window of a batch: which recording of how many, and a
// bar over the whole batch. Pause holds the file being saved; Cancel (or
// Escape) stops it and leaves the rest unsaved.
class CBatchProgress : public QDialog {
public:
    CBatchProgress(CPassControl& control, const ITextLookup& texts, QWidget* parent);
    // Recording `index` (from 0) of `count` begins.
    void StartFile(int index, int count, const QString& name);
    void SetFilePercent(int percent);
    bool Cancelled() const { return m_bCancelled; }
    // What Cancel does: stops the file being saved and the rest.
    void Cancel();
    QLabel* FileLabel() const { return m_pFile; }
    QProgressBar* Bar() const { return m_pBar; }
    QPushButton* CancelButton() const { return m_pCancel; }
    std::function<void()> onCancel;

protected:
    bool event(QEvent* e) override;
    void reject() override;

private:
    QString Text(int id) const { return UiText(m_texts, id); }
    CPassControl& m_control;
    const ITextLookup& m_texts;
    QLabel* m_pFile;
    QProgressBar* m_pBar;
    QPushButton* m_pPause;
    QPushButton* m_pCancel;
    int m_nIndex = 0;
    int m_nCount = 1;
    bool m_bCancelled = false;
};

class CBatchSaveRun : public QObject, public ISplitterUi {
public:
    CBatchSaveRun(const ITextLookup& texts, QWidget* parent);
    ~CBatchSaveRun() override;

    // Saves from every input in turn; returns one outcome per input, in order.
    std::vector<CBatchOutcome> Run(const CBatchSaveRequest& request);
    CBatchProgress& Progress() { return *m_pProgress; }

    // ISplitterUi: answers from the request, texts kept as the file's result.
    void ShowMessage(int textId, int captionId, UiIcon icon, bool statusLine) override;
    void ShowText(const std::string& text, int captionId, UiIcon icon) override;
    bool AskYesNo(int textId, int captionId) override;
    std::optional<std::string> ChooseOutputFile(FileDialogPurpose purpose,
                                                const std::vector<std::string>& refused) override;
    std::optional<std::string> ChooseCodec(const std::string& extension) override;
    ProgressResult RunProgress() override;
    void CloseProgress() override { m_bProgressOpen = false; }
    void SetStatus(int, UiIcon) override {}
    void ClearViews() override {}
    void BuildViews(const CStreamHeader&, const CChannelSelection&) override {}
    void OutputKept(int textId, const std::vector<std::string>& files) override;
    void PostReload() override;

protected:
    bool event(QEvent* e) override;

private:
    CBatchOutcome SaveOne(const std::string& input);
    void WaitIdle();
    QString Text(int id) const { return UiText(m_texts, id); }

    const ITextLookup& m_texts;
    CQtPassSink m_sink;
    CPassControl m_control;
    CBatchProgress* m_pProgress;
    const CBatchSaveRequest* m_pRequest = nullptr;
    std::unique_ptr<CSplitterController> m_pController;
    bool m_bProgressOpen = false;
    bool m_bCodecAsked = false;
    std::optional<std::string> m_codec;
    QString m_strLastText;  // the last failure the controller reported for this file
};

}  // namespace ktr
