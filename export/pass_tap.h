#pragma once
// A tap between the save pass and the output format: it hands every step on
// to the format unchanged and lets a subclass note what passed (the save's
// ledger for a manifest). Installed on the split context with SetTap; the
// context points it at the format of each save.
#include "stream/stream_pass.h"

namespace ktr {

class CPassTap : public IPassOutput {
public:
    void SetTarget(IPassOutput* target) { m_pTarget = target; }
    // The output (or a part) begins; `lastTime` is the time record in force,
    // which the format's beginning may repeat.
    virtual void OutputBegins(const CTimeRecord& /*lastTime*/) {}
    // The save ends (before anything else is read): how its last run ended,
    // and the damaged stretches its runs skipped.
    virtual void SaveEnds(const PassResult& /*last*/, const CDamageLog& /*damage*/) {}

    void BeforeRun() override { m_pTarget->BeforeRun(); }
    IoFailure Time(const CTimeRecord& time, const StoredRecord& stored) override {
        return m_pTarget->Time(time, stored);
    }
    IoFailure Data(const CDataRecord& data, int kind, const StoredRecord& stored) override {
        return m_pTarget->Data(data, kind, stored);
    }
    void Header(const CStreamHeader& header) override { m_pTarget->Header(header); }
    void DataBeforeStart(const CDataRecord& data, int kind) override { m_pTarget->DataBeforeStart(data, kind); }
    void Settle() override { m_pTarget->Settle(); }
    IoFailure Error() const override { return m_pTarget->Error(); }
    IoFailure Flush() override { return m_pTarget->Flush(); }
    int64_t BytesSinceBegin() const override { return m_pTarget->BytesSinceBegin(); }
    double Completed() const override { return m_pTarget->Completed(); }

protected:
    IPassOutput* m_pTarget = nullptr;
};

}  // namespace ktr
