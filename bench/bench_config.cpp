// Reading and writing the configuration language. The generated document is
// 10 MiB of what settings and language files hold: nested classes, keys with
// one value or lists, quoted texts with escapes and bytes from 0x80 up,
// numbers, and references to earlier entries. Reading must stay linear in
// the input: well under a second for the 10 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "config/config.h"

namespace {

std::string GenerateLanguageFile(std::size_t targetBytes) {
    std::string out;
    out.reserve(targetBytes + 4096);
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const char* words[] = {"Stream", "has", "been", "saved", "Datenstrom", "\xCF\xEE\xF2\xEE\xEA", "channel",
                           "\xD0\x9F\xD0\xBE\xD1\x82\xD0\xBE\xD0\xBA", "\\\"quoted\\\"", "tab\\there"};
    for (std::size_t block = 0; out.size() < targetBytes; ++block) {
        out += "class lang_" + std::to_string(block) + " {\n";
        out += "\tclass indexer {\n\t\tclass messages {\n";
        for (int k = 0; k < 40; ++k) {
            out += "\t\t\tkey_" + std::to_string(next() % 200) + " = ";
            switch (next() % 4) {
                case 0: out += std::to_string(static_cast<int>(next() % 100000) - 50000) + ".5e-3"; break;
                case 1: {
                    out += "(";
                    for (int v = 0; v < 3; ++v) out += "\"" + std::string(words[next() % 10]) + "\", ";
                    out += ")";
                    break;
                }
                default: {
                    out += "\"";
                    for (int w = 0; w < 6; ++w) out += std::string(words[next() % 10]) + " ";
                    out += "\\n\"";
                    break;
                }
            }
            out += ";\n";
        }
        out += "\t\t}\n\t}\n\tlanguage = \"english\";\n";
        if (block > 0) out += "\tcopy = lang_" + std::to_string(block - 1) + "/language;\n";
        out += "}\n";
    }
    return out;
}

const std::string& Document() {
    static const std::string text = GenerateLanguageFile(10u << 20);
    return text;
}

void BM_ReadLanguageFile(benchmark::State& state) {
    const std::string& text = Document();
    for (auto _ : state) {
        ktr::CConfig config;
        std::istringstream in(text);
        in >> config;
        benchmark::DoNotOptimize(config.ChildCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadLanguageFile)->Unit(benchmark::kMillisecond);

void BM_WriteLanguageFile(benchmark::State& state) {
    ktr::CConfig config;
    std::istringstream in(Document());
    in >> config;
    std::size_t written = 0;
    for (auto _ : state) {
        std::string out = config.ToText();
        written = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
}
BENCHMARK(BM_WriteLanguageFile)->Unit(benchmark::kMillisecond);

// A million names in a row: the deepest tree a file of 2 MB can make.
void BM_ReadMillionDeep(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 1000000; ++i) text += "a ";
    for (auto _ : state) {
        ktr::CConfig config;
        std::istringstream in(text);
        in >> config;
        benchmark::DoNotOptimize(config.ChildCount());
    }
}
BENCHMARK(BM_ReadMillionDeep)->Unit(benchmark::kMillisecond);

}  // namespace
