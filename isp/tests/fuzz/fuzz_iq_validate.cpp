// Arbitrary bytes of each record size through each validator: the first
// byte picks the module, the rest fill a record of exactly its size (zeros
// after the input); a validator reads only inside its record.
#include <stdlib.h>
#include <string.h>

#include "iq_fuzz_pipe.h"
#include "kz_isp_iq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    iq_fuzz_pipe_up();
    if (size < 1)
        return 0;
    size_t n = 0;
    const IqModuleBinding *b = kz_isp_iq_bindings(&n);
    const IqModuleBinding &m = b[data[0] % n];
    uint8_t *rec = static_cast<uint8_t *>(calloc(1, m.nSize));
    if (!rec)
        abort();
    // Short inputs repeat over the record so the deep groups see bytes too.
    if (size > 1)
        for (size_t i = 0; i < m.nSize; ++i)
            rec[i] = data[1 + i % (size - 1)];
    m.pFuncCb(0, rec);
    free(rec);
    return 0;
}
