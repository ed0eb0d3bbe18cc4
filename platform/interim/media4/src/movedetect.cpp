// Motion detection until the engine binding lands: the area table's
// bookkeeping and a sink that reads its camera id and detects nothing.
#include "kz_movedetect.h"
#include "media4_state.h"

#define TAG "kz_frame_md"

uint8_t g_movedetect = 0;

namespace {
constexpr int kMDCams = 3;
constexpr int kAreas = 8;
bool g_init[kMDCams];
int g_areaCam[kAreas] = {-1, -1, -1, -1, -1, -1, -1, -1};

void ClearAreas()
{
    // Frees every slot whichever camera owns it, so starting or ending one camera also drops the
    // areas of the others. The occupied slots are counted first so that the shared area count
    // falls by exactly that number.
    int used = 0;
    for (int &c : g_areaCam) {
        used += c >= 0;
        c = -1;
    }
    std::lock_guard<std::mutex> lk(media4::St().mtx);
    media4::St().stats.nMDAreas -= used;
}
} // namespace

int IVES_MD_INIT(int mdCam, uint32_t width, uint32_t height)
{
    if (mdCam < 0 || mdCam >= kMDCams || media4::Fails(KZ_M4_MD))
        return -1;
    ClearAreas();
    // A repeated init clears the areas again but does not count the camera as live a second time.
    if (!g_init[mdCam])
        media4::Live(KZ_M4_MD, 1);
    g_init[mdCam] = true;
    KZ_LOGI(TAG, "IVES_MD_INIT success");
    return 0;
}

int IVES_MD_ADD_AREA(int mdCam, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t picWidth,
                     uint32_t picHeight)
{
    if (mdCam < 0 || mdCam >= kMDCams || !g_init[mdCam] || width == 0 || height == 0)
        return -1;
    // Takes the lowest free slot, and its index is the area id. Ids are therefore reused: after
    // area 0 is removed, the next add returns 0 again. A full table gives -1.
    for (int i = 0; i < kAreas; i++) {
        if (g_areaCam[i] < 0) {
            g_areaCam[i] = mdCam;
            std::lock_guard<std::mutex> lk(media4::St().mtx);
            media4::St().stats.nMDAreas++;
            return i;
        }
    }
    return -1;
}

int IVES_MD_REMOVE_AREA(int areaId)
{
    // A slot holding -1 is free, so removing the same area twice returns 0 and leaves the count
    // alone.
    if (areaId < 0 || areaId >= kAreas || g_areaCam[areaId] < 0)
        return 0;
    g_areaCam[areaId] = -1;
    std::lock_guard<std::mutex> lk(media4::St().mtx);
    media4::St().stats.nMDAreas--;
    return 1;
}

int IVES_MD_UNINIT(int mdCam)
{
    if (mdCam < 0 || mdCam >= kMDCams)
        return -1;
    ClearAreas();
    if (g_init[mdCam])
        media4::Live(KZ_M4_MD, -1);
    g_init[mdCam] = false;
    return 0;
}

int SendMF2MD(MediaFrame *mf, void *ctx)
{
    if (!mf || !ctx)
        return 0;
    // The id is read through the pointer on each call, so the caller's variable must outlive the
    // registration of the sink.
    int cam = *static_cast<const int32_t *>(ctx);
    std::lock_guard<std::mutex> lk(media4::St().mtx);
    media4::St().stats.u64MDFrames++;
    media4::St().stats.nMDLastCam = cam;
    return 0;
}
