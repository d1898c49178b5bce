#pragma once
// The one failure type of reading and writing, from the output file and the
// source reader up to the controller. Only the controller (the edge that
// talks to the user) turns it into a text, in TextFor (export/splitter_ui.h).
namespace ktr {

enum class IoFailure : int {
    kNone = 0,
    kFailed = 1,      // a write failed (any cause but a full disk)
    kDiskFull = 2,    // a write failed: no space left on the device
    kCancelled = 3,   // the user cancelled the run
    kReadFailed = 4,  // the source could not be opened or read
};

}  // namespace ktr
