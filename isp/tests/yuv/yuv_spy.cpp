// The wrappers (linked with --wrap=<entry point>).
#include "yuv_spy.h"

#include "kz_common.h"
#include "kz_isp_alg_yuv_mods.h"
#include "kz_isp_hal.h"

namespace yspy {

// This and the three accessors below return references to function-local statics, created on first
// use, so a wrapper can run before the tests have touched them. Tests may change the contents
// directly.
std::vector<Call> &calls() {
    static std::vector<Call> c;
    return c;
}
// A name stays in the set, and its wrapper keeps failing, until clear() or the test removes it.
std::set<std::string> &fail() {
    static std::set<std::string> f;
    return f;
}
Offsets &offsets() {
    static Offsets o;
    return o;
}
std::string &logText() {
    static std::string t;
    return t;
}
void tapLog(bool on) {
    // Text is dropped when tapping starts and also when it stops, so a test has to read it before
    // switching off.
    logText().clear();
    if (on)
        SetAppLogHook([](int, const char *line, void *) { logText() += line; }, nullptr);
    else
        SetAppLogHook(nullptr, nullptr);
}
// Leaves the log text and the log hook alone; those belong to tapLog().
void clear() {
    calls().clear();
    fail().clear();
    offsets() = Offsets{};
}
// Returns copies, so the result stays usable after more calls are recorded or the list is cleared.
std::vector<Call> of(const std::string &fn) {
    std::vector<Call> out;
    for (const Call &c : calls())
        if (c.fn == fn)
            out.push_back(c);
    return out;
}

namespace {
// Records the call first and then tells the wrapper whether to fail it, so a call made to fail
// still appears in calls().
bool keep(const char *fn, uint32_t pipe, const void *rec, size_t size, uint32_t value = 0) {
    Call c{fn, pipe, value, rec, {}};
    // The bytes are copied because the caller's record may be gone or changed by the time a test
    // looks at it.
    if (rec && size)
        c.rec.assign(static_cast<const uint8_t *>(rec), static_cast<const uint8_t *>(rec) + size);
    calls().push_back(c);
    return fail().count(fn) != 0;
}
} // namespace

} // namespace yspy

extern "C" {

// The linker sends calls of name to __wrap_name, and __real_name reaches the original. #name is
// the string that tests use in of() and fail(). A null record is kept with no bytes and still
// passed on.
#define YSPY_REC(name, T)                                                                                              \
    uint32_t __real_##name(uint32_t, const T *);                                                                       \
    uint32_t __wrap_##name(uint32_t pipe, const T *r) {                                                                \
        return yspy::keep(#name, pipe, r, r ? sizeof(T) : 0) ? 1u : __real_##name(pipe, r);                            \
    }
YSPY_REC(csc0_setup, csc0_config)
YSPY_REC(csc1_setup, csc1_config)
YSPY_REC(csc1_update, csc1_config)

uint32_t __real_kz_gamma_config_setup(IspDrvHandle *, uint32_t, const gamma_config *);
uint32_t __wrap_kz_gamma_config_setup(IspDrvHandle *h, uint32_t pipe, const gamma_config *c) {
    return yspy::keep("kz_gamma_config_setup", pipe, c, c ? sizeof *c : 0) ? 1u
                                                                             : __real_kz_gamma_config_setup(h, pipe, c);
}
uint32_t __real_isp_itp_gamma_bypass_set(uint32_t, uint32_t);
// There is no record here, so the enable argument is kept in the call's value.
uint32_t __wrap_isp_itp_gamma_bypass_set(uint32_t pipe, uint32_t enable) {
    return yspy::keep("isp_itp_gamma_bypass_set", pipe, nullptr, 0, enable) ? 1u
                                                                              : __real_isp_itp_gamma_bypass_set(pipe, enable);
}

// Only the scaler module sends channel records in this program: each is a
// whole scaler record, kept at the size it was sent with.
int32_t __real_ISP_SYS_CHN_ATTR_SET(uint32_t, const void *, uint32_t);
// Signed entry points fail with -1, where the unsigned ones above use 1. The length kept is the
// one the caller passed.
int32_t __wrap_ISP_SYS_CHN_ATTR_SET(uint32_t pipe, const void *r, uint32_t size) {
    return yspy::keep("ISP_SYS_CHN_ATTR_SET", pipe, r, r ? size : 0) ? -1 : __real_ISP_SYS_CHN_ATTR_SET(pipe, r, size);
}
int32_t __real_ISP_SYS_CHN_ATTR_UPDATE(uint32_t, const void *, uint32_t);
int32_t __wrap_ISP_SYS_CHN_ATTR_UPDATE(uint32_t pipe, const void *r, uint32_t size) {
    return yspy::keep("ISP_SYS_CHN_ATTR_UPDATE", pipe, r, r ? size : 0) ? -1
                                                                         : __real_ISP_SYS_CHN_ATTR_UPDATE(pipe, r, size);
}

uint32_t __real_kz_isp_pdb_get_offset(uint32_t, uint16_t *, uint16_t *);
uint32_t __wrap_kz_isp_pdb_get_offset(uint32_t pipe, uint16_t *a, uint16_t *b) {
    const yspy::Offsets &o = yspy::offsets();
    // Without scripted offsets the real database answers. With them every pipe gets the same pair
    // and a return of 0, even one without attributes. These calls are not recorded.
    if (!o.scripted)
        return __real_kz_isp_pdb_get_offset(pipe, a, b);
    if (a)
        *a = o.first;
    if (b)
        *b = o.second;
    return 0;
}

void __real_ydrc_logic_destroy(void *);
// The handle is noted before the real function frees it. keep()'s answer is ignored, so naming
// this function in fail() does not stop the destruction. The pipe is recorded as 0 because the
// function receives none.
void __wrap_ydrc_logic_destroy(void *h) {
    yspy::keep("ydrc_logic_destroy", 0, nullptr, 0);
    yspy::calls().back().ptr = h;
    __real_ydrc_logic_destroy(h);
}
void __real_idrc_logic_destroy(void *);
void __wrap_idrc_logic_destroy(void *h) {
    yspy::keep("idrc_logic_destroy", 0, nullptr, 0);
    // keep() has just appended the entry, so back() is this call's.
    yspy::calls().back().ptr = h;
    __real_idrc_logic_destroy(h);
}

} // extern "C"
