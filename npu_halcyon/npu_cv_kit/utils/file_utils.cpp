/*
 * Reads and writes whole files, tests paths and creates directories for the rest of the library.
 * Failures are reported in two ways: the path tests, get_file_size, mkdir_p and write_whole_file
 * return a value, while the load and dump functions raise an internal error. Both dump forms end
 * in write_whole_file, and both loaders refuse directories through is_dir. No state is kept
 * between calls.
 */
#include "file_utils.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "npu_cv_common.h"

namespace npu_cv {

int get_file_size(const std::string &path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f.is_open())
        return -1;
    const std::streamoff n = f.tellg();
    // A size that doesn't fit the int result, from 2147483648 bytes up, also gives -1.
    return n < 0 || n > INT32_MAX ? -1 : static_cast<int>(n);
}

bool is_dir(const std::string &path)
{
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string &path)
{
    struct stat st {};
    // stat follows links, so a link whose target is gone counts as missing.
    return stat(path.c_str(), &st) == 0;
}

bool mkdir_p(const std::string &path)
{
    if (path.empty())
        return true;
    const bool absolute = path[0] == '/';
    std::vector<std::string> prefixes;
    // Collects each parent before the full path: "a/b/c" gives "a", "a/b" and then "a/b/c", so a
    // directory is created after the one that holds it.
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        prefixes.push_back(path.substr(0, at));
    prefixes.push_back(path);
    for (const std::string &p : prefixes) {
        const std::string dir = absolute ? "/" + p : "./" + p;
        struct stat st {};
        if (stat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                NPU_CV_LOG("path [%s] not a dir: %s", dir.c_str(), strerror(ENOTDIR));
                return false;
            }
            continue;
        }
        // EEXIST is no failure, because another process may create the directory between the stat
        // and this call.
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            // The reason is taken before the time text can change errno.
            const int err = errno;
            NPU_CV_LOG("cannot create folder[%s] : %s", dir.c_str(), strerror(err));
            errno = err;
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> load_binary_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    // On Linux a directory can be opened for reading and fails only at the read, so it is ruled
    // out here.
    if (f.is_open() && !is_dir(path)) {
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (!f.bad())
            return bytes;
    }
    NPU_CV_THROW("cannot load file \"%s\"", path.c_str());
}

bool write_whole_file(const std::string &path, const void *data, size_t length)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // With length 0 data may be null and an empty file results.
    const bool ok = (length == 0 || fwrite(data, 1, length, f) == length);
    // fclose stands first so that it runs even after a failed write, and its result counts because
    // buffered bytes may reach the file only then.
    return fclose(f) == 0 && ok;
}

void dump_binary_file(const std::string &path, const void *data, size_t length)
{
    if (!write_whole_file(path, data, length))
        NPU_CV_THROW("cannot open file \"%s\" for writing", path.c_str());
}

void dump_binary_file(const std::string &path, const std::vector<uint8_t> &data)
{
    dump_binary_file(path, data.data(), data.size());
}

std::string load_file(const std::string &path, bool flag)
{
    std::ifstream f(path);
    if (f.is_open() && !is_dir(path)) {
        // Copying an empty file sets the fail bit of text, not of f. Testing f.bad() therefore
        // lets an empty file come back as an empty string.
        std::ostringstream text;
        text << f.rdbuf();
        if (!f.bad())
            return text.str();
    }
    NPU_CV_THROW("cannot load file \"%s\"", path.c_str());
}

} // namespace npu_cv
