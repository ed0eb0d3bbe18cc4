// The image-quality interface through arbitrary inputs on a created pipe.
// The first byte picks the mode (its low two bits):
//   0: a sequence of Set and Get calls, each three header bytes (family,
//      pipe 0..9, data length; 255 means a null record) and that many data
//      bytes, repeated over a record of exactly the family's size.
// The operations read and write only inside the record sizes.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "iq_fuzz_pipe.h"
#include "kz_isp_iq_api_rows.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    iq_fuzz_pipe_up();
    if (size < 1)
        return 0;
    switch (data[0] & 3u) {
    // Further modes take their own case here.
    case 0:
    default: return setGetSequence(data + 1, size - 1);
    }
}
