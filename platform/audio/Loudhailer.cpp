// The player: a queue of copied blocks and one thread that writes them to the sink in order.
#include "platform/audio/Loudhailer.h"

#include "playback/RCPCMAudio.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Qelta {
namespace Audio {

namespace {

// The sample format of a block. The defaults, one channel of two bytes, are also what the WAV and
// sound server sinks open with before the first block arrives.
struct Layout
{
    std::uint32_t channels = 1;
    std::uint32_t bytesPerValue = 2;
    bool operator!=(Layout const &o) const { return channels != o.channels || bytesPerValue != o.bytesPerValue; }
};

// Owns a copy of the samples, so the writer does not depend on the lifetime of the caller's audio
// object.
struct Block
{
    Layout layout;
    std::vector<unsigned char> bytes;
};

// Where blocks end up. After construction only the writer thread calls it, without the player's
// lock, and it calls Configure before each Write.
class Sink
{
public:
    virtual ~Sink() = default;
    // Makes the sink take blocks of this layout (reopening it when it differs).
    virtual void Configure(Layout const &layout) = 0;
    virtual void Write(Block const &block) = 0;
    // Sinks without a buffer to discard keep this default, so stopping the player leaves what a
    // WAV file already holds.
    virtual void Flush() {}
};

class NullSink : public Sink
{
public:
    void Configure(Layout const &) override {}
    void Write(Block const &) override {}
};

// Writes the low byte first whatever the host's byte order: 300 in two bytes becomes 44, 1. At
// most four bytes may be asked for, since a 32-bit value cannot be shifted by 32.
void PutLE(unsigned char *p, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A canonical 44-byte RIFF header, its sizes rewritten after each block, so that the file
// reads as a whole WAV file even while the player runs. Written once per layout: a second
// layout starts the file again (the tests' recordings have one).
class WavSink : public Sink
{
public:
    explicit WavSink(std::string const &path) : m_path(path)
    {
        m_file = std::fopen(path.c_str(), "wb");
        if (!m_file)
            throw LoudhailerError("cannot write the WAV sink " + path + ": " + std::strerror(errno));
        // Leaves a complete WAV file with no samples, even if no block ever comes.
        Configure(m_layout);
    }
    ~WavSink() override
    {
        if (m_file)
            std::fclose(m_file);
    }
    void Configure(Layout const &layout) override
    {
        // m_configured lets the constructor's call through, although its layout equals the stored
        // one.
        if (m_configured && !(layout != m_layout))
            return;
        m_layout = layout;
        m_configured = true;
        m_data = 0;
        // Reopening empties the file. freopen closes the old stream even when it fails, so the
        // pointer is cleared to keep Write and the destructor from using it.
        if (std::freopen(m_path.c_str(), "wb", m_file) == nullptr) {
            m_file = nullptr;
            throw LoudhailerError("cannot write the WAV sink " + m_path);
        }
        WriteHeader();
    }
    void Write(Block const &block) override
    {
        if (!m_file)
            return;
        // WriteHeader leaves the position just behind the header, so without this seek the new
        // samples would overwrite the first ones.
        std::fseek(m_file, 0, SEEK_END);
        std::fwrite(block.bytes.data(), 1, block.bytes.size(), m_file);
        m_data += static_cast<std::uint32_t>(block.bytes.size());
        WriteHeader();
    }

private:
    // The RIFF size leaves out the first 8 bytes of the file, hence 36 plus the data: 1000 bytes
    // of samples give 1036. The final flush lets other readers see the sizes and samples at once.
    void WriteHeader()
    {
        unsigned char h[44];
        std::uint32_t align = m_layout.channels * m_layout.bytesPerValue;
        std::memcpy(h, "RIFF", 4);
        PutLE(h + 4, 36 + m_data, 4);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        PutLE(h + 16, 16, 4);
        PutLE(h + 20, 1, 2);   // PCM
        PutLE(h + 22, m_layout.channels, 2);
        PutLE(h + 24, CLoudhailer::kSamplesPerSecond, 4);
        PutLE(h + 28, CLoudhailer::kSamplesPerSecond * align, 4);
        PutLE(h + 32, align, 2);
        PutLE(h + 34, 8 * m_layout.bytesPerValue, 2);
        std::memcpy(h + 36, "data", 4);
        PutLE(h + 40, m_data, 4);
        std::fseek(m_file, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, m_file);
        std::fflush(m_file);
    }

    std::string m_path;
    std::FILE *m_file = nullptr;
    Layout m_layout;
    bool m_configured = false;
    std::uint32_t m_data = 0;
};

class PulseSink : public Sink
{
public:
    // Connects at construction, so an unreachable sound server is reported to whoever creates the
    // player.
    PulseSink() { Open(m_layout); }
    ~PulseSink() override { Close(); }
    void Configure(Layout const &layout) override
    {
        // A null stream means that the last open failed, so the next block tries again even with
        // an unchanged layout.
        if (!(layout != m_layout) && m_stream)
            return;
        Close();
        Open(layout);
    }
    void Write(Block const &block) override
    {
        int error = 0;
        if (m_stream)
            pa_simple_write(m_stream, block.bytes.data(), block.bytes.size(), &error);
    }
    void Flush() override
    {
        int error = 0;
        if (m_stream)
            pa_simple_flush(m_stream, &error);
    }

private:
    void Open(Layout const &layout)
    {
        pa_sample_spec spec;
        // QueueData admits only one or two bytes per value, so everything other than 1 is 16-bit
        // here.
        spec.format = layout.bytesPerValue == 1 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec.rate = CLoudhailer::kSamplesPerSecond;
        spec.channels = static_cast<std::uint8_t>(layout.channels);
        int error = 0;
        m_stream = pa_simple_new(nullptr, "Qelta", PA_STREAM_PLAYBACK, nullptr, "playback", &spec, nullptr, nullptr,
                                 &error);
        if (!m_stream)
            throw LoudhailerError(std::string("cannot open the sound server: ") + pa_strerror(error));
        m_layout = layout;
    }
    void Close()
    {
        if (m_stream) {
            int error = 0;
            // Waits until the audio already handed over has played, so a change of layout does not
            // cut off the previous block.
            pa_simple_drain(m_stream, &error);
            pa_simple_free(m_stream);
            m_stream = nullptr;
        }
    }

    pa_simple *m_stream = nullptr;
    Layout m_layout;
};

// Chooses the sink from the environment. Unset, empty and "pulse" all mean the sound server;
// "wav:" needs a path behind it, and without one it is rejected like any unknown name.
std::unique_ptr<Sink> MakeSink()
{
    const char *choice = std::getenv("QELTA_AUDIO_SINK");
    std::string sink = choice ? choice : "";
    if (sink == "null")
        return std::unique_ptr<Sink>(new NullSink);
    if (sink.compare(0, 4, "wav:") == 0 && sink.size() > 4)
        return std::unique_ptr<Sink>(new WavSink(sink.substr(4)));
    if (!sink.empty() && sink != "pulse")
        throw LoudhailerError("QELTA_AUDIO_SINK names no sink: " + sink);
    return std::unique_ptr<Sink>(new PulseSink);
}

}  // namespace

// State shared by the callers and the writer thread. The lock guards the queue and the four flags;
// the sink is used outside it. One condition serves both the writer waiting for work and
// WaitDrained.
struct CLoudhailer::Impl
{
    std::unique_ptr<Sink> sink;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::deque<Block> queue;
    bool playing = false;
    bool flush = false;
    bool stopping = false;
    // True while a block has left the queue but is not yet written, a moment when an empty queue
    // does not mean that the work is done.
    bool writing = false;
    std::thread writer;

    void Run()
    {
        pthread_setname_np(pthread_self(), "Loudhailer");
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // Blocks queued before StartPlayer wait here, since the queue alone does not wake the
            // writer.
            changed.wait(guard, [this] { return stopping || flush || (playing && !queue.empty()); });
            // Checked before stopping, so a flush requested just before destruction is still
            // carried out.
            if (flush) {
                flush = false;
                guard.unlock();
                sink->Flush();
                guard.lock();
                continue;
            }
            // Blocks still in the queue are dropped at this point.
            if (stopping)
                return;
            Block block = std::move(queue.front());
            queue.pop_front();
            writing = true;
            // Writing can take as long as the sound lasts; without the lock, callers can queue or
            // stop meanwhile. A Stop in that time does not recall this block, but its flush
            // follows the write.
            guard.unlock();
            // A sink failure costs this one block and the loop goes on; an exception leaving the
            // thread function would end the program.
            try {
                sink->Configure(block.layout);
                sink->Write(block);
            } catch (LoudhailerError const &e) {
                std::fprintf(stderr, "Loudhailer: %s\n", e.what());
            }
            guard.lock();
            writing = false;
            changed.notify_all();
        }
    }
};

CLoudhailer::CLoudhailer(HWND) : m_impl(new Impl)
{
    // The sink must be in place before the thread starts, because Run uses it without the lock. If
    // MakeSink throws, no thread exists yet.
    m_impl->sink = MakeSink();
    m_impl->writer = std::thread([this] { m_impl->Run(); });
}

CLoudhailer::~CLoudhailer()
{
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        m_impl->stopping = true;
        m_impl->changed.notify_all();
    }
    // Joined after the lock is released, as the writer needs it to see the flag and finish. This
    // can wait for a block being written.
    m_impl->writer.join();
}

void CLoudhailer::Stop()
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // Read before the state is cleared below; a second Stop on an idle, empty player therefore
    // asks for no flush.
    if (m_impl->playing || !m_impl->queue.empty())
        m_impl->flush = true;
    m_impl->playing = false;
    m_impl->queue.clear();
    m_impl->changed.notify_all();
}

void CLoudhailer::StartPlayer(std::uint32_t)
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->playing = true;
    m_impl->changed.notify_all();
}

void CLoudhailer::QueueData(RCPCMAudio *audio, std::uint32_t offset, bool)
{
    if (!audio)
        return;
    Block block;
    block.layout.channels = audio->getNumberOfChannels();
    block.layout.bytesPerValue = audio->getBytesPerSample();
    if (block.layout.channels == 0 || block.layout.channels > 8 ||
        (block.layout.bytesPerValue != 1 && block.layout.bytesPerValue != 2))
        throw LoudhailerError("unsupported audio layout");
    // The offset counts bytes: 8000 stereo samples of two bytes make 32000, and an offset of 4000
    // queues the last 28000. Widening the first factor keeps the product from overflowing 32 bits.
    std::size_t size = std::size_t(audio->getNumberOfSamples()) * block.layout.channels * block.layout.bytesPerValue;
    // A block that starts before the presentation's time plays from the offset into it.
    if (offset >= size)
        return;
    unsigned char const *bytes = audio->getAudioSampleBytes();
    // Copied before the lock is taken, so a large block does not hold up the writer.
    block.bytes.assign(bytes + offset, bytes + size);
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->queue.push_back(std::move(block));
    m_impl->changed.notify_all();
}

bool CLoudhailer::IsPlaying() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->playing;
}

// Leaves out the block being written; WaitDrained accounts for that one.
std::size_t CLoudhailer::Queued() const
{
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->queue.size();
}

// Returns false on timeout, which is also what happens if blocks are queued but the player was
// never started. True means the sink has taken everything, not that it has all been heard.
bool CLoudhailer::WaitDrained(unsigned ms) const
{
    std::unique_lock<std::mutex> guard(m_impl->lock);
    return m_impl->changed.wait_for(guard, std::chrono::milliseconds(ms),
                                    [this] { return m_impl->queue.empty() && !m_impl->writing; });
}

}  // namespace Audio
}  // namespace Qelta
