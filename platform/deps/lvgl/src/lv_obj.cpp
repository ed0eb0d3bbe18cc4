// Objects: the tree, flags and states, events, position and size, the layout
// pass (alignment, percentages, content sizes, flex), scrolling and screens.
#include <algorithm>
#include <cstring>

#include "lv_internal.h"

// Keeps the objects of each display as a tree and turns their style properties into screen
// coordinates. A change that affects geometry only marks the root and its display through
// mark_layout; a later pass lets measure settle the sizes and then place assign coordinates from
// parent to child. Getters such as lv_obj_get_width run that pass on the object's own tree first,
// so they see settled values. Events go to the class handler, then to the object's callbacks, then
// possibly up to the parent, and a global chain of running events lets a deletion tell the
// dispatchers that their object is gone. Scrolling changes an offset and marks the layout, so
// children move with the next pass.
const lv_obj_class_t lv_obj_class = {nullptr, "lv_obj"};

_lv_obj_t::~_lv_obj_t() = default;

namespace {

// Searches by comparing addresses and never dereferences obj, so lv_obj_is_valid can pass a
// pointer whose object has already been deleted. Only root and its descendants have to be alive.
bool in_tree(const lv_obj_t *obj, const lv_obj_t *root)
{
    if (!root)
        return false;
    if (obj == root)
        return true;
    for (lv_obj_t *c : root->children)
        if (in_tree(obj, c))
            return true;
    return false;
}

// Flex positions are summed in 32 bits, where long rows can leave the range of lv_coord_t;
// saturating here keeps such a sum at the limit instead of letting it wrap to the opposite side.
lv_coord_t clampc(int32_t v)
{
    if (v > LV_COORD_MAX)
        return LV_COORD_MAX;
    if (v < LV_COORD_MIN)
        return LV_COORD_MIN;
    return lv_coord_t(v);
}

lv_coord_t pad(const lv_obj_t *o, lv_style_prop_t p) { return lv_coord_t(lvi::num(o, LV_PART_MAIN, p)); }

// Decides which children flex arranges. Floating and ignore-layout children still get a position,
// but from place_aligned, and they take no room in a track.
bool in_layout(const lv_obj_t *c)
{
    return !(c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING));
}

} // namespace

namespace lvi {

lv_coord_t border_w(const lv_obj_t *obj) { return lv_coord_t(num(obj, LV_PART_MAIN, LV_STYLE_BORDER_WIDTH)); }

// Only roots store a display, so the lookup climbs to the top of the tree first. Null, or a root
// without a display, falls back to the default display.
lv_disp_t *disp_of(const lv_obj_t *obj)
{
    while (obj && obj->parent)
        obj = obj->parent;
    if (obj && obj->disp)
        return obj->disp;
    return default_disp();
}

namespace {
lv_obj_t *root_of(const lv_obj_t *obj)
{
    while (obj && obj->parent)
        obj = obj->parent;
    return const_cast<lv_obj_t *>(obj);
}
} // namespace

// Both flags are needed: update_layout returns early unless the display is dirty, and layout_root
// skips a tree whose root isn't marked. Marking is cheap and can be repeated, since the work is
// done once in the next pass.
void mark_layout(const lv_obj_t *obj)
{
    if (lv_obj_t *root = root_of(obj))
        root->layout_inv = true;
    lv_disp_t *d = disp_of(obj);
    if (d)
        d->layout_dirty = true;
}

// One hidden ancestor is enough to hide the whole branch, so the walk goes up to the root. It says
// nothing about clipping or about whether the screen is the active one.
bool is_shown(const lv_obj_t *obj)
{
    for (; obj; obj = obj->parent)
        if (obj->flags & LV_OBJ_FLAG_HIDDEN)
            return false;
    return true;
}

// Shared setup for a newly allocated object. The order matters: the object is linked into the tree
// before the theme is applied and the layout marked, because mark_layout finds the root through
// obj->parent, and the parent hears of the child only once all that is done.
lv_obj_t *create(lv_obj_t *obj, lv_obj_t *parent)
{
    obj->parent = parent;
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                 LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW |
                 LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    // These flags concern handing presses, scrolls and gestures on to a parent, so a screen
    // doesn't get them.
    if (parent)
        obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
    lv_disp_t *d = default_disp();
    if (!parent) {
        obj->disp = d;
        lv_coord_t w = d ? lv_disp_get_hor_res(d) : 0, h = d ? lv_disp_get_ver_res(d) : 0;
        // Areas include their last pixel, hence the - 1: a 480 x 320 display gives 0, 0, 479, 319.
        // Without a display the result is 0, 0, -1, -1, an area of width and height 0.
        obj->coords = {0, 0, lv_coord_t(w - 1), lv_coord_t(h - 1)};
        if (d)
            d->screens.push_back(obj);
    } else {
        // A child starts as an empty area in the parent's corner (x2 is x1 - 1, so the width is 0)
        // and gets its real place in the next layout pass.
        obj->coords = {parent->coords.x1, parent->coords.y1, lv_coord_t(parent->coords.x1 - 1),
                       lv_coord_t(parent->coords.y1 - 1)};
        parent->children.push_back(obj);
    }
    theme_apply(obj);
    mark_layout(obj);
    if (parent) {
        lv_event_send(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_event_send(parent, LV_EVENT_CHILD_CREATED, obj);
    }
    return obj;
}

// ---- layout ------------------------------------------------------------------

namespace {

struct Box {
    lv_coord_t cw, ch; // content size
};

// Turns a style length into pixels. Percentages are taken from the parent's content size and lose
// their fraction: 50 % of 201 gives 100. For LV_SIZE_CONTENT it returns 0 and sets the flag, and
// the caller has to work out the size from the contents.
lv_coord_t resolve(lv_coord_t v, lv_coord_t parent_content, bool *content)
{
    *content = false;
    if (v == LV_SIZE_CONTENT) {
        *content = true;
        return 0;
    }
    if (LV_COORD_IS_PCT(v))
        return lv_coord_t((int32_t(parent_content) * LV_COORD_GET_PCT(v)) / 100);
    return v;
}

// The maximum is applied before the minimum, so the minimum wins when the two conflict: a value of
// 50 with minimum 80 and maximum 60 ends at 80.
lv_coord_t limit(const lv_obj_t *o, lv_coord_t v, lv_style_prop_t pmin, lv_style_prop_t pmax, lv_coord_t pc)
{
    bool dummy;
    lv_coord_t mn = resolve(lv_coord_t(num(o, LV_PART_MAIN, pmin)), pc, &dummy);
    lv_coord_t mx = resolve(lv_coord_t(num(o, LV_PART_MAIN, pmax)), pc, &dummy);
    if (v > mx)
        v = mx;
    if (v < mn)
        v = mn;
    return v;
}

bool is_flex(const lv_obj_t *o) { return num(o, LV_PART_MAIN, LV_STYLE_LAYOUT) == LV_LAYOUT_FLEX; }

// Space between the outer width and the content width. The border counts on both sides: paddings
// of 10 and 10 with a border of 2 give 24.
lv_coord_t hpad(const lv_obj_t *o) { return lv_coord_t(pad(o, LV_STYLE_PAD_LEFT) + pad(o, LV_STYLE_PAD_RIGHT) + 2 * border_w(o)); }
lv_coord_t vpad(const lv_obj_t *o) { return lv_coord_t(pad(o, LV_STYLE_PAD_TOP) + pad(o, LV_STYLE_PAD_BOTTOM) + 2 * border_w(o)); }

void measure(lv_obj_t *o, lv_coord_t pw, lv_coord_t ph);

// The extent of the children along one axis (content sizes).
lv_coord_t children_extent(lv_obj_t *o, bool horizontal)
{
    // Starting at 0 keeps the extent from going negative when all children lie at negative
    // offsets.
    lv_coord_t ext = 0;
    if (is_flex(o)) {
        int flow = num(o, LV_PART_MAIN, LV_STYLE_FLEX_FLOW);
        bool row = !(flow & _LV_FLEX_COLUMN);
        // True when the axis asked for is the one the items are lined up on. Then sizes and gaps
        // add up, otherwise the largest item counts: widths 30 and 50 with a gap of 10 give 90 for
        // a row and 50 for a column.
        bool along = row == horizontal;
        lv_coord_t gap = lv_coord_t(horizontal ? pad(o, LV_STYLE_PAD_COLUMN) : pad(o, LV_STYLE_PAD_ROW));
        int32_t sum = 0;
        int n = 0;
        for (lv_obj_t *c : o->children) {
            if (!in_layout(c))
                continue;
            lv_coord_t s = horizontal ? c->mw : c->mh;
            if (along) {
                sum += s;
                ++n;
            } else if (s > ext) {
                ext = s;
            }
        }
        if (along)
            ext = clampc(sum + (n > 1 ? (n - 1) * gap : 0));
    }
    // Handles the children that flex doesn't arrange, which in a plain container means all visible
    // ones. In a flex container it can only enlarge the extent found above.
    for (lv_obj_t *c : o->children) {
        if (c->flags & LV_OBJ_FLAG_HIDDEN)
            continue;
        if (is_flex(o) && in_layout(c))
            continue;
        lv_coord_t s = horizontal ? c->mw : c->mh;
        lv_align_t al = lv_align_t(num(c, LV_PART_MAIN, LV_STYLE_ALIGN));
        lv_coord_t off = 0;
        lv_coord_t pos = lv_coord_t(num(c, LV_PART_MAIN, horizontal ? LV_STYLE_X : LV_STYLE_Y));
        // Only an offset from the top left corner pushes the extent outwards. A percentage
        // position depends on the very size being computed here, so it counts as 0, and so does
        // the offset of any other alignment.
        if ((al == LV_ALIGN_DEFAULT || al == LV_ALIGN_TOP_LEFT) && !LV_COORD_IS_PCT(pos))
            off = pos;
        if (off + s > ext)
            ext = lv_coord_t(off + s);
    }
    return ext;
}

// Stores the wanted size of o and its whole subtree in mw and mh without touching coords. pw and
// ph are the parent's content size, the base for percentages; place reads the results afterwards.
void measure(lv_obj_t *o, lv_coord_t pw, lv_coord_t ph)
{
    bool wc = false, hc = false;
    lv_style_value_t sw = prop(o, LV_PART_MAIN, LV_STYLE_WIDTH);
    lv_style_value_t sh = prop(o, LV_PART_MAIN, LV_STYLE_HEIGHT);
    lv_coord_t w, h;
    // A root has no parent to be measured against, so it keeps the size it already has.
    if (!o->parent) {
        w = lv_area_get_width(&o->coords);
        h = lv_area_get_height(&o->coords);
    } else {
        w = resolve(lv_coord_t(sw.num), pw, &wc);
        h = resolve(lv_coord_t(sh.num), ph, &hc);
        if (!wc)
            w = limit(o, w, LV_STYLE_MIN_WIDTH, LV_STYLE_MAX_WIDTH, pw);
    }
    // While a content-sized axis is unknown, children see 0 for it. A percentage child then adds
    // nothing to the size it will later depend on.
    lv_coord_t cw = wc ? 0 : lv_coord_t(std::max(0, w - hpad(o)));
    lv_coord_t ch = hc ? 0 : lv_coord_t(std::max(0, h - vpad(o)));
    for (lv_obj_t *c : o->children)
        measure(c, cw, ch);
    // Width is settled before height because the object's own height can depend on it: self_size
    // is first asked with the widest possible limit, then below with the final content width cw.
    if (wc) {
        lv_coord_t self = self_size(o, LV_COORD_MAX).x;
        lv_coord_t kids = children_extent(o, true);
        w = lv_coord_t(std::max(self, kids) + hpad(o));
        w = limit(o, w, LV_STYLE_MIN_WIDTH, LV_STYLE_MAX_WIDTH, pw);
        cw = lv_coord_t(std::max(0, w - hpad(o)));
    }
    if (hc) {
        lv_coord_t self = self_size(o, cw).y;
        lv_coord_t kids = children_extent(o, false);
        h = lv_coord_t(std::max(self, kids) + vpad(o));
    }
    if (o->parent)
        h = limit(o, h, LV_STYLE_MIN_HEIGHT, LV_STYLE_MAX_HEIGHT, ph);
    ch = lv_coord_t(std::max(0, h - vpad(o)));
    // Second round for children that were measured against 0. With a 120 px child and a 50 % child
    // in a content-wide parent, the first round gives 120 and 0, the parent becomes 120 wide
    // inside, and this round makes the second child 60.
    if (wc || hc)
        for (lv_obj_t *c : o->children)
            measure(c, cw, ch);
    o->mw = w;
    o->mh = h;
}

// Applies the measured size at a new position, so mw and mh must be set beforehand. The far edge
// is inclusive: x 10 and mw 50 give x2 59. An unchanged area causes neither redraw nor event.
void set_coords(lv_obj_t *o, lv_coord_t x, lv_coord_t y)
{
    lv_area_t n = {x, y, lv_coord_t(x + o->mw - 1), lv_coord_t(y + o->mh - 1)};
    if (memcmp(&n, &o->coords, sizeof n) != 0) {
        bool resized = lv_area_get_width(&n) != lv_area_get_width(&o->coords) ||
                       lv_area_get_height(&n) != lv_area_get_height(&o->coords);
        if (is_shown(o)) {
            // Both areas need redrawing: the old one to uncover what was behind the object, the
            // new one to show it. This has to happen before coords is overwritten.
            invalidate_area(disp_of(o), o->coords);
            invalidate_area(disp_of(o), n);
        }
        o->coords = n;
        if (resized) {
            // The label adapts to its new size first, so that handlers of the size event find it
            // up to date. A mere move skips both.
            if (o->kind == ObjKind::Label)
                label_refresh(o);
            lv_event_send(o, LV_EVENT_SIZE_CHANGED, nullptr);
        }
    }
}

// Finds the screen point from which children are positioned. With x1 100, padding 10, border 2 and
// scroll_x 30 it is 82; a floating child ignores the scroll offset and gets 112.
void content_origin(const lv_obj_t *p, lv_coord_t *x, lv_coord_t *y, bool floating)
{
    lv_coord_t bw = border_w(p);
    *x = lv_coord_t(p->coords.x1 + pad(p, LV_STYLE_PAD_LEFT) + bw - (floating ? 0 : p->scroll_x));
    *y = lv_coord_t(p->coords.y1 + pad(p, LV_STYLE_PAD_TOP) + bw - (floating ? 0 : p->scroll_y));
}

// Positions a child from its align, x, y and translate styles. The parent must already have its
// final coords, which place ensures by going from parent to child.
void place_aligned(lv_obj_t *c)
{
    lv_obj_t *p = c->parent;
    lv_coord_t pw = lv_obj_get_content_width(p), ph = lv_obj_get_content_height(p);
    lv_coord_t x = lv_coord_t(num(c, LV_PART_MAIN, LV_STYLE_X));
    lv_coord_t y = lv_coord_t(num(c, LV_PART_MAIN, LV_STYLE_Y));
    if (LV_COORD_IS_PCT(x))
        x = lv_coord_t(int32_t(pw) * LV_COORD_GET_PCT(x) / 100);
    if (LV_COORD_IS_PCT(y))
        y = lv_coord_t(int32_t(ph) * LV_COORD_GET_PCT(y) / 100);
    x = lv_coord_t(x + num(c, LV_PART_MAIN, LV_STYLE_TRANSLATE_X));
    y = lv_coord_t(y + num(c, LV_PART_MAIN, LV_STYLE_TRANSLATE_Y));
    lv_coord_t w = c->mw, h = c->mh;
    // x and y already hold the offsets and the alignment is added on top: centred in a content
    // width of 200, a child 50 wide with x 10 lands at 10 + 100 - 25 = 85. The default and top
    // left alignments, and the outside ones, leave the offsets as they are.
    switch (lv_align_t(num(c, LV_PART_MAIN, LV_STYLE_ALIGN))) {
    case LV_ALIGN_TOP_MID: x = lv_coord_t(x + pw / 2 - w / 2); break;
    case LV_ALIGN_TOP_RIGHT: x = lv_coord_t(x + pw - w); break;
    case LV_ALIGN_LEFT_MID: y = lv_coord_t(y + ph / 2 - h / 2); break;
    case LV_ALIGN_BOTTOM_LEFT: y = lv_coord_t(y + ph - h); break;
    case LV_ALIGN_BOTTOM_MID:
        x = lv_coord_t(x + pw / 2 - w / 2);
        y = lv_coord_t(y + ph - h);
        break;
    case LV_ALIGN_BOTTOM_RIGHT:
        x = lv_coord_t(x + pw - w);
        y = lv_coord_t(y + ph - h);
        break;
    case LV_ALIGN_RIGHT_MID:
        x = lv_coord_t(x + pw - w);
        y = lv_coord_t(y + ph / 2 - h / 2);
        break;
    case LV_ALIGN_CENTER:
        x = lv_coord_t(x + pw / 2 - w / 2);
        y = lv_coord_t(y + ph / 2 - h / 2);
        break;
    default: break;
    }
    lv_coord_t ox, oy;
    content_origin(p, &ox, &oy, c->flags & LV_OBJ_FLAG_FLOATING);
    set_coords(c, lv_coord_t(ox + x), lv_coord_t(oy + y));
}

// Works in main and cross axes so that rows and columns share one path: split the items into
// tracks, let growing items fill their track, distribute the tracks, then the items in each. The x
// and y styles of the items aren't read, only their translation is.
void place_flex(lv_obj_t *o)
{
    int flow = num(o, LV_PART_MAIN, LV_STYLE_FLEX_FLOW);
    bool row = !(flow & _LV_FLEX_COLUMN);
    bool wrap = flow & _LV_FLEX_WRAP;
    bool rev = flow & _LV_FLEX_REVERSE;
    auto main_place = lv_flex_align_t(num(o, LV_PART_MAIN, LV_STYLE_FLEX_MAIN_PLACE));
    auto cross_place = lv_flex_align_t(num(o, LV_PART_MAIN, LV_STYLE_FLEX_CROSS_PLACE));
    auto track_place = lv_flex_align_t(num(o, LV_PART_MAIN, LV_STYLE_FLEX_TRACK_PLACE));
    lv_coord_t gap_main = pad(o, row ? LV_STYLE_PAD_COLUMN : LV_STYLE_PAD_ROW);
    lv_coord_t gap_cross = pad(o, row ? LV_STYLE_PAD_ROW : LV_STYLE_PAD_COLUMN);
    lv_coord_t main_max = row ? lv_obj_get_content_width(o) : lv_obj_get_content_height(o);
    lv_coord_t cross_max = row ? lv_obj_get_content_height(o) : lv_obj_get_content_width(o);

    std::vector<lv_obj_t *> items;
    for (lv_obj_t *c : o->children)
        if (in_layout(c))
            items.push_back(c);
    // Reversing before the tracks are built makes the last child the first item of the first
    // track, so wrapping starts from the end of the child list too.
    if (rev)
        std::reverse(items.begin(), items.end());
    auto msize = [&](lv_obj_t *c) { return row ? c->mw : c->mh; };
    auto csize = [&](lv_obj_t *c) { return row ? c->mh : c->mw; };

    struct Track {
        size_t first, last; // [first, last)
        int32_t main = 0;
        lv_coord_t cross = 0;
    };
    std::vector<Track> tracks;
    size_t i = 0;
    while (i < items.size()) {
        Track t;
        t.first = i;
        int32_t used = 0;
        while (i < items.size()) {
            int32_t add = msize(items[i]) + (i > t.first ? gap_main : 0);
            // The i > t.first test gives each track at least one item; without it an item larger
            // than main_max would never be consumed and the outer loop would not end. With
            // main_max 100, gap 10 and three items of 40, the first track holds two (90 used) and
            // the second holds one.
            if (wrap && i > t.first && used + add > main_max)
                break;
            used += add;
            t.cross = std::max(t.cross, csize(items[i]));
            ++i;
        }
        t.last = i;
        t.main = used;
        tracks.push_back(t);
    }
    // flex grow: share the free space of a track among its growing items
    for (Track &t : tracks) {
        int32_t grow_sum = 0;
        for (size_t k = t.first; k < t.last; ++k)
            grow_sum += num(items[k], LV_PART_MAIN, LV_STYLE_FLEX_GROW);
        if (grow_sum <= 0)
            continue;
        int32_t fixed = 0;
        // The measured size of a growing item is ignored here, since its share of the free space
        // replaces it.
        for (size_t k = t.first; k < t.last; ++k)
            if (num(items[k], LV_PART_MAIN, LV_STYLE_FLEX_GROW) == 0)
                fixed += msize(items[k]);
        int32_t free_sp = main_max - fixed - int32_t(t.last - t.first - 1) * gap_main;
        if (free_sp < 0)
            free_sp = 0;
        int32_t given = 0, acc = 0;
        for (size_t k = t.first; k < t.last; ++k) {
            int32_t g = num(items[k], LV_PART_MAIN, LV_STYLE_FLEX_GROW);
            if (!g)
                continue;
            acc += g;
            // Each share is the difference between two cumulative shares, so rounding never loses
            // a pixel: 100 free pixels among three items with grow 1 become 33, 33 and 34.
            int32_t s = free_sp * acc / grow_sum - given;
            given += s;
            lv_obj_t *c = items[k];
            if (row)
                c->mw = lv_coord_t(s);
            else
                c->mh = lv_coord_t(s);
            // The item's size has just changed, so its children were measured against an outdated
            // content size and percentages among them have to be resolved again.
            lv_coord_t cw = lv_coord_t(std::max(0, c->mw - hpad(c))), ch = lv_coord_t(std::max(0, c->mh - vpad(c)));
            for (lv_obj_t *gc : c->children)
                measure(gc, cw, ch);
        }
        // A track with growing items counts as full, which leaves main_place no space to
        // distribute.
        t.main = main_max;
    }
    int32_t cross_total = 0;
    for (size_t k = 0; k < tracks.size(); ++k)
        cross_total += tracks[k].cross + (k ? gap_cross : 0);
    if (!wrap && tracks.size() == 1)
        tracks[0].cross = cross_max; // one track: items are placed across the whole content
    int32_t cross_pos = 0, track_gap = gap_cross;
    if (wrap || tracks.size() > 1) {
        int32_t free_c = cross_max - cross_total;
        int n = int(tracks.size());
        // free_c is negative when the tracks need more than the content height or width. End and
        // centre placement then push the first tracks out past the start edge.
        switch (track_place) {
        case LV_FLEX_ALIGN_END: cross_pos = free_c; break;
        case LV_FLEX_ALIGN_CENTER: cross_pos = free_c / 2; break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            track_gap += free_c / (n + 1);
            cross_pos = free_c / (n + 1);
            break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            track_gap += free_c / n;
            cross_pos = free_c / n / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            // A single track has no space between tracks and stays at the start; n - 1 would be a
            // division by zero.
            if (n > 1)
                track_gap += free_c / (n - 1);
            break;
        default: break;
        }
    }
    lv_coord_t ox, oy;
    content_origin(o, &ox, &oy, false);
    for (const Track &t : tracks) {
        int n = int(t.last - t.first);
        int32_t free_m = main_max - t.main;
        int32_t pos = 0, gap = gap_main;
        // Example with 60 free pixels, two items and a gap of 10: evenly starts at 20 with a gap
        // of 30, around starts at 15 with a gap of 40, between starts at 0 with a gap of 70. If
        // the items overflow, free_m is negative and end placement shifts them past the start
        // edge.
        switch (main_place) {
        case LV_FLEX_ALIGN_END: pos = free_m; break;
        case LV_FLEX_ALIGN_CENTER: pos = free_m / 2; break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            gap += free_m / (n + 1);
            pos = free_m / (n + 1);
            break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            gap += free_m / n;
            pos = free_m / n / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            // With one item n - 1 is 0, so the item simply stays at the start.
            if (n > 1)
                gap += free_m / (n - 1);
            break;
        default: break;
        }
        for (size_t k = t.first; k < t.last; ++k) {
            lv_obj_t *c = items[k];
            int32_t cp = 0;
            // Any other value leaves the item at the start of the track. Centring a 40 px item in
            // a 100 px track gives 50 - 20 = 30.
            if (cross_place == LV_FLEX_ALIGN_END)
                cp = t.cross - csize(c);
            else if (cross_place == LV_FLEX_ALIGN_CENTER)
                cp = t.cross / 2 - csize(c) / 2;
            // Translation is added to this item's coordinates only. pos advances without it, so
            // the neighbours keep their places.
            int32_t tx = num(c, LV_PART_MAIN, LV_STYLE_TRANSLATE_X), ty = num(c, LV_PART_MAIN, LV_STYLE_TRANSLATE_Y);
            if (row)
                set_coords(c, clampc(ox + pos + tx), clampc(oy + cross_pos + cp + ty));
            else
                set_coords(c, clampc(ox + cross_pos + cp + tx), clampc(oy + pos + ty));
            pos += msize(c) + gap;
        }
        cross_pos += t.cross + track_gap;
    }
}

// Gives all children their coordinates before descending, because each child's content area is the
// reference for its own children. Growing items also get their final size in place_flex, so the
// recursion must come after it.
void place(lv_obj_t *o)
{
    bool flex = is_flex(o);
    for (lv_obj_t *c : o->children)
        if (!flex || !in_layout(c))
            place_aligned(c);
    if (flex)
        place_flex(o);
    for (lv_obj_t *c : o->children)
        place(c);
}

} // namespace

namespace {
void layout_root(lv_obj_t *root)
{
    if (!root || !root->layout_inv)
        return;
    // Cleared before the work starts: a size event handler that asks for coordinates then doesn't
    // enter the same pass again, while a change it makes sets the flag anew and is picked up by a
    // later pass.
    root->layout_inv = false;
    measure(root, 0, 0);
    place(root);
}
} // namespace

// Lays out what the display currently shows. Null layers are accepted by layout_root, and other
// screens wait until they become active or a getter asks for them.
void update_layout(lv_disp_t *d)
{
    if (!d || !d->layout_dirty)
        return;
    for (lv_obj_t *root : {d->act_scr, d->top_layer, d->sys_layer})
        layout_root(root);
    // still set while a screen in the background waits for its layout
    d->layout_dirty = false;
    for (lv_obj_t *scr : d->screens)
        if (scr->layout_inv)
            d->layout_dirty = true;
}

// Works on one tree, whether or not it is on display, and leaves the display's dirty flag alone;
// update_layout clears that later.
void update_layout_of(const lv_obj_t *obj) { layout_root(root_of(obj)); }

void forget_obj(lv_obj_t *obj);

} // namespace lvi

using namespace lvi;

// ---- tree ------------------------------------------------------------------------

extern "C" {

lv_obj_t *lv_obj_create(lv_obj_t *parent) { return lvi::create(new _lv_obj_t, parent); }

void lvi_mark_event_deleted(lv_obj_t *obj);

// Removes a whole branch, children first, so that an object's delete event arrives when its
// descendants are already gone but the object itself is still intact and linked to its parent.
static void delete_rec(lv_obj_t *obj)
{
    obj->being_deleted = true;
    // The loop ends because each nested call erases the child from this vector. Taking the last
    // one avoids shifting the others.
    while (!obj->children.empty()) {
        lv_obj_t *c = obj->children.back();
        delete_rec(c);
    }
    lv_event_send(obj, LV_EVENT_DELETE, nullptr);
    lv_anim_del(obj, nullptr);
    if (obj->group)
        lv_group_remove_obj(obj);
    lvi::forget_obj(obj);
    if (obj->parent) {
        auto &v = obj->parent->children;
        v.erase(std::remove(v.begin(), v.end(), obj), v.end());
    }
    // A screen can be referenced by any display. The pointers become null, which layout_root
    // accepts.
    for (lv_disp_t *d : disps()) {
        auto &s = d->screens;
        s.erase(std::remove(s.begin(), s.end(), obj), s.end());
        if (d->act_scr == obj)
            d->act_scr = nullptr;
        if (d->prev_scr == obj)
            d->prev_scr = nullptr;
    }
    // The object owns only its local styles. Shared ones belong to whoever created them and may
    // still be in use by other objects.
    for (StyleEntry &e : obj->styles)
        if (e.local) {
            lv_style_reset(e.style);
            delete e.style;
        }
    for (auto *ev : obj->events)
        delete ev;
    // Flags the events still running on this object, so that event_core stops when the callback
    // returns and doesn't touch freed memory.
    lvi_mark_event_deleted(obj);
    delete obj;
}

// Does nothing on null or when the deletion is already under way, for instance when a delete
// handler calls it again for the same object.
void lv_obj_del(lv_obj_t *obj)
{
    if (!obj || obj->being_deleted)
        return;
    // Redraw area and layout root are both found through the object, so these calls have to
    // precede delete_rec. The parent pointer is saved for the same reason.
    lv_obj_invalidate(obj);
    lv_obj_t *parent = obj->parent;
    mark_layout(obj);
    delete_rec(obj);
    if (parent) {
        // The child no longer exists at this point, so handlers receive null as parameter rather
        // than a dangling pointer.
        lv_event_send(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_event_send(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

static void del_async_cb(lv_timer_t *t)
{
    lv_obj_del(static_cast<lv_obj_t *>(t->user_data));
}

// A one-shot timer with period 0 postpones the deletion until timers are next handled, so a
// callback can request the removal of its own object and keep using it until it returns.
void lv_obj_del_async(lv_obj_t *obj)
{
    lv_timer_t *t = lv_timer_create(del_async_cb, 0, obj);
    lv_timer_set_repeat_count(t, 1);
}

void lv_obj_clean(lv_obj_t *obj)
{
    if (!obj)
        return;
    lv_obj_invalidate(obj);
    while (!obj->children.empty())
        lv_obj_del(obj->children.back());
}

// Moves the object with its subtree to the end of the new parent's children. Screens are refused
// since they have no parent to leave.
void lv_obj_set_parent(lv_obj_t *obj, lv_obj_t *parent)
{
    if (!obj || !parent || !obj->parent || obj->parent == parent)
        return;
    lv_obj_invalidate(obj);
    auto &v = obj->parent->children;
    v.erase(std::remove(v.begin(), v.end(), obj), v.end());
    lv_obj_t *old = obj->parent;
    obj->parent = parent;
    parent->children.push_back(obj);
    // Both parents are marked because they may sit under different roots, and the one that lost
    // the child has to close the gap as well.
    mark_layout(old);
    mark_layout(parent);
    lv_event_send(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_event_send(parent, LV_EVENT_CHILD_CHANGED, obj);
}

// Negative indices count from the end and anything out of range is clamped: with four children -1
// becomes 3, 10 becomes 3 and -9 becomes 0.
void lv_obj_move_to_index(lv_obj_t *obj, int32_t index)
{
    if (!obj || !obj->parent)
        return;
    auto &v = obj->parent->children;
    int32_t n = int32_t(v.size());
    if (index < 0)
        index = n + index;
    if (index < 0)
        index = 0;
    if (index >= n)
        index = n - 1;
    // Removing first makes index the final position. The vector then has n - 1 entries, so the
    // largest index, n - 1, is a valid insertion at the end.
    v.erase(std::remove(v.begin(), v.end(), obj), v.end());
    v.insert(v.begin() + index, obj);
    lv_obj_invalidate(obj);
    mark_layout(obj);
}

void lv_obj_move_foreground(lv_obj_t *obj) { lv_obj_move_to_index(obj, -1); }
void lv_obj_move_background(lv_obj_t *obj) { lv_obj_move_to_index(obj, 0); }

lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj)
{
    while (obj && obj->parent)
        obj = obj->parent;
    return const_cast<lv_obj_t *>(obj);
}

lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj) { return obj ? obj->parent : nullptr; }

// A negative id counts from the end, so -1 is the last child. Unlike lv_obj_move_to_index, an id
// out of range gives null instead of being clamped.
lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, int32_t id)
{
    if (!obj)
        return nullptr;
    int32_t n = int32_t(obj->children.size());
    if (id < 0)
        id = n + id;
    if (id < 0 || id >= n)
        return nullptr;
    return obj->children[size_t(id)];
}

uint32_t lv_obj_get_child_cnt(const lv_obj_t *obj) { return obj ? uint32_t(obj->children.size()) : 0; }

// Returns 0 for null and for a screen, which can't be told apart from being the first child.
uint32_t lv_obj_get_index(const lv_obj_t *obj)
{
    if (!obj || !obj->parent)
        return 0;
    auto &v = obj->parent->children;
    return uint32_t(std::find(v.begin(), v.end(), obj) - v.begin());
}

// Walks every tree of every display, so the cost grows with the number of objects. It compares
// addresses: once the memory of a deleted object is reused for a new one, the old pointer counts
// as valid again.
bool lv_obj_is_valid(const lv_obj_t *obj)
{
    for (lv_disp_t *d : disps()) {
        for (lv_obj_t *s : d->screens)
            if (in_tree(obj, s))
                return true;
        if (in_tree(obj, d->top_layer) || in_tree(obj, d->sys_layer))
            return true;
    }
    return false;
}

bool lv_obj_check_type(const lv_obj_t *obj, const lv_obj_class_t *class_p) { return obj && obj->class_p == class_p; }

// Follows the base classes, so a derived class matches too, while lv_obj_check_type accepts only
// the exact class.
bool lv_obj_has_class(const lv_obj_t *obj, const lv_obj_class_t *class_p)
{
    for (const lv_obj_class_t *c = obj ? obj->class_p : nullptr; c; c = c->base_class)
        if (c == class_p)
            return true;
    return false;
}

const lv_obj_class_t *lv_obj_get_class(const lv_obj_t *obj) { return obj ? obj->class_p : nullptr; }
void lv_obj_set_user_data(lv_obj_t *obj, void *user_data) { if (obj) obj->user_data = user_data; }
void *lv_obj_get_user_data(lv_obj_t *obj) { return obj ? obj->user_data : nullptr; }

// ---- flags and states ------------------------------------------------------------

void lv_obj_add_flag(lv_obj_t *obj, lv_obj_flag_t f)
{
    if (!obj)
        return;
    bool was_shown = is_shown(obj);
    // Must be done while the object still counts as shown, before the flag is set, so that the
    // area it leaves gets redrawn.
    if ((f & LV_OBJ_FLAG_HIDDEN) && was_shown)
        lv_obj_invalidate(obj);
    uint32_t old = obj->flags;
    obj->flags |= f;
    if ((f & LV_OBJ_FLAG_HIDDEN) && !(old & LV_OBJ_FLAG_HIDDEN)) {
        // a hidden object loses the focus and the press
        if (obj->group && lv_group_get_focused(obj->group) == obj)
            lv_group_focus_next(obj->group);
        lvi::forget_obj(obj);
    }
    if (old != obj->flags)
        mark_layout(obj);
}

void lv_obj_clear_flag(lv_obj_t *obj, lv_obj_flag_t f)
{
    if (!obj)
        return;
    uint32_t old = obj->flags;
    obj->flags &= ~f;
    if (old != obj->flags) {
        mark_layout(obj);
        if ((f & LV_OBJ_FLAG_HIDDEN) && (old & LV_OBJ_FLAG_HIDDEN)) {
            // The object may have been moved or resized by the layout while hidden changes were
            // pending, so its coordinates are settled before the area to redraw is taken from
            // them.
            update_layout_of(obj);
            lv_obj_invalidate(obj);
        }
    }
}

// All bits of f have to be set here; lv_obj_has_flag_any is content with one of them.
bool lv_obj_has_flag(const lv_obj_t *obj, lv_obj_flag_t f) { return obj && (obj->flags & f) == f; }
bool lv_obj_has_flag_any(const lv_obj_t *obj, lv_obj_flag_t f) { return obj && (obj->flags & f); }

// Styles can depend on the state, so a real change goes through style_changed. Setting the same
// state again costs nothing.
static void set_state(lv_obj_t *obj, lv_state_t ns)
{
    if (obj->state == ns)
        return;
    obj->state = ns;
    style_changed(obj);
}

void lv_obj_add_state(lv_obj_t *obj, lv_state_t state)
{
    if (obj)
        set_state(obj, lv_state_t(obj->state | state));
}

void lv_obj_clear_state(lv_obj_t *obj, lv_state_t state)
{
    if (obj)
        set_state(obj, lv_state_t(obj->state & ~state));
}

lv_state_t lv_obj_get_state(const lv_obj_t *obj) { return obj ? obj->state : 0; }
// One matching bit is enough, in contrast to lv_obj_has_flag.
bool lv_obj_has_state(const lv_obj_t *obj, lv_state_t state) { return obj && (obj->state & state); }

// Narrows the object's area by each ancestor in turn and gives up once nothing is left. Ancestors
// with visible overflow don't clip and are skipped. It doesn't check whether the object's screen
// is the active one.
bool lv_obj_is_visible(const lv_obj_t *obj)
{
    if (!obj || !is_shown(obj))
        return false;
    lv_obj_update_layout(obj);
    lv_area_t a = obj->coords;
    for (const lv_obj_t *p = obj->parent; p; p = p->parent) {
        if (p->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE)
            continue;
        if (!area_intersect(&a, &a, &p->coords))
            return false;
    }
    return true;
}

// ---- events ---------------------------------------------------------------------------

lv_obj_t *lv_event_get_target(lv_event_t *e) { return e ? e->target : nullptr; }
lv_obj_t *lv_event_get_current_target(lv_event_t *e) { return e ? e->current_target : nullptr; }
lv_event_code_t lv_event_get_code(lv_event_t *e) { return e ? e->code : LV_EVENT_ALL; }
void *lv_event_get_param(lv_event_t *e) { return e ? e->param : nullptr; }
void *lv_event_get_user_data(lv_event_t *e) { return e ? e->user_data : nullptr; }

// The key is read through the event parameter, which for a key event must point to a uint32_t. For
// any other event the result is 0.
uint32_t lv_event_get_key(lv_event_t *e)
{
    if (e && e->code == LV_EVENT_KEY && e->param)
        return *static_cast<const uint32_t *>(e->param);
    return 0;
}

lv_obj_draw_part_dsc_t *lv_event_get_draw_part_dsc(lv_event_t *e)
{
    if (e && (e->code == LV_EVENT_DRAW_PART_BEGIN || e->code == LV_EVENT_DRAW_PART_END))
        return static_cast<lv_obj_draw_part_dsc_t *>(e->param);
    return nullptr;
}

// Drawing, geometry and upkeep events concern only the object they were sent to, so they stay
// there even with the bubble flag set. Everything not listed can bubble, including event codes
// added later.
static bool bubbles(lv_event_code_t c)
{
    switch (c) {
    case LV_EVENT_HIT_TEST:
    case LV_EVENT_COVER_CHECK:
    case LV_EVENT_REFR_EXT_DRAW_SIZE:
    case LV_EVENT_DRAW_MAIN_BEGIN:
    case LV_EVENT_DRAW_MAIN:
    case LV_EVENT_DRAW_MAIN_END:
    case LV_EVENT_DRAW_POST_BEGIN:
    case LV_EVENT_DRAW_POST:
    case LV_EVENT_DRAW_POST_END:
    case LV_EVENT_DRAW_PART_BEGIN:
    case LV_EVENT_DRAW_PART_END:
    case LV_EVENT_REFRESH:
    case LV_EVENT_DELETE:
    case LV_EVENT_CHILD_CREATED:
    case LV_EVENT_CHILD_DELETED:
    case LV_EVENT_CHILD_CHANGED:
    case LV_EVENT_SIZE_CHANGED:
    case LV_EVENT_STYLE_CHANGED:
    case LV_EVENT_GET_SELF_SIZE: return false;
    default: return true;
    }
}

// Innermost of the events being dispatched. The events live on the stack of lv_event_send and are
// linked through prev, so nested sends form a chain from the newest to the oldest.
static lv_event_t *g_event_head = nullptr;

// Runs one object's handlers and then calls itself for the parent if the event bubbles. LV_RES_INV
// means that an object involved was deleted, and the caller must not use it any more.
static lv_res_t event_core(lv_event_t *e)
{
    lv_obj_t *cur = e->current_target;
    // the class's own handling first, then the callbacks in the order they were added
    if (cur == e->target)
        class_event(cur, e);
    if (e->deleted)
        return LV_RES_INV;
    // Works on copies because callbacks may add or remove callbacks. One removed during the
    // dispatch still runs this time, and one added waits for the next event.
    std::vector<_lv_event_dsc_t> dscs;
    for (auto *d : cur->events)
        dscs.push_back(*d);
    for (auto &d : dscs) {
        if (!d.cb || (d.filter != LV_EVENT_ALL && d.filter != e->code))
            continue;
        // User data belongs to the callback rather than to the event, so it is set again before
        // each call.
        e->user_data = d.user_data;
        d.cb(e);
        if (e->deleted)
            return LV_RES_INV;
    }
    if (bubbles(e->code) && (cur->flags & LV_OBJ_FLAG_EVENT_BUBBLE) && cur->parent) {
        // Only the current target moves up. target still names the origin, which is also why the
        // class handling above doesn't run again for the ancestors.
        e->current_target = cur->parent;
        return event_core(e);
    }
    return LV_RES_OK;
}

lv_res_t lv_event_send(lv_obj_t *obj, lv_event_code_t event_code, void *param)
{
    if (!obj)
        return LV_RES_INV;
    lv_event_t e;
    memset(&e, 0, sizeof e);
    e.target = obj;
    e.current_target = obj;
    e.code = event_code;
    e.param = param;
    e.prev = g_event_head;
    g_event_head = &e;
    lv_res_t r = event_core(&e);
    // The event is about to go out of scope, so it has to leave the chain here on every outcome,
    // or the next deletion would follow a pointer into a dead stack frame.
    g_event_head = e.prev;
    return r;
}

// Marks all running events, not just the innermost, since an object can be deleted from a callback
// several sends deep.
void lvi_mark_event_deleted(lv_obj_t *obj)
{
    for (lv_event_t *e = g_event_head; e; e = e->prev)
        if (e->current_target == obj || e->target == obj)
            e->deleted = 1;
}

// The descriptor belongs to the object, which frees it on removal or deletion, so the returned
// pointer is only good until then. Adding the same callback twice makes it run twice.
lv_event_dsc_t *lv_obj_add_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb, lv_event_code_t filter, void *user_data)
{
    if (!obj)
        return nullptr;
    auto *d = new _lv_event_dsc_t{event_cb, filter, user_data};
    obj->events.push_back(d);
    return d;
}

// Removes at most one callback per call, the earliest match; a null event_cb matches the first one
// whatever it is. Returning right after the erase keeps the invalidated iterator from being used.
bool lv_obj_remove_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb)
{
    if (!obj)
        return false;
    for (auto it = obj->events.begin(); it != obj->events.end(); ++it)
        if (!event_cb || (*it)->cb == event_cb) {
            delete *it;
            obj->events.erase(it);
            return true;
        }
    return false;
}

// Tells apart several registrations of the same function. A null event_cb matches on the user data
// alone.
bool lv_obj_remove_event_cb_with_user_data(lv_obj_t *obj, lv_event_cb_t event_cb, const void *user_data)
{
    if (!obj)
        return false;
    for (auto it = obj->events.begin(); it != obj->events.end(); ++it)
        if ((!event_cb || (*it)->cb == event_cb) && (*it)->user_data == user_data) {
            delete *it;
            obj->events.erase(it);
            return true;
        }
    return false;
}

// Compares the descriptor pointer itself, so exactly the registration returned by
// lv_obj_add_event_cb is removed.
bool lv_obj_remove_event_dsc(lv_obj_t *obj, lv_event_dsc_t *event_dsc)
{
    if (!obj)
        return false;
    for (auto it = obj->events.begin(); it != obj->events.end(); ++it)
        if (*it == event_dsc) {
            delete *it;
            obj->events.erase(it);
            return true;
        }
    return false;
}

// ---- position and size ------------------------------------------------------------------

void lv_obj_set_x(lv_obj_t *obj, lv_coord_t x) { lv_obj_set_style_x(obj, x, 0); }
void lv_obj_set_y(lv_obj_t *obj, lv_coord_t y) { lv_obj_set_style_y(obj, y, 0); }
// Position and size are stored as styles. The coordinates follow with the next layout pass, which
// the coordinate getters trigger by themselves.
void lv_obj_set_pos(lv_obj_t *obj, lv_coord_t x, lv_coord_t y)
{
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
void lv_obj_set_width(lv_obj_t *obj, lv_coord_t w) { lv_obj_set_style_width(obj, w, 0); }
void lv_obj_set_height(lv_obj_t *obj, lv_coord_t h) { lv_obj_set_style_height(obj, h, 0); }
void lv_obj_set_size(lv_obj_t *obj, lv_coord_t w, lv_coord_t h)
{
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
// Converts to an outer width using the padding and border of this moment: 100 with 24 px of
// padding and border stores 124. A later padding change alters the content width instead of the
// stored one.
void lv_obj_set_content_width(lv_obj_t *obj, lv_coord_t w) { lv_obj_set_width(obj, lv_coord_t(w + hpad(obj))); }
void lv_obj_set_content_height(lv_obj_t *obj, lv_coord_t h) { lv_obj_set_height(obj, lv_coord_t(h + vpad(obj))); }
void lv_obj_set_align(lv_obj_t *obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }

// The alignment stays in the styles and is evaluated in each layout pass, so the object follows
// its parent's size. The offsets are stored as x and y and shift the aligned position.
void lv_obj_align(lv_obj_t *obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t *obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

// Computes a position once, from where both objects are now. Unlike lv_obj_align it doesn't follow
// base when that moves later. A null base means the parent.
void lv_obj_align_to(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs)
{
    if (!obj || !obj->parent)
        return;
    if (!base)
        base = obj->parent;
    // The calculation uses screen coordinates of both objects, and they may belong to different
    // trees, so each layout is brought up to date.
    lv_obj_update_layout(obj);
    lv_obj_update_layout(base);
    lv_coord_t bw = lv_obj_get_width(base), bh = lv_obj_get_height(base);
    lv_coord_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    lv_coord_t x = 0, y = 0;
    lv_coord_t bx = base->coords.x1, by = base->coords.y1;
    if (base == obj->parent) {
        // inside the parent: relative to its content area
        lv_coord_t cw = lv_obj_get_content_width(base), ch = lv_obj_get_content_height(base);
        bw = cw;
        bh = ch;
        bx = lv_coord_t(base->coords.x1 + pad(base, LV_STYLE_PAD_LEFT) + border_w(base));
        by = lv_coord_t(base->coords.y1 + pad(base, LV_STYLE_PAD_TOP) + border_w(base));
    }
    // Offsets from the corner of base. The inside alignments use the size difference, while the
    // outside ones put the object next to base, by its own size on the left and top or by the size
    // of base on the right and bottom.
    switch (align) {
    case LV_ALIGN_CENTER: x = lv_coord_t(bw / 2 - w / 2); y = lv_coord_t(bh / 2 - h / 2); break;
    case LV_ALIGN_TOP_LEFT: break;
    case LV_ALIGN_TOP_MID: x = lv_coord_t(bw / 2 - w / 2); break;
    case LV_ALIGN_TOP_RIGHT: x = lv_coord_t(bw - w); break;
    case LV_ALIGN_BOTTOM_LEFT: y = lv_coord_t(bh - h); break;
    case LV_ALIGN_BOTTOM_MID: x = lv_coord_t(bw / 2 - w / 2); y = lv_coord_t(bh - h); break;
    case LV_ALIGN_BOTTOM_RIGHT: x = lv_coord_t(bw - w); y = lv_coord_t(bh - h); break;
    case LV_ALIGN_LEFT_MID: y = lv_coord_t(bh / 2 - h / 2); break;
    case LV_ALIGN_RIGHT_MID: x = lv_coord_t(bw - w); y = lv_coord_t(bh / 2 - h / 2); break;
    case LV_ALIGN_OUT_TOP_LEFT: y = lv_coord_t(-h); break;
    case LV_ALIGN_OUT_TOP_MID: x = lv_coord_t(bw / 2 - w / 2); y = lv_coord_t(-h); break;
    case LV_ALIGN_OUT_TOP_RIGHT: x = lv_coord_t(bw - w); y = lv_coord_t(-h); break;
    case LV_ALIGN_OUT_BOTTOM_LEFT: y = bh; break;
    case LV_ALIGN_OUT_BOTTOM_MID: x = lv_coord_t(bw / 2 - w / 2); y = bh; break;
    case LV_ALIGN_OUT_BOTTOM_RIGHT: x = lv_coord_t(bw - w); y = bh; break;
    case LV_ALIGN_OUT_LEFT_TOP: x = lv_coord_t(-w); break;
    case LV_ALIGN_OUT_LEFT_MID: x = lv_coord_t(-w); y = lv_coord_t(bh / 2 - h / 2); break;
    case LV_ALIGN_OUT_LEFT_BOTTOM: x = lv_coord_t(-w); y = lv_coord_t(bh - h); break;
    case LV_ALIGN_OUT_RIGHT_TOP: x = bw; break;
    case LV_ALIGN_OUT_RIGHT_MID: x = bw; y = lv_coord_t(bh / 2 - h / 2); break;
    case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw; y = lv_coord_t(bh - h); break;
    default: break;
    }
    lv_coord_t ox, oy;
    content_origin(obj->parent, &ox, &oy, obj->flags & LV_OBJ_FLAG_FLOATING);
    // Converts from screen coordinates to the parent's content origin. To the right of a base at
    // 200 with width 80, offset 5 and origin 12, x becomes 80 + 5 + 200 - 12 = 273, which the
    // layout turns back into 12 + 273 = 285.
    x = lv_coord_t(x + x_ofs + bx - ox);
    y = lv_coord_t(y + y_ofs + by - oy);
    // The result is measured from the origin, so a previously set alignment has to go or it would
    // be added again.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, x, y);
}

void lv_obj_update_layout(const lv_obj_t *obj) { update_layout_of(obj); }

void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *coords)
{
    lv_obj_update_layout(obj);
    *coords = obj->coords;
}

lv_coord_t lv_obj_get_x(const lv_obj_t *obj)
{
    lv_obj_update_layout(obj);
    if (!obj->parent)
        return obj->coords.x1;
    // Adding scroll_x cancels the shift applied by content_origin, so scrolling the parent doesn't
    // change the reported position of a non-floating child.
    return lv_coord_t(obj->coords.x1 - obj->parent->coords.x1 + obj->parent->scroll_x - border_w(obj->parent));
}

lv_coord_t lv_obj_get_y(const lv_obj_t *obj)
{
    lv_obj_update_layout(obj);
    if (!obj->parent)
        return obj->coords.y1;
    return lv_coord_t(obj->coords.y1 - obj->parent->coords.y1 + obj->parent->scroll_y - border_w(obj->parent));
}

lv_coord_t lv_obj_get_width(const lv_obj_t *obj)
{
    lv_obj_update_layout(obj);
    return lv_area_get_width(&obj->coords);
}

lv_coord_t lv_obj_get_height(const lv_obj_t *obj)
{
    lv_obj_update_layout(obj);
    return lv_area_get_height(&obj->coords);
}

// Reads coords as they are, without running the layout, because the layout itself calls this after
// placing a parent and before placing its children. Other callers should update the layout first,
// as lv_obj_align_to does. Too much padding gives 0, not a negative width.
lv_coord_t lv_obj_get_content_width(const lv_obj_t *obj)
{
    return lv_coord_t(std::max(0, lv_area_get_width(&obj->coords) - hpad(obj)));
}

lv_coord_t lv_obj_get_content_height(const lv_obj_t *obj)
{
    return lv_coord_t(std::max(0, lv_area_get_height(&obj->coords) - vpad(obj)));
}

// The corners are inclusive and ignore the scroll offset. Nothing is clamped, so with more padding
// than size the second corner ends up before the first.
void lv_obj_get_content_coords(const lv_obj_t *obj, lv_area_t *area)
{
    lv_obj_update_layout(obj);
    lv_coord_t bw = border_w(obj);
    area->x1 = lv_coord_t(obj->coords.x1 + pad(obj, LV_STYLE_PAD_LEFT) + bw);
    area->y1 = lv_coord_t(obj->coords.y1 + pad(obj, LV_STYLE_PAD_TOP) + bw);
    area->x2 = lv_coord_t(obj->coords.x2 - pad(obj, LV_STYLE_PAD_RIGHT) - bw);
    area->y2 = lv_coord_t(obj->coords.y2 - pad(obj, LV_STYLE_PAD_BOTTOM) - bw);
}

// Only requests a new measurement; the return value is true whether or not the size will differ.
bool lv_obj_refresh_self_size(lv_obj_t *obj)
{
    mark_layout(obj);
    return true;
}

// All four edges belong to the object. It tests against the coordinates of the last layout pass
// and doesn't start one.
bool lv_obj_hit_test(lv_obj_t *obj, const lv_point_t *p)
{
    return p->x >= obj->coords.x1 && p->x <= obj->coords.x2 && p->y >= obj->coords.y1 && p->y <= obj->coords.y2;
}

// ---- layouts -------------------------------------------------------------------------------

void lv_obj_set_layout(lv_obj_t *obj, uint32_t layout) { lv_obj_set_style_layout(obj, uint16_t(layout), 0); }

// Choosing a flow also switches the object to flex, so no separate call to lv_obj_set_layout is
// needed; lv_obj_set_flex_align does the same.
void lv_obj_set_flex_flow(lv_obj_t *obj, lv_flex_flow_t flow)
{
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t *obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place)
{
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

// The value is a weight relative to the other growing items of the track: weights 1 and 2 share 90
// free pixels as 30 and 60. With 0 the item keeps its measured size.
void lv_obj_set_flex_grow(lv_obj_t *obj, uint8_t grow)
{
    lv_obj_set_style_flex_grow(obj, grow, 0);
    if (obj && obj->parent)
        mark_layout(obj->parent);
}

// ---- scrolling -------------------------------------------------------------------------------

void lv_obj_set_scrollbar_mode(lv_obj_t *obj, lv_scrollbar_mode_t mode)
{
    if (!obj || obj->sb_mode == mode)
        return;
    obj->sb_mode = mode;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t *obj) { return obj->sb_mode; }
void lv_obj_set_scroll_dir(lv_obj_t *obj, lv_dir_t dir) { if (obj) obj->scroll_dir = dir; }
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t *obj) { return obj->scroll_dir; }
void lv_obj_set_scroll_snap_x(lv_obj_t *obj, lv_scroll_snap_t align) { if (obj) obj->snap_x = align; }
void lv_obj_set_scroll_snap_y(lv_obj_t *obj, lv_scroll_snap_t align) { if (obj) obj->snap_y = align; }
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t *obj) { return obj->snap_x; }
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t *obj) { return obj->snap_y; }
lv_coord_t lv_obj_get_scroll_x(const lv_obj_t *obj) { return obj->scroll_x; }
lv_coord_t lv_obj_get_scroll_y(const lv_obj_t *obj) { return obj->scroll_y; }
lv_coord_t lv_obj_get_scroll_top(lv_obj_t *obj) { return obj->scroll_y; }
lv_coord_t lv_obj_get_scroll_left(lv_obj_t *obj) { return obj->scroll_x; }

// Tells how far the content reaches below the visible part. With y2 199, padding 10 and border 2
// the content area ends at 187, so a lowest child edge at 250 gives 63.
lv_coord_t lv_obj_get_scroll_bottom(lv_obj_t *obj)
{
    lv_obj_update_layout(obj);
    // Serves as a marker for having found no child. It skips the subtraction below, which would
    // leave the range of lv_coord_t, and ends up as 0.
    lv_coord_t child_res = LV_COORD_MIN;
    for (lv_obj_t *c : obj->children)
        if (!(c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)))
            child_res = std::max(child_res, c->coords.y2);
    lv_coord_t pb = pad(obj, LV_STYLE_PAD_BOTTOM), bw = border_w(obj);
    if (child_res != LV_COORD_MIN)
        child_res = lv_coord_t(child_res - (obj->coords.y2 - pb - bw));
    return lv_coord_t(std::max<int>(child_res, 0));
}

lv_coord_t lv_obj_get_scroll_right(lv_obj_t *obj)
{
    lv_obj_update_layout(obj);
    lv_coord_t child_res = LV_COORD_MIN;
    for (lv_obj_t *c : obj->children)
        if (!(c->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)))
            child_res = std::max(child_res, c->coords.x2);
    lv_coord_t pr = pad(obj, LV_STYLE_PAD_RIGHT), bw = border_w(obj);
    if (child_res != LV_COORD_MIN)
        child_res = lv_coord_t(child_res - (obj->coords.x2 - pr - bw));
    return lv_coord_t(std::max<int>(child_res, 0));
}

// Positive values move the content right and down, which lowers the offsets. No limits are
// applied, so callers decide how far it may go. The children themselves move in the next layout
// pass through content_origin.
static void scroll_raw(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy)
{
    if (!dx && !dy)
        return;
    obj->scroll_x = lv_coord_t(obj->scroll_x - dx);
    obj->scroll_y = lv_coord_t(obj->scroll_y - dy);
    lv_obj_invalidate(obj);
    mark_layout(obj);
    lv_event_send(obj, LV_EVENT_SCROLL, nullptr);
}

// The animated value is the negated scroll offset: v + scroll_x is the step still missing, and
// after scroll_raw the offset equals -v. From offset 30 with dx 20 the value runs from -30 to -10,
// ending at offset 10.
static void scroll_x_anim(void *obj, int32_t v)
{
    lv_obj_t *o = static_cast<lv_obj_t *>(obj);
    scroll_raw(o, lv_coord_t(o->scroll_x + v), 0);
}

static void scroll_y_anim(void *obj, int32_t v)
{
    lv_obj_t *o = static_cast<lv_obj_t *>(obj);
    scroll_raw(o, 0, lv_coord_t(o->scroll_y + v));
}

static void scroll_end_cb(lv_anim_t *a) { lv_event_send(static_cast<lv_obj_t *>(a->var), LV_EVENT_SCROLL_END, nullptr); }

// Animated, each axis is an animation of its own, so a diagonal scroll ends with two end events.
// Without animation the offset changes at once.
void lv_obj_scroll_by(lv_obj_t *obj, lv_coord_t dx, lv_coord_t dy, lv_anim_enable_t anim_en)
{
    if (!obj || (dx == 0 && dy == 0))
        return;
    if (anim_en == LV_ANIM_ON) {
        lv_disp_t *d = disp_of(obj);
        uint32_t t_max = 400, t_min = 200;
        lv_coord_t speed = lv_coord_t((d ? lv_disp_get_hor_res(d) : 480) >> 1);
        // The speed is half the display width per second, with the duration kept between 200 and
        // 400 ms. On a 480 px display that is 240 px/s: 60 px take 250 ms, 20 px are raised to 200
        // and 300 px cut to 400.
        auto time_for = [&](lv_coord_t delta) {
            uint32_t t = lv_anim_speed_to_time(uint32_t(speed), 0, delta);
            return std::min(std::max(t, t_min), t_max);
        };
        if (dx) {
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, obj);
            lv_anim_set_exec_cb(&a, scroll_x_anim);
            lv_anim_set_values(&a, -obj->scroll_x, -obj->scroll_x + dx);
            lv_anim_set_time(&a, time_for(dx));
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            lv_anim_set_ready_cb(&a, scroll_end_cb);
            lv_anim_start(&a);
        }
        if (dy) {
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, obj);
            lv_anim_set_exec_cb(&a, scroll_y_anim);
            lv_anim_set_values(&a, -obj->scroll_y, -obj->scroll_y + dy);
            lv_anim_set_time(&a, time_for(dy));
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            lv_anim_set_ready_cb(&a, scroll_end_cb);
            lv_anim_start(&a);
        }
    } else {
        // Two separate statements, since joining the calls with || would skip the second one and
        // leave that axis animating. If an animation was cut short, its end is reported here
        // because its ready callback won't run.
        bool yd = lv_anim_del(obj, scroll_y_anim);
        bool xd = lv_anim_del(obj, scroll_x_anim);
        if (yd || xd)
            lv_event_send(obj, LV_EVENT_SCROLL_END, nullptr);
        scroll_raw(obj, dx, dy);
    }
}

void lv_obj_scroll_to(lv_obj_t *obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en)
{
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

// The running animation is stopped first, so the distance is taken from an offset that no longer
// moves. From 30 to 100 the step is -70, which scroll_raw subtracts to reach 100.
void lv_obj_scroll_to_x(lv_obj_t *obj, lv_coord_t x, lv_anim_enable_t anim_en)
{
    lv_anim_del(obj, scroll_x_anim);
    lv_obj_scroll_by(obj, lv_coord_t(obj->scroll_x - x), 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t *obj, lv_coord_t y, lv_anim_enable_t anim_en)
{
    lv_anim_del(obj, scroll_y_anim);
    lv_obj_scroll_by(obj, 0, lv_coord_t(obj->scroll_y - y), anim_en);
}

// Scrolls the parent of child just far enough to show area. scroll_value holds the shifts already
// started on inner parents, which aren't in the coordinates yet while they are animated.
static void scroll_area_into_view(const lv_area_t *area, lv_obj_t *child, lv_point_t *scroll_value,
                                  lv_anim_enable_t anim_en)
{
    lv_obj_t *parent = child->parent;
    if (!parent || !(parent->flags & LV_OBJ_FLAG_SCROLLABLE))
        return;
    lv_coord_t bw = border_w(parent);
    // vertical
    lv_coord_t y_scroll = 0;
    // Snapping lines up whole children, so it looks at the direct child of the scrolled parent
    // even if area belongs to something deeper inside.
    const lv_area_t *at = parent->snap_y != LV_SCROLL_SNAP_NONE ? &child->coords : area;
    lv_coord_t ptop = lv_coord_t(pad(parent, LV_STYLE_PAD_TOP) + bw);
    lv_coord_t pbottom = lv_coord_t(pad(parent, LV_STYLE_PAD_BOTTOM) + bw);
    // Positive differences tell how far the area sticks out at the top or bottom. In a content
    // area from 12 to 187, an area from 200 to 229 gives -188 and 42, so the content moves up by
    // 42. If both are positive, the area is larger than the view and already fills it.
    lv_coord_t top_diff = lv_coord_t(parent->coords.y1 + ptop - at->y1 - scroll_value->y);
    lv_coord_t bottom_diff = lv_coord_t(-(parent->coords.y2 - pbottom - at->y2 - scroll_value->y));
    if (top_diff >= 0 && bottom_diff >= 0)
        y_scroll = 0;
    else if (top_diff > 0) {
        y_scroll = top_diff;
        // A step that would go beyond the start of the content is dropped entirely, not shortened.
        if (lv_obj_get_scroll_top(parent) - y_scroll < 0)
            y_scroll = 0;
    } else if (bottom_diff > 0) {
        y_scroll = lv_coord_t(-bottom_diff);
        if (lv_obj_get_scroll_bottom(parent) + y_scroll < 0)
            y_scroll = 0;
    }
    lv_coord_t ph = lv_coord_t(lv_area_get_height(&parent->coords) - ptop - pbottom);
    // y_scroll cancels out in these sums, so snapping replaces the minimal step found above. Start
    // snapping of a child at 200 in a view beginning at 12 gives -188 regardless of that step.
    switch (parent->snap_y) {
    case LV_SCROLL_SNAP_START: y_scroll = lv_coord_t(y_scroll + parent->coords.y1 + ptop - (at->y1 + y_scroll)); break;
    case LV_SCROLL_SNAP_END: y_scroll = lv_coord_t(y_scroll + parent->coords.y2 - pbottom - (at->y2 + y_scroll)); break;
    case LV_SCROLL_SNAP_CENTER:
        y_scroll = lv_coord_t(y_scroll + parent->coords.y1 + ptop + ph / 2 -
                              (at->y1 + lv_area_get_height(at) / 2 + y_scroll));
        break;
    default: break;
    }
    // horizontal
    lv_coord_t x_scroll = 0;
    at = parent->snap_x != LV_SCROLL_SNAP_NONE ? &child->coords : area;
    lv_coord_t pleft = lv_coord_t(pad(parent, LV_STYLE_PAD_LEFT) + bw);
    lv_coord_t pright = lv_coord_t(pad(parent, LV_STYLE_PAD_RIGHT) + bw);
    lv_coord_t left_diff = lv_coord_t(parent->coords.x1 + pleft - at->x1 - scroll_value->x);
    lv_coord_t right_diff = lv_coord_t(-(parent->coords.x2 - pright - at->x2 - scroll_value->x));
    if (left_diff >= 0 && right_diff >= 0)
        x_scroll = 0;
    else if (left_diff > 0) {
        x_scroll = left_diff;
        if (lv_obj_get_scroll_left(parent) - x_scroll < 0)
            x_scroll = 0;
    } else if (right_diff > 0) {
        x_scroll = lv_coord_t(-right_diff);
        if (lv_obj_get_scroll_right(parent) + x_scroll < 0)
            x_scroll = 0;
    }
    lv_coord_t pw = lv_coord_t(lv_area_get_width(&parent->coords) - pleft - pright);
    switch (parent->snap_x) {
    case LV_SCROLL_SNAP_START: x_scroll = lv_coord_t(x_scroll + parent->coords.x1 + pleft - (at->x1 + x_scroll)); break;
    case LV_SCROLL_SNAP_END: x_scroll = lv_coord_t(x_scroll + parent->coords.x2 - pright - (at->x2 + x_scroll)); break;
    case LV_SCROLL_SNAP_CENTER:
        x_scroll = lv_coord_t(x_scroll + parent->coords.x1 + pleft + pw / 2 -
                              (at->x1 + lv_area_get_width(at) / 2 + x_scroll));
        break;
    default: break;
    }
    // Checked last, so that neither the minimal step nor snapping can move the parent along an
    // axis it doesn't scroll on.
    if (!(parent->scroll_dir & LV_DIR_VER))
        y_scroll = 0;
    if (!(parent->scroll_dir & LV_DIR_HOR))
        x_scroll = 0;
    // An animation has not moved anything yet, so the shift is handed on for the next outer parent
    // to take into account.
    if (anim_en == LV_ANIM_ON) {
        scroll_value->y = lv_coord_t(scroll_value->y + y_scroll);
        scroll_value->x = lv_coord_t(scroll_value->x + x_scroll);
    }
    lv_obj_scroll_by(parent, x_scroll, y_scroll, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t *obj, lv_anim_enable_t anim_en)
{
    if (!obj)
        return;
    lv_obj_update_layout(obj);
    lv_point_t p = {0, 0};
    scroll_area_into_view(&obj->coords, obj, &p, anim_en);
    lv_obj_update_layout(obj);
}

// Repeats the step for each ancestor up to the screen. child climbs to select the parent to
// scroll, while the area to reveal stays that of obj.
void lv_obj_scroll_to_view_recursive(lv_obj_t *obj, lv_anim_enable_t anim_en)
{
    if (!obj)
        return;
    lv_obj_update_layout(obj);
    lv_point_t p = {0, 0};
    lv_obj_t *child = obj;
    while (child && child->parent) {
        scroll_area_into_view(&obj->coords, child, &p, anim_en);
        child = child->parent;
    }
    lv_obj_update_layout(obj);
}

// True while an animation started by lv_obj_scroll_by exists for this object on either axis. An
// immediate scroll never shows up here.
bool lv_obj_is_scrolling(const lv_obj_t *obj)
{
    return lv_anim_get(const_cast<lv_obj_t *>(obj), scroll_y_anim) ||
           lv_anim_get(const_cast<lv_obj_t *>(obj), scroll_x_anim);
}

} // extern "C"
