// `ktr info` as a user runs it: listing, JSON, exit codes and messages.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ktr_bytes.h"
#include "ktrgen_fixture.h"
#include "run_program.h"

using namespace ktr::test;

namespace {

using Result = ProgramResult;

Result RunKtr(const std::string& args) { return RunProgram(KTR_CLI_PATH, args); }

TEST(Info, JsonListsEveryConfiguration) {
    auto rec = GenerateRecording("--seconds 6 --seed 4 --configs 3 --garbage 100", "three.ktr");
    auto r = RunKtr("--lang en info --json " + ShellQuote(rec));
    ASSERT_EQ(r.status, 0) << r.out;
    auto doc = nlohmann::json::parse(r.out);
    auto& configs = doc["configurations"];
    ASSERT_EQ(configs.size(), 3u);
    EXPECT_EQ(configs[0]["offset"], 100);
    EXPECT_EQ(configs[0]["first_time"], 1709280000);
    EXPECT_EQ(configs[0]["time_text"], "08:00 (1 Mar 2024)");
    EXPECT_EQ(configs[1]["first_time"], 1709280002);
    // Each configuration's last time and duration, found from where the next one starts.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(configs[i]["last_time"], 1709280001 + 2 * i) << i;
        EXPECT_EQ(configs[i]["duration"], 2) << i;
    }
    EXPECT_LT(configs[0]["offset"].get<int64_t>(), configs[1]["offset"].get<int64_t>());
    auto& ch = configs[0]["channels"][0];
    EXPECT_EQ(ch["kind"], 1);
    EXPECT_EQ(ch["kind_name"], "Video");
    EXPECT_EQ(ch["format"], "mp4v");
    EXPECT_EQ(doc["size"], static_cast<int64_t>(ReadFileBytes(rec).size()));
}

// The last time holds when the file ends inside its last record, and a
// sample that looks like a time sync word is not taken for one.
TEST(Info, LastTimeOfACutFileAndOfLookalikeBytes) {
    TempDir dir;
    auto cut = GenerateRecording(dir, "--seconds 4 --truncate 5", "cut.ktr");
    KtrBytes b;
    b.Header("h", {Chan(16, 2, "audio/pcm", "Mic", "-rate=8000")}).Time(1000).Data(16, 20, 'a').Time(1001);
    // A time record of time 10000 inside a payload, from which the bytes read on as a record cut short.
    b.Data(16, "xxxxxx" + std::string("\x05\xA5\xA5\xA5\x10\x27\x00\x00\x00\x00\x00\x00", 12) + "yyyyyyyyyy");
    b.WriteTo(dir.File("lookalike.ktr"));
    struct Case {
        std::string file;
        int64_t last, duration;
    } cases[] = {{cut, 1709280003, 4}, {dir.File("lookalike.ktr"), 1001, 2}};
    for (const Case& c : cases) {
        auto r = RunKtr("info --json " + ShellQuote(c.file));
        ASSERT_EQ(r.status, 0) << r.out;
        auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["configurations"][0]["last_time"], c.last) << c.file;
        EXPECT_EQ(doc["configurations"][0]["duration"], c.duration) << c.file;
    }
    auto text = RunKtr("--lang en info " + ShellQuote(cut));
    EXPECT_NE(text.out.find("  last time: 1709280003  2024-03-01 08:00:03 UTC  duration 4 s\n"), std::string::npos)
        << text.out;
}

TEST(Info, CyrillicNamesAreShownAsUtf8) {
    auto rec = GenerateRecording("--seconds 1 --koi8", "koi8.ktr");
    auto r = RunKtr("--lang ru info --json " + ShellQuote(rec));
    ASSERT_EQ(r.status, 0) << r.out;
    auto doc = nlohmann::json::parse(r.out);  // throws on invalid UTF-8
    std::string title = doc["configurations"][0]["channels"][0]["title"];
    ASSERT_FALSE(title.empty());
    EXPECT_TRUE(static_cast<unsigned char>(title[0]) == 0xD0 || static_cast<unsigned char>(title[0]) == 0xD1) << title;
    EXPECT_EQ(doc["configurations"][0]["channels"][0]["kind_name"], "Видео");
}

// Texts of a recording reach a terminal with their control characters
// escaped; the JSON form escapes them itself and keeps the text as it is.
TEST(Info, ControlCharactersFromTheRecordingAreEscaped) {
    TempDir dir;
    KtrBytes rec;
    rec.Header("cam\x1b]0;owned\x07", {Chan(1, 4, "text", "note\x1b[2J\r", "-x\x7f")}).Time(1709280000);
    rec.WriteTo(dir.File("esc.ktr"));
    auto r = RunKtr("--lang en info " + dir.File("esc.ktr"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"cam\\x1b]0;owned\\x07\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"note\\x1b[2J\\x0d\"\t-x\\x7f\n"), std::string::npos) << r.out;
    auto json = RunKtr("--lang en info --json " + dir.File("esc.ktr"));
    ASSERT_EQ(json.status, 0) << json.out;
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["configurations"][0]["name"], "cam\x1b]0;owned\x07");
    EXPECT_EQ(doc["configurations"][0]["channels"][0]["title"], "note\x1b[2J\r");
}

TEST(Info, FailuresAndUsage) {
    TempDir dir;
    KtrBytes junk;
    junk.Raw(std::string(100000, 'x'));
    junk.WriteTo(dir.File("junk.ktr"));
    KtrBytes headerOnly;
    headerOnly.Header("h", {});
    headerOnly.WriteTo(dir.File("header.ktr"));
    struct Case {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"info " + dir.File("junk.ktr"), 1, "Unable to read file"},
        {"info " + dir.File("header.ktr"), 1, "Unable to read file"},
        {"info " + dir.File("missing.ktr"), 1, "Unable to read file"},
        {"info " + dir.Path(), 1, "Unable to read file"},
        {"info", 2, "FILE"},
        {"info --bogus x", 2, ""},
        {"frobnicate", 2, ""},
        {"--version", 0, "ktr "},
    };
    for (const auto& c : cases) {
        auto r = RunKtr("--lang en " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}

}  // namespace
