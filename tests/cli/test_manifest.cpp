// `ktr save --manifest` and `ktr verify` as a user runs them: every format's
// manifest is valid against the schema in the repository and verifies (its
// save made again in memory gives the same bytes), and each kind of change
// (an output's byte, the source's byte, the request, the signing key) fails
// with its own reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ktrgen_fixture.h"
#include "run_program.h"

using namespace ktr::test;
using nlohmann::json;

namespace {

// Every command runs with a cache folder of the test's own.
struct Ktr {
    TempDir dir;
    std::string Run(const std::string& args, int* status, const char* errors = " 2>&1") const {
        ProgramResult r = RunShell("cd " + ShellQuote(dir.Path()) + " && XDG_CACHE_HOME=" +
                                   ShellQuote(dir.File("cache")) + " " + ShellQuote(KTR_CLI_PATH) + " --lang en " +
                                   args + errors);
        *status = r.status;
        return r.out;
    }
    int Status(const std::string& args) const {
        int status = 0;
        Run(args, &status);
        return status;
    }
    json Json(const std::string& name) const {
        std::ifstream in(dir.File(name));
        return json::parse(in);
    }
    // `ktr verify --json`: the exit code and the failed checks as "check file".
    std::vector<std::string> Failed(const std::string& args, int* status) const {
        // Warnings (the damage the save made again skipped) go to stderr.
        std::string out = Run("verify -q --json " + args, status, " 2>/dev/null");
        std::vector<std::string> failed;
        json doc = json::parse(out, nullptr, false);
        if (doc.is_discarded()) return {"unparsable: " + out};
        for (const json& c : doc["checks"])
            if (!c["ok"].get<bool>())
                failed.push_back(c["check"].get<std::string>() + " " +
                                 (c["file"].is_null() ? std::string() : c["file"].get<std::string>()));
        return failed;
    }
};

void FlipByte(const std::string& path, int64_t at) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    char c = 0;
    f.get(c);
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0x01));
}

void Validate(const std::string& manifest) {
    ProgramResult valid = RunProgram(
        "python3", "-c 'import json,sys,jsonschema; jsonschema.validate(json.load(open(sys.argv[2])), "
                   "json.load(open(sys.argv[1])))' " +
                       ShellQuote(std::string(KTR_SOURCE_DIR) + "/cli/manifest.schema.json") + " " + ShellQuote(manifest));
    EXPECT_EQ(valid.status, 0) << valid.out;
}

struct SaveCase {
    const char* args;
    const char* output;
    std::vector<const char*> files;  // what the manifest lists
    bool video;                      // needs the video module
};

TEST(Manifest, EveryFormatValidatesAndIsMadeAgainByteForByte) {
    Ktr k;
    GenerateRecording(k.dir, "--seconds 8 --seed 11 --configs 2", "rec.ktr");
    const std::vector<SaveCase> cases = {
        {"", "whole.ktr", {"whole.ktr"}, false},
        {"-c 1,16 --start 1709280002 --end 1709280005", "range.ktr", {"range.ktr"}, false},
        {"--split 300K", "parts.ktr", {"parts.part0.ktr", "parts.part1.ktr", "parts.part2.ktr"}, false},
        {"-c 17", "sound.wav", {"sound.wav"}, false},
        {"-c 32", "text.srt", {"text.srt"}, false},
        {"-c 32", "text.txt", {"text.txt"}, false},
        {"-c 32", "text.vtt", {"text.vtt"}, false},
        {"-c 1,16,32", "film.mkv", {"film.mkv"}, true},
        {"-c 1,16", "film.mp4", {"film.mp4"}, true},
        {"-c 1,16", "film.avi", {"film.avi"}, true},
        {"-c 16", "sound.ogg", {"sound.ogg"}, true},
        {"-c 16", "sound.flac", {"sound.flac"}, true},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.output);
#ifndef KTR_HAS_VIDEO
        if (c.video) continue;
#endif
        int status = 0;
        std::string out = k.Run("save -q rec.ktr " + std::string(c.args) + " -o " + c.output + " --manifest", &status);
        ASSERT_EQ(status, 0) << out;
        std::string manifest = std::string(c.output) + ".manifest.json";
        Validate(k.dir.File(manifest));
        json doc = k.Json(manifest);
        ASSERT_EQ(doc["outputs"].size(), c.files.size());
        for (size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(doc["outputs"][i]["name"], c.files[i]);
            EXPECT_EQ(doc["outputs"][i]["size"].get<int64_t>(),
                      static_cast<int64_t>(std::filesystem::file_size(k.dir.File(c.files[i]))));
        }
        EXPECT_EQ(doc["request"]["output"], c.output);
        EXPECT_EQ(doc["source"]["path"], "rec.ktr");
        EXPECT_EQ(doc["source"]["size"].get<int64_t>(),
                  static_cast<int64_t>(std::filesystem::file_size(k.dir.File("rec.ktr"))));
        int verified = 0;
        std::vector<std::string> failed = k.Failed(manifest, &verified);
        EXPECT_EQ(verified, 0);
        EXPECT_TRUE(failed.empty()) << failed.front();
    }
}

TEST(Manifest, RecordsTheRequestAndWhatWasSaved) {
    Ktr k;
    GenerateRecording(k.dir, "--seconds 6 --seed 4 --configs 2", "rec.ktr");
    ASSERT_EQ(k.Status("save -q rec.ktr -c 16,1,16 --start 1709280001 --end 1709280003 -o r.ktr --manifest"), 0);
    json doc = k.Json("r.ktr.manifest.json");
    EXPECT_EQ(doc["request"]["channels"], json({16, 1}));  // as ticked, a repeat counted once
    EXPECT_EQ(doc["request"]["start"], 1709280001);
    EXPECT_EQ(doc["request"]["end"], 1709280003);
    EXPECT_EQ(doc["request"]["format"], "ktr");
    EXPECT_EQ(doc["saved"]["first_time"], 1709280001);
    EXPECT_EQ(doc["saved"]["last_time"], 1709280003);
    std::vector<int> numbers;
    for (const json& c : doc["saved"]["channels"]) {
        numbers.push_back(c["number"]);
        EXPECT_GT(c["records"].get<int>(), 0);
    }
    EXPECT_EQ(numbers, std::vector<int>({1, 16}));
    EXPECT_EQ(doc["source"]["ranges_read"][0]["offset"], 0);

    // The whole recording: both configurations met, read to its end.
    ASSERT_EQ(k.Status("save -q rec.ktr -c 1 -o all.ktr --manifest"), 0);
    doc = k.Json("all.ktr.manifest.json");
    ASSERT_EQ(doc["saved"]["configurations"].size(), 2u);
    EXPECT_EQ(doc["saved"]["configurations"][1]["name"], "Recording 2");
    EXPECT_EQ(doc["source"]["ranges_read"][0]["length"], doc["source"]["size"]);
}

TEST(Manifest, ListsTheDamageSkippedAndStillVerifies) {
    Ktr k;
    GenerateRecording(k.dir, "--seconds 8 --seed 12 --damage 3:100 --damage 6:40", "rec.ktr");
    ASSERT_EQ(k.Status("save -q rec.ktr -o d.ktr --manifest"), 0);
    Validate(k.dir.File("d.ktr.manifest.json"));
    json doc = k.Json("d.ktr.manifest.json");
    const json& damaged = doc["saved"]["damaged"];
    ASSERT_EQ(damaged.size(), 2u);
    EXPECT_LT(damaged[0]["offset"].get<int64_t>(), damaged[1]["offset"].get<int64_t>());
    EXPECT_GE(damaged[0]["length"].get<int64_t>(), 100);
    EXPECT_GE(damaged[1]["length"].get<int64_t>(), 40);
    EXPECT_EQ(doc["saved"]["damaged_total"]["stretches"], 2);
    int status = 0;
    EXPECT_TRUE(k.Failed("d.ktr.manifest.json", &status).empty());
    EXPECT_EQ(status, 0);
}

TEST(Manifest, EachChangeFailsWithItsReason) {
    Ktr k;
    GenerateRecording(k.dir, "--seconds 6 --seed 9", "rec.ktr");
    ASSERT_EQ(k.Status("save -q rec.ktr -o a.ktr --manifest"), 0);
    int status = 0;

    // One byte of the output.
    std::filesystem::copy_file(k.dir.File("a.ktr"), k.dir.File("a.keep"));
    FlipByte(k.dir.File("a.ktr"), 4000);
    EXPECT_EQ(k.Failed("a.ktr.manifest.json", &status), std::vector<std::string>({"output a.ktr"}));
    EXPECT_EQ(status, 1);
    std::filesystem::rename(k.dir.File("a.keep"), k.dir.File("a.ktr"));

    // One byte of the source (a copy given with --source): not made again from it.
    std::filesystem::copy_file(k.dir.File("rec.ktr"), k.dir.File("moved.ktr"));
    EXPECT_TRUE(k.Failed("a.ktr.manifest.json --source moved.ktr", &status).empty());
    EXPECT_EQ(status, 0);
    FlipByte(k.dir.File("moved.ktr"), 5000);
    EXPECT_EQ(k.Failed("a.ktr.manifest.json --source moved.ktr", &status),
              std::vector<std::string>({"source moved.ktr", "rederivation "}));
    EXPECT_EQ(status, 1);

    // The request edited: the save made again differs.
    json doc = k.Json("a.ktr.manifest.json");
    doc["request"]["channels"] = {1, 16};
    std::ofstream(k.dir.File("edited.json")) << doc.dump(2);
    EXPECT_EQ(k.Failed("edited.json", &status), std::vector<std::string>({"rederivation a.ktr"}));
    EXPECT_EQ(status, 1);

    // A missing output, and an extra part.
    doc = k.Json("a.ktr.manifest.json");
    doc["request"]["split"] = 200000;
    std::ofstream(k.dir.File("split.json")) << doc.dump(2);
    std::vector<std::string> failed = k.Failed("split.json", &status);
    ASSERT_GE(failed.size(), 2u);
    EXPECT_EQ(failed[0], "rederivation a.ktr");
    EXPECT_EQ(failed[1], "rederivation a.part0.ktr");

    // Not a manifest, or none: usage.
    std::ofstream(k.dir.File("other.json")) << "{\"version\": 1}";
    EXPECT_EQ(k.Status("verify -q other.json"), 2);
    EXPECT_EQ(k.Status("verify -q none.json"), 2);
    EXPECT_EQ(k.Status("verify"), 2);
}

TEST(Manifest, SignatureChecksAgainstTheKeyGiven) {
    Ktr k;
    GenerateRecording(k.dir, "--seconds 4 --seed 2", "rec.ktr");
    int status = 0;
    std::string said = k.Run("keygen alice", &status);
    ASSERT_EQ(status, 0) << said;
    ASSERT_EQ(k.Status("keygen bob"), 0);
    EXPECT_EQ(k.Status("keygen alice"), 1);  // never overwritten
    struct stat st {};
    ASSERT_EQ(::stat(k.dir.File("alice.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The secret half is never shown.
    std::ifstream key(k.dir.File("alice.key"));
    std::string tag, secret;
    key >> tag >> secret;
    EXPECT_EQ(said.find(secret), std::string::npos);

    ASSERT_EQ(k.Status("save -q rec.ktr -c 32 -o t.srt --manifest --sign alice.key"), 0);
    EXPECT_TRUE(k.Failed("t.srt.manifest.json --key alice.pub", &status).empty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(k.Failed("t.srt.manifest.json --key bob.pub", &status), std::vector<std::string>({"signature "}));
    EXPECT_EQ(status, 1);
    // Any change to the signed document, even one verify would not notice otherwise.
    json doc = k.Json("t.srt.manifest.json");
    doc["saved_at"] = "2020-01-01T00:00:00Z";
    std::ofstream(k.dir.File("changed.json")) << doc.dump(2);
    EXPECT_EQ(k.Failed("changed.json", &status), std::vector<std::string>({"signature "}));
    // An unsigned manifest does not pass a check that asks for a key.
    ASSERT_EQ(k.Status("save -q rec.ktr -c 32 -o u.srt --manifest"), 0);
    EXPECT_EQ(k.Failed("u.srt.manifest.json --key alice.pub", &status), std::vector<std::string>({"signature "}));
    EXPECT_EQ(k.Status("save -q rec.ktr -o x.ktr --sign alice.key"), 2);
}

TEST(Manifest, SourceHashComesFromTheCacheUntilTheFileChanges) {
    Ktr k;
    GenerateRecording(k.dir, "--seconds 4 --seed 6", "rec.ktr");
    ASSERT_EQ(k.Status("save -q rec.ktr -o a.ktr --manifest"), 0);
    ASSERT_EQ(k.Status("save -q rec.ktr -o b.ktr --manifest"), 0);
    EXPECT_EQ(k.Json("a.ktr.manifest.json")["source"]["source_hash_from"], "read");
    EXPECT_EQ(k.Json("b.ktr.manifest.json")["source"]["source_hash_from"], "cache");
    EXPECT_EQ(k.Json("a.ktr.manifest.json")["source"]["sha256"], k.Json("b.ktr.manifest.json")["source"]["sha256"]);
    // A whole save is the source byte for byte, and gets its hash, cached or read;
    // a save of some channels is hashed as it is written.
    ASSERT_EQ(k.Status("save -q rec.ktr -c 1,32 -o c.ktr --manifest"), 0);
    for (const char* name : {"a.ktr", "b.ktr", "c.ktr"}) {
        ProgramResult sum = RunShell("sha256sum " + ShellQuote(k.dir.File(name)));
        EXPECT_EQ(k.Json(std::string(name) + ".manifest.json")["outputs"][0]["sha256"], sum.out.substr(0, 64)) << name;
    }
    EXPECT_EQ(k.Json("b.ktr.manifest.json")["outputs"][0]["sha256"], k.Json("b.ktr.manifest.json")["source"]["sha256"]);
    // Nothing is written beside the source.
    for (const auto& e : std::filesystem::directory_iterator(k.dir.Path())) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "rec.ktr" || name == "cache" || name.rfind("a.ktr", 0) == 0 || name.rfind("b.ktr", 0) == 0 ||
                    name.rfind("c.ktr", 0) == 0)
            << name;
    }
    // Another modification time: read again.
    ASSERT_EQ(RunShell("touch -d '2020-01-01 00:00:00' " + ShellQuote(k.dir.File("rec.ktr"))).status, 0);
    ASSERT_EQ(k.Status("save -q rec.ktr -o d.ktr --manifest"), 0);
    EXPECT_EQ(k.Json("d.ktr.manifest.json")["source"]["source_hash_from"], "read");
}

TEST(Manifest, AnExistingManifestIsRefusedBeforeTheSave) {
    Ktr k;
    GenerateRecording(k.dir, "--seconds 3 --seed 1", "rec.ktr");
    std::ofstream(k.dir.File("a.ktr.manifest.json")) << "mine";
    EXPECT_EQ(k.Status("save -q rec.ktr -o a.ktr --manifest"), 1);
    EXPECT_FALSE(std::filesystem::exists(k.dir.File("a.ktr")));
    ASSERT_EQ(k.Status("save -q rec.ktr -o a.ktr --manifest --force"), 0);
    EXPECT_EQ(k.Json("a.ktr.manifest.json")["version"], 1);
}

// Many recordings in one command: each run writes the manifest of its own
// outputs, signed when asked, and each verifies; a second batch refuses
// the manifests that exist unless --force; --sign without --manifest is a
// usage error of the batch, before any run.
TEST(Manifest, EachRecordingOfABatchGetsItsOwn) {
    Ktr k;
    std::filesystem::create_directories(k.dir.File("in"));
    GenerateRecording(k.dir, "--seconds 4 --seed 21", "in/a.ktr");
    GenerateRecording(k.dir, "--seconds 5 --seed 22", "in/b.ktr");
    ASSERT_EQ(k.Status("keygen signer"), 0);
    int status = 0;
    std::string said = k.Run("save -q in -c 1,16 --split 200K -o 'out/{stem}.ktr' --manifest --sign signer.key -j 2",
                             &status);
    ASSERT_EQ(status, 0) << said;
    for (const char* stem : {"a", "b"}) {
        SCOPED_TRACE(stem);
        std::string manifest = "out/" + std::string(stem) + ".ktr.manifest.json";
        Validate(k.dir.File(manifest));
        json doc = k.Json(manifest);
        EXPECT_EQ(doc["source"]["path"], "in/" + std::string(stem) + ".ktr");
        EXPECT_EQ(doc["request"]["channels"], json({1, 16}));
        EXPECT_EQ(doc["request"]["output"], std::string(stem) + ".ktr");
        // Its own parts, every one of them.
        ASSERT_GE(doc["outputs"].size(), 2u);
        for (size_t i = 0; i < doc["outputs"].size(); ++i)
            EXPECT_EQ(doc["outputs"][i]["name"], std::string(stem) + ".part" + std::to_string(i) + ".ktr");
        EXPECT_FALSE(std::filesystem::exists(
            k.dir.File("out/" + std::string(stem) + ".part" + std::to_string(doc["outputs"].size()) + ".ktr")));
        EXPECT_TRUE(k.Failed(manifest + " --key signer.pub", &status).empty());
        EXPECT_EQ(status, 0);
    }
    // The summary counts every part.
    int64_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(k.dir.File("out")))
        if (e.path().filename().string().rfind("a.part", 0) == 0) bytes += static_cast<int64_t>(e.file_size());
    said = k.Run("save in/a.ktr in/b.ktr -c 1,16 --split 200K -o 'again/{stem}.ktr' --manifest", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find(std::to_string(bytes)), std::string::npos) << said;

    // Again into the same folder: refused for each, the manifests as they were.
    std::string before = k.Json("out/a.ktr.manifest.json").dump();
    said = k.Run("save -q in -c 1,16 --split 200K -o 'out/{stem}.ktr' --manifest", &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(k.Json("out/a.ktr.manifest.json").dump(), before);
    said = k.Run("save -q in -c 1 -o 'out/{stem}.ktr' --manifest", &status);
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("a.ktr.manifest.json"), std::string::npos) << said;
    said = k.Run("save -q in -c 1 -o 'out/{stem}.ktr' --manifest --force", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(k.Json("out/b.ktr.manifest.json")["outputs"][0]["name"], "b.ktr");
    EXPECT_TRUE(k.Failed("out/b.ktr.manifest.json", &status).empty());

    EXPECT_EQ(k.Status("save -q in -o 'unsigned/{stem}.ktr' --sign signer.key"), 2);
    EXPECT_FALSE(std::filesystem::exists(k.dir.File("unsigned")));
}

}  // namespace
