// ktrgen: writes a realistic, seeded KTR recording for tests, demos and
// benchmarks. The same options and seed always give the same bytes.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>
#include <vector>

#include "cli/completion.h"
#include "tools/ktrgen/generator.h"

namespace {

// CLI11 prints this text ahead of the option list in --help. The defaults it quotes (512x288, 8000
// Hz, 16 bits, -dval=40) are plain text that repeats the initial values in ktrgen::Options, so a
// changed default has to be changed here too. The option help built in main picks its defaults up
// through default_val and follows by itself.
constexpr const char* kDescription =
    "ktrgen: writes a synthetic KTR recording, the same bytes for the same options and seed.\n"
    "\n"
    "Default channel mix (configuration 1):\n"
    "  1     video  \"mp4v\"             MPEG-4 part 2, moving test pattern, \"-width=512 -height=288\"\n"
    "  16    audio  \"audio/pcm\"        tones, \"-dval=40 -rate=8000 -bits=16 -mono\"\n"
    "  17    audio  \"audio/ima-adpcm\"  tones, IMA ADPCM high nibble first, \"-rate=8000 -bits=16 -mono\"\n"
    "  32    text   \"text/plain\"       a line every other second (\"-koi8\" with --koi8)\n"
    "  192   binary \"levels\"           level records, 4 a second: u32 ms, then (channel, level) pairs\n"
    "  255   binary \"marks\"            a section mark at seconds 2, 12, 22, ...\n"
    "More video channels are 130, 7, 3 (video slots 2, 0, 3); --channels adds image 64 (BMP every\n"
    "5 s), binary 48 (telemetry every second) and unknown-kind 80. A time record opens every second.\n"
    "Audio: about one second in five is silent in its second half, sent as 2-byte silence requests.\n"
    "Video frames larger than --max-fragment are split into first (0x40), middle (0x00) and last\n"
    "(0x80) records, with the first camera's audio between its first and second fragment; whole\n"
    "records carry 0xC0.\n"
    "\n"
    "With --configs N the recording holds N configurations (\"Recording 1\" ...): configurations 2, 4,\n"
    "... use the channel numbers of the first plus a text channel 34 (they fit a selection made in\n"
    "the first); 3, 5, ... renumber every media channel (video 0, 131, 2, 129; audio 18, 19; text 33;\n"
    "binary 49; image 65; unknown 81), so they fit no selection of media channels.\n"
    "\n"
    "With --early-time the file starts with a time record (start time - 1), a text record and a level\n"
    "record, before any header; --garbage bytes (never 0xA5) follow, then the first header.\n"
    "\n"
    "Faults made on purpose (SECOND counts from 0 over the whole recording; each fault sits just\n"
    "before that second's time record; the options may be repeated):\n"
    "  --gap S:N        N seconds are missing: the time record of second S is N + 1 s after the last\n"
    "  --backwards S:N  the time record of second S is N s before the last one (later ones follow it)\n"
    "  --damage S:N     N bytes drawn from 0xC1..0xFE: no sync word, and read as a record of an\n"
    "                   unlisted channel by a reader that is in the middle of data\n"
    "  --unlisted S:C   one well-formed data record (33 bytes) of channel C, which must not be listed\n"
    "  --truncate N     the file ends N bytes before the end of its last record\n"
    "--events FILE lists every fault made, one a line, with stream offsets:\n"
    "  gap OFFSET FROM TO | backwards OFFSET FROM TO   (OFFSET: the time record after the jump)\n"
    "  damage OFFSET LENGTH | unlisted OFFSET LENGTH CHANNEL | truncated OFFSET SIZE KEPT";

}  // namespace

// Fills ktrgen::Options in two stages: CLI11 parses and range-checks single options, then the code
// after the parse converts the string options and tests combinations of values. Generate runs only
// once all of that has passed, so a usage error leaves the output untouched. The exit code is 2
// for a usage error and otherwise what Generate returns; a request for help ends with 0.
int main(int argc, char** argv) {
    ktrgen::Options o;
    CLI::App app{kDescription, "ktrgen"};
    app.get_formatter()->column_width(34);
    std::string size, channels;
    bool stereo = false, mono = false;
    // Held outside the options until the 32-bit range checks have passed; o.startTime keeps its
    // default up to then and supplies the default shown in the help.
    int64_t startTime = o.startTime;

    app.add_option("-o,--output", o.output, "KTR file to write (created or truncated)")->required();
    app.add_option("--seed", o.seed, "seed of every generated detail")->default_val(o.seed);
    // The upper bound is 3,153,600,000 seconds, too large for a 32-bit int, hence the int64_t
    // operand that widens the product. From the default start time only 438,203,648 seconds fit
    // before the 32-bit time limit, so the combined check after the parse is usually the tighter
    // one.
    app.add_option("--seconds", o.seconds, "duration in seconds (default 60 unless --size is given)")
        ->check(CLI::Range(int64_t{1}, int64_t{100} * 365 * 86400));
    // Read as text because of the suffix and converted by ParseSize after the parse. An empty
    // string stands for "not given" in the tests below.
    app.add_option("--size", size, "stop at about this many bytes (suffix K, M or G: powers of 1024)");
    app.add_option("--start-time", startTime, "time of the first second, in seconds since 1970 UTC")
        ->default_val(o.startTime);
    // Range also lets odd numbers through; evenness is tested after the parse, for width and
    // height together.
    app.add_option("--width", o.width, "picture width (even)")->default_val(o.width)->check(CLI::Range(16, 4096));
    app.add_option("--height", o.height, "picture height (even)")->default_val(o.height)->check(CLI::Range(16, 4096));
    app.add_option("--fps", o.fps, "video frames (and audio chunks) a second")->default_val(o.fps)->check(CLI::Range(1, 100));
    app.add_option("--quality", o.quality, "MPEG-4 quantiser, 2 (large frames) to 31 (small frames)")
        ->default_val(o.quality)
        ->check(CLI::Range(2, 31));
    app.add_option("--max-fragment", o.maxFragment, "largest video record payload; larger frames are split")
        ->default_val(o.maxFragment)
        ->check(CLI::Range(1, 65535));
    app.add_option("--video-channels", o.videoChannels, "number of video channels, 0 to 4")
        ->default_val(o.videoChannels)
        ->check(CLI::Range(0, 4));
    app.add_option("--mics", o.mics, "extra PCM microphones (\"Conference hall microphone N\"), channels 100, 101, ...")
        ->default_val(o.mics)
        ->check(CLI::Range(0, 60));
    app.add_option("--rate", o.rate, "audio sample rate")->default_val(o.rate)->check(CLI::Range(1000, 192000));
    app.add_option("--bits", o.bits, "PCM bits per sample, 8 or 16 (IMA ADPCM always decodes to 16)")
        ->default_val(o.bits)
        ->check(CLI::IsMember({8, 16}));
    // The returned pointer is kept so that --mono can name --stereo as its opposite; giving both
    // is then a parse error.
    auto* optStereo = app.add_flag("--stereo", stereo, "two audio channels");
    app.add_flag("--mono", mono, "one audio channel (default)")->excludes(optStereo);
    app.add_option("--channels", channels,
                   "channel kinds, comma separated: video, pcm, ima, text, level, marks, binary, image, unknown, "
                   "all, default");
    app.add_option("--dval", o.dval, "detection threshold written as \"-dval=NN \" on the first audio channel")
        ->default_val(o.dval)
        ->check(CLI::Range(0, 255));
    app.add_flag("--koi8", o.koi8, "Russian names, titles and text in KOI8-R; the text channel gets \"-koi8\"");
    app.add_option("--configs", o.configs, "number of configurations in the file")->default_val(o.configs)->check(CLI::Range(1, 1000));
    app.add_option("--garbage", o.garbage, "bytes of garbage before the first header")->default_val(o.garbage);
    app.add_flag("--early-time", o.earlyTime, "a time record (and two data records) before the first header");
    app.add_option("--m4v", o.m4vPath, "also write the first video channel's frames as an MPEG-4 elementary stream")
        ->type_name("FILE");
    app.add_option("--ima-pcm", o.imaPcmPath,
                   "also write what an IMA ADPCM decoder reconstructs from the IMA channel (s16le, silence left out)")
        ->type_name("FILE");
    // The fault options collect raw strings here. take_all keeps the value of each repetition, and
    // the loop after the parse turns the strings into Fault entries.
    std::vector<std::string> gaps, backwards, damage, unlisted;
    app.add_option("--gap", gaps, "S:N  N seconds missing before second S's time record")->take_all();
    app.add_option("--backwards", backwards, "S:N  second S's time record N seconds before the last one")->take_all();
    app.add_option("--damage", damage, "S:N  N damaged bytes before second S's time record")->take_all();
    app.add_option("--unlisted", unlisted, "S:C  a record of unlisted channel C before second S's time record")
        ->take_all();
    app.add_option("--truncate", o.truncate, "end the file this many bytes before the end of its last record");
    app.add_option("--events", o.eventsPath, "list the faults made, with their offsets, in this file")->type_name("FILE");
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "no progress on stderr (shown only when stderr is a terminal)");
    // Hidden, for the build: the shell completions are written from the options above.
    if (auto rc = ktr::cli::CompletionOption(app, "ktrgen", argc, argv)) return *rc;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A help request also arrives as a ParseError. exit prints the fitting text and returns 0
        // for help, while CLI11's various error codes are folded into 2, the same code usage
        // returns.
        int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    // Returns the exit code as well as printing, so a failed check can be written as one return
    // statement.
    auto usage = [](const std::string& message) {
        std::fprintf(stderr, "ktrgen: %s\n", message.c_str());
        return 2;
    };
    // Counts occurrences instead of comparing values, since an explicit --seconds 60 looks the
    // same as the default.
    o.secondsGiven = app.count("--seconds") > 0;
    // Sum of all --gap amounts. Gaps move later time records forward, so they count towards the
    // last time that has to fit in 32 bits; backwards jumps are not subtracted, which keeps the
    // estimate on the high side.
    int64_t shift = 0;
    // Pointers to the lists avoid copying them into the tuples. Faults are appended kind by kind
    // and, within a kind, in command-line order, so o.faults is not sorted by second.
    for (auto [kind, list, name] : {std::tuple{ktrgen::Fault::kGap, &gaps, "--gap"},
                                    std::tuple{ktrgen::Fault::kBackwards, &backwards, "--backwards"},
                                    std::tuple{ktrgen::Fault::kDamage, &damage, "--damage"},
                                    std::tuple{ktrgen::Fault::kUnlisted, &unlisted, "--unlisted"}}) {
        for (const std::string& text : *list) {
            ktrgen::Fault f;
            std::string error;
            // The first bad value ends the run, with the option's name put in front of the
            // parser's message.
            if (!ktrgen::ParseFault(kind, text, f, error)) return usage(std::string(name) + ": " + error);
            if (kind == ktrgen::Fault::kGap) shift += f.amount;
            o.faults.push_back(f);
        }
    }
    if (!size.empty() && !ktrgen::ParseSize(size, o.sizeLimit)) return usage("--size: not a byte count: " + size);
    // A sizeLimit of 0 means "no bound" in Options, so an explicit zero would turn the limit off
    // instead of setting it.
    if (!size.empty() && o.sizeLimit == 0) return usage("--size must be above 0");
    if (!channels.empty()) {
        std::string error;
        if (!ktrgen::ParseChannelList(channels, o.mix, error)) return usage("--channels: " + error);
    }
    // The pictures are encoded as YUV 4:2:0, whose colour planes have half the width and height.
    if (o.width % 2 || o.height % 2) return usage("--width and --height must be even");
    if (startTime < std::numeric_limits<int32_t>::min() || startTime > std::numeric_limits<int32_t>::max())
        return usage("--start-time must fit a signed 32-bit count of seconds");
    // The early time record carries the start time minus 1, which would drop below the 32-bit
    // range here.
    if (o.earlyTime && startTime == std::numeric_limits<int32_t>::min())
        return usage("--early-time needs a --start-time above the smallest 32-bit time");
    // Example: start 1709280000, 60 seconds and one gap of 10 give a last time of 1709280000 + 10
    // + 60 - 1 = 1709280069. The larger of seconds and configurations counts, so --seconds 5
    // --configs 10 is tested as 10 seconds. With --size alone the duration is not known at this
    // point, and the test is skipped.
    if ((o.secondsGiven || size.empty()) &&
        startTime + shift + std::max<int64_t>(o.seconds, o.configs) - 1 > std::numeric_limits<int32_t>::max())
        return usage("the last second would not fit a signed 32-bit time: lower --start-time or --seconds");
    o.startTime = startTime;
    o.audioChannels = stereo ? 2 : 1;
    // Makes --video-channels 0 win over a channel list that names video.
    if (o.videoChannels == 0) o.mix.video = false;
    o.progress = !quiet && isatty(STDERR_FILENO);
    return ktrgen::Generate(o);
}
