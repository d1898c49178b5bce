// A stand-in for the Xvid library, loaded by the tests in its place: it
// records every bitstream it is given and "decodes" it into a picture whose
// rows are numbered, so tests can see which decoder got which bytes and how
// the pictures were laid out. A bitstream starting with "VOL" followed by two
// 16-bit sizes reports a stream header of that size first.
#include <xvid.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct FakeDecoder {
    int id;
    int width;
    int height;
};

struct Call {
    int decoder;
    std::string bits;
};

std::vector<Call> g_calls;
int g_created = 0;
int g_destroyed = 0;
int g_failCreateAfter = -1;

int Decode(FakeDecoder* dec, xvid_dec_frame_t* f, xvid_dec_stats_t* stats) {
    const auto* b = static_cast<const uint8_t*>(f->bitstream);
    if (f->length >= 7 && std::memcmp(b, "VOL", 3) == 0) {
        if (stats) {
            stats->type = XVID_TYPE_VOL;
            stats->data.vol.width = b[3] | (b[4] << 8);
            stats->data.vol.height = b[5] | (b[6] << 8);
        }
        return 7;
    }
    g_calls.push_back({dec->id, std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(f->length))});
    if (stats) stats->type = XVID_TYPE_IVOP;
    auto* out = static_cast<uint8_t*>(f->output.plane[0]);
    int stride = f->output.stride[0];
    uint8_t base = f->length > 0 ? b[0] : 0;
    // Buffer row r holds the value base + r in every byte.
    for (int r = 0; r < dec->height; ++r) std::memset(out + r * stride, static_cast<uint8_t>(base + r), dec->width * 3);
    return f->length;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int xvid_global(void*, int opt, void*, void*) { return opt == XVID_GBL_INIT ? 0 : -1; }

__attribute__((visibility("default"))) int xvid_decore(void* handle, int opt, void* p1, void* p2) {
    switch (opt) {
        case XVID_DEC_CREATE: {
            if (g_failCreateAfter >= 0 && g_created >= g_failCreateAfter) return XVID_ERR_MEMORY;
            auto* c = static_cast<xvid_dec_create_t*>(p1);
            c->handle = new FakeDecoder{++g_created, c->width, c->height};
            return 0;
        }
        case XVID_DEC_DESTROY:
            delete static_cast<FakeDecoder*>(handle);
            ++g_destroyed;
            return 0;
        case XVID_DEC_DECODE:
            if (!handle) return XVID_ERR_FAIL;
            return Decode(static_cast<FakeDecoder*>(handle), static_cast<xvid_dec_frame_t*>(p1),
                          static_cast<xvid_dec_stats_t*>(p2));
        default: return XVID_ERR_FAIL;
    }
}

// Test access.
__attribute__((visibility("default"))) void fake_xvid_reset(int failCreateAfter) {
    g_calls.clear();
    g_created = 0;
    g_destroyed = 0;
    g_failCreateAfter = failCreateAfter;
}
__attribute__((visibility("default"))) int fake_xvid_calls() { return static_cast<int>(g_calls.size()); }
__attribute__((visibility("default"))) int fake_xvid_call_decoder(int i) { return g_calls[static_cast<size_t>(i)].decoder; }
__attribute__((visibility("default"))) const char* fake_xvid_call_bits(int i, int* length) {
    *length = static_cast<int>(g_calls[static_cast<size_t>(i)].bits.size());
    return g_calls[static_cast<size_t>(i)].bits.data();
}
__attribute__((visibility("default"))) int fake_xvid_destroyed() { return g_destroyed; }
}
