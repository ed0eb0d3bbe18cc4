// The image-quality interface through arbitrary inputs on a created pipe.
// The first byte picks the mode (its low two bits):
//   0: a sequence of Set and Get calls, each three header bytes (family,
//      pipe 0..9, data length; 255 means a null record) and that many data
//      bytes, repeated over a record of exactly the family's size;
//   1: the AE statistics post-processing over a record of arbitrary bytes
//      (the first two bytes the black offset, the next four the ISP gain)
//      and over a short buffer;
//   2: the NPU capability builder over a model table of arbitrary bytes
//      (list counts, model types, levels, unterminated names) after a
//      capability record of arbitrary bytes (its count included).
// The operations read and write only inside the record sizes.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "iq_fuzz_pipe.h"
#include "kz_isp_iq_api_rows.h"
#include "kz_isp_iq_stats_testing.h"

namespace {

int setGetSequence(const uint8_t *data, size_t size)
{
    size_t n = 0;
    const IqApiRow *rows = kz_isp_iq_api_rows(&n);
    std::vector<uint8_t> rec;
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t op = data[at], pipe = data[at + 1] % 10, len = data[at + 2];
        at += 3;
        const IqApiRow &row = rows[(op >> 1) % n];
        const size_t take = len == 255 ? 0 : len < size - at ? len : size - at;
        // A record of the family's size (RGBIR has none: a few bytes).
        rec.assign(row.size ? row.size : 16, 0);
        if (take)
            for (size_t i = 0; i < rec.size(); ++i)
                rec[i] = data[at + i % take];
        at += take;
        void *p = len == 255 ? nullptr : rec.data();
        if (op & 1)
            kz_isp_iq_api_get(&row, "iq_api_fuzz", 0, pipe, p);
        else
            kz_isp_iq_api_set(&row, "iq_api_fuzz", 0, pipe, p);
    }
    return 0;
}

// `out` filled with `data` repeated (zeros when there is none).
void fill(void *out, size_t size, const uint8_t *data, size_t n)
{
    uint8_t *o = static_cast<uint8_t *>(out);
    if (!n) {
        memset(o, 0, size);
        return;
    }
    for (size_t i = 0; i < size; i += n)
        memcpy(o + i, data, size - i < n ? size - i : n);
}

int aeHistogram(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    uint16_t offset;
    uint32_t gain;
    memcpy(&offset, data, 2);
    memcpy(&gain, data + 2, 4);
    static std::vector<uint8_t> rec(sizeof(KZ_ISP_IQ_AE_STATISTICS_T) + 1);
    // an odd start: the record need not be aligned
    fill(rec.data() + 1, rec.size() - 1, data + 6, size - 6);
    kz_isp_iq_ae_hist_process(rec.data() + 1, rec.size() - 1, offset, gain);
    kz_isp_iq_ae_hist_process(rec.data() + 1, size, offset, gain);
    kz_isp_iq_ae_clip_point(gain);
    return 0;
}

int npuCapability(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    uint16_t offset;
    memcpy(&offset, data, 2);
    static KZ_ISP_IQ_NPU_CAPABILITY_T cap;
    static IspNpuModelTable table;
    fill(&table, sizeof table, data + 2, size - 2);
    fill(&cap, sizeof cap, data, size);
    kz_isp_iq_npu_cap_add(&cap, &table.auto_hcg[0], offset);
    kz_isp_iq_npu_cap_build(&cap, &table, offset);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    iq_fuzz_pipe_up();
    if (size < 1)
        return 0;
    switch (data[0] & 3u) {
    case 1: return aeHistogram(data + 1, size - 1);
    case 2: return npuCapability(data + 1, size - 1);
    case 0:
    default: return setGetSequence(data + 1, size - 1);
    }
}
