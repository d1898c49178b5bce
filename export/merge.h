#pragma once
// Merge: a worker thread that joins KTR files into one output, keeping every
// header and time record and the data records of the channels the header in
// force declares. It reports like the pass: 8 done, 9 an input could not be
// opened, 1 cancelled, 4 with the failure's kind when an input cannot be read or
// the output cannot be created or written; percentages per input. What it
// found on the way (which file failed and why, inputs that gave nothing or
// ended inside a record) is in its MergeResult.
//
// A record left open at the end of an input (a recording cut short by a
// kill or a full disk) is dropped when the next input starts with a sync
// word, i.e. is a recording of its own: that input is then read from a
// clean record boundary, its header as a header. An input that starts with
// anything else continues the previous one (a file cut in two), and the
// record cut between them is joined.
#include <string>
#include <thread>
#include <vector>

#include "stream/output_file.h"
#include "stream/stream_pass.h"

namespace ktr {

struct MergeRequest {
    std::vector<std::string> inputs;
    std::string output;
    // kNew: an output that exists (or appears meanwhile) is refused.
    CreateMode create = CreateMode::kReplace;
};

// What a merge found, read after its end was posted.
struct MergeResult {
    // Notes on inputs, one sentence each naming the input: what was dropped
    // of it and why, with exact byte counts (no configuration found, bytes
    // before its first configuration, records of unlisted channels, bytes
    // that are no record, a record cut off at its end).
    std::vector<std::string> warnings;
    // Inputs that gave the output nothing: the merge is not a success.
    std::vector<std::string> emptyInputs;
    // Why it failed: the file that could not be opened, read or written,
    // with the errno (kind none while it has not failed).
    IoFailure failure;
    // Records written, and time records among them: a merge that wrote no
    // time record made nothing a reader can use (no configuration), and
    // removes its output.
    int64_t records = 0;
    int64_t times = 0;
};

class CMerge {
public:
    CMerge(IPassSink& sink, CPassControl& control = PassControl()) : m_sink(sink), m_control(control) {}
    ~CMerge() { Join(); }
    CMerge(const CMerge&) = delete;
    CMerge& operator=(const CMerge&) = delete;

    // Copies the request and starts the merge thread.
    void StartMerge(const std::vector<std::string>& inputs, const std::string& output,
                    CreateMode create = CreateMode::kReplace);
    // Runs the merge on the calling thread (tests, benchmarks).
    void RunHere(const MergeRequest& request);
    void Join();
    // The output of the last merge started.
    const std::string& Output() const { return m_request.output; }
    // What the last merge found (after Join).
    const MergeResult& Result() const { return m_result; }

private:
    // The merge on its thread: Walk, with a lack of memory turned into the
    // merge's failure, so that no exception leaves it.
    void Run();
    void Walk();
    IPassSink& m_sink;
    CPassControl& m_control;
    MergeRequest m_request;
    MergeResult m_result;
    std::thread m_thread;
};

}  // namespace ktr
