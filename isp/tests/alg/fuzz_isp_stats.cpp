// Arbitrary statistics buffers and headers through the per-frame 3A
// statistics procedures (separate exposures, region-based and fixed-grid
// merged exposures), the classifiers and the RLTM reader: the device
// answers a get with the result and the buffer address the input names
// (inside the pool, at its end, outside it, anywhere), the buffer holding
// the input's bytes. Byte 0 selects the procedure, byte 1 the layout, the
// pipe's frames and data source, byte 2 the address, byte 3 the device's
// answer and the AF scale enable, bytes 4 to 11 a free address; the rest
// is the buffer from its start.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pthread.h>
#include <time.h>

#include "kz_cam_pdb.h"
#include "kz_isp_fw_stat.h"
#include "kz_isp_hal.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_pdb.h"

namespace {

constexpr uint64_t kPhys = 0x40000000u;

struct Alloc {
    uint64_t phys;
    uint8_t *virt;
    uint32_t size;
};
Alloc g_allocs[32];
uint64_t g_nextPhys = kPhys;

// What the next statistics get answers.
int g_getResult = 0;
uint64_t g_addr = 0;
int g_gets = 0, g_releases = 0;

} // namespace

extern "C" {
int32_t KZ_DDR_BitsRead(void);
// The system services: a clock that stands (every wait ends at once), a
// log that formats and drops, a device that opens.
int kz_dev_open(const char *, int, ...) { return 3; }
int kz_dev_close(int) { return 0; }
ssize_t kz_dev_read(int, void *, size_t) { return -1; }
int kz_dev_poll(struct pollfd *, nfds_t, int) { return 0; }
void *kz_dev_mmap(void *, size_t, int, int, int, off_t) { return nullptr; }
int kz_dev_munmap(void *, size_t) { return 0; }
void kz_clock_sleep_us(uint64_t) {}
uint64_t kz_clock_us(void) { return 1; }
uint64_t kz_clock_deadline_us(uint64_t) { return 0; }
uint64_t kz_clock_wait_ns(uint64_t) { return 0; }
struct timespec kz_deadline_after_ns(uint64_t) { return timespec{}; }
int kz_sched_set_rr(pthread_t, int) { return 0; }
int kz_sched_get(pthread_t, int *, int *) { return -1; }
int32_t KZ_SYS_LogOutput(int32_t, int32_t, const char *fmt, va_list ap) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap); // the formats and their arguments agree
    if (getenv("ISP_FUZZ_LOG"))
        fputs(buf, stderr);
    return 0;
}
void *KZ_POOL_GetMetaVirAddr(KZ_BLK) { return nullptr; }
int32_t KZ_SYS_Init(void) { return 0; }
int32_t KZ_SYS_Deinit(void) { return 0; }
int kz_dev_ioctl(int, unsigned long req, void *arg) {
    switch (ISP_IOC_NR(req)) {
    case ISP_IRQ_CMD_STAT_GET: {
        auto *g = static_cast<isp_stat_get_arg *>(arg);
        if (g_getResult != 0)
            return g_getResult;
        g_gets++;
        for (uint32_t k = 0; k < ISP_STAT_MAX_FRAMES; ++k)
            g->entry[k].addr = g_addr + k * 4096u;
        return 0;
    }
    case ISP_IRQ_CMD_STAT_RELEASE:
        g_releases++;
        return 0;
    default:
        return 0;
    }
}
int32_t KZ_SYS_MemAllocCached(uint64_t *phys, void **vir, uint32_t size, uint32_t, const char *) {
    for (Alloc &a : g_allocs)
        if (!a.virt) {
            a.virt = static_cast<uint8_t *>(calloc(1, size));
            if (!a.virt)
                return -1;
            a.phys = g_nextPhys;
            a.size = size;
            g_nextPhys += (size + 0xFFFFFu) & ~0xFFFFFu;
            *phys = a.phys;
            *vir = a.virt;
            return 0;
        }
    return -1;
}
int32_t KZ_SYS_MemFree(uint64_t, void *vir) {
    for (Alloc &a : g_allocs)
        if (a.virt == vir)
            a = Alloc{};
    free(vir);
    return 0;
}
int32_t KZ_SYS_MemInvalidateCache(uint64_t, void *, uint32_t) { return 0; }
void *KZ_SYS_Mmap(uint64_t, uint32_t) { return nullptr; }
int32_t KZ_SYS_Munmap(void *, uint32_t) { return 0; }
}

namespace {

// One statistics context per layout and frame count, made on first use.
IspFwStatCtx *g_ctx[2][4];
isp_pipe_pdb_t *g_pipe = nullptr;
int32_t g_ddrBits = 1;

bool setUp() {
    kz_isp_set_log_level(0);
    kz_hal_io_ctx()->isp_fd = 3;
    return kz_cam_pdb_init() == 0 && kz_cam_pdb_pipe_create(0) == 0 && kz_cam_pdb_get_pipe_attr_inner(0, &g_pipe) == 0 &&
           kz_isp_pdb_create(0) == 0 && kz_isp_pdb_default(0) == 0;
}

IspFwStatCtx *contextFor(bool compact, uint32_t frames) {
    IspFwStatCtx *&c = g_ctx[compact][frames - 1];
    if (!c) {
        c = static_cast<IspFwStatCtx *>(calloc(1, sizeof(IspFwStatCtx)));
        if (!c || isp_fw_stat_create(0, c) != 0)
            abort();
    }
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setUp();
    if (!ready || size < 12)
        return 0;
    const uint8_t sel = data[0] % 5, cfg = data[1], where = data[2], answer = data[3];
    uint64_t free;
    memcpy(&free, data + 4, 8);
    const uint8_t *bytes = data + 12;
    const size_t n = size - 12;

    const bool compact = cfg & 1;
    const uint32_t frames = 1u + ((cfg >> 1) & 3u);
    g_pipe->nFrameNum = frames;
    g_pipe->ePipeDataSrc = (cfg >> 3) & 1u;
    g_pipe->nWidth = 1920;
    g_pipe->nHeight = (cfg & 0x40) ? 1080u : 400u;
    g_ddrBits = compact ? 0 : 1;
    IspFwStatCtx *ctx = contextFor(compact, frames);
    AfStatStoredParam *af = nullptr;
    kz_isp_pdb_get_af_stat_inner(0, &af);
    af->nAfStatScaleEnable = (answer >> 2) & 1u;

    // The buffer: the input's bytes at the address the input names.
    const IspStatBufDesc &d = ctx->t3aBuf;
    switch (where % 5) {
    case 0: g_addr = d.nPhyAddr + uint64_t(where >> 3) * 4096u; break;
    case 1: g_addr = d.nPhyAddr + d.nSize - 1 - (where >> 3); break;
    case 2: g_addr = d.nPhyAddr - 1 - (where >> 3); break;
    case 3: g_addr = d.nPhyAddr + d.nSize + where; break;
    default: g_addr = free; break;
    }
    if (g_addr >= d.nPhyAddr && g_addr - d.nPhyAddr < d.nSize) {
        const uint64_t off = g_addr - d.nPhyAddr;
        const size_t room = size_t(d.nSize - off);
        memcpy(static_cast<uint8_t *>(d.pVirAddr) + off, bytes, n < room ? n : room);
    }
    g_getResult = (answer & 3) == 3 ? 1 : (answer & 3) == 2 ? -1 : 0;
    const int releases = g_releases, gets = g_gets;
    switch (sel) {
    case 0: isp_fw_stat_non_merge_run(0, ctx); break;
    case 1: process_merge_3a_stat(0, ctx); break;
    case 2: process_merge_fixed_3a_stat(0, ctx); break;
    case 3: {
        // The classifiers over the header's grids.
        IspStatBufHeader h{};
        memcpy(&h, bytes, n < sizeof h ? n : sizeof h);
        uint8_t v, t;
        for (uint32_t r = 0; r < 48; ++r)
            for (uint32_t c = 0; c < 72; ++c) {
                check_ae_roi_valid(r, c, &h, &v, &t);
                check_awb_roi_valid(r, c, 1 + (c & 1), &h, &v, &t);
                check_af_roi_valid(r, c, &h, &v, &t);
                check_fixed_ae_roi_valid(0, r, c, &h, &v, &t);
                check_fixed_awb_roi_valid(0, r, c, 2, &h, &v, &t);
                check_fixed_af_roi_valid(0, r, c, &h, &v, &t);
            }
        break;
    }
    default: {
        // The RLTM reader with the input's block size and image.
        RltmStoredParam *rltm = nullptr;
        kz_isp_pdb_get_rltm_inner(0, &rltm);
        rltm->nWinSize = uint16_t(free);
        g_pipe->nWidth = uint32_t(free >> 16) & 0x3FFFu;
        g_pipe->nHeight = uint32_t(free >> 32) & 0x3FFFu;
        const uint64_t a = (where & 1) ? ctx->tRltmBuf.nPhyAddr + (free >> 48) : free;
        isp_itp_get_rltm_hist_data(0, 0, uint32_t(a), uint32_t(a >> 32), ctx);
        break;
    }
    }
    // Every buffer taken from the device goes back.
    if (g_gets - gets != g_releases - releases)
        abort();
    return 0;
}

extern "C" int32_t KZ_DDR_BitsRead(void) { return g_ddrBits; }
