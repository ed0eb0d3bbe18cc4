// The result checker of the image flow. Until it lands, making one fails, so
// models run with a check switch are refused clearly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <xtensor/xtensor.hpp>

#include "cmd.pb.h"
#include "vortex_model.pb.h"

class Checker {
public:
    explicit Checker(const npu_instructor::VortexModel &model);

    bool crc_check(const std::vector<uint32_t> &words, const npu_instructor::Cmd &cmd);
    bool check(const npu_instructor::Cmd &cmd, const xt::xtensor<int32_t, 3> &tile);
    void final_check(const uint8_t *ddr, size_t ddr_size, const npu_instructor::BaseAddrs &addrs);
};
