// The common widgets in the object tree and in pixels.
#include <cjson/cJSON.h>
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "demo_screens.h"
#include "gui_fixture.h"
#include "kz_fb0.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_langue.h"

using guitest::GuiTest;

namespace {

// The upright screen (960 x 376) as ARGB words.
std::vector<uint32_t> upright()
{
    // Fails the test but goes on when the geometry or the pixels cannot be read, because EXPECT
    // does not return.
    kz_fb0_geometry g;
    EXPECT_EQ(kz_fb0_get_geometry(&g), 0);
    std::vector<uint32_t> panel(size_t(g.xres) * g.yres), out(size_t(960) * 376);
    EXPECT_EQ(kz_fb0_read_argb(panel.data(), panel.size()), 0);
    // The panel holds the picture turned by a quarter: upright column x is panel row 959 - x, and
    // upright row y is panel column y. Upright (0, 0) therefore comes from row 959, column 0, and
    // upright (959, 375) from row 0, column 375.
    for (int y = 0; y < 376; ++y)
        for (int x = 0; x < 960; ++x)
            out[size_t(y) * 960 + x] = panel[size_t(959 - x) * g.xres + y];
    return out;
}

// Counts the pixels of area a, both edges included, whose red, green and blue each lie within tol
// of rgb. With tol 24 a channel of 231 still matches 255, and 230 does not. The top byte of rgb is
// ignored, and the pixel's own alpha must exceed 200. The area is not clipped, so it has to lie
// inside the 960 x 376 picture.
int count_colour(const std::vector<uint32_t> &px, const lv_area_t &a, uint32_t rgb, int tol = 24)
{
    int n = 0;
    for (int y = a.y1; y <= a.y2; ++y)
        for (int x = a.x1; x <= a.x2; ++x) {
            uint32_t p = px[size_t(y) * 960 + x];
            // The channels become int before the subtraction, as an unsigned difference would wrap
            // instead of going negative.
            int dr = int((p >> 16) & 255) - int((rgb >> 16) & 255), dg = int((p >> 8) & 255) - int((rgb >> 8) & 255),
                db = int(p & 255) - int(rgb & 255);
            if (std::abs(dr) <= tol && std::abs(dg) <= tol && std::abs(db) <= tol && (p >> 24) > 200)
                ++n;
        }
    return n;
}

} // namespace

class Widgets : public GuiTest {
protected:
    // Emptying the list makes the next demo call build all the screens again, so a test does not
    // meet the focus or check marks an earlier one left. The language is chosen first because the
    // builders fill in their labels while they run.
    void SetUp() override
    {
        GuiTest::SetUp();
        ui_select_language(0);
        demo::screens().clear();
    }
};

TEST_F(Widgets, KeyBarButtonsSitUnderTheKeyPoints)
{
    demo::show("keybar4");
    lv_obj_t *bar4 = demo::find("keybar4");
    ASSERT_EQ(lv_obj_get_child_cnt(bar4), 4u);
    for (int i = 0; i < 4; ++i) {
        lv_point_t p = ui_button_points[i];
        // The hit test at key point i must return child i of the bar, so the order of the children
        // is the order of the keys.
        EXPECT_EQ(lv_indev_search_obj(lv_scr_act(), &p), lv_obj_get_child(bar4, i)) << i;
    }
    // three visible buttons pack to the right: key 0 falls on no button
    demo::show("keybar3");
    lv_obj_t *bar3 = demo::find("keybar3");
    lv_point_t p0 = ui_button_points[0];
    lv_obj_t *hit = lv_indev_search_obj(lv_scr_act(), &p0);
    EXPECT_TRUE(hit == nullptr || lv_obj_get_parent(hit) != bar3);
    for (int k = 1; k < 4; ++k) {
        lv_point_t p = ui_button_points[k];
        // The hidden button is child 1 and keeps its index, so the visible children are 0, 2 and
        // 3. Key 1 meets child 0, while keys 2 and 3 meet the children of the same number.
        EXPECT_EQ(lv_indev_search_obj(lv_scr_act(), &p), lv_obj_get_child(bar3, k == 1 ? 0 : k)) << k;
    }
    // nothing is drawn under the hidden button: its icon is not on the screen
    auto px = upright();
    // Each area is one key's quarter of the width, 960 / 4 = 240 pixels, in the bottom 56 rows.
    lv_area_t col0 = {0, 320, 239, 375}, col1 = {240, 320, 479, 375};
    EXPECT_EQ(count_colour(px, col0, 0xFFFFFF), 0);
    EXPECT_GT(count_colour(px, col1, 0xFFFFFF), 100);
}

TEST_F(Widgets, TablePagesThreeRowsAndShowsTheFocus)
{
    lv_obj_t *scr = demo::screen("table");
    lv_disp_load_scr(scr);
    lv_group_t *g = demo::table_group();
    ASSERT_EQ(lv_group_get_focused(g), demo::find("row0"));
    // Four steps move the focus from row 0 to row 4. That row is on the second page of three (4 /
    // 3 = 1), whose top row is 1 * 3 = 3.
    for (int i = 0; i < 4; ++i)
        lv_group_focus_next(g);
    demo::show("table");
    lv_obj_t *table = demo::find("table"), *row3 = demo::find("row3"), *row4 = demo::find("row4");
    EXPECT_EQ(lv_group_get_focused(g), row4);
    lv_area_t t, r3;
    lv_obj_get_coords(table, &t);
    lv_obj_get_coords(row3, &r3);
    EXPECT_EQ(r3.y1, t.y1); // row 3 at the top: rows 3 to 5 in view
    for (const char *n : {"row3", "row4", "row5"})
        EXPECT_TRUE(lv_obj_is_visible(demo::find(n))) << n;
    EXPECT_FALSE(lv_obj_is_visible(demo::find("row2")));
    // the focused row's labels and arrow carry the accent, the others not
    EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(row4, 0), LV_STATE_FOCUSED));
    EXPECT_FALSE(lv_obj_has_state(lv_obj_get_child(row3, 0), LV_STATE_FOCUSED));
    auto px = upright();
    lv_area_t a4, a3;
    lv_obj_get_coords(row4, &a4);
    lv_obj_get_coords(row3, &a3);
    // The counts use the frame that demo::show drew after the focus had moved, so the accent must
    // be on row 4 alone of these two.
    EXPECT_GT(count_colour(px, a4, UI_ACCENT), 200);
    EXPECT_EQ(count_colour(px, a3, UI_ACCENT), 0);
    // wrapping from the last row back to the first
    lv_group_focus_next(g);
    // The first step went to row 5, the last one, and this one wraps to row 0.
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), demo::find("row0"));
    // Coordinates are only current after a layout pass, and no redraw has happened since the focus
    // moved.
    lv_obj_update_layout(table);
    lv_obj_get_coords(demo::find("row0"), &a3);
    EXPECT_EQ(a3.y1, t.y1);
}

// A row whose page is already in view keeps the page where it is, also
// once every scroll animation has run: an option page opened on its second
// option shows the first one above it.
TEST_F(Widgets, FocusInsideThePageInViewKeepsThePage)
{
    lv_obj_t *scr = demo::screen("table");
    lv_obj_t *table = demo::find("table");
    // Each step gives the row to focus and the row then expected at the table's top edge. The
    // order matters, because a step starts from the page the previous one left: 4 turns to the
    // second page, 5 and 3 keep it, and 1 turns back.
    struct Step {
        int focus, top;
    } steps[] = {{1, 0}, {2, 0}, {4, 3}, {5, 3}, {3, 3}, {1, 0}};
    // focused before the screen is loaded, as the settings open their pages
    lv_group_focus_obj(demo::find("row1"));
    lv_disp_load_scr(scr);
    for (const Step &st : steps) {
        SCOPED_TRACE(st.focus);
        lv_group_focus_obj(demo::find("row" + std::to_string(st.focus)));
        // Lets the scroll animations play out, so that the check sees where the page comes to
        // rest.
        run_lvgl(1000);
        lv_obj_update_layout(table);
        lv_area_t t, r;
        lv_obj_get_coords(table, &t);
        lv_obj_get_coords(demo::find("row" + std::to_string(st.top)), &r);
        EXPECT_EQ(r.y1, t.y1);
    }
}

TEST_F(Widgets, CheckBoxesKeepOneOptionChecked)
{
    demo::show("checkbox");
    lv_obj_t *t = demo::find("childtable");
    // Collects the index of every row whose child 2, the check box, is checked. Comparing the
    // whole list catches both a missing mark and a second one.
    auto checked = [&] {
        std::vector<int> v;
        for (int i = 0; i < 4; ++i)
            if (lv_obj_has_state(lv_obj_get_child(lv_obj_get_child(t, i), 2), LV_STATE_CHECKED))
                v.push_back(i);
        return v;
    };
    // Option 1 was clicked while the screen was being built.
    EXPECT_EQ(checked(), std::vector<int>({1}));
    ui_checkbox_click(t, 3);
    EXPECT_EQ(checked(), std::vector<int>({3}));
    ui_checkbox_click(t, 3); // already checked: stays the only one
    EXPECT_EQ(checked(), std::vector<int>({3}));
    EXPECT_TRUE(log->contains("+++add:3"));
    // the focused child row shows its arrow, the others hide it
    lv_obj_t *row0 = lv_obj_get_child(t, 0), *row1 = lv_obj_get_child(t, 1);
    EXPECT_FALSE(interface_is_hide(lv_obj_get_child(row0, 0)));
    EXPECT_TRUE(interface_is_hide(lv_obj_get_child(row1, 0)));
    // Moves the focus from row 0 to row 1, so the arrows, child 0 of each row, must change places.
    lv_group_focus_next(lv_obj_get_group(row0));
    EXPECT_TRUE(interface_is_hide(lv_obj_get_child(row0, 0)));
    EXPECT_FALSE(interface_is_hide(lv_obj_get_child(row1, 0)));
}

TEST_F(Widgets, RightToLeftRowsAndFactoryCells)
{
    demo::show("rtl");
    lv_obj_t *l = lv_obj_get_child(lv_obj_get_child(demo::find("rtltable"), 0), 0);
    EXPECT_EQ(lv_obj_get_style_text_align(l, 0), LV_TEXT_ALIGN_RIGHT);
    // Undoes the right alignment that the screen's builder gave to the same three rows.
    align_text_arabic_to_other(demo::find("rtltable"), 3, 0);
    EXPECT_EQ(lv_obj_get_style_text_align(l, 0), LV_TEXT_ALIGN_LEFT);
    demo::show("factory");
    auto px = upright();
    lv_area_t c0, c1;
    lv_obj_get_coords(demo::find("cell0"), &c0); // checked: green
    lv_obj_get_coords(demo::find("cell1"), &c1); // not yet: red
    EXPECT_GT(count_colour(px, c0, 0x00FF00), 1000);
    EXPECT_EQ(count_colour(px, c0, 0xFF0000), 0);
    EXPECT_GT(count_colour(px, c1, 0xFF0000), 1000);
}

TEST_F(Widgets, DemoPicturesMatchTheReferences)
{
    std::string out = root->path("/demo");
    int st = 0;
    kztest::run("KZ_ROOT= " + kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_gui_widgets_demo", {out}) +
                    " 2>&1",
                &st);
    // Without a successful run there are no pictures to compare, so the test stops here.
    ASSERT_EQ(st, 0);
    for (const char *name : {"keybar4", "table", "checkbox", "gps"}) {
        SCOPED_TRACE(name);
        std::string ref = std::string(KZ_GUI_REF_DIR) + "/" + name + ".png";
        std::string got = out + "/" + name + ".png";
        // AE counts the pixels that differ by more than the fuzz. ImageMagick prints that count on
        // stderr, hence the redirection, and null: drops the difference picture. Its exit status
        // is also non-zero when pictures merely differ, so st is not checked here.
        std::string r = kztest::run("compare -metric AE -fuzz 10% '" + ref + "' '" + got + "' null: 2>&1", &st);
        // atof turns text without a number into 0, which would pass the limit below, so a digit is
        // required first.
        ASSERT_NE(r.find_first_of("0123456789"), std::string::npos) << r;
        EXPECT_LT(atof(r.c_str()), 400.0) << r;
    }
}

namespace {

// Every code point of the UTF-8 strings in a JSON tree.
void codePoints(const cJSON *n, std::set<uint32_t> *out)
{
    // Walks the siblings in this loop and their children by recursion. Only string values are
    // decoded; the keys are not looked at.
    for (; n; n = n->next) {
        if (cJSON_IsString(n)) {
            const unsigned char *s = reinterpret_cast<const unsigned char *>(n->valuestring);
            while (*s) {
                uint32_t c = *s;
                // The lead byte tells how many continuation bytes follow, and the mask below keeps
                // its payload bits. For 0xC3 0xA9, more is 1, c becomes 3, and (3 << 6) | 0x29
                // gives 0xE9.
                int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
                c &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
                ++s;
                // Stops at the first byte that is not a continuation byte. The terminating zero is
                // one of those, so a cut-off sequence does not run past the end of the string.
                for (; more > 0 && (*s & 0xC0) == 0x80; --more, ++s)
                    c = (c << 6) | (*s & 0x3F);
                out->insert(c);
            }
        }
        codePoints(n->child, out);
    }
}

} // namespace

// The program's fonts: their metrics, 1 bit per pixel, and a glyph for every
// character the shipped language tables show.
TEST(Fonts, MetricsAndTheTablesGlyphs)
{
    struct {
        const lv_font_t *font;
        lv_coord_t line, base;
    } fonts[] = {{&ui_font_30, 38, 9}, {&ui_font_60, 60, 11}};
    for (const auto &f : fonts) {
        EXPECT_EQ(f.font->line_height, f.line);
        EXPECT_EQ(f.font->base_line, f.base);
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(f.font, &g, '7', 0));
        EXPECT_EQ(g.bpp, 1);
    }
    lv_font_glyph_dsc_t g;
    for (uint32_t c : std::u32string(U"./0123456789kmh"))
        EXPECT_TRUE(lv_font_get_glyph_dsc(&ui_font_60, &g, c, 0)) << std::hex << c;
    // The large font is expected to lack letters outside its small set.
    EXPECT_FALSE(lv_font_get_glyph_dsc(&ui_font_60, &g, 'A', 0));

    DIR *d = opendir(KZ_GUI_LANG_DIR);
    ASSERT_NE(d, nullptr);
    int tables = 0;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // The length test comes first because size() - 5 would wrap for a shorter name such as
        // "..".
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        SCOPED_TRACE(name);
        ++tables;
        cJSON *t = cJSON_Parse(kztest::readFile(std::string(KZ_GUI_LANG_DIR) + "/" + name).c_str());
        ASSERT_NE(t, nullptr);
        std::set<uint32_t> cps;
        codePoints(t, &cps);
        cJSON_Delete(t);
        for (uint32_t c : cps) {
            // Control characters such as a line break need no glyph.
            if (c >= 0x20) {
                EXPECT_TRUE(lv_font_get_glyph_dsc(&ui_font_30, &g, c, 0)) << "U+" << std::hex << c;
            }
        }
    }
    closedir(d);
    // A wrong or empty folder would otherwise pass without a single check.
    EXPECT_EQ(tables, 15);
}
