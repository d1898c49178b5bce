/*
 * Builds the text for a failure from up to two parts, a line for the file and the gathered detail,
 * and puts a line break only between parts that aren't empty.
 */
#include "export/failure_text.h"

#include <cerrno>
#include <cstring>

namespace ktr {

namespace {

std::string FileLine(const IoFailure& failure) {
    if (failure.path.empty()) return {};
    // ESPIPE is the system's error for seeking in a pipe, whose own wording wouldn't tell the user
    // which outputs work.
    if (failure.systemError == ESPIPE)
        return failure.path + ": a pipe or device cannot take this format (it is completed in place); "
                              "only KTR, TXT and WAV outputs stream";
    return failure.path + ": " + (failure.systemError != 0 ? std::strerror(failure.systemError) : "failed");
}

}  // namespace

IoFailure AddDetail(IoFailure failure, const std::string& line) {
    if (!line.empty()) failure.detail = failure.detail.empty() ? line : failure.detail + "\n" + line;
    return failure;
}

std::string FailureDetail(const IoFailure& failure) {
    std::string text = FileLine(failure);
    if (failure.detail.empty()) return text;
    return text.empty() ? failure.detail : text + "\n" + failure.detail;
}

}  // namespace ktr
