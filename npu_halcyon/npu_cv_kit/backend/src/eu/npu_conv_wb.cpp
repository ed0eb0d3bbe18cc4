/*
 * Refuses every load for the conv and wb units by raising an invalid-params error, while setCfg on
 * either still overwrites the whole cfg from raw caller memory.
 */
#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_wb.h"

#include <cstring>

void npu_conv::load(const npu_instructor::Cmd &)
{
    throw_invalid_params("npu_conv", __LINE__, "load", "conv unit model is not available");
}

void npu_conv::setCfg(const void *c) { std::memcpy(&cfg, c, sizeof(cfg)); }

void npu_wb::load(const npu_instructor::Cmd &)
{
    throw_invalid_params("npu_wb", __LINE__, "load", "wb unit model is not available");
}

void npu_wb::setCfg(const void *c) { std::memcpy(&cfg, c, sizeof(cfg)); }
