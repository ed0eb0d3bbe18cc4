// A library with pipe 0 created and its sensor and pipe attributes stored,
// for the image-quality fuzz targets (made once per process).
#pragma once

#include <stdint.h>

void iq_fuzz_pipe_up(void);
// A root-prefixed scratch file path of this process.
const char *iq_fuzz_scratch(void);
