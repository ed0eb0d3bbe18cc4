// Arbitrary IQ_AWB records (shorter inputs padded with zeros) set on an
// initialised harness pipe, each followed by a run and a status query:
// nothing may read or write outside the tables, whatever the counts say.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "awb_harness.h"

// The system log of the device: the fuzz target drops the lines.
extern "C" int32_t __kzsyslog_chk(int32_t, const char *, int32_t, int32_t, const char *, ...) { return 0; }

namespace {

kzh::AwbPipe *pipe0()
{
    static std::unique_ptr<kzh::AwbPipe> p;
    if (!p) {
        p.reset(new kzh::AwbPipe(0));
        IqAwbParam &r = p->record();
        // Room for every table, so that a set may use them all.
        r.calibExtNum = 16;
        r.polyNum = 32;
        for (IqAwbPolygon &poly : r.poly)
            poly.vertexNum = 64;
        if (p->init() != 0)
            abort();
        std::vector<kzh::Patch> v;
        for (int i = 0; i < 37; ++i)
            v.push_back(kzh::Patch{0.05f + 0.03f * i, 0.5f, 1.1f - 0.028f * i});
        p->scene.patch = v;
        p->scene.clipped = 3;
    }
    return p.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kzh::AwbPipe *p = pipe0();
    std::unique_ptr<IqAwbParam> rec(new IqAwbParam);
    memset(rec.get(), 0, sizeof *rec);
    memcpy(rec.get(), data, size < sizeof *rec ? size : sizeof *rec);
    int r = KZ_ISP_IQ_SetAwbParam(0, rec.get());
    p->scene.lux = size > 0 ? static_cast<float>(data[0]) * 400.0f : 300.0f;
    if (p->frame() != 0)
        abort();
    std::unique_ptr<IqAwbStatus> st(new IqAwbStatus);
    if (KZ_ISP_IQ_GetAwbStatus(0, st.get()) != 0 || st->luxType > 7)
        abort();
    if (r == 0 && KZ_ISP_IQ_GetAwbParam(0, rec.get()) != 0)
        abort();
    return 0;
}
