// Groups, pipelines and channels: one node per group and one per output
// channel, opened on first use, and one command per operation.
#include "ivps_core.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "kz_root.h"

namespace kzivps {

// ---- node helpers ----------------------------------------------------------

int32_t ivps_hw_grp_fd_get(uint32_t grp)
{
    char name[64];
    std::snprintf(name, sizeof name, KZ_IVPS_DEV_FMT, KZ_IVPS_DEV_GRP, static_cast<int>(grp));
    IVPS_LOGI("ivps_grp_name :%s", name);
    int fd = kz_dev_open(name, O_RDWR);
    if (fd < 0) {
        int e = errno ? errno : EIO;
        IVPS_LOGE("GRP[%d] open %s err: %s", static_cast<int>(grp), name, std::strerror(e));
        return -e;
    }
    return fd;
}

int32_t ivps_hw_chn_fd_get(uint32_t grp, uint32_t chn)
{
    char name[64];
    std::snprintf(name, sizeof name, KZ_IVPS_DEV_CHN_FMT, KZ_IVPS_DEV_GRP, static_cast<int>(grp), KZ_IVPS_DEV_CHN,
                  static_cast<int>(chn));
    IVPS_LOGI("ivps_chn_name :%s", name);
    int fd = kz_dev_open(name, O_RDWR);
    if (fd < 0) {
        // The node may not have been made yet: rescan the device nodes once.
        kz_run_command("mdev -s");
        fd = kz_dev_open(name, O_RDWR);
    }
    if (fd < 0) {
        int e = errno ? errno : EIO;
        IVPS_LOGE("GRP[%d]CHN[%d] open %s err: %s", static_cast<int>(grp), static_cast<int>(chn), name,
                  std::strerror(e));
        return -e;
    }
    return fd;
}

void ivps_hw_fd_release(int32_t &slot)
{
    IVPS_LOGI("---ivps fd:%d", slot);
    if (slot > 0)
        kz_dev_close(slot);
    slot = -1;
}

namespace {

// The group node's descriptor, opened into its slot when needed: the
// descriptor, or -errno (which stays in the slot).
int32_t grpFd(uint32_t grp, const char *op)
{
    int32_t &slot = g_grpFd[grp][0];
    if (slot < 1) {
        slot = ivps_hw_grp_fd_get(grp);
        if (slot < 0)
            IVPS_LOGE_N(op, "VAL check, error=-%x", static_cast<unsigned>(-slot));
    }
    return slot;
}

} // namespace

int32_t ivps_hw_grp_check(uint32_t grp, int32_t value)
{
    int32_t fd = grpFd(grp, __func__);
    if (fd < 0)
        return fd;
    int32_t v = value;
    if (kz_dev_ioctl(fd, KZ_IVPS_IOC_GRP_CHECK, &v) != 0) {
        int e = errno ? errno : EIO;
        IVPS_LOGE("GRP[%d] check errno=%x", static_cast<int>(grp), static_cast<unsigned>(e));
        return -e;
    }
    return 0;
}

} // namespace kzivps
