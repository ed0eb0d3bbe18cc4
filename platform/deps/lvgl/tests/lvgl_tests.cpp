// The graphics library against LVGL's documented behaviour.
#include <cstring>
#include <string>

#include "kz_fb0.h"
#include "lvgl_fixture.h"

namespace {

std::vector<std::string> g_events;
// Logs "name:code", with the name taken from the callback's user data. The expectations below
// spell the codes as numbers: 1 pressed, 7 clicked, 8 released, 14 focused, 15 defocused, 28 value
// changed.
void note(lv_event_t *e)
{
    const char *name = static_cast<const char *>(lv_event_get_user_data(e));
    g_events.push_back(std::string(name) + ":" + std::to_string(int(lv_event_get_code(e))));
}

// Removing all styles drops the theme's padding, border and rounding, so the box fills exactly w x
// h pixels with one opaque colour and its edges can be checked pixel by pixel.
lv_obj_t *box(lv_obj_t *parent, int w, int h, uint32_t colour)
{
    lv_obj_t *o = lv_obj_create(parent);
    lv_obj_remove_style_all(o);
    lv_obj_set_size(o, lv_coord_t(w), lv_coord_t(h));
    lv_obj_set_style_bg_color(o, lv_color_hex(colour), 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    return o;
}

} // namespace

TEST_F(LvglTest, RotationPutsTheMarkedCornerWhereLvglDoes)
{
    EXPECT_EQ(lv_disp_get_hor_res(disp), 960);
    EXPECT_EQ(lv_disp_get_ver_res(disp), 376);
    lv_obj_t *mark = box(lv_scr_act(), 10, 6, 0xFF0000);
    lv_obj_align(mark, LV_ALIGN_TOP_LEFT, 0, 0);
    refresh();
    // on the panel the logical top-left corner is the bottom-left: x = y, y = 959 - x
    std::vector<uint32_t> panel(376 * 960);
    ASSERT_EQ(kz_fb0_read_argb(panel.data(), panel.size()), 0);
    // The 10 x 6 box becomes 6 wide and 10 high on the panel: columns 0..5, rows 950..959. The
    // first two checks are opposite corners, the next two the first pixels beyond its edges.
    EXPECT_EQ(panel[size_t(959) * 376 + 0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(panel[size_t(950) * 376 + 5] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(panel[size_t(949) * 376 + 0] & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(panel[size_t(959) * 376 + 6] & 0xFFFFFF, 0x000000u);
    auto px = upright();
    EXPECT_EQ(at(px, 0, 0), 0xFF0000u);
    EXPECT_EQ(at(px, 9, 5), 0xFF0000u);
    EXPECT_EQ(at(px, 10, 0), 0u);
}

TEST_F(LvglTest, PartialFlushesCoverOnlyWhatChanged)
{
    refresh();
    // a full screen comes in bands no larger than a buffer
    ASSERT_GT(flushed.size(), 1u);
    uint32_t total = 0;
    for (auto &a : flushed) {
        uint32_t n = uint32_t(lv_area_get_width(&a)) * uint32_t(lv_area_get_height(&a));
        // 37600 is 376 * 100, the pixel count of one draw buffer in the fixture.
        EXPECT_LE(n, 37600u);
        total += n;
    }
    // A band sent twice or left out would change this sum.
    EXPECT_EQ(total, 376u * 960u);
    lv_obj_t *o = box(lv_scr_act(), 40, 20, 0x00FF00);
    lv_obj_set_pos(o, 100, 50);
    refresh();
    ASSERT_EQ(flushed.size(), 1u);
    // the logical area 100..139 x 50..69 on the panel: x 50..69, y 820..859
    EXPECT_EQ(flushed[0].x1, 50);
    EXPECT_EQ(flushed[0].x2, 69);
    // The turn swaps the ends: the logical right edge, 139, gives the top row 820 and the left
    // edge, 100, the bottom row 859.
    EXPECT_EQ(flushed[0].y1, 959 - 139);
    EXPECT_EQ(flushed[0].y2, 959 - 100);
    refresh();
    EXPECT_TRUE(flushed.empty()); // nothing changed, nothing flushed
}

namespace {
// load_next reads its target from here, so the test sets it before the trigger is first drawn.
lv_obj_t *g_next_screen = nullptr;
void load_next(lv_event_t *) { lv_disp_load_scr(g_next_screen); }
} // namespace

TEST_F(LvglTest, AScreenLoadedWhileDrawingIsDrawnByTheNextRefresh)
{
    lv_obj_t *first = lv_scr_act();
    lv_obj_t *trigger = box(first, 40, 20, 0x0000FF);
    g_next_screen = lv_obj_create(nullptr);
    lv_obj_t *mark = box(g_next_screen, 100, 50, 0x00FF00);
    lv_obj_set_pos(mark, 400, 200);
    // This event is sent while the trigger is being rendered, so the active screen changes in the
    // middle of a refresh.
    lv_obj_add_event_cb(trigger, load_next, LV_EVENT_DRAW_POST_END, nullptr);
    refresh(); // draws the first screen and loads the next one as it goes
    ASSERT_EQ(lv_scr_act(), g_next_screen);
    // The load marked the new screen for redrawing while a refresh was still under way. If that
    // mark were lost when the first refresh ended, nothing would be drawn here and (450, 225), the
    // middle of the green box, would not be green.
    refresh();
    auto px = upright();
    EXPECT_EQ(at(px, 450, 225), 0x00FF00u);
    EXPECT_NE(at(px, 10, 10), 0x0000FFu); // the trigger's screen is gone
}

TEST_F(LvglTest, HiddenObjectsLeaveTheFlexRowAndAreNotDrawnOrClicked)
{
    lv_obj_t *row = box(lv_scr_act(), 300, 40, 0x000000);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_t *a = box(row, 100, 40, 0xFF0000), *b = box(row, 100, 40, 0x00FF00), *c = box(row, 100, 40, 0x0000FF);
    for (lv_obj_t *o : {a, b, c})
        lv_obj_add_flag(o, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_update_layout(row);
    // Three boxes of 100 fill the 300 wide row, so end alignment leaves no free space before the
    // first.
    EXPECT_EQ(lv_obj_get_x(a), 0);
    lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
    refresh();
    // Without b the two boxes left need 200, and end alignment puts the free 100 in front: a moves
    // to 100 and c to 200.
    EXPECT_EQ(lv_obj_get_x(a), 100);
    EXPECT_EQ(lv_obj_get_x(c), 200);
    auto px = upright();
    EXPECT_EQ(at(px, 50, 20), 0u);
    EXPECT_EQ(at(px, 150, 20), 0xFF0000u);
    // Steps of 7 cannot step over a box 100 wide, so a green one anywhere in the row would be hit.
    for (int x = 0; x < 300; x += 7)
        EXPECT_NE(at(px, x, 20), 0x00FF00u);
    // The point is inside a, which now covers x 100..199, so the search has to return a until a is
    // hidden too.
    lv_point_t p = {150, 20};
    EXPECT_EQ(lv_indev_search_obj(lv_scr_act(), &p), a);
    lv_obj_add_flag(a, LV_OBJ_FLAG_HIDDEN);
    lv_obj_update_layout(row);
    EXPECT_NE(lv_indev_search_obj(lv_scr_act(), &p), a);
}

TEST_F(LvglTest, EventsBubbleOnlyWhenAsked)
{
    lv_obj_t *parent = box(lv_scr_act(), 200, 200, 0);
    lv_obj_t *child = box(parent, 50, 50, 0);
    lv_obj_add_event_cb(parent, note, LV_EVENT_CLICKED, const_cast<char *>("parent"));
    lv_obj_add_event_cb(child, note, LV_EVENT_CLICKED, const_cast<char *>("child"));
    g_events.clear();
    lv_event_send(child, LV_EVENT_CLICKED, nullptr);
    EXPECT_EQ(g_events, std::vector<std::string>({"child:7"}));
    lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
    g_events.clear();
    lv_event_send(child, LV_EVENT_CLICKED, nullptr);
    // The child's own handler runs first, then the event climbs to the parent.
    EXPECT_EQ(g_events, std::vector<std::string>({"child:7", "parent:7"}));
    // a deleted object stops the event
    lv_obj_del(parent);
    // Deleting the parent deletes its children with it, so the child's pointer no longer names a
    // live object.
    EXPECT_FALSE(lv_obj_is_valid(child));
}

TEST_F(LvglTest, GroupsWrapAndSendFocusEvents)
{
    lv_group_t *g = lv_group_create();
    lv_obj_t *o[3];
    for (int i = 0; i < 3; ++i) {
        o[i] = box(lv_scr_act(), 10, 10, 0);
        static const char *names[] = {"a", "b", "c"};
        lv_obj_add_event_cb(o[i], note, LV_EVENT_FOCUSED, const_cast<char *>(names[i]));
        lv_obj_add_event_cb(o[i], note, LV_EVENT_DEFOCUSED, const_cast<char *>(names[i]));
        // The group focuses its first member as it is added. The handlers are already attached by
        // then, which is why the log is cleared before the first focus move is checked.
        lv_group_add_obj(g, o[i]);
    }
    EXPECT_EQ(lv_group_get_focused(g), o[0]);
    EXPECT_TRUE(lv_obj_has_state(o[0], LV_STATE_FOCUSED));
    g_events.clear();
    lv_group_focus_prev(g); // wraps to the last
    EXPECT_EQ(lv_group_get_focused(g), o[2]);
    // The object losing focus is told before the one gaining it.
    EXPECT_EQ(g_events, std::vector<std::string>({"a:15", "c:14"}));
    EXPECT_FALSE(lv_obj_has_state(o[0], LV_STATE_FOCUSED));
    lv_group_set_wrap(g, false);
    // With wrapping off, going forward from the last object leaves the focus where it is.
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), o[2]);
    // hidden objects are skipped
    lv_group_set_wrap(g, true);
    lv_obj_add_flag(o[0], LV_OBJ_FLAG_HIDDEN);
    // From c the focus wraps past the hidden a and lands on b.
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), o[1]);
    lv_group_del(g);
}

TEST_F(LvglTest, ButtonKeysPressThenReleaseOnce)
{
    static int pending = -1;
    // LVGL turns a button id into a screen point through this table and keeps only the pointer, so
    // the table must outlive the device; static storage sees to that.
    static const lv_point_t points[2] = {{120, 349}, {840, 349}};
    static lv_indev_drv_t drv; // the library keeps the driver
    lv_indev_drv_init(&drv);
    drv.type = LV_INDEV_TYPE_BUTTON;
    // One pending press is reported by exactly one read; later reads say released. The id stays in
    // last so that the release is reported at the same point as the press. The callback is a plain
    // function pointer and cannot capture, hence the static variables.
    drv.read_cb = [](lv_indev_drv_t *, lv_indev_data_t *d) {
        static uint32_t last = 0;
        if (pending >= 0) {
            d->state = LV_INDEV_STATE_PRESSED;
            last = uint32_t(pending);
            pending = -1;
        } else {
            d->state = LV_INDEV_STATE_RELEASED;
        }
        d->btn_id = last;
    };
    lv_indev_t *in = lv_indev_drv_register(&drv);
    lv_indev_set_button_points(in, points);
    lv_obj_t *btn = box(lv_scr_act(), 240, 56, 0x333333);
    // At the bottom right the 240 x 56 button covers x 720..959 and y 320..375. Point 1 (840, 349)
    // falls inside it and point 0 (120, 349) well to its left.
    lv_obj_align(btn, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    lv_obj_add_flag(btn, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_CHECKABLE);
    lv_obj_add_event_cb(btn, note, LV_EVENT_ALL, const_cast<char *>("btn"));
    lv_obj_update_layout(btn);
    g_events.clear();
    pending = 1;
    run(200);
    int pressed = 0, released = 0, clicked = 0, changed = 0;
    // The handler listens to every event, so the log also holds drawing and layout codes; only the
    // four of interest are counted.
    for (auto &e : g_events) {
        pressed += e == "btn:1";
        released += e == "btn:8";
        clicked += e == "btn:7";
        changed += e == "btn:28";
    }
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(clicked, 1);
    // A checkable object toggles on a click and reports it as one value change.
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(lv_obj_has_state(btn, LV_STATE_CHECKED));
    // the other point clicks nothing of this button
    g_events.clear();
    pending = 0;
    run(200);
    for (auto &e : g_events)
        EXPECT_NE(e, "btn:7");
}

TEST_F(LvglTest, TimersPeriodsPauseAndRepeat)
{
    static int runs = 0;
    // The counter is static because the timer callback cannot capture; it is set again here so
    // that a repeated run of the test starts from zero.
    runs = 0;
    lv_timer_t *t = lv_timer_create([](lv_timer_t *) { ++runs; }, 100, nullptr);
    lv_timer_set_repeat_count(t, 3);
    // Steps of 1 ms pin the boundary: a 100 ms timer must stay quiet at 99 and fire at 100.
    run(99, 1);
    EXPECT_EQ(runs, 0);
    run(1, 1);
    EXPECT_EQ(runs, 1);
    lv_timer_pause(t);
    run(500);
    EXPECT_EQ(runs, 1);
    lv_timer_resume(t);
    // 1000 ms would be enough for ten runs, so stopping at 3 shows the repeat count at work. LVGL
    // frees the timer after the last run, so t must not be used from here on.
    run(1000);
    EXPECT_EQ(runs, 3); // deleted after its third run
    lv_timer_t *u = lv_timer_create([](lv_timer_t *) {}, 250, nullptr);
    lv_tick_inc(50);
    uint32_t next = lv_timer_handler();
    // 50 of the 250 ms have passed, so this timer is due in 200. Other timers, such as the
    // display's refresh, may be due sooner, which makes 200 an upper bound.
    EXPECT_LE(next, 200u);
    EXPECT_GT(next, 0u);
    lv_timer_del(u);
}

TEST_F(LvglTest, LabelLongModes)
{
    lv_obj_t *l = lv_label_create(lv_scr_act());
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, "a long text that does not fit in the label at all");
    lv_obj_set_width(l, 120);
    lv_obj_update_layout(l);
    lv_coord_t line = lv_font_get_line_height(LV_FONT_DEFAULT);
    EXPECT_GT(lv_obj_get_height(l), line); // wraps into more lines
    // Cutting the text with dots needs a fixed height; with a height that follows the content the
    // label would grow instead.
    lv_label_set_long_mode(l, LV_LABEL_LONG_DOT);
    lv_obj_set_height(l, line);
    refresh();
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_height(l), line);
    refresh();
    auto before = upright();
    run(600);
    refresh();
    auto after = upright();
    // Counts changed pixels in the label's own 120 pixel wide line, which sits at the screen's top
    // left because the label was given no position.
    int diff = 0;
    for (int y = 0; y < line; ++y)
        for (int x = 0; x < 120; ++x)
            diff += at(before, x, y) != at(after, x, y);
    EXPECT_GT(diff, 20); // the text moved
    EXPECT_NE(lv_anim_get(l, nullptr), nullptr);
    // short text: nothing moves
    lv_label_set_text(l, "ok");
    // Text that fits needs no scrolling, so setting it must also remove the animation left from
    // the long text.
    EXPECT_EQ(lv_anim_get(l, nullptr), nullptr);
}

TEST_F(LvglTest, BarAnimatesItsIndicator)
{
    lv_obj_t *b = lv_bar_create(lv_scr_act());
    lv_obj_set_size(b, 200, 20);
    lv_obj_set_style_anim_time(b, 500, 0);
    lv_bar_set_range(b, 0, 30);
    // Holds the area of the part drawn last. It is static because the event callback cannot
    // capture.
    static lv_area_t indic;
    lv_obj_add_event_cb(
        b, [](lv_event_t *e) { indic = *lv_event_get_draw_part_dsc(e)->draw_area; }, LV_EVENT_DRAW_PART_END, nullptr);
    lv_bar_set_value(b, 30, LV_ANIM_ON);
    // The value reads as the target at once; only the drawn indicator lags behind.
    EXPECT_EQ(lv_bar_get_value(b), 30);
    run(250);
    refresh();
    lv_coord_t half = lv_area_get_width(&indic);
    // Half of the 500 ms has passed. The wide bounds accept any point clearly between start and
    // end, not an exact half.
    EXPECT_GT(half, 20);
    EXPECT_LT(half, 190);
    // 650 ms in total, past the end of the animation, so the indicator has its full width.
    run(400);
    refresh();
    EXPECT_EQ(lv_area_get_width(&indic), 200);
    lv_bar_set_value(b, 15, LV_ANIM_OFF);
    refresh();
    // 15 of 30 is half of 200, reached in a single refresh without animation.
    EXPECT_EQ(lv_area_get_width(&indic), 100);
}

TEST_F(LvglTest, CorruptPngsShowNothing)
{
    std::string good = kztest::readFile(std::string(KZ_BINARY_DIR) + "/gui/res/key_ok.png");
    // The edits below need the bytes at offsets 16 and 40 to exist.
    ASSERT_GT(good.size(), 100u);
    std::string bad_crc = good;
    // The signature and IHDR chunk take the first 33 bytes, so offset 40 is in the next chunk's
    // type field, which its CRC covers.
    bad_crc[40] ^= 0x55;
    std::string huge = good;
    // Offset 16 is the top byte of the big-endian width in IHDR.
    huge[16] = 0x7F; // width 2^30 and more
    struct Case {
        const char *name;
        std::string data;
    } cases[] = {{"empty", ""},
                 {"not a png", "GIF89a and more bytes"},
                 {"truncated", good.substr(0, good.size() / 2)},
                 {"bad data", bad_crc},
                 {"huge", huge},
                 {"signature only", good.substr(0, 8)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The index in the name gives each case its own file, bad_0.png to bad_5.png, so no case
        // can be served from an image cached for an earlier one.
        std::string name = std::string("bad_") + std::to_string(&c - cases) + ".png";
        root->write("/opt/dashcam/gui/res/" + name, c.data);
        lv_obj_t *img = lv_img_create(lv_scr_act());
        lv_img_set_src(img, ("D:" + name).c_str());
        lv_obj_update_layout(img);
        // An image whose header or data is refused gives the object no size.
        EXPECT_EQ(lv_obj_get_width(img), 0);
        refresh();
        lv_obj_del(img);
    }
    EXPECT_TRUE(log->contains("not decoded") || log->contains("unsupported"));
    // the good one shows, re-coloured
    root->write("/opt/dashcam/gui/res/ok.png", good);
    lv_obj_t *img = lv_img_create(lv_scr_act());
    lv_img_set_src(img, "D:ok.png");
    lv_obj_set_style_img_recolor(img, lv_color_hex(0x00FF00), 0);
    // Full recolour opacity replaces every pixel's colour but keeps its alpha, so only the opaque
    // parts of the icon come out pure green on the black screen; the count below therefore asks
    // for 50 and not for all 4096.
    lv_obj_set_style_img_recolor_opa(img, LV_OPA_COVER, 0);
    refresh();
    EXPECT_EQ(lv_obj_get_width(img), 64);
    auto px = upright();
    int green = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            green += at(px, x, y) == 0x00FF00u;
    EXPECT_GT(green, 50);
}

TEST_F(LvglTest, FontsHaveTheirGlyphs)
{
    for (const lv_font_t *f : {&lv_font_montserrat_30, &lv_font_montserrat_40, &lv_font_montserrat_48}) {
        lv_font_glyph_dsc_t g;
        // 0xB0 is the degree sign; 0xF019 is in the private use area, where LVGL places its
        // symbols.
        for (uint32_t c : {uint32_t('0'), uint32_t('9'), uint32_t('A'), 0xB0u, 0xF019u})
            EXPECT_TRUE(lv_font_get_glyph_dsc(f, &g, c, 0)) << std::hex << c;
        // A CJK ideograph outside these fonts: the lookup must report it as absent.
        EXPECT_FALSE(lv_font_get_glyph_dsc(f, &g, 0x4E2D, 0));
        EXPECT_GE(f->line_height, 30);
    }
}
