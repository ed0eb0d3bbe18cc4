// kz_board_files: writes under the root (KZ_ROOT) what the factory module
// and the tuning server read of the hardware information driver, from the
// board state: "/proc/kz_proc/uid", "/proc/kz_proc/chip_type" and
// "/sys/devices/platform/hwinfo/board_id", by loading the user-space
// kz_hwinfo against the board's efuse and board-id models.
#include "kz_kdrv.h"
#include "kz_osal_user.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

bool write_file(const std::string &abs, const std::string &text)
{
    std::string path = kz::path(abs);
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        fprintf(stderr, "kz_board_files: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    return ok;
}

} // namespace

int main()
{
    if (!*kz_root()) {
        fprintf(stderr, "kz_board_files: KZ_ROOT is not set\n");
        return 2;
    }
    if (kz_kdrv_load("kz_hwinfo") != 0) {
        fprintf(stderr, "kz_board_files: kz_hwinfo did not load\n");
        return 1;
    }
    char buf[256];
    size_t len = 0;
    std::string uid, chip, board;
    bool ok = kz_osal_user_proc_read("kz_proc/uid", buf, sizeof buf, &len) == 0;
    uid.assign(buf, len);
    ok = ok && kz_osal_user_proc_read("kz_proc/chip_type", buf, sizeof buf, &len) == 0;
    chip.assign(buf, len);
    ok = ok && kz_osal_user_attr_read("hwinfo", "board_id", buf, sizeof buf, &len) == 0;
    board.assign(buf, len);
    kz_kdrv_unload_all();
    if (!ok) {
        fprintf(stderr, "kz_board_files: kz_hwinfo made no proc files or attribute\n");
        return 1;
    }
    ok = write_file("/proc/kz_proc/uid", uid) && write_file("/proc/kz_proc/chip_type", chip) &&
         write_file("/sys/devices/platform/hwinfo/board_id", board);
    return ok ? 0 : 1;
}
