// kz_isp_sim_capture OUT [--frames N] [--size WxH] [--bits B] [--tpg] [--unpack | --yuv]
// Brings MIPI port 0 up on the simulated sensor 0 through the hardware
// layer and the sensor interface driver, produces N frames (3 by default)
// in manual mode and appends each one's bytes to OUT: packed as captured,
// or with --unpack as 16-bit little-endian samples (RGGB, each code moved
// to the top bits), which
//   ffmpeg -f rawvideo -pixel_format bayer_rggb16le -video_size 1920x1080 -i OUT f%d.png
// shows as the scene with its frame counter. With --yuv each frame goes
// through the simulated back end (an ITP task, its default chain) and
// OUT gets the NV12 frames of channel 0, which
//   ffmpeg -f rawvideo -pix_fmt nv12 -video_size 1920x1080 -i OUT f%d.png
// shows. --tpg takes the colour bars
// of the test pattern generator instead of the scene. Under KZ_ROOT when
// set (its sim/sensor0.ini describes the scene), else under a fresh root
// in /tmp, removed at the end.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kz_cam_pdb.h"
#include "kz_isp_hal.h"
#include "kz_isp_ioctl.h"
#include "kz_isp_sif.h"
#include "kz_isp_sim.h"
#include "kz_root.h"
#include "kz_sns_sim_regs.h"
#include "kz_sys.h"

namespace {

int usage() {
    fprintf(stderr, "usage: kz_isp_sim_capture OUT [--frames N] [--size WxH] [--bits 8|10|12|14|16] [--tpg] [--unpack | --yuv]\n");
    return 2;
}

struct FwCtx {
    IspFsm *fsm;
};

// Each line ceil(width / p) 16-byte units of p pixels.
size_t packedSize(uint32_t w, uint32_t h, uint32_t bits) { return static_cast<size_t>((w + 128 / bits - 1) / (128 / bits)) * 16u * h; }

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    const char *out = argv[1];
    uint32_t frames = 3, w = 1920, h = 1080, bits = 10;
    bool tpg = false, unpack = false, yuv = false;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = static_cast<uint32_t>(atoi(argv[++i]));
        else if (!strcmp(argv[i], "--size") && i + 1 < argc && sscanf(argv[++i], "%ux%u", &w, &h) == 2)
            continue;
        else if (!strcmp(argv[i], "--bits") && i + 1 < argc)
            bits = static_cast<uint32_t>(atoi(argv[++i]));
        else if (!strcmp(argv[i], "--tpg"))
            tpg = true;
        else if (!strcmp(argv[i], "--unpack"))
            unpack = true;
        else if (!strcmp(argv[i], "--yuv"))
            yuv = true;
        else
            return usage();
    }
    if (w == 0 || h == 0 || w > 8191 || h > 8191 || (bits != 8 && bits != 10 && bits != 12 && bits != 14 && bits != 16) ||
        (unpack && yuv) || (yuv && ((w | h) & 1u)))
        return usage();
    FILE *f = fopen(out, "wb");
    if (!f) {
        perror(out);
        return 1;
    }
    std::string ownRoot;
    if (!getenv("KZ_ROOT") || !*getenv("KZ_ROOT")) {
        char tmpl[] = "/tmp/kz_isp_sim_capture.XXXXXX";
        if (!mkdtemp(tmpl)) {
            perror("mkdtemp");
            fclose(f);
            return 1;
        }
        setenv("KZ_ROOT", tmpl, 1);
        kz_root_reload();
        ownRoot = tmpl;
    }
    auto removeRoot = [&ownRoot] {
        std::error_code ec;
        if (!ownRoot.empty())
            std::filesystem::remove_all(ownRoot, ec);
    };
    const size_t bytes = packedSize(w, h, bits);
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64MetaSize = 4096;
    const size_t nv12 = static_cast<size_t>(w) * h * 3 / 2;
    plan.CommPool[0].u64BlkSize = yuv && nv12 > bytes ? nv12 : bytes;
    plan.CommPool[0].u32BlkCnt = yuv ? 6 : 4;
    FwCtx fw{};
    isp_pipe_pdb_t *pipe = nullptr;
    int rc = 1;
    if (KZ_SYS_Init() != 0 || KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0 || kz_cam_pdb_init() != 0) {
        fprintf(stderr, "system or pool set-up failed\n");
        fclose(f);
        KZ_SYS_Deinit();
        removeRoot();
        return 1;
    }
    fw.fsm = kz_isp_fsm_create(1, 1, "isp_fw_fsm");
    _isp_fsm_state_set(fw.fsm, 0, 2);
    kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(&fw));
    // One frame a call: the sensor does not run on its own.
    kz_isp_sim_manual(0, 1);
    do {
        if (HAL_init() != 0 || kz_cam_pdb_pipe_create(0) != 0 || kz_cam_pdb_get_pipe_attr_inner(0, &pipe) != 0) {
            fprintf(stderr, "hardware layer set-up failed\n");
            break;
        }
        pipe->nFrameNum = 1;
        uint32_t e = 0;
        if (tpg) {
            sif_tpg_attr t{};
            t.width = w;
            t.height = h;
            t.bit_width = bits;
            t.pclk = 74250000;
            t.fps = 30;
            e = kz_isp_sif_setup(SIF_CTRL_TPG, &t);
            // Device 0 takes its pixels from the generator.
            uint8_t sel[10] = {};
            isp_get_ife_sub_pipe_sel(0, sel);
            sel[5] = static_cast<uint8_t>(sel[5] | 1u);
            isp_set_ife_sub_pipe_sel(0, sel);
        } else {
            kz_isp_sim_i2c_write(0, SNS_SIM_I2C_ADDR, SNS_SIM_REG_STREAM, 1);
            HAL_isp_sns_clk_enable(0, 1);
            sif_mipi_attr m{};
            m.width = w;
            m.height = h;
            m.bit_width = bits;
            m.dol_num = 1;
            e = kz_isp_sif_setup(SIF_CTRL_MIPI, &m);
        }
        if (e != 0 || ISP_SYS_IFE2NPU_DISPATCHER_CREATE(0) != 0) {
            fprintf(stderr, "port set-up failed: 0x%x\n", e);
            break;
        }
        // The back end's channel 0 at the frame's size, its frames on
        // pipe 0's channel queue.
        if (yuv) {
            isp_chn_pdb_t *chn = nullptr;
            isp_proc_buf_arg buf{};
            if (kz_cam_pdb_chn_create(0) != 0 || kz_cam_pdb_get_chn_attr_inner(0, &chn) != 0 ||
                kz_cam_pdb_get_chn_paddr(0, &buf.chn_addr) != 0) {
                fprintf(stderr, "channel record set-up failed\n");
                break;
            }
            chn->tChn[0].bEnable = 1;
            chn->tChn[0].nWidth = static_cast<uint16_t>(w);
            chn->tChn[0].nHeight = static_cast<uint16_t>(h);
            chn->tChn[0].nWidthStride = static_cast<uint16_t>(w);
            chn->tChn[0].nDepth = 2;
            kz_isp_sim_itp_sync(1);
            if (ISP_SYS_VIN_PROC_BUF_SET(0, &buf) != 0 || ISP_SYS_ITP_DISPATCHER_CREATE(0) != 0) {
                fprintf(stderr, "back end set-up failed\n");
                break;
            }
        }
        std::vector<uint8_t> packed(bytes);
        std::vector<uint16_t> px(unpack ? static_cast<size_t>(w) * h : 0);
        uint32_t n = 0;
        for (; n < frames; ++n) {
            void *node = nullptr;
            if (kz_isp_sim_frame(0) != 1 || ISP_SYS_FRAME_GET(0, 3, &node, 1000, 0) != 0 || !node)
                break;
            uint32_t blk;
            memcpy(&blk, static_cast<const uint8_t *>(node) + ISP_NODE_BLK_OFF, 4);
            size_t wrote;
            if (yuv) {
                isp_itp_task_arg task{};
                task.pipe = 0;
                task.width = w;
                task.height = h;
                task.blk = blk;
                void *out = nullptr;
                const bool done = ISP_SYS_ADD_ITP_TASK(&task) == 0 && ISP_SYS_FRAME_GET(0, 8, &out, 1000, 0) == 0 && out;
                ISP_SYS_FRAME_RELEASE(0, 3, node);
                if (!done)
                    break;
                uint32_t yb;
                memcpy(&yb, static_cast<const uint8_t *>(out) + ISP_NODE_BLK_OFF, 4);
                wrote = fwrite(KZ_POOL_GetBlockVirAddr(static_cast<KZ_BLK>(yb)), 1, nv12, f);
                ISP_SYS_FRAME_RELEASE(0, 8, out);
                ISP_SYS_WAIT_ITP_DONE(0, 1000);
                if (wrote != nv12) {
                    perror(out ? "write" : "frame");
                    break;
                }
                continue;
            }
            memcpy(packed.data(), KZ_POOL_GetBlockVirAddr(static_cast<KZ_BLK>(blk)), bytes);
            ISP_SYS_FRAME_RELEASE(0, 3, node);
            if (unpack) {
                kz_isp_sim_unpack_raw(packed.data(), w, h, bits, px.data());
                for (uint16_t &v : px)
                    v = static_cast<uint16_t>(v << (16 - bits));
                wrote = fwrite(px.data(), 2, px.size(), f) * 2;
            } else {
                wrote = fwrite(packed.data(), 1, bytes, f);
            }
            if (wrote != (unpack ? px.size() * 2 : bytes)) {
                perror(out);
                break;
            }
        }
        printf("%u frames of %ux%u, %u bits, %s: %s\n", n, w, h, bits,
               yuv ? "NV12" : unpack ? "16-bit samples" : "packed", out);
        if (n == frames)
            rc = 0;
        else
            fprintf(stderr, "frame %u not captured\n", n);
    } while (false);
    if (fclose(f) != 0)
        rc = 1;
    HAL_deinit();
    if (yuv)
        kz_cam_pdb_chn_destory(0);
    kz_cam_pdb_pipe_destory(0);
    kz_isp_fw_ctx_set(nullptr);
    kz_isp_fsm_destroy(fw.fsm);
    kz_cam_pdb_deinit();
    kz_isp_sim_reset();
    KZ_POOL_Exit();
    KZ_SYS_Deinit();
    removeRoot();
    return rc;
}
