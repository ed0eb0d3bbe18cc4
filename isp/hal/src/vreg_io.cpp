// The virtual register command buffers: the module table, the pipe contexts
// shared with the driver, the initial command sequences, the shadow writes
// and the increment tables handed over frame by frame.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "kz_isp_hal.h"
#include "kz_sys.h"

namespace {

constexpr uint32_t kErrInit = 0x80010182u;
constexpr uint32_t kErrCreated = 0x80010181u;

// A null address means nothing is mapped. The size is kept here because unmapping needs it and
// must not depend on the shared context.
struct Mapped {
    void *addr = nullptr;
    uint32_t size = 0;
};

// A pipe's mapped context and, indexed as its words are, the address of
// every buffer mapped from the physical-address word at that index.
struct PipeCtx {
    // The words are shared with the driver, so sizes, flags and selectors read through this
    // pointer can change without a write from this code.
    uint32_t *w = nullptr;
    uint32_t size = 0;
    // Holds one entry for each context word, though only words that carry a physical address ever
    // get a mapping. VREG_IO_CREATE sizes it before the first mapBuf.
    std::vector<Mapped> maps;
};

// The create request comes from calloc, so it must go back through free and not delete.
struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

// Filled by the driver in VREG_IO_INIT. The IFE modules come first and the ITP modules start at
// index VREG_IFE_MOD_NUM. Until it is filled every reg_num is 0 and no offset finds a module.
VregModTable g_table;
// Null means the pipe is not created. An entry is owned by this table from the end of
// VREG_IO_CREATE until VREG_IO_DESTORY.
PipeCtx *g_pipes[VREG_PIPE_NUM];

// Uses the descriptor of the shared HAL context, not one of its own, so that must be open first.
// Descriptors below 1 give -1 without a driver call.
int vregIoctl(uint32_t nr, void *arg) {
    int fd = kz_hal_io_ctx()->isp_fd;
    if (fd < 1) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the min[%x]\n", fd, 1);
        return -1;
    }
    return kz_dev_ioctl(fd, ISP_IOC(nr), arg);
}

// Byte view of the context, for the flags, selectors and 16-bit counts whose positions are given
// as byte offsets rather than word indexes.
uint8_t *bytes(PipeCtx *p) { return reinterpret_cast<uint8_t *>(p->w); }

// The mapped buffer whose physical address is word `x`, or null.
uint8_t *buf(PipeCtx *p, uint32_t x) { return static_cast<uint8_t *>(p->maps[x].addr); }

// Unmaps the buffers first and the context last. Cleared entries and the null context pointer mean
// a second call finds nothing left to unmap.
void unmapAll(PipeCtx *p) {
    for (Mapped &m : p->maps)
        if (m.addr) {
            KZ_SYS_Munmap(m.addr, m.size);
            m = Mapped();
        }
    if (p->w)
        KZ_SYS_Munmap(p->w, p->size);
    p->w = nullptr;
}

// Maps the buffer described at word `x` (its size `stride` words further,
// its user word four strides further). A buffer the driver did not
// allocate (address 0) is skipped unless `required`.
bool mapBuf(PipeCtx *p, uint32_t x, uint32_t stride, bool required) {
    // For x = 100 and stride 4 the address is word 100, the size word 104 and the user word 116.
    // The caller must pass the stride that belongs to the block x lies in.
    uint32_t phys = p->w[x], size = p->w[x + stride];
    if (phys == 0 || size == 0)
        return !required;
    void *a = KZ_SYS_Mmap(phys, size);
    if (!a)
        return false;
    p->maps[x] = {a, size};
    // A 32-bit process records its own mapped address in the context. With 64-bit pointers the
    // address would not fit the word, so 0 is stored, and this code always goes through maps
    // instead.
    p->w[x + 4 * stride] = sizeof(void *) == 4 ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a)) : 0u;
    return true;
}

// An out-of-range pipe and a pipe that was never created both give null, so callers need just one
// test.
PipeCtx *pipeCtx(uint32_t pipe) { return pipe < VREG_PIPE_NUM ? g_pipes[pipe] : nullptr; }

// Both ends of a module's range are inclusive and the first match wins. Entries with no registers
// are skipped, as their range has no meaning.
const VregModDesc *ifeModule(uint32_t off) {
    for (uint32_t i = 0; i < VREG_IFE_MOD_NUM; ++i) {
        const VregModDesc &d = g_table.mod[i];
        if (d.reg_num && off >= d.first && off <= d.last)
            return &d;
    }
    return nullptr;
}

// The ITP modules are tested in table order; modules 11 and 12 answer for
// the widened ranges up to the last offsets of modules 12 and 15.
const VregModDesc *itpModule(uint32_t off) {
    const VregModDesc *itp = &g_table.mod[VREG_IFE_MOD_NUM];
    for (uint32_t i = 0; i < VREG_ITP_MOD_NUM; ++i) {
        const VregModDesc &d = itp[i];
        // Because the order decides, an offset in module 12's own range goes to module 11 when 11
        // has registers and starts at or below it. slotOf still refuses offsets past the chosen
        // module's slots.
        uint32_t last = i == 11 ? itp[12].last : i == 12 ? itp[15].last : d.last;
        if (d.reg_num && off >= d.first && off <= last)
            return &d;
    }
    return nullptr;
}

// Picks the modules whose trigger writes are recorded as 0. The idx counts within one engine, so
// both fields have to match.
bool zeroTrigger(const VregModDesc &d) {
    return (d.engine == 0 && (d.idx == 28 || d.idx == 29)) || (d.engine == 1 && d.idx == 23);
}

// The slot a write lands in (the extra slot for a trigger write), and the
// value recorded; false when the offset lies beyond the module's slots.
bool slotOf(const VregModDesc &d, uint32_t off, uint32_t &value, uint32_t &slot) {
    // One slot stands for one 32-bit register, so first + 0x10 is slot 4. Slots 0 to reg_num are
    // accepted, which gives reg_num + 1 in all. The caller must ensure off is not below first, or
    // the subtraction wraps.
    slot = (off - d.first) / 4;
    if (slot > d.reg_num)
        return false;
    // A write that sets trigger bits gets an entry of its own. A plain write to the same register
    // keeps its normal slot, so neither overwrites the other in a command sequence.
    if (slot == d.trig_slot && (value & d.trig_mask)) {
        slot = d.reg_num;
        if (zeroTrigger(d)) {
            KZ_ISP_LOG_INFO(" eu_id:%d, name:%s, offset:0x%x, value:0x%x\n", static_cast<int>(d.idx), d.name, off,
                            value);
            // Changes the caller's value, so callers that still need the written value pass a
            // copy.
            value = 0;
        }
    }
    return true;
}

int32_t incWrite(uint8_t *tbl, const VregModDesc &d, uint32_t off, uint32_t value, const char *what, uint32_t pipe,
                 uint32_t chn, uint32_t sel) {
    // Table layout: word 0 says that entries are waiting, word 1 counts them, and the entries of
    // offset and value start at word 2.
    uint32_t *t = reinterpret_cast<uint32_t *>(tbl);
    // A cleared waiting flag means the old entries are done with, so the count restarts at 0 on
    // the next write.
    if (t[0] == 0)
        t[1] = 0;
    if (t[1] >= d.reg_num + VREG_INC_EXTRA) {
        KZ_ISP_LOG_ERR("isp_inc_cfg_reg_set pipe:%d, chn:%d isp_%s_inc_cfg_set[%d], module:idx:%d, reg_cfg_cnt:%d is "
                       "invalid, regnum:%d\n",
                       static_cast<int>(pipe), static_cast<int>(chn), what, static_cast<int>(sel),
                       static_cast<int>(d.idx), static_cast<int>(t[1]), static_cast<int>(d.reg_num));
        t[1] = 0;
    }
    VregIncEntry *e = reinterpret_cast<VregIncEntry *>(t + 2);
    // Writes are appended and never merged. Two writes to one register make two entries, which
    // keeps the order in which they were issued.
    e[t[1]] = {off, value};
    t[0] = 1;
    t[1]++;
    return 0;
}

// A write to a DMA module of a started channel or ITP: patches the command
// info in place and marks the module changed.
int32_t dmaPatch(uint8_t *info, uint8_t *map, uint8_t *flags, const VregModDesc &d, uint32_t off, uint32_t value,
                 const char *what) {
    // A null buffer here means that VREG_IO_CREATE mapped none for this module, partition or
    // slice.
    if (!map || !info) {
        KZ_ISP_LOG_ERR("paddr_map is invalid, module:idx:%d\n", static_cast<int>(d.idx));
        return -1;
    }
    // slotOf works on this function's own copy of value, so a trigger that must be recorded as 0
    // is patched in as 0 while the caller's shadow keeps the written value.
    uint32_t slot;
    if (!slotOf(d, off, value, slot))
        return -1;
    if (slot == d.reg_num)
        KZ_ISP_LOG_INFO(" %s inc upt shadow, offset:0x%x,data:0x%x, preg_map_old_0x%x\n", what, off, value,
                        reinterpret_cast<VregMapSlot *>(map + 4)[slot].entry_off);
    const VregMapSlot &s = reinterpret_cast<VregMapSlot *>(map + 4)[slot];
    // A valid slot got its entry from VREG_IO_WRITE32_CMD_BUF_INIT before the start, and entry_off
    // is the byte position of that entry in the command info. Patching changes the value alone, so
    // the sequence keeps its length and order.
    if (s.valid) {
        reinterpret_cast<VregCmdEntry *>(info + s.entry_off)->value = value;
        KZ_ISP_LOG_INFO(" %s dma module %s, offset:0x%x, value:0x%x\n", what, d.name, off, value);
    } else {
        KZ_ISP_LOG_ERR(" itp module %s have unexption reg set, offset:0x%x, module index:%d\n", d.name, off,
                       static_cast<int>(d.idx));
    }
    flags[1] = 1;
    return 0;
}

} // namespace

extern "C" {

const VregModTable *VREG_IO_MOD_TABLE(void) { return &g_table; }

// Hands out the live context words, not a copy. The pointer is dead once VREG_IO_DESTORY has
// unmapped the pipe.
uint32_t *VREG_IO_PIPE_CTX(uint32_t pipe) {
    PipeCtx *p = pipeCtx(pipe);
    return p ? p->w : nullptr;
}

// Must come before any VREG_IO_CREATE. It clears the pipe table without unmapping anything, and
// creation needs the module table that the driver fills in here.
int32_t VREG_IO_INIT(void) {
    memset(&g_table, 0, sizeof(g_table));
    memset(g_pipes, 0, sizeof(g_pipes));
    if (vregIoctl(ISP_VREG_CMD_INIT, &g_table) != 0) {
        KZ_ISP_LOG_ERR(" VREG_IO_INIT io ctrl get common info failed\n");
        return static_cast<int32_t>(kErrInit);
    }
    return 0;
}

// Pipe contexts are not touched here, so each created pipe needs its own VREG_IO_DESTORY.
int32_t VREG_IO_DEINIT(void) {
    KZ_ISP_LOG_INFO("start.\n");
    return vregIoctl(ISP_VREG_CMD_DEINIT, &g_table) == 0 ? 0 : -1;
}

// Builds the sequence that is sent before the start. Each slot has at most one entry: the first
// write appends it and later writes replace its value in place. The order of the sequence is
// therefore that of the first writes.
int32_t VREG_IO_WRITE32_CMD_BUF_INIT(void *cmd_seq, void *addr_map, const VregModDesc *mod, const VregIncEntry *reg) {
    int idx = mod ? static_cast<int>(mod->idx) : -1, eu = mod ? static_cast<int>(mod->engine) : -1;
    if (!cmd_seq) {
        KZ_ISP_LOG_ERR("isp cmd_seq cmd_info is invalid, module:idx:%d, eu_id:%d\n", idx, eu);
        return -1;
    }
    if (!addr_map) {
        KZ_ISP_LOG_ERR("isp cmd_seq addr_map is invalid, module:idx:%d, eu_id:%d\n", idx, eu);
        return -1;
    }
    if (!mod || !reg)
        return -1;
    // A local copy, because slotOf may turn a trigger value into 0 and reg belongs to the caller.
    uint32_t value = reg->value, slot;
    // The test against first has to run before slotOf, which would wrap on a smaller offset.
    if (reg->offset < mod->first || !slotOf(*mod, reg->offset, value, slot))
        return -1;
    uint8_t *seq = static_cast<uint8_t *>(cmd_seq);
    uint32_t *map = static_cast<uint32_t *>(addr_map);
    // Word 0 of the map counts the used slots and the slot records follow from word 1. dmaPatch
    // reads the same layout.
    VregMapSlot &s = reinterpret_cast<VregMapSlot *>(map + 1)[slot];
    if (s.valid) {
        reinterpret_cast<VregCmdEntry *>(seq + s.entry_off)->value = value;
        return 0;
    }
    uint32_t &count = *reinterpret_cast<uint32_t *>(seq);
    if (count > mod->reg_num)
        return -1; // every slot holds one entry: a full sequence is a corrupt one
    // Entries are 8 bytes each, so with three present the new one starts 24 bytes after
    // VREG_CMD_ENTRY_OFF. The register is stored as a word index, which turns offset 0x40 into
    // 0x10.
    uint32_t at = VREG_CMD_ENTRY_OFF + 8u * count;
    *reinterpret_cast<VregCmdEntry *>(seq + at) = {value, reg->offset / 4};
    count++;
    // The slot remembers where its entry lies, which is how later writes here and in dmaPatch find
    // it.
    s.valid = 1;
    s.entry_off = at;
    map[0]++;
    return 0;
}

// Asks the driver for a context, maps it and all the buffers it names, and publishes the pipe only
// when everything is in place. VREG_IO_INIT must have run, and the pipe's parameter record must be
// available. Any failure after the driver call hands the context back.
int32_t VREG_IO_CREATE(uint32_t pipe, uint32_t chn_num) {
    if (pipe >= VREG_PIPE_NUM) {
        KZ_ISP_LOG_ERR("pipe is invalid [%d]\n", static_cast<int>(pipe));
        return 5;
    }
    // A second create would lose the first context and its mappings, so the pipe has to be
    // destroyed first.
    if (g_pipes[pipe]) {
        KZ_ISP_LOG_ERR("pipe is already created [%d], vreg:%p,%p\n", static_cast<int>(pipe),
                       static_cast<void *>(g_pipes[pipe]), static_cast<void *>(g_pipes[pipe]->w));
        return static_cast<int32_t>(kErrCreated);
    }
    if (chn_num == 0 || chn_num > VREG_CHN_NUM) {
        KZ_ISP_LOG_ERR("pipe is invalid [%d], chan:%d\n", static_cast<int>(pipe), static_cast<int>(chn_num));
        return -1;
    }
    InstractPipeParam *rec = nullptr;
    uint32_t r = kz_instract_pdb_npu_get_param(pipe, &rec);
    if (r != 0)
        return static_cast<int32_t>(r);
    std::unique_ptr<VregCreateReq, FreeDeleter> req(static_cast<VregCreateReq *>(calloc(1, sizeof(VregCreateReq))));
    if (!req)
        return -1;
    const InstractItpType &t = rec->itp_type[0];
    // The record's counts are bounded by its arrays before they are used.
    uint32_t h = t.h_partion_num < INSTRACT_PART_MAX ? t.h_partion_num : INSTRACT_PART_MAX;
    uint32_t v = t.v_partion_num < INSTRACT_PART_MAX ? t.v_partion_num : INSTRACT_PART_MAX;
    req->pipe = pipe;
    req->chn_num = chn_num;
    // Partitions are numbered row by row. With h = 2 and v = 2, index 3 is row 1, column 1. If h
    // is 0 the loop below does not run, so the division by h never happens.
    req->part_num = static_cast<uint16_t>(h * v);
    for (uint32_t k = 0; k < h * v; ++k) {
        const InstractPartition &part = t.part[k / h][k % h];
        // The bounded count is kept in the request and used again below, so the loop that maps DMA
        // buffers stays within the array.
        uint16_t n = part.slice_num < INSTRACT_SLICE_MAX ? part.slice_num : INSTRACT_SLICE_MAX;
        req->slice_num[k] = n;
        KZ_ISP_LOG_INFO("partition idx:%d, slice_num:%d, v_idx:%d, h_idx:%d\n", static_cast<int>(k), n,
                        static_cast<int>(k / h), static_cast<int>(k % h));
        KZ_ISP_LOG_INFO("partition w:%d, h:%d, padding:%d,%d,%d,%d\n", part.width, part.height, part.padding[0],
                        part.padding[1], part.padding[2], part.padding[3]);
        for (uint16_t s = 0; s < n; ++s)
            KZ_ISP_LOG_INFO("slice %d: height:%d\n", s, part.slice[s].slice_height);
    }
    KZ_ISP_LOG_INFO("v_partion_num, %d, h_partion_num: %d, sync:0x%x, 0x%x\n", static_cast<int>(v),
                    static_cast<int>(h), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec->itp_sync_mcode)),
                    static_cast<uint32_t>(rec->itp_sync_phy_addr));
    memcpy(&req->param, rec, sizeof(req->param));
    if (vregIoctl(ISP_VREG_CMD_CREATE, req.get()) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] io ctrl CREATE failed\n", static_cast<int>(pipe));
        return -1;
    }
    std::unique_ptr<PipeCtx> p(new PipeCtx);
    // Sized to the whole context so that a word index can be used directly as an index into maps.
    p->maps.resize(VREG_CTX_WORDS);
    p->size = req->ctx_size;
    isp_pipe_chn_arg undo = {pipe, chn_num};
    // Gives the driver its context back and leaves nothing mapped.
    auto fail = [&](const char *what, uint32_t i, uint32_t x) {
        // The message reads the context, so it has to come before unmapAll. The mappings go before
        // the driver is told to destroy the memory behind them.
        KZ_ISP_LOG_ERR("usr ctx  pipe [%d] %s:%d mmmap failed,add:0x%x, size:%d\n", static_cast<int>(pipe), what,
                       static_cast<int>(i), p->w ? p->w[x] : 0u, p->w ? static_cast<int>(p->w[x + 1]) : 0);
        unmapAll(p.get());
        vregIoctl(ISP_VREG_CMD_DESTROY, &undo);
        return -1;
    };
    // The size is tested before mapping: a context shorter than VREG_CTX_BYTES would put some of
    // the word indexes used below outside the mapping.
    if (req->ctx_size < VREG_CTX_BYTES ||
        !(p->w = static_cast<uint32_t *>(KZ_SYS_Mmap(req->ctx_phys, req->ctx_size)))) {
        KZ_ISP_LOG_ERR("usr ctx [%d] mmap failed\n", static_cast<int>(pipe));
        p->w = nullptr;
        vregIoctl(ISP_VREG_CMD_DESTROY, &undo);
        return -1;
    }
    p->w[VREG_CTX_SIZE_WORD] = req->ctx_size;
    // Only the channels asked for get a shadow. Later accesses to a higher channel find a null
    // buffer and are refused.
    for (uint32_t c = 0; c < chn_num; ++c)
        if (!mapBuf(p.get(), VREG_IFE_SHADOW(c), VREG_IFE_SHADOW_STRIDE, true))
            return fail("ife vreg chn", c, VREG_IFE_SHADOW(c));
    if (!mapBuf(p.get(), VREG_ITP_SHADOW, 1, true))
        return fail("itp vreg", 0, VREG_ITP_SHADOW);

    // Shadows start as the hardware is.
    volatile uint32_t *win = kz_hal_io_ctx()->isp_base;
    // Without a register window the copy is skipped and the shadows keep the contents the driver
    // delivered.
    if (win) {
        for (uint32_t c = 0; c < chn_num; ++c) {
            uint8_t *sh = buf(p.get(), VREG_IFE_SHADOW(c));
            uint32_t shSize = p->w[VREG_IFE_SHADOW(c) + 1];
            for (uint32_t m = 0; m < VREG_IFE_MOD_NUM; ++m) {
                const VregModDesc &d = g_table.mod[m];
                if (m == 15) {
                    // The value of the module's first register is spread over 5584 words, 22336
                    // bytes, of the shadow. The general loop then writes the module's own
                    // registers over the start of that area, so this step has to come first.
                    uint32_t first = kz_reg_load(&win[d.first / 4]);
                    for (uint32_t i = 0; i < 5584 && d.first + 4 * i + 4 <= shSize; ++i)
                        memcpy(sh + d.first + 4 * i, &first, 4);
                }
                // Stops at the end of the module or of the shadow, whichever comes first. The + 4
                // makes sure the whole word fits.
                for (uint32_t i = 0; i < d.size / 4 && d.first + 4 * i + 4 <= shSize; ++i) {
                    uint32_t v2 = kz_reg_load(&win[d.first / 4 + i]);
                    memcpy(sh + d.first + 4 * i, &v2, 4);
                }
            }
        }
        uint8_t *sh = buf(p.get(), VREG_ITP_SHADOW);
        uint32_t shSize = p->w[VREG_ITP_SHADOW + 1];
        for (uint32_t m = 0; m < VREG_ITP_MOD_NUM; ++m) {
            const VregModDesc &d = g_table.mod[VREG_IFE_MOD_NUM + m];
            for (uint32_t i = 0; i < d.size / 4 && d.first + 4 * i + 4 <= shSize; ++i) {
                // In the window the ITP registers lie VREG_ITP_BASE higher, while the shadow
                // starts at the first ITP offset. The base is therefore added for the read only.
                uint32_t v2 = kz_reg_load(&win[(VREG_ITP_BASE + d.first) / 4 + i]);
                memcpy(sh + d.first + 4 * i, &v2, 4);
            }
        }
    }

    for (uint32_t c = 0; c < chn_num; ++c) {
        for (uint32_t m = 0; m < VREG_IFE_REG_MODS; ++m) {
            if (!mapBuf(p.get(), VREG_IFE_SEQ(c, m), VREG_IFE_MOD_STRIDE, true))
                return fail("ife cmd seq", m, VREG_IFE_SEQ(c, m));
            if (!mapBuf(p.get(), VREG_IFE_MAP(c, m), VREG_IFE_MOD_STRIDE, true))
                return fail("ife addr map", m, VREG_IFE_MAP(c, m));
            // Two increment tables for each module: writes go into one while the other has been
            // handed to the driver.
            for (uint32_t tt = 0; tt < 2; ++tt)
                if (!mapBuf(p.get(), VREG_IFE_INC(c, tt, m), VREG_IFE_MOD_STRIDE, true))
                    return fail("ife inc table", m, VREG_IFE_INC(c, tt, m));
        }
        for (uint32_t k = 0; k < VREG_IFE_DMA_MODS; ++k) {
            if (!mapBuf(p.get(), VREG_IFE_DMA_INFO(c, k), VREG_DMA_STRIDE, true))
                return fail("ife dma info", k, VREG_IFE_DMA_INFO(c, k));
            if (!mapBuf(p.get(), VREG_IFE_DMA_MAP(c, k), VREG_DMA_STRIDE, true))
                return fail("ife dma map", k, VREG_IFE_DMA_MAP(c, k));
        }
    }
    // The bounded partition count from the request limits these loops, the same value the driver
    // was given.
    uint32_t parts = req->part_num;
    for (uint32_t j = 0; j < VREG_ITP_REG_MODS; ++j)
        for (uint32_t q = 0; q < parts; ++q) {
            if (!mapBuf(p.get(), VREG_ITP_SEQ(j, q), VREG_ITP_MOD_STRIDE, true))
                return fail("itp cmd seq", j, VREG_ITP_SEQ(j, q));
            if (!mapBuf(p.get(), VREG_ITP_MAP(j, q), VREG_ITP_MOD_STRIDE, true))
                return fail("itp addr map", j, VREG_ITP_MAP(j, q));
            for (uint32_t tt = 0; tt < 2; ++tt)
                if (!mapBuf(p.get(), VREG_ITP_INC(tt, j, q), VREG_ITP_MOD_STRIDE, true))
                    return fail("itp inc table", j, VREG_ITP_INC(tt, j, q));
        }
    for (uint32_t k = 0; k < VREG_ITP_DMA_MODS; ++k)
        for (uint32_t q = 0; q < parts; ++q)
            for (uint32_t s = 0; s < req->slice_num[q]; ++s) {
                if (!mapBuf(p.get(), VREG_ITP_DMA_INFO(k, q, s), VREG_ITP_DMA_STRIDE, true))
                    return fail("itp dma info", k, VREG_ITP_DMA_INFO(k, q, s));
                if (!mapBuf(p.get(), VREG_ITP_DMA_MAP(k, q, s), VREG_ITP_DMA_STRIDE, true))
                    return fail("itp dma map", k, VREG_ITP_DMA_MAP(k, q, s));
            }
    // From here on the pipe is visible to reads and writes. Earlier returns leave the table entry
    // null, and p frees the object.
    g_pipes[pipe] = p.release();
    return 0;
}

int32_t VREG_IO_DESTORY(uint32_t pipe, uint32_t chn_num) {
    PipeCtx *p = pipeCtx(pipe);
    if (!p) {
        KZ_ISP_LOG_ERR("isp_pipe_usr_ctx is not creat [%d]\n", static_cast<int>(pipe));
        return -1;
    }
    // Mappings are dropped before the driver destroys the context, and the table entry is cleared
    // so later accesses are refused. A driver failure is only logged, since nothing is left on
    // this side to keep.
    unmapAll(p);
    delete p;
    g_pipes[pipe] = nullptr;
    isp_pipe_chn_arg rec = {pipe, chn_num};
    if (vregIoctl(ISP_VREG_CMD_DESTROY, &rec) != 0)
        KZ_ISP_LOG_ERR(" pipe [%d] chn_num:%d, io ctrl destory failed\n", static_cast<int>(pipe),
                       static_cast<int>(chn_num));
    return 0;
}

// Here the second field of the record is a single channel index, while VREG_IO_CREATE and
// VREG_IO_DESTORY send the number of channels in it.
int32_t _IFE_VREG_IO_PIPE_INIT(uint32_t pipe, uint32_t chn) {
    isp_pipe_chn_arg rec = {pipe, chn};
    if (vregIoctl(ISP_VREG_CMD_IFE_PIPE_INIT, &rec) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] io ctrl trig ife cmd dma failed\n", static_cast<int>(pipe));
        return -1;
    }
    return 0;
}

// A channel that fails is logged and the rest are still tried. The result is 0 either way.
int32_t _IFE_VREG_IO_PIPE_INIT_CHNS(uint32_t pipe, uint32_t chn_num) {
    for (uint32_t c = 0; c < chn_num; ++c)
        _IFE_VREG_IO_PIPE_INIT(pipe, c);
    return 0;
}

// Expects the initial register writes of these channels to be in place already, as it asks the
// driver to send their command sequences.
int32_t VREG_IO_PIPE_IFE_INIT_FINISH(uint32_t pipe, uint32_t chn_num) {
    if (pipe >= VREG_PIPE_NUM || chn_num > VREG_CHN_NUM) {
        KZ_ISP_LOG_ERR("pipe is invalid [%d], chan:%d\n", static_cast<int>(pipe), static_cast<int>(chn_num));
        return -1;
    }
    _IFE_VREG_IO_PIPE_INIT_CHNS(pipe, chn_num);
    printf("ISP IFE INIT done.\n");
    // Flushed at once so that the line shows up even when stdout is a pipe or a file and would be
    // buffered.
    fflush(stdout);
    return 0;
}

int32_t VREG_IO_PIPE_ITP_INIT_FINISH(uint32_t pipe) {
    uint32_t rec = pipe;
    if (vregIoctl(ISP_VREG_CMD_ITP_PIPE_INIT, &rec) != 0)
        KZ_ISP_LOG_ERR(" pipe [%d] io ctrl trig itp cmd dma failed\n", static_cast<int>(pipe));
    printf("ISP ITP INIT done.\n");
    fflush(stdout);
    return 0;
}

int32_t VREG_IO_PIPE_IFE_DEINIT(uint32_t pipe, uint32_t chn_num) {
    if (pipe >= VREG_PIPE_NUM || chn_num > VREG_CHN_NUM) {
        KZ_ISP_LOG_ERR("pipe is invalid [%d], chan:%d\n", static_cast<int>(pipe), static_cast<int>(chn_num));
        return -1;
    }
    // Every channel is tried, even after one fails, and failures show only in the log.
    for (uint32_t c = 0; c < chn_num; ++c) {
        isp_pipe_chn_arg rec = {pipe, c};
        if (vregIoctl(ISP_VREG_CMD_IFE_PIPE_DEINIT, &rec) != 0)
            KZ_ISP_LOG_ERR(" pipe [%d] io ctrl ife deinit failed\n", static_cast<int>(pipe));
    }
    printf("ISP IFE DEINIT done.\n");
    fflush(stdout);
    return 0;
}

int32_t VREG_IO_PIPE_ITP_DEINIT(uint32_t pipe) {
    uint32_t rec = pipe;
    if (vregIoctl(ISP_VREG_CMD_ITP_PIPE_DEINIT, &rec) != 0)
        KZ_ISP_LOG_ERR(" pipe [%d] io ctrl itp deinit failed\n", static_cast<int>(pipe));
    printf("ISP ITP DEINIT done.\n");
    fflush(stdout);
    return 0;
}

// Stores the value in the channel's shadow, then records it for the hardware in one of three ways.
// DMA modules have their command info built before the start and patched after it. Register
// modules go to the initial sequence before the start and to the selected increment table after
// it.
int32_t ISP_IFE_VREG_IO_WRITE32(uint32_t pipe, uint32_t chn, uint32_t off, uint32_t value) {
    if (off % 4) {
        KZ_ISP_LOG_ERR("addr is not align 4\n");
        return -1;
    }
    if (pipe >= VREG_PIPE_NUM || chn >= VREG_CHN_NUM) {
        KZ_ISP_LOG_ERR("pipe is invalid [%d], chan:%d\n", static_cast<int>(pipe), static_cast<int>(chn));
        return -1;
    }
    if (off > VREG_IFE_MAX_OFF) {
        KZ_ISP_LOG_ERR("0x%08x : 0x%08x not update.\n", off, value);
        return -1;
    }
    PipeCtx *p = pipeCtx(pipe);
    uint8_t *sh = p ? buf(p, VREG_IFE_SHADOW(chn)) : nullptr;
    // The offset is bounded above, so off + 4 cannot wrap. The shadow's real size is checked too,
    // as it comes from the driver and not from VREG_IFE_MAX_OFF.
    if (!sh || off + 4 > p->w[VREG_IFE_SHADOW(chn) + 1]) {
        KZ_ISP_LOG_ERR("isp_ife_vreg pipe:%d, chn:%d, is invalid.\n", static_cast<int>(pipe), static_cast<int>(chn));
        return -1;
    }
    bool started = p->w[VREG_IFE_STARTED(chn)] != 0;
    const VregModDesc *d = ifeModule(off);
    if (!d) {
        if (started)
            KZ_ISP_LOG_ERR(" ife module pipe:%d, chn:%d, could not select, offset:0x%x.\n", static_cast<int>(pipe),
                           static_cast<int>(chn), off);
        else
            KZ_ISP_LOG_ERR(" ife module could not select, offset:0x%x.\n", off);
        return -1;
    }
    // The idx comes from the driver's table and is used below to compute positions in the context,
    // so it is bounded first.
    if (d->idx >= VREG_IFE_MOD_NUM) {
        KZ_ISP_LOG_ERR(" ife module was not value, pmode_reg->idx:%d, offset:0x%x,max mod:%d\n",
                       static_cast<int>(d->idx), off, VREG_IFE_MOD_NUM);
        return -1;
    }
    // slotOf runs on a copy just to prove that the offset has a slot. It must pass before the
    // shadow is touched, and the copy protects value, which slotOf may set to 0.
    uint32_t value0 = value, slot;
    if (!slotOf(*d, off, value0, slot)) {
        KZ_ISP_LOG_ERR(" ife module could not select, offset:0x%x.\n", off);
        return -1;
    }
    memcpy(sh + off, &value, 4);
    VregIncEntry reg = {off, value};
    uint8_t *b = bytes(p);
    if (d->idx >= VREG_IFE_REG_MODS) {
        // DMA modules follow the register modules in idx, so the first of them is k = 0.
        uint32_t k = d->idx - VREG_IFE_REG_MODS;
        uint8_t *flags = b + VREG_IFE_DMA_FLAGS(chn, k);
        uint8_t *info = buf(p, VREG_IFE_DMA_INFO(chn, k)), *map = buf(p, VREG_IFE_DMA_MAP(chn, k));
        if (started)
            return dmaPatch(info, map, flags, *d, off, value, "ife");
        // Both flags are set while the command info is being built. After the start dmaPatch sets
        // just the second.
        flags[0] = flags[1] = 1;
        return VREG_IO_WRITE32_CMD_BUF_INIT(info, map, d, &reg);
    }
    if (!started) {
        b[VREG_IFE_INIT_FLAG(chn, d->idx)] = 1;
        return VREG_IO_WRITE32_CMD_BUF_INIT(buf(p, VREG_IFE_SEQ(chn, d->idx)), buf(p, VREG_IFE_MAP(chn, d->idx)), d,
                                            &reg);
    }
    // Tells which of the two increment tables takes writes now. IFE_VREG_IO_INC_REG_USER_CFG flips
    // it after each hand-over, and values above 1 would select a table that does not exist.
    uint32_t sel = b[VREG_IFE_INC_SEL(chn)];
    if (sel > 1) {
        KZ_ISP_LOG_ERR(" pipe:%d, chn:%d cur_cfg_list_sel:%d, is not valid, inc cfg table switch value unexpect "
                       "value\n",
                       static_cast<int>(pipe), static_cast<int>(chn), static_cast<int>(sel));
        return -1;
    }
    uint8_t *tbl = buf(p, VREG_IFE_INC(chn, sel, d->idx));
    if (!tbl) {
        KZ_ISP_LOG_ERR("isp_inc_cfg_reg_set pipe:%d  chn:%d is invalid, isp_ife_inc_cfg_set[%d], module:idx:%d\n",
                       static_cast<int>(pipe), static_cast<int>(chn), static_cast<int>(sel), static_cast<int>(d->idx));
        return -1;
    }
    return incWrite(tbl, *d, off, value, "ife", pipe, chn, sel);
}

// Answers from the shadow, never from the hardware. A misaligned offset or a missing shadow gives
// 0xFFFFFFFF and an offset out of range gives 0. Either can also be a real register value, so the
// result alone does not prove an error.
uint32_t ISP_IFE_VREG_IO_READ32(uint32_t pipe, uint32_t chn, uint32_t off) {
    if (off % 4) {
        KZ_ISP_LOG_ERR("addr is not align 4\n");
        return 0xFFFFFFFFu;
    }
    PipeCtx *p = pipeCtx(pipe);
    uint8_t *sh = p && chn < VREG_CHN_NUM ? buf(p, VREG_IFE_SHADOW(chn)) : nullptr;
    if (!sh) {
        KZ_ISP_LOG_ERR("isp_ife_vreg pipe:%d, chn:%d, is invalid.\n", static_cast<int>(pipe), static_cast<int>(chn));
        return 0xFFFFFFFFu;
    }
    if (off > VREG_IFE_MAX_OFF || off + 4 > p->w[VREG_IFE_SHADOW(chn) + 1]) {
        KZ_ISP_LOG_ERR("pipe:%d, chn:%d, 0x%08x ignore.\n", static_cast<int>(pipe), static_cast<int>(chn), off);
        return 0;
    }
    uint32_t v;
    memcpy(&v, sh + off, 4);
    return v;
}

// Works like ISP_IFE_VREG_IO_WRITE32, but the target buffers are chosen by partition, and for DMA
// modules by slice as well. The offset includes VREG_ITP_BASE, while everything stored uses the
// offset relative to it.
int32_t ISP_ITP_VREG_IO_WRITE32(uint32_t pipe, const IspTileIdx *tile, uint32_t off, uint32_t value) {
    if (off % 4) {
        KZ_ISP_LOG_ERR("addr is not align 4\n");
        return -1;
    }
    if (pipe >= VREG_PIPE_NUM) {
        KZ_ISP_LOG_ERR("pipe is invalid [%d]\n", static_cast<int>(pipe));
        return -1;
    }
    // An offset below the base wraps to a huge number, base - 4 for instance to 0xFFFFFFFC, so the
    // single test against the maximum catches both ends.
    uint32_t rel = off - VREG_ITP_BASE;
    if (rel > VREG_ITP_MAX_OFF) {
        KZ_ISP_LOG_ERR("0x%08x : 0x%08x not update.\n", off, value);
        return -1;
    }
    if (!tile) {
        KZ_ISP_LOG_ERR(" input param ptile_idx is null \n");
        return -1;
    }
    PipeCtx *p = pipeCtx(pipe);
    uint8_t *sh = p ? buf(p, VREG_ITP_SHADOW) : nullptr;
    if (!sh || rel + 4 > p->w[VREG_ITP_SHADOW + 1]) {
        KZ_ISP_LOG_ERR("isp_itp_vreg is invalid.\n");
        return -1;
    }
    uint8_t *b = bytes(p);
    uint16_t parts;
    memcpy(&parts, b + VREG_PART_COUNT, 2);
    uint16_t slices = 0;
    // The partition is bounded before its slice count is read, so a wild tile index never reads
    // outside the count array.
    if (tile->partition < VREG_PART_NUM)
        memcpy(&slices, b + VREG_SLICE_COUNT(tile->partition), 2);
    // A slice count of 0 is taken as 1, so slice 0 alone is accepted for such a partition.
    if (tile->partition >= parts || tile->slice >= (slices ? slices : 1)) {
        KZ_ISP_LOG_ERR(" itp tile %d/%d is invalid, partitions:%d\n", tile->partition, tile->slice, parts);
        return -1;
    }
    bool started = p->w[VREG_ITP_STARTED] != 0;
    const VregModDesc *d = itpModule(rel);
    if (!d) {
        KZ_ISP_LOG_ERR(" itp module could not select, offset:0x%x.\n", off);
        return -1;
    }
    if (d->idx >= VREG_ITP_MOD_NUM) {
        KZ_ISP_LOG_ERR(" itp module was not value, pmode_reg->idx:%d, offset:0x%x,max mod:%d\n",
                       static_cast<int>(d->idx), off, VREG_ITP_MOD_NUM);
        return -1;
    }
    uint32_t value0 = value, slot;
    if (!slotOf(*d, rel, value0, slot)) {
        KZ_ISP_LOG_ERR(" itp module could not select, offset:0x%x.\n", off);
        return -1;
    }
    // The shadow is shared by all tiles of the pipe, so a write for one partition replaces the
    // value read back for every other.
    memcpy(sh + rel, &value, 4);
    VregIncEntry reg = {rel, value};
    uint32_t q = tile->partition;
    if (d->idx >= VREG_ITP_REG_MODS) {
        uint32_t k = d->idx - VREG_ITP_REG_MODS;
        uint8_t *flags = b + VREG_ITP_DMA_FLAGS(k);
        uint8_t *info = buf(p, VREG_ITP_DMA_INFO(k, q, tile->slice));
        uint8_t *map = buf(p, VREG_ITP_DMA_MAP(k, q, tile->slice));
        if (started)
            return dmaPatch(info, map, flags, *d, rel, value, "itp");
        flags[0] = flags[1] = 1;
        return VREG_IO_WRITE32_CMD_BUF_INIT(info, map, d, &reg);
    }
    if (!started) {
        b[VREG_ITP_INIT_FLAG(d->idx)] = 1;
        return VREG_IO_WRITE32_CMD_BUF_INIT(buf(p, VREG_ITP_SEQ(d->idx, q)), buf(p, VREG_ITP_MAP(d->idx, q)), d,
                                            &reg);
    }
    uint32_t sel = b[VREG_ITP_INC_SEL];
    if (sel > 1) {
        KZ_ISP_LOG_ERR(" pipe:%d, cur_cfg_list_sel:%d, is not valid, inc cfg table switch value unexpect value\n",
                       static_cast<int>(pipe), static_cast<int>(sel));
        return -1;
    }
    uint8_t *tbl = buf(p, VREG_ITP_INC(sel, d->idx, q));
    if (!tbl) {
        KZ_ISP_LOG_ERR("isp_inc_cfg_reg_set pipe:%d is invalid, isp_itp_inc_cfg_set[%d], module:idx:%d\n",
                       static_cast<int>(pipe), static_cast<int>(sel), static_cast<int>(d->idx));
        return -1;
    }
    return incWrite(tbl, *d, rel, value, "itp", pipe, q, sel);
}

// The tile is ignored because a pipe has a single ITP shadow: the result is the last value written
// for any tile. Error results follow ISP_IFE_VREG_IO_READ32.
uint32_t ISP_ITP_VREG_IO_READ32(uint32_t pipe, const IspTileIdx *tile, uint32_t off) {
    (void)tile;
    if (off % 4) {
        KZ_ISP_LOG_ERR("addr is not align 4\n");
        return 0xFFFFFFFFu;
    }
    PipeCtx *p = pipeCtx(pipe);
    uint8_t *sh = p ? buf(p, VREG_ITP_SHADOW) : nullptr;
    if (!sh) {
        KZ_ISP_LOG_ERR("isp_itp_vreg is invalid.\n");
        return 0xFFFFFFFFu;
    }
    uint32_t rel = off - VREG_ITP_BASE;
    if (rel > VREG_ITP_MAX_OFF || rel + 4 > p->w[VREG_ITP_SHADOW + 1]) {
        KZ_ISP_LOG_ERR("0x%08x ignore.\n", off);
        return 0;
    }
    uint32_t v;
    memcpy(&v, sh + rel, 4);
    return v;
}

// Hands the writes gathered since the last call to the driver, once per frame and channel. On
// success new writes go to the other table. With nothing waiting the driver is not called and the
// selection stays.
int32_t IFE_VREG_IO_INC_REG_USER_CFG(uint32_t pipe, uint32_t chn) {
    PipeCtx *p = pipeCtx(pipe);
    if (!p || chn >= VREG_CHN_NUM) {
        KZ_ISP_LOG_ERR(" inc reg usr ctx pipe:%d was not valid\n", static_cast<int>(pipe));
        return -1;
    }
    uint8_t *b = bytes(p);
    uint32_t sel = b[VREG_IFE_INC_SEL(chn)];
    if (sel > 1) {
        KZ_ISP_LOG_ERR(" pipe:%d, chn:%d cur_cfg_list_sel:%d, is not valid\n", static_cast<int>(pipe),
                       static_cast<int>(chn), static_cast<int>(sel));
        return -1;
    }
    bool pending = false;
    for (uint32_t m = 0; m < VREG_IFE_REG_MODS; ++m) {
        uint8_t *tbl = buf(p, VREG_IFE_INC(chn, sel, m));
        if (!tbl) {
            KZ_ISP_LOG_ERR("IFE INC CFG: pinc_cfg_info is invalid. IFE mod[%d] cur_cfg_list_sel = %d\n",
                           static_cast<int>(m), static_cast<int>(sel));
            return -1;
        }
        // The loop goes on after the first waiting table, so a missing one is found whatever its
        // position.
        pending = pending || reinterpret_cast<uint32_t *>(tbl)[0] != 0;
    }
    if (!pending)
        return 0;
    isp_vreg_inc_arg rec = {pipe, chn, sel};
    if (vregIoctl(ISP_VREG_CMD_IFE_INC_CFG, &rec) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] io ctrl ife switch ping pong failed\n", static_cast<int>(pipe));
        return -1;
    }
    // Flipped only after the driver accepted the table: 0 becomes 1 and 1 becomes 0. After a
    // failure the selection stays, so the waiting entries remain in the table and go out with the
    // next successful call.
    b[VREG_IFE_INC_SEL(chn)] = static_cast<uint8_t>(sel ^ 1u);
    return 0;
}

// The ITP hand-over covers all partitions of the pipe at once, with a single selector for them
// all, so a waiting write in one partition switches the tables of every partition.
int32_t ITP_VREG_IO_INC_REG_USER_CFG(uint32_t pipe) {
    PipeCtx *p = pipeCtx(pipe);
    if (!p) {
        KZ_ISP_LOG_ERR(" inc reg usr ctx pipe:%d was not valid\n", static_cast<int>(pipe));
        return -1;
    }
    uint8_t *b = bytes(p);
    uint32_t sel = b[VREG_ITP_INC_SEL];
    if (sel > 1) {
        KZ_ISP_LOG_ERR(" pipe:%d, cur_cfg_list_sel:%d, is not valid\n", static_cast<int>(pipe), static_cast<int>(sel));
        return -1;
    }
    uint16_t parts;
    memcpy(&parts, b + VREG_PART_COUNT, 2);
    // The count comes from the shared context, so it is limited before it is used to index the
    // tables.
    if (parts > VREG_PART_NUM)
        parts = VREG_PART_NUM;
    bool pending = false;
    for (uint32_t j = 0; j < VREG_ITP_REG_MODS; ++j)
        for (uint32_t q = 0; q < parts; ++q) {
            uint8_t *tbl = buf(p, VREG_ITP_INC(sel, j, q));
            if (!tbl) {
                KZ_ISP_LOG_ERR("ITP INC CFG: pinc_cfg_info is invalid. ITP mod[%d] cur_cfg_list_sel = %d\n",
                               static_cast<int>(j), static_cast<int>(sel));
                return -1;
            }
            pending = pending || reinterpret_cast<uint32_t *>(tbl)[0] != 0;
        }
    if (!pending)
        return 0;
    // The channel field is 0 because ITP tables belong to the pipe and not to a channel.
    isp_vreg_inc_arg rec = {pipe, 0, sel};
    if (vregIoctl(ISP_VREG_CMD_ITP_INC_CFG, &rec) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] io ctrl itp switch ping pong failed\n", static_cast<int>(pipe));
        return -1;
    }
    b[VREG_ITP_INC_SEL] = static_cast<uint8_t>(sel ^ 1u);
    return 0;
}

} // extern "C"
