// Arbitrary entry lists and role tables through the joint extra
// information and the version-3 path, over the kit double: every count and
// name is handled without overrun, and every slot is free after each call.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kit_double.h"
#include "kz_ai_isp.h"

namespace {

// Names for the entries, with "x" and the empty string among them. The index runs one past the
// table, and that extra value selects a null name.
const char *const kNames[] = {"current",
                              "long",
                              "short",
                              "previous_output",
                              "in_wb_gain",
                              "out_wb_gain",
                              "long_black_level",
                              "short_black_level",
                              "offset_in",
                              "offset_out",
                              "output",
                              "output_ref",
                              "output_haar",
                              "output_itp",
                              "previous",
                              "x",
                              ""};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// Gives 0 once the data is used up, so a short input still builds a complete task and the same
// bytes always build the same one.
struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte()
    {
        if (!n)
            return 0;
        --n;
        return *p++;
    }
};

// True if no blob, white balance, black level or offset slot of the pipe's pool is still marked
// used.
bool slotsFree(uint32_t pipe)
{
    const KitV3ItemPool *p = kz_isp_KitV3_getCtxHandle(pipe)->pool;
    for (uint8_t u : p->blob_used)
        if (u)
            return false;
    for (int k = 0; k < KIT_V3_PAIR_SLOTS; ++k)
        if (p->wb_used[k] || p->black_used[k] || p->offset_used[k])
            return false;
    return true;
}

// The virtual address is the physical one plus 1, so the two fields never hold the same value.
// Neither points at real memory.
KZ_VIDEO_FRAME_T frame(uint64_t phy, uint32_t size)
{
    KZ_VIDEO_FRAME_T f;
    std::memset(&f, 0, sizeof f);
    f.u64PhyAddr[0] = phy;
    f.u64VirAddr[0] = phy + 1;
    f.u32FrameSize = size;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kitd::reset();
    kitd::state().keep = false;
    Reader r{data, size};
    uint32_t nIn = r.byte() % 24, nOut = r.byte() % 6;
    // The bits of flags are: 0-2 pipe, 3 table list, 4 null meta, 6 WNR changed, 7 WNR enabled. In
    // words, bits 0 and 1 overwrite the role tables, 5 drops the YDRC block, 6 asks for
    // recalculation and 7 switches the version; the HDR mode and output count reuse some of these
    // bits.
    uint8_t flags = r.byte(), words = r.byte();
    kitd::HandleDesc s;
    for (uint32_t k = 0; k < nIn + nOut; ++k) {
        // The two bytes feed several fields. With t = 0x85 (133), the type is 133 % 14 = 7, attrs
        // is set and hsk is 4.
        uint8_t t = r.byte(), nm = r.byte();
        kitd::EntryDesc e;
        e.type = t % 14;
        // With 17 names the remainder runs from 0 to 17: nm = 36 gives "current" and nm = 35 gives
        // null.
        e.name = nm % (kNameCount + 1) == kNameCount ? nullptr : kNames[nm % (kNameCount + 1)];
        e.attrs = t & 0x80;
        e.fbc = nm >> 5;
        e.hsk = t >> 5;
        (k < nIn ? s.in : s.out).push_back(e);
    }
    void *h = kitd::generic(s);

    // The context is bound once and kept for later inputs, so the init runs only while no adaptee
    // is set.
    static AiKitContext ctx = {ISP_NPU_TASK_HDRNR, nullptr, nullptr};
    if (!ctx.adaptee && kz_ai_kit_init(&ctx) != 0)
        abort();
    const uint32_t pipe = flags & 7;

    std::unique_ptr<NpuWnrParam> wnr(new NpuWnrParam);
    std::memset(wnr.get(), 0, sizeof *wnr);
    wnr->wnr.nWnrEn = flags >> 7;
    wnr->changed = (flags >> 6) & 1;
    JointExtraInfo info;
    std::memset(&info, 0, sizeof info);
    char a[] = "m";
    // One entry has the name of the model asked for below and the other has none, so the lookup
    // meets a null name.
    IspNpuWbtEntry w[2] = {{1, a, 0, 0}, {2, nullptr, 0, 0}};
    IspNpuWbtList list{w, 2};
    info.wbt_list = (flags & 8) ? &list : nullptr;
    if (kz_ai_kit_get_joint_extra_info(h, "m", &info) != 0)
        abort();
    // Role tables the package's lists never give.
    if (words & 1)
        for (uint32_t &x : info.input_roles)
            x = r.byte();
    // Roles become any value from 0 to 255, and 0 once the data runs out.
    if (words & 2)
        for (uint32_t &x : info.output_roles)
            x = r.byte();

    KZ_VIDEO_FRAME_T fr[7] = {frame(0x1000, 10), frame(0x2000, 20), frame(0x3000, 30), frame(0x4000, 40),
                              frame(0x5000, 50), frame(0x6000, 60), frame(0x7000, 70)};
    YdrcHwParam ydrc;
    std::memset(&ydrc, 0x11, sizeof ydrc);
    IspNpuHdrnrTask t;
    std::memset(&t, 0, sizeof t);
    t.version = 3;
    t.v3_handle = h;
    // Modes 1 to 3: words = 0x14 gives 5 % 3 = 2, so mode 3.
    t.hdr_mode = 1 + (words >> 2) % 3;
    t.meta = (flags & 16) ? nullptr : &info;
    t.wnr = wnr.get();
    t.drc.ydrc = (words & 32) ? nullptr : &ydrc;
    t.drc.ydrc_recalc = (words >> 6) & 1;
    // The count goes up to 3 although only two output buffers are set below.
    t.use_out_count = (words >> 4) % 4;
    KZ_VIDEO_FRAME_T *slots[] = {&fr[0], &fr[1], &fr[2], &fr[3], &fr[4], &fr[5], &fr[6]};
    // Bit k clears slot k: 0x21 removes the current frame and the first output.
    uint8_t nulls = r.byte();
    for (int k = 0; k < 7; ++k)
        if (nulls & (1 << k))
            slots[k] = nullptr;
    t.sdr.current.frame = slots[0];
    t.drc.long_frame.frame = slots[1];
    t.drc.short_frame.frame = slots[2];
    t.sdr.prev_output.frame = slots[3];
    t.drc.prev_output.frame = slots[4];
    t.out_buf[0] = slots[5];
    t.out_buf[1] = slots[6];
    t.model_type = 7;
    for (int frameNo = 0; frameNo < 2; ++frameNo) {
        // Only the second frame can carry the switch, so it follows a frame already run on the
        // same pipe.
        t.version_switched = frameNo == 0 ? 0 : (words >> 7);
        // The result is ignored because a refused task is fine; slots left in use are not, on
        // success or failure.
        kz_ai_kit_inference(&ctx, pipe, &t);
        if (!slotsFree(pipe))
            abort();
    }
    KZ_AI_KIT_DestroyHandle(h);
    return 0;
}
