#pragma once
// The text media instance: places the text of each data frame into the
// viewer's text buffer, converting KOI8-R letters to Windows-1251 when the
// channel's options say "koi8", and wipes the buffer at every fourth mark.
#include <cstdint>

#include "plugins/orv_plugin.h"

namespace ktr {

// Bytes of a frame copied to the start of the text buffer, at most.
constexpr uint32_t kTextCopyMax = 160;
// Bytes of the text buffer wiped at every fourth mark.
constexpr uint32_t kTextBufferSize = 255;

class ctextconv {
public:
    // A new instance, or null when its memory cannot be had. The channel's
    // kind is not tested.
    static ctextconv* create(const orv_channel_desc* channel);
    static int32_t destroy(ctextconv* instance);

    // Copies the first min(length, 160) bytes of the frame, converted, to the
    // start of the buffer and ends them with a zero (the buffer holds 255),
    // so no tail of a longer earlier text stays. Returns 0.
    int32_t eat(const orv_data_block* block);
    // Counts marks; the fourth wipes the first 255 bytes of the buffer.
    int32_t mark(int32_t value);

    const orv_instance_header& Header() const { return m_header; }
    int32_t Marks() const { return m_nMarks; }
    bool Converts() const { return m_bKoi8 != 0; }

private:
    ctextconv() = default;

    orv_instance_header m_header;  // first: the viewer reads it at the instance pointer
    int32_t m_nMarks = 0;
    int32_t m_bKoi8 = 0;
    char* m_pText = nullptr;
    void* m_pOther = nullptr;  // kept, not used
};

}  // namespace ktr
