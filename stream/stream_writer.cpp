/*
 * Turns header, time and data records into bytes and sends them through one shared output file.
 * Each record's writes are chained so that the first failure stops the rest. The file is marked
 * whole only after a record's last byte is accepted, so a failed record leaves the mark at the end
 * of the previous one.
 */
#include "stream/stream_writer.h"

namespace ktr {

// Counts the bytes after the length fields: name "cam" and one channel with format "text" and no
// other texts give 4 + (2 + 4 + 3) + 1 = 14.
uint32_t ComputeBodyLength(const std::string& name, const ChannelTable& channels) {
    uint32_t l = static_cast<uint32_t>(name.size()) + 1;
    for (const auto& e : channels)
        l += 2 + static_cast<uint32_t>(e.format.size() + e.title.size() + e.options.size()) + 3;
    return l + 1;
}

bool CStreamWriter::WriteEntry(const ChannelEntry& e) {
    bool ok = m_file.WriteU8(static_cast<uint8_t>(e.number));
    ok = ok && m_file.WriteU8(static_cast<uint8_t>(e.kind));
    // The extra byte is each string's closing NUL, which the length counts as the 3 per entry.
    for (const std::string* s : {&e.format, &e.title, &e.options}) ok = ok && m_file.Write(s->c_str(), s->size() + 1);
    return ok;
}

bool CStreamWriter::WriteHeader(const CStreamHeader& header, const std::vector<int>& selection) {
    // The body's length comes first: it is counted before anything is
    // written, so that the header goes out in order (a pipe cannot seek).
    uint32_t counter = static_cast<uint32_t>(header.name.size()) + 1;
    // Must select exactly as the writing loop below does; a number selected twice is counted and
    // written twice.
    for (int number : selection) {
        if (number == -1) continue;
        for (const auto& e : header.channels)
            if (e.number == number)
                counter += 2 + static_cast<uint32_t>(e.format.size() + e.title.size() + e.options.size()) + 3;
    }
    counter += 1;
    if (!m_file.WriteU32(kHeaderSync)) return false;
    if (!m_file.WriteU16(static_cast<uint16_t>(counter)) || !m_file.WriteU16(0)) return false;
    if (!m_file.Write(header.name.c_str(), header.name.size() + 1)) return false;
    for (int number : selection) {
        if (number == -1) continue;
        for (const auto& e : header.channels) {
            if (e.number != number) continue;
            if (!WriteEntry(e)) return false;
        }
    }
    if (!m_file.WriteU8(kHeaderTerminator)) return false;
    return Whole();
}

bool CStreamWriter::WriteParsedHeader(const CStreamHeader& header) {
    // The length is taken from the header, not recounted here.
    bool ok = m_file.WriteU32(kHeaderSync) && m_file.WriteU16(header.bodyLength) && m_file.WriteU16(0) &&
              m_file.Write(header.name.c_str(), header.name.size() + 1);
    for (const auto& e : header.channels) ok = ok && WriteEntry(e);
    return ok && m_file.WriteU8(kHeaderTerminator) && Whole();
}

bool CStreamWriter::WriteTime(const CTimeRecord& t) {
    return m_file.WriteU32(kTimeSync) && m_file.WriteU32(static_cast<uint32_t>(t.time)) &&
           m_file.WriteU32(t.second) && Whole();
}

bool CStreamWriter::WriteData(const CDataRecord& d) {
    // The length goes low byte first: 300 becomes 0x2C, 0x01.
    uint8_t head[kDataPrefixSize] = {static_cast<uint8_t>(d.length), static_cast<uint8_t>(d.length >> 8), d.flags,
                                     static_cast<uint8_t>(d.channel)};
    return m_file.Write(head, sizeof head) && m_file.Write(d.payload, static_cast<size_t>(d.length)) && Whole();
}

}  // namespace ktr
