// `ktr scan` as a user runs it, on recordings with faults made on purpose by
// ktrgen, which lists every fault it made with its offset (--events): every
// fault is reported where it is, nothing else is, and a whole recording is
// "whole".
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ktrgen_fixture.h"
#include "run_program.h"

using namespace ktr::test;

namespace {

constexpr int64_t kStart = 1709280000;  // ktrgen's default start, 2024-03-01 08:00:00 UTC

using Result = ProgramResult;

Result RunKtr(const std::string& args) { return RunProgram(KTR_CLI_PATH, args); }

// The document `ktr scan --json` writes for `path`, checked against the
// schema in the repository by an outside validator.
nlohmann::json ScanJson(const std::string& path, int expectStatus, const std::string& extra = "") {
    const std::string out = path + ".scan.json";
    Result r = RunKtr("--lang en scan --json -q " + extra + " " + ShellQuote(path) + " > " + ShellQuote(out));
    EXPECT_EQ(r.status, expectStatus) << r.out;
    Result valid = RunProgram("python3", "-c 'import json,sys,jsonschema; jsonschema.validate(json.load(open(sys.argv[2])), "
                          "json.load(open(sys.argv[1])))' " +
                          ShellQuote(std::string(KTR_SOURCE_DIR) + "/cli/scan.schema.json") + " " + ShellQuote(out));
    EXPECT_EQ(valid.status, 0) << valid.out;
    std::ifstream in(out);
    return nlohmann::json::parse(in);
}

std::vector<std::vector<std::string>> ReadEvents(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        out.push_back(w);
    }
    return out;
}

int64_t N(const std::string& s) { return std::stoll(s); }

TEST(Scan, WholeRecordingIsWholeWithEveryFigure) {
    auto rec = GenerateRecording("--seconds 10 --seed 5", "whole.ktr");
    auto doc = ScanJson(rec, 0);
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["source"], "pass");
    EXPECT_EQ(doc["whole"], true);
    EXPECT_EQ(doc["verdict"], "whole");
    EXPECT_TRUE(doc["gaps"].empty());
    EXPECT_TRUE(doc["damage"].empty());
    EXPECT_EQ(doc["first_time"], kStart);
    EXPECT_EQ(doc["last_time"], kStart + 9);
    ASSERT_EQ(doc["configurations"].size(), 1u);
    auto& c = doc["configurations"][0];
    EXPECT_EQ(c["offset"], 0);
    EXPECT_EQ(c["first_time"], kStart);
    EXPECT_EQ(c["last_time"], kStart + 9);
    EXPECT_EQ(c["duration"], 10);
    EXPECT_EQ(c["time_records"], 10);
    std::map<int, nlohmann::json> byNumber;
    for (auto& ch : c["channels"]) byNumber[ch["number"].get<int>()] = ch;
    // 25 pictures a second; sound plus requested silence fill every second.
    EXPECT_EQ(byNumber[1]["pictures"], 250);
    EXPECT_DOUBLE_EQ(byNumber[1]["pictures_per_second"].get<double>(), 25.0);
    for (int audio : {16, 17}) {
        double total = byNumber[audio]["sound_seconds"].get<double>() + byNumber[audio]["silence_seconds"].get<double>();
        EXPECT_NEAR(total, 10.0, 0.01) << audio;
        EXPECT_GT(byNumber[audio]["silence_requests"].get<int>(), 0) << audio;
    }
    EXPECT_EQ(byNumber[192]["records"], 40);  // four level records a second
    EXPECT_EQ(byNumber[255]["records"], 1);   // a section mark at second 2
    EXPECT_EQ(byNumber[32]["first_time"], kStart);
    // One section a second, with the levels of the audio channels and the first camera.
    auto& sections = doc["sections"];
    ASSERT_EQ(sections.size(), 10u);
    EXPECT_EQ(sections[2]["mark"], 255);
    for (auto& s : sections) EXPECT_EQ(s["levels"].size(), 6u);

    // The text form says the same and fits a terminal.
    Result text = RunKtr("--lang en scan -q " + ShellQuote(rec));
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("verdict: whole"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2024-03-01 08:00:00 .. 2024-03-01 08:00:09 UTC"), std::string::npos) << text.out;
    std::istringstream lines(text.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find(rec) == std::string::npos) { EXPECT_LE(line.size(), 100u) << line; }
}

// Every fault ktrgen makes is reported at its offset and time; nothing else.
TEST(Scan, EveryFaultIsFoundWhereItWasMade) {
    TempDir dir;
    const std::string events = dir.File("events.txt");
    auto rec = GenerateRecording(dir,
                                 "--seconds 20 --seed 7 --gap 5:30 --backwards 9:3 --damage 12:500 --unlisted 15:200 "
                                 "--damage 14:3 --truncate 3 --events " +
                                     ShellQuote(events),
                                 "faults.ktr");
    auto doc = ScanJson(rec, 1);
    EXPECT_EQ(doc["whole"], false);
    size_t gap = 0, damage = 0;
    for (const auto& e : ReadEvents(events)) {
        SCOPED_TRACE(e[0] + " " + e[1]);
        if (e[0] == "gap" || e[0] == "backwards") {
            ASSERT_LT(gap, doc["gaps"].size());
            auto& g = doc["gaps"][gap++];
            EXPECT_EQ(g["offset"], N(e[1]));
            EXPECT_EQ(g["from"], N(e[2]));
            EXPECT_EQ(g["to"], N(e[3]));
            EXPECT_EQ(g["backwards"], e[0] == "backwards");
            if (e[0] == "gap") { EXPECT_EQ(g["missing_seconds"], N(e[3]) - N(e[2]) - 1); }
        } else {
            ASSERT_LT(damage, doc["damage"].size());
            auto& d = doc["damage"][damage++];
            EXPECT_EQ(d["offset"], N(e[1]));
            if (e[0] == "damage") {
                EXPECT_EQ(d["kind"], "unlisted");  // read as a record of no listed channel
                EXPECT_EQ(d["length"], N(e[2]));
            } else if (e[0] == "unlisted") {
                EXPECT_EQ(d["kind"], "unlisted");
                EXPECT_EQ(d["length"], N(e[2]));
                EXPECT_EQ(d["channel"], N(e[3]));
            } else {
                ASSERT_EQ(e[0], "truncated");
                EXPECT_EQ(d["kind"], "truncated");
                EXPECT_EQ(d["length"], N(e[3]));
                EXPECT_TRUE(d["time_after"].is_null());
            }
            if (e[0] != "truncated") { EXPECT_EQ(d["time_after"].get<int64_t>(), d["time_before"].get<int64_t>() + 1); }
        }
    }
    EXPECT_EQ(gap, 2u);
    EXPECT_EQ(damage, 4u);
    EXPECT_EQ(doc["gaps"].size(), gap);
    EXPECT_EQ(doc["damage"].size(), damage);
    // The configuration spans the jumps: 30 s missing, then 3 s back.
    auto& c = doc["configurations"][0];
    EXPECT_EQ(c["first_time"], kStart);
    EXPECT_EQ(c["last_time"], kStart + 19 + 30 - 3 - 1);

    Result text = RunKtr("--lang en scan -q " + ShellQuote(rec));
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("verdict: 1 gap (30 s missing), time goes backwards 1 time, 3 damaged stretches"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("the last record is truncated"), std::string::npos) << text.out;
}

// Records and bytes before the first configuration are the lead-in: told
// apart from damage, which is still found after it, and no reason to call
// the recording damaged.
TEST(Scan, WhatComesBeforeTheFirstConfigurationIsALeadIn) {
    struct Case {
        const char* args;
        int timeRecords;
        size_t damage;
    } cases[] = {{"--garbage 100", 0, 0}, {"--early-time", 1, 0}, {"--early-time --garbage 37 --damage 2:50", 1, 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto rec = GenerateRecording(std::string("--seconds 3 ") + c.args, "lead" + std::to_string(n++) + ".ktr");
        auto doc = ScanJson(rec, c.damage ? 1 : 0);
        const int64_t first = doc["configurations"][0]["offset"];
        EXPECT_GT(first, 0);
        EXPECT_EQ(doc["lead_in"]["length"], first);
        EXPECT_EQ(doc["lead_in"]["time_records"], c.timeRecords);
        EXPECT_TRUE(doc["gaps"].empty());
        ASSERT_EQ(doc["damage"].size(), c.damage);
        if (c.damage) EXPECT_GT(doc["damage"][0]["offset"], first);
        Result text = RunKtr("--lang en scan -q " + ShellQuote(rec));
        EXPECT_NE(text.out.find("lead-in: " + std::to_string(first) + " bytes before the first configuration"),
                  std::string::npos)
            << text.out;
    }
}

// With a complete section index the scan reads it instead of the stream and
// finds the same configurations, times, gaps, levels and marks.
TEST(Scan, CompleteSectionIndexGivesTheSameSummary) {
    TempDir dir;
    auto rec = GenerateRecording(dir, "--seconds 12 --configs 2 --gap 8:5 --channels pcm,ima,level,marks", "idx.ktr");
    auto pass = ScanJson(rec, 1);
    ASSERT_EQ(RunKtr("index -q " + ShellQuote(rec)).status, 0);
    auto index = ScanJson(rec, 1);
    EXPECT_EQ(index["source"], "index");
    EXPECT_TRUE(index["damage"].is_null());
    EXPECT_EQ(index["gaps"], pass["gaps"]);
    ASSERT_EQ(index["configurations"].size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        for (const char* key : {"offset", "name", "first_time", "last_time", "duration"})
            EXPECT_EQ(index["configurations"][i][key], pass["configurations"][i][key]) << key;
    ASSERT_EQ(index["sections"].size(), pass["sections"].size());
    for (size_t i = 0; i < pass["sections"].size(); ++i) {
        for (const char* key : {"time", "configuration", "mark", "levels"})
            EXPECT_EQ(index["sections"][i][key], pass["sections"][i][key]) << i << " " << key;
    }
    // --full reads every byte all the same.
    EXPECT_EQ(ScanJson(rec, 1, "--full")["source"], "pass");
}

#ifdef KTR_HAS_PLOT
// --plot writes the picture (read back by ffprobe) without a display, and
// the exit code still tells whether the recording is whole.
TEST(Scan, PlotWritesAPicture) {
    TempDir dir;
    auto rec = GenerateRecording(dir, "--seconds 30 --gap 10:20", "plot.ktr");
    const std::string png = dir.File("t.png");
    Result r = RunKtr("scan -q " + ShellQuote(rec) + " --plot " + ShellQuote(png) + " > /dev/null");
    EXPECT_EQ(r.status, 1) << r.out;
    Result probe = RunProgram("ffprobe", "-v error -show_entries stream=codec_name,width -of csv=p=0 " + ShellQuote(png));
    EXPECT_EQ(probe.out, "png,1600\n");
    Result bad = RunKtr("scan -q " + ShellQuote(rec) + " --plot " + ShellQuote(dir.File("no/such.svg")));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("no/such.svg: No such file or directory"), std::string::npos) << bad.out;
}
#endif

TEST(Scan, FailuresAndUsage) {
    TempDir dir;
    {
        std::ofstream junk(dir.File("junk.ktr"));
        junk << std::string(1000, 'x');
    }
    auto rec = GenerateRecording("--seconds 1", "one.ktr");
    struct Case {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"scan " + dir.File("junk.ktr"), 1, "Unable to read file"},
        {"scan " + dir.File("missing.ktr"), 1, "Unable to read file"},
        {"scan " + dir.Path(), 1, "Unable to read file"},
        {"scan", 2, "FILE"},
        {"scan --plot " + dir.File("x.gif") + " " + rec, 2, ".png or .svg"},
        {"scan --bogus " + rec, 2, ""},
    };
    for (const Case& c : cases) {
        Result r = RunKtr("--lang en " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}

}  // namespace
