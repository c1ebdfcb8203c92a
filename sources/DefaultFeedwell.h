#pragma once
// The live broadcast as a source: the broadcast layer's receiver hands it one whole camera JPEG
// image per plane and lens, and it assembles them into lens samples, with attitude, GPS and the
// default control document. Run holds the reception thread until Stop or a failed channel.
//
// Threads: Run and every receiver callback on the reception thread; Stop, Flush, SwitchChannel,
// the start and pause calls from the display engine's threads. The receiver client exists only
// while Run runs; m_lock guards the pointer to it.
#include "platform/kv/KvPChannel.h"
#include "platform/kv/KvPReceiver.h"
#include "sources/MultipleLensFeedwell.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace local {

class DefaultFeedwell : public MultipleLensFeedwell
{
public:
    class ReceiverThreadprocAndCallback;

    // Lenses taken, and the silence after which the client hears NoVideoReceived.
    static const unsigned char kLenses = 6;
    static const unsigned long kNoVideoMs = 1000;
    // The longest StartDeliveringSamples waits for Run to build its receiver.
    static const unsigned kStartWaitMs = 2000;

    DefaultFeedwell();
    explicit DefaultFeedwell(CKvPChannel const &channel);
    ~DefaultFeedwell() override;

    void Run(AbsFeedwellClient *client, unsigned long ms) override;
    void Run(AbsFeedwellClient *client, CKvPChannel const &channel, unsigned long ms) override;
    void SwitchChannel(CKvPChannel const &channel) override;
    void Flush() override;
    void StartDeliveringSamples() override;
    void PauseDeliveringSamples() override;
    void ResumeDeliveringSamples() override;
    void Stop() override;
    void EnableCalibrationUpdates(bool on) override;

    CKvPChannel GetChannel() const;

protected:
    // The receiver of a channel, calling back `client`; throws BadParametersError for a channel
    // it cannot use. Tests put one over another transport.
    virtual std::unique_ptr<CKvPReceiver> MakeReceiver(CKvPReceiverClient *client, CKvPChannel const &channel);

private:
    friend class ReceiverThreadprocAndCallback;
    boost::shared_ptr<ReceiverThreadprocAndCallback> ReceiverClient() const;

    mutable std::mutex m_lock;
    boost::shared_ptr<ReceiverThreadprocAndCallback> m_receiverClient;
    CKvPChannel m_channel;
    // A start that came before Run built its receiver client is kept for it.
    std::atomic<bool> m_startRequested;
    std::atomic<bool> m_runEnded;
};

}  // namespace local
