// Arbitrary IQ bin files through the reader, every ISP module registered on
// a created pipe: the reader stays inside the file and each payload copy,
// and leaves no buffer behind (the sanitizers watch both).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iq_fuzz_pipe.h"
#include "kz_isp_iq.h"
#include "kz_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    iq_fuzz_pipe_up();
    // The bytes as a file under the root, loaded as the camera loads it.
    char path[4096];
    if (!kz_path(iq_fuzz_scratch(), path, sizeof path))
        abort();
    FILE *f = fopen(path, "wb");
    if (!f)
        abort();
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    kz_isp_iq_bin_register_all();
    const int32_t r = kz_isp_iq_bin_load_binfile(0, iq_fuzz_scratch());
    // The same bytes in a buffer of exactly their size.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (size)
        memcpy(copy, data, size);
    const int32_t r2 = kz_isp_iq_bin_parse_bindata(0, copy, size);
    free(copy);
    kz_isp_iq_bin_unregister_all();
    const bool known = r == 0 || r == 242 || r == 247 || r == 249 || r == 252;
    if (!known || (size && r != r2))
        abort();
    return 0;
}
