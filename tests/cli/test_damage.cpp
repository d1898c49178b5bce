// Recordings as they come off real recorders: ktrgen makes twins (one seed,
// with and without damaged stretches inserted between records), and every
// output of the damaged twin must equal the clean twin's, byte for byte:
// the damage destroyed nothing. The save and merge say what they skipped,
// where, and still succeed; the index covers the whole recording.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ktrgen_fixture.h"
#include "run_program.h"

using namespace ktr::test;

namespace {

ProgramResult RunKtr(const std::string& args) { return RunProgram(KTR_CLI_PATH, "--lang en " + args); }

std::vector<std::string> EventLines(const std::string& path, const std::string& kind) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(kind + " ", 0) == 0) out.push_back(line);
    return out;
}

struct Twin {
    const char* name;
    const char* base;    // ktrgen options of both twins
    const char* faults;  // the damaged twin's own
    const char* channels;
    const char* sound;   // the sound channel for WAV
};

TEST(DamagedTwins, EveryOutputEqualsTheCleanTwins) {
    const Twin twins[] = {
        {"one stretch", "--seconds 24 --seed 11", "--damage 10:300", "1,16,32", "16"},
        {"several, one large", "--seconds 24 --seed 12", "--damage 3:1 --damage 9:70000 --damage 15:5 --damage 23:4096",
         "1,16,32", "16"},
        {"across configurations", "--seconds 24 --seed 13 --configs 2", "--damage 5:300 --damage 12:64 --damage 13:999",
         "1,16", "16"},
    };
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        const std::string clean = GenerateRecording(dir, t.base, "clean.ktr");
        const std::string events = dir.File("events");
        const std::string damaged =
            GenerateRecording(dir, std::string(t.base) + " " + t.faults + " --events " + ShellQuote(events), "damaged.ktr");
        const auto stretches = EventLines(events, "damage");
        ASSERT_FALSE(stretches.empty());
        ASSERT_NE(ReadFileBytes(clean), ReadFileBytes(damaged));

        struct Output {
            std::string args;
            std::string extension;
        };
        const std::vector<Output> outputs = {
            {std::string("save -c ") + t.channels, "ktr"},
            {std::string("save -c ") + t.sound, "wav"},
            {std::string("save -c ") + t.channels, "mkv"},
            {"merge", "ktr"},
        };
        for (const Output& o : outputs) {
            SCOPED_TRACE(o.args + " ." + o.extension);
            const std::string a = dir.File("out-clean." + o.extension), b = dir.File("out-damaged." + o.extension);
            std::filesystem::remove(a);
            std::filesystem::remove(b);
            ProgramResult rc = RunKtr(o.args + " " + ShellQuote(clean) + " -o " + ShellQuote(a));
            ASSERT_EQ(rc.status, 0) << rc.out;
            EXPECT_EQ(rc.out.find("damaged"), std::string::npos) << rc.out;
            ProgramResult rd = RunKtr(o.args + " " + ShellQuote(damaged) + " -o " + ShellQuote(b));
            ASSERT_EQ(rd.status, 0) << rd.out;
            EXPECT_TRUE(ReadFileBytes(a) == ReadFileBytes(b)) << "the outputs differ";
            // Each stretch is named with its offset and length, and a summary follows.
            for (const std::string& e : stretches) {
                std::istringstream fields(e);
                std::string kind, offset, length;
                fields >> kind >> offset >> length;
                EXPECT_NE(rd.out.find("damaged stretch at offset " + offset + ", " + length + " byte"), std::string::npos)
                    << e << "\n" << rd.out;
            }
            EXPECT_NE(rd.out.find(std::to_string(stretches.size()) +
                                  (stretches.size() == 1 ? " damaged stretch (" : " damaged stretches (")),
                      std::string::npos)
                << rd.out;
        }

        // The index covers the whole recording: as many sections as the twin's.
        for (const std::string& rec : {clean, damaged}) {
            ProgramResult r = RunKtr("index " + ShellQuote(rec));
            ASSERT_EQ(r.status, 0) << r.out;
        }
        auto id3 = [](const std::string& rec) {
            return std::filesystem::file_size(rec.substr(0, rec.size() - 4) + ".id3");
        };
        EXPECT_EQ(id3(damaged), id3(clean));
    }
}

// An index written before the damage was read past (it stops at the
// damage) is not taken as complete: it is rebuilt to the end.
TEST(DamagedTwins, AnIndexThatStopsShortIsRebuilt) {
    TempDir dir;
    const std::string clean = GenerateRecording(dir, "--seconds 20 --seed 5", "clean.ktr");
    const std::string damaged = GenerateRecording(dir, "--seconds 20 --seed 5 --damage 8:300", "damaged.ktr");
    ASSERT_EQ(RunKtr("index " + ShellQuote(clean)).status, 0);
    ASSERT_EQ(RunKtr("index " + ShellQuote(damaged)).status, 0);
    const std::string id3 = dir.File("damaged.id3");
    const auto whole = std::filesystem::file_size(id3);
    ASSERT_EQ(whole, std::filesystem::file_size(dir.File("clean.id3")));
    // Cut the index back to the entries before the damage, as an index
    // pass that stopped there left it.
    std::filesystem::resize_file(id3, 24 * 9);
    ProgramResult r = RunKtr("index " + ShellQuote(damaged));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(std::filesystem::file_size(id3), whole);
}

}  // namespace
