// ktr scan FILE [--json] [--plot OUT.png|OUT.svg] [--full]: what is inside a
// recording and whether it is whole. One pass over the file, or the section
// index when it is complete. Exit 0 whole, 1 damaged, gapped or unreadable,
// 2 usage.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/texts.h"
#include "stream/utc_text.h"
#include "resources/text_ids.h"
#include "indexer/scan.h"
#include "stream/output_file.h"
#include "stream/stream_pass.h"
#ifdef KTR_CLI_HAS_PLOT
#include "plot/plot_module.h"
#endif

namespace ktr::cli {

namespace {

// Filled by the option parser in RegisterScan and read by RunScan once the command line has been
// accepted, so the defaults here are what an absent flag means.
struct ScanOptions {
    std::string file;
    bool json = false;
    bool full = false;
    // Silences the progress bar alone; the report and the error messages are printed regardless.
    bool quiet = false;
    // Empty means that no picture was asked for, and RunScan then skips both the early check and
    // the drawing.
    std::string plot;
    bool force = false;  // replace an existing picture
};

// Sets the row length in ActivityRow and also the "one column =" width in the heading, so both
// stay in step when it changes.
constexpr int kActivityColumns = 60;
// Level shades of the text timeline, from nothing to the loudest.
constexpr const char kShades[] = " .:-=+*#";

std::string Utc(int64_t t, bool withDate = true) { return UtcText(t, withDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S"); }

// Days appear only from 86400 seconds up, and the hours then wrap at 24: 90061 becomes "1d
// 01:01:01", while 3661 becomes "01:01:01".
std::string Span(int64_t seconds) {
    char buf[48];
    if (seconds >= 86400)
        std::snprintf(buf, sizeof buf, "%lldd %02lld:%02lld:%02lld", static_cast<long long>(seconds / 86400),
                      static_cast<long long>(seconds / 3600 % 24), static_cast<long long>(seconds / 60 % 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
}

// These words are values in the JSON output, so renaming one changes what readers of the document
// see. The switch has no default, which lets a compiler that checks enum switches point out a
// newly added kind; the return after it covers a value outside the enumerators.
const char* DamageKindName(DamageKind k) {
    switch (k) {
        case DamageKind::kSkipped: return "skipped";
        case DamageKind::kUnlisted: return "unlisted";
        case DamageKind::kTruncated: return "truncated";
    }
    return "skipped";
}

// A zero or negative duration gives a rate of 0. Dividing by zero would yield infinity or NaN,
// which the JSON library writes as null and the text report would print as "inf" or "nan".
double Rate(double amount, int64_t seconds) { return seconds > 0 ? amount / static_cast<double>(seconds) : 0; }

// Builds everything except the sections, which PrintJson appends. Two conventions mark absent
// data: null where a key stays but has no value, such as a time never recorded, and no key at all
// where a result from the index has no such measurement, such as a channel's record count.
nlohmann::ordered_json ToJson(const ScanResult& r, const ITextLookup& texts) {
    using J = nlohmann::ordered_json;
    // The ordered variant keeps keys in the order they are assigned, so the sequence of statements
    // below is the layout of the printed document.
    J doc;
    doc["version"] = kScanFormatVersion;
    doc["file"] = r.file;
    doc["size"] = r.size;
    doc["source"] = r.fromIndex ? "index" : "pass";
    doc["whole"] = r.Whole();
    doc["verdict"] = r.Verdict();
    if (r.HasTime()) {
        doc["first_time"] = r.FirstTime();
        doc["last_time"] = r.LastTime();
    } else {
        doc["first_time"] = nullptr;
        doc["last_time"] = nullptr;
    }
    // The reference points into the ordered object, which stores its members in a vector. Adding
    // another key to doc may move them, so this array has to be filled completely before "gaps" is
    // assigned. The same holds for chans and jc, and for gaps and damage further down.
    J& configs = doc["configurations"] = J::array();
    for (size_t i = 0; i < r.configurations.size(); ++i) {
        const ScanConfiguration& c = r.configurations[i];
        J jc;
        jc["index"] = i;
        jc["offset"] = c.offset;
        jc["name"] = DisplayText(c.name);
        // hasTime decides, not the value: a configuration without a time record gives null instead
        // of whatever number the field holds.
        jc["first_time"] = c.hasTime ? J(c.firstTime) : J(nullptr);
        jc["last_time"] = c.hasTime ? J(c.lastTime) : J(nullptr);
        jc["duration"] = c.Duration();
        jc["time_records"] = c.timeRecords;
        J& chans = jc["channels"] = J::array();
        for (const ScanChannel& ch : c.channels) {
            const ChannelEntry& e = ch.entry;
            J jch{{"number", e.number},
                  {"kind", e.kind},
                  {"kind_name", KindName(e.kind, texts)},
                  {"format", DisplayText(e.format)},
                  {"title", DisplayText(e.title)},
                  {"options", DisplayText(e.options)}};
            // These counts are written only after a pass over the file. With the index as source
            // the keys are left out, so a reader cannot mistake "not measured" for zero.
            if (!r.fromIndex) {
                jch["records"] = ch.records;
                jch["payload_bytes"] = ch.payloadBytes;
                jch["bytes_per_second"] = Rate(static_cast<double>(ch.payloadBytes), c.Duration());
                jch["first_time"] = ch.hasTime ? J(ch.firstTime) : J(nullptr);
                jch["last_time"] = ch.hasTime ? J(ch.lastTime) : J(nullptr);
                if (e.kind == kKindAudio) {
                    jch["sound_seconds"] = ch.soundSeconds;
                    jch["silence_seconds"] = ch.silenceSeconds;
                    jch["silence_requests"] = ch.silenceRequests;
                }
                if (e.kind == kKindVideo) {
                    jch["pictures"] = ch.pictures;
                    jch["pictures_per_second"] = Rate(static_cast<double>(ch.pictures), c.Duration());
                }
            }
            chans.push_back(std::move(jch));
        }
        configs.push_back(std::move(jc));
    }
    J& gaps = doc["gaps"] = J::array();
    for (const ScanGap& g : r.gaps)
        gaps.push_back(J{{"offset", g.offset},
                         {"from", g.from},
                         {"to", g.to},
                         {"backwards", g.Backwards()},
                         {"missing_seconds", g.MissingSeconds()}});
    // Null says the index was the source and no damage list was made; an empty array says a pass
    // was made and listed none. Lead-in below follows the same rule.
    J& damage = doc["damage"] = r.fromIndex ? J(nullptr) : J::array();
    for (const ScanDamage& d : r.damage) {
        J jd{{"kind", DamageKindName(d.kind)}, {"offset", d.offset}, {"length", d.length}};
        // Only an unlisted record carries a channel number worth reporting; for the other kinds
        // the key stays, with null.
        jd["channel"] = d.kind == DamageKind::kUnlisted ? J(d.channel) : J(nullptr);
        jd["time_before"] = d.hasBefore ? J(d.before) : J(nullptr);
        jd["time_after"] = d.hasAfter ? J(d.after) : J(nullptr);
        damage.push_back(std::move(jd));
    }
    doc["lead_in"] = r.fromIndex ? J(nullptr) : J{{"length", r.leadIn}, {"time_records", r.leadInTimeRecords}};
    // What the bounded lists left out; only there when something was.
    if (r.omitted.Any()) {
        doc["omitted"] = J{{"configurations", r.omitted.configurations},
                           {"gaps", r.omitted.gaps},
                           {"backward_gaps", r.omitted.backwardGaps},
                           {"missing_seconds", r.omitted.missingSeconds},
                           {"damage", r.omitted.damage},
                           {"damaged_bytes", r.omitted.damagedBytes}};
    }
    // A missing key means that the sections were not thinned out; PrintText words the same value
    // as "from one second in N".
    if (r.sectionStride > 1) doc["section_stride"] = r.sectionStride;
    return doc;
}

// What --json prints for a recording that cannot be read.
void PrintJsonError(const std::string& file, const std::string& error) {
    // Goes to stdout so that a program reading --json still gets a document on failure; the
    // callers print the message for people on stderr as well.
    nlohmann::ordered_json doc;
    doc["version"] = kScanFormatVersion;
    doc["file"] = file;
    doc["error"] = error;
    // A file name may hold bytes that are not valid UTF-8. The replace handler substitutes them,
    // where the default handler would throw from dump. PrintJson uses the same setting for the
    // same reason.
    std::printf("%s\n", doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// The document with its sections, one a line: a day holds 86400 of them,
// too many to build as a tree of JSON values first. They are written out a
// block at a time, numbers without printf: the whole text of a day is
// megabytes, and fresh memory costs a page fault per page.
void PrintJson(const ScanResult& r, const ITextLookup& texts) {
    // The indent of 1 has to match the hand-written text below, which places "sections" one space
    // deep and its entries two.
    std::string out = ToJson(r, texts).dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The document ends in "\n}": the sections go before that.
    out.resize(out.size() - 2);
    constexpr size_t kBlock = 64 << 10;
    // Leaves room for a full block plus the section that crosses the limit, so the buffer need not
    // grow while sections are added.
    out.reserve(out.size() + kBlock + 1024);
    // The leading comma is valid because the document is never empty: "version" and its neighbours
    // are always set.
    out += ",\n \"sections\": [";
    // The longest 64-bit number takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no check. It writes no terminator, which is why the text is
    // appended up to the returned end.
    char buf[24];
    auto number = [&](long long v) {
        auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        out.append(buf, end);
    };
    for (size_t i = 0; i < r.sections.size(); ++i) {
        const ScanSection& s = r.sections[i];
        // The separator goes before each entry but the first, so no trailing comma is left after
        // the last one.
        out += i ? ",\n  {\"time\": " : "\n  {\"time\": ";
        number(s.time);
        out += ", \"offset\": ";
        number(s.offset);
        out += ", \"configuration\": ";
        number(s.configuration);
        out += ", \"mark\": ";
        number(s.mark);
        out += ", \"levels\": [";
        // The pairs lie flat in one array, channel number at 2k and its level at 2k + 1, and come
        // out as [channel, level].
        for (int k = 0; k < s.pairCount; ++k) {
            out += k ? ", [" : "[";
            number(s.pairs[2 * k]);
            out += ", ";
            number(s.pairs[2 * k + 1]);
            out += "]";
        }
        out += "]}";
        // Tested after a complete section, so a block may exceed 64 KiB by part of one entry.
        // Clearing the string keeps its memory for the next block in the usual library
        // implementations.
        if (out.size() >= kBlock) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    // Without sections the array closes at once as "[]"; otherwise the bracket gets a line of its
    // own. Both endings also restore the closing brace cut off above.
    out += r.sections.empty() ? "]\n}\n" : "\n ]\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// One text row of `kActivityColumns` characters for the time range
// [first, first + span): for each column the mean of the values `valueOf`
// gives its sections (-1 for none), as a shade; with `marks`, a bar where any
// value is above 0.
template <class F>
std::string ActivityRow(const ScanResult& r, int64_t first, int64_t span, F valueOf, bool marks) {
    // The span is a divisor below and must be above 0; PrintText ensures a time range exists
    // before it calls here. Sum and count are kept apart per column because sections without a
    // value must not pull the mean down.
    std::vector<int64_t> sum(kActivityColumns, 0), count(kActivityColumns, 0);
    for (const ScanSection& s : r.sections) {
        int v = valueOf(s);
        if (v < 0) continue;
        // The columns second s.time covers, at least one.
        int64_t c0 = (static_cast<int64_t>(s.time) - first) * kActivityColumns / span;
        // With a span of 3600, second 90 gives c0 = 1 and a computed end of 91 * 60 / 3600 = 1,
        // which max raises to 2, so it fills column 1. With a span of 10, second 3 covers columns
        // 18 to 23, so short recordings show no holes between seconds.
        int64_t c1 = std::max(c0 + 1, (static_cast<int64_t>(s.time) + 1 - first) * kActivityColumns / span);
        // The bounds are clipped to the row, so a section timed outside the range cannot index
        // past the vectors. One at first + span gives c0 = 60 and the loop does not run.
        for (int64_t c = std::max<int64_t>(c0, 0); c < std::min<int64_t>(c1, kActivityColumns); ++c) {
            // For marks this counts the marked sections in the column; for levels it adds up the
            // values.
            sum[static_cast<size_t>(c)] += marks ? (v > 0) : v;
            ++count[static_cast<size_t>(c)];
        }
    }
    std::string row;
    // The sizeof includes the terminating zero, so one is taken off, leaving 8 shades.
    const int shades = static_cast<int>(sizeof kShades) - 1;
    for (size_t c = 0; c < sum.size(); ++c) {
        // A blank means no value at all, so a measured 0 must still show: shades start at index 1.
        // A mean of 0 gives '.', 50 gives 1 + 350 / 100 = 4, which is '=', and 100 gives 8,
        // clamped to 7, which is '#'.
        if (count[c] == 0)
            row += ' ';
        else if (marks)
            row += sum[c] > 0 ? '|' : ' ';
        else
            row += kShades[std::clamp(1 + static_cast<int>(sum[c] / count[c]) * (shades - 1) / 100, 1, shades - 1)];
    }
    return row;
}

void PrintText(const ScanResult& r, const ITextLookup& texts) {
    std::ostream& out = std::cout;
    // Names and titles come from the recording, the file name from the
    // user: control characters in them are shown escaped.
    auto shown = [](const std::string& raw) { return TerminalText(DisplayText(raw)); };
    // Adds the configurations dropped from the bounded list, so the heading states the full number
    // while the loop below prints those that were kept.
    const uint64_t configurations = r.configurations.size() + r.omitted.configurations;
    out << TerminalText(r.file) << ": " << r.size << " bytes, " << configurations
        << (configurations == 1 ? " configuration" : " configurations");
    // Both end seconds count, hence the + 1: from 100 to 159 is 60 seconds, shown as 00:01:00.
    // Widening before the subtraction keeps it in signed 64-bit arithmetic.
    if (r.HasTime())
        out << ", " << Utc(r.FirstTime()) << " .. " << Utc(r.LastTime()) << " UTC ("
            << Span(static_cast<int64_t>(r.LastTime()) - r.FirstTime() + 1) << ")";
    out << "\n";
    if (r.fromIndex) out << "read from the section index (--full reads every byte)\n";
    out << "verdict: " << r.Verdict() << "\n";
    for (size_t i = 0; i < r.configurations.size(); ++i) {
        const ScanConfiguration& c = r.configurations[i];
        out << "\nconfiguration " << i << " at offset " << c.offset << ": \"" << shown(c.name) << "\"\n";
        if (c.hasTime)
            out << "  " << Utc(c.firstTime) << " .. " << Utc(c.lastTime) << " UTC, " << Span(c.Duration()) << ", "
                << c.timeRecords << " time records\n";
        else
            out << "  no time record\n";
        for (const ScanChannel& ch : c.channels) {
            const ChannelEntry& e = ch.entry;
            out << "  " << e.number << "\t" << KindName(e.kind, texts) << "\t" << shown(e.format) << "\t\""
                << shown(e.title) << "\"";
            if (!r.fromIndex) {
                // Formatting through a buffer gives fixed decimals without changing the number
                // format of std::cout for the output that follows.
                char buf[200];
                std::snprintf(buf, sizeof buf, "\n      %llu records, %llu bytes, %.0f B/s",
                              static_cast<unsigned long long>(ch.records),
                              static_cast<unsigned long long>(ch.payloadBytes),
                              Rate(static_cast<double>(ch.payloadBytes), c.Duration()));
                out << buf;
                if (e.kind == kKindAudio) {
                    std::snprintf(buf, sizeof buf, ", %.1f s sound, %.1f s silence (%llu requests)", ch.soundSeconds,
                                  ch.silenceSeconds, static_cast<unsigned long long>(ch.silenceRequests));
                    out << buf;
                }
                if (e.kind == kKindVideo) {
                    std::snprintf(buf, sizeof buf, ", %llu pictures, %.2f/s",
                                  static_cast<unsigned long long>(ch.pictures),
                                  Rate(static_cast<double>(ch.pictures), c.Duration()));
                    out << buf;
                }
                // A channel's own times are shown only when they differ from those of its
                // configuration. The date is left off, as the configuration's line already gives
                // it.
                if (ch.hasTime && (ch.firstTime != c.firstTime || ch.lastTime != c.lastTime))
                    out << ", " << Utc(ch.firstTime, false) << " .. " << Utc(ch.lastTime, false);
            }
            out << "\n";
        }
    }
    if (r.omitted.configurations)
        out << "\n" << r.omitted.configurations << " more configurations, not listed\n";
    if (!r.gaps.empty()) {
        out << "\ngaps:\n";
        for (const ScanGap& g : r.gaps) {
            out << "  offset " << g.offset << ": " << Utc(g.from) << " -> " << Utc(g.to);
            // A backward step is printed as from minus to, which makes it a positive number of
            // seconds; the 64-bit cast keeps the subtraction signed.
            if (g.Backwards())
                out << " (backwards " << (static_cast<int64_t>(g.from) - g.to) << " s)\n";
            else
                out << " (" << g.MissingSeconds() << " s missing)\n";
        }
        // The totals here describe the omitted gaps alone, not those printed above.
        if (r.omitted.gaps)
            out << "  " << r.omitted.gaps << " more gaps, not listed (" << r.omitted.missingSeconds
                << " s missing, " << r.omitted.backwardGaps << " backwards); the " << r.gaps.size()
                << " largest are shown\n";
    }
    if (r.leadIn > 0 && !r.configurations.empty()) {
        out << "\nlead-in: " << r.leadIn << (r.leadIn == 1 ? " byte" : " bytes")
            << " before the first configuration";
        if (r.leadInTimeRecords > 0)
            out << " (" << r.leadInTimeRecords << (r.leadInTimeRecords == 1 ? " time record" : " time records")
                << " among them)";
        out << ", not part of the recording\n";
    }
    if (!r.damage.empty()) {
        out << "\ndamage:\n";
        for (const ScanDamage& d : r.damage) {
            out << "  offset " << d.offset << ", " << d.length << " bytes: ";
            switch (d.kind) {
                case DamageKind::kSkipped: out << "skipped to the next record"; break;
                case DamageKind::kUnlisted:
                    out << "read as a record of channel " << d.channel << ", which is not listed; skipped";
                    break;
                case DamageKind::kTruncated: out << "the last record, cut short by the end of the file"; break;
            }
            // Either time may be missing on its own, for instance when no time is known ahead of
            // the damage, so each is tested separately.
            if (d.hasBefore) out << ", after " << Utc(d.before);
            if (d.hasAfter) out << ", before " << Utc(d.after);
            out << "\n";
        }
        if (r.omitted.damage)
            out << "  " << r.omitted.damage << " more damaged stretches, not listed (" << r.omitted.damagedBytes
                << " bytes); the " << r.damage.size() << " largest are shown\n";
    }
    // Everything below is laid out on a time axis; without a first and last time there is no range
    // to divide into columns.
    if (!r.HasTime()) return;
    const int64_t first = r.FirstTime();
    // Inclusive of both ends, so a recording of a single second has a span of 1 and ActivityRow
    // never divides by 0 for it.
    const int64_t span = static_cast<int64_t>(r.LastTime()) - first + 1;
    // The column width is rounded up to whole seconds: a span of 3600 gives 3659 / 60 = 60, shown
    // as 00:01:00, and a span of 90 gives 149 / 60 = 2 although a column then covers 1.5 seconds.
    out << "\nactivity, " << Utc(first) << " .. " << Utc(r.LastTime()) << " UTC, one column = "
        << (span >= kActivityColumns ? Span((span + kActivityColumns - 1) / kActivityColumns) : "under a second");
    if (r.sectionStride > 1) out << ", from one second in " << r.sectionStride;
    out << ":\n";
    // Rows for the channels with levels, in the order the first configuration lists them.
    std::vector<int> levelChannels;
    // The channels are gathered from the sections themselves, so a channel gets a row only if at
    // least one section holds a level for it.
    for (const ScanSection& s : r.sections)
        for (int i = 0; i < s.pairCount; ++i)
            if (std::find(levelChannels.begin(), levelChannels.end(), s.pairs[2 * i]) == levelChannels.end())
                levelChannels.push_back(s.pairs[2 * i]);
    // Puts the rows in ascending order of channel number, whatever order the sections named them
    // in.
    std::sort(levelChannels.begin(), levelChannels.end());
    char label[32];
    for (int ch : levelChannels) {
        // The padding to five digits makes this label as wide as "recorded" and "marks" below, so
        // the columns of the rows line up.
        std::snprintf(label, sizeof label, "  level %-5d |", ch);
        out << label << ActivityRow(r, first, span, [ch](const ScanSection& s) { return s.LevelOf(ch); }, false)
            << "|\n";
    }
    // The constant 100 draws '#' wherever a section exists and leaves a blank where none does,
    // which turns the row into a picture of the gaps.
    out << "  recorded    |"
        << ActivityRow(r, first, span, [](const ScanSection&) { return 100; }, false) << "|\n";
    out << "  marks       |"
        << ActivityRow(r, first, span, [](const ScanSection& s) { return s.SectionMark() ? 1 : 0; }, true) << "|\n";
}

// Why the picture cannot be made at its name (an errno of StageOutput).
std::string PlotRefusal(int err, bool force) {
    if (err == EEXIST)
        return force ? "it is the recording itself" : "the file already exists (use --force to overwrite)";
    if (err == ESPIPE) return "not a regular file (a picture is not written to a pipe or device)";
    return std::strerror(err);
}

// Returns the exit code: 2 for a bad picture name, 1 for a failure or a recording that is not
// whole, 0 otherwise. The report is printed before the picture is made, so a failed picture still
// leaves the full report on stdout.
int RunScan(const ScanOptions& o) {
    const ITextLookup& texts = CliTexts();
    if (!o.plot.empty()) {
        // The comparison is case-sensitive and needs at least four characters: "a.PNG" and "png"
        // are both refused. The length test also keeps substr from being given a position beyond
        // the string.
        std::string ext = o.plot.size() >= 4 ? o.plot.substr(o.plot.size() - 4) : "";
        if (ext != ".png" && ext != ".svg") {
            std::fprintf(stderr, "ktr: --plot: the picture's name must end in .png or .svg: %s\n", o.plot.c_str());
            return 2;
        }
        // The picture follows the rule of every output: a new name, or with
        // --force a new file renamed over it; never the recording. Checked
        // before the scan, and again when the picture is given its name.
        FileIdentity recording;
        bool known = IdentityOf(o.file, recording);
        std::string staged;
        // A trial run: staging shows whether the name can be used before time is spent on a long
        // scan, and the staged file is removed right away. If the recording could not be
        // identified, no identity is passed and the scan below reports on the file.
        if (int err = StageOutput(o.plot, o.force, known ? &recording : nullptr, staged)) {
            std::fprintf(stderr, "ktr: --plot %s: %s\n", o.plot.c_str(), PlotRefusal(err, o.force).c_str());
            return 1;
        }
        ::unlink(staged.c_str());
    }
    ScanResult result;
    // With --full the index is not even tried. Otherwise a false result means it could not be
    // used, and the whole file is read instead.
    bool indexed = !o.full && ScanFromIndex(o.file, result);
    if (!indexed) {
        // Starts from an empty result, so nothing a failed index attempt may have stored gets
        // mixed into the pass.
        result = ScanResult();
        CProgressLine progress("scanning", o.quiet);
        std::string error;
        // The progress callback reports 100 for a size of 0, which avoids dividing by it. The
        // second callback lets an interrupt end the scan early.
        bool ok = ScanFile(
            o.file, result,
            [&](uint64_t done, uint64_t size) { progress.Set(size ? static_cast<int>(done * 100 / size) : 100); },
            [] { return Interrupted(); }, error);
        // Ends the progress line before any message or report is printed, on success and on
        // failure alike.
        progress.Done();
        if (!ok) {
            // A cancelled scan also arrives here as a failure, so the interrupt is tested first;
            // otherwise it would be reported as an unreadable recording.
            if (Interrupted()) {
                if (o.json) PrintJsonError(o.file, "cancelled");
                std::fprintf(stderr, "ktr: cancelled\n");
                return 1;
            }
            const std::string why = texts.Lookup(kTextUnableToRead) + " (" + error + ")";
            if (o.json) PrintJsonError(o.file, why);
            std::fprintf(stderr, "ktr: %s: %s\n", TerminalText(o.file).c_str(), why.c_str());
            return 1;
        }
    }
    // A scan can succeed and still find no configuration. That is treated as unreadable, for the
    // index and the pass alike, and no report is printed.
    if (result.configurations.empty()) {
        const std::string why = texts.Lookup(kTextUnableToRead);
        if (o.json) PrintJsonError(o.file, why);
        std::fprintf(stderr, "ktr: %s: %s\n", TerminalText(o.file).c_str(), why.c_str());
        return 1;
    }
    if (o.json)
        PrintJson(result, texts);
    else
        PrintText(result, texts);
    if (!o.plot.empty()) {
#ifdef KTR_CLI_HAS_PLOT
        std::string error;
        const PlotModuleApi* api = LoadPlotModule(error);
        // The recording is identified again and the name staged anew, since either may have
        // changed while the scan ran.
        FileIdentity recording;
        bool known = IdentityOf(o.file, recording);
        std::string staged;
        // When the plot module failed to load, staging is skipped and err stays 0, so the next
        // test reports the loader's own message.
        if (int err = api ? StageOutput(o.plot, o.force, known ? &recording : nullptr, staged) : 0) {
            std::fprintf(stderr, "ktr: --plot %s: %s\n", TerminalText(o.plot).c_str(), PlotRefusal(err, o.force).c_str());
            return 1;
        }
        // The module draws into the staged name, so a failed drawing never touches the picture
        // already at the target. The staged name is empty when no module was loaded, and then
        // there is nothing to remove.
        if (!api || !api->write(result, staged, error)) {
            if (!staged.empty()) ::unlink(staged.c_str());
            std::fprintf(stderr, "ktr: --plot %s: %s\n", TerminalText(o.plot).c_str(), error.c_str());
            return 1;
        }
        // Gives the finished picture its real name. The name may have been taken since staging, so
        // this step can still be refused, with the same wording as before.
        if (int err = PublishOutput(staged, o.plot, o.force)) {
            std::fprintf(stderr, "ktr: --plot %s: %s\n", o.plot.c_str(), PlotRefusal(err, o.force).c_str());
            return 1;
        }
#else
        std::fprintf(stderr, "ktr: --plot: this build draws no pictures (it was built without Qt)\n");
        return 1;
#endif
    }
    // Reached only when the report, and the picture if one was asked for, succeeded; the exit code
    // then depends on the recording alone.
    return result.Whole() ? 0 : 1;
}

}  // namespace

void RegisterScan(CLI::App& app, int& exitCode) {
    // The parser keeps references to these fields and fills them after this function has returned.
    // The callback holds a copy of the shared pointer, which keeps the options alive until then.
    auto o = std::make_shared<ScanOptions>();
    auto* cmd = app.add_subcommand(
        "scan",
        "Show what is inside a recording: configurations, channels, gaps, damage, activity.\n"
        "Exit 0 when the recording is whole, 1 when it has gaps or damage (or cannot be read), 2 on usage errors.");
    cmd->add_option("FILE", o->file, "KTR recording")->required();
    cmd->add_flag("--json", o->json,
                  "One JSON document on stdout (see scan.schema.json); with several recordings, one array of them");
    cmd->add_option("--plot", o->plot, "Also draw the timeline into OUT.png or OUT.svg");
    cmd->add_flag("--force", o->force, "Replace an existing --plot picture");
    cmd->add_flag("--full", o->full, "Read every byte even when the section index is complete");
    cmd->add_flag("-q,--quiet", o->quiet, "No progress bar");
    // Runs during parsing when "scan" is the chosen command. The exit code is captured by
    // reference, so the caller's variable must outlive the parse.
    cmd->callback([o, &exitCode] { exitCode = RunScan(*o); });
}

}  // namespace ktr::cli
