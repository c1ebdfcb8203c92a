// The MPEG-4 encoder against our decoder: bytes choose a small clip and the coding options, the
// encoder codes it, and the decoder must show exactly the encoder's reconstruction, picture by
// picture. Byte 0: bit 0 the standard syntax, bit 1 interlaced, bit 2 packets, bit 3 partitioning,
// bit 4 reversible codes; bit 5 instead a "Qe10" sprite layer (bits 6-7 low latency) or, with bit 0,
// a two-layer spatial stream (bit 6 3:2, else 2:1). Byte 1: width and height (16..64 in steps of 8).
// Byte 2: B-VOPs (bits 0-1), P-VOPs (bits 2-3), frames (bits 4-6). Byte 3: the quantiser (or the
// sprite's warping points). The rest fills the pictures.
#include "imaging/mpeg4/EnhancementLayer.h"
#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/VideoDecodeSession.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Planes {
    int w = 0, h = 0;
    std::vector<std::uint8_t> y, u, v;
};

// Blocky pictures from the input, smooth between so that motion search finds something.
Planes MakePicture(int w, int h, std::uint8_t const *data, std::size_t size, std::size_t &at)
{
    Planes p;
    p.w = w, p.h = h;
    int const cw = (w + 1) / 2, ch = (h + 1) / 2;
    p.y.resize(static_cast<std::size_t>(w) * h);
    p.u.resize(static_cast<std::size_t>(cw) * ch);
    p.v.resize(p.u.size());
    auto next = [&]() -> int { return size ? data[at++ % size] : 0; };
    int const dx = next() % 7 - 3, dy = next() % 7 - 3, seed = next();
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            p.y[static_cast<std::size_t>(j) * w + i] = static_cast<std::uint8_t>(
                seed + ((i + dx * 4) * 5 ^ (j + dy * 4) * 3) + ((i / 8 + j / 8) & 1) * 40);
    for (int k = 0; k < 6 && size; ++k) { // a few blocks of raw input bytes
        int const bx = next() % ((w + 7) / 8), by = next() % ((h + 7) / 8);
        for (int j = by * 8; j < std::min(h, by * 8 + 8); ++j)
            for (int i = bx * 8; i < std::min(w, bx * 8 + 8); ++i)
                p.y[static_cast<std::size_t>(j) * w + i] = static_cast<std::uint8_t>(next());
    }
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            p.u[static_cast<std::size_t>(j) * cw + i] = static_cast<std::uint8_t>(seed + 3 * i + j);
            p.v[static_cast<std::size_t>(j) * cw + i] = static_cast<std::uint8_t>(200 - i - 2 * j + dx);
        }
    return p;
}

bool Same(CDecodedPicture const &a, CDecodedPicture const &b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    int const cw = (a.width + 1) / 2, ch = (a.height + 1) / 2;
    for (int j = 0; j < a.height; ++j)
        for (int i = 0; i < a.width; ++i)
            if (a.y[static_cast<std::size_t>(j) * a.lumaStride + i] != b.y[static_cast<std::size_t>(j) * b.lumaStride + i])
                return false;
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            std::size_t const x = static_cast<std::size_t>(j) * a.chromaStride + i;
            std::size_t const z = static_cast<std::size_t>(j) * b.chromaStride + i;
            if (a.u[x] != b.u[z] || a.v[x] != b.v[z])
                return false;
        }
    return true;
}

[[noreturn]] void Mismatch(char const *what, std::size_t i)
{
    std::fprintf(stderr, "mismatch: %s, picture %zu\n", what, i);
    std::abort();
}

void CheckDecode(StreamSyntax syntax, std::vector<std::uint8_t> const &stream,
                 std::vector<CDecodedPicture> const &recon)
{
    ElementaryStreamCut const cut = CutElementaryStream(stream.data(), stream.size());
    CVideoDecodeSession session(syntax);
    if (!session.Open(stream.data(), cut.headerLength)) {
        std::fprintf(stderr, "header refused: %s\n", session.Error().c_str());
        std::abort();
    }
    std::vector<CDecodedPicture> shown;
    std::vector<CDecodedPicture const *> out;
    for (auto const &f : cut.frames) {
        out.clear();
        if (!session.DecodeFrame(stream.data() + f.first, f.second, out)) {
            std::fprintf(stderr, "frame refused: %s\n", session.Error().c_str());
            std::abort();
        }
        for (auto const *p : out)
            shown.push_back(*p);
    }
    out.clear();
    session.Flush(out);
    for (auto const *p : out)
        shown.push_back(*p);
    if (shown.size() != recon.size())
        Mismatch("picture count", shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (!Same(shown[i], recon[i]))
            Mismatch("samples", i);
}

void CodeClip(std::uint8_t const *data, std::size_t size)
{
    std::uint8_t const mode = data[0];
    int const w = 16 + 8 * (data[1] & 7), h = 16 + 8 * ((data[1] >> 3) & 7);
    int const frames = 2 + ((data[2] >> 4) & 7);
    StreamSyntax const syntax = (mode & 1) ? StreamSyntax::Standard : StreamSyntax::Qe10;
    std::size_t at = 0;
    std::vector<Planes> clip;
    for (int f = 0; f < frames; ++f)
        clip.push_back(MakePicture(w, h, data + 4, size - 4, at));

    QeltaCodec codec;
    codec.SetStreamSyntax(syntax);
    codec.SetVideoPacketBits((mode & 4) ? 64 + 32 * (data[3] >> 5) : -1);
    QeltaCodecParameters &p = *codec.GetParameterBlock();
    p.SetVideoObjectCount(1);
    p.frameWidth = static_cast<std::uint32_t>(w);
    p.frameHeight = static_cast<std::uint32_t>(h);
    p.lastFrame = static_cast<std::uint32_t>(frames - 1);
    p.govPeriod[0] = 15;
    p.frameRate[0][0] = 30;
    p.searchBandWidth = SearchBandWidthFor(p.frameWidth, 8);
    p.quantiserI[0][0] = p.quantiserP[0][0] = p.quantiserB[0][0] = 1 + (data[3] & 31) % 31;
    p.bVOPsBetweenAnchors[0] = data[2] & 3;
    p.pVOPsBetweenIVOPs[0] = (data[2] >> 2) & 3;
    p.dataPartitioned[0][0] = (mode & 8) != 0;
    p.reversibleVlc[0][0] = (mode & 8) && (mode & 16);
    p.interlaced[0][0] = (mode & 2) != 0;
    std::uint8_t const *header = nullptr;
    std::uint32_t length = 0;
    if (!codec.EncodeBegin(nullptr, &header, &length))
        return;
    std::vector<std::uint8_t> stream(header, header + length);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4 + 65536);
    std::map<std::uint32_t, CDecodedPicture> recon;
    std::uint32_t frame = codec.CurrentFrame();
    for (int n = 0; frame != QeltaCodec::kNoFrame && n <= frames + 1; ++n) {
        Planes const &s = clip.at(frame);
        if (!codec.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), s.w, (s.w + 1) / 2, out.data(),
                                   static_cast<std::uint32_t>(out.size()), &length, &frame))
            return;
        stream.insert(stream.end(), out.begin(), out.begin() + length);
        recon[codec.LastCodedFrame()] = *codec.LastReconstruction();
    }
    std::vector<CDecodedPicture> pictures;
    for (auto &e : recon)
        pictures.push_back(std::move(e.second));
    CheckDecode(syntax, stream, pictures);
}

// A sprite layer coded by the video object encoder: the sprite three times the frame, its frames
// moved by the input's half-sample steps.
void CodeSprite(std::uint8_t const *data, std::size_t size)
{
    std::uint8_t const mode = data[0];
    int const w = 16 + 8 * (data[1] & 3), h = 16 + 8 * ((data[1] >> 3) & 3);
    int const frames = 2 + ((data[2] >> 4) & 3);
    CVideoObjectEncoder::LayerSetup s;
    s.width = w, s.height = h;
    s.warpingPoints = data[3] % 5;
    s.warpingAccuracy = (data[3] >> 3) & 3;
    s.lowLatency = (mode >> 6) & 3;
    s.spriteRect = CVideoRect{-w, -h / 2, 2 * w, h + h / 2};
    std::size_t at = 0;
    Planes const sprite = MakePicture(3 * w, 2 * h, data + 4, size - 4, at);
    CVideoObjectEncoder e(nullptr, StreamSyntax::Qe10, 1);
    e.m_VOL.word[4] = 30;
    e.m_VOL.SetFrameRate(30);
    e.m_VOP.word[0] = 1 + data[2] % 31;
    e.m_VOP.word[1] = 1 + data[2] % 31;
    std::string why;
    if (!e.BeginLayer(s, &why))
        return;
    std::vector<std::uint8_t> stream = e.StreamHeader();
    if (!e.InitVOPGeometry(sprite.y.data(), sprite.u.data(), sprite.v.data(), sprite.w, (sprite.w + 1) / 2, 1u << 24,
                           &why))
        return;
    stream.insert(stream.end(), e.Output(), e.Output() + e.OutputLength());
    std::vector<std::vector<double>> points;
    for (int f = 0; f < frames; ++f) {
        int const c = size > 4 ? data[4 + (f * 7) % (size - 4)] : 0;
        double const dx = (c % 9 - 4) * 0.5, dy = ((c / 9) % 9 - 4) * 0.5;
        double const k[4][2] = {{0, 0}, {double(w), 0}, {0, double(h)}, {double(w), double(h)}};
        std::vector<double> q;
        for (int i = 0; i < 4; ++i) {
            // Points beyond the first may stretch a little, as a zoom would.
            double const stretch = i ? ((c >> (i + 3)) & 1) * 0.5 : 0;
            q.push_back(k[i][0] + dx + stretch);
            q.push_back(k[i][1] + dy + stretch);
        }
        points.push_back(q);
    }
    std::vector<CDecodedPicture> recon;
    for (int f = 0; f < frames; ++f) {
        std::vector<std::vector<double>> future;
        if (f + 1 < frames)
            future.push_back(points[f + 1]);
        if (!e.EncodeVOP(f, points[f], 1u << 24, &why, future))
            return;
        stream.insert(stream.end(), e.Output(), e.Output() + e.OutputLength());
        recon.push_back(e.Reconstruction());
    }
    CheckDecode(StreamSyntax::Qe10, stream, recon);
}

// A spatial enhancement layer over a base of I-, P- and B-VOPs, both coded by video object encoders
// as the stores of the two-layer decoder expect them: every picture it shows is the encoders'.
std::unique_ptr<CVideoObjectEncoder> ScalableLayer(int layer, int w, int h, int qp, int bVOPs, int m, int n)
{
    auto e = std::make_unique<CVideoObjectEncoder>(nullptr, StreamSyntax::Qe10, 1);
    e->m_VOL.word[0] = layer;
    e->m_VOL.word[4] = 30;
    e->m_VOL.SetFrameRate(30);
    e->m_VOL.word[283] = 1;
    e->m_VOL.word[285] = bVOPs;
    e->m_VOL.word[289] = m, e->m_VOL.word[290] = n, e->m_VOL.word[291] = m, e->m_VOL.word[292] = n;
    e->m_VOP.word[0] = e->m_VOP.word[1] = e->m_VOP.word[2] = qp;
    CVideoObjectEncoder::LayerSetup setup;
    setup.width = w, setup.height = h;
    if (!e->BeginLayer(setup))
        return nullptr;
    return e;
}

void CodeSpatial(std::uint8_t const *data, std::size_t size)
{
    int const m = (data[0] & 0x40) ? 2 : 1, n = (data[0] & 0x40) ? 3 : 2;
    int const w = 16 + 8 * (data[1] & 3), h = 16 + 8 * ((data[1] >> 3) & 3);
    int const ew = (w * n + m - 1) / m, eh = (h * n + m - 1) / m;
    int const qp = 1 + (data[3] & 31) % 31;
    auto base = ScalableLayer(0, w, h, qp, 2, 1, 1);
    auto enh = ScalableLayer(1, ew, eh, 1 + (qp + 3) % 31, 2, m, n);
    if (!base || !enh)
        return;
    std::vector<std::uint8_t> header = base->StreamHeader();
    header.insert(header.end(), enh->StreamHeader().begin(), enh->StreamHeader().end());
    int const order[][2] = {{0, 0}, {3, 1}, {1, 2}, {2, 2}, {6, 1}, {4, 2}, {5, 2}};
    int const count = 2 + ((data[2] >> 4) & 7) % 6;
    std::map<std::pair<int, int>, CDecodedPicture> expected; // (layer, time)
    std::vector<std::vector<std::uint8_t>> frames;
    CDecodedPicture upsampled, lastEnhancement;
    upsampled.Allocate(ew, eh);
    int lastEnhancementFrame = 0;
    std::size_t at = 0;
    for (int k = 0; k < count; ++k) {
        int const t = order[k][0], type = order[k][1];
        Planes const bs = MakePicture(w, h, data + 4, size - 4, at);
        base->LoadSource(bs.y.data(), bs.u.data(), bs.v.data(), bs.w, (bs.w + 1) / 2);
        if (!base->EncodeVOP(type, t, t == 0, 1u << 20))
            return;
        std::vector<std::uint8_t> frame(base->Output(), base->Output() + base->OutputLength());
        CDecodedPicture const &b = base->Reconstruction();
        expected[{0, b.time}] = b;
        UpsampleDecodedPicture(b, upsampled, m, n, m, n);
        Planes const es = MakePicture(ew, eh, data + 4, size - 4, at);
        enh->LoadSource(es.y.data(), es.u.data(), es.v.data(), es.w, (es.w + 1) / 2);
        bool const ok = type == 2 ? enh->EncodeEnhancementVOP(2, 0, t, &lastEnhancement, lastEnhancementFrame,
                                                              &upsampled, t, nullptr, 1u << 20)
                                  : enh->EncodeEnhancementVOP(1, 3, t, &upsampled, t, nullptr, 0, nullptr, 1u << 20);
        if (!ok)
            return;
        lastEnhancement = enh->Reconstruction();
        lastEnhancementFrame = t;
        expected[{1, lastEnhancement.time}] = lastEnhancement;
        frame.insert(frame.end(), enh->Output(), enh->Output() + enh->OutputLength());
        frames.push_back(frame);
    }
    CScalableDecodeSession session;
    if (!session.Open(header.data(), header.size())) {
        std::fprintf(stderr, "header refused: %s\n", session.Error().c_str());
        std::abort();
    }
    std::vector<CScalableDecodeSession::Picture> out;
    std::size_t shown = 0;
    auto take = [&] {
        for (auto const &p : out) {
            auto const it = expected.find({p.layer, p.picture->time});
            if (it == expected.end() || !Same(*p.picture, it->second))
                Mismatch(p.layer ? "enhancement layer" : "base layer", shown);
            ++shown;
        }
        out.clear();
    };
    for (auto const &f : frames) {
        if (!session.DecodeFrame(f.data(), f.size(), out)) {
            std::fprintf(stderr, "frame refused: %s\n", session.Error().c_str());
            std::abort();
        }
        take();
    }
    session.Flush(out);
    take();
    if (shown != expected.size())
        Mismatch("picture count", shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    if (size < 4 || size > 4096)
        return 0;
    if ((data[0] & 0x21) == 0x20)
        CodeSprite(data, size);
    else if ((data[0] & 0x21) == 0x21)
        CodeSpatial(data, size);
    else
        CodeClip(data, size);
    return 0;
}
