#pragma once
// Writes header, time and data records to one output file.
#include <string>
#include <vector>

#include "stream/output_file.h"
#include "stream/records.h"

namespace ktr {

class CStreamWriter {
public:
    // Creates (or, with kReplace, truncates) path: none, or the failure with
    // its errno and the path.
    IoFailure Open(const std::string& path, CreateMode mode = CreateMode::kReplace) { return m_file.Open(path, mode); }
    IoFailure Close() { return m_file.Close(); }
    bool IsOpen() const { return m_file.IsOpen(); }

    // Header record for the chosen channels only, in selection order (-1 skipped;
    // every table entry with a matching number is written).
    bool WriteHeader(const CStreamHeader& header, const std::vector<int>& selection);
    // Header record for every channel, with the header's computed body length.
    bool WriteParsedHeader(const CStreamHeader& header);
    bool WriteTime(const CTimeRecord& t);
    bool WriteData(const CDataRecord& d);

    COutputFile& File() { return m_file; }
    const COutputFile& File() const { return m_file; }
    IoFailure Error() const { return m_file.Error(); }

private:
    bool WriteEntry(const ChannelEntry& e);
    // Every record written ends a whole piece of the file (see COutputFile::MarkWhole).
    bool Whole() {
        m_file.MarkWhole();
        return true;
    }
    COutputFile m_file;
};

}  // namespace ktr
