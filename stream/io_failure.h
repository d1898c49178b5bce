#pragma once
// The one failure value of reading and writing.
//
// The rule, for every module edge (the output file, the source reader, the
// pass, the output formats, merge, the index pass, the command line):
//  - A call that can fail returns an IoFailure, or keeps one that a result
//    carries (PassResult, MergeResult, the index job). The value holds the
//    kind (none, failed, disk full, cancelled, read failed), the errno of
//    the system call that failed and the path of the file it was about;
//    where those cannot say it, a detail: what the writer knows beyond them
//    (an encoder's refusal, what became of a file it removed), a sentence.
//    Where the kind is all a caller knows, it returns the kind alone:
//    `return IoFailure::kFailed;` makes a value without errno or path.
//  - The value travels unchanged to the edge that shows it. Nothing on the
//    way turns it into an int, a text id or a sentence and back.
//  - It becomes a text in one place only, at that edge: TextFor gives the
//    text id of the kind and FailureDetail the "path: system reason" line
//    and the detail (export/failure_text.h).
//  - No exception crosses a module edge: what a library may throw (memory,
//    threads) is caught inside the module and returned as a failure.
//  - A worker thread posts only the kind (the notification's param); the
//    whole value stays in the run's result, which the receiving thread reads
//    after the notification.
#include <cerrno>
#include <string>
#include <utility>

namespace ktr {

enum class IoFailureKind : int {
    kNone = 0,
    kFailed = 1,      // a write failed (any cause but a full disk)
    kDiskFull = 2,    // a write failed: no space left on the device
    kCancelled = 3,   // the user cancelled the run
    kReadFailed = 4,  // the source could not be opened or read
};

// A kind as the failure type names it (IoFailure::kDiskFull): a case label,
// compared with a failure's kind, and a failure by itself where one is
// returned. A type of its own, so that `ok ? failure : IoFailure::kNone`
// has one meaning.
struct IoFailureName {
    IoFailureKind kind;
    constexpr operator IoFailureKind() const { return kind; }  // NOLINT(google-explicit-constructor)
    constexpr explicit operator int() const { return static_cast<int>(kind); }
};

struct IoFailure {
    using Kind = IoFailureKind;
    static constexpr IoFailureName kNone{Kind::kNone};
    static constexpr IoFailureName kFailed{Kind::kFailed};
    static constexpr IoFailureName kDiskFull{Kind::kDiskFull};
    static constexpr IoFailureName kCancelled{Kind::kCancelled};
    static constexpr IoFailureName kReadFailed{Kind::kReadFailed};

    Kind kind = Kind::kNone;
    int systemError = 0;  // errno of the failed call; 0 when there was none
    std::string path;     // the file it was about; empty when unknown
    // What the kind, the errno and the path cannot say, a sentence of its
    // own line (an encoder's refusal, a removed file); empty mostly.
    std::string detail;

    IoFailure() = default;
    // A kind alone (what a caller returns when it knows no more).
    IoFailure(IoFailureName name) : kind(name.kind) {}  // NOLINT(google-explicit-constructor)
    explicit IoFailure(Kind k) : kind(k) {}
    IoFailure(Kind k, int error, std::string file) : kind(k), systemError(error), path(std::move(file)) {}
    // The kind posted as a notification's param.
    explicit IoFailure(int postedKind) : kind(static_cast<Kind>(postedKind)) {}

    // Compared and switched on by its kind.
    operator Kind() const { return kind; }  // NOLINT(google-explicit-constructor)
    explicit operator int() const { return static_cast<int>(kind); }
};

// The kind of a failed write with errno `error`: a full disk, a quota or a
// file size limit is "disk full", anything else "failed".
constexpr IoFailureKind WriteFailureKind(int error) {
    return (error == ENOSPC || error == EDQUOT || error == EFBIG) ? IoFailureKind::kDiskFull : IoFailureKind::kFailed;
}

}  // namespace ktr
