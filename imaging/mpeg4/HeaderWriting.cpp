// Writing the stream header, GOV, VOP and video packet headers in the system's syntax and in the
// standard one, field for field as the decoder's header parsing reads them.
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>
#include <cmath>

namespace {

// Ends the list early where it can: last walks back to the first entry of the closing run of equal
// values, so that value goes out once and a zero byte follows. With positions 60 to 63 equal and
// 59 different, 61 entries are written and then the zero; a matrix of one single value takes two
// bytes. Entries must lie in 1 to 255, because a zero would read as the end mark.
void PutMatrix(CVideoBitWriter &w, std::int32_t const *matrix)
{
    // Zigzag order; the trailing run of equal values is left to the reader's repeat rule.
    int last = 63;
    while (last > 0 && matrix[kZigzagScan[last]] == matrix[kZigzagScan[last - 1]])
        --last;
    for (int i = 0; i <= last; ++i)
        w.PutBits(static_cast<std::uint32_t>(matrix[kZigzagScan[i]]), 8);
    // A list of all 64 entries has no end mark; the reader stops by count.
    if (last < 63)
        w.PutBits(0, 8);
}

} // namespace

// Takes one of two separate layouts and returns the bits it added. The time resolution, word[4],
// gets 15 bits in the Qe10 layout and 16 in the standard one. The interlaced flag is part of this
// header only in the standard layout, so m_VOP.word[20] has to be settled before the call; Qe10
// carries it in the VOP header instead.
std::uint32_t CVideoObjectEncoder::CodeVOLHead()
{
    CVideoBitWriter &w = *m_Writer;
    std::uint32_t const start = w.BitCount();
    bool const qe10 = m_Syntax == StreamSyntax::Qe10;
    bool const packets = m_Layer.packetBits >= 0 || m_Layer.bandWidth > 0 || m_VOL.word[17] != 0;
    std::uint32_t const width = static_cast<std::uint32_t>(m_Layer.width);
    std::uint32_t const height = static_cast<std::uint32_t>(m_Layer.height);
    // Both layouts share this field group. Each matrix has its own presence bit, and neither bit
    // is written when word[19] is zero.
    auto matrices = [&] {
        w.PutBits(static_cast<std::uint32_t>(m_VOL.word[19] ? 1 : 0), 1);
        if (!m_VOL.word[19])
            return;
        w.PutBits(m_VOL.word[20] ? 1 : 0, 1);
        if (m_VOL.word[20])
            PutMatrix(w, m_VOL.IntraMatrix());
        w.PutBits(m_VOL.word[85] ? 1 : 0, 1);
        if (m_VOL.word[85])
            PutMatrix(w, m_VOL.NonIntraMatrix());
    };
    if (qe10) {
        w.PutBits(0x000001, 24);
        w.PutBits(m_Layer.videoObjectId & 31, 8);
        w.PutBits(0x00000120 | (EnhancementLayer() ? 1 : 0), 32);
        w.PutBits(0, 3);
        w.PutBits(0, 2); // rectangular
        w.PutBits(static_cast<std::uint32_t>(m_VOL.word[4]), 15);
        w.PutBits(0, 1);
        w.PutBits(1, 1);
        w.PutBits(width, 13);
        w.PutBits(1, 1);
        w.PutBits(height, 13);
        w.PutBits(m_VOL.word[15] ? 1 : 0, 1); // obmc_disable
        CodeVOLSpriteFields();
        w.PutBits(0, 1);                      // 8-bit
        matrices();
        w.PutBits(1, 1);
        w.PutBits(m_VOL.word[17] ? 1 : 0, 1);
        if (m_VOL.word[17])
            w.PutBits(m_VOL.word[18] ? 1 : 0, 1);
        WriteScalabilityFields();
        w.PutStuffing();
        w.PutBits(0x000001B2, 32);
        w.PutBits(0x0001, 16);
        return w.BitCount() - start;
    }
    // Visual object sequence and visual object, then the video object and its layer.
    w.PutBits(0x000001B0, 32);
    w.PutBits(0xF5, 8);
    w.PutBits(0x000001B5, 32);
    w.PutBits(0, 1);  // no visual object identifier
    w.PutBits(1, 4);  // video
    w.PutBits(0, 1);  // no video signal type
    w.PutStuffing();
    w.PutBits(0x000001, 24);
    w.PutBits(m_Layer.videoObjectId & 31, 8);
    w.PutBits(0x00000120, 32);
    w.PutBits(0, 1);  // random_accessible_vol
    w.PutBits(1, 8);  // simple object type
    w.PutBits(0, 1);  // no layer identifier
    w.PutBits(1, 4);  // square samples
    w.PutBits(1, 1);  // vol_control_parameters
    w.PutBits(1, 2);  // 4:2:0
    w.PutBits(m_VOL.word[285] > 0 ? 0 : 1, 1); // low_delay without B-VOPs
    w.PutBits(0, 1);  // no vbv parameters
    w.PutBits(0, 2);  // rectangular
    // The lone one bits between fields are markers: they break up runs of zeros so that no field
    // values can imitate a start code.
    w.PutBits(1, 1);
    w.PutBits(static_cast<std::uint32_t>(m_VOL.word[4]), 16);
    w.PutBits(1, 1);
    w.PutBits(0, 1);  // fixed_vop_rate
    w.PutBits(1, 1);
    w.PutBits(width, 13);
    w.PutBits(1, 1);
    w.PutBits(height, 13);
    w.PutBits(1, 1);
    w.PutBits(m_VOP.word[20] ? 1 : 0, 1); // interlaced
    w.PutBits(1, 1);                      // obmc_disable
    w.PutBits(0, 1);                      // sprite_enable
    w.PutBits(0, 1);                      // not_8_bit
    matrices();
    w.PutBits(1, 1);                      // complexity_estimation_disable
    // Resync markers are declared usable when a packet size or a bandwidth is set, and also
    // whenever word[17], the next flag, is on.
    w.PutBits(packets ? 0 : 1, 1);        // resync_marker_disable
    w.PutBits(m_VOL.word[17] ? 1 : 0, 1);
    if (m_VOL.word[17])
        w.PutBits(m_VOL.word[18] ? 1 : 0, 1);
    w.PutBits(0, 1); // scalability
    w.PutStuffing();
    return w.BitCount() - start;
}

// Converts a time counted in frames to whole seconds and a remainder in resolution units. At 25
// frames a second and resolution 1000, frame 30 gives second 1 and increment 1200 - 1000 = 200.
// Flooring, not truncating, keeps the remainder non-negative for negative times, and the clamp
// covers the case where rounding makes the two floors disagree.
void CVideoObjectEncoder::SplitTime(std::int32_t frameTime, std::int32_t &second, std::int32_t &increment) const
{
    double const rate = m_VOL.FrameRate();
    std::int32_t const resolution = m_VOL.word[4];
    second = static_cast<std::int32_t>(std::floor(frameTime / rate));
    increment = static_cast<std::int32_t>(std::floor(frameTime * resolution / rate)) - resolution * second;
    increment = std::clamp(increment, 0, resolution - 1);
}

std::int32_t CVideoObjectEncoder::DecoderTime(std::int32_t frameTime) const
{
    // The decoder's VOP time: resolution units in the standard syntax and for interlaced VOPs,
    // sixtieths of a second otherwise.
    std::int32_t s, i;
    SplitTime(frameTime, s, i);
    std::int32_t const resolution = m_VOL.word[4];
    if (m_Syntax == StreamSyntax::Standard || m_VOP.word[20])
        return resolution * s + i;
    // Second 1 and increment 200 at resolution 1000 give 60 + 12 = 72; the fraction is dropped.
    // The 64-bit product keeps 60 * i from overflowing.
    return 60 * s + static_cast<std::int32_t>(60ll * i / resolution);
}

// Has to precede the header of the VOP it introduces: it sets both reference seconds to its own
// time code, and CodeVOPHead counts its modulo bits from them. The stored second is not wrapped at
// 24 hours, though the written hour is.
std::uint32_t CVideoObjectEncoder::CodeGOVHead(std::int32_t frameTime)
{
    CVideoBitWriter &w = *m_Writer;
    std::uint32_t const start = w.BitCount();
    std::int32_t const resolution = m_VOL.word[4];
    std::int32_t const units = static_cast<std::int32_t>(std::floor(frameTime * resolution / m_VOL.FrameRate()));
    std::int32_t const s = std::max(units / resolution, 0);
    w.PutBits(0x000001B3, 32);
    w.PutBits(static_cast<std::uint32_t>((s / 3600) % 24), 5);
    w.PutBits(static_cast<std::uint32_t>((s / 60) % 60), 6);
    w.PutBits(1, 1);
    w.PutBits(static_cast<std::uint32_t>(s % 60), 6);
    w.PutBits(m_VOL.word[285] == 0 ? 1 : 0, 1); // closed_gov
    w.PutBits(0, 1);
    // The fields after the start code make 20 bits, so these four ones complete the third byte,
    // where the standard form uses ordinary stuffing.
    if (m_Syntax == StreamSyntax::Qe10)
        w.PutBits(0xF, 4);
    else
        w.PutStuffing();
    // The reader takes its time base from the time code.
    m_NewerSecond = m_OlderSecond = s;
    return w.BitCount() - start;
}

std::uint32_t CVideoObjectEncoder::CodeVOPHead(int qp)
{
    CVideoBitWriter &w = *m_Writer;
    std::uint32_t const start = w.BitCount();
    int const type = m_VopType;
    std::int32_t second, increment;
    SplitTime(m_FrameTime, second, increment);
    // A B-VOP is coded after the later of its two references, so its seconds count from the older
    // one. If the references lie in seconds 4 and 5, a B-VOP in second 4 writes no modulo bit and
    // one in second 5 writes one. The count and increment are kept in members because
    // WriteVideoPacketHeader repeats them.
    std::int32_t const reference = type == 2 ? m_OlderSecond : m_NewerSecond;
    m_ModuloCount = std::max(second - reference, 0);
    m_Increment = increment;
    // The references move on only after the count was taken from the old values, and a B-VOP
    // leaves them alone.
    if (type != 2) {
        m_OlderSecond = m_NewerSecond;
        m_NewerSecond = second;
    }
    w.PutBits(0x000001B6, 32);
    w.PutBits(static_cast<std::uint32_t>(type), 2);
    for (std::int32_t k = 0; k < m_ModuloCount; ++k)
        w.PutBits(1, 1);
    w.PutBits(0, 1);
    w.PutBits(1, 1);
    w.PutBits(static_cast<std::uint32_t>(increment), m_IncrementBits);
    w.PutBits(1, 1);
    w.PutBits(1, 1); // vop_coded
    if (type == 1)
        w.PutBits(static_cast<std::uint32_t>(m_VopRounding), 1);
    w.PutBits(static_cast<std::uint32_t>(m_IntraDcVlcThr), 3);
    bool const interlaced = m_VOP.word[20] != 0;
    if (m_Syntax == StreamSyntax::Qe10)
        w.PutBits(interlaced ? 1 : 0, 1);
    if (interlaced) {
        w.PutBits(m_VOP.word[21] ? 1 : 0, 1);
        w.PutBits(m_VOP.word[22] ? 1 : 0, 1);
    }
    if (type != 3) // an S-VOP has no quantiser
        w.PutBits(static_cast<std::uint32_t>(qp), 5);
    if (type == 1 || type == 2)
        w.PutBits(static_cast<std::uint32_t>(m_ForwardFCode.fCode), 3);
    if (type == 2)
        w.PutBits(static_cast<std::uint32_t>(m_BackwardFCode.fCode), 3);
    if (EnhancementLayer())
        WriteEnhancementVOPFields();
    // Comes after the last header bit, since it records the current position as the start of the
    // first packet's data.
    InitVideoPackets();
    return w.BitCount() - start;
}

void CVideoObjectEncoder::InitVideoPackets()
{
    m_LastPacketStart = m_Writer->BitCount();
    // At least one bit, as the decoder reads it (a VOP of one macroblock included).
    int const n = m_MBW * m_MBH;
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    m_MBNumberBits = std::max(bits, 1);
    m_PacketCounter = 1;
    m_PacketFirstMB = 0;
    m_PacketIndex = 0;
}

// Expects m_PacketFirstMB to be set and CodeVOPHead to have run for this VOP. The returned count
// includes the stuffing that aligns the marker to a byte.
std::uint32_t CVideoObjectEncoder::WriteVideoPacketHeader(int qp)
{
    CVideoBitWriter &w = *m_Writer;
    std::uint32_t const start = w.BitCount();
    w.PutStuffing();
    int const type = m_VopType;
    // The resync marker is length - 1 zeros and a one. It grows with the motion range so that
    // motion codes cannot imitate it: a P-VOP with fCode 3 uses 19 bits. For a B-VOP with both
    // fCodes at 1 the standard form gives max(16, 17) + 1 = 18 bits and Qe10 gives 17.
    int length = 17;
    if (type == 1)
        length = 16 + m_ForwardFCode.fCode;
    else if (type == 2) {
        int const f = std::max(m_ForwardFCode.fCode, m_BackwardFCode.fCode);
        length = m_Syntax == StreamSyntax::Standard ? std::max(15 + f, 17) + 1 : 16 + f;
    }
    w.PutBits(0, length - 1);
    w.PutBits(1, 1);
    w.PutBits(static_cast<std::uint32_t>(m_PacketFirstMB), m_MBNumberBits);
    w.PutBits(static_cast<std::uint32_t>(qp), 5);
    ++m_PacketCounter;
    // InitVideoPackets starts the counter at 1, so just the first packet header of a VOP repeats
    // the VOP fields, which lets a reader go on if the VOP header was damaged.
    bool const hec = m_PacketCounter == 2;
    w.PutBits(hec ? 1 : 0, 1);
    if (hec) {
        for (std::int32_t k = 0; k < m_ModuloCount; ++k)
            w.PutBits(1, 1);
        w.PutBits(0, 1);
        w.PutBits(1, 1);
        w.PutBits(static_cast<std::uint32_t>(m_Increment), m_IncrementBits);
        w.PutBits(1, 1);
        w.PutBits(static_cast<std::uint32_t>(type), 2);
        w.PutBits(static_cast<std::uint32_t>(m_IntraDcVlcThr), 3);
        if (type == 1 || type == 2)
            w.PutBits(static_cast<std::uint32_t>(m_ForwardFCode.fCode), 3);
        if (type == 2)
            w.PutBits(static_cast<std::uint32_t>(m_BackwardFCode.fCode), 3);
    }
    return w.BitCount() - start;
}

std::uint32_t CVideoObjectEncoder::StartVideoPacket(int column, int row, int qp)
{
    // Macroblocks are numbered row by row. The number must be stored before the header is written,
    // because the header reads it from the member.
    m_PacketFirstMB = row * m_MBW + column;
    ++m_PacketIndex;
    std::uint32_t const bits = WriteVideoPacketHeader(qp);
    // Taken after the header, so a packet's length is measured without its own header bits.
    m_LastPacketStart = m_Writer->BitCount();
    return bits;
}
