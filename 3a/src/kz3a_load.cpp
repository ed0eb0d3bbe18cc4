// Loading the 3A records of an IQ bin file: IQ_AE and IQ_AWB are entered
// into the process's IQ bin registry (libkz_velarn's, resolved at run time:
// this library never links it) with the AE and AWB parameter sets as their
// validators, the file is parsed for the pipe, and the 3A modules leave the
// registry again whatever the parse gave.
#include <cstdio>
#include <mutex>

#include "kz_3a.h"
#include "kz_3a_testing.h"
#include "kzae_internal.h"

namespace {

typedef uint32_t (*IqBinValidator)(uint32_t pipe, void *record);

constexpr uint32_t kModAe = 0x1018, kModAf = 0x1019, kModAwb = 0x101a;
constexpr uint32_t kAwbSize = 59248;

// One load at a time: the registry entries are the process's, and two loads
// of this library would unregister each other's modules mid-parse.
std::mutex g_loadMu;

uint32_t aeValidator(uint32_t pipe, void *record)
{
    return static_cast<uint32_t>(KZ_ISP_IQ_SetAeParam(pipe, static_cast<const KZ_ISP_IQ_AE_PARAM_T *>(record)));
}

uint32_t awbValidator(uint32_t pipe, void *record)
{
    return static_cast<uint32_t>(KZ_ISP_IQ_SetAwbParam(pipe, static_cast<const KZ_ISP_IQ_AWB_PARAM_T *>(record)));
}

} // namespace

// The registry and reader of the process (weak: the AE and AWB tests link
// the library's objects without libkz_velarn).
extern "C" int32_t kz_isp_iq_bin_register(uint32_t id, uint32_t size, IqBinValidator fn) __attribute__((weak));
extern "C" int32_t kz_isp_iq_bin_unregister(uint32_t id) __attribute__((weak));
extern "C" int32_t kz_isp_iq_bin_load_binfile(uint32_t pipe, const char *path) __attribute__((weak));

static_assert(sizeof(KZ_ISP_IQ_AE_PARAM_T) == KZ_ISP_IQ_AE_PARAM_SIZE && sizeof(KZ_ISP_IQ_AWB_PARAM_T) == kAwbSize,
              "3A module sizes");

extern "C" {

int32_t KZ_ISP_3A_LoadBinParams(uint32_t pipe, const char *path)
{
    static const char *kName = "KZ_ISP_3A_LoadBinParams";
    if (!path) {
        printf("%s KZ_NULL !\n", kName);
        return -1;
    }
    if (pipe >= KZ_3A_PIPES) {
        printf("%s pipe %d is out of range!\n", kName, static_cast<int>(pipe));
        return -1;
    }
    int32_t parsed = -1;
    {
        std::lock_guard<std::mutex> g(g_loadMu);
        if (kz_isp_iq_bin_register && kz_isp_iq_bin_unregister && kz_isp_iq_bin_load_binfile) {
            kz_isp_iq_bin_register(kModAe, KZ_ISP_IQ_AE_PARAM_SIZE, aeValidator);
            kz_isp_iq_bin_register(kModAwb, kAwbSize, awbValidator);
            parsed = kz_isp_iq_bin_load_binfile(pipe, path);
            kz_isp_iq_bin_unregister(kModAe);
            kz_isp_iq_bin_unregister(kModAwb);
            kz_isp_iq_bin_unregister(kModAf);
        }
    }
    if (parsed == 0)
        return 0;
    printf("%s isp Load 3A Params failed!\n", kName);
    return -1;
}

// Test query: whether the pipe has a sensor context (registered and not
// unregistered since).
int kz_3a_ae_sensor_registered(uint8_t pipe)
{
    return pipe < KZ_3A_PIPES && kzae::g_sns[pipe] ? 1 : 0;
}

} // extern "C"
