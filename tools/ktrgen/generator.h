#pragma once
// ktrgen: writes a synthetic KTR recording whose every byte follows from the
// options and the seed.
#include <cstdint>
#include <string>
#include <vector>

namespace ktrgen {

// Which channel kinds a configuration carries.
struct ChannelMix {
    bool video = true;
    bool pcm = true;
    bool ima = true;
    bool text = true;
    bool level = true;
    bool marks = true;
    bool binary = false;
    bool image = false;
    bool unknown = false;
};

// Faults made on purpose, so that readers can be tested against damaged
// recordings whose every fault is known. `second` counts seconds of the whole
// recording from 0; each fault sits just before the time record of that second.
struct Fault {
    enum Kind { kGap, kBackwards, kDamage, kUnlisted };
    Kind kind = kGap;
    int64_t second = 0;
    int64_t amount = 0;  // gap: seconds missing; backwards: seconds back; damage: bytes; unlisted: channel
};

struct Options {
    std::string output;
    uint64_t seed = 1;
    int64_t seconds = 60;     // used when sizeLimit is 0 or as an extra bound
    bool secondsGiven = false;
    uint64_t sizeLimit = 0;   // 0: no size bound
    int64_t startTime = 1709280000;  // 2024-03-01 08:00:00 UTC
    int width = 512;
    int height = 288;
    int fps = 25;
    int quality = 4;          // MPEG-4 quantiser (2 best .. 31 worst)
    int maxFragment = 16384;  // largest data record payload of a video frame
    int rate = 8000;
    int bits = 16;
    int audioChannels = 1;
    bool koi8 = false;
    uint64_t garbage = 0;
    bool earlyTime = false;
    int configs = 1;
    ChannelMix mix;
    int videoChannels = 1;
    int mics = 0;             // extra PCM microphones, channels 100, 101, ...
    int dval = 40;
    std::string m4vPath;      // the first video channel's elementary stream
    std::string imaPcmPath;   // what an IMA decoder must reconstruct (s16le)
    bool progress = false;
    std::vector<Fault> faults;
    uint64_t truncate = 0;    // bytes cut off the end, inside the last record
    std::string eventsPath;   // where the faults made are listed, one a line
};

// Parses "S:N" for a fault of the given kind.
bool ParseFault(Fault::Kind kind, const std::string& text, Fault& fault, std::string& error);

// Parses a channel list such as "video,pcm,text" (also "all", "default").
// Returns false with a message on an unknown name.
bool ParseChannelList(const std::string& list, ChannelMix& mix, std::string& error);
// Parses a byte count with an optional K, M or G suffix (powers of 1024).
bool ParseSize(const std::string& text, uint64_t& bytes);

// Runs the generator. Returns 0 on success; otherwise prints a message to
// stderr and returns 1.
int Generate(const Options& options);

}  // namespace ktrgen
