// The wrappers (linked with --wrap=<entry point>).
#include "drv_spy.h"

#include "kz_isp_drv_blc_dpc.h"
#include "kz_isp_drv_rltm.h"

namespace spy {

// The static is built on first use, so a wrapped entry point can be recorded however early it is
// called. No lock guards the list, so wrapped calls and reads must not overlap between threads.
std::vector<Call> &calls() {
    static std::vector<Call> c;
    return c;
}
// Entries are bare entry point names such as "kz_blc_config", without the __wrap_ prefix, and stay
// in force until clear().
std::set<std::string> &fail() {
    static std::set<std::string> f;
    return f;
}
// The refusals go with the calls, so a test that clears between frames has to insert its failing
// names again.
void clear() {
    calls().clear();
    fail().clear();
}
// Returns copies, which stay valid after clear() or further recorded calls.
std::vector<Call> of(const std::string &fn) {
    std::vector<Call> out;
    for (const Call &c : calls())
        if (c.fn == fn)
            out.push_back(c);
    return out;
}
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Call &c : calls())
        out.push_back(c.fn + ":" + std::to_string(c.chn));
    return out;
}

namespace {
// Files the call first and looks up the refusal afterwards, so a refused call is on record too.
// True tells the wrapper to return 1 and leave the driver out.
bool keep(const char *fn, uint32_t pipe, uint32_t chn, uint32_t inst, const void *rec, size_t size,
          uint32_t value = 0) {
    Call c{fn, pipe, chn, inst, value, {}};
    // The bytes are copied because the caller's record may be gone when the test looks. A null
    // record leaves the vector empty, which as<T>() turns into an all-zero T.
    if (rec)
        c.rec.assign(static_cast<const uint8_t *>(rec), static_cast<const uint8_t *>(rec) + size);
    calls().push_back(c);
    return fail().count(fn) != 0;
}
} // namespace

} // namespace spy

extern "C" {

// With --wrap the linker sends references to name to __wrap_name and resolves __real_name to the
// driver, so an entry point listed here without its link option fails to link.
#define SPY_BLC0(name)                                                                                                 \
    uint32_t __real_##name(void *, uint32_t, uint32_t);                                                                \
    uint32_t __wrap_##name(void *h, uint32_t pipe, uint32_t chn) {                                                     \
        return spy::keep(#name, pipe, chn, 0, nullptr, 0) ? 1u : __real_##name(h, pipe, chn);                          \
    }
// sizeof(T) decides how many bytes are kept, so T has to be the record type that the entry point
// takes.
#define SPY_BLC1(name, T)                                                                                              \
    uint32_t __real_##name(void *, uint32_t, uint32_t, const T *);                                                     \
    uint32_t __wrap_##name(void *h, uint32_t pipe, uint32_t chn, const T *r) {                                         \
        return spy::keep(#name, pipe, chn, 0, r, sizeof(T)) ? 1u : __real_##name(h, pipe, chn, r);                     \
    }
SPY_BLC0(kz_blc_init)
SPY_BLC0(kz_blc_deinit)
SPY_BLC1(kz_blc_config, BlcCommonCfg)
SPY_BLC1(kz_blc_sbl_setup, BlcSblCfg)
SPY_BLC1(kz_blc_sbl_update, BlcSblUpdate)
SPY_BLC1(kz_blc_ds_setup, BlcDsCfg)
SPY_BLC1(kz_blc_ds_update, BlcDsUpdate)
SPY_BLC1(kz_blc_fpn_setup, BlcFpnCfg)
SPY_BLC1(kz_blc_gbl_setup, BlcGblCfg)

#define SPY_DPC0(name)                                                                                                 \
    uint32_t __real_##name(void *, uint32_t, uint32_t, uint32_t);                                                      \
    uint32_t __wrap_##name(void *h, uint32_t pipe, uint32_t chn, uint32_t inst) {                                      \
        return spy::keep(#name, pipe, chn, inst, nullptr, 0) ? 1u : __real_##name(h, pipe, chn, inst);                 \
    }
#define SPY_DPC1(name, T)                                                                                              \
    uint32_t __real_##name(void *, uint32_t, uint32_t, uint32_t, const T *);                                           \
    uint32_t __wrap_##name(void *h, uint32_t pipe, uint32_t chn, uint32_t inst, const T *r) {                          \
        return spy::keep(#name, pipe, chn, inst, r, sizeof(T)) ? 1u : __real_##name(h, pipe, chn, inst, r);            \
    }
SPY_DPC0(kz_dpc_init)
SPY_DPC0(kz_dpc_deinit)
SPY_DPC1(kz_dpc_init_set, DpcSetupParam)
SPY_DPC1(kz_dpc_setup, DpcSetupParam)
SPY_DPC1(kz_dpc_update, DpcUpdateParam)

uint32_t __real_dpc_set_blc_level(uint32_t, uint32_t, uint32_t, const DpcBlcLevel *);
uint32_t __wrap_dpc_set_blc_level(uint32_t pipe, uint32_t chn, uint32_t inst, const DpcBlcLevel *l) {
    return spy::keep("dpc_set_blc_level", pipe, chn, inst, l, sizeof *l) ? 1u
                                                                          : __real_dpc_set_blc_level(pipe, chn, inst, l);
}
uint32_t __real_isp_dpc_set_blc_enable(uint32_t, uint32_t, uint32_t, uint32_t);
// There is no record here, so the enable goes into Call::value.
uint32_t __wrap_isp_dpc_set_blc_enable(uint32_t pipe, uint32_t chn, uint32_t inst, uint32_t en) {
    return spy::keep("isp_dpc_set_blc_enable", pipe, chn, inst, nullptr, 0, en)
               ? 1u
               : __real_isp_dpc_set_blc_enable(pipe, chn, inst, en);
}
uint32_t __real_kz_isp_itp_rltm_setup_params(uint32_t, uint32_t, RltmSetupParam *);
// This entry point has no channel, so 0 is filed and names() gives
// "kz_isp_itp_rltm_setup_params:0" whatever the pipe. The record pointer is not const; copying
// ahead of the driver call keeps what the caller passed.
uint32_t __wrap_kz_isp_itp_rltm_setup_params(uint32_t pipe, uint32_t inst, RltmSetupParam *r) {
    return spy::keep("kz_isp_itp_rltm_setup_params", pipe, 0, inst, r, sizeof *r)
               ? 1u
               : __real_kz_isp_itp_rltm_setup_params(pipe, inst, r);
}
uint32_t __real_kz_isp_itp_rltm_update_params(uint32_t, uint32_t, RltmUpdateParam *);
uint32_t __wrap_kz_isp_itp_rltm_update_params(uint32_t pipe, uint32_t inst, RltmUpdateParam *r) {
    return spy::keep("kz_isp_itp_rltm_update_params", pipe, 0, inst, r, sizeof *r)
               ? 1u
               : __real_kz_isp_itp_rltm_update_params(pipe, inst, r);
}

} // extern "C"
