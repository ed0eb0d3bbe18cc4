// The sensor catalogue and the sensor layer: the records each entry writes,
// the registration paths, the bring-up against the stand-ins' call log, the
// tear-down by progress bits, IQ bin loading, the IQ switches and /dev/mem.
#include <algorithm>
#include <dlfcn.h>

#include "camera_fixture.h"
#include "kz_3a.h"
#include "kz_interpreter_external.h"
#include "kz_sns_testlib.h"

using camtest::Bench;
using camtest::CamCfg;
using camtest::calls;

namespace {

// A start point and a size, held against the device's image region. For the IMX334 rows {12, 10,
// 3840, 2160} means that the picture starts 12 columns and 10 rows into the sensor's output.
struct Rgn {
    uint32_t x, y, w, h;
};
// One output channel as it should be set up. There is no stride field, because the case expects
// the stride to equal w on every channel, switched-off ones included.
struct ChnExp {
    uint32_t on, w, h, depth;
};
// One row of the catalogue: type and mode are what the case configures, and the rest is what must
// be found in the handle afterwards. kEntries fills it by position, so a field added or moved here
// shifts the values after it, often without a compile error, since nearly all are plain integers.
struct Entry {
    int type, mode;
    uint32_t snsW, snsH, fps, snsMode, raw, hcg, clkIdx, clkRate, lanes, phy;
    uint32_t devType, devMode, devGain, devFmt;
    Rgn rgn;
    uint32_t pipeW, pipeH, pipeStride, pipeFmt, pipeMode, dataSrc, bypass;
    ChnExp chn[3];
};

// The catalogue's values, with 30 frames per second configured.
const Entry kEntries[] = {
    {0, 1, 2688, 1520, 30, 1, 10, 0, 0, 24000000, 4, 0, 0, 1, 0, 17, {0, 0, 2688, 1520}, 2688, 1520, 0, 17, 1, 0, 0,
     {{1, 2688, 1520, 1}, {1, 1920, 1080, 1}, {1, 720, 576, 1}}},
    {0, 2, 2688, 1520, 30, 2, 10, 0, 0, 24000000, 4, 0, 0, 1, 0, 17, {0, 0, 2688, 1520}, 2688, 1520, 0, 17, 2, 0, 0,
     {{1, 2688, 1520, 1}, {1, 1920, 1080, 1}, {1, 720, 576, 1}}},
    {1, 1, 3840, 2160, 30, 1, 12, 2, 0, 27000000, 4, 0, 0, 1, 1, 18, {12, 10, 3840, 2160}, 3840, 2160, 0, 18, 1, 0, 0,
     {{1, 3840, 2160, 5}, {1, 1920, 1080, 5}, {1, 720, 576, 5}}},
    {1, 2, 3840, 2160, 30, 2, 10, 2, 0, 27000000, 4, 0, 0, 2, 1, 17, {12, 10, 3840, 2160}, 3840, 2160, 0, 17, 2, 1, 0,
     {{1, 3840, 2160, 5}, {1, 1920, 1080, 5}, {1, 720, 576, 5}}},
    {2, 1, 2560, 1440, 30, 1, 10, 2, 0, 24000000, 2, 0, 0, 1, 0, 17, {0, 0, 2560, 1440}, 2560, 1440, 0, 17, 1, 0, 0,
     {{1, 2560, 1440, 1}, {1, 1280, 720, 1}, {1, 640, 360, 1}}},
    {2, 2, 2560, 1440, 30, 2, 10, 2, 0, 24000000, 2, 0, 0, 2, 0, 17, {0, 0, 2560, 1440}, 2560, 1440, 0, 17, 2, 1, 0,
     {{1, 2560, 1440, 1}, {1, 1280, 720, 1}, {1, 640, 360, 1}}},
    {3, 1, 3840, 2160, 30, 1, 12, 2, 0, 24000000, 4, 0, 0, 1, 0, 18, {0, 0, 3840, 2160}, 3840, 2160, 0, 18, 1, 0, 0,
     {{1, 3840, 2160, 5}, {1, 1920, 1080, 5}, {1, 960, 540, 5}}},
    {3, 2, 3840, 2160, 30, 2, 10, 2, 0, 24000000, 4, 0, 0, 2, 0, 17, {0, 0, 3840, 2160}, 3840, 2160, 0, 17, 2, 1, 0,
     {{1, 3840, 2160, 5}, {1, 1920, 1080, 5}, {1, 960, 540, 5}}},
    {4, 1, 3864, 2164, 30, 1, 10, 2, 0, 27000000, 4, 0, 0, 1, 0, 17, {12, 1, 3840, 2160}, 3840, 2160, 3840, 17, 1, 0, 0,
     {{1, 3840, 2160, 4}, {1, 1920, 1080, 2}, {1, 960, 540, 2}}},
    {4, 2, 3864, 2164, 30, 2, 10, 2, 0, 27000000, 4, 0, 0, 2, 0, 17, {12, 1, 3840, 2160}, 3840, 2160, 3840, 17, 2, 0, 0,
     {{1, 3840, 2160, 4}, {1, 1920, 1080, 2}, {1, 960, 540, 2}}},
    // The video decoders ignore the configured rate and mode.
    {5, 2, 1920, 1080, 25, 1, 20, 0, 1, 27000000, 2, 2, 1, 1, 0, 4, {0, 0, 1920, 1080}, 1920, 1080, 1920, 4, 1, 1, 5,
     {{1, 1920, 1080, 4}, {0, 1920, 1080, 4}, {0, 720, 576, 4}}},
    {6, 2, 1920, 1080, 25, 1, 20, 0, 1, 27000000, 2, 2, 1, 1, 0, 4, {0, 0, 1920, 1080}, 1920, 1080, 0, 4, 1, 1, 5,
     {{1, 1920, 1080, 4}, {0, 1920, 1080, 4}, {0, 720, 576, 4}}},
    {7, 1, 1920, 1080, 25, 1, 20, 0, 1, 27000000, 2, 2, 1, 1, 0, 4, {0, 0, 1920, 1080}, 1920, 1080, 1920, 4, 1, 1, 5,
     {{1, 1920, 1080, 4}, {0, 1920, 1080, 4}, {0, 720, 576, 4}}},
};

// Shared ground of the sensor cases: make() writes a configuration, builds the handle from it and
// prepares the pools. What happens next (register, open, load) is up to the case, which must also
// call DestroySns on the handle.
class Sensor : public Bench {
protected:
    // Runs configure, CreateSns and InitSns in that order, since the handle is built from the
    // configuration written first. With a plan passed in, InitSns fills that plan and no pool is
    // set up here. The checks are EXPECT, because gtest's ASSERT macros need a function returning
    // void, so a handle comes back even when InitSns failed.
    SnsHandle *make(const CamCfg &c, uint8_t dev = 0, uint8_t pipe = 0, KZ_POOL_FLOORPLAN_T *plan = nullptr,
                    uint8_t *count = nullptr)
    {
        configure(c);
        SnsHandle *s = CreateSns(0);
        // The caller has to test for null itself; cases that go straight on rely on a type known
        // to be accepted.
        if (!s)
            return nullptr;
        SnsInitReq req;
        memset(&req, 0, sizeof req);
        req.nSnsId = 0;
        req.nDevId = dev;
        req.nPipeId = pipe;
        // Without a plan of the case's own, the sensor's raw pools are set up:
        // a started pipe holds the noise reduction's reference buffer.
        KZ_POOL_FLOORPLAN_T own;
        // InitSns gets an empty plan, so an entry with a block count of zero can be taken below as
        // one the sensor did not ask for.
        memset(&own, 0, sizeof own);
        req.pPlan = plan ? plan : &own;
        EXPECT_EQ(InitSns(s, &req), 1);
        if (!plan) {
            // A second plan takes just the wanted entries. AddPool2Plan returns the new entry
            // count, which is fed back in as n, so the count follows what was really added.
            KZ_POOL_FLOORPLAN_T raw;
            memset(&raw, 0, sizeof raw);
            uint8_t n = 0;
            // Looks at the first two entries at most, and at fewer when the sensor reported a
            // smaller nPoolCnt. Entries beyond those are left out of the pools set up here.
            for (uint8_t i = 0; i < 2 && i < req.nPoolCnt; ++i)
                if (own.CommPool[i].u32BlkCnt)
                    n = AddPool2Plan(&raw, n, &own.CommPool[i]);
            // With nothing to set up, BuffPoolInit is skipped rather than called with an empty
            // plan.
            if (n) {
                EXPECT_EQ(BuffPoolInit(&raw, n), 1);
            }
        }
        if (count)
            *count = req.nPoolCnt;
        return s;
    }
};

TEST_F(Sensor, EveryEntryWritesItsRecords)
{
    for (const Entry &e : kEntries) {
        // The checks below don't say which row they belong to, so the trace adds type and mode to
        // each failure.
        SCOPED_TRACE("type " + std::to_string(e.type) + " mode " + std::to_string(e.mode));
        CamCfg c;
        c.type = e.type;
        c.mode = e.mode;
        SnsHandle *s = make(c);
        ASSERT_NE(s, nullptr);
        // This and the references below point into the handle, so they must not be used after
        // DestroySns at the end of the round.
        const KZ_VIN_SNS_ATTR_T &a = s->tSnsAttr;
        EXPECT_EQ(a.nWidth, e.snsW);
        EXPECT_EQ(a.nHeight, e.snsH);
        EXPECT_EQ(a.nFrameRate, e.fps);
        EXPECT_EQ(a.eSnsMode, e.snsMode);
        EXPECT_EQ(a.eRawType, e.raw);
        EXPECT_EQ(a.eSnsHcgLcg, e.hcg);
        // One check for three fields: as long as none is negative, the sum is zero only when each
        // of them is.
        EXPECT_EQ(a.eBayerPattern + a.bTestPatternEnable + a.eMasterSlaveSel, 0u);
        EXPECT_EQ(s->nSnsClkIdx, e.clkIdx);
        EXPECT_EQ(s->eSnsClkRate, e.clkRate);
        const KZ_MIPI_RX_ATTR_T &m = s->tMipiAttr;
        EXPECT_EQ(m.eLaneNum, e.lanes);
        EXPECT_EQ(m.ePhySel, e.phy);
        EXPECT_EQ(m.eDataRate, 0u);
        // Copied into a byte array so that the five members can be compared in one go. The map is
        // the same for every row: sensors with two lanes carry the same five values as those with
        // four.
        const uint8_t lanes[5] = {m.nLaneMap0, m.nLaneMap1, m.nLaneMap2, m.nLaneMap3, m.nLaneMap4};
        const uint8_t map[5] = {0, 1, 3, 4, 2};
        EXPECT_EQ(memcmp(lanes, map, 5), 0);
        const KZ_VIN_DEV_ATTR_T &d = s->tDevAttr;
        EXPECT_EQ(d.eSnsType, e.devType);
        EXPECT_EQ(d.eSnsMode, e.devMode);
        EXPECT_EQ(d.eSnsGainMode, e.devGain);
        EXPECT_EQ(d.ePixelFmt, e.devFmt);
        EXPECT_EQ(d.tDevImgRgn.nStartX, e.rgn.x);
        EXPECT_EQ(d.tDevImgRgn.nStartY, e.rgn.y);
        EXPECT_EQ(d.tDevImgRgn.nWidth, e.rgn.w);
        EXPECT_EQ(d.tDevImgRgn.nHeight, e.rgn.h);
        const KZ_VIN_PIPE_ATTR_T &p = s->tPipeAttr;
        EXPECT_EQ(p.nWidth, e.pipeW);
        EXPECT_EQ(p.nHeight, e.pipeH);
        // The stride differs between otherwise similar rows: types 5 and 7 expect 1920, while type
        // 6 expects 0 for the same picture size. Rows should therefore not be levelled out by
        // analogy.
        EXPECT_EQ(p.nWidthStride, e.pipeStride);
        EXPECT_EQ(p.ePxlFmt, e.pipeFmt);
        EXPECT_EQ(p.eSnsMode, e.pipeMode);
        EXPECT_EQ(p.ePipeDataSrc, e.dataSrc);
        EXPECT_EQ(p.tBypass, e.bypass);
        for (int k = 0; k < 3; ++k) {
            const KZ_VIN_CHN_ENTRY_T &ch = s->tChnAttr.tChnAttr[k];
            EXPECT_EQ(ch.bEnable, e.chn[k].on) << "channel " << k;
            EXPECT_EQ(ch.nWidth, e.chn[k].w) << "channel " << k;
            EXPECT_EQ(ch.nHeight, e.chn[k].h) << "channel " << k;
            EXPECT_EQ(ch.nWidthStride, e.chn[k].w) << "channel " << k;
            EXPECT_EQ(ch.nDepth, e.chn[k].depth) << "channel " << k;
            EXPECT_EQ(ch.eImgFormat, 1u);
            // Type 4 alone sets this field, and on its first channel alone; its channels 1 and 2
            // must still hold 0.
            EXPECT_EQ(ch.nReserved, e.type == 4 && k == 0 ? 2u : 0u);
        }
        DestroySns(s);
    }
}

TEST_F(Sensor, ConstructorsKeepTheDefaultIdsAndTheConfiguredModes)
{
    // Ids a handle has before InitSns assigns any. Types 0 to 3 keep sensor id 0, types 4 to 7 use
    // their type number, and types 5 to 7 also start on device 1 and pipe 1.
    struct Defaults {
        int type;
        uint8_t sns, dev, pipe;
    } table[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0},
                 {4, 4, 0, 0}, {5, 5, 1, 1}, {6, 6, 1, 1}, {7, 7, 1, 1}};
    for (const Defaults &d : table) {
        CamCfg c;
        c.type = d.type;
        c.mode = 2;
        // A rate other than the 30 used by the catalogue shows that the value is taken from the
        // configuration. The handle keeps 20 for types 5 to 7 as well, although their sensor
        // record holds a fixed 25.
        c.fps = 20;
        c.runMode = 1;
        configure(c);
        SnsHandle *s = CreateSns(0);
        ASSERT_NE(s, nullptr) << d.type;
        EXPECT_EQ(s->nSnsId, d.sns) << d.type;
        EXPECT_EQ(s->nDevId, d.dev) << d.type;
        EXPECT_EQ(s->nPipeId, d.pipe) << d.type;
        EXPECT_EQ(s->nSnsType, static_cast<uint32_t>(d.type));
        EXPECT_EQ(s->nSnsMode, 2u);
        EXPECT_EQ(s->nFrameRate, 20u);
        EXPECT_EQ(s->nRunMode, 1u);
        // Creating a handle loads no library: both pointers stay null until the registration.
        EXPECT_EQ(s->pSnsObj, nullptr);
        EXPECT_EQ(s->hSnsLib, nullptr);
        DestroySns(s);
    }
    CamCfg bad;
    // The table ends at type 7, so 8 is the first number past the known types.
    bad.type = 8;
    configure(bad);
    kztest::LogCapture log;
    EXPECT_EQ(CreateSns(0), nullptr);
    EXPECT_TRUE(log.contains("unkown senser type 8"));
    // Here the camera index is wrong rather than the type. The lookup of the configuration fails
    // first, which is why the message differs from the one above.
    EXPECT_EQ(CreateSns(3), nullptr);
    EXPECT_TRUE(log.contains("Load camera config fail: 3."));
}

TEST_F(Sensor, RegistrationTakesThePipeAndBusOfEachPart)
{
    // dev and pipe go into make(), and pipe also into the registration call; regPipe and bus are
    // what must come out. Device and pipe differ in the first five rows to show which one is used:
    // with device 0 and pipe 1, the IMX415 gets bus 0 and the IMX334 gets bus 1.
    struct Case {
        int type;
        uint8_t dev, pipe;
        const char *lib, *obj, *state;
        int regPipe, bus;
    } table[] = {
        {1, 0, 1, "libsns_imx334.so", "gSnsimx334Obj", "gSnsimx334State", 0, 1},
        {3, 0, 1, "libsns_os08a20.so", "gSnsos08a20Obj", "gSnsos08a20State", 0, 1},
        {4, 0, 1, "libsns_imx415.so", "gSnsimx415Obj", "gSnsimx415State", 1, 0},
        {0, 1, 0, "libsns_os04a10.so", "gSnsos04a10Obj", "gSnsos04a10State", 0, 1},
        {2, 0, 2, "libsns_gc4653.so", "gSnsgc4653Obj", "gSnsgc4653State", 2, -1},
        {5, 1, 1, "libsns_tp9950.so", "gSnstp9950Obj", "gSnstp9950State", 1, 1},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.lib);
        CamCfg cfg;
        cfg.type = c.type;
        SnsHandle *s = make(cfg, c.dev, c.pipe);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(KZ_VIN_Create(c.pipe), 0);
        // Some parts register on pipe 0 whatever pipe they are given, so that pipe must exist as
        // well. The test avoids creating the same pipe twice.
        if (c.regPipe != c.pipe) {
            ASSERT_EQ(KZ_VIN_Create(static_cast<uint8_t>(c.regPipe)), 0);
        }
        ASSERT_EQ(s->pfnRegisterSensor(s, c.pipe), 0);
        EXPECT_EQ(kz_velarn_sensor_registered(static_cast<uint8_t>(c.regPipe)), 1);
        // Opening a library that is already loaded yields the same instance and raises its
        // reference count. The symbols found here are thus the ones the handle uses, and they stay
        // valid after the handle lets go of the library, until dlclose.
        void *lib = dlopen((std::string(KZ_BINARY_DIR) + "/lib/" + c.lib).c_str(), RTLD_LAZY);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(s->pSnsObj, dlsym(lib, c.obj));
        // dlsym returns the address of the variable, and the variable itself holds a pointer to
        // the state, hence the extra dereference.
        auto *state = *static_cast<KZ_SNS_TEST_STATE_T **>(dlsym(lib, c.state));
        // Indexed by the pipe passed in, not by regPipe, even for the parts that register
        // elsewhere.
        EXPECT_EQ(state->nBusByte[c.pipe], c.bus);
        // Must run before the pipes are destroyed below, while the pipe holding the registration
        // still exists.
        EXPECT_EQ(s->pfnUnRegisterSensor(s, c.pipe), 0);
        EXPECT_EQ(s->hSnsLib, nullptr);
        EXPECT_EQ(s->pSnsObj, nullptr);
        dlclose(lib);
        KZ_VIN_Destory(c.pipe);
        if (c.regPipe != c.pipe)
            KZ_VIN_Destory(static_cast<uint8_t>(c.regPipe));
        DestroySns(s);
    }
}

TEST_F(Sensor, MissingLibraryOrBusOperationFailsTheRegistration)
{
    CamCfg cfg;
    cfg.type = 4;
    SnsHandle *s = make(cfg);
    ASSERT_EQ(KZ_VIN_Create(0), 0);
    kztest::LogCapture log;
    // The hiding is global to the process, so each use is lifted again with nullptr before the
    // next part loads its library.
    SnsTestHideLib("libsns_imx415.so");
    EXPECT_EQ(s->pfnRegisterSensor(s, 0), -1);
    EXPECT_TRUE(log.contains("Load sensor lib libsns_imx415.so failed!"));
    SnsTestHideLib(nullptr);
    DestroySns(s);

    cfg.type = 5;
    s = make(cfg, 1, 1);
    SnsTestHideLib("libsns_tp9950.so");
    log.clear();
    // The same kind of failure seen through the whole open: the registration function reports -1,
    // whereas OpenSns reports 0 for failure and 1 for success.
    EXPECT_EQ(OpenSns(s), 0);
    EXPECT_TRUE(log.contains("Load sensor lib failed!"));
    EXPECT_EQ(s->nOpenFlags, SNS_OPEN_CREATE) << "the open stops at the registration";
    SnsTestHideLib(nullptr);
    DestroySns(s);

    // Without its set-bus-info operation the object is refused by video input.
    void *lib = dlopen((std::string(KZ_BINARY_DIR) + "/lib/libsns_gc4653.so").c_str(), RTLD_LAZY);
    ASSERT_NE(lib, nullptr);
    auto *obj = static_cast<KZ_SNS_OBJ_T *>(dlsym(lib, "gSnsgc4653Obj"));
    // The object is changed in place inside the loaded library. Since `lib` keeps the library
    // loaded, the registration below meets this very object, and the pointer has to be put back
    // for later users.
    auto saved = obj->pfn_sensor_set_bus_info;
    obj->pfn_sensor_set_bus_info = nullptr;
    cfg.type = 2;
    s = make(cfg);
    log.clear();
    // The function returns a signed value while the error code has its top bit set; without the
    // cast the comparison would mix signs.
    EXPECT_EQ(static_cast<uint32_t>(s->pfnRegisterSensor(s, 0)), KZ_ERR_VIN_NULL_PTR);
    EXPECT_TRUE(log.contains("KZ_ISP Register Sensor Failed, ret=0x8001010b."));
    obj->pfn_sensor_set_bus_info = saved;
    s->pfnUnRegisterSensor(s, 0);
    dlclose(lib);
    DestroySns(s);
}

// The steps of the front bring-up in the stand-ins' log, for an IMX415 on
// device 0, pipe 0.
const char *const kOpenSteps[] = {
    "KZ_VIN_Create(0)",
    "KZ_VIN_RegisterSensor(0)",
    "sns imx415 set_bus_info(0, 0)",
    "KZ_VIN_SetRunMode(0, 0)",
    "KZ_VIN_SetSnsAttr(0)",
    "KZ_VIN_OpenSnsClk(0, 0, 27000000)",
    "KZ_VIN_SetDevAttr(0)",
    "KZ_MIPI_RX_Reset(0)",
    "KZ_MIPI_RX_SetAttr(0, 4, 0)",
    "KZ_VIN_SetChnAttr(0)",
    "KZ_VIN_SetPipeAttr(0)",
    "KZ_VIN_SetDevBindPipe(0, 0)",
    "KZ_ISP_Open(0)",
    "KZ_ISP_ALG_AeRegisterSensor(0)",
    "KZ_ISP_RegisterAeLibCallback(0)",
    "KZ_ISP_RegisterAwbLibCallback(0)",
    "KZ_ISP_LoadBinParams(0, iq/front.bin)",
    "KZ_VIN_Start(0)",
    "KZ_ISP_3A_LoadBinParams(0, iq/front.bin)",
    "KZ_VIN_EnableDev(0)",
    "KZ_VIN_StreamOn(0)",
};

// The lines of `log` that name a stand-in call, sensor operations but the
// bus set-up left out when `calls` says so.
std::vector<std::string> steps(const std::string &log, bool sensorOps)
{
    // Cuts the log at line ends and keeps matching lines in their order, so two results can be
    // compared as whole vectors.
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
        // A last line without a line end is kept too: find gives npos, substr then stops at the
        // end of the text, and `at` moves to the log's size, which ends the loop.
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        // rfind with position 0 matches at the start of the line only. Sensor operations begin
        // with "sns", so they fail that test and just the bus set-up gets in, through the second
        // condition.
        if (line.rfind("KZ_", 0) == 0 || (sensorOps && line.find("set_bus_info") != std::string::npos))
            out.push_back(line);
    }
    return out;
}

TEST_F(Sensor, FrontBringUpRunsItsStepsInOrderAndStreams)
{
    CamCfg cfg;
    cfg.type = 4;
    SnsHandle *s = make(cfg);
    // Clears what make() has logged, so that the comparison starts with the open's first step.
    kz_velarn_clear_calls();
    // Bit 0 is clear and another bit is set beforehand. The expected 0x41 afterwards proves that
    // the bring-up sets bit 0 and keeps the rest of the register.
    kz_mem_write32(SNS_I2C_SEL_REG, 0x40);
    ASSERT_EQ(OpenSns(s), 1);
    // Seventeen bits for twenty-one logged steps: the bus set-up, the AE sensor registration and
    // the two IQ loads have no progress bit of their own.
    EXPECT_EQ(s->nOpenFlags, 0x1FFFFu);
    std::vector<std::string> got = steps(calls(), true);
    // The bring-up's own reads of the pipe attribute and the IQ switches are
    // not steps of their own.
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const std::string &l) { return l.find("IQ_") != std::string::npos; }),
              got.end());
    std::vector<std::string> want(std::begin(kOpenSteps), std::end(kOpenSteps));
    EXPECT_EQ(got, want);
    EXPECT_EQ(kz_mem_read32(SNS_I2C_SEL_REG), 0x41u);
    EXPECT_EQ(kz_velarn_pipe_state(0), 6);
    EXPECT_EQ(kz_velarn_ae_registered(0) + kz_velarn_awb_registered(0), 2);
    EXPECT_TRUE(kz_velarn_clock_on(0));
    KZ_VIN_PIPE_ATTR_T p;
    ASSERT_EQ(KZ_VIN_GetPipeAttr(0, &p), 0);
    // The IFE bypass must be off once the sensor streams through this open; the raw capture
    // bring-up below expects it to stay on.
    EXPECT_EQ(p.tBypass & KZ_VIN_BYPASS_IFE, 0u);

    kz_velarn_clear_calls();
    ASSERT_EQ(CloseSns(s), 1);
    EXPECT_EQ(s->nOpenFlags, 0u);
    // Not the plain reverse of the open: the clock is closed right after the stream, ahead of the
    // device and the pipe. Run mode, attributes and the binding have no undo call.
    const char *undo[] = {"KZ_VIN_StreamOff(0)", "KZ_VIN_CloseSnsClk(0)", "KZ_VIN_DisableDev(0)", "KZ_VIN_Stop(0)",
                          "KZ_ISP_ALG_AeUnRegisterSensor(0)", "KZ_ISP_UnRegisterAeLibCallback(0)",
                          "KZ_ISP_UnRegisterAwbLibCallback(0)", "KZ_ISP_Close(0)", "KZ_VIN_UnRegisterSensor(0)",
                          "KZ_VIN_Destory(0)"};
    EXPECT_EQ(steps(calls(), false), std::vector<std::string>(std::begin(undo), std::end(undo)));
    EXPECT_EQ(kz_velarn_pipe_state(0), 0);
    EXPECT_FALSE(kz_velarn_clock_on(0));
    EXPECT_EQ(kz_3a_ae_sensor_registered(0), 0);
    // The same handle opens again.
    ASSERT_EQ(OpenSns(s), 1);
    // Destroyed while still open on purpose: DestroySns has to tear the pipe down itself, as the
    // state check after it shows.
    DestroySns(s);
    EXPECT_EQ(kz_velarn_pipe_state(0), 0);
}

TEST_F(Sensor, AFailingStepStopsTheOpenAndCloseUndoesExactlyTheStepsDone)
{
    // Each finished step adds the next higher bit, so the flags grow as 0x0, 0x1, 0x3, 0x7 and so
    // on. The last two rows share 0xFFFF, because reading the pipe attribute comes between
    // EnableDev and StreamOn and records no bit.
    struct Case {
        const char *fn;
        uint32_t flags;  // recorded before the failure
        const char *log; // the failure's message
    } table[] = {
        {"KZ_VIN_Create", 0x0, "KZ_VIN_Create failed, pipe: 0, ret=0x80010180."},
        {"KZ_VIN_RegisterSensor", 0x1, "RegisterSensor failed, ret=0x80010180."},
        {"KZ_VIN_SetRunMode", 0x3, "KZ_VIN_SetRunMode failed, ret=0x80010180."},
        {"KZ_VIN_SetSnsAttr", 0x7, "KZ_VIN_SetSnsAttr failed, ret=0x80010180."},
        {"KZ_VIN_OpenSnsClk", 0xF, "KZ_VIN_OpenSnsClk failed, ret=0x80010180."},
        {"KZ_VIN_SetDevAttr", 0x1F, "KZ_VIN_SetDevAttr failed, ret=0x80010180."},
        {"KZ_MIPI_RX_Reset", 0x3F, "KZ_MIPI_RX_Reset failed, ret=0x80010180."},
        {"KZ_MIPI_RX_SetAttr", 0x7F, "KZ_MIPI_RX_SetAttr failed, ret=0x80010180."},
        {"KZ_VIN_SetChnAttr", 0xFF, "KZ_VIN_SetChnAttr failed, pipe: 0, ret=0x80010180."},
        {"KZ_VIN_SetPipeAttr", 0x1FF, "KZ_VI_SetPipeAttr failed, ret=0x80010180."},
        {"KZ_VIN_SetDevBindPipe", 0x3FF, "KZ_VIN_SetDevBindPipe failed, ret=0x80010180."},
        {"KZ_ISP_Open", 0x7FF, "KZ_ISP_Open failed, ret=0x80010180."},
        {"KZ_ISP_RegisterAeLibCallback", 0xFFF, "RegisterAeAlgLib failed, ret=0x80010180"},
        {"KZ_ISP_RegisterAwbLibCallback", 0x1FFF, "RegisterAwbAlgLib failed, ret=0x80010180."},
        {"KZ_VIN_Start", 0x3FFF, "KZ_VIN_Start failed, ret=0x80010180."},
        {"KZ_VIN_EnableDev", 0x7FFF, "KZ_VIN_EnableDev failed, ret=0x80010180."},
        {"KZ_VIN_GetPipeAttr", 0xFFFF, "KZ_VIN_GetPipeAttr failed, ret=0x80010180."},
        {"KZ_VIN_StreamOn", 0xFFFF, "KZ_VIN_StreamOn fail with code: 0x80010180."},
    };
    // What CloseSns calls for each progress bit.
    const struct {
        // Pairs a progress bit with a call that must appear exactly when the bit is set. If
        // KZ_ISP_Open fails, the flags are 0x7FF: they hold 0x10, 0x2 and 0x1, so clock, sensor
        // and pipe are undone, but 0x800 is missing and KZ_ISP_Close must not be called.
        uint32_t bit;
        const char *call;
    } undo[] = {{0x10000, "KZ_VIN_StreamOff(0)"}, {0x10, "KZ_VIN_CloseSnsClk(0)"}, {0x8000, "KZ_VIN_DisableDev(0)"},
                {0x4000, "KZ_VIN_Stop(0)"}, {0x1000, "KZ_ISP_ALG_AeUnRegisterSensor(0)"},
                {0x2000, "KZ_ISP_UnRegisterAwbLibCallback(0)"}, {0x800, "KZ_ISP_Close(0)"},
                {0x2, "KZ_VIN_UnRegisterSensor(0)"}, {0x1, "KZ_VIN_Destory(0)"}};
    CamCfg cfg;
    cfg.type = 4;
    for (const Case &c : table) {
        SCOPED_TRACE(c.fn);
        SnsHandle *s = make(cfg);
        // Armed after make(), so the fault hits the open and not the preparation of the handle.
        kz_velarn_fail(c.fn, KZ_ERR_VIN_FAILED, 1);
        kztest::LogCapture log;
        EXPECT_EQ(OpenSns(s), 0);
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_EQ(s->nOpenFlags, c.flags);
        // From here the log holds the calls of CloseSns alone; otherwise those of the failed open
        // would be searched as well.
        kz_velarn_clear_calls();
        EXPECT_EQ(CloseSns(s), 1);
        std::string closed = calls();
        // Both sides are truth values, so a missing undo call fails as much as one too many. Order
        // is not looked at here. The added line end makes the name and argument match up to the
        // end of the log line.
        for (const auto &u : undo)
            EXPECT_EQ(closed.find(std::string(u.call) + "\n") != std::string::npos, (c.flags & u.bit) != 0) << u.call;
        EXPECT_EQ(kz_velarn_sensor_registered(0), 0);
        EXPECT_EQ(kz_velarn_ae_registered(0) + kz_velarn_awb_registered(0), 0);
        kz_velarn_clear_faults();
        DestroySns(s);
        // A pipe whose attributes were set but whose ISP never opened stays
        // configured (video input destroys only created pipes): start the
        // next case on a fresh video input.
        KZ_VIN_Deinit();
        ASSERT_EQ(KZ_VIN_Init(), 0);
    }
}

TEST_F(Sensor, I2cSelectRegisterIsLeftAloneWhenItCannotBeRead)
{
    CamCfg cfg;
    cfg.type = 4;
    SnsHandle *s = make(cfg);
    kz_mem_write32(SNS_I2C_SEL_REG, 0x40);
    // Set after the register is prepared and before the open, so the failed mapping falls into the
    // bring-up's access to the select register.
    kz_mem_fail_mmap(1);
    kztest::LogCapture log;
    // A select register that can't be reached is logged but does not stop the bring-up.
    ASSERT_EQ(OpenSns(s), 1);
    EXPECT_TRUE(log.contains("Failed to write i2c select register"));
    EXPECT_EQ(kz_mem_read32(SNS_I2C_SEL_REG), 0x40u);
    DestroySns(s);
}

TEST_F(Sensor, RawCaptureBringUpKeepsTheBypassBitsAndFeedsFromMemory)
{
    CamCfg cfg;
    cfg.type = 5;
    // Device 1 and pipe 1 are the decoder's default ids; the 1s in the log lines expected below
    // come from them.
    SnsHandle *s = make(cfg, 1, 1);
    kz_velarn_clear_calls();
    ASSERT_EQ(OpenDev(s), 1);
    std::string log = calls();
    EXPECT_NE(log.find("KZ_VIN_SetDevAttr(1)"), std::string::npos);
    EXPECT_NE(log.find("KZ_VIN_SetPipeFrameSource(1, 0, 1)"), std::string::npos);
    EXPECT_NE(log.find("KZ_VIN_SetSnsDumpAttr(1, 1)"), std::string::npos);
    // This bring-up does without the 3A libraries and the IQ file, so neither kind of call may
    // show up.
    EXPECT_EQ(log.find("AeLibCallback"), std::string::npos);
    EXPECT_EQ(log.find("LoadBinParams"), std::string::npos);
    KZ_VIN_PIPE_ATTR_T p;
    ASSERT_EQ(KZ_VIN_GetPipeAttr(1, &p), 0);
    EXPECT_EQ(p.tBypass, KZ_VIN_BYPASS_IFE | KZ_VIN_BYPASS_ITP);
    // All seventeen steps but the two 3A registrations: 0x1FFFF without 0x1000 and 0x2000 leaves
    // 0x1CFFF.
    EXPECT_EQ(s->nOpenFlags, 0x1FFFFu & ~(SNS_OPEN_REG_AE | SNS_OPEN_REG_AWB));
    DestroySns(s);
    EXPECT_EQ(kz_velarn_pipe_state(1), 0);
}

TEST_F(Sensor, NpuModeFollowsTypeAndModeAndRunModeOneSkipsIt)
{
    struct Case {
        int type, mode, runMode;
        int hard; // -1: not initialised
    } table[] = {{0, 3, 0, 0}, {0, 1, 0, 3}, {1, 1, 0, 3}, {2, 2, 0, 3}, {3, 1, 0, 3},
                 {4, 1, 0, 3}, {5, 1, 0, 0}, {6, 2, 0, 0}, {7, 1, 0, 0}, {4, 1, 1, -1}};
    for (const Case &c : table) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " mode " + std::to_string(c.mode));
        // The function knows type and mode but not the run mode, so the last row still yields 3
        // here, although that camera leaves the NPU alone.
        EXPECT_EQ(GetNpuHdrMode(c.type, c.mode), c.hard < 0 ? 3 : c.hard);
        CamCfg cfg;
        cfg.type = c.type;
        cfg.mode = c.mode;
        cfg.runMode = c.runMode;
        // Has to stand before make(), because the NPU is brought up, or skipped, while the handle
        // is being prepared.
        kztest::LogCapture log;
        SnsHandle *s = make(cfg);
        if (c.hard < 0) {
            EXPECT_TRUE(log.contains("Disable NPU."));
            EXPECT_FALSE(log.contains("KZ_NPU_SDK_EX_Init_with_attr"));
        } else {
            EXPECT_TRUE(log.contains("KZ_NPU_SDK_EX_Init_with_attr " + std::to_string(c.hard) + " success."));
            // Reads the mode back from the NPU itself, so the check does not rest on the log
            // message alone.
            KZ_NPU_SDK_EX_ATTR_T attr;
            ASSERT_EQ(KZ_NPU_SDK_EX_Get_Attr(&attr), 0);
            EXPECT_EQ(static_cast<int>(attr.eHardMode), c.hard);
            // Each case on an NPU of its own: an open NPU keeps its division.
            EXPECT_EQ(KZ_NPU_SDK_EX_Deinit(), 0);
        }
        DestroySns(s);
    }
}

TEST_F(Sensor, IqBinFollowsTheParkingStateOnceAndKeepsItsTypeWhenAFileIsMissing)
{
    CamCfg cfg;
    cfg.type = 4;
    cfg.parkingBin = "iq/park.bin";
    SnsHandle *s = make(cfg);
    ASSERT_EQ(OpenSns(s), 1);
    EXPECT_EQ(s->nBinType, 0u) << "the open loads without recording the type";
    kztest::LogCapture log;
    kz_velarn_clear_calls();
    // Loads the file although the open has just done so: the recorded type is still 0, and type 1
    // therefore counts as a change.
    EXPECT_EQ(TryLoadBin(s), 1);
    EXPECT_EQ(s->nBinType, 1u);
    EXPECT_EQ(TryLoadBin(s), 1);
    EXPECT_TRUE(log.contains("Trying to load bin file, but no changed: 1."));
    // Two calls of TryLoadBin left one pair of load calls, so the second returned 1 without
    // touching the pipe.
    EXPECT_EQ(camtest::calls(), "KZ_ISP_LoadBinParams(0, iq/front.bin)\nKZ_ISP_3A_LoadBinParams(0, iq/front.bin)\n");
    // The parking state belongs to the process, not to a handle. It is set back to 0 further down,
    // so later loads choose the normal file again.
    SetIsParkingMode(1);
    EXPECT_EQ(TryLoadBin(s), 1);
    EXPECT_EQ(s->nBinType, 2u);
    EXPECT_TRUE(log.contains("Load bin file iq/park.bin for pipe 0 success."));
    // A file that no longer loads: the type stays.
    SetIsParkingMode(0);
    // Emptied rather than deleted: the file can still be found, but its content no longer loads.
    root_->write("/opt/dashcam/iq/front.bin", "");
    log.clear();
    EXPECT_EQ(TryLoadBin(s), 0);
    // Type 2 is still recorded, matching the last file that did load, and not the type that was
    // just asked for.
    EXPECT_EQ(s->nBinType, 2u);
    EXPECT_TRUE(log.contains("Load bin file iq/front.bin for pipe 0 fail."));
    EXPECT_TRUE(log.contains("Get bin file config fail for sensor: 0, Pipe: 0 Bin: 1 fail."));
    DestroySns(s);

    // A camera without "bin_file" opens without any load and then fails to load.
    cfg.bin.clear();
    cfg.parkingBin.clear();
    s = make(cfg);
    kz_velarn_clear_calls();
    ASSERT_EQ(OpenSns(s), 1);
    EXPECT_EQ(calls().find("LoadBinParams"), std::string::npos);
    // With no file name configured there is nothing to load, which counts as a failure here, while
    // the open above passes over it.
    EXPECT_EQ(TryLoadBin(s), 0);
    EXPECT_EQ(s->nBinType, 0u);
    EXPECT_EQ(TryLoadBin(nullptr), 0);
    DestroySns(s);
}

TEST_F(Sensor, DepurpleAndAutoExposureSwitches)
{
    CamCfg cfg;
    cfg.type = 4;
    // The switch in the configuration is enough: the open itself turns PFR on, without a call of
    // EnableDepurple.
    cfg.depurple = 1;
    SnsHandle *s = make(cfg);
    kztest::LogCapture log;
    ASSERT_EQ(OpenSns(s), 1);
    KZ_ISP_IQ_PFR_PARAM_T pfr;
    ASSERT_EQ(KZ_ISP_IQ_GetPfrParam(0, &pfr), 0u);
    EXPECT_EQ(pfr.nEnable, 1);
    // The IQ file names the board's PFR model of the capture size.
    EXPECT_TRUE(log.contains("Depurple enable: 1, wbt model: /opt/etc/npu/pfr_3840x2160.bin, depurple model: "
                             "pfr_model_default"));
    EXPECT_EQ(EnableDepurple(s, 0), 1);
    ASSERT_EQ(KZ_ISP_IQ_GetPfrParam(0, &pfr), 0u);
    EXPECT_EQ(pfr.nEnable, 0);
    // The fault is armed after the successful switch-off, so it is the next write of the
    // parameters that fails, and EnableDepurple must pass this on as 0.
    kz_velarn_fail("KZ_ISP_IQ_SetPfrParam", KZ_ERR_VIN_FAILED, 1);
    EXPECT_EQ(EnableDepurple(s, 1), 0);
    EXPECT_TRUE(log.contains("KZ_ISP_IQ_SetPfrParam failed, ret=0x80010180."));

    // AE runs on the started pipe: on by default, switched off once.
    EnableAE(0, 0);
    EXPECT_TRUE(log.contains("[AE] Set AE status: 0 success."));
    EnableAE(0, 0);
    EXPECT_TRUE(log.contains("[AE] AE status not changed: 0."));
    // Any non-zero value is meant as on: 5 is turned into 1 before it is compared and written.
    EnableAE(0, 5);
    EXPECT_TRUE(log.contains("[AE] Set AE status: 1 success."));
    // Pipe 7 was not opened. The current status is read before anything is set, so the call
    // already ends at that read.
    EnableAE(7, 1);
    EXPECT_TRUE(log.contains("[AE] Get AE status fail: 0xffffffff."));
    DestroySns(s);
}

TEST_F(Sensor, DevmemWidths)
{
    // The following word, at 0x10021000, lies in the next 4 KiB page, so a 64-bit access here
    // needs a mapping that spans two pages.
    const uint64_t at = 0x10020FFCull; // the last word of a page
    kz_mem_write32(at, 0x11223344u);
    kz_mem_write32(at + 4, 0x55667788u);
    // Narrow reads give the low end of the little-endian word 0x11223344: 0x44 for 8 bits and
    // 0x3344 for 16. A 64-bit read hands back the low half, since the result has 32 bits. Widths
    // 24 and 0 are refused.
    struct Case {
        int width;
        uint32_t read;
        int ret;
    } table[] = {{8, 0x44, 0}, {16, 0x3344, 0}, {32, 0x11223344u, 0}, {64, 0x11223344u, 0}, {24, 0, -1}, {0, 0, -1}};
    for (const Case &c : table) {
        // Zero beforehand, so the refused widths also show that the result is left untouched.
        uint32_t v = 0;
        // A result pointer makes devmem read; the calls below pass nullptr and thereby write the
        // last argument.
        EXPECT_EQ(devmem(at, c.width, &v, 0), c.ret) << c.width;
        EXPECT_EQ(v, c.read) << c.width;
    }
    EXPECT_EQ(devmem(at, 24, nullptr, 1), -1) << "a write with a bad width fails too";
    EXPECT_EQ(kz_mem_read32(at), 0x11223344u);
    // The value has 32 bits, so a 64-bit write extends it with zeros and wipes the 0x55667788 in
    // the word behind it.
    EXPECT_EQ(devmem(at, 64, nullptr, 0xAABBCCDDu), 0);
    EXPECT_EQ(kz_mem_read32(at), 0xAABBCCDDu);
    EXPECT_EQ(kz_mem_read32(at + 4), 0u) << "the high word of a 64-bit write";
    // Changes the lowest byte alone: 0xAABBCCDD becomes 0xAABBCC01.
    EXPECT_EQ(devmem(at, 8, nullptr, 0x01), 0);
    EXPECT_EQ(reg_read(at), 0xAABBCC01u);
    EXPECT_EQ(reg_write(at, 7), 0);
    EXPECT_EQ(kz_mem_read32(at), 7u);
    kz_mem_fail_munmap(1);
    // A failed unmap is reported as an error of the whole write. Whether the 9 reached the
    // register is not checked.
    EXPECT_EQ(reg_write(at, 9), -1);
    kz_mem_fail_open(1);
    EXPECT_EQ(devmem(at, 32, nullptr, 9), -1);
    // Checked last, after the failed unmap and the failed open, so the error paths too must leave
    // no mapping and no open descriptor behind.
    EXPECT_EQ(kz_mem_mappings(), 0);
    EXPECT_EQ(kz_mem_open_count(), 0);
}

} // namespace
