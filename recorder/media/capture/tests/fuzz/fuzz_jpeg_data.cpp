// libFuzzer target: the JPEG section parser on arbitrary bytes, then a save
// of what it kept and a parse of that.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kz_jpeg_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    // An exact-size copy: a read past the input is caught.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!copy)
        return 0;
    memcpy(copy, data, size);
    JPEGData *d = jpeg_data_new();
    jpeg_data_load_data(d, copy, uint32_t(size));
    free(copy);
    ExifData *e = jpeg_data_get_exif_data(d);
    if (e)
        exif_data_unref(e);
    jpeg_marker_get_name(d->count ? d->sections[0].marker : 0);
    uint8_t *out = nullptr;
    uint32_t n = 0;
    jpeg_data_save_data(d, &out, &n);
    if (out) {
        JPEGData *again = jpeg_data_new_from_data(out, n);
        jpeg_data_unref(again);
        free(out);
    }
    jpeg_data_unref(d);
    return 0;
}
