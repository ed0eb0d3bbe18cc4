// The album: the category page, the list page with its three first-frame
// thumbnails, the empty and error pages, the list exchange with the
// file-control module "md_filectrl"; and the playback page (status and
// progress of the recorder's player, switching to the twin recording of the
// other camera, stepping through photos) with the delete page.
#include <cjson/cJSON.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ipc_connect.h"
#include "kz_av.h"
#include "kz_common.h"
#include "kz_root.h"
#include "ui_album.h"
#include "ui_common.h"
#include "ui_langue.h"
#include "ui_screens.h"
#include "ui_screens_record.h"

namespace {

constexpr const char *kFileError = "D:file_error.png";
constexpr const char *kCardPrefix = "/mnt/sd/";
// A quarter turn clockwise followed by a quarter turn back, so the frame leaves the graph with the
// orientation and size it came in with.
constexpr const char *kFilterDescr = "transpose=clock,transpose=2";

struct Category {
    const char *icon;
    const char *label;
    uint32_t request;
};
// The position in this table is also the tab index. The photo category has to stay last, since
// tab_focus_cb recognises it by the index UI_ALBUM_TABS - 1. The number is the message id that
// asks "md_filectrl" for the list of that category.
const Category kCategories[UI_ALBUM_TABS] = {
    {"D:set_video.png", "IDS_DS_NORMAL_VIDEO", 53},     {"D:emerge_video.png", "IDS_DS_EMERG_VIDEO", 54},
    {"D:parkmode_video.png", "IDS_DS_PARKING_MODE", 55}, {"D:time_lapse.png", "IDS_DS_TIME_LAPSE", 56},
    {"D:icon_picture.png", "IDS_DS_PICTURE", 57},
};

// The place of a key in these lists is the case number in the key handlers, so reordering the
// icons means reordering the cases. The null marks the end of each list.
const char *const kBoxKeys[] = {"D:key_back.png", "D:key_left.png", "D:key_right.png", "D:key_check.png", nullptr};
const char *const kPlayKeys[] = {"D:key_back.png", "D:icon_switch_camera_no.png", "D:key_play.png",
                                 "D:key_delete.png", nullptr};

enum Camera { CAM_NONE, CAM_FRONT, CAM_REAR };

struct State {
    uint8_t album_status = 0;
    ui_action_cb_t to_home_cb = nullptr;
    int32_t last_option = 0;
    // Counted from 0 here, while the messages to and from "md_filectrl" count pages from 1.
    int32_t cur_page = 0;
    // The number of files in the whole category, not on the page. It decides whether moving past
    // an edge wraps within the page or asks for another one.
    uint32_t file_sum = 0;
    // The slot to focus when the next list reply arrives. The request is sent first and the focus
    // moves only once the new page is known.
    int32_t focus_index = 0;
    // Set when paging backwards, so that the next reply puts the focus on the last slot of the
    // page. It is used once and then cleared.
    uint8_t focus_last = 0;
    uint8_t is_photo_tab = 0;
    // The player's last report: 1 while playing, 2 when paused, 3 at the end, and 0 before any
    // report or after leaving playback.
    int32_t play_status = 0;
    // Set when a file has been sent to the player. A report of 1 that comes while this is 0 is a
    // late one, and playback is stopped again.
    uint8_t play_waiting = 0;
    // The camera whose recording is on the screen, which after a switch differs from that of the
    // focused list item. CAM_NONE means that no twin recording is known.
    Camera play_camera = CAM_NONE;
    uint8_t del_from_error = 0;
    AVFilterGraph *graph = nullptr;
    AVFilterContext *src = nullptr, *sink = nullptr;
};
State g;
album_item g_items[UI_ALBUM_SLOTS];

struct Pages {
    lv_obj_t *category = nullptr, *cat_title = nullptr, *tab_page = nullptr, *cat_content = nullptr;
    lv_obj_t *tabs[UI_ALBUM_TABS] = {};
    lv_group_t *option_group = nullptr;
    lv_obj_t *list = nullptr, *list_title = nullptr, *list_index = nullptr, *list_time = nullptr;
    lv_obj_t *thumbs[UI_ALBUM_SLOTS] = {}, *rear[UI_ALBUM_SLOTS] = {};
    // Mirrors which slots are in list_group, since the focus code needs the count. It must change
    // together with each add to or removal from the group.
    bool in_group[UI_ALBUM_SLOTS] = {};
    lv_group_t *list_group = nullptr;
    lv_obj_t *list_keys = nullptr, *delete_ok = nullptr;
    lv_timer_t *delete_ok_timer = nullptr;
    lv_obj_t *video_empty = nullptr, *video_empty_label = nullptr;
    lv_obj_t *photo_empty = nullptr, *photo_empty_label = nullptr;
    lv_obj_t *error = nullptr, *error_label = nullptr;
    lv_obj_t *play = nullptr, *bar = nullptr, *elapsed = nullptr, *total = nullptr, *play_keys = nullptr;
    lv_timer_t *hide_timer = nullptr;
    lv_obj_t *del = nullptr, *del_label = nullptr;
};
Pages p;

// The pixels behind the thumbnails. Each descriptor in g_dsc points into its buffer, so a decode
// writes straight into what the list shows.
uint8_t *g_buf[UI_ALBUM_SLOTS];
lv_img_dsc_t g_dsc[UI_ALBUM_SLOTS];

const char *camera_name(Camera c) { return c == CAM_FRONT ? "front" : c == CAM_REAR ? "rear" : ""; }

Camera camera_of(const char *s)
{
    if (strcmp(s, "front") == 0)
        return CAM_FRONT;
    if (strcmp(s, "rear") == 0)
        return CAM_REAR;
    return CAM_NONE;
}

void set_lang(lv_obj_t *label, const char *key)
{
    if (!label)
        return;
    const char *t = lang(key);
    lv_label_set_text(label, t ? t : "");
}

// Cuts a text that is too long and closes it with a zero. A null source becomes an empty text.
void copy_cut(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

bool is_active(lv_obj_t *scr) { return scr && lv_scr_act() == scr; }

void set_key_icon(lv_obj_t *box, int key, const char *icon)
{
    // The key number is the child index in the box, and the icon is the button's first child. A
    // box not built yet is ignored.
    lv_obj_t *btn = box ? lv_obj_get_child(box, key) : nullptr;
    lv_obj_t *img = btn ? lv_obj_get_child(btn, 0) : nullptr;
    if (img)
        lv_img_set_src(img, icon);
}

// ---- focus within the list page ----

int focused_slot()
{
    // Gives -1 when nothing on the page has the focus. Callers that index g_items use
    // focused_or_first instead, which falls back to slot 0 and so yields a valid index.
    lv_obj_t *f = p.list_group ? lv_group_get_focused(p.list_group) : nullptr;
    for (int i = 0; i < UI_ALBUM_SLOTS; ++i)
        if (f && f == p.thumbs[i])
            return i;
    return -1;
}

int focused_or_first() { return focused_slot() < 0 ? 0 : focused_slot(); }

int visible_slots()
{
    int n = 0;
    for (bool in : p.in_group)
        n += in ? 1 : 0;
    return n;
}

// The group keeps the slots in slot order (they leave it from the end of the
// page and come back in order), so its last object is the last visible slot.
bool is_last_in_group(int i) { return i >= 0 && i == visible_slots() - 1; }

// Focuses a slot of the page; one past the visible slots takes the last of
// them, so the focus never leaves the page.
void focus_slot(int idx)
{
    int n = visible_slots();
    if (n == 0 || !p.thumbs[0])
        return;
    if (idx < 0)
        idx = 0;
    if (idx >= n)
        idx = n - 1;
    lv_group_focus_obj(p.thumbs[idx]);
}

bool item_is_photo(int i) { return i >= 0 && i < UI_ALBUM_SLOTS && strcmp(g_items[i].kind, "Photo") == 0; }

// Writes the running number and the date of the focused item. The number counts over all pages:
// slot 1 on page index 2 gives 1 + 6 + 1 = 8. It has to be called after each focus move, and if
// the time cannot be converted the date stays empty.
void update_labels()
{
    int i = focused_or_first();
    if (p.list_index)
        lv_label_set_text_fmt(p.list_index, "(%d/%u)", int(i + 3 * g.cur_page + 1), unsigned(g.file_sum));
    char text[32] = {0};
    struct tm t;
    if (kz_localtime64(int64_t(g_items[i].time), &t) == 0)
        strftime(text, sizeof text, setting_date_format(), &t);
    if (p.list_time)
        lv_label_set_text(p.list_time, text);
}

int focused_category()
{
    lv_obj_t *f = p.option_group ? lv_group_get_focused(p.option_group) : nullptr;
    for (int i = 0; i < UI_ALBUM_TABS; ++i)
        if (f && f == p.tabs[i])
            return i;
    return 0;
}

void show_empty_page()
{
    lv_obj_t *page = g.is_photo_tab ? p.photo_empty : p.video_empty;
    if (page)
        lv_disp_load_scr(page);
}

// ---- the list exchange ----

void request_thumbnail_list()
{
    // Asks for the current page of the focused category; the answer comes later through
    // dispaly_thumbnail_list. Changing the category starts again at page 0 and slot 0, so a page
    // number from a long category is not applied to a short one.
    int c = focused_category();
    if (c != g.last_option) {
        g.cur_page = 0;
        g.last_option = c;
        g.focus_index = 0;
        if (p.in_group[0])
            lv_group_focus_obj(p.thumbs[0]);
    }
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "Page", g.cur_page + 1);
    cJSON_AddNumberToObject(o, "Count", 3);
    char *text = cJSON_PrintUnformatted(o);
    if (text && c < UI_ALBUM_TABS)
        ipc_send_data("md_filectrl", kCategories[c].request, text, int(strlen(text)));
    cJSON_free(text);
    cJSON_Delete(o);
}

// From the first page it goes round to the last, whose index is the page count rounded up, less
// one: 7 files give (7 + 2) / 3 - 1 = 2. Callers come here only with four or more files, so that
// index is at least 1.
void turn_previous_page()
{
    if (g.cur_page == 0)
        g.cur_page = int32_t((g.file_sum + 2) / 3) - 1;
    else
        g.cur_page -= 1;
    g.focus_last = 1;
    g.focus_index = 0;
    request_thumbnail_list();
}

// The slot is the last file when its running number equals the sum. With 7 files, slot 0 on page
// index 2 gives 0 + 6 + 1 = 7, and the next page is the first again. The sum is formed in 64 bits
// so that a high page number cannot wrap.
void turn_next_page(int i)
{
    if (uint64_t(i) + 3u * uint64_t(g.cur_page) + 1u == g.file_sum)
        g.cur_page = 0;
    else
        g.cur_page += 1;
    g.focus_index = 0;
    request_thumbnail_list();
}

// The source and sink filters belong to the graph and are freed with it. Their pointers are
// cleared too, so that no later frame is fed into a graph that is gone.
void release_graph()
{
    if (g.graph)
        AVFilterGraphFree(&g.graph);
    g.graph = nullptr;
    g.src = nullptr;
    g.sink = nullptr;
}

// A card path from a list reply: absolute under the card, no step upwards.
bool card_path_ok(const char *path)
{
    return strncmp(path, kCardPrefix, strlen(kCardPrefix)) == 0 && !strstr(path, "..");
}

void handle_paly_video(int i);
void update_list_page();

// The members of one list entry, all present and of their kind.
bool entry_ok(const cJSON *e)
{
    if (!cJSON_IsObject(e))
        return false;
    for (const char *k : {"FileName", "FileDele", "FileType"}) {
        const cJSON *s = cJSON_GetObjectItemCaseSensitive(e, k);
        if (!cJSON_IsString(s) || !s->valuestring)
            return false;
    }
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(e, "FileTime");
    // The range test keeps the later conversion of the time to a 32-bit integer in store_list well
    // defined.
    return cJSON_IsNumber(t) && t->valuedouble >= double(INT32_MIN) && t->valuedouble <= double(INT32_MAX);
}

// A reply of the right shape: "Sum" 0 or more, "Type" a text, "Page" 1 or
// more, "List" an array whose shown entries are whole.
bool reply_ok(const cJSON *root)
{
    if (!cJSON_IsObject(root))
        return false;
    const cJSON *sum = cJSON_GetObjectItemCaseSensitive(root, "Sum");
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(root, "Type");
    const cJSON *page = cJSON_GetObjectItemCaseSensitive(root, "Page");
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "List");
    if (!cJSON_IsNumber(sum) || sum->valuedouble < 0 || sum->valuedouble > double(UINT32_MAX))
        return false;
    if (!cJSON_IsString(type) || !type->valuestring)
        return false;
    if (!cJSON_IsNumber(page) || page->valuedouble < 1 || page->valuedouble > double(INT32_MAX))
        return false;
    if (!cJSON_IsArray(list))
        return false;
    // Only the entries that fit on the page are checked, the same ones that store_list reads.
    // Further entries do not make a reply invalid.
    int n = cJSON_GetArraySize(list);
    for (int i = 0; i < n && i < UI_ALBUM_SLOTS; ++i)
        if (!entry_ok(cJSON_GetArrayItem(list, i)))
            return false;
    return true;
}

// The thumbnail of slot i: the first frame of the file (or of the thumbnail
// file made for it), or the error picture.
void choose_thumbnail(int i)
{
    const char *name = g_items[i].file_name;
    // The error picture is the starting choice and is replaced only when the file exists and a
    // frame was decoded. When CreateThumbFile does not return 1, the recording itself is decoded.
    const void *src = kFileError;
    char host[256];
    if (card_path_ok(name) && kz_path(name, host, sizeof host) && access(host, F_OK) == 0) {
        char thumb_path[64] = {0};
        const char *decode = host;
        char thumb_host[256];
        if (CreateThumbFile(name, thumb_path, int(sizeof thumb_path)) == 1) {
            thumb_path[sizeof thumb_path - 1] = 0;
            decode = kz_path(thumb_path, thumb_host, sizeof thumb_host) ? thumb_host : nullptr;
        }
        if (decode && getVideoFirstFrame(decode, g_buf[i], g_items[i].kind, g_items[i].camera) >= 0)
            src = &g_dsc[i];
    }
    lv_img_set_src(p.thumbs[i], src);
    // The descriptor keeps its address from page to page while the pixels behind it change, so the
    // redraw is requested explicitly.
    lv_obj_invalidate(p.thumbs[i]);
}

void store_list(const cJSON *root)
{
    // Reads the members without testing them, so it may run only on a reply that reply_ok has
    // accepted.
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "List");
    const char *type = cJSON_GetObjectItemCaseSensitive(root, "Type")->valuestring;
    int n = cJSON_GetArraySize(list);
    for (int i = 0; i < UI_ALBUM_SLOTS; ++i) {
        if (i < n) {
            const cJSON *e = cJSON_GetArrayItem(list, i);
            album_item &it = g_items[i];
            copy_cut(it.delete_name, sizeof it.delete_name, cJSON_GetObjectItemCaseSensitive(e, "FileDele")->valuestring);
            copy_cut(it.file_name, sizeof it.file_name, cJSON_GetObjectItemCaseSensitive(e, "FileName")->valuestring);
            copy_cut(it.camera, sizeof it.camera, cJSON_GetObjectItemCaseSensitive(e, "FileType")->valuestring);
            copy_cut(it.kind, sizeof it.kind, type);
            if (g_buf[i])
                memset(g_buf[i], 0, UI_ALBUM_THUMB_BYTES);
            // Needs the name, kind and camera copied just before, since it reads them from the
            // item and not from the reply.
            choose_thumbnail(i);
            // Slots are taken in ascending order and added only when missing, which keeps the
            // group in slot order. visible_slots and is_last_in_group depend on that.
            if (!p.in_group[i]) {
                show_interface(p.thumbs[i]);
                lv_group_add_obj(p.list_group, p.thumbs[i]);
                p.in_group[i] = true;
            }
            if (strcmp(it.camera, "rear") == 0)
                show_interface(p.rear[i]);
            else
                hide_interface(p.rear[i]);
            it.time = int32_t(cJSON_GetObjectItemCaseSensitive(e, "FileTime")->valuedouble);
        } else {
            hide_interface(p.thumbs[i]);
            if (p.in_group[i]) {
                lv_group_remove_obj(p.thumbs[i]);
                p.in_group[i] = false;
            }
        }
    }
}

// Places the focus according to the page from which the list was requested. With the delete page
// up, the deletion has been confirmed and the note appears for two seconds. From the category page
// only the title changes. Otherwise a page was turned and the focus goes to the first or last
// slot.
void update_list_page()
{
    if (is_active(p.del)) {
        focus_slot(g.focus_index);
        show_interface(p.delete_ok);
        if (p.delete_ok_timer) {
            lv_timer_reset(p.delete_ok_timer);
            lv_timer_resume(p.delete_ok_timer);
        }
    } else if (is_active(p.category)) {
        set_lang(p.list_title, kCategories[focused_category()].label);
    } else {
        focus_slot(g.focus_index);
        if (g.focus_last) {
            g.focus_last = 0;
            // The focus stands on slot 0 at this point, so one step back wraps round to the last
            // visible slot, however many the page has.
            lv_group_focus_prev(p.list_group);
        }
    }
    update_labels();
    int i = focused_or_first();
    // Stepping through photos across a page edge stays on the playback page: the next photo is
    // played at once and the list is not shown in between.
    if (is_active(p.play) && item_is_photo(i))
        handle_paly_video(i);
    else
        lv_disp_load_scr(p.list);
}

// ---- first-frame decode ----

int init_filters(const char *descr, int stream, AVFormatContext *fmt, AVCodecContext *dec, AVFilterGraph **graph,
                 AVFilterContext **sink, AVFilterContext **src)
{
    // Builds the chain from buffer source through the described filters to the sink. The source is
    // told the decoder's size, pixel format and time base, so a graph fits just the file it was
    // made for. On failure the partly built graph stays in *graph, and the release at the end of
    // getVideoFirstFrame frees it.
    const AVFilter *buffer = AVFilterGetByName("buffer");
    const AVFilter *buffersink = AVFilterGetByName("buffersink");
    AVFilterInOut *outputs = AVFilterInoutAlloc();
    AVFilterInOut *inputs = AVFilterInoutAlloc();
    *graph = AVFilterGraphAlloc();
    int ret = 0;
    if (!buffer || !buffersink || !outputs || !inputs || !*graph) {
        ret = AVERROR(ENOMEM);
    } else {
        AVRational tb = fmt->streams[stream]->time_base;
        char args[512];
        snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", dec->width,
                 dec->height, int(dec->pix_fmt), tb.num, tb.den, dec->sample_aspect_ratio.num,
                 dec->sample_aspect_ratio.den);
        ret = AVFilterGraphCreateFilter(src, buffer, "in", args, nullptr, *graph);
        if (ret < 0) {
            LV_LOG_ERROR("Cannot create buffer source:%d", ret);
        } else if ((ret = AVFilterGraphCreateFilter(sink, buffersink, "out", nullptr, nullptr, *graph)) < 0) {
            LV_LOG_ERROR("Cannot create buffer sink:%d", ret);
        } else {
            // The names look swapped because they are seen from outside the description: the open
            // output is that of the source, which feeds the input "in" of the chain, and the open
            // input is that of the sink.
            outputs->name = AVStrdup("in");
            outputs->filter_ctx = *src;
            outputs->pad_idx = 0;
            outputs->next = nullptr;
            inputs->name = AVStrdup("out");
            inputs->filter_ctx = *sink;
            inputs->pad_idx = 0;
            inputs->next = nullptr;
            if ((ret = AVFilterGraphParsePtr(*graph, descr, &inputs, &outputs, nullptr)) < 0)
                LV_LOG_ERROR("Cannot set filters_descr:%d", ret);
            else if ((ret = AVFilterGraphConfig(*graph, nullptr)) < 0)
                LV_LOG_ERROR("Cannot set Graph Config:%d", ret);
        }
    }
    // Parsing takes these lists over and leaves what it did not use in the pointers, so they are
    // freed on success as well as on failure.
    AVFilterInoutFree(&inputs);
    AVFilterInoutFree(&outputs);
    return ret;
}

bool scale_out(const AVFrame *f, uint8_t *out)
{
    uint8_t *pic[4] = {};
    int lines[4] = {};
    // The alignment of 1 leaves no padding between the rows, so the picture can be copied out as
    // one block. The source size is taken from the frame, not from the decoder.
    if (AVImageAlloc(pic, lines, UI_ALBUM_THUMB_W, UI_ALBUM_THUMB_H, AV_PIX_FMT_BGRA, 1) < 0)
        return false;
    SwsContext *sws = SWSGetContext(f->width, f->height, AVPixelFormat(f->format), UI_ALBUM_THUMB_W,
                                    UI_ALBUM_THUMB_H, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    bool ok = false;
    if (sws && SWSScale(sws, f->data, f->linesize, 0, f->height, pic, lines) > 0) {
        memcpy(out, pic[0], UI_ALBUM_THUMB_BYTES);
        ok = true;
    }
    SWSFreeContext(sws);
    AVFreep(&pic[0]);
    return ok;
}

// One decoded frame through the graph: 1 when a picture came out of the
// sink (scaled into out), 0 when the graph wants more, -1 on a failure.
int filter_frame(AVFrame *frame, AVFrame *filtered, uint8_t *out)
{
    frame->pts = frame->best_effort_timestamp;
    // The flag keeps the caller's reference to the frame, so receive_frames still has to release
    // it afterwards.
    int rc = AVBuffersrcAddFrameFlags(g.src, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (rc < 0) {
        LV_LOG_ERROR("Error while feeding the filtergraph:%d", rc);
        return -1;
    }
    rc = AVBuffersinkGetFrame(g.sink, filtered);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
        return 0;
    if (rc < 0) {
        LV_LOG_ERROR("Error while pull filtered frames from the filtergraph:%d", rc);
        return -1;
    }
    return scale_out(filtered, out) ? 1 : -1;
}

// Receives what the decoder has ready: 1 when the picture is out, 0 when
// it wants more input, -1 on a failure.
int receive_frames(AVCodecContext *dec, AVFrame *frame, AVFrame *filtered, uint8_t *out)
{
    int res = 0;
    for (;;) {
        int rc = AVCodecReceiveFrame(dec, frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return res;
        if (rc < 0) {
            LV_LOG_ERROR("Receve frame faild:%d", rc);
            return -1;
        }
        int f = filter_frame(frame, filtered, out);
        // Both frames are released before the next round, so that each receive starts with empty
        // frames.
        AVFrameUnref(frame);
        AVFrameUnref(filtered);
        if (f != 0)
            return f;
    }
}

} // namespace

// Decodes a file just until its first picture and writes that, scaled, into out. It returns 0 on
// success and -1 on any failure. The loop body runs once and serves only so that each failed step
// can break to the common clean-up, which is why the pointers start as null.
extern "C" int getVideoFirstFrame(const char *path, uint8_t *out, const char *kind, const char *camera)
{
    (void)kind;
    if (!path || !out || !camera) {
        LV_LOG_ERROR("param is error.");
        return -1;
    }
    int result = -1;
    AVFormatContext *fmt = AVFormatAllocContext();
    AVCodecContext *dec = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr, *filtered = nullptr;
    int vs = -1;
    do {
        if (!fmt || AVFormatOpenInput(&fmt, path, nullptr, nullptr) < 0) {
            LV_LOG_ERROR("Couldn't open input stream.");
            break;
        }
        if (AVFormatFindStreamInfo(fmt, nullptr) < 0) {
            LV_LOG_ERROR("Couldn't find stream information.");
            break;
        }
        // Takes the first video stream. Packets of other streams are read and discarded in the
        // loop below.
        for (unsigned s = 0; s < fmt->nb_streams; ++s)
            if (fmt->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                vs = int(s);
                break;
            }
        if (vs < 0) {
            LV_LOG_ERROR("cannot find video stream");
            break;
        }
        const AVCodec *codec = AVCodecFindDecoder(fmt->streams[vs]->codecpar->codec_id);
        if (!codec) {
            LV_LOG_ERROR("cannot find decoder");
            break;
        }
        dec = AVCodecAllocContext3(codec);
        if (!dec) {
            LV_LOG_ERROR("Cannot alloc context.");
            break;
        }
        if (AVCodecParametersToContext(dec, fmt->streams[vs]->codecpar) < 0 || AVCodecOpen2(dec, codec, nullptr) < 0) {
            LV_LOG_ERROR("cannot open decoder");
            break;
        }
        if (!g.graph && init_filters(kFilterDescr, vs, fmt, dec, &g.graph, &g.sink, &g.src) < 0) {
            LV_LOG_ERROR("cannot init filters");
            break;
        }
        pkt = AVPacketAlloc();
        frame = AVFrameAlloc();
        filtered = AVFrameAlloc();
        if (!pkt || !frame || !filtered)
            break;
        // A decoder may take a few packets before its first picture, and a
        // graph a few pictures: "try again" is no failure; the decode fails
        // only when no picture comes out at all.
        int got = 0;
        while (!got && AVReadFrame(fmt, pkt) >= 0) {
            if (pkt->stream_index == vs) {
                int rc = AVCodecSendPacket(dec, pkt);
                if (rc < 0 && rc != AVERROR(EAGAIN))
                    LV_LOG_ERROR("Send packet faild:%d", rc);
                else
                    got = receive_frames(dec, frame, filtered, out) > 0;
            }
            AVPacketUnref(pkt);
            AVFrameUnref(frame);
            AVFrameUnref(filtered);
        }
        // A null packet tells the decoder that the input has ended, which makes it hand out
        // pictures it was still holding back. A very short file may give its first picture only
        // here.
        if (!got && AVCodecSendPacket(dec, nullptr) >= 0)
            got = receive_frames(dec, frame, filtered, out) > 0;
        result = got ? 0 : -1;
    } while (false);
    // The graph is released after each file, because the next one may have another size or pixel
    // format.
    release_graph();
    AVCodecFreeContext(&dec);
    AVFormatCloseInput(&fmt);
    AVPacketFree(&pkt);
    AVFrameFree(&frame);
    AVFrameFree(&filtered);
    return result;
}

namespace {

// ---- twin recordings ----

struct NameFields {
    // Each text field has one byte more than the width that sscanf reads into it, to hold the
    // closing zero. Widening a format width means widening the field as well.
    char prefix[3];
    int year, month, day, hour, minute, second, index;
    char letter[2];
    char ext[4];
};

// Splits the item's path behind the card into its first folder and the
// name's fields; false (logged) when the path does not follow the naming
// rule or does not fit the working buffers.
bool split_path(const album_item &it, char *folder, size_t folder_size, NameFields *f)
{
    // Expects the card prefix, a folder, a subfolder and the file name. Only the first folder is
    // kept: the subfolder is dropped, since build_twin puts in its own. The part behind the prefix
    // must be shorter than 64 characters.
    char rest[64] = {0};
    size_t pl = strlen(kCardPrefix);
    const char *behind = strncmp(it.file_name, kCardPrefix, pl) == 0 ? it.file_name + pl : nullptr;
    if (!behind || !*behind || strlen(behind) >= sizeof rest) {
        LV_LOG_ERROR("Path name does not comply with naming rules, [%s]", it.file_name);
        return false;
    }
    snprintf(rest, sizeof rest, "%s", behind);
    char *s1 = strchr(rest, '/');
    char *s2 = s1 ? strchr(s1 + 1, '/') : nullptr;
    if (!s1 || !s2 || !s2[1]) {
        LV_LOG_ERROR("Get file name faild");
        return false;
    }
    *s1 = 0;
    const char *name = s2 + 1;
    // A slash within the name means that the path is one level too deep, and a folder that would
    // be cut is refused as well.
    if (strchr(name, '/') || snprintf(folder, folder_size, "%s", rest) >= int(folder_size)) {
        LV_LOG_ERROR("Path name does not comply with naming rules, [%s]", it.file_name);
        return false;
    }
    memset(f, 0, sizeof *f);
    int n = sscanf(name, "%2s%4d%02d%02d-%02d%02d%02d-%06d%1s.%3s", f->prefix, &f->year, &f->month, &f->day, &f->hour,
                   &f->minute, &f->second, &f->index, f->letter, f->ext);
    // All ten fields must match. With fewer, some would still be zero from the memset and the twin
    // path would name a wrong file.
    if (n != 10) {
        LV_LOG_ERROR("Path name does not comply with naming rules, [%s]", it.file_name);
        return false;
    }
    return true;
}

// The twin path in the folder `sub` with the camera letter; false (logged)
// when it does not fit.
bool build_twin(char *out, size_t size, const char *folder, const char *sub, const char *letter,
                const NameFields &f, const char *original)
{
    // Repeats the name with the same time and index and changes only the subfolder and the camera
    // letter. The index keeps its leading zeros, so 7 is written as 000007.
    int n = snprintf(out, size, "%s/%s/%s/%2s%4d%02d%02d-%02d%02d%02d-%06d%1s.%3s", "/mnt/sd", folder, sub, f.prefix,
                     f.year, f.month, f.day, f.hour, f.minute, f.second, f.index, letter, f.ext);
    if (n < 0 || size_t(n) >= size) {
        LV_LOG_ERROR("Path name does not comply with naming rules, [%s]", original);
        out[0] = 0;
        return false;
    }
    return true;
}

bool card_file_exists(const char *path)
{
    char host[256];
    return card_path_ok(path) && kz_path(path, host, sizeof host) && access(host, F_OK) == 0;
}

// Tells whether the focused item has a recording by the other camera: a rear item looks in ".s_F"
// for the letter F, any other in "R" for the letter R. It also prepares switching, as play_camera
// is set when the twin exists and CAM_NONE when it does not.
bool check_have_other_video(int i)
{
    const album_item &it = g_items[i];
    char folder[64];
    NameFields f;
    if (!split_path(it, folder, sizeof folder, &f))
        return false;
    Camera cam = camera_of(it.camera);
    char twin[64];
    bool built = cam == CAM_REAR ? build_twin(twin, sizeof twin, folder, ".s_F", "F", f, it.file_name)
                                 : build_twin(twin, sizeof twin, folder, "R", "R", f, it.file_name);
    if (!built)
        return false;
    // A camera chosen by an earlier switch is kept. Only a fresh playback takes that of the list
    // item.
    if (g.play_camera == CAM_NONE)
        g.play_camera = cam;
    if (!card_file_exists(twin)) {
        g.play_camera = CAM_NONE;
        LV_LOG_USER("no video path:%s", twin);
        return false;
    }
    return true;
}

// The other recording of the pair for switching, into out (256 bytes).
bool get_other_video_path(int i, char *out, size_t size)
{
    if (g.play_camera == CAM_NONE)
        return false;
    const album_item &it = g_items[i];
    char folder[64];
    NameFields f;
    if (!split_path(it, folder, sizeof folder, &f))
        return false;
    char path[128];
    Camera cam = camera_of(it.camera);
    // Switching goes back and forth relative to the list item. For a front item, the first call
    // gives the rear path and sets CAM_REAR; the second finds a camera that differs from the
    // item's and returns the item's own file. If the file is missing, play_camera falls back to
    // CAM_NONE.
    if (cam == g.play_camera) {
        bool built = false;
        if (cam == CAM_REAR) {
            g.play_camera = CAM_FRONT;
            built = build_twin(path, sizeof path, folder, ".s_F", "F", f, it.file_name);
        } else {
            g.play_camera = CAM_REAR;
            built = build_twin(path, sizeof path, folder, "R", "R", f, it.file_name);
        }
        if (!built) {
            g.play_camera = CAM_NONE;
            return false;
        }
    } else {
        g.play_camera = cam;
        copy_cut(path, sizeof path, it.file_name);
    }
    copy_cut(out, size, path);
    if (!card_file_exists(path)) {
        g.play_camera = CAM_NONE;
        LV_LOG_USER("no video path:%s", path);
        return false;
    }
    return true;
}

// ---- playback ----

bool send_play(const char *path)
{
    // The waiting flag is set only after a successful send. The page is not changed here:
    // playback_video_status does that when the player reports.
    if (ipc_send_data("md_media", 204, path, int(strlen(path)))) {
        g.play_waiting = 1;
        return true;
    }
    LV_LOG_ERROR("Start play back fail: %s.", path);
    return false;
}

void show_controls()
{
    // The timer is reset before it is resumed, so the controls stay for a full five seconds after
    // each use. Photos have no progress, so the bar is hidden for them.
    if (p.hide_timer) {
        lv_timer_reset(p.hide_timer);
        lv_timer_resume(p.hide_timer);
    }
    show_interface(p.play_keys);
    if (item_is_photo(focused_or_first()))
        hide_interface(p.bar);
    else
        show_interface(p.bar);
}

// Puts the playback page back to its starting look. The hide timer is paused so that the controls
// do not vanish while nothing plays.
void reset_controls()
{
    if (p.hide_timer)
        lv_timer_pause(p.hide_timer);
    set_key_icon(p.play_keys, 2, "D:key_play.png");
    if (p.elapsed)
        lv_label_set_text(p.elapsed, "00:00");
    if (p.total)
        lv_label_set_text(p.total, "00:00");
    if (p.bar)
        lv_bar_set_value(p.bar, 0, LV_ANIM_OFF);
}

void playback_video_stop()
{
    ipc_send_ctrl("md_media", 205);
    reset_controls();
}

// Sets up the two middle keys before sending the file. For a photo they step to the neighbours;
// for a video they switch the camera and play or pause. playback_switch_file and
// playback_video_ctrl make the same distinction, so icons and actions must change together.
void handle_paly_video(int i)
{
    if (item_is_photo(i)) {
        set_key_icon(p.play_keys, 1, "D:key_left.png");
        set_key_icon(p.play_keys, 2, "D:key_right.png");
    } else {
        set_key_icon(p.play_keys, 1, "D:icon_switch_camera_no.png");
        set_key_icon(p.play_keys, 2, "D:key_play.png");
    }
    send_play(g_items[i].file_name);
}

void move_back_in_list(bool load_list)
{
    lv_group_focus_prev(p.list_group);
    update_labels();
    if (load_list)
        lv_disp_load_scr(p.list);
}

void move_forward_in_list(bool load_list)
{
    lv_group_focus_next(p.list_group);
    update_labels();
    if (load_list)
        lv_disp_load_scr(p.list);
}

void playback_video_exit()
{
    g.play_status = 0;
    g.play_waiting = 0;
    // During a confirmed deletion the delete page is still up. Leaving here keeps the focus where
    // it is, because del_ok_event_cb goes on to read the name of the focused item.
    if (is_active(p.del))
        return;
    playback_video_stop();
    int i = focused_or_first();
    Camera cam = camera_of(g_items[i].camera);
    // If the twin was on screen, the focus moves to its neighbour in the list: forwards to a rear
    // recording, backwards to a front one. At the edge of a page, with four or more files, the
    // neighbouring page is requested instead.
    if (g.play_camera == CAM_NONE || g.play_camera == cam) {
        lv_disp_load_scr(p.list);
    } else if (g.play_camera == CAM_REAR) {
        if (g.file_sum < 4 || !is_last_in_group(i))
            move_forward_in_list(true);
        else
            turn_next_page(i);
    } else {
        if (g.file_sum < 4 || i != 0)
            move_back_in_list(true);
        else
            turn_previous_page();
    }
    g.play_camera = CAM_NONE;
}

// Starts a finished video again from the beginning, in the view last shown: the item's own file
// or, after a switch, its twin. The path is built anew because only the camera is remembered.
void hand_video_ctrl(int i)
{
    const album_item &it = g_items[i];
    if (g.play_camera == CAM_NONE) {
        send_play(it.file_name);
        return;
    }
    char folder[64];
    NameFields f;
    if (!split_path(it, folder, sizeof folder, &f))
        return;
    char path[128];
    if (camera_of(it.camera) == g.play_camera)
        copy_cut(path, sizeof path, it.file_name);
    else if (g.play_camera == CAM_FRONT) {
        if (!build_twin(path, sizeof path, folder, ".s_F", "F", f, it.file_name))
            return;
    } else if (!build_twin(path, sizeof path, folder, "R", "R", f, it.file_name)) {
        return;
    }
    send_play(path);
}

// For a photo this key goes to the previous one; for a video it changes to the other camera. Below
// four files there is only one page, so the focus simply wraps within the group.
void playback_switch_file(int i)
{
    if (item_is_photo(i)) {
        if (g.file_sum < 4 || i != 0) {
            move_back_in_list(false);
            handle_paly_video(focused_or_first());
        } else {
            turn_previous_page();
        }
        return;
    }
    char other[256] = {0};
    if (!get_other_video_path(i, other, sizeof other)) {
        LV_LOG_USER("get other video file fail.");
        return;
    }
    show_controls();
    // The old playback state is cleared before the new file is sent, because send_play sets the
    // waiting flag again and that must not be undone.
    g.play_status = 0;
    g.play_waiting = 0;
    reset_controls();
    send_play(other);
}

void playback_video_ctrl(int i)
{
    if (item_is_photo(i)) {
        if (g.file_sum < 4 || !is_last_in_group(i)) {
            move_forward_in_list(false);
            handle_paly_video(focused_or_first());
        } else {
            turn_next_page(i);
        }
        return;
    }
    // The key acts on the last reported state: 1 sends the pause message 206, 2 sends 207 to go
    // on, and 3 starts the file again. With any other state nothing is sent.
    switch (g.play_status) {
    case 2: ipc_send_ctrl("md_media", 207); break;
    case 3:
        lv_bar_set_value(p.bar, 0, LV_ANIM_OFF);
        LV_LOG_USER("cur file: %s, switch status:%s.", g_items[i].file_name, camera_name(g.play_camera));
        hand_video_ctrl(i);
        break;
    case 1: ipc_send_ctrl("md_media", 206); break;
    default: LV_LOG_WARN("status error"); break;
    }
    show_controls();
}

void paly_keybox_event_cb(lv_event_t *e)
{
    lv_obj_t *btn = lv_event_get_current_target(e);
    int i = focused_or_first();
    switch (int(lv_obj_get_index(btn))) {
    case 0: playback_video_exit(); break;
    case 1: playback_switch_file(i); break;
    case 2: playback_video_ctrl(i); break;
    case 3:
        // A video is paused while the question is open, and the controls stop fading. A photo
        // needs neither.
        if (!item_is_photo(i)) {
            ipc_send_ctrl("md_media", 206);
            if (p.hide_timer)
                lv_timer_pause(p.hide_timer);
        }
        set_lang(p.del_label, g.is_photo_tab ? "IDS_DS_DELETE_CURRENT_IMAGE" : "IDS_DS_DELETE_CURRENT_VIDEO");
        lv_disp_load_scr(p.del);
        break;
    default: break;
    }
}

void player_show_click_cb(lv_event_t *e)
{
    // Only a click on the page itself brings the controls up. An event passed on from one of its
    // children has another target.
    if (lv_event_get_target(e) == p.play)
        show_controls();
}

void play_hide_timer_cb(lv_timer_t *t)
{
    // LVGL timers repeat, so the timer pauses itself and fires once per show_controls.
    lv_timer_pause(t);
    hide_interface(p.play_keys);
    hide_interface(p.bar);
}

void delete_ok_timer_cb(lv_timer_t *t)
{
    lv_timer_pause(t);
    hide_interface(p.delete_ok);
}

void del_cancel_event_cb(lv_event_t *)
{
    // Returns to the page from which the deletion was started. The flag is cleared by the next
    // valid player report, not here.
    lv_disp_load_scr(g.del_from_error ? p.error : p.play);
    show_controls();
}

// Stops the player before the file is removed, then sends the delete name, which is separate from
// the name used for playing. The list is updated later, when message 59 reaches
// playback_video_del.
void del_ok_event_cb(lv_event_t *)
{
    playback_video_stop();
    playback_video_exit();
    int i = focused_or_first();
    LV_LOG_USER("del video:%s", g_items[i].delete_name);
    g.play_camera = CAM_NONE;
    ipc_send_data("md_filectrl", 58, g_items[i].delete_name, int(strlen(g_items[i].delete_name)));
}

void error_back_cb(lv_event_t *) { lv_disp_load_scr(p.list); }

void error_delete_cb(lv_event_t *)
{
    g.del_from_error = 1;
    set_lang(p.del_label, g.is_photo_tab ? "IDS_DS_DELETE_CURRENT_IMAGE" : "IDS_DS_DELETE_CURRENT_VIDEO");
    lv_disp_load_scr(p.del);
}

void empty_back_cb(lv_event_t *) { lv_disp_load_scr(p.category); }

// ---- the category and list pages ----

void tab_focus_cb(lv_event_t *e)
{
    lv_obj_t *tab = lv_event_get_target(e);
    // Events passed on from children are ignored, so that the ones sent to the children below do
    // not start the handling again.
    if (lv_event_get_current_target(e) != tab)
        return;
    lv_event_code_t code = lv_event_get_code(e);
    // The children do not get the group's focus themselves, so the event is repeated to them.
    if (code == LV_EVENT_FOCUSED || code == LV_EVENT_DEFOCUSED) {
        uint32_t n = lv_obj_get_child_cnt(tab);
        for (uint32_t k = 0; k < n; ++k)
            lv_event_send(lv_obj_get_child(tab, int32_t(k)), code, nullptr);
    }
    if (code == LV_EVENT_FOCUSED) {
        int idx = int(lv_obj_get_index(tab));
        // Tabs are shown in threes: index 4 scrolls to child 3, the first of its three, and with
        // five tabs the label becomes (2/2).
        ui_page_into_view(lv_obj_get_child(p.cat_content, idx - idx % 3));
        lv_label_set_text_fmt(p.tab_page, "(%d/%d)", idx / 3 + 1, (UI_ALBUM_TABS + 2) / 3);
        g.is_photo_tab = idx == UI_ALBUM_TABS - 1 ? 1 : 0;
    }
}

void category_keybox_event_cb(lv_event_t *e)
{
    lv_obj_t *btn = lv_event_get_current_target(e);
    switch (int(lv_obj_get_index(btn))) {
    case 0:
        // Leaving the album asks the media module for 210 and then runs the callback that leads
        // home. set_album_to_home does the same for callers outside the album.
        ipc_send_ctrl("md_media", 210);
        if (g.to_home_cb)
            g.to_home_cb();
        g.album_status = 0;
        break;
    case 1: lv_group_focus_prev(p.option_group); break;
    case 2: lv_group_focus_next(p.option_group); break;
    case 3: request_thumbnail_list(); break;
    default: break;
    }
}

void list_keybox_event_cb(lv_event_t *e)
{
    lv_obj_t *btn = lv_event_get_current_target(e);
    int i = focused_or_first();
    switch (int(lv_obj_get_index(btn))) {
    case 0:
        lv_disp_load_scr(p.category);
        release_graph();
        break;
    case 1:
        // Moves within the page unless the focus is on its first slot and there are files beyond
        // one page. Below four files the group wraps by itself, so no request is needed. The key
        // for the next file works the same way at the other edge.
        if (g.file_sum < 4 || i != 0) {
            lv_group_focus_prev(p.list_group);
            update_labels();
        } else {
            turn_previous_page();
        }
        break;
    case 2:
        if (g.file_sum < 4 || !is_last_in_group(i)) {
            lv_group_focus_next(p.list_group);
            update_labels();
        } else {
            turn_next_page(i);
        }
        break;
    case 3: handle_paly_video(i); break;
    default: break;
    }
}

lv_obj_t *bar_label(lv_obj_t *parent, lv_align_t align, lv_coord_t x)
{
    lv_obj_t *l = lv_label_create(parent);
    lv_label_set_text(l, "00:00");
    lv_obj_set_style_text_color(l, lv_color_hex(UI_WHITE), 0);
    lv_obj_set_style_text_font(l, &lv_font_montserrat_40, 0);
    lv_obj_align(l, align, x, 0);
    return l;
}

void build_category_page()
{
    p.category = ui_obj_create();
    lv_obj_t *title = ui_title_create(p.category);
    p.cat_title = ui_label_create(title);
    lv_obj_set_width(p.cat_title, LV_SIZE_CONTENT);
    p.tab_page = ui_label_create(title);
    lv_obj_set_width(p.tab_page, LV_SIZE_CONTENT);
    p.cat_content = ui_content_create(p.category);
    lv_obj_add_flag(p.cat_content, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scroll_snap_x(p.cat_content, LV_SCROLL_SNAP_START);
    lv_obj_set_flex_flow(p.cat_content, LV_FLEX_FLOW_ROW);
    p.option_group = lv_group_create();
    if (!p.option_group)
        LV_LOG_ERROR("option_group = NULL");
    for (int i = 0; i < UI_ALBUM_TABS; ++i) {
        p.tabs[i] = ui_tab_create(p.cat_content, kCategories[i].icon);
        lv_obj_add_event_cb(p.tabs[i], tab_focus_cb, LV_EVENT_FOCUSED, nullptr);
        lv_obj_add_event_cb(p.tabs[i], tab_focus_cb, LV_EVENT_DEFOCUSED, nullptr);
        if (p.option_group)
            lv_group_add_obj(p.option_group, p.tabs[i]);
    }
    ui_iconbtn_box(p.category, kBoxKeys, category_keybox_event_cb);
}

void build_list_page()
{
    p.list = ui_obj_create();
    lv_obj_t *title = ui_title_create(p.list);
    p.list_title = ui_label_create(title);
    lv_obj_set_width(p.list_title, lv_pct(20));
    lv_label_set_long_mode(p.list_title, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_align(p.list_title, LV_ALIGN_LEFT_MID, 0, 0);
    p.list_index = lv_label_create(title);
    lv_label_set_text(p.list_index, "");
    lv_obj_set_width(p.list_index, lv_pct(20));
    lv_obj_set_style_text_color(p.list_index, lv_color_hex(UI_WHITE), 0);
    lv_obj_set_style_text_font(p.list_index, &ui_font_30, 0);
    lv_obj_set_style_text_align(p.list_index, LV_TEXT_ALIGN_LEFT, 0);
    lv_obj_align_to(p.list_index, p.list_title, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
    p.list_time = ui_label_create(title);
    lv_obj_set_width(p.list_time, lv_pct(40));
    lv_obj_align(p.list_time, LV_ALIGN_RIGHT_MID, 0, 0);

    lv_obj_t *content = ui_content_create(p.list);
    lv_obj_set_style_border_width(content, 2, 0);
    lv_obj_set_style_border_color(content, lv_color_hex(UI_WHITE), 0);
    lv_obj_set_style_border_side(content, LV_BORDER_SIDE_BOTTOM, 0);
    lv_obj_set_flex_flow(content, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(content, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(content, 15, 0);
    lv_obj_set_style_pad_left(content, 15, 0);
    lv_obj_set_style_pad_right(content, 15, 0);
    p.list_group = lv_group_create();
    for (int i = 0; i < UI_ALBUM_SLOTS; ++i) {
        lv_obj_t *t = lv_img_create(content);
        lv_obj_set_size(t, UI_ALBUM_THUMB_W, UI_ALBUM_THUMB_H);
        lv_obj_set_style_border_width(t, 0, 0);
        lv_obj_set_style_outline_width(t, 5, LV_STATE_FOCUSED);
        lv_obj_set_style_outline_color(t, lv_color_hex(UI_ACCENT), LV_STATE_FOCUSED);
        lv_obj_set_style_outline_opa(t, LV_OPA_COVER, LV_STATE_FOCUSED);
        // the drawing layer draws no outlines: the same mark as a border
        lv_obj_set_style_border_width(t, 5, LV_STATE_FOCUSED);
        lv_obj_set_style_border_color(t, lv_color_hex(UI_ACCENT), LV_STATE_FOCUSED);
        lv_obj_set_style_border_opa(t, LV_OPA_COVER, LV_STATE_FOCUSED);
        lv_img_set_src(t, kFileError);
        lv_obj_t *r = lv_img_create(t);
        lv_img_set_src(r, "D:rear_icon_55x55.png");
        lv_obj_set_size(r, lv_pct(20), lv_pct(30));
        lv_obj_set_style_img_recolor(r, lv_color_hex(UI_WHITE), 0);
        lv_obj_set_style_img_recolor_opa(r, LV_OPA_COVER, 0);
        lv_obj_align(r, LV_ALIGN_BOTTOM_LEFT, 0, -20);
        hide_interface(r);
        // All slots start visible and in the group, in slot order. store_list takes out those that
        // a shorter page does not fill.
        p.thumbs[i] = t;
        p.rear[i] = r;
        lv_group_add_obj(p.list_group, t);
        p.in_group[i] = true;
    }
    p.list_keys = ui_iconbtn_box(p.list, kBoxKeys, list_keybox_event_cb);
    p.delete_ok = ui_label_create(p.list);
    lv_obj_align_to(p.delete_ok, p.list_keys, LV_ALIGN_OUT_TOP_MID, 0, -10);
    hide_interface(p.delete_ok);
    // Created paused. update_list_page starts it after a deletion, and its callback pauses it
    // again.
    p.delete_ok_timer = lv_timer_create(delete_ok_timer_cb, 2000, nullptr);
    lv_timer_pause(p.delete_ok_timer);
}

lv_obj_t *empty_page(const char *image, lv_obj_t **label)
{
    lv_obj_t *scr = ui_image_page(image, label);
    lv_obj_t *back = ui_iconbtn_create(scr, "D:key_back.png", empty_back_cb);
    lv_obj_align(back, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    return scr;
}

void build_play_page()
{
    p.play = ui_obj_create();
    lv_obj_set_style_bg_opa(p.play, LV_OPA_TRANSP, 0);
    lv_obj_add_flag(p.play, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(p.play, player_show_click_cb, LV_EVENT_CLICKED, nullptr);
    p.bar = lv_bar_create(p.play);
    lv_obj_set_size(p.bar, lv_pct(100), lv_pct(15));
    lv_obj_align(p.bar, LV_ALIGN_TOP_MID, 0, 0);
    lv_obj_set_style_bg_opa(p.bar, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(p.bar, 0, 0);
    lv_obj_set_style_pad_all(p.bar, 0, 0);
    lv_obj_set_style_radius(p.bar, 0, 0);
    lv_obj_set_style_anim_time(p.bar, 500, 0);
    lv_obj_set_style_bg_opa(p.bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(p.bar, lv_color_hex(UI_ACCENT), LV_PART_INDICATOR);
    lv_obj_set_style_radius(p.bar, 0, LV_PART_INDICATOR);
    lv_bar_set_range(p.bar, 0, 100);
    lv_bar_set_value(p.bar, 0, LV_ANIM_OFF);
    p.elapsed = bar_label(p.bar, LV_ALIGN_LEFT_MID, lv_pct(3));
    p.total = bar_label(p.bar, LV_ALIGN_RIGHT_MID, lv_pct(-3));
    p.play_keys = ui_iconbtn_box(p.play, kPlayKeys, paly_keybox_event_cb);
    lv_obj_align(p.play_keys, LV_ALIGN_BOTTOM_MID, 0, 0);
    // Stays paused until show_controls starts it, so the keys do not fade before playback has
    // begun.
    p.hide_timer = lv_timer_create(play_hide_timer_cb, 5000, nullptr);
    lv_timer_pause(p.hide_timer);
}

void build_error_page()
{
    p.error = ui_image_page("D:videofile_err.png", &p.error_label);
    lv_obj_t *back = ui_iconbtn_create(p.error, "D:key_back.png", error_back_cb);
    lv_obj_align(back, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    lv_obj_t *del = ui_iconbtn_create(p.error, "D:key_delete.png", error_delete_cb);
    lv_obj_align(del, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
}

void build_delete_page()
{
    p.del = ui_image_page("D:delete_icon_110x110.png", &p.del_label);
    lv_obj_set_width(p.del_label, lv_pct(80));
    lv_obj_align_to(p.del_label, lv_obj_get_child(p.del, 0), LV_ALIGN_OUT_BOTTOM_MID, 0, 0);
    lv_obj_t *cancel = ui_iconbtn_create(p.del, "D:key_cancel.png", del_cancel_event_cb);
    lv_obj_align(cancel, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    lv_obj_t *ok = ui_iconbtn_create(p.del, "D:key_ok.png", del_ok_event_cb);
    lv_obj_align(ok, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
}

void parse_fail_empty()
{
    LV_LOG_ERROR("JSON_PARSE ERROR");
    show_empty_page();
}

} // namespace

// ---- test view ----

ui_album_state ui_album_get_state()
{
    return {g.album_status, g.last_option,  g.cur_page,     g.file_sum,
            g.focus_index,  g.focus_last,   g.is_photo_tab, g.play_status,
            g.play_waiting, camera_name(g.play_camera), g.del_from_error};
}

const album_item *ui_album_item_at(int slot)
{
    return slot >= 0 && slot < UI_ALBUM_SLOTS ? &g_items[slot] : nullptr;
}

int ui_album_focused_slot() { return focused_slot(); }

lv_obj_t *ui_album_part(const char *name)
{
    std::string n = name ? name : "";
    struct {
        const char *name;
        lv_obj_t *obj;
    } parts[] = {{"category", p.category},   {"list", p.list},         {"video_empty", p.video_empty},
                 {"photo_empty", p.photo_empty}, {"error", p.error},   {"play", p.play},
                 {"delete", p.del},          {"list_title", p.list_title}, {"list_index", p.list_index},
                 {"list_time", p.list_time}, {"tab_page", p.tab_page}, {"cat_title", p.cat_title},
                 {"delete_ok", p.delete_ok}, {"bar", p.bar},           {"elapsed", p.elapsed},
                 {"total", p.total},         {"play_keys", p.play_keys}, {"list_keys", p.list_keys},
                 {"delete_label", p.del_label}, {"error_label", p.error_label}};
    for (auto &x : parts)
        if (n == x.name)
            return x.obj;
    for (int i = 0; i < UI_ALBUM_SLOTS; ++i) {
        if (n == "thumb" + std::to_string(i))
            return p.thumbs[i];
        if (n == "rear" + std::to_string(i))
            return p.rear[i];
    }
    for (int i = 0; i < UI_ALBUM_TABS; ++i)
        if (n == "tab" + std::to_string(i))
            return p.tabs[i];
    return nullptr;
}

const lv_img_dsc_t *ui_album_thumb_dsc(int slot) { return slot >= 0 && slot < UI_ALBUM_SLOTS ? &g_dsc[slot] : nullptr; }
uint8_t *ui_album_thumb_buf(int slot) { return slot >= 0 && slot < UI_ALBUM_SLOTS ? g_buf[slot] : nullptr; }
bool ui_album_graph_held() { return g.graph != nullptr; }

void ui_album_set_paging(int32_t cur_page, uint32_t file_sum, int32_t focus_index)
{
    g.cur_page = cur_page;
    g.file_sum = file_sum;
    g.focus_index = focus_index;
}

void ui_album_set_play_camera(const char *camera) { g.play_camera = camera_of(camera ? camera : ""); }

void ui_album_reset()
{
    // The graph has to go before the state is overwritten, since g holds the only pointer to it.
    // The page pointers are merely forgotten; the LVGL objects are not deleted here.
    release_graph();
    for (auto &b : g_buf) {
        free(b);
        b = nullptr;
    }
    g = State();
    p = Pages();
    memset(g_items, 0, sizeof g_items);
}

extern "C" {

void ui_album_widget(void)
{
    ui_screen_record("ui_album_widget");
    p = Pages();
    build_category_page();
    build_list_page();
    p.video_empty = empty_page("D:video_empty.png", &p.video_empty_label);
    p.photo_empty = empty_page("D:photo_empty.png", &p.photo_empty_label);
    build_play_page();
    build_error_page();
    build_delete_page();
    for (int i = 0; i < UI_ALBUM_SLOTS; ++i) {
        // Buffers from an earlier build are used again. If one cannot be allocated, its pointer
        // stays null, getVideoFirstFrame refuses it and the slot shows the error picture.
        if (!g_buf[i])
            g_buf[i] = static_cast<uint8_t *>(malloc(UI_ALBUM_THUMB_BYTES));
        if (g_buf[i])
            memset(g_buf[i], 0, UI_ALBUM_THUMB_BYTES);
        g_dsc[i] = lv_img_dsc_t();
        g_dsc[i].header.cf = LV_IMG_CF_TRUE_COLOR;
        g_dsc[i].header.w = UI_ALBUM_THUMB_W;
        g_dsc[i].header.h = UI_ALBUM_THUMB_H;
        g_dsc[i].data_size = UI_ALBUM_THUMB_BYTES;
        g_dsc[i].data = g_buf[i];
    }
}

void ui_album_del(void)
{
    ui_screen_record("ui_album_del");
    for (auto &b : g_buf) {
        if (b) {
            free(b);
            b = nullptr;
        }
    }
}

void album_show(void)
{
    ui_screen_record("album_show");
    if (p.category)
        lv_disp_load_scr(p.category);
    if (p.tabs[0])
        lv_group_focus_obj(p.tabs[0]);
    g.album_status = 1;
}

void album_to_home(ui_action_cb_t cb)
{
    ui_screen_record("album_to_home");
    g.to_home_cb = cb;
}

void set_album_to_home(void)
{
    ui_screen_record("set_album_to_home");
    ipc_send_ctrl("md_media", 210);
    if (g.to_home_cb)
        g.to_home_cb();
    g.album_status = 0;
}

int get_album_cur_status(void) { return g.album_status; }

void set_album_cur_status(int v)
{
    ui_screen_record("set_album_cur_status", std::to_string(v));
    g.album_status = uint8_t(v);
}

void album_langue_update(void)
{
    ui_screen_record("album_langue_update");
    set_lang(p.cat_title, "IDS_DS_PHOTO");
    for (int i = 0; i < UI_ALBUM_TABS; ++i)
        if (p.tabs[i])
            set_lang(lv_obj_get_child(p.tabs[i], 1), kCategories[i].label);
    set_lang(p.list_title, kCategories[focused_category()].label);
    set_lang(p.video_empty_label, "IDS_DS_VIDEO_EMPTY");
    set_lang(p.photo_empty_label, "IDS_DS_PICTURE_EMPTY");
    set_lang(p.error_label, "IDS_DS_CURRENT_VIDEO_ERROR");
    set_lang(p.delete_ok, "IDS_DS_DELETE_OK");
    if (!p.cat_title || !p.tab_page)
        return;
    // For language 4 the order is mirrored, with the page number on the left of the title. In both
    // branches the first label is aligned to the bar and the second to the first, so the anchor
    // has to be placed before the other.
    if (ui_get_language() == 4) {
        lv_obj_set_style_text_align(p.tab_page, LV_TEXT_ALIGN_RIGHT, 0);
        lv_obj_align(p.tab_page, LV_ALIGN_RIGHT_MID, lv_pct(-50), 0);
        lv_obj_set_style_text_align(p.cat_title, LV_TEXT_ALIGN_LEFT, 0);
        lv_obj_align_to(p.cat_title, p.tab_page, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
    } else {
        lv_obj_set_style_text_align(p.cat_title, LV_TEXT_ALIGN_RIGHT, 0);
        lv_obj_align(p.cat_title, LV_ALIGN_RIGHT_MID, lv_pct(-50), 0);
        lv_obj_set_style_text_align(p.tab_page, LV_TEXT_ALIGN_LEFT, 0);
        lv_obj_align_to(p.tab_page, p.cat_title, LV_ALIGN_OUT_RIGHT_MID, 0, 0);
    }
}

void dispaly_thumbnail_list(const char *payload, uint32_t length)
{
    ui_screen_record("dispaly_thumbnail_list", std::string(payload ? "\"" + std::string(payload) + "\"" : "null") +
                                                   "," + std::to_string(length));
    cJSON *root = payload && length ? cJSON_ParseWithLength(payload, length) : nullptr;
    // A reply of the wrong shape shows the empty page but leaves items, page and sum as they were,
    // since nothing is overwritten before this test. cJSON_Delete accepts null.
    if (!root || !reply_ok(root) || !p.list) {
        cJSON_Delete(root);
        parse_fail_empty();
        return;
    }
    memset(g_items, 0, sizeof g_items);
    g.file_sum = uint32_t(cJSON_GetObjectItemCaseSensitive(root, "Sum")->valuedouble);
    // The reply decides the page, whatever was requested: a "Page" of 3 becomes the index 2.
    g.cur_page = int32_t(cJSON_GetObjectItemCaseSensitive(root, "Page")->valuedouble) - 1;
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root, "List");
    if (g.file_sum == 0 || cJSON_GetArraySize(list) == 0) {
        show_empty_page();
        cJSON_Delete(root);
        return;
    }
    store_list(root);
    cJSON_Delete(root);
    update_list_page();
}

lv_obj_t *get_back_play_ptr(void) { return p.play; }

// Tells whether a file was sent to the player and playback has not been left since. It is not the
// player's own state.
int get_playback_cur_status(void) { return g.play_waiting; }

void inFactoryPlayBack_SetStatus(void) { g.play_waiting = 1; }

void playback_video_status(const char *payload, uint32_t length)
{
    ui_screen_record("playback_video_status",
                     std::string(payload ? "\"" + std::string(payload) + "\"" : "null") + "," + std::to_string(length));
    cJSON *root = payload && length ? cJSON_ParseWithLength(payload, length) : nullptr;
    // The lookup gives null for a null root, and a null item is no number. The one test below thus
    // covers a missing payload, broken JSON and a missing member.
    const cJSON *st = cJSON_GetObjectItemCaseSensitive(root, "status");
    if (!cJSON_IsNumber(st)) {
        cJSON_Delete(root);
        LV_LOG_ERROR("JSON_PARSE ERROR");
        return;
    }
    int32_t prev = g.play_status;
    g.del_from_error = 0;
    g.play_status = st->valueint;
    cJSON_Delete(root);
    int i = focused_or_first();
    bool photo = item_is_photo(i);
    switch (g.play_status) {
    case 2: set_key_icon(p.play_keys, 2, "D:key_play.png"); break;
    case 3:
        // A photo comes onto the screen with this report, not with 1: it has no running phase, so
        // case 1 skips it.
        if (photo) {
            lv_disp_load_scr(p.play);
            lv_bar_set_value(p.bar, 0, LV_ANIM_OFF);
            show_controls();
            set_key_icon(p.play_keys, 1, "D:key_left.png");
            set_key_icon(p.play_keys, 2, "D:key_right.png");
        } else {
            set_key_icon(p.play_keys, 2, "D:key_play.png");
        }
        break;
    case 1:
        // A start report after playback was left, for example when the back key was faster than
        // the player. Leaving again sends another stop, so the video does not run on behind the
        // list.
        if (!g.play_waiting) {
            LV_LOG_WARN("Player not waiting status: %d, stop play", int(prev));
            playback_video_exit();
            break;
        }
        if (photo)
            break;
        if (!is_active(p.play)) {
            lv_bar_set_value(p.bar, 0, LV_ANIM_OFF);
            lv_disp_load_scr(p.play);
        }
        show_controls();
        set_key_icon(p.play_keys, 1, "D:icon_switch_camera_no.png");
        set_key_icon(p.play_keys, 2, "D:key_pause.png");
        // The switch icon first shows that no other camera is available, and is changed only when
        // the twin file is found on the card.
        if (check_have_other_video(i))
            set_key_icon(p.play_keys, 1, "D:icon_switch_camera.png");
        break;
    default:
        // Any report other than 1, 2 and 3 leads to the error page, from which the file can also
        // be deleted.
        LV_LOG_ERROR("status error:%d", int(g.play_status));
        lv_disp_load_scr(p.error);
        break;
    }
}

void playback_video_step(const char *payload, uint32_t length)
{
    ui_screen_record("playback_video_step",
                     std::string(payload ? "\"" + std::string(payload) + "\"" : "null") + "," + std::to_string(length));
    if (p.play && lv_obj_has_flag(p.play, LV_OBJ_FLAG_HIDDEN)) {
        LV_LOG_WARN("MSG DELAY");
        return;
    }
    cJSON *root = payload && length ? cJSON_ParseWithLength(payload, length) : nullptr;
    const cJSON *step = cJSON_GetObjectItemCaseSensitive(root, "step");
    const cJSON *total = cJSON_GetObjectItemCaseSensitive(root, "total");
    if (!cJSON_IsNumber(step) || !cJSON_IsNumber(total)) {
        cJSON_Delete(root);
        LV_LOG_ERROR("JSON_PARSE ERROR");
        return;
    }
    // The numbers are copied out before the tree is deleted, because step and total point into it.
    int s = step->valueint, t = total->valueint;
    cJSON_Delete(root);
    // A total of 0 would give the bar an empty range, so such a report is ignored. Otherwise the
    // times are shown as minutes and seconds: 95 becomes 01:35.
    if (t == 0 || !p.bar)
        return;
    lv_label_set_text_fmt(p.elapsed, "%.2d:%.2d", s / 60, s % 60);
    lv_label_set_text_fmt(p.total, "%.2d:%.2d", t / 60, t % 60);
    lv_bar_set_range(p.bar, 0, t);
    lv_bar_set_value(p.bar, s, LV_ANIM_OFF);
}

void playback_video_reset(void)
{
    ui_screen_record("playback_video_reset");
    // Ends playback when the recorder changes its mode. The focus follows the camera as in
    // playback_video_exit, but at the edge of a page only the page number is changed and no list
    // is requested, since the album is being left.
    playback_video_stop();
    g.play_status = 0;
    g.play_waiting = 0;
    int i = focused_or_first();
    Camera cam = camera_of(g_items[i].camera);
    if (g.play_camera == CAM_REAR && g.play_camera != cam) {
        if (g.file_sum < 4 || !is_last_in_group(i)) {
            move_forward_in_list(true);
        } else {
            // The last file of all leads back to page 0. With 7 files, slot 0 on page index 2
            // gives 7, so the next request asks for the first page.
            g.cur_page = uint64_t(i) + 3u * uint64_t(g.cur_page) + 1u == g.file_sum ? 0 : g.cur_page + 1;
            g.focus_index = 0;
        }
    } else if (g.play_camera == CAM_FRONT && g.play_camera != cam) {
        if (g.file_sum < 4 || i != 0) {
            move_back_in_list(true);
        } else {
            g.cur_page = g.cur_page == 0 ? int32_t((g.file_sum + 2) / 3) - 1 : g.cur_page - 1;
            g.focus_last = 1;
            g.focus_index = 0;
        }
    }
    g.play_camera = CAM_NONE;
}

void playback_video_del(const char *payload, uint32_t length)
{
    ui_screen_record("playback_video_del", std::to_string(length));
    if (!payload || length < 4)
        return;
    // The payload holds the number of deleted files as a binary 32-bit value, not as text. Shorter
    // payloads are refused above, and counts of 0 or less change nothing.
    int32_t n;
    memcpy(&n, payload, sizeof n);
    if (n <= 0)
        return;
    // a count above the files left ends on the empty page
    g.file_sum = uint32_t(n) >= g.file_sum ? 0 : g.file_sum - uint32_t(n);
    // This exit has to come before the page arithmetic below, which subtracts 1 from the sum.
    if (g.file_sum == 0) {
        show_empty_page();
        return;
    }
    int i = focused_or_first();
    if (g.cur_page == 0) {
        // On the first page the focus stays at the place of the deleted file, so that the next one
        // moves up into it: slot 2 with one file deleted stays 2, and with two deleted becomes 1.
        int64_t j = int64_t(i) + 1 - n;
        g.focus_index = (i == 0 || j < 0) ? 0 : int32_t(j);
    } else {
        // On later pages the focus moves back to the file before. Slot 0 on page index 2 with one
        // file deleted gives -1, which becomes slot 2 on page index 1.
        int64_t k = int64_t(i) - n;
        // back over as many pages as the count takes, never before slot 0
        while (k < 0 && g.cur_page > 0) {
            k += 3;
            g.cur_page -= 1;
        }
        g.focus_index = k < 0 ? 0 : int32_t(k);
    }
    // the page may lie past the files now left
    int32_t last_page = int32_t((g.file_sum + 2) / 3) - 1;
    // If 6 files are left, the last page has the index (6 + 2) / 3 - 1 = 1 and its last slot is (6
    // - 1) % 3 = 2. A focus beyond that is brought back there.
    if (g.cur_page > last_page) {
        g.cur_page = last_page;
        g.focus_index = int32_t((g.file_sum - 1) % 3);
    }
    LV_LOG_USER("del focused index:%u->%u", unsigned(i), unsigned(g.focus_index));
    // The delete page is still shown at this point, so the reply takes the first branch of
    // update_list_page, which uses focus_index and shows the note.
    request_thumbnail_list();
}

} // extern "C"
