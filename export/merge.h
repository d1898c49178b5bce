#pragma once
// Merge: a worker thread that joins KTR files into one output, keeping every
// header and time record and the data records of the channels the header in
// force declares. It reports like the pass: 8 done, 9 an input could not be
// opened, 1 cancelled, 4 with the IoFailure when an input cannot be read or
// the output cannot be created or written; percentages per input.
#include <string>
#include <thread>
#include <vector>

#include "stream/stream_pass.h"

namespace ktr {

struct MergeRequest {
    std::vector<std::string> inputs;
    std::string output;
};

class CMerge {
public:
    CMerge(IPassSink& sink, CPassControl& control = PassControl()) : m_sink(sink), m_control(control) {}
    ~CMerge() { Join(); }
    CMerge(const CMerge&) = delete;
    CMerge& operator=(const CMerge&) = delete;

    // Copies the request and starts the merge thread.
    void StartMerge(const std::vector<std::string>& inputs, const std::string& output);
    // Runs the merge on the calling thread (tests, benchmarks).
    void RunHere(const MergeRequest& request);
    void Join();
    // The output of the last merge started.
    const std::string& Output() const { return m_request.output; }

private:
    void Run();
    IPassSink& m_sink;
    CPassControl& m_control;
    MergeRequest m_request;
    std::thread m_thread;
};

}  // namespace ktr
