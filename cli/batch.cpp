#include "cli/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/progress.h"
#include "cli/selector.h"
#include "cli/texts.h"
#include "export/batch_plan.h"
#include "export/recording_mode.h"
#include "export/split_context.h"
#include "indexer/index_format.h"
#include "stream/queue_sink.h"
#include "stream/channel.h"
#include "stream/stream_pass.h"
#include "stream/unique_fd.h"

// posix_spawn does not pass the environment on by itself, so Spawn hands it over explicitly.
extern char** environ;

namespace ktr::cli {

namespace fs = std::filesystem;

namespace {

// The most runs a batch starts at once (--jobs): each is a process with two pipes.
constexpr unsigned kMaxJobs = 256;

// The list is a static inside a function so that it exists at first use, even when a static object
// registers a command during start-up.
std::vector<CBatchCommand>& Registry() {
    static std::vector<CBatchCommand> commands;
    return commands;
}

// With a filter, CLI11 searches the subcommands that are defined; without one it gives only those
// already parsed, and Split works ahead of the parse.
CLI::App* Subcommand(CLI::App& app, const std::string& name) {
    auto found = app.get_subcommands([&name](CLI::App* s) { return s->get_name() == name; });
    return found.empty() ? nullptr : found.front();
}

// The pointer leads into the registry's vector, so it holds only until the next
// RegisterBatchCommand.
const CBatchCommand* FindCommand(const std::string& name) {
    for (const auto& c : Registry())
        if (c.name == name) return &c;
    return nullptr;
}

// ---- the command line -----------------------------------------------------

struct ParsedLine {
    std::vector<std::string> before;   // tokens before the command (global options)
    std::string command;
    std::vector<std::string> passed;   // option tokens passed on to every run
    std::vector<std::string> inputs;   // positional arguments
    std::map<std::string, std::string> values;  // long name -> last value, for consumed and known options
    std::set<std::string> flags;       // long names of flags given
};

// Gives one key for every spelling of an option: -j and --jobs both come out as "jobs". The short
// name serves when there is no long one.
std::string LongName(const CLI::Option* o) {
    if (!o->get_lnames().empty()) return o->get_lnames().front();
    if (!o->get_snames().empty()) return o->get_snames().front();
    return o->get_name();
}

// Splits the command line of a command into its parts, using the
// command's own option definitions to tell option values from inputs.
// nullopt when the line is not understood: the usual parse then reports it.
std::optional<ParsedLine> Split(CLI::App& app, const std::vector<std::string>& args) {
    ParsedLine line;
    size_t i = 0;
    auto takesValue = [](const CLI::Option* o) { return o->get_items_expected_max() != 0; };
    // Reads the global options; the first token without a dash is the command. An unknown option
    // is kept as it stands and taken to have no value.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.empty() || a[0] != '-') break;
        line.before.push_back(a);
        const CLI::Option* o = app.get_option_no_throw(a.substr(0, a.find('=')));
        if (!o || !takesValue(o)) continue;
        if (a.find('=') != std::string::npos) {
            line.values[LongName(o)] = a.substr(a.find('=') + 1);
        } else if (i + 1 < args.size()) {
            line.before.push_back(args[++i]);
            line.values[LongName(o)] = args[i];
        }
    }
    if (i >= args.size()) return std::nullopt;
    line.command = args[i++];
    CLI::App* sub = Subcommand(app, line.command);
    if (!sub) return std::nullopt;
    // A command that has no batch form gets an empty spec but is still split, because
    // RunBatchIfMany wants its inputs for the progress display.
    static const CBatchCommand kNone;
    const CBatchCommand& spec = FindCommand(line.command) ? *FindCommand(line.command) : kNone;
    // Names the options the batch deals with itself and keeps from the children. If --jobs or
    // --recursive were passed on, each child would see a batch again and start children of its
    // own.
    auto consumed = [&spec](const std::string& key) {
        return key == "jobs" || key == "recursive" || (!spec.outputOption.empty() && key == spec.outputOption) ||
               std::find(spec.consumed.begin(), spec.consumed.end(), key) != spec.consumed.end();
    };
    bool optionsEnd = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and everything after "--" count as inputs.
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            line.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        // The spellings --jobs=4, -j4 and --jobs 4 all end as a name and the value 4; for the last
        // one the value is the next token, taken further down.
        std::string name = a, value;
        bool inlineValue = false;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            name = a.substr(0, a.find('='));
            value = a.substr(a.find('=') + 1);
            inlineValue = true;
        } else if (a[1] != '-' && a.size() > 2) {
            // -oFILE, -j4
            name = a.substr(0, 2);
            value = a.substr(2);
            inlineValue = true;
        }
        // The command's own options come first, then the global ones, so a global option may also
        // stand after the command.
        const CLI::Option* o = sub->get_option_no_throw(name);
        if (!o) o = app.get_option_no_throw(name);
        if (!o) return std::nullopt;  // unknown: left to the usual parse
        std::string key = LongName(o);
        if (!takesValue(o)) {
            // A flag with text attached, such as -rq read as -r with the value q, is not taken
            // apart here; the whole line goes to the usual parse.
            if (inlineValue) return std::nullopt;
            line.flags.insert(key);
            if (!consumed(key)) line.passed.push_back(a);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) return std::nullopt;
            value = args[++i];
        }
        // A repeated option keeps its last value here, while passed keeps each one in order.
        line.values[key] = value;
        if (!consumed(key)) {
            line.passed.push_back(name);
            line.passed.push_back(value);
        }
    }
    return line;
}

// ---- inputs and outputs ---------------------------------------------------

bool IsKtrName(const fs::path& p) { return p.extension() == ".ktr"; }

// The recordings named: files as given, folders as the .ktr files in them
// (and below them with -r), in name order.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs, bool recursive) {
    std::vector<std::string> out;
    for (const auto& in : inputs) {
        std::error_code ec;
        // A path that is not a folder goes in as given, even if it does not exist: its own run
        // then reports it and the others carry on.
        if (!fs::is_directory(in, ec)) {
            out.push_back(in);
            continue;
        }
        std::vector<std::string> found;
        auto add = [&](const fs::directory_entry& e) {
            std::error_code ec2;
            if (e.is_regular_file(ec2) && IsKtrName(e.path())) found.push_back(e.path().string());
        };
        if (recursive) {
            // The calls with an error code do not throw: a folder that cannot be read further ends
            // the walk with what was found so far.
            for (auto it = fs::recursive_directory_iterator(in, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                add(*it);
        } else {
            for (auto it = fs::directory_iterator(in, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                add(*it);
        }
        // Directory order is arbitrary, so each folder's files are sorted. The inputs themselves
        // keep the order of the command line.
        std::sort(found.begin(), found.end());
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

int64_t FileSize(const std::string& path) {
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    // A file that cannot be measured counts as 0, so it adds nothing to the sum of bytes in the
    // table.
    return ec ? 0 : static_cast<int64_t>(n);
}

// ---- save and index -----------------------------------------------------------

std::string PrepareSave(CBatchItem& item, const BatchOptions& options) {
    // Said once for the batch, as the single command says it, not by every run.
    if (auto sign = options("sign"); sign && !sign->empty() && !options("manifest")) return "--sign needs --manifest";
    int point = 0;
    if (auto p = options("point")) {
        try {
            point = std::stoi(*p);
        } catch (...) {
            return "--point: not a number: " + *p;
        }
    }
    std::string selector = options("channels").value_or("");
    std::optional<int32_t> start, end;
    if (auto s = options("start"); s && !s->empty()) {
        start = ParseUtcTime(*s);
        if (!start) return "--start: not a time: " + *s;
    }
    if (auto s = options("end"); s && !s->empty()) {
        end = ParseUtcTime(*s);
        if (!end) return "--end: not a time: " + *s;
    }
    std::string error;
    if (!selector.empty() && !IsNumberList(selector) && !ResolveSelector(selector, {}, error)) return error;
    if (selector.empty() && !start) return std::string();  // nothing to look at: the run says what is wrong

    auto config = ReadConfiguration(item.input, point);
    if (!config) {
        // Unreadable, or no such configuration: the run says so.
        if (IsNumberList(selector)) item.args = {"--channels", selector};
        return std::string();
    }
    if (!selector.empty()) {
        std::vector<CChannelInfo> channels;
        for (const auto& e : config->channels) channels.push_back({e.number, e.kind, DisplayText(e.title)});
        auto numbers = ResolveSelector(selector, channels, error);
        std::string list;
        for (int n : *numbers) {
            bool present = std::any_of(channels.begin(), channels.end(), [n](const CChannelInfo& c) { return c.number == n; });
            if (!present) {
                item.skipped = "no channel " + std::to_string(n);
                return std::string();
            }
            list += (list.empty() ? "" : ",") + std::to_string(n);
        }
        if (list.empty()) {
            item.skipped = "no channel matches " + selector;
            return std::string();
        }
        item.args.push_back("--channels");
        item.args.push_back(list);
    }
    // The range: wholly before the recording's first time or after its last.
    if (start) {
        switch (FitRange(*start, end.value_or(kNoEnd), config->firstTime, item.input)) {
            case RangeFit::kEndsBefore: item.skipped = "the range ends before the recording begins"; break;
            case RangeFit::kStartsAfter: item.skipped = "the range begins after the recording ends"; break;
            case RangeFit::kInside: break;
        }
    }
    return std::string();
}

std::vector<std::string> SaveOutputs(const CBatchItem& item) {
    std::vector<std::string> out;
    if (fs::exists(item.output)) out.push_back(item.output);
    // A split save's parts are numbered from 0.
    for (int k = 0;; ++k) {
        std::string part = PartName(item.output, k);
        if (!fs::exists(part)) break;
        out.push_back(part);
    }
    return out;
}

std::vector<std::string> IndexOutputs(const CBatchItem& item) {
    return {IndexPath(item.input, ".hdr"), IndexPath(item.input, ".id3")};
}

struct BuiltIns {
    BuiltIns() {
        CBatchCommand save;
        save.name = "save";
        save.verb = "saved";
        save.outputOption = "output";
        save.outputRequired = true;
        // The same selector can mean other numbers in each recording, so PrepareSave replaces it
        // one by one.
        save.consumed = {"channels"};
        save.prepare = PrepareSave;
        save.outputs = SaveOutputs;
        RegisterBatchCommand(save);
        CBatchCommand index;
        index.name = "index";
        index.verb = "indexed";
        index.outputs = IndexOutputs;
        RegisterBatchCommand(index);
        // scan prints its report on stdout; --plot names a picture per recording.
        CBatchCommand scan;
        scan.name = "scan";
        scan.verb = "whole";
        scan.outputOption = "plot";
        // Stdout is the result here: RunAll collects it for each run and moves the table to
        // stderr.
        scan.showOutput = true;
        scan.failedVerb = "not whole";
        scan.outputs = [](const CBatchItem& item) {
            return item.output.empty() ? std::vector<std::string>{} : std::vector<std::string>{item.output};
        };
        RegisterBatchCommand(scan);
    }
};
// Its constructor registers the three commands, so they are there before RunBatchIfMany looks for
// them.
const BuiltIns g_builtIns;

// ---- running ------------------------------------------------------------------

struct Outcome {
    // Whatever is still kPending at the end was never started, and it counts as failed.
    enum State { kPending, kSkipped, kDone, kFailed } state = kPending;
    std::string text;
    int64_t bytes = 0;
    double seconds = 0;
};

struct Child {
    pid_t pid = -1;
    size_t index = 0;
    CUniqueFd out;  // the run's stdout and stderr, read here until they close
    CUniqueFd err;
    std::string errText;  // what the run wrote on stderr (its last lines)
    std::string pending;  // a stderr line not yet complete
    std::string report;   // its stdout, when that is the result
    std::chrono::steady_clock::time_point started;
};

std::string SelfPath() {
    // On Linux this link names the running program, so the children are the same binary whatever
    // the search path says.
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("ktr") : p.string();
}

// A pipe's reading and writing ends.
struct Pipe {
    CUniqueFd read, write;
    bool Open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.Reset(fds[0]);
        write.Reset(fds[1]);
        return true;
    }
};

bool Spawn(const std::vector<std::string>& argv, Child& child) {
    Pipe out, err;
    if (!out.Open() || !err.Open()) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.Get(), STDERR_FILENO);
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    int rc = posix_spawn(&child.pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The run has its own copies of the writing ends: the pipes close when it ends.
    out.write.Reset();
    err.write.Reset();
    if (rc != 0) return false;
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    child.started = std::chrono::steady_clock::now();
    return true;
}

// The last line a failed run wrote, without "ktr: " and the file's name.
std::string Reason(const std::string& text, const std::string& input) {
    std::string line;
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return line;
    size_t begin = text.rfind('\n', end);
    // begin is the newline before the last line, end its last character. In "a\nktr: b\n" they are
    // 1 and 7, which gives the six characters "ktr: b" and, without the prefix, "b".
    line = text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
    if (line.rfind("ktr: ", 0) == 0) line.erase(0, 5);
    if (line.rfind(input + ": ", 0) == 0) line.erase(0, input.size() + 2);
    return line;
}

std::string Column(const std::string& s, size_t width) {
    // Width counts characters, not bytes: continuation bytes of UTF-8 do not take a column.
    size_t cols = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++cols;
    return s + std::string(cols < width ? width - cols : 0, ' ');
}

void PrintSummary(std::FILE* to, const std::vector<CBatchItem>& items, const std::vector<Outcome>& outcomes) {
    std::vector<std::array<std::string, 4>> rows;
    rows.push_back({"file", "result", "bytes", "time"});
    for (size_t i = 0; i < items.size(); ++i) {
        const Outcome& o = outcomes[i];
        char time[32] = "-";
        if (o.state == Outcome::kDone || o.state == Outcome::kFailed) std::snprintf(time, sizeof time, "%.1f s", o.seconds);
        rows.push_back({TerminalText(items[i].input), TerminalText(o.text), o.state == Outcome::kDone ? std::to_string(o.bytes) : "-", time});
    }
    std::array<size_t, 4> width{};
    for (const auto& r : rows)
        for (size_t c = 0; c < 4; ++c) width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        std::string line = Column(r[0], width[0]) + "  " + Column(r[1], width[1]) + "  " +
                           std::string(width[2] - r[2].size(), ' ') + r[2] + "  " + r[3];
        std::fprintf(to, "%s\n", line.c_str());
    }
    int done = 0, skipped = 0, failed = 0;
    for (const auto& o : outcomes) {
        done += o.state == Outcome::kDone;
        skipped += o.state == Outcome::kSkipped;
        failed += o.state == Outcome::kFailed || o.state == Outcome::kPending;
    }
    std::fprintf(to, "%zu recordings: %d done, %d skipped, %d failed\n", items.size(), done, skipped, failed);
    std::fflush(to);
}

// With --json, the reports of several recordings are one JSON array, in
// the order the runs end; a run that printed no report (it could not start,
// or ended by a signal) is an object with the file and the error.
class CJsonArray {
public:
    explicit CJsonArray(bool on) : m_bOn(on) {}
    bool On() const { return m_bOn; }
    void Add(std::string doc, const std::string& file, const std::string& error) {
        while (!doc.empty() && (doc.back() == '\n' || doc.back() == ' ')) doc.pop_back();
        if (doc.empty()) {
            nlohmann::ordered_json e;
            e["file"] = file;
            e["error"] = error;
            doc = e.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        std::fputs(m_bFirst ? "[\n" : ",\n", stdout);
        std::fwrite(doc.data(), 1, doc.size(), stdout);
        std::fflush(stdout);
        m_bFirst = false;
    }
    void End() {
        if (m_bOn) std::fputs(m_bFirst ? "[]\n" : "\n]\n", stdout);
        std::fflush(stdout);
    }

private:
    bool m_bOn;
    bool m_bFirst = true;
};

int RunAll(const CBatchCommand& spec, const ParsedLine& line, std::vector<CBatchItem>& items, unsigned jobs,
           bool quietChildren, bool forwardJson, bool announce) {
    const std::string self = SelfPath();
    std::vector<Outcome> outcomes(items.size());
    CJsonArray array(spec.showOutput && line.flags.count("json") > 0);
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].skipped.empty()) outcomes[i] = {Outcome::kSkipped, "skipped: " + items[i].skipped, 0, 0};
    std::vector<Child> running;
    size_t next = 0, finished = 0;
    auto finish = [&](Child& c, int status) {
        Outcome& o = outcomes[c.index];
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.started).count();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            o.state = Outcome::kDone;
            o.text = spec.verb;
            for (const auto& f : spec.outputs(items[c.index])) o.bytes += FileSize(f);
        } else {
            o.state = Outcome::kFailed;
            std::string why = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                  : Reason(c.errText, items[c.index].input);
            o.text = why.empty() ? spec.failedVerb : "failed: " + why;
        }
        if (array.On()) {
            array.Add(std::move(c.report), items[c.index].input, o.text);
        } else if (!c.report.empty()) {
            std::fwrite(c.report.data(), 1, c.report.size(), stdout);
            std::fflush(stdout);
        }
        ++finished;
        if (announce)
            std::fprintf(stderr, "[%zu/%zu] %s: %s\n", finished, items.size(), TerminalText(items[c.index].input).c_str(),
                         TerminalText(o.text).c_str());
    };
    while (true) {
        while (running.size() < jobs && next < items.size() && !Interrupted()) {
            size_t i = next++;
            if (!items[i].skipped.empty()) {
                ++finished;
                if (array.On()) array.Add({}, items[i].input, outcomes[i].text);
                if (announce)
                    std::fprintf(stderr, "[%zu/%zu] %s: %s\n", finished, items.size(), TerminalText(items[i].input).c_str(),
                                 TerminalText(outcomes[i].text).c_str());
                continue;
            }
            std::vector<std::string> argv{self};
            argv.insert(argv.end(), line.before.begin(), line.before.end());
            argv.push_back(spec.name);
            argv.insert(argv.end(), line.passed.begin(), line.passed.end());
            if (quietChildren) argv.push_back("--quiet");
            if (!items[i].output.empty()) {
                argv.push_back("--" + spec.outputOption);
                argv.push_back(items[i].output);
            }
            argv.insert(argv.end(), items[i].args.begin(), items[i].args.end());
            argv.push_back("--");
            argv.push_back(items[i].input);
            Child c;
            c.index = i;
            if (!Spawn(argv, c)) {
                outcomes[i] = {Outcome::kFailed, "failed: ktr could not be started", 0, 0};
                if (array.On()) array.Add({}, items[i].input, outcomes[i].text);
                ++finished;
                continue;
            }
            running.push_back(std::move(c));
        }
        if (running.empty()) break;
        std::vector<pollfd> fds;
        for (const auto& c : running) {
            if (c.out.Valid()) fds.push_back({c.out.Get(), POLLIN, 0});
            if (c.err.Valid()) fds.push_back({c.err.Get(), POLLIN, 0});
        }
        if (!fds.empty()) ::poll(fds.data(), fds.size(), 200);
        // Reads what is ready without waiting: false once the pipe has closed.
        auto drain = [](int fd, std::string& into) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return true;
            char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            into.append(buf, static_cast<size_t>(n));
            return n > 0;
        };
        for (auto& c : running) {
            std::string ignored;
            if (c.out.Valid() && !drain(c.out.Get(), spec.showOutput ? c.report : ignored)) c.out.Reset();
            if (c.err.Valid() && !drain(c.err.Get(), c.pending)) c.err.Reset();
            for (size_t nl; (nl = c.pending.find('\n')) != std::string::npos;) {
                std::string l = c.pending.substr(0, nl + 1);
                c.pending.erase(0, nl + 1);
                if (forwardJson && l[0] == '{') {
                    std::fwrite(l.data(), 1, l.size(), stderr);
                    std::fflush(stderr);
                    // An error line of the run is its reason too.
                    auto j = nlohmann::json::parse(l, nullptr, false);
                    if (j.is_object() && j.contains("error") && j["error"].is_string())
                        c.errText += j["error"].get<std::string>() + "\n";
                } else {
                    c.errText += l;
                    if (c.errText.size() > 8192) c.errText.erase(0, c.errText.size() - 4096);
                }
            }
        }
        // A run that has closed both pipes has ended (or is about to).
        for (auto it = running.begin(); it != running.end();) {
            if (it->out.Valid() || it->err.Valid()) {
                ++it;
                continue;
            }
            it->errText += it->pending;
            int status = 0;
            while (::waitpid(it->pid, &status, 0) < 0 && errno == EINTR) {
            }
            finish(*it, status);
            it = running.erase(it);
        }
    }
    for (size_t i = next; i < items.size(); ++i)
        if (outcomes[i].state == Outcome::kPending) outcomes[i].text = "not run: cancelled";
    array.End();
    // With --progress=json the table goes only where it is not in the way
    // of the JSON lines: stdout, unless stdout holds the reports.
    if (!(forwardJson && spec.showOutput)) PrintSummary(spec.showOutput ? stderr : stdout, items, outcomes);
    for (const auto& o : outcomes)
        if (o.state == Outcome::kFailed || o.state == Outcome::kPending) return 1;
    return Interrupted() ? 1 : 0;
}

// Exit code 2 is for a command line that is wrong; failed runs give 1.
int UsageError(const std::string& text) {
    std::fprintf(stderr, "ktr: %s\n", text.c_str());
    return 2;
}

}  // namespace

void RegisterBatchCommand(CBatchCommand command) {
    auto& r = Registry();
    // A command registered again under the same name replaces the earlier one, so a built-in can
    // be overridden.
    r.erase(std::remove_if(r.begin(), r.end(), [&](const CBatchCommand& c) { return c.name == command.name; }),
            r.end());
    r.push_back(std::move(command));
}

bool IsBatchCommand(const std::string& name) { return FindCommand(name) != nullptr; }

// Makes the options known to CLI11, for the help and the parse. The subcommands have to be defined
// first; one that is missing is passed over.
void AddBatchOptions(CLI::App& app) {
    for (const auto& c : Registry()) {
        CLI::App* sub = Subcommand(app, c.name);
        if (!sub) continue;
        // No variable is bound to the value: Split reads it from the command line.
        sub->add_option("-j,--jobs", CLI::callback_t{},
                        "with many recordings: how many run at once (default: the number of cores)")
            ->type_name("N");
        std::string recursive = "with a folder among the inputs: take the .ktr files below it too";
        sub->add_flag("-r,--recursive", recursive);
    }
}

std::optional<int> RunBatchIfMany(CLI::App& app, int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto line = Split(app, args);
    if (!line) return std::nullopt;
    if (!FindCommand(line->command)) {
        SetProgressFiles(line->inputs);
        return std::nullopt;
    }
    const CBatchCommand& spec = *FindCommand(line->command);
    const bool recursive = line->flags.count("recursive") > 0;
    const auto jobsText = line->values.find("jobs");
    std::optional<std::string> outputPattern;
    if (auto it = line->values.find(spec.outputOption); !spec.outputOption.empty() && it != line->values.end())
        outputPattern = it->second;
    bool folder = false;
    for (const auto& in : line->inputs) {
        std::error_code ec;
        folder = folder || fs::is_directory(in, ec);
    }
    const auto selector = line->values.find("channels");
    const bool needsSelector = selector != line->values.end() && !IsNumberList(selector->second) &&
                               std::find(spec.consumed.begin(), spec.consumed.end(), "channels") != spec.consumed.end();
    const bool many = line->inputs.size() > 1 || folder || recursive || jobsText != line->values.end() ||
                      (outputPattern && outputPattern->find('{') != std::string::npos) || needsSelector;
    if (!many || line->inputs.empty() || line->flags.count("help")) {
        SetProgressFiles(line->inputs);
        return std::nullopt;
    }

    unsigned jobs = std::min(kMaxJobs, std::max(1u, std::thread::hardware_concurrency()));
    if (jobsText != line->values.end()) {
        const std::string& j = jobsText->second;
        if (j.empty() || j.find_first_not_of("0123456789") != std::string::npos)
            return UsageError("--jobs: not a number of 1 or more: " + j);
        const std::string digits = j.substr(std::min(j.find_first_not_of('0'), j.size()));
        if (digits.empty()) return UsageError("--jobs: not a number of 1 or more: " + j);
        if (digits.size() > 4 || std::stoi(digits) > static_cast<int>(kMaxJobs))
            return UsageError("--jobs: " + j + " is more than " + std::to_string(kMaxJobs) +
                              ", the most runs this tool starts at once");
        jobs = static_cast<unsigned>(std::stoi(digits));
    }
    std::vector<std::string> inputs = ExpandInputs(line->inputs, recursive);
    if (inputs.empty()) return UsageError("no .ktr recording in " + line->inputs.front());
    std::vector<CBatchItem> items;
    std::map<std::string, std::string> outputs;  // output -> input, to find clashes
    for (const auto& in : inputs) {
        CBatchItem item;
        item.input = in;
        if (spec.outputRequired && !outputPattern) return UsageError("--" + spec.outputOption + " is required");
        if (outputPattern) {
            if (inputs.size() > 1 && outputPattern->find('{') == std::string::npos)
                return UsageError("with many recordings, --" + spec.outputOption +
                                  " is a pattern with {stem}, {name} or {dir}, e.g. 'out/{stem}.wav'");
            item.output = ExpandOutputPattern(*outputPattern, in);
            auto [it, fresh] = outputs.emplace(fs::absolute(item.output).lexically_normal().string(), in);
            if (!fresh)
                return UsageError(in + " and " + it->second + " would both be saved as " + item.output +
                                  " (use {dir} in --output)");
        }
        items.push_back(std::move(item));
    }
    BatchOptions options = [&line](const std::string& name) -> std::optional<std::string> {
        auto it = line->values.find(name);
        if (it != line->values.end()) return it->second;
        if (line->flags.count(name)) return std::string();
        return std::nullopt;
    };
    if (spec.prepare) {
        for (auto& item : items) {
            std::string error = spec.prepare(item, options);
            if (!error.empty()) return UsageError(error);
        }
    }
    // One recording named on its own, whose selector matches no channel: a
    // save of nothing, which is no success.
    if (items.size() == 1 && line->inputs.size() == 1 && !folder && !recursive &&
        items[0].skipped.rfind("no channel", 0) == 0) {
        std::fprintf(stderr, "ktr: %s: %s; nothing was written\n", items[0].input.c_str(), items[0].skipped.c_str());
        return 1;
    }
    // The output folders are made once every usage error has had its say,
    // so that a refused command leaves none behind.
    for (const auto& item : items) {
        if (item.output.empty() || !item.skipped.empty()) continue;
        std::error_code ec;
        fs::path parent = fs::path(item.output).parent_path();
        if (!parent.empty()) fs::create_directories(parent, ec);
    }
    // The runs are quiet unless their progress is wanted as JSON lines.
    auto progress = line->values.find("progress");
    const bool json = progress != line->values.end() && progress->second == "json";
    const bool quiet = line->flags.count("quiet") > 0;
    CLI::App* sub = Subcommand(app, spec.name);
    const bool canQuiet = sub && sub->get_option_no_throw("--quiet");
    return RunAll(spec, *line, items, jobs, canQuiet && !json && !quiet, json, !quiet && !json && ::isatty(STDERR_FILENO));
}

}  // namespace ktr::cli
