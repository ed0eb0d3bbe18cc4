// The ISP parameter database.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_pdb.h"

namespace {

// The per-pipe table: the only pointers, kept in the process.
std::atomic<IspPdbStore *> g_store[KZ_ISP_PDB_PIPES];

// One recursive lock per pipe, made once and kept for the process (a
// copy on another thread may still hold it while the pipe goes away).
std::recursive_mutex *pipeLocks()
{
    // The array is allocated once and never deleted, so no destructor runs at process exit while a
    // thread still holds a lock. The function-local static also makes the first call thread-safe.
    static std::recursive_mutex *locks = new std::recursive_mutex[KZ_ISP_PDB_PIPES];
    return locks;
}

// Holds a pipe's lock for a scope; pipes out of range lock nothing.
class PipeLock {
public:
    // An out-of-range pipe gives a null mutex, so a caller can take the guard before it has
    // checked the pipe. storeOf() then returns null for the same pipe and the caller fails there.
    explicit PipeLock(uint32_t pipe) : m_(pipe < KZ_ISP_PDB_PIPES ? &pipeLocks()[pipe] : nullptr)
    {
        if (m_)
            m_->lock();
    }
    ~PipeLock()
    {
        if (m_)
            m_->unlock();
    }
    // A copy would unlock the same mutex a second time.
    PipeLock(const PipeLock &) = delete;
    PipeLock &operator=(const PipeLock &) = delete;

private:
    std::recursive_mutex *m_;
};

// Null means either a pipe out of range or one without a store. The pointer is only good while the
// pipe's lock is held, because kz_isp_pdb_destory() frees the store under that lock.
IspPdbStore *storeOf(uint32_t pipe)
{
    return pipe < KZ_ISP_PDB_PIPES ? g_store[pipe].load(std::memory_order_acquire) : nullptr;
}

// Declares held_ and st in the caller's own scope, so it can stand only once in a function and not
// as the body of an if. The lock is taken before the pointer is loaded and stays held until the
// function returns, which keeps another thread from freeing the store in between.
#define HANDLE_OR_FAIL(st, pipe, p)                                                                          \
    PipeLock held_(pipe);                                                                                    \
    IspPdbStore *st = storeOf(pipe);                                                                         \
    if (!st || !(p)) {                                                                                       \
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");                                                        \
        return KZ_ISP_ERR_NULL;                                                                              \
    }

// Marks an entry as changed and filled. It takes no lock itself, so callers must hold the pipe's
// lock.
template <class Entry> void raise(Entry *e)
{
    e->updated = 1;
    e->valid = 1;
}

// The common set, get and inner of a module whose region is its entry.
template <class Rec, class Entry> uint32_t setEntry(uint32_t pipe, const Rec *rec, Entry IspPdbStore::*m)
{
    HANDLE_OR_FAIL(st, pipe, rec);
    // Data goes in first and the flags after it, both under one lock, so another thread that takes
    // the lock never sees the flags raised for a half-written entry.
    kz_pdb_copy_in(&(st->*m), rec);
    raise(&(st->*m));
    return 0;
}

// Succeeds for an entry nobody has set, too: the store starts zeroed, and the result does not tell
// whether the entry was ever valid.
template <class Rec, class Entry> uint32_t getEntry(uint32_t pipe, Rec *rec, Entry IspPdbStore::*m)
{
    HANDLE_OR_FAIL(st, pipe, rec);
    kz_pdb_copy_out(rec, &(st->*m));
    return 0;
}

// Hands out a pointer into the live store, not a copy. The lock taken here is released on return,
// so a caller that reads or writes through the pointer should hold kz_isp_pdb_lock() around both
// this call and the use. The pointer dangles once the pipe's store is destroyed. On failure *out
// is left untouched.
template <class Entry> uint32_t innerOf(uint32_t pipe, Entry **out, Entry IspPdbStore::*m)
{
    HANDLE_OR_FAIL(st, pipe, out);
    *out = &(st->*m);
    return 0;
}

// Fetches the camera database's record of the pipe. A failure code and a null record count as the
// same failure, and *rec is null in both cases, so a caller may test the pointer instead of the
// result.
uint32_t pipeRecord(uint32_t pipe, isp_pipe_pdb_t **rec)
{
    *rec = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, rec) != 0 || !*rec) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        *rec = nullptr;
        return KZ_ISP_ERR_NULL;
    }
    return 0;
}

// The AF defaults' FIR coefficient sets and IIR filter.
const uint8_t kAfFir[2][13] = {
    {0x00, 0x26, 0x3F, 0x21, 0x3B, 0xF2, 0xFA, 0xC1, 0xF5, 0xE8, 0x3F, 0x11, 0xD3},
    {0xD0, 0x13, 0xFB, 0x27, 0xFB, 0xD7, 0xE2, 0x26, 0x33, 0xE1, 0xD4, 0xE9, 0xF5},
};
const uint8_t kAfCoring[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 7, 9, 13, 14};
const int32_t kAfIir[10] = {2147, 4295, 2147, 12251, -4459, 13117, -26234, 13117, 25575, -10508};

} // namespace

extern "C" {

// Gives the pipe a zeroed store. Calling it again for a pipe that already has one keeps the store
// and its contents and returns 0.
uint32_t kz_isp_pdb_create(uint32_t pipe)
{
    if (pipe >= KZ_ISP_PDB_PIPES) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(pipe), 0,
                       KZ_ISP_PDB_PIPES - 1);
        return KZ_ISP_ERR_RANGE;
    }
    if (g_store[pipe].load())
        return 0;
    // Zeroed memory means every updated and valid flag starts at 0.
    auto *st = static_cast<IspPdbStore *>(calloc(1, sizeof(IspPdbStore)));
    if (!st) {
        KZ_ISP_LOG_ERR("Error [%x]: %s\n", KZ_ISP_PDB_ERR_MALLOC, "isp pdb malloc failed");
        return KZ_ISP_PDB_ERR_MALLOC;
    }
    IspPdbStore *none = nullptr;
    // No lock is held here, so two threads can both get this far. Only one exchange finds the slot
    // still null; the loser frees its own block and still returns 0, since the pipe now has a
    // store.
    if (!g_store[pipe].compare_exchange_strong(none, st))
        free(st);
    return 0;
}

// The pointer is taken out of the table under the lock, so calls on other threads that hold the
// lock finish before the memory goes, and later ones find null. A second call therefore returns
// the null error. Pointers from the _inner getters are dead afterwards.
uint32_t kz_isp_pdb_destory(uint32_t pipe)
{
    PipeLock held(pipe);
    IspPdbStore *st = pipe < KZ_ISP_PDB_PIPES ? g_store[pipe].exchange(nullptr) : nullptr;
    if (!st) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return KZ_ISP_ERR_NULL;
    }
    free(st);
    return 0;
}

// Clears the contents but keeps the allocation, so pointers from the _inner getters still point
// into the store. The flags and both offset pairs go back to 0 along with the parameters.
uint32_t kz_isp_pdb_reset(uint32_t pipe)
{
    PipeLock held(pipe);
    IspPdbStore *st = storeOf(pipe);
    if (!st) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return KZ_ISP_ERR_NULL;
    }
    memset(st, 0, sizeof *st);
    return 0;
}

// Takes the offsets and region counts from *grid and fills in only the region size, the largest
// even size that fits. For a 1920x1080 frame with no offset and 64x48 regions, 1920/64 gives 30
// and 1080/48 gives 22, so regions are 30x22.
uint32_t kz_isp_calc_3a_grid(uint32_t pipe, IspPdbGrid *grid)
{
    isp_pipe_pdb_t *rec;
    if (!grid || pipeRecord(pipe, &rec) != 0)
        return KZ_ISP_ERR_NULL;
    // Zero counts would divide by zero below, and an offset beyond the frame would make the
    // subtraction go below zero. An offset equal to the frame size passes and gives a region size
    // of 0.
    if (grid->nRegionNumH == 0 || grid->nRegionNumV == 0 || grid->nOffsetH > rec->nWidth ||
        grid->nOffsetV > rec->nHeight) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return KZ_ISP_ERR_NULL;
    }
    // Clearing the lowest bit rounds down to even: 1080 lines over 26 regions give 41, stored as
    // 40.
    grid->nRegionW = static_cast<uint16_t>(((rec->nWidth - grid->nOffsetH) / grid->nRegionNumH) & ~1u);
    grid->nRegionH = static_cast<uint16_t>(((rec->nHeight - grid->nOffsetV) / grid->nRegionNumV) & ~1u);
    return 0;
}

// Runs the checks in order and returns -1 at the first that fails, with a log line for each
// failing value. The frame size comes from the pipe's camera record, so without that record the
// check fails as well. It takes no pipe lock, so a caller passing the stored entry should hold it.
int32_t af_check_param_valid(uint32_t pipe, const AfStatStoredParam *af)
{
    isp_pipe_pdb_t *rec;
    if (!af || pipeRecord(pipe, &rec) != 0)
        return -1;
    const unsigned r = af->nAfStatBayer2YCoeffR, g = af->nAfStatBayer2YCoeffG, b = af->nAfStatBayer2YCoeffB;
    // The three weights must add up to exactly 4095; the defaults do, with 30 + 2726 + 1339.
    if (r + g + b != 4095) {
        KZ_ISP_LOG_ERR("fail to check coeff_sum:%d, coeff_b:%d, coeff_g:%d, coeff_r:%d\n", r + g + b, b, g, r);
        return -1;
    }
    // The factor must be 1 to 3 even when scaling is off. This also bounds the shifts by f - 1
    // further down.
    const unsigned f = af->nAfStatScaleFactor;
    if (f < 1 || f > 3) {
        KZ_ISP_LOG_ERR("fail to check scale factor, scale_factor:%d\n", f);
        return -1;
    }
    const uint32_t offH = af->nAfStatRoiOffsetH, offV = af->nAfStatRoiOffsetV;
    const uint32_t numH = af->nAfStatRoiRegionNumH, numV = af->nAfStatRoiRegionNumV;
    const uint32_t w = af->nAfStatRoiRegionW, h = af->nAfStatRoiRegionH;
    if (offV < 16 || (offV & 1)) {
        KZ_ISP_LOG_ERR("fail to check roi_offset_v\n");
        return -1;
    }
    if (offH < 32 || (offH & 1)) {
        KZ_ISP_LOG_ERR("fail to check roi_offset_h\n");
        return -1;
    }
    // At most 21 regions across, and at most 180 in total by the next check. The default 14 x 12
    // makes 168.
    if (numH >= 22) {
        KZ_ISP_LOG_ERR("fail to check roi_num_h\n");
        return -1;
    }
    if (numH * numV >= 181) {
        KZ_ISP_LOG_ERR("fail to check roi_num_h:%d, roi_num_v:%d\n", numH, numV);
        return -1;
    }
    // The total width of all regions must be a multiple of 4, not the width of each one.
    if ((numH * w) % 4) {
        KZ_ISP_LOG_ERR("fail to check roi_size_h:%d, roi_num_h:%d\n", w, numH);
        return -1;
    }
    // The grid may end exactly on the frame's edge. With the defaults on 1920x1080, 14 * 128 + 128
    // is 1920 and 16 + 88 * 12 is 1072, so both fit.
    if (numH * w + offH > rec->nWidth || offV + h * numV > rec->nHeight) {
        KZ_ISP_LOG_ERR("fail to check hsize:%d, vsize:%d, img_size width:%d, img_size height:%d\n", numH * w + offH,
                       offV + h * numV, rec->nWidth, rec->nHeight);
        return -1;
    }
    // The limits double with each step of the factor. Factor 1 needs width and offset in multiples
    // of 4, an offset of at least 64 and a width of at least 24; factor 2 needs 8, 128 and 48;
    // factor 3 needs 16, 256 and 96. Without scaling the width need only be even and at least 8.
    if (af->nAfStatScaleEnable) {
        const uint32_t mult = 4u << (f - 1), minOff = 64u << (f - 1), minW = 24u << (f - 1);
        if (w % mult || offH % mult || offH < minOff || w < minW) {
            KZ_ISP_LOG_ERR("fail to check scale_factor:%d, scale_enable:%d, roi_size_h:%d, roi_offset_h:%d\n", f,
                           af->nAfStatScaleEnable, w, offH);
            return -1;
        }
    } else if (w < 8 || (w & 1)) {
        KZ_ISP_LOG_ERR("fail to check scale_enable:%d, roi_size_h:%d, roi_offset_h:%d\n", af->nAfStatScaleEnable, w,
                       offH);
        return -1;
    }
    // An odd region height is only logged; the parameters still pass.
    if (h & 1)
        KZ_ISP_LOG_ERR("fal to check roi_size_v:%d\n", h);
    return 0;
}

// Writes the defaults straight into *af, which may be the stored entry, and takes no lock;
// kz_isp_pdb_default() calls it with the lock held. Fields not set here keep their old values. For
// a non-null af the result is 0 even when the final check fails.
uint32_t kz_isp_af_stat_default(uint32_t pipe, AfStatStoredParam *af)
{
    if (!af)
        return KZ_ISP_ERR_NULL;
    af->updated = 1;
    af->valid = 1;
    af->nAfStatEn = 1;
    af->nAfStatBayer2YCoeffR = 30;
    af->nAfStatBayer2YCoeffG = 2726;
    af->nAfStatBayer2YCoeffB = 1339;
    af->nAfStatGammaEnable = 1;
    // Fills 33 points of a 1/2.2 power curve scaled to 16384. Point 8 is 0.25 to the power 1/2.2,
    // about 0.5325, and is stored as 8724. Point 32 comes to 16384 and is capped at 16383.
    for (int i = 0; i <= 32; ++i) {
        double v = floor(16384.0 * pow(i / 32.0, 1.0 / 2.2));
        af->nAfStatGammaLut[i] = static_cast<uint16_t>(v > 16383.0 ? 16383.0 : v);
    }
    af->nAfStatScaleEnable = 1;
    af->nAfStatScaleFactor = 2;
    af->nAfStatRoiOffsetH = 128;
    af->nAfStatRoiOffsetV = 16;
    af->nAfStatRoiRegionNumH = 14;
    af->nAfStatRoiRegionNumV = 12;
    isp_pipe_pdb_t *rec;
    // Without a camera record the region size keeps whatever the entry held before.
    if (pipeRecord(pipe, &rec) == 0) {
        // The 128, 16, 14 and 12 repeat the offsets and counts set above and must change with
        // them. Testing the size first keeps the subtraction from wrapping on a small frame, which
        // gets 0 instead.
        const uint32_t w = rec->nWidth > 128 ? (rec->nWidth - 128) / 14 : 0;
        const uint32_t h = rec->nHeight > 16 ? (rec->nHeight - 16) / 12 : 0;
        // Multiples of 8 satisfy the width rule for scale factor 2, and the height is made even. A
        // frame 1920 wide gives 1792 / 14 = 128. Frames narrower than 800 give less than the 48
        // the check asks for.
        af->nAfStatRoiRegionW = static_cast<uint16_t>(w & ~7u);
        af->nAfStatRoiRegionH = static_cast<uint16_t>(h & ~1u);
        KZ_ISP_LOG_DBG(" roi_grid_w:%d, roi_grid_num_h:%d\n", af->nAfStatRoiRegionW, af->nAfStatRoiRegionNumH);
    }
    memcpy(af->nAfStatCoringLut, kAfCoring, sizeof kAfCoring);
    memcpy(af->nFirCoeff, kAfFir, sizeof kAfFir);
    af->nLimit[0] = 1024;
    af->nLimit[1] = 1024;
    af->nLimit[2] = 2047;
    af->nWord[0] = 512;
    af->nWord[1] = 2176;
    // One reference per filter, so only slot 0 of each list is filled below; the later slots are
    // not cleared.
    af->nVIirRefNum = af->nH1IirRefNum = af->nH2IirRefNum = 1;
    for (AfIirRefStored *e : {&af->tVIirRef[0], &af->tH1IirRef[0], &af->tH2IirRef[0]}) {
        e->nStartFreq = 104858;
        e->nEndFreq = 314573;
        memcpy(e->nRefList, kAfIir, sizeof kAfIir);
    }
    // A failed check is only logged, and the entry stays marked updated and valid.
    if (af_check_param_valid(pipe, af) != 0)
        KZ_ISP_LOG_ERR("af check param invalid.\n");
    return 0;
}

// Fills the AE, AWB and AF statistics entries and leaves the other regions alone. The lock is held
// throughout, so other threads that take it see either none or all of the new defaults.
uint32_t kz_isp_pdb_default(uint32_t pipe)
{
    PipeLock held(pipe);
    IspPdbStore *st = storeOf(pipe);
    if (!st) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return KZ_ISP_ERR_NULL;
    }
    isp_pipe_pdb_t *rec = nullptr;
    // The result needs no check: rec is null on failure, and each use below tests it. The defaults
    // that do not depend on the frame size are then still written.
    pipeRecord(pipe, &rec);

    AeStatStoredParam &ae = st->ae_stat;
    raise(&ae);
    ae.nAeStatEn = 1;
    ae.nAeStatGridRoiOffsetH = 0;
    ae.nAeStatGridRoiOffsetV = 0;
    ae.nAeStatGridRoiRegionNumH = 64;
    ae.nAeStatGridRoiRegionNumV = 48;
    // The 64 and 48 must match the region counts stored just above, as the region size is worked
    // out from this copy.
    IspPdbGrid grid = {0, 0, 64, 48, 0, 0};
    if (rec && kz_isp_calc_3a_grid(pipe, &grid) == 0) {
        ae.nAeStatGridRoiRegionW = grid.nRegionW;
        ae.nAeStatGridRoiRegionH = grid.nRegionH;
    }
    ae.nAeStatRThr = ae.nAeStatBThr = ae.nAeStatGrThr = ae.nAeStatGbThr = 1023;
    if (rec) {
        // A frame number of 1 fills one histogram window, and any other value fills two. With one,
        // the second window keeps its old contents.
        const int windows = rec->nFrameNum != 1 ? 2 : 1;
        for (int k = 0; k < windows; ++k) {
            ae.tAeStatHistRoi[k].nAeStatHistRoiOffsetH = 0;
            ae.tAeStatHistRoi[k].nAeStatHistRoiOffsetV = 0;
            ae.tAeStatHistRoi[k].nAeStatHistRoiWidth = static_cast<uint16_t>(rec->nWidth);
            ae.tAeStatHistRoi[k].nAeStatHistRoiHeight = static_cast<uint16_t>(rec->nHeight);
        }
    }

    AwbStatStoredParam &awb = st->awb_stat;
    raise(&awb);
    awb.nAwbStatEn = 1;
    awb.nAwbStatGridRoiOffsetH = 0;
    awb.nAwbStatGridRoiOffsetV = 0;
    awb.nAwbStatGridRoiRegionNumH = 34;
    awb.nAwbStatGridRoiRegionNumV = 26;
    // The AWB grid is coarser: on 1920x1080, 34x26 regions come out at 56x40.
    grid = IspPdbGrid{0, 0, 34, 26, 0, 0};
    if (rec && kz_isp_calc_3a_grid(pipe, &grid) == 0) {
        awb.nAwbStatGridRoiRegionW = grid.nRegionW;
        awb.nAwbStatGridRoiRegionH = grid.nRegionH;
    }
    awb.nAwbStatRThr = awb.nAwbStatBThr = awb.nAwbStatGrThr = awb.nAwbStatGbThr = 16383;
    for (int i = 0; i < 4; ++i) {
        awb.nAwbStatLowWord[i] = 0;
        awb.nAwbStatHighWord[i] = 16383;
    }

    // The result can be dropped, since the function returns 0 for any non-null entry.
    kz_isp_af_stat_default(pipe, &st->af_stat);
    return 0;
}

// Generates the set, get and get_inner functions of one region. The argument is both the store
// member's name and the suffix of the function names. The parameter types come from pdbRec and
// pdbEntry, which are declared further down, so the macro can only be used after them.
#define PDB_MODULE(mod)                                                                                      \
    uint32_t kz_isp_pdb_set_##mod(uint32_t pipe, const decltype(pdbRec(&IspPdbStore::mod)) *p)                \
    {                                                                                                        \
        return setEntry(pipe, p, &IspPdbStore::mod);                                                         \
    }                                                                                                        \
    uint32_t kz_isp_pdb_get_##mod(uint32_t pipe, decltype(pdbRec(&IspPdbStore::mod)) *p)                      \
    {                                                                                                        \
        return getEntry(pipe, p, &IspPdbStore::mod);                                                         \
    }                                                                                                        \
    uint32_t kz_isp_pdb_get_##mod##_inner(uint32_t pipe, decltype(pdbEntry(&IspPdbStore::mod)) **out)          \
    {                                                                                                        \
        return innerOf(pipe, out, &IspPdbStore::mod);                                                        \
    }

} // extern "C"

// The public record type of each region (for the generated set and get).
namespace {
// Left undefined on purpose of the lookup: a region whose stored type has no REC_OF line fails to
// compile instead of getting a wrong record type.
template <class E> struct RecOf;
#define REC_OF(E, R)                                                                                         \
    template <> struct RecOf<E> {                                                                            \
        using type = R;                                                                                      \
    };
REC_OF(DpcStoredParam, KZ_ISP_IQ_DPC_PARAM_T)
REC_OF(BlcStoredParam, KZ_ISP_IQ_BLC_PARAM_T)
REC_OF(DsStoredParam, KZ_ISP_IQ_DARKSHADING_PARAM_T)
REC_OF(FpnStoredParam, KZ_ISP_IQ_FPN_PARAM_T)
REC_OF(GblStoredParam, KZ_ISP_IQ_GBL_PARAM_T)
REC_OF(CacStoredParam, KZ_ISP_IQ_CAC_PARAM_T)
REC_OF(DemStoredParam, KZ_ISP_IQ_DEMOSAIC_PARAM_T)
REC_OF(Csc0StoredParam, KZ_ISP_IQ_CSC0_PARAM_T)
REC_OF(Csc1StoredParam, KZ_ISP_IQ_CSC1_PARAM_T)
REC_OF(GammaStoredParam, KZ_ISP_IQ_GAMMA_PARAM_T)
REC_OF(WbGainStoredParam, KZ_ISP_IQ_WB_GAIN_PARAM_T)
REC_OF(AeStatStoredParam, KZ_ISP_IQ_AE_STAT_PARAM_T)
REC_OF(AwbStatStoredParam, KZ_ISP_IQ_AWB_STAT_PARAM_T)
REC_OF(AfStatStoredParam, KZ_ISP_IQ_AF_STAT_PARAM_T)
REC_OF(DehazeStoredParam, KZ_ISP_IQ_DEHAZE_PARAM_T)
REC_OF(LceShpStoredParam, KZ_ISP_IQ_SHP_PARAM_T)
REC_OF(LceCsetStoredParam, KZ_ISP_IQ_CSET_PARAM_T)
REC_OF(LceLumaNrStoredParam, KZ_ISP_IQ_LUMA_NR_PARAM_T)
REC_OF(LceYcprocStoredParam, KZ_ISP_IQ_YCPROC_PARAM_T)
REC_OF(LceChromaNrStoredParam, KZ_ISP_IQ_CHROMA_NR_PARAM_T)
#undef REC_OF
template <class E> typename RecOf<E>::type pdbRec(E IspPdbStore::*);
// Like pdbRec, this is declared but has no body. Both appear only inside decltype, where the
// compiler deduces E from the member pointer and nothing is called.
template <class E> E pdbEntry(E IspPdbStore::*);
} // namespace

extern "C" {

// A new plain region needs a store member of this name, a REC_OF line for its stored type and a
// line here. Regions that need more than a copy and both flags are written out by hand below.
PDB_MODULE(blc)
PDB_MODULE(ds)
PDB_MODULE(fpn)
PDB_MODULE(gbl)
PDB_MODULE(dehaze)
PDB_MODULE(cac)
PDB_MODULE(dem)
PDB_MODULE(csc0)
PDB_MODULE(csc1)
PDB_MODULE(gamma)
PDB_MODULE(wb_gain)
PDB_MODULE(ae_stat)
PDB_MODULE(awb_stat)
PDB_MODULE(af_stat)
PDB_MODULE(lce_shp)
PDB_MODULE(lce_cset)
PDB_MODULE(lce_luma_nr)
PDB_MODULE(lce_ycproc)
PDB_MODULE(lce_chroma_nr)
#undef PDB_MODULE

uint32_t kz_isp_pdb_set_dpc(uint32_t pipe, const KZ_ISP_IQ_DPC_PARAM_T *p)
{
    // Same path as the generated setters. A result of 0 also proves p is not null, so the log line
    // may read it.
    uint32_t r = setEntry(pipe, p, &IspPdbStore::dpc);
    if (r == 0)
        KZ_ISP_LOG_DBG(" pipe:%d, nDpcEnable:%d\n", static_cast<int>(pipe), p->nDpcEnable);
    return r;
}
uint32_t kz_isp_pdb_get_dpc(uint32_t pipe, KZ_ISP_IQ_DPC_PARAM_T *p) { return getEntry(pipe, p, &IspPdbStore::dpc); }
uint32_t kz_isp_pdb_get_dpc_inner(uint32_t pipe, DpcStoredParam **out) { return innerOf(pipe, out, &IspPdbStore::dpc); }

// Lens shading: the record whole, flag 0 only.
uint32_t kz_isp_pdb_set_lsc(uint32_t pipe, const KZ_ISP_IQ_LSC_PARAM_T *p)
{
    HANDLE_OR_FAIL(st, pipe, p);
    kz_pdb_copy_in(&st->lsc, p);
    // Writes the one flag directly, because raise() would set valid as well.
    st->lsc.updated = 1;
    return 0;
}
uint32_t kz_isp_pdb_get_lsc(uint32_t pipe, KZ_ISP_IQ_LSC_PARAM_T *p) { return getEntry(pipe, p, &IspPdbStore::lsc); }
uint32_t kz_isp_pdb_get_lsc_inner(uint32_t pipe, LscStoredParam **out) { return innerOf(pipe, out, &IspPdbStore::lsc); }

// RLTM: the stored nHWNum is the derived window count.
uint32_t kz_isp_pdb_set_rltm(uint32_t pipe, const KZ_ISP_IQ_RLTM_PARAM_T *p)
{
    HANDLE_OR_FAIL(st, pipe, p);
    kz_pdb_copy_in(&st->rltm, p);
    // Must follow the copy, or the copy could overwrite the derived count. In mode 0, an
    // nRegionNum of 8 is stored as an nHWNum of 9; other modes get no adjustment here.
    if (p->nMode == 0)
        st->rltm.nHWNum = static_cast<uint8_t>(p->nRegionNum + 1);
    raise(&st->rltm);
    return 0;
}
uint32_t kz_isp_pdb_get_rltm(uint32_t pipe, KZ_ISP_IQ_RLTM_PARAM_T *p) { return getEntry(pipe, p, &IspPdbStore::rltm); }
uint32_t kz_isp_pdb_get_rltm_inner(uint32_t pipe, RltmStoredParam **out) { return innerOf(pipe, out, &IspPdbStore::rltm); }
// Replaces the whole stored entry, flags included, so the caller's own updated and valid values
// take effect and nHWNum is not derived again. memmove allows entry to be the very pointer that
// get_rltm_inner returned.
uint32_t kz_isp_pdb_set_rltm_inner(uint32_t pipe, const RltmStoredParam *entry)
{
    HANDLE_OR_FAIL(st, pipe, entry);
    memmove(&st->rltm, entry, sizeof st->rltm);
    return 0;
}

// Colour correction with the purple-fringe record behind it.
uint32_t kz_isp_pdb_set_clc(uint32_t pipe, const KZ_ISP_IQ_CLC_PARAM_T *p) { return setEntry(pipe, p, &IspPdbStore::clc); }
uint32_t kz_isp_pdb_get_clc(uint32_t pipe, KZ_ISP_IQ_CLC_PARAM_T *p) { return getEntry(pipe, p, &IspPdbStore::clc); }
uint32_t kz_isp_pdb_get_clc_inner(uint32_t pipe, ClcStoredParam **out) { return innerOf(pipe, out, &IspPdbStore::clc); }
// Unlike set_rltm_inner, this raises both flags after the copy, whatever the caller's entry held.
// The copy also replaces the purple-fringe record, which is part of the region.
uint32_t kz_isp_pdb_set_clc_inner(uint32_t pipe, const ClcStoredParam *entry)
{
    HANDLE_OR_FAIL(st, pipe, entry);
    memmove(&st->clc, entry, sizeof st->clc);
    raise(&st->clc);
    return 0;
}
// The record lives inside the colour correction region, so a change is announced through that
// region's flags.
uint32_t kz_isp_pdb_set_pfr(uint32_t pipe, const KZ_ISP_IQ_PFR_PARAM_T *p)
{
    HANDLE_OR_FAIL(st, pipe, p);
    kz_pdb_copy_in(&st->clc.tPfr, p);
    raise(&st->clc);
    return 0;
}
uint32_t kz_isp_pdb_get_pfr(uint32_t pipe, KZ_ISP_IQ_PFR_PARAM_T *p)
{
    HANDLE_OR_FAIL(st, pipe, p);
    kz_pdb_copy_out(p, &st->clc.tPfr);
    return 0;
}
// The pointer leads into the colour correction region, and the locking and lifetime rules of
// innerOf() apply to it.
uint32_t kz_isp_pdb_get_pfr_inner(uint32_t pipe, PfrStoredParam **out)
{
    HANDLE_OR_FAIL(st, pipe, out);
    *out = &st->clc.tPfr;
    return 0;
}

// An ordinary set followed by a debug dump of the caller's record, read only after success has
// shown that p is not null.
uint32_t kz_isp_pdb_set_lce_ycrt(uint32_t pipe, const KZ_ISP_IQ_YCRT_PARAM_T *p)
{
    uint32_t r = setEntry(pipe, p, &IspPdbStore::lce_ycrt);
    if (r == 0) {
        for (int i = 0; i < 2; ++i)
            KZ_ISP_LOG_DBG("nYrt[%d]:%d, nCrt[%d]:%d, Ycrt inputR[%d]:%d, outputR[%d]:%d, nYcrt inputR[%d]:%d, "
                           "outputR[%d]:%d\n",
                           i, p->nYrt[i], i, p->nCrt[i], i, p->tYRange.nYcrtInputRange[i], i,
                           p->tYRange.nYcrtOutputRange[i], i, p->tCbCrRange.nYcrtInputRange[i], i,
                           p->tCbCrRange.nYcrtOutputRange[i]);
    }
    return r;
}
uint32_t kz_isp_pdb_get_lce_ycrt(uint32_t pipe, KZ_ISP_IQ_YCRT_PARAM_T *p)
{
    return getEntry(pipe, p, &IspPdbStore::lce_ycrt);
}
uint32_t kz_isp_pdb_get_lce_ycrt_inner(uint32_t pipe, LceYcrtStoredParam **out)
{
    return innerOf(pipe, out, &IspPdbStore::lce_ycrt);
}

// Replaces only the filter references inside the AF entry. Slots beyond the new counts keep their
// old contents, and the entry's updated and valid flags are not touched here.
uint32_t kz_isp_pdb_set_af_iir_ref_list(uint32_t pipe, const KZ_ISP_IQ_AF_IIR_REF_LIST_T *p)
{
    HANDLE_OR_FAIL(st, pipe, p);
    AfStatStoredParam &af = st->af_stat;
    const uint32_t nv = p->nAfStatVIirRefNum, n1 = p->nAfStatH1IirRefNum, n2 = p->nAfStatH2IirRefNum;
    // Counts above the limit are cut to it, and the loops below run on the stored, clamped counts,
    // so they cannot write past the store's lists.
    af.nVIirRefNum = nv > KZ_ISP_PDB_AF_IIR_REFS ? KZ_ISP_PDB_AF_IIR_REFS : nv;
    af.nH1IirRefNum = n1 > KZ_ISP_PDB_AF_IIR_REFS ? KZ_ISP_PDB_AF_IIR_REFS : n1;
    af.nH2IirRefNum = n2 > KZ_ISP_PDB_AF_IIR_REFS ? KZ_ISP_PDB_AF_IIR_REFS : n2;
    for (uint32_t i = 0; i < af.nVIirRefNum; ++i) {
        af.tVIirRef[i].nStartFreq = p->tAfStatVIirRef[i].nAfStatVIirStartFreq;
        af.tVIirRef[i].nEndFreq = p->tAfStatVIirRef[i].nAfStatVIirEndFreq;
        // The length is that of the stored list, so the caller's list must be at least as long.
        memcpy(af.tVIirRef[i].nRefList, p->tAfStatVIirRef[i].nAfStatVIirRefList, sizeof af.tVIirRef[i].nRefList);
    }
    for (uint32_t i = 0; i < af.nH1IirRefNum; ++i) {
        af.tH1IirRef[i].nStartFreq = p->tAfStatH1IirRef[i].nAfStatH1IirStartFreq;
        af.tH1IirRef[i].nEndFreq = p->tAfStatH1IirRef[i].nAfStatH1IirEndFreq;
        memcpy(af.tH1IirRef[i].nRefList, p->tAfStatH1IirRef[i].nAfStatH1IirRefList, sizeof af.tH1IirRef[i].nRefList);
    }
    for (uint32_t i = 0; i < af.nH2IirRefNum; ++i) {
        af.tH2IirRef[i].nStartFreq = p->tAfStatH2IirRef[i].nAfStatH2IirStartFreq;
        af.tH2IirRef[i].nEndFreq = p->tAfStatH2IirRef[i].nAfStatH2IirEndFreq;
        memcpy(af.tH2IirRef[i].nRefList, p->tAfStatH2IirRef[i].nAfStatH2IirRefList, sizeof af.tH2IirRef[i].nRefList);
    }
    return 0;
}

uint32_t kz_isp_pdb_get_af_iir_ref_list(uint32_t pipe, KZ_ISP_IQ_AF_IIR_REF_LIST_T *p)
{
    HANDLE_OR_FAIL(st, pipe, p);
    const AfStatStoredParam &af = st->af_stat;
    // Clearing first makes the slots beyond each count read as 0 rather than as the caller's old
    // data.
    memset(p, 0, sizeof *p);
    p->nAfStatVIirRefNum = af.nVIirRefNum;
    p->nAfStatH1IirRefNum = af.nH1IirRefNum;
    p->nAfStatH2IirRefNum = af.nH2IirRefNum;
    // The second bound matters because the stored count can also be written through the _inner
    // pointer, which does not clamp it. The count reported above is the stored one, unclamped.
    for (uint32_t i = 0; i < af.nVIirRefNum && i < KZ_ISP_PDB_AF_IIR_REFS; ++i) {
        p->tAfStatVIirRef[i].nAfStatVIirStartFreq = af.tVIirRef[i].nStartFreq;
        p->tAfStatVIirRef[i].nAfStatVIirEndFreq = af.tVIirRef[i].nEndFreq;
        memcpy(p->tAfStatVIirRef[i].nAfStatVIirRefList, af.tVIirRef[i].nRefList, sizeof af.tVIirRef[i].nRefList);
    }
    for (uint32_t i = 0; i < af.nH1IirRefNum && i < KZ_ISP_PDB_AF_IIR_REFS; ++i) {
        p->tAfStatH1IirRef[i].nAfStatH1IirStartFreq = af.tH1IirRef[i].nStartFreq;
        p->tAfStatH1IirRef[i].nAfStatH1IirEndFreq = af.tH1IirRef[i].nEndFreq;
        memcpy(p->tAfStatH1IirRef[i].nAfStatH1IirRefList, af.tH1IirRef[i].nRefList, sizeof af.tH1IirRef[i].nRefList);
    }
    for (uint32_t i = 0; i < af.nH2IirRefNum && i < KZ_ISP_PDB_AF_IIR_REFS; ++i) {
        p->tAfStatH2IirRef[i].nAfStatH2IirStartFreq = af.tH2IirRef[i].nStartFreq;
        p->tAfStatH2IirRef[i].nAfStatH2IirEndFreq = af.tH2IirRef[i].nEndFreq;
        memcpy(p->tAfStatH2IirRef[i].nAfStatH2IirRefList, af.tH2IirRef[i].nRefList, sizeof af.tH2IirRef[i].nRefList);
    }
    return 0;
}

// Stores one value in both halves of a pair: nOffset when which is 0, nIfeOffset otherwise. There
// is no pointer argument to check, so the lock and store lookup are written out instead of using
// HANDLE_OR_FAIL.
static uint32_t setPair(uint32_t pipe, uint16_t value, size_t which)
{
    PipeLock held(pipe);
    IspPdbStore *st = storeOf(pipe);
    if (!st) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return KZ_ISP_ERR_NULL;
    }
    uint16_t *p = which ? st->nIfeOffset : st->nOffset;
    p[0] = p[1] = value;
    return 0;
}

// Either output may be null when the caller wants only the other half. After setPair() both halves
// are equal, and after a reset both are 0.
static uint32_t getPair(uint32_t pipe, size_t which, uint16_t *first, uint16_t *second)
{
    PipeLock held(pipe);
    IspPdbStore *st = storeOf(pipe);
    if (!st) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return KZ_ISP_ERR_NULL;
    }
    const uint16_t *p = which ? st->nIfeOffset : st->nOffset;
    if (first)
        *first = p[0];
    if (second)
        *second = p[1];
    return 0;
}

// Lets a caller keep the pipe steady over several calls, above all while using a pointer from an
// _inner getter. The lock is recursive, so the setters and getters here can be called while it is
// held. It works without a store, and a pipe out of range is ignored.
void kz_isp_pdb_lock(uint32_t pipe)
{
    if (pipe < KZ_ISP_PDB_PIPES)
        pipeLocks()[pipe].lock();
}

// Call it once for each kz_isp_pdb_lock(), on the same thread; unlocking a recursive mutex the
// thread does not own is undefined.
void kz_isp_pdb_unlock(uint32_t pipe)
{
    if (pipe < KZ_ISP_PDB_PIPES)
        pipeLocks()[pipe].unlock();
}

uint32_t kz_isp_pdb_set_offset(uint32_t pipe, uint16_t value) { return setPair(pipe, value, 0); }
uint32_t kz_isp_pdb_get_offset(uint32_t pipe, uint16_t *first, uint16_t *second) { return getPair(pipe, 0, first, second); }
uint32_t kz_isp_pdb_set_ife_offset(uint32_t pipe, uint16_t value) { return setPair(pipe, value, 1); }
uint32_t kz_isp_pdb_get_ife_offset(uint32_t pipe, uint16_t *first, uint16_t *second)
{
    return getPair(pipe, 1, first, second);
}

} // extern "C"
