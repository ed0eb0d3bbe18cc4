// What the drivers' user-space tests share: a clean board, a proc file's
// text, counting lines of the kernel log.
#pragma once

#include "kz_osal_user.h"

#include <string>

namespace kzdrvtest {

// The board at its defaults: registers, log, injected failures and user
// faults cleared, the kz_proc folder present.
inline void reset_board()
{
    kz_osal_user_board_reset();
    kz_osal_user_log_clear();
    kz_osal_user_inject_clear();
    kz_osal_user_faults_clear();
    kz_osal_user_set_proc_dir(1);
}

// The text of "/proc/<name>" as its show routine gives it, "<none>" without
// the file.
inline std::string proc(const char *name)
{
    char buf[8192];
    size_t len = 0;
    if (kz_osal_user_proc_read(name, buf, sizeof buf, &len) != 0)
        return "<none>";
    return std::string(buf, len);
}

// How often `text` stands in the kernel log.
inline int log_count(const std::string &text)
{
    std::string log = kz_osal_user_log();
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
        n++;
    return n;
}

} // namespace kzdrvtest
