/*
 * Puts each frame's text into a buffer that the viewer owns and the instance only points to.
 * create takes the pointer and the conversion flag from the channel description, eat overwrites
 * the buffer from its start, and mark counts calls towards a wipe.
 */
#include "plugins/text/ctextconv.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "stream/channel.h"

namespace ktr {

ctextconv* ctextconv::create(const orv_channel_desc* channel) {
    static_assert(std::is_standard_layout_v<ctextconv>);
    static_assert(offsetof(ctextconv, m_header) == 0, "the instance header begins the instance");
    ctextconv* self = new (std::nothrow) ctextconv;
    if (!self) return nullptr;
    // The header has no initializer of its own, so this zeroes the words that are not copied
    // below.
    std::memset(&self->m_header, 0, sizeof self->m_header);
    // Without a channel the instance has no buffer: eat returns at once and mark only counts.
    if (!channel) return self;
    self->m_header.words[2] = channel->word8;
    self->m_header.words[3] = channel->kind;
    self->m_header.words[4] = channel->word16;
    self->m_bKoi8 = channel->options && HasOption(channel->options, "koi8");
    self->m_pText = channel->text;
    self->m_pOther = channel->user;
    return self;
}

int32_t ctextconv::destroy(ctextconv* instance) {
    if (instance) {
        instance->m_pText = nullptr;
        instance->m_pOther = nullptr;
    }
    delete instance;
    return 0;
}

int32_t ctextconv::eat(const orv_data_block* block) {
    if (!block || !m_pText) return 0;
    // Only the bytes that reach the buffer need converting.
    const uint32_t n = block->payload ? std::min<uint32_t>(block->length, kTextCopyMax) : 0;
    // A null payload or zero length makes n 0, which leaves an empty string.
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char c = block->payload[i];
        m_pText[i] = static_cast<char>(m_bKoi8 ? Koi8ToCp1251Byte(c) : c);
    }
    // The text ends here: nothing of a longer earlier text shows after it.
    m_pText[n] = '\0';
    return 0;
}

int32_t ctextconv::mark(int32_t /*value*/) {
    if (++m_nMarks > 3) {
        if (m_pText) std::memset(m_pText, 0, kTextBufferSize);
        m_nMarks = 0;
    }
    return 0;
}

}  // namespace ktr
