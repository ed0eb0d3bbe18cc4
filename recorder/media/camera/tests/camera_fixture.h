// The camera road's test bench: a temporary root whose media configuration
// names one front camera with its IQ files, the system library, the
// media-frame pool, video input and the MIPI receiver up, the stand-ins'
// call log cleared.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kz_camera.h"
#include "kz_camera_iq.h"
#include "kz_mediacfg.h"
#include "kz_mem.h"
#include "kz_mframe.h"
#include "kz_sensor.h"
#include "kz_sensor_testing.h"
#include "kz_test.h"
#include "kz_velarn_testing.h"

namespace camtest {

struct CamCfg {
    int type = 4;
    int mode = 1;
    int fps = 30;
    int runMode = 0;
    std::string bin = "iq/front.bin";
    std::string parkingBin;
    int depurple = -1;
    // The common "rltm", "lsc", "clc" entries (empty: none).
    std::string rltm;
    std::string lsc;
    std::string clc;
};

inline std::string configJson(const CamCfg &c)
{
    std::string cam = "{\"id\": 0, \"cam_type\": 1, \"sns_enable\": 1, \"sns_type\": " + std::to_string(c.type) +
                      ", \"sns_mode\": " + std::to_string(c.mode) + ", \"frame_rate\": " + std::to_string(c.fps) +
                      ", \"run_mode\": " + std::to_string(c.runMode) + ", \"depurple_mode\": " +
                      std::to_string(c.depurple);
    if (!c.bin.empty())
        cam += ", \"bin_file\": \"" + c.bin + "\"";
    if (!c.parkingBin.empty())
        cam += ", \"parking_bin\": \"" + c.parkingBin + "\"";
    cam += "}";
    std::string common = "{\"type\": \"common\"";
    if (!c.rltm.empty())
        common += ", \"rltm\": " + c.rltm;
    if (!c.lsc.empty())
        common += ", \"lsc\": " + c.lsc;
    if (!c.clc.empty())
        common += ", \"clc\": " + c.clc;
    common += "}";
    return "{\"modules\": [{\"type\": \"camera\", \"instance\": [" + cam + "]}, " + common + "]}";
}

inline std::string calls()
{
    char *c = kz_velarn_calls();
    std::string s = c ? c : "";
    free(c);
    return s;
}

class Bench : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(getcwd(oldCwd_, sizeof oldCwd_) != nullptr, true);
        root_.reset(new kztest::TempRoot);
        root_->mkdirs("/opt/dashcam/iq");
        ASSERT_EQ(chdir(root_->path("/opt/dashcam").c_str()), 0);
        ASSERT_EQ(KZ_SYS_Init(), 0);
        ASSERT_EQ(InitMFPool(), 1);
        ASSERT_EQ(KZ_VIN_Init(), 0);
        ASSERT_EQ(KZ_MIPI_RX_Init(), 0);
        kz_velarn_clear_faults();
        kz_velarn_clear_calls();
        kz_mem_reset();
        SnsTestHideLib(nullptr);
    }
    void TearDown() override
    {
        KZ_MIPI_RX_DeInit();
        KZ_VIN_Deinit();
        UninitMFPool();
        KZ_POOL_Exit();
        KZ_SYS_Deinit();
        kz_velarn_clear_faults();
        SnsTestHideLib(nullptr);
        GetMediaCfg()->uResIdx = 0;
        SetIsParkingMode(0);
        ResetMediaCfg();
        EXPECT_EQ(chdir(oldCwd_), 0);
        root_.reset();
    }
    void configure(const CamCfg &c)
    {
        root_->write("/opt/dashcam/config/imx415_config.json", configJson(c));
        DeinitConfig();
        ASSERT_EQ(InitConfig(), 1);
        ASSERT_EQ(LoadConfig(), 1);
        SetIsParkingMode(0);
        // The camera's IQ files: the standard records the camera road reads,
        // naming the PFR model of the configured sensor's capture size.
        ASSERT_EQ(WriteCameraIqFile(root_->path("/opt/dashcam/iq/front.bin").c_str(), 0), 0);
        ASSERT_EQ(WriteCameraIqFile(root_->path("/opt/dashcam/iq/park.bin").c_str(), 0), 0);
    }
    std::unique_ptr<kztest::TempRoot> root_;
    char oldCwd_[4096] = {};
};

// What one sink saw, and the frames it keeps (at most `keep`, the oldest
// given back first); `before` runs ahead of noting each frame.
struct Sink {
    std::mutex mu;
    std::vector<MediaFrame> seen;  // copies of the records
    std::deque<MediaFrame *> kept;
    int keep = 0;
    std::function<void()> before;
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return seen.size();
    }
    void releaseAll()
    {
        std::lock_guard<std::mutex> g(mu);
        for (MediaFrame *mf : kept)
            MFFree(mf);
        kept.clear();
    }
};

// The sink callback: notes the frame and keeps it (its own reference) while
// the sink keeps frames.
inline int onFrame(MediaFrame *mf, void *ctx)
{
    auto *s = static_cast<Sink *>(ctx);
    if (s->before)
        s->before();
    std::lock_guard<std::mutex> g(s->mu);
    s->seen.push_back(*mf);
    if (s->keep <= 0)
        return 0;
    if (static_cast<int>(s->kept.size()) >= s->keep) {
        MFFree(s->kept.front());
        s->kept.pop_front();
    }
    MFAddRef(mf, 1);
    s->kept.push_back(mf);
    return 1;
}

} // namespace camtest
