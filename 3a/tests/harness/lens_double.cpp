// The lens driver double.
#include "lens_double.h"

#include <cstddef>
#include <cstring>
#include <mutex>

namespace kzh {

// Builds LensAfObj tables whose slots log each call as text and return a value the test picks, so
// lens control can be exercised without a lens. The slots all go through rec(), which appends one
// line to a common log under a mutex. That log and the answers are global, shared by all tables
// and pipes, so a test calls clear() and resets the integers itself.
int LensDouble::focusStatus = 2, LensDouble::zoom1Status = 2, LensDouble::zoom2Status = 6, LensDouble::failing = 0;

namespace {

std::mutex g_mu;
std::vector<std::string> g_calls;

// With pipe 0 and arguments 5 and 7, focus_init logs "focus_init(0,5,7)"; an empty list gives
// "zoom_exit(0)".
int32_t rec(const char *name, uint32_t pipe, std::initializer_list<int32_t> args, int32_t ret)
{
    std::string s = std::string(name) + "(" + std::to_string(pipe);
    for (int32_t a : args)
        s += "," + std::to_string(a);
    s += ")";
    std::lock_guard<std::mutex> g(g_mu);
    g_calls.push_back(s);
    return ret;
}

// failing is read at call time, so changing it also affects tables already handed out.
#define TWO(n)                                                                                                    \
    int32_t n(uint32_t p, int32_t a, int32_t b) { return rec(#n, p, {a, b}, LensDouble::failing); }
#define ONE(n)                                                                                                    \
    int32_t n(uint32_t p, int32_t a) { return rec(#n, p, {a}, LensDouble::failing); }
TWO(focus_init)
ONE(focus_rstb_status)
int32_t focus_get_status(uint32_t p) { return rec("focus_get_status", p, {}, LensDouble::focusStatus); }
TWO(focus_to_dest_pos)
TWO(focus_to_dest_pos_direction)
ONE(focus_exit)
TWO(zoom_init)
ONE(zoom_rstb_status)
int32_t zoom1_get_status(uint32_t p) { return rec("zoom1_get_status", p, {}, LensDouble::zoom1Status); }
// The status slots ignore failing and answer with their own integer.
int32_t zoom2_get_status(uint32_t p) { return rec("zoom2_get_status", p, {}, LensDouble::zoom2Status); }
TWO(zoom1_to_dest_pos)
TWO(zoom2_to_dest_pos)
TWO(zoom1_to_dest_pos_direction)
TWO(zoom2_to_dest_pos_direction)
int32_t zoom_exit(uint32_t p) { return rec("zoom_exit", p, {}, LensDouble::failing); }

} // namespace

LensAfObj LensDouble::focusOnly()
{
    // Value-initialisation leaves the zoom slots null.
    LensAfObj o{};
    o.focus_init = focus_init;
    o.focus_rstb_status = focus_rstb_status;
    o.focus_get_status = focus_get_status;
    o.focus_to_dest_pos = focus_to_dest_pos;
    o.focus_to_dest_pos_direction = focus_to_dest_pos_direction;
    o.focus_exit = focus_exit;
    return o;
}

LensAfObj LensDouble::zoomOnly()
{
    LensAfObj o{};
    o.zoom_init = zoom_init;
    o.zoom_rstb_status = zoom_rstb_status;
    o.zoom1_get_status = zoom1_get_status;
    o.zoom2_get_status = zoom2_get_status;
    o.zoom1_to_dest_pos = zoom1_to_dest_pos;
    o.zoom2_to_dest_pos = zoom2_to_dest_pos;
    o.zoom1_to_dest_pos_direction = zoom1_to_dest_pos_direction;
    o.zoom2_to_dest_pos_direction = zoom2_to_dest_pos_direction;
    o.zoom_exit = zoom_exit;
    return o;
}

LensAfObj LensDouble::full()
{
    // The zoom slots follow the focus slots.
    LensAfObj o = focusOnly(), z = zoomOnly();
    // Copies from zoom_init to the end of the struct; a focus slot declared after zoom_init would
    // be overwritten with null.
    memcpy(&o.zoom_init, &z.zoom_init, sizeof o - offsetof(LensAfObj, zoom_init));
    return o;
}

std::vector<std::string> LensDouble::calls()
{
    // The copy is made under the lock, so later calls don't disturb it.
    std::lock_guard<std::mutex> g(g_mu);
    return g_calls;
}

void LensDouble::clear()
{
    std::lock_guard<std::mutex> g(g_mu);
    g_calls.clear();
}

} // namespace kzh
