// The album in-process: paging through the file-control module's lists by
// the keys, the shapes of its replies, first-frame thumbnails against
// ffmpeg's own first frame, the player's status and progress, switching to
// the twin recording, deletion and its focus, and the recorder's forced
// close.
#include <cjson/cJSON.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "ipc_connect.h"
#include "kz_files_hook.h"
#include "kz_msg_hook.h"
#include "kz_peer_filectrl.h"
#include "kz_test_inputs.h"
#include "ui_album.h"
#include "ui_common.h"
#include "ui_control.h"
#include "ui_langue.h"
#include "ui_screens.h"

using guitest::GuiTest;
using guitest::Sent;

namespace {

// k fills both the minutes and seconds and the six-digit number, so each k below 3600 has its own
// name and time. video_name(61) ends in NO20240101-120101-000061F.mp4. cam is used twice, as the
// folder and as the last letter before the extension.
std::string video_name(int k, char cam = 'F')
{
    char b[128];
    snprintf(b, sizeof b, "/mnt/sd/NORMAL/%c/NO20240101-12%02d%02d-%06d%c.mp4", cam, k / 60, k % 60, k, cam);
    return b;
}

// A list reply of the file-control module: page `page` (from 0) of n files
// whose names are video_name(k) (none of them on the card).
std::string reply_of(int n, int page, const char *type = "Video")
{
    cJSON *o = cJSON_CreateObject();
    // Sum counts the whole category, not the entries on this page, and the album works out its
    // page count from it.
    cJSON_AddNumberToObject(o, "Sum", n);
    cJSON_AddStringToObject(o, "Type", type);
    // Pages count from 0 in these helpers and from 1 in the messages.
    cJSON_AddNumberToObject(o, "Page", page + 1);
    cJSON *list = cJSON_AddArrayToObject(o, "List");
    // At most three entries go on a page: page 1 of 4 files holds just k = 3. A page past the end
    // gives an empty List.
    for (int k = page * 3; k < n && k < page * 3 + 3; ++k) {
        cJSON *e = cJSON_CreateObject();
        cJSON_AddStringToObject(e, "FileName", video_name(k).c_str());
        cJSON_AddStringToObject(e, "FileDele", video_name(k).c_str());
        cJSON_AddStringToObject(e, "FileType", "front");
        cJSON_AddNumberToObject(e, "FileTime", 1704110400 + k);
        cJSON_AddItemToArray(list, e);
    }
    // The text is copied into s before its buffer is freed. The list and its entries belong to o,
    // so the one cJSON_Delete() releases them all.
    char *t = cJSON_PrintUnformatted(o);
    std::string s = t;
    cJSON_free(t);
    cJSON_Delete(o);
    return s;
}

// Starts each test on the category page with its first tab in focus and no messages recorded.
// Tests act through press() and the deliver calls, then look at the messages sent, the screen
// loaded and the album state. The serve functions stand in for the file-control module.
class Album : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        pass_first_run();
        album_show();
        // Opening the album may send messages of its own, and the tests must see just what they
        // cause themselves.
        clear_sent();
    }
    void TearDown() override
    {
        // The thumbnail maker's result is set outside the fixture object, so it has to be put back
        // or it would reach the next test.
        CreateThumbFile_SetHostResult(0, nullptr);
        GuiTest::TearDown();
    }
    void press(int key)
    {
        // Keys 0 to 3 arrive as messages 1 to 4: back, left, right and confirm on these pages. The
        // 100 ms let LVGL act on the key before the test looks.
        deliver(uint32_t(key + 1), nullptr, 0);
        run_lvgl(100);
    }
    lv_obj_t *part(const char *n) { return ui_album_part(n); }
    std::string joined_log()
    {
        std::string o;
        for (auto &l : log->lines())
            o += l;
        return o;
    }
    std::string label(const char *n) { return lv_label_get_text(part(n)); }
    // The list requests sent since the last clear, as "id:payload".
    std::vector<std::string> requests()
    {
        std::vector<std::string> v;
        // Ids 53 to 57 are the list requests of the five tabs in order, so tab 0 asks with 53 and
        // the picture tab with 57.
        for (auto &s : sent())
            if (s.des == "md_filectrl" && s.id >= 53 && s.id <= 57)
                v.push_back(std::to_string(s.id) + ":" + s.payload);
        return v;
    }
    // Sent messages as "des:id" without the key prompts.
    std::vector<std::string> ids()
    {
        std::vector<std::string> v;
        // Message 217 goes out as the key prompt and would otherwise turn up in each expected
        // list.
        for (auto &x : sent_ids())
            if (x != "md_media:217")
                v.push_back(x);
        return v;
    }
    std::vector<Sent> to(const std::string &des, uint32_t id)
    {
        std::vector<Sent> v;
        for (auto &s : sent())
            if (s.des == des && s.id == id)
                v.push_back(s);
        return v;
    }
    // Answers the last list request from n fake files; the requested page
    // (from 0), or -1 when no request was sent.
    int serve(int n, const char *type = "Video")
    {
        auto r = requests();
        if (r.empty())
            return -1;
        // substr(3) drops the two-digit id and the colon, as in "53:", and leaves the JSON
        // payload. One is taken off Page to count from 0.
        cJSON *o = cJSON_Parse(r.back().substr(3).c_str());
        int page = cJSON_GetObjectItem(o, "Page")->valueint - 1;
        cJSON_Delete(o);
        // Clearing before the delivery keeps any message the album sends in answer to the reply
        // visible to the test.
        clear_sent();
        deliver_text(50, reply_of(n, page, type));
        return page;
    }
    // Answers the last list request from the card, as the file-control module does.
    bool serve_card()
    {
        // The loop stops at the first list request it meets, so clear_sent() should come before
        // the key press whose request is to be answered. The reply text is copied before the
        // messages are cleared, and s is not used after that.
        for (auto &s : sent())
            if (s.des == "md_filectrl" && s.id >= 53 && s.id <= 57) {
                char *t = FileCtrlPeer_List(s.id, s.payload.c_str());
                std::string text = t ? t : "";
                free(t);
                clear_sent();
                deliver_text(50, text);
                return true;
            }
        return false;
    }
    // Opens the category of tab `tab` and its page from n fake files.
    void open_list(int n, int tab = 0, const char *type = "Video")
    {
        // The moves start from the tab now in focus, so tab counts from the first one just while
        // that is the current tab.
        for (int i = 0; i < tab; ++i)
            press(2);
        clear_sent();
        press(3);
        serve(n, type);
    }
    void status(int s) { deliver_text(208, "{\"status\":" + std::to_string(s) + "}"); }
    const char *key_icon(int key)
    {
        // Each key is a container whose first child is the image. The cast to text holds for
        // images set from a file path, as the key icons are.
        lv_obj_t *img = lv_obj_get_child(lv_obj_get_child(part("play_keys"), key), 0);
        return static_cast<const char *>(lv_img_get_src(img));
    }
};

TEST_F(Album, CategoryPageTabsAndBack)
{
    EXPECT_EQ(lv_scr_act(), part("category"));
    EXPECT_EQ(get_album_cur_status(), 1);
    EXPECT_EQ(label("tab_page"), "(1/2)");
    // Five tabs at three to a page make two pages. Four moves right from the first tab reach the
    // fifth, which is the picture tab.
    for (int i = 0; i < 4; ++i)
        press(2);
    EXPECT_EQ(label("tab_page"), "(2/2)");
    EXPECT_EQ(ui_album_get_state().is_photo_tab, 1);
    press(2); // wraps to the first tab
    EXPECT_EQ(label("tab_page"), "(1/2)");
    EXPECT_EQ(ui_album_get_state().is_photo_tab, 0);
    clear_sent();
    press(3);
    EXPECT_EQ(requests(), std::vector<std::string>{"53:{\"Page\":1,\"Count\":3}"});
    EXPECT_EQ(lv_scr_act(), part("category")) << "nothing is shown until the reply";
    clear_sent();
    // Leaving works while the list request is still unanswered: the album sends 210, returns to
    // the home screen and sets its status to 0.
    press(0);
    EXPECT_EQ(ids(), std::vector<std::string>{"md_media:210"});
    EXPECT_EQ(lv_scr_act(), get_home_parent_obj());
    EXPECT_EQ(get_album_cur_status(), 0);
}

// The tabs page by three, and a page stays in view once the scrolls of the
// focus have run.
TEST_F(Album, TabPagesStayInView)
{
    lv_obj_t *content = lv_obj_get_parent(part("tab0"));
    // The moves reach tabs 1, 2, 3, 4 and then 0 again. Tabs 1 and 2 share the page that starts at
    // tab 0, and tabs 3 and 4 the one that starts at tab 3.
    const int firsts[] = {0, 0, 3, 3, 0}; // the first tab in view after each move right
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        press(2);
        // A full second lets the scroll animation finish. Positions read earlier could be those of
        // a page still moving.
        run_lvgl(1000);
        // LVGL puts layout work off, so it is forced here before the coordinates are read.
        lv_obj_update_layout(content);
        lv_area_t c, t;
        lv_obj_get_coords(content, &c);
        lv_obj_get_coords(part(("tab" + std::to_string(firsts[i])).c_str()), &t);
        // Equal left edges mean that the page's first tab sits exactly at the start of the visible
        // area.
        EXPECT_EQ(t.x1, c.x1);
    }
}

TEST_F(Album, LanguageRelabelsAndArabicSwapsTheTitleBar)
{
    struct Row {
        int language;
        // Arabic comes first, so the rows after it also show that the swapped title bar and the
        // text alignment are put back.
        bool rtl;
    } rows[] = {{4, true}, {0, false}, {8, false}};
    auto text = [](const char *key) {
        // A missing translation becomes an empty text on the expected side, which keeps a null
        // pointer out of the comparison.
        const char *t = lang(key);
        return std::string(t ? t : "");
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.language);
        ui_select_language(r.language);
        ui_update_langue();
        lv_obj_update_layout(part("category"));
        EXPECT_EQ(label("cat_title"), text("IDS_DS_PHOTO"));
        EXPECT_EQ(std::string(lv_label_get_text(lv_obj_get_child(part("tab4"), 1))), text("IDS_DS_PICTURE"));
        EXPECT_EQ(label("error_label"), text("IDS_DS_CURRENT_VIDEO_ERROR"));
        EXPECT_EQ(label("delete_ok"), text("IDS_DS_DELETE_OK"));
        EXPECT_EQ(label("list_title"), text("IDS_DS_NORMAL_VIDEO"));
        // The comparisons above would also pass if both sides were empty, so for language 0 the
        // title must really hold text.
        if (r.language == 0) {
            EXPECT_FALSE(label("cat_title").empty());
        }
        lv_obj_t *t = part("cat_title"), *pg = part("tab_page");
        lv_coord_t title = lv_obj_get_x(t), page = lv_obj_get_x(pg);
        if (r.rtl) {
            // The positions are compared by edges, not fixed numbers, because the label widths
            // change with the language.
            EXPECT_GE(title, page + lv_obj_get_width(pg)) << "the title follows the tab-page label";
            EXPECT_EQ(lv_obj_get_style_text_align(part("tab_page"), 0), LV_TEXT_ALIGN_RIGHT);
        } else {
            EXPECT_GE(page, title + lv_obj_get_width(t)) << "the tab-page label follows the title";
            EXPECT_EQ(lv_obj_get_style_text_align(part("tab_page"), 0), LV_TEXT_ALIGN_LEFT);
        }
    }
}

// Each row sets a page and a focused slot, presses one key and names the page asked for and the
// slot focused afterwards. With 4 files, right from slot 2 of page 0 asks for page 1 and lands on
// slot 0. With 8 files, left from the very first file wraps to page 2, which holds two files, so
// slot 1 gets the focus. When all files fit on one page the focus wraps in place and nothing is
// requested.
TEST_F(Album, PagingByKeys)
{
    struct Row {
        int files, page, slot, key;
        int request; // page requested (from 0), -1 none
        int focus;   // focused slot afterwards
    } rows[] = {
        {3, 0, 0, 1, -1, 2}, {3, 0, 2, 2, -1, 0}, {2, 0, 1, 2, -1, 0}, {1, 0, 0, 1, -1, 0},
        {4, 0, 1, 2, -1, 2}, {4, 0, 2, 2, 1, 0},  {4, 1, 0, 2, 0, 0},  {4, 1, 0, 1, 0, 2},
        {6, 0, 2, 2, 1, 0},  {6, 1, 0, 1, 0, 2},  {7, 2, 0, 2, 0, 0},  {7, 0, 0, 1, 2, 0},
        {8, 0, 0, 1, 2, 1},  {9, 0, 0, 1, 2, 2},  {9, 1, 1, 1, -1, 0},
    };
    // Opens the list once through the keys, so that a category is chosen before the rows set their
    // own paging.
    open_list(3);
    for (const Row &r : rows) {
        SCOPED_TRACE("files " + std::to_string(r.files) + " page " + std::to_string(r.page) + " slot " +
                     std::to_string(r.slot) + " key " + std::to_string(r.key));
        // the row's page as if it had been asked for
        ui_album_set_paging(r.page, uint32_t(r.files), r.slot);
        lv_disp_load_scr(part("list"));
        deliver_text(50, reply_of(r.files, r.page));
        // A wrong starting slot would make the rest of the row meaningless, so the test ends here
        // in that case.
        ASSERT_EQ(ui_album_focused_slot(), r.slot);
        clear_sent();
        press(r.key);
        // serve() both answers the request and returns its page, or -1 if there was none, so this
        // one line checks the request and completes the page turn.
        EXPECT_EQ(serve(r.files), r.request);
        EXPECT_EQ(ui_album_get_state().cur_page, r.request < 0 ? r.page : r.request);
        EXPECT_EQ(ui_album_focused_slot(), r.focus);
        EXPECT_EQ(lv_scr_act(), part("list"));
        int shown = r.request < 0 ? r.page : r.request;
        char idx[32];
        // The number shown is the file's place in the whole category: slot 0 of page 1 gives 0 + 3
        // * 1 + 1, so the label reads "(4/4)" for 4 files.
        snprintf(idx, sizeof idx, "(%d/%d)", r.focus + 3 * shown + 1, r.files);
        EXPECT_EQ(label("list_index"), idx);
    }
}

// A category opened again keeps its page and focus, while another one starts at its first file.
// Page 1 with slot 1 is left here by the back key, and both must return when the same tab is
// confirmed again.
TEST_F(Album, CategorySwitchAndReturn)
{
    open_list(7);
    EXPECT_EQ(label("list_title"), lang("IDS_DS_NORMAL_VIDEO"));
    press(2);
    press(2);
    press(2); // last slot of page 1: page 2
    // Seven files fill two pages and leave one on a third, so the move past slot 2 has to fetch
    // page 1, counted from 0.
    EXPECT_EQ(serve(7), 1);
    press(2);
    EXPECT_EQ(ui_album_focused_slot(), 1);
    press(0);
    EXPECT_EQ(lv_scr_act(), part("category"));
    // the same category again: its page and focus
    clear_sent();
    press(3);
    EXPECT_EQ(requests(), std::vector<std::string>{"53:{\"Page\":2,\"Count\":3}"});
    serve(7);
    EXPECT_EQ(ui_album_focused_slot(), 1);
    press(0);
    // another category: its first page, first slot
    press(2);
    // The id changes to 54 with the tab, and the page kept for the first category must not be
    // carried over.
    clear_sent();
    press(3);
    EXPECT_EQ(requests(), std::vector<std::string>{"54:{\"Page\":1,\"Count\":3}"});
    serve(5);
    EXPECT_EQ(ui_album_focused_slot(), 0);
    EXPECT_EQ(label("list_index"), "(1/5)");
    EXPECT_EQ(label("list_title"), lang("IDS_DS_EMERG_VIDEO"));
}

TEST_F(Album, ReplyShapes)
{
    open_list(3);
    // A copy of the text, not the pointer, because the item's buffer could be rewritten by the
    // replies that follow.
    std::string kept = ui_album_item_at(0)->file_name;
    // replies handled as not JSON: the empty page, the items as they were
    const char *bad[] = {
        "not json",
        "[1,2]",
        "{\"Sum\":-1,\"Type\":\"Video\",\"Page\":1,\"List\":[]}",
        "{\"Sum\":3,\"Type\":\"Video\",\"Page\":0,\"List\":[]}",
        "{\"Sum\":3,\"Page\":1,\"List\":[]}",
        "{\"Sum\":\"3\",\"Type\":\"Video\",\"Page\":1,\"List\":[]}",
        "{\"Sum\":3,\"Type\":\"Video\",\"Page\":1,\"List\":{}}",
        "{\"Sum\":3,\"Type\":\"Video\",\"Page\":1}",
        "{\"Sum\":1,\"Type\":\"Video\",\"Page\":1,\"List\":[{\"FileName\":5,\"FileDele\":\"a\",\"FileType\":\"front\","
        "\"FileTime\":1}]}",
        "{\"Sum\":1,\"Type\":\"Video\",\"Page\":1,\"List\":[{\"FileName\":\"/mnt/sd/a\",\"FileDele\":\"a\","
        "\"FileType\":\"front\",\"FileTime\":\"1\"}]}",
        "{\"Sum\":1,\"Type\":\"Video\",\"Page\":1,\"List\":[{\"FileName\":\"/mnt/sd/a\",\"FileType\":\"front\","
        "\"FileTime\":1}]}",
    };
    // The replies are broken in different ways: no JSON object, a negative Sum, page 0, a missing
    // or wrongly typed field, or a bad entry inside the list. One bad entry is enough to refuse
    // the whole reply.
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        // The reply before this one left the empty page on the screen, so the list is loaded again
        // to make the change visible.
        lv_disp_load_scr(part("list"));
        log->clear();
        deliver_text(50, b);
        EXPECT_TRUE(log->contains("JSON_PARSE ERROR"));
        EXPECT_EQ(lv_scr_act(), part("video_empty"));
        EXPECT_EQ(ui_album_item_at(0)->file_name, kept);
        // Some of the refused replies say Sum 1, so a count of 3 shows that a reply is checked in
        // full before any of it is taken over.
        EXPECT_EQ(ui_album_get_state().file_sum, 3u);
    }
    // no payload at all
    deliver(50, nullptr, 0);
    EXPECT_EQ(lv_scr_act(), part("video_empty"));
    press(0);
    EXPECT_EQ(lv_scr_act(), part("category"));

    // an empty category: the video-empty page, the picture-empty page on the last tab
    deliver_text(50, "{\"Sum\":0,\"Type\":\"Video\",\"Page\":1,\"List\":[]}");
    EXPECT_EQ(lv_scr_act(), part("video_empty"));
    press(0);
    for (int i = 0; i < 4; ++i)
        press(2);
    deliver_text(50, "{\"Sum\":0,\"Type\":\"Photo\",\"Page\":1,\"List\":[]}");
    EXPECT_EQ(lv_scr_act(), part("photo_empty"));
    // This text holds no Type, so it is the current tab that chooses the picture-empty page here.
    deliver_text(50, "garbage");
    EXPECT_EQ(lv_scr_act(), part("photo_empty"));
    press(0);
    press(2);

    // two entries: the third thumbnail hidden and out of the focus
    clear_sent();
    press(3);
    // With two files the focus order has to shrink to two slots. If the hidden third one stayed in
    // it, the second move right would land there and not wrap to slot 0.
    serve(2);
    EXPECT_TRUE(interface_is_hide(part("thumb2")));
    EXPECT_FALSE(interface_is_hide(part("thumb1")));
    press(2);
    press(2);
    EXPECT_EQ(ui_album_focused_slot(), 0) << "the focus wraps over the two shown";
    EXPECT_TRUE(requests().empty());
    // three again: the slot comes back into the focus order at its place
    ui_album_set_paging(0, 3, 0);
    deliver_text(50, reply_of(3, 0));
    EXPECT_FALSE(interface_is_hide(part("thumb2")));
    // Left from slot 0 must reach slot 2, which works only if the thumbnail that was hidden is
    // back at the end of the focus order.
    press(1);
    EXPECT_EQ(ui_album_focused_slot(), 2);

    // long texts are cut to their field
    std::string longname = "/mnt/sd/NORMAL/F/" + std::string(200, 'a');
    std::string r = "{\"Sum\":1,\"Type\":\"" + std::string(40, 'T') + "\",\"Page\":1,\"List\":[{\"FileName\":\"" +
                    longname + "\",\"FileDele\":\"" + longname + "\",\"FileType\":\"" + std::string(30, 'r') +
                    "\",\"FileTime\":5}]}";
    deliver_text(50, r);
    EXPECT_EQ(std::string(ui_album_item_at(0)->file_name), longname.substr(0, 127));
    EXPECT_EQ(std::string(ui_album_item_at(0)->delete_name), longname.substr(0, 127));
    EXPECT_EQ(std::string(ui_album_item_at(0)->kind), std::string(15, 'T'));
    EXPECT_EQ(std::string(ui_album_item_at(0)->camera), std::string(15, 'r'));
    // The list before this one filled three slots and this one holds a single entry, so an old
    // name in slot 1 would be left over from it.
    EXPECT_EQ(ui_album_item_at(1)->file_name[0], 0) << "slots are cleared before each list";
}

// A path is judged before the decoder sees it: a missing file, one outside the card, one that
// climbs out with ".." and a relative one all get the error picture. The log separates the cases,
// since a decode that was tried leaves a message and a refused path does not.
TEST_F(Album, MissingAndForeignFilesShowTheErrorPicture)
{
    // on the host but outside the card, or climbing out of it: never opened
    root->write("/opt/clip.mp4", "x");
    root->write("/mnt/sd/NORMAL/F/here.mp4", "not a video");
    open_list(1);
    for (const char *name : {"/mnt/sd/NORMAL/F/gone.mp4", "/opt/clip.mp4", "/mnt/sd/NORMAL/../../opt/clip.mp4",
                             "NORMAL/F/here.mp4"}) {
        SCOPED_TRACE(name);
        log->clear();
        std::string r = std::string("{\"Sum\":1,\"Type\":\"Video\",\"Page\":1,\"List\":[{\"FileName\":\"") + name +
                        "\",\"FileDele\":\"x\",\"FileType\":\"rear\",\"FileTime\":5}]}";
        deliver_text(50, r);
        EXPECT_STREQ(static_cast<const char *>(lv_img_get_src(part("thumb0"))), "D:file_error.png");
        EXPECT_FALSE(log->contains("Couldn't open input stream."));
        // The rear mark follows FileType even when the picture itself could not be made.
        EXPECT_FALSE(interface_is_hide(part("rear0")));
    }
    // a card file that is no video: the decode is tried and fails
    deliver_text(50, "{\"Sum\":1,\"Type\":\"Video\",\"Page\":1,\"List\":[{\"FileName\":\"/mnt/sd/NORMAL/F/here.mp4\","
                     "\"FileDele\":\"x\",\"FileType\":\"front\",\"FileTime\":5}]}");
    EXPECT_STREQ(static_cast<const char *>(lv_img_get_src(part("thumb0"))), "D:file_error.png");
    // Which of the two messages appears depends on how far FFmpeg gets with the bytes, so either
    // is accepted.
    EXPECT_TRUE(log->contains("Couldn't open input stream.") || log->contains("Couldn't find stream information."));
    EXPECT_TRUE(interface_is_hide(part("rear0")));
}

// ---- thumbnails ----

double psnr_bgr(const uint8_t *a, const std::string &b)
{
    double se = 0;
    size_t n = 0;
    // Pixels are four bytes, of which blue, green and red are compared and the fourth is skipped.
    // The length comes from b, so a must hold at least as many bytes.
    for (size_t i = 0; i + 3 < b.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) {
            double d = double(a[i + c]) - double(uint8_t(b[i + c]));
            se += d * d;
            ++n;
        }
    // An empty b leaves n at 0 and makes the result not a number, which fails the EXPECT_GT of the
    // callers.
    double mse = se / double(n);
    // Identical pictures get 99 in place of a division by zero. The limit of 30 used by the tests
    // stands for a mean squared error of 65.025, since 65025 / 65.025 is 1000 and ten times its
    // logarithm is 30.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Returns 300 * 200 * 4 = 240000 bytes when a frame was decoded and fewer when not, so the size
// tells success. The path is put in single quotes for the shell and must not contain one itself.
std::string ffmpeg_first_frame(const std::string &file)
{
    return kztest::run("ffmpeg -nostdin -v error -i '" + file + "' -frames:v 1 -s 300x200 -pix_fmt bgra -f rawvideo -");
}

// Checks the decoder twice, first called directly on each kind of file and then through the album
// list. The pictures are compared by likeness and not byte by byte, because two scalers may round
// differently.
TEST_F(Album, ThumbnailsCloseToFfmpegsFirstFrame)
{
    struct Row {
        const char *name, *args, *card;
    } rows[] = {
        {"H.264 MP4", "-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 8 -c:v libx264 -pix_fmt yuv420p",
         "/mnt/sd/NORMAL/F/NO20240101-120000-000001F.mp4"},
        {"H.265 MP4", "-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 8 -c:v libx265 -x265-params log-level=0 "
                      "-pix_fmt yuv420p",
         "/mnt/sd/NORMAL/F/NO20240101-120001-000002F.mp4"},
        {"one-frame H.264", "-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 1 -c:v libx264 -pix_fmt yuv420p",
         "/mnt/sd/NORMAL/F/NO20240101-120002-000003F.mp4"},
        {"TS", "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 8 -c:v libx264 -pix_fmt yuv420p -f mpegts",
         "/mnt/sd/NORMAL/F/NO20240101-120003-000004F.ts"},
        {"JPEG photo", "-f lavfi -i testsrc2=size=1280x720 -frames:v 1", "/mnt/sd/PHOTO/F/PH20240101-120000-000001F.jpg"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string host = root->path(r.card);
        // Cutting the path at its last slash gives the folder, which has to exist before ffmpeg
        // can write the file.
        root->mkdirs(std::string(r.card).substr(0, std::string(r.card).rfind('/')));
        ASSERT_TRUE(kztest::ffmpegInput(r.args, host));
        std::string want = ffmpeg_first_frame(host);
        // Must hold before psnr_bgr() runs, which reads as many bytes from out as want has.
        ASSERT_EQ(want.size(), size_t(UI_ALBUM_THUMB_BYTES));
        std::vector<uint8_t> out(UI_ALBUM_THUMB_BYTES);
        log->clear();
        EXPECT_GE(getVideoFirstFrame(host.c_str(), out.data(), "Video", "front"), 0) << joined_log();
        EXPECT_GT(psnr_bgr(out.data(), want), 30.0);
        EXPECT_FALSE(ui_album_graph_held()) << "the graph is released after each decode";
        EXPECT_FALSE(log->contains("faild")) << "a decoder that wants more packets is no failure";
    }
    // through the list: each slot's picture is its own file's first frame
    clear_sent();
    press(3);
    ASSERT_TRUE(serve_card());
    // The four recordings under NORMAL are counted and the photo is not, as it belongs to another
    // tab.
    EXPECT_EQ(ui_album_get_state().file_sum, 4u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // A source equal to the slot's own descriptor means a decoded picture. The error picture
        // would be a file path instead.
        EXPECT_EQ(lv_img_get_src(part(("thumb" + std::to_string(i)).c_str())), ui_album_thumb_dsc(i));
        std::string want = ffmpeg_first_frame(root->path(ui_album_item_at(i)->file_name));
        EXPECT_GT(psnr_bgr(ui_album_thumb_buf(i), want), 30.0);
    }
    const lv_img_dsc_t *d = ui_album_thumb_dsc(0);
    EXPECT_EQ(d->header.w, 300u);
    EXPECT_EQ(d->header.h, 200u);
    EXPECT_EQ(d->header.cf, LV_IMG_CF_TRUE_COLOR);
    // 300 * 200 pixels at four bytes each give 240000, so true colour has to be 32 bits per pixel
    // here.
    EXPECT_EQ(d->data_size, 240000u);
    EXPECT_EQ(d->data, ui_album_thumb_buf(0));
}

// Takes files the recorder program has just written, not ones made by ffmpeg, and expects the
// album's decoder and ffmpeg to agree on each: both give a like picture or both give none.
TEST_F(Album, ThumbnailsOfTheProjectsOwnRecordings)
{
    // the recorder's own tapes: loop recording without a camera onto a card of its own
    std::string rec = root->path("/rec");
    root->mkdirs("/rec");
    int st = 0;
    // The process id spreads the port over 20000 to 39999, so test runs side by side are unlikely
    // to share one.
    std::string port = std::to_string(20000 + getpid() % 20000);
    kztest::run("KZ_RTSP_PORT=" + port + " " +
                    kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/loop_record_demo", {rec, "8", "4"}) +
                    " > '" + rec + "/demo.out' 2>&1",
                &st);
    // The program's own output is shown on failure, which is why it was sent to a file.
    ASSERT_EQ(st, 0) << root->read("/rec/demo.out");
    std::string files = kztest::run("find '" + rec + "/mnt/sd/NORMAL' -name '*.mp4' | sort");
    std::vector<std::string> made;
    size_t at = 0;
    // Splits the listing into lines. If the last line has no newline, find() gives npos, substr()
    // takes the rest and at moves to the end, so the loop still finishes.
    while (at < files.size()) {
        size_t nl = files.find('\n', at);
        made.push_back(files.substr(at, nl - at));
        at = nl == std::string::npos ? files.size() : nl + 1;
    }
    // a tape cut right after it began may hold no picture: then both refuse it
    size_t pictures = 0;
    for (const std::string &f : made) {
        SCOPED_TRACE(f);
        std::string want = ffmpeg_first_frame(f);
        std::vector<uint8_t> out(UI_ALBUM_THUMB_BYTES);
        int rc = getVideoFirstFrame(f.c_str(), out.data(), "Video", "front");
        // Any other size means ffmpeg found no frame, and then getVideoFirstFrame() has to fail as
        // well.
        if (want.size() != size_t(UI_ALBUM_THUMB_BYTES)) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ++pictures;
        EXPECT_GE(rc, 0);
        EXPECT_GT(psnr_bgr(out.data(), want), 30.0);
    }
    // Without this the test would also pass if the recorder had made no files or if none of them
    // held a picture.
    EXPECT_GE(pictures, 2u) << files;
}

TEST_F(Album, BrokenFilesGiveTheErrorPicture)
{
    root->mkdirs("/mnt/sd/NORMAL/F");
    std::string good = root->path("/mnt/sd/good.mp4");
    ASSERT_TRUE(kztest::ffmpegInput("-f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 8 -c:v libx264 "
                                    "-pix_fmt yuv420p",
                                    good));
    std::string bytes = root->read("/mnt/sd/good.mp4");
    std::string corrupt = bytes;
    // Every seventh byte is changed, starting with the first, so headers are damaged as well as
    // picture data. XOR with a value other than zero changes each byte it is applied to.
    for (size_t i = 0; i < corrupt.size(); i += 7)
        corrupt[i] = char(corrupt[i] ^ 0x5A);
    root->write("/mnt/sd/NORMAL/F/corrupt.mp4", corrupt);
    root->write("/mnt/sd/NORMAL/F/truncated.mp4", bytes.substr(0, bytes.size() / 3));
    std::string audio = root->path("/mnt/sd/NORMAL/F/audio.m4a");
    // A sound file opens without trouble, so it reaches the search for a video stream and fails
    // there and not at opening.
    ASSERT_TRUE(kztest::ffmpegInput("-f lavfi -i sine=frequency=440:duration=1 -c:a aac", audio));
    struct Row {
        const char *file;
        std::vector<std::string> logs; // one of them
    } rows[] = {
        {"/mnt/sd/NORMAL/F/corrupt.mp4", {"Couldn't open input stream.", "Couldn't find stream information."}},
        {"/mnt/sd/NORMAL/F/truncated.mp4", {"Couldn't open input stream.", "Couldn't find stream information."}},
        {"/mnt/sd/NORMAL/F/audio.m4a", {"cannot find video stream"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        std::vector<uint8_t> out(UI_ALBUM_THUMB_BYTES, 0xEE);
        log->clear();
        EXPECT_EQ(getVideoFirstFrame(root->path(r.file).c_str(), out.data(), "Video", "front"), -1);
        bool any = false;
        for (auto &l : r.logs)
            any = any || log->contains(l);
        EXPECT_TRUE(any) << joined_log();
        // A failed decode has to release the graph too, or the next thumbnail would find it still
        // held.
        EXPECT_FALSE(ui_album_graph_held());
    }
    // missing arguments
    std::vector<uint8_t> out(UI_ALBUM_THUMB_BYTES);
    log->clear();
    // Path, output buffer and camera are each left out once, which makes the count of three below.
    EXPECT_EQ(getVideoFirstFrame(nullptr, out.data(), "Video", "front"), -1);
    EXPECT_EQ(getVideoFirstFrame(good.c_str(), nullptr, "Video", "front"), -1);
    EXPECT_EQ(getVideoFirstFrame(good.c_str(), out.data(), "Video", nullptr), -1);
    EXPECT_EQ(log->count("param is error."), 3);
    EXPECT_GE(getVideoFirstFrame(good.c_str(), out.data(), nullptr, "front"), 0) << "the list kind is not used";

    // in the list: the corrupt file shows the error picture
    open_list(1);
    std::string r = "{\"Sum\":1,\"Type\":\"Video\",\"Page\":1,\"List\":[{\"FileName\":\"/mnt/sd/NORMAL/F/corrupt.mp4\","
                    "\"FileDele\":\"x\",\"FileType\":\"front\",\"FileTime\":5}]}";
    deliver_text(50, r);
    EXPECT_STREQ(static_cast<const char *>(lv_img_get_src(part("thumb0"))), "D:file_error.png");
    // unless the thumbnail maker made a picture for it
    root->mkdirs("/tmp");
    std::string thumb = root->path("/tmp/t.jpg");
    ASSERT_TRUE(kztest::ffmpegInput("-f lavfi -i testsrc2=size=320x208 -frames:v 1", thumb));
    // The result names the path as the device sees it, while the picture itself was written to the
    // matching place under the test root.
    CreateThumbFile_SetHostResult(1, "/tmp/t.jpg");
    deliver_text(50, r);
    EXPECT_EQ(lv_img_get_src(part("thumb0")), ui_album_thumb_dsc(0));
    // The picture in the slot must come from the thumbnail maker's file, as the recording cannot
    // be decoded.
    EXPECT_GT(psnr_bgr(ui_album_thumb_buf(0), ffmpeg_first_frame(thumb)), 30.0);
}

// ---- playback ----

class Playback : public Album {
protected:
    void card(const std::vector<std::string> &files)
    {
        // One byte is enough as content: playing is tested through the messages to and from
        // md_media, and no picture is compared here.
        for (auto &f : files)
            root->write(f, "x");
    }
    // Opens tab `tab` and its first page from the card.
    void open_card(int tab = 0)
    {
        for (int i = 0; i < tab; ++i)
            press(2);
        clear_sent();
        press(3);
        // A failed ASSERT leaves just this helper, and the test that called it goes on.
        ASSERT_TRUE(serve_card());
        ASSERT_EQ(lv_scr_act(), part("list"));
    }
    std::string played()
    {
        auto v = to("md_media", 204);
        // The last 204 counts when several were sent, and an empty text means that nothing was
        // played.
        return v.empty() ? "" : v.back().payload;
    }
    // The count travels as the four raw bytes of an int32_t in the machine's own order, not as
    // text.
    void deliver_count(int32_t n) { deliver(59, reinterpret_cast<const char *>(&n), int(sizeof n)); }
};

// Follows one video through its whole life: asked for, playing, paused, resumed, ended, started
// again and left. The screen follows the status replies of the player and not the keys, so each
// step is a key press, the message it sends and then the status that changes the icons.
TEST_F(Playback, VideoStatusProgressAndKeys)
{
    const std::string f = "/mnt/sd/NORMAL/F/NO20240101-120000-000001F.mp4";
    card({f});
    open_card();
    clear_sent();
    press(3);
    EXPECT_EQ(played(), f);
    // The length equals the number of characters, so the path is sent without a terminating zero.
    EXPECT_EQ(to("md_media", 204)[0].len, int(f.size()));
    EXPECT_EQ(ui_album_get_state().play_waiting, 1);
    EXPECT_EQ(get_playback_cur_status(), 1);
    EXPECT_EQ(lv_scr_act(), part("list")) << "the page waits for the player";

    status(1);
    EXPECT_EQ(lv_scr_act(), part("play"));
    // No rear recording was put on the card, so the camera key shows that there is nothing to
    // switch to.
    EXPECT_STREQ(key_icon(1), "D:icon_switch_camera_no.png");
    EXPECT_STREQ(key_icon(2), "D:key_pause.png");
    EXPECT_FALSE(interface_is_hide(part("bar")));
    // 65 seconds read as 01:05 and 130 as 02:10, while the bar takes the plain seconds.
    deliver_text(209, "{\"step\":65,\"total\":130}");
    EXPECT_EQ(label("elapsed"), "01:05");
    EXPECT_EQ(label("total"), "02:10");
    EXPECT_EQ(lv_bar_get_max_value(part("bar")), 130);
    EXPECT_EQ(lv_bar_get_value(part("bar")), 65);
    // A total of 0 gives the bar no range, so the whole message is dropped and the earlier values
    // stay.
    deliver_text(209, "{\"step\":3,\"total\":0}");
    EXPECT_EQ(label("elapsed"), "01:05");
    EXPECT_EQ(lv_bar_get_value(part("bar")), 65);
    // while the screen is hidden progress is late and dropped
    lv_obj_add_flag(part("play"), LV_OBJ_FLAG_HIDDEN);
    deliver_text(209, "{\"step\":70,\"total\":130}");
    EXPECT_TRUE(log->contains("MSG DELAY"));
    EXPECT_EQ(label("elapsed"), "01:05");
    lv_obj_clear_flag(part("play"), LV_OBJ_FLAG_HIDDEN);

    // pause, resume, stop and restart
    struct Step {
        // A key of -1 stands for no press: the player reports the stopped status by itself. The
        // play key then sends 204 to start afresh, where on a paused video it sends 207 to go on.
        int key, status_after;
        const char *sends, *icon2;
    } steps[] = {{2, 2, "206", "D:key_play.png"}, {2, 1, "207", "D:key_pause.png"}, {-1, 3, "", "D:key_play.png"},
                 {2, 1, "204", "D:key_pause.png"}};
    for (const Step &st : steps) {
        SCOPED_TRACE(st.sends);
        clear_sent();
        if (st.key >= 0)
            press(st.key);
        std::string ids;
        for (auto &x : sent())
            if (x.des == "md_media" && x.id != 217)
                ids += std::to_string(x.id);
        EXPECT_EQ(ids, st.sends);
        status(st.status_after);
        EXPECT_STREQ(key_icon(2), st.icon2);
    }
    EXPECT_EQ(played(), f) << "a stopped video restarts from its own file";
    // The bar stood at 65 before, so 0 shows that the restart cleared the progress.
    EXPECT_EQ(lv_bar_get_value(part("bar")), 0);

    // the controls hide after 5 s; a key then only shows them
    run_lvgl(5100);
    EXPECT_TRUE(interface_is_hide(part("play_keys")));
    EXPECT_TRUE(interface_is_hide(part("bar")));
    clear_sent();
    press(1);
    EXPECT_FALSE(interface_is_hide(part("play_keys")));
    EXPECT_TRUE(to("md_media", 204).empty());

    clear_sent();
    // The controls are showing again after the press before, so this key acts and leaves the
    // player.
    press(0);
    EXPECT_EQ(ids(), std::vector<std::string>{"md_media:205"});
    EXPECT_EQ(lv_scr_act(), part("list"));
    EXPECT_EQ(ui_album_get_state().play_waiting, 0);
    EXPECT_EQ(label("elapsed"), "00:00");
}

// Goes through the ways a start can fail or arrive unasked. play_waiting decides: it is set when a
// recording is asked for and cleared on leaving, and a playing status that finds it at 0 is
// answered with a stop.
TEST_F(Playback, FailureStrayAndBadStatus)
{
    const std::string f = "/mnt/sd/NORMAL/F/NO20240101-120000-000001F.mp4";
    card({f});
    open_card();
    // not JSON: nothing changes
    press(3);
    deliver_text(208, "status 1");
    EXPECT_TRUE(log->contains("JSON_PARSE ERROR"));
    EXPECT_EQ(lv_scr_act(), part("list"));
    // a failed start: the error page, back to the list or on to deletion
    status(4);
    EXPECT_TRUE(log->contains("status error:4"));
    EXPECT_EQ(lv_scr_act(), part("error"));
    press(0);
    EXPECT_EQ(lv_scr_act(), part("list"));
    press(3);
    status(4);
    press(3);
    EXPECT_EQ(lv_scr_act(), part("delete"));
    // The flag remembers where the delete page was opened from, so cancelling returns to the error
    // page and not to the player.
    EXPECT_EQ(ui_album_get_state().del_from_error, 1);
    press(0);
    EXPECT_EQ(lv_scr_act(), part("error"));
    press(0);
    // a playing status the album did not ask for stops the player
    set_album_cur_status(1);
    ASSERT_EQ(ui_album_get_state().play_waiting, 1);
    clear_sent();
    press(3);
    status(1);
    // Leaving the player clears play_waiting, which makes the next playing status one that nobody
    // asked for.
    press(0);
    clear_sent();
    log->clear();
    status(1);
    EXPECT_TRUE(log->contains("Player not waiting status: 0, stop play")) << "with the status before it";
    EXPECT_EQ(ids(), std::vector<std::string>{"md_media:205"});
    EXPECT_EQ(lv_scr_act(), part("list"));
    // the factory screens mark their own playback as asked for
    inFactoryPlayBack_SetStatus();
    clear_sent();
    status(1);
    EXPECT_TRUE(to("md_media", 205).empty());
    EXPECT_EQ(lv_scr_act(), part("play"));
    // a failed send of 204 leaves the user on the list
    press(0);
    // Set after the key that leaves the player, so the stop still goes out and the failure hits
    // the 204 that follows.
    msg_set_write_hook([](const char *, const char *, uint32_t, const void *, int, uint32_t, void *) { return -1; },
                       nullptr);
    log->clear();
    press(3);
    fail_sends = true; // a message handled with failing sends puts the fixture's hook back
    deliver(201, nullptr, 0);
    fail_sends = false;
    EXPECT_TRUE(log->contains("Start play back fail: " + f + "."));
    // The mark set for the start has to be taken back, or a later stray status would be accepted.
    EXPECT_EQ(ui_album_get_state().play_waiting, 0);
}

TEST_F(Playback, PhotosStepAcrossPages)
{
    std::vector<std::string> photos;
    // The names rise in time with k and the album lists the newest first, so photos[3] stands in
    // slot 0 and photos[0] is alone on the second page.
    for (int k = 1; k <= 4; ++k)
        photos.push_back("/mnt/sd/PHOTO/F/PH20240101-1200" + std::to_string(10 + k) + "-00000" + std::to_string(k) +
                         "F.jpg");
    card(photos);
    open_card(4);
    ASSERT_EQ(ui_album_get_state().file_sum, 4u);
    clear_sent();
    press(3);
    EXPECT_EQ(played(), photos[3]);
    status(1);
    EXPECT_EQ(lv_scr_act(), part("list")) << "a photo waits for the stopped status";
    // For a picture the stopped status is the one that means it is being shown, so it opens the
    // page and unlocks the next step.
    status(3);
    EXPECT_EQ(lv_scr_act(), part("play"));
    EXPECT_TRUE(interface_is_hide(part("bar")));
    EXPECT_STREQ(key_icon(1), "D:key_left.png");
    EXPECT_STREQ(key_icon(2), "D:key_right.png");
    // right: the next photos, then across to page 2
    const int order[] = {2, 1};
    for (int k : order) {
        clear_sent();
        press(2);
        EXPECT_EQ(played(), photos[size_t(k)]);
        status(3);
    }
    clear_sent();
    // The focus is on slot 2, so the next photo is on a page not loaded yet. The album asks for
    // that page and plays its first photo as soon as the reply arrives, with no further key.
    press(2);
    EXPECT_EQ(requests(), std::vector<std::string>{"57:{\"Page\":2,\"Count\":3}"});
    ASSERT_TRUE(serve_card());
    EXPECT_EQ(played(), photos[0]);
    status(3);
    // right on the category's last file: the first page and its first photo
    clear_sent();
    press(2);
    EXPECT_EQ(requests(), std::vector<std::string>{"57:{\"Page\":1,\"Count\":3}"});
    ASSERT_TRUE(serve_card());
    EXPECT_EQ(played(), photos[3]);
    EXPECT_EQ(ui_album_focused_slot(), 0);
    status(3);
    // left on the first: the last page, its last photo
    clear_sent();
    // Going left enters the other page from its end. That page holds one photo, so its last is
    // photos[0].
    press(1);
    EXPECT_EQ(requests(), std::vector<std::string>{"57:{\"Page\":2,\"Count\":3}"});
    ASSERT_TRUE(serve_card());
    EXPECT_EQ(played(), photos[0]);
    // the delete question names a picture
    status(3);
    press(3);
    EXPECT_EQ(label("delete_label"), lang("IDS_DS_DELETE_CURRENT_IMAGE"));
}

// Each row plays one recording and tries to switch to the other camera's. A front file looks in
// the R folder and a rear file in the hidden .s_F folder, with the last letter changed to match.
// The first folder stays as it is. Rows with an empty switch_to must refuse and log the reason.
TEST_F(Playback, TwinTable)
{
    const std::string name = "NO20240101-120000-000001";
    const std::string folder28(28, 'N');
    struct Row {
        const char *what;
        std::string file, camera, twin; // twin: made on the card when not empty
        std::string switch_to;          // "" none
        std::string log;
    } rows[] = {
        {"front with its rear twin", "/mnt/sd/NORMAL/F/" + name + "F.mp4", "front", "/mnt/sd/NORMAL/R/" + name + "R.mp4",
         "/mnt/sd/NORMAL/R/" + name + "R.mp4", ""},
        {"rear with its hidden front twin", "/mnt/sd/NORMAL/R/" + name + "R.mp4", "rear",
         "/mnt/sd/NORMAL/.s_F/" + name + "F.mp4", "/mnt/sd/NORMAL/.s_F/" + name + "F.mp4", ""},
        {"photo folder keeps its first folder", "/mnt/sd/EVENT/F/EV20240101-120000-000007F.mp4", "front",
         "/mnt/sd/EVENT/R/EV20240101-120000-000007R.mp4", "/mnt/sd/EVENT/R/EV20240101-120000-000007R.mp4", ""},
        {"front without twin", "/mnt/sd/NORMAL/F/" + name + "F.mp4", "front", "", "",
         "no video path:/mnt/sd/NORMAL/R/" + name + "R.mp4"},
        {"off the naming rule", "/mnt/sd/NORMAL/F/clip.mp4", "front", "", "",
         "Path name does not comply with naming rules, [/mnt/sd/NORMAL/F/clip.mp4]"},
        {"no folders", "/mnt/sd/" + name + "F.mp4", "front", "", "", "Get file name faild"},
        {"too long to read", "/mnt/sd/" + std::string(40, 'N') + "/F/" + name + "F.mp4", "front", "", "",
         "Path name does not comply with naming rules"},
        {"twin too long to build", "/mnt/sd/" + folder28 + "/F/" + name + "F.mp4", "front",
         "/mnt/sd/" + folder28 + "/R/" + name + "R.mp4", "", "Path name does not comply with naming rules"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        root->write(r.file, "x");
        // The last row does have its twin on the card and must still refuse, so it is the path
        // length and not a missing file that decides there.
        if (!r.twin.empty())
            root->write(r.twin, "x");
        lv_disp_load_scr(part("list"));
        ui_album_set_paging(0, 1, 0);
        deliver_text(50, "{\"Sum\":1,\"Type\":\"Video\",\"Page\":1,\"List\":[{\"FileName\":\"" + r.file +
                             "\",\"FileDele\":\"" + r.file + "\",\"FileType\":\"" + r.camera + "\",\"FileTime\":5}]}");
        clear_sent();
        log->clear();
        press(3);
        status(1);
        // The icon already tells whether there is a twin, so the search has to be done by the time
        // the player page opens.
        EXPECT_STREQ(key_icon(1), r.switch_to.empty() ? "D:icon_switch_camera_no.png" : "D:icon_switch_camera.png");
        if (!r.log.empty()) {
            EXPECT_TRUE(log->contains(r.log)) << joined_log();
        }
        clear_sent();
        press(1);
        if (r.switch_to.empty()) {
            EXPECT_TRUE(to("md_media", 204).empty());
            EXPECT_TRUE(log->contains("get other video file fail."));
        } else {
            EXPECT_EQ(played(), r.switch_to);
            EXPECT_EQ(ui_album_get_state().play_camera, r.camera == "front" ? "rear" : "front");
            EXPECT_EQ(label("elapsed"), "00:00");
            // Until the player reports the new recording as playing, the key shows play and the
            // time starts from zero.
            EXPECT_STREQ(key_icon(2), "D:key_play.png");
            // and back to the item's own recording
            status(1);
            clear_sent();
            press(1);
            EXPECT_EQ(played(), r.file);
            EXPECT_EQ(ui_album_get_state().play_camera, r.camera);
            // stopped on the twin, the play key restarts the twin
            status(1);
            press(1);
            status(3);
            clear_sent();
            // After a stop the play key must use the recording last shown, not the one the list
            // item names.
            press(2);
            EXPECT_EQ(played(), r.switch_to);
        }
        press(0);
        EXPECT_EQ(ui_album_get_state().play_camera, "");
        // Several rows share the same file names. A rear file left over from the first row would
        // give the row without a twin something to switch to.
        remove(root->path(r.file).c_str());
        if (!r.twin.empty())
            remove(root->path(r.twin).c_str());
    }
}

TEST_F(Playback, FocusFollowsTheTwinOnLeaving)
{
    auto f = [](int k, char cam) {
        char b[96];
        // H stands for the hidden front copy: the folder becomes .s_F while the file name keeps
        // its F.
        snprintf(b, sizeof b, "/mnt/sd/NORMAL/%s/NO20240101-1200%02d-%06d%c.mp4", cam == 'H' ? ".s_F" : cam == 'F' ? "F" : "R",
                 k, k, cam == 'H' ? 'F' : cam);
        return std::string(b);
    };
    // listed newest first: F3 R3 F2 | R2 F1
    card({f(3, 'F'), f(3, 'R'), f(3, 'H'), f(2, 'F'), f(2, 'R'), f(1, 'F')});
    open_card();
    // Six files are on the card and five are counted, since the hidden copy is not listed.
    ASSERT_EQ(ui_album_get_state().file_sum, 5u);
    struct Row {
        int slot;
        int focus_after; // -1: the page turns
        const char *request;
    } rows[] = {{0, 1, ""}, {1, 0, ""}, {2, -1, "53:{\"Page\":2,\"Count\":3}"}};
    for (const Row &r : rows) {
        // The row order keeps these moves on the page: the first row ends on slot 1, the second on
        // slot 0, and two moves then reach slot 2. A move right from slot 2 would ask for the next
        // page.
        SCOPED_TRACE(r.slot);
        while (ui_album_focused_slot() != r.slot)
            press(2);
        press(3);
        status(1);
        ASSERT_STREQ(key_icon(1), "D:icon_switch_camera.png");
        press(1);
        status(1);
        clear_sent();
        press(0);
        EXPECT_EQ(to("md_media", 205).size(), 1u);
        if (r.focus_after >= 0) {
            EXPECT_EQ(ui_album_focused_slot(), r.focus_after);
            EXPECT_EQ(lv_scr_act(), part("list"));
            EXPECT_TRUE(requests().empty());
        } else {
            // The twin of slot 2 is the first entry of the next page, so leaving the player has to
            // fetch that page before the focus can be set.
            EXPECT_EQ(requests(), std::vector<std::string>{r.request});
            ASSERT_TRUE(serve_card());
            EXPECT_EQ(ui_album_focused_slot(), 0);
            EXPECT_EQ(std::string(ui_album_item_at(0)->file_name), f(2, 'R')) << "the twin's own entry";
        }
    }
}

// Messages 234 and 372 close the album from any of its pages. A running player is stopped once,
// and no list is requested, because nobody will look at it.
TEST_F(Playback, ForcedCloseByTimeLapseAndMotionDetection)
{
    auto f = [](int k, char cam) {
        char b[96];
        snprintf(b, sizeof b, "/mnt/sd/NORMAL/%c/NO20240101-1200%02d-%06d%c.mp4", cam, k, k, cam);
        return std::string(b);
    };
    card({f(3, 'F'), f(3, 'R'), f(2, 'F'), f(2, 'R'), f(1, 'F')});
    for (uint32_t id : {234u, 372u}) {
        SCOPED_TRACE(id);
        // The round before closed the album, so it has to be opened again for the second message.
        album_show();
        open_card();
        press(3);
        status(1);
        ASSERT_EQ(lv_scr_act(), part("play"));
        clear_sent();
        deliver(id, nullptr, 0);
        EXPECT_EQ(to("md_media", 205).size(), 1u);
        EXPECT_TRUE(requests().empty());
        EXPECT_EQ(get_album_cur_status(), 0);
        EXPECT_EQ(ui_album_get_state().play_waiting, 0);
        EXPECT_NE(lv_scr_act(), part("play"));
    }
    // the twin playing at the page's edge: only the page is set for the next list
    album_show();
    open_card();
    // Two moves reach slot 2, the front file of recording 2. Its rear twin is fourth in the list
    // and so the first entry of the second page.
    press(2);
    press(2);
    press(3);
    status(1);
    press(1);
    ASSERT_EQ(played(), f(2, 'R'));
    status(1);
    clear_sent();
    deliver(234, nullptr, 0);
    EXPECT_TRUE(requests().empty());
    // The position moves on to the twin's page and slot although no request was sent, so the next
    // opening can ask for the right page.
    EXPECT_EQ(ui_album_get_state().cur_page, 1);
    EXPECT_EQ(ui_album_get_state().focus_index, 0);
    EXPECT_EQ(ui_album_get_state().play_camera, "");
    // outside playback the album closes all the same, without a stop
    album_show();
    clear_sent();
    deliver(372, nullptr, 0);
    EXPECT_TRUE(to("md_media", 205).empty());
    EXPECT_EQ(get_album_cur_status(), 0);
}

// Checks where the focus goes after n files have been deleted. With page 1, slot 2 of 6 files,
// index 5 was the last one. After one deletion the last is index 4, which is page 1, slot 1. With
// page 1, slot 0 of 5 files the focus steps back to slot 2 of page 0. When n reaches or passes the
// sum, as with 7 of 2, the count becomes 0 and the empty page is shown.
TEST_F(Playback, DeleteFocusArithmetic)
{
    struct Row {
        int page, slot, sum, n;
        int focus, page_after; // -1: the empty page
    } rows[] = {
        {0, 1, 5, 1, 1, 0}, {1, 0, 5, 1, 2, 0}, {0, 0, 5, 2, 0, 0}, {0, 2, 5, 2, 1, 0}, {0, 2, 5, 5, -1, -1},
        {1, 2, 6, 1, 1, 1}, {2, 0, 9, 5, 1, 0}, {1, 1, 5, 4, 0, 0}, {0, 0, 1, 1, -1, -1}, {0, 1, 2, 7, -1, -1},
    };
    open_list(3);
    for (const Row &r : rows) {
        SCOPED_TRACE("page " + std::to_string(r.page) + " slot " + std::to_string(r.slot) + " sum " +
                     std::to_string(r.sum) + " n " + std::to_string(r.n));
        lv_disp_load_scr(part("list"));
        ui_album_set_paging(r.page, uint32_t(r.sum), r.slot);
        deliver_text(50, reply_of(r.sum, r.page));
        ASSERT_EQ(ui_album_focused_slot(), r.slot);
        lv_disp_load_scr(part("delete"));
        clear_sent();
        deliver_count(r.n);
        if (r.focus < 0) {
            EXPECT_EQ(ui_album_get_state().file_sum, 0u);
            EXPECT_EQ(lv_scr_act(), part("video_empty"));
            // With nothing left there is no page to ask for, so the empty page comes up without a
            // request.
            EXPECT_TRUE(requests().empty());
            continue;
        }
        EXPECT_EQ(ui_album_get_state().file_sum, uint32_t(r.sum - r.n));
        EXPECT_EQ(ui_album_get_state().focus_index, r.focus);
        EXPECT_EQ(ui_album_get_state().cur_page, r.page_after);
        // The reply is built from the reduced number of files, as the module would send it after
        // the deletion.
        EXPECT_EQ(serve(r.sum - r.n), r.page_after);
        EXPECT_EQ(ui_album_focused_slot(), r.focus);
        EXPECT_EQ(lv_scr_act(), part("list"));
        EXPECT_FALSE(interface_is_hide(part("delete_ok")));
    }
    // counts that change nothing
    ui_album_set_paging(0, 3, 0);
    lv_disp_load_scr(part("list"));
    deliver_text(50, reply_of(3, 0));
    clear_sent();
    int32_t zero = 0, minus = -1;
    deliver(59, reinterpret_cast<const char *>(&zero), 4);
    deliver(59, reinterpret_cast<const char *>(&minus), 4);
    // Three bytes are too few for the count, so the message is ignored although its bytes look
    // like the start of a 1.
    deliver(59, "\x01\x00\x00", 3);
    deliver(59, nullptr, 0);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(ui_album_get_state().file_sum, 3u);
}

// Deletes the recording being played and follows the focus to the one that is left. Opening the
// question pauses the player, and cancelling returns to it still paused.
TEST_F(Playback, DeleteFromThePlayer)
{
    const std::string a = "/mnt/sd/NORMAL/F/NO20240101-120002-000002F.mp4";
    const std::string b = "/mnt/sd/NORMAL/F/NO20240101-120001-000001F.mp4";
    card({a, b});
    open_card();
    press(3);
    status(1);
    clear_sent();
    press(3);
    EXPECT_EQ(ids(), std::vector<std::string>{"md_media:206"});
    EXPECT_EQ(lv_scr_act(), part("delete"));
    EXPECT_EQ(label("delete_label"), lang("IDS_DS_DELETE_CURRENT_VIDEO"));
    press(0); // cancel: back to the paused player
    EXPECT_EQ(lv_scr_act(), part("play"));
    press(3);
    clear_sent();
    press(3); // OK
    // The order matters: the player is told to stop before the file it is reading is sent for
    // deletion.
    EXPECT_EQ(ids(), (std::vector<std::string>{"md_media:205", "md_filectrl:58"}));
    EXPECT_EQ(to("md_filectrl", 58)[0].payload, a);
    EXPECT_TRUE(log->contains("del video:" + a));
    EXPECT_EQ(ui_album_get_state().play_waiting, 0);
    // the module deletes and counts; the list comes back with the label
    EXPECT_EQ(FileCtrlPeer_Delete(a.c_str()), 1);
    clear_sent();
    deliver_count(1);
    ASSERT_TRUE(serve_card());
    EXPECT_EQ(lv_scr_act(), part("list"));
    EXPECT_EQ(std::string(ui_album_item_at(0)->file_name), b);
    EXPECT_FALSE(interface_is_hide(part("delete_ok")));
    // The notice of the deletion goes away by itself, and 2.1 seconds are enough for that.
    run_lvgl(2100);
    EXPECT_TRUE(interface_is_hide(part("delete_ok")));
    // the only file left: deleted, the empty page
    press(3);
    status(1);
    press(3);
    press(3);
    // One of one file is gone, so the album needs no new list to know that the category is empty.
    deliver_count(1);
    EXPECT_EQ(lv_scr_act(), part("video_empty"));
}

} // namespace
