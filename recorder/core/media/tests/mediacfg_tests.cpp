/*
 * Checks what the configuration getters return for complete, empty, partial and broken files. A
 * test writes JSON into its own working directory, which also drops the loaded tree; InitConfig or
 * the next lookup then loads it again, and the getters find a module by type and an entry by id.
 * The getters share one settings record with the update path, so a field changed in the middle of
 * a test affects the checks after it. The fixture resets that record around each test. The last
 * test also needs the simulated configuration module while InitConfig runs.
 */
#include <cstring>
#include <fstream>
#include <sstream>

#include "kz_peer_mdconfig.h"
#include "media_fixture.h"

namespace {

// Irregular on purpose. Camera 2 has frame_rate twice, first as text and then as a number, and a
// number for font3. Encoder 1 spells its mode "Cbr", the stream count exceeds the limit, and
// CamChn 2 and 3 lack the blocks their lookup needs. Correcting any of these removes the case that
// a check below relies on.
const char *kSample = R"({
 "modules": [
  {"type": "camera", "instance": [
    {"id": 0, "cam_type": 1, "sns_enable": 0, "sns_type": 1, "sns_mode": 2, "frame_rate": 25,
     "bin_file": "iq/front0.bin"},
    {"id": 2, "cam_type": 1, "sns_enable": 1, "sns_type": 7, "sns_mode": 1, "frame_rate": "x", "run_mode": 3,
     "frame_rate": 30, "bin_file": "iq/imx415.bin", "parking_bin": "iq/imx415_park.bin", "depurple_mode": 2,
     "osd": {"font0": "/res/font0.bmp", "logo0": "/res/logo0.bmp", "font1": "/res/font1.bmp", "font3": 7}},
    {"id": 4, "cam_type": 2, "sns_enable": 1, "sns_type": 9, "frame_rate": 25}]},
  {"type": "audio", "instance": [
    {"id": 0, "sample_rate": 8000, "enc_bitrate": 24000, "pcm_chn": 1, "enc_chn": 2, "format": 1}]},
  {"type": "venc", "instance": [
    {"id": 0, "bitrate": 8192, "gop": 60, "fps": 25,
     "rc": {"type": "VBR", "min_qp": 20, "max_qp": 45, "min_iqp": 22, "max_iqp": 44, "intra_qp_delta": -3}},
    {"id": 1, "rc": {"type": "Cbr"}},
    {"id": 2, "rc": {"type": "fixqp"}}]},
  {"type": "jenc", "instance": [{"id": 0, "qplevel": 60}]},
  {"type": "rtsp", "instance": [{"id": 0, "stream_cnt": 9, "port_num": 554, "stream_name": ["main", "sub"]}]},
  {"type": "CamChn", "instance": [
    {"id": 0, "dewrap": {"DewrapType": 3, "ldc": {"Aspect": 1, "XRatio": 20, "YRatio": 30, "XYRatio": 5,
                                                   "CenterXOffset": -10, "CenterYOffset": 12, "DistortionRatio": 60}}},
    {"id": 1, "dewrap": {"DewrapType": 2, "usermap": {"MeshFile": "mesh/rear.bin", "MeshTable": 900,
        "InterStartX": 16, "InterStartY": 8, "MeshStartX": 3, "MeshStartY": 4, "MeshWidth": 33, "MeshHeight": 19}}},
    {"id": 2, "other": 1},
    {"id": 3, "dewrap": {"DewrapType": 3}}]},
  {"type": "common", "urgent_lock_type": 5, "urgent_around_time": 15, "avcache_data_len": 6,
   "move_detect_step_time": 10, "move_detect_total_time": 30, "step_alloc_size": 3, "keep_encoding": 1,
   "lsc": {"nAlgMode": 2}, "clc": {"nAlgMode": 0},
   "rltm": {"nRltmEn": 0, "nAutoMode": 0, "nAlgMode": 2, "nResetCnt": 7}}
 ]
})";

using MediaCfgFile = MediaCfgFixture;

// Goes through the sample module by module. The order matters in places: the rear frame rate
// override set halfway stays active for the later camera checks, and structs are reused to show
// that a getter replaces old contents.
TEST_F(MediaCfgFile, EveryGetterReadsTheSampleFile) {
    writeConfig(kSample);
    kztest::LogCapture log;
    ASSERT_EQ(InitConfig(), 1);
    EXPECT_EQ(std::string(GetConfigPath()), cwd_ + "/config/imx415_config.json");
    EXPECT_TRUE(log.contains("Initialize config, tring to read config return."));
    MediaCfg *c = GetMediaCfg();
    EXPECT_EQ(c->uUrgLockType, 5u);
    EXPECT_EQ(GetUrgAroundTime(), 15u);
    EXPECT_EQ(GetAVCacheLen(), 6u);
    EXPECT_EQ(GetMDStepTime(), 10u);
    EXPECT_EQ(GetMDTotalTime(), 30u);

    // Cameras: the front sensor is the first enabled front entry.
    EXPECT_EQ(GetSnsID(0), 2);
    EXPECT_TRUE(log.contains("get sensor id:2"));
    // Argument 0 asks for the front and 1 for the rear sensor. Entry 4 is the one with cam_type 2.
    EXPECT_EQ(GetSnsID(1), 4);
    MediaCameraCfg cam{};
    // The second argument is the entry's id, not its position: id 2 is the second element of the
    // array.
    ASSERT_EQ(GetCameraCfg(&cam, 2), 1);
    EXPECT_EQ(cam.u32FrameRate, 30u) << "the number among the repeated keys, not another key's value";
    // The sample says 3 but 1 is expected, so this field is not passed through as written.
    EXPECT_EQ(cam.u32RunMode, 1u);
    EXPECT_EQ(cam.u32SnsType, 7u);
    EXPECT_EQ(cam.u32SnsMode, 1u);
    EXPECT_EQ(GetCameraCfg(&cam, 3), 0);
    EXPECT_EQ(GetSnsFPSCfg(0), 30);
    EXPECT_EQ(GetSnsFPSCfg(1), 25);
    // A rear rate in the record takes precedence over the file's 25, both in GetSnsFPSCfg and in
    // the camera struct read below.
    c->uRearFps = 28;
    EXPECT_EQ(GetSnsFPSCfg(1), 28);
    ASSERT_EQ(GetCameraCfg(&cam, 4), 1);
    EXPECT_EQ(cam.u32FrameRate, 28u);
    EXPECT_STREQ(GetBinFile(2, 0), "iq/imx415.bin");
    EXPECT_STREQ(GetBinFile(2, 2), "iq/imx415_park.bin");
    // Camera 0 exists but has no parking_bin, and camera 5 does not exist. Both give a null
    // pointer, so callers have to check before using the path.
    EXPECT_EQ(GetBinFile(0, 2), nullptr);
    EXPECT_EQ(GetBinFile(5, 0), nullptr);
    EXPECT_EQ(GetDepurpleCfg(2), 2);
    // -1 stands for a value that is not configured; the JPEG quality below follows the same rule.
    EXPECT_EQ(GetDepurpleCfg(0), -1);
    EXPECT_EQ(GetJpegCfg(0), 60);
    EXPECT_EQ(GetJpegCfg(1), -1);

    MediaAudioInCfg *ai = GetAudioInCfg();
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ai->u32SampleRate, 8000u);
    EXPECT_EQ(ai->u32EncBitrate, 24000u);
    EXPECT_EQ(ai->u8PcmChn, 1);
    EXPECT_EQ(ai->u8EncChn, 2);
    EXPECT_EQ(ai->u32Format, 1u);

    MediaVideoCfg v{};
    // With a third argument of 1 the payload type is 96, with 0 it is 265. The single fps value of
    // the file fills both the source and the destination rate.
    ASSERT_EQ(GetVideoCfg(&v, 0, 1), 1);
    EXPECT_EQ(v.u32BitRate, 8192u);
    EXPECT_EQ(v.u32Gop, 60u);
    EXPECT_EQ(v.u32SrcFrameRate, 25u);
    EXPECT_EQ(v.u32DstFrameRate, 25u);
    EXPECT_EQ(v.u32PayloadType, 96u);
    EXPECT_EQ(v.u32RcMode, 1u);
    EXPECT_EQ(v.u32MinQp, 20u);
    EXPECT_EQ(v.u32MaxQp, 45u);
    EXPECT_EQ(v.u32MinIQp, 22u);
    EXPECT_EQ(v.u32MaxIQp, 44u);
    EXPECT_EQ(v.nIQpDelta, -3);
    // Encoder 1 contains nothing but an rc type. The struct still holds the values of encoder 0,
    // so a bit rate of 2048 instead of 8192 shows that the getter writes its defaults first.
    ASSERT_EQ(GetVideoCfg(&v, 1, 0), 1);
    EXPECT_EQ(v.u32PayloadType, 265u);
    EXPECT_EQ(v.u32RcMode, 0u) << "\"Cbr\" is not a known spelling";
    EXPECT_EQ(v.u32BitRate, 2048u);
    EXPECT_EQ(v.u32MinQp, 10u);
    EXPECT_EQ(v.nIQpDelta, -2);
    ASSERT_EQ(GetVideoCfg(&v, 2, 0), 1);
    // "fixqp" is recognised and gives mode 4, unlike "Cbr" above, which is left at 0.
    EXPECT_EQ(v.u32RcMode, 4u);
    EXPECT_EQ(GetVideoCfg(&v, 3, 0), 0);

    MediaRTSPCfg *rtsp = GetRTSPCfg();
    EXPECT_EQ(rtsp->u16Port, 554);
    // The file asks for 9 streams but names two; the count is limited without regard to the names.
    EXPECT_EQ(rtsp->u16StreamCnt, 6) << "at most six streams";
    EXPECT_STREQ(rtsp->szStream[0], "main");
    EXPECT_STREQ(rtsp->szStream[1], "sub");
    EXPECT_EQ(rtsp->bLoaded, 1u);

    MediaDewrapCfg dw;
    // The type selects the block that is read: 3 takes the lens values from "ldc", 2 the mesh from
    // "usermap". The fields of the other block keep their defaults, here the empty mesh file and a
    // table size of 1188.
    ASSERT_EQ(GetDewrapCfg(&dw, 0), 1);
    EXPECT_EQ(dw.nDewrapType, 3);
    EXPECT_EQ(dw.nAspect, 1);
    EXPECT_EQ(dw.nXRatio, 20);
    EXPECT_EQ(dw.nYRatio, 30);
    EXPECT_EQ(dw.nXYRatio, 5);
    EXPECT_EQ(dw.nCenterXOffset, -10);
    EXPECT_EQ(dw.nCenterYOffset, 12);
    EXPECT_EQ(dw.nDistortionRatio, 60);
    EXPECT_STREQ(dw.szMeshFile, "");
    EXPECT_EQ(dw.nMeshTable, 1188);
    ASSERT_EQ(GetDewrapCfg(&dw, 1), 1);
    EXPECT_EQ(dw.nDewrapType, 2);
    // A relative path is completed with the working directory, and a slash is put in between.
    EXPECT_EQ(std::string(dw.szMeshFile), cwd_ + "/mesh/rear.bin");
    EXPECT_EQ(dw.nMeshTable, 900);
    EXPECT_EQ(dw.nInterStartX, 16);
    EXPECT_EQ(dw.nInterStartY, 8);
    EXPECT_EQ(dw.nMeshStartX, 3);
    EXPECT_EQ(dw.nMeshStartY, 4);
    EXPECT_EQ(dw.nMeshWidth, 33);
    EXPECT_EQ(dw.nMeshHeight, 19);
    EXPECT_EQ(dw.nXRatio, 14) << "lens values keep their defaults";
    EXPECT_EQ(dw.nCenterYOffset, -83);
    log.clear();
    // Channel 2 has no "dewrap" at all, while channel 3 has type 3 without its "ldc" block. Both
    // return 0, and the log line tells them apart.
    EXPECT_EQ(GetDewrapCfg(&dw, 2), 0);
    EXPECT_TRUE(log.contains("Get dewrap node fail."));
    EXPECT_EQ(GetDewrapCfg(&dw, 3), 0);
    EXPECT_TRUE(log.contains("Get ldc node fail."));
    // Fills the struct with a pattern to show that an unknown channel leaves it alone. The call
    // returns 1 even so, which means a caller has to initialise the struct before asking.
    memset(&dw, 0x5A, sizeof dw);
    EXPECT_EQ(GetDewrapCfg(&dw, 9), 1) << "no such channel: settings untouched";
    EXPECT_EQ(dw.nMeshTable, 0x5A5A5A5A);

    MediaOSDCfg osd[MEDIA_OSD_ENTRIES];
    log.clear();
    ASSERT_EQ(GetOSDCfg(osd, 2), 1);
    // The configured path starts with a slash but is still taken relative to the working
    // directory, and the slash is not doubled.
    EXPECT_EQ(std::string(osd[0].szFont), cwd_ + "/res/font0.bmp");
    EXPECT_EQ(std::string(osd[0].szLogo), cwd_ + "/res/logo0.bmp");
    EXPECT_EQ(std::string(osd[1].szFont), cwd_ + "/res/font1.bmp");
    EXPECT_STREQ(osd[1].szLogo, "");
    // font3 is a number in the sample and is treated like a missing entry: an empty path and a log
    // line, while the call as a whole succeeds.
    EXPECT_STREQ(osd[3].szFont, "");
    EXPECT_TRUE(log.contains("Get OSD logo config fail: logo1."));
    EXPECT_TRUE(log.contains("Get OSD font config fail: font3."));
    // Camera 0 exists without an "osd" block and camera 7 does not exist; both give 0 with
    // different log lines.
    EXPECT_EQ(GetOSDCfg(osd, 0), 0);
    EXPECT_TRUE(log.contains("Get osd node fail."));
    EXPECT_EQ(GetOSDCfg(osd, 7), 0);
    EXPECT_TRUE(log.contains("Get OSD config, camera not find: 7."));

    // Starts from 9, a value the sample does not use here, so a check passes only if the getter
    // wrote its result.
    uint8_t mode = 9, en = 9, au = 9, al = 9;
    int32_t reset = 0;
    EXPECT_EQ(GetLscCfg(&mode), 1);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(GetClcCfg(&mode), 1);
    EXPECT_EQ(mode, 0);
    log.clear();
    EXPECT_EQ(GetRltmCfg(&en, &au, &al, &reset), 1);
    EXPECT_EQ(en, 0);
    EXPECT_EQ(au, 0);
    EXPECT_EQ(al, 2);
    EXPECT_EQ(reset, 7);
    EXPECT_TRUE(log.contains("Get rltm config, nRltmEn: 0, nAutoMode: 0 nAlgMode: 2, nResetCnt: 7."));
    // All outputs are optional; the result then just says whether the section is there.
    EXPECT_EQ(GetRltmCfg(nullptr, nullptr, nullptr, nullptr), 1);
    // The setting is in megabytes and the result in bytes, so 5 * 1048576 = 5242880.
    EXPECT_EQ(GetPreAllocMBSize(), 5u * 1048576u) << "3 MB is raised to 5";
    EXPECT_EQ(IsKeepEncoding(), 1);
}

// The file parses but has no modules. The getters then differ in what they report: some return
// null or -1, some return 0 and still fill in defaults, and the stream settings come with a
// marker. Callers depend on these differences.
TEST_F(MediaCfgFile, AnEmptyFileGivesEveryDefault) {
    writeConfig("{}");
    kztest::LogCapture log;
    ASSERT_EQ(InitConfig(), 1);
    EXPECT_TRUE(log.contains("Get module node fail."));
    EXPECT_TRUE(log.contains("Get common config fail."));
    const MediaCfg *c = GetMediaCfg();
    EXPECT_EQ(c->uRecTime, 60u);
    // The record holds seconds and the getter returns milliseconds: 60 * 1000.
    EXPECT_EQ(GetCurRecTime(), 60000u);
    EXPECT_EQ(c->uUrgVideo, 2u);
    EXPECT_EQ(GetUrgLockType(), 0u);
    EXPECT_EQ(GetUrgAroundTime(), 20u);
    EXPECT_EQ(GetAVCacheLen(), 8u);
    EXPECT_EQ(GetMDStepTime(), 20u);
    EXPECT_EQ(GetMDTotalTime(), 60u);
    EXPECT_EQ(ShowLonAndLat(), 1u);
    EXPECT_EQ(c->uMicMute, 1u);
    EXPECT_EQ(c->nSpkVolume, 2);
    EXPECT_EQ(GetTimeFmt(), 1u);
    EXPECT_EQ(GetDateFmt(), 0u);
    EXPECT_EQ(c->nParkingMode, -1);
    EXPECT_EQ(GetMaxLostFrmPerMin(), 300u);
    EXPECT_EQ(GetRecStatus(), 1u);
    EXPECT_EQ(GetUseKMH(), 1u);
    EXPECT_EQ(GetUseCache(), 1);
    // No position has arrived yet. The flags say so; the -1 values below are just starting values,
    // since -1 could also be a real coordinate.
    EXPECT_EQ(GetPosInfo()->u32Flags, 0u);
    EXPECT_FLOAT_EQ(GetPosInfo()->fSpeed, -1.0f);
    EXPECT_DOUBLE_EQ(GetPosInfo()->dLon, -1.0);
    const MediaDisplayCfg *d = GetDisplayCfg();
    EXPECT_EQ(d->u32Width, 480u);
    EXPECT_EQ(d->u32Height, 960u);
    // Compares the lowest byte and leaves the other bits unchecked.
    EXPECT_EQ(d->u32Output & 0xFF, 39u);
    EXPECT_EQ(d->u32VideoMode, 0u);
    EXPECT_EQ(d->u32DevMode, 1u);
    EXPECT_EQ(d->u32FifoDepth, 1u);

    MediaCameraCfg cam{};
    EXPECT_EQ(GetCameraCfg(&cam, 0), 0);
    // With no camera module the id is 6, which is not an error code. The camera lookup is what
    // tells that nothing is configured.
    EXPECT_EQ(GetSnsID(0), 6);
    EXPECT_EQ(GetSnsFPSCfg(0), 0);
    EXPECT_EQ(GetBinFile(0, 0), nullptr);
    EXPECT_EQ(GetDepurpleCfg(0), -1);
    EXPECT_EQ(GetJpegCfg(0), -1);
    log.clear();
    EXPECT_EQ(GetAudioInCfg(), nullptr);
    EXPECT_TRUE(log.contains("Get ai config fail"));
    MediaVideoCfg v;
    // Returns 0, but the struct has been filled with the defaults checked below. Encoder 0
    // defaults to 4096, whereas encoder 1 got 2048 in the sample test.
    EXPECT_EQ(GetVideoCfg(&v, 0, 1), 0);
    EXPECT_EQ(v.u32BitRate, 4096u);
    EXPECT_EQ(v.u32PayloadType, 265u);
    EXPECT_EQ(v.u32SrcFrameRate, 30u);
    EXPECT_EQ(v.u32Gop, 30u);
    EXPECT_EQ(v.u32MinQp, 1u);
    EXPECT_EQ(v.u32MaxQp, 51u);
    EXPECT_EQ(v.nProfile, -1);
    EXPECT_EQ(v.nFirstFrameQp, -1);
    EXPECT_EQ(v.nIQpDelta, -2);
    log.clear();
    // Returns usable settings even without an rtsp module. bLoaded 0 is the sign that they are
    // defaults and not values from the file.
    MediaRTSPCfg *rtsp = GetRTSPCfg();
    EXPECT_TRUE(log.contains("Get rtsp config fail"));
    EXPECT_EQ(rtsp->u16Port, 8554);
    EXPECT_EQ(rtsp->u16StreamCnt, 4);
    EXPECT_STREQ(rtsp->szStream[0], "kzstream");
    EXPECT_STREQ(rtsp->szStream[3], "kzstream2");
    EXPECT_STREQ(rtsp->szStream[4], "");
    EXPECT_EQ(rtsp->bLoaded, 0u);
    MediaOSDCfg osd[MEDIA_OSD_ENTRIES];
    EXPECT_EQ(GetOSDCfg(osd, 0), 0);
    uint8_t mode = 9;
    log.clear();
    EXPECT_EQ(GetLscCfg(&mode), 0);
    EXPECT_EQ(GetRltmCfg(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("Get common config fail."));
    // The default equals the upper limit, which the next test reaches with a setting of 50.
    EXPECT_EQ(GetPreAllocMBSize(), 20u * 1048576u);
    EXPECT_EQ(IsKeepEncoding(), 0);
    MediaVideoRes res = GetVideoRes();
    EXPECT_EQ(res.u32Width, 3840u);
    EXPECT_EQ(res.u32Height, 2160u);
}

// Goes through a missing file, broken JSON and an empty file, then a file that parses but has
// members of the wrong type.
TEST_F(MediaCfgFile, PartialAndBrokenFiles) {
    kztest::LogCapture log;
    // No file has been written yet. InitConfig still returns 1 and only logs the failure, while
    // LoadConfig reports it with 0.
    ASSERT_EQ(InitConfig(), 1);
    EXPECT_TRUE(log.contains("Load config fail fail: " + cwd_ + "/config/imx415_config.json."));

    writeConfig("{\"modules\": [");
    log.clear();
    EXPECT_EQ(LoadConfig(), 0);
    EXPECT_TRUE(log.contains("Parser json fail:"));
    writeConfig("");
    log.clear();
    EXPECT_EQ(LoadConfig(), 0);
    // An empty file is refused by its size, before the parser sees it, hence a different message
    // from the one for broken JSON.
    EXPECT_TRUE(log.contains("Get file size error:0."));

    // Loading is tried again at the next lookup.
    writeConfig(R"({"modules": [{"type": "camera", "instance": {"id": 0}},
                    {"type": "rtsp", "instance": [{"id": 0}]},
                    {"type": "common", "step_alloc_size": 50, "keep_encoding": 2, "rltm": 1}]})");
    log.clear();
    // No InitConfig here: writeConfig dropped the tree, so this lookup has to load the file
    // itself. The result is 0, not the 6 that a missing camera module gives.
    EXPECT_EQ(GetSnsID(0), 0) << "camera module without an instance array";
    EXPECT_EQ(GetCameraCfg(nullptr, 0), 0);
    MediaCameraCfg cam;
    EXPECT_EQ(GetCameraCfg(&cam, 0), 0);
    EXPECT_TRUE(log.contains("Get instance field fail."));
    EXPECT_EQ(GetPreAllocMBSize(), 20u * 1048576u) << "50 MB is cut to 20";
    // The file says 2; nothing but 1 has been seen to switch this on, so other numbers are not
    // taken as true.
    EXPECT_EQ(IsKeepEncoding(), 0);
    // "rltm" is a number here instead of an object, which counts as missing.
    EXPECT_EQ(GetRltmCfg(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("Get rltm config fail."));
    // The rtsp entry exists but has no stream_name list, so it is not accepted as loaded.
    EXPECT_EQ(GetRTSPCfg()->bLoaded, 0u);
    EXPECT_TRUE(log.contains("Get stream name fail."));
    EXPECT_EQ(FindConfig("venc", 0), nullptr);
    EXPECT_TRUE(log.contains("Get camera config node fail."));
}

TEST_F(MediaCfgFile, ThePathHoldsAtMost127Characters) {
    // "/config/imx415_config.json" is 26 characters.
    std::string base = root_.dir() + "/";
    // Leaves 127 - 26 = 101 characters for the directory and fills up what the temporary root does
    // not use. The root has to be shorter than 101 characters: the subtraction is unsigned and
    // would wrap to a huge length.
    std::string fits = base + std::string(127 - 26 - base.size(), 'a');
    ASSERT_EQ(fits.size(), 101u);
    enter(fits);
    EXPECT_EQ(InitConfig(), 1);
    EXPECT_EQ(strlen(GetConfigPath()), 127u);

    // Clears the path stored by the successful call, so that the empty path checked at the end
    // comes from the refused one.
    ResetMediaCfg();
    // One character more gives 128, which is refused rather than cut, because a cut path would
    // name a different file.
    enter(fits + "b");
    kztest::LogCapture log;
    EXPECT_EQ(InitConfig(), 0);
    EXPECT_TRUE(log.contains("Set config file, path length too large: 128."));
    EXPECT_STREQ(GetConfigPath(), "");
}

TEST_F(MediaCfgFile, ResolutionTableAndStatusSetters) {
    MediaCfg *c = GetMediaCfg();
    struct {
        // Indexes 3 and 4 give a size of 0 by 0, so a caller has to expect zero. The unknown index
        // 9 falls back to the size of index 0.
        uint32_t idx, w, h;
    } res[] = {{0, 3840, 2160}, {1, 2560, 1440}, {2, 1920, 1080}, {3, 0, 0}, {4, 0, 0}, {9, 3840, 2160}};
    for (const auto &r : res) {
        c->uResIdx = r.idx;
        MediaVideoRes v = GetVideoRes();
        EXPECT_EQ(v.u32Width, r.w) << r.idx;
        EXPECT_EQ(v.u32Height, r.h) << r.idx;
    }

    kztest::LogCapture log;
    // 0 means "use the configured duration", so the time stays at 60000. After the setting changes
    // to 180 the same call gives 180000, while a non-zero argument such as 45 is taken as seconds
    // and gives 45000.
    SetCurRecTime(0);
    EXPECT_TRUE(log.contains("Set current record time: 60000 => 0."));
    EXPECT_EQ(GetCurRecTime(), 60000u);
    c->uRecTime = 180;
    SetCurRecTime(0);
    EXPECT_EQ(GetCurRecTime(), 180000u);
    SetCurRecTime(45);
    EXPECT_EQ(GetCurRecTime(), 45000u);

    SetCamStatus(1, 1);
    EXPECT_EQ(GetCamStatus(1), 1);
    EXPECT_EQ(GetCamStatus(0), 0);
    SetCamStatus(0, 1);
    // Clears camera 1 while camera 0 stays set, so the setter must touch just its own bit.
    SetCamStatus(1, 0);
    EXPECT_EQ(GetCamStatus(1), 0);
    EXPECT_EQ(GetCamStatus(0), 1);
    SetCanEncode(1);
    EXPECT_EQ(GetCanEncode(), 1);
    EXPECT_EQ(GetCamStatus(0), 1) << "bits are independent";
    SetCanEncode(0);
    EXPECT_EQ(GetCanEncode(), 0);
    EXPECT_TRUE(log.contains("Set can encode."));
    EXPECT_TRUE(log.contains("Set can NOT encode."));

    SetTimeLapse(1);
    // Switching on stores 30, the same value the "config.timelapse" setting gives.
    EXPECT_EQ(GetTimeLapse(), 30u);
    SetTimeLapse(0);
    EXPECT_EQ(GetTimeLapse(), 0u);
    SetMaxLostFrmPerMin(120);
    EXPECT_EQ(GetMaxLostFrmPerMin(), 120u);
    SendGSensorData(1, -2, 3);
    EXPECT_EQ(GetGSnsInfo()->nY, -2);

    // Parking mode is decided once; the setter overrides the decision.
    int first = GetIsParkingMode(0);
    // Which answer comes out depends on the machine running the test, so the checks just ask for a
    // valid one that stays the same on the second call.
    EXPECT_TRUE(first == 0 || first == 1);
    EXPECT_EQ(GetIsParkingMode(0), first);
    SetIsParkingMode(1);
    EXPECT_TRUE(log.contains("Set parking mode: 1."));
    EXPECT_EQ(GetIsParkingMode(0), 1);
}

// The first four calls are refused for their arguments: a null address, a negative bus, a register
// list without its second part and one that is too long.
TEST_F(MediaCfgFile, CheckSensorRefusesBadArgumentsAndMissingBuses) {
    kztest::LogCapture log;
    EXPECT_EQ(CheckSensor(0, nullptr, "0x3016:8,0x3017:0", "0x415"), 0);
    EXPECT_EQ(CheckSensor(-1, "0x1a", "0x3016:8,0x3017:0", "0x415"), 0);
    EXPECT_EQ(CheckSensor(0, "0x1a", "0x3016", "0x415"), 0);
    EXPECT_EQ(CheckSensor(0, "0x1a", "0x3016:8,0x3017:0 and a very long tail", "0x415"), 0);
    // An exact count, so each refused call has to log the message once.
    EXPECT_EQ(log.count("param is error!"), 4);
    // The arguments are well formed, so the call gets as far as opening the bus. The check relies
    // on the test machine having no I2C bus 7.
    EXPECT_EQ(CheckSensor(7, "0x1a", "0x3016:8,0x3017:0", "0x415"), 0);
    EXPECT_TRUE(log.contains("init i2c faild!!!"));
}

// The configuration shipped for the simulated board has every key the
// getters read.
TEST_F(MediaCfgFile, TheShippedBoardConfiguration) {
    std::ifstream in(std::string(KZ_SOURCE_DIR) + "/recorder/core/media/config/imx415_config.json");
    ASSERT_TRUE(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    // Copied into the test's directory because the loader looks for the file below the current
    // directory.
    writeConfig(ss.str());
    MdConfigPeer_LoadDefaults();
    // Has to run before InitConfig: an unanswered request logs "Get config fail." and would trip
    // the search for "fail" below. It can stop right afterwards because the getters work from the
    // file and the record.
    ASSERT_EQ(MdConfigPeer_Start(), 0);
    kztest::LogCapture log;
    ASSERT_EQ(InitConfig(), 1);
    MdConfigPeer_Stop();
    MdConfigPeer_Remove(nullptr);
    EXPECT_FALSE(log.contains("fail")) << "every lookup finds its node";
    int front = GetSnsID(0);
    MediaCameraCfg cam{};
    EXPECT_EQ(front, 0) << "the enabled IMX415 entry";
    ASSERT_EQ(GetCameraCfg(&cam, front), 1);
    EXPECT_EQ(cam.u32SnsType, 4u);
    EXPECT_GT(cam.u32FrameRate, 0u);
    EXPECT_NE(GetBinFile(front, 0), nullptr);
    EXPECT_NE(GetBinFile(front, 2), nullptr);
    ASSERT_EQ(GetCameraCfg(&cam, GetSnsID(1)), 1);
    EXPECT_GT(GetSnsFPSCfg(1), 0);
    ASSERT_NE(GetAudioInCfg(), nullptr);
    MediaVideoCfg v;
    EXPECT_EQ(GetVideoCfg(&v, 0, 0), 1);
    EXPECT_EQ(GetVideoCfg(&v, 1, 1), 1);
    EXPECT_EQ(GetRTSPCfg()->bLoaded, 1u);
    MediaOSDCfg osd[MEDIA_OSD_ENTRIES];
    EXPECT_EQ(GetOSDCfg(osd, front), 1);
    MediaDewrapCfg dw;
    EXPECT_EQ(GetDewrapCfg(&dw, 0), 1);
    uint8_t m;
    EXPECT_EQ(GetLscCfg(&m), 1);
    EXPECT_EQ(GetClcCfg(&m), 1);
    EXPECT_EQ(GetRltmCfg(nullptr, nullptr, nullptr, nullptr), 1);
    // Accepts -1 too, so the quality may be left out; the call mainly gives the log check below
    // something to look at.
    EXPECT_GE(GetJpegCfg(0), -1);
    // Repeated because the first check covered start-up alone. The capture has been collecting
    // since then, so this one includes all the getter calls in between.
    EXPECT_FALSE(log.contains("fail")) << "every lookup finds its node";
}

} // namespace
