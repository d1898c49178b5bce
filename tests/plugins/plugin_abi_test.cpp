// The plug-in modules as a viewer sees them: loaded by name, their exports,
// their descriptors and operations through the binary interface.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugins/orv_plugin.h"

// Checks the plug-in interface at two levels: the struct layouts, and the built modules loaded at
// run time. OrvCOffset gives sizes and offsets by index, to be compared with the C++ values listed
// in the same order. Module owns a library handle for the length of a test, and the descriptors
// and functions obtained through it are usable only while it lives. The module tests fetch a
// getter by name, read the descriptor it returns and call operations through its pointers;
// instances are created, used and destroyed before the module is unloaded.
extern "C" size_t OrvCOffset(int which);

namespace {

// Tests check handle before the first Get, because a failed dlopen leaves it null and dlsym would
// not then be searching this module. The destructor closes the handle, so an object must not be
// copied.
struct Module {
    void* handle = nullptr;
    // RTLD_LOCAL keeps the module's symbols out of the global scope, as the modules export getters
    // of the same name. RTLD_NOW makes an unresolved function fail here and not at its first call.
    explicit Module(const char* path) { handle = dlopen(path, RTLD_NOW | RTLD_LOCAL); }
    ~Module() {
        if (handle) dlclose(handle);
    }
    template <typename Fn>
    Fn Get(const char* name) const {
        // A name the module lacks comes back as null, which the tests also use to show that a
        // getter is absent.
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
};

// Collects the names that nm reports as defined in the module's dynamic symbol table. The type
// letter is read but not filtered on, so an exported variable would appear in the set too. If the
// command cannot be run the set is empty, and a comparison with the expected names fails.
std::set<std::string> ExportedFunctions(const char* path) {
    std::set<std::string> names;
    std::string command = std::string("nm -D --defined-only '") + path + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char address[64], type[8], name[400];
        // A line counts only if it has all three fields: address, type letter and name. Each width
        // is one less than its array, to leave room for the ending zero.
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
    }
    pclose(p);
    return names;
}

std::vector<int32_t> Kinds(const orv_media_plugin* d) {
    std::vector<int32_t> kinds;
    // The end marker is not stored. Zero cannot serve as the end, because the Audio plug-in lists
    // 0 as a kind after 2. The limit of 16 stops the walk if a list has no marker.
    for (const int32_t* k = d->kinds; *k != ORV_KINDS_END && kinds.size() < 16; ++k) kinds.push_back(*k);
    return kinds;
}

TEST(PluginAbi, HeaderReadsTheSameFromC) {
    // The order is the index order of OrvCOffset, so an entry added here needs the same place
    // there and a higher loop limit.
    const size_t cpp[] = {sizeof(orv_plugin),
                          sizeof(orv_media_plugin),
                          offsetof(orv_media_plugin, kinds),
                          offsetof(orv_media_plugin, mark),
                          sizeof(orv_channel_desc),
                          offsetof(orv_channel_desc, play_state),
                          sizeof(orv_data_block),
                          offsetof(orv_data_block, value_b),
                          sizeof(orv_play_state),
                          sizeof(orv_instance_header)};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(OrvCOffset(i), cpp[i]) << i;
}

// The native layout follows from the 32-bit table alone: walk the fields in
// order, pointers native, every other word 32 bits, each naturally aligned.
size_t NativeOffset(const std::vector<bool>& isPointer, size_t field) {
    size_t at = 0;
    for (size_t i = 0; i <= field; ++i) {
        size_t size = isPointer[i] ? sizeof(void*) : 4;
        // Rounds up to a multiple of the field's size. With 8-byte pointers, the media
        // descriptor's two pointers and three words end at 28, so field 5, a pointer, moves to 32.
        // With 4-byte pointers nothing moves and field n sits at 4 * n.
        at = (at + size - 1) / size * size;
        if (i == field) return at;
        at += size;
    }
    return at;
}

TEST(PluginAbi, NativeLayoutFollowsFromTheTable) {
    // The media descriptor's 17 words from offset 0 to 64.
    const std::vector<bool> desc = {true, true, false, false, false, true, true, true, false,
                                    false, false, true, true, true, true, true, true};
    EXPECT_EQ(NativeOffset(desc, 2), offsetof(orv_media_plugin, base.version));
    EXPECT_EQ(NativeOffset(desc, 5), offsetof(orv_media_plugin, base.module_start));
    // The three reserved words are fields 8 to 10. With 8-byte pointers they start at 56 and end
    // at 68, so kinds, field 11, goes to 72.
    EXPECT_EQ(NativeOffset(desc, 8), offsetof(orv_media_plugin, reserved));
    EXPECT_EQ(NativeOffset(desc, 11), offsetof(orv_media_plugin, kinds));
    EXPECT_EQ(NativeOffset(desc, 12), offsetof(orv_media_plugin, create));
    EXPECT_EQ(NativeOffset(desc, 16), offsetof(orv_media_plugin, mark));
    // The channel description's 13 words from offset 0 to 48.
    const std::vector<bool> chan = {false, false, false, false, false, false, true,
                                    true,  false, false, true,  true,  true};
    EXPECT_EQ(NativeOffset(chan, 6), offsetof(orv_channel_desc, format));
    EXPECT_EQ(NativeOffset(chan, 7), offsetof(orv_channel_desc, options));
    EXPECT_EQ(NativeOffset(chan, 10), offsetof(orv_channel_desc, text));
    // With 8-byte pointers this is 64: six words take 24 bytes, two pointers reach 40, two words
    // 48, and two more pointers 64.
    EXPECT_EQ(NativeOffset(chan, 12), offsetof(orv_channel_desc, play_state));
    // The data block's 6 words.
    const std::vector<bool> block = {true, false, false, false, false, false};
    EXPECT_EQ(NativeOffset(block, 1), offsetof(orv_data_block, length));
    EXPECT_EQ(NativeOffset(block, 2), offsetof(orv_data_block, channel));
    EXPECT_EQ(NativeOffset(block, 5), offsetof(orv_data_block, value_b));
}

struct MediaCase {
    const char* path;
    const char* name;
    const char* description;
    int32_t number;
    std::vector<int32_t> kinds;
};

class MediaPlugin : public ::testing::TestWithParam<MediaCase> {};

TEST_P(MediaPlugin, DescriptorAndExports) {
    const MediaCase& c = GetParam();
    Module m(c.path);
    ASSERT_NE(m.handle, nullptr) << dlerror();
    auto getMed = m.Get<orv_get_media_plugin_fn>("get_med_plugin");
    auto getOrv = m.Get<orv_get_plugin_fn>("get_orv_plugin");
    ASSERT_NE(getMed, nullptr);
    ASSERT_NE(getOrv, nullptr);
    EXPECT_EQ(m.Get<void*>("get_ctl_plugin"), nullptr);
    EXPECT_EQ(ExportedFunctions(c.path), (std::set<std::string>{"get_med_plugin", "get_orv_plugin"}));

    orv_media_plugin* d = getMed();
    ASSERT_NE(d, nullptr);
    orv_media_plugin first;
    // The snapshot is taken before get_orv_plugin is called, so the comparison below shows whether
    // that call changed a field. Copying raw bytes brings any padding along, which memcmp also
    // looks at.
    std::memcpy(&first, d, sizeof first);
    // The addresses can be equal only because base is the first member of the media descriptor.
    EXPECT_EQ(static_cast<void*>(getOrv()), static_cast<void*>(d));
    EXPECT_EQ(std::memcmp(&first, d, sizeof first), 0) << "fields differ after get_orv_plugin";
    EXPECT_EQ(getMed(), d);

    EXPECT_STREQ(d->base.name, c.name);
    EXPECT_STREQ(d->base.description, c.description);
    EXPECT_EQ(d->base.version, 1);
    EXPECT_EQ(d->base.number, c.number);
    EXPECT_EQ(d->base.plugin_class, ORV_PLUGIN_MEDIA);
    EXPECT_EQ(d->base.module_start(), 0);
    d->base.module_entry1();
    d->base.module_entry2();
    EXPECT_EQ(d->reserved[0], 0);
    EXPECT_EQ(d->reserved[1], 0);
    EXPECT_EQ(d->reserved[2], 0);
    EXPECT_EQ(Kinds(d), c.kinds);

    // An instance for a channel of a kind the plug-in does not play works and
    // presents nothing; the entry at offset 52 answers -1 whatever it is given.
    std::array<char, 256> text{};
    orv_play_state state{};
    // The same body runs for both plug-ins, so the description carries a text buffer and a play
    // state whichever one is loaded.
    orv_channel_desc chan{};
    chan.kind = ORV_KIND_VIDEO;
    chan.format = "mp4v";
    chan.options = "";
    chan.text = text.data();
    chan.play_state = &state;
    void* instance = d->create(&chan);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(d->query(instance), ORV_NOT_SUPPORTED);
    EXPECT_EQ(d->query(nullptr), ORV_NOT_SUPPORTED);
    // An int is smaller than an instance header, so query must not read through its argument as if
    // it were an instance.
    int dummy = 0;
    EXPECT_EQ(d->query(&dummy), ORV_NOT_SUPPORTED);
    EXPECT_EQ(d->mark(instance, 5), 0);
    // The instance has to go before Module closes the library, since the code that destroys it is
    // in there.
    EXPECT_EQ(d->destroy(instance), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, MediaPlugin,
    ::testing::Values(MediaCase{SONVOX_PATH, "Audio", "Audio media plug-in for Orv", 48, {2, 0}},
                      MediaCase{LETTRIX_PATH, "Text", "Text media plug-in for Orv", 46, {4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginAbi, SwitchpadDescribesTheModePanel) {
    Module m(SWITCHPAD_PATH);
    ASSERT_NE(m.handle, nullptr) << dlerror();
    auto getCtl = m.Get<orv_get_plugin_fn>("get_ctl_plugin");
    auto getOrv = m.Get<orv_get_plugin_fn>("get_orv_plugin");
    ASSERT_NE(getCtl, nullptr);
    ASSERT_NE(getOrv, nullptr);
    EXPECT_EQ(m.Get<void*>("get_med_plugin"), nullptr);
    EXPECT_EQ(ExportedFunctions(SWITCHPAD_PATH), (std::set<std::string>{"get_ctl_plugin", "get_orv_plugin"}));
    orv_plugin* d = getOrv();
    orv_plugin first = *d;
    EXPECT_EQ(getCtl(), d);
    EXPECT_EQ(std::memcmp(&first, d, sizeof first), 0);
    EXPECT_STREQ(d->name, "Mode panel");
    EXPECT_STREQ(d->description, "Mode panel control plug-in for Orv");
    EXPECT_EQ(d->version, 1);
    EXPECT_EQ(d->number, 3088);
    EXPECT_EQ(d->plugin_class, ORV_PLUGIN_CONTROL);
    // The module entries do nothing, any number of times, in any order.
    for (int i = 0; i < 3; ++i) {
        d->module_entry2();
        EXPECT_EQ(d->module_start(), 0);
        d->module_entry1();
    }
    EXPECT_EQ(std::memcmp(&first, d, sizeof first), 0);
}

TEST(PluginAbi, LettrixThroughTheInterface) {
    Module m(LETTRIX_PATH);
    ASSERT_NE(m.handle, nullptr) << dlerror();
    orv_media_plugin* d = m.Get<orv_get_media_plugin_fn>("get_med_plugin")();
    std::array<char, 256> text{};
    // The dots make a write past the ending zero visible.
    text.fill('.');
    orv_channel_desc chan{};
    chan.word8 = 8;
    chan.kind = ORV_KIND_TEXT;
    chan.word16 = 16;
    chan.options = "-koi8";
    chan.text = text.data();
    void* instance = d->create(&chan);
    ASSERT_NE(instance, nullptr);
    // The instance pointer is opaque to a viewer, but the memory it points to begins with this
    // header.
    const orv_instance_header* h = static_cast<const orv_instance_header*>(instance);
    EXPECT_EQ(h->words[2], 8);
    EXPECT_EQ(h->words[3], ORV_KIND_TEXT);
    EXPECT_EQ(h->words[4], 16);
    // The word in KOI8-R with a capital first letter, so 0xF0 is expected to become 0xCF.
    const uint8_t privet[] = {0xF0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4};
    orv_data_block block{privet, sizeof privet, 3, 0, 0, 0};
    EXPECT_EQ(d->eat(instance, &block), 0);
    // The converted text is ended with a zero, so a shorter text never shows
    // the tail of a longer one before it.
    EXPECT_EQ(std::memcmp(text.data(), "\xCF\xF0\xE8\xE2\xE5\xF2\0", 7), 0);
    EXPECT_EQ(text[7], '.');
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d->mark(instance, i), 0);
    // Before the fourth mark this byte was 0xCF, so a zero here shows that the wipe reached the
    // buffer through the interface.
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(d->destroy(instance), 0);
}

}  // namespace
