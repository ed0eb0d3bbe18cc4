// message_handler with ids 102, 341 and 346 from each source of the result
// table (and one outside it), payloads of any length in buffers of exactly
// that length: the first byte picks the id, the second the source.
#include "kz_factory_md.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t kIds[] = {MD_FACTORY_CONFIG_REPLY, MD_FACTORY_GPS_TEST, MD_FACTORY_RUSULT};
    static const char *const kSources[] = {"md_media",   "md_wifictrl",   "md_edog", "md_keyctrl",
                                           "md_gsensor", "md_screen_off", "md_config", "md_other"};
    if (size < 2)
        return 0;
    const uint32_t id = kIds[data[0] % 3];
    const char *src = kSources[data[1] % 8];
    std::vector<char> payload(data + 2, data + size);
    message_handler(src, id, payload.empty() ? nullptr : payload.data(), int(payload.size()), 0);
    if (strnlen(g_gpsTestResult, sizeof g_gpsTestResult) == sizeof g_gpsTestResult ||
        strnlen(g_gpsTestInfo, sizeof g_gpsTestInfo) == sizeof g_gpsTestInfo)
        __builtin_trap();
    return 0;
}
