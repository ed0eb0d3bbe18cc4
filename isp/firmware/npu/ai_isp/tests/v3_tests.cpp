// The version-3 path as a table of entry lists: entry buffers, sizes,
// roles and slots, each kind's exhaustion, renewed and not-renewed
// entries, the compact HAAR copy, the output roles, and every refusal
// leaving the kit uncalled and every slot free.
#include <array>
#include <memory>

#include "ai_isp_test_util.h"

using ait::AiIspTest;
using kitd::EntryDesc;
using kitd::HandleDesc;

namespace {

using V3 = AiIspTest;

// Each test builds a Model, runs kz_ai_kit_inference on its version-3 task, and then reads what
// reached the kit from kitd::state() and what was logged from kitd's lines. A Model ties together
// a kit handle made from two entry lists, the joint extra information read back from that handle,
// and a task pointing at its frames and parameter blocks. All runs use one pipe, whose context
// holds the slot pool and the full HAAR record that the checks look into. Kit state and pipe
// context outlive a single Model, so a test that needs a fresh start resets both before building
// one.
constexpr uint32_t B = KZ_AI_KIT_ENTRY_TYPE_BLOB;
constexpr uint32_t ER = KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO;
constexpr uint32_t WB = KZ_AI_KIT_ENTRY_TYPE_WB_GAIN;
constexpr uint32_t WL = KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL;
constexpr uint32_t BL = KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL;
constexpr uint32_t YC = KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT;
constexpr uint32_t YD = KZ_AI_KIT_ENTRY_TYPE_YDRC_DITHER;
constexpr uint32_t YL = KZ_AI_KIT_ENTRY_TYPE_YDRC_LUT;
constexpr uint32_t YO = KZ_AI_KIT_ENTRY_TYPE_YDRC_OFFSET;
constexpr uint32_t HA = KZ_AI_KIT_ENTRY_TYPE_HAAR;
constexpr uint32_t OF = KZ_AI_KIT_ENTRY_TYPE_OFFSET;
// The expected byte size of a blob entry, unlike the constants above it, which are entry types;
// the blob type is B.
constexpr uint32_t BLOB = sizeof(KZ_AI_KIT_BlobBuffer);
// Every run goes to this pipe, and slotsFree and the HAAR comparison read the same pipe's context.
// A run on another pipe would leave them checking the wrong pool.
constexpr uint32_t PIPE = 3;

// Reads the used flags left in the pipe's pool once a run has returned. Only blobs, WB gains,
// black levels and offsets are looked at; the last three kinds have KIT_V3_PAIR_SLOTS slots each
// and share one loop.
bool slotsFree()
{
    const KitV3ItemPool *p = kz_isp_KitV3_getCtxHandle(PIPE)->pool;
    for (uint8_t u : p->blob_used)
        if (u)
            return false;
    for (int k = 0; k < KIT_V3_PAIR_SLOTS; ++k)
        if (p->wb_used[k] || p->black_used[k] || p->offset_used[k])
            return false;
    return true;
}

// A model of the given entry lists with its joint extra information, and a
// task over the frames of `f`.
struct Model {
    // The handle comes first because the extra information is read from it, and the task comes
    // last because it stores the addresses of the frames, the WNR block, the info and the YDRC
    // block. A run therefore needs the whole Model alive, and the unique_ptr member keeps it from
    // being copied away from those addresses.
    Model(const std::vector<EntryDesc> &in, const std::vector<EntryDesc> &out, bool withMeta = true)
        : wnr(new NpuWnrParam)
    {
        HandleDesc s;
        s.in = in;
        s.out = out;
        h = kitd::generic(s);
        std::memset(&info, 0, sizeof info);
        EXPECT_EQ(kz_ai_kit_get_joint_extra_info(h, "m", &info), 0);
        // A plain new leaves the block's contents unset, so it is cleared before the few fields
        // the tests rely on are filled in.
        std::memset(wnr.get(), 0, sizeof *wnr);
        wnr->wnr.nWnrEn = 1;
        wnr->wnr.tManualParam.nWnrMode = 3;
        wnr->wnr.tManualParam.tSubGrp.nRatio[2] = 768;
        wnr->again = 7;
        t = ait::hdrTask(f, nullptr, wnr.get());
        t.version = 3;
        t.v3_handle = h;
        // A null meta block is a case of its own: gains, levels and offsets then fall back, and
        // blob entries are refused.
        t.meta = withMeta ? &info : nullptr;
        t.drc.ydrc = &ydrc;
        // The number of output buffers in use decides where the output_haar role goes: the second
        // buffer with two, the first with one, and a refusal with three. It is separate from
        // out_count, which follows the model's own output list.
        t.use_out_count = 2;
        t.out_count = static_cast<uint16_t>(out.size());
    }
    ~Model() { KZ_AI_KIT_DestroyHandle(h); }
    int32_t run() { return kz_ai_kit_inference(&b.ctx, PIPE, &t); }
    // Looks the entry up through the handle on each call, so after a handle has been remade at the
    // same address it gives the new list's entry.
    const KZ_AI_KIT_EntryMeta &kitIn(size_t i) { return KZ_AI_KIT_GetEntryInfo(h)->pInputs[i]; }

    ait::Bound b;
    ait::Frames f;
    void *h;
    JointExtraInfo info;
    std::unique_ptr<NpuWnrParam> wnr;
    YdrcHwParam ydrc = ait::ydrcBlock();
    IspNpuHdrnrTask t;
};

KZ_AI_KIT_BlobBuffer blobOf(const kitd::Entry &e)
{
    KZ_AI_KIT_BlobBuffer b;
    // Copied out byte by byte, since the recorded data is a plain byte buffer with no promise of
    // the struct's alignment. The buffer must hold at least one whole blob, which is why
    // expectBlob checks presence and size first.
    std::memcpy(&b, e.data.data(), sizeof b);
    return b;
}

void expectBlob(const kitd::Entry &e, const KZ_VIDEO_FRAME_T &f)
{
    // These two are ASSERTs so that blobOf is not reached without data. In a helper they leave
    // only expectBlob, and the calling test carries on.
    ASSERT_TRUE(e.hasData);
    ASSERT_EQ(e.size, BLOB);
    KZ_AI_KIT_BlobBuffer b = blobOf(e);
    EXPECT_EQ(b.u64PhyAddr, f.u64PhyAddr[0]);
    EXPECT_EQ(b.pVirAddr, reinterpret_cast<void *>(static_cast<uintptr_t>(f.u64VirAddr[0])));
    EXPECT_EQ(b.nSize, f.u32FrameSize);
}

template <typename T> T valueOf(const kitd::Entry &e)
{
    T v;
    // An EXPECT because ASSERT macros return without a value, which a function returning T does
    // not allow. The size must match exactly, so a wrong entry layout shows here as well as in the
    // values.
    EXPECT_EQ(e.data.size(), sizeof v);
    std::memcpy(&v, e.data.data(), sizeof v);
    return v;
}

// The order matters, as the checks address entries by position: 3 is the exposure ratio, 9 to 12
// are the YDRC entries and 13 is HAAR. Together with kOuts the list takes five blobs and two each
// of WB gains, black levels and offsets, and one more of any of these kinds is refused below. A
// run of it thus needs every slot of the pool.
const std::vector<EntryDesc> kFull = {{B, "current"},
                                      {B, "short"},
                                      {B, "previous_output"},
                                      {ER, "er"},
                                      {WB, "in_wb_gain"},
                                      {WB, "out_wb_gain"},
                                      {WL, "wl"},
                                      {BL, "long_black_level"},
                                      {BL, "short_black_level"},
                                      {YC, "yc"},
                                      {YD, "yd"},
                                      {YL, "yl"},
                                      {YO, "yo"},
                                      {HA, "haar"},
                                      {OF, "offset_in"},
                                      {OF, "offset_out"}};
const std::vector<EntryDesc> kOuts = {{B, "output"}, {B, "output_haar"}};

TEST_F(V3, EntryBuffersRolesAndSlots)
{
    Model m(kFull, kOuts);
    ASSERT_EQ(m.run(), 0) << kitd::dump();
    ASSERT_EQ(kitd::state().generic.size(), 1u);
    const kitd::GenericCall &c = kitd::state().generic[0];
    EXPECT_EQ(c.handle, m.h);
    ASSERT_EQ(c.in.size(), kFull.size());
    // Expected byte sizes in the order of kFull: 8 for the exposure ratio is one double, 32 is
    // four doubles, 16 is four uint32_t values and 4 is a single uint32_t.
    const uint32_t sizes[] = {BLOB, BLOB, BLOB, 8, 32, 32, 4, 16, 16, 72, 80, 1028, 8, 2680, 4, 4};
    for (size_t i = 0; i < c.in.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.in[i].type, kFull[i].type);
        // Compares addresses, not text, so an equal copy of the name would fail.
        EXPECT_EQ(c.in[i].namePtr, m.kitIn(i).pName); // the kit's own name text
        EXPECT_TRUE(c.in[i].hasData);
        EXPECT_EQ(c.in[i].size, sizes[i]);
    }
    expectBlob(c.in[0], m.f.cur);
    expectBlob(c.in[1], m.f.shrt);
    expectBlob(c.in[2], m.f.prev); // frame set of two: the DRC group's
    EXPECT_EQ(valueOf<double>(c.in[3]), 4.0);
    // Input gains run from 1.5 and output gains from 2.5, so an exchange of the two roles cannot
    // pass. The long and short black levels, from 10 and from 20, are kept apart in the same way.
    auto win = valueOf<std::array<double, 4>>(c.in[4]);
    auto wout = valueOf<std::array<double, 4>>(c.in[5]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(win[i], 1.5 + i);
        EXPECT_EQ(wout[i], 2.5 + i);
    }
    EXPECT_EQ(valueOf<uint32_t>(c.in[6]), 4095u);
    auto bl = valueOf<std::array<uint32_t, 4>>(c.in[7]);
    auto bs = valueOf<std::array<uint32_t, 4>>(c.in[8]);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bl[i], 10 + i);
        EXPECT_EQ(bs[i], 20 + i);
    }
    auto yc = valueOf<KZ_AI_KIT_RTV_YDRC_Context>(c.in[9]);
    EXPECT_EQ(yc.nYdrcOrDrc, 1000);
    EXPECT_EQ(yc.fYCoeff[4], 22.5);
    auto yd = valueOf<KZ_AI_KIT_RTV_YDRC_Dither>(c.in[10]);
    EXPECT_EQ(yd.nDitherLsfr[7], 2468);
    EXPECT_EQ(yd.nDitherPmask[1], 1014);
    auto yl = valueOf<KZ_AI_KIT_RTV_YDRC_Lut>(c.in[11]);
    EXPECT_EQ(yl.nLut[256], 1279u);
    auto yo = valueOf<KZ_AI_KIT_RTV_YDRC_Offset>(c.in[12]);
    EXPECT_EQ(yo.nPreOffset, 1001);
    // The compact HAAR entry: the head of the pipe's full record, then the gain.
    auto ha = valueOf<haar_entry_params_t>(c.in[13]);
    const KZ_AI_KIT_HAAR_Params *full = kz_isp_KitV3_getCtxHandle(PIPE)->haar;
    // Only the bytes before gain are compared, because gain belongs to the compact entry and is
    // checked by itself.
    EXPECT_EQ(std::memcmp(&ha, full, offsetof(haar_entry_params_t, gain)), 0);
    // These values trace back to the WNR block of the Model: again 7 becomes the gain, nRatio[2]
    // of 768 becomes weight 768 / 256 = 3.0, and nWnrMode gives mode 3.
    EXPECT_FLOAT_EQ(ha.gain, 7.0f);
    EXPECT_FLOAT_EQ(ha.band_weight[2], 3.0f);
    EXPECT_EQ(ha.mode, 3);
    EXPECT_EQ(valueOf<uint32_t>(c.in[14]), 100u);
    EXPECT_EQ(valueOf<uint32_t>(c.in[15]), 200u);
    ASSERT_EQ(c.out.size(), 2u);
    expectBlob(c.out[0], m.f.out0);
    // With two outputs in use the HAAR role takes the second buffer.
    expectBlob(c.out[1], m.f.out1);
    ASSERT_TRUE(c.runOption.has);
    EXPECT_EQ(c.runOption.v, 5u);
    // Slots are held only for the length of a run, so a successful one must hand all of them back
    // too.
    EXPECT_TRUE(slotsFree());
    EXPECT_TRUE(kitd::logged("model_change_flag with to v3+++++++++-", 3));
    EXPECT_TRUE(kitd::logged("    IOSetting wnt[5]---- "));
    EXPECT_TRUE(kitd::logged("v3_dump: preoff:1001, postoff:1002"));

    // Same handle, no switch, no recalculation, no WNR change: the YDRC and
    // HAAR entries go without data.
    kitd::lines().clear();
    ASSERT_EQ(m.run(), 0);
    // The first call is still recorded, so back() picks the second one.
    const kitd::GenericCall &d = kitd::state().generic.back();
    for (size_t i = 9; i <= 13; ++i) {
        EXPECT_FALSE(d.in[i].hasData) << i;
        EXPECT_EQ(d.in[i].size, 0u) << i;
    }
    // The WB gain is filled on every run; the state without data applies to the YDRC and HAAR
    // entries.
    EXPECT_TRUE(d.in[4].hasData);
    // Four YDRC entries and one HAAR entry make five. The lines were cleared before this run, so
    // none is left over from the first.
    EXPECT_EQ(kitd::count("this item no update"), 5u);
    EXPECT_FALSE(kitd::logged("model_change_flag"));
    // The recalculated flag renews the YDRC entries only; the WNR flag the
    // HAAR entry only.
    m.t.drc.ydrc_recalc = 1;
    ASSERT_EQ(m.run(), 0);
    EXPECT_TRUE(kitd::state().generic.back().in[9].hasData);
    EXPECT_FALSE(kitd::state().generic.back().in[13].hasData);
    // Taken back so that the next run shows the effect of the WNR flag alone.
    m.t.drc.ydrc_recalc = 0;
    m.wnr->changed = 1;
    ASSERT_EQ(m.run(), 0);
    EXPECT_FALSE(kitd::state().generic.back().in[9].hasData);
    EXPECT_TRUE(kitd::state().generic.back().in[13].hasData);
    // The run itself consumes the WNR flag. If it stayed set, the HAAR entry would be renewed on
    // each later frame.
    EXPECT_EQ(m.wnr->changed, 0u);
    // A version switch renews both groups at once, even though neither of their own flags is set
    // now.
    m.t.version_switched = 1;
    ASSERT_EQ(m.run(), 0);
    EXPECT_TRUE(kitd::state().generic.back().in[9].hasData);
    EXPECT_TRUE(kitd::state().generic.back().in[13].hasData);
    EXPECT_TRUE(slotsFree());
}

TEST_F(V3, FramesByRoleAndGainFallBack)
{
    Model m({{B, "long"}, {B, "previous_output"}, {WB, "in_wb_gain"}}, {{B, "output_haar"}});
    m.t.hdr_mode = 1;
    // One output in use, which sends the model's only output, the HAAR role, to the first buffer.
    m.t.use_out_count = 1;
    for (int i = 0; i < 4; ++i)
        m.t.hdr.in_wb[i] = 0.0;
    ASSERT_EQ(m.run(), 0) << kitd::dump();
    const kitd::GenericCall &c = kitd::state().generic.back();
    expectBlob(c.in[0], m.f.lng);
    // Single frame: the SDR group's previous output.
    expectBlob(c.in[1], m.f.prev);
    auto w = valueOf<std::array<double, 4>>(c.in[2]);
    for (double g : w)
        EXPECT_EQ(g, 0.0);          // nothing good seen yet
    expectBlob(c.out[0], m.f.out0); // HAAR output with one output: the first buffer
    // Two frames: the DRC group's previous output; good gains are kept.
    KZ_VIDEO_FRAME_T drcPrev = ait::frame(0x88000, 0x8800, 88, 9);
    // A frame with addresses of its own, so the check can tell the DRC group's previous output
    // from the SDR group's.
    m.t.drc.prev_output.frame = &drcPrev;
    m.t.hdr_mode = 2;
    // 1.25 is accepted as a good gain and remembered. The 0.5 set for the following run is not, so
    // that run must send 1.25 again.
    m.t.hdr.in_wb[1] = 1.25;
    ASSERT_EQ(m.run(), 0);
    expectBlob(kitd::state().generic.back().in[1], drcPrev);
    m.t.hdr.in_wb[1] = 0.5;
    ASSERT_EQ(m.run(), 0);
    using D4 = std::array<double, 4>;
    EXPECT_EQ(valueOf<D4>(kitd::state().generic.back().in[2])[1], 1.25);
}

TEST_F(V3, WithoutMetaBlock)
{
    Model m({{WB, "in_wb_gain"}, {BL, "long_black_level"}, {OF, "offset_in"}}, {}, false);
    ASSERT_EQ(m.run(), 0) << kitd::dump();
    EXPECT_TRUE(kitd::logged("npu_v3 meta info is null"));
    const kitd::GenericCall &c = kitd::state().generic.back();
    using D4 = std::array<double, 4>;
    using U4 = std::array<uint32_t, 4>;
    // Without the meta block the names no longer select the input, long or pre values. The entries
    // get the other one of each pair: 2.5 rather than 1.5, 20 rather than 10 and 200 rather than
    // 100.
    EXPECT_EQ(valueOf<D4>(c.in[0])[0], 2.5);     // output gains
    EXPECT_EQ(valueOf<U4>(c.in[1])[0], 20u);     // short levels
    EXPECT_EQ(valueOf<uint32_t>(c.in[2]), 200u); // post offset
}

// One refused model: its entry lists, the log lines that must all appear, and the result, which is
// -1 unless a row says otherwise.
struct Refusal {
    const char *name;
    std::vector<EntryDesc> in, out;
    std::vector<const char *> lines;
    int32_t rc = -1;
};

TEST_F(V3, RefusalsLeaveTheKitUncalledAndTheSlotsFree)
{
    // The exhaustion rows ask for exactly one slot too many, for example five input blobs plus one
    // output blob against a pool of five. Rows about outputs mostly leave the inputs empty, so the
    // refusal comes from the output side.
    std::vector<Refusal> cases = {
        {"six blobs",
         std::vector<EntryDesc>(5, {B, "current"}),
         {{B, "output"}},
         {"blob has been exhusted. need to check", "[output]Error, get free blob buffer failed",
          "err happend, can't find sutiable pbuffer", "error happend. return"}},
        {"three WB gains",
         {{WB, "in_wb_gain"}, {WB, "out_wb_gain"}, {WB, "in_wb_gain"}},
         {},
         {"wb gain has been exhusted. need to check", "Error, get free wb gain buffer failed"}},
        {"three black levels",
         {{BL, "long_black_level"}, {BL, "short_black_level"}, {BL, "long_black_level"}},
         {},
         {"[long_black_level], get free black level buffer failed"}},
        {"three offsets",
         {{OF, "offset_in"}, {OF, "offset_out"}, {OF, "offset_out"}},
         {},
         {"offsets has been exhusted. need to check", "Error, get free offset buffer failed"}},
        {"20 inputs",
         std::vector<EntryDesc>(20, {ER, "er"}),
         {{B, "output"}},
         {"input size[20] or outbut size[1] exceed max"}},
        {"4 outputs", {}, std::vector<EntryDesc>(4, {B, "output"}), {"input size[0] or outbut size[4] exceed max"}},
        {"unknown type", {{13, "x"}}, {}, {"error type[13], need new support"}},
        {"handshake type",
         {{KZ_AI_KIT_ENTRY_TYPE_HSK_OCM_WAIT_ITP_EUS, "hsk"}},
         {},
         {"error type[10], need new support"}},
        {"invalid type", {{0, "x"}}, {}, {"error type[0], need new support"}},
        {"output not a blob", {}, {{WB, "output"}}, {"error type[3], out put only support blob"}},
        {"unknown blob name", {{B, "previous"}}, {}, {"wrong name [previous], type:[1]need to check"}},
        {"unknown WB name", {{WB, "wb"}}, {}, {"wrong name [wb], type:[3]need to check"}},
        {"unknown black level name", {{BL, "bl"}}, {}, {"wrong name [bl], type:[5]need to check"}},
        {"unknown offset name", {{OF, "o"}}, {}, {"wrong name [o], type:[12]need to check"}},
        {"unknown output name", {}, {{B, "out"}}, {"Error, input frame error"}},
        {"output role 6 with three outputs", {}, {{B, "output_haar"}}, {"error noutput size:3, output_haar"}},
        {"unnamed output", {}, {{B, nullptr}}, {"Error, input frame error"}},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        // Kit and pipe are reset before the Model is built, so the call count, the log and the
        // slots belong to this row alone.
        kitd::reset();
        ait::resetPipe(PIPE);
        {
            Model m(c.in, c.out);
            // The number of outputs in use belongs to the task and not to the entry lists, so this
            // row is picked out by name.
            if (std::string(c.name) == "output role 6 with three outputs")
                m.t.use_out_count = 3;
            EXPECT_EQ(m.run(), c.rc);
            for (const char *l : c.lines)
                EXPECT_TRUE(kitd::logged(l, 3)) << l << "\n" << kitd::dump();
            // Has to stand before the good model runs, since that run does call the kit.
            EXPECT_EQ(kitd::state().calls.generic, 0u);
            EXPECT_TRUE(slotsFree());
            // The next frame of a good model runs with every slot free.
            Model good(kFull, kOuts);
            // This model needs the whole pool, so even one slot kept by the refusal would make it
            // fail.
            EXPECT_EQ(good.run(), 0) << kitd::dump();
        }
    }
}

TEST_F(V3, MissingFramesAndLists)
{
    {
        Model m({{B, "current"}}, {});
        // The entry list is valid here; only the frame behind its role is gone.
        m.t.sdr.current.frame = nullptr;
        EXPECT_EQ(m.run(), -1);
        EXPECT_TRUE(kitd::logged("Error, input frame error", 3));
    }
    {
        Model m({{B, "current"}}, {}, false);
        // The frame is present this time, but a blob entry is refused without the meta block, with
        // the same message as a missing frame.
        EXPECT_EQ(m.run(), -1);
        EXPECT_TRUE(kitd::logged("Error, input frame error", 3));
    }
    {
        // Inputs without a list.
        Model m({}, {});
        // The count is raised to 2 behind an empty list. This is reported with the null-pointer
        // code rather than the -1 of the other refusals.
        KZ_AI_KIT_GetEntryInfo(m.h)->nInputSize = 2;
        EXPECT_EQ(m.run(), KZ_ISP_NULL_PTR_CODE);
        EXPECT_TRUE(kitd::logged("[CHECK_PTR_VALID]:error: pointer is null!", 3));
    }
    {
        // A refused oversized model stays refused on the next frame.
        Model m(std::vector<EntryDesc>(21, {ER, "er"}), {});
        EXPECT_EQ(m.run(), -1);
        EXPECT_EQ(m.run(), -1);
        // Two messages for two runs show that the size check is made again, and that the first
        // refusal left no list behind for the second run to use.
        EXPECT_EQ(kitd::count("exceed max", 3), 2u);
    }
    // Nothing resets the kit between the blocks above, so this covers all of them.
    EXPECT_EQ(kitd::state().calls.generic, 0u);
    EXPECT_TRUE(slotsFree());
}

TEST_F(V3, NewHandleWhereADestroyedOneWas)
{
    Model m({{ER, "er"}}, {{B, "output"}});
    ASSERT_EQ(m.run(), 0);
    // The same address, no switch seen: the new handle's own lists are used.
    HandleDesc d;
    d.in = {{WL, "wl"}, {OF, "offset_out"}};
    d.out = {{B, "output"}};
    // The test means something only if the address really is the same, hence an ASSERT.
    ASSERT_EQ(kitd::remakeGeneric(m.h, d), m.h);
    std::memset(&m.info, 0, sizeof m.info);
    // The extra information describes the entry lists, so it has to be read again after they
    // change.
    ASSERT_EQ(kz_ai_kit_get_joint_extra_info(m.h, "m", &m.info), 0);
    ASSERT_EQ(m.run(), 0) << kitd::dump();
    const kitd::GenericCall &c = kitd::state().generic.back();
    ASSERT_EQ(c.in.size(), 2u);
    // Lists remembered by handle address would still give the single exposure ratio entry here.
    EXPECT_EQ(c.in[0].type, WL);
    EXPECT_EQ(c.in[0].namePtr, m.kitIn(0).pName);
    EXPECT_EQ(valueOf<uint32_t>(c.in[1]), 200u);
    EXPECT_TRUE(slotsFree());
}

TEST_F(V3, KitResultPassesThrough)
{
    Model m({{ER, "er"}}, {{B, "output"}});
    kitd::state().rc = static_cast<KZ_S32>(0x80061185u);
    // The kit's own code comes back unchanged, not turned into -1, and the slots are freed after a
    // failed kit call as well.
    EXPECT_EQ(m.run(), static_cast<int32_t>(0x80061185u));
    EXPECT_TRUE(kitd::logged("KZ_AI_KIT_HDRNR_Inference failed, ret=", 3));
    EXPECT_TRUE(slotsFree());
}

} // namespace
