// Brings the display up on the simulated board and shows, in turn, moving
// front-camera pictures, the rear preview, playback pictures taken over the
// rear preview by the display filter and given back, and the front view
// again; the interface's framebuffer holds a small status mark. After each
// step it saves the panel as the video output shows it:
//   kz_display_demo [DIR (./display_demo)]
// DIR/<step>.png is the panel as it is (480 x 960, the pictures turned as
// the panel is mounted), DIR/<step>_upright.png the same turned a quarter
// clockwise, as the interface lays the screen out (960 x 480). Runs under a
// fresh root in /tmp (removed at the end unless KZ_KEEP_ROOT is set).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kz_common.h"
#include "kz_display.h"
#include "kz_fb0.h"
#include "kz_mediacfg.h"
#include "kz_rearprev.h"
#include "kz_root.h"
#include "kz_sys.h"
#include "kz_vo.h"
#include "kz_vo_testing.h"

namespace {

// An NV12 picture in contiguous memory.
struct Picture {
    uint32_t w, h;
    uint64_t phys = 0;
    void *vir = nullptr;
    Picture(uint32_t width, uint32_t height) : w(width), h(height)
    {
        if (KZ_SYS_MemAlloc(&phys, &vir, w * h * 3 / 2, 0, "display_demo") != 0)
            vir = nullptr;
    }
    ~Picture()
    {
        if (vir)
            KZ_SYS_MemFree(phys, vir);
    }
    uint8_t *y() { return static_cast<uint8_t *>(vir); }
    uint8_t *uv() { return y() + size_t(w) * h; }
    // Fills a rectangle with a colour given as Y, U, V.
    void fill(uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch, uint8_t Y, uint8_t U, uint8_t V)
    {
        for (uint32_t r = y0; r < y0 + ch && r < h; ++r)
            for (uint32_t x = x0; x < x0 + cw && x < w; ++x) {
                y()[size_t(r) * w + x] = Y;
                uint8_t *c = uv() + size_t(r / 2) * w + (x & ~1u);
                c[0] = U;
                c[1] = V;
            }
    }
    // A scene whose way up shows: sky over ground, the sun in the top-left
    // corner, an arrow-like post on the left, a box moving right.
    void scene(int n, uint8_t skyU, uint8_t skyV, uint8_t groundU, uint8_t groundV)
    {
        fill(0, 0, w, h * 3 / 5, 150, skyU, skyV);
        fill(0, h * 3 / 5, w, h - h * 3 / 5, 90, groundU, groundV);
        fill(w / 12, h * 2 / 5, w / 10, h / 10, 210, 16, 146);            // the sun, high on the left
        fill(w / 20, h * 3 / 5 - h / 4, w / 40, h / 4, 40, 128, 128);    // a post standing on the ground
        const uint32_t bw = w / 8;
        fill((uint32_t(n) * w / 24) % (w - bw), h * 3 / 5 + h / 20, bw, h / 6, 235, 128, 128);
    }
    MediaFrame frame(int kind, uint64_t seq)
    {
        MediaFrame m;
        memset(&m, 0, sizeof m);
        m.nType = kind;
        m.nRef = 1;
        m.u64SeqNum = seq;
        KZ_VIDEO_FRAME_T *f = MF_DESC(&m, KZ_VIDEO_FRAME_T);
        f->u32Width = w;
        f->u32Height = h;
        f->enImgFormat = KZ_FORMAT_YUV420_SEMIPLANAR;
        f->u32PicStride[0] = f->u32PicStride[1] = w;
        f->u64PhyAddr[0] = phys;
        f->u64PhyAddr[1] = phys + uint64_t(w) * h;
        f->u64VirAddr[0] = uint64_t(uintptr_t(vir));
        f->u64VirAddr[1] = f->u64VirAddr[0] + uint64_t(w) * h;
        f->u32BlkId[0] = f->u32BlkId[1] = f->u32BlkId[2] = KZ_INVALID_BLOCKID;
        f->u32FrameSize = w * h * 3 / 2;
        f->u64SeqNum = seq;
        return m;
    }
};

// The interface's share of the screen: a red recording mark in the upright
// view's top-right corner, drawn into the framebuffer file as the interface
// program would map it.
void drawInterface()
{
    kz_fb0_geometry g{};
    if (kz_fb0_get_geometry(&g) != 0 || g.bits_per_pixel != 32)
        return;
    int fd = open(kz_fb0_file(), O_RDWR);
    if (fd < 0)
        return;
    const size_t len = 4096 + size_t(g.line_length) * g.yres;
    void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) {
        auto *px = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(m) + 4096);
        // upright (x, y) is panel (y, 959 - x): the top-right corner is panel (0..., 0...)
        for (uint32_t y = 20; y < 60; ++y)
            for (uint32_t x = 20; x < 60; ++x)
                px[size_t(y) * g.line_length / 4 + x] = 0xFFE02020u;
        // a half-transparent band along the upright view's bottom edge
        for (uint32_t y = 0; y < g.yres; ++y)
            for (uint32_t x = 330; x < 370 && x < g.xres; ++x)
                px[size_t(y) * g.line_length / 4 + x] = 0x80000000u;
        munmap(m, len);
    }
    close(fd);
}

// The on-screen time stamp of an image-processing group's output joins the
// demo here once the on-screen text is built: a group with its text on
// feeds this display, and its frames reach SendMF2Display stamped.
void stampGroupOutput(Picture &) {}

bool save(const std::string &dir, const std::string &name)
{
    const std::string raw = dir + "/" + name + ".png";
    const std::string up = dir + "/" + name + "_upright.png";
    if (kz_vo_testing_save_png(0, raw.c_str()) != 0 || kz_vo_testing_save_panel_png(0, up.c_str(), 1) != 0)
        return false;
    uint32_t w = 0, h = 0;
    kz_vo_testing_compose(0, nullptr, 0, &w, &h);
    printf("%s (%ux%u), %s\n", raw.c_str(), w, h, up.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "display_demo";
    mkdir(dir.c_str(), 0755);
    char tmpl[] = "/tmp/kzdisp.XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string root = tmpl;
    setenv("KZ_ROOT", root.c_str(), 1);
    kz_root_reload();
    SetAppLogLevel(APP_LOG_ERROR);
    ResetMediaCfg();
    int rc = 1;
    KZ_POOL_FLOORPLAN_T plan{};
    plan.CommPool[0].u64BlkSize = 1920 * 1088 * 3 / 2;
    plan.CommPool[0].u32BlkCnt = 6;
    plan.CommPool[0].u64MetaSize = 512;
    snprintf(plan.CommPool[0].szPartitionName, sizeof plan.CommPool[0].szPartitionName, "anonymous");
    if (KZ_SYS_Init() == 0 && KZ_POOL_SetConfig(&plan) == 0 && KZ_POOL_Init() == 0 && KZ_VO_Init() == 0) {
        TVOObjt *disp = InitDisplay();
        TRearPrev *rear = CreateRearPrev();
        if (disp && rear) {
            drawInterface();
            DisplayShowOn(disp, 1); // the interface is ready
            Picture front(1920, 1080), back(1280, 720), play(1920, 1080);
            bool ok = front.vir && back.vir && play.vir;
            uint64_t seq = 0;
            // The front camera: the first frames make way for black ones.
            for (int n = 0; ok && n < 40; ++n) {
                front.scene(n, 160, 110, 100, 110);
                stampGroupOutput(front);
                MediaFrame m = front.frame(MF_TYPE_IVPS, ++seq);
                SendMF2Display(&m, disp);
                if (n == 34 || n == 39)
                    ok = save(dir, n == 34 ? "front_1" : "front_2");
            }
            // The rear preview takes the screen (filter 5), mirrored.
            ok = ok && StartRearPrev(rear, disp, KZ_INVALID_POOLID, 0) == 1;
            for (int n = 0; ok && n < 6; ++n) {
                back.scene(n, 110, 170, 110, 150);
                MediaFrame m = back.frame(MF_TYPE_REAR, ++seq);
                SendMF2RearPrev(&m, rear);
                MediaFrame f = front.frame(MF_TYPE_IVPS, ++seq);
                SendMF2Display(&f, disp); // hidden: not the rear preview's kind
            }
            ok = ok && save(dir, "rear");
            // Playback over the rear preview, then given back.
            if (ok)
                SetDispFilter(disp, DISP_FILTER_PLAYBACK);
            for (int n = 0; ok && n < 6; ++n) {
                play.scene(n * 3, 200, 90, 70, 200);
                MediaFrame m = play.frame(MF_TYPE_VDEC, ++seq);
                SendMF2Display(&m, disp);
                MediaFrame r = back.frame(MF_TYPE_REAR, ++seq);
                SendMF2RearPrev(&r, rear); // hidden while playback shows
            }
            ok = ok && save(dir, "playback");
            if (ok) {
                PopDispFilter(disp, DISP_FILTER_PLAYBACK);
                back.scene(9, 110, 170, 110, 150);
                MediaFrame m = back.frame(MF_TYPE_REAR, ++seq);
                SendMF2RearPrev(&m, rear);
                ok = save(dir, "rear_again");
            }
            if (ok) {
                StopRearPrev(rear, 0);
                front.scene(50, 160, 110, 100, 110);
                MediaFrame m = front.frame(MF_TYPE_IVPS, ++seq);
                SendMF2Display(&m, disp);
                ok = save(dir, "front_again");
            }
            rc = ok ? 0 : 1;
        }
        if (rear)
            DestroyRearPrev(rear);
        if (disp)
            DeinitDisplay(disp);
        KZ_VO_Deinit();
        KZ_POOL_Exit();
    }
    KZ_SYS_Deinit();
    if (rc != 0)
        fprintf(stderr, "kz_display_demo: failed under %s\n", root.c_str());
    if (!getenv("KZ_KEEP_ROOT")) {
        const std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    return rc;
}
