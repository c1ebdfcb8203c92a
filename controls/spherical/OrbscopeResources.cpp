// The control's strings and tool-bar images, registered for its module once.
#include "controls/spherical/ObFrame.h"
#include "controls/spherical/OrbscopeCtrl.h"

#include <cmath>
#include <mutex>

namespace {

// A strip of glyphs drawn in one colour on transparency.
class Strip
{
public:
    Strip(unsigned count, unsigned w, unsigned h) : m_w(w), m_h(h), m_bitmap(std::make_shared<AfxBitmap>())
    {
        m_bitmap->width = count * w;
        m_bitmap->height = h;
        m_bitmap->pixels.assign(std::size_t(count) * w * h, 0x00000000u);
    }
    void Select(unsigned index) { m_x0 = index * m_w; }
    void Dot(int x, int y, std::uint32_t colour = 0xFF202060u)
    {
        if (x < 0 || y < 0 || unsigned(x) >= m_w || unsigned(y) >= m_h)
            return;
        m_bitmap->pixels[std::size_t(y) * m_bitmap->width + m_x0 + unsigned(x)] = colour;
    }
    void Box(int x0, int y0, int x1, int y1, std::uint32_t colour = 0xFF202060u)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                Dot(x, y, colour);
    }
    // A triangle pointing right (dir 1) or left (-1) with its tip at x, over rows cy-half..cy+half:
    // each row runs from the base, half a height behind the tip, to |dy| behind it.
    void Triangle(int x, int cy, int half, int dir, std::uint32_t colour = 0xFF202060u)
    {
        for (int dy = -half; dy <= half; ++dy)
            for (int k = std::abs(dy); k <= half; ++k)
                Dot(x - dir * k, cy + dy, colour);
    }
    void Ring(int cx, int cy, int r, std::uint32_t colour = 0xFF202060u)
    {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x) {
                double d = std::sqrt(double(x * x + y * y));
                if (d <= r + 0.5 && d >= r - 1.0)
                    Dot(cx + x, cy + y, colour);
            }
    }
    std::shared_ptr<AfxBitmap const> Done() { return m_bitmap; }

private:
    unsigned m_w, m_h, m_x0 = 0;
    std::shared_ptr<AfxBitmap> m_bitmap;
};

// Bitmap 220, 16 x 15, in the control bar's button order.
std::shared_ptr<AfxBitmap const> ControlBarImages()
{
    Strip s(11, 16, 15);
    const int cy = 7;
    s.Select(0);   // zoom out: a lens with a minus
    s.Ring(6, 6, 5);
    s.Box(4, 6, 8, 6);
    s.Box(10, 10, 14, 14);
    s.Select(1);   // zoom in: a lens with a plus
    s.Ring(6, 6, 5);
    s.Box(4, 6, 8, 6);
    s.Box(6, 4, 6, 8);
    s.Box(10, 10, 14, 14);
    s.Select(2);   // reset view: a cross-hair
    s.Ring(8, cy, 6);
    s.Box(8, 1, 8, 13);
    s.Box(2, cy, 14, cy);
    s.Select(3);   // play in reverse
    s.Triangle(4, cy, 5, -1);
    s.Select(4);   // stop
    s.Box(4, 3, 11, 11);
    s.Select(5);   // play forward
    s.Triangle(11, cy, 5, 1);
    s.Select(6);   // first frame
    s.Box(3, 2, 4, 12);
    s.Triangle(6, cy, 5, -1);
    s.Select(7);   // last frame
    s.Box(11, 2, 12, 12);
    s.Triangle(9, cy, 5, 1);
    s.Select(8);   // back one frame
    s.Triangle(5, cy, 4, -1);
    s.Box(11, 3, 12, 11);
    s.Select(9);   // forward one frame
    s.Box(3, 3, 4, 11);
    s.Triangle(10, cy, 4, 1);
    s.Select(10);   // the slider's place: blank
    return s.Done();
}

// Tool bar 228, 16 x 16: previous and next mark, previous and next audio annotation.
std::shared_ptr<AfxBitmap const> MarkBarImages()
{
    Strip s(4, 16, 16);
    const std::uint32_t mark = 0xFFC02020u, audio = 0xFF208020u;
    s.Select(0);
    s.Triangle(2, 8, 5, -1);
    s.Box(9, 4, 13, 12, mark);
    s.Select(1);
    s.Box(2, 4, 6, 12, mark);
    s.Triangle(13, 8, 5, 1);
    s.Select(2);
    s.Triangle(2, 8, 5, -1);
    s.Ring(11, 11, 2, audio);
    s.Box(13, 3, 13, 11, audio);
    s.Select(3);
    s.Ring(4, 11, 2, audio);
    s.Box(6, 3, 6, 11, audio);
    s.Triangle(13, 8, 5, 1);
    return s.Done();
}

}  // namespace

void OrbscopeRegisterResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        HINSTANCE m = OrbscopeModule();
        static const struct { UINT id; const char *text; } strings[] = {
            {ID_VIEW_ZOOMOUT, "Zoom view out\nZoom out"},
            {ID_VIEW_ZOOMIN, "Zoom View in\nZoom in"},
            {ID_VIEW_RESET, "Reset view to normal\nReset view to normal"},
            {ID_MOVIE_STOP, "Stop movie\nStop movie"},
            {ID_MOVIE_FIRST, "Reset movie to first frame\nReset to first frame"},
            {ID_MOVIE_LAST, "Reset movie to last frame\nReset to last frame"},
            {ID_MOVIE_BACK, "Advance movie backward by 1 frame\nAdvance back 1 frame"},
            {ID_MOVIE_FORWARD, "Advance movie forward 1 frame\nAdvance forward 1 frame"},
            {ID_MOVIE_PLAY, "Play movie forward\nPlay forward"},
            {ID_MOVIE_REVERSE, "Play movie in reverse\nPlay in reverse"},
            {ID_MARK_NEXT, "Next Mark\nNext Mark"},
            {ID_MARK_PREVIOUS, "Previous Mark\nPrevious Mark"},
            {ID_AUDIO_PREVIOUS, "Previous Audio Annotation\nSeek to the previous audio annotation"},
            {ID_AUDIO_NEXT, "Next Audio Annotation\nSeek to the next audio annotation"},
            {ID_PANE_COMPANY, "Qelta Inc"},
            {ID_PANE_GPS, "GPS Status"},
            {ID_PANE_AZIMUTH, "Az Status"},
            {ID_PANE_ELEVATION, "El Status"},
            {ID_PANE_BANK, "Bank Status"},
            {1, "Qelta Spherical Display Control"},
        };
        for (auto const &s : strings)
            AfxRegisterString(m, s.id, s.text);
        AfxRegisterBitmap(m, IDB_CONTROLBAR, ControlBarImages());
        AfxRegisterBitmap(m, IDR_MARKBAR, MarkBarImages());
        AfxToolBarResource marks;
        marks.width = 16;
        marks.height = 16;
        marks.ids = {ID_MARK_PREVIOUS, ID_MARK_NEXT, ID_AUDIO_PREVIOUS, ID_AUDIO_NEXT};
        AfxRegisterToolBar(m, IDR_MARKBAR, marks);
    });
}
