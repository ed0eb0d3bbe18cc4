// Language tables: "D:../lang/<locale>.json" through the drive, the marker
// file "/opt/data/<locale>" that remembers the choice, look-up by key.
#include "ui_langue.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kz_root.h"
#include "lvgl.h"
#include "ui_screens.h"

// The position in this list is the language number used by find_lang, ui_select_language and
// read_langua_json. Each string is both the marker's file name and the base name of the JSON file,
// so a renamed entry no longer matches a marker already on disk. A list shorter than UI_LANG_COUNT
// would leave null entries for strcmp to read.
const char *const ui_lang_locales[UI_LANG_COUNT] = {
    "en_US", "es_ES-SPANISH", "ru_RU-RUSSIAN", "fr_FR_FRENCH", "ar_AR",   "zh_CN", "pl_PL-POLISH", "pt_PT-PORTUGUESE",
    "de_DE", "it_IT",         "nl_NL",         "cs_CS",        "tr_TR",   "ro_RO", "hu_HU",
};

namespace {

// Owned here. The strings that lang() returns live inside this tree and die with it.
cJSON *g_table = nullptr;
int g_current = 0;
int g_prev = 0;
int g_selections = 0;

// The result is not yet mapped by kz::path; callers map it before they touch the disk.
std::string marker_path(int index) { return std::string(UI_LANG_MARKER_DIR "/") + ui_lang_locales[index]; }

} // namespace

extern "C" {

// Returns the number of the first directory entry that equals a locale, so with two markers the
// readdir order decides. Both an unreadable directory and a missing marker give -1, which
// ui_select_language rejects. The current language is not changed here.
int find_lang(void)
{
    std::string dir = kz::path(UI_LANG_MARKER_DIR);
    DIR *d = opendir(dir.c_str());
    if (!d) {
        fprintf(stderr, "Unable to open directory: %s\n", strerror(errno));
        return -1;
    }
    int found = -1;
    struct dirent *e;
    while (found < 0 && (e = readdir(d)) != nullptr) {
        for (int i = 0; i < UI_LANG_COUNT; ++i) {
            if (strcmp(e->d_name, ui_lang_locales[i]) == 0) {
                found = i;
                break;
            }
            printf("File %s not found in %s\n", ui_lang_locales[i], UI_LANG_MARKER_DIR);
        }
    }
    closedir(d);
    return found;
}

// Returns the whole file as zero-terminated heap text that the caller must free, or null on any
// failure.
char *read_langua_json(int index)
{
    if (index < 0 || index >= UI_LANG_COUNT)
        return nullptr;
    char path[128];
    snprintf(path, sizeof path, "D:../lang/%s.json", ui_lang_locales[index]);
    LV_LOG_USER("lang file:%s", path);
    lv_fs_file_t f;
    lv_fs_res_t r = lv_fs_open(&f, path, LV_FS_MODE_RD);
    if (r != LV_FS_RES_OK) {
        LV_LOG_ERROR("open language file faild:%d", int(r));
        return nullptr;
    }
    uint32_t len = 0;
    char *text = nullptr;
    // The length is found by seeking to the end and asking for the position, then the file is
    // rewound. Each failing step leaves text null and falls through to the single close below.
    if ((r = lv_fs_seek(&f, 0, LV_FS_SEEK_END)) != LV_FS_RES_OK) {
        LV_LOG_ERROR("seek language file faild:%d", int(r));
    } else if ((r = lv_fs_tell(&f, &len)) != LV_FS_RES_OK) {
        LV_LOG_ERROR("tell file length faild:%d", int(r));
    } else if ((r = lv_fs_seek(&f, 0, LV_FS_SEEK_SET)) != LV_FS_RES_OK) {
        // Files above 4 << 20 = 4194304 bytes are refused. The extra zeroed byte ends the text for
        // the parser, and an empty file yields an empty string instead of null.
        LV_LOG_ERROR("seek language file faild:%d", int(r));
    } else if (len > (4u << 20) || !(text = static_cast<char *>(calloc(size_t(len) + 1, 1)))) {
        LV_LOG_ERROR("No enough memory.");
    } else {
        uint32_t br = 0;
        r = lv_fs_read(&f, text, len, &br);
        if (r != LV_FS_RES_OK || br != len) {
            LV_LOG_ERROR("read language file faild:%d", int(r));
            free(text);
            text = nullptr;
        }
    }
    r = lv_fs_close(&f);
    if (r != LV_FS_RES_OK) {
        LV_LOG_ERROR("close language file faild:%d", int(r));
        free(text);
        text = nullptr;
    }
    return text;
}

void ui_select_language(int index)
{
    if (index < 0 || index >= UI_LANG_COUNT) {
        LV_LOG_ERROR("cross");
        return;
    }
    char *text = read_langua_json(index);
    if (text) {
        // Frees the old tree first, so each pointer taken from lang() before this call is invalid
        // afterwards.
        cJSON_Delete(g_table);
        g_table = cJSON_Parse(text);
        // Valid JSON that is not an object, such as an array, is dropped too, because lang() looks
        // up by key.
        if (!g_table || !cJSON_IsObject(g_table)) {
            LV_LOG_ERROR("language table %s does not parse", ui_lang_locales[index]);
            cJSON_Delete(g_table);
            g_table = nullptr;
        }
        free(text);
        LV_LOG_USER("current lang:%s", ui_lang_locales[index]);
    }
    // The old marker goes before the new one is made. When the same language is chosen again both
    // paths are equal, and the reverse order would delete the choice.
    std::string old = kz::path(marker_path(g_current));
    if (remove(old.c_str()) == 0)
        printf("File '%s' removed successfully.\n", old.c_str());
    else
        perror("Error removing file");
    g_prev = g_current;
    g_current = index;
    // the marker is an empty file, made directly (no shell)
    std::string dir = kz::path(UI_LANG_MARKER_DIR);
    // The result is ignored since the directory usually exists; a real problem shows up in the
    // open below.
    mkdir(dir.c_str(), 0755);
    std::string marker = kz::path(marker_path(index));
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    else
        LV_LOG_ERROR("cannot make the marker %s: %s", marker.c_str(), strerror(errno));
    // Fires on exactly the second accepted selection: the counter goes 1, 2, 3 and only 2 matches,
    // until ui_langue_reset starts it again.
    if (++g_selections == 2)
        home_filming_state(0);
}

// Returns null without a table, for a null or unknown key and for a value that is not a string, so
// callers need a fallback text. The caller must not free the result.
const char *lang(const char *key)
{
    if (!g_table) {
        LV_LOG_ERROR("NO LANG JSON");
        return nullptr;
    }
    const cJSON *v = key ? cJSON_GetObjectItemCaseSensitive(g_table, key) : nullptr;
    return cJSON_IsString(v) ? v->valuestring : nullptr;
}

void ui_clean_language(void)
{
    cJSON_Delete(g_table);
    g_table = nullptr;
}

int ui_get_language(void) { return g_current; }
int ui_get_prev_language(void) { return g_prev; }

// Resets memory only; the marker file on disk stays.
void ui_langue_reset(void)
{
    ui_clean_language();
    g_current = g_prev = 0;
    g_selections = 0;
}

} // extern "C"
