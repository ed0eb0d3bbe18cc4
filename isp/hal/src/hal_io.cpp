// Hardware access: devices, register windows, reset and clocks, and the
// interrupt dispatch thread "EventTask".
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "kz_isp_hal.h"
#include "kz_sys.h"

namespace {

// State shared by the accessors, the set-up and tear-down calls and the event thread. A descriptor
// counts as open only from 1 up, so both -1 and 0 read as closed. The window pointers are null
// until __io_open maps them and again after __drv_deinit. The lock guards the callback lists and
// nothing else here.
hal_io_ctx g_ctx = {-1, -1, -1, nullptr, nullptr, nullptr, nullptr, nullptr, {}, 0, 0, {}, PTHREAD_MUTEX_INITIALIZER};
// The event thread loads this pointer once per event and then reads the state machine behind it.
// Storing null makes later events drop, but does not wait for an event already being handled, so
// the context must outlive that one.
std::atomic<IspFwCtx *> g_fwCtx{nullptr};
// The windows' read-modify-writes, one at a time (REG_IO_UPDATE32).
std::mutex g_updateMu;

// One wait is cut into 2000 / 20 = 100 polls, so a stop request is noticed after about 20 ms
// instead of after the full two seconds.
constexpr int kEventWaitMs = 2000;
constexpr int kEventSliceMs = 20;
// 25 polls with 200 us between them bound the wait for an idle bus to roughly 5 ms.
constexpr uint32_t kAxiPolls = 25;
constexpr uint64_t kAxiPollUs = 200;

// Returns from the enclosing function, so it fits only functions with an int32_t result.
// Descriptor 0 is refused like a negative one, and the range code comes out as a negative number
// after the cast.
#define CHECK_FD(fd)                                                                                         \
    do {                                                                                                     \
        if ((fd) < 1) {                                                                                      \
            KZ_ISP_LOG_ERR("Error: [%x] beyond the min[%x]\n", (fd), 1);                                     \
            return static_cast<int32_t>(KZ_ISP_ERR_RANGE);                                                   \
        }                                                                                                    \
    } while (0)

// Offsets are in bytes while the windows are indexed in words with off / 4. An offset such as 0x72
// would otherwise silently reach the word at 0x70.
bool aligned(uint32_t off) {
    if (off % 4 == 0)
        return true;
    KZ_ISP_LOG_ERR("addr is not align 4\n");
    return false;
}

// The windows are mapped through this descriptor, so the accessors use it as the sign that the
// hardware layer is open.
bool memFdHeld() {
    if (g_ctx.mem_fd >= 1)
        return true;
    KZ_ISP_LOG_ERR("dev fd is invalid.[%d]\n", g_ctx.mem_fd);
    return false;
}

// The bits of `mask` of a window word take those of `value`, under the
// windows' update lock.
int32_t update(volatile uint32_t *base, uint32_t len, uint32_t off, uint32_t mask, uint32_t value) {
    // The length is exclusive and in bytes. With the global window's 0x7FFFF the last offset
    // accepted is 0x7FFFC. A null base means that the window is not mapped; in each of these cases
    // nothing is written.
    if (!aligned(off) || !memFdHeld() || !base || off >= len)
        return -1;
    uint32_t v;
    {
        // The load and the store must stay under one lock, or two threads could read the same old
        // word and the later store would undo the earlier one's bits. One mutex serves both
        // windows. Whole-word writes do not take it, so a word shared bit by bit needs this path
        // from all its writers.
        std::lock_guard<std::mutex> g(g_updateMu);
        // Bits of the value outside the mask are discarded. With an old word of 0x50, mask 0x20
        // and value 0xFF the result is 0x50 | 0x20 = 0x70.
        v = (kz_reg_load(&base[off / 4]) & ~mask) | (value & mask);
        kz_reg_store(&base[off / 4], v);
    }
    KZ_ISP_LOG_DBG("\tw: [0x%08x]: 0x%08x\n", off, v);
    return 0;
}

// The descriptor is taken by reference and set to -1, so a repeated tear-down does not close a
// number that may since belong to another file.
void closeFd(int &fd) {
    if (fd >= 1)
        kz_dev_close(fd);
    fd = -1;
}

// A failure is only logged here. The bad descriptor goes back to __io_open, whose CHECK_FD turns
// it into the error result.
int openDev(const char *path, const char *what) {
    int fd = kz_dev_open(path, O_RDWR | O_SYNC);
    if (fd < 1) {
        KZ_ISP_LOG_INFO("Error: %s\n", strerror(errno));
        KZ_ISP_LOG_ERR("%s\n", what);
    }
    return fd;
}

int32_t maskCmds(int fd, unsigned long cmd, const isp_irq_mask_arg *rec, uint32_t count, const char *name) {
    CHECK_FD(fd);
    // Each record is copied because the caller's array is const while the command takes a writable
    // one. The loop ends at the first refusal and leaves the earlier records applied; a count of 0
    // succeeds without a command.
    for (uint32_t k = 0; k < count; ++k) {
        isp_irq_mask_arg a = rec[k];
        int r = kz_dev_ioctl(fd, cmd, &a);
        if (r != 0) {
            KZ_ISP_LOG_ERR("%s.(%d) return error %d\n", name, static_cast<int>(k), r);
            return -1;
        }
    }
    return 0;
}

// Serves the enable, disable and unregister commands, which are all sent with a single zero word
// as their argument.
int32_t wordCmd(int fd, uint32_t nr, const char *name) {
    CHECK_FD(fd);
    uint32_t zero = 0;
    int r = kz_dev_ioctl(fd, ISP_IOC(nr), &zero);
    if (r != 0) {
        KZ_ISP_LOG_ERR("ISP ioctl(%s) return error %d\n", name, r);
        return -1;
    }
    return 0;
}

// Calls every matching node of a list: its callback set, its pipe P and a
// status bit in common with its mask.
template <typename F>
void walk(irq_proc *head, uint32_t pipe, uint32_t status, int slot, uint32_t chn, F call) {
    // The lists are circular with a null head when empty, so the do loop below may assume at least
    // one node.
    if (!head)
        return;
    irq_proc *n = head;
    do {
        // The mask is tested against the whole status word, not only the bits of the calling
        // branch. For status 0x6 a node with mask 0x2 matches, and the branch then calls it once
        // for 0x2 and once for 0x4. The callback gets the full word and can tell the bits apart.
        if (n->cb && n->pipe == static_cast<uint8_t>(pipe) && (status & n->mask)) {
            KZ_ISP_LOG_INFO("[%2d]: PRE  INT STA: 0x%x, pipe:%d, chn:%d irq_proc->pipe %d\n", slot, status,
                            static_cast<int>(pipe), static_cast<int>(chn), n->pipe);
            call(n);
        }
        // The link is read after the callback has run, so the node must still be in the list. The
        // callbacks run with the context lock held, and the lock is not recursive: one that
        // registers or unregisters a callback on this thread would block itself.
        n = n->next;
    } while (n != head);
}

// The pipe fed by the IFE device that raises bit `a`, else bit `b`; the
// slot's pipe when none is found.
uint32_t pipeOfIfeBits(uint32_t a, uint32_t b, uint32_t slotPipe) {
    uint32_t ife = 0, pipe = 0;
    // The && asks for the second bit only when the first has no device, so the first lookup that
    // succeeds decides.
    if (kz_cam_pdb_get_ife_dev_by_irq_bit(a, &ife) != 0 && kz_cam_pdb_get_ife_dev_by_irq_bit(b, &ife) != 0) {
        KZ_ISP_LOG_ERR("ife dev get failed\n");
        return slotPipe;
    }
    if (kz_cam_pdb_get_pipeid_by_ife_dev(ife, &pipe) != 0) {
        KZ_ISP_LOG_ERR("pipeid get failed\n");
        return slotPipe;
    }
    return pipe;
}

bool rslMode(uint32_t pipe, uint32_t *mode) {
    isp_pipe_pdb_t *attr = nullptr;
    // The range is checked again here because the pipe may come from the camera database instead
    // of the event slot. A false result makes the caller drop the rest of the event.
    if (pipe >= KZ_CAM_PDB_PIPES || kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) != 0 || !attr) {
        KZ_ISP_LOG_ERR("Get dev attr failed.\n");
        return false;
    }
    *mode = attr->nRslMode;
    return true;
}

// One slot of an event; false when the rest of the event is dropped.
bool dispatchSlot(hal_io_ctx *ctx, const uirq_event *ev, int slot) {
    // P starts as the slot's pipe, but the bit groups from 0x06 on replace it with the pipe of
    // their IFE device. The new value carries over and is the fallback of the next group, so the
    // order of the groups matters.
    uint32_t S = ev->status[slot], P = ev->pipe[slot], chn = ev->chn[slot];
    irq_proc *list = ctx->lists[slot];
    KZ_ISP_LOG_DBG("[%2d]: PRE  INT STA: 0x%x, pipe:%d, chn:%d\n", slot, S, static_cast<int>(P), static_cast<int>(chn));
    // A pipe out of range ends the whole event, not just this slot: the false result breaks the
    // slot loop in __INT_query.
    if (P >= KZ_CAM_PDB_PIPES) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(P),
                       0, KZ_CAM_PDB_PIPES - 1);
        return false;
    }
    uint32_t mode = 0;
    // The channel picks the base kind and the pipe's mode may add a second one. Channel 0 gives
    // kind 1, and also 4 in modes 1 and 3; another channel gives 2, and also 8 in modes 2 and 3.
    // In mode 2, for example, channel 1 yields 2 then 8, but channel 0 only 1.
    if (S & 0x8000) {
        if (!rslMode(P, &mode))
            return false;
        walk(list, P, S, slot, chn, [&](irq_proc *n) {
            if (chn != 0) {
                n->cb(P, 2, S, n->ctx);
                if (mode == 2 || mode == 3)
                    n->cb(P, 8, S, n->ctx);
            } else {
                n->cb(P, 1, S, n->ctx);
                if (mode == 1 || mode == 3)
                    n->cb(P, 4, S, n->ctx);
            }
        });
    }
    // Bit 0x2 becomes kind 1 and bit 0x4 kind 2. With both set, each matching callback runs twice,
    // in that order.
    if (S & 0x06) {
        P = pipeOfIfeBits(0x2, 0x4, P);
        walk(list, P, S, slot, chn, [&](irq_proc *n) {
            if (S & 0x2)
                n->cb(P, 1, S, n->ctx);
            if (S & 0x4)
                n->cb(P, 2, S, n->ctx);
        });
    }
    // The mode is read after the pipe has been replaced, so it belongs to the pipe being called.
    // Status 0x18 gives kinds 1 and 2 in mode 0, and 4 and 8 in any other mode. When the mode
    // cannot be read, callbacks of the earlier groups have already run.
    if (S & 0x18) {
        P = pipeOfIfeBits(0x8, 0x10, P);
        if (!rslMode(P, &mode))
            return false;
        walk(list, P, S, slot, chn, [&](irq_proc *n) {
            if (S & 0x8)
                n->cb(P, mode ? 4 : 1, S, n->ctx);
            if (S & 0x10)
                n->cb(P, mode ? 8 : 2, S, n->ctx);
        });
    }
    // Same kinds as the 0x06 group, 1 and 2, whatever the pipe's mode.
    if (S & 0x60) {
        P = pipeOfIfeBits(0x20, 0x40, P);
        walk(list, P, S, slot, chn, [&](irq_proc *n) {
            if (S & 0x20)
                n->cb(P, 1, S, n->ctx);
            if (S & 0x40)
                n->cb(P, 2, S, n->ctx);
        });
    }
    // These bits map to kinds 4 and 8 without looking at the mode, unlike the 0x18 group.
    if (S & 0x180) {
        P = pipeOfIfeBits(0x80, 0x100, P);
        walk(list, P, S, slot, chn, [&](irq_proc *n) {
            if (S & 0x80)
                n->cb(P, 4, S, n->ctx);
            if (S & 0x100)
                n->cb(P, 8, S, n->ctx);
        });
    }
    return true;
}

// Waits for an event as sys_isp_irq_wait does, in short slices so that a
// stop is seen within one: 0 when stopping. The device's descriptor is
// polled alone, so a simulated one wakes the wait as soon as it is ready.
int32_t waitEvent(hal_io_ctx *ctx, uirq_event *rec) {
    // The time is counted in slices, not read from a clock. A poll error ends the wait at once
    // with -1; only a full run of empty slices gives -2.
    for (int waited = 0; waited < kEventWaitMs; waited += kEventSliceMs) {
        struct pollfd p = {ctx->isp_fd, POLLIN, 0};
        int r = kz_dev_poll(&p, 1, kEventSliceMs);
        if (r < 0) {
            KZ_ISP_LOG_ERR("isp failed to select\n");
            return -1;
        }
        // Tested before the read, so an event that arrives together with a stop request is left
        // unread.
        if (__atomic_load_n(&ctx->stop, __ATOMIC_ACQUIRE))
            return 0;
        if (r > 0) {
            kz_dev_read(ctx->isp_fd, rec, sizeof(*rec));
            return r;
        }
    }
    return -2;
}

void *loopThread(void *arg) {
    hal_io_ctx *ctx = static_cast<hal_io_ctx *>(arg);
    pthread_setname_np(pthread_self(), "EventTask");
    // The acquire load pairs with the release store in stopThread.
    while (!__atomic_load_n(&ctx->stop, __ATOMIC_ACQUIRE)) {
        uirq_event ev;
        // Cleared for each round, so no status bits of the previous event can be dispatched again.
        memset(&ev, 0, sizeof(ev));
        int32_t r = waitEvent(ctx, &ev);
        // A second test after the wait keeps callbacks from starting once the stop has been seen.
        if (__atomic_load_n(&ctx->stop, __ATOMIC_ACQUIRE))
            break;
        // Time-outs (-2) and poll errors (-1) both come here. The 10 ms sleep keeps a poll that
        // fails immediately from spinning at real-time priority.
        if (r < 0) {
            KZ_ISP_LOG_WARN("UIRQ wait timeout ret %d\n", r);
            kz_clock_sleep_us(10000);
            continue;
        }
        if (r == 0)
            continue;
        __INT_query(ctx, &ev);
    }
    return nullptr;
}

// The caller holds the context lock. Working on a reference to the list slot leaves each head null
// at the end. The nodes are freed, but the contexts they point to belong to whoever registered
// them.
void freeLists(hal_io_ctx *ctx) {
    for (irq_proc *&head : ctx->lists) {
        while (head) {
            irq_proc *n = head;
            // A node that is its own successor is the last one, so the slot becomes null;
            // otherwise its neighbours are joined before it is freed.
            if (n->next == n) {
                head = nullptr;
            } else {
                n->prev->next = n->next;
                n->next->prev = n->prev;
                head = n->next;
            }
            free(n);
        }
    }
}

// Undoes the interrupt set-up and closes the devices.
void teardown() {
    // Both commands go through the ISP descriptor, so they must precede __drv_deinit, which closes
    // it. Their results are ignored so that the devices are closed in any case.
    if (g_ctx.isp_fd >= 1) {
        sys_isp_irq_disable(g_ctx.isp_fd);
        sys_isp_irq_unregister(g_ctx.isp_fd);
    }
    __drv_deinit();
}

int32_t stopThread() {
    // Without a running thread this is a no-op returning 0, which lets HAL_deinit be called twice
    // or after a failed start.
    if (!g_ctx.thread_valid)
        return 0;
    // The flag must be set before the join, since the thread leaves its loop only on seeing it.
    // The caller must not hold the context lock, because the thread may need it to finish its
    // current event.
    __atomic_store_n(&g_ctx.stop, 1u, __ATOMIC_RELEASE);
    int r = pthread_join(g_ctx.thread, nullptr);
    if (r < 0)
        KZ_ISP_LOG_ERR("__loop_thread failed,retval:%d\n", r);
    g_ctx.thread_valid = 0;
    return r;
}

} // namespace

extern "C" {

// The result points to static storage, so it is never null and must not be freed.
hal_io_ctx *kz_hal_io_ctx(void) { return &g_ctx; }

IspFwCtx *kz_isp_fw_ctx_get(void) { return g_fwCtx.load(); }
void kz_isp_fw_ctx_set(IspFwCtx *ctx) { g_fwCtx.store(ctx); }

// ---- registers -----------------------------------------------------------

void *REG_IO_MMAP(uint64_t phys, uint32_t len) {
    // Opens the memory device on demand, so a mapping can be made before __io_open. The descriptor
    // stays in the shared state, where __io_open reuses it and __drv_deinit closes it. The
    // physical address must be a multiple of the page size, as mmap requires of its offset.
    if (g_ctx.mem_fd < 1) {
        g_ctx.mem_fd = kz_dev_open("/dev/mem", O_RDWR | O_SYNC);
        if (g_ctx.mem_fd < 1) {
            KZ_ISP_LOG_ERR("open failed.[%s]\n", strerror(errno));
            g_ctx.mem_fd = -1;
            return nullptr;
        }
    }
    void *p = kz_dev_mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, g_ctx.mem_fd, static_cast<off_t>(phys));
    if (p == MAP_FAILED || !p) {
        KZ_ISP_LOG_ERR("mmap failed.[%s]\n", strerror(errno));
        return nullptr;
    }
    KZ_ISP_LOG_DBG("%s: %d: success,[%p]\n", __func__, __LINE__, p);
    return p;
}

// Null is ignored, which lets __drv_deinit run after a partial set-up. The length must be the one
// used for the mapping.
void REG_IO_UNMAP(void *addr, uint32_t len) {
    if (addr)
        kz_dev_munmap(addr, len);
}

int32_t REG_IO_WRITE32(uint32_t off, uint32_t value) {
    // A misaligned offset, a closed device, an unmapped window or an offset past the end gives -1
    // without touching the hardware.
    if (!aligned(off) || !memFdHeld() || !g_ctx.isp_base || off >= ISP_REG_LEN)
        return -1;
    kz_reg_store(&g_ctx.isp_base[off / 4], value);
    KZ_ISP_LOG_DBG("\tw: [0x%08x]: 0x%08x\n", off, value);
    return 0;
}

// This and the next function are plain aliases of REG_IO_WRITE32, with the same checks and the
// same direct store.
int32_t REG_IO_WRITE32_BY_CPU(uint32_t off, uint32_t value) { return REG_IO_WRITE32(off, value); }
int32_t IFE_REG_IO_WRITE32(uint32_t off, uint32_t value) { return REG_IO_WRITE32(off, value); }

// A refused read returns all ones, which cannot be told apart from a register that really holds
// 0xFFFFFFFF. For the AXI polls below such a value counts as busy.
uint32_t REG_IO_READ32(uint32_t off) {
    if (!aligned(off) || !memFdHeld() || !g_ctx.isp_base || off >= ISP_REG_LEN)
        return 0xFFFFFFFFu;
    return kz_reg_load(&g_ctx.isp_base[off / 4]);
}

int32_t REG_GBL_WRITE32(uint32_t off, uint32_t value) {
    if (!aligned(off) || !memFdHeld() || !g_ctx.glb_base || off >= ISP_GLB_REG_LEN)
        return -1;
    kz_reg_store(&g_ctx.glb_base[off / 4], value);
    KZ_ISP_LOG_DBG("\tw: [0x%08x]: 0x%08x\n", off, value);
    return 0;
}

uint32_t REG_GBL_READ32(uint32_t off) {
    if (!aligned(off) || !memFdHeld() || !g_ctx.glb_base || off >= ISP_GLB_REG_LEN)
        return 0xFFFFFFFFu;
    return kz_reg_load(&g_ctx.glb_base[off / 4]);
}

int32_t REG_IO_UPDATE32(uint32_t off, uint32_t mask, uint32_t value) {
    return update(g_ctx.isp_base, ISP_REG_LEN, off, mask, value);
}

int32_t REG_GBL_UPDATE32(uint32_t off, uint32_t mask, uint32_t value) {
    return update(g_ctx.glb_base, ISP_GLB_REG_LEN, off, mask, value);
}

int32_t IFE_VREG_IO_WRITE32(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t value) {
    if (!aligned(off) || !memFdHeld())
        return -1;
    return ISP_IFE_VREG_IO_WRITE32(pipe, chn, off, value);
}

int32_t ITP_VREG_IO_WRITE32(uint32_t pipe, IspTileIdx tile, uint32_t off, uint32_t value) {
    if (!aligned(off) || !memFdHeld())
        return -1;
    // The layer below gets the address of this call's own copy of the tile, which is gone once the
    // call returns.
    return ISP_ITP_VREG_IO_WRITE32(pipe, &tile, off, value);
}

// Unlike the writes, the virtual reads do not ask for an open memory device; only the alignment is
// checked.
uint32_t IFE_VREG_IO_READ32(uint32_t pipe, uint32_t chn, uint32_t off) {
    if (!aligned(off))
        return 0xFFFFFFFFu;
    return ISP_IFE_VREG_IO_READ32(pipe, chn, off);
}

uint32_t ITP_VREG_IO_READ32(uint32_t pipe, IspTileIdx tile, uint32_t off) {
    if (!aligned(off))
        return 0xFFFFFFFFu;
    return ISP_ITP_VREG_IO_READ32(pipe, &tile, off);
}

// ---- devices ---------------------------------------------------------------

int32_t __io_open(void) {
    // Each descriptor and window is set up only when missing, so a call after a partial failure
    // continues where the last one stopped. Nothing is undone here on failure: HAL_init calls
    // __drv_deinit for that.
    if (g_ctx.mem_fd < 1) {
        g_ctx.mem_fd = kz_dev_open("/dev/mem", O_RDWR | O_SYNC);
        if (g_ctx.mem_fd < 1) {
            KZ_ISP_LOG_INFO("Error: %s\n", strerror(errno));
            perror("/root/noexitfile");
        }
    }
    CHECK_FD(g_ctx.mem_fd);
    if (g_ctx.isp_fd < 1)
        g_ctx.isp_fd = openDev("/dev/kz_velarn", "open kz_isp fail");
    CHECK_FD(g_ctx.isp_fd);
    if (g_ctx.mipi_fd < 1)
        g_ctx.mipi_fd = openDev("/dev/kz_mipi", "open kz_mipi fail");
    CHECK_FD(g_ctx.mipi_fd);
    struct Win {
        volatile uint32_t **base;
        uint64_t phys;
        uint32_t len;
        const char *fail;
    } wins[] = {
        {&g_ctx.isp_base, ISP_REG_BASE, ISP_REG_LEN, "mmap failed"},
        {&g_ctx.top_base, CHIP_TOP_REG_BASE, CHIP_TOP_REG_LEN, nullptr},
        {&g_ctx.gpio_base, GPIO_REG_BASE, GPIO_REG_LEN, "GPIO mmap failed"},
        {&g_ctx.pinctl_base, PINCTL_REG_BASE, PINCTL_REG_LEN, "PINCTL mmap failed"},
        {&g_ctx.glb_base, ISP_GLB_REG_BASE, ISP_GLB_REG_LEN, "ISP GLOBAL mmap failed"},
    };
    for (const Win &w : wins) {
        if (*w.base)
            continue;
        *w.base = static_cast<volatile uint32_t *>(REG_IO_MMAP(w.phys, w.len));
        // Windows mapped before the failing one stay mapped and recorded, so __drv_deinit can find
        // them. A null message in the table selects the separate text of the chip top window.
        if (!*w.base) {
            if (w.fail)
                KZ_ISP_LOG_ERR("%s.[%s]\n", w.fail, strerror(errno));
            else
                kz_isp_print(3, "chip top reg failed.[%s]\n", strerror(errno));
            return -1;
        }
    }
    KZ_ISP_LOG_INFO("PINCTL %s: %d: success,[%p]\n", __func__, __LINE__, (void *)g_ctx.pinctl_base);
    KZ_ISP_LOG_INFO("GPIO %s: %d: success,[%p]\n", __func__, __LINE__, (void *)g_ctx.gpio_base);
    return 0;
}

void __drv_deinit(void) {
    // The lengths must match those of the table in __io_open. Any partly opened state is accepted,
    // since null windows and closed descriptors are skipped. The event thread must have ended
    // before this, because it polls the ISP descriptor.
    struct Win {
        volatile uint32_t **base;
        uint32_t len;
    } wins[] = {{&g_ctx.isp_base, ISP_REG_LEN},
                {&g_ctx.top_base, CHIP_TOP_REG_LEN},
                {&g_ctx.gpio_base, GPIO_REG_LEN},
                {&g_ctx.pinctl_base, PINCTL_REG_LEN},
                {&g_ctx.glb_base, ISP_GLB_REG_LEN}};
    for (const Win &w : wins) {
        // The pointer is cleared along with the unmapping, so later register accesses are refused
        // instead of reaching an unmapped address.
        REG_IO_UNMAP(const_cast<uint32_t *>(*w.base), w.len);
        *w.base = nullptr;
    }
    closeFd(g_ctx.mem_fd);
    closeFd(g_ctx.isp_fd);
    closeFd(g_ctx.mipi_fd);
    KZ_ISP_LOG_DBG("%s: %d\n", __func__, __LINE__);
}

// ---- interrupts ------------------------------------------------------------

int32_t sys_isp_irq_init(int fd) {
    CHECK_FD(fd);
    // All bits of every ISP source start out unmasked. In this code registering a callback sends
    // the mask command and removing the last one sends the unmask command, so this is the state
    // that goes with empty lists. Do not swap the two by their names.
    for (uint32_t src = 0; src < ISP_IRQ_SRC_NUM; ++src) {
        isp_irq_mask_arg a = {src, 0xFFFFFFFFu};
        int r = kz_dev_ioctl(fd, ISP_IOC(ISP_IRQ_CMD_UNMASK_IRQ), &a);
        if (r != 0) {
            KZ_ISP_LOG_ERR("ISP ioctl(ISP_IRQ_CMD_UNMASK_IRQ).(%d) return error %d\n", static_cast<int>(src), r);
            return -1;
        }
    }
    return 0;
}

int32_t sys_isp_irq_enable(int fd) { return wordCmd(fd, ISP_IRQ_CMD_ENABLE_IRQ, "ISP_IRQ_CMD_ENABLE_IRQ"); }
int32_t sys_isp_irq_disable(int fd) { return wordCmd(fd, ISP_IRQ_CMD_DISABLE_IRQ, "ISP_IRQ_CMD_DISABLE_IRQ"); }
int32_t sys_isp_irq_unregister(int fd) {
    return wordCmd(fd, ISP_IRQ_CMD_UNREGISTER_IRQ, "ISP_IRQ_CMD_UNREGISTER_IRQ");
}

int32_t sys_isp_irq_mask(int fd, const isp_irq_mask_arg *rec, uint32_t count) {
    return maskCmds(fd, ISP_IOC(ISP_IRQ_CMD_MASK_IRQ), rec, count, "ISP ioctl(ISP_IRQ_CMD_MASK_IRQ)");
}
int32_t sys_isp_irq_unmask(int fd, const isp_irq_mask_arg *rec, uint32_t count) {
    return maskCmds(fd, ISP_IOC(ISP_IRQ_CMD_UNMASK_IRQ), rec, count, "ISP ioctl(ISP_IRQ_CMD_UNMASK_IRQ)");
}
int32_t sys_mipi_irq_mask(int fd, const isp_irq_mask_arg *rec, uint32_t count) {
    return maskCmds(fd, MIPI_IRQ_CMD_MASK_IRQ, rec, count, "MIPI ioctl(MIPI_IRQ_CMD_MASK_IRQ)");
}
int32_t sys_mipi_irq_unmask(int fd, const isp_irq_mask_arg *rec, uint32_t count) {
    return maskCmds(fd, MIPI_IRQ_CMD_UNMASK_IRQ, rec, count, "MIPI ioctl(MIPI_IRQ_CMD_UNMASK_IRQ)");
}

int32_t sys_isp_irq_wait(int fd, uirq_event *rec, int32_t timeout_ms) {
    if (fd == 0 || !rec)
        return -1;
    struct pollfd p = {fd, POLLIN, 0};
    int r = kz_dev_poll(&p, 1, timeout_ms);
    if (r < 0) {
        KZ_ISP_LOG_ERR("isp failed to select\n");
        return -1;
    }
    // The poll's 0 for a time-out becomes -2, so a positive result alone means that a record was
    // read.
    if (r == 0)
        return -2;
    kz_dev_read(fd, rec, sizeof(*rec));
    return r;
}

void __INT_query(hal_io_ctx *ctx, uirq_event *ev) {
    if (!ctx || !ev)
        return;
    KZ_ISP_LOG_INFO("UIRQ wait complate. timestamp = %ld\n", static_cast<long>(ev->timestamp));
    IspFwCtx *fw = kz_isp_fw_ctx_get();
    if (!fw) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return;
    }
    // The cast relies on the firmware context beginning with the pointer to its state machine; a
    // member placed before it would break this.
    IspFsm *fsm = reinterpret_cast<IspFwCtxHead *>(fw)->isp_fw_fsm;
    if (!fsm) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return;
    }
    IspFsmState st{0, 0};
    // An event that arrives while the firmware is busy is dropped, not kept for later.
    if (_isp_fsm_state_get(fsm, &st) != 0 || st.busy == 1) {
        KZ_ISP_LOG_ERR("isp fw fsm is busy.\n");
        return;
    }
    // Held over all callbacks of the event, so the lists cannot change during a walk and
    // registering from another thread waits until the event is done.
    pthread_mutex_lock(&ctx->lock);
    // Only the lists of the ISP sources are walked; those from ISP_IRQ_SRC_NUM up belong to the
    // MIPI sources.
    for (int slot = 0; slot < ISP_IRQ_SRC_NUM; ++slot) {
        if (ev->status[slot] == 0)
            continue;
        if (!dispatchSlot(ctx, ev, slot))
            break;
    }
    pthread_mutex_unlock(&ctx->lock);
}

int32_t HAL_register_ISP_INT_callback(uint32_t pipe, uint32_t src, uint32_t mask, isp_irq_cb cb, void *ctx) {
    if (src >= ISP_IRQ_LIST_NUM) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(src),
                       0, ISP_IRQ_LIST_NUM - 1);
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    }
    bool mipi = src >= ISP_IRQ_SRC_NUM;
    isp_irq_mask_arg rec = {src, mask};
    // The driver is told before the list is changed, so a refused command leaves the list as it
    // was. The source number decides which of the two devices gets it.
    if (mipi ? sys_mipi_irq_mask(g_ctx.mipi_fd, &rec, 1) != 0 : sys_isp_irq_mask(g_ctx.isp_fd, &rec, 1) != 0) {
        KZ_ISP_LOG_ERR("%s failed..., pipe: %d src: %d, irq_mask: %d\n", mipi ? "sys_mipi_irq_mask" : "sys_isp_irq_mask",
                       static_cast<int>(pipe), static_cast<int>(src), static_cast<int>(mask));
        return -1;
    }
    pthread_mutex_lock(&g_ctx.lock);
    irq_proc *head = g_ctx.lists[src];
    if (head) {
        irq_proc *n = head;
        do {
            // A duplicate is the same mask for the same pipe, or for a MIPI source the same mask
            // alone. It returns success, but the first callback and context stay in place and the
            // new ones are not stored.
            if (n->mask == mask && (mipi || n->pipe == static_cast<uint8_t>(pipe))) {
                pthread_mutex_unlock(&g_ctx.lock);
                if (mipi)
                    KZ_ISP_LOG_WARN("irq function already register irq_mask: %d\n", static_cast<int>(mask));
                else
                    KZ_ISP_LOG_WARN("irq function already register for pipe: %d, irq_mask: %d\n",
                                    static_cast<int>(pipe), static_cast<int>(mask));
                return 0;
            }
            n = n->next;
        } while (n != head);
    }
    irq_proc *node = static_cast<irq_proc *>(calloc(1, sizeof(irq_proc)));
    if (!node) {
        // Leave the driver as before when nothing else keeps the bits on.
        bool empty = !g_ctx.lists[src];
        pthread_mutex_unlock(&g_ctx.lock);
        KZ_ISP_LOG_ERR("irq_proc malloc failed, pipe: %d src: %d\n", static_cast<int>(pipe), static_cast<int>(src));
        if (empty) {
            if (mipi)
                sys_mipi_irq_unmask(g_ctx.mipi_fd, &rec, 1);
            else
                sys_isp_irq_unmask(g_ctx.isp_fd, &rec, 1);
        }
        return -1;
    }
    node->pipe = static_cast<uint8_t>(pipe);
    node->mask = mask;
    node->ctx = ctx;
    node->cb = cb;
    if (!head) {
        node->next = node->prev = node;
        g_ctx.lists[src] = node;
    } else {
        // Adds at the tail, which is head->prev, so callbacks run in the order of registration.
        // With A and B in the list, C gets next A and prev B, then B's next and A's prev become C.
        // head->prev must change last because the two lines before it still read the old tail.
        node->next = head;
        node->prev = head->prev;
        head->prev->next = node;
        head->prev = node;
    }
    pthread_mutex_unlock(&g_ctx.lock);
    return 0;
}

int32_t HAL_unregister_ISP_INT_callback(uint32_t pipe, uint32_t src, uint32_t mask) {
    if (src >= ISP_IRQ_LIST_NUM) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(src),
                       0, ISP_IRQ_LIST_NUM - 1);
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    }
    pthread_mutex_lock(&g_ctx.lock);
    irq_proc *head = g_ctx.lists[src], *found = nullptr;
    if (head) {
        irq_proc *n = head;
        do {
            // The mask must equal the registered one exactly: a callback registered with 0x6 is
            // not found under 0x2, and the call returns -1.
            if (n->pipe == static_cast<uint8_t>(pipe) && n->mask == mask) {
                found = n;
                break;
            }
            n = n->next;
        } while (n != head);
    }
    if (!found) {
        pthread_mutex_unlock(&g_ctx.lock);
        KZ_ISP_LOG_WARN("irq function not found for pipe: %d, irq_mask: %d\n", static_cast<int>(pipe),
                        static_cast<int>(mask));
        return -1;
    }
    if (found->next == found) {
        g_ctx.lists[src] = nullptr;
    } else {
        found->prev->next = found->next;
        found->next->prev = found->prev;
        // Removing the head moves the slot to the next node, since it would otherwise point to
        // freed memory.
        if (head == found)
            g_ctx.lists[src] = found->next;
    }
    bool empty = !g_ctx.lists[src];
    pthread_mutex_unlock(&g_ctx.lock);
    // Callbacks run under the lock, so once the node has been unlinked there, the event thread can
    // no longer be using it or its context.
    free(found);
    // While other callbacks remain on the source the driver is left alone, as one of them may
    // depend on the same bits.
    if (!empty)
        return 0;
    bool mipi = src >= ISP_IRQ_SRC_NUM;
    isp_irq_mask_arg rec = {src, mask};
    if (mipi ? sys_mipi_irq_unmask(g_ctx.mipi_fd, &rec, 1) != 0 : sys_isp_irq_unmask(g_ctx.isp_fd, &rec, 1) != 0) {
        KZ_ISP_LOG_ERR("%s failed..., pipe: %d src: %d, irq_unmask: %d\n",
                       mipi ? "sys_mipi_irq_unmask" : "sys_isp_irq_unmask", static_cast<int>(pipe),
                       static_cast<int>(src), static_cast<int>(mask));
        return -1;
    }
    return 0;
}

// ---- clocks and reset ------------------------------------------------------

int32_t HAL_isp_sns_clk_enable(uint32_t clk, uint32_t enable) {
    // Clocks 0 to 3 use bits 4 to 7 of the gate word. Clock 2 switched on gives mask 0x40 and
    // value 0x40, switched off value 0. Only bit 0 of the enable argument counts, so 2 switches
    // the gate off.
    if (clk > 3) {
        KZ_ISP_LOG_ERR("sensor id out of range id=%d.\n", static_cast<int>(clk));
        return -1;
    }
    // The four sensors' gates share the word (the front and rear sensors'
    // clocks come on from threads of their own).
    if (REG_IO_UPDATE32(ISP_SNS_CLK_GATE_REG, 1u << (4 + clk), (enable & 1u) << (4 + clk)) != 0)
        return -1;
    kz_clock_sleep_us(100);
    return 0;
}

int32_t HAL_isp_sns_clk_switch(uint32_t clk, uint32_t freq) {
    // The clock passes through a different rate first, so the second command is a real change even
    // when the clock already runs at the target. A request for 27 MHz goes through 37.125 MHz, 24
    // MHz through 19.2 MHz, and rates not listed through 24 MHz.
    uint32_t via = freq == 27000000u ? 37125000u : freq == 37125000u ? 27000000u : freq == 24000000u ? 19200000u
                                                                                                    : 24000000u;
    ISP_SYS_SNS_MCLK_SET(clk, via);
    ISP_SYS_SNS_MCLK_SET(clk, freq);
    return 0;
}

int32_t HAL_isp_reset_pulse(void) {
    if (!g_ctx.top_base)
        return -1;
    // Byte offsets 0x174 and 0x170 are words 93 and 92 of the chip top window. Both get the value
    // 8, then the pause gives the reset time before the caller goes on.
    kz_reg_store(&g_ctx.top_base[CHIP_TOP_ISP_RST_A / 4], 8);
    kz_reg_store(&g_ctx.top_base[CHIP_TOP_ISP_RST_B / 4], 8);
    kz_clock_sleep_us(100);
    return 0;
}

int32_t isp_fw_sys_reset(void) {
    // The order is stop the bus, wait for idle, reset, then release the bus, so that the reset
    // does not cut into running transfers. The wait is bounded: after the last poll the reset goes
    // ahead even if the bus still reads busy.
    IFE_REG_IO_WRITE32(IFE_TOP_AXI_STOP_REG, 3);
    KZ_ISP_LOG_DBG("wr:0x%x,rd:0x%x\n", 1, 1);
    for (uint32_t k = 0; k < kAxiPolls; ++k) {
        if (REG_IO_READ32(IFE_TOP_AXI_IDLE_REG) == 0)
            break;
        kz_clock_sleep_us(kAxiPollUs);
    }
    HAL_isp_reset_pulse();
    IFE_REG_IO_WRITE32(IFE_TOP_AXI_STOP_REG, 0);
    IFE_REG_IO_WRITE32(IFE_TOP_DBG_BUS_REG, 16);
    return 0;
}

uint32_t isp_sys_get_axi_status(void) { return REG_IO_READ32(IFE_TOP_AXI_IDLE_REG); }

int32_t isp_sys_wait_axi_idle(void) {
    // Bounded as the reset's poll is: a bus that never goes idle is
    // reported, not waited for without end.
    for (uint32_t k = 0; k < kAxiPolls; ++k) {
        uint32_t v = isp_sys_get_axi_status();
        KZ_ISP_LOG_DBG("axi status: 0x%x\n", v);
        if (v == 0)
            return 0;
        kz_clock_sleep_us(kAxiPollUs);
    }
    KZ_ISP_LOG_ERR("axi bus is still busy after %d polls\n", static_cast<int>(kAxiPolls));
    return static_cast<int32_t>(KZ_ISP_ERR_TIMEOUT);
}

int32_t kz_isp_ddr_bits_check(void) { return KZ_DDR_BitsRead() != 1; }

// ---- life cycle --------------------------------------------------------------

int32_t HAL_init(void) {
    if (g_ctx.thread_valid) {
        KZ_ISP_LOG_ERR("isp is already start.![%d]\n", 1);
        return -1;
    }
    // A later step that fails has to undo the earlier ones. Up to sys_isp_irq_init closing the
    // devices is enough; from the enable command on teardown is used, which also disables and
    // unregisters the interrupts.
    if (__io_open() != 0) {
        KZ_ISP_LOG_ERR("open io failed.\n");
        KZ_ISP_LOG_ERR("__drv_init failed\n");
        __drv_deinit();
        return -1;
    }
    if (isp_fw_sys_reset() != 0) {
        KZ_ISP_LOG_ERR("isp_fw_sys_reset failed.\n");
        __drv_deinit();
        return -1;
    }
    if (sys_isp_irq_init(g_ctx.isp_fd) != 0) {
        KZ_ISP_LOG_ERR("sys_isp_irq_init failed\n");
        __drv_deinit();
        return -1;
    }
    if (sys_isp_irq_enable(g_ctx.isp_fd) != 0) {
        KZ_ISP_LOG_ERR("sys_isp_irq_enable failed\n");
        teardown();
        return -1;
    }
    pthread_mutex_lock(&g_ctx.lock);
    // Callbacks registered before this point are discarded, so owners must register after HAL_init
    // has returned.
    freeLists(&g_ctx);
    pthread_mutex_unlock(&g_ctx.lock);
    // stopThread leaves the flag at 1, and a new thread would end at once. It must be cleared
    // before pthread_create.
    g_ctx.stop = 0;
    if (pthread_create(&g_ctx.thread, nullptr, loopThread, &g_ctx) != 0) {
        KZ_ISP_LOG_ERR("__loop_thread error!\n");
        teardown();
        return -1;
    }
    g_ctx.thread_valid = 1;
    // Named here too, so that it has its name once HAL_init returns.
    pthread_setname_np(g_ctx.thread, "EventTask");
    if (kz_sched_set_rr(g_ctx.thread, 99) != 0)
        perror("pthread_setschedparam");
    int policy = 0, prio = 0;
    // The read-back decides, not the result of the set call, which is only printed. Without the
    // right to use real-time scheduling the whole start fails.
    if (kz_sched_get(g_ctx.thread, &policy, &prio) != 0 || policy != SCHED_RR || prio != 99) {
        KZ_ISP_LOG_ERR("__loop_thread set realtime schedule error!\n");
        // The thread must be joined before teardown closes the descriptor it polls.
        stopThread();
        teardown();
        return -1;
    }
    KZ_ISP_LOG_INFO("__loop_thread run\n");
    return 0;
}

int32_t HAL_deinit(void) {
    // Stops the thread first, then closes the devices. The callback nodes stay allocated until the
    // next HAL_init empties the lists. The result is that of the join.
    int32_t r = stopThread();
    teardown();
    KZ_ISP_LOG_INFO("__loop_thread exit, retval:%d\n", r);
    return r;
}

int32_t HAL_wakeup_init(void) {
    // Repeats only the reset and interrupt steps of HAL_init. Devices, windows, lists and thread
    // are taken as still in place, and a failure closes none of them.
    if (isp_fw_sys_reset() != 0) {
        KZ_ISP_LOG_ERR(" reset failed.\n");
        return -1;
    }
    if (sys_isp_irq_init(g_ctx.isp_fd) != 0) {
        KZ_ISP_LOG_ERR(" sys_isp_irq_init failed\n");
        return -1;
    }
    if (sys_isp_irq_enable(g_ctx.isp_fd) != 0) {
        KZ_ISP_LOG_ERR(" sys_isp_irq_enable failed\n");
        return -1;
    }
    return 0;
}

} // extern "C"
