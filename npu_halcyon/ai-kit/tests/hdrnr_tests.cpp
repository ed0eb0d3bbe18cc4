// HDR-NR: the packing of every runtime-variable input in its three versions
// as the NPU stand-in received it (decoded by flatc) against an independent
// statement of the formulas, the blend and offset affines, the packing's
// refusals, the images bound by position, the output rules and the
// runtime's codes passed on unchanged.
#include <cstring>

#include "algo_test_util.h"
#include "haar_ref.h"
#include "hdrnr_inner.h"
#include "hdrnr_ref.h"
#include "rtv_decode.h"

namespace {

using at::Bytes;
using at::Frames;
using at::Model;
using at::T;
using rd::Json;

// Every kind of runtime variable an HDR-NR model takes.
const char *const kAffines[] = {"short_offset_affine.rtv_affine",
                                "short_wb_affine.rtv_affine",
                                "long_affine.rtv_affine",
                                "long_wb_affine.rtv_affine",
                                "blend2d_rtv.rtv_affine",
                                "blend3d_rtv.rtv_affine",
                                "prev_offset_out_affine.rtv_affine",
                                "output_offset_out_affine.rtv_affine"};
// The index is the stage number used by the arrays in Values, so the order must stay blending,
// compress, decompress. The trailing dot lets a record's name be appended directly.
const char *const kStages[] = {"blending.", "ydrc_compress.", "ydrc_decompress."};

// Builds a model whose input order fixes the binding: short, long, the previous frame if wanted,
// then the runtime variables. The fbdc flag changes nothing but the shape of the long input, so
// that shape is what tells the kit which formulas to use.
Model fullModel(uint32_t type, bool fbdc, bool previous) {
    Model m;
    m.type = type;
    m.inputs = {{"short", 16}, {"long", 16, 0, fbdc ? std::vector<int32_t>{1, 1, 1, 16} : std::vector<int32_t>{1, 16}}};
    if (previous)
        m.inputs.push_back({"prev", 16});
    // Version 3 gets exactly two affines. The YDRC context is there to show that it is left
    // without data, and it must stay last because the packing test finds it with ins.back().
    if (type == 39) {
        m.inputs.push_back({"short_wb_affine.rtv_affine", 0, KZ_JOINT_RTV_AFFINE});
        m.inputs.push_back({"long_wb_affine.rtv_affine", 0, KZ_JOINT_RTV_AFFINE});
        m.inputs.push_back({"wb_src_ratio", 0, KZ_JOINT_RTV_WB_SRC_RATIO});
        m.inputs.push_back({"blending.rtv_ydrc_context", 0, KZ_JOINT_RTV_YDRC_CONTEXT});
    } else {
        for (const char *a : kAffines)
            m.inputs.push_back({a, 0, KZ_JOINT_RTV_AFFINE});
        m.inputs.push_back({"wb_src_ratio", 0, KZ_JOINT_RTV_WB_SRC_RATIO});
        for (const char *st : kStages) {
            m.inputs.push_back({std::string(st) + "rtv_ydrc_context", 0, KZ_JOINT_RTV_YDRC_CONTEXT});
            m.inputs.push_back({std::string(st) + "rtv_ydrc_dither", 0, KZ_JOINT_RTV_YDRC_DITHER});
            m.inputs.push_back({std::string(st) + "rtv_ydrc_lut", 0, KZ_JOINT_RTV_YDRC_LUT});
            m.inputs.push_back({std::string(st) + "rtv_ydrc_offset", 0, KZ_JOINT_RTV_YDRC_OFFSET});
        }
        // Relies on the HAAR kinds being consecutive. The number in each name is the kind itself,
        // so the test below looks the pieces up as haar.rtv14 to haar.rtv19.
        for (int32_t r = KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF; r <= KZ_JOINT_RTV_HAAR_OFFSET; ++r)
            m.inputs.push_back({"haar.rtv" + std::to_string(r), 0, r});
        // 16 bytes hold two pairs of 32-bit words, which has to agree with the two pairs that
        // Values supplies.
        m.inputs.push_back({"hsk.rtv", 16, KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS});
    }
    // These names choose the output frame: part_2_user_8 takes frame 0 and part_2_user_10 takes
    // frame 1.
    m.outputs = {{"part_2_user_8", 8}, {"part_2_user_10", 8}};
    return m;
}

// The parameter record with its YDRC records (stage 0 blending, 1
// compress, 2 decompress), handshake pairs and HAAR parameters, every value
// on the converter's grids.
struct Values {
    KZ_AI_KIT_HDRNR_Params p;
    KZ_AI_KIT_RTV_YDRC_Context ctx[3];
    KZ_AI_KIT_RTV_YDRC_Dither dither[3];
    KZ_AI_KIT_RTV_YDRC_Lut lut[3];
    KZ_AI_KIT_RTV_YDRC_Offset offset[3];
    // Two pairs laid out flat, (3, 1) and (5, 2). The 2 given to sync counts pairs, not words.
    uint32_t pairs[4] = {3, 1, 5, 2};
    KZ_AI_KIT_SyncEus sync{pairs, 2};
    std::unique_ptr<KZ_AI_KIT_HAAR_Params> haar = href::params(3, 7);

    Values() {
        // Has to come before the assignments: it sets every field and pointer that is not filled
        // below to zero.
        std::memset(&p, 0, sizeof p);
        p.eHdrMode = 2;
        p.nRunOption = 0;
        p.nRawBits = 12;
        p.fExposureRatio[0] = 4.0;
        // The input gains are multiples of 1/256, so truncating to that step leaves them
        // unchanged. The output gain of 0.5 exercises the lower bound of 1 on the divisors.
        const double in[4] = {1.5, 1.0, 1.25, 2.0}, out[4] = {1.75, 0.5, 1.0, 2.5};
        std::memcpy(p.fInWbgain, in, sizeof in);
        std::memcpy(p.fOutWbgain, out, sizeof out);
        // Becomes 3750 at 12 bits, short of the full scale of 4095, so a formula that used full
        // scale instead would give different clips.
        p.nWhiteLevel = 60000;
        // Some levels are not multiples of 16, so rescaling to 12 bits loses a remainder: 1100
        // becomes 68 and 900 becomes 56. Versions 1 and 3 therefore work from different effective
        // levels.
        const uint32_t bl[4] = {1024, 1040, 1000, 980}, bs[4] = {1100, 900, 1024, 4096};
        std::memcpy(p.nLongBlackLevel, bl, sizeof bl);
        std::memcpy(p.nShortBlackLevel, bs, sizeof bs);
        // T has a fraction so that a packing which truncated it would be noticed.
        p.fBlend2DAffineKBT[0] = 0.75, p.fBlend2DAffineKBT[1] = -12.5, p.fBlend2DAffineKBT[2] = 60000.7;
        p.fBlend3DAffineKBT[0] = 1.25, p.fBlend3DAffineKBT[1] = 8.0, p.fBlend3DAffineKBT[2] = 50000.0;
        p.nOffset[0] = 4096;
        p.nOffset[1] = 2048;
        for (int st = 0; st < 3; ++st) {
            // Values depend on the stage, so records swapped between stages cannot compare equal.
            // The fractions are exact in binary, which lets the decoded numbers be compared
            // without a tolerance.
            ctx[st] = {st + 1, {10 + st, 20, 30, 40}, {0.5, 0.25, 0.125 * (st + 1), 1.5, 1.75}, 2.5 + st};
            std::memset(&dither[st], 0, sizeof dither[st]);
            dither[st].nDitherEn = 1;
            dither[st].fDitherScale = 0.25 * (st + 1);
            for (int i = 0; i < 8; ++i) {
                dither[st].nDitherLsfr[i] = 100 * st + i;
                // Negative masks check that the sign survives the trip through the driver's
                // format.
                dither[st].nDitherPmask[i] = -i - st;
            }
            for (int i = 0; i < 257; ++i)
                lut[st].nLut[i] = static_cast<uint32_t>(i * 7 + st);
            offset[st] = {-5 - st, 9 + st};
        }
        // The record points into this object's own arrays, so a Values has to stay where it was
        // constructed: one moved elsewhere would still point at the old members. Stage 0 goes
        // through the pYdrc pointers, stages 1 and 2 through the pDrcCompress and pDrcDecompress
        // ones.
        p.pYdrcContext = &ctx[0], p.pYdrcDither = &dither[0], p.pYdrcLut = &lut[0], p.pYdrcOffset = &offset[0];
        p.pDrcCompressContext = &ctx[1], p.pDrcDecompressContext = &ctx[2];
        p.pDrcCompressDither = &dither[1], p.pDrcDecompressDither = &dither[2];
        p.pDrcCompressOffset = &offset[1], p.pDrcDecompressOffset = &offset[2];
        p.pDrcCompressLut = &lut[1], p.pDrcDecompressLut = &lut[2];
        p.pHskOcmWaitItpEus = &sync;
    }
};

// Repeats K, B and T four times each, once per channel, giving the same twelve-value layout as
// hr::affine: scales at 0, offsets at 4, clips at 8.
std::vector<double> kbt(const double v[3]) {
    std::vector<double> t(4, v[0]);
    t.insert(t.end(), 4, v[1]);
    t.insert(t.end(), 4, v[2]);
    return t;
}

Json ints(const int32_t *v, int n) { return Json(std::vector<int32_t>(v, v + n)); }

class Hdrnr : public kt::KitTest {
protected:
    void SetUp() override {
        kt::KitTest::SetUp();
        // Starts each test with no recorded runs, so the checks on the number of runs count this
        // test's calls alone.
        spy::reset();
    }
};

// Each version (model types 7, 33 and 39), the long frame flat (FBDC) and
// not: the bytes the driver received decode to the formulas' values, the
// YDRC records of the three stages, the HAAR pieces and the handshake
// pairs; the output frames hold the stand-in's function of the frames bound.
TEST_F(Hdrnr, PackingReachesTheDriver) {
    // Type 39 appears once, without a flat variant, because the version 3 formulas do not depend
    // on fbdc. Its model has no previous frame either.
    struct Case {
        uint32_t type;
        int version;
        bool fbdc;
        bool previous;
    } cases[] = {
        {7, 1, false, true}, {7, 1, true, true}, {33, 2, false, true}, {33, 2, true, true}, {39, 3, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.fbdc ? " fbdc" : ""));
        spy::reset();
        Model m = fullModel(c.type, c.fbdc, c.previous);
        KZ_AI_KIT_SemanticHandle h = semantic(at::package(m));
        ASSERT_NE(h, nullptr);
        Values v;
        Frames in({16, 16, 16, 16}, 5), out({8, 8}, 0);
        KZ_AI_KIT_Frame *f = in.data();
        // The task lists long before short, then very short, previous and output, which is why f +
        // 1 comes ahead of f. The model's inputs are still bound short first, from frame 0, and
        // long second, from frame 1.
        KZ_AI_KIT_HDRNR_Task t{h, &v.p, v.haar.get(), 1, f + 1, 1, f, 1, f + 3, 1, f + 2, 2, out.data()};
        // Drops the tasks of earlier iterations, so that the count of 1 and task 0 below belong to
        // this run.
        KZ_NPU_HOST_ClearTasks();
        std::string log = jt::stdoutOf([&] { ASSERT_EQ(KZ_AI_KIT_HDRNR_Inference(&t), 0); });
        // The expected output depends on just the frames that should be bound. Frame 3, the very
        // short one, is handed over but left out here, because mode 2 must not bind it.
        std::vector<Bytes> bound = {in.bytes(0), in.bytes(1)};
        if (c.previous)
            bound.push_back(in.bytes(2));
        EXPECT_EQ(out.bytes(0), jt::npuOutput(0, 0, bound, 8));
        EXPECT_EQ(out.bytes(1), jt::npuOutput(1, 0, bound, 8));
        ASSERT_EQ(KZ_NPU_HOST_TaskCount(), 1u);
        Json j = rd::taskRtv(0);
        ASSERT_TRUE(j.is_object()) << log;

        // The reference reads the same parameter record as the kit, so a change to Values moves
        // both sides together.
        hr::Tensors ref = hr::reference(v.p, c.version, c.fbdc);
        EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "short_wb_affine.rtv_affine")), rd::affineJson(ref.shortWb));
        EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "long_wb_affine.rtv_affine")), rd::affineJson(ref.longWb));
        EXPECT_EQ(rd::srcRatioOf(rd::entry(j, "src_ratio_vars", "wb_src_ratio")), rd::srcRatioJson(ref.srcRatio));
        std::vector<spy::Run> runs = spy::runs();
        ASSERT_EQ(runs.size(), 1u);
        // The remaining checks need tensors that version 3 models do not have, so the iteration
        // ends here and has to destroy its handle itself. The null buffer of 88 bytes shows that
        // the context keeps its size but gets no data.
        if (c.version == 3) {
            // Only the two white-balance affines; no YDRC record.
            EXPECT_TRUE(at::sameBuffer(runs[0].ins.back(), at::nullBuffer(88)));
            KZ_AI_KIT_Destroy_Semantic_Handle(h);
            continue;
        }
        EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "short_offset_affine.rtv_affine")),
                  rd::affineJson(ref.shortOffset))
            << "zero in version 1";
        EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "long_affine.rtv_affine")), rd::affineJson(ref.longAffine));
        EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "blend2d_rtv.rtv_affine")),
                  rd::affineJson(kbt(v.p.fBlend2DAffineKBT)));
        EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "blend3d_rtv.rtv_affine")),
                  rd::affineJson(kbt(v.p.fBlend3DAffineKBT)));
        hr::D prev, outAff;
        // The literals repeat nRawBits and nOffset from Values and must be changed along with
        // them.
        ASSERT_TRUE(hr::offsetAffine(true, 12, 4096, 2048, &prev));
        ASSERT_TRUE(hr::offsetAffine(false, 12, 4096, 2048, &outAff));
        EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "prev_offset_out_affine.rtv_affine")), rd::affineJson(prev));
        EXPECT_EQ(rd::affineOf(rd::entry(j, "affine_vars", "output_offset_out_affine.rtv_affine")),
                  rd::affineJson(outAff));
        for (int st = 0; st < 3; ++st) {
            SCOPED_TRACE(kStages[st]);
            std::string s = kStages[st];
            Json y = rd::entry(j, "ydrc_context_vars", s + "rtv_ydrc_context");
            EXPECT_EQ(y.value("param_a", 0u), static_cast<uint32_t>(v.ctx[st].nYdrcOrDrc));
            EXPECT_EQ(y["ints"], ints(v.ctx[st].nClipValue, 4));
            EXPECT_EQ(y["values_a"], Json(std::vector<double>(v.ctx[st].fYCoeff, v.ctx[st].fYCoeff + 5)));
            EXPECT_EQ(y["values_b"], Json(std::vector<double>{v.ctx[st].fYRatio}));
            Json d = rd::entry(j, "ydrc_dither_vars", s + "rtv_ydrc_dither");
            EXPECT_EQ(d["values"], Json(std::vector<double>{v.dither[st].fDitherScale}));
            EXPECT_EQ(d["ints_a"], ints(v.dither[st].nDitherLsfr, 8));
            EXPECT_EQ(d["ints_b"], ints(v.dither[st].nDitherPmask, 8));
            Json l = rd::entry(j, "ydrc_lut_vars", s + "rtv_ydrc_lut");
            // The table is unsigned but is compared as signed words. Its largest entry is 256 * 7
            // + 2 = 1794, so the reinterpretation does not alter any value.
            EXPECT_EQ(l["ints"], ints(reinterpret_cast<const int32_t *>(v.lut[st].nLut), 257));
            Json o = rd::entry(j, "ydrc_offset_vars", s + "rtv_ydrc_offset");
            EXPECT_EQ(o["ints_a"], Json(std::vector<int32_t>{v.offset[st].nPreOffset}));
            EXPECT_EQ(o["ints_b"], Json(std::vector<int32_t>{v.offset[st].nPostOffset}));
        }
        // The expected HAAR registers come from a separate reference built on the same parameters
        // and gain, and are compared piece by piece below.
        kz_ai_kit::rtv_haar_register_t r = href::plainRef(*v.haar, v.haar->gain);
        Json sc = rd::entry(j, "haar_shrinkage_coeff_vars", "haar.rtv14");
        // The eight coefficients travel as two groups of four, the first in values_a and the
        // second in values_b.
        EXPECT_EQ(sc["values_a"], Json(std::vector<uint16_t>(r.shrinkage_coeff, r.shrinkage_coeff + 4)));
        EXPECT_EQ(sc["values_b"], Json(std::vector<uint16_t>(r.shrinkage_coeff + 4, r.shrinkage_coeff + 8)));
        Json bc = rd::entry(j, "haar_blend_coeff_vars", "haar.rtv15");
        EXPECT_EQ(bc["values_b"], Json(std::vector<uint16_t>(r.blend_coeff + 4, r.blend_coeff + 8)));
        EXPECT_EQ(rd::entry(j, "haar_strength_lut_vars", "haar.rtv16")["values"],
                  Json(std::vector<uint16_t>(r.strength_lut, r.strength_lut + 128)));
        EXPECT_EQ(rd::entry(j, "haar_blend_weight_vars", "haar.rtv17")["bytes"],
                  Json(std::vector<uint8_t>(r.blend_weight, r.blend_weight + 256)));
        EXPECT_EQ(rd::entry(j, "haar_shrinkage_weight_vars", "haar.rtv18")["bytes"],
                  Json(std::vector<uint8_t>(r.shrinkage_weight, r.shrinkage_weight + 256)));
        // The offset is compared through its low 16 bits.
        EXPECT_EQ(rd::entry(j, "haar_offset_vars", "haar.rtv19").value("word_a", 0u), r.offset & 0xFFFFu);
        EXPECT_EQ(rd::entry(j, "hsk_ocm_wait_itp_eus_vars", "hsk.rtv")["sync_eus"],
                  Json::parse(R"([{"sync_id": 3, "eu_idx": 1}, {"sync_id": 5, "eu_idx": 2}])"));
        KZ_AI_KIT_Destroy_Semantic_Handle(h);
    }
}

// The packing called on its own over an IO info of the test's.
struct Pack {
    std::vector<KZ_JOINT_IO_BUFFER_T> bufs;
    // Kept as a member so that whatever the packing stores here outlives the call; doubles() reads
    // through the buffers' addresses afterwards.
    std::vector<std::vector<uint8_t>> storage;
    KZ_S32 rc = 0;
    std::string out;
    // first is the index of the first input after the frames. It defaults to 2 because the models
    // used here start with short and long.
    void run(at::FakeHandle &h, const KZ_AI_KIT_HDRNR_Params *p, KZ_U32 first = 2,
             const KZ_AI_KIT_HAAR_Params *haar = nullptr) {
        bufs.assign(h.info.nInputSize, KZ_JOINT_IO_BUFFER_T{});
        // Marks every buffer with a pattern, so a test can tell a buffer the packing never touched
        // (0x5A5A5A5A in phyAddr) from one it cleared.
        std::memset(bufs.data(), 0x5A, bufs.size() * sizeof bufs[0]);
        out = jt::stdoutOf([&] {
            rc = kz_ai_kit::pack_hdrnr_haar_param_to_input_tensor(p, haar, &h.info, bufs, storage, first,
                                                                  h.rec.model_type, false);
        });
    }
    std::vector<double> doubles(size_t i) const {
        // The buffer's own size decides the length, so an affine of 96 bytes yields 12 doubles and
        // a wrong size shows up as a vector of another length.
        std::vector<double> d(bufs[i].nSize / 8);
        std::memcpy(d.data(), bufs[i].pVirAddr, d.size() * 8);
        return d;
    }
};

// The tests read the affines by position: 2 is the previous-output one, 3 the output one, 4 the
// blend. Three affines are also as many as type 9 needs for the packing to accept the model.
Model affineModel(uint32_t type = 9) {
    return Model{type,
                 {{"short", 16},
                  {"long", 16},
                  {"prev_offset_out_affine.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
                  {"output_offset_out_affine.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
                  {"blend2d_rtv.rtv_affine", 0, KZ_JOINT_RTV_AFFINE}},
                 {{"out", 8}}};
}

// The blend affine copies K, B and T (T not truncated); the offset affines
// over widths and offsets, and the cases with a divisor of 0 or a value
// beyond 32 bits refused with their line.
TEST_F(Hdrnr, BlendAndOffsetAffines) {
    // The previous-output affine comes first in the model, so it is the one named when both would
    // fail, as with a difference beyond 32 bits. With 0 bits it passes, since 0 / 65535 is 0, and
    // the output affine is refused for its divisor. The 1-bit case makes the ratio negative:
    // -27232 * 256 / 35535 is -196.2, and truncation gives -196 where rounding down would give
    // -197.
    struct Case {
        int n;
        uint32_t o1, o2;
        const char *refused; // the tensor refused, or null
    } cases[] = {
        {12, 4096, 2048, nullptr},
        {12, 0, 0, nullptr},
        {16, 0, 0, nullptr},
        {10, 256, 512, nullptr},
        {14, 1000, 65535, nullptr},
        {1, 30000, 0, nullptr},
        {0, 0, 0, "output_offset_out_affine.rtv_affine"},    // M - o1 - d = 0
        {16, 65535, 0, "prev_offset_out_affine.rtv_affine"}, // 65535 - o1 = 0
        {16, 40000, 14465, "output_offset_out_affine.rtv_affine"},
        {12, 0x80000000u, 0, "prev_offset_out_affine.rtv_affine"}, // d beyond 32 bits
        {12, 100, 0xFFFFFFF0u, "prev_offset_out_affine.rtv_affine"},
        {16, 0, 10000000, "prev_offset_out_affine.rtv_affine"}, // the shifted numerator
    };
    at::FakeHandle h(affineModel());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.o1) + " " + std::to_string(c.o2));
        Values v;
        v.p.nRawBits = c.n;
        v.p.nOffset[0] = c.o1;
        v.p.nOffset[1] = c.o2;
        Pack k;
        k.run(h, &v.p);
        // The error line has to name the tensor and print both offsets as unsigned decimals, so
        // 0x80000000 appears as 2147483648.
        if (c.refused) {
            EXPECT_EQ(k.rc, KZ_AI_KIT_ERR_INVALID_PARAM);
            EXPECT_TRUE(at::hasError(k.out, "pack_hdrnr_haar_param_to_input_tensor",
                                     std::string("invalid offset affine for ") + c.refused + ", offsets " +
                                         std::to_string(c.o1) + " " + std::to_string(c.o2)))
                << k.out;
            continue;
        }
        ASSERT_EQ(k.rc, 0) << k.out;
        hr::D prev, out;
        ASSERT_TRUE(hr::offsetAffine(true, c.n, c.o1, c.o2, &prev));
        ASSERT_TRUE(hr::offsetAffine(false, c.n, c.o1, c.o2, &out));
        // Exact comparison works because each scale is a whole number of 1/256 steps and the
        // offsets derived from it are exact in double precision.
        EXPECT_EQ(k.doubles(2), prev);
        EXPECT_EQ(k.doubles(3), out);
        EXPECT_EQ(k.doubles(4), kbt(v.p.fBlend2DAffineKBT));
        // The affine is passed by virtual address alone, and 96 bytes are twelve doubles.
        EXPECT_EQ(k.bufs[4].phyAddr, 0u);
        EXPECT_EQ(k.bufs[4].nSize, 96u);
    }
    // 12 bits, 4096 and 2048: 247/256 and 264/256.
    Values v;
    Pack k;
    k.run(h, &v.p);
    // Here M = 4095 * 16 = 65520 and d = 2048. The offset is 2048 - 4096 * 247/256 = -1904 and the
    // clip is 65520 - 4096 = 61424.
    EXPECT_EQ(k.doubles(2), (std::vector<double>{247 / 256.0, 247 / 256.0, 247 / 256.0, 247 / 256.0, -1904, -1904,
                                                 -1904, -1904, 61424, 61424, 61424, 61424}));
    EXPECT_EQ(k.doubles(3)[0], 264 / 256.0);
    // 4096 - 2048 * 264/256 = 4096 - 2112 = 1984.
    EXPECT_EQ(k.doubles(3)[4], 1984.0);
}

// What the packing refuses, with its lines; an affine name it does not
// know fills nothing and answers 0x80061190.
TEST_F(Hdrnr, PackingRefusals) {
    const int32_t A = KZ_JOINT_RTV_AFFINE;
    // Appends inputs to a model that type 9 accepts, so a refusal comes from the added input or
    // the tweak and not from the number of affines. The added inputs start at index 5.
    auto three = [&](std::vector<T> more, uint32_t type = 9) {
        Model m = affineModel(type);
        m.inputs.insert(m.inputs.end(), more.begin(), more.end());
        return m;
    };
    // The second mode case also carries three affines, which type 39 refuses silently; getting the
    // mode text shows that the mode is checked first. In the handshake case the kind matches and
    // the size alone is wrong: 24 bytes against the 16 of two pairs.
    struct Case {
        const char *what;
        Model model;
        std::function<void(Values &)> tweak;
        KZ_S32 rc;
        std::string line;       // plain text of an error line, "" for none
        std::string plain = ""; // text printed without the log's form
    } cases[] = {
        {"mode 3", three({}), [](Values &v) { v.p.eHdrMode = 3; }, KZ_AI_KIT_ERR_INVALID_PARAM, "",
         "unsupported hdrnr mode 3\n"},
        {"mode 1, version 3", three({}, 39), [](Values &v) { v.p.eHdrMode = 1; }, KZ_AI_KIT_ERR_INVALID_PARAM, "",
         "unsupported hdrnr mode 1\n"},
        {"17 bits", three({}), [](Values &v) { v.p.nRawBits = 17; }, KZ_AI_KIT_ERR_INVALID_PARAM,
         "unsupported bit width 17"},
        {"-1 bits, version 2", three({}, 38), [](Values &v) { v.p.nRawBits = -1; }, KZ_AI_KIT_ERR_INVALID_PARAM,
         "unsupported bit width -1"},
        {"two affines for type 9",
         Model{
             9, {{"s", 16}, {"l", 16}, {"blend2d_rtv.rtv_affine", 0, A}, {"blend3d_rtv.rtv_affine", 0, A}}, {{"o", 8}}},
         nullptr, KZ_AI_KIT_ERR_INVALID_PARAM, ""},
        {"three affines for type 39", three({}, 39), nullptr, KZ_AI_KIT_ERR_INVALID_PARAM, ""},
        {"an affine of 95 bytes", three({{"long_affine.rtv_affine", 95, A, {}, true}}), nullptr,
         KZ_AI_KIT_ERR_INVALID_PARAM, ""},
        {"a source ratio of 81", three({{"r", 81, KZ_JOINT_RTV_WB_SRC_RATIO, {}, true}}), nullptr,
         KZ_AI_KIT_ERR_INVALID_PARAM, ""},
        {"a YDRC context of 87", three({{"blending.rtv_ydrc_context", 87, KZ_JOINT_RTV_YDRC_CONTEXT, {}, true}}),
         nullptr, KZ_AI_KIT_ERR_INVALID_PARAM, ""},
        {"a HAAR offset of 2", three({{"o", 2, KZ_JOINT_RTV_HAAR_OFFSET, {}, true}}), nullptr,
         KZ_AI_KIT_ERR_INVALID_PARAM, ""},
        {"two HAAR offsets", three({{"o", 0, KZ_JOINT_RTV_HAAR_OFFSET}, {"o2", 0, KZ_JOINT_RTV_HAAR_OFFSET}}), nullptr,
         KZ_AI_KIT_ERR_INVALID_PARAM, ""},
        {"a handshake list of the wrong size", three({{"hsk", 24, KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS}}), nullptr,
         KZ_AI_KIT_ERR_INVALID_PARAM,
         "RTV mismatch error for hsk, rtv type 22 (expected 22), io meta size 24 (expected 16)"},
        {"a kind the packing does not take", three({{"clip", 16, KZ_JOINT_RTV_WB_CLIP, {}, true}}), nullptr,
         KZ_AI_KIT_ERR_INVALID_PARAM, "Unsupported input tensor name clip, rtv type 3"},
        {"an image after the frames", three({{"extra", 16}}), nullptr, KZ_AI_KIT_ERR_INVALID_PARAM,
         "Unsupported input tensor name extra, rtv type 0"},
        {"no extra meta", three({{"x", 16, -1}}), nullptr, KZ_AI_KIT_ERR_INVALID_PARAM, ""},
        {"an affine name it does not know", three({{"foo.rtv_affine", 0, A}}), nullptr, KZ_AI_KIT_ERR_UNSUPPORTED_INPUT,
         ""},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        at::FakeHandle h(c.model);
        Values v;
        // A null tweak leaves the default values, so the model alone causes the refusal.
        if (c.tweak)
            c.tweak(v);
        Pack k;
        k.run(h, &v.p);
        EXPECT_EQ(k.rc, c.rc) << k.out;
        // Without an expected error line the whole output must equal plain, so an empty plain
        // means that the refusal prints nothing at all.
        if (!c.line.empty()) {
            EXPECT_TRUE(at::hasError(k.out, "pack_hdrnr_haar_param_to_input_tensor", c.line)) << k.out;
        } else {
            EXPECT_EQ(k.out, c.plain);
        }
        // The three known affines ahead of the unknown name must still hold the pattern too, so
        // the names have to be settled before the first buffer is written.
        if (c.rc == KZ_AI_KIT_ERR_UNSUPPORTED_INPUT) {
            for (const KZ_JOINT_IO_BUFFER_T &b : k.bufs) {
                EXPECT_EQ(b.phyAddr, 0x5A5A5A5Au) << "nothing filled";
            }
        }
        // The inference returns the packing's code and runs nothing.
        spy::reset();
        Frames in({16, 16}), out({8});
        // Two frames are enough, because the models here ask for no previous frame and a very
        // short one matters in mode 3 alone.
        KZ_AI_KIT_HDRNR_Task t{h.handle(), &v.p, nullptr, 1, in.data() + 1, 1, in.data(), 0,
                               nullptr,    0,    nullptr, 1, out.data()};
        jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_HDRNR_Inference(&t), c.rc); });
        EXPECT_TRUE(spy::runs().empty());
    }
    // Null record, no input after the frames.
    at::FakeHandle h(affineModel());
    Pack k;
    k.run(h, nullptr);
    EXPECT_EQ(k.rc, KZ_AI_KIT_ERR_INVALID_PARAM);
    Values v;
    // The model has five inputs, so starting at 5 leaves nothing to pack, which is refused and not
    // taken as success.
    k.run(h, &v.p, 5);
    EXPECT_EQ(k.rc, KZ_AI_KIT_ERR_INVALID_PARAM);
    // Version 3 takes any bit width.
    at::FakeHandle v3(
        Model{39,
              {{"s", 16}, {"l", 16}, {"short_wb_affine.rtv_affine", 0, A}, {"long_wb_affine.rtv_affine", 0, A}},
              {{"o", 8}}});
    // The same 40 bits would be refused for type 9. This model has exactly the two affines that
    // type 39 expects.
    v.p.nRawBits = 40;
    k.run(v3, &v.p);
    EXPECT_EQ(k.rc, 0) << k.out;
    // A YDRC name outside the table stays cleared; a null record gives a
    // null buffer of its size; a disabled HAAR piece too.
    at::FakeHandle y(three({{"other.rtv_ydrc_lut", 0, KZ_JOINT_RTV_YDRC_LUT},
                            {"blending.rtv_ydrc_lut", 0, KZ_JOINT_RTV_YDRC_LUT},
                            {"sw", 0, KZ_JOINT_RTV_HAAR_SHRINKAGE_WEIGHT}}));
    // A fresh record is needed because v now holds 40 bits, which this type 9 model would refuse.
    Values w;
    w.p.pYdrcLut = nullptr;
    auto haar = href::params(2, 1); // mode 2: no shrinkage weights
    k.run(y, &w.p, 2, haar.get());
    ASSERT_EQ(k.rc, 0) << k.out;
    // Index 5 must be cleared and not left at the pattern. The sizes after it are 257 entries of 4
    // bytes, 1028, and 256 weights of one byte.
    EXPECT_TRUE(at::sameBuffer(k.bufs[5], at::nullBuffer(0)));
    EXPECT_TRUE(at::sameBuffer(k.bufs[6], at::nullBuffer(1028)));
    EXPECT_TRUE(at::sameBuffer(k.bufs[7], at::nullBuffer(256)));
}

// The images by position: short, long, very short only in mode 3, the
// previous frame for the listed model types; the run option from the
// record's second word; the frame lines and the silent first checks.
TEST_F(Hdrnr, ImagesByPosition) {
    const int32_t A = KZ_JOINT_RTV_AFFINE;
    // The three affines directly follow the images, so the first input after the frames is
    // expected to be an affine of 96 bytes.
    auto model = [&](uint32_t type, bool previous) {
        Model m{type, {{"short", 16}, {"long", 16}}, {{"out", 8}}};
        if (previous)
            m.inputs.push_back({"prev", 16});
        for (const char *n : {"blend2d_rtv.rtv_affine", "blend3d_rtv.rtv_affine", "short_wb_affine.rtv_affine"})
            m.inputs.push_back({n, 0, A});
        return m;
    };
    Frames in({16, 16, 16, 16}, 9), out({8});
    KZ_AI_KIT_Frame *f = in.data();
    for (uint32_t type : {7u, 8u, 12u, 17u, 20u, 21u, 30u, 31u, 33u, 36u, 37u, 44u, 45u, 9u, 5u, 38u}) {
        // Types 9, 5 and 38 take no previous frame, so their runtime variables start at index 2
        // instead of 3.
        bool previous = type != 9 && type != 5 && type != 38;
        SCOPED_TRACE(type);
        at::FakeHandle h(model(type, previous));
        Values v;
        v.p.nRunOption = 7;
        spy::reset();
        // Very short and previous frames are always supplied. The checks below then show that mode
        // 2 ignores the former and that types without a previous input ignore the latter.
        KZ_AI_KIT_HDRNR_Task t{h.handle(), &v.p, nullptr, 1, f + 1, 1, f, 1, f + 3, 1, f + 2, 1, out.data()};
        std::string log = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_HDRNR_Inference(&t), 0); });
        std::vector<spy::Run> r = spy::runs();
        ASSERT_EQ(r.size(), 1u) << log;
        EXPECT_TRUE(at::sameBuffer(r[0].ins[0], in.buffer(0)));
        EXPECT_TRUE(at::sameBuffer(r[0].ins[1], in.buffer(1)));
        if (previous) {
            EXPECT_TRUE(at::sameBuffer(r[0].ins[2], in.buffer(2)));
        }
        EXPECT_EQ(r[0].ins[previous ? 3 : 2].phyAddr, 0u) << "then the runtime variables";
        EXPECT_EQ(r[0].ins[previous ? 3 : 2].nSize, 96u);
        // The option arrives as set in the record, here 7 in place of the default 0.
        EXPECT_EQ(r[0].option, 7u);
        EXPECT_EQ(r[0].batch, 1u);
        EXPECT_TRUE(at::sameBuffer(r[0].outs[0], out.buffer(0)));
    }

    at::FakeHandle h(model(7, true));
    Frames small({8});
    struct Case {
        const char *what;
        std::function<void(KZ_AI_KIT_HDRNR_Task &, Values &)> tweak;
        // A line that ends in a space is followed by a pointer in the log; the comparison below
        // adds a pattern that takes a hexadecimal address or (nil).
        std::string line; // "" when silent
    } cases[] = {
        {"no short frame", [](KZ_AI_KIT_HDRNR_Task &t, Values &) { t.nShortNum = 0; },
         "Invalid HDRNR params: the number of short frames is 0, the pointer to short frame is "},
        {"no long pointer", [](KZ_AI_KIT_HDRNR_Task &t, Values &) { t.pLong = nullptr; },
         "Invalid HDRNR params: the number of long frames is 1, the pointer to long frame is "},
        {"mode 3 without a very short frame",
         [](KZ_AI_KIT_HDRNR_Task &t, Values &v) {
             v.p.eHdrMode = 3;
             t.nVeryShortNum = 0;
         },
         "Invalid HDRNR params: the number of very short frames is 0, the pointer to very short frame is "},
        {"no previous frame", [](KZ_AI_KIT_HDRNR_Task &t, Values &) { t.nPreviousNum = 0; },
         "Invalid HDRNR params: the number of previus frames is 0, the pointer to previus frame is "},
        {"a long frame of 8 bytes", [&small](KZ_AI_KIT_HDRNR_Task &t, Values &) { t.pLong = small.data(); },
         "size mismatch error for long, current size 8, expected io meta size 16"},
        {"null task", nullptr, ""},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy::reset();
        Values w;
        // The task points at local copies of the frame records, built afresh for each case along
        // with the values, so no tweak carries over to the next case.
        KZ_AI_KIT_Frame frames[4] = {f[0], f[1], f[2], f[3]};
        KZ_AI_KIT_HDRNR_Task t{h.handle(), &w.p,       nullptr, 1,          frames + 1, 1,         frames,
                               1,          frames + 3, 1,       frames + 2, 1,          out.data()};
        if (c.tweak)
            c.tweak(t, w);
        std::string got = jt::stdoutOf(
            [&] { EXPECT_EQ(KZ_AI_KIT_HDRNR_Inference(c.tweak ? &t : nullptr), KZ_AI_KIT_ERR_INVALID_PARAM); });
        if (c.line.empty()) {
            EXPECT_EQ(got, "");
        } else {
            EXPECT_TRUE(kt::matches(
                got, kt::errorLinePattern("KZ_AI_KIT_HDRNR_Async_Inference",
                                          at::quote(c.line) + (c.line.back() == ' ' ? "(0x[0-9a-f]+|\\(nil\\))" : ""))))
                << got;
        }
        EXPECT_TRUE(spy::runs().empty());
    }
    // Mode 3 binds the very short frame after the long one, then the
    // packing refuses the mode.
    Model four = model(7, true);
    // Inserted at index 2, between long and previous. Its 12 bytes differ from the 16 of the other
    // frames, so a size error reveals which frame was bound there.
    four.inputs.insert(four.inputs.begin() + 2, T{"very_short", 12});
    at::FakeHandle h3(four);
    Values m3;
    m3.p.eHdrMode = 3;
    Frames vs({12});
    KZ_AI_KIT_HDRNR_Task t{h3.handle(), &m3.p, nullptr, 1, f + 1, 1, f, 1, vs.data(), 1, f + 2, 1, out.data()};
    std::string got = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_HDRNR_Inference(&t), KZ_AI_KIT_ERR_INVALID_PARAM); });
    // Seeing the packing's message means that the four images passed their checks first, including
    // the 12-byte one.
    EXPECT_EQ(got, "unsupported hdrnr mode 3\n");
    // Now the frame check fails before the packing is reached, which proves that the third input
    // is compared with pVeryShort.
    t.pVeryShort = f + 3; // 16 bytes: the third input is the very short one
    got = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_HDRNR_Inference(&t), KZ_AI_KIT_ERR_INVALID_PARAM); });
    EXPECT_TRUE(at::hasError(got, "KZ_AI_KIT_HDRNR_Async_Inference",
                             "size mismatch error for very_short, current size 16, expected io meta size 12"))
        << got;
    // Two inputs only; the silent checks of the handle.
    at::FakeHandle two(Model{7, {{"short", 16}, {"long", 16}}, {{"out", 8}}});
    // The task is reused with only its handle changed, so the complaint about two inputs comes
    // from the model: it leaves none for the runtime variables.
    t.handle = two.handle();
    got = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_HDRNR_Inference(&t), KZ_AI_KIT_ERR_INVALID_PARAM); });
    EXPECT_TRUE(at::hasError(got, "KZ_AI_KIT_HDRNR_Async_Inference", "Invalid HDRNR io size 2")) << got;
    // Each handle is broken in one way: its kind, its kit IO info or its IO info. All three, like
    // the null handle, must be refused with no output.
    at::FakeHandle generic(model(7, true)), noKit(model(7, true)), noInfo(model(7, true));
    generic.rec.kind = kz_ai_kit::KIND_GENERIC;
    noKit.rec.io_info_kit = nullptr;
    noInfo.rec.io_info = nullptr;
    // The cast gives the null entry the type void * so that the list's element type can be
    // deduced.
    for (void *hh : {static_cast<void *>(nullptr), generic.handle(), noKit.handle(), noInfo.handle()}) {
        t.handle = hh;
        got = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_HDRNR_Inference(&t), KZ_AI_KIT_ERR_INVALID_PARAM); });
        EXPECT_EQ(got, "");
    }
    EXPECT_TRUE(spy::runs().empty());
}

// One output takes frame 0 whatever its name; two are bound by name to the
// frame the name selects, and that frame's size is compared (a smaller
// frame than its tensor is refused before the run).
TEST_F(Hdrnr, OutputRules) {
    const int32_t A = KZ_JOINT_RTV_AFFINE;
    auto model = [&](std::vector<T> outs) {
        return Model{9,
                     {{"short", 16},
                      {"long", 16},
                      {"blend2d_rtv.rtv_affine", 0, A},
                      {"blend3d_rtv.rtv_affine", 0, A},
                      {"short_wb_affine.rtv_affine", 0, A}},
                     outs};
    };
    // The second frame of mixed is 4 bytes, too small for an 8-byte output tensor.
    Frames in({16, 16}), outs({8, 8}), mixed({8, 4});
    struct Case {
        const char *what;
        std::vector<T> outputs;
        Frames *frames;
        uint32_t count;
        // Entry j is the index of the frame expected at output j, so {1, 0} means that output 0
        // gets frame 1.
        std::vector<int> bound; // frame of each output, empty when refused
        std::string line;
    } cases[] = {
        {"one output of any name", {{"whatever", 8}}, &outs, 1, {0}, ""},
        {"two by name", {{"part_2_user_8", 8}, {"part_2_user_10", 8}}, &outs, 2, {0, 1}, ""},
        {"two by name, reversed", {{"part_2_user_10", 8}, {"part_2_user_8", 8}}, &outs, 2, {1, 0}, ""},
        {"one frame for two outputs",
         {{"part_2_user_8", 8}, {"part_2_user_10", 8}},
         &outs,
         1,
         {},
         "Invalid HDRNR params: the number of output frames is 1, the pointer to output frame is 0x"},
        {"an unknown name",
         {{"part_2_user_8", 8}, {"out", 8}},
         &outs,
         2,
         {},
         "Unsupported output tensor name out, io meta size 8"},
        // Frame 0 fits tensor 0, but tensor 0 binds frame 1 of 4 bytes.
        {"the bound frame smaller than its tensor",
         {{"part_2_user_10", 8}, {"part_2_user_8", 8}},
         &mixed,
         2,
         {},
         "size mismatch error for part_2_user_10, output size 4, expected io meta size 8"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        at::FakeHandle h(model(c.outputs));
        Values v;
        spy::reset();
        KZ_AI_KIT_HDRNR_Task t{h.handle(), &v.p, nullptr, 1,       in.data() + 1,   1, in.data(), 0,
                               nullptr,    0,    nullptr, c.count, c.frames->data()};
        std::string got;
        KZ_S32 rc = 0;
        got = jt::stdoutOf([&] { rc = KZ_AI_KIT_HDRNR_Inference(&t); });
        if (c.bound.empty()) {
            EXPECT_EQ(rc, KZ_AI_KIT_ERR_INVALID_PARAM);
            // The added pattern accepts any further text up to the next escape character, such as
            // the digits of the printed pointer.
            EXPECT_TRUE(kt::matches(
                got, kt::errorLinePattern("KZ_AI_KIT_HDRNR_Async_Inference", at::quote(c.line) + "[^\033]*")))
                << got;
            // rfind at position 0 is a prefix test: an unknown output name also prints the kit's
            // report for hdrnr, on top of the error line.
            if (c.line.rfind("Unsupported", 0) == 0) {
                EXPECT_TRUE(kt::matches(got, kt::reportPattern("hdrnr", "hdrnr"))) << got;
            }
            EXPECT_TRUE(spy::runs().empty());
            continue;
        }
        ASSERT_EQ(rc, 0) << got;
        std::vector<spy::Run> r = spy::runs();
        ASSERT_EQ(r.size(), 1u);
        for (size_t j = 0; j < c.bound.size(); ++j) {
            EXPECT_TRUE(at::sameBuffer(r[0].outs[j], c.frames->buffer(c.bound[j]))) << j;
        }
    }
}

// The runtime's codes reach the caller unchanged; an input without virtual
// address gets HDR-NR's skip line in the dump.
TEST_F(Hdrnr, RuntimeCodesAndDumpLine) {
    // The HAAR table sits at index 5. The task passes no HAAR parameters, so that input has no
    // virtual address and must be skipped by the dump.
    Model m{9,
            {{"short", 16},
             {"long", 16},
             {"blend2d_rtv.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
             {"blend3d_rtv.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
             {"short_wb_affine.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
             {"haar.rtv16", 0, KZ_JOINT_RTV_HAAR_STRENGTH_LUT}},
            {{"out", 8}}};
    at::FakeHandle h(m);
    Frames in({16, 16}), out({8});
    Values v;
    KZ_AI_KIT_HDRNR_Task t{h.handle(), &v.p, nullptr, 1, in.data() + 1, 1, in.data(), 0,
                           nullptr,    0,    nullptr, 1, out.data()};
    for (KZ_S32 code : {KZ_ERR_NPU_JOINT_RUN_FAILED, KZ_ERR_NPU_JOINT_INVALID_PARAM, KZ_ERR_NPU_JOINT_CONTEXT_FAILED}) {
        // The scripted code applies to one run: the call after this loop scripts nothing and
        // expects 0.
        spy::script(code);
        jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_HDRNR_Inference(&t), code); });
    }
    kztest::ScratchDir dir;
    // Set for a single call and removed straight after, so that other tests do not write dumps
    // into a directory that goes away with dir.
    setenv("AI_KIT_DUMP_JOINT_IO_DIR", dir.dir().c_str(), 1);
    std::string got = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_HDRNR_Inference(&t), 0); });
    unsetenv("AI_KIT_DUMP_JOINT_IO_DIR");
    // The file is named after the input tensor, and the success line shows both the index and the
    // name.
    EXPECT_NE(got.find("dump joint input[0] buffer short as " + dir.dir() + "/short.bin success\n"), std::string::npos)
        << got;
    EXPECT_NE(got.find("skipped dump joint input[5] buffer haar.rtv16\n"), std::string::npos) << got;
}

} // namespace
