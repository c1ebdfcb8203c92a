#pragma once
// A request to a sample source for the samples of one stream from a time on, in seconds or
// in samples, forwards or backwards. Held by boost::shared_ptr; its state is read and set
// by the creator's and the source's threads without a lock (atomic words).
#include "core/TimeCode.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>

namespace ZEB {

class ISampleRequest
{
public:
    enum Units { eSamples = 0, eSeconds = 1 };

    virtual unsigned long getRequestedTime() const = 0;
    virtual int getAmount() const = 0;
    virtual unsigned long getStreamId() const = 0;
    virtual void setStreamId(unsigned long id) = 0;
    virtual void setUnits(Units units) = 0;
    virtual bool unitsAreSeconds() const = 0;
    virtual bool unitsAreSamples() const = 0;
    // Seconds since the request was made.
    virtual float Age() const = 0;
    virtual bool deliverReverse() const = 0;
    virtual void setDeliverInReverse(bool reverse) = 0;
    virtual void CancelRequest() = 0;
    virtual void OpenRequest() = 0;
    virtual void FillRequest() = 0;
    virtual bool IsOpen() const = 0;
    virtual bool IsFilled() const = 0;
    virtual bool IsCanceled() const = 0;
    virtual ~ISampleRequest() = default;
};

}  // namespace ZEB

class SampleRequest : public ZEB::ISampleRequest
{
public:
    enum State { eOpen = 0, eFilled = 1, eCancelled = 2 };

    // Open, in samples, forwards, made now. A stream id of 0xFFFFFFFF means any stream.
    SampleRequest(unsigned long streamId, unsigned long requestedTime, int amount);
    // A copy is as old as the request it was copied from.
    SampleRequest(SampleRequest const &other);
    SampleRequest &operator=(SampleRequest const &other);

    unsigned long getRequestedTime() const override { return m_requestedTime; }
    int getAmount() const override { return m_amount; }
    unsigned long getStreamId() const override { return m_streamId.load(); }
    void setStreamId(unsigned long id) override { m_streamId.store(static_cast<std::uint32_t>(id)); }
    void setUnits(Units units) override { m_units.store(units); }
    bool unitsAreSeconds() const override { return m_units.load() == eSeconds; }
    bool unitsAreSamples() const override { return m_units.load() == eSamples; }
    float Age() const override;
    bool deliverReverse() const override { return m_reverse.load(); }
    void setDeliverInReverse(bool reverse) override { m_reverse.store(reverse); }
    void CancelRequest() override { SetState(eCancelled); }
    void OpenRequest() override { SetState(eOpen); }
    void FillRequest() override { SetState(eFilled); }
    // Blocks until the request is filled or cancelled (true) or timeoutMs passed (false).
    bool WaitWhileOpen(unsigned long timeoutMs) const;
    bool IsOpen() const override { return m_state.load() == eOpen; }
    bool IsFilled() const override { return m_state.load() == eFilled; }
    bool IsCanceled() const override { return m_state.load() == eCancelled; }

    local::CTimeCode GetCreationTime() const { return m_created; }

private:
    void SetState(State state);

    // Wakes those who wait for the request to be served.
    mutable std::mutex m_waitLock;
    mutable std::condition_variable m_served;
    std::atomic<std::uint32_t> m_streamId;
    std::uint32_t m_requestedTime;
    std::int32_t m_amount;
    std::atomic<int> m_state;
    std::atomic<Units> m_units;
    local::CTimeCode m_created;
    std::atomic<bool> m_reverse;
};
