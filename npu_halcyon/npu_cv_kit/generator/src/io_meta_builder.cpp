/*
 * Packs an object-API tensor meta into a flatbuffer and returns its bytes as a self-owned string.
 */
#include "npu_mcodegen/io_meta_builder.h"

std::string IoMetaBuilder::build_io_meta(const vortex_iometa::KZ590ATensorMetaT &meta)
{
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(vortex_iometa::KZ590ATensorMeta::Pack(fbb, &meta));
    return std::string(reinterpret_cast<const char *>(fbb.GetBufferPointer()), fbb.GetSize());
}
