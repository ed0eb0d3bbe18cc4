// "md_filectrl": the card's files in pages for the album, and deletion.
#include <cjson/cJSON.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kz_common.h"
#include "kz_module.h"
#include "kz_peer_filectrl.h"

namespace {

constexpr const char *kTag = "md_filectrl";

const char *folder_of(uint32_t id)
{
    switch (id) {
    case 53: return "/mnt/sd/NORMAL";
    case 54: return "/mnt/sd/EVENT";
    case 55: return "/mnt/sd/PARK";
    case 56: return "/mnt/sd/TIMELAPSE";
    case 57: return "/mnt/sd/PHOTO";
    default: return nullptr;
    }
}

// `path` is the card path as the album sees it, without the root in front; `key` is what the list
// is sorted by.
struct Entry {
    std::string path, key;
    bool rear;
    long long mtime;
};

// The name's date, time and index ("NO20240101-120000-000001F.mp4" gives
// "20240101-120000-000001"), or the whole name when it has no such fields.
std::string order_key(const std::string &name)
{
    char pre[3], cam[2], ext[4];
    int y, mo, d, h, mi, s, idx;
    // The name counts as dated only when all ten fields convert; with fewer, the whole name
    // becomes the key. The widths keep the text fields within their buffers.
    if (sscanf(name.c_str(), "%2s%4d%02d%02d-%02d%02d%02d-%06d%1s.%3s", pre, &y, &mo, &d, &h, &mi, &s, &idx, cam, ext) ==
        10) {
        char k[32];
        // Zero padding gives the fields fixed widths, so comparing keys as text orders them by
        // time. The camera letter is left out, which gives a front file and its rear twin the same
        // key.
        snprintf(k, sizeof k, "%04d%02d%02d-%02d%02d%02d-%06d", y, mo, d, h, mi, s, idx);
        return k;
    }
    return name;
}

// Adds the folder's files to `out` without clearing it, so two calls gather front and rear. A
// folder that can't be opened adds nothing.
void scan(const std::string &folder, bool rear, std::vector<Entry> &out)
{
    std::string host = kz::path(folder);
    DIR *dir = opendir(host.c_str());
    if (!dir)
        return;
    while (struct dirent *de = readdir(dir)) {
        // Skips "." and ".." as well as hidden files.
        if (de->d_name[0] == '.')
            continue;
        struct stat st;
        std::string file = host + "/" + de->d_name;
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.push_back({folder + "/" + de->d_name, order_key(de->d_name), rear, (long long)st.st_mtime});
    }
    closedir(dir);
}

// Accepts numbers from 1 to below 1000000 and gives `dflt` for others, for a missing key and for a
// null `o`. The lower bound keeps `page - 1` from going negative.
int number_of(const cJSON *o, const char *key, int dflt)
{
    const cJSON *n = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsNumber(n) && n->valuedouble >= 1 && n->valuedouble < 1e6 ? n->valueint : dflt;
}

} // namespace

extern "C" {

char *FileCtrlPeer_List(uint32_t id, const char *request)
{
    const char *folder = folder_of(id);
    if (!folder)
        return nullptr;
    cJSON *req = cJSON_Parse(request ? request : "");
    int page = number_of(req, "Page", 1), count = number_of(req, "Count", 3);
    cJSON_Delete(req);
    std::vector<Entry> files;
    scan(std::string(folder) + "/F", false, files);
    scan(std::string(folder) + "/R", true, files);
    // Descending keys put the newest first. On equal keys the front file wins; two entries alike
    // in both compare as equal, as std::sort requires.
    std::sort(files.begin(), files.end(), [](const Entry &a, const Entry &b) {
        if (a.key != b.key)
            return a.key > b.key;
        return !a.rear && b.rear;
    });
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "Sum", double(files.size()));
    cJSON_AddStringToObject(o, "Type", id == 57 ? "Photo" : "Video");
    cJSON_AddNumberToObject(o, "Page", page);
    cJSON *list = cJSON_AddArrayToObject(o, "List");
    // Page 2 of 3 starts at index 3, so with five files it holds indices 3 and 4. A page past the
    // end gives an empty list, while "Sum" still counts the whole folder pair.
    size_t first = size_t(page - 1) * size_t(count);
    for (size_t i = first; i < files.size() && i < first + size_t(count); ++i) {
        cJSON *e = cJSON_CreateObject();
        cJSON_AddStringToObject(e, "FileName", files[i].path.c_str());
        cJSON_AddStringToObject(e, "FileDele", files[i].path.c_str());
        cJSON_AddStringToObject(e, "FileType", files[i].rear ? "rear" : "front");
        cJSON_AddNumberToObject(e, "FileTime", double(files[i].mtime));
        // The list takes ownership of `e`, so deleting `o` frees the entries too.
        cJSON_AddItemToArray(list, e);
    }
    char *text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    // Copied so that the caller can release it with free(); the text from cJSON has to go back
    // through cJSON_free.
    char *out = text ? strdup(text) : nullptr;
    cJSON_free(text);
    return out;
}

int32_t FileCtrlPeer_Delete(const char *name)
{
    // The prefix alone would let "/mnt/sd/../x" leave the card, so any ".." is refused, even
    // inside a file name such as "a..mp4".
    if (!name || strncmp(name, "/mnt/sd/", 8) != 0 || strstr(name, ".."))
        return 0;
    int32_t n = unlink(kz::path(name).c_str()) == 0 ? 1 : 0;
    KZ_LOGI(kTag, "delete %s: %d", name, n);
    return n;
}

} // extern "C"

// As a module of the recorder.
namespace {

ModuleSendFn g_send = nullptr;

int moduleInit(ModuleSendFn send)
{
    g_send = send;
    return 0;
}

// Replies go to the sender, so a message without one is dropped, as is any that arrives before
// moduleInit or after moduleUninit. The payload is copied by `len` because it need not end in a
// zero.
int moduleMsg(const char *src, uint32_t id, void *data, int len, uint32_t ack)
{
    (void)ack;
    std::string text = data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "";
    if (!g_send || !src || !*src)
        return 0;
    if (id >= 53 && id <= 57) {
        char *reply = FileCtrlPeer_List(id, text.c_str());
        if (reply)
            g_send(kTag, src, 50, reply, int(strlen(reply)));
        // The text is released as soon as g_send returns, so g_send must be done with it by then.
        // A null reply is fine for free().
        free(reply);
    } else if (id == 58) {
        int32_t n = FileCtrlPeer_Delete(text.c_str());
        // Sent even when nothing was deleted, so the album gets a 0 as its answer.
        g_send(kTag, src, 59, &n, int(sizeof n));
    }
    return 0;
}

int moduleUninit(void)
{
    g_send = nullptr;
    return 0;
}

ModuleInterface g_module = {moduleInit, moduleMsg, moduleUninit};

} // namespace

extern "C" KZ_API ModuleInterface *get_module(void) { return &g_module; }
