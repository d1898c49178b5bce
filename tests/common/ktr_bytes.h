/*
 * Appends record bytes to one growing buffer, which a test then reads back or writes to a file.
 * Each append returns the builder, so calls chain and their order is the byte order of the stream.
 * Nothing checks that records fit together, so malformed streams can be built too.
 */
#pragma once
// Builds KTR records byte by byte, independently of the writer under test,
// for fixtures that need a precise shape.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "stream/channel.h"

namespace ktr::test {

class KtrBytes {
public:
    KtrBytes& Raw(const std::string& s) {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    KtrBytes& U8(uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    // Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
    KtrBytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    KtrBytes& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    KtrBytes& Str(const std::string& s) { return Raw(s).U8(0); }

    // A header record; storedL < 0 writes the correct body length.
    KtrBytes& Header(const std::string& name, const ChannelTable& channels, int storedL = -1) {
        // Built apart from m_bytes because the length field written ahead of it needs its final
        // size.
        std::vector<uint8_t> body;
        auto add = [&](const std::string& s) {
            body.insert(body.end(), s.begin(), s.end());
            body.push_back(0);
        };
        add(name);
        for (const auto& e : channels) {
            body.push_back(static_cast<uint8_t>(e.number));
            body.push_back(static_cast<uint8_t>(e.kind));
            add(e.format);
            add(e.title);
            add(e.options);
        }
        body.push_back(0xA5);
        // The marker lands as A5 A5 05 A5. The computed length includes the closing A5: name "h"
        // with no channels gives 3.
        U32(0xA505A5A5u).U16(static_cast<uint16_t>(storedL < 0 ? static_cast<int>(body.size()) : storedL)).U16(0);
        m_bytes.insert(m_bytes.end(), body.begin(), body.end());
        return *this;
    }
    // The marker lands as 05 A5 A5 A5, and a negative t keeps its two's complement bits.
    KtrBytes& Time(int32_t t, uint32_t second = 0) { return U32(0xA5A5A505u).U32(static_cast<uint32_t>(t)).U32(second); }
    // The length field counts the payload alone, without these four leading bytes, and holds its
    // size modulo 65536.
    KtrBytes& Data(int channel, const std::string& payload, uint8_t flags = 0xC0) {
        U16(static_cast<uint16_t>(payload.size())).U8(flags).U8(static_cast<uint8_t>(channel));
        return Raw(payload);
    }
    KtrBytes& Data(int channel, size_t length, char fill, uint8_t flags = 0xC0) {
        return Data(channel, std::string(length, fill), flags);
    }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }
    // Returns a copy of the buffer, zero bytes included, unlike Str(s), which appends.
    std::string Str() const { return std::string(m_bytes.begin(), m_bytes.end()); }
    void WriteTo(const std::string& path) const {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
    }

private:
    std::vector<uint8_t> m_bytes;
};

inline ChannelEntry Chan(int number, int kind, std::string format, std::string title = "t", std::string options = "") {
    return ChannelEntry{number, kind, std::move(format), std::move(title), std::move(options)};
}

}  // namespace ktr::test
