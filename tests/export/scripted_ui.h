#pragma once
// A splitter UI with scripted answers that records every call, for tests of
// whole flows through the controller. Notifications go through its queue
// exactly as in the command-line tool.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/queue_ui.h"

namespace ktr::test {

class ScriptedUi : public CQueueUi {
public:
    // Calls in order, e.g. "message 165 166 info status", "ask 160", "choose part", "progress", "status 173".
    std::vector<std::string> log;
    // Answers, taken from the front; a missing answer is No / Cancel.
    std::deque<bool> yesNo;
    std::deque<std::optional<std::string>> files;
    std::optional<std::string> codec = std::string();
    // Called with each percentage while the progress runs; return true to cancel.
    std::function<bool(int)> onTick;
    std::vector<std::vector<std::string>> refusedSeen;

    void ShowMessage(int textId, int captionId, UiIcon icon, bool statusLine) override {
        log.push_back("message " + std::to_string(textId) + " " + std::to_string(captionId) + " " + Icon(icon) +
                      (statusLine ? " status" : ""));
    }
    void ShowText(const std::string& text, int, UiIcon) override { log.push_back("text " + text); }
    bool AskYesNo(int textId, int) override {
        log.push_back("ask " + std::to_string(textId));
        if (yesNo.empty()) return false;
        bool a = yesNo.front();
        yesNo.pop_front();
        return a;
    }
    std::optional<std::string> ChooseOutputFile(FileDialogPurpose purpose,
                                                const std::vector<std::string>& refused) override {
        static const char* kNames[] = {"save", "part", "first-part", "merge-output"};
        log.push_back(std::string("choose ") + kNames[static_cast<int>(purpose)]);
        refusedSeen.push_back(refused);
        if (files.empty()) return std::nullopt;
        auto a = files.front();
        files.pop_front();
        return a;
    }
    std::vector<std::string> mergeInputs;
    std::vector<std::string> ChooseMergeInputs() override {
        log.push_back("choose merge-inputs");
        return mergeInputs;
    }
    std::optional<std::string> ChooseCodec(const std::string&) override {
        log.push_back("codec");
        return codec;
    }
    ProgressResult RunProgress() override {
        log.push_back("progress");
        ++progressRuns;
        return CQueueUi::RunProgress();
    }
    void CloseProgress() override {
        log.push_back("close");
        CQueueUi::CloseProgress();
    }
    void SetProgress(int percent) override { lastPercent = percent; }
    void SetStatus(int textId, UiIcon icon) override {
        if (textId != 0 || icon != UiIcon::kNone) log.push_back("status " + std::to_string(textId) + " " + Icon(icon));
    }
    void ClearViews() override { log.push_back("clear-views"); }
    void BuildViews(const CStreamHeader& h, const CChannelSelection&) override {
        log.push_back("views " + std::to_string(h.channels.size()));
    }
    void RecoveryPointsChanged() override { ++pointsChanged; }

    bool Logged(const std::string& entry) const {
        for (const auto& l : log)
            if (l == entry) return true;
        return false;
    }
    int Count(const std::string& entry) const {
        int n = 0;
        for (const auto& l : log) n += l == entry;
        return n;
    }
    std::string Dump() const {
        std::string s;
        for (const auto& l : log) s += l + "\n";
        return s;
    }

    int progressRuns = 0;
    int pointsChanged = 0;
    int lastPercent = -1;

protected:
    bool OnProgressTick(int percent) override { return onTick && onTick(percent); }

private:
    static std::string Icon(UiIcon i) {
        switch (i) {
            case UiIcon::kError: return "error";
            case UiIcon::kInformation: return "info";
            case UiIcon::kExclamation: return "warning";
            case UiIcon::kQuestion: return "question";
            default: return "none";
        }
    }
};

// A controller wired to a scripted UI, as every face wires it.
struct Splitter {
    ScriptedUi ui;
    CSplitterController controller{ui, ui.Sink()};
    Splitter() { ui.Attach(controller); }
    ~Splitter() {
        // Let a cancelled or unfinished flow end before the objects go.
        ui.DrainUntilIdle();
    }
    bool Open(const std::string& path) {
        bool ok = controller.Open(path);
        ui.DrainUntilIdle();
        return ok;
    }
    void Save(const std::string& out) {
        controller.Save(out);
        ui.DrainUntilIdle();
    }
    void Merge(const std::vector<std::string>& in, const std::string& out) {
        controller.Merge(in, out);
        ui.DrainUntilIdle();
    }
    void SelectAll() {
        for (const auto& e : controller.CurrentConfiguration()->channels) controller.Select(e.number, e.kind);
    }
};

}  // namespace ktr::test
