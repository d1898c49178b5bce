/*
 * The binary interface between the Orv viewer and its plug-in libraries.
 *
 * A plug-in library exports plain C functions without arguments that return
 * a pointer to the module's static descriptor (never null, never freed,
 * filled in again by every call):
 *
 *   get_orv_plugin   every plug-in: what get_med_plugin / get_ctl_plugin returns
 *   get_med_plugin   media plug-ins only: the media descriptor
 *   get_ctl_plugin   control plug-ins only: the control descriptor
 *
 * Layout. The records were laid out for a 32-bit host: every field is a
 * 32-bit little-endian word at the byte offset noted beside it, pointers
 * being 32-bit addresses. A native 64-bit build keeps the same fields in the
 * same order: each pointer becomes a native pointer, every other word stays a
 * 32-bit integer, and each field sits at its natural alignment. A host can
 * therefore compute the native layout from the offsets below alone. The
 * offsets are checked at compile time for both pointer sizes.
 *
 * Threads. The exports may be called from any thread. An instance is used by
 * one thread at a time; `eat` of the audio plug-in may block for up to the
 * playing time of one block, so call it from a thread that may wait.
 * Different instances are independent. Nothing is thrown across this
 * interface: every function returns.
 *
 * The header is plain C and compiles as C and as C++.
 */
#ifndef ORV_PLUGIN_H
#define ORV_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ORV_EXPORT __declspec(dllexport)
#else
#define ORV_EXPORT __attribute__((visibility("default")))
#endif

/* Plug-in classes (descriptor word at offset 16). */
#define ORV_PLUGIN_MEDIA 2
#define ORV_PLUGIN_CONTROL 8

/* End mark of a descriptor's list of channel kinds. */
#define ORV_KINDS_END 0xDEAD

/* Result of the entry at descriptor offset 52. */
#define ORV_NOT_SUPPORTED (-1)

/* Channel kind codes as stored in a recording's channel table. */
#define ORV_KIND_UNKNOWN 0
#define ORV_KIND_VIDEO 1
#define ORV_KIND_AUDIO 2
#define ORV_KIND_TEXT 4
#define ORV_KIND_IMAGE 8
#define ORV_KIND_BINARY 16

/* Size of the header that begins every media instance. */
#define ORV_INSTANCE_HEADER_SIZE 32

/*
 * Playback state block, owned by the viewer and read by the audio plug-in at
 * every `eat`. Only `selector` and `heard` are read.
 */
typedef struct orv_play_state {
    int32_t words[4];  /*  0..12  viewer's own */
    int32_t selector;  /* 16  the channel numbered selector + 15 is heard */
    uint8_t heard;     /* 20  non-zero: frames may be heard; zero: silence */
    uint8_t pad[3];    /* 21 */
} orv_play_state;

/*
 * Channel description, the argument of `create`; owned by the viewer. The
 * strings and buffers it points to stay valid for the instance's whole life.
 * The words named wNN are not read by the plug-ins.
 */
typedef struct orv_channel_desc {
    int32_t w0;                  /*  0 */
    int32_t w4;                  /*  4 */
    int32_t word8;               /*  8  copied into the text instance's header */
    int32_t kind;                /* 12  channel kind code: 2 audio, 4 text */
    int32_t word16;              /* 16  copied into the instance header */
    int32_t w20;                 /* 20 */
    const char* format;          /* 24  the channel's format name (audio) */
    const char* options;         /* 28  the channel's option string */
    int32_t w32;                 /* 32 */
    int32_t w36;                 /* 36 */
    char* text;                  /* 40  viewer's text buffer, at least 255 bytes (text) */
    void* user;                  /* 44  stored by the text plug-in, not used */
    orv_play_state* play_state;  /* 48  viewer's playback state block (audio) */
} orv_channel_desc;

/*
 * One data frame of the channel, the argument of `eat`; owned by the viewer
 * and valid only during the call.
 */
typedef struct orv_data_block {
    const uint8_t* payload;  /*  0  payload bytes of one data frame */
    uint32_t length;         /*  4  payload length, 0 to 65,535 */
    int32_t channel;         /*  8  the frame's channel number */
    int32_t w12;             /* 12 */
    int32_t value_a;         /* 16  heard only when value_a == value_b (audio) */
    int32_t value_b;         /* 20 */
} orv_data_block;

/*
 * The 32-byte header at the start of every media instance. The plug-ins
 * write only copies of the channel description's words at the same offsets:
 * the audio plug-in words 12 and 16, the text plug-in words 8, 12 and 16.
 */
typedef struct orv_instance_header {
    int32_t words[8];
} orv_instance_header;

typedef int32_t (*orv_module_entry_fn)(void);
typedef void (*orv_module_void_fn)(void);
typedef void* (*orv_create_fn)(const orv_channel_desc* channel);
typedef int32_t (*orv_query_fn)(void* instance);
typedef int32_t (*orv_destroy_fn)(void* instance);
typedef int32_t (*orv_eat_fn)(void* instance, const orv_data_block* block);
typedef int32_t (*orv_mark_fn)(void* instance, int32_t value);

/* The control descriptor: the first eight fields of every descriptor. */
typedef struct orv_plugin {
    const char* name;                /*  0 */
    const char* description;         /*  4 */
    int32_t version;                 /*  8  constant 1 */
    int32_t number;                  /* 12  plug-in number */
    int32_t plugin_class;            /* 16  ORV_PLUGIN_MEDIA or ORV_PLUGIN_CONTROL */
    orv_module_entry_fn module_start; /* 20  returns 0 */
    orv_module_void_fn module_entry1; /* 24  does nothing */
    orv_module_void_fn module_entry2; /* 28  does nothing */
} orv_plugin;

/*
 * The media descriptor. The operations take the instance pointer that
 * `create` returned; an instance is used by one thread at a time.
 */
typedef struct orv_media_plugin {
    orv_plugin base;          /*  0..28 */
    int32_t reserved[3];      /* 32, 36, 40  zero */
    const int32_t* kinds;     /* 44  kind codes handled, ended by ORV_KINDS_END */
    orv_create_fn create;     /* 48  a new instance, or null when memory runs out */
    orv_query_fn query;       /* 52  returns ORV_NOT_SUPPORTED */
    orv_destroy_fn destroy;   /* 56  frees the instance, returns 0 */
    orv_eat_fn eat;           /* 60  consumes one data block */
    orv_mark_fn mark;         /* 64  a playback mark, returns 0 */
} orv_media_plugin;

typedef orv_plugin* (*orv_get_plugin_fn)(void);
typedef orv_media_plugin* (*orv_get_media_plugin_fn)(void);

#ifdef __cplusplus
#define ORV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ORV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The documented offsets, checked for both pointer sizes. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define ORV_ABI_OFFSET(off32, off64) (off32)
#define ORV_ABI_SIZE(size32, size64) (size32)
#else
#define ORV_ABI_OFFSET(off32, off64) (off64)
#define ORV_ABI_SIZE(size32, size64) (size64)
#endif

ORV_STATIC_ASSERT(offsetof(orv_play_state, selector) == 16, "play state selector");
ORV_STATIC_ASSERT(offsetof(orv_play_state, heard) == 20, "play state flag");
ORV_STATIC_ASSERT(sizeof(orv_instance_header) == ORV_INSTANCE_HEADER_SIZE, "instance header size");

ORV_STATIC_ASSERT(offsetof(orv_channel_desc, word8) == 8, "channel word 8");
ORV_STATIC_ASSERT(offsetof(orv_channel_desc, kind) == 12, "channel kind");
ORV_STATIC_ASSERT(offsetof(orv_channel_desc, word16) == 16, "channel word 16");
ORV_STATIC_ASSERT(offsetof(orv_channel_desc, format) == ORV_ABI_OFFSET(24, 24), "channel format");
ORV_STATIC_ASSERT(offsetof(orv_channel_desc, options) == ORV_ABI_OFFSET(28, 32), "channel options");
ORV_STATIC_ASSERT(offsetof(orv_channel_desc, text) == ORV_ABI_OFFSET(40, 48), "channel text buffer");
ORV_STATIC_ASSERT(offsetof(orv_channel_desc, user) == ORV_ABI_OFFSET(44, 56), "channel second pointer");
ORV_STATIC_ASSERT(offsetof(orv_channel_desc, play_state) == ORV_ABI_OFFSET(48, 64), "channel play state");
ORV_STATIC_ASSERT(sizeof(orv_channel_desc) == ORV_ABI_SIZE(52, 72), "channel description size");

ORV_STATIC_ASSERT(offsetof(orv_data_block, payload) == 0, "block payload");
ORV_STATIC_ASSERT(offsetof(orv_data_block, length) == ORV_ABI_OFFSET(4, 8), "block length");
ORV_STATIC_ASSERT(offsetof(orv_data_block, channel) == ORV_ABI_OFFSET(8, 12), "block channel");
ORV_STATIC_ASSERT(offsetof(orv_data_block, value_a) == ORV_ABI_OFFSET(16, 20), "block value a");
ORV_STATIC_ASSERT(offsetof(orv_data_block, value_b) == ORV_ABI_OFFSET(20, 24), "block value b");
ORV_STATIC_ASSERT(sizeof(orv_data_block) == ORV_ABI_SIZE(24, 32), "block size");

ORV_STATIC_ASSERT(offsetof(orv_plugin, name) == 0, "descriptor name");
ORV_STATIC_ASSERT(offsetof(orv_plugin, description) == ORV_ABI_OFFSET(4, 8), "descriptor description");
ORV_STATIC_ASSERT(offsetof(orv_plugin, version) == ORV_ABI_OFFSET(8, 16), "descriptor constant");
ORV_STATIC_ASSERT(offsetof(orv_plugin, number) == ORV_ABI_OFFSET(12, 20), "descriptor number");
ORV_STATIC_ASSERT(offsetof(orv_plugin, plugin_class) == ORV_ABI_OFFSET(16, 24), "descriptor class");
ORV_STATIC_ASSERT(offsetof(orv_plugin, module_start) == ORV_ABI_OFFSET(20, 32), "descriptor entry 20");
ORV_STATIC_ASSERT(offsetof(orv_plugin, module_entry1) == ORV_ABI_OFFSET(24, 40), "descriptor entry 24");
ORV_STATIC_ASSERT(offsetof(orv_plugin, module_entry2) == ORV_ABI_OFFSET(28, 48), "descriptor entry 28");
ORV_STATIC_ASSERT(sizeof(orv_plugin) == ORV_ABI_SIZE(32, 56), "control descriptor size");

ORV_STATIC_ASSERT(offsetof(orv_media_plugin, reserved) == ORV_ABI_OFFSET(32, 56), "descriptor reserved words");
ORV_STATIC_ASSERT(offsetof(orv_media_plugin, kinds) == ORV_ABI_OFFSET(44, 72), "descriptor kinds");
ORV_STATIC_ASSERT(offsetof(orv_media_plugin, create) == ORV_ABI_OFFSET(48, 80), "descriptor create");
ORV_STATIC_ASSERT(offsetof(orv_media_plugin, query) == ORV_ABI_OFFSET(52, 88), "descriptor entry 52");
ORV_STATIC_ASSERT(offsetof(orv_media_plugin, destroy) == ORV_ABI_OFFSET(56, 96), "descriptor destroy");
ORV_STATIC_ASSERT(offsetof(orv_media_plugin, eat) == ORV_ABI_OFFSET(60, 104), "descriptor eat");
ORV_STATIC_ASSERT(offsetof(orv_media_plugin, mark) == ORV_ABI_OFFSET(64, 112), "descriptor mark");
ORV_STATIC_ASSERT(sizeof(orv_media_plugin) == ORV_ABI_SIZE(68, 120), "media descriptor size");

#ifdef __cplusplus
}
#endif

#endif /* ORV_PLUGIN_H */
