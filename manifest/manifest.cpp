/*
 * Records a save as a JSON document, writes it to disk, and signs and checks such documents with
 * Ed25519 keys. CManifestRecorder hashes the source on its own thread from construction on;
 * Document waits for that thread, adds the output hashes and what the ledger gathered, and returns
 * the document. A signature covers all other fields, so SignManifest has to run after the last
 * change to them and before WriteManifest. Signing and checking both go through CanonicalText,
 * which makes the signature independent of the file's layout. Failures come back as a false, empty
 * or null result with the reason in `why`.
 */
#include "manifest/manifest.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "manifest/sha256.h"
#include "stream/output_file.h"
#include "stream/unique_fd.h"

namespace ktr {

namespace {

using nlohmann::json;

// The tag is the first word of a key file and ReadKeyLine compares it, so a public key file given
// as a secret one is refused. Changing a tag makes existing key files unreadable.
constexpr const char* kSecretKeyTag = "ktr-ed25519-secret";
constexpr const char* kPublicKeyTag = "ktr-ed25519-public";

std::string Hex(const uint8_t* bytes, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < size; ++i) {
        // The high half goes first, so 0x3f becomes "3f"; Unhex relies on the same order.
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 15];
    }
    return s;
}

// Exactly 2 * size hex digits into `out`.
bool Unhex(const std::string& hex, uint8_t* out, size_t size) {
    // The length check keeps every index in the loop inside the string.
    if (hex.size() != 2 * size) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < size; ++i) {
        int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        // Bytes decoded before a bad digit stay in `out`, so callers may use it only after a true
        // result.
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// What is signed: the document without its signature, keys sorted, no spaces.
std::string CanonicalText(json doc) {
    // `doc` is a copy, so the caller's signature stays. Leaving it out here lets a signed document
    // give the same text as before signing.
    doc.erase("signature");
    // Invalid UTF-8, possible in a path, becomes the replacement character instead of throwing.
    // WriteManifest does the same, so a document read back from its file still gives the text that
    // was signed.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool InitSodium() {
    // sodium_init returns 0 the first time and 1 when the library is already running; only a
    // negative value is a failure. The static runs it once, also with several threads.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// "TAG HEX" on the first line of `path`, HEX decoded into `out`.
bool ReadKeyLine(const std::string& path, const char* tag, uint8_t* out, size_t size, std::string* why) {
    std::ifstream in(path);
    if (!in) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    std::string word, hex;
    if (!(in >> word >> hex) || word != tag || !Unhex(hex, out, size)) {
        *why = path + ": not a " + std::string(tag) + " key file";
        return false;
    }
    return true;
}

// Creates `path` new with `mode` and writes `text`; false with `why`.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode, std::string* why) {
    // O_EXCL makes the open fail when the name exists, so an existing key file is never
    // overwritten.
    CUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.Valid()) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    // The mode given to open is narrowed by the umask; a secret key must be
    // the owner's alone whatever the umask, and a public key readable.
    ::fchmod(fd.Get(), mode);
    bool ok = ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int err = errno;
    ok = fd.Close() && ok;
    if (!ok) {
        *why = path + ": " + std::strerror(err);
        ::unlink(path.c_str());
    }
    return ok;
}

}  // namespace

std::string ManifestPathFor(const std::string& output) { return output + kManifestSuffix; }

std::string UtcStamp(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

CManifestRecorder::CManifestRecorder(std::string sourcePath)
    : m_strSource(std::move(sourcePath)), m_nStartedAt(static_cast<int64_t>(std::time(nullptr))),
      m_outputs(m_strSource) {
    // The whole file is hashed while the save reads it: both read the same
    // pages, and the hash costs the save a second processor, not time.
    m_hasher = std::thread([this] { HashSource(); });
}

CManifestRecorder::~CManifestRecorder() {
    // Destroying a std::thread that is still joinable ends the program. When Document was never
    // called, this waits until the hash is done.
    if (m_hasher.joinable()) m_hasher.join();
}

// Runs on the recorder's thread and leaves either m_nError or m_strSha set, along with m_state
// once the source could be examined. These members have no lock: other code may read them only
// after joining m_hasher.
void CManifestRecorder::HashSource() {
    CUniqueFd fd(::open(m_strSource.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        m_nError = errno;
        return;
    }
    // The state is taken from the open descriptor, not the path, so it describes the very file
    // that is hashed even if the path is replaced meanwhile.
    std::optional<FileState> before = StateOf(fd.Get());
    if (!before) {
        m_nError = EINVAL;
        return;
    }
    m_state = before;
    if (auto cached = CachedSourceHash(*before)) {
        m_strSha = *cached;
        m_bFromCache = true;
        return;
    }
    // The size found first is what is hashed, so size and hash always agree,
    // also for a recording that still grows.
    FileHash h = HashDescriptor(fd.Get(), before->size);
    // A size below the one found first means the file shrank during the read; with no system error
    // to report, that becomes EIO.
    if (h.error != 0 || h.size != before->size) {
        m_nError = h.error != 0 ? h.error : EIO;
        return;
    }
    m_strSha = h.sha256;
    // A file that changed while it was read keeps no entry.
    if (StateOf(fd.Get()) == before) StoreSourceHash(*before, m_strSha);
}

// Reads m_strSha and m_state, so it may run only after the hash thread was joined, as Document
// does. A followed output with an empty hash stands for a whole copy of the source.
FileHash CManifestRecorder::OutputHash(const std::string& path) const {
    std::optional<COutputHasher::Result> followed = m_outputs.HashOf(path);
    if (followed && !followed->sha256.empty()) return {0, followed->size, followed->sha256};
    // A whole copy of the source has its hash, while the source is still
    // the file that was hashed.
    if (followed && m_outputs.Source() == m_state && StateOf(m_strSource) == m_state)
        return {0, followed->size, m_strSha};
    // Not followed to its end (patched, handed on, written out of order): read again.
    return HashFile(path);
}

json CManifestRecorder::Document(const std::string& tool, const std::string& version, const SaveDescription& r,
                                 const std::vector<std::string>& commandLine, const std::vector<std::string>& outputs,
                                 std::string* why) {
    // The join makes the thread's results visible here. A second call finds nothing to join and
    // goes on.
    if (m_hasher.joinable()) m_hasher.join();
    if (m_nError != 0 || !m_state) {
        *why = m_strSource + ": the source could not be hashed: " + std::strerror(m_nError ? m_nError : EIO);
        return {};
    }
    m_outputs.Finish();
    json outs = json::array();
    // One output that can't be hashed gives up the whole document, so a manifest never lists only
    // part of its outputs.
    for (const std::string& path : outputs) {
        FileHash h = OutputHash(path);
        if (h.error != 0) {
            *why = path + ": the output could not be hashed: " + std::strerror(h.error);
            return {};
        }
        outs.push_back({{"name", FileName(path)}, {"size", h.size}, {"sha256", h.sha256}});
    }

    // The save read from the header of the configuration in force to the end
    // of the last record it handled, or to the end of the file.
    int64_t readTo = m_ledger.ReadToEnd() ? m_state->size : std::min(m_ledger.ReadTo(), m_state->size);
    json ranges = json::array();
    // Reading from 4096 to 10000 gives offset 4096 and length 5904. When nothing was read past the
    // start, the array stays empty instead of holding a zero or negative length.
    if (readTo > m_ledger.ReadFrom())
        ranges.push_back({{"offset", m_ledger.ReadFrom()}, {"length", readTo - m_ledger.ReadFrom()}});

    json configurations = json::array();
    for (const auto& c : m_ledger.Configurations())
        configurations.push_back({{"offset", c.offset}, {"name", DisplayText(c.name)}});
    json channels = json::array();
    for (const auto& [number, c] : m_ledger.Channels())
        channels.push_back({{"number", number}, {"kind", c.kind}, {"records", c.records}, {"bytes", c.bytes}});
    json damaged = json::array();
    for (const DamageStretch& d : m_ledger.Damage().Listed())
        damaged.push_back({{"offset", d.offset}, {"length", d.length}});
    // A missing time is written as null, which keeps it apart from a real time of 0.
    auto optionalTime = [](const std::optional<int32_t>& t) { return t ? json(*t) : json(nullptr); };

    json doc;
    doc["version"] = kManifestVersion;
    doc["tool"] = {{"name", tool}, {"version", version}};
    // This is the moment the recorder was constructed, not the moment the document is made.
    doc["saved_at"] = UtcStamp(m_nStartedAt);
    doc["command_line"] = commandLine;
    doc["request"] = {{"point", r.point},
                      {"channels", r.channels},
                      {"start", optionalTime(r.start)},
                      {"end", optionalTime(r.end)},
                      {"split", r.split},
                      {"format", r.format},
                      {"codec", r.codec},
                      {"keep_time", r.keepTime},
                      {"output", r.output}};
    // The division drops the fraction of a second: 1700000000999999999 ns gives the stamp of
    // second 1700000000, while mtime_ns keeps the full value for exact comparison.
    doc["source"] = {{"path", m_strSource},
                     {"size", m_state->size},
                     {"mtime", UtcStamp(m_state->mtimeNs / 1000000000)},
                     {"mtime_ns", m_state->mtimeNs},
                     {"sha256", m_strSha},
                     {"source_hash_from", m_bFromCache ? "cache" : "read"},
                     {"ranges_read", ranges}};
    doc["saved"] = {{"configurations", configurations},
                    {"first_time", optionalTime(m_ledger.FirstTime())},
                    {"last_time", optionalTime(m_ledger.LastTime())},
                    {"channels", channels},
                    {"damaged", damaged},
                    {"damaged_total", {{"stretches", m_ledger.Damage().Count()}, {"bytes", m_ledger.Damage().Bytes()}}}};
    doc["outputs"] = outs;
    return doc;
}

bool WriteManifest(const std::string& path, const json& doc, bool replace, std::string* why) {
    // Indentation and the final line end are for readers only; CanonicalText dumps the parsed
    // document afresh, so they don't affect the signature.
    std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    // Made by the rule every output is made by.
    COutputFile file;
    if (file.Open(path, replace ? CreateMode::kReplaceFile : CreateMode::kNew) != IoFailure::kNone) {
        *why = path + ": " + std::strerror(file.SystemError());
        return false;
    }
    file.Write(text.data(), text.size());
    if (file.Close() != IoFailure::kNone) {
        *why = path + ": " + std::strerror(file.SystemError() ? file.SystemError() : EIO);
        return false;
    }
    return true;
}

bool GenerateKeyPair(const std::string& name, std::string* why) {
    if (!InitSodium()) {
        *why = "the signature library could not be started";
        return false;
    }
    PublicKey pk;
    SecretKey sk;
    crypto_sign_keypair(pk.data(), sk.data());
    std::string secret = std::string(kSecretKeyTag) + " " + Hex(sk.data(), sk.size()) + "\n";
    // The raw key is wiped as soon as its text form exists.
    sodium_memzero(sk.data(), sk.size());
    std::string pub = std::string(kPublicKeyTag) + " " + Hex(pk.data(), pk.size()) + "\n";
    std::string keyPath = name + ".key", pubPath = name + ".pub";
    bool ok = WriteNewFile(keyPath, secret, 0600, why);
    // Wiping comes before the test of `ok`, so the text is cleared after a failed write too.
    sodium_memzero(secret.data(), secret.size());
    if (!ok) return false;
    // If the public file can't be made, the secret one just written is removed, so no half pair is
    // left and the same name can be tried again.
    if (!WriteNewFile(pubPath, pub, 0644, why)) {
        ::unlink(keyPath.c_str());
        return false;
    }
    return true;
}

std::optional<SecretKey> ReadSecretKey(const std::string& path, std::string* why) {
    SecretKey sk;
    if (!ReadKeyLine(path, kSecretKeyTag, sk.data(), sk.size(), why)) return std::nullopt;
    return sk;
}

std::optional<PublicKey> ReadPublicKey(const std::string& path, std::string* why) {
    PublicKey pk;
    if (!ReadKeyLine(path, kPublicKeyTag, pk.data(), pk.size(), why)) return std::nullopt;
    return pk;
}

std::string PublicKeyText(const PublicKey& key) { return std::string(kPublicKeyTag) + " " + Hex(key.data(), key.size()); }

// Changes `doc` in place. An earlier signature is left out of the signed text and then replaced,
// so a document can be signed again.
void SignManifest(json& doc, const SecretKey& key) {
    InitSodium();
    std::string text = CanonicalText(doc);
    std::array<uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(), key.data());
    // The public half is the secret key's last 32 bytes.
    doc["signature"] = {{"algorithm", "ed25519"},
                        {"public_key", Hex(key.data() + crypto_sign_SEEDBYTES, crypto_sign_PUBLICKEYBYTES)},
                        {"value", Hex(sig.data(), sig.size())}};
}

SignatureState CheckSignature(const json& doc, const PublicKey* key) {
    // Only a document with no signature entry counts as unsigned; one whose entry is malformed is
    // invalid.
    if (!doc.is_object() || !doc.contains("signature")) return SignatureState::kUnsigned;
    InitSodium();
    const json& s = doc["signature"];
    PublicKey named{};
    std::array<uint8_t, crypto_sign_BYTES> sig{};
    if (!s.is_object() || s.value("algorithm", "") != "ed25519" || !s.contains("public_key") ||
        !s["public_key"].is_string() || !s.contains("value") || !s["value"].is_string() ||
        !Unhex(s["public_key"].get<std::string>(), named.data(), named.size()) ||
        !Unhex(s["value"].get<std::string>(), sig.data(), sig.size()))
        return SignatureState::kInvalid;
    std::string text = CanonicalText(doc);
    // Without `key` the check uses the key named in the document itself, so kValid then shows only
    // that text and signature fit that key, not whose key it is.
    const PublicKey& use = key ? *key : named;
    bool valid = crypto_sign_verify_detached(sig.data(), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                             use.data()) == 0;
    if (valid) return SignatureState::kValid;
    // Reached only when verification failed. A caller's key that differs from the named one gives
    // kOtherKey, whether or not the text was also changed; with the same key, or none given, the
    // result is kInvalid.
    if (key && *key != named) return SignatureState::kOtherKey;
    return SignatureState::kInvalid;
}

}  // namespace ktr
