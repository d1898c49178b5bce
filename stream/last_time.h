#pragma once
// The time of the last time record of a configuration, found by reading
// backwards from where it ends: what `ktr info`, the scan and the batch's
// range check need, without reading the whole recording.
#include <cstdint>
#include <string>

#include "stream/channel.h"

namespace ktr {

// The time of the last time record of a configuration whose header record
// is at `begin` and which ends at `end` (the next configuration's header
// record, or the end of the file when `endOfFile`), found by reading
// backwards from `end`: the last time sync word from which the records of
// the configuration's channels lead exactly to `end` (at the end of the
// file: or into a record the file cuts short). False when there is none.
bool LastTimeOfConfiguration(const std::string& path, int64_t begin, int64_t end, bool endOfFile,
                             const ChannelTable& channels, int32_t& time);

// The time of the last time record of the whole recording at `path`, read
// the same way when its configurations are not known: any channel number
// may lead from it to the end of the file.
bool LastTimeOfRecording(const std::string& path, int32_t& time);

}  // namespace ktr
