// The platform clock: real time scaled by a speed factor.
//
// Platform time runs from an anchor: platform = anchor_plat + (real - anchor_real)
// * speed. Changing the speed moves the anchor to "now", so platform time stays
// continuous and monotonic across changes. Wall time is the system's wall clock
// plus what the platform clock has gained on the real one, so it follows the
// system clock when that is set (the RTC time thread) and equals it at speed 1.
#include "kz_root.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

struct Clock {
    std::mutex mu;
    bool init = false;
    double speed = 1.0;
    int64_t anchor_real_ns = 0;  // CLOCK_MONOTONIC
    int64_t anchor_mono_ns = 0;  // platform monotonic at the anchor
};

Clock &clk()
{
    static Clock c;
    return c;
}

int64_t real_mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t real_wall_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double env_speed()
{
    const char *e = getenv("KZ_CLOCK_SPEED");
    if (!e || !*e)
        return 1.0;
    char *end = nullptr;
    double v = strtod(e, &end);
    if (end == e || !std::isfinite(v) || v <= 0.0)
        return 1.0;
    return v;
}

// Caller holds c.mu.
void ensure_init(Clock &c)
{
    if (c.init)
        return;
    c.speed = env_speed();
    c.anchor_real_ns = real_mono_ns();
    c.anchor_mono_ns = c.anchor_real_ns;
    c.init = true;
}

void now_ns(int64_t *mono, int64_t *wall)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    ensure_init(c);
    int64_t real = real_mono_ns();
    int64_t plat = c.anchor_mono_ns + int64_t(double(real - c.anchor_real_ns) * c.speed);
    if (mono)
        *mono = plat;
    if (wall)
        *wall = real_wall_ns() + (plat - real);
}

} // namespace

extern "C" {

uint64_t kz_clock_ms(void)
{
    int64_t m;
    now_ns(&m, nullptr);
    return uint64_t(m / 1000000);
}

uint64_t kz_clock_us(void)
{
    int64_t m;
    now_ns(&m, nullptr);
    return uint64_t(m / 1000);
}

int64_t kz_clock_wall_s(void)
{
    int64_t w;
    now_ns(nullptr, &w);
    return w / 1000000000LL;
}

int64_t kz_clock_wall_us(void)
{
    int64_t w;
    now_ns(nullptr, &w);
    return w / 1000;
}

void kz_clock_set_speed(double factor)
{
    if (!std::isfinite(factor) || factor <= 0.0)
        return;
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    ensure_init(c);
    int64_t real = real_mono_ns();
    double d = double(real - c.anchor_real_ns) * c.speed;
    c.anchor_mono_ns += int64_t(d);
    c.anchor_real_ns = real;
    c.speed = factor;
}

double kz_clock_speed(void)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    ensure_init(c);
    return c.speed;
}

uint64_t kz_clock_real_ns(uint64_t platform_us)
{
    double ns = double(platform_us) * 1000.0 / kz_clock_speed();
    if (ns >= 9.2e18)
        return UINT64_MAX / 2;
    return uint64_t(ns);
}

void kz_clock_sleep_us(uint64_t us)
{
    if (us == 0)
        return;
    struct timespec ts = kz_timespec_of_ns(kz_clock_real_ns(us));
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // extern "C"
