// Pipe 0 of the simulated device for the image-quality fuzz targets.
#include "iq_fuzz_pipe.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "kz_isp_comm.h"
#include "kz_isp_fw_hdrnr_testing.h"
#include "kz_isp_sim.h"
#include "kz_isp_vin.h"
#include "kz_sys.h"

namespace {
// Empty until iq_fuzz_pipe_up has run, so a target calls that before iq_fuzz_scratch. The path is
// relative to the KZ_ROOT directory.
char g_scratch[256];

// The sensor callbacks answer 0 without touching any device.
int32_t snsOk(uint8_t, int32_t) { return 0; }
int32_t snsStream(uint8_t, int32_t) { return 0; }
int32_t snsMode(uint8_t, const KZ_VIN_SNS_ATTR_T *) { return 0; }
int32_t snsGetMode(uint8_t, KZ_VIN_SNS_ATTR_T *a)
{
    memset(a, 0, sizeof *a);
    return 0;
}
int32_t snsPattern(uint8_t, int32_t, void *) { return 0; }
int32_t snsBus(uint8_t, KZ_SNS_COMMBUS_T) { return 0; }
int32_t snsDefaults(uint8_t, void *) { return 0; }
// Writes four bytes, so the caller's buffer must hold at least that many.
int32_t snsBlack(uint8_t, void *out)
{
    memset(out, 0, 4);
    return 0;
}
} // namespace

// Targets call this for every input, but only the first call does the work. A failed step aborts,
// so no input runs on a half-built pipe.
void iq_fuzz_pipe_up(void)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char root[] = "/tmp/iq_fuzz.XXXXXX";
    // mkdtemp rewrites the X characters in place, which is why root is a writable array.
    if (!mkdtemp(root))
        abort();
    setenv("KZ_ROOT", root, 1);
    // the board's root goes with the run (libFuzzer ends it with exit())
    static const std::string made = root;
    // atexit takes a plain function, so the lambda captures nothing and reads the static string.
    // Registered after that string is built, it runs before the string is destroyed.
    atexit([] {
        std::error_code ec; // nothing thrown at exit
        std::filesystem::remove_all(made, ec);
    });
    snprintf(g_scratch, sizeof g_scratch, "/input.bin");
    kz_isp_sim_reset();
    kz_isp_sim_sensor_reset();
    kz_isp_sim_manual(~0u, 1);
    kz_isp_fw_hdrnr_reset();
    KZ_POOL_FLOORPLAN_T plan{};
    // Eight blocks of 256 KiB make a pool of 2 MiB.
    plan.CommPool[0].u64MetaSize = 4096;
    plan.CommPool[0].u64BlkSize = 256 * 1024;
    plan.CommPool[0].u32BlkCnt = 8;
    if (KZ_SYS_Init() != 0 || KZ_POOL_SetConfig(&plan) != 0 || KZ_POOL_Init() != 0)
        abort();
    KZ_SNS_OBJ_T o{};
    o.pfn_sensor_init = snsOk;
    o.pfn_sensor_exit = snsOk;
    o.pfn_sensor_set_streaming = snsStream;
    o.pfn_sensor_set_mode = snsMode;
    o.pfn_sensor_get_mode = snsGetMode;
    o.pfn_sensor_set_test_pattern = snsPattern;
    o.pfn_sensor_set_bus_info = snsBus;
    o.pfn_sensor_get_default_params = snsDefaults;
    o.pfn_sensor_get_black_level = snsBlack;
    KZ_VIN_SNS_ATTR_T s{};
    s.nWidth = 1920;
    s.nHeight = 1080;
    s.nFrameRate = 30;
    s.eSnsMode = 1;
    s.eRawType = 10;
    KZ_VIN_PIPE_ATTR_T p{};
    p.nWidth = 1920;
    p.nHeight = 1080;
    p.ePxlFmt = 17;
    p.eSnsMode = 1;
    // The order matters: the pipe is created before the sensor and the attributes are attached to
    // it, and the first failure ends the chain.
    if (KZ_VIN_Init() != 0 || KZ_VIN_Create(0) != 0 || KZ_VIN_RegisterSensor(0, &o) != 0 ||
        KZ_VIN_SetSnsAttr(0, &s) != 0 || KZ_VIN_SetPipeAttr(0, &p) != 0)
        abort();
    kz_isp_set_log_level(0);
}

const char *iq_fuzz_scratch(void) { return g_scratch; }
