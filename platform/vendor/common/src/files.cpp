// Small file helpers.
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

#include "internal.h"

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
        if (nl < pl || strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
            continue;
        if (memcmp(de->d_name + nl - pl, pattern, pl) != 0)
            continue;
        struct stat st;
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
    // No thumbnail maker on this host.
    if (out && size > 0)
        out[0] = 0;
    return 0;
}

} // extern "C"
