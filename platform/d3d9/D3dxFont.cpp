// Fonts: the face fontconfig matches for the name, weight and slant, rasterised by FreeType. A
// text is laid out in lines (line feeds, and word breaks at the rectangle's width when asked),
// drawn into a coverage picture and put on the target through a sprite. The last text drawn is
// kept as a texture, so that drawing it again costs one quad.
#include "platform/d3d9/D3dx9.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <string>
#include <vector>

namespace {

// FreeType's library object and fontconfig's configuration are shared: every use is under this.
std::mutex g_fontMutex;
FT_Library g_library = nullptr;

// The caller must hold g_fontMutex, as D3DXCreateFontA does. g_library doubles as the "started"
// flag, so it may be non-null only once both libraries have started.
bool StartLibraries()
{
    if (g_library)
        return true;
    if (!FcInit())
        return false;
    // fontconfig's start-up keeps memory only its own end gives back.
    std::atexit(FcFini);
    if (FT_Init_FreeType(&g_library) != 0) {
        // Null again after a failure, so that the next font creation tries anew instead of taking
        // the early return above.
        g_library = nullptr;
        return false;
    }
    return true;
}

// The file and face index fontconfig gives for the request, or an empty path.
std::string MatchFace(char const *name, UINT weight, BOOL italic, int &index)
{
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return std::string();
    // A null or empty name asks for the generic sans-serif family, and a weight of 0 counts as
    // FW_NORMAL.
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<FcChar8 const *>(name && *name ? name : "sans-serif"));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(static_cast<int>(weight ? weight : FW_NORMAL)));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Only outline faces will do, because CachedFace asks for arbitrary pixel sizes afterwards.
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions have to come before FcFontMatch, which expects a pattern with the
    // configuration's rules and the defaults filled in.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string path;
    if (match) {
        // The string belongs to the match pattern, so it is copied into path before that pattern
        // is destroyed.
        FcChar8 *file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            path = reinterpret_cast<char const *>(file);
        // Stays 0 when the pattern carries no index. In a collection file the index selects the
        // face within it.
        index = 0;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        FcPatternDestroy(match);
    }
    return path;
}

// Faces stay loaded once made, one per file, index and size: a text made again (a frame rate
// that changes every frame) costs no file opening or fontconfig match.
FT_Face CachedFace(char const *name, UINT weight, BOOL italic, INT height, UINT width)
{
    static std::map<std::tuple<std::string, UINT, bool, INT, UINT>, FT_Face> faces;
    // The key is the request, not the matched file, so a hit needs no fontconfig call. Two names
    // that resolve to one file therefore load it twice. A null name and an empty one share an
    // entry. Failures are not stored, and the same request is tried again next time.
    auto const key = std::make_tuple(std::string(name ? name : ""), weight, italic != FALSE, height, width);
    auto const found = faces.find(key);
    if (found != faces.end())
        return found->second;
    int index = 0;
    std::string const path = MatchFace(name, weight, italic, index);
    if (path.empty())
        return nullptr;
    FT_Face ft = nullptr;
    if (FT_New_Face(g_library, path.c_str(), index, &ft) != 0)
        return nullptr;
    // A positive height is the cell (ascent plus descent), a negative one the em, as Windows
    // takes them; 0 is a default size.
    FT_Size_RequestRec request{};
    request.type = height < 0 ? FT_SIZE_REQUEST_TYPE_NOMINAL : FT_SIZE_REQUEST_TYPE_CELL;
    long const pixels = height == 0 ? 16 : (height < 0 ? -static_cast<long>(height) : height);
    // FreeType takes sizes in 26.6 fixed point: a height of 20 becomes 1280 as a cell request, -12
    // becomes 768 as an em request, and 0 becomes a 16-pixel cell. A width of 0 lets FreeType
    // scale horizontally as it does vertically.
    request.height = pixels << 6;
    request.width = static_cast<long>(width) << 6;
    if (FT_Request_Size(ft, &request) != 0) {
        // The face is not in the map yet, so nothing else would release it.
        FT_Done_Face(ft);
        return nullptr;
    }
    faces[key] = ft;
    return ft;
}

// The code points of UTF-8 text; a byte that starts no valid sequence stands for itself (as
// Latin-1), so that no text is refused.
std::vector<char32_t> Decode(char const *text, std::size_t n)
{
    std::vector<char32_t> out;
    out.reserve(n);
    auto const *s = reinterpret_cast<unsigned char const *>(text);
    for (std::size_t i = 0; i < n;) {
        unsigned char const c = s[i];
        // The leading bits give the sequence length; 0 marks a continuation byte or another byte
        // that cannot start a sequence. The bytes C3 A9 give length 2 and cp 3, then (3 << 6) |
        // 0x29 = E9.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // A sequence cut off by the end of the text is rejected here, before its missing bytes
        // could be read.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Only one byte is consumed on failure, so the bytes after it are tried again as starts of
        // their own. E9 followed by a space gives E9 and then the space.
        if (!ok) {
            out.push_back(c);
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

// Places where Layout may break a line. The no-break space U+00A0 is not among them and so holds
// its words together.
bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// One face at one size, with the picture of its last text. Layout measures, Prepare rasterises,
// and DrawTextA runs both under g_fontMutex, since the FT_Face and its single glyph slot may be
// shared with other fonts of the same request. The private helpers do not lock; their caller must.
class Font : public ID3DXFont
{
public:
    Font(IDirect3DDevice9 *device, FT_Face face) : m_device(device), m_face(face)
    {
        // Both metrics are 26.6 values rounded up to whole pixels, the descender being negative
        // below the baseline. An ascender of 800 gives 13 and a descender of -200 gives 4, so the
        // lines are 17 pixels apart.
        m_ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
        int const descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
        m_lineHeight = std::max(1, m_ascent + descent);
    }

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is copied first because the member is gone after the delete.
        ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }

    INT DrawTextA(ID3DXSprite *sprite, const char *text, INT count, RECT *rect, DWORD format,
                  D3DCOLOR colour) override
    {
        if (!text || !rect)
            return 0;
        // A negative count means the text runs to its terminating null. Otherwise count is in
        // bytes, not characters.
        std::size_t const n = count < 0 ? std::strlen(text) : static_cast<std::size_t>(count);
        std::vector<char32_t> const chars = Decode(text, n);
        // DT_SINGLELINE overrides DT_WORDBREAK, and it also makes Layout ignore line feeds.
        bool const wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
        int const boxWidth = std::max<LONG>(0, rect->right - rect->left);
        std::lock_guard<std::mutex> lock(g_fontMutex);
        std::vector<Line> const lines = Layout(chars, wrap, boxWidth, (format & DT_SINGLELINE) != 0);
        int width = 0;
        for (Line const &l : lines)
            width = std::max(width, l.width);
        int const height = static_cast<int>(lines.size()) * m_lineHeight;
        // Measuring stops before Prepare, so it neither touches the device nor replaces the kept
        // picture. With wrapping, the rectangle's incoming width is the limit, and its right edge
        // then shrinks or grows to the widest line.
        if (format & DT_CALCRECT) {
            rect->right = rect->left + width;
            rect->bottom = rect->top + height;
            return height;
        }
        // Empty text has no lines and text of bare line feeds has no width. Neither needs a
        // texture, but the height of the blank lines is still reported.
        if (width == 0 || height == 0)
            return height;
        if (!Prepare(chars, lines, width, height, format, boxWidth))
            return 0;
        LONG x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (boxWidth - width) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - width;
        RECT source{0, 0, width, height};
        if (!(format & DT_NOCLIP)) {
            // Clipping shortens the source rectangle instead of scaling it, so the remaining
            // texels keep their size. If nothing remains, the height is still returned, because
            // that is not a failure.
            source.right = std::min<LONG>(width, std::max<LONG>(0, rect->right - x));
            source.bottom = std::min<LONG>(height, std::max<LONG>(0, rect->bottom - rect->top));
            if (source.right <= 0 || source.bottom <= 0)
                return height;
        }
        D3DXVECTOR3 const position(static_cast<float>(x), static_cast<float>(rect->top), 0);
        bool own = false;
        // A caller's sprite is used as it stands, without Begin or End, so the caller brackets the
        // call. The font's own sprite is made on first need and kept for later calls.
        if (!sprite) {
            if (!m_sprite && FAILED(D3DXCreateSprite(m_device, &m_sprite)))
                return 0;
            if (FAILED(m_sprite->Begin(D3DXSPRITE_ALPHABLEND)))
                return 0;
            sprite = m_sprite;
            own = true;
        }
        HRESULT const hr = sprite->Draw(m_texture, &source, nullptr, &position, colour);
        if (own)
            m_sprite->End();
        return SUCCEEDED(hr) ? height : 0;
    }

    // The text texture is created in D3DPOOL_MANAGED, which survives a device reset, so it is not
    // dropped here.
    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }

private:
    struct Line {
        std::size_t begin, end;  // code points [begin, end)
        int width;
    };

    // Private, so that a font ends only through Release. The face is left alone because
    // CachedFace's map keeps it for later fonts.
    ~Font() override
    {
        if (m_texture)
            m_texture->Release();
        if (m_sprite)
            m_sprite->Release();
    }

    // Advance of a code point in 26.6 pixels.
    long Advance(char32_t c)
    {
        if (c == '\t')
            c = ' ';
        FT_UInt const glyph = FT_Get_Char_Index(m_face, c);
        // A character the face lacks has glyph index 0 and is measured as the missing-glyph shape.
        // A glyph that fails to load counts as 0, matching Prepare, which skips it without moving
        // the pen.
        if (FT_Load_Glyph(m_face, glyph, FT_LOAD_DEFAULT) != 0)
            return 0;
        return m_face->glyph->advance.x;
    }

    int Width(std::vector<char32_t> const &chars, std::size_t begin, std::size_t end)
    {
        long w = 0;
        for (std::size_t i = begin; i < end; ++i)
            w += Advance(chars[i]);
        // Rounded up once for the whole run, not per glyph: three advances of 500 make 1500, or 24
        // pixels. No kerning is added, and Prepare must advance its pen the same way or the text
        // would not fit its measured width.
        return static_cast<int>((w + 63) >> 6);
    }

    std::vector<Line> Layout(std::vector<char32_t> const &chars, bool wrap, int boxWidth, bool single)
    {
        std::vector<Line> lines;
        if (chars.empty())
            return lines;
        std::size_t start = 0;
        // The test is <= so that a final line feed opens one more, empty line: "a\n" gives two
        // lines.
        while (start <= chars.size()) {
            std::size_t stop = start;
            while (stop < chars.size() && (single || chars[stop] != '\n'))
                ++stop;
            if (!wrap) {
                lines.push_back(Line{start, stop, Width(chars, start, stop)});
            } else {
                // Greedy: as many words as fit; a word wider than the box stands on a line alone.
                std::size_t b = start;
                while (true) {
                    std::size_t e = b, fit = b;
                    while (e < stop) {
                        std::size_t we = e;
                        while (we < stop && IsSpace(chars[we]))
                            ++we;
                        while (we < stop && !IsSpace(chars[we]))
                            ++we;
                        // The first word is taken whatever its width. Without the fit != b test, a
                        // word wider than the box would never be consumed and the loop would not
                        // end.
                        if (fit != b && Width(chars, b, we) > boxWidth)
                            break;
                        fit = e = we;
                    }
                    // Spaces at the break count neither in the line's width nor in its drawing, so
                    // centred and right-aligned lines are not shifted by them.
                    std::size_t trimmed = fit;
                    while (trimmed > b && IsSpace(chars[trimmed - 1]))
                        --trimmed;
                    lines.push_back(Line{b, trimmed, Width(chars, b, trimmed)});
                    b = fit;
                    // The next line starts at a word. If only spaces were left, the paragraph ends
                    // here without an extra blank line.
                    while (b < stop && IsSpace(chars[b]))
                        ++b;
                    if (b >= stop)
                        break;
                }
            }
            if (stop >= chars.size())
                break;
            start = stop + 1;
        }
        return lines;
    }

    // The text as white texels with its coverage as alpha, in the font's texture.
    bool Prepare(std::vector<char32_t> const &chars, std::vector<Line> const &lines, int width, int height,
                 DWORD format, int boxWidth)
    {
        std::u32string const key(chars.begin(), chars.end());
        // Format and box width belong to the key because they change alignment and wrapping. The
        // colour does not: the texels are white and the sprite tints them.
        if (m_texture && key == m_lastText && format == m_lastFormat && boxWidth == m_lastBox)
            return true;
        std::vector<unsigned char> coverage(static_cast<std::size_t>(width) * height, 0);
        for (std::size_t li = 0; li < lines.size(); ++li) {
            Line const &line = lines[li];
            int const baseline = static_cast<int>(li) * m_lineHeight + m_ascent;
            int lineX = 0;
            if (format & DT_CENTER)
                lineX = (width - line.width) / 2;
            else if (format & DT_RIGHT)
                lineX = width - line.width;
            long pen = static_cast<long>(lineX) << 6;
            for (std::size_t i = line.begin; i < line.end; ++i) {
                char32_t const c = chars[i] == '\t' ? U' ' : chars[i];
                if (FT_Load_Char(m_face, c, FT_LOAD_RENDER) != 0)
                    continue;
                FT_GlyphSlot g = m_face->glyph;
                // bitmap_left and bitmap_top are offsets from the pen and baseline. Overhanging
                // strokes can fall outside the picture, hence the bounds tests below.
                int const gx = static_cast<int>(pen >> 6) + g->bitmap_left;
                int const gy = baseline - g->bitmap_top;
                for (unsigned r = 0; r < g->bitmap.rows; ++r) {
                    int const y = gy + static_cast<int>(r);
                    if (y < 0 || y >= height)
                        continue;
                    // The pitch is signed in FreeType, so the offset is computed as a signed long.
                    unsigned char const *src = g->bitmap.buffer + static_cast<long>(r) * g->bitmap.pitch;
                    for (unsigned col = 0; col < g->bitmap.width; ++col) {
                        int const x = gx + static_cast<int>(col);
                        if (x < 0 || x >= width)
                            continue;
                        unsigned char &d = coverage[static_cast<std::size_t>(y) * width + x];
                        // Where neighbouring glyphs overlap, the stronger coverage wins, so a
                        // later glyph's empty margin cannot erase an earlier stroke.
                        d = std::max(d, src[col]);
                    }
                }
                pen += g->advance.x;
            }
        }
        // The texture is replaced only when too small on either side; shorter texts reuse it.
        if (m_texture && (m_textureWidth < static_cast<UINT>(width) || m_textureHeight < static_cast<UINT>(height))) {
            m_texture->Release();
            m_texture = nullptr;
        }
        if (!m_texture) {
            if (FAILED(D3DXCreateTexture(m_device, static_cast<UINT>(width), static_cast<UINT>(height), 1, 0,
                                         D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_texture)))
                return false;
            // The real size can differ from the request: 100 by 17 may become 128 by 32, while the
            // device's maximum may make it smaller. Text that does not fit fails here instead of
            // being cut.
            D3DSURFACE_DESC desc{};
            m_texture->GetLevelDesc(0, &desc);
            m_textureWidth = desc.Width;
            m_textureHeight = desc.Height;
            if (m_textureWidth < static_cast<UINT>(width) || m_textureHeight < static_cast<UINT>(height)) {
                m_texture->Release();
                m_texture = nullptr;
                return false;
            }
        }
        D3DLOCKED_RECT locked{};
        if (FAILED(m_texture->LockRect(0, &locked, nullptr, 0)))
            return false;
        // The whole texture is written, not just the text's part, so nothing of an earlier, larger
        // text remains.
        for (UINT y = 0; y < m_textureHeight; ++y) {
            auto *row = reinterpret_cast<std::uint32_t *>(static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < m_textureWidth; ++x) {
                unsigned const a = (x < static_cast<UINT>(width) && y < static_cast<UINT>(height))
                                       ? coverage[static_cast<std::size_t>(y) * width + x]
                                       : 0;
                // Colour stays white even at alpha 0, so that filtering at glyph edges does not
                // blend in black.
                row[x] = (static_cast<std::uint32_t>(a) << 24) | 0x00FFFFFFu;
            }
        }
        m_texture->UnlockRect(0);
        m_lastText = key;
        m_lastFormat = format;
        m_lastBox = boxWidth;
        return true;
    }

    ULONG m_refs = 1;
    // Kept without adding a reference, so the device has to outlive the font.
    IDirect3DDevice9 *m_device;
    FT_Face m_face;
    int m_ascent = 0;
    int m_lineHeight = 1;
    ID3DXSprite *m_sprite = nullptr;
    IDirect3DTexture9 *m_texture = nullptr;
    UINT m_textureWidth = 0, m_textureHeight = 0;
    std::u32string m_lastText;
    DWORD m_lastFormat = 0;
    int m_lastBox = -1;
};

}  // namespace

// The unnamed parameters (mip levels, character set, precision, quality and pitch) have no effect.
// The lock covers library start-up, the face map and the constructor's reading of the metrics. The
// new font carries one reference, owned by the caller; on failure past the argument check, *font
// is null.
HRESULT D3DXCreateFontA(IDirect3DDevice9 *device, INT height, UINT width, UINT weight, UINT, BOOL italic, DWORD,
                        DWORD, DWORD, DWORD, const char *face, ID3DXFont **font)
{
    if (!device || !font)
        return D3DERR_INVALIDCALL;
    *font = nullptr;
    std::lock_guard<std::mutex> lock(g_fontMutex);
    if (!StartLibraries())
        return E_FAIL;
    FT_Face const ft = CachedFace(face, weight, italic, height, width);
    if (!ft)
        return D3DERR_NOTAVAILABLE;
    *font = new Font(device, ft);
    return D3D_OK;
}
