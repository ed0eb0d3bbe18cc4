// The HDR-NR run of the NPU ISP manager: the pending table switch, the HDR
// ratio with the DRC recalculation on an integer change, the member choice,
// the output buffers from the pipe's NPU frame pool, the task for RGB-IR
// blending, SDR noise reduction or HDR merge, the NR strengths and blend
// parameters, the handshake callback, the exposure summary and the kit
// layer's inference, all on the HDR-NR task thread.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "ai_isp_inner.h"
#include "kz_cam_pdb.h"
#include "kz_isp_fw_hdrnr.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_npu_mgr.h"
#include "kz_isp_npu_model_mgr.h"
#include "model_mgr_inner.h"

using namespace npu_model;

extern "C" {
// Video input's services of the run: the pool of the pipe's NPU output
// frames, and the YDRC and IDRC parameters of a pipe for a ratio.
void *ISP_SYS_BUF_GET(uint32_t pipe, uint32_t src);
int32_t isp_mod_ydrc_update(uint32_t pipe, YdrcHwParam *out, float ratio);
int32_t isp_mod_idrc_update(uint32_t pipe, IdrcHwParam *out, float ratio);
}

namespace {

// The value is copied byte by byte, so the offset needs no alignment and no member of the frame
// type has to exist there. Nothing checks the bounds: the caller must pass an offset whose bytes
// lie inside the node.
template <typename T> T nodeAt(const void *node, size_t off)
{
    T v;
    memcpy(&v, static_cast<const uint8_t *>(node) + off, sizeof v);
    return v;
}

// The ISP information of a frame node (its exposure block).
struct FrameInfo {
    uint32_t white_level;
    uint32_t black_level[4];
    uint8_t cg; // 0: high conversion gain
    float hcg_lcg_ratio, exposure, again, dgain, isp_gain, total_gain, lux;
    float wb[4];
};

// A null frame gives an all-zero block instead of an error. Its zero exposure then makes ratioOf
// return 1.0, which is how the optional short and very short frames may be absent without a
// separate test in the callers.
FrameInfo infoOf(const KZ_VIDEO_FRAME_T *f)
{
    FrameInfo i{};
    if (!f)
        return i;
    i.white_level = nodeAt<uint32_t>(f, NPU_NODE_EXP_WL_OFF);
    for (int k = 0; k < 4; ++k)
        i.black_level[k] = nodeAt<uint32_t>(f, NPU_NODE_EXP_BL_OFF + 4 * k);
    i.cg = nodeAt<uint8_t>(f, NPU_NODE_EXP_HCG_OFF);
    i.hcg_lcg_ratio = nodeAt<float>(f, NPU_NODE_EXP_HCG_RATIO_OFF);
    i.exposure = nodeAt<float>(f, NPU_NODE_EXP_TIME_OFF);
    i.again = nodeAt<float>(f, NPU_NODE_EXP_AGAIN_OFF);
    i.dgain = nodeAt<float>(f, NPU_NODE_EXP_DGAIN_OFF);
    i.isp_gain = nodeAt<float>(f, NPU_NODE_EXP_ISPGAIN_OFF);
    i.total_gain = nodeAt<float>(f, NPU_NODE_EXP_TGAIN_OFF);
    i.lux = nodeAt<float>(f, NPU_NODE_EXP_LUX_OFF);
    for (int k = 0; k < 4; ++k)
        i.wb[k] = nodeAt<float>(f, NPU_NODE_EXP_WB_OFF + 4 * k);
    return i;
}

// Keeps a ratio within 1 to 32, so 0.5 becomes 1 and 40 becomes 32. The upper bound also lets
// drc() store the whole part in eight bits.
double clampRatio(double r) { return r < 1.0 ? 1.0 : r > 32.0 ? 32.0 : r; }

// A zero exposure on either side means that no ratio can be formed, so the result is the neutral
// 1.0 and the division by zero is avoided.
double ratioOf(float e0, float e1) { return e0 == 0.0f || e1 == 0.0f ? 1.0 : clampRatio(double(e0) / double(e1)); }

// The size helper returns a signed value. A negative result is turned into 0 here, because a plain
// cast would make it a huge unsigned frame size.
uint32_t sizeOf(const IspNpuPipeState *st, uint32_t bits, uint32_t compressed)
{
    const int32_t s = kz_comm_calc_buf_size(st->width, st->height, static_cast<int32_t>(bits), compressed);
    return s > 0 ? static_cast<uint32_t>(s) : 0u;
}

// Accepts null, so the callers can pass frames that a mode may lack, such as the previous output,
// without testing them first.
void setSize(KZ_VIDEO_FRAME_T *f, uint32_t size)
{
    if (f)
        f->u32FrameSize = size;
}

// Model types of version 2 whose models write a second (HAAR or EIS) output.
bool twoOutputs(uint32_t type)
{
    // For version 2 models this table decides how many buffers __isp_npu_get_buffer takes. A type
    // that is not in it gets one buffer, so a new two-output type must be added here.
    static const uint32_t kTypes[] = {4, 8, 11, 12, 14, 15, 20, 22, 23, 28, 29, 32};
    for (uint32_t t : kTypes)
        if (t == type)
            return true;
    return false;
}

// The counter lies inside a reserved area of the pipe attribute. The pointer is used as an address
// for memcpy and not dereferenced as a 64-bit value, since nothing here establishes its alignment.
uint64_t *shortageOf(isp_pipe_pdb_t *attr)
{
    return reinterpret_cast<uint64_t *>(&attr->nReserved1[NPU_PIPE_ATTR_BUF_SHORTAGE]);
}

// One output buffer: one try and five more after a 1 ms sleep each.
KZ_VIDEO_FRAME_T *takeBuffer(uint32_t pipe)
{
    // The first attempt skips the sleep, so a free buffer costs no delay. The count starts again
    // on each call, so a model with two outputs can go through the whole wait twice, blocking the
    // calling thread each time.
    for (int attempt = 0; attempt < ISP_NPU_BUF_ATTEMPTS; ++attempt) {
        if (attempt)
            kz_clock_sleep_us(ISP_NPU_BUF_WAIT_US);
        if (void *b = ISP_SYS_BUF_GET(pipe, ISP_NPU_BUF_SOURCE))
            return static_cast<KZ_VIDEO_FRAME_T *>(b);
    }
    return nullptr;
}

// The header an output buffer takes from the long frame, its size, its raw
// bits (the model writes 16-bit raw whatever the sensor's depth) and the DRC
// hand-over.
void bufferHeader(KZ_VIDEO_FRAME_T *out, const KZ_VIDEO_FRAME_T *lng, const IspNpuPipeState *st, uint32_t size)
{
    uint8_t *o = reinterpret_cast<uint8_t *>(out);
    const uint8_t *l = reinterpret_cast<const uint8_t *>(lng);
    // Only selected ranges are copied, because the buffer must keep its own identity while it
    // takes over the long frame's first eight bytes, its time stamp with the eight bytes after it,
    // and its exposure data. The size and raw depth are set afterwards, since the output differs
    // from its source in both.
    memcpy(o, l, 8);
    memcpy(o + offsetof(KZ_VIDEO_FRAME_T, u64PTS), l + offsetof(KZ_VIDEO_FRAME_T, u64PTS), 16);
    memcpy(o + NPU_NODE_EXP_BL_OFF, l + NPU_NODE_EXP_BL_OFF, NPU_NODE_EXP_END - NPU_NODE_EXP_BL_OFF);
    out->u32FrameSize = size;
    o[ISP_NODE_RAW_OFF] = 16;
    // The valid byte is written in both branches: a buffer from a pool may still carry the mark of
    // an earlier use. The parameters themselves are copied just for the run in which drc() found a
    // new whole ratio, so drc() has to run before the buffers are taken.
    if (st->drc_changed == 1) {
        memcpy(o + NPU_NODE_DRC_OFF, &st->idrc, sizeof st->idrc);
        o[NPU_NODE_DRC_VALID_OFF] = 1;
    } else {
        o[NPU_NODE_DRC_VALID_OFF] = 0;
    }
}

// Working data of one run. __isp_npu_hdrnr_run sets the pipe state and the table, common() fills
// in the rest, and the configuration of the chosen mode reads it. The pointers are borrowed, and
// nothing here is released.
struct Prep {
    IspNpuPipeState *st;
    IspNpuModelTable *table;
    IspNpuModelMember *member;
    FrameInfo lng;
    IspNpuImgInfo img;
    uint8_t auto_mode, ref_mode;
    uint32_t fbc; // compression mode of the current table
};

// The gains are multiplied in double and scaled by 100, then the fraction is dropped. An analog
// gain of 4, a digital gain of 1.5 and an ISP gain of 1 give 600. The analog gain in the image
// information already has the conversion ratio divided out.
uint32_t isoOfImg(const IspNpuImgInfo &i)
{
    return static_cast<uint32_t>(static_cast<double>(i.again) * i.dgain * i.isp_gain * 100.0);
}

// Common configuration steps 1 to 9.
int32_t common(IspNpuManager *mgr, uint32_t pipe, IspNpuHdrnrRunInput &in, IspNpuHdrnrTask &task, Prep &p)
{
    // The result tells the caller where the step stopped: -1 when no model could be selected, -2
    // when the output buffers could not be obtained, whatever the reason, and 0 when the task is
    // ready for the mode's own configuration.
    p.lng = infoOf(in.long_frame);
    memset(&p.img, 0, sizeof p.img);
    p.img.hcg_lcg_ratio = p.lng.hcg_lcg_ratio;
    p.img.again = p.lng.again;
    // With high conversion gain the analog gain includes the conversion ratio, so it is divided
    // out before the model is selected: 8 with a ratio of 4 becomes 2. A ratio near zero leaves
    // the gain as it is and avoids the division.
    if (p.lng.cg == 0) {
        p.img.cg_mode = 1;
        if (p.lng.hcg_lcg_ratio > 1e-6f)
            p.img.again = p.lng.again / p.lng.hcg_lcg_ratio;
    }
    p.img.dgain = p.lng.dgain;
    p.img.isp_gain = p.lng.isp_gain;
    p.img.lux = p.lng.lux;
    // Cleared before the selection so that a call which reports success without naming a member is
    // still caught by the null test below.
    p.member = nullptr;
    if (isp_npu_model_mgr_auto_select(mgr->model_mgr_cfg, pipe, &p.img, &p.auto_mode, &p.ref_mode, &p.member) != 0 ||
        !p.member) {
        KZ_ISP_LOG_ERR("[PIPE:%d] npu model auto select failed!\n", static_cast<int>(pipe));
        return -1;
    }
    IspNpuModelMember &m = *p.member;
    // A negative answer counts as no compression. The value is kept as a mode number and not
    // reduced to a flag, because hdrConfig treats mode 1 differently from the others.
    const int32_t fbc = isp_npu_cur_fbcdc_en_get(mgr, pipe);
    p.fbc = fbc > 0 ? static_cast<uint32_t>(fbc) : 0u;
    // The 64-bit sequence number is cut to its low 32 bits, so the stamp wraps on a long run and
    // can be compared for equality but not simply for order.
    task.frame_stamp = static_cast<uint32_t>(nodeAt<uint64_t>(in.long_frame, ISP_NODE_SEQ_OFF));
    task.hdr_mode = in.hdr_mode;
    task.version = m.version;
    task.member_type = m.type;
    task.member_type2 = 3;
    // This points into the member and is not a copy, so the current table must stay loaded until
    // the inference has finished with the task.
    task.meta = m.version == 3 ? &m.meta : nullptr;
    task.in_count = m.in_count;
    task.out_count = m.out_count;
    task.model_type = static_cast<uint16_t>(m.model_type);
    task.use_long = m.use_long;
    task.use_short = m.use_short;
    task.use_third = m.use_third;
    task.use_prev = m.use_prev;
    task.use_out_count = m.use_out_count;
    // The version, the metadata and the model type have to be in the input before the next call,
    // which derives the number and the size of the output buffers from them.
    in.version = m.version;
    in.v3_meta = task.meta;
    in.model_type = m.model_type;
    if (__isp_npu_get_buffer(mgr, pipe, &in, &task) != 0)
        return -2;
    // Recorded once the buffers exist, so a run that fails for lack of buffers leaves the record
    // of the previous task untouched.
    IspNpuLastTask &last = p.st->last_task;
    last.pipe = static_cast<uint8_t>(pipe);
    last.frame_stamp = task.frame_stamp;
    last.out_buf[0] = task.out_buf[0];
    last.out_buf[1] = task.out_buf[1];
    last.cfg_b = p.st->cfg_b;
    last.two_output = task.two_output;
    // Just one of the two handles is set and the other is cleared. The run refuses a task in which
    // both are null, so a member that was configured but has no loaded model ends there.
    if (m.version == 2) {
        task.semantic_handle = m.semantic_handle;
        task.v3_handle = nullptr;
    } else {
        task.semantic_handle = nullptr;
        task.v3_handle = m.v3_handle;
    }
    task.copied[0] = in.word0;
    task.copied[1] = in.word1;
    // The task shares the caller's summary by pointer. Its values are written later, in
    // __isp_npu_hdrnr_run, but before the inference starts.
    task.wnr = in.summary;
    task.dummy = wordGet(p.table->dummy);
    task.model_file_index = m.model_file_index;
    task.level_2d = m.level_2d;
    task.level_3d = m.level_3d;
    task.raw_bits = in.raw_bits;
    // Both offsets are taken relative to the model's own bias and stored in 16 bits. An offset of
    // 256 with a bias of 16 gives 240.
    task.pre_offset = static_cast<uint16_t>(in.offset[0] - m.bias_in);
    task.post_offset = static_cast<uint16_t>(in.offset[1] - m.bias_out);
    return 0;
}

void strengths(IspNpuHdrnrTask &task, Prep &p)
{
    IspNpuModelMember &m = *p.member;
    // In automatic mode the four strengths are computed anew for each run and kept in the member.
    // In the other modes the values already in the member are used as they stand.
    if (p.auto_mode == 1) {
        // The gain and the lux value are brought to units of 1/1024, the scale of the reference
        // points: a total gain of 2.5 becomes 2560. Changing this factor would shift every point
        // of the curve.
        const uint32_t gain = static_cast<uint32_t>(p.lng.total_gain * 1024.0);
        const uint32_t lux = static_cast<uint32_t>(p.lng.lux * 1024.0);
        KZ_ISP_LOG_DBG("calc gain: auto_mode = %d, totalgain = %f, lux = %f\n", p.auto_mode,
                       static_cast<double>(p.lng.total_gain), static_cast<double>(p.lng.lux));
        KZ_ISP_LOG_DBG("calc input: nRefValue= %d %d %d %d %d\n", int(m.ref_value[0]), int(m.ref_value[1]),
                       int(m.ref_value[2]), int(m.ref_value[3]), int(m.ref_value[4]));
        KZ_ISP_LOG_DBG("calc input: nSpatialMR= %d %d %d %d %d\n", m.spatial_mr[0], m.spatial_mr[1], m.spatial_mr[2],
                       m.spatial_mr[3], m.spatial_mr[4]);
        KZ_ISP_LOG_DBG("calc input: nSpatialBR= %d %d %d %d %d\n", m.spatial_br[0], m.spatial_br[1], m.spatial_br[2],
                       m.spatial_br[3], m.spatial_br[4]);
        KZ_ISP_LOG_DBG("calc input: nTemporalMR= %d %d %d %d %d\n", m.temporal_mr[0], m.temporal_mr[1],
                       m.temporal_mr[2], m.temporal_mr[3], m.temporal_mr[4]);
        KZ_ISP_LOG_DBG("calc input: nTemporalBR= %d %d %d %d %d\n", m.temporal_br[0], m.temporal_br[1],
                       m.temporal_br[2], m.temporal_br[3], m.temporal_br[4]);
        m.cur_spatial_mr = kz_isp_npu_calc_ref_interp(p.ref_mode, m.ref_num, gain, lux, m.ref_value, m.spatial_mr);
        m.cur_spatial_br = kz_isp_npu_calc_ref_interp(p.ref_mode, m.ref_num, gain, lux, m.ref_value, m.spatial_br);
        m.cur_temporal_mr = kz_isp_npu_calc_ref_interp(p.ref_mode, m.ref_num, gain, lux, m.ref_value, m.temporal_mr);
        m.cur_temporal_br = kz_isp_npu_calc_ref_interp(p.ref_mode, m.ref_num, gain, lux, m.ref_value, m.temporal_br);
        KZ_ISP_LOG_DBG("calc result: nSpatialMR = %d, nSpatialBR = %d, nTemporalMR = %d, nTemporalBR = %d\n",
                       m.cur_spatial_mr, m.cur_spatial_br, m.cur_temporal_mr, m.cur_temporal_br);
    }
    // The strengths are integers on a scale of 1/128 of the blend's unit.
    const double smr = m.cur_spatial_mr / 128.0 * 128.0, sbr = m.cur_spatial_br / 128.0 * 128.0;
    const double tmr = m.cur_temporal_mr / 128.0 * 128.0, tbr = m.cur_temporal_br / 128.0 * 128.0;
    // The spatial pair is written as a slope over 255 steps and a rounded base. Strengths of 200
    // and 50 give 150/255, about 0.588, and 50. The slope is negative when the first strength is
    // the smaller one.
    task.blend2d[0] = (smr - sbr) / 255.0;
    task.blend2d[1] = round(sbr);
    task.blend2d[2] = 128.0;
    // The temporal slope is formed from the first strength alone, without taking off the second:
    // 64 and 32 give 64/255, about 0.251, and a base of 32.
    task.blend3d[0] = tmr / 255.0;
    task.blend3d[1] = round(tbr);
    task.blend3d[2] = 128.0;
}

int32_t rgbIrConfig(uint32_t pipe, IspNpuHdrnrRunInput &in, IspNpuHdrnrTask &task, Prep &p)
{
    IspNpuPipeState &st = *p.st;
    // In this mode the long frame slot carries the RGB image and the short frame slot the IR
    // image. No strengths are computed and no exposure ratio is formed.
    task.rgb_ir.rgb.frame = in.long_frame;
    task.rgb_ir.ir.frame = in.short_frame;
    task.rgb_ir.prev_output.frame = in.prev_output;
    setSize(in.long_frame, sizeOf(&st, st.raw_bits, p.fbc));
    setSize(in.short_frame, sizeOf(&st, st.raw_bits, p.fbc));
    // The previous output was written by the model, so its size follows from 16 bits, while the
    // two input frames above are sized by the sensor's depth. The same split applies in the SDR
    // and HDR configurations.
    setSize(in.prev_output, sizeOf(&st, 16, p.fbc));
    KZ_ISP_LOG_INFO("[PIPE:%d] w:%d, h:%d, raw_bits:%d, hdr_mode:%d\n", static_cast<int>(pipe), st.width, st.height,
                    static_cast<int>(st.raw_bits), static_cast<int>(st.hdr_mode));
    KZ_ISP_LOG_INFO("[PIPE:%d] handle:0x%x, selected model name:%s\n", static_cast<int>(pipe),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(p.member->semantic_handle)), p.member->name);
    KZ_ISP_LOG_INFO("[PIPE:%d] model attr nr:%d, rawbits:%d, congainmode:%d, gain:%d\n", static_cast<int>(pipe),
                    p.member->nr, p.member->raw_bits, p.img.cg_mode, static_cast<int>(isoOfImg(p.img)));
    return 0;
}

int32_t sdrConfig(uint32_t pipe, IspNpuHdrnrRunInput &in, IspNpuHdrnrTask &task, Prep &p)
{
    IspNpuPipeState &st = *p.st;
    IspNpuModelMember &m = *p.member;
    IspNpuSdrGroup &g = task.sdr;
    g.marker = 1;
    g.cg_flag = p.img.cg_mode == 1 ? 1 : 0;
    g.iso = isoOfImg(p.img);
    g.raw_bits = m.raw_bits;
    g.white_level = p.lng.white_level;
    // The black levels are given relative to the model's input bias, as the offsets in common()
    // are: a level of 256 with a bias of 16 is passed as 240. The arithmetic is unsigned, so the
    // bias must not exceed the level.
    for (int k = 0; k < 4; ++k)
        g.black_level[k] = p.lng.black_level[k] - static_cast<uint32_t>(m.bias_in);
    g.unit = st.ready ? 1.0 : 0.0;
    g.input_size = sizeOf(&st, st.raw_bits, p.fbc);
    setSize(in.long_frame, g.input_size);
    g.current.frame = in.long_frame;
    setSize(in.prev_output, sizeOf(&st, 16, p.fbc));
    g.prev_output.frame = in.prev_output;
    strengths(task, p);
    if (m.version != 2)
        KZ_ISP_LOG_INFO("mod3 pro_handle = %p\n", m.v3_handle);
    KZ_ISP_LOG_INFO("[PIPE:%d] model attr nr:%d, mod_version:%d, congainmode:%d, gain:%d\n", static_cast<int>(pipe),
                    m.nr, static_cast<int>(m.version), p.img.cg_mode, static_cast<int>(g.iso));
    return 0;
}

int32_t hdrConfig(uint32_t pipe, IspNpuHdrnrRunInput &in, IspNpuHdrnrTask &task, Prep &p)
{
    IspNpuPipeState &st = *p.st;
    IspNpuModelMember &m = *p.member;
    IspNpuHdrGroup &g = task.hdr;
    IspNpuDrcGroup &d = task.drc;
    g.hdr_mode = m.hdr_mode;
    g.marker = 1;
    g.cg_flag = p.img.cg_mode == 1 ? 1 : 0;
    g.raw_bits = m.raw_bits;
    g.iso = isoOfImg(p.img);
    g.white_level = p.lng.white_level;
    g.unit = st.ready ? 1.0 : 0.0;
    // The inputs count as compressed in mode 1 alone, whereas the previous output further down
    // counts as compressed in any mode but 0. With mode 2 the inputs therefore get the
    // uncompressed size and the previous output the compressed one.
    const uint32_t inSize = sizeOf(&st, st.raw_bits, p.fbc == 1 ? 1u : 0u);
    const FrameInfo shrt = infoOf(in.short_frame), vshort = infoOf(in.vshort_frame);
    // The frames build on each other: mode 3 adds the very short frame, modes 2 and 3 both add the
    // short one, and the long frame is set in every case. Groups that are not filled stay zero
    // from the clearing of the task.
    if (in.hdr_mode == 3) {
        setSize(in.vshort_frame, inSize);
        d.vshort_frame.frame = in.vshort_frame;
        d.vshort_size.size = inSize;
        memcpy(g.vshort_bl, vshort.black_level, sizeof g.vshort_bl);
    }
    if (in.hdr_mode == 2 || in.hdr_mode == 3) {
        setSize(in.short_frame, inSize);
        d.short_frame.frame = in.short_frame;
        d.short_size.size = inSize;
        memcpy(g.short_bl, shrt.black_level, sizeof g.short_bl);
    }
    setSize(in.long_frame, inSize);
    d.long_frame.frame = in.long_frame;
    d.long_size.size = inSize;
    memcpy(g.long_bl, p.lng.black_level, sizeof g.long_bl);
    if (in.hdr_mode == 3) {
        // One missing exposure makes both ratios neutral, even if the other pair could be
        // computed, so that the merge does not mix a real ratio with a substitute.
        if (p.lng.exposure == 0.0f || shrt.exposure == 0.0f || vshort.exposure == 0.0f) {
            g.exp_ratio[0] = g.exp_ratio[1] = 1.0;
        } else {
            // Each ratio compares neighbouring exposures and not each one with the long frame.
            // Exposures of 16, 4 and 1 give 4 and 4, and the overall range is their product, 16.
            g.exp_ratio[0] = clampRatio(double(p.lng.exposure) / double(shrt.exposure));
            g.exp_ratio[1] = clampRatio(double(shrt.exposure) / double(vshort.exposure));
        }
    } else if (in.hdr_mode == 2) {
        g.exp_ratio[0] = ratioOf(p.lng.exposure, shrt.exposure);
    } else {
        KZ_ISP_LOG_ERR("[PIPE:%d] hdr mode:%d invalid\n", static_cast<int>(pipe), static_cast<int>(in.hdr_mode));
    }
    for (int k = 0; k < 4; ++k)
        g.in_wb[k] = g.out_wb[k] = p.lng.wb[k];
    // The task refers to the tone parameters in the pipe state instead of copying them, so they
    // must not change before the inference is done. The flag beside them tells whether drc() has
    // renewed them in this run.
    d.ydrc_recalc = st.ydrc_recalc;
    d.ydrc = &st.ydrc;
    setSize(in.prev_output, sizeOf(&st, 16, p.fbc != 0 ? 1u : 0u));
    d.prev_output.frame = in.prev_output;
    strengths(task, p);
    return 0;
}

// Step 3: the ratio and, on an integer change, the DRC parameters.
void drc(uint32_t pipe, IspNpuHdrnrRunInput &in, IspNpuPipeState &st)
{
    // The defaults serve every mode other than 2 and 3: a ratio of 1 whose whole part is 1, so a
    // linear pipe recalculates when the stored ratio was something else and then stays quiet.
    double ratio = 1.0;
    uint8_t whole = 1;
    if (st.hdr_mode == 2 || st.hdr_mode == 3) {
        const float e0 = infoOf(in.long_frame).exposure, e1 = infoOf(in.short_frame).exposure;
        ratio = ratioOf(e0, e1);
        // The fraction is dropped, so 7.9 counts as 7. The clamped range of 1 to 32 fits into
        // eight bits.
        whole = static_cast<uint8_t>(ratio);
    }
    // Small exposure changes do not trigger a recalculation: going from 4.2 to 4.9 keeps the
    // parameters computed for 4.2, and reaching 5.0 renews them. Both flags are cleared so that no
    // old result is handed over twice.
    if (whole == st.last_ratio) {
        st.ydrc_recalc = 0;
        st.drc_changed = 0;
    } else {
        if (ai_isp::linearMode(st.hdr_mode)) {
            isp_mod_idrc_update(pipe, &st.idrc, 1.0f);
        } else {
            // The whole part decides whether to recalculate, but the full ratio goes into the
            // calculation, so 4.2 is passed as 4.2 and not as 4.
            isp_mod_ydrc_update(pipe, &st.ydrc, static_cast<float>(ratio));
            isp_mod_idrc_update(pipe, &st.idrc, static_cast<float>(ratio));
            st.ydrc_recalc = 1;
        }
        st.last_ratio = whole;
        st.drc_changed = 1;
    }
    KZ_ISP_LOG_DBG("drc_calc result: hdr_mode:%u, hdr_ratio:%f, ydrc_mode:%u, ydrc_ratio:%f, idrc_mode:%u, "
                   "idrc_ratio:%u\n",
                   st.hdr_mode, ratio, st.ydrc.ydrc_mode, ai_isp::floatBits(st.ydrc.ratio),
                   static_cast<unsigned>(st.drc_changed), static_cast<unsigned>(whole));
}

} // namespace

extern "C" {

// Finds a strength on a piecewise linear curve whose points r must ascend. With points 1024 and
// 4096, strengths 40 and 100 and an input of 2560, both weights are 0.5 and the result is 70.
// Adding 0.5 before the cast rounds to the nearest integer. No points or a null list give 0.
uint8_t kz_isp_npu_calc_ref_interp(uint8_t ref_mode, uint8_t count, uint32_t gain_1024, uint32_t lux_1024,
                                   const uint32_t *r, const uint8_t *v)
{
    if (!count || !r || !v)
        return 0;
    if (count > ISP_NPU_REF_POINT_MAX)
        count = ISP_NPU_REF_POINT_MAX;
    // Just mode 1 reads the curve by gain. Every other value of the mode reads it by lux, so the
    // reference points must be in the matching unit.
    const uint32_t x = ref_mode == 1 ? gain_1024 : lux_1024;
    // Inputs outside the points take the nearest end value instead of being extrapolated. With a
    // single point, this test and the next one cover every input and the loop below is not
    // entered.
    if (x < r[0])
        return v[0];
    if (x >= r[count - 1])
        return v[count - 1];
    for (uint32_t j = 1; j < count; ++j) {
        if (x < r[j]) {
            // The input is known to be at or above the previous point and below this one, so the
            // span is positive and repeated points are passed over. Converting before subtracting
            // keeps the differences from wrapping in unsigned arithmetic.
            const double span = double(r[j]) - double(r[j - 1]);
            if (span <= 0.0)
                return 0;
            const double a = (double(r[j]) - x) / span, b = (double(x) - r[j - 1]) / span;
            return static_cast<uint8_t>(a * v[j - 1] + b * v[j] + 0.5);
        }
    }
    return 0;
}

// Works out how many outputs the model writes, takes that many frames and stores them both in the
// input and in the task. The caller must have set the version, the model type and, for version 3,
// the metadata in the input beforehand.
int32_t __isp_npu_get_buffer(IspNpuManager *mgr, uint32_t pipe, IspNpuHdrnrRunInput *in, IspNpuHdrnrTask *task)
{
    if (!checkPtr(mgr) || !checkPtr(in) || !checkPtr(task) || !checkPipe(pipe) || !checkPtr(mgr->npu_mgr_cfg))
        return -1;
    auto *st = static_cast<IspNpuPipeState *>(mgr->npu_mgr_cfg->pipe[pipe]);
    if (!checkPipePtr(pipe, st))
        return -1;
    isp_pipe_pdb_t *attr = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) != 0 || !attr) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID_WITH_PIPE] [PIPE:%d] error: pointer is null!\n", static_cast<int>(pipe));
        return -1;
    }
    uint32_t count = 1, half = 0;
    if (in->version == 2) {
        if (twoOutputs(in->model_type)) {
            count = 2;
            half = in->model_type == 11 || in->model_type == 12;
        }
    } else if (in->version == 3) {
        // Missing metadata is logged but does not end the call: the count stays at its default and
        // one full-size buffer is taken.
        if (!in->v3_meta) {
            KZ_ISP_LOG_ERR("none_meta info for v3, error\n");
        } else if (in->v3_meta->output_blob_count == 2) {
            count = 2;
            half = in->v3_meta->has_haar_output != 0;
        }
    }
    KZ_ISP_LOG_DBG("V[%d]out_buffer count:%d,eis:%d, mode:%d\n", static_cast<int>(in->version),
                   static_cast<int>(count), static_cast<int>(half), static_cast<int>(in->model_type));
    const int32_t fbc = isp_npu_cur_fbcdc_en_get(mgr, pipe);
    const uint32_t comp = fbc > 0 ? static_cast<uint32_t>(fbc) : 0u;
    // Cleared before any buffer is requested, so that after a failure neither structure still
    // shows frames of an earlier run.
    in->out_buf[0] = in->out_buf[1] = nullptr;
    task->out_buf[0] = task->out_buf[1] = nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        KZ_VIDEO_FRAME_T *b = takeBuffer(pipe);
        if (!b) {
            KZ_ISP_LOG_ERR("pipe [%d] get nr out frame buf failed\n", static_cast<int>(pipe));
            // One shortage is counted for each buffer that could not be had after all attempts,
            // not for each attempt. The value goes through a local copy because the counter may
            // not be aligned.
            uint64_t *n = shortageOf(attr);
            uint64_t v;
            memcpy(&v, n, sizeof v);
            ++v;
            memcpy(n, &v, sizeof v);
            return -1;
        }
        uint32_t size;
        if (k == 1 && half) {
            // The second output of such a model has half the width and half the height, a quarter
            // of the area: 960 by 540 for a pipe of 1920 by 1080. It is still sized for 16 bits.
            const int32_t s =
                kz_comm_calc_buf_size(st->width / 2, static_cast<uint32_t>(st->height / 2), 16, comp);
            size = s > 0 ? static_cast<uint32_t>(s) : 0u;
        } else {
            size = sizeOf(st, 16, comp);
        }
        // Without a long frame there is no header to take over and just the size is set.
        // __isp_npu_hdrnr_run refuses a null long frame, so this serves other callers.
        if (in->long_frame)
            bufferHeader(b, in->long_frame, st, size);
        else
            b->u32FrameSize = size;
        in->out_buf[k] = b;
        task->out_buf[k] = b;
    }
    task->two_output = count == 2 ? 1u : 0u;
    if (count == 2)
        KZ_ISP_LOG_DBG("p_ai_kit_task->nr_frame pipe:%d: nrout:%p, haar or eis out:%p\n", static_cast<int>(pipe),
                       static_cast<void *>(task->out_buf[0]), static_cast<void *>(task->out_buf[1]));
    else
        KZ_ISP_LOG_DBG("p_ai_kit_task->nr_frame pipe:%d: final out:%p\n", static_cast<int>(pipe),
                       static_cast<void *>(task->out_buf[0]));
    KZ_ISP_LOG_DBG("p_ai_kit_task->nInCount:%d, outCount:%d, modetype:%d\n", task->in_count, task->out_count,
                   task->model_type);
    return 0;
}

int32_t __isp_npu_hdrnr_run(IspNpuManager *mgr, uint32_t pipe, IspNpuRunInput *input)
{
    if (!checkPtr(mgr) || !checkPtr(input) || !checkPipe(pipe) || !checkPtr(mgr->npu_mgr_cfg) ||
        !checkPtr(mgr->model_mgr_cfg))
        return -1;
    // Each pipe has its own task that outlives the call, so different pipes do not disturb each
    // other. Two runs on the same pipe must not overlap, because the second would clear the task
    // under the first.
    static IspNpuHdrnrTask tasks[ISP_NPU_PIPE_MAX];
    IspNpuHdrnrTask &task = tasks[pipe];
    memset(&task, 0, sizeof task);
    IspNpuHdrnrRunInput &in = input->hdrnr;
    Prep p{};
    p.st = static_cast<IspNpuPipeState *>(mgr->npu_mgr_cfg->pipe[pipe]);
    if (!checkPipePtr(pipe, p.st) || !checkPipePtr(pipe, in.long_frame))
        return -1;
    // A pending table has to become the current one before the table is looked up below. Otherwise
    // the run could take its dummy state from one table and its member from another.
    isp_npu_model_mgr_table_cur_update(mgr->model_mgr_cfg, pipe);
    auto *mp = static_cast<IspNpuModelPipe *>(mgr->model_mgr_cfg->pipe[pipe]);
    p.table = mp ? curTable(mp) : nullptr;
    if (!checkPipePtr(pipe, p.table))
        return -1;
    const bool hsk = isp_npu_cur_hsk_en_get(mgr, pipe) == 1;
    drc(pipe, in, *p.st);
    int32_t r = common(mgr, pipe, in, task, p);
    // A buffer failure gets its own message here and is then rejected by the mode's branch below,
    // since each branch tests the result before it configures anything.
    if (r == -2) {
        KZ_ISP_LOG_ERR("[PIPE:%d] npu blk cnt is not enough!\n", static_cast<int>(pipe));
        if (p.st->npu_mode == 1 || !ai_isp::linearMode(p.st->hdr_mode))
            printf("[PIPE:%d] npu blk cnt is not enough!\n", static_cast<int>(pipe));
    }
    // The RGB-IR mode is tested first and wins over the sensor's HDR mode. Just the pipes outside
    // it are divided into linear and HDR.
    if (p.st->npu_mode == 1) {
        if (r != 0 || rgbIrConfig(pipe, in, task, p) != 0) {
            KZ_ISP_LOG_ERR("[PIPE:%d] isp npu rgb is config failed\n", static_cast<int>(pipe));
            return -1;
        }
    } else if (ai_isp::linearMode(p.st->hdr_mode)) {
        if (r != 0 || sdrConfig(pipe, in, task, p) != 0) {
            KZ_ISP_LOG_ERR("[PIPE:%d] isp npu sdr config failed\n", static_cast<int>(pipe));
            return -1;
        }
    } else if (r != 0 || hdrConfig(pipe, in, task, p) != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] isp npu hdr config failed\n", static_cast<int>(pipe));
        return -1;
    }
    // The callback runs before the inference starts, so the receiver learns the address of the
    // output while its contents are not yet written. It must not read the frame as finished.
    if (hsk && in.hsk_callback)
        in.hsk_callback(pipe, task.out_buf[0]);
    if (in.summary) {
        const FrameInfo &l = p.lng;
        float again = l.again;
        // The same correction as in common(), so the summary agrees with the image information
        // used for the selection. The gain is stored without its fraction but the ISO value keeps
        // it: 2.8 is reported as 2, with 280 when the other gains are 1.
        if (l.cg == 0 && l.hcg_lcg_ratio > 1e-6f)
            again = l.again / l.hcg_lcg_ratio;
        in.summary->again = static_cast<uint32_t>(again);
        in.summary->iso = static_cast<uint32_t>(static_cast<double>(again) * l.dgain * l.isp_gain * 100.0);
        in.summary->hcg = l.cg == 0 ? 1 : 0;
    }
    KZ_ISP_LOG_DBG("[PIPE:%d] ai_kit_semantic handler:0x%x, pro handler:0x%x ai_kit_ctx:0x%x\n",
                   static_cast<int>(pipe), static_cast<unsigned>(reinterpret_cast<uintptr_t>(task.semantic_handle)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(task.v3_handle)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(mgr->kit_ctx)));
    if (!task.semantic_handle && !task.v3_handle) {
        KZ_ISP_LOG_ERR("[PIPE:%d] ai_kit_handler invalid\n", static_cast<int>(pipe));
        return -1;
    }
    // The comparison uses the version the caller remembers from its previous run, so the caller
    // has to carry the version written into the input over to the next call.
    task.version_switched = in.prev_version != task.version ? 1u : 0u;
    r = kz_ai_kit_inference(mgr->kit_ctx, pipe, &task);
    if (r != 0)
        KZ_ISP_LOG_ERR("[PIPE:%d] ai_kit inference failed ret:%d\n", static_cast<int>(pipe), static_cast<int>(r));
    return r;
}

} // extern "C"
