// The simulated NPU's vision runs beside libswscale on the same work (UYVY
// to NV12 at 1080p, bilinear 1080p to 640 x 360, area 1080p to 960 x 540),
// and the cost of one KZ_NPU_CV_run of a small attached model beside a bare
// model task of the interpreter stand-in.
#include <cstring>
#include <functional>
#include <string>

#include "cv_models.h"
#include "dot_neu_generated.h"
#include "io_meta_generated.h"
#include "kz_bench_util.h"
#include "kz_interpreter.h"
#include "kz_interpreter_host.h"
#include "kz_npu_cv_run.h"
#include "kz_sys.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace cvt;

// Both dimensions are even, as the halved chroma rows of NV12 and the 0.5 area ratio need, and H
// is a whole number of cscModel's tiles.
constexpr int W = 1920, H = 1080;

// Owns one contiguous block, aligned to 128 bytes. A failed allocation leaves data null, which
// runSim tests. It is handed on by reference because the destructor frees the block.
struct Cmm {
    explicit Cmm(uint32_t n) : size(n) {
        void *v = nullptr;
        if (KZ_SYS_MemAlloc(&phys, &v, n, 128, "npu-sim-bench") == 0)
            data = static_cast<uint8_t *>(v);
    }
    ~Cmm() {
        if (data)
            KZ_SYS_MemFree(phys, data);
    }
    // Model commands take the physical address less 0x40000000: phys 0x40001000 with off 0x80
    // gives 0x1080. Task buffer records take phys itself, as in BM_ModelTask.
    uint64_t ddr(uint64_t off = 0) const { return phys - 0x40000000 + off; }
    uint64_t phys = 0;
    uint8_t *data = nullptr;
    uint32_t size;
};

// Repeatable pattern: the bytes step by 7, and each further 2048 bytes add 13, so p[0] is 0 and
// p[2048] is 13. Both sides of a comparison thus read the same samples.
void fillPicture(uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>((i * 7 + (i >> 11) * 13) & 0xFF);
}

// w and h count pixels, not bytes. f names the 4:2:x layout, which is the input when to444 is set
// and the output otherwise.
void yuvStage(ni::SubIP *s, int w, int h, bool to444, ni::YUVFormatSubIP::YUVFormat42x f) {
    ni::YUVFormatSubIP *y = s->mutable_yuv_format();
    y->set_yuv_format_in_w(w);
    y->set_yuv_format_in_h(h);
    y->set_yuv_format_bit(8);
    y->set_yuv_format_func_select(to444 ? ni::YUVFormatSubIP::YUV42XTO444 : ni::YUVFormatSubIP::YUV444TO42X);
    y->set_yuv_format_42x(f);
}

// UYVY to NV12 in tiles of 270 rows: LD to 4:4:4, MV to NV12, two STs.
Bytes cscModel(const Cmm &src, const Cmm &dst) {
    Model m;
    // Must be even and divide H: 1080 / 270 gives 4 tiles, each with 135 chroma rows.
    constexpr int th = 270;
    // The OCM holds the 4:4:4 tile first (4 bytes a pixel, 2073600 bytes) and the NV12 tile right
    // behind it, ending at 2851200, inside the 0x500000 bytes. Every tile reuses these offsets;
    // all commands go to unit 3, so no other unit has to be synchronised.
    const uint32_t nv = 4 * W * th;
    for (int y = 0; y < H; y += th) {
        ni::Cmd *c = m.add(3);
        box(c->mutable_ld()->mutable_from_ddr(), src.ddr(uint64_t(y) * 2 * W), 2 * W, th, 2 * W);
        box(c->mutable_ld()->mutable_to_ocm(), 0, 4 * W, th, 4 * W);
        yuvStage(stage(c), W, th, true, ni::YUVFormatSubIP::UYVY);
        c = m.add(3);
        box(c->mutable_mv()->mutable_from_ocm(), 0, 4 * W, th, 4 * W);
        box(c->mutable_mv()->mutable_to_ocm(), nv, W, th, W);
        // Interleaved U and V make a chroma row W bytes wide, with half as many rows as the luma.
        box(c->mutable_mv()->mutable_uv_to_ocm(), nv + W * th, W, th / 2, W);
        yuvStage(stage(c), W, th, false, ni::YUVFormatSubIP::NV12);
        c = m.add(3);
        box(c->mutable_st()->mutable_from_ocm(), nv, W, th, W);
        box(c->mutable_st()->mutable_to_ddr(), dst.ddr(uint64_t(y) * W), W, th, W);
        c = m.add(3);
        box(c->mutable_st()->mutable_from_ocm(), nv + W * th, W, th / 2, W);
        // The chroma plane starts after the whole luma plane, not after the tile, hence the second
        // ST. For y = 270 the offset is 2073600 + 135 * 1920 = 2332800.
        box(c->mutable_st()->mutable_to_ddr(), dst.ddr(uint64_t(W) * H + uint64_t(y / 2) * W), W, th / 2, W);
    }
    return m.bytes();
}

// One DDR-to-DDR load of the luma plane through pack, a resize and unpack.
Bytes resizeModel(const Cmm &src, const Cmm &dst, int ow, int oh, bool area) {
    Model m;
    ni::Cmd *c = m.add(3);
    box(c->mutable_ld()->mutable_from_ddr(), src.ddr(), W, H, W);
    box(c->mutable_ld()->mutable_to_ddr(), dst.ddr(), ow, oh, ow);
    ni::PackSubIP *p = stage(c)->mutable_pack(); // 8-bit samples zero-extended
    p->set_pack_bit(8);
    p->set_pack_mode(ni::MSB);
    ni::SubIP *s = stage(c);
    if (area) {
        ni::AreaResizeSubIP *a = s->mutable_area_resize();
        a->set_resize_ch(1);
        // The ratios are fixed, so the area path fits only ow = W / 2 and oh = H / 2. Each output
        // sample is a 2 x 2 mean rounded half up: 10, 11, 11, 11 gives (43 + 2) / 4 = 11.
        a->set_resize_w_ratio(0.5f);
        a->set_resize_h_ratio(0.5f);
        a->set_resize_in_w(W);
        a->set_resize_in_h(H);
        a->set_resize_out_w(ow);
        a->set_resize_out_h(oh);
    } else {
        ni::BilinearResizeSubIP *b = s->mutable_bilinear_resize();
        b->set_resize_ch(1);
        b->set_resize_in_w(W);
        b->set_resize_in_h(H);
        b->set_resize_out_w(ow);
        b->set_resize_out_h(oh);
    }
    // The mode must match the pack stage. A sample 200 travels as 0x00C8 and MSB mode keeps its
    // low byte; LSB mode would take the high byte and write 0.
    ni::UnpackSubIP *u = stage(c)->mutable_unpack();
    u->set_unpack_bit(8);
    u->set_unpack_mode(ni::MSB);
    return m.bytes();
}

// The builder runs after the allocation because the commands embed the buffers' addresses.
// Allocation, filling and building stay outside the timed loop.
void runSim(benchmark::State &state, const std::function<Bytes(const Cmm &, const Cmm &)> &build,
            uint32_t inBytes, uint32_t outBytes) {
    Cmm src(inBytes), dst(outBytes);
    if (!src.data || !dst.data) {
        state.SkipWithError("no contiguous memory");
        return;
    }
    fillPicture(src.data, inBytes);
    Bytes model = build(src, dst);
    for (auto _ : state) {
        // Direct execution needs neither KZ_NPU_Init_with_attr nor an attached model. Hard mode 0
        // gives the whole OCM; cscModel's tile layout would not fit the 0x200000-byte window that
        // unit 3 has in hard mode 3.
        if (KZ_NPU_HOST_CvExecuteModel(model.data(), static_cast<uint32_t>(model.size()), 0, 0, nullptr) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
    }
}

// Creates the context once and reuses it, so its setup is not timed.
void runSws(benchmark::State &state, AVPixelFormat sf, AVPixelFormat df, int ow, int oh, int flags) {
    SwsContext *c = sws_getContext(W, H, sf, ow, oh, df, flags, nullptr, nullptr, nullptr);
    if (!c) {
        state.SkipWithError("no libswscale context");
        return;
    }
    // Two bytes a pixel is exact for UYVY and more than NV12 or GRAY8 needs.
    std::vector<uint8_t> in(size_t(W) * H * 2), out(size_t(ow) * oh * 2);
    fillPicture(in.data(), in.size());
    const uint8_t *sp[4] = {in.data()};
    int ss[4] = {sf == AV_PIX_FMT_UYVY422 ? 2 * W : W};
    // The second plane is NV12's chroma, right behind the luma; GRAY8 uses only the first.
    uint8_t *dp[4] = {out.data(), out.data() + size_t(ow) * oh};
    int ds[4] = {ow, ow};
    for (auto _ : state)
        sws_scale(c, sp, ss, 0, H, dp, ds);
    sws_freeContext(c);
}

void BM_SimUyvyToNv12(benchmark::State &s) { runSim(s, cscModel, W * H * 2, W * H * 3 / 2); }
void BM_SwsUyvyToNv12(benchmark::State &s) { runSws(s, AV_PIX_FMT_UYVY422, AV_PIX_FMT_NV12, W, H, SWS_POINT); }
void BM_SimBilinear(benchmark::State &s) {
    runSim(s, [](const Cmm &a, const Cmm &b) { return resizeModel(a, b, 640, 360, false); }, W * H, 640 * 360);
}
void BM_SwsBilinear(benchmark::State &s) { runSws(s, AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8, 640, 360, SWS_BILINEAR); }
void BM_SimArea(benchmark::State &s) {
    runSim(s, [](const Cmm &a, const Cmm &b) { return resizeModel(a, b, 960, 540, true); }, W * H, 960 * 540);
}
void BM_SwsArea(benchmark::State &s) { runSws(s, AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8, 960, 540, SWS_AREA); }

// One KZ_NPU_CV_run of a 64-byte load and store.
void BM_CvRun(benchmark::State &state) {
    KZ_NPU_ATTR_T attr{0, 0, 0};
    // KZ_NPU_CV_run fails with KZ_NPU_ERR_NOT_INIT without this, and the KZ_NPU_HOST_Reset at the
    // end undoes it, so each call of the benchmark initialises again.
    KZ_NPU_Init_with_attr(&attr);
    KZ_NPU_HOST_SetRecording(0);
    Cmm a(64), b(64);
    Model m;
    ni::Cmd *c = m.add(3);
    box(c->mutable_ld()->mutable_from_ddr(), a.ddr(), 64, 1, 64);
    box(c->mutable_ld()->mutable_to_ocm(), 0, 64, 1, 64);
    c = m.add(3);
    box(c->mutable_st()->mutable_from_ocm(), 0, 64, 1, 64);
    box(c->mutable_st()->mutable_to_ddr(), b.ddr(), 64, 1, 64);
    Bytes model = m.bytes();
    // The bytes are never decoded, only hashed and matched by address, so any content does. The
    // block must stay in place and unchanged until the last run, and its size must be a multiple
    // of 8.
    std::vector<uint8_t> code(64, 1);
    KZ_NPU_CV_AttachModel(code.data(), 64, model.data(), static_cast<uint32_t>(model.size()));
    // The entry's unit must be the one the model's commands use, or the run fails with
    // KZ_NPU_ERR_BAD_MODEL.
    KZ_NPU_CV_EU_TASK_T e{3, reinterpret_cast<uintptr_t>(code.data()), 64};
    KZ_NPU_CV_TASK_T t{&e, 1};
    for (auto _ : state) {
        if (KZ_NPU_CV_run(&t) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        KZ_NPU_HOST_ClearCvTasks();
    }
    // Withdraws the attachment while code still exists and turns recording back on.
    KZ_NPU_HOST_Reset();
}

// A bare model task of the interpreter stand-in: one input and one output of
// 64 bytes.
void BM_ModelTask(benchmark::State &state) {
    namespace dn = tarnwick::dot_neu;
    namespace iom = vortex_iometa;
    KZ_NPU_ATTR_T attr{0, 0, 0};
    KZ_NPU_Init_with_attr(&attr);
    KZ_NPU_HOST_SetRecording(0);
    iom::KZ590ATensorMetaT meta;
    for (int i = 0; i < 2; ++i) {
        auto l = std::make_unique<iom::KZ590ALayerMetaT>();
        l->name = i ? "out" : "in";
        l->io_type = i ? iom::KZ590ALayerType_OUTPUT : iom::KZ590ALayerType_INPUT;
        // 1 x 64 samples of 8 bits make the 64 bytes that the buffer records below state.
        l->shape = {1, 64};
        l->bit = 8;
        meta.layer_metas.push_back(std::move(l));
    }
    flatbuffers::FlatBufferBuilder mb;
    // The IO meta is a finished FlatBuffer of its own, carried as plain bytes in model_extra of
    // the outer one.
    mb.Finish(iom::KZ590ATensorMeta::Pack(mb, &meta));
    dn::DotNeuT dm;
    dm.model_extra.assign(mb.GetBufferPointer(), mb.GetBufferPointer() + mb.GetSize());
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(dn::DotNeu::Pack(fbb, &dm));
    uint32_t h = 0;
    Cmm in(64), out(64);
    if (KZ_NPU_Create_handle_v3(&h, nullptr, 0, fbb.GetBufferPointer(), fbb.GetSize(), nullptr, nullptr) != 0) {
        state.SkipWithError("no model handle");
        KZ_NPU_HOST_Reset();
        return;
    }
    // Inputs come before outputs. The model has no runtime variables or weight blocks, so no
    // further records follow. Each output byte is (17 + input byte) mod 256: 250 gives 11.
    KZ_NPU_BUF_T bufs[2] = {{in.phys, 64, 0}, {out.phys, 64, 0}};
    KZ_NPU_TASK_T t{bufs, 2};
    for (auto _ : state) {
        if (KZ_NPU_Run_task_with_cv(h, &t, nullptr) != 0) {
            state.SkipWithError("the task failed");
            break;
        }
    }
    // Also unloads the model, so the handle is not destroyed separately.
    KZ_NPU_HOST_Reset();
}

// printSummary finds results by these function names as strings, so a rename must be made in both
// places.
BENCHMARK(BM_SimUyvyToNv12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwsUyvyToNv12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwsBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimArea)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwsArea)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ModelTask)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Gives -1 when there is no positive time. 2073600 pixels in 0.01 s give 207.36.
double mpix(const kzbench::Collector &c, const std::string &name, double pixels) {
    double s = c.seconds(name);
    return s > 0 ? pixels / s / 1e6 : -1;
}

void printSummary(const kzbench::Collector &c) {
    // The resize rows count source pixels too, not output pixels, on both sides.
    const double full = double(W) * H;
    kzbench::printRow("NPU simulation UYVY to NV12 1080p, Mpixel/s", mpix(c, "BM_SimUyvyToNv12", full),
                      "libswscale", mpix(c, "BM_SwsUyvyToNv12", full), "Mpixel/s", "higher",
                      c.why("BM_SimUyvyToNv12"));
    kzbench::printRow("NPU simulation bilinear 1080p to 640x360, Mpixel/s", mpix(c, "BM_SimBilinear", full),
                      "libswscale bilinear", mpix(c, "BM_SwsBilinear", full), "Mpixel/s", "higher",
                      c.why("BM_SimBilinear"));
    kzbench::printRow("NPU simulation area 1080p to 960x540, Mpixel/s", mpix(c, "BM_SimArea", full),
                      "libswscale area", mpix(c, "BM_SwsArea", full), "Mpixel/s", "higher", c.why("BM_SimArea"));
    double run = c.seconds("BM_CvRun"), task = c.seconds("BM_ModelTask");
    kzbench::printRow("KZ_NPU_CV_run of a small attached model, us", run > 0 ? run * 1e6 : -1,
                      "bare model task", task > 0 ? task * 1e6 : -1, "us", "lower", c.why("BM_CvRun"));
}

} // namespace

// The benchmarks allocate and free their contiguous memory inside runBenchmarks, so KZ_SYS_Init
// must come before it and KZ_SYS_Deinit after it.
int main(int argc, char **argv) {
    KZ_SYS_Init();
    std::vector<char *> args(argv, argv + argc);
    const int rc = kzbench::runBenchmarks(args, 3, printSummary);
    KZ_SYS_Deinit();
    return rc;
}
