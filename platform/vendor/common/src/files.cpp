// Small file helpers.
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "../testing/kz_files_hook.h"
#include "internal.h"

namespace {
// Looks for a regular file by the ending of its name, and answers thumbnail requests with a preset
// result. The preset result and path are shared under one mutex: CreateThumbFile_SetHostResult()
// stores them as a pair and CreateThumbFile() reads them.
std::mutex g_thumb_mu;
int g_thumb_result = 0;
std::string g_thumb_path;
} // namespace

extern "C" {

int CheckFilesInFolder(const char *folder, const char *pattern)
{
    if (!folder || !pattern)
        return -1;
    std::string dir = kzc::devpath(folder);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    size_t pl = strlen(pattern);
    int rc = -1;
    while (struct dirent *de = readdir(d)) {
        size_t nl = strlen(de->d_name);
        // Names shorter than the pattern must be skipped here, because the comparison below starts
        // `pl` bytes before the end of the name.
        if (nl < pl || strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
            continue;
        // The pattern is a plain suffix, not a wildcard: ".mp4" matches "a.mp4", and an empty
        // pattern matches every name.
        if (memcmp(de->d_name + nl - pl, pattern, pl) != 0)
            continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file counts, while a matching
        // directory does not.
        if (stat((dir + "/" + de->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            rc = 0;
            break;
        }
    }
    closedir(d);
    return rc;
}

int CreateThumbFile(const char *recording, char *out, int size)
{
    (void)recording;
    if (out && size > 0)
        out[0] = 0;
    // No thumbnail maker on this host, unless a test chose an answer.
    std::lock_guard<std::mutex> l(g_thumb_mu);
    if (g_thumb_result == 1 && out && size > 0)
        snprintf(out, size_t(size), "%s", g_thumb_path.c_str());
    return g_thumb_result;
}

void CreateThumbFile_SetHostResult(int result, const char *path)
{
    std::lock_guard<std::mutex> l(g_thumb_mu);
    // Result 1 comes with a path, so 1 with a null path is stored as 0.
    g_thumb_result = result == 1 && !path ? 0 : result;
    g_thumb_path = path ? path : "";
}

} // extern "C"
