// Draws the interface's icons (simple white pictograms on transparency, a
// few in colour) and writes them as PNG files into a folder.
//   kz_gui_make_icons OUT_DIR
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// The opaque colours the icons share.
const Rgba W = {255, 255, 255, 255};
const Rgba RED = {240, 40, 30, 255};
const Rgba GREEN = {40, 200, 80, 255};
const Rgba GREY = {150, 150, 150, 255};
const Rgba BLUE = {0, 150, 255, 255};
const Rgba BLACK = {0, 0, 0, 255};

// Coverage of a pixel centre by a shape.
using Shape = std::function<bool(float, float)>;

// A drawing surface that the shapes are painted on one after another, so a later fill covers an
// earlier one.
struct Canvas {
    int w, h;
    std::vector<float> r, g, b, a; // straight alpha, 0..1
    // The other planes take their size from r, which works because r is declared, and so
    // initialised, first. The values start at 0, which is a fully transparent picture.
    Canvas(int W_, int H_) : w(W_), h(H_), r(size_t(W_) * H_), g(r.size()), b(r.size()), a(r.size()) {}

    // Paints shape s in colour c with smooth edges. Each pixel is tested at 4 x 4 points, and the
    // share of hits scales the colour's alpha. The result is then laid over what is already there.
    void fill(const Shape &s, Rgba c)
    {
        const int S = 4;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int n = 0;
                for (int sy = 0; sy < S; ++sy)
                    for (int sx = 0; sx < S; ++sx)
                        if (s(x + (sx + 0.5f) / S, y + (sy + 0.5f) / S))
                            ++n;
                if (!n)
                    continue;
                // With 8 of 16 points hit and an opaque colour, ca is 0.5.
                float ca = float(n) / (S * S) * c.a / 255.0f;
                size_t i = size_t(y) * w + x;
                float oa = ca + a[i] * (1 - ca);
                // Both the new colour and the pixel are fully transparent here, and the division
                // below would be by zero.
                if (oa <= 0)
                    continue;
                // Colours are stored without alpha in them, so each part is weighted by its alpha
                // and the sum divided by the new alpha. Black at ca 0.5 over opaque white gives oa
                // 1 and (0 + 1 * 1 * 0.5) / 1 = 0.5, which is saved as 128.
                r[i] = (c.r / 255.0f * ca + r[i] * a[i] * (1 - ca)) / oa;
                g[i] = (c.g / 255.0f * ca + g[i] * a[i] * (1 - ca)) / oa;
                b[i] = (c.b / 255.0f * ca + b[i] * a[i] * (1 - ca)) / oa;
                // Alpha is replaced last because the three lines above still need the old value.
                a[i] = oa;
            }
    }

    // Turns the planes into interleaved 8-bit RGBA and writes them with libpng's simplified
    // interface. Returns false if the file cannot be written.
    bool save(const std::string &path) const
    {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        for (size_t i = 0; i < r.size(); ++i) {
            px[4 * i] = uint8_t(std::lround(r[i] * 255));
            px[4 * i + 1] = uint8_t(std::lround(g[i] * 255));
            px[4 * i + 2] = uint8_t(std::lround(b[i] * 255));
            px[4 * i + 3] = uint8_t(std::lround(a[i] * 255));
        }
        png_image img;
        // libpng expects the structure to be zeroed apart from the fields set below.
        memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        img.width = uint32_t(w);
        img.height = uint32_t(h);
        img.format = PNG_FORMAT_RGBA;
        // A row stride of 0 tells libpng that the rows follow each other without padding.
        return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
    }
};

// Compares squared distances, which saves the root. Like the other shapes, it copies its
// parameters into the closure, so it stays valid after this function returns.
Shape circle(float cx, float cy, float rad)
{
    return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad; };
}

// The given radius is the outer one, and the width is taken off towards the centre.
Shape ring(float cx, float cy, float rad, float width)
{
    return [=](float x, float y) {
        float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        return d <= rad && d >= rad - width;
    };
}

// An arc of a ring between two angles (degrees, 0 = right, counter-clockwise).
Shape arc(float cx, float cy, float rad, float width, float a0, float a1)
{
    return [=](float x, float y) {
        float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
        if (d > rad || d < rad - width)
            return false;
        // Image rows grow downwards, so cy - y turns the axis round and makes the angles run
        // counter-clockwise. atan2 gives -180 to 180, and the next step moves the negative half up
        // to 180 to 360.
        float ang = std::atan2(cy - y, x - cx) * 180.0f / 3.14159265f;
        if (ang < 0)
            ang += 360;
        // A start larger than the end means an arc that passes through 0: from 300 to 60 it takes
        // 330 and 30 but not 180.
        return a0 <= a1 ? (ang >= a0 && ang <= a1) : (ang >= a0 || ang <= a1);
    };
}

// A rectangle with optional round corners, edges included. The radius must not exceed half the
// shorter side, or the inner limits below would cross.
Shape rect(float x1, float y1, float x2, float y2, float rad = 0)
{
    return [=](float x, float y) {
        if (x < x1 || x > x2 || y < y1 || y > y2)
            return false;
        // Finds the nearest point of the rectangle shrunk by rad on each side; the pixel is inside
        // if that point is at most rad away. For a 10 x 10 square with rad 2, (1, 1) is nearest to
        // (2, 2), and 2 <= 4 keeps it, while (0.5, 0.5) gives 4.5 and is cut off. With rad 0 the
        // nearest point is the pixel itself.
        float cx = std::min(std::max(x, x1 + rad), x2 - rad), cy = std::min(std::max(y, y1 + rad), y2 - rad);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
    };
}

Shape frame(float x1, float y1, float x2, float y2, float width, float rad = 0)
{
    // The inner corners get the outer radius less the width, so the border stays equally thick
    // round the bend. The floor of 0 covers radii smaller than the width.
    Shape o = rect(x1, y1, x2, y2, rad), i = rect(x1 + width, y1 + width, x2 - width, y2 - width, std::max(0.f, rad - width));
    return [=](float x, float y) { return o(x, y) && !i(x, y); };
}

// A stroke with round ends: every point within width / 2 of the segment. The two end points must
// differ, because their squared distance is a divisor.
Shape line(float x1, float y1, float x2, float y2, float width)
{
    return [=](float x, float y) {
        float dx = x2 - x1, dy = y2 - y1;
        // t is where the point projects onto the segment, 0 at the start and 1 at the end.
        // Clamping it makes points beyond an end measure to that end. For (0, 0) to (10, 0) with
        // width 2, the point (11, 0) has t 1.1, clamped to 1, and its distance of 1 is still
        // inside.
        float t = ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy);
        t = std::min(1.f, std::max(0.f, t));
        float px = x1 + t * dx - x, py = y1 + t * dy - y;
        return px * px + py * py <= width * width / 4;
    };
}

Shape tri(float x1, float y1, float x2, float y2, float x3, float y3)
{
    return [=](float x, float y) {
        // Twice the signed area of a triangle; the sign tells on which side of the edge b-c the
        // point a lies.
        auto s = [](float ax, float ay, float bx, float by, float cx, float cy) {
            return (ax - cx) * (by - cy) - (bx - cx) * (ay - cy);
        };
        float d1 = s(x, y, x1, y1, x2, y2), d2 = s(x, y, x2, y2, x3, y3), d3 = s(x, y, x3, y3, x1, y1);
        bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
        // Inside means that no two edges disagree about the side. The corners may therefore be
        // given in either direction, and a point on an edge counts as inside.
        return !(neg && pos);
    };
}

// Seven-segment digits (for the speed-limit signs).
void digits(Canvas &c, const std::string &t, float x, float y, float h, float stroke, Rgba col)
{
    static const uint8_t seg[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    // x and y are the top left corner of the first digit. A digit of height 50 is 25 wide with a
    // gap of 10, so the next one starts 35 further right.
    float w = h * 0.5f, gap = h * 0.2f;
    for (char ch : t) {
        // The text must consist of decimal digits, as the character is used directly as the table
        // index.
        uint8_t s = seg[ch - '0'];
        float m = y + h / 2;
        // Bits 0 to 6 select the top, upper right, lower right, bottom, lower left, upper left and
        // middle strokes. The strokes are centred on the box lines, so a digit reaches stroke / 2
        // beyond its box.
        if (s & 1) c.fill(line(x, y, x + w, y, stroke), col);
        if (s & 2) c.fill(line(x + w, y, x + w, m, stroke), col);
        if (s & 4) c.fill(line(x + w, m, x + w, y + h, stroke), col);
        if (s & 8) c.fill(line(x, y + h, x + w, y + h, stroke), col);
        if (s & 16) c.fill(line(x, m, x, y + h, stroke), col);
        if (s & 32) c.fill(line(x, y, x, m, stroke), col);
        if (s & 64) c.fill(line(x, m, x + w, m, stroke), col);
        x += w + gap;
    }
}

// Like the pictograms below, it is given in fractions of the side s, so the same code serves an
// icon of 55 pixels and one of 120.
void camera(Canvas &c, float s, Rgba col)
{
    c.fill(frame(s * 0.1f, s * 0.3f, s * 0.9f, s * 0.85f, s * 0.07f, s * 0.08f), col);
    c.fill(rect(s * 0.35f, s * 0.18f, s * 0.65f, s * 0.32f, s * 0.03f), col);
    c.fill(ring(s * 0.5f, s * 0.58f, s * 0.18f, s * 0.07f), col);
}

void speaker(Canvas &c, float s, Rgba col)
{
    c.fill(rect(s * 0.12f, s * 0.38f, s * 0.3f, s * 0.62f), col);
    // The two triangles share a diagonal and together form the cone, which widens from the box to
    // the right.
    c.fill(tri(s * 0.28f, s * 0.4f, s * 0.5f, s * 0.18f, s * 0.5f, s * 0.82f), col);
    c.fill(tri(s * 0.28f, s * 0.6f, s * 0.28f, s * 0.4f, s * 0.5f, s * 0.82f), col);
}

void gear(Canvas &c, float s, Rgba col)
{
    float cx = s / 2, cy = s / 2;
    c.fill(ring(cx, cy, s * 0.3f, s * 0.12f), col);
    for (int k = 0; k < 8; ++k) {
        float a = float(k) * 3.14159265f / 4;
        // Each tooth starts at 0.27 s, inside the ring's outer radius of 0.3 s, so that no gap
        // shows between them. The eight teeth stand 45 degrees apart.
        c.fill(line(cx + std::cos(a) * s * 0.27f, cy + std::sin(a) * s * 0.27f, cx + std::cos(a) * s * 0.42f,
                    cy + std::sin(a) * s * 0.42f, s * 0.12f),
               col);
    }
}

void wifi(Canvas &c, float s, Rgba col, bool off)
{
    float cx = s / 2, cy = s * 0.8f;
    c.fill(circle(cx, cy, s * 0.07f), col);
    // The arcs have outer radii of 0.3, 0.5 and 0.7 s and span the quarter that points upwards.
    // The centre lies at 0.8 s, so the largest one ends 0.1 s below the top edge.
    for (int k = 1; k <= 3; ++k)
        c.fill(arc(cx, cy, s * (0.1f + 0.2f * k), s * 0.09f, 45, 135), col);
    // Drawn last so that it crosses the arcs, and red whatever colour the rest has.
    if (off)
        c.fill(line(s * 0.15f, s * 0.15f, s * 0.85f, s * 0.85f, s * 0.08f), RED);
}

void card(Canvas &c, float s, Rgba col)
{
    c.fill(frame(s * 0.22f, s * 0.1f, s * 0.78f, s * 0.9f, s * 0.06f, s * 0.05f), col);
    c.fill(tri(s * 0.6f, s * 0.1f, s * 0.78f, s * 0.1f, s * 0.78f, s * 0.28f), {0, 0, 0, 0});
    // Four contact strips, the first from 0.32 to 0.36 s and the last from 0.62 to 0.66 s.
    for (int k = 0; k < 4; ++k)
        c.fill(rect(s * (0.32f + 0.1f * k), s * 0.18f, s * (0.36f + 0.1f * k), s * 0.3f), col);
}

// By default the mark fills the icon. x0 and y0 move it by pixels and k scales it, so that it can
// sit as a small badge on another pictogram.
void check(Canvas &c, float s, Rgba col, float x0 = 0, float y0 = 0, float k = 1)
{
    c.fill(line(x0 + s * k * 0.2f, y0 + s * k * 0.52f, x0 + s * k * 0.42f, y0 + s * k * 0.74f, s * k * 0.1f), col);
    c.fill(line(x0 + s * k * 0.42f, y0 + s * k * 0.74f, x0 + s * k * 0.82f, y0 + s * k * 0.3f, s * k * 0.1f), col);
}

// Takes the same placement as check(): both strokes lie in a square of side s * k whose top left
// corner is (x0, y0).
void cross(Canvas &c, float s, Rgba col, float x0 = 0, float y0 = 0, float k = 1)
{
    c.fill(line(x0 + s * k * 0.25f, y0 + s * k * 0.25f, x0 + s * k * 0.75f, y0 + s * k * 0.75f, s * k * 0.1f), col);
    c.fill(line(x0 + s * k * 0.75f, y0 + s * k * 0.25f, x0 + s * k * 0.25f, y0 + s * k * 0.75f, s * k * 0.1f), col);
}

void trash(Canvas &c, float s, Rgba col)
{
    c.fill(frame(s * 0.28f, s * 0.3f, s * 0.72f, s * 0.88f, s * 0.06f, s * 0.04f), col);
    // The lid is wider than the can, and the handle stands on it; the two bars that follow lie
    // inside the outline.
    c.fill(rect(s * 0.18f, s * 0.2f, s * 0.82f, s * 0.26f), col);
    c.fill(rect(s * 0.42f, s * 0.12f, s * 0.58f, s * 0.2f), col);
    c.fill(rect(s * 0.42f, s * 0.4f, s * 0.46f, s * 0.78f), col);
    c.fill(rect(s * 0.54f, s * 0.4f, s * 0.58f, s * 0.78f), col);
}

void letter_p(Canvas &c, float s, Rgba col)
{
    c.fill(line(s * 0.38f, s * 0.25f, s * 0.38f, s * 0.78f, s * 0.1f), col);
    // From 270 through 0 to 90 is the right half of the ring, the bowl of the letter. The two
    // short strokes below join its ends to the stem.
    c.fill(arc(s * 0.5f, s * 0.39f, s * 0.19f, s * 0.1f, 270, 90), col);
    c.fill(line(s * 0.38f, s * 0.22f, s * 0.5f, s * 0.22f, s * 0.1f), col);
    c.fill(line(s * 0.38f, s * 0.56f, s * 0.5f, s * 0.56f, s * 0.1f), col);
}

void clock_face(Canvas &c, float s, Rgba col)
{
    c.fill(ring(s / 2, s / 2, s * 0.4f, s * 0.07f), col);
    c.fill(line(s / 2, s / 2, s / 2, s * 0.22f, s * 0.07f), col);
    c.fill(line(s / 2, s / 2, s * 0.7f, s * 0.6f, s * 0.07f), col);
}

// The name is also the file name, without the folder and the extension that main() adds. draw
// expects a canvas of w by h pixels.
struct Icon {
    std::string name;
    int w, h;
    std::function<void(Canvas &)> draw;
};

// Lists the icons with their sizes and drawing code; nothing is drawn until main() calls draw.
std::vector<Icon> icons()
{
    std::vector<Icon> v;
    // Adds a square icon. The inner closure copies d and s because it runs after this function has
    // returned, whereas v is only used by reference while the list is being built.
    auto sq = [&](const std::string &n, int s, std::function<void(Canvas &, float)> d) {
        v.push_back({n, s, s, [d, s](Canvas &c) { d(c, float(s)); }});
    };
    // key bar
    sq("key_back", 64, [](Canvas &c, float s) {
        c.fill(tri(s * 0.15f, s * 0.5f, s * 0.45f, s * 0.25f, s * 0.45f, s * 0.75f), W);
        // The shaft begins at 0.4 s, inside the arrow head that ends at 0.45 s, so the two join
        // without a seam.
        c.fill(rect(s * 0.4f, s * 0.43f, s * 0.85f, s * 0.57f), W);
    });
    sq("key_up", 64, [](Canvas &c, float s) { c.fill(tri(s * 0.5f, s * 0.2f, s * 0.15f, s * 0.75f, s * 0.85f, s * 0.75f), W); });
    sq("key_down", 64, [](Canvas &c, float s) { c.fill(tri(s * 0.5f, s * 0.8f, s * 0.15f, s * 0.25f, s * 0.85f, s * 0.25f), W); });
    sq("key_left", 64, [](Canvas &c, float s) { c.fill(tri(s * 0.2f, s * 0.5f, s * 0.75f, s * 0.15f, s * 0.75f, s * 0.85f), W); });
    sq("key_right", 64, [](Canvas &c, float s) { c.fill(tri(s * 0.8f, s * 0.5f, s * 0.25f, s * 0.15f, s * 0.25f, s * 0.85f), W); });
    sq("key_ok", 64, [](Canvas &c, float s) { check(c, s, W); });
    sq("key_check", 64, [](Canvas &c, float s) { check(c, s, W); });
    sq("key_cancel", 64, [](Canvas &c, float s) { cross(c, s, W); });
    sq("key_add", 64, [](Canvas &c, float s) {
        c.fill(line(s * 0.2f, s * 0.5f, s * 0.8f, s * 0.5f, s * 0.12f), W);
        c.fill(line(s * 0.5f, s * 0.2f, s * 0.5f, s * 0.8f, s * 0.12f), W);
    });
    sq("key_sub", 64, [](Canvas &c, float s) { c.fill(line(s * 0.2f, s * 0.5f, s * 0.8f, s * 0.5f, s * 0.12f), W); });
    sq("key_delete", 64, [](Canvas &c, float s) { trash(c, s, W); });
    sq("key_play", 64, [](Canvas &c, float s) { c.fill(tri(s * 0.3f, s * 0.2f, s * 0.3f, s * 0.8f, s * 0.8f, s * 0.5f), W); });
    sq("key_pause", 64, [](Canvas &c, float s) {
        c.fill(rect(s * 0.28f, s * 0.2f, s * 0.42f, s * 0.8f), W);
        c.fill(rect(s * 0.58f, s * 0.2f, s * 0.72f, s * 0.8f), W);
    });
    sq("key_photo", 64, [](Canvas &c, float s) {
        c.fill(frame(s * 0.12f, s * 0.2f, s * 0.88f, s * 0.8f, s * 0.07f, s * 0.05f), W);
        c.fill(tri(s * 0.2f, s * 0.72f, s * 0.42f, s * 0.42f, s * 0.6f, s * 0.72f), W);
        c.fill(circle(s * 0.68f, s * 0.38f, s * 0.07f), W);
    });
    sq("key_settings", 64, [](Canvas &c, float s) { gear(c, s, W); });
    sq("key_emerge", 64, [](Canvas &c, float s) {
        // The red triangle comes first, as the white exclamation mark has to lie on top of it.
        c.fill(tri(s * 0.5f, s * 0.1f, s * 0.08f, s * 0.88f, s * 0.92f, s * 0.88f), RED);
        c.fill(line(s * 0.5f, s * 0.35f, s * 0.5f, s * 0.62f, s * 0.1f), W);
        c.fill(circle(s * 0.5f, s * 0.76f, s * 0.06f), W);
    });
    sq("key_soundopen", 64, [](Canvas &c, float s) {
        speaker(c, s, W);
        // Both sound waves open to the right: 300 to 60 passes through 0.
        c.fill(arc(s * 0.5f, s * 0.5f, s * 0.2f, s * 0.07f, 300, 60), W);
        c.fill(arc(s * 0.5f, s * 0.5f, s * 0.34f, s * 0.07f, 300, 60), W);
    });
    sq("key_soundclose", 64, [](Canvas &c, float s) {
        speaker(c, s, W);
        c.fill(line(s * 0.6f, s * 0.38f, s * 0.84f, s * 0.62f, s * 0.08f), W);
        c.fill(line(s * 0.84f, s * 0.38f, s * 0.6f, s * 0.62f, s * 0.08f), W);
    });
    for (auto n : {"icon_switch_camera", "icon_switch_camera_no"}) {
        // "icon_switch_camera" has 18 characters, so only the longer name of the pair turns grey.
        Rgba col = std::string(n).size() > 18 ? GREY : W;
        sq(n, 64, [col](Canvas &c, float s) {
            // The two arcs leave gaps of 40 degrees at the left and right, where the arrow heads
            // go. The left head points down and the right one up, so the arrows chase each other
            // counter-clockwise.
            c.fill(arc(s / 2, s / 2, s * 0.36f, s * 0.09f, 20, 160), col);
            c.fill(arc(s / 2, s / 2, s * 0.36f, s * 0.09f, 200, 340), col);
            c.fill(tri(s * 0.06f, s * 0.42f, s * 0.26f, s * 0.42f, s * 0.16f, s * 0.6f), col);
            c.fill(tri(s * 0.74f, s * 0.58f, s * 0.94f, s * 0.58f, s * 0.84f, s * 0.4f), col);
        });
    }
    sq("subset_rightkey", 32, [](Canvas &c, float s) {
        c.fill(line(s * 0.35f, s * 0.2f, s * 0.68f, s * 0.5f, s * 0.14f), W);
        c.fill(line(s * 0.68f, s * 0.5f, s * 0.35f, s * 0.8f, s * 0.14f), W);
    });
    // status bar
    sq("rear_icon_55x55", 55, [](Canvas &c, float s) { camera(c, s, W); });
    sq("parking_icon_55x55", 55, [](Canvas &c, float s) {
        c.fill(frame(s * 0.1f, s * 0.1f, s * 0.9f, s * 0.9f, s * 0.07f, s * 0.12f), W);
        letter_p(c, s, W);
    });
    sq("gps_locationed_icon", 55, [](Canvas &c, float s) {
        c.fill(circle(s / 2, s * 0.38f, s * 0.26f), GREEN);
        c.fill(tri(s * 0.28f, s * 0.5f, s * 0.72f, s * 0.5f, s * 0.5f, s * 0.92f), GREEN);
        // The centre of the pin is an opaque black dot, not a hole.
        c.fill(circle(s / 2, s * 0.38f, s * 0.1f), BLACK);
    });
    sq("wifi_hotspot_open", 55, [](Canvas &c, float s) { wifi(c, s, W, false); });
    sq("wifi_hotspot_close", 55, [](Canvas &c, float s) { wifi(c, s, GREY, true); });
    sq("wifi_hotspot_open1", 55, [](Canvas &c, float s) { wifi(c, s, BLUE, false); });
    sq("wifi_hotspot_close1", 55, [](Canvas &c, float s) { wifi(c, s, GREY, true); });
    sq("wifiopen_big", 140, [](Canvas &c, float s) { wifi(c, s, W, false); });
    sq("wificlose_big", 140, [](Canvas &c, float s) { wifi(c, s, GREY, true); });
    sq("icon_rec_red", 28, [](Canvas &c, float s) { c.fill(circle(s / 2, s / 2, s * 0.45f), RED); });
    // notices and pages
    sq("enter_parking", 120, [](Canvas &c, float s) {
        c.fill(ring(s / 2, s / 2, s * 0.45f, s * 0.06f), W);
        letter_p(c, s, W);
    });
    sq("enter_timelapse", 120, [](Canvas &c, float s) { clock_face(c, s, W); });
    sq("time_lapse", 48, [](Canvas &c, float s) { clock_face(c, s, W); });
    sq("close_imge_small", 120, [](Canvas &c, float s) {
        // From 120 round to 60 is 300 degrees, which leaves a gap at the top for the upright
        // stroke.
        c.fill(arc(s / 2, s / 2, s * 0.38f, s * 0.08f, 120, 60), W);
        c.fill(line(s / 2, s * 0.1f, s / 2, s * 0.48f, s * 0.08f), W);
    });
    sq("sdcard", 120, [](Canvas &c, float s) { card(c, s, W); });
    sq("sdcar_copy", 120, [](Canvas &c, float s) { card(c, s, GREY); });
    sq("sdcard_fail", 120, [](Canvas &c, float s) {
        card(c, s, W);
        // The badge is a square of 120 * 0.45 = 54 pixels whose corner is at (36, 45.6), in the
        // lower part of the card.
        cross(c, s, RED, s * 0.3f, s * 0.38f, 0.45f);
    });
    sq("sdcard_format", 120, [](Canvas &c, float s) {
        card(c, s, W);
        c.fill(ring(s / 2, s * 0.62f, s * 0.14f, s * 0.05f), BLUE);
    });
    sq("sdcard_succeed", 120, [](Canvas &c, float s) {
        card(c, s, W);
        check(c, s, GREEN, s * 0.28f, s * 0.36f, 0.45f);
    });
    sq("icon_ok", 120, [](Canvas &c, float s) {
        c.fill(ring(s / 2, s / 2, s * 0.45f, s * 0.06f), GREEN);
        check(c, s, GREEN);
    });
    sq("icon_fail", 120, [](Canvas &c, float s) {
        c.fill(ring(s / 2, s / 2, s * 0.45f, s * 0.06f), RED);
        cross(c, s, RED);
    });
    sq("icon_picture", 120, [](Canvas &c, float s) {
        c.fill(frame(s * 0.1f, s * 0.2f, s * 0.9f, s * 0.8f, s * 0.05f), W);
        c.fill(tri(s * 0.2f, s * 0.72f, s * 0.42f, s * 0.4f, s * 0.62f, s * 0.72f), W);
    });
    sq("icon_app_accredit", 120, [](Canvas &c, float s) {
        c.fill(frame(s * 0.3f, s * 0.08f, s * 0.7f, s * 0.92f, s * 0.06f, s * 0.06f), W);
        c.fill(circle(s / 2, s * 0.82f, s * 0.04f), W);
    });
    sq("delete_icon_110x110", 110, [](Canvas &c, float s) { trash(c, s, W); });
    sq("file_error", 120, [](Canvas &c, float s) {
        c.fill(frame(s * 0.22f, s * 0.1f, s * 0.78f, s * 0.9f, s * 0.05f), W);
        cross(c, s, RED, s * 0.25f, s * 0.25f, 0.5f);
    });
    sq("videofile_err", 120, [](Canvas &c, float s) {
        camera(c, s, W);
        cross(c, s, RED, s * 0.25f, s * 0.3f, 0.5f);
    });
    sq("photo_empty", 120, [](Canvas &c, float s) { c.fill(frame(s * 0.1f, s * 0.2f, s * 0.9f, s * 0.8f, s * 0.04f), GREY); });
    sq("video_empty", 120, [](Canvas &c, float s) { camera(c, s, GREY); });
    sq("emerge_video", 40, [](Canvas &c, float s) { c.fill(tri(s * 0.5f, s * 0.1f, s * 0.08f, s * 0.9f, s * 0.92f, s * 0.9f), RED); });
    sq("parkmode_video", 40, [](Canvas &c, float s) { letter_p(c, s, BLUE); });
    sq("icon_adas_fcws", 160, [](Canvas &c, float s) {
        c.fill(frame(s * 0.25f, s * 0.35f, s * 0.75f, s * 0.75f, s * 0.05f, s * 0.08f), RED);
        c.fill(circle(s * 0.35f, s * 0.8f, s * 0.06f), RED);
        c.fill(circle(s * 0.65f, s * 0.8f, s * 0.06f), RED);
    });
    for (int side = 0; side < 2; ++side)
        sq(side ? "icon_adas_ldws_right" : "icon_adas_ldws_left", 160, [side](Canvas &c, float s) {
            // The lane line leans outwards towards the bottom, from 0.3 to 0.15 s on the left and
            // mirrored from 0.7 to 0.85 s on the right.
            float x = side ? s * 0.7f : s * 0.3f;
            c.fill(line(x, s * 0.1f, side ? x + s * 0.15f : x - s * 0.15f, s * 0.9f, s * 0.08f), RED);
        });
    sq("edog_open", 120, [](Canvas &c, float s) {
        camera(c, s, W);
        c.fill(rect(s * 0.46f, s * 0.85f, s * 0.54f, s), W);
    });
    sq("edog_snap", 120, [](Canvas &c, float s) {
        c.fill(tri(s * 0.55f, s * 0.05f, s * 0.25f, s * 0.55f, s * 0.5f, s * 0.55f), W);
        c.fill(tri(s * 0.45f, s * 0.45f, s * 0.75f, s * 0.45f, s * 0.45f, s * 0.95f), W);
    });
    // Makes eleven signs, from edog_20kilometer to edog_120kilometer.
    for (int kmh = 20; kmh <= 120; kmh += 10) {
        std::string t = std::to_string(kmh);
        sq("edog_" + t + "kilometer", 160, [t](Canvas &c, float s) {
            c.fill(circle(s / 2, s / 2, s * 0.48f), W);
            c.fill(ring(s / 2, s / 2, s * 0.48f, s * 0.1f), RED);
            // These proportions must equal those in digits(), or the number would be off centre.
            // For "120" at 160 pixels h is 57.6, w 28.8 and gap 11.52, so total is 109.44 and the
            // text starts at 80 - 54.72 = 25.28.
            float h = s * 0.36f, w = h * 0.5f, gap = h * 0.2f;
            float total = float(t.size()) * w + float(t.size() - 1) * gap;
            digits(c, t, s / 2 - total / 2, s / 2 - h / 2, h, s * 0.06f, BLACK);
        });
    }
    // Draws something that looks like a QR code of 21 x 21 cells. Outside the three corner marks
    // the cells are pseudo-random and carry no data.
    sq("app_qr_code", 160, [](Canvas &c, float s) {
        c.fill(rect(0, 0, s, s), W);
        float m = s / 21;
        // A fixed seed gives the same picture on every run.
        unsigned seed = 12345;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x) {
                // Advances for every cell, also inside the corner marks, so the pattern depends on
                // the loop order. The unsigned product is meant to wrap.
                seed = seed * 1103515245u + 12345u;
                bool finder = (x < 7 && y < 7) || (x > 13 && y < 7) || (x < 7 && y > 13);
                // The remainder by 14 maps cells 14 to 20 onto 0 to 6, so one test serves all
                // three corners: a border at 0 and 6 and a solid core from 2 to 4. Cell (16, 3)
                // becomes (2, 3) and is black, while (15, 3) becomes (1, 3) and stays white.
                bool on = finder ? ((x % 14 == 0 || x % 14 == 6 || y % 14 == 0 || y % 14 == 6 ||
                                     (x % 14 >= 2 && x % 14 <= 4 && y % 14 >= 2 && y % 14 <= 4)))
                                 : ((seed >> 16) & 1);
                if (on)
                    c.fill(rect(x * m, y * m, (x + 1) * m, (y + 1) * m), BLACK);
            }
    });
    sq("bis-200", 200, [](Canvas &c, float s) {
        c.fill(ring(s / 2, s / 2, s * 0.46f, s * 0.06f), W);
        c.fill(rect(s * 0.3f, s * 0.3f, s * 0.7f, s * 0.7f, s * 0.05f), BLUE);
    });
    sq("rcm_mark", 200, [](Canvas &c, float s) {
        c.fill(ring(s / 2, s / 2, s * 0.46f, s * 0.06f), W);
        check(c, s, W);
    });
    // settings menu
    sq("set_about", 80, [](Canvas &c, float s) {
        c.fill(ring(s / 2, s / 2, s * 0.42f, s * 0.07f), W);
        c.fill(circle(s / 2, s * 0.3f, s * 0.06f), W);
        c.fill(line(s / 2, s * 0.45f, s / 2, s * 0.72f, s * 0.1f), W);
    });
    sq("set_download_app", 80, [](Canvas &c, float s) {
        c.fill(line(s / 2, s * 0.12f, s / 2, s * 0.6f, s * 0.1f), W);
        // The head begins at 0.5 s, above the end of the shaft, so the two overlap.
        c.fill(tri(s * 0.25f, s * 0.5f, s * 0.75f, s * 0.5f, s / 2, s * 0.78f), W);
        c.fill(rect(s * 0.15f, s * 0.82f, s * 0.85f, s * 0.9f), W);
    });
    sq("set_format", 80, [](Canvas &c, float s) { card(c, s, W); });
    sq("set_oss", 80, [](Canvas &c, float s) {
        c.fill(line(s * 0.35f, s * 0.2f, s * 0.15f, s * 0.5f, s * 0.08f), W);
        c.fill(line(s * 0.15f, s * 0.5f, s * 0.35f, s * 0.8f, s * 0.08f), W);
        c.fill(line(s * 0.65f, s * 0.2f, s * 0.85f, s * 0.5f, s * 0.08f), W);
        c.fill(line(s * 0.85f, s * 0.5f, s * 0.65f, s * 0.8f, s * 0.08f), W);
    });
    sq("set_reset_factoryset", 80, [](Canvas &c, float s) {
        // Leaves the first 60 degrees open at the upper right, which is where the arrow head goes.
        c.fill(arc(s / 2, s / 2, s * 0.38f, s * 0.09f, 60, 360), W);
        c.fill(tri(s * 0.62f, s * 0.08f, s * 0.92f, s * 0.2f, s * 0.66f, s * 0.4f), W);
    });
    sq("set_system", 80, [](Canvas &c, float s) { gear(c, s, W); });
    sq("set_system_update", 80, [](Canvas &c, float s) {
        c.fill(line(s / 2, s * 0.88f, s / 2, s * 0.4f, s * 0.1f), W);
        c.fill(tri(s * 0.25f, s * 0.5f, s * 0.75f, s * 0.5f, s / 2, s * 0.18f), W);
    });
    sq("set_video", 80, [](Canvas &c, float s) { camera(c, s, W); });
    return v;
}

} // namespace

// Writes each icon into the given folder, which must already exist. Returns 2 for wrong arguments
// and 1 at the first file that cannot be written; the icons saved before that stay.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: kz_gui_make_icons OUT_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    int n = 0;
    for (const Icon &i : icons()) {
        // Each icon gets its own canvas, so it starts out transparent.
        Canvas c(i.w, i.h);
        i.draw(c);
        if (!c.save(dir + "/" + i.name + ".png")) {
            fprintf(stderr, "kz_gui_make_icons: cannot write %s/%s.png\n", dir.c_str(), i.name.c_str());
            return 1;
        }
        ++n;
    }
    printf("%d icons in %s\n", n, dir.c_str());
    return 0;
}
