// The execution-unit model interface of the machine-code generator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd.pb.h"

class npu_base {
public:
    npu_base(const std::string &name, int32_t eu_idx) : flag(1), name(name), eu_idx(eu_idx) {}
    virtual ~npu_base() = default;

    virtual void load(const npu_instructor::Cmd &cmd) = 0;
    // npu_conv, npu_dma and npu_wb return the address of their `cfg` member, so the contents
    // change with the next load.
    virtual void *getCfg() = 0;
    // The pointer carries no type: pass the record type of this unit, for instance npu_wb_config_t
    // for npu_wb.
    virtual void setCfg(const void *cfg) = 0;
    virtual void checkCfg() = 0;
    virtual std::vector<uint8_t> toBinary();
    virtual void toFile(FILE *f, const std::string &prefix);
    virtual std::string toString(const std::string &prefix);

    uint8_t flag;
    std::string name;
    int32_t eu_idx;
};
