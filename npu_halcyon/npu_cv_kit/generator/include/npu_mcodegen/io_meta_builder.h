// The IO-meta writer: the object form of a tensor meta back to its
// flatbuffer bytes (no file identifier), through the generated builders.
#pragma once

#include <string>

#include "io_meta_generated.h"

class IoMetaBuilder {
public:
    static std::string build_io_meta(const vortex_iometa::KZ590ATensorMetaT &meta);
};
