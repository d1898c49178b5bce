#pragma once
// The manifest of a save: a JSON document beside the outputs that says what
// they were made from (the source by its hash and the byte ranges read),
// by which request (channels, point, range, split, format, compressor), what
// went into them, and each output's size and SHA-256, so that a receiver can
// check the files and make them again with `ktr verify`
// (manifest.schema.json describes it). Optionally signed with Ed25519.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/output_hasher.h"
#include "manifest/save_ledger.h"
#include "manifest/sha256.h"
#include "manifest/source_hash_cache.h"
#include "stream/stream_pass.h"

namespace ktr {

constexpr int kManifestVersion = 1;
constexpr const char* kManifestSuffix = ".manifest.json";

// The request exactly as the engine ran it: everything that changes the
// bytes of the outputs.
struct SaveDescription {
    int point = 0;                 // configuration, as `ktr info` numbers them
    std::vector<int> channels;     // in the order they were ticked
    std::optional<int32_t> start;  // the range, as the recording-mode dialog stores it
    std::optional<int32_t> end;
    int64_t split = 0;             // size limit of a part; 0: none
    std::string format;            // the output's extension
    std::string codec;             // the compressor; empty: the format's default
    bool keepTime = false;         // WAV: gaps filled with silence (--keep-time)
    std::string output;            // the output's file name (parts are named from it)
};

// The manifest's path for an output path: "clip.mkv" -> "clip.mkv.manifest.json".
std::string ManifestPathFor(const std::string& output);

// Records one save: constructed before the save starts (it hashes the source
// on its own thread meanwhile, or takes the hash from the cache, and hashes
// the outputs on another as they are written), its ledger installed on the
// save (CSplitContext::SetTap), then Document after the save. Only one
// recorder may live at a time: it follows every output the process makes.
class CManifestRecorder {
public:
    explicit CManifestRecorder(std::string sourcePath);
    ~CManifestRecorder();
    CManifestRecorder(const CManifestRecorder&) = delete;
    CManifestRecorder& operator=(const CManifestRecorder&) = delete;

    CSaveLedger& Ledger() { return m_ledger; }

    // The document of a save that ended well: `outputs` are the files it
    // wrote (every part). Empty with `why` set
    // when the source or an output could not be hashed.
    nlohmann::json Document(const std::string& tool, const std::string& version, const SaveDescription& request,
                            const std::vector<std::string>& commandLine, const std::vector<std::string>& outputs,
                            std::string* why);

private:
    void HashSource();
    // The SHA-256 of an output the save wrote: as followed while it was
    // written, or read from the file.
    FileHash OutputHash(const std::string& path) const;

    std::string m_strSource;
    int64_t m_nStartedAt = 0;  // the save's start, seconds since 1970 UTC
    CSaveLedger m_ledger;
    // Set by the hashing thread.
    std::optional<FileState> m_state;
    std::string m_strSha;
    bool m_bFromCache = false;
    int m_nError = 0;
    std::thread m_hasher;
    COutputHasher m_outputs;
};

// Writes `doc` to `path` (two-space indented, keys sorted, a final newline):
// created new, or with `replace` put in place of an existing file. False
// with `why` set when it cannot be written.
bool WriteManifest(const std::string& path, const nlohmann::json& doc, bool replace, std::string* why);

// "2026-12-15T03:00:00Z"
std::string UtcStamp(int64_t seconds);

// ---- signatures -------------------------------------------------------

using PublicKey = std::array<uint8_t, 32>;
using SecretKey = std::array<uint8_t, 64>;

// Writes NAME.key (mode 0600) and NAME.pub; neither may exist. False with
// `why` set otherwise.
bool GenerateKeyPair(const std::string& name, std::string* why);
std::optional<SecretKey> ReadSecretKey(const std::string& path, std::string* why);
std::optional<PublicKey> ReadPublicKey(const std::string& path, std::string* why);
std::string PublicKeyText(const PublicKey& key);  // as NAME.pub holds it, without the newline

// Adds "signature": the Ed25519 signature of the document's canonical text
// (the document without "signature", keys sorted, no spaces).
void SignManifest(nlohmann::json& doc, const SecretKey& key);

enum class SignatureState { kUnsigned, kValid, kInvalid, kOtherKey };
// Checks the signature with `key`, or with the key the document names when
// `key` is null (which proves only that nothing changed since it was signed).
// kOtherKey: signed, but with a key other than `key`.
SignatureState CheckSignature(const nlohmann::json& doc, const PublicKey* key);

}  // namespace ktr
