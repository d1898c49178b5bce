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
#include <fstream>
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
#include "cli/save.h"
#include "cli/texts.h"
#include "export/queue_ui.h"
#include "export/recording_mode.h"
#include "export/output_format.h"
#include "export/split_context.h"
#include "export/splitter_controller.h"
#include "indexer/scan.h"
#include "manifest/manifest.h"

namespace ktr::cli {

namespace {

// The texts of Save and Merge in English, for ids the text source lacks.
std::string Text(int id) {
    std::string t = CliTexts().Lookup(id);
    if (!t.empty()) return t;
    switch (id) {
        case kTextNoChannelsSelected: return "No channels are selected for saving";
        case kTextFileExists: return "The file already exists, overwrite?";
        case kTextSaved: return "The stream has been saved successfully";
        case kTextSourceSelected: return "The source file is selected.\n\nPlease select a different file.";
        case kTextConfigurationChanged:
            return "Significant changes in the channel numbering were detected.\nProcessing was aborted.";
        case kTextUnableToRead: return "Unable to read file";
        case kTextWritingFailed: return "Writing failed";
        case kTextDiskFull: return "Writing failed: insufficient disk space";
        case kTextNotTextChannels: return "Selected channels cannot be saved as text file";
        case kTextNotAudioChannel: return "Selected channels cannot be saved as audio file";
        case kTextNotVideoChannels: return "Selected channels cannot be saved as video file";
        case kTextVideoDecoderMissing: return "Unable to load the Xvid library";
        default: return "text " + std::to_string(id);
    }
}

// Answers the controller from the options: no dialog can be shown, so a
// question whose answer is not given ends the command.
class CCliUi : public CQueueUi {
public:
    CCliUi(bool force, bool quiet, std::string codec, const char* label, std::string output, bool announce = true)
        : m_bForce(force), m_bQuiet(quiet), m_bAnnounce(announce), m_progress(label, quiet), m_strCodec(std::move(codec)),
          m_strOutput(std::move(output)) {}

    void ShowMessage(int textId, int, UiIcon, bool) override {
        if (textId == kTextSaved) {
            // -q: the exit code says it; scripts get no line to filter.
            if (!m_bQuiet && m_bAnnounce) std::cout << Text(textId) << "\n";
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
    void SetPhase(const char* label) { m_progress.SetLabel(label); }
    void CloseProgress() override {
        m_progress.Done();
        CQueueUi::CloseProgress();
    }
    void SetStatus(int, UiIcon) override {}
    void ClearViews() override {}
    void BuildViews(const CStreamHeader&, const CChannelSelection&) override {}

private:
    bool m_bForce;
    bool m_bQuiet;
    bool m_bAnnounce;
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

// The controller's output check, said the command line's way: 0 when `out`
// (absolute; `typed` as given) may be written, else the exit code.
int RefuseOutput(const std::string& out, const std::string& typed, const std::vector<std::string>& inputs,
                 bool force) {
    switch (CheckOutput(out, inputs)) {
        case OutputCheck::kIsInput: return Refuse(Text(kTextSourceSelected));
        case OutputCheck::kNoFolder: return Refuse(typed + ": the folder does not exist");
        case OutputCheck::kIsFolder: return Refuse(typed + kTextOutputIsFolder);
        case OutputCheck::kExists:
            if (!force) return Refuse(typed + ": " + Text(kTextFileExists) + " (use --force to overwrite)");
            break;
        case OutputCheck::kFree: break;
    }
    return 0;
}

// " (the system's reason)" why the source could not be opened, from the
// failure the open gave; empty when the system gave none.
std::string WhyUnreadable(const IoFailure& failure) {
    if (failure.systemError == EISDIR) return " (a folder)";
    if (failure.systemError != 0) return std::string(" (") + std::strerror(failure.systemError) + ")";
    return {};
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Anything at the name, a dangling link too.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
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

// The command line of this process, word by word, for the manifest.
std::vector<std::string> CommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string w; std::getline(in, w, '\0');) words.push_back(w);
    return words;
}

}  // namespace

int RunSave(const SaveOptions& o, std::vector<std::string>* outputs) {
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
    if (format && format->moduleRefusal && !LoadVideoModule())
        return Refuse(std::string(format->moduleRefusal) + ": " + VideoModuleError());
#endif
    if (int refused = RefuseOutput(out, o.out, {file}, o.force)) return refused;
    if (!writable) return Refuse(o.out + ": " + UnknownExtensionText());
    if (split != 0 && !o.force) {
        std::string taken = TakenPartName(out);
        if (!taken.empty()) return Refuse(taken + ": " + Text(kTextFileExists) + " (use --force to overwrite)");
    }
    if (o.keepTime && !format->takesKeepTime)
        std::fprintf(stderr, "ktr: note: --keep-time applies to .wav output; films, FLAC, Ogg and subtitles always "
                             "keep the recording's time\n");
    // The manifest is checked with the outputs, before anything is written.
    std::string manifestPath = ManifestPathFor(out);
    std::optional<SecretKey> signKey;
    if (o.manifest) {
        if (IsFolder(manifestPath)) return Refuse(manifestPath + kTextOutputIsFolder);
        if (Exists(manifestPath) && !o.force)
            return Refuse(manifestPath + ": " + Text(kTextFileExists) + " (use --force to overwrite)");
        if (!o.sign.empty()) {
            std::string why;
            signKey = ReadSecretKey(o.sign, &why);
            if (!signKey) return Refuse(why);
        }
    } else if (!o.sign.empty()) {
        return UsageError("--sign needs --manifest");
    }
    // The end applies only once a start is given (as in the recording-mode dialog).
    if (!o.end.empty() && o.start.empty())
        std::fprintf(stderr, "ktr: note: --end has no effect without --start; saving to the end of the recording\n");

    CCliUi ui(o.force, o.quiet, o.codec, "saving", o.out, o.announce);
    CSplitterController controller(ui, ui.Sink());
    ui.Attach(controller);
    controller.Context().SetOverwriteParts(o.force);
    controller.Context().SetKeepTime(o.keepTime);

    if (!controller.Open(file))
        return Refuse(file + ": " + Text(kTextUnableToRead) + WhyUnreadable(controller.OpenFailure()));
    ui.DrainUntilIdle();
    if (Interrupted()) return Cancelled();
    if (controller.RecoveryPoints().empty())
        return Refuse(file + ": " + Text(kTextUnableToRead) + " (no configuration: a header record and a time record)");
    // Reading on to configuration N is a phase of its own: the save's
    // percentage counts from where the save starts reading.
    if (o.point > 0) ui.SetPhase("reading");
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
    if (CheckRange(start, end, config->firstTime, std::nullopt) == RangeFault::kEndsBeforeFirst)
        return Refuse("--end " + o.end + " lies before the first time record of configuration " +
                      std::to_string(o.point) + ": nothing would be saved");

    if (channels.empty()) {
        for (const auto& e : config->channels) {
            controller.Select(e.number, e.kind);
            channels.push_back(e.number);
        }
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
    // A save of a range counts the bytes up to its end time where the
    // section index places it; without one, up to the source's end.
    ScanResult sections;
    if (start != kNoStart && end != kNoEnd && ScanFromIndex(file, sections))
        controller.Context().SetStopFinder(
            [&sections](int64_t from, int32_t to) { return ScanStopOffset(sections, from, to); });

    // The source is hashed on its own thread while the save runs.
    std::unique_ptr<CManifestRecorder> recorder;
    if (o.manifest) {
        recorder = std::make_unique<CManifestRecorder>(file);
        recorder->Ledger().Reset(*config);
        controller.Context().SetTap(&recorder->Ledger());
    }
    std::optional<FileIdentity> before;
    if (FileIdentity id; IdentityOf(out, id)) before = id;
    ui.SetPhase("saving");
    controller.Save(out);
    ui.DrainUntilIdle();
    controller.Context().SetTap(nullptr);
    if (outputs) *outputs = controller.Context().OutputFiles();
    // A signal that came once the save had succeeded changes nothing: it said so.
    if (Interrupted() && !controller.LastSucceeded()) return Cancelled(controller.Context().OutputFiles(), before);
    if (!o.codec.empty() && !ui.CodecAsked() && controller.LastSucceeded())
        std::fprintf(stderr, "ktr: note: --codec had no effect: no video channel was saved\n");
    int rc = Outcome(controller, ui, o.out);
    if (rc != 0 || !recorder) return rc;

    SaveDescription request;
    request.point = o.point;
    for (int n : channels)
        if (std::find(request.channels.begin(), request.channels.end(), n) == request.channels.end())
            request.channels.push_back(n);
    // Mirrored as the engine stores them: no start, no end.
    if (start != kNoStart) request.start = start;
    if (end != kNoEnd) request.end = end;
    request.split = split;
    request.format = ext;
    request.codec = o.codec;
    request.keepTime = o.keepTime && format->takesKeepTime;
    request.output = std::filesystem::path(out).filename().string();
    std::string why;
    nlohmann::json doc = recorder->Document("ktr", KTR_VERSION, request, CommandLine(),
                                            controller.Context().OutputFiles(), &why);
    if (doc.is_null()) return Refuse(why + "; no manifest was written");
    if (signKey) SignManifest(doc, *signKey);
    if (!WriteManifest(manifestPath, doc, o.force, &why)) return Refuse(why);
    if (o.announce) std::cout << "manifest: " << manifestPath << "\n";
    return 0;
}

namespace {

struct MergeOptions {
    std::vector<std::string> inputs;
    std::string out;
    bool force = false;
    bool quiet = false;
};

int RunMerge(const MergeOptions& o) {
    std::string out = Absolute(o.out);
    if (int refused = RefuseOutput(out, o.out, o.inputs, o.force)) return refused;

    CCliUi ui(o.force, o.quiet, std::string(), "merging", o.out);
    CSplitterController controller(ui, ui.Sink());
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
    cmd->add_flag("--keep-time", o->keepTime,
                  "WAV output: fill gaps in the recording with silence, so that the sound lasts what the "
                  "recording lasts (FLAC and Ogg always do)");
    cmd->add_flag("--force", o->force, "overwrite an existing output or part file");
    cmd->add_flag("--manifest", o->manifest,
                  "also write OUT.manifest.json: the source, the request and every output with its SHA-256 "
                  "(check it with `ktr verify`)");
    cmd->add_option("--sign", o->sign, "sign the manifest with this Ed25519 key file (see `ktr keygen`)")
        ->type_name("FILE");
    cmd->add_flag("-q,--quiet", o->quiet, "no progress bar and no success line");
    cmd->callback([o, &exitCode] { exitCode = RunSave(*o); });
}

void RegisterMerge(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<MergeOptions>();
    auto* cmd = app.add_subcommand("merge", "Join KTR files into one, in the order given");
    cmd->add_option("IN", o->inputs, "KTR files to join")->required();
    cmd->add_option("-o,--output", o->out, "output file")->required();
    cmd->add_flag("--force", o->force, "overwrite an existing output");
    cmd->add_flag("-q,--quiet", o->quiet, "no progress bar and no success line");
    cmd->callback([o, &exitCode] { exitCode = RunMerge(*o); });
}

}  // namespace ktr::cli
