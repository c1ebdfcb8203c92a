#pragma once
// The re-compression stages of the copy tool: a feeder thread body that decodes each lens frame
// of a stream to a bitmap, codes it with a libavcodec compressor and hands packets of the coded
// frames, in input order, to the packet pipeline.
#include "container/file/LensFrameHolder.h"
#include "container/file/VRIX.h"
#include "container/tools/PacketPipeline.h"
#include "imaging/FrameDecoder.h"
#include "imaging/VideoCompressors.h"
#include "imaging/bitmap/BitmapHolder.h"

#include <boost/function.hpp>

#include <cstdint>
#include <map>

namespace Vrix {

// The lens frame as a bitmap, decoded as JPEG planes; empty when it does not decode.
BitmapHolder DecodeLensFrameForCompression(VrixPacketPtr const &packet);
void LogUndecodableFrame(VrixPacketPtr const &packet);
void LogUndecodableFrameCodedAsLast(VrixPacketPtr const &packet);

// A bitmap the own MPEG-4 compressor takes: 24- and 32-bit ones as they are, 8-bit grey ones
// expanded to 24 bits; empty for anything else.
BitmapHolder BitmapForMPEG4Compressor(BitmapHolder const &bitmap);

// Packet flags of a coded picture of the given libavcodec picture type.
inline std::uint8_t FlagsOfPictureType(int type) { return type == 1 ? 0 : type == 2 ? 2 : 3; }

template <class Compressor>
class VrixFrameFFMPEGCompressor
{
public:
    explicit VrixFrameFFMPEGCompressor(Compressor const &compressor)
        : m_compressor(compressor), m_inCount(0), m_outCount(0)
    {
    }

    // An input packet codes its frame; null drains one the encoder held back. Gives the next
    // output packet in input order once its coded data is in, else null.
    VrixPacketPtr operator()(VrixPacketPtr const &input)
    {
        FFMPEGCompressorResult coded;
        if (input) {
            BitmapHolder bitmap = DecodeLensFrameForCompression(input);
            if (!bitmap.Valid()) {
                // Dropped, not left pending: a pending packet that never completes would hold
                // back every later frame of the stream.
                LogUndecodableFrame(input);
                return Next();
            }
            VrixPacketPtr out(new VrixPacket(input->GetStreamID(), input->GetPresentationTime(),
                                             input->GetDuration(), 0, ManagedBufferPtrType()));
            // Counted as the encoder counts: only the pictures it is given.
            m_pending[m_inCount] = out;
            ++m_inCount;
            if (!m_compressor.isInitialized())
                m_compressor.initialize(bitmap.GetInfoHeader());
            coded = m_compressor(bitmap.GetInfoHeader());
        } else {
            coded = m_compressor(nullptr);
        }
        ManagedBufferPtrType bytes = boost::tuples::get<0>(coded);
        m_lastCoded = !bytes.empty();
        if (!bytes.empty()) {
            typename std::map<std::uint32_t, VrixPacketPtr>::iterator it =
                m_pending.find(static_cast<std::uint32_t>(boost::tuples::get<1>(coded)));
            if (it != m_pending.end()) {
                it->second->SetPayload(PackageMPEGVideoData(local::eRGB, bytes));
                it->second->SetPacketFlags(FlagsOfPictureType(boost::tuples::get<2>(coded)));
            }
        }
        return Next();
    }

    // Frames waiting for coded data.
    std::size_t Pending() const { return m_pending.size(); }
    // Whether the last call had coded bytes back: a drain goes on while the encoder gives any.
    bool LastCallCoded() const { return m_lastCoded; }

private:
    VrixPacketPtr Next()
    {
        typename std::map<std::uint32_t, VrixPacketPtr>::iterator it = m_pending.find(m_outCount);
        if (it == m_pending.end() || it->second->GetPayloadSize() == 0)
            return VrixPacketPtr();
        VrixPacketPtr out = it->second;
        m_pending.erase(it);
        ++m_outCount;
        return out;
    }

    Compressor m_compressor;
    std::uint32_t m_inCount;
    std::uint32_t m_outCount;
    std::map<std::uint32_t, VrixPacketPtr> m_pending;
    bool m_lastCoded = false;
};

// One packet in, its coded packet out, for the own MPEG-4 codec, which codes exactly the frame it
// is given. A frame that does not decode is coded as the last one that did (the encoder's schedule
// and the B-frames around it need a picture in its place); the copy tool gives the range's first
// bitmap to start with.
template <class Compressor>
class VrixFrameMPEGCompressor
{
public:
    VrixFrameMPEGCompressor(Compressor const &compressor, BitmapHolder const &first)
        : m_compressor(compressor), m_last(first)
    {
    }

    VrixPacketPtr operator()(VrixPacketPtr const &input)
    {
        if (!input || !m_compressor.isInitialized())
            return VrixPacketPtr();
        BitmapHolder bitmap = BitmapForMPEG4Compressor(DecodeLensFrameForCompression(input));
        if (bitmap.Valid())
            m_last = bitmap;
        else
            LogUndecodableFrameCodedAsLast(input);
        if (!m_last.Valid())
            return VrixPacketPtr();
        typename Compressor::result_type coded = m_compressor(m_last.GetInfoHeader());
        if (coded.first.empty())
            return VrixPacketPtr();
        return VrixPacketPtr(new VrixPacket(input->GetStreamID(), input->GetPresentationTime(), input->GetDuration(),
                                            coded.second ? 0 : 3, PackageMPEGVideoData(local::eRGB, coded.first)));
    }

private:
    Compressor m_compressor;
    BitmapHolder m_last;
};

// Feeds the own codec in its coding order: the first packet, then per group the anchor (up to
// spacing packets on, or the last packet) before the packets shown ahead of it; the sink gets
// every packet in input order. Cancel is tested before each group.
template <class Iterator, class FrameCompressor, class Sink>
class mpeg_feeder_thread
{
public:
    mpeg_feeder_thread(std::uint32_t spacing, Iterator const &begin, Iterator const &end,
                       FrameCompressor const &compressor, Sink const &sink, boost::function<bool()> const &cancel)
        : m_spacing(spacing < 1 ? 1 : spacing), m_current(begin), m_end(end), m_compressor(compressor), m_sink(sink),
          m_cancel(cancel)
    {
    }

    void operator()()
    {
        if (m_current == m_end)
            return;
        Hand(m_compressor(*m_current));
        Iterator cur = m_current;
        ++cur;
        while (cur != m_end) {
            if (m_cancel && m_cancel())
                break;
            Iterator const first = cur;
            Iterator anchor = cur;
            // Packets from cur to the last one, the last not counted, up to the spacing.
            Iterator probe = cur;
            ++probe;
            for (std::uint32_t step = 0; step < m_spacing && probe != m_end; ++step) {
                ++anchor;
                ++probe;
            }
            bool const lastOne = probe == m_end;
            VrixPacketPtr const held = m_compressor(*anchor);
            for (Iterator k = first; k != anchor; ++k)
                Hand(m_compressor(*k));
            Hand(held);
            if (lastOne)
                break;
            cur = anchor;
            ++cur;
        }
    }

private:
    void Hand(VrixPacketPtr const &packet)
    {
        if (packet)
            m_sink(packet);
    }

    std::uint32_t m_spacing;
    Iterator m_current;
    Iterator m_end;
    FrameCompressor m_compressor;
    Sink m_sink;
    boost::function<bool()> m_cancel;
};

template <class Iterator, class FrameCompressor, class Sink>
class ffmpeg_feeder_thread
{
public:
    ffmpeg_feeder_thread(Iterator const &begin, Iterator const &end, FrameCompressor const &compressor,
                         Sink const &sink, boost::function<bool()> const &cancel)
        : m_current(begin), m_end(end), m_compressor(compressor), m_sink(sink), m_cancel(cancel)
    {
    }

    void operator()()
    {
        NameCurrentThread("_ffmpeg_thread");
        if (m_current == m_end)
            return;
        while (m_current != m_end) {
            if (m_cancel && m_cancel())
                break;
            VrixPacketPtr in = *m_current;
            if (VrixPacketPtr out = m_compressor(in))
                m_sink(out);
            ++m_current;
        }
        // The encoder may give out a later anchor before the frames shown ahead of it: the
        // drain ends when neither a packet leaves nor coded bytes come back.
        for (;;) {
            VrixPacketPtr out = m_compressor(VrixPacketPtr());
            if (out)
                m_sink(out);
            else if (!m_compressor.LastCallCoded())
                break;
        }
    }

private:
    Iterator m_current;
    Iterator m_end;
    FrameCompressor m_compressor;
    Sink m_sink;
    boost::function<bool()> m_cancel;
};

} // namespace Vrix
