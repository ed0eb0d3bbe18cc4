// Arbitrary bytes as a kz_model_v2 package for the meta reader: null or a
// meta information whose names lie inside the buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kz_instract_pdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    InstractMetaInfo *m = kz_instract_v2_mode_meta_data(0, data, static_cast<uint32_t>(size));
    if (!m)
        return 0;
    for (uint32_t k = 0; k < m->count; ++k) {
        const char *n = m->entries[k].name;
        if (n && (reinterpret_cast<const uint8_t *>(n) < data ||
                  reinterpret_cast<const uint8_t *>(n) + strlen(n) >= data + size))
            abort();
    }
    kz_instract_v2_mode_meta_data_free(m);
    return 0;
}
