// ktr verify MANIFEST: checks that the outputs a manifest lists are what a
// save of its source made. Three checks, each by SHA-256: the source is the
// file the manifest names, every output is unchanged, and the save run again
// from the manifest's request, into memory (no file is written), makes the
// same bytes. A signed manifest is checked against --key. Exit 0 verified,
// 1 a check failed, 2 usage (no manifest, a bad key file).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>

#ifdef KTR_CLI_HAS_VIDEO
#include "video/video_module.h"
#endif
#include "cli/commands.h"
#include "cli/save.h"
#include "manifest/manifest.h"
#include "manifest/memory_outputs.h"
#include "manifest/sha256.h"
#include "stream/output_file.h"

namespace ktr::cli {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct VerifyOptions {
    std::string manifest;
    std::string source;
    std::string key;
    bool json = false;
    bool quiet = false;
};

// One check's outcome, as printed and as --json lists it.
struct Check {
    std::string check;  // "signature", "source", "output", "rederivation"
    std::string file;
    bool ok = false;
    std::string reason;
};

// A plain file name: no folder, not "." or "..".
bool PlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// What verify needs of a manifest, checked before any work; empty when it
// has it all, otherwise what is missing.
std::string Missing(const json& d) {
    if (!d.is_object()) return "not a JSON object";
    if (d.value("version", 0) != kManifestVersion) return "\"version\" is not " + std::to_string(kManifestVersion);
    for (const char* key : {"source", "request", "outputs"})
        if (!d.contains(key)) return std::string("no \"") + key + "\"";
    const json& s = d["source"];
    if (!s.is_object() || !s.contains("path") || !s["path"].is_string() || !s.contains("sha256") ||
        !s["sha256"].is_string() || !s.contains("size") || !s["size"].is_number_integer())
        return "\"source\" lacks its path, size or sha256";
    if (!d["outputs"].is_array() || d["outputs"].empty()) return "\"outputs\" is not a list of files";
    for (const json& o : d["outputs"])
        if (!o.is_object() || !o.contains("name") || !o["name"].is_string() ||
            !PlainName(o["name"].get<std::string>()) || !o.contains("sha256") || !o["sha256"].is_string())
            return "an output lacks its file name or sha256";
    return {};
}

// The request as save options, or empty `why` unset when it cannot be one.
std::optional<SaveOptions> RequestOptions(const json& r, std::string* why) {
    try {
        SaveOptions o;
        o.point = r.at("point").get<int>();
        std::string channels;
        for (const json& c : r.at("channels")) channels += (channels.empty() ? "" : ",") + std::to_string(c.get<int>());
        o.channels = channels;
        if (!r.at("start").is_null()) o.start = std::to_string(r["start"].get<int64_t>());
        if (!r.at("end").is_null()) o.end = std::to_string(r["end"].get<int64_t>());
        int64_t split = r.at("split").get<int64_t>();
        if (split != 0) {
            o.split = std::to_string(split);
            o.splitGiven = true;
        }
        o.codec = r.at("codec").get<std::string>();
        // Manifests written before --keep-time existed have no such member.
        o.keepTime = r.value("keep_time", false);
        o.out = r.at("output").get<std::string>();
        std::string format = r.at("format").get<std::string>();
        if (!PlainName(o.out) || fs::path(o.out).extension().string() != "." + format) {
            *why = "the request's output name does not fit its format";
            return std::nullopt;
        }
        return o;
    } catch (const json::exception& e) {
        *why = std::string("the request is incomplete: ") + e.what();
        return std::nullopt;
    }
}

// The source: --source, the path as given, or that path beside the manifest.
std::string FindSource(const VerifyOptions& o, const json& doc, const fs::path& folder) {
    if (!o.source.empty()) return o.source;
    std::string given = doc["source"]["path"].get<std::string>();
    std::error_code ec;
    if (fs::exists(given, ec) || fs::path(given).is_absolute()) return given;
    fs::path beside = folder / given;
    return fs::exists(beside, ec) ? beside.string() : given;
}

// Makes the outputs again in memory; each made file's name and hash.
std::map<std::string, FileHash> Rederive(SaveOptions save, const std::string& source, bool quiet, std::string* why) {
    std::map<std::string, FileHash> made;
    // The save is pointed at an empty private folder: nothing is created in
    // it (the outputs are made in memory), and no name there can be anyone's file.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && runtime[0] == '/' ? runtime : fs::temp_directory_path().string();
    std::string pattern = base + "/ktr-verify-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        *why = "no private folder for the re-derivation: " + base;
        return made;
    }
    save.file = source;
    save.out = pattern + "/" + save.out;
    save.quiet = quiet;
    save.announce = false;
    CMemoryOutputs memory;
    SetOutputRedirect(&memory);
#ifdef KTR_CLI_HAS_VIDEO
    const VideoModuleApi* video = LoadVideoModule();
    if (video) video->setOutputRedirect(&memory);
#endif
    std::vector<std::string> outputs;
    int rc = RunSave(save, &outputs);
#ifdef KTR_CLI_HAS_VIDEO
    if (video) video->setOutputRedirect(nullptr);
#endif
    SetOutputRedirect(nullptr);
    std::error_code ec;
    fs::remove_all(pattern, ec);
    if (rc != 0) {
        *why = "the save could not be made again (ktr save exited " + std::to_string(rc) + ")";
        return made;
    }
    for (const std::string& path : outputs) made[fs::path(path).filename().string()] = memory.Hash(path);
    return made;
}

void Print(const VerifyOptions& o, const std::vector<Check>& checks, bool verified) {
    if (o.json) {
        json list = json::array();
        for (const Check& c : checks) {
            json j = {{"check", c.check}, {"ok", c.ok}, {"reason", c.reason}};
            j["file"] = c.file.empty() ? json(nullptr) : json(c.file);
            list.push_back(j);
        }
        json doc = {{"manifest", o.manifest}, {"verified", verified}, {"checks", list}};
        std::cout << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
        return;
    }
    for (const Check& c : checks)
        std::cout << (c.ok ? "ok      " : "FAILED  ") << c.check << "  " << (c.file.empty() ? "" : c.file + ": ")
                  << c.reason << "\n";
    std::cout << (verified ? "verified\n" : "NOT verified\n");
}

int RunVerify(const VerifyOptions& o) {
    json doc;
    {
        std::ifstream in(o.manifest);
        if (!in) {
            std::fprintf(stderr, "ktr: %s: cannot be read\n", o.manifest.c_str());
            return 2;
        }
        doc = json::parse(in, nullptr, false);
    }
    if (doc.is_discarded()) {
        std::fprintf(stderr, "ktr: %s: not a manifest (not JSON)\n", o.manifest.c_str());
        return 2;
    }
    if (std::string missing = Missing(doc); !missing.empty()) {
        std::fprintf(stderr, "ktr: %s: not a manifest: %s\n", o.manifest.c_str(), missing.c_str());
        return 2;
    }
    std::optional<PublicKey> key;
    if (!o.key.empty()) {
        std::string why;
        key = ReadPublicKey(o.key, &why);
        if (!key) {
            std::fprintf(stderr, "ktr: %s\n", why.c_str());
            return 2;
        }
    }

    std::vector<Check> checks;
    auto add = [&](std::string check, std::string file, bool ok, std::string reason) {
        checks.push_back({std::move(check), std::move(file), ok, std::move(reason)});
    };

    // The signature first: it says whether the manifest itself can be trusted.
    switch (CheckSignature(doc, key ? &*key : nullptr)) {
        case SignatureState::kUnsigned:
            if (key) add("signature", "", false, "the manifest is not signed");
            break;
        case SignatureState::kValid:
            add("signature", "", true,
                key ? "signed with the key given" : "signature intact (use --key to check whose key made it)");
            break;
        case SignatureState::kOtherKey: add("signature", "", false, "signed with another key"); break;
        case SignatureState::kInvalid: add("signature", "", false, "manifest changed since it was signed"); break;
    }

    fs::path folder = fs::path(o.manifest).parent_path();
    if (folder.empty()) folder = ".";
    const json& src = doc["source"];
    std::string source = FindSource(o, doc, folder);

    // The source and the outputs are hashed on their own threads while the
    // save is made again.
    auto sourceHash = std::async(std::launch::async, [&] {
        struct stat st {};
        FileHash h;
        // A size that differs says enough without reading the file.
        if (::stat(source.c_str(), &st) == 0 && st.st_size != src["size"].get<int64_t>()) {
            h.size = st.st_size;
            return h;
        }
        return HashFile(source);
    });
    auto outputHashes = std::async(std::launch::async, [&] {
        std::vector<FileHash> hashes;
        for (const json& out : doc["outputs"]) hashes.push_back(HashFile((folder / out["name"].get<std::string>()).string()));
        return hashes;
    });

    std::string why;
    std::optional<SaveOptions> request = RequestOptions(doc["request"], &why);
    std::map<std::string, FileHash> made;
    if (request) made = Rederive(*request, source, o.quiet || o.json, &why);

    FileHash s = sourceHash.get();
    bool sourceOk = s.error == 0 && s.sha256 == src["sha256"].get<std::string>();
    if (s.error != 0)
        add("source", source, false, std::string("source cannot be read: ") + std::strerror(s.error));
    else
        add("source", source, sourceOk, sourceOk ? "sha256 matches" : "source changed (sha256 differs)");

    std::vector<FileHash> outs = outputHashes.get();
    size_t i = 0;
    for (const json& out : doc["outputs"]) {
        const FileHash& h = outs[i++];
        std::string name = out["name"].get<std::string>();
        std::string want = out["sha256"].get<std::string>();
        if (h.error != 0)
            add("output", name, false, std::string("output cannot be read: ") + std::strerror(h.error));
        else
            add("output", name, h.sha256 == want, h.sha256 == want ? "sha256 matches" : "output changed (sha256 differs)");
    }

    // Made again from a changed source, the outputs would differ anyway: the
    // source's check says what is wrong.
    if (!sourceOk) {
        add("rederivation", "", false, "not made again: the source is not the manifest's");
    } else if (made.empty()) {
        add("rederivation", "", false, why);
    } else {
        for (const json& out : doc["outputs"]) {
            std::string name = out["name"].get<std::string>();
            auto it = made.find(name);
            if (it == made.end()) {
                add("rederivation", name, false, "re-derivation differs: the save made no such file");
                continue;
            }
            bool same = it->second.error == 0 && it->second.sha256 == out["sha256"].get<std::string>();
            add("rederivation", name, same, same ? "made again byte for byte" : "re-derivation differs (sha256)");
            made.erase(it);
        }
        for (const auto& [name, h] : made) add("rederivation", name, false, "re-derivation differs: an extra file was made");
    }

    bool verified = true;
    for (const Check& c : checks) verified = verified && c.ok;
    Print(o, checks, verified);
    return verified ? 0 : 1;
}

}  // namespace

void RegisterVerify(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<VerifyOptions>();
    auto* cmd = app.add_subcommand(
        "verify", "Check a save's outputs against its manifest, and make them again from the source to compare");
    cmd->add_option("MANIFEST", o->manifest, "the OUT.manifest.json of `ktr save --manifest`")
        ->required()
        ->type_name("FILE");
    cmd->add_option("--source", o->source, "the recording, when it is no longer where the manifest says")
        ->type_name("KTR");
    cmd->add_option("--key", o->key, "public key file (NAME.pub of `ktr keygen`) the manifest must be signed with")
        ->type_name("FILE");
    cmd->add_flag("--json", o->json, "one JSON document on stdout: every check and the verdict");
    cmd->add_flag("-q,--quiet", o->quiet, "no progress bar");
    cmd->callback([o, &exitCode] { exitCode = RunVerify(*o); });
}

}  // namespace ktr::cli
