// What the one-shot tests share: contiguous memory, frame records and a
// group node for KZ_IVPS_Deinit's check when no simulated group engine
// serves /dev/ivps_grp0.
#pragma once

#include <cstring>

#include "ivps_core.h"
#include "kz_root.h"

namespace ivpstest {

struct Cmm {
    uint64_t phys = 0;
    uint8_t *virt = nullptr;
    uint32_t size = 0;
    explicit Cmm(uint32_t n) : size(n)
    {
        void *v = nullptr;
        if (KZ_SYS_MemAlloc(&phys, &v, n, 0, "anonymous") == 0)
            virt = static_cast<uint8_t *>(v);
    }
    ~Cmm() { KZ_SYS_MemFree(phys, virt); }
    Cmm(const Cmm &) = delete;
    Cmm &operator=(const Cmm &) = delete;
};

inline KZ_VIDEO_FRAME_T frame(const Cmm &m, uint32_t w, uint32_t h, uint32_t stride, int fmt = KZ_IVPS_FMT_NV12)
{
    KZ_VIDEO_FRAME_T f;
    std::memset(&f, 0, sizeof f);
    f.u32Width = w;
    f.u32Height = h;
    f.enImgFormat = fmt;
    f.u32PicStride[0] = stride;
    f.u64PhyAddr[0] = m.phys;
    return f;
}

// Registers a group node that accepts every command, unless one is served.
inline void groupNodeForDeinit()
{
    static const kz_sim_dev_ops ops = {
        nullptr, nullptr, nullptr, nullptr, [](void *, int, unsigned long, void *) { return 0; },
        nullptr, nullptr, nullptr};
    static const int once = kz_dev_register("/dev/ivps_grp0", &ops, nullptr);
    (void)once;
}

} // namespace ivpstest
