#pragma once
// Test helpers around the recording generator (tools/ktrgen):
//
//   ktr::test::TempDir dir;                        // removed with everything in it
//   std::string a = dir.File("a.ktr");
//   std::string rec = ktr::test::GenerateRecording("--seconds 5 --seed 3", "short.ktr");
//   std::string rec2 = ktr::test::GenerateRecording(dir, "--configs 3", "three.ktr");
//   std::vector<uint8_t> bytes = ktr::test::ReadFileBytes(rec);
//
// GenerateRecording runs KTRGEN_PATH (defined for every test by ktr_add_test)
// with "-o PATH ARGS --quiet", ARGS passed through the shell as written. It
// throws std::runtime_error when the generator fails, which fails the test.
// The overload without a folder writes into one folder per test process,
// removed at exit, and generates each (name, args) pair only once.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ktr::test {

// A fresh folder under $TMPDIR (or /tmp), removed with its content on destruction.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ktrtest-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
        m_strPath = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_strPath; }
    // Path of a file named name inside the folder (nothing is created).
    std::string File(const std::string& name) const { return m_strPath + "/" + name; }

private:
    std::string m_strPath;
};

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the generator into dir/name and returns that path.
inline std::string GenerateRecording(const TempDir& dir, const std::string& args, const std::string& name) {
#ifndef KTRGEN_PATH
    (void)dir, (void)args, (void)name;
    throw std::runtime_error("KTRGEN_PATH is not defined: the ktrgen target is missing");
#else
    std::string path = dir.File(name);
    std::string cmd = ShellQuote(KTRGEN_PATH) + " -o " + ShellQuote(path) + " " + args + " --quiet";
    int rc = std::system(cmd.c_str());
    if (rc != 0) throw std::runtime_error("ktrgen failed (status " + std::to_string(rc) + "): " + cmd);
    return path;
#endif
}

// The same into a folder shared by the whole test process.
inline std::string GenerateRecording(const std::string& args, const std::string& name) {
    static TempDir dir;
    static std::map<std::string, std::string> done;  // name -> args it was made with
    auto it = done.find(name);
    if (it != done.end() && it->second == args) return dir.File(name);
    std::string path = GenerateRecording(dir, args, name);
    done[name] = args;
    return path;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ktr::test
