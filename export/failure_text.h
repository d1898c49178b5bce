#pragma once
// Where a failure of reading or writing becomes what the user reads: the
// faces (the controller's messages, `ktr index`) map an IoFailure here and
// nowhere else.
#include <string>

#include "resources/text_ids.h"
#include "stream/io_failure.h"

namespace ktr {

// The one place where a failure of reading or writing becomes the text the
// user reads (kTextNone for none and for a cancel, which is not a failure).
inline TextId TextFor(IoFailureKind failure) {
    switch (failure) {
        case IoFailure::kNone:
        case IoFailure::kCancelled: return kTextNone;
        case IoFailure::kReadFailed: return kTextUnableToRead;
        case IoFailure::kDiskFull: return kTextDiskFull;
        case IoFailure::kFailed: break;
    }
    return kTextWritingFailed;
}

// The failure's file and the system's reason, shown beyond TextFor's text:
// "PATH: REASON" ("PATH: failed" when the system gave none), then the
// failure's detail on a line of its own; empty when the failure names no
// file and has no detail.
std::string FailureDetail(const IoFailure& failure);

// The failure with `line` added to its detail, on a line of its own (the
// failure as it is when `line` is empty): what a writer could not do, after
// what the file it wrote said.
IoFailure AddDetail(IoFailure failure, const std::string& line);

}  // namespace ktr
