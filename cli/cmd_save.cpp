// ktr save FILE -o OUT and ktr merge IN... -o OUT: the splitter's Save and
// Merge, run by the same controller as the graphical program. The answers to
// its questions come from the command-line options.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#ifdef KTR_CLI_HAS_VIDEO
#include "video/video_module.h"
#endif
#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/texts.h"
#include "export/queue_ui.h"
#include "export/recording_mode.h"
#include "export/output_format.h"
#include "export/split_context.h"
#include "export/splitter_controller.h"

namespace ktr::cli {

namespace {

// The texts of Save and Merge in English, for ids the text source lacks.
std::string Text(int id) {
    std::string t = CliTexts().Lookup(id);
    if (!t.empty()) return t;
    switch (id) {
        case kTextNoChannelsSelected: return "There is no selected channels for saving";
        case kTextFileExists: return "The file already exists, overwrite?";
        case kTextSaved: return "Stream has been save successfully";
        case kTextSourceSelected: return "Source file selected!!!\n \nPlease select a different file!";
        case kTextConfigurationChanged:
            return "Significant modifications in channel numbering detected.\n\t Processing is aborted";
        case kTextUnableToRead: return "Unable to read file";
        case kTextWritingFailed: return "Writing failed";
        case kTextDiskFull: return "Writing failed: insufficient disk space";
        case kTextNotTextChannels: return "Selected channels cannot be saved as text file";
        case kTextNotAudioChannel: return "Selected channels cannot be saved as audio file";
        case kTextNotVideoChannels: return "Selected channels cannot be saved as video file";
        case kTextVideoDecoderMissing: return "Unable to load xvid dll";
        default: return "text " + std::to_string(id);
    }
}

// Answers the controller from the options: no dialog can be shown, so a
// question whose answer is not given ends the command.
class CCliUi : public CQueueUi {
public:
    CCliUi(bool force, bool quiet, std::string codec, const char* label, std::string output)
        : m_bForce(force), m_progress(label, quiet), m_strCodec(std::move(codec)), m_strOutput(std::move(output)) {}

    void ShowMessage(int textId, int, UiIcon, bool) override {
        if (textId == kTextSaved) {
            std::cout << Text(textId) << "\n";
            return;
        }
        std::string hint;
        if (textId == kTextFileExists) hint = " (use --force to overwrite)";
        std::fprintf(stderr, "ktr: %s%s\n", Text(textId).c_str(), hint.c_str());
        m_bSaidWhy = true;
    }
    void ShowText(const std::string& text, int, UiIcon) override {
        std::fprintf(stderr, "ktr: %s\n", text.c_str());
        m_bSaidWhy = true;
    }
    void ShowDamage(const std::vector<std::string>& lines) override {
        for (const std::string& line : lines) std::fprintf(stderr, "ktr: warning: %s\n", line.c_str());
    }
    // The only question is whether to overwrite; without --force the answer
    // is no, and that refusal is said (the output appeared after the check).
    bool AskYesNo(int textId, int) override {
        if (!m_bForce) {
            std::fprintf(stderr, "ktr: %s: %s (use --force to overwrite)\n", m_strOutput.c_str(), Text(textId).c_str());
            m_bSaidWhy = true;
        }
        return m_bForce;
    }
    // Whether a reason has been printed (a refusal is never silent).
    bool SaidWhy() const { return m_bSaidWhy; }
    std::optional<std::string> ChooseOutputFile(FileDialogPurpose, const std::vector<std::string>&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseCodec(const std::string&) override {
        m_bCodecAsked = true;
        return m_strCodec;
    }
    // Whether the save asked for a compressor (it had pictures to make).
    bool CodecAsked() const { return m_bCodecAsked; }
    void SetProgress(int percent) override { m_progress.Set(percent); }
    void CloseProgress() override {
        m_progress.Done();
        CQueueUi::CloseProgress();
    }
    void SetStatus(int, UiIcon) override {}
    void ClearViews() override {}
    void BuildViews(const CStreamHeader&, const CChannelSelection&) override {}

private:
    bool m_bForce;
    CProgressLine m_progress;
    std::string m_strCodec;
    std::string m_strOutput;
    bool m_bSaidWhy = false;
    bool m_bCodecAsked = false;
};

// The exit code of a save or merge run by the controller; a failure that
// printed no reason (none should) still gets one.
int Outcome(const CSplitterController& controller, const CCliUi& ui, const std::string& out) {
    if (controller.LastSucceeded()) return 0;
    if (!ui.SaidWhy()) std::fprintf(stderr, "ktr: %s: nothing was written\n", out.c_str());
    return 1;
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "ktr: %s\n", message.c_str());
    return 2;
}

int Refuse(const std::string& message) {
    std::fprintf(stderr, "ktr: %s\n", message.c_str());
    return 1;
}

// Says what a cancelled run left: each output that is there keeps what was
// written up to its last whole record; one that is not was never made, or was
// removed because nothing readable had reached it.
// `before` is what was at the first output's name before the run (a file
// the run was to replace stays as it was when the run made nothing).
int Cancelled(const std::vector<std::string>& outputs = {}, const std::optional<FileIdentity>& before = {}) {
    std::vector<std::string> kept;
    bool untouched = false;
    for (const std::string& f : outputs) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(f, ec)) ||
            std::find(kept.begin(), kept.end(), f) != kept.end())
            continue;
        FileIdentity now;
        if (before && f == outputs.front() && IdentityOf(f, now) && now.device == before->device &&
            now.inode == before->inode) {
            untouched = true;
            continue;
        }
        kept.push_back(f);
    }
    if (kept.empty()) {
        std::fprintf(stderr, "ktr: cancelled; nothing was written%s\n",
                     untouched ? (": " + outputs.front() + " was left as it was").c_str() : "");
        return 1;
    }
    std::string list;
    for (size_t i = 0; i < kept.size(); ++i) list += (i ? ", " : "") + kept[i];
    std::fprintf(stderr, "ktr: cancelled; %s %s what was written, up to the last whole record\n", list.c_str(),
                 kept.size() == 1 ? "keeps" : "keep");
    return 1;
}

// " (the system's reason)" why `file` cannot be read, found without opening
// it (a pipe opened here would be lost to the save); empty when it looks readable.
std::string WhyUnreadable(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::string(" (") + std::strerror(errno) + ")";
    if (S_ISDIR(st.st_mode)) return " (a folder)";
    if (::access(file.c_str(), R_OK) != 0) return std::string(" (") + std::strerror(errno) + ")";
    return {};
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// The first existing file among the part names of `out` (out.part0.ktr,
// out.part1.ktr, ...), or empty: a split save checks them all before it
// writes anything, instead of stopping at a taken part after writing others.
std::string TakenPartName(const std::string& out) {
    namespace fs = std::filesystem;
    // PartName inserts ".part<n>" before the last four characters.
    size_t at = out.size() >= 4 ? out.size() - 4 : 0;
    std::string prefix = out.substr(0, at) + ".part";
    std::string suffix = out.substr(at);
    fs::path folder = fs::path(out).parent_path();
    std::error_code ec;
    std::string found;
    long lowest = -1;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().string();
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
            (digits.size() > 1 && digits[0] == '0'))
            continue;
        long n = std::stol(digits);
        if (lowest < 0 || n < lowest) {
            lowest = n;
            found = name;
        }
    }
    return found;
}

struct SaveOptions {
    std::string file;
    std::string out;
    int point = 0;
    std::string channels;
    std::string start;
    std::string end;
    std::string split;
    std::string codec;
    bool splitGiven = false;
    bool force = false;
    bool quiet = false;
};

// "--split applies to .ktr output only", from the formats that split; with
// `codec`, "--codec applies to .avi, .mkv and .mp4 output only".
std::string OptionRefusal(bool codec = false) {
    std::vector<std::string> names;
    for (const FormatInfo* f : OutputFormats())
        if (codec ? f->takesCodec : f->splits) names.push_back(std::string(".") + f->extension);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
        list += names[i];
    }
    return std::string(codec ? "--codec" : "--split") + " applies to " + list + " output only";
}

// "KTR (whole or in parts), TXT, WAV or AVI": the formats for the help;
// with `codec`, those that take --codec ("AVI, MKV or MP4").
std::string FormatNames(bool codec = false) {
    std::vector<std::string> names;
    for (const FormatInfo* f : OutputFormats())
        if (f->create && (!codec || f->takesCodec)) names.emplace_back(f->helpName);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

int RunSave(const SaveOptions& o) {
    // Syntax first: every usage error comes before any work.
    int32_t start = kNoStart;
    int32_t end = kNoEnd;
    if (!o.start.empty()) {
        auto t = ParseUtcTime(o.start);
        if (!t) return UsageError("--start: not a time: " + o.start);
        start = *t;
    }
    if (!o.end.empty()) {
        auto t = ParseUtcTime(o.end);
        if (!t) return UsageError("--end: not a time: " + o.end);
        end = *t;
        if (end == start) end = kNoEnd;
    }
    // A range whose end lies before its start holds nothing.
    if (start != kNoStart && end != kNoEnd && end < start)
        return UsageError("--end " + o.end + " lies before --start " + o.start);
    int64_t split = 0;
    // Given at all, the size must be one: an empty value is a usage error too.
    if (o.splitGiven) {
        auto s = ParseSizeStrict(o.split);
        if (!s) return UsageError("--split: not a size: " + o.split);
        split = *s;
    }
    std::vector<int> channels;
    if (!o.channels.empty()) {
        std::stringstream list(o.channels);
        std::string item;
        while (std::getline(list, item, ',')) {
            if (item.empty() || item.size() > 3 || item.find_first_not_of("0123456789") != std::string::npos)
                return UsageError("--channels: not a channel number: \"" + item + "\"");
            channels.push_back(std::stoi(item));
        }
        if (!o.channels.empty() && o.channels.back() == ',') return UsageError("--channels: empty channel number");
    }
    if (o.point < 0) return UsageError("--point must be 0 or more");
#ifdef KTR_CLI_HAS_VIDEO
    // Without the AVI module no compressor is known: that is said below, not as a usage error.
    if (!o.codec.empty() && LoadVideoModule() && ModuleResolveAviCodec(o.codec).empty())
        return UsageError("--codec: not a usable compressor: " + o.codec + " (see `ktr codecs`)");
#endif

    std::string file = o.file;
    std::string out = Absolute(o.out);
    std::string ext = std::filesystem::path(out).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const FormatInfo* format = FindFormat(ext);
    bool writable = format && format->create;
    if (split != 0 && !(writable && format->splits)) return Refuse(OptionRefusal());
    if (!o.codec.empty() && !(writable && format->takesCodec)) return Refuse(OptionRefusal(true));
#ifdef KTR_CLI_HAS_VIDEO
    if (ext == "avi" && !LoadVideoModule()) return Refuse("the AVI export is not available: " + VideoModuleError());
#endif
    if (IsSameFile(out, file)) return Refuse(Text(kTextSourceSelected));
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::path(out).parent_path(), ec))
        return Refuse(o.out + ": the folder does not exist");
    if (IsFolder(out)) return Refuse(o.out + kTextOutputIsFolder);
    if (Exists(out) && !o.force)
        return Refuse(o.out + ": " + Text(kTextFileExists) + " (use --force to overwrite)");
    if (!writable) return Refuse(o.out + ": " + UnknownExtensionText());
    if (split != 0 && !o.force) {
        std::string taken = TakenPartName(out);
        if (!taken.empty()) return Refuse(taken + ": " + Text(kTextFileExists) + " (use --force to overwrite)");
    }
    // The end applies only once a start is given (as in the recording-mode dialog).
    if (!o.end.empty() && o.start.empty())
        std::fprintf(stderr, "ktr: note: --end has no effect without --start; saving to the end of the recording\n");

    CCliUi ui(o.force, o.quiet, o.codec, "saving", o.out);
    CSplitterController controller(ui, ui.Sink(), CliTexts());
    ui.Attach(controller);
    controller.Context().SetOverwriteParts(o.force);

    if (!controller.Open(file)) return Refuse(file + ": " + Text(kTextUnableToRead) + WhyUnreadable(file));
    ui.DrainUntilIdle();
    if (Interrupted()) return Cancelled();
    if (controller.RecoveryPoints().empty())
        return Refuse(file + ": " + Text(kTextUnableToRead) + " (no configuration: a header record and a time record)");
    for (int i = 1; i <= o.point; ++i) {
        bool found = controller.ReadNextConfiguration();
        ui.DrainUntilIdle();
        if (Interrupted()) return Cancelled();
        if (!found)
            return Refuse(file + ": there is no configuration " + std::to_string(o.point) + " (the file holds " +
                          std::to_string(i) + ")");
    }
    if (o.point > 0) {
        // Configurations with equal first times are one point: make the
        // point of configuration N the current one.
        int32_t first = controller.LastResult().configuration.firstTime;
        const auto& points = controller.RecoveryPoints();
        for (size_t i = 0; i < points.size(); ++i) {
            if (points[i].firstTime == first && static_cast<int>(i) != controller.CurrentPoint()) {
                controller.SelectRecoveryPoint(static_cast<int>(i));
                ui.DrainUntilIdle();
                break;
            }
        }
    }
    const CStreamHeader* config = controller.CurrentConfiguration();
    if (!config) return Refuse(file + ": " + Text(kTextUnableToRead));
    // A range that ends before the configuration's first time would save nothing.
    if (start != kNoStart && end != kNoEnd && end < config->firstTime)
        return Refuse("--end " + o.end + " lies before the first time record of configuration " +
                      std::to_string(o.point) + ": nothing would be saved");

    if (channels.empty()) {
        for (const auto& e : config->channels) controller.Select(e.number, e.kind);
    } else {
        for (int n : channels) {
            const ChannelEntry* e = FindChannel(config->channels, n);
            if (!e)
                return UsageError("--channels: configuration " + std::to_string(o.point) + " has no channel " +
                                  std::to_string(n));
            controller.Select(n, e->kind);
        }
    }
    controller.ApplyMode(split, start, end);

    std::optional<FileIdentity> before;
    if (FileIdentity id; IdentityOf(out, id)) before = id;
    controller.Save(out);
    ui.DrainUntilIdle();
    // A signal that came once the save had succeeded changes nothing: it said so.
    if (Interrupted() && !controller.LastSucceeded()) return Cancelled(controller.Context().OutputFiles(), before);
    if (!o.codec.empty() && !ui.CodecAsked() && controller.LastSucceeded())
        std::fprintf(stderr, "ktr: note: --codec had no effect: no video channel was saved\n");
    return Outcome(controller, ui, o.out);
}

struct MergeOptions {
    std::vector<std::string> inputs;
    std::string out;
    bool force = false;
    bool quiet = false;
};

int RunMerge(const MergeOptions& o) {
    std::string out = Absolute(o.out);
    for (const auto& in : o.inputs)
        if (IsSameFile(out, in)) return Refuse(Text(kTextSourceSelected));
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::path(out).parent_path(), ec))
        return Refuse(o.out + ": the folder does not exist");
    if (IsFolder(out)) return Refuse(o.out + kTextOutputIsFolder);
    if (Exists(out) && !o.force) return Refuse(o.out + ": " + Text(kTextFileExists) + " (use --force to overwrite)");

    CCliUi ui(o.force, o.quiet, std::string(), "merging", o.out);
    CSplitterController controller(ui, ui.Sink(), CliTexts());
    ui.Attach(controller);
    // Without --force the output is created only if nobody made it since the check.
    std::optional<FileIdentity> before;
    if (FileIdentity id; IdentityOf(out, id)) before = id;
    controller.Merge(o.inputs, out, o.force ? CreateMode::kReplace : CreateMode::kNew);
    ui.DrainUntilIdle();
    if (Interrupted() && !controller.LastSucceeded()) return Cancelled({out}, before);
    return Outcome(controller, ui, o.out);
}

}  // namespace

void RegisterSave(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<SaveOptions>();
    auto* cmd = app.add_subcommand("save", "Save channels of a recording as " + FormatNames());
    cmd->add_option("FILE", o->file, "KTR recording")->required();
    cmd->add_option("-o,--output", o->out, "output file; its extension (" + WritableExtensions() + ") chooses the kind")
        ->required();
    cmd->add_option("--point", o->point, "start at configuration N (as `ktr info` numbers them)");
    cmd->add_option("-c,--channels", o->channels, "channel numbers in the order they are ticked, e.g. 1,3");
    cmd->add_option("--start", o->start, "range start (UTC: YYYY-MM-DD HH:MM:SS or seconds since 1970)");
    cmd->add_option("--end", o->end, "range end (UTC), effective with --start");
    cmd->add_option("--split", o->split, "size limit per part, e.g. 100K, 650M, 2G (KTR output only)")
        ->each([o](const std::string&) { o->splitGiven = true; });
    cmd->add_option("--codec", o->codec,
                    "video compressor for " + FormatNames(true) +
                        " output (see `ktr codecs`); MKV copies and MP4 makes H.264 without it");
    cmd->add_flag("--force", o->force, "overwrite an existing output or part file");
    cmd->add_flag("-q,--quiet", o->quiet, "no progress bar");
    cmd->callback([o, &exitCode] { exitCode = RunSave(*o); });
}

void RegisterMerge(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<MergeOptions>();
    auto* cmd = app.add_subcommand("merge", "Join KTR files into one, in the order given");
    cmd->add_option("IN", o->inputs, "KTR files to join")->required();
    cmd->add_option("-o,--output", o->out, "output file")->required();
    cmd->add_flag("--force", o->force, "overwrite an existing output");
    cmd->add_flag("-q,--quiet", o->quiet, "no progress bar");
    cmd->callback([o, &exitCode] { exitCode = RunMerge(*o); });
}

}  // namespace ktr::cli
