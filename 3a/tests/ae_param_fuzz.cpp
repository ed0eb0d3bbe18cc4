// Arbitrary IQ_AE records (shorter inputs padded with zeros) set on a harness
// pipe, each followed by a run and a get: nothing may read or write outside
// its tables, and what the get gives back stays within its counts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kzae_internal.h"
#include "sensor_harness.h"

// The system log of the device: the fuzz target drops the lines.
extern "C" int32_t __kzsyslog_chk(int32_t, const char *, int32_t, int32_t, const char *, ...) { return 0; }

namespace {

kzh::Harness *pipe0()
{
    static std::unique_ptr<kzh::Harness> h;
    if (!h) {
        setenv("KZAE_LOG_level", "0", 1);
        setenv("KZAE_LOG_target", "2", 1);
        kzh::SensorModel s = kzh::defaultSensor();
        s.linePeriodUs = 25;
        s.minTimeUs = 25;
        s.dcg = true;
        s.hcgFactor = 2.5f;
        s.slow = {{100000, 10}, {33000, 30}};
        h.reset(new kzh::Harness(0, s));
        if (h->registerSensor() != 0 || h->init() != 0)
            abort();
    }
    return h.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kzh::Harness *h = pipe0();
    IqAeParam rec;
    memset(&rec, 0, sizeof rec);
    memcpy(&rec, data, size < sizeof rec ? size : sizeof rec);
    int r = KZ_ISP_IQ_SetAeParam(0, &rec);
    h->frame();
    IqAeParam out;
    if (KZ_ISP_IQ_GetAeParam(0, &out) != 0)
        abort();
    if (r == 0 && (out.tableNum > 8 || out.gridRows > 48 || out.gridCols > 64 || out.snsDelayFrame > 4 ||
                   out.setpointCurveNum > 10 || out.setpointMode > 2 || out.syncType > 2))
        abort();
    for (const IqAeRouteTable &t : out.routeTable)
        if (t.nodeNum > 16 || memchr(t.name, 0, sizeof t.name) == nullptr)
            abort();
    return 0;
}
