// orvhost play FILE: feeds a recording's audio channel to sonvox and its text
// channel to lettrix in stream order, as the viewer does, and prints the
// text buffer whenever it changes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stream/channel.h"
#include "stream/source_reader.h"
#include "stream/stream_parser.h"
#include "tools/orvhost/commands.h"
#include "tools/orvhost/plugin_loader.h"

namespace orvhost {

namespace {

std::atomic<bool> g_bInterrupted{false};
// The wall-clock time asked (--seconds, with a margin) has passed.
std::atomic<bool> g_bOutOfTime{false};

// Only raises the flag: printing or destroying plug-in instances is not allowed inside a signal
// handler, so the loop in Play does the stopping.
void OnInterrupt(int) { g_bInterrupted = true; }

// Seconds of wall-clock time a play of --seconds N may take beyond N: the
// last block's sound and the plug-ins' start.
constexpr double kPlayMargin = 2.0;
// How long the watch waits for the plug-in to return once the time is up.
constexpr auto kPluginGrace = std::chrono::milliseconds(500);

// Ends a play of --seconds N at the time asked also when the sound plays
// slower than the recording (a rate of 1 Hz makes each block last hours):
// once the time is up the reading stops, and a plug-in still playing a block
// is left to the end of the process.
class CPlayDeadline {
public:
    CPlayDeadline(double seconds, std::string file) : m_strFile(std::move(file)) {
        if (seconds <= 0) return;
        auto limit = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds + kPlayMargin));
        m_thread = std::thread([this, limit, seconds] {
            std::unique_lock lock(m_mutex);
            if (m_cv.wait_until(lock, limit, [this] { return m_bDone; })) return;
            g_bOutOfTime = true;
            if (m_cv.wait_for(lock, kPluginGrace, [this] { return m_bDone; })) return;
            std::fflush(stdout);
            std::fprintf(stderr, "orvhost: %s: stopped at the %g s asked; the sound plays slower than the recording\n",
                         m_strFile.c_str(), seconds);
            std::fflush(stderr);
            std::_Exit(0);
        });
    }
    ~CPlayDeadline() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_mutex);
            m_bDone = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
private:
    std::string m_strFile;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = false;
    std::thread m_thread;
};

struct PlayOptions {
    std::string file;
    std::string pluginDir = DefaultPluginDir();
    // Unset means the first channel of that kind in each configuration; when set, a configuration
    // without that number has no channel of the kind.
    std::optional<int> audioChannel;
    std::optional<int> textChannel;
    double seconds = 0;  // 0: to the end
};

constexpr size_t kReadBlock = 65535;
constexpr size_t kTextBuffer = 256;

// One media instance of a plug-in with the channel description it was made
// from; the description and what it points to live as long as the instance.
struct CInstance {
    orv_media_plugin* plugin = nullptr;
    void* instance = nullptr;
    int number = -1;
    std::string format;
    std::string options;
    orv_channel_desc desc{};

    bool Active() const { return instance != nullptr; }
    // False while no instance exists, so a first configuration leads to Create. Number, kind,
    // format and options must all match; a change in one of them means a new instance.
    bool Same(const ktr::ChannelEntry& e) const {
        return instance && e.number == number && e.kind == desc.kind && e.format == format && e.options == options;
    }
    // Replaces the instance held so far. The strings are copied first because desc keeps pointers
    // into them, and the channel table entry may be gone by the time the plug-in reads them. The
    // caller keeps text and state alive until Destroy.
    void Create(orv_media_plugin* p, const ktr::ChannelEntry& e, char* text, orv_play_state* state) {
        Destroy();
        plugin = p;
        number = e.number;
        format = e.format;
        options = e.options;
        // Starts from zeros so that nothing of the previous channel's description remains.
        desc = orv_channel_desc{};
        desc.kind = e.kind;
        desc.word16 = e.number;
        desc.format = format.c_str();
        desc.options = options.c_str();
        desc.text = text;
        desc.play_state = state;
        instance = plugin->create(&desc);
    }
    // The block only points at the payload, which must stay valid during the call. For audio, Play
    // adds the result up as milliseconds; for text it ignores it.
    int32_t Eat(const uint8_t* payload, int length) {
        orv_data_block block{payload, static_cast<uint32_t>(length), number, 0, 0, 0};
        return plugin->eat(instance, &block);
    }
    // May be called repeatedly: a null instance is skipped. The number -1 goes with the empty
    // state.
    void Destroy() {
        if (instance) plugin->destroy(instance);
        instance = nullptr;
        number = -1;
    }
};

// Takes the first match in table order. A wanted number that is missing, or belongs to another
// kind, gives null and not some other channel. The result points into the table, so use it only
// while the table stands.
const ktr::ChannelEntry* PickChannel(const ktr::ChannelTable& table, int kind, std::optional<int> wanted) {
    for (const auto& e : table)
        if (e.kind == kind && (!wanted || e.number == *wanted)) return &e;
    return nullptr;
}

// Folds the seconds into one day, negative values included: 90061 becomes 3661 and prints
// 01:01:01, while -1 becomes 86399 and prints 23:59:59.
std::string TimeOfDay(int32_t t) {
    int s = static_cast<int>(((t % 86400) + 86400) % 86400);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return text;
}

int Play(const PlayOptions& o) {
    ktr::CSourceReader reader;
    if (reader.Open(o.file) != ktr::IoFailure::kNone) {
        std::fprintf(stderr, "orvhost: %s: Unable to read file\n", o.file.c_str());
        return 1;
    }
    CPluginModule sonvox, lettrix;
    if (!sonvox.Load(o.pluginDir + "/" + kSonvoxModule) || !lettrix.Load(o.pluginDir + "/" + kLettrixModule)) {
        std::fprintf(stderr, "orvhost: %s\n", (sonvox.Error().empty() ? lettrix : sonvox).Error().c_str());
        return 1;
    }
    orv_media_plugin* audioPlugin = sonvox.Media();
    orv_media_plugin* textPlugin = lettrix.Media();
    if (!audioPlugin || !textPlugin) {
        std::fprintf(stderr, "orvhost: the plug-ins are not media plug-ins\n");
        return 1;
    }

    g_bInterrupted = false;
    g_bOutOfTime = false;
    auto previousHandler = std::signal(SIGINT, &OnInterrupt);
    CPlayDeadline deadline(o.seconds, o.file);

    orv_play_state state{};
    state.heard = 1;
    std::vector<char> text(kTextBuffer, 0);
    std::string shown;
    CInstance audio, textInstance;
    ktr::CStreamParser parser;
    int32_t now = 0, firstTime = 0;
    bool timeSeen = false, anyChannel = false;
    int64_t audioMs = 0;
    int lastAudioMs = 0;
    bool done = false;

    // Each record as the source reader hands it over; the play ends at the
    // given second or when interrupted.
    auto onRecord = [&](int event, const ktr::CStreamParser& parser) {
        {
            if (g_bInterrupted || g_bOutOfTime) return ktr::ReadStep::kStop;
            if (event == ktr::CStreamParser::kHeader) {
                // A new configuration. An instance whose channel is still
                // there, unchanged, plays on; the others are made anew.
                const ktr::ChannelTable& table = parser.Entries();
                const ktr::ChannelEntry* a = PickChannel(table, ORV_KIND_AUDIO, o.audioChannel);
                const ktr::ChannelEntry* t = PickChannel(table, ORV_KIND_TEXT, o.textChannel);
                std::printf("configuration \"%s\":", ktr::TerminalText(ktr::DisplayText(parser.Name())).c_str());
                if (!a) {
                    audio.Destroy();
                    std::printf(" no audio channel");
                } else {
                    if (!audio.Same(*a)) {
                        // sonvox hears the channel numbered selector + 15.
                        state.selector = a->number - 15;
                        audio.Create(audioPlugin, *a, nullptr, &state);
                    } else {
                        // A recorder starts its IMA ADPCM encoder afresh with
                        // each configuration: so does the decoder.
                        audioPlugin->mark(audio.instance, 0);
                    }
                    std::printf(" audio channel %d (%s, \"%s\")", a->number, ktr::TerminalText(ktr::DisplayText(a->format)).c_str(),
                                ktr::TerminalText(ktr::DisplayText(a->options)).c_str());
                }
                if (!t) {
                    textInstance.Destroy();
                } else {
                    if (!textInstance.Same(*t)) {
                        std::fill(text.begin(), text.end(), 0);
                        shown.clear();
                        textInstance.Create(textPlugin, *t, text.data(), nullptr);
                    }
                    std::printf(", text channel %d", t->number);
                }
                std::printf("\n");
                std::fflush(stdout);
                anyChannel = anyChannel || a || t;
            } else if (event == ktr::CStreamParser::kTime) {
                now = parser.Time();
                if (!timeSeen) firstTime = now;
                timeSeen = true;
                if (o.seconds > 0 && now - firstTime >= o.seconds) {
                    done = true;
                    return ktr::ReadStep::kStop;
                }
                if (textInstance.Active()) textPlugin->mark(textInstance.instance, now);
            } else if (event == ktr::CStreamParser::kData) {
                if (audio.Active() && parser.Channel() == audio.number) {
                    lastAudioMs = audio.Eat(parser.Payload(), parser.PayloadLength());
                    audioMs += lastAudioMs;
                } else if (textInstance.Active() && parser.Channel() == textInstance.number) {
                    textInstance.Eat(parser.Payload(), parser.PayloadLength());
                }
            }
            if (textInstance.Active()) {
                std::string current(text.data(), strnlen(text.data(), text.size() - 1));
                if (current != shown) {
                    shown = current;
                    std::printf("[%s] %s\n", TimeOfDay(now).c_str(),
                                current.empty() ? "(cleared)" : ktr::TerminalText(ktr::Cp1251ToUtf8(current)).c_str());
                    std::fflush(stdout);
                }
            }
        }
        return ktr::ReadStep::kGoOn;
    };
    ktr::CRecordCallback handler(onRecord, [] {
        return g_bInterrupted || g_bOutOfTime ? ktr::ReadStep::kStop : ktr::ReadStep::kGoOn;
    });
    if (reader.Pump(parser, handler, {kReadBlock, kReadBlock}) == ktr::ReadEnd::kReadFailed)
        std::fprintf(stderr, "orvhost: %s: Unable to read file\n", o.file.c_str());
    (void)done;

    if (audio.Active()) {
        // An empty block tells how long the last block plays; let it finish.
        int32_t tail = audio.Eat(nullptr, 0);
        audioMs += tail;
        // In steps, so that the time asked ends the wait too.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(tail + 100);
        while (!g_bInterrupted && !g_bOutOfTime && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    audio.Destroy();
    textInstance.Destroy();
    std::signal(SIGINT, previousHandler);

    if (!anyChannel) {
        std::fprintf(stderr, "orvhost: %s: no audio or text channel to play\n", o.file.c_str());
        return 1;
    }
    std::printf("played %lld ms of audio\n", static_cast<long long>(audioMs));
    if (g_bInterrupted) {
        std::fprintf(stderr, "orvhost: interrupted\n");
        return 1;
    }
    return 0;
}

// CLI11 fills the options during parsing, after this function has returned. The callback therefore
// shares their ownership, while exitCode is a reference that the caller keeps alive.
void RegisterPlay(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("play", "Play a recording's audio channel and show its text channel");
    auto o = std::make_shared<PlayOptions>();
    cmd->add_option("FILE", o->file, "KTR recording")->required();
    cmd->add_option("--channel", o->audioChannel, "Audio channel number (default: the first audio channel)");
    cmd->add_option("--text", o->textChannel, "Text channel number (default: the first text channel)");
    cmd->add_option("--seconds", o->seconds, "Stop after this many seconds of recording time")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--plugin-dir", o->pluginDir, "Folder holding sonvox.so and lettrix.so")->type_name("DIR");
    cmd->callback([o, &exitCode] { exitCode = Play(*o); });
}

}  // namespace

// Runs during static initialisation, so the command is registered before main() walks the list.
ORVHOST_COMMAND(play, &RegisterPlay);

}  // namespace orvhost
