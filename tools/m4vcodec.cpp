// m4vcodec: the MPEG-4 codec's seam to other tools. "decode" reads an elementary stream (stream
// header, then GOV/VOP start codes) and writes every coded VOP as a raw I420 picture of the layer's
// size, in display order. A refused or broken stream ends with exit code 1 and the decoder's reason.
// "encode" codes raw I420 frames with the codec's frame interface and the compressor's parameters
// (changed by the options) into an elementary stream; --recon writes the pictures a decoder shows.
#include "imaging/mpeg4/EnhancementLayer.h"
#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/VideoDecodeSession.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Returns 2 so that callers can write "return Usage()" and a bad command line can be told from
// exit code 1, which stands for a file, stream or codec failure.
int Usage()
{
    std::fprintf(stderr, "usage: m4vcodec decode [--syntax qe10|standard] [--layer 0|1] IN OUT\n"
                         "       m4vcodec encode [--syntax qe10|standard] [--qp N | --quality Q] [--b-frames N]\n"
                         "                       [--p-frames N] [--packet-bits N] [--partitioned] [--rvlc]\n"
                         "                       [--interlaced] [--band-width N] [--recon FILE] WxH IN OUT\n");
    return 2;
}

// A whole decimal number in [low, high].
bool Number(std::string const &text, long low, long high, long &value)
{
    // Nine digits at most, since 999999999 still fits a 32-bit long and strtol can then never
    // overflow. A longer text is refused even if it is only padded with zeros.
    if (text.empty() || text.size() > 9)
        return false;
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it can't use, so "12a" leaves end on 'a' and is refused.
    // It does take a leading sign or blank. value is overwritten even when the result is false.
    return end && *end == 0 && value >= low && value <= high;
}

// Declared ahead because main calls Encode, whose body stands in the second unnamed namespace
// below; both blocks are the same namespace within this file.
int Encode(std::vector<std::string> const &args);
bool WritePicture(std::ofstream &out, CDecodedPicture const &p);

// A stream of a base layer and a spatial enhancement layer: each frame is two VOPs, and the
// pictures of one layer are written.
int DecodeLayers(std::vector<std::uint8_t> const &data, ElementaryStreamCut const &cut, int layer,
                 std::string const &inName, std::string const &outName)
{
    CScalableDecodeSession session;
    if (!session.Open(data.data(), cut.headerLength)) {
        std::fprintf(stderr, "m4vcodec: %s: %s\n", inName.c_str(), session.Error().c_str());
        return 1;
    }
    // The loop below relies on this check: it takes the VOPs strictly in pairs, which holds only
    // when every frame has one VOP of each layer.
    if (!session.Spatial()) {
        // Nothing in an elementary stream tells a temporal layer's VOPs from the base layer's.
        std::fprintf(stderr, "m4vcodec: %s: a temporal enhancement layer is not cut from a stream\n", inName.c_str());
        return 1;
    }
    std::ofstream out(outName, std::ios::binary | std::ios::trunc);
    std::vector<CScalableDecodeSession::Picture> pictures;
    // Writes the waiting pictures of the chosen layer, passes over those of the other, and empties
    // the list so that none is written twice. On failure the list stays as it is, but out keeps
    // its error state for the check after close.
    auto write = [&] {
        for (auto const &p : pictures)
            if (p.layer == layer && !WritePicture(out, *p.picture))
                return false;
        pictures.clear();
        return true;
    };
    // Each step hands over two VOPs as one run of bytes, from the start of the first to the end of
    // the second. With cuts (100, 50) and (150, 30) the run starts at 100 and is 80 bytes long. If
    // the count is odd, the last VOP goes alone. k / 2 in the message is therefore the frame
    // number.
    for (std::size_t k = 0; k < cut.frames.size(); k += 2) {
        std::size_t const begin = cut.frames[k].first;
        std::size_t const end = k + 1 < cut.frames.size() ? cut.frames[k + 1].first + cut.frames[k + 1].second
                                                          : begin + cut.frames[k].second;
        if (!session.DecodeFrame(data.data() + begin, end - begin, pictures)) {
            std::fprintf(stderr, "m4vcodec: %s: frame %zu: %s\n", inName.c_str(), k / 2, session.Error().c_str());
            return 1;
        }
        if (!write())
            break;
    }
    // Fetches the pictures the session still holds back after the last frame. The result of
    // write() can be ignored here, because a failed stream stays failed and is reported once
    // below, as is a file that could not be opened.
    session.Flush(pictures);
    write();
    out.close();
    if (!out) {
        std::fprintf(stderr, "m4vcodec: cannot write %s\n", outName.c_str());
        return 1;
    }
    return 0;
}

bool WritePicture(std::ofstream &out, CDecodedPicture const &p)
{
    // Rows are written one at a time because the stride may be larger than the width, and the
    // padding must not reach the file.
    for (int y = 0; y < p.height; ++y)
        out.write(reinterpret_cast<char const *>(p.y.data() + y * p.lumaStride), p.width);
    // Chroma sizes round up, so a 175x143 picture has 88x72 chroma planes. Encode computes its
    // frame size the same way, so the output of decode can be read back as its input.
    int const cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < ch; ++y)
            out.write(reinterpret_cast<char const *>(p.Plane(k) + y * p.chromaStride), cw);
    // One test at the end is enough: once a write fails, the stream ignores the later ones and
    // keeps the error.
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The command word stays in args[0], which is why both option loops start at 1.
    if (!args.empty() && args[0] == "encode")
        return Encode(args);
    if (args.empty() || args[0] != "decode")
        return Usage();
    StreamSyntax syntax = StreamSyntax::Qe10;
    std::vector<std::string> files;
    long layer = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--layer") {
            if (i + 1 >= args.size() || !Number(args[i + 1], 0, 1, layer))
                return Usage();
            ++i;
        } else if (args[i] == "--syntax") {
            if (i + 1 >= args.size() || !ParseStreamSyntax(args[i + 1], syntax))
                return Usage();
            ++i;
        } else if (args[i].rfind("--syntax=", 0) == 0) {
            // 9 is the length of "--syntax=", so what is left is the value alone.
            if (!ParseStreamSyntax(args[i].substr(9), syntax))
                return Usage();
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2)
        return Usage();

    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "m4vcodec: cannot read %s\n", files[0].c_str());
        return 1;
    }
    // The extra parentheses round the first argument are needed; without them the line would
    // declare a function instead of a vector.
    std::vector<std::uint8_t> const data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ElementaryStreamCut const cut = CutElementaryStream(data.data(), data.size());
    // A result of 0 is taken as no enhancement layer. The header is looked for only under the qe10
    // syntax, so with "--syntax standard" the stream is always decoded as one layer and "--layer
    // 1" is refused below.
    if (syntax == StreamSyntax::Qe10 && FindEnhancementHeader(data.data(), cut.headerLength) != 0)
        return DecodeLayers(data, cut, static_cast<int>(layer), files[0], files[1]);
    if (layer != 0) {
        std::fprintf(stderr, "m4vcodec: %s: the stream has one layer\n", files[0].c_str());
        return 1;
    }

    CVideoDecodeSession session(syntax);
    if (!session.Open(data.data(), cut.headerLength)) {
        std::fprintf(stderr, "m4vcodec: %s: %s\n", files[0].c_str(), session.Error().c_str());
        return 1;
    }
    // Opened only after the session has accepted the header, so a refused stream doesn't truncate
    // an existing output file.
    std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "m4vcodec: cannot write %s\n", files[1].c_str());
        return 1;
    }
    std::vector<CDecodedPicture const *> pictures;
    // Counts coded frames, not written pictures, so the number in an error message is the position
    // in the stream, starting from 0.
    std::size_t n = 0;
    for (auto const &f : cut.frames) {
        // The list holds pointers to pictures, not copies, so it is emptied before each call and
        // written out before the next one. A call may yield no picture or several, as display
        // order can lag behind coding order.
        pictures.clear();
        if (!session.DecodeFrame(data.data() + f.first, f.second, pictures)) {
            std::fprintf(stderr, "m4vcodec: %s: frame %zu: %s\n", files[0].c_str(), n, session.Error().c_str());
            return 1;
        }
        for (auto const *p : pictures)
            if (!WritePicture(out, *p)) {
                std::fprintf(stderr, "m4vcodec: cannot write %s\n", files[1].c_str());
                return 1;
            }
        ++n;
    }
    // The last frame's pointers are dropped first so they can't be written a second time along
    // with the flushed pictures.
    pictures.clear();
    session.Flush(pictures);
    for (auto const *p : pictures)
        if (!WritePicture(out, *p)) {
            std::fprintf(stderr, "m4vcodec: cannot write %s\n", files[1].c_str());
            return 1;
        }
    // Closing pushes out the buffered bytes, so a full disk may show only now; hence the test
    // after it.
    out.close();
    if (!out) {
        std::fprintf(stderr, "m4vcodec: cannot write %s\n", files[1].c_str());
        return 1;
    }
    return 0;
}

namespace {

// Parses the options, checks the raw input's size, fills the codec's parameter block, then writes
// the header followed by each coded frame. The codec, not this loop, decides which input frame
// comes next.
int Encode(std::vector<std::string> const &args)
{
    StreamSyntax syntax = StreamSyntax::Qe10;
    // -1 marks an option that was not given, since 0 is a valid value for all of these but qp.
    long qp = -1, quality = -1, bFrames = -1, pFrames = -1, packetBits = -1, bandWidth = -1;
    bool partitioned = false, rvlc = false, interlaced = false;
    std::string recon;
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string const &a = args[i];
        bool const hasValue = i + 1 < args.size();
        // Takes the next argument as the option's number and moves i past it. i is captured by
        // reference, and without a next argument it isn't moved. a stays bound to the option's own
        // name.
        auto value = [&](long low, long high, long &out) { return hasValue && Number(args[++i], low, high, out); };
        if (a == "--syntax") {
            if (!hasValue || !ParseStreamSyntax(args[++i], syntax))
                return Usage();
        } else if (a == "--qp") {
            if (!value(1, 31, qp))
                return Usage();
        } else if (a == "--quality") {
            if (!value(0, 100, quality))
                return Usage();
        } else if (a == "--b-frames") {
            if (!value(0, 100, bFrames))
                return Usage();
        } else if (a == "--p-frames") {
            if (!value(0, 1000, pFrames))
                return Usage();
        } else if (a == "--packet-bits") {
            if (!value(0, 100000000, packetBits))
                return Usage();
        } else if (a == "--band-width") {
            // The search band in samples (0: none), for comparisons with encoders that have none.
            if (!value(0, 8191, bandWidth))
                return Usage();
        } else if (a == "--partitioned") {
            partitioned = true;
        } else if (a == "--rvlc") {
            rvlc = true;
        } else if (a == "--interlaced") {
            interlaced = true;
        } else if (a == "--recon") {
            if (!hasValue)
                return Usage();
            recon = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            // Unlike decode, an unknown option is refused here; a lone "-" is still taken as a
            // file name.
            return Usage();
        } else {
            rest.push_back(a);
        }
    }
    // qp and quality exclude each other because both set the same quantisers, and rvlc is accepted
    // only together with partitioned.
    if (rest.size() != 3 || (qp >= 0 && quality >= 0) || (rvlc && !partitioned))
        return Usage();
    long width = 0, height = 0;
    std::size_t const x = rest[0].find('x');
    // Splitting at the first 'x' is enough: "176x144x2" leaves "144x2" as the height, which Number
    // refuses.
    if (x == std::string::npos || !Number(rest[0].substr(0, x), 1, 8191, width) ||
        !Number(rest[0].substr(x + 1), 1, 8191, height))
        return Usage();

    std::ifstream in(rest[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "m4vcodec: cannot read %s\n", rest[1].c_str());
        return 1;
    }
    std::vector<std::uint8_t> const data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t const cw = static_cast<std::size_t>((width + 1) / 2), ch = static_cast<std::size_t>((height + 1) / 2);
    // For 176x144 this is 25344 luma bytes plus two planes of 88x72, 38016 in all.
    std::size_t const frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + 2 * cw * ch;
    std::size_t const frames = data.size() / frameBytes;
    // An empty file leaves no remainder, so it needs its own test; otherwise frames - 1 below
    // would wrap round.
    if (frames == 0 || data.size() % frameBytes != 0) {
        std::fprintf(stderr, "m4vcodec: %s does not hold whole %ldx%ld I420 frames\n", rest[1].c_str(), width, height);
        return 1;
    }

    QeltaCodec codec;
    codec.SetStreamSyntax(syntax);
    codec.SetVideoPacketBits(static_cast<int>(packetBits));
    // A reference into the codec's own block, so the settings below take effect without being
    // handed back. They are all made before EncodeBegin.
    QeltaCodecParameters &p = *codec.GetParameterBlock();
    // The MPEG-4 compressor's parameter block.
    p.SetVideoObjectCount(1);
    p.frameWidth = static_cast<std::uint32_t>(width);
    p.frameHeight = static_cast<std::uint32_t>(height);
    p.firstFrame = 0;
    // The last frame is inclusive: ten frames are numbered 0 to 9.
    p.lastFrame = static_cast<std::uint32_t>(frames - 1);
    p.govPeriod[0] = 15;
    // A given band is rounded down to a multiple of 16: 100 becomes 96, and anything below 16
    // becomes 0, no band.
    p.searchBandWidth = bandWidth >= 0 ? static_cast<std::int32_t>(bandWidth) & ~15 : SearchBandWidthFor(p.frameWidth, 8);
    // Raw I420 carries no timing and no option sets it, so the rate is always 30.
    p.frameRate[0][0] = p.frameRate[1][0] = 30.0;
    if (qp >= 0 || quality >= 0) {
        // One quantiser serves I, P and B VOPs alike. The value derived from quality is capped at
        // 31, the same upper limit as --qp. With neither option the block keeps its own values.
        std::int32_t const q = qp >= 0 ? static_cast<std::int32_t>(qp)
                                       : std::min(QuantiserForQuality(static_cast<std::int32_t>(quality)), 31);
        p.quantiserI[0][0] = p.quantiserP[0][0] = p.quantiserB[0][0] = q;
    }
    if (bFrames >= 0)
        p.bVOPsBetweenAnchors[0] = static_cast<std::int32_t>(bFrames);
    if (pFrames >= 0)
        p.pVOPsBetweenIVOPs[0] = static_cast<std::int32_t>(pFrames);
    p.dataPartitioned[0][0] = partitioned ? 1 : 0;
    p.reversibleVlc[0][0] = rvlc ? 1 : 0;
    p.interlaced[0][0] = interlaced ? 1 : 0;
    std::uint8_t const *header = nullptr;
    std::uint32_t headerLength = 0;
    if (!codec.EncodeBegin(nullptr, &header, &headerLength)) {
        std::fprintf(stderr, "m4vcodec: %s\n", codec.Error().c_str());
        return 1;
    }
    std::ofstream out(rest[2], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "m4vcodec: cannot write %s\n", rest[2].c_str());
        return 1;
    }
    out.write(reinterpret_cast<char const *>(header), headerLength);
    std::vector<std::uint8_t> coded(frameBytes * 2 + 65536);
    // Keyed by frame number because B-VOPs are coded after the later anchor they refer to: frames
    // coded as 0, 3, 1, 2 come out of the map as 0, 1, 2, 3.
    std::map<std::uint32_t, CDecodedPicture> pictures;
    std::uint32_t frame = codec.CurrentFrame();
    while (frame != QeltaCodec::kNoFrame) {
        // Frames are picked by number and not read in sequence, which is why the whole input is
        // held in memory.
        std::uint8_t const *y = data.data() + frame * frameBytes;
        std::uint8_t const *u = y + static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        std::uint32_t length = 0;
        // The input planes are packed, so the strides are simply the widths. The call also
        // replaces frame with the next one to code, or with kNoFrame, which ends the loop.
        if (!codec.EncodeFrameI420(y, u, u + cw * ch, static_cast<int>(width), static_cast<int>(cw), coded.data(),
                                   static_cast<std::uint32_t>(coded.size()), &length, &frame)) {
            std::fprintf(stderr, "m4vcodec: frame %u: %s\n", codec.CurrentFrame(), codec.Error().c_str());
            return 1;
        }
        out.write(reinterpret_cast<char const *>(coded.data()), length);
        // Copies the picture, since the codec goes on to code further frames before the map is
        // written. Without --recon nothing is kept.
        if (!recon.empty())
            pictures[codec.LastCodedFrame()] = *codec.LastReconstruction();
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "m4vcodec: cannot write %s\n", rest[2].c_str());
        return 1;
    }
    if (!recon.empty()) {
        std::ofstream r(recon, std::ios::binary | std::ios::trunc);
        for (auto const &entry : pictures)
            if (!WritePicture(r, entry.second)) {
                std::fprintf(stderr, "m4vcodec: cannot write %s\n", recon.c_str());
                return 1;
            }
    }
    codec.EncodeEnd();
    return 0;
}

} // namespace
