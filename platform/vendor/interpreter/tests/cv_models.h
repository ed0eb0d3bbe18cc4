// Command models built with the vision library's message classes, for the
// vision-task tests and the fuzz target's seeds.
#ifndef KZ_INTERPRETER_CV_MODELS_H
#define KZ_INTERPRETER_CV_MODELS_H

#include <string>
#include <vector>

#include "cmd.pb.h"
#include "vortex_model.pb.h"

namespace cvt {

namespace ni = npu_instructor;
using Bytes = std::vector<uint8_t>;

// A strided access: subsize bytes at addr + sum of step[i] * index[i].
inline void detail(ni::Detail *d, uint64_t addr, int32_t subsize, std::vector<int32_t> steps,
                   std::vector<int32_t> times) {
    d->add_addr(addr);
    d->set_subsize(subsize);
    int32_t size = subsize;
    for (size_t i = 0; i < steps.size(); ++i) {
        d->add_step(steps[i]);
        d->add_times(times[i]);
        size += steps[i] * (times[i] - 1);
    }
    d->add_addrsize(size);
}

// Rows of a box: `rows` lines of `bytes` bytes, `pitch` apart.
inline void box(ni::Detail *d, uint64_t addr, int32_t bytes, int32_t rows, int32_t pitch) {
    detail(d, addr, bytes, {pitch}, {rows});
}

class Model {
public:
    ni::Cmd *add(int eu) {
        ni::Cmd *c = m.mutable_cmds()->add_cmds();
        c->set_eu_idx(eu);
        c->set_id(next[eu]++);
        return c;
    }
    // A sync on `eu` waiting for `target`.
    ni::Cmd *sync(int eu, const ni::Cmd *target) {
        ni::Cmd *c = add(eu);
        ni::SyncEU *e = c->mutable_sync()->add_sync_eus();
        e->set_sync_id(target->id());
        e->set_eu_idx(target->eu_idx());
        return c;
    }
    Bytes bytes() const {
        std::string s;
        m.SerializeToString(&s);
        return Bytes(s.begin(), s.end());
    }
    ni::VortexModel m;
    int next[5] = {1, 1, 1, 1, 1};
};

inline ni::SubIP *stage(ni::Cmd *c) {
    switch (c->cmd_case()) {
    case ni::Cmd::kLd: return c->mutable_ld()->mutable_dma_stream()->add_sub_ips();
    case ni::Cmd::kSt: return c->mutable_st()->mutable_dma_stream()->add_sub_ips();
    default: return c->mutable_mv()->mutable_dma_stream()->add_sub_ips();
    }
}

} // namespace cvt

#endif
