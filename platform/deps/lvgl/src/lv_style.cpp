// Styles: property lists, local styles, the look-up by part and state with
// inheritance of the text properties, and the default theme.
#include <algorithm>
#include <cstring>
#include <utility>

#include "lv_internal.h"

namespace {

using PropList = std::vector<std::pair<lv_style_prop_t, lv_style_value_t>>;

// Gives the property list that a style keeps behind its untyped values pointer. The list comes
// back writable even from a const style, and callers check values for null before they dereference
// the result.
PropList *plist(const lv_style_t *s) { return static_cast<PropList *>(s->values); }

// Decides how far a look-up goes: for these properties prop() continues into the parents when the
// object has no match, and a local change is passed on to the children. A property added here
// gains both behaviours at once.
bool inherits(lv_style_prop_t p)
{
    switch (p) {
    case LV_STYLE_TEXT_COLOR:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_TEXT_FONT:
    case LV_STYLE_TEXT_LETTER_SPACE:
    case LV_STYLE_TEXT_LINE_SPACE:
    case LV_STYLE_TEXT_ALIGN:
    case LV_STYLE_TEXT_DECOR:
    case LV_STYLE_BASE_DIR: return true;
    default: return false;
    }
}

// Consulted only when a single local property is set, so that a change of colour, for example,
// need not cost a new layout. Every other style change goes through style_changed(), which marks
// the layout regardless.
bool affects_layout(lv_style_prop_t p)
{
    switch (p) {
    case LV_STYLE_WIDTH:
    case LV_STYLE_MIN_WIDTH:
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_HEIGHT:
    case LV_STYLE_MIN_HEIGHT:
    case LV_STYLE_MAX_HEIGHT:
    case LV_STYLE_X:
    case LV_STYLE_Y:
    case LV_STYLE_ALIGN:
    case LV_STYLE_TRANSLATE_X:
    case LV_STYLE_TRANSLATE_Y:
    case LV_STYLE_PAD_TOP:
    case LV_STYLE_PAD_BOTTOM:
    case LV_STYLE_PAD_LEFT:
    case LV_STYLE_PAD_RIGHT:
    case LV_STYLE_PAD_ROW:
    case LV_STYLE_PAD_COLUMN:
    case LV_STYLE_BORDER_WIDTH:
    case LV_STYLE_TEXT_FONT:
    case LV_STYLE_TEXT_LETTER_SPACE:
    case LV_STYLE_TEXT_LINE_SPACE:
    case LV_STYLE_LAYOUT:
    case LV_STYLE_FLEX_FLOW:
    case LV_STYLE_FLEX_MAIN_PLACE:
    case LV_STYLE_FLEX_CROSS_PLACE:
    case LV_STYLE_FLEX_TRACK_PLACE:
    case LV_STYLE_FLEX_GROW:
    case LV_STYLE_BASE_DIR: return true;
    default: return false;
    }
}

// Last resort of prop() when no style supplies the property. A null obj is allowed and gives 0 for
// width and height. Properties not listed come back as zero, so a background stays transparent
// until some style sets its opacity, although its default colour is white.
lv_style_value_t default_value(const lv_obj_t *obj, lv_style_prop_t p)
{
    lv_style_value_t v;
    // The pointer is cleared before the number because the two may differ in size, so that a
    // reader of ptr gets null for properties not listed below.
    v.ptr = nullptr;
    v.num = 0;
    switch (p) {
    case LV_STYLE_WIDTH: v.num = obj ? obj->w_def : 0; break;
    case LV_STYLE_HEIGHT: v.num = obj ? obj->h_def : 0; break;
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_MAX_HEIGHT: v.num = LV_COORD_MAX; break;
    case LV_STYLE_BG_COLOR: v.color = lv_color_white(); break;
    case LV_STYLE_BG_GRAD_COLOR:
    case LV_STYLE_BORDER_COLOR:
    case LV_STYLE_OUTLINE_COLOR:
    case LV_STYLE_SHADOW_COLOR:
    case LV_STYLE_IMG_RECOLOR:
    case LV_STYLE_BG_IMG_RECOLOR:
    case LV_STYLE_LINE_COLOR:
    case LV_STYLE_TEXT_COLOR: v.color = lv_color_black(); break;
    case LV_STYLE_BORDER_OPA:
    case LV_STYLE_OUTLINE_OPA:
    case LV_STYLE_SHADOW_OPA:
    case LV_STYLE_IMG_OPA:
    case LV_STYLE_BG_IMG_OPA:
    case LV_STYLE_LINE_OPA:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_OPA: v.num = LV_OPA_COVER; break;
    case LV_STYLE_BORDER_SIDE: v.num = LV_BORDER_SIDE_FULL; break;
    case LV_STYLE_TEXT_FONT: v.ptr = LV_FONT_DEFAULT; break;
    default: break;
    }
    return v;
}

// One shared set of styles for all themed objects. Objects store only pointers to these members,
// so they have to live as long as any object that uses them.
struct Theme {
    bool ready = false;
    lv_style_t scr, card, scrollbar, btn, bar_bg, bar_indic, cb_main, cb_marker, cb_marker_checked;
};

// Builds the styles on the first call and returns the same instance afterwards. Changing a member
// later affects each object that lists it, but none of them is redrawn until a style change is
// reported.
Theme &theme()
{
    static Theme t;
    if (t.ready)
        return t;
    t.ready = true;
    lv_color_t primary = lv_palette_main(LV_PALETTE_BLUE);
    // Level 4 mixes black into the grey with weight 166: for a channel of 158 that is (0 * 166 +
    // 158 * 89 + 127) / 255 = 55.
    lv_color_t text = lv_palette_darken(LV_PALETTE_GREY, 4);
    lv_style_init(&t.scr);
    lv_style_set_bg_opa(&t.scr, LV_OPA_COVER);
    lv_style_set_bg_color(&t.scr, lv_palette_lighten(LV_PALETTE_GREY, 4));
    lv_style_set_text_color(&t.scr, text);

    lv_style_init(&t.card);
    lv_style_set_radius(&t.card, LV_DPX(12));
    lv_style_set_bg_opa(&t.card, LV_OPA_COVER);
    lv_style_set_bg_color(&t.card, lv_color_white());
    lv_style_set_border_color(&t.card, lv_palette_lighten(LV_PALETTE_GREY, 2));
    lv_style_set_border_width(&t.card, LV_DPX(2));
    lv_style_set_border_post(&t.card, true);
    lv_style_set_text_color(&t.card, text);
    lv_style_set_pad_all(&t.card, LV_DPX(20));

    lv_style_init(&t.scrollbar);
    lv_style_set_bg_color(&t.scrollbar, lv_palette_main(LV_PALETTE_GREY));
    lv_style_set_bg_opa(&t.scrollbar, LV_OPA_40);
    lv_style_set_radius(&t.scrollbar, LV_RADIUS_CIRCLE);
    lv_style_set_width(&t.scrollbar, LV_DPX(5));
    lv_style_set_pad_right(&t.scrollbar, LV_DPX(7));
    lv_style_set_pad_top(&t.scrollbar, LV_DPX(7));

    lv_style_init(&t.btn);
    lv_style_set_radius(&t.btn, LV_DPX(12));
    lv_style_set_bg_opa(&t.btn, LV_OPA_COVER);
    lv_style_set_bg_color(&t.btn, primary);
    lv_style_set_text_color(&t.btn, lv_color_white());
    lv_style_set_pad_hor(&t.btn, LV_DPX(20));
    lv_style_set_pad_ver(&t.btn, LV_DPX(10));

    lv_style_init(&t.bar_bg);
    lv_style_set_bg_opa(&t.bar_bg, LV_OPA_20);
    lv_style_set_bg_color(&t.bar_bg, primary);
    lv_style_set_radius(&t.bar_bg, LV_RADIUS_CIRCLE);
    lv_style_init(&t.bar_indic);
    lv_style_set_bg_opa(&t.bar_indic, LV_OPA_COVER);
    lv_style_set_bg_color(&t.bar_indic, primary);
    lv_style_set_radius(&t.bar_indic, LV_RADIUS_CIRCLE);

    lv_style_init(&t.cb_main);
    lv_style_set_pad_column(&t.cb_main, LV_DPX(10));
    lv_style_init(&t.cb_marker);
    lv_style_set_radius(&t.cb_marker, LV_DPX(6));
    lv_style_set_border_width(&t.cb_marker, LV_DPX(2));
    lv_style_set_border_color(&t.cb_marker, primary);
    lv_style_set_bg_opa(&t.cb_marker, LV_OPA_COVER);
    lv_style_set_bg_color(&t.cb_marker, lv_color_white());
    lv_style_set_pad_all(&t.cb_marker, LV_DPX(3));
    // Holds only the colour that differs when checked. Border, radius and padding still come from
    // cb_marker, because the look-up picks a winner for each property separately.
    lv_style_init(&t.cb_marker_checked);
    lv_style_set_bg_color(&t.cb_marker_checked, primary);
    return t;
}

// Finds the object's own style for exactly this selector, so there is at most one per combination
// of part and state. With create false a missing one gives null and the object stays unchanged.
lv_style_t *local_style(lv_obj_t *obj, lv_style_selector_t sel, bool create)
{
    for (StyleEntry &e : obj->styles)
        if (e.local && e.selector == sel)
            return e.style;
    if (!create)
        return nullptr;
    lv_style_t *s = new lv_style_t;
    lv_style_init(s);
    // Local entries go to the front, ahead of all shared ones; lv_obj_add_style() relies on this
    // when it looks for its insertion point. The local flag also marks the style as owned by the
    // object, to be freed in lv_obj_remove_style_all().
    obj->styles.insert(obj->styles.begin(), StyleEntry{s, sel, true});
    return s;
}

} // namespace

namespace lvi {

// Resolves one property for a part in the object's current state. On each object the matching
// entry with the numerically highest state wins, and on a tie the one earlier in the list. part
// must carry no state bits, since it is compared for equality with the part bits of the selector.
// A null obj goes straight to the default.
lv_style_value_t prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t p)
{
    for (const lv_obj_t *o = obj; o; o = o->parent) {
        // Ancestors are asked for their main part, whichever part was requested on the object
        // itself, and are matched against their own state.
        lv_part_t want = o == obj ? part : lv_part_t(LV_PART_MAIN);
        // Starts below zero so that an entry for the default state, whose value is 0, can still
        // win.
        int32_t weight = -1;
        lv_style_value_t found;
        found.num = 0;
        for (const StyleEntry &e : o->styles) {
            if ((e.selector & 0xFF0000) != want)
                continue;
            // The low 16 bits of a selector hold the states it requires, the next 8 bits the part.
            // An entry applies only if all its required states are set on the object: one that
            // needs states 0x3 is skipped while the object has only 0x1.
            lv_state_t st = lv_state_t(e.selector & 0xFFFF);
            if (st & ~o->state)
                continue;
            // Strictly greater is needed to replace a match, which is what gives list order its
            // meaning. State is compared first, though: a shared style for an active state beats a
            // local one for the default state.
            if (int32_t(st) <= weight)
                continue;
            lv_style_value_t v;
            // Weight rises only if the style really holds the property, so a more specific style
            // without it does not hide a less specific one that has it.
            if (lv_style_get_prop(e.style, p, &v) == LV_RES_OK) {
                weight = st;
                found = v;
                // Required states are a subset of the object's state bits, so no later entry can
                // have a higher value than an exact match.
                if (st == o->state)
                    break;
            }
        }
        if (weight >= 0)
            return found;
        if (!inherits(p))
            break;
    }
    return default_value(obj, p);
}

// Full refresh of one object, for changes where the affected properties are not known. Children
// are not visited; refresh_all() does that.
void style_changed(lv_obj_t *obj)
{
    lv_obj_invalidate(obj);
    mark_layout(obj);
    lv_event_send(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

// Picks the default styles from the object's kind, so parent and kind must be set beforehand. Call
// it once per object, as lv_obj_add_style() inserts without looking for duplicates. Kinds not
// listed get no style of their own and show inherited text properties and defaults.
void theme_apply(lv_obj_t *obj)
{
    Theme &t = theme();
    // An object without a parent is a root such as a screen. Its text colour reaches all
    // descendants that do not set one.
    if (!obj->parent) {
        lv_obj_add_style(obj, &t.scr, 0);
        lv_obj_add_style(obj, &t.scrollbar, LV_PART_SCROLLBAR);
        return;
    }
    switch (obj->kind) {
    case ObjKind::Obj:
        lv_obj_add_style(obj, &t.card, 0);
        lv_obj_add_style(obj, &t.scrollbar, LV_PART_SCROLLBAR);
        break;
    case ObjKind::Btn: lv_obj_add_style(obj, &t.btn, 0); break;
    case ObjKind::Bar:
        lv_obj_add_style(obj, &t.bar_bg, 0);
        lv_obj_add_style(obj, &t.bar_indic, LV_PART_INDICATOR);
        break;
    case ObjKind::Checkbox:
        lv_obj_add_style(obj, &t.cb_main, 0);
        lv_obj_add_style(obj, &t.cb_marker, LV_PART_INDICATOR);
        // Both marker styles match while the box is checked; this one has the higher state value
        // and so supplies the background colour.
        lv_obj_add_style(obj, &t.cb_marker_checked, LV_PART_INDICATOR | LV_STATE_CHECKED);
        break;
    default: break;
    }
}

} // namespace lvi

using namespace lvi;

// The three setters are chosen by token pasting in LV_STYLE_DEF_, where the field column of the
// property list is num, ptr or color. Their parameter types do the conversion from each property's
// own type.
static inline void set_field_num(lv_style_value_t &v, int32_t x) { v.num = x; }
static inline void set_field_ptr(lv_style_value_t &v, const void *p) { v.ptr = p; }
static inline void set_field_color(lv_style_value_t &v, lv_color_t c) { v.color = c; }

extern "C" {

// Overwrites the style without looking at its old contents, so raw memory is fine, but a style
// that already has a list must go through lv_style_reset() first or that list is lost.
void lv_style_init(lv_style_t *style)
{
    if (!style)
        return;
    memset(style, 0, sizeof *style);
    style->values = new PropList;
    style->sentinel = 0xAA;
}

// Frees the list and leaves values null, a state the other functions accept: reads find nothing
// and the next set allocates again. The style must have been initialised or zeroed before, because
// its pointer is deleted. Objects that use it are not told.
void lv_style_reset(lv_style_t *style)
{
    if (!style)
        return;
    delete plist(style);
    memset(style, 0, sizeof *style);
}

// Keeps at most one entry per property by replacing an existing value in place. A zeroed style is
// initialised on first use. No object is redrawn; after changing a style in use, call
// lv_obj_report_style_change().
void lv_style_set_prop(lv_style_t *style, lv_style_prop_t prop, lv_style_value_t value)
{
    if (!style)
        return;
    if (!style->values)
        lv_style_init(style);
    PropList *l = plist(style);
    for (auto &pv : *l)
        if (pv.first == prop) {
            pv.second = value;
            return;
        }
    l->emplace_back(prop, value);
    style->prop_cnt = uint16_t(l->size());
}

// Returns true only if something was removed. Stopping at the first hit is enough because a
// property occurs once in the list.
bool lv_style_remove_prop(lv_style_t *style, lv_style_prop_t prop)
{
    if (!style || !style->values)
        return false;
    PropList *l = plist(style);
    for (auto it = l->begin(); it != l->end(); ++it)
        if (it->first == prop) {
            l->erase(it);
            style->prop_cnt = uint16_t(l->size());
            return true;
        }
    return false;
}

// On LV_RES_INV the output is left untouched, so callers must check the result before reading it.
lv_res_t lv_style_get_prop(const lv_style_t *style, lv_style_prop_t prop, lv_style_value_t *value)
{
    if (!style || !style->values)
        return LV_RES_INV;
    for (const auto &pv : *plist(style))
        if (pv.first == prop) {
            *value = pv.second;
            return LV_RES_OK;
        }
    return LV_RES_INV;
}

// Stores the pointer, not a copy, so the style must outlive its use by the object. The new entry
// goes behind the local ones but before older shared ones: with local L, adding A and then B gives
// L, B, A, and for equal states the first that has the property wins.
void lv_obj_add_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector)
{
    if (!obj || !style)
        return;
    auto it = obj->styles.begin();
    while (it != obj->styles.end() && it->local)
        ++it;
    obj->styles.insert(it, StyleEntry{style, selector, false});
    style_changed(obj);
}

// Removes shared entries only; local ones stay whatever the arguments. A null style matches any
// style, and LV_PART_ANY matches every selector, with or without LV_STATE_ANY. Otherwise the
// selector must be equal, part and state together.
void lv_obj_remove_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector)
{
    if (!obj)
        return;
    bool changed = false;
    for (auto it = obj->styles.begin(); it != obj->styles.end();) {
        bool sel_ok = selector == LV_PART_ANY || selector == (LV_PART_ANY | LV_STATE_ANY) || it->selector == selector;
        if (!it->local && (style == nullptr || it->style == style) && sel_ok) {
            it = obj->styles.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed)
        style_changed(obj);
}

// Drops local and shared entries alike, the theme's included. Only the local styles are freed,
// since the object owns them; shared ones are merely unlinked. The notification comes after the
// list is cleared, so that no look-up meets a freed style.
void lv_obj_remove_style_all(lv_obj_t *obj)
{
    if (!obj)
        return;
    for (StyleEntry &e : obj->styles)
        if (e.local) {
            lv_style_reset(e.style);
            delete e.style;
        }
    obj->styles.clear();
    style_changed(obj);
}

// Visits the whole subtree, parent before children, because a changed inherited property can alter
// any descendant.
static void refresh_all(lv_obj_t *o)
{
    style_changed(o);
    for (lv_obj_t *c : o->children)
        refresh_all(c);
}

// There is no record of which objects use a style, so every screen and layer of every display is
// refreshed and the argument is ignored. After several edits to styles, one call at the end is
// enough.
void lv_obj_report_style_change(lv_style_t *style)
{
    (void)style;
    for (lv_disp_t *d : disps()) {
        for (lv_obj_t *s : d->screens)
            refresh_all(s);
        if (d->top_layer)
            refresh_all(d->top_layer);
        if (d->sys_layer)
            refresh_all(d->sys_layer);
    }
}

// Part and property do not narrow the work: the object and all its descendants get the full
// refresh.
void lv_obj_refresh_style(lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop)
{
    (void)part;
    (void)prop;
    if (obj)
        refresh_all(obj);
}

// Sets one property in the object's own style for this selector, creating that style if needed,
// and does only the follow-up work the property calls for. A background colour costs a redraw and
// an event, a width also a layout, and a text colour a refresh of all descendants too.
void lv_obj_set_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector)
{
    if (!obj)
        return;
    lv_style_t *s = local_style(obj, selector, true);
    lv_style_value_t old;
    // An identical value ends here without redraw, layout or event, so setting the same value
    // repeatedly is cheap.
    if (lv_style_get_prop(s, prop, &old) == LV_RES_OK && memcmp(&old, &value, sizeof old) == 0)
        return;
    // Invalidated both before and after the change, so that the area drawn with the old value is
    // covered as well as the one for the new value.
    lv_obj_invalidate(obj);
    lv_style_set_prop(s, prop, value);
    lv_obj_invalidate(obj);
    if (affects_layout(prop) || inherits(prop))
        mark_layout(obj);
    if (inherits(prop))
        for (lv_obj_t *c : obj->children)
            refresh_all(c);
    lv_event_send(obj, LV_EVENT_STYLE_CHANGED, nullptr);
}

// Looks only at the local style with exactly this selector; shared styles, parents and defaults
// are not considered, and nothing is created.
lv_res_t lv_obj_get_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t *value,
                                     lv_style_selector_t selector)
{
    lv_style_t *s = obj ? local_style(obj, selector, false) : nullptr;
    return s ? lv_style_get_prop(s, prop, value) : lv_res_t(LV_RES_INV);
}

// Returns false, with no notification, if the property was not set locally. An emptied local style
// stays in the list, where it matches no property and is reused by the next set with the same
// selector.
bool lv_obj_remove_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_selector_t selector)
{
    lv_style_t *s = obj ? local_style(obj, selector, false) : nullptr;
    if (!s || !lv_style_remove_prop(s, prop))
        return false;
    style_changed(obj);
    return true;
}

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop)
{
    // The namespace is needed because the parameter prop hides the function of the same name.
    return lvi::prop(obj, part, prop);
}

// Generates three typed functions per property: a setter for a style, a setter for an object's
// local style, and a getter that runs the full look-up. Setter and getter use the same field of
// the value, so a wrong field in a list row would break both the conversion and the read.
#define LV_STYLE_DEF_(name, PROP, type, field)                                                      \
    void lv_style_set_##name(lv_style_t *style, type value)                                         \
    {                                                                                               \
        lv_style_value_t v;                                                                         \
        v.num = 0;                                                                                  \
        set_field_##field(v, value);                                                                \
        lv_style_set_prop(style, LV_STYLE_##PROP, v);                                               \
    }                                                                                               \
    void lv_obj_set_style_##name(lv_obj_t *obj, type value, lv_style_selector_t selector)           \
    {                                                                                               \
        lv_style_value_t v;                                                                         \
        v.num = 0;                                                                                  \
        set_field_##field(v, value);                                                                \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##PROP, v, selector);                             \
    }                                                                                               \
    type lv_obj_get_style_##name(const lv_obj_t *obj, uint32_t part)                                \
    {                                                                                               \
        return (type)(lvi::prop(obj, part, LV_STYLE_##PROP).field);                                 \
    }
// Adding a row to the list is enough to get all three functions; a row named pad_left yields
// lv_style_set_pad_left, lv_obj_set_style_pad_left and lv_obj_get_style_pad_left.
LV_STYLE_PROP_LIST(LV_STYLE_DEF_)
#undef LV_STYLE_DEF_

void lv_obj_set_style_pad_all(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    // Each side is a separate local property, so one call can send up to four style events, one
    // for each side whose value changes.
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
void lv_obj_set_style_pad_hor(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
void lv_obj_set_style_pad_ver(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
void lv_obj_set_style_pad_gap(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    // Gap means the space between rows and between columns, so the four outer paddings are
    // untouched.
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}
void lv_obj_set_style_size(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector)
{
    // One value serves both dimensions, which makes the object square.
    lv_obj_set_style_width(obj, value, selector);
    lv_obj_set_style_height(obj, value, selector);
}
void lv_style_set_pad_all(lv_style_t *style, lv_coord_t value)
{
    // Unlike the object versions, the helpers on a bare style only edit its list and notify
    // nobody.
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
void lv_style_set_pad_hor(lv_style_t *style, lv_coord_t value)
{
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}
void lv_style_set_pad_ver(lv_style_t *style, lv_coord_t value)
{
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}
void lv_style_set_pad_gap(lv_style_t *style, lv_coord_t value)
{
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}
void lv_style_set_size(lv_style_t *style, lv_coord_t value)
{
    lv_style_set_width(style, value);
    lv_style_set_height(style, value);
}

// ---- colours ----------------------------------------------------------------------------

lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix)
{
    lv_color_t r;
    // mix is the weight of c1 out of 255: 255 gives c1, 0 gives c2. Adding 127 rounds to nearest
    // instead of down. With 255 and 33 at mix 64 the sum is 16320 + 6303 + 127 = 22750, which
    // gives 89. The products are computed as int, so they do not overflow 8 bits.
    r.ch.red = uint8_t((c1.ch.red * mix + c2.ch.red * (255 - mix) + 127) / 255);
    r.ch.green = uint8_t((c1.ch.green * mix + c2.ch.green * (255 - mix) + 127) / 255);
    r.ch.blue = uint8_t((c1.ch.blue * mix + c2.ch.blue * (255 - mix) + 127) / 255);
    r.ch.alpha = 0xFF;
    return r;
}

// Indexed directly by lv_palette_t, so the order must follow that enumeration. Values are
// 0xRRGGBB.
static const uint32_t kPalette[_LV_PALETTE_LAST] = {
    0xF44336, 0xE91E63, 0x9C27B0, 0x673AB7, 0x3F51B5, 0x2196F3, 0x03A9F4, 0x00BCD4, 0x009688, 0x4CAF50,
    0x8BC34A, 0xCDDC39, 0xFFEB3B, 0xFFC107, 0xFF9800, 0xFF5722, 0x795548, 0x607D8B, 0x9E9E9E,
};

lv_color_t lv_palette_main(lv_palette_t p)
{
    // A value outside the palette gives black instead of reading past the table.
    return lv_color_hex(p < _LV_PALETTE_LAST ? kPalette[p] : 0);
}

lv_color_t lv_palette_lighten(lv_palette_t p, uint8_t lvl)
{
    // Weight of white for each level. Level 0 is the main colour itself and levels above 5 count
    // as 5.
    static const uint8_t mix[6] = {0, 64, 115, 166, 217, 242};
    return lv_color_mix(lv_color_white(), lv_palette_main(p), mix[lvl > 5 ? 5 : lvl]);
}

lv_color_t lv_palette_darken(lv_palette_t p, uint8_t lvl)
{
    // Weight of black for each level, with one level fewer than lightening: anything above 4
    // counts as 4.
    static const uint8_t mix[5] = {0, 38, 77, 115, 166};
    return lv_color_mix(lv_color_black(), lv_palette_main(p), mix[lvl > 4 ? 4 : lvl]);
}

} // extern "C"
