/*
 * Carries a request's state between the thread that waits and the thread that serves it: every
 * state change made through SetState wakes the waiters, and WaitWhileOpen sleeps until the state
 * is no longer open.
 */
#include "playback/SampleRequest.h"

#include <chrono>

SampleRequest::SampleRequest(unsigned long streamId, unsigned long requestedTime, int amount)
    : m_streamId(static_cast<std::uint32_t>(streamId)), m_requestedTime(static_cast<std::uint32_t>(requestedTime)),
      m_amount(amount), m_state(eOpen), m_units(eSamples), m_created(local::CTimeCode::Now()), m_reverse(false)
{
}

SampleRequest::SampleRequest(SampleRequest const &other)
    : ZEB::ISampleRequest(), m_streamId(other.m_streamId.load()), m_requestedTime(other.m_requestedTime),
      m_amount(other.m_amount), m_state(other.m_state.load()), m_units(other.m_units.load()),
      m_created(other.m_created), m_reverse(other.m_reverse.load())
{
}

SampleRequest &SampleRequest::operator=(SampleRequest const &other)
{
    m_streamId.store(other.m_streamId.load());
    m_requestedTime = other.m_requestedTime;
    m_amount = other.m_amount;
    m_state.store(other.m_state.load());
    m_units.store(other.m_units.load());
    m_created = other.m_created;
    m_reverse.store(other.m_reverse.load());
    return *this;
}

float SampleRequest::Age() const
{
    // An age of 2 whole seconds plus half of USEC_PER_SEC gives 2.5.
    local::CTimeCode age = local::CTimeCode::Now();
    age -= m_created;
    return static_cast<float>(age.sec()) +
           static_cast<float>(age.usec()) / static_cast<float>(local::CTimeCode::USEC_PER_SEC);
}

void SampleRequest::SetState(State state)
{
    {
        // The state is atomic, yet it is stored under the lock: otherwise a waiter that had just
        // seen eOpen but was not asleep yet would miss the notification.
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_state.store(state);
    }
    m_served.notify_all();
}

bool SampleRequest::WaitWhileOpen(unsigned long timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_waitLock);
    // A request already served returns at once, and a wake-up with the state still open goes back
    // to waiting.
    return m_served.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_state.load() != eOpen; });
}
