// Timers and ticks, animations, input devices, groups, the file system with
// its drive "D:", fonts in the built-in format, the log and the library's
// start.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "kz_root.h"
#include "lv_internal.h"

using namespace lvi;

// ---- ticks and timers ----------------------------------------------------------------------

namespace {

// Advanced by lv_tick_inc alone and read through lv_tick_get. It wraps to 0 after 2^32 ticks, so
// compare times with lv_tick_elaps and not with < or >.
uint32_t g_tick = 0;
std::vector<lv_timer_t *> g_timers; // head first
bool g_timers_enabled = true;
// Set by lv_timer_create and lv_timer_del, cleared by timer_exec just before a callback. It tells
// lv_timer_handler that its copy of the list is out of date.
bool g_timer_changed = false;
// Keeps a callback that calls lv_timer_handler from starting a second walk inside the first.
bool g_in_handler = false;
bool g_inited = false;
uint8_t g_idle = 0;

} // namespace

extern "C" {

void lv_tick_inc(uint32_t tick_period) { g_tick += tick_period; }
uint32_t lv_tick_get(void) { return g_tick; }
// The unsigned subtraction stays right across one wrap of the counter: with prev_tick at
// 0xFFFFFFF0 and the tick at 0x10 it gives 32.
uint32_t lv_tick_elaps(uint32_t prev_tick) { return g_tick - prev_tick; }

// The new timer goes to the head of the list, so the newest is looked at first. Since last_run is
// the present tick, the first call comes after a full period. A repeat_count of -1 means no limit.
lv_timer_t *lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void *user_data)
{
    lv_timer_t *t = new lv_timer_t;
    memset(t, 0, sizeof *t);
    t->period = period;
    t->timer_cb = timer_xcb;
    t->user_data = user_data;
    t->repeat_count = -1;
    t->last_run = lv_tick_get();
    g_timers.insert(g_timers.begin(), t);
    g_timer_changed = true;
    return t;
}

lv_timer_t *lv_timer_create_basic(void) { return lv_timer_create(nullptr, 500, nullptr); }

// The pointer is looked up before it is used, so null or a timer that is not in the list is
// ignored. A callback may delete its own timer, because timer_exec searches the list again after
// the call.
void lv_timer_del(lv_timer_t *timer)
{
    auto it = std::find(g_timers.begin(), g_timers.end(), timer);
    if (it == g_timers.end())
        return;
    g_timers.erase(it);
    g_timer_changed = true;
    delete timer;
}

void lv_timer_pause(lv_timer_t *timer) { if (timer) timer->paused = 1; }
void lv_timer_resume(lv_timer_t *timer) { if (timer) timer->paused = 0; }
void lv_timer_set_cb(lv_timer_t *timer, lv_timer_cb_t timer_cb) { if (timer) timer->timer_cb = timer_cb; }
void lv_timer_set_period(lv_timer_t *timer, uint32_t period) { if (timer) timer->period = period; }
// Moves last_run back by period + 1, so the elapsed time is at least the period and the next
// handler run calls the timer. A paused timer still waits for lv_timer_resume.
void lv_timer_ready(lv_timer_t *timer) { if (timer) timer->last_run = lv_tick_get() - timer->period - 1; }
void lv_timer_set_repeat_count(lv_timer_t *timer, int32_t repeat_count) { if (timer) timer->repeat_count = repeat_count; }
void lv_timer_reset(lv_timer_t *timer) { if (timer) timer->last_run = lv_tick_get(); }
void lv_timer_enable(bool en) { g_timers_enabled = en; }
uint8_t lv_timer_get_idle(void) { return g_idle; }

// Null asks for the head of the list. A timer that is last, or not in the list, gives null, which
// ends a loop over the timers.
lv_timer_t *lv_timer_get_next(lv_timer_t *timer)
{
    if (!timer)
        return g_timers.empty() ? nullptr : g_timers.front();
    auto it = std::find(g_timers.begin(), g_timers.end(), timer);
    if (it == g_timers.end() || ++it == g_timers.end())
        return nullptr;
    return *it;
}

// Runs one timer if it is due and returns whether it ran. The timer may be gone afterwards,
// deleted by its own callback or because its repeats are used up, so the caller must not read
// through t after a true result.
static bool timer_exec(lv_timer_t *t)
{
    if (t->paused)
        return false;
    if (lv_tick_elaps(t->last_run) < t->period)
        return false;
    // The count from before the decrement decides about the call. A count of 1 drops to 0, still
    // gets its last call and is then deleted; a count that was already 0 is deleted without a
    // call.
    int32_t original = t->repeat_count;
    if (t->repeat_count > 0)
        t->repeat_count--;
    // Set before the callback, so that a callback using lv_timer_ready or lv_timer_reset on its
    // own timer is not overruled afterwards.
    t->last_run = lv_tick_get();
    g_timer_changed = false;
    if (t->timer_cb && original != 0)
        t->timer_cb(t);
    // The callback may have deleted t, so repeat_count is read only if the pointer is still in the
    // list.
    bool still = std::find(g_timers.begin(), g_timers.end(), t) != g_timers.end();
    if (still && t->repeat_count == 0)
        lv_timer_del(t);
    return true;
}

// Returns the ticks until the next timer is due, for the caller to wait. A nested call, or one
// made while timers are disabled, returns 1 and runs nothing.
uint32_t lv_timer_handler(void)
{
    if (g_in_handler || !g_timers_enabled)
        return 1;
    g_in_handler = true;
    uint32_t start = lv_tick_get();
    // each due timer runs once; a change of the list starts the walk again
    std::vector<lv_timer_t *> done;
    bool again = true;
    while (again) {
        again = false;
        // The walk uses a copy because callbacks insert into and erase from g_timers, which would
        // invalidate an iterator over the vector itself.
        std::vector<lv_timer_t *> snapshot = g_timers;
        for (lv_timer_t *t : snapshot) {
            if (std::find(g_timers.begin(), g_timers.end(), t) == g_timers.end())
                continue;
            // Without this list a timer with period 0 would be due again on every restarted walk,
            // and if its callback changes the list the handler would not end.
            if (std::find(done.begin(), done.end(), t) != done.end())
                continue;
            if (timer_exec(t)) {
                done.push_back(t);
                if (g_timer_changed) {
                    again = true;
                    break;
                }
            }
        }
    }
    // The smallest remaining time of the timers that are not paused: period 30 with 12 ticks
    // elapsed leaves 18, an overdue timer leaves 0. With no such timer the result stays
    // 0xFFFFFFFF.
    uint32_t next = 0xFFFFFFFF;
    for (lv_timer_t *t : g_timers) {
        if (t->paused)
            continue;
        uint32_t el = lv_tick_elaps(t->last_run);
        uint32_t left = el >= t->period ? 0 : t->period - el;
        next = std::min(next, left);
    }
    // A coarse figure with two values: 100 if the tick did not move during this run, otherwise 0.
    g_idle = lv_tick_elaps(start) == 0 ? 100 : 0;
    g_in_handler = false;
    return next;
}

} // extern "C"

// ---- animations ------------------------------------------------------------------------------

namespace {

// A std::list, so the pointers given out by lv_anim_start and lv_anim_get stay valid while other
// animations come and go. They end with their own animation.
std::list<lv_anim_t> g_anims;
lv_timer_t *g_anim_timer = nullptr;
// Tick of the last step. Every animation advances by the time since then, so they share one clock.
uint32_t g_anim_last = 0;
// Raised whenever an animation is added or removed. anim_step gives up its iterator when it sees
// this, and anim_timer_cb starts another walk.
bool g_anim_list_changed = false;

// Linear mapping with both ends clamped: x 250 from 0..500 to 0..1024 gives 512. An empty input
// range gives max_out, so an animation with time 0 goes straight to its end value.
int32_t anim_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out)
{
    if (max_in <= min_in)
        return max_out;
    if (x >= max_in)
        return max_out;
    if (x <= min_in)
        return min_out;
    return (int32_t)((int64_t)(x - min_in) * (max_out - min_out) / (max_in - min_in) + min_out);
}

// Moves the animations that have not had their step in this run forward by elaps. It returns early
// as soon as the list has changed, leaving the rest to the next call from anim_timer_cb.
void anim_step(uint32_t elaps)
{
    g_anim_list_changed = false;
    for (auto it = g_anims.begin(); it != g_anims.end();) {
        lv_anim_t &a = *it;
        if (a.run_round) {
            ++it;
            continue;
        }
        // Marked before any callback runs, so a restarted walk skips this animation instead of
        // adding elaps to it twice.
        a.run_round = 1;
        int32_t prev = a.act_time;
        a.act_time += int32_t(elaps);
        // A negative act_time is a delay still to run: -200 needs 200 ticks before values are
        // produced again.
        if (a.act_time >= 0) {
            // start_cb_called keeps a later playback or repeat delay, which makes act_time
            // negative again, from calling start_cb a second time.
            if (prev < 0 && !a.start_cb_called) {
                a.start_cb_called = 1;
                if (a.start_cb)
                    a.start_cb(&a);
            }
            // Clamped so that a late step lands on the end of the round and not past it.
            if (a.act_time > a.time)
                a.act_time = a.time;
            int32_t v = a.path_cb ? a.path_cb(&a) : lv_anim_path_linear(&a);
            // exec_cb is called on a change of value only, so a slow animation does not repeat the
            // same value on each step.
            if (v != a.current_value) {
                a.current_value = v;
                if (a.exec_cb)
                    a.exec_cb(a.var, v);
            }
            // exec_cb may have removed this very animation, so neither a nor the iterator may be
            // touched after a change. If the animation survives and was at its end, the end of the
            // round is handled in a later timer run.
            if (g_anim_list_changed)
                return;
            if (a.act_time >= a.time) {
                // end of a round: play back, repeat or finish
                if (a.playback_time && !a.playback_now) {
                    // Playback swaps the two ends and runs the same path again. An animation from
                    // 0 to 100 with playback_time 300 now goes from 100 to 0 in 300 ticks, after
                    // playback_delay.
                    a.playback_now = 1;
                    a.act_time = -int32_t(a.playback_delay);
                    std::swap(a.start_value, a.end_value);
                    a.time = int32_t(a.playback_time);
                } else {
                    if (a.playback_now) {
                        a.playback_now = 0;
                        std::swap(a.start_value, a.end_value);
                        a.time = int32_t(a.playback_time ? a.time : a.time);
                    }
                    // Forward run and playback together count as one round. A repeat_cnt of 3 goes
                    // to 2 and then 1, and the round at 1 is the last.
                    if (a.repeat_cnt > 1 || a.repeat_cnt == LV_ANIM_REPEAT_INFINITE) {
                        if (a.repeat_cnt != LV_ANIM_REPEAT_INFINITE)
                            a.repeat_cnt--;
                        a.act_time = -int32_t(a.repeat_delay);
                    } else {
                        // The animation leaves the list before ready_cb runs, so the callback can
                        // start a new one on the same variable. It gets a local copy, whose
                        // address is good only during the call.
                        lv_anim_t copy = a;
                        it = g_anims.erase(it);
                        g_anim_list_changed = true;
                        if (copy.ready_cb)
                            copy.ready_cb(&copy);
                        return;
                    }
                }
            }
        }
        ++it;
    }
}

// Takes the elapsed time once and uses it for every walk of this run, so all animations move by
// the same amount however often the list changes.
void anim_timer_cb(lv_timer_t *)
{
    uint32_t elaps = lv_tick_elaps(g_anim_last);
    // Opens a new round of steps; anim_step sets the mark again for each animation it handles.
    for (auto &a : g_anims)
        a.run_round = 0;
    // a callback may change the list: start the walk again until every animation had its step
    for (int guard = 0; guard < 1000; ++guard) {
        anim_step(elaps);
        if (!g_anim_list_changed)
            break;
    }
    g_anim_last = lv_tick_get();
}

} // namespace

extern "C" {

// Must come before the other fields are set, as it clears the whole structure. The defaults run
// once from 0 to 100 in 500 ticks, linearly, and apply the start value at once.
void lv_anim_init(lv_anim_t *a)
{
    memset(a, 0, sizeof *a);
    a->time = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

// Stores a copy of *a, so the caller's structure can be a local one. The returned pointer leads to
// the stored copy.
lv_anim_t *lv_anim_start(const lv_anim_t *a)
{
    // A new animation replaces a running one for the same variable and callback, so two do not
    // fight over one value. The test matters because a null exec_cb is a wildcard in lv_anim_del
    // and would remove all animations of the variable.
    if (a->exec_cb)
        lv_anim_del(a->var, a->exec_cb);
    // While the list is empty the clock may be old. Without this the first step would jump ahead
    // by the idle time.
    if (g_anims.empty())
        g_anim_last = lv_tick_get();
    g_anims.push_back(*a);
    lv_anim_t &n = g_anims.back();
    // Lets an animation that was started from a callback of another one take its step in the walk
    // that follows.
    n.run_round = 0;
    n.current_value = n.start_value - 1; // so the first step applies the start value
    // With early_apply the start value is set now and not at the next timer run. An animation with
    // a delay, that is a negative act_time, waits until the delay is over.
    if (n.early_apply && n.act_time >= 0) {
        n.current_value = n.start_value;
        if (n.exec_cb)
            n.exec_cb(n.var, n.start_value);
    }
    g_anim_list_changed = true;
    return &n;
}

// Null acts as a wildcard for either argument, so two nulls remove everything. ready_cb is not
// called for animations removed here. Returns whether anything was removed.
bool lv_anim_del(void *var, lv_anim_exec_xcb_t exec_cb)
{
    bool del = false;
    for (auto it = g_anims.begin(); it != g_anims.end();) {
        if ((it->var == var || var == nullptr) && (it->exec_cb == exec_cb || exec_cb == nullptr)) {
            it = g_anims.erase(it);
            del = true;
            g_anim_list_changed = true;
        } else {
            ++it;
        }
    }
    return del;
}

void lv_anim_del_all(void)
{
    g_anims.clear();
    g_anim_list_changed = true;
}

// Here null is a wildcard for exec_cb alone; var must match exactly. The first match in starting
// order is returned.
lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb)
{
    for (auto &a : g_anims)
        if (a.var == var && (a.exec_cb == exec_cb || exec_cb == nullptr))
            return &a;
    return nullptr;
}

uint16_t lv_anim_count_running(void) { return uint16_t(g_anims.size()); }

// Speed is in units per 1000 ticks: going from 0 to 300 at speed 200 takes 1500. The result is at
// least 1, and a speed of 0 counts as 1 to avoid dividing by zero.
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end)
{
    uint32_t d = uint32_t(std::abs(start - end));
    if (speed == 0)
        speed = 1;
    uint32_t t = d * 1000 / speed;
    return t ? t : 1;
}

// Takes the step that is due by now without waiting for the timer. It also moves g_anim_last, so
// the timer's next run does not count the same time again.
void lv_anim_refr_now(void)
{
    if (g_anim_timer)
        anim_timer_cb(g_anim_timer);
}

// Progress is first scaled to 0..1024 and then applied to the distance: 250 of 500 ticks is 512,
// and 512 * 100 >> 10 gives 50 for a run from 0 to 100. The 64-bit product leaves room for large
// distances.
int32_t lv_anim_path_linear(const lv_anim_t *a)
{
    int32_t step = anim_map(a->act_time, 0, a->time, 0, 1024);
    return int32_t(((int64_t)step * (a->end_value - a->start_value)) >> 10) + a->start_value;
}

static int32_t bezier(int32_t t, int32_t u0, int32_t u1, int32_t u2, int32_t u3)
{
    // cubic Bezier in 0..1024
    int64_t rem = 1024 - t;
    // Every term multiplies three factors on the 1024 scale by a control value, so the shift by 30
    // (1024 cubed) brings the sum back to that scale. With t 512 and controls 0, 50, 100, 1024 the
    // result is 184.
    int64_t r = (rem * rem * rem * u0 + 3 * rem * rem * t * u1 + 3 * rem * t * t * u2 + (int64_t)t * t * t * u3) >> 30;
    return int32_t(r);
}

// The outer control points are fixed at 0 and 1024, so each curve starts and ends on the
// animation's own values; u1 and u2 shape the way between. With 50 and 100, half the time of a run
// from 0 to 100 gives 17.
static int32_t path_bezier(const lv_anim_t *a, int32_t u1, int32_t u2)
{
    int32_t t = anim_map(a->act_time, 0, a->time, 0, 1024);
    int32_t step = bezier(t, 0, u1, u2, 1024);
    return int32_t(((int64_t)step * (a->end_value - a->start_value)) >> 10) + a->start_value;
}

int32_t lv_anim_path_ease_in(const lv_anim_t *a) { return path_bezier(a, 50, 100); }
int32_t lv_anim_path_ease_out(const lv_anim_t *a) { return path_bezier(a, 900, 950); }
int32_t lv_anim_path_ease_in_out(const lv_anim_t *a) { return path_bezier(a, 50, 974); }
// The control value above 1024 carries the curve beyond its target before it returns: at three
// quarters of the time the step is 1082, which is 105 in a run from 0 to 100.
int32_t lv_anim_path_overshoot(const lv_anim_t *a) { return path_bezier(a, 1024, 1200); }
int32_t lv_anim_path_bounce(const lv_anim_t *a) { return path_bezier(a, 900, 1100); }
int32_t lv_anim_path_step(const lv_anim_t *a) { return a->act_time >= a->time ? a->end_value : a->start_value; }

} // extern "C"

// ---- groups -----------------------------------------------------------------------------------

namespace {

lv_group_t *g_default_group = nullptr;
std::vector<lv_group_t *> g_groups;

bool focusable(lv_obj_t *o) { return is_shown(o) && !(o->state & LV_STATE_DISABLED); }

// Changes the focus and tells both objects. g->focused is already the new object when DEFOCUSED is
// sent, so a handler that asks the group sees the new state.
void set_focus(lv_group_t *g, lv_obj_t *obj)
{
    if (g->focused == obj)
        return;
    lv_obj_t *old = g->focused;
    g->focused = obj;
    if (old) {
        lv_event_send(old, LV_EVENT_DEFOCUSED, lv_indev_get_act());
        lv_obj_invalidate(old);
    }
    // A handler of DEFOCUSED may have moved the focus again or removed obj, so FOCUSED is sent
    // only if obj still holds the focus.
    if (obj && g->focused == obj) {
        lv_event_send(obj, LV_EVENT_FOCUSED, lv_indev_get_act());
        lv_obj_invalidate(obj);
    }
    if (g->focus_cb)
        g->focus_cb(g);
}

// Looks for the next focusable object in direction dir, 1 or -1, skipping hidden and disabled
// ones. With A focused, B hidden and C shown, a step forward goes to C, and with wrap the next
// goes back to A. If there is no candidate, the focus stays where it is.
void focus_step(lv_group_t *g, int dir)
{
    if (!g || g->frozen || g->objs.empty())
        return;
    int n = int(g->objs.size());
    int cur = -1;
    for (int i = 0; i < n; ++i)
        if (g->objs[size_t(i)] == g->focused)
            cur = i;
    int i = cur;
    for (int k = 0; k < n; ++k) {
        // With nothing focused the search begins at the first object going forward and at the last
        // going back.
        if (i < 0)
            i = dir > 0 ? 0 : n - 1;
        else {
            i += dir;
            if (i >= n || i < 0) {
                if (!g->wrap)
                    return;
                i = dir > 0 ? 0 : n - 1;
            }
        }
        if (focusable(g->objs[size_t(i)])) {
            if (g->objs[size_t(i)] != g->focused)
                set_focus(g, g->objs[size_t(i)]);
            return;
        }
        // The search has come round to its start, so no other object can take the focus.
        if (i == cur)
            return;
    }
}

} // namespace

extern "C" {

lv_group_t *lv_group_create(void)
{
    lv_group_t *g = new _lv_group_t;
    g_groups.push_back(g);
    return g;
}

// The group's objects live on; just their link to it is cleared. Devices and the default group are
// detached too, since they would otherwise keep a pointer to freed memory.
void lv_group_del(lv_group_t *group)
{
    if (!group)
        return;
    if (group->focused)
        lv_event_send(group->focused, LV_EVENT_DEFOCUSED, nullptr);
    for (lv_obj_t *o : group->objs)
        o->group = nullptr;
    for (lv_indev_t *i = lv_indev_get_next(nullptr); i; i = lv_indev_get_next(i))
        if (i->group == group)
            i->group = nullptr;
    if (g_default_group == group)
        g_default_group = nullptr;
    g_groups.erase(std::remove(g_groups.begin(), g_groups.end(), group), g_groups.end());
    delete group;
}

void lv_group_set_default(lv_group_t *group) { g_default_group = group; }
lv_group_t *lv_group_get_default(void) { return g_default_group; }

// An object belongs to one group at most, so it leaves the old one first. Adding it again to the
// same group keeps its place in the order.
void lv_group_add_obj(lv_group_t *group, lv_obj_t *obj)
{
    if (!group || !obj)
        return;
    if (obj->group == group)
        return;
    if (obj->group)
        lv_group_remove_obj(obj);
    obj->group = group;
    group->objs.push_back(obj);
    // The first object takes the focus if it is focusable. If it is not, objects added later do
    // not get the focus from here.
    if (group->objs.size() == 1)
        focus_step(group, 1);
}

void lv_group_remove_obj(lv_obj_t *obj)
{
    if (!obj || !obj->group)
        return;
    lv_group_t *g = obj->group;
    if (g->focused == obj) {
        // focus_step does nothing on a frozen group, so the freeze is lifted to let the focus
        // leave the object. The group stays unfrozen afterwards.
        if (g->frozen)
            g->frozen = false;
        if (g->objs.size() > 1) {
            focus_step(g, 1);
        }
        // The focus could not move, because obj is alone, no other object is focusable, or it is
        // last and wrap is off. The group then has no focus, so that it keeps no pointer to an
        // object outside it.
        if (g->focused == obj) {
            g->focused = nullptr;
            lv_event_send(obj, LV_EVENT_DEFOCUSED, nullptr);
        }
    }
    g->objs.erase(std::remove(g->objs.begin(), g->objs.end(), obj), g->objs.end());
    obj->group = nullptr;
}

void lv_group_remove_all_objs(lv_group_t *group)
{
    if (!group)
        return;
    if (group->focused) {
        lv_obj_t *f = group->focused;
        group->focused = nullptr;
        lv_event_send(f, LV_EVENT_DEFOCUSED, nullptr);
    }
    for (lv_obj_t *o : group->objs)
        o->group = nullptr;
    group->objs.clear();
}

// Nothing happens for an object without a group or in a frozen group.
void lv_group_focus_obj(lv_obj_t *obj)
{
    if (!obj || !obj->group || obj->group->frozen)
        return;
    set_focus(obj->group, obj);
}

void lv_group_focus_next(lv_group_t *group) { focus_step(group, 1); }
void lv_group_focus_prev(lv_group_t *group) { focus_step(group, -1); }
void lv_group_focus_freeze(lv_group_t *group, bool en) { if (group) group->frozen = en; }
void lv_group_set_wrap(lv_group_t *group, bool en) { if (group) group->wrap = en; }
bool lv_group_get_wrap(lv_group_t *group) { return group && group->wrap; }
void lv_group_set_editing(lv_group_t *group, bool edit) { if (group) group->editing = edit; }
bool lv_group_get_editing(const lv_group_t *group) { return group && group->editing; }
void lv_group_set_focus_cb(lv_group_t *group, lv_group_focus_cb_t focus_cb) { if (group) group->focus_cb = focus_cb; }
lv_obj_t *lv_group_get_focused(const lv_group_t *group) { return group ? group->focused : nullptr; }
uint32_t lv_group_get_obj_count(lv_group_t *group) { return group ? uint32_t(group->objs.size()) : 0; }
lv_group_t *lv_obj_get_group(const lv_obj_t *obj) { return obj ? obj->group : nullptr; }

} // extern "C"

// ---- input devices ---------------------------------------------------------------------------

namespace {

std::vector<lv_indev_t *> g_indevs;
lv_indev_t *g_indev_act = nullptr;
// The object whose event is being sent by proc_press or proc_release, for handlers that call
// lv_indev_get_obj_act.
lv_obj_t *g_indev_obj_act = nullptr;

// Finds the object under a point, trying the system layer, then the top layer, then the active
// screen. A layer with nothing clickable at the point lets the press through to the next one.
lv_obj_t *search_point(lv_disp_t *d, lv_point_t *p)
{
    lv_obj_t *o = nullptr;
    // The hit test compares against coords, so pending layout changes must be worked out first.
    update_layout(d);
    if (d->sys_layer)
        o = lv_indev_search_obj(d->sys_layer, p);
    if (!o && d->top_layer)
        o = lv_indev_search_obj(d->top_layer, p);
    if (!o && d->act_scr)
        o = lv_indev_search_obj(d->act_scr, p);
    return o;
}

// Ends a press with RELEASED, then SHORT_CLICKED unless a long press was reported, then CLICKED in
// both cases. Without a pressed object it does nothing, so repeated released readings are
// harmless.
void proc_release(lv_indev_t *i)
{
    lv_obj_t *o = i->obj_act;
    if (!o)
        return;
    g_indev_obj_act = o;
    lv_event_send(o, LV_EVENT_RELEASED, i);
    // Any handler may delete the object or reset the device, which clears obj_act. It is therefore
    // compared again before each further event.
    if (i->obj_act == o) {
        if (!i->long_pr_sent)
            lv_event_send(o, LV_EVENT_SHORT_CLICKED, i);
    }
    if (i->obj_act == o)
        lv_event_send(o, LV_EVENT_CLICKED, i);
    i->obj_act = nullptr;
    g_indev_obj_act = nullptr;
}

// Called for each pressed reading. The first one picks the object, and later ones keep sending
// PRESSING to it even if the pointer has left it, until proc_release or a reset clears obj_act.
void proc_press(lv_indev_t *i)
{
    lv_disp_t *d = i->driver->disp ? i->driver->disp : default_disp();
    if (!d)
        return;
    if (!i->obj_act) {
        lv_obj_t *o = search_point(d, &i->act_point);
        if (!o)
            return;
        i->obj_act = o;
        i->pr_timestamp = lv_tick_get();
        i->long_pr_sent = false;
        g_indev_obj_act = o;
        lv_event_send(o, LV_EVENT_PRESSED, i);
        // The handler of PRESSED dropped the object, so it must not be used for the focus search
        // below.
        if (i->obj_act != o)
            return;
        // a click focuses the object (or the first focusable parent) in its group
        for (lv_obj_t *f = o; f; f = f->parent)
            if (f->group && (f->flags & LV_OBJ_FLAG_CLICK_FOCUSABLE)) {
                lv_group_focus_obj(f);
                break;
            }
    } else {
        lv_obj_t *o = i->obj_act;
        g_indev_obj_act = o;
        lv_event_send(o, LV_EVENT_PRESSING, i);
        // LONG_PRESSED is sent once per press, as long_pr_sent stays set until the next press. The
        // time must be strictly greater: with a limit of 400, a press of 400 ticks is not yet
        // long.
        if (i->obj_act && !i->long_pr_sent && lv_tick_elaps(i->pr_timestamp) > i->driver->long_press_time) {
            i->long_pr_sent = true;
            lv_event_send(o, LV_EVENT_LONG_PRESSED, i);
        }
    }
    g_indev_obj_act = nullptr;
}

} // namespace

namespace lvi {

// Clears the pressed object of each device if it is obj or lies anywhere beneath it. The test
// climbs the parent links, so they must still be intact when this is called. The event code
// rechecks obj_act after sending and thereby notices the change.
void forget_obj(lv_obj_t *obj)
{
    for (lv_indev_t *i : g_indevs)
        if (i->obj_act == obj ||
            (i->obj_act && [&] {
                for (lv_obj_t *p = i->obj_act; p; p = p->parent)
                    if (p == obj)
                        return true;
                return false;
            }()))
            i->obj_act = nullptr;
    if (g_indev_obj_act == obj)
        g_indev_obj_act = nullptr;
}

} // namespace lvi

extern "C" {

void lv_indev_drv_init(lv_indev_drv_t *driver)
{
    memset(driver, 0, sizeof *driver);
    driver->type = LV_INDEV_TYPE_NONE;
    driver->scroll_limit = 10;
    driver->scroll_throw = 10;
    driver->long_press_time = LV_INDEV_DEF_LONG_PRESS_TIME;
    driver->long_press_repeat_time = LV_INDEV_DEF_LONG_PRESS_REP_TIME;
    driver->gesture_limit = 50;
    driver->gesture_min_velocity = 3;
}

// Keeps the driver pointer without copying, so the driver must outlive the device. Each device
// gets its own read timer, which carries the device as user_data.
lv_indev_t *lv_indev_drv_register(lv_indev_drv_t *driver)
{
    if (!driver->disp)
        driver->disp = lv_disp_get_default();
    lv_indev_t *i = new _lv_indev_t;
    i->driver = driver;
    driver->read_timer = lv_timer_create(lv_indev_read_timer_cb, LV_INDEV_DEF_READ_PERIOD, i);
    g_indevs.push_back(i);
    return i;
}

void lv_indev_delete(lv_indev_t *indev)
{
    if (!indev)
        return;
    // The timer goes first, because its user_data points to the device that is about to be freed.
    // The driver remains the caller's.
    if (indev->driver && indev->driver->read_timer)
        lv_timer_del(indev->driver->read_timer);
    g_indevs.erase(std::remove(g_indevs.begin(), g_indevs.end(), indev), g_indevs.end());
    if (g_indev_act == indev)
        g_indev_act = nullptr;
    delete indev;
}

lv_indev_t *lv_indev_get_next(lv_indev_t *indev)
{
    if (!indev)
        return g_indevs.empty() ? nullptr : g_indevs.front();
    auto it = std::find(g_indevs.begin(), g_indevs.end(), indev);
    if (it == g_indevs.end() || ++it == g_indevs.end())
        return nullptr;
    return *it;
}

void lv_indev_set_button_points(lv_indev_t *indev, const lv_point_t points[])
{
    // The array is not copied, so it must stay alive, and it needs an entry for each btn_id the
    // driver can report. Devices of another type ignore the call.
    if (indev && indev->driver->type == LV_INDEV_TYPE_BUTTON)
        indev->btn_points = points;
}

lv_indev_t *lv_indev_get_act(void) { return g_indev_act; }
lv_indev_type_t lv_indev_get_type(const lv_indev_t *indev) { return indev ? indev->driver->type : LV_INDEV_TYPE_NONE; }

// Null for indev means all devices, null for obj means any pressed object. The press ends without
// RELEASED or CLICKED; if the device still reports pressed, its next reading starts a new press.
void lv_indev_reset(lv_indev_t *indev, lv_obj_t *obj)
{
    for (lv_indev_t *i : g_indevs)
        if (!indev || i == indev)
            if (!obj || i->obj_act == obj)
                i->obj_act = nullptr;
}

void lv_indev_get_point(const lv_indev_t *indev, lv_point_t *point)
{
    if (indev && point)
        *point = indev->act_point;
}

lv_obj_t *lv_indev_get_obj_act(void) { return g_indev_obj_act; }

// Returns the deepest clickable object at the point, or null. A hidden object hides its whole
// subtree from the search.
lv_obj_t *lv_indev_search_obj(lv_obj_t *obj, lv_point_t *point)
{
    if (!obj || (obj->flags & LV_OBJ_FLAG_HIDDEN))
        return nullptr;
    // Both edges belong to the object: with x1 10 and x2 19, x 19 is still a hit.
    bool on = point->x >= obj->coords.x1 && point->x <= obj->coords.x2 && point->y >= obj->coords.y1 &&
              point->y <= obj->coords.y2;
    // Children outside their parent's area are found only if the parent lets them overflow
    // visibly.
    if (on || (obj->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        // Walks from the last child to the first, so that of overlapping siblings the later one
        // wins.
        for (size_t k = obj->children.size(); k-- > 0;) {
            lv_obj_t *f = lv_indev_search_obj(obj->children[k], point);
            if (f)
                return f;
        }
    }
    if (!on)
        return nullptr;
    if (obj->flags & LV_OBJ_FLAG_CLICKABLE)
        return obj;
    // An object that is not clickable does not block the point, so the caller goes on with the
    // siblings before it and then the parent.
    return nullptr;
}

void lv_indev_set_group(lv_indev_t *indev, lv_group_t *group)
{
    if (indev)
        indev->group = group;
}

// Reads a device and turns each reading into press or release handling. Types other than button
// and pointer just have their state stored.
void lv_indev_read_timer_cb(lv_timer_t *timer)
{
    lv_indev_t *i = static_cast<lv_indev_t *>(timer->user_data);
    if (!i || !i->driver->read_cb)
        return;
    g_indev_act = i;
    // A driver with buffered readings asks for another round through continue_reading. The limit
    // of 64 stops one that never clears the flag from holding up the other timers.
    for (int guard = 0; guard < 64; ++guard) {
        lv_indev_data_t data;
        memset(&data, 0, sizeof data);
        // Filled in beforehand, so a driver that reports just a release without a position keeps
        // the last point.
        data.point = i->act_point;
        i->driver->read_cb(i->driver, &data);
        if (data.state == LV_INDEV_STATE_PRESSED && i->driver->disp)
            lv_disp_trig_activity(i->driver->disp);
        if (i->driver->type == LV_INDEV_TYPE_BUTTON) {
            if (!i->btn_points) {
                LV_LOG_WARN("button input without points");
                break;
            }
            lv_point_t p = i->btn_points[data.btn_id];
            // a press of another button first releases the old one
            if (data.state == LV_INDEV_STATE_PRESSED && i->obj_act &&
                (p.x != i->act_point.x || p.y != i->act_point.y))
                proc_release(i);
            // The points change after the old button's release, so handlers of that release still
            // read the old position.
            i->last_point = i->act_point;
            i->act_point = p;
        } else if (i->driver->type == LV_INDEV_TYPE_POINTER) {
            i->last_point = i->act_point;
            i->act_point = data.point;
        }
        i->state = data.state;
        if (i->driver->type == LV_INDEV_TYPE_BUTTON || i->driver->type == LV_INDEV_TYPE_POINTER) {
            if (data.state == LV_INDEV_STATE_PRESSED)
                proc_press(i);
            else
                proc_release(i);
        }
        if (!data.continue_reading)
            break;
    }
    g_indev_act = nullptr;
}

} // extern "C"

// ---- file system ------------------------------------------------------------------------------

namespace {

std::vector<lv_fs_drv_t *> g_fs_drvs;

// The drive's path joined and normalised: "." and ".." are resolved without
// ever climbing above "/".
std::string normalise(const std::string &p)
{
    // Splits at each slash and keeps a stack of names: "/a/./b/../c" becomes "/a/c", and "/../x"
    // becomes "/x" because ".." on an empty stack is dropped. Double slashes give empty pieces,
    // which are skipped.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        std::string seg = p.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (auto &s : parts)
        out += "/" + s;
    return out.empty() ? "/" : out;
}

std::string drive_path(const char *path)
{
    // Prefix and path are joined without a slash between them and normalised as one string, before
    // kz::path maps the result.
    return kz::path(normalise(std::string(LV_FS_STDIO_PATH) + path));
}

void *stdio_open(lv_fs_drv_t *, const char *path, lv_fs_mode_t mode)
{
    // Write mode creates or empties the file, while read mode and the combined mode need an
    // existing one. The combined mode keeps the contents. The "e" closes the descriptor when the
    // process starts another program.
    const char *flags = mode == LV_FS_MODE_WR ? "wbe" : mode == LV_FS_MODE_RD ? "rbe" : "rb+e";
    std::string full = drive_path(path);
    struct stat st;
    // On Linux fopen can open a folder for reading and the failure would show up only at the first
    // read, so folders are refused here.
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return nullptr;
    return fopen(full.c_str(), flags);
}

lv_fs_res_t stdio_close(lv_fs_drv_t *, void *f) { return fclose(static_cast<FILE *>(f)) == 0 ? LV_FS_RES_OK : LV_FS_RES_FS_ERR; }

lv_fs_res_t stdio_read(lv_fs_drv_t *, void *f, void *buf, uint32_t btr, uint32_t *br)
{
    size_t n = fread(buf, 1, btr, static_cast<FILE *>(f));
    *br = uint32_t(n);
    // Reaching the end of the file is no error: the result is OK with *br below btr, possibly 0.
    return ferror(static_cast<FILE *>(f)) ? LV_FS_RES_FS_ERR : LV_FS_RES_OK;
}

lv_fs_res_t stdio_write(lv_fs_drv_t *, void *f, const void *buf, uint32_t btw, uint32_t *bw)
{
    size_t n = fwrite(buf, 1, btw, static_cast<FILE *>(f));
    *bw = uint32_t(n);
    // Unlike a read, a short write counts as an error; *bw still tells how much was taken.
    return n == btw ? LV_FS_RES_OK : LV_FS_RES_FS_ERR;
}

lv_fs_res_t stdio_seek(lv_fs_drv_t *, void *f, uint32_t pos, lv_fs_whence_t whence)
{
    int w = whence == LV_FS_SEEK_END ? SEEK_END : whence == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_SET;
    return fseek(static_cast<FILE *>(f), long(pos), w) == 0 ? LV_FS_RES_OK : LV_FS_RES_FS_ERR;
}

lv_fs_res_t stdio_tell(lv_fs_drv_t *, void *f, uint32_t *pos)
{
    long p = ftell(static_cast<FILE *>(f));
    if (p < 0)
        return LV_FS_RES_FS_ERR;
    *pos = uint32_t(p);
    return LV_FS_RES_OK;
}

void *stdio_dir_open(lv_fs_drv_t *, const char *path) { return opendir(drive_path(path).c_str()); }

// Gives one entry per call. The end is reported as OK with an empty name, so callers must test
// fn[0]. fn needs room for 256 bytes.
lv_fs_res_t stdio_dir_read(lv_fs_drv_t *, void *d, char *fn)
{
    struct dirent *e;
    do {
        e = readdir(static_cast<DIR *>(d));
        if (!e) {
            fn[0] = 0;
            return LV_FS_RES_OK;
        }
    } while (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0);
    // Folders are marked by a leading slash. The limits fill the 256 bytes exactly: slash, 254
    // characters and the end mark, or 255 characters and the end mark.
    if (e->d_type == DT_DIR)
        snprintf(fn, 256, "/%.254s", e->d_name);
    else
        snprintf(fn, 256, "%.255s", e->d_name);
    return LV_FS_RES_OK;
}

lv_fs_res_t stdio_dir_close(lv_fs_drv_t *, void *d) { return closedir(static_cast<DIR *>(d)) == 0 ? LV_FS_RES_OK : LV_FS_RES_FS_ERR; }

// Static because g_fs_drvs stores the address and not a copy.
lv_fs_drv_t g_stdio_drv;

// ready_cb stays null, which lv_fs_is_ready and lv_fs_open take as ready.
void fs_stdio_init()
{
    lv_fs_drv_init(&g_stdio_drv);
    g_stdio_drv.letter = LV_FS_STDIO_LETTER;
    g_stdio_drv.open_cb = stdio_open;
    g_stdio_drv.close_cb = stdio_close;
    g_stdio_drv.read_cb = stdio_read;
    g_stdio_drv.write_cb = stdio_write;
    g_stdio_drv.seek_cb = stdio_seek;
    g_stdio_drv.tell_cb = stdio_tell;
    g_stdio_drv.dir_open_cb = stdio_dir_open;
    g_stdio_drv.dir_read_cb = stdio_dir_read;
    g_stdio_drv.dir_close_cb = stdio_dir_close;
    lv_fs_drv_register(&g_stdio_drv);
}

} // namespace

extern "C" {

void lv_fs_drv_init(lv_fs_drv_t *drv) { memset(drv, 0, sizeof *drv); }

void lv_fs_drv_register(lv_fs_drv_t *drv)
{
    // Registering the same driver twice has no effect. New drivers go to the head, so a later one
    // takes over a letter that an earlier one also uses.
    if (std::find(g_fs_drvs.begin(), g_fs_drvs.end(), drv) == g_fs_drvs.end())
        g_fs_drvs.insert(g_fs_drvs.begin(), drv);
}

lv_fs_drv_t *lv_fs_get_drv(char letter)
{
    for (lv_fs_drv_t *d : g_fs_drvs)
        if (d->letter == letter)
            return d;
    return nullptr;
}

bool lv_fs_is_ready(char letter)
{
    lv_fs_drv_t *d = lv_fs_get_drv(letter);
    return d && (!d->ready_cb || d->ready_cb(d));
}

// Splits "D:/x" into the letter and the rest "/x", which goes to the driver.
lv_fs_res_t lv_fs_open(lv_fs_file_t *file_p, const char *path, lv_fs_mode_t mode)
{
    if (!file_p)
        return LV_FS_RES_INV_PARAM;
    // Cleared before the checks, so that after a failed open the other calls answer
    // LV_FS_RES_INV_PARAM instead of using leftover values.
    file_p->drv = nullptr;
    file_p->file_d = nullptr;
    file_p->cache = nullptr;
    if (!path || !path[0] || path[1] != ':')
        return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t *d = lv_fs_get_drv(path[0]);
    if (!d)
        return LV_FS_RES_NOT_EX;
    if (d->ready_cb && !d->ready_cb(d))
        return LV_FS_RES_HW_ERR;
    if (!d->open_cb)
        return LV_FS_RES_NOT_IMP;
    void *f = d->open_cb(d, path + 2, mode);
    // Drivers may report failure as null or as -1 cast to a pointer; both are accepted.
    if (!f || f == reinterpret_cast<void *>(-1))
        return LV_FS_RES_UNKNOWN;
    file_p->drv = d;
    file_p->file_d = f;
    return LV_FS_RES_OK;
}

// The handle is cleared even if the driver reports an error, so a second close gets
// LV_FS_RES_INV_PARAM. A driver without close_cb leaves it as it was.
lv_fs_res_t lv_fs_close(lv_fs_file_t *file_p)
{
    if (!file_p || !file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->close_cb)
        return LV_FS_RES_NOT_IMP;
    lv_fs_res_t r = file_p->drv->close_cb(file_p->drv, file_p->file_d);
    file_p->drv = nullptr;
    file_p->file_d = nullptr;
    return r;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t *file_p, void *buf, uint32_t btr, uint32_t *br)
{
    if (br)
        *br = 0;
    if (!file_p || !file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->read_cb)
        return LV_FS_RES_NOT_IMP;
    // br is optional for the caller, but stdio_read writes through its pointer without a test, so
    // the driver always gets a local counter.
    uint32_t n = 0;
    lv_fs_res_t r = file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, &n);
    if (br)
        *br = n;
    return r;
}

lv_fs_res_t lv_fs_write(lv_fs_file_t *file_p, const void *buf, uint32_t btw, uint32_t *bw)
{
    if (bw)
        *bw = 0;
    if (!file_p || !file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->write_cb)
        return LV_FS_RES_NOT_IMP;
    uint32_t n = 0;
    lv_fs_res_t r = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, &n);
    if (bw)
        *bw = n;
    return r;
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t *file_p, uint32_t pos, lv_fs_whence_t whence)
{
    if (!file_p || !file_p->drv)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->seek_cb)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t *file_p, uint32_t *pos)
{
    if (!file_p || !file_p->drv || !pos)
        return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->tell_cb)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t *rddir_p, const char *path)
{
    if (!rddir_p || !path || !path[0] || path[1] != ':')
        return LV_FS_RES_INV_PARAM;
    // The driver stays set if the open fails, and dir_d stays null. The read and close calls test
    // both, so they refuse such a handle.
    rddir_p->drv = lv_fs_get_drv(path[0]);
    rddir_p->dir_d = nullptr;
    if (!rddir_p->drv)
        return LV_FS_RES_NOT_EX;
    if (!rddir_p->drv->dir_open_cb)
        return LV_FS_RES_NOT_IMP;
    rddir_p->dir_d = rddir_p->drv->dir_open_cb(rddir_p->drv, path + 2);
    if (!rddir_p->dir_d)
        return LV_FS_RES_UNKNOWN;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t *rddir_p, char *fn)
{
    if (!rddir_p || !rddir_p->drv || !rddir_p->dir_d || !fn)
        return LV_FS_RES_INV_PARAM;
    if (!rddir_p->drv->dir_read_cb)
        return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t *rddir_p)
{
    if (!rddir_p || !rddir_p->drv || !rddir_p->dir_d)
        return LV_FS_RES_INV_PARAM;
    lv_fs_res_t r = rddir_p->drv->dir_close_cb ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d)
                                               : LV_FS_RES_NOT_IMP;
    rddir_p->drv = nullptr;
    rddir_p->dir_d = nullptr;
    return r;
}

// buf must hold one character per registered driver plus the end mark. The newest driver comes
// first.
char *lv_fs_get_letters(char *buf)
{
    size_t i = 0;
    for (lv_fs_drv_t *d : g_fs_drvs)
        buf[i++] = d->letter;
    buf[i] = 0;
    return buf;
}

// Returns a pointer into fn, or to an empty string: "x.tar.gz" gives "gz", and "a.b/c" gives
// nothing since its dot belongs to a folder.
const char *lv_fs_get_ext(const char *fn)
{
    if (!fn)
        return "";
    const char *dot = strrchr(fn, '.');
    const char *slash = strrchr(fn, '/');
    if (!dot || (slash && slash > dot))
        return "";
    return dot + 1;
}

} // extern "C"

// ---- fonts ------------------------------------------------------------------------------------

namespace {

// Maps a character to its index in glyph_dsc, where 0 means that the font does not have it. The
// maps are tried in order, and one that covers the range without holding the character passes the
// search on.
uint32_t glyph_id(const lv_font_fmt_txt_dsc_t *f, uint32_t letter)
{
    if (letter == 0)
        return 0;
    for (uint16_t i = 0; i < f->cmap_num; ++i) {
        const lv_font_fmt_txt_cmap_t &c = f->cmaps[i];
        if (letter < c.range_start)
            continue;
        uint32_t rcp = letter - c.range_start;
        if (rcp >= c.range_length)
            continue;
        switch (c.type) {
        // A gapless range: with range_start 32 and glyph_id_start 1, letter 65 has offset 33 and
        // gives glyph 34.
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY: return c.glyph_id_start + rcp;
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
            const uint8_t *ofs = static_cast<const uint8_t *>(c.glyph_id_ofs_list);
            return c.glyph_id_start + ofs[rcp];
        }
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
            // unicode_list holds offsets from range_start in ascending order, as the binary search
            // requires. With range_start 176 and the list 0, 7, letter 183 has offset 7 and is
            // found at position 1.
            const uint16_t *b = c.unicode_list, *e = c.unicode_list + c.list_length;
            const uint16_t *p = std::lower_bound(b, e, uint16_t(rcp));
            // Compares with the full 32-bit offset, so one that was cut to 16 bits for the search
            // cannot match by accident.
            if (p == e || *p != rcp)
                continue;
            uint32_t k = uint32_t(p - b);
            if (c.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY)
                return c.glyph_id_start + k;
            return c.glyph_id_start + static_cast<const uint16_t *>(c.glyph_id_ofs_list)[k];
        }
        }
    }
    return 0;
}

} // namespace

extern "C" {

// Returns a pointer into the font's own data, which must not be freed, or null for a character the
// font lacks.
const uint8_t *lv_font_get_bitmap_fmt_txt(const lv_font_t *font, uint32_t letter)
{
    const auto *f = static_cast<const lv_font_fmt_txt_dsc_t *>(font->dsc);
    uint32_t gid = glyph_id(f, letter);
    if (!gid)
        return nullptr;
    return &f->glyph_bitmap[f->glyph_dsc[gid].bitmap_index];
}

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t *font, lv_font_glyph_dsc_t *dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next)
{
    (void)unicode_letter_next;
    // A tab is measured as a space of double width, so a font needs no glyph for it.
    bool tab = unicode_letter == '\t';
    if (tab)
        unicode_letter = ' ';
    const auto *f = static_cast<const lv_font_fmt_txt_dsc_t *>(font->dsc);
    uint32_t gid = glyph_id(f, unicode_letter);
    if (!gid)
        return false;
    const lv_font_fmt_txt_glyph_dsc_t &g = f->glyph_dsc[gid];
    uint32_t adv = g.adv_w;
    if (tab)
        adv *= 2;
    // adv_w is in sixteenths of a pixel and is rounded to the nearest pixel: 139 becomes 9. The
    // tab was doubled before this, so a space of 69 gives a tab of 9, not twice the rounded 4.
    dsc_out->adv_w = uint16_t((adv + (1 << 3)) >> 4);
    dsc_out->box_w = g.box_w;
    dsc_out->box_h = g.box_h;
    dsc_out->ofs_x = g.ofs_x;
    dsc_out->ofs_y = g.ofs_y;
    dsc_out->bpp = uint8_t(f->bpp);
    if (tab)
        dsc_out->box_w = uint16_t(dsc_out->box_w * 2);
    return true;
}

// Goes along the fallback chain until a font delivers a bitmap, so a character missing in the
// first font can come from a later one.
const uint8_t *lv_font_get_glyph_bitmap(const lv_font_t *font_p, uint32_t letter)
{
    for (const lv_font_t *f = font_p; f; f = f->fallback) {
        const uint8_t *b = f->get_glyph_bitmap ? f->get_glyph_bitmap(f, letter) : nullptr;
        if (b)
            return b;
    }
    return nullptr;
}

bool lv_font_get_glyph_dsc(const lv_font_t *font_p, lv_font_glyph_dsc_t *dsc_out, uint32_t letter,
                           uint32_t letter_next)
{
    for (const lv_font_t *f = font_p; f; f = f->fallback)
        if (f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next))
            return true;
    // When no font in the chain has the character, the caller gets zero sizes and not stale
    // values.
    memset(dsc_out, 0, sizeof *dsc_out);
    return false;
}

uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next)
{
    lv_font_glyph_dsc_t g;
    if (!font || !lv_font_get_glyph_dsc(font, &g, letter, letter_next))
        return 0;
    return g.adv_w;
}

const lv_font_t *lv_font_default(void) { return LV_FONT_DEFAULT; }

} // extern "C"

// ---- log --------------------------------------------------------------------------------------

namespace {
lv_log_print_g_cb_t g_log_cb = nullptr;
uint32_t g_log_last = 0;
} // namespace

extern "C" {

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { g_log_cb = print_cb; }

void _lv_log_add(lv_log_level_t level, const char *file, int line, const char *func, const char *format, ...)
{
    // Besides the threshold, this bounds the index into names, whose order must follow the level
    // values.
    if (level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE)
        return;
    static const char *const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    char msg[512];
    va_list ap;
    va_start(ap, format);
    // Longer messages are cut to 511 characters; vsnprintf always ends the text within the buffer.
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    const char *base = file ? strrchr(file, '/') : nullptr;
    base = base ? base + 1 : (file ? file : "");
    uint32_t t = lv_tick_get();
    char buf[768];
    // The tick is printed as seconds and thousandsths, 12345 as 12.345, followed by the distance
    // from the previous message.
    snprintf(buf, sizeof buf, "[%s]\t(%u.%03u, +%u)\t %s: %s \t(in %s line #%d)\n", names[level], t / 1000, t % 1000,
             t - g_log_last, func ? func : "", msg, base, line);
    g_log_last = t;
    if (g_log_cb)
        g_log_cb(buf);
}

// ---- start ------------------------------------------------------------------------------------

void lv_init(void)
{
    if (g_inited)
        return;
    // A second call has no effect until lv_deinit clears the flag, so the animation timer is not
    // created twice.
    g_inited = true;
    g_anim_timer = lv_timer_create(anim_timer_cb, LV_DISP_DEF_REFR_PERIOD, nullptr);
    fs_stdio_init();
    lv_png_init();
}

bool lv_is_initialized(void) { return g_inited; }

void lv_deinit(void)
{
    // This loop and the two below end because each call takes its last element out of the list.
    // For displays that depends on lv_disp_remove shrinking disps().
    while (!disps().empty())
        lv_disp_remove(disps().back());
    while (!g_indevs.empty())
        lv_indev_delete(g_indevs.back());
    while (!g_groups.empty())
        lv_group_del(g_groups.back());
    lv_anim_del_all();
    // Frees the timers that are left, the animation timer among them. lv_timer_del would erase
    // from the vector during this loop, so they are deleted directly.
    for (lv_timer_t *t : g_timers)
        delete t;
    g_timers.clear();
    g_anim_timer = nullptr;
    // Only the pointers are dropped, as drivers belong to whoever registered them. lv_init
    // registers the built-in one again.
    g_fs_drvs.clear();
    lv_img_cache_invalidate_src(nullptr);
    g_tick = 0;
    g_inited = false;
}

} // extern "C"
