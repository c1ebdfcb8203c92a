// Reading the stream header and the GOV/VOP headers, in the system's syntax and in the standard one.
// Every field goes through Field(), so a header cut short is refused rather than read as zeros; values
// the later stages could not take (more warping points than the arrays hold, a time resolution of 0,
// quantisers beyond the escape-width table, an f_code of 0 ...) are refused here too.
#include "imaging/mpeg4/VideoObjectDecoder.h"

#include <algorithm>

// Maps a position in the coded order to a row-by-row index in the 8x8 block: position 2 gives 8,
// the first sample of the second row.
const std::uint8_t kZigzagScan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {
// One more than the position of the highest set bit: the system's increment width.
int Qe10IncrementBits(std::uint32_t resolution)
{
    // 30 gives 5 bits and 32 gives 6, where the standard's rule gives 5 for both. The two widths
    // part at powers of two, so the wrong one would shift every later field of a VOP header.
    int bits = 0;
    while (resolution) {
        ++bits;
        resolution >>= 1;
    }
    return std::clamp(bits, 1, 16);
}

// ceil(log2(resolution)), at least 1: the standard's increment width.
int StandardIncrementBits(std::uint32_t resolution)
{
    // A resolution of 1 needs no bits by the formula, yet one bit is still read for the increment.
    int bits = 0;
    while ((1u << bits) < resolution)
        ++bits;
    return std::max(bits, 1);
}

int SignedThirteen(std::uint32_t v)
{
    // Two's complement in 13 bits, with 0x1000 as the sign: 0x1FFF gives 4095 - 4096 = -1, and
    // 0x1000 gives -4096.
    return (v & 0x1000) ? static_cast<int>(v & 0xFFF) - 4096 : static_cast<int>(v & 0xFFF);
}
} // namespace

// Matches the whole word, case included; on an unknown word the caller's syntax is left as it was.
bool ParseStreamSyntax(std::string const &word, StreamSyntax &syntax)
{
    if (word == "qe10") {
        syntax = StreamSyntax::Qe10;
        return true;
    }
    if (word == "standard") {
        syntax = StreamSyntax::Standard;
        return true;
    }
    return false;
}

CVideoObjectDecoder::CVideoObjectDecoder(CVideoBitReader *reader, StreamSyntax syntax)
    : m_Reader(reader), m_Syntax(syntax)
{
    // The general defaults go in first, so that the values set below stand over them. 5 and 8 are
    // what the layer parsers store when the header carries no precision fields, and 255 is what a
    // VOP without a constant alpha value gets.
    SetParameterDefaults(m_VOL, m_VOP);
    m_VOL.word[8] = 0;
    m_VOL.word[2] = 5;
    m_VOL.word[3] = 8;
    m_VOP.word[11] = 255;
}

// Reads n bits, or sets m_Truncated and returns 0 when fewer are left. The flag stays set until
// one of the header entry points clears it, so callers may read a run of fields and check once at
// the end.
std::uint32_t CVideoObjectDecoder::Field(int n)
{
    if (n <= 0)
        return 0;
    if (m_Reader->BitsRemaining() < static_cast<std::uint64_t>(n)) {
        m_Truncated = true;
        // The leftover bits are dropped, so that a later, shorter field cannot succeed on the tail
        // of a longer one that failed. With 5 bits left, Field(13) empties the reader and a
        // following Field(1) fails too.
        m_Reader->SkipBits(static_cast<std::uint32_t>(std::min<std::uint64_t>(m_Reader->BitsRemaining(), 32)));
        return 0;
    }
    return m_Reader->GetBits(n);
}

// Returns false so that a bool parser can refuse in one statement; the parsers that return a VOP
// status must return kVopRefused themselves.
bool CVideoObjectDecoder::Refuse(std::string why)
{
    m_Error = std::move(why);
    return false;
}

// Leaves the reader on the code byte, behind the 24-bit prefix, and returns 0; -1 means that no
// further start code fits in the data. User data sections are passed over, so callers do not meet
// their code.
int CVideoObjectDecoder::FindNextStartCode()
{
    m_Reader->ByteAlign(0);
    // Each turn consumes a byte or a whole prefix, so the search ends with the data.
    for (;;) {
        while (m_Reader->PeekBits(24) != 1) {
            // A prefix and its code byte take 32 bits together, so with fewer left the search
            // cannot succeed.
            if (m_Reader->BitsRemaining() < 32)
                return -1;
            m_Reader->SkipBits(8);
        }
        if (m_Reader->BitsRemaining() < 32)
            return -1;
        m_Reader->SkipBits(24);
        if (m_Reader->PeekBits(8) != kStartUserData)
            return 0;
    }
}

// Consumes start codes up to and including that of the video object. It can fail without a message
// when only m_Truncated is set; ReadStreamHeader supplies the text then.
bool CVideoObjectDecoder::ReadVideoObjectStartCode()
{
    for (;;) {
        if (FindNextStartCode() != 0)
            return Refuse("no video object start code");
        std::uint32_t const code = m_Reader->PeekBits(8);
        if (code == kStartVisualObjectSequence) {
            // Only the code byte is taken here; whatever follows it is passed over by the next
            // search.
            m_Reader->SkipBits(8);
            continue;
        }
        if (m_Syntax == StreamSyntax::Standard) {
            if (code == kStartVisualObject) {
                m_Reader->SkipBits(8);
                if (Field(1)) { // is_visual_object_identifier
                    m_VisualObjectVerId = static_cast<int>(Field(4));
                    Field(3);
                }
                if (Field(4) != 1) // visual_object_type
                    return Refuse("the visual object is not video");
                continue;
            }
            // Video object codes run from 0x00 to 0x1F. The check stands for the standard syntax
            // only; the other one takes the byte as it comes.
            if (code > 0x1F)
                return Refuse("no video object start code");
        }
        // These two fields are the code byte itself: its upper 3 bits are dropped and its lower 5
        // are the object's number.
        Field(3);
        m_VideoObjectId = Field(5);
        return !m_Truncated;
    }
}

// A leading 0 bit selects the defaults. Otherwise up to 64 values follow in zigzag order, and a 0
// ends the list early, with the last value filling the rest: 8, 17, 0 stores 8 once and 17 in the
// other 63 places. A full list of 64 has no closing 0.
bool CVideoObjectDecoder::ReadMatrix(std::int32_t *matrix, QuantMatrix const &defaults, char const *name)
{
    if (!Field(1)) {
        std::copy(defaults.begin(), defaults.end(), matrix);
        return true;
    }
    std::int32_t last = 0;
    int i = 0;
    for (; i < 64; ++i) {
        std::int32_t const v = static_cast<std::int32_t>(Field(8));
        if (v == 0)
            break;
        matrix[kZigzagScan[i]] = last = v;
    }
    // With no value before the 0 there is nothing to repeat, and the matrix would be left
    // unfilled.
    if (i == 0)
        return Refuse(std::string("the loaded ") + name + " matrix starts with 0");
    for (; i < 64; ++i)
        matrix[kZigzagScan[i]] = last;
    return true;
}

// Finds the layer start code, lets the parser of the chosen syntax fill m_VOL, then checks the
// limits common to both. It clears the error state itself, so it can also be called without
// ReadStreamHeader.
bool CVideoObjectDecoder::ParseVOLHeader()
{
    m_Error.clear();
    m_Truncated = false;
    if (FindNextStartCode() != 0)
        return Refuse("no video object layer start code");
    std::uint32_t const code = Field(8);
    if (m_Syntax == StreamSyntax::Standard && (code < 0x20 || code > 0x2F))
        return Refuse("no video object layer start code");
    bool const ok = m_Syntax == StreamSyntax::Qe10 ? ParseVOLQe10() : ParseVOLStandard();
    if (!ok)
        return false;
    if (m_Truncated)
        return Refuse("the video object layer header is cut short");
    // What the texture stages can take: 8-bit planes, quantisers indexing the 32-entry width table.
    if (m_VOL.word[3] != 8)
        return Refuse("bits_per_pixel " + std::to_string(m_VOL.word[3]) + " (only 8-bit samples are decoded)");
    // This is the width with which vop_quant is read later: 5 bits reach 31 at most, 6 would reach
    // 63.
    if (m_VOL.word[2] < 1 || m_VOL.word[2] > 5)
        return Refuse("quant_precision " + std::to_string(m_VOL.word[2]) + " (quantisers above 31 are not decoded)");
    return true;
}

// The order of the reads is the format: each flag decides whether the fields behind it are
// present, so a read added, dropped or moved shifts all that follow.
bool CVideoObjectDecoder::ParseVOLQe10()
{
    Field(3);
    int const shape = static_cast<int>(Field(2));
    std::uint32_t const resolution = Field(15);
    // The resolution is a divisor when a VOP's time is turned into sixtieths.
    if (resolution == 0)
        return Refuse("vop_time_increment_resolution 0");
    m_VOL.word[4] = static_cast<std::int32_t>(resolution);
    m_TimeIncrementBits = Qe10IncrementBits(resolution);
    Field(1);
    // Every value that the skipped fields would have set gets a fixed one here, so nothing of an
    // earlier layer header stays in these words.
    if (shape == 2) {
        // The writer ends a binary-only header here; the reader follows the writer.
        m_VOL.word[9] = 1;
        m_VOL.word[8] = 1;
        m_VOL.word[15] = 0;
        m_VOL.word[19] = 0;
        m_VOL.word[0] = 0;
        m_VOL.word[280] = 1;
        m_VOL.word[1] = 0;
        m_VOL.word[2] = 5;
        m_VOL.word[3] = 8;
        m_VOL.word[17] = m_VOL.word[18] = 0;
        return true;
    }
    m_VOL.word[9] = 0;
    // Shape 2 has returned above, so 2 is free to stand for the grey-scale shape 3; shapes 0 and 1
    // keep their numbers.
    m_VOL.word[8] = shape == 3 ? 2 : shape;
    // Only a rectangular layer carries its size here. For the other shapes m_Width and m_Height
    // are left alone, and a rectangle can come with each VOP.
    if (shape == 0) {
        std::uint32_t const m1 = Field(1);
        m_Width = static_cast<std::int32_t>(Field(13));
        std::uint32_t const m2 = Field(1);
        m_Height = static_cast<std::int32_t>(Field(13));
        // A marker that is not 1 shows that the reader is out of step with the header, so the
        // sizes read around it cannot be used.
        if (m1 != 1 || m2 != 1)
            return Refuse("size markers are not 1");
        if (m_Width == 0 || m_Height == 0)
            return Refuse("a picture of no samples");
    }
    m_VOL.word[15] = static_cast<std::int32_t>(Field(1));
    m_SpriteUsage = Field(1) != 0;
    if (m_SpriteUsage) {
        std::int32_t const w = static_cast<std::int32_t>(Field(13));
        Field(1);
        std::int32_t const h = static_cast<std::int32_t>(Field(13));
        Field(1);
        // The position is signed while the size is not: left = -16 with w = 64 gives a right edge
        // of 48.
        std::int32_t const left = SignedThirteen(Field(13));
        Field(1);
        std::int32_t const top = SignedThirteen(Field(13));
        Field(1);
        m_SpriteRect = CVideoRect(left, top, left + w, top + h);
        m_WarpingPoints = static_cast<std::int32_t>(Field(6));
        // The 6-bit field can hold up to 63, so the limit must be checked before the point arrays
        // are sized from it.
        if (m_WarpingPoints > 4)
            return Refuse("no_of_sprite_warping_points " + std::to_string(m_WarpingPoints) + " (at most 4)");
        // Two coordinates per point: 4 points take 8 values. Both arrays restart at 0 with each
        // header that has a sprite.
        m_SpriteRefPoints.assign(static_cast<std::size_t>(2 * m_WarpingPoints), 0.0);
        m_SpriteWarpedPoints.assign(static_cast<std::size_t>(2 * m_WarpingPoints), 0.0);
        m_WarpingAccuracy = static_cast<std::int32_t>(Field(2));
        Field(1);
        m_LowLatencySprite = Field(1) != 0;
    }
    m_VOL.word[1] = static_cast<std::int32_t>(Field(1));
    if (m_VOL.word[1]) {
        // Four bits can hold values that the decoder does not take; ParseVOLHeader refuses those
        // after this parser returns.
        m_VOL.word[2] = static_cast<std::int32_t>(Field(4));
        m_VOL.word[3] = static_cast<std::int32_t>(Field(4));
    } else {
        m_VOL.word[2] = 5;
        m_VOL.word[3] = 8;
    }
    if (m_VOL.word[8] == 2)
        m_VOL.word[281] = static_cast<std::int32_t>(Field(1));
    m_VOL.word[19] = static_cast<std::int32_t>(Field(1));
    if (m_VOL.word[19]) {
        if (!ReadMatrix(m_VOL.IntraMatrix(), kDefaultIntraMatrix, "intra") ||
            !ReadMatrix(m_VOL.NonIntraMatrix(), kDefaultNonIntraMatrix, "non-intra"))
            return false;
        if (m_VOL.word[8] == 2) {
            // Grey-scale matrices come whole; a 0 repeats the position before it.
            std::int32_t *const mats[2] = {m_VOL.GreyIntraMatrix(), m_VOL.GreyNonIntraMatrix()};
            QuantMatrix const *const defaults[2] = {&kDefaultIntraMatrix, &kDefaultNonIntraMatrix};
            for (int k = 0; k < 2; ++k) {
                // Word 150 keeps the loaded flag of the grey-scale intra matrix and word 215 that
                // of the non-intra one.
                m_VOL.word[k ? 215 : 150] = static_cast<std::int32_t>(Field(1));
                if (!m_VOL.word[k ? 215 : 150]) {
                    std::copy(defaults[k]->begin(), defaults[k]->end(), mats[k]);
                    continue;
                }
                std::int32_t last = 0;
                for (int i = 0; i < 64; ++i) {
                    std::int32_t v = static_cast<std::int32_t>(Field(8));
                    // Unlike in ReadMatrix, a 0 does not end the list and 64 bytes are read in any
                    // case: 16, 0, 0, 20 stores 16, 16, 16, 20.
                    if (v == 0)
                        v = last;
                    if (v == 0)
                        return Refuse("the loaded grey-scale matrix starts with 0");
                    mats[k][kZigzagScan[i]] = last = v;
                }
            }
        }
    } else {
        // Both matrices are filled even when the header does not ask for them, so values loaded by
        // an earlier header do not linger.
        std::copy(kDefaultIntraMatrix.begin(), kDefaultIntraMatrix.end(), m_VOL.IntraMatrix());
        std::copy(kDefaultNonIntraMatrix.begin(), kDefaultNonIntraMatrix.end(), m_VOL.NonIntraMatrix());
    }
    Field(1);
    m_VOL.word[17] = static_cast<std::int32_t>(Field(1));
    // The second flag is in the stream only when the first is 1; reading it regardless would take
    // a bit of the next field.
    m_VOL.word[18] = m_VOL.word[17] ? static_cast<std::int32_t>(Field(1)) : 0;
    m_VOL.word[0] = static_cast<std::int32_t>(Field(1));
    if (m_VOL.word[0]) {
        Field(5);
        // The stream order of the four factors is words 290, 289, 292, 291, which is not the order
        // of their indices.
        m_VOL.word[290] = static_cast<std::int32_t>(Field(5));
        m_VOL.word[289] = static_cast<std::int32_t>(Field(5));
        m_VOL.word[292] = static_cast<std::int32_t>(Field(5));
        m_VOL.word[291] = static_cast<std::int32_t>(Field(5));
        m_VOL.word[287] = static_cast<std::int32_t>(Field(1));
        if (!m_VOL.word[289] || !m_VOL.word[290] || !m_VOL.word[291] || !m_VOL.word[292])
            return Refuse("a sampling factor of 0");
    }
    m_VOL.word[280] = 1;
    return true;
}

// Fields whose values are not needed are still read, to keep the position. Tools that the decoder
// lacks are refused at their flag, because their extra fields would not be parsed and the rest of
// the header would be misread.
bool CVideoObjectDecoder::ParseVOLStandard()
{
    Field(1);  // random_accessible_vol
    Field(8);  // video_object_type_indication
    // The layer may state its own version; otherwise that of the visual object holds. The version
    // decides below which fields are present and how wide one of them is.
    int verId = m_VisualObjectVerId;
    if (Field(1)) {
        verId = static_cast<int>(Field(4));
        Field(3);
    }
    if (Field(4) == 15) { // aspect_ratio_info: extended
        Field(8);
        Field(8);
    }
    if (Field(1)) { // vol_control_parameters
        Field(2);
        Field(1);
        if (Field(1)) { // vbv_parameters
            // Comma operators evaluate from left to right, so this passes over 79 bits in stream
            // order.
            Field(15), Field(1), Field(15), Field(1), Field(15), Field(1), Field(3), Field(11), Field(1), Field(15),
                Field(1);
        }
    }
    int const shape = static_cast<int>(Field(2));
    if (shape != 0)
        return Refuse("video_object_layer_shape " + std::to_string(shape) + " (only rectangular video is decoded)");
    m_VOL.word[8] = 0;
    m_VOL.word[9] = 0;
    Field(1);
    std::uint32_t const resolution = Field(16);
    if (resolution == 0)
        return Refuse("vop_time_increment_resolution 0");
    m_VOL.word[4] = static_cast<std::int32_t>(resolution);
    m_TimeIncrementBits = StandardIncrementBits(resolution);
    Field(1);
    m_FixedVopRate = Field(1) != 0;
    m_FramePeriod = 0;
    // The fixed period has the same width as a VOP's increment, so m_TimeIncrementBits must be set
    // before it is read.
    if (m_FixedVopRate)
        m_FramePeriod = static_cast<int>(Field(m_TimeIncrementBits));
    std::uint32_t const m1 = Field(1);
    m_Width = static_cast<std::int32_t>(Field(13));
    std::uint32_t const m2 = Field(1);
    m_Height = static_cast<std::int32_t>(Field(13));
    std::uint32_t const m3 = Field(1);
    if (m1 != 1 || m2 != 1 || m3 != 1)
        return Refuse("size markers are not 1");
    if (m_Width == 0 || m_Height == 0)
        return Refuse("a picture of no samples");
    // In this syntax interlacing is declared once for the layer; ParseVOPFields takes it from here
    // and not from the VOP header.
    m_VolInterlaced = Field(1) != 0;
    m_VOL.word[15] = static_cast<std::int32_t>(Field(1));
    // sprite_enable is one bit wide in version 1 and two bits wide in later ones.
    if (Field(verId == 1 ? 1 : 2) != 0)
        return Refuse("sprite_enable (sprites and GMC are not decoded in the standard syntax)");
    if (Field(1))
        return Refuse("not_8_bit (only 8-bit video is decoded in the standard syntax)");
    m_VOL.word[1] = 0;
    m_VOL.word[2] = 5;
    m_VOL.word[3] = 8;
    m_VOL.word[19] = static_cast<std::int32_t>(Field(1));
    if (m_VOL.word[19]) {
        if (!ReadMatrix(m_VOL.IntraMatrix(), kDefaultIntraMatrix, "intra") ||
            !ReadMatrix(m_VOL.NonIntraMatrix(), kDefaultNonIntraMatrix, "non-intra"))
            return false;
    } else {
        std::copy(kDefaultIntraMatrix.begin(), kDefaultIntraMatrix.end(), m_VOL.IntraMatrix());
        std::copy(kDefaultNonIntraMatrix.begin(), kDefaultNonIntraMatrix.end(), m_VOL.NonIntraMatrix());
    }
    // The short circuit matters: version 1 has no such bit, so Field must not be called for it.
    if (verId != 1 && Field(1))
        return Refuse("quarter_sample (quarter-sample motion is not decoded)");
    // The flag is a disable flag: 0 means that an estimation header follows, which is refused.
    if (!Field(1))
        return Refuse("complexity estimation headers are not decoded");
    m_ResyncMarkerDisable = Field(1) != 0;
    m_VOL.word[17] = static_cast<std::int32_t>(Field(1));
    m_VOL.word[18] = m_VOL.word[17] ? static_cast<std::int32_t>(Field(1)) : 0;
    // These two flags exist only in layers whose version is not 1.
    if (verId != 1) {
        if (Field(1))
            return Refuse("newpred_enable (not decoded)");
        if (Field(1))
            return Refuse("reduced_resolution_vop_enable (not decoded)");
    }
    if (Field(1))
        return Refuse("scalability (not decoded in the standard syntax)");
    m_VOL.word[0] = 0;
    m_VOL.word[280] = 1;
    return true;
}

// Looks for one user data section right behind the layer header and takes the escape mode from its
// first two bytes. Without such a section the mode is 0 and only the stuffing has been consumed.
void CVideoObjectDecoder::ReadUserDataEscapeMode()
{
    m_EscapeMode = 0;
    int k = 0;
    m_Reader->PeekStuffing(k);
    m_Reader->SkipBits(static_cast<std::uint32_t>(k));
    // 48 bits cover the 32-bit start code and the two bytes read after it, so the GetBits calls
    // cannot run past the end.
    if (m_Reader->BitsRemaining() >= 48 && m_Reader->PeekBits(32) == 0x000001B2u) {
        m_Reader->SkipBits(32);
        std::uint32_t const b1 = m_Reader->GetBits(8);
        std::uint32_t const b2 = m_Reader->GetBits(8);
        // The first byte must be 0 for the second to count: 00 03 gives mode 3, while 01 03 gives
        // 0.
        m_EscapeMode = b1 == 0 ? static_cast<int>(b2) : 0;
    }
}

// Reads the object start code, the layer header and, in the system's syntax, the escape mode, in
// stream order. The VOP clock is reset only after all this has succeeded.
bool CVideoObjectDecoder::ReadStreamHeader()
{
    m_Error.clear();
    m_Truncated = false;
    // The result must be tested before ParseVOLHeader runs, as that clears both the message and
    // m_Truncated.
    if (!ReadVideoObjectStartCode())
        return m_Error.empty() ? Refuse("the video object start code is cut short") : false;
    if (!ParseVOLHeader())
        return false;
    if (m_Syntax == StreamSyntax::Qe10)
        ReadUserDataEscapeMode();
    m_GovSeen = m_BrokenLink = false;
    m_NewerSecond = m_OlderSecond = 0;
    return true;
}

// Sets the clock from the time code: 1:02:03 gives 3600 + 120 + 3 = 3723. Both reference seconds
// get it, so the next VOP counts from there whatever its type.
bool CVideoObjectDecoder::ParseGOV()
{
    m_GovSeen = true;
    m_BrokenLink = false;
    std::int32_t const hours = static_cast<std::int32_t>(Field(5));
    std::int32_t const minutes = static_cast<std::int32_t>(Field(6));
    Field(1);
    std::int32_t const seconds = static_cast<std::int32_t>(Field(6));
    m_NewerSecond = m_OlderSecond = hours * 3600 + minutes * 60 + seconds;
    std::uint32_t const closed = Field(1);
    std::uint32_t const broken = Field(1);
    // The link counts as broken only for a group that is not closed; with closed = 1 the second
    // flag has no effect.
    m_BrokenLink = closed == 0 && broken == 1;
    return !m_Truncated;
}

// Expects the reader on the code byte behind a start code prefix, where FindNextStartCode leaves
// it. Returns one of the kVop results, with m_Error set when it is kVopRefused.
int CVideoObjectDecoder::ParseVOPHeader()
{
    m_Error.clear();
    m_Truncated = false;
    std::uint32_t code = Field(8);
    if (m_Syntax == StreamSyntax::Qe10) {
        if (code == kStartGroupOfVop) {
            // The result can be ignored: m_Truncated stays set, and ParseVOPFields refuses the VOP
            // for it.
            ParseGOV();
            // Four stuffing bits and the VOP start code, taken as they come.
            Field(4);
            Field(24);
            Field(8);
        }
        // Any other code byte is read as the VOP start code.
    } else {
        // Repeated sequence, object and layer headers stand before key frames: passed over.
        int guard = 0;
        while (code != kStartVop) {
            if (code == kStartGroupOfVop) {
                if (!ParseGOV()) {
                    Refuse("the GOV header is cut short");
                    return kVopRefused;
                }
            } else if (!(code <= 0x2F || code == kStartVisualObjectSequence || code == kStartVisualObject ||
                         code == kStartVisualObjectSequenceEnd)) {
                Refuse("start code " + std::to_string(code) + " where a VOP was expected");
                return kVopRefused;
            }
            // At most 16 headers are passed over before one VOP, which bounds the work on a stream
            // made only of headers.
            if (++guard > 16 || FindNextStartCode() != 0) {
                Refuse("no VOP start code");
                return kVopRefused;
            }
            code = Field(8);
        }
    }
    int const r = ParseVOPFields();
    // A missing field reads 0, so a header that ends just before vop_coded would otherwise pass
    // for a VOP that is not coded.
    if (r != kVopRefused && m_Truncated) {
        Refuse("the VOP header is cut short");
        return kVopRefused;
    }
    return r;
}

// Reads the fields behind the VOP start code into m_VOP and advances the clock. Types 0, 1 and 2
// are I, P and B; 3 is an S-VOP. Which fields exist depends on the layer header, so that must have
// been parsed before.
int CVideoObjectDecoder::ParseVOPFields()
{
    bool const qe10 = m_Syntax == StreamSyntax::Qe10;
    int const type = static_cast<int>(Field(2));
    m_VOP.word[7] = type;
    if (!qe10 && type == 3) {
        Refuse("an S-VOP (sprites and GMC are not decoded in the standard syntax)");
        return kVopRefused;
    }
    // Ends with the data: each '1' consumes a bit and a field past the end reads 0.
    std::int32_t d = 0;
    while (Field(1) == 1)
        ++d;
    // B-VOPs count from the older reference second, the others from the newer. After an I-VOP in
    // second 4 and a P-VOP with d = 1, the pair is 4 and 5, so a B-VOP with d = 0 lies in second
    // 4.
    std::int32_t const second = d + (type == 2 ? m_OlderSecond : m_NewerSecond);
    Field(1);
    std::int32_t const increment = static_cast<std::int32_t>(Field(m_TimeIncrementBits));
    Field(1);
    // The pair is saved before it moves, so the clock as it stood ahead of this VOP remains
    // available.
    m_PrevNewerSecond = m_NewerSecond;
    m_PrevOlderSecond = m_OlderSecond;
    // B-VOPs are not references and leave the pair alone. The update comes before vop_coded is
    // read, so a VOP that is not coded moves the clock as well.
    if (type != 2) {
        m_OlderSecond = m_NewerSecond;
        m_NewerSecond = second;
    }
    m_VopSecond = second;
    m_VopIncrement = increment;
    if (m_Truncated) {
        Refuse("the VOP header is cut short");
        return kVopRefused;
    }
    if (!Field(1)) {
        m_VOP.word[20] = 0;
        return kVopNotCoded;
    }
    // The bit is present only in P-VOPs that carry texture; the value is 0 for all others.
    m_VOP.word[9] = (type == 1 && !BinaryOnly()) ? static_cast<std::int32_t>(Field(1)) : 0;
    std::int32_t const resolution = m_VOL.word[4];
    if (qe10 && AlphaUsage() != 0) {
        // An I-VOP of a layer with a sprite has no rectangle in its header, and m_VOPRect keeps
        // its former value.
        if (!(m_SpriteUsage && type == 0)) {
            std::int32_t const w = static_cast<std::int32_t>(Field(13));
            Field(1);
            std::int32_t const h = static_cast<std::int32_t>(Field(13));
            Field(1);
            std::int32_t const x = SignedThirteen(Field(13));
            Field(1);
            std::int32_t const y = SignedThirteen(Field(13));
            m_VOPRect = CVideoRect(x, y, x + w, y + h);
        }
        if (EnhancementLayer() && EnhancementType() == 1)
            m_BackgroundComposition = Field(1) != 0;
        m_VOL.word[12] = static_cast<std::int32_t>(Field(1));
        m_VOP.word[11] = Field(1) ? static_cast<std::int32_t>(Field(8)) : 255;
        // This value lasts only for a binary-only VOP, which returns below; for the others word 27
        // is set again near the end.
        m_VOP.word[27] = type != 0 ? 1 : 0;
    }
    if (BinaryOnly()) {
        // A binary-only VOP has no quantiser or f_code fields, so fixed values stand in for them.
        m_VOP.word[0] = m_VOP.word[1] = m_VOP.word[2] = 10;
        m_VOP.word[13] = m_VOP.word[16] = 1;
        m_VOP.word[20] = 0;
        // Time in sixtieths of a second: second 2 and increment 15 at resolution 30 give 120 + 30
        // = 150. The division rounds down.
        m_VOPTime = 60 * second + static_cast<std::int32_t>(60ll * increment / resolution);
        return kVopCoded;
    }
    m_VOP.word[8] = static_cast<std::int32_t>(Field(3));
    bool const interlaced = qe10 ? Field(1) != 0 : m_VolInterlaced;
    m_VOP.word[20] = interlaced ? 1 : 0;
    if (interlaced) {
        m_VOP.word[21] = static_cast<std::int32_t>(Field(1));
        m_VOP.word[22] = static_cast<std::int32_t>(Field(1));
    } else {
        // Cleared so that the choice of an earlier interlaced VOP does not carry over; word 21
        // keeps its old value.
        m_VOP.word[22] = 0;
    }
    // The standard's direct mode needs times in resolution units; the system keeps its sixtieths.
    if (!qe10 || interlaced)
        m_VOPTime = resolution * second + increment;
    else
        m_VOPTime = 60 * second + static_cast<std::int32_t>(60ll * increment / resolution);

    int const qBits = m_VOL.word[2];
    // Fills three neighbouring words from one 3-bit field: the code itself, its scale above and
    // its range below. A code of 2 at word 13 stores 2 in word 14 and 64 in word 12. A 0 stores
    // zeros and returns false.
    auto fcode = [&](int word) {
        std::int32_t const f = static_cast<std::int32_t>(Field(3));
        m_VOP.word[word] = f;
        m_VOP.word[word + 1] = f > 0 ? 1 << (f - 1) : 0;
        m_VOP.word[word - 1] = f > 0 ? 16 << f : 0;
        return f != 0;
    };
    bool fcodesOk = true;
    // Starts at 1 because an S-VOP reads no quantiser here and must still pass the check for 0
    // below.
    std::int32_t quant = 1;
    switch (type) {
    case 0:
        quant = static_cast<std::int32_t>(Field(qBits));
        m_VOP.word[0] = m_VOP.word[1] = quant;
        if (AlphaUsage() == 2)
            m_VOP.word[3] = static_cast<std::int32_t>(Field(6));
        // An I-VOP carries no f_codes; both are set to 1, so values of an earlier VOP do not
        // remain.
        m_VOP.word[13] = m_VOP.word[16] = 1;
        break;
    case 1:
        quant = static_cast<std::int32_t>(Field(qBits));
        m_VOP.word[1] = quant;
        if (AlphaUsage() == 2)
            m_VOP.word[4] = static_cast<std::int32_t>(Field(6));
        fcodesOk = fcode(13);
        m_VOP.word[16] = 1;
        break;
    case 2:
        quant = static_cast<std::int32_t>(Field(qBits));
        m_VOP.word[1] = m_VOP.word[2] = quant;
        if (AlphaUsage() == 2)
            m_VOP.word[5] = static_cast<std::int32_t>(Field(6));
        fcodesOk = fcode(13);
        // The call stands to the left of && so that the second f_code is read even when the first
        // was 0; otherwise the fields after it would be read from the wrong place.
        fcodesOk = fcode(16) && fcodesOk;
        break;
    default:
        break;
    }
    // Past the end of the data a field reads 0 too. Leaving that case out here lets ParseVOPHeader
    // report a header cut short instead of a bad quantiser.
    if (!m_Truncated && quant == 0) {
        Refuse("vop_quant 0");
        return kVopRefused;
    }
    if (!m_Truncated && !fcodesOk) {
        Refuse("vop_fcode 0");
        return kVopRefused;
    }
    m_VOP.word[27] = 1;
    // The bit is present only in base-layer VOPs with alpha that are not I-VOPs; everywhere else
    // the 1 set above stands.
    if (qe10 && !EnhancementLayer() && AlphaUsage() != 0 && type != 0)
        m_VOP.word[27] = static_cast<std::int32_t>(Field(1));
    if (qe10 && EnhancementLayer()) {
        if (EnhancementType() == 1) {
            m_LoadBackwardShape = Field(1) != 0;
            if (m_LoadBackwardShape) {
                // The background shapes would be decoded as binary-only VOPs here.
                Refuse("background shapes of an enhancement layer are not decoded");
                return kVopRefused;
            }
            m_LoadForwardShape = Field(1) != 0;
            if (m_LoadForwardShape) {
                Refuse("background shapes of an enhancement layer are not decoded");
                return kVopRefused;
            }
        }
        m_VOP.word[24] = static_cast<std::int32_t>(Field(2));
    }
    return kVopCoded;
}
