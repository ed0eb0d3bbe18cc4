#include "npu_backend/npu_eu_group.h"

#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_dma.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_wb.h"

namespace {

const char *const kModule = "npu_eu_group";

npu_base &unit_at(const npu_eu_group &g, int eu, const char *func)
{
    if (eu < 0 || eu >= NPU_EU_NUM || !g.eus[eu])
        throw_invalid_params(kModule, __LINE__, func, "EU index %d is not a unit of the group", eu);
    return *g.eus[eu];
}

} // namespace

// Each unit in one allocation with its count; when a later one fails, the
// members made so far are released by the unwinding.
npu_eu_group::npu_eu_group(void *user_data_, int32_t user_value_, const std::string &dump_dir_, bool dump_cfgs_)
    : dump_dir(), dump_cfgs(false), user_data(nullptr), user_value(0), eus(), cmd_counts()
{
    eus[0] = std::make_shared<npu_conv>("conv", 0);
    eus[1] = std::make_shared<npu_conv>("conv", 1);
    eus[2] = std::make_shared<npu_wb>("wb", 2);
    eus[3] = std::make_shared<npu_teng>("teng", 3);
    eus[4] = std::make_shared<npu_dma>("dma", 4);
    for (uint32_t &c : cmd_counts)
        c = 0;
    user_data = user_data_;
    user_value = user_value_;
    dump_cfgs = dump_cfgs_;
    dump_dir = dump_dir_;
}

npu_eu_group::~npu_eu_group()
{
    for (int i = NPU_EU_NUM - 1; i >= 0; --i)
        eus[i].reset();
}

void npu_eu_group::set_eus_flag(uint8_t flag)
{
    for (const auto &eu : eus)
        eu->flag = flag;
}

const void *npu_eu_group::get_cfg(int eu) const { return unit_at(*this, eu, "get_cfg").getCfg(); }

std::vector<uint32_t> collect_eu_cfg_bytes(npu_eu_group &group, const npu_instructor::Cmd &cmd)
{
    const int eu = cmd.eu_idx();
    std::shared_ptr<npu_base> unit = group.eus[(eu >= 0 && eu < NPU_EU_NUM) ? eu : 0];
    if (eu < 0 || eu >= NPU_EU_NUM || !unit)
        throw_invalid_params(kModule, __LINE__, "collect_eu_cfg_bytes", "EU index %d is not a unit of the group", eu);
    unit->load(cmd);
    std::vector<uint32_t> words(eu <= 1 ? 9u : eu == 2 ? 4u : 2u, 0u);
    group.cmd_counts[eu] += 1;
    return words;
}

void dump_vcs_headers(npu_eu_group &group, const std::vector<Tarnwick::potato_cfg_t> &,
                      const std::vector<Tarnwick::teng_job_cfg_t> &, const std::vector<Tarnwick::npu_wb_config_t> &)
{
    if (group.dump_cfgs)
        throw_invalid_params(kModule, __LINE__, "dump_vcs_headers", "test-bench header dump is not available");
}
