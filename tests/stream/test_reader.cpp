// The shared reading loop: moving to another place of a source, with and
// without the configuration read before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ktr_bytes.h"
#include "stream/source_reader.h"

using namespace ktr;
using namespace ktr::test;
namespace fs = std::filesystem;

namespace {

// "H@offset", "T<time>@offset", "D<channel>:<payload>@offset" per record.
std::vector<std::string> Listing(CSourceReader& reader, CStreamParser& parser, ReadSizes sizes, int records = -1) {
    std::vector<std::string> seen;
    CRecordCallback handler([&](int event, const CStreamParser& p) {
        const std::string at = "@" + std::to_string(reader.RecordOffset(p));
        if (event == CStreamParser::kHeader) seen.push_back("H" + p.Name() + at);
        if (event == CStreamParser::kTime) seen.push_back("T" + std::to_string(p.Time()) + at);
        if (event == CStreamParser::kData)
            seen.push_back("D" + std::to_string(p.Channel()) + ":" +
                           std::string(reinterpret_cast<const char*>(p.Payload()), static_cast<size_t>(p.PayloadLength())) +
                           at);
        return records > 0 && static_cast<int>(seen.size()) == records ? ReadStep::kStop : ReadStep::kGoOn;
    });
    reader.Pump(parser, handler, sizes);
    return seen;
}

}  // namespace

// A reader that has read a configuration's header record can skip to a later
// second of it and read its data there (the camera at the timeline's cursor
// does so); a seek there instead reads nothing before the next header.
TEST(SourceReader, SkipToKeepsTheConfigurationSeekToForgetsIt) {
    const fs::path file = fs::temp_directory_path() / ("ktr_reader_" + std::to_string(::getpid()) + ".ktr");
    KtrBytes b;
    b.Header("A", {Chan(1, 2, "pcm")}).Time(100).Data(1, "aa");
    const int64_t second = static_cast<int64_t>(b.Size());
    b.Time(101);
    const int64_t data = static_cast<int64_t>(b.Size());
    b.Data(1, "bb");
    const int64_t next = static_cast<int64_t>(b.Size());
    b.Header("B", {Chan(2, 2, "pcm")});
    const int64_t time = static_cast<int64_t>(b.Size());
    b.Time(200);
    const int64_t last = static_cast<int64_t>(b.Size());
    b.Data(2, "cc");
    b.WriteTo(file.string());
    auto at = [](int64_t offset) { return "@" + std::to_string(offset); };
    const std::vector<std::string> configurationB = {"HB" + at(next), "T200" + at(time), "D2:cc" + at(last)};
    // Whole reads and tiny pieces give the same records.
    for (ReadSizes sizes : {ReadSizes{1 << 16, 1 << 16}, ReadSizes{7, 3}}) {
        CSourceReader reader;
        ASSERT_EQ(reader.Open(file.string()), IoFailure::kNone);
        CStreamParser parser;
        EXPECT_EQ(Listing(reader, parser, sizes, 1), std::vector<std::string>{"HA@0"});
        reader.SkipTo(second, parser);
        std::vector<std::string> expected = {"T101" + at(second), "D1:bb" + at(data)};
        expected.insert(expected.end(), configurationB.begin(), configurationB.end());
        EXPECT_EQ(Listing(reader, parser, sizes), expected);
        // Without the header in force the data record of channel 1 is not one.
        reader.SeekTo(second, parser);
        expected = {"T101" + at(second)};
        expected.insert(expected.end(), configurationB.begin(), configurationB.end());
        EXPECT_EQ(Listing(reader, parser, sizes), expected);
    }
    fs::remove(file);
}
