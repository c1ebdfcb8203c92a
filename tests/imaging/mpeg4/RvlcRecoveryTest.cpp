// Reversible texture read from both ends: the reversed code words, events read backward against the
// same events read forward, and data-partitioned streams of our encoder with damaged texture, which
// decode with what both readings hold and drop only the macroblocks in between.
#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/RvlcDecoding.h"
#include "imaging/mpeg4/VideoDecodeSession.h"
#include "imaging/mpeg4/VlcTables.h"

#include "StreamBits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

namespace {

std::string Reverse(std::string s)
{
    return std::string(s.rbegin(), s.rend());
}

std::map<int, std::string> Words(int slot)
{
    std::map<int, std::string> words;
    for (const VlcCodeRecord *r = VlcCodeTable(slot); r->code != nullptr; ++r)
        words[r->symbol] = r->code;
    return words;
}

TEST(RvlcBackward, ReversedWordsAreAPrefixCodeAndKeepTheirLastFlag)
{
    for (bool intra : {false, true}) {
        std::map<int, std::string> const words = Words(intra ? kVlcRvlcIntra : kVlcRvlcInter);
        ASSERT_EQ(words.size(), 170u);
        for (auto const &[symbol, word] : words) {
            std::string const r = Reverse(word);
            std::uint32_t v = 0;
            for (char c : r)
                v = (v << 1) | (c == '1' ? 1u : 0u);
            EXPECT_EQ(RvlcReversedSymbol(intra, v, static_cast<int>(r.size())), symbol) << word;
            for (auto const &[other, w2] : words) {
                if (other != symbol) {
                    EXPECT_NE(Reverse(w2).compare(0, r.size(), r), 0) << word << " is a suffix of " << w2;
                }
            }
        }
    }
    // Reading backward finds a block's end before it knows the block: a word must say last alike
    // whether the intra or the inter table reads it.
    std::map<int, std::string> const intra = Words(kVlcRvlcIntra), inter = Words(kVlcRvlcInter);
    std::map<std::string, int> interLast;
    for (auto const &[symbol, word] : inter)
        interLast[word] = symbol >= 103 && symbol < 169;
    for (auto const &[symbol, word] : intra) {
        ASSERT_EQ(interLast.count(word), 1u) << word;
        EXPECT_EQ(interLast[word], symbol >= 103 && symbol < 169) << word;
    }
}

// Random events of a few blocks, coded in either escape layout, read forward and backward.
TEST(RvlcBackward, EventsReadBackwardEqualThoseReadForward)
{
    std::mt19937 rng(40);
    for (RvlcEscape escape : {RvlcEscape::Qe10, RvlcEscape::Standard}) {
        for (bool intra : {false, true}) {
            std::map<int, std::string> const words = Words(intra ? kVlcRvlcIntra : kVlcRvlcInter);
            for (int trial = 0; trial < 200; ++trial) {
                mpeg4test::Bits bits;
                bits.Put("1011"); // bits before the partition
                std::vector<RvlcCodedEvent> events;
                int escapes = 0;
                int const count = 1 + static_cast<int>(rng() % 40);
                for (int k = 0; k < count; ++k) {
                    RvlcCodedEvent e;
                    e.last = static_cast<std::int8_t>(rng() % 4 == 0 || k == count - 1);
                    int const symbol = static_cast<int>(rng() % 175); // beyond 168: escaped
                    RvlcEvent tabled;
                    bool const escaped = symbol > 168 || !RvlcSymbolEvent(intra, symbol, tabled);
                    if (escaped) {
                        e.run = static_cast<std::int8_t>(rng() % 64);
                        int const limit = escape == RvlcEscape::Qe10 ? 127 : 2047;
                        e.level = static_cast<std::int16_t>(1 + rng() % limit);
                        bits.Put(words.at(169).c_str()).Put(1, 1).Put(static_cast<std::uint32_t>(e.last), 1);
                        bits.Put(static_cast<std::uint32_t>(e.run), 6);
                        if (escape == RvlcEscape::Standard)
                            bits.Put(1, 1).Put(static_cast<std::uint32_t>(e.level), 11).Put(1, 1);
                        else
                            bits.Put(static_cast<std::uint32_t>(e.level), 7);
                        bits.Put(words.at(169).c_str());
                        ++escapes;
                    } else {
                        // A tabled event keeps its own last flag.
                        e.last = static_cast<std::int8_t>(tabled.last);
                        e.run = static_cast<std::int8_t>(tabled.run);
                        e.level = static_cast<std::int16_t>(tabled.level);
                        bits.Put(words.at(symbol).c_str());
                    }
                    bool const negative = rng() % 2 != 0;
                    bits.Put(negative ? 1 : 0, 1);
                    if (negative)
                        e.level = static_cast<std::int16_t>(-e.level);
                    events.push_back(e);
                }
                std::uint64_t const end = bits.BitCount();
                bits.Put("0111");
                std::vector<std::uint8_t> const data = bits.Data();

                CVideoBitReader reader(data.data(), static_cast<std::uint32_t>(data.size()));
                auto set = BuildDecoderSet(&reader);
                reader.SkipBits(4);
                std::string error;
                for (RvlcCodedEvent const &e : events) {
                    RvlcCodedEvent f;
                    ASSERT_TRUE(ReadRvlcEvent((*set)[intra ? kVlcRvlcIntra : kVlcRvlcInter], reader, intra, escape,
                                              8, f, error))
                        << error;
                    EXPECT_EQ(f.last, e.last);
                    EXPECT_EQ(f.run, e.run);
                    EXPECT_EQ(f.level, e.level);
                }
                CRvlcBackwardReader back(data.data(), 4, end);
                for (auto it = events.rbegin(); it != events.rend(); ++it) {
                    RvlcCodedEvent b;
                    ASSERT_TRUE(back.ReadEvent(intra, escape, 8, b, error)) << error;
                    EXPECT_EQ(b.last, it->last);
                    EXPECT_EQ(b.run, it->run);
                    EXPECT_EQ(b.level, it->level);
                }
                EXPECT_EQ(back.Position(), 4u);
                RvlcCodedEvent none;
                EXPECT_FALSE(back.ReadEvent(intra, escape, 8, none, error)) << "nothing before the partition";
                (void)escapes;
            }
        }
    }
}

TEST(RvlcBackward, MalformedEscapesAreErrors)
{
    std::string const esc = Words(kVlcRvlcInter).at(169);
    struct Case {
        char const *what;
        RvlcEscape escape;
        std::string bits;
    } const cases[] = {
        // escape, 1, last, run, 1, level, 1, escape, sign
        {"standard, second marker 0", RvlcEscape::Standard,
         esc + "1" + "1" + "000011" + "1" + "00001100100" + "0" + esc + "0"},
        {"standard, first marker 0", RvlcEscape::Standard,
         esc + "1" + "1" + "000011" + "0" + "00001100100" + "1" + esc + "0"},
        {"no opening escape", RvlcEscape::Qe10, std::string("11") + "1" + "1" + "000011" + "1100100" + esc + "0"},
    };
    for (Case const &c : cases) {
        mpeg4test::Bits bits;
        bits.Put(c.bits.c_str());
        std::vector<std::uint8_t> const data = bits.Data();
        CRvlcBackwardReader back(data.data(), 0, c.bits.size());
        RvlcCodedEvent e;
        std::string error;
        EXPECT_FALSE(back.ReadEvent(false, c.escape, 8, e, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// ------------------------------------------------------------------------------ damaged streams

struct Frame {
    int width = 176, height = 144;
    std::vector<std::uint8_t> y, u, v;
};

// A textured picture moving by a few samples a frame, so that P macroblocks carry residuals.
std::vector<Frame> MovingClip(int frames)
{
    std::vector<Frame> clip(static_cast<std::size_t>(frames));
    std::mt19937 rng(7);
    std::vector<std::uint8_t> texture(512 * 512);
    for (auto &t : texture)
        t = static_cast<std::uint8_t>(rng());
    for (int f = 0; f < frames; ++f) {
        Frame &p = clip[static_cast<std::size_t>(f)];
        p.y.resize(176 * 144);
        p.u.assign(88 * 72, 0);
        p.v.assign(88 * 72, 0);
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 176; ++x) {
                int const sx = x + 3 * f, sy = y + 2 * f;
                int const smooth = (sx * 3 + sy * 2) & 255;
                p.y[static_cast<std::size_t>(y * 176 + x)] =
                    static_cast<std::uint8_t>((smooth + texture[static_cast<std::size_t>((sy % 512) * 512 + sx % 512)] / 4) & 255);
            }
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 88; ++x) {
                p.u[static_cast<std::size_t>(y * 88 + x)] = static_cast<std::uint8_t>(64 + ((x + f) & 63));
                p.v[static_cast<std::size_t>(y * 88 + x)] = static_cast<std::uint8_t>(96 + ((y + f) & 63));
            }
    }
    return clip;
}

std::vector<std::uint8_t> EncodeClip(StreamSyntax syntax, std::vector<Frame> const &clip, std::string &error)
{
    QeltaCodec codec;
    codec.SetStreamSyntax(syntax);
    codec.SetVideoPacketBits(12000);
    QeltaCodecParameters &p = *codec.GetParameterBlock();
    p.SetVideoObjectCount(1);
    p.frameWidth = 176;
    p.frameHeight = 144;
    p.lastFrame = static_cast<std::uint32_t>(clip.size() - 1);
    p.govPeriod[0] = 15;
    p.frameRate[0][0] = 30;
    p.searchBandWidth = 0;
    p.quantiserI[0][0] = p.quantiserP[0][0] = p.quantiserB[0][0] = 3;
    p.bVOPsBetweenAnchors[0] = 0;
    p.pVOPsBetweenIVOPs[0] = static_cast<int>(clip.size());
    p.dataPartitioned[0][0] = true;
    p.reversibleVlc[0][0] = true;
    std::uint8_t const *header = nullptr;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> stream;
    if (!codec.EncodeBegin(nullptr, &header, &length)) {
        error = codec.Error();
        return stream;
    }
    stream.assign(header, header + length);
    std::vector<std::uint8_t> out(176 * 144 * 4);
    std::uint32_t frame = codec.CurrentFrame();
    for (std::size_t n = 0; frame != QeltaCodec::kNoFrame && n <= clip.size(); ++n) {
        Frame const &s = clip.at(frame);
        if (!codec.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), 176, 88, out.data(),
                                   static_cast<std::uint32_t>(out.size()), &length, &frame)) {
            error = codec.Error();
            return {};
        }
        stream.insert(stream.end(), out.begin(), out.begin() + length);
    }
    return stream;
}

struct Decoded {
    std::vector<CDecodedPicture> pictures; // each VOP as decoded, in coding order
    std::vector<std::vector<CVideoObjectDecoder::TexturePartition>> partitions;
    std::vector<int> concealed;
    std::string error;
};

// Decodes the frames of `stream`, frame `damaged` replaced by `bad`.
Decoded DecodeClip(StreamSyntax syntax, std::vector<std::uint8_t> const &stream, std::size_t damaged = SIZE_MAX,
                   std::vector<std::uint8_t> const &bad = {})
{
    Decoded d;
    ElementaryStreamCut const cut = CutElementaryStream(stream.data(), stream.size());
    CVideoDecodeSession session(syntax);
    if (!session.Open(stream.data(), cut.headerLength)) {
        d.error = session.Error();
        return d;
    }
    std::vector<CDecodedPicture const *> out;
    for (std::size_t f = 0; f < cut.frames.size(); ++f) {
        out.clear();
        bool const ok = f == damaged ? session.DecodeFrame(bad.data(), bad.size(), out)
                                     : session.DecodeFrame(stream.data() + cut.frames[f].first, cut.frames[f].second, out);
        if (!ok) {
            d.error = "frame " + std::to_string(f) + ": " + session.Error();
            return d;
        }
        d.pictures.push_back(*session.Decoder()->NewerAnchor());
        d.partitions.push_back(session.Decoder()->TexturePartitions());
        d.concealed.push_back(session.Decoder()->ConcealedMacroblocks());
    }
    return d;
}

bool SameMacroblock(CDecodedPicture const &a, CDecodedPicture const &b, int mbx, int mby)
{
    for (int y = 0; y < 16; ++y)
        if (std::memcmp(&a.y[static_cast<std::size_t>((mby * 16 + y) * a.lumaStride + mbx * 16)],
                        &b.y[static_cast<std::size_t>((mby * 16 + y) * b.lumaStride + mbx * 16)], 16) != 0)
            return false;
    for (int y = 0; y < 8; ++y)
        for (int k = 1; k < 3; ++k)
            if (std::memcmp(&a.Plane(k)[static_cast<std::size_t>((mby * 8 + y) * a.chromaStride + mbx * 8)],
                            &b.Plane(k)[static_cast<std::size_t>((mby * 8 + y) * b.chromaStride + mbx * 8)], 8) != 0)
                return false;
    return true;
}

// Flips one bit of the texture of a middle packet, at several places, in an I-VOP and a P-VOP of
// both syntaxes. Whatever the reading notices, the frame decodes; only the damaged packet's
// macroblocks may differ, and of those only the dropped ones and (through intra prediction from
// them) the intra ones after them.
TEST(RvlcRecovery, DamagedTextureKeepsWhatBothReadingsHold)
{
    std::vector<Frame> const clip = MovingClip(4);
    for (StreamSyntax syntax : {StreamSyntax::Standard, StreamSyntax::Qe10}) {
        SCOPED_TRACE(syntax == StreamSyntax::Qe10 ? "qe10" : "standard");
        std::string error;
        std::vector<std::uint8_t> const stream = EncodeClip(syntax, clip, error);
        ASSERT_FALSE(stream.empty()) << error;
        Decoded const clean = DecodeClip(syntax, stream);
        ASSERT_TRUE(clean.error.empty()) << clean.error;
        ASSERT_EQ(clean.pictures.size(), clip.size());
        ElementaryStreamCut const cut = CutElementaryStream(stream.data(), stream.size());
        int recoveredBackward = 0, noticed = 0;
        for (std::size_t frame : {std::size_t{0}, std::size_t{2}}) {
            auto const &spans = clean.partitions[frame];
            ASSERT_GE(spans.size(), 3u) << "frame " << frame << " has too few packets";
            EXPECT_EQ(clean.concealed[frame], 0);
            auto const &span = spans[spans.size() / 2];
            ASSERT_NE(span.end, UINT64_MAX);
            ASSERT_GT(span.end, span.begin + 64);
            for (double at : {0.1, 0.3, 0.5, 0.7, 0.9}) {
                SCOPED_TRACE("frame " + std::to_string(frame) + ", bit at " + std::to_string(at));
                std::vector<std::uint8_t> bad(stream.begin() + static_cast<std::ptrdiff_t>(cut.frames[frame].first),
                                              stream.begin() + static_cast<std::ptrdiff_t>(cut.frames[frame].first +
                                                                                           cut.frames[frame].second));
                std::uint64_t const bit = span.begin + static_cast<std::uint64_t>((span.end - span.begin) * at);
                bad[bit / 8] = static_cast<std::uint8_t>(bad[bit / 8] ^ (0x80 >> (bit % 8)));
                Decoded const d = DecodeClip(syntax, stream, frame, bad);
                ASSERT_TRUE(d.error.empty()) << d.error;
                ASSERT_EQ(d.pictures.size(), clip.size());
                auto const &hit = d.partitions[frame][spans.size() / 2];
                if (hit.droppedFirst < 0) {
                    EXPECT_EQ(d.concealed[frame], 0);
                    continue; // a change no reading can see (a sign, a level of another word)
                }
                ++noticed;
                EXPECT_EQ(d.concealed[frame], hit.droppedLast - hit.droppedFirst + 1);
                int const first = span.firstMacroblock, last = first + span.macroblocks - 1;
                EXPECT_GE(hit.droppedFirst, first);
                EXPECT_LE(hit.droppedLast, last);
                CDecodedPicture const &a = d.pictures[frame], &b = clean.pictures[frame];
                int const mbw = (a.width + 15) / 16, count = mbw * ((a.height + 15) / 16);
                for (int k = 0; k < count; ++k) {
                    bool const inPacket = k >= first && k <= last;
                    bool const same = SameMacroblock(a, b, k % mbw, k / mbw);
                    if (!inPacket || k < hit.droppedFirst) {
                        EXPECT_TRUE(same) << "macroblock " << k;
                    } else if (k > hit.droppedLast && frame != 0) {
                        EXPECT_TRUE(same) << "macroblock " << k << " read backward";
                    }
                }
                recoveredBackward += last - hit.droppedLast;
            }
        }
        EXPECT_GE(noticed, 4) << "most flips in the texture should be noticed";
        EXPECT_GT(recoveredBackward, 0);
    }
}

// A partition cut short or overwritten with words that read: the frame still decodes, and the
// frames after it too.
TEST(RvlcRecovery, OverwrittenTextureDecodesAndTheStreamGoesOn)
{
    std::vector<Frame> const clip = MovingClip(4);
    std::string error;
    std::vector<std::uint8_t> const stream = EncodeClip(StreamSyntax::Standard, clip, error);
    ASSERT_FALSE(stream.empty()) << error;
    Decoded const clean = DecodeClip(StreamSyntax::Standard, stream);
    ASSERT_TRUE(clean.error.empty()) << clean.error;
    ElementaryStreamCut const cut = CutElementaryStream(stream.data(), stream.size());
    for (std::size_t frame : {std::size_t{0}, std::size_t{1}}) {
        auto const &span = clean.partitions[frame][1];
        for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
            std::vector<std::uint8_t> bad(stream.begin() + static_cast<std::ptrdiff_t>(cut.frames[frame].first),
                                          stream.begin() + static_cast<std::ptrdiff_t>(cut.frames[frame].first +
                                                                                       cut.frames[frame].second));
            std::size_t const from = static_cast<std::size_t>(span.begin / 8) + 2;
            std::size_t const to = std::min<std::size_t>(from + 6, static_cast<std::size_t>(span.end / 8) - 1);
            std::fill(bad.begin() + static_cast<std::ptrdiff_t>(from), bad.begin() + static_cast<std::ptrdiff_t>(to),
                      fill);
            Decoded const d = DecodeClip(StreamSyntax::Standard, stream, frame, bad);
            EXPECT_TRUE(d.error.empty()) << "frame " << frame << " fill " << int{fill} << ": " << d.error;
            EXPECT_EQ(d.pictures.size(), clip.size());
            if (d.partitions.size() > frame) {
                EXPECT_GE(d.partitions[frame][1].droppedFirst, 0);
            }
        }
    }
}

} // namespace
