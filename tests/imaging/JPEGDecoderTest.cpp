/*
 * Tests the JPEG decoder through its synchronous call and through its worker thread, on streams
 * produced by the project's own encoder. Stream makes the coded bytes and Sample copies them into
 * a buffer obtained from the decoder, ready for Decode or DecodeSampleAsync. The threaded tests
 * receive their results in Client, which logs reports under a mutex and can block the worker
 * inside its first callback, so that a test can build up a known queue before it flushes or
 * destroys the decoder. A Client has to outlive the decoder that reports to it, hence its
 * declaration before the decoder in each of those tests.
 */
#include "imaging/JPEGDecoder.h"
#include "imaging/jpeg/jpg_codec.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using local::CAbsDecoder;
using local::CJPEGDecoder;
typedef CAbsDecoder::RCPtr Ptr;

// A stream from our encoder: components 1 to 3 (chroma 2x2), a gradient plane.
std::vector<unsigned char> Stream(int w, int h, int components, int quality = 80)
{
    int st = 0;
    jpg_encoder *enc = jpg_enc_create(w, h, &st);
    short l[64], c[64];
    // Slot 0 takes the luminance table and slot 1 the chrominance table; the components below
    // select slot 0 for the first and slot 1 for the rest. Just one pair of Huffman tables is
    // loaded, and it serves all of them.
    jpg_default_quant_tables(l, c, quality);
    jpg_enc_set_quant_table(enc, 0, l, &st);
    jpg_enc_set_quant_table(enc, 1, c, &st);
    jpg_enc_set_huffman_table(enc, 0, 0, &jpg_std_dc_luminance, &st);
    jpg_enc_set_huffman_table(enc, 0, 1, &jpg_std_ac_luminance, &st);
    std::vector<unsigned char> plane(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            plane[y * w + x] = static_cast<unsigned char>((x * 3 + y * 5) & 0xFF);
    for (int i = 0; i < components; ++i) {
        int const f = i == 0 ? 1 : 2;
        jpg_enc_add_component(enc, i + 1, f, f, i ? 1 : 0, 0, 0, &st);
    }
    // A chroma value of 128 means no colour. A decoded three-component picture therefore has
    // nearly the luma gradient in each of its channels.
    std::vector<unsigned char> const neutral(plane.size(), 128);
    for (int i = 0; i < components; ++i)
        jpg_enc_set_component_data(enc, i + 1, i ? neutral.data() : plane.data(), w * h, w, 0, &st);
    unsigned char *buf = nullptr;
    unsigned size = 0;
    jpg_enc_encode(enc, &buf, &size, &st);
    jpg_enc_free(enc);
    EXPECT_EQ(st, 0);
    // The encoder hands over a malloc'ed buffer, which is copied here and then freed by the
    // caller.
    std::vector<unsigned char> s(buf, buf + size);
    std::free(buf);
    return s;
}

// The used size must be set after the copy, because a new buffer starts with size 0 whatever its
// capacity.
Ptr Sample(CJPEGDecoder &d, const std::vector<unsigned char> &bytes)
{
    Ptr s = d.GetEmptyBuffer(static_cast<std::uint32_t>(bytes.size()));
    std::memcpy(s->GetBuffer(), bytes.data(), bytes.size());
    s->SetSize(static_cast<std::uint32_t>(bytes.size()));
    return s;
}

TEST(JPEGDecoder, BuffersAndBaseClass)
{
    CJPEGDecoder d;
    Ptr b = d.GetEmtpyBuffer();
    EXPECT_EQ(b->GetCapacity(), 256000u);
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->GetBuffer()) % 16, 0u);
    EXPECT_EQ(b->Checksum(), 0);
    b->GetBuffer()[0] = 200;
    b->GetBuffer()[1] = 100;
    b->SetSize(2);
    // The checksum is the sum of the used bytes modulo 256: 200 + 100 = 300, which leaves 44.
    EXPECT_EQ(b->Checksum(), 44);
    b->SetTag(9);
    EXPECT_EQ(b->GetTag(), 0u);
    // Fills in the pure virtual functions with empty bodies so that the base class's own WorkLoad
    // can be called.
    struct Base : CAbsDecoder {
        void AttachDecoder() override {}
        void DetachDecoder() override {}
        RCPtr GetEmtpyBuffer() override { return RCPtr(); }
        RCPtr GetEmptyBuffer(std::uint32_t) override { return RCPtr(); }
        bool Decode(RCPtr const &, RCPtr &, std::uint8_t) override { return false; }
        void DecodeSampleAsync(RCPtr const &, CAbsDecoderClient &) override {}
        void Flush() override {}
        CError GetError() override { return CError(); }
        long GetOutputRowBytes() override { return 0; }
        long GetImageWidth() override { return 0; }
        long GetImageHeight() override { return 0; }
    } base;
    EXPECT_EQ(base.WorkLoad(), 0);
}

TEST(JPEGDecoder, SynchronousGreyAndColour)
{
    CJPEGDecoder d;
    Ptr out;
    ASSERT_TRUE(d.Decode(Sample(d, Stream(40, 24, 1)), out, 0));
    EXPECT_EQ(d.GetImageWidth(), 40);
    EXPECT_EQ(d.GetImageHeight(), 24);
    // Grey rows are padded as well: 40 pixels take 48 bytes, the next multiple of 16.
    EXPECT_EQ(d.GetOutputRowBytes(), 48);
    EXPECT_EQ(out->GetSize(), 48u * 24);
    EXPECT_EQ(out->ReferenceCount(), 1); // the decoder keeps no reference to a grey output
    Ptr colour;
    ASSERT_TRUE(d.Decode(Sample(d, Stream(33, 17, 3)), colour, 0));
    EXPECT_EQ(d.GetOutputRowBytes(), 104); // 99 rounded up to 8
    EXPECT_EQ(colour->GetSize(), 104u * 17);
    // Looks at the middle channel of pixel (7, 5), using the padded row length of 104. The
    // gradient gives 46 there, and the tolerance of 8 absorbs the coding loss.
    EXPECT_NEAR(colour->GetBuffer()[104 * 5 + 3 * 7 + 1], (7 * 3 + 5 * 5) & 0xFF, 8);
}

TEST(JPEGDecoder, FailuresCarryCodeAndText)
{
    CJPEGDecoder d;
    Ptr out;
    // Two components encode without error, so the refusal comes from the decoder's own component
    // check.
    EXPECT_FALSE(d.Decode(Sample(d, Stream(16, 16, 2)), out, 0));
    EXPECT_EQ(d.GetError().code, 7u);
    EXPECT_EQ(d.GetError().text, "Error, unsuported number of JPEG components (we only do 1 or 3)");
    std::vector<unsigned char> junk(100, 0x11);
    EXPECT_FALSE(d.Decode(Sample(d, junk), out, 0));
    EXPECT_EQ(d.GetError().code, 4u);
    EXPECT_EQ(d.GetError().text, "Error initializing decoder");
    // A failed scan keeps the context; the next good sample decodes through it.
    auto good = Stream(64, 32, 1);
    auto cut = good;
    // Losing the last third leaves the headers readable, so the failure arises in the scan and
    // carries a different text from the junk sample above.
    cut.resize(good.size() - good.size() / 3);
    EXPECT_FALSE(d.Decode(Sample(d, cut), out, 0));
    EXPECT_EQ(d.GetError().text, "Error decoding jpeg");
    EXPECT_TRUE(d.Decode(Sample(d, good), out, 0));
    // GetError keeps describing an earlier failure, so a caller has to go by Decode's return value
    // to learn whether a call succeeded.
    EXPECT_EQ(d.GetError().text, "Error decoding jpeg"); // a success clears nothing
    // A used size beyond the capacity reads only the buffer's own bytes.
    Ptr over = Sample(d, cut);
    over->SetSize(over->GetCapacity() + 100000);
    EXPECT_FALSE(d.Decode(over, out, 0));
    EXPECT_EQ(over->Checksum(), Sample(d, cut)->Checksum());
}

// Records each report; optionally holds the first one until released.
struct Client : CAbsDecoder::CAbsDecoderClient {
    // Guards the fields below once the worker is running. holdFirst is set before the first sample
    // is queued, so that write needs no lock.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<Ptr, std::uint32_t>> reports; // sample, 0 for a result or the error code
    bool holdFirst = false, released = false, inFirst = false;
    std::string threadName;

    // Called by both callbacks after they have recorded a report. It blocks only while exactly one
    // report exists, so later reports pass straight through. Waiting gives up the mutex, which
    // lets the test thread inspect the state and call Release.
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m);
        if (reports.size() == 1 && holdFirst) {
            inFirst = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        }
    }
    void DecoderResult(Ptr const &sample, long, Ptr &output) override
    {
        {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_TRUE(output);
            // Linux limits thread names to 16 bytes including the terminator, so this buffer is
            // large enough for any name.
            char name[16] = {0};
            pthread_getname_np(pthread_self(), name, sizeof name);
            threadName = name;
            reports.emplace_back(sample, 0);
            cv.notify_all();
        }
        Hold();
    }
    void DecoderError(Ptr const &sample, CAbsDecoder::CError const &error) override
    {
        {
            std::lock_guard<std::mutex> lock(m);
            reports.emplace_back(sample, error.code);
            cv.notify_all();
        }
        Hold();
    }
    // The time limit turns a lost report into a test failure instead of an endless wait.
    void WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return reports.size() >= n; }));
    }
    // Returns once the worker is known to be blocked in its first callback; samples queued after
    // that stay in the queue until Release.
    void WaitInFirst()
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inFirst; }));
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
};

TEST(JPEGDecoderThreads, ResultsInQueueOrderOnTheWorker)
{
    Client client;
    CJPEGDecoder d;
    // The 64 zero bytes are no JPEG, so the second report must be error 4. The samples behind it
    // must still decode, in their order and across the change from grey to colour.
    auto const grey = Stream(48, 40, 1), colour = Stream(32, 16, 3), bad = std::vector<unsigned char>(64, 0);
    std::vector<Ptr> samples = {Sample(d, grey), Sample(d, bad), Sample(d, colour), Sample(d, grey), Sample(d, grey)};
    for (Ptr const &s : samples)
        d.DecodeSampleAsync(s, client);
    client.WaitFor(samples.size());
    std::lock_guard<std::mutex> lock(client.m);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(client.reports[i].first, samples[i]) << i;
        EXPECT_EQ(client.reports[i].second, i == 1 ? 4u : 0u) << i;
    }
    EXPECT_EQ(client.threadName, "JPGDecoder");
}

TEST(JPEGDecoderThreads, FlushMarksExactlyOneSample)
{
    Client client;
    client.holdFirst = true;
    CJPEGDecoder d;
    auto const grey = Stream(48, 40, 1);
    std::vector<Ptr> samples;
    for (int i = 0; i < 4; ++i)
        samples.push_back(Sample(d, grey));
    d.DecodeSampleAsync(samples[0], client);
    client.WaitInFirst();
    for (int i = 1; i < 4; ++i)
        d.DecodeSampleAsync(samples[i], client);
    // The sample being reported no longer counts as load; the three behind it do.
    EXPECT_EQ(d.WorkLoad(), 3);
    d.Flush();
    client.Release();
    client.WaitFor(4);
    std::lock_guard<std::mutex> lock(client.m);
    EXPECT_EQ(client.reports[0].second, 0u);
    // The flush strikes the next sample in the queue, which is reported with code 100 instead of
    // being decoded. The two after it decode normally.
    EXPECT_EQ(client.reports[1].second, 100u);
    EXPECT_EQ(client.reports[2].second, 0u);
    EXPECT_EQ(client.reports[3].second, 0u);
}

TEST(JPEGDecoderThreads, FlushWithNothingQueuedClearsAfterTheTimeOut)
{
    Client client;
    CJPEGDecoder d;
    d.Flush();
    // With no sample to mark, the flush request has to lapse by itself. The pause outlasts that
    // time, so the sample queued afterwards must give a result and not code 100.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    Ptr s = Sample(d, Stream(16, 16, 1));
    d.DecodeSampleAsync(s, client);
    client.WaitFor(1);
    std::lock_guard<std::mutex> lock(client.m);
    EXPECT_EQ(client.reports[0].second, 0u);
}

TEST(JPEGDecoderThreads, DestructionReleasesQueuedSamplesWithoutCalls)
{
    Client client;
    client.holdFirst = true;
    auto const grey = Stream(48, 40, 1);
    std::vector<Ptr> samples;
    {
        auto *d = new CJPEGDecoder;
        for (int i = 0; i < 4; ++i)
            samples.push_back(Sample(*d, grey));
        d->DecodeSampleAsync(samples[0], client);
        client.WaitInFirst();
        for (int i = 1; i < 4; ++i)
            d->DecodeSampleAsync(samples[i], client);
        // The delete runs on its own thread because the destructor needs the worker to finish, and
        // the worker is blocked until this thread calls Release. Deleting here directly would
        // deadlock.
        std::thread destroyer([d] { delete d; });
        // The destructor marks the stop at once; the worker sees it when the first report returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client.Release();
        destroyer.join();
    }
    std::lock_guard<std::mutex> lock(client.m);
    EXPECT_EQ(client.reports.size(), 1u);
    // The log holds a reference to the reported sample. Once it is cleared, a count of 1 proves
    // that the samples vector is the sole owner left and the decoder has let go of its queue.
    client.reports.clear();
    for (Ptr const &s : samples)
        EXPECT_EQ(s->ReferenceCount(), 1);
}

} // namespace
