// `ktr info` as a user runs it: listing, JSON, exit codes and messages.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ktr_bytes.h"
#include "ktrgen_fixture.h"

using namespace ktr::test;

namespace {

struct Result {
    int status;
    std::string out;
};

Result RunKtr(const std::string& args) {
    std::string cmd = ShellQuote(KTR_CLI_PATH) + " " + args + " 2>&1";
    Result r{0, {}};
    FILE* f = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
    int st = ::pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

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
    EXPECT_LT(configs[0]["offset"].get<int64_t>(), configs[1]["offset"].get<int64_t>());
    auto& ch = configs[0]["channels"][0];
    EXPECT_EQ(ch["kind"], 1);
    EXPECT_EQ(ch["kind_name"], "Video");
    EXPECT_EQ(ch["format"], "mp4v");
    EXPECT_EQ(doc["size"], static_cast<int64_t>(ReadFileBytes(rec).size()));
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
