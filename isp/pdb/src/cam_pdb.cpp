// The camera parameter database.
#include <string.h>
#include <mutex>

#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_sys.h"

// The upper bound is inclusive and there is no lower test, so callers pass count - 1 and an
// unsigned value. With a count of 4, index 3 passes and 4 is refused. A failure returns from the
// enclosing function, which must therefore return an error code. The argument is expanded more
// than once, so it should have no side effects.
#define CHECK_RANGE(v, hi)                                                                                   \
    do {                                                                                                     \
        if ((v) > (hi)) {                                                                                    \
            KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n",          \
                           static_cast<int>(v), 0, static_cast<int>(hi));                                    \
            return KZ_ISP_ERR_RANGE;                                                                         \
        }                                                                                                    \
    } while (0)

// Takes a plain pointer or a whole condition such as g_pdb && g_pdb->pPipe[pipe], and returns from
// the enclosing function when it is false.
#define CHECK_PTR(p)                                                                                         \
    do {                                                                                                     \
        if (!(p)) {                                                                                          \
            KZ_ISP_LOG_ERR("Error: handle is invalid\n");                                                    \
            return KZ_ISP_ERR_NULL;                                                                          \
        }                                                                                                    \
    } while (0)

// A slot reached through its accessor: an index out of range is refused as
// such, any other failure (no database, no record) is 4112.
#define GET_SLOT(accessor, idx, var)                                                                         \
    do {                                                                                                     \
        uint32_t got_ = accessor((idx), &(var));                                                             \
        if (got_ == KZ_ISP_ERR_RANGE)                                                                        \
            return got_;                                                                                     \
        if (got_ != 0) {                                                                                     \
            KZ_ISP_LOG_ERR("Error [%x]: %s\n", KZ_CAM_PDB_ERR_GET, "cam pdb get failed");                   \
            return KZ_CAM_PDB_ERR_GET;                                                                       \
        }                                                                                                    \
    } while (0)

namespace {

// Null until kz_cam_pdb_init succeeds and null again after kz_cam_pdb_deinit, so the null test
// doubles as the test for an initialised database. The fixed tables lie inside this block, while
// pipe and channel records are separate allocations that it only points to.
cam_pdb_t *g_pdb;
// The physical addresses are kept beside the virtual ones because KZ_SYS_MemFree needs both to
// release a block.
uint64_t g_pdbPhys;
// Indexed like g_pdb->pPipe and g_pdb->pChn. An entry has meaning only while the matching record
// pointer is set; createRecord and destroyRecord change the two together.
uint64_t g_pipePhys[KZ_CAM_PDB_PIPES];
uint64_t g_chnPhys[KZ_CAM_PDB_PIPES];

// The database's own format maps (20 comes back as 3, unlike the ISP's).
uint32_t commToPriv(uint32_t fmt) {
    // Several public formats share one private value, so the mapping loses information: 1 and 2
    // both become 21, 3 and 4 both become 20. An unknown format is logged and stored as 0 and does
    // not make the calling setter fail.
    switch (fmt) {
    case 1:
    case 2: return 21;
    case 3:
    case 4: return 20;
    case 16: return 8;
    case 17: return 10;
    case 18: return 12;
    case 19: return 14;
    case 20: return 16;
    default:
        KZ_ISP_LOG_ERR("comm not support this data type: %d\n", static_cast<int>(fmt));
        return 0;
    }
}

// Inverse of commToPriv as far as one exists. Where two public formats were merged the lower one
// comes back: format 2 is stored as 21 and read as 1, format 4 is stored as 20 and read as 3. A
// record that was never set holds 0, which is logged and returned as 0.
uint32_t privToComm(uint32_t fmt) {
    switch (fmt) {
    case 8: return 16;
    case 10: return 17;
    case 12: return 18;
    case 14: return 19;
    case 16: return 20;
    case 20: return 3;
    case 21: return 1;
    default:
        KZ_ISP_LOG_ERR("priv not support this data type: %d\n", static_cast<int>(fmt));
        return 0;
    }
}

// Pipe control flags: public byte, bit and pipe record word, both ways.
struct CtrlBit {
    uint8_t byte, bit, word;
};
// These flags go both ways: kz_cam_pdb_set_pipe_ctrl writes the word and kz_cam_pdb_get_pipe_ctrl
// rebuilds the bit from it. The order of words does not always follow the order of bits, for
// example byte 1 bit 0 is word 81 and bit 1 is word 80, so the table cannot be replaced by
// arithmetic.
const CtrlBit kCtrlBits[] = {
    {0, 0, 60}, {0, 1, 62}, {0, 2, 63}, {0, 3, 64}, {0, 4, 65}, {0, 5, 67}, {0, 6, 78}, {0, 7, 79},
    {1, 0, 81}, {1, 1, 80}, {1, 2, 82}, {1, 3, 83}, {1, 4, 85}, {1, 5, 86}, {1, 6, 87}, {1, 7, 89},
    {2, 0, 90}, {2, 1, 91}, {2, 2, 92}, {2, 3, 93}, {2, 4, 94}, {2, 5, 95}, {2, 6, 97}, {2, 7, 96},
    {3, 0, 100}, {3, 1, 99}, {3, 2, 98},
};
// Bits of byte 3 that are only set.
const CtrlBit kCtrlSetOnly[] = {{3, 4, 72}, {3, 4, 73}, {3, 5, 104}, {3, 6, 105}, {3, 7, 75}};
// Words with a fixed value that no caller chooses. Together with the two bit tables, these lists
// cover words 60 to 105 without a gap, so one set call rewrites that whole block and leaves no
// stale word in it.
const uint8_t kCtrlOnes[] = {68, 77, 84, 87, 101, 102, 103};
const uint8_t kCtrlZeros[] = {61, 66, 69, 70, 71, 74, 76, 88};

// The tables number words from the start of the pipe record, while nCtrl begins at
// KZ_CAM_PDB_CTRL_FIRST, hence the subtraction. A word below that constant would wrap to a huge
// index, so table entries must not go under it.
uint32_t &ctrlWord(isp_pipe_pdb_t *p, uint32_t word) { return p->nCtrl[word - KZ_CAM_PDB_CTRL_FIRST]; }

// Shared lookup for the tables stored inside the database block. The accessors pass a null table
// when there is no database, which is why g_pdb is tested before the table is indexed. The result
// points at the live entry and not at a copy.
template <typename T>
uint32_t slot(T *table, uint32_t idx, uint32_t count, T **out) {
    if (!g_pdb) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return KZ_ISP_ERR_NULL;
    }
    // This comes after the database test, so without a database even a bad index yields the null
    // error, which GET_SLOT then turns into KZ_CAM_PDB_ERR_GET.
    CHECK_RANGE(idx, count - 1);
    CHECK_PTR(out);
    *out = &table[idx];
    return 0;
}

// A pipe or channel record pointer; a record not created is missing.
template <typename T>
uint32_t recordSlot(T *const *table, uint32_t idx, T **out) {
    // Must precede the read of table[idx], since the table argument is null when the database is
    // absent.
    if (!g_pdb) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return KZ_ISP_ERR_NULL;
    }
    CHECK_RANGE(idx, KZ_CAM_PDB_PIPES - 1);
    CHECK_PTR(out);
    // The index is valid here but kz_cam_pdb_pipe_create or kz_cam_pdb_chn_create has not been
    // called for it, or the record has since been destroyed.
    if (!table[idx]) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return KZ_ISP_ERR_NULL;
    }
    *out = table[idx];
    return 0;
}

// Allocates a zeroed record and publishes it in the table, or clears the one already there. The
// pointer and physical address are stored only after the allocation has succeeded and been zeroed,
// so a failure leaves the slot empty and the call can be repeated.
template <typename T>
uint32_t createRecord(T **table, uint64_t *phys, uint32_t idx, const char *name) {
    CHECK_RANGE(idx, KZ_CAM_PDB_PIPES - 1);
    if (!g_pdb) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return KZ_ISP_ERR_NULL;
    }
    // Creating twice does not allocate twice: the same block is wiped and kept, so pointers and
    // physical addresses handed out earlier still refer to it, but its settings are gone.
    if (table[idx]) {
        memset(table[idx], 0, sizeof(T));
        return 0;
    }
    void *vir = nullptr;
    uint64_t pa = 0;
    // A zero return with a null address is treated as a failure too, because the memset below
    // writes through it.
    if (KZ_SYS_MemAllocCached(&pa, &vir, sizeof(T), 0, name) != 0 || !vir) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", KZ_CAM_PDB_ERR_MALLOC, "cam pdb malloc failed");
        return KZ_CAM_PDB_ERR_MALLOC;
    }
    memset(vir, 0, sizeof(T));
    table[idx] = static_cast<T *>(vir);
    phys[idx] = pa;
    return 0;
}

// Can be repeated: a missing database or record counts as already destroyed and returns 0. Only an
// index out of range is an error.
template <typename T>
uint32_t destroyRecord(T **table, uint64_t *phys, uint32_t idx) {
    CHECK_RANGE(idx, KZ_CAM_PDB_PIPES - 1);
    if (!g_pdb || !table[idx])
        return 0;
    KZ_SYS_MemFree(phys[idx], table[idx]);
    // Clearing the pointer makes later lookups report a missing record and lets createRecord
    // allocate afresh. Pointers that callers obtained earlier from the handle getters are dangling
    // from here on.
    table[idx] = nullptr;
    phys[idx] = 0;
    return 0;
}

// Wipes a record in place and keeps its memory. Unlike createRecord it does not make a missing
// record; that case ends as KZ_CAM_PDB_ERR_GET.
template <typename T>
uint32_t resetRecord(T *const *table, uint32_t idx) {
    T *rec = nullptr;
    // The lambda captures the table so that recordSlot takes the two-argument form GET_SLOT calls.
    // Its commas all sit inside parentheses, so the preprocessor still sees a single macro
    // argument.
    GET_SLOT([table](uint32_t i, T **o) { return recordSlot(table, i, o); }, idx, rec);
    memset(rec, 0, sizeof(T));
    return 0;
}

} // namespace

extern "C" {

// ---- life cycle --------------------------------------------------------

uint32_t kz_cam_pdb_init(void) {
    // A second call succeeds without touching the existing database, so settings already stored
    // survive it.
    if (g_pdb)
        return 0;
    void *vir = nullptr;
    uint64_t pa = 0;
    if (KZ_SYS_MemAllocCached(&pa, &vir, sizeof(cam_pdb_t), 0, "cam_pdb_t") != 0 || !vir) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", KZ_CAM_PDB_ERR_MALLOC, "cam pdb malloc failed");
        return KZ_CAM_PDB_ERR_MALLOC;
    }
    // Zero is the meaningful starting state: record pointers are null, meaning not created, and
    // the bEnable, bValid and bPending flags are off.
    memset(vir, 0, sizeof(cam_pdb_t));
    g_pdb = static_cast<cam_pdb_t *>(vir);
    g_pdbPhys = pa;
    return 0;
}

uint32_t kz_cam_pdb_deinit(void) {
    if (!g_pdb)
        return 0;
    // The records go first, because their addresses are held in the database block that is freed
    // next. Destroying a slot that was never created does nothing, so the loop need not know which
    // ones exist.
    for (uint32_t p = 0; p < KZ_CAM_PDB_PIPES; ++p) {
        destroyRecord(g_pdb->pPipe, g_pipePhys, p);
        destroyRecord(g_pdb->pChn, g_chnPhys, p);
    }
    KZ_SYS_MemFree(g_pdbPhys, g_pdb);
    g_pdb = nullptr;
    g_pdbPhys = 0;
    return 0;
}

uint32_t kz_cam_pdb_pipe_create(uint32_t pipe) {
    // The null table passed without a database is never dereferenced, since createRecord tests
    // g_pdb before it looks at the slot.
    return createRecord(g_pdb ? g_pdb->pPipe : nullptr, g_pipePhys, pipe, "isp_pipe_pdb_t");
}
uint32_t kz_cam_pdb_pipe_destory(uint32_t pipe) {
    return destroyRecord(g_pdb ? g_pdb->pPipe : nullptr, g_pipePhys, pipe);
}
uint32_t kz_cam_pdb_pipe_reset(uint32_t pipe) { return resetRecord(g_pdb ? g_pdb->pPipe : nullptr, pipe); }
uint32_t kz_cam_pdb_chn_create(uint32_t pipe) {
    return createRecord(g_pdb ? g_pdb->pChn : nullptr, g_chnPhys, pipe, "isp_chn_pdb_t");
}
uint32_t kz_cam_pdb_chn_destory(uint32_t pipe) { return destroyRecord(g_pdb ? g_pdb->pChn : nullptr, g_chnPhys, pipe); }
uint32_t kz_cam_pdb_chn_reset(uint32_t pipe) { return resetRecord(g_pdb ? g_pdb->pChn : nullptr, pipe); }

uint32_t kz_cam_pdb_get_paddr(uint64_t *paddr) {
    CHECK_PTR(paddr);
    CHECK_PTR(g_pdb);
    *paddr = g_pdbPhys;
    return 0;
}

uint32_t kz_cam_pdb_get_pipe_paddr(uint32_t pipe, uint64_t *paddr) {
    CHECK_RANGE(pipe, KZ_CAM_PDB_PIPES - 1);
    CHECK_PTR(paddr);
    // The record must exist, otherwise the stored address would be 0 or belong to nothing.
    CHECK_PTR(g_pdb && g_pdb->pPipe[pipe]);
    *paddr = g_pipePhys[pipe];
    return 0;
}

uint32_t kz_cam_pdb_get_chn_paddr(uint32_t pipe, uint64_t *paddr) {
    CHECK_RANGE(pipe, KZ_CAM_PDB_PIPES - 1);
    CHECK_PTR(paddr);
    CHECK_PTR(g_pdb && g_pdb->pChn[pipe]);
    *paddr = g_chnPhys[pipe] & 0xFFFFFFFFu;
    return 0;
}

// ---- slot accessors ------------------------------------------------------

uint32_t kz_cam_get_sns_pdb_handle(uint32_t sns, isp_sns_pdb_t **out) {
    // The conditional avoids reading through a null g_pdb while the arguments are built; slot
    // itself then reports the missing database.
    return slot(g_pdb ? g_pdb->tSns : nullptr, sns, KZ_CAM_PDB_SNS, out);
}
uint32_t kz_cam_get_dev_pdb_handle(uint32_t dev, isp_dev_pdb_t **out) {
    return slot(g_pdb ? g_pdb->tDev : nullptr, dev, KZ_CAM_PDB_DEVS, out);
}
uint32_t kz_cam_get_vout_pdb_handle(uint32_t vout, isp_vout_pdb_t **out) {
    return slot(g_pdb ? g_pdb->tVout : nullptr, vout, KZ_CAM_PDB_VOUTS, out);
}
uint32_t kz_cam_get_rxtx_pdb_handle(uint32_t dev, isp_rxtx_pdb_t **out) {
    return slot(g_pdb ? g_pdb->tRxTx : nullptr, dev, KZ_CAM_PDB_RXTX, out);
}
uint32_t kz_cam_get_pipe_pdb_handle(uint32_t pipe, isp_pipe_pdb_t **out) {
    // Fails until the pipe record has been created, unlike the table accessors, whose entries
    // exist as soon as the database does.
    return recordSlot(g_pdb ? g_pdb->pPipe : nullptr, pipe, out);
}
uint32_t kz_cam_get_chn_pdb_handle(uint32_t pipe, isp_chn_pdb_t **out) {
    return recordSlot(g_pdb ? g_pdb->pChn : nullptr, pipe, out);
}
uint32_t kz_cam_get_idrc_pdb_handle(uint32_t idx, isp_idrc_pdb_t **out) {
    return slot(g_pdb ? g_pdb->tIdrc : nullptr, idx, KZ_CAM_PDB_IDRC, out);
}
uint32_t kz_cam_get_dev_bind_handle(uint32_t dev, isp_dev_bind_pdb_t **out) {
    return slot(g_pdb ? g_pdb->tDevBind : nullptr, dev, KZ_CAM_PDB_BINDS, out);
}
uint32_t kz_cam_get_ife_bind_handle(uint32_t ife, isp_ife_bind_pdb_t **out) {
    return slot(g_pdb ? g_pdb->tIfeBind : nullptr, ife, KZ_CAM_PDB_IFE, out);
}
uint32_t kz_cam_get_3a_stat_handle(uint32_t pipe, isp_3a_stat_pdb_t **out) {
    return slot(g_pdb ? g_pdb->t3aStat : nullptr, pipe, KZ_CAM_PDB_3A, out);
}

// ---- sensors -------------------------------------------------------------

uint32_t kz_cam_pdb_set_sns_attr(uint32_t sns, const KZ_VIN_SNS_ATTR_T *attr) {
    CHECK_PTR(attr);
    isp_sns_pdb_t *r;
    GET_SLOT(kz_cam_get_sns_pdb_handle, sns, r);
    r->nWidth = attr->nWidth;
    r->nHeight = attr->nHeight;
    r->nFrameRate = attr->nFrameRate;
    r->eRawType = attr->eRawType;
    r->eSnsMode = attr->eSnsMode;
    r->eMasterSlaveSel = attr->eMasterSlaveSel;
    r->eBayerPattern = attr->eBayerPattern;
    r->bTestPatternEnable = attr->bTestPatternEnable;
    r->eSnsHcgLcg = attr->eSnsHcgLcg;
    // Marks the entry as filled in. The getters here do not test it, so reading a sensor that was
    // never set succeeds and gives zeros.
    r->bValid = 1;
    return 0;
}

uint32_t kz_cam_pdb_get_sns_attr(uint32_t sns, KZ_VIN_SNS_ATTR_T *attr) {
    CHECK_PTR(attr);
    isp_sns_pdb_t *r;
    GET_SLOT(kz_cam_get_sns_pdb_handle, sns, r);
    attr->nWidth = r->nWidth;
    attr->nHeight = r->nHeight;
    attr->nFrameRate = r->nFrameRate;
    attr->eRawType = r->eRawType;
    attr->eSnsMode = r->eSnsMode;
    attr->eMasterSlaveSel = r->eMasterSlaveSel;
    attr->eBayerPattern = r->eBayerPattern;
    attr->bTestPatternEnable = r->bTestPatternEnable;
    attr->eSnsHcgLcg = r->eSnsHcgLcg;
    return 0;
}

// Hands out the live entry for reading or writing in place. It stays valid until kz_cam_pdb_deinit
// frees the database.
uint32_t kz_cam_pdb_get_sns_attr_inner(uint32_t sns, isp_sns_pdb_t **out) {
    CHECK_PTR(out);
    GET_SLOT(kz_cam_get_sns_pdb_handle, sns, *out);
    return 0;
}

// The clock fields are separate from the sensor attributes: kz_cam_pdb_set_sns_attr leaves them
// alone and this call does not set bValid, so the two can be called in either order.
uint32_t kz_cam_pdb_set_mclk(uint32_t sns, uint8_t clk, uint32_t freq) {
    isp_sns_pdb_t *r;
    GET_SLOT(kz_cam_get_sns_pdb_handle, sns, r);
    r->nClkIdx = clk;
    r->nClkFreq = freq;
    return 0;
}

// ---- devices -------------------------------------------------------------

uint32_t kz_cam_pdb_set_rxtx_attr(uint32_t dev, const KZ_VIN_DEV_ATTR_T *attr) {
    CHECK_PTR(attr);
    isp_rxtx_pdb_t *r;
    GET_SLOT(kz_cam_get_rxtx_pdb_handle, dev, r);
    // The transmit type feeds the size calculation below and, in bypass, also selects the bit
    // depth.
    int32_t type = kz_isp_glb_fmt_to_tx_fmt(static_cast<int32_t>(attr->ePixelFmt));
    KZ_CSI2TX_UPT_PARAM_T upt{};
    upt.u32Width = attr->tDevImgRgn.nWidth;
    upt.u32Height = attr->tDevImgRgn.nHeight;
    upt.u32TxType = static_cast<uint32_t>(type);
    // Called before the bypass test, but its result matters only without bypass: a failed
    // calculation does not stop a bypass setup.
    uint32_t ret = kz_isp_sif_csi2tx_cal_upt_param(&upt);
    // In bypass the image keeps its own size and the real depth of its format: type 2 gives 12
    // bits and type 5 gives 21. A type outside 0 to 5 is logged and falls back to 8 bits, and the
    // call still succeeds.
    if (attr->bIspBypass) {
        static const uint32_t kBits[] = {8, 10, 12, 14, 16, 21};
        uint32_t bits = 8;
        if (type >= 0 && type <= 5)
            bits = kBits[type];
        else
            KZ_ISP_LOG_WARN("not support this tx type %d.\n", type);
        r->nWidth = attr->tDevImgRgn.nWidth;
        r->nHeight = attr->tDevImgRgn.nHeight;
        r->nDataBits = bits;
        return 0;
    }
    // Nothing has been written yet, so a failed calculation leaves the previous record in place.
    if (ret != 0)
        return ret;
    // Outside bypass the link carries the recalculated size in 8-bit units, whatever the depth of
    // the pixel format.
    r->nWidth = upt.u32UptWidth;
    r->nHeight = upt.u32UptHeight;
    r->nDataBits = 8;
    return 0;
}

// Returns a snapshot, in contrast to the inner variant below, which exposes the record itself.
uint32_t kz_cam_pdb_get_rxtx_attr(uint32_t dev, isp_rxtx_pdb_t *out) {
    CHECK_PTR(out);
    isp_rxtx_pdb_t *r;
    GET_SLOT(kz_cam_get_rxtx_pdb_handle, dev, r);
    *out = *r;
    return 0;
}

uint32_t kz_cam_pdb_get_rxtx_attr_inner(uint32_t dev, isp_rxtx_pdb_t **out) {
    CHECK_PTR(out);
    GET_SLOT(kz_cam_get_rxtx_pdb_handle, dev, *out);
    return 0;
}

namespace {
// Recursive: a setup that holds it may read records through the getters.
std::recursive_mutex g_devMu;
} // namespace

// Lets a caller hold the device lock across several calls. Each lock needs its own unlock from the
// same thread; because the mutex is recursive, a holder can still call functions here that take it
// themselves.
void kz_cam_pdb_dev_lock(void) { g_devMu.lock(); }
void kz_cam_pdb_dev_unlock(void) { g_devMu.unlock(); }

uint32_t kz_cam_pdb_set_dev_attr(uint32_t dev, const KZ_VIN_DEV_ATTR_T *attr) {
    CHECK_PTR(attr);
    isp_dev_pdb_t *r;
    GET_SLOT(kz_cam_get_dev_pdb_handle, dev, r);
    // Held until return, so kz_cam_pdb_get_dev_attr cannot see a half-written record.
    std::lock_guard<std::recursive_mutex> held(g_devMu);
    // Work mode 1 also needs the transmit record. It is filled first so that a refusal returns
    // before any field of the device record has changed.
    if (attr->eDevWorkMode == 1) {
        uint32_t ret = kz_cam_pdb_set_rxtx_attr(dev, attr);
        if (ret != 0)
            return ret;
    }
    r->eDevWorkMode = static_cast<uint8_t>(attr->eDevWorkMode);
    r->bHMirror = static_cast<uint8_t>(attr->bHMirror);
    r->eSkipFrame = static_cast<uint8_t>(attr->eSkipFrame);
    // Collapses the sensor mode into a flag: modes 0 and 1 give 0, mode 2 and above give 1. The
    // full mode is kept separately in eSnsMode.
    r->bHdr = attr->eSnsMode >= 2;
    r->bDolSplit = static_cast<uint8_t>(attr->bDolSplit);
    r->nDevId = dev;
    r->eSnsType = attr->eSnsType;
    r->bImgDataEnable = attr->bImgDataEnable;
    r->nStartX = attr->tDevImgRgn.nStartX;
    r->nStartY = attr->tDevImgRgn.nStartY;
    r->nWidth = attr->tDevImgRgn.nWidth;
    r->nHeight = attr->tDevImgRgn.nHeight;
    // Holds the private format value and not the public one, for example 17 is stored as 10. An
    // unsupported format is stored as 0 and the setter still returns 0.
    r->nRawBits = commToPriv(attr->ePixelFmt);
    r->eSnsMode = attr->eSnsMode;
    r->eBayerPattern = attr->eBayerPattern;
    r->eSnsGainMode = attr->eSnsGainMode;
    r->eSnsOutputMode = attr->eSnsOutputMode;
    r->bNonImgEnable = attr->bNonImgEnable;
    // With non-image data off, the size and format are skipped and the record keeps its earlier
    // values. This also spares commToPriv an unused format that it would log as unsupported.
    if (attr->bNonImgEnable) {
        r->nNonImgWidth = attr->nNonImgWidth;
        r->nNonImgHeight = attr->nNonImgHeight;
        r->nNonImgRawBits = commToPriv(attr->eNonPixelFmt);
    }
    r->nNonImgDT = attr->nNonImgDT;
    r->nNonImgVC = attr->nNonImgVC;
    r->bIspBypass = attr->bIspBypass;
    r->eLineInfoMode = static_cast<uint8_t>(attr->tIntfAttr.eLineInfoMode);
    // Masks and set values are interleaved, each cut to 16 bits: pair k goes to entries 2k and 2k
    // + 1, so pair 1 fills entries 2 and 3.
    for (int k = 0; k < 4; ++k) {
        r->nLineInfo[2 * k] = static_cast<uint16_t>(attr->tIntfAttr.nLineInfoMask[k]);
        r->nLineInfo[2 * k + 1] = static_cast<uint16_t>(attr->tIntfAttr.nLineInfoSet[k]);
    }
    // The interface attributes are also kept byte for byte, so the getter can return them
    // unchanged without undoing the 16-bit cut above. Clearing first leaves no old bytes behind if
    // the destination is larger than the structure; it must never be smaller.
    memset(r->nIntfAttr, 0, sizeof(r->nIntfAttr));
    memcpy(r->nIntfAttr, &attr->tIntfAttr, sizeof(attr->tIntfAttr));
    return 0;
}

uint32_t kz_cam_pdb_get_dev_attr(uint32_t dev, KZ_VIN_DEV_ATTR_T *attr) {
    CHECK_PTR(attr);
    isp_dev_pdb_t *r;
    GET_SLOT(kz_cam_get_dev_pdb_handle, dev, r);
    std::lock_guard<std::recursive_mutex> held(g_devMu);
    attr->eDevWorkMode = r->eDevWorkMode;
    attr->bImgDataEnable = r->bImgDataEnable;
    attr->eSnsType = r->eSnsType;
    attr->eSnsMode = r->eSnsMode;
    attr->eSnsGainMode = r->eSnsGainMode;
    attr->eBayerPattern = r->eBayerPattern;
    // Returns the lowest public format that shares the private value, so the result can differ
    // from the one set.
    attr->ePixelFmt = privToComm(r->nRawBits);
    attr->tDevImgRgn.nStartX = r->nStartX;
    attr->tDevImgRgn.nStartY = r->nStartY;
    attr->tDevImgRgn.nWidth = r->nWidth;
    attr->tDevImgRgn.nHeight = r->nHeight;
    attr->bHMirror = r->bHMirror;
    attr->bDolSplit = r->bDolSplit;
    attr->eSkipFrame = r->eSkipFrame;
    attr->eSnsOutputMode = r->eSnsOutputMode;
    memcpy(&attr->tIntfAttr, r->nIntfAttr, sizeof(attr->tIntfAttr));
    attr->bNonImgEnable = r->bNonImgEnable;
    // With non-image data off, the caller's size and format fields are left as they were, so a
    // caller should not read them without checking bNonImgEnable.
    if (r->bNonImgEnable) {
        attr->nNonImgWidth = r->nNonImgWidth;
        attr->nNonImgHeight = r->nNonImgHeight;
        attr->eNonPixelFmt = privToComm(r->nNonImgRawBits);
    }
    attr->nNonImgDT = r->nNonImgDT;
    attr->nNonImgVC = r->nNonImgVC;
    attr->bIspBypass = r->bIspBypass;
    return 0;
}

// The pointer is used after this call has returned, and no lock is held by then. A caller that
// needs the fields to agree with each other can hold kz_cam_pdb_dev_lock meanwhile, which keeps
// kz_cam_pdb_set_dev_attr out.
uint32_t kz_cam_pdb_get_dev_attr_inner(uint32_t dev, isp_dev_pdb_t **out) {
    CHECK_PTR(out);
    GET_SLOT(kz_cam_get_dev_pdb_handle, dev, *out);
    return 0;
}

// The mode is the return value itself, so a failed lookup arrives by the same route as an error
// code and callers must tell the two apart.
uint32_t kz_cam_pdb_get_work_mode(uint32_t dev) {
    isp_dev_pdb_t *r;
    GET_SLOT(kz_cam_get_dev_pdb_handle, dev, r);
    return r->eDevWorkMode;
}

uint32_t kz_cam_pdb_set_vout_attr(uint32_t vout, const kz_cam_vout_attr_t *attr) {
    CHECK_PTR(attr);
    isp_vout_pdb_t *r;
    GET_SLOT(kz_cam_get_vout_pdb_handle, vout, r);
    r->nMode = attr->nMode;
    r->nWord0 = attr->nWord0;
    // The second public word lands in word 4 of the record; the getter reverses this. Words of the
    // record that are not named here keep their contents.
    r->nWord4 = attr->nWord1;
    return 0;
}

uint32_t kz_cam_pdb_get_vout_attr(uint32_t vout, kz_cam_vout_attr_t *attr) {
    CHECK_PTR(attr);
    isp_vout_pdb_t *r;
    GET_SLOT(kz_cam_get_vout_pdb_handle, vout, r);
    attr->nMode = r->nMode;
    attr->nWord0 = r->nWord0;
    attr->nWord1 = r->nWord4;
    return 0;
}

// Replaces the whole record, including the words that kz_cam_pdb_set_vout_attr does not touch.
uint32_t kz_cam_pdb_set_vout_attr_inner(uint32_t vout, const isp_vout_pdb_t *rec) {
    CHECK_PTR(rec);
    isp_vout_pdb_t *r;
    GET_SLOT(kz_cam_get_vout_pdb_handle, vout, r);
    *r = *rec;
    return 0;
}

uint32_t kz_cam_pdb_get_vout_attr_inner(uint32_t vout, isp_vout_pdb_t **out) {
    CHECK_PTR(out);
    GET_SLOT(kz_cam_get_vout_pdb_handle, vout, *out);
    return 0;
}

// Generates a setter and getter for one enable and depth pair in the device record.
// kz_cam_pdb_set_dev_attr does not write these pairs, so they survive a change of device
// attributes.
#define DEV_PAIR_ACCESSORS(setter, getter, field)                                                            \
    uint32_t setter(uint32_t dev, const KZ_VIN_DUMP_ATTR_T *attr) {                                          \
        CHECK_PTR(attr);                                                                                     \
        isp_dev_pdb_t *r;                                                                                    \
        GET_SLOT(kz_cam_get_dev_pdb_handle, dev, r);                                                         \
        r->field.nEnable = attr->bEnable;                                                                    \
        r->field.nDepth = attr->nDepth;                                                                      \
        return 0;                                                                                            \
    }                                                                                                        \
    uint32_t getter(uint32_t dev, KZ_VIN_DUMP_ATTR_T *attr) {                                                \
        CHECK_PTR(attr);                                                                                     \
        isp_dev_pdb_t *r;                                                                                    \
        GET_SLOT(kz_cam_get_dev_pdb_handle, dev, r);                                                         \
        attr->bEnable = r->field.nEnable;                                                                    \
        attr->nDepth = r->field.nDepth;                                                                      \
        return 0;                                                                                            \
    }

DEV_PAIR_ACCESSORS(kz_cam_pdb_set_sns_dump_attr, kz_cam_pdb_get_sns_dump_attr, tSnsDump)
DEV_PAIR_ACCESSORS(kz_cam_pdb_set_sns_non_img_attr, kz_cam_pdb_get_sns_non_img_attr, tNonImg)

// ---- pipes ---------------------------------------------------------------

uint32_t kz_cam_pdb_set_pipe_attr(uint32_t pipe, const KZ_VIN_PIPE_ATTR_T *attr) {
    CHECK_PTR(attr);
    isp_pipe_pdb_t *r;
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);
    r->nWidth = attr->nWidth;
    r->nHeight = attr->nHeight;
    r->eBayerPattern = attr->eBayerPattern;
    // Stored through the same lossy map as the device format, so it reads back with the same
    // merging of formats.
    r->nPrivFmt = commToPriv(attr->ePxlFmt);
    r->nFrameNum = attr->eSnsMode;
    r->ePipeDataSrc = static_cast<uint8_t>(attr->ePipeDataSrc);
    r->eDataFlowType = static_cast<uint8_t>(attr->eDataFlowType);
    r->eDevSource = static_cast<uint8_t>(attr->eDevSource);
    // The same input is stored twice: this 8-bit copy is what kz_cam_pdb_get_pipeid_by_ife_dev
    // searches, while ePreOutput keeps the value for the getter. A change to one has to be made to
    // the other.
    r->nIfeDev = static_cast<uint8_t>(attr->ePreOutput);
    r->ePreOutput = attr->ePreOutput;
    r->ePipeDataSrc2 = static_cast<uint8_t>(attr->ePipeDataSrc);
    r->nReserved = attr->nReserved;
    // Keeps the low six bits and drops the rest: 0xC5 is stored and read back as 0x05.
    r->nModeBits = static_cast<uint8_t>(attr->tBypass & 0x3Fu);
    r->nSrcFrameRate = attr->nSrcFrameRate;
    r->nDstFrameRate = attr->nDstFrameRate;
    r->bValid = 1;
    return 0;
}

// Reads the record without testing bValid: a pipe that was created but never set gives zeros, with
// a logged complaint from privToComm about the format.
uint32_t kz_cam_pdb_get_pipe_attr(uint32_t pipe, KZ_VIN_PIPE_ATTR_T *attr) {
    CHECK_PTR(attr);
    isp_pipe_pdb_t *r;
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);
    attr->nWidth = r->nWidth;
    attr->nHeight = r->nHeight;
    attr->eBayerPattern = r->eBayerPattern;
    attr->ePxlFmt = privToComm(r->nPrivFmt);
    attr->eSnsMode = r->nFrameNum;
    attr->ePipeDataSrc = r->ePipeDataSrc;
    attr->eDataFlowType = r->eDataFlowType;
    attr->eDevSource = r->eDevSource;
    attr->ePreOutput = r->ePreOutput;
    attr->nReserved = r->nReserved;
    attr->tBypass = r->nModeBits;
    attr->nSrcFrameRate = r->nSrcFrameRate;
    attr->nDstFrameRate = r->nDstFrameRate;
    return 0;
}

uint32_t kz_cam_pdb_get_pipe_attr_inner(uint32_t pipe, isp_pipe_pdb_t **out) {
    CHECK_PTR(out);
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, *out);
    return 0;
}

// Generates setters for single fields that kz_cam_pdb_set_pipe_attr does not write, so either may
// be called first. The value is stored as given, without a range check, and the pipe record must
// already exist.
#define PIPE_SETTER(name, type, field)                                                                       \
    uint32_t name(uint32_t pipe, type value) {                                                               \
        isp_pipe_pdb_t *r;                                                                                   \
        GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);                                                       \
        r->field = value;                                                                                    \
        return 0;                                                                                            \
    }

PIPE_SETTER(kz_cam_pdb_set_pipe_attr_fbcdc, uint8_t, nFbcDc)
PIPE_SETTER(kz_cam_pdb_set_pipe_attr_hsk, uint8_t, nHsk)
PIPE_SETTER(kz_cam_pdb_set_pipe_attr_eis, uint8_t, nEis)
PIPE_SETTER(kz_cam_pdb_set_pipe_attr_pfr, uint8_t, nPfr)
PIPE_SETTER(kz_cam_pdb_set_pipe_attr_merge, uint8_t, nMerge)
PIPE_SETTER(kz_cam_pdb_set_pipe_attr_rsl, uint32_t, nRslMode)
PIPE_SETTER(kz_cam_pdb_set_pipe_run_mode, uint32_t, nRunMode)

uint32_t kz_cam_pdb_get_pipe_attr_pfr(uint32_t pipe, uint8_t *value) {
    CHECK_PTR(value);
    isp_pipe_pdb_t *r;
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);
    *value = r->nPfr;
    return 0;
}

// Spreads four packed flag bytes over the control words, one word of 0 or 1 per flag, then writes
// the fixed words. Bit 3 of byte 3 is in no table and is ignored.
uint32_t kz_cam_pdb_set_pipe_ctrl(uint32_t pipe, const uint8_t flags[4]) {
    CHECK_PTR(flags);
    isp_pipe_pdb_t *r;
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);
    for (const CtrlBit &b : kCtrlBits)
        ctrlWord(r, b.word) = (flags[b.byte] >> b.bit) & 1u;
    // One bit may drive several words: byte 3 bit 4 sets both 72 and 73.
    for (const CtrlBit &b : kCtrlSetOnly)
        ctrlWord(r, b.word) = (flags[b.byte] >> b.bit) & 1u;
    // This loop has to come after the bit tables. Word 87 is in both kCtrlBits and kCtrlOnes, so
    // the later write decides and it ends as 1, whatever byte 1 bit 6 held.
    for (uint8_t w : kCtrlOnes)
        ctrlWord(r, w) = 1;
    for (uint8_t w : kCtrlZeros)
        ctrlWord(r, w) = 0;
    return 0;
}

// The array is input as well as output, because the set-only bits are not read from the record.
// The caller must have initialised flags[3].
uint32_t kz_cam_pdb_get_pipe_ctrl(uint32_t pipe, uint8_t flags[4]) {
    CHECK_PTR(flags);
    isp_pipe_pdb_t *r;
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);
    // Bytes 0 to 2 are rebuilt from nothing, but the top five bits of byte 3 pass through from the
    // caller. If flags[3] comes in as 0xF2 and, of words 98 to 100, only word 100 is set, it goes
    // out as 0xF0 | 0x01 = 0xF1.
    uint8_t out[4] = {0, 0, 0, static_cast<uint8_t>(flags[3] & ~0x07u)};
    for (const CtrlBit &b : kCtrlBits)
        if (ctrlWord(r, b.word))
            out[b.byte] |= static_cast<uint8_t>(1u << b.bit);
    memcpy(flags, out, sizeof(out));
    return 0;
}

// Exposes the live control words. Element 0 is word KZ_CAM_PDB_CTRL_FIRST, so the numbers used in
// the tables must be reduced by that constant before indexing.
uint32_t kz_cam_pdb_get_pipe_ctrl_inner(uint32_t pipe, uint32_t **out) {
    CHECK_PTR(out);
    isp_pipe_pdb_t *r;
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);
    *out = r->nCtrl;
    return 0;
}

uint32_t kz_cam_pdb_set_pipe_dump_attr(uint32_t pipe, uint32_t kind, const KZ_VIN_DUMP_ATTR_T *attr) {
    CHECK_PTR(attr);
    // Checked before the pipe is looked up, so a bad kind is a range error even when the pipe
    // record does not exist.
    CHECK_RANGE(kind, KZ_CAM_PDB_DUMPS - 1);
    isp_pipe_pdb_t *r;
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);
    r->tDump[kind].nEnable = attr->bEnable;
    r->tDump[kind].nDepth = attr->nDepth;
    return 0;
}

uint32_t kz_cam_pdb_get_pipe_dump_attr(uint32_t pipe, uint32_t kind, KZ_VIN_DUMP_ATTR_T *attr) {
    CHECK_PTR(attr);
    CHECK_RANGE(kind, KZ_CAM_PDB_DUMPS - 1);
    isp_pipe_pdb_t *r;
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);
    attr->bEnable = r->tDump[kind].nEnable;
    attr->nDepth = r->tDump[kind].nDepth;
    return 0;
}

uint32_t kz_cam_pdb_set_pipe_ife_img_dump_attr(uint32_t pipe, const uint32_t words[3]) {
    CHECK_PTR(words);
    isp_pipe_pdb_t *r;
    GET_SLOT(kz_cam_get_pipe_pdb_handle, pipe, r);
    // The length comes from the record field, because an array parameter is only a pointer and its
    // sizeof would be the pointer's size. The caller must supply at least that many bytes.
    memcpy(r->nIfeImgDump, words, sizeof(r->nIfeImgDump));
    return 0;
}

// ---- channels ------------------------------------------------------------

uint32_t kz_cam_pdb_set_chn_attr(uint32_t pipe, const KZ_VIN_CHN_ATTR_T *attr) {
    CHECK_PTR(attr);
    isp_chn_pdb_t *r;
    GET_SLOT(kz_cam_get_chn_pdb_handle, pipe, r);
    // Writes every channel entry in one go, so a caller changing one channel should read the
    // attributes first and pass the others back.
    for (int c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        const KZ_VIN_CHN_ENTRY_T &in = attr->tChnAttr[c];
        isp_chn_entry_pdb_t &e = r->tChn[c];
        // The sizes are cut to 16 bits without a check: 1920 is kept, while 70000 would be stored
        // as 4464.
        e.nWidthStride = static_cast<uint16_t>(in.nWidthStride);
        e.nWidth = static_cast<uint16_t>(in.nWidth);
        e.nHeight = static_cast<uint16_t>(in.nHeight);
        e.bEnable = in.bEnable;
        e.eImgFormat = in.eImgFormat;
        e.nDepth = in.nDepth;
        // Only channel 0 keeps the reserved word; for the others it is forced to 0 and reads back
        // as 0.
        e.nWord6 = c == 0 ? in.nReserved : 0;
    }
    r->bValid = 1;
    return 0;
}

uint32_t kz_cam_pdb_get_chn_attr(uint32_t pipe, KZ_VIN_CHN_ATTR_T *attr) {
    CHECK_PTR(attr);
    isp_chn_pdb_t *r;
    GET_SLOT(kz_cam_get_chn_pdb_handle, pipe, r);
    for (int c = 0; c < KZ_VIN_MAX_CHN; ++c) {
        const isp_chn_entry_pdb_t &e = r->tChn[c];
        KZ_VIN_CHN_ENTRY_T &out = attr->tChnAttr[c];
        out.bEnable = e.bEnable;
        out.nWidth = e.nWidth;
        out.nHeight = e.nHeight;
        out.nWidthStride = e.nWidthStride;
        out.eImgFormat = e.eImgFormat;
        out.nDepth = e.nDepth;
        out.nReserved = e.nWord6;
    }
    return 0;
}

uint32_t kz_cam_pdb_get_chn_attr_inner(uint32_t pipe, isp_chn_pdb_t **out) {
    CHECK_PTR(out);
    GET_SLOT(kz_cam_get_chn_pdb_handle, pipe, *out);
    return 0;
}

// The mode is kept per channel, apart from the channel entries, so kz_cam_pdb_set_chn_attr does
// not alter it. Resetting or recreating the channel record clears it.
uint32_t kz_cam_pdb_set_daynight_mode(uint32_t pipe, uint32_t chn, uint32_t mode) {
    CHECK_RANGE(chn, KZ_VIN_MAX_CHN - 1);
    isp_chn_pdb_t *r;
    GET_SLOT(kz_cam_get_chn_pdb_handle, pipe, r);
    r->nDayNight[chn] = mode;
    return 0;
}

uint32_t kz_cam_pdb_get_daynight_mode(uint32_t pipe, uint32_t chn, uint32_t *mode) {
    CHECK_PTR(mode);
    CHECK_RANGE(chn, KZ_VIN_MAX_CHN - 1);
    isp_chn_pdb_t *r;
    GET_SLOT(kz_cam_get_chn_pdb_handle, pipe, r);
    *mode = r->nDayNight[chn];
    return 0;
}

// ---- IDRC ----------------------------------------------------------------

uint32_t kz_cam_pdb_set_idrc_attr(uint32_t idx, const kz_cam_idrc_attr_t *attr) {
    CHECK_PTR(attr);
    isp_idrc_pdb_t *r;
    GET_SLOT(kz_cam_get_idrc_pdb_handle, idx, r);
    r->tAttr = *attr;
    // Works as a one-place mailbox: a set raises the flag and a get lowers it. Two sets without a
    // get between them leave only the second to be read.
    r->bPending = 1;
    return 0;
}

// Delivers each stored attribute once. With nothing new it returns 0xFFFFFFFF and leaves the
// caller's structure untouched, so that result means no update and is not a failed lookup.
uint32_t kz_cam_pdb_get_idrc_attr(uint32_t idx, kz_cam_idrc_attr_t *attr) {
    CHECK_PTR(attr);
    isp_idrc_pdb_t *r;
    GET_SLOT(kz_cam_get_idrc_pdb_handle, idx, r);
    if (!r->bPending)
        return static_cast<uint32_t>(-1);
    *attr = r->tAttr;
    r->bPending = 0;
    return 0;
}

// ---- bindings ------------------------------------------------------------

uint32_t kz_cam_pdb_set_dev_bind_attr(uint32_t dev, const KZ_VIN_DEV_BIND_PIPE_T *bind) {
    CHECK_PTR(bind);
    isp_dev_bind_pdb_t *r;
    GET_SLOT(kz_cam_get_dev_bind_handle, dev, r);
    // The same lock guards devices and bindings, so the searches below never meet a list that is
    // half replaced.
    std::lock_guard<std::recursive_mutex> held(g_devMu);
    // Refused before anything is stored: the record stays as it was.
    if (bind->nNum > KZ_CAM_PDB_PIPES) {
        KZ_ISP_LOG_ERR("pipe num %d is out of range \n", static_cast<int>(bind->nNum));
        return KZ_ISP_ERR_RANGE;
    }
    r->bEnable = 1;
    r->nNum = bind->nNum;
    // Every byte 0xFF makes the unused entries 0xFFFFFFFF, which is no valid pipe index. Binding
    // two pipes, 0 and 3, copies 8 bytes over the first two entries and leaves the rest at that
    // marker.
    memset(r->nPipeId, 0xFF, sizeof(r->nPipeId));
    memcpy(r->nPipeId, bind->nPipeId, bind->nNum * sizeof(uint32_t));
    return 0;
}

uint32_t kz_cam_pdb_get_dev_bind_attr(uint32_t dev, KZ_VIN_DEV_BIND_PIPE_T *bind) {
    CHECK_PTR(bind);
    isp_dev_bind_pdb_t *r;
    GET_SLOT(kz_cam_get_dev_bind_handle, dev, r);
    std::lock_guard<std::recursive_mutex> held(g_devMu);
    // A device that was never bound has its own error code, so callers can tell it from a bad
    // index or a missing database.
    if (!r->bEnable) {
        KZ_ISP_LOG_INFO("dev id %d is not enable \n", static_cast<int>(dev));
        return KZ_CAM_PDB_ERR_DEV_UNBOUND;
    }
    bind->nNum = r->nNum;
    // Copies the full array and not just nNum entries, so the caller also receives the 0xFFFFFFFF
    // markers after the bound pipes.
    memcpy(bind->nPipeId, r->nPipeId, sizeof(bind->nPipeId));
    return 0;
}

// Searches the bindings in ascending device order, so if two devices list the same pipe the lower
// device number wins. A pipe that is bound nowhere returns KZ_ISP_ERR_RANGE, the same code as a
// pipe number that is too large.
uint32_t kz_cam_pdb_get_devid_by_pipeid(uint32_t pipe, uint32_t *dev) {
    CHECK_PTR(dev);
    CHECK_RANGE(pipe, KZ_CAM_PDB_PIPES - 1);
    std::lock_guard<std::recursive_mutex> held(g_devMu);
    for (uint32_t d = 0; d < KZ_CAM_PDB_BINDS; ++d) {
        isp_dev_bind_pdb_t *r;
        GET_SLOT(kz_cam_get_dev_bind_handle, d, r);
        if (!r->bEnable)
            continue;
        // Keeps the loop below inside the pipe list. The setter already limits nNum, but the
        // record can also be written through kz_cam_get_dev_bind_handle.
        if (r->nNum > KZ_CAM_PDB_PIPES) {
            KZ_ISP_LOG_ERR("pipe num %d is out of range \n", static_cast<int>(r->nNum));
            return KZ_ISP_ERR_RANGE;
        }
        for (uint32_t k = 0; k < r->nNum; ++k) {
            if (r->nPipeId[k] == pipe) {
                *dev = d;
                return 0;
            }
        }
    }
    return KZ_ISP_ERR_RANGE;
}

// Reports just the first pipe of the list, even if several are bound. A binding made with nNum 0
// gives 0xFFFFFFFF, the marker the setter filled in.
uint32_t kz_cam_pdb_get_pipeid_by_devid(uint32_t dev, uint32_t *pipe) {
    CHECK_PTR(pipe);
    isp_dev_bind_pdb_t *r;
    GET_SLOT(kz_cam_get_dev_bind_handle, dev, r);
    std::lock_guard<std::recursive_mutex> held(g_devMu);
    *pipe = r->nPipeId[0];
    return 0;
}

// Uses 0 and -1 and not the module's error codes, and logs nothing. Pipes are tried in ascending
// order, so the lowest one with a matching nIfeDev is returned.
int32_t kz_cam_pdb_get_pipeid_by_ife_dev(uint32_t ife, uint32_t *pipe) {
    if (!pipe || !g_pdb)
        return -1;
    for (uint32_t p = 0; p < KZ_CAM_PDB_PIPES; ++p) {
        isp_pipe_pdb_t *r = g_pdb->pPipe[p];
        // The pointer test skips pipes that have no record, which is normal here and no reason to
        // stop the search.
        if (r && r->nIfeDev == ife) {
            *pipe = p;
            return 0;
        }
    }
    return -1;
}

uint32_t kz_cam_pdb_set_ife_dev_bind_attr(uint32_t ife, const uint32_t words[14]) {
    CHECK_PTR(words);
    isp_ife_bind_pdb_t *r;
    GET_SLOT(kz_cam_get_ife_bind_handle, ife, r);
    memset(r, 0, sizeof(*r));
    // The words are a raw image of the record, so their layout must match isp_ife_bind_pdb_t and
    // the caller must supply sizeof(*r) bytes.
    memcpy(r, words, sizeof(*r));
    // Must follow the copy: it overrides whatever number the image carried, so that the interrupt
    // lookup below returns the slot's own index.
    r->nIfeDev = static_cast<uint8_t>(ife);
    return 0;
}

int32_t kz_cam_pdb_get_ife_dev_by_irq_bit(uint32_t bit, uint32_t *ife) {
    // A zero mask has to be refused, since (w & 0) == 0 holds for any word and the first entry
    // would match.
    if (!ife || !g_pdb || bit == 0)
        return -1;
    for (uint32_t d = 0; d < KZ_CAM_PDB_IFE; ++d)
        for (uint32_t w : g_pdb->tIfeBind[d].nIrqBits)
            if ((w & bit) == bit) {
                *ife = g_pdb->tIfeBind[d].nIfeDev;
                return 0;
            }
    return -1;
}

// ---- 3A statistics ---------------------------------------------------------

uint32_t kz_cam_pdb_set_3a_stat_cfg(uint32_t pipe, const isp_3a_stat_pdb_t *cfg) {
    CHECK_PTR(cfg);
    isp_3a_stat_pdb_t *r;
    // Follows the same error rule as GET_SLOT, written out so that the log line names the
    // statistics table.
    uint32_t got = kz_cam_get_3a_stat_handle(pipe, &r);
    if (got == KZ_ISP_ERR_RANGE)
        return got;
    if (got != 0) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", KZ_CAM_PDB_ERR_GET, "cam 3a stat pdb get failed");
        return KZ_CAM_PDB_ERR_GET;
    }
    *r = *cfg;
    return 0;
}

// Copies the whole configuration out, so later changes to the record do not reach the caller's
// structure.
uint32_t kz_cam_pdb_get_3a_stat_cfg(uint32_t pipe, isp_3a_stat_pdb_t *cfg) {
    CHECK_PTR(cfg);
    isp_3a_stat_pdb_t *r;
    uint32_t got = kz_cam_get_3a_stat_handle(pipe, &r);
    if (got == KZ_ISP_ERR_RANGE)
        return got;
    if (got != 0) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", KZ_CAM_PDB_ERR_GET, "cam 3a stat pdb get failed");
        return KZ_CAM_PDB_ERR_GET;
    }
    *cfg = *r;
    return 0;
}

// Returns the mode directly, so an error shares the return value with it. Unlike the two functions
// above, a pipe out of range also becomes KZ_CAM_PDB_ERR_GET, which leaves callers one error value
// to compare with.
uint32_t kz_cam_pdb_get_3a_stat_mode(uint32_t pipe) {
    isp_3a_stat_pdb_t *r;
    if (kz_cam_get_3a_stat_handle(pipe, &r) != 0) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", KZ_CAM_PDB_ERR_GET, "cam 3a stat pdb get failed");
        return KZ_CAM_PDB_ERR_GET;
    }
    return r->nMode;
}

} // extern "C"
