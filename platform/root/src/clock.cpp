// The platform clock: real time scaled by a speed factor, or, for tests, a
// manual clock that moves only when it is told to.
//
// Platform time runs from an anchor: platform = anchor_plat + (real - anchor_real)
// * speed. Changing the speed moves the anchor to "now", so platform time stays
// continuous and monotonic across changes. Wall time is the system's wall clock
// plus what the platform clock has gained on the real one, so it follows the
// system clock when that is set (the RTC time thread) and equals it at speed 1.
//
// In manual mode platform time stands still at a value of its own and wall
// time moves with it; both go on from where they stand when the clock runs
// again. Sleepers wait on the clock's condition and wake when an advance (or
// the return to running time) takes the clock past their deadline.
//
// A program started with KZ_CLOCK_PUMP=<file> (a test's program whose peer
// is another process) starts in manual mode with a thread of its own that
// moves the clock to the end of each sleep; its other timed waits, those
// for the peer, end when the peer answers. Once <file> exists the clock
// runs from where it stands (a test lets a time-out pass).
#include "kz_root.h"
#include "kz_clock_set.h"
#include "kz_clock_testing.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "internal.h"

namespace {

// How long a timed wait blocks in manual mode before it looks at the clock again.
constexpr int64_t kManualSliceNs = 2000000;
// How often the pump of KZ_CLOCK_PUMP looks for sleepers, and for its file.
constexpr int64_t kPumpPeriodNs = 100000;
constexpr int kPumpLooksPerFileCheck = 10;
// Longest single wait of a sleeper: it looks at the clock again after that.
constexpr int64_t kLongestWaitNs = 3600LL * 1000000000LL;

struct Clock {
    std::mutex mu;
    std::condition_variable changed; // advanced, or its speed or mode changed
    bool init = false;
    double speed = 1.0;
    int64_t anchor_real_ns = 0; // CLOCK_MONOTONIC
    int64_t anchor_mono_ns = 0; // platform monotonic at the anchor
    int64_t gain_ns = 0;        // wall time minus the system's at the anchor
    bool manual = false;
    int64_t manual_mono_ns = 0;   // platform monotonic while manual
    int64_t manual_wall_off = 0;  // wall minus platform monotonic while manual
    int sleepers = 0;             // threads in kz_clock_sleep_us
    uint64_t sleeps = 0;          // sleeps begun, ever
    std::multiset<int64_t> deadlines; // of the sleepers (platform ns)
};

void fork_prepare();
void fork_parent();
void fork_child();

Clock &clk()
{
    // Never destroyed: a thread still asleep here while the process exits
    // (one its program never stopped) would otherwise block the exit for
    // good, as destroying a condition variable waits for its waiters.
    static Clock *c = [] {
        Clock *clock = new Clock;
        pthread_atfork(fork_prepare, fork_parent, fork_child);
        return clock;
    }();
    return *c;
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

void pump_loop(std::string file);

// Caller holds c.mu.
void ensure_init(Clock &c)
{
    if (c.init)
        return;
    c.speed = env_speed();
    c.anchor_real_ns = real_mono_ns();
    c.anchor_mono_ns = c.anchor_real_ns;
    c.init = true;
    const char *pump = getenv("KZ_CLOCK_PUMP");
    if (pump && *pump) {
        c.manual = true;
        c.manual_mono_ns = c.anchor_mono_ns;
        c.manual_wall_off = real_wall_ns() - c.anchor_real_ns;
        std::thread(pump_loop, std::string(pump)).detach();
    }
}

// Caller holds c.mu.
void now_locked(Clock &c, int64_t *mono, int64_t *wall)
{
    ensure_init(c);
    if (c.manual) {
        if (mono)
            *mono = c.manual_mono_ns;
        if (wall)
            *wall = c.manual_mono_ns + c.manual_wall_off;
        return;
    }
    int64_t real = real_mono_ns();
    int64_t plat = c.anchor_mono_ns + int64_t(double(real - c.anchor_real_ns) * c.speed);
    if (mono)
        *mono = plat;
    if (wall)
        *wall = real_wall_ns() + c.gain_ns + (plat - c.anchor_mono_ns) - (real - c.anchor_real_ns);
}

// Runs the clock on from platform time `plat` and wall time `wall`, now.
// Caller holds c.mu.
void run_from(Clock &c, int64_t plat, int64_t wall)
{
    c.anchor_real_ns = real_mono_ns();
    c.anchor_mono_ns = plat;
    c.gain_ns = wall - real_wall_ns();
    c.manual = false;
}

void now_ns(int64_t *mono, int64_t *wall)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    now_locked(c, mono, wall);
}

// Real nanoseconds that `platform_ns` take at the present speed (at speed 1
// in manual mode). Caller holds c.mu.
int64_t real_span_locked(const Clock &c, int64_t platform_ns)
{
    double ns = double(platform_ns) / (c.manual ? 1.0 : c.speed);
    if (ns >= 9.2e18)
        return INT64_MAX / 2;
    return int64_t(ns);
}

// Around fork() the clock is held, so that the child never finds it locked
// by a thread it does not have. A child of a manual clock runs on from where
// the clock stands: nothing can advance it there.
void fork_prepare() { clk().mu.lock(); }
void fork_parent() { clk().mu.unlock(); }
void fork_child()
{
    Clock &c = clk();
    if (c.manual)
        run_from(c, c.manual_mono_ns, c.manual_mono_ns + c.manual_wall_off);
    // The parent's sleepers did not come along.
    c.sleepers = 0;
    c.deadlines.clear();
    c.mu.unlock();
}

uint64_t add_sat(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The pump of KZ_CLOCK_PUMP: while the clock is manual and nobody else
// moved it out of that mode, it moves the clock to the first sleeper's
// deadline whenever a thread sleeps, until `file` exists.
void pump_loop(std::string file)
{
    Clock &c = clk();
    for (int look = 0;; look++) {
        if (look % kPumpLooksPerFileCheck == 0 && access(file.c_str(), F_OK) == 0) {
            {
                std::lock_guard<std::mutex> g(c.mu);
                if (c.manual)
                    run_from(c, c.manual_mono_ns, c.manual_mono_ns + c.manual_wall_off);
            }
            c.changed.notify_all();
            return;
        }
        bool moved = false;
        {
            std::lock_guard<std::mutex> g(c.mu);
            if (!c.manual)
                return;
            if (!c.deadlines.empty() && *c.deadlines.begin() > c.manual_mono_ns) {
                c.manual_mono_ns = *c.deadlines.begin();
                moved = true;
            }
        }
        if (moved)
            c.changed.notify_all();
        std::this_thread::sleep_for(std::chrono::nanoseconds(kPumpPeriodNs));
    }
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
    {
        std::lock_guard<std::mutex> g(c.mu);
        int64_t plat, wall;
        now_locked(c, &plat, &wall);
        run_from(c, plat, wall);
        c.speed = factor;
    }
    c.changed.notify_all();
}

double kz_clock_speed(void)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    ensure_init(c);
    return c.speed;
}

void kz_clock_set_manual(uint64_t mono_us)
{
    Clock &c = clk();
    {
        std::lock_guard<std::mutex> g(c.mu);
        int64_t plat, wall;
        now_locked(c, &plat, &wall);
        if (mono_us == 0)
            c.manual_mono_ns = plat;
        else
            c.manual_mono_ns = mono_us >= uint64_t(INT64_MAX / 1000) ? INT64_MAX : int64_t(mono_us) * 1000;
        c.manual_wall_off = wall - c.manual_mono_ns;
        c.manual = true;
    }
    c.changed.notify_all();
}

int kz_clock_is_manual(void)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    ensure_init(c); // KZ_CLOCK_PUMP decides the mode at the start
    return c.manual ? 1 : 0;
}

void kz_clock_advance_us(uint64_t us)
{
    Clock &c = clk();
    {
        std::lock_guard<std::mutex> g(c.mu);
        ensure_init(c);
        if (!c.manual)
            return;
        int64_t room = INT64_MAX - c.manual_mono_ns;
        int64_t ns = us > uint64_t(room / 1000) ? room : int64_t(us) * 1000;
        c.manual_mono_ns += ns;
    }
    c.changed.notify_all();
}

uint64_t kz_clock_real_ns(uint64_t platform_us)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    ensure_init(c);
    if (platform_us >= uint64_t(INT64_MAX / 1000))
        return UINT64_MAX / 2;
    return uint64_t(real_span_locked(c, int64_t(platform_us) * 1000));
}

uint64_t kz_clock_deadline_us(uint64_t us) { return add_sat(kz_clock_us(), us); }

uint64_t kz_clock_wait_ns(uint64_t deadline_us)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    int64_t mono;
    now_locked(c, &mono, nullptr);
    uint64_t now_us = uint64_t(mono / 1000);
    if (now_us >= deadline_us)
        return 0;
    uint64_t left_us = deadline_us - now_us;
    int64_t ns = left_us >= uint64_t(INT64_MAX / 1000) ? INT64_MAX / 2
                                                        : real_span_locked(c, int64_t(left_us) * 1000);
    if (c.manual && ns > kManualSliceNs)
        ns = kManualSliceNs;
    return ns > 0 ? uint64_t(ns) : 1;
}

void kz_clock_sleep_us(uint64_t us)
{
    if (us == 0)
        return;
    Clock &c = clk();
    std::unique_lock<std::mutex> lk(c.mu);
    int64_t mono;
    now_locked(c, &mono, nullptr);
    int64_t room = INT64_MAX - mono;
    int64_t deadline = mono + (us > uint64_t(room / 1000) ? room : int64_t(us) * 1000);
    ++c.sleepers;
    ++c.sleeps;
    const auto mine = c.deadlines.insert(deadline);
    for (;;) {
        now_locked(c, &mono, nullptr);
        if (mono >= deadline)
            break;
        if (c.manual) {
            c.changed.wait(lk);
        } else {
            int64_t ns = real_span_locked(c, deadline - mono);
            if (ns > kLongestWaitNs)
                ns = kLongestWaitNs;
            if (ns < 1)
                ns = 1;
            c.changed.wait_for(lk, std::chrono::nanoseconds(ns));
        }
    }
    c.deadlines.erase(mine);
    --c.sleepers;
}

int kz_clock_sleepers(void)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    return c.sleepers;
}

uint64_t kz_clock_sleeps(void)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    return c.sleeps;
}

uint64_t kz_clock_next_wake_us(void)
{
    Clock &c = clk();
    std::lock_guard<std::mutex> g(c.mu);
    if (c.deadlines.empty())
        return 0;
    const int64_t ns = *c.deadlines.begin();
    return uint64_t(ns / 1000 + (ns % 1000 ? 1 : 0));
}

namespace {

std::string refused_file() { return kzroot::root_string() + "/.host/clock_refused"; }

} // namespace

int kz_clock_set_wall_s(int64_t sec)
{
    if (kz_root()[0] == '\0') {
        // The device: the system clock itself; wall time follows it.
        struct timeval tv;
        if (sizeof(time_t) < sizeof(int64_t) && (sec > INT32_MAX || sec < INT32_MIN)) {
            errno = EOVERFLOW;
            return -1;
        }
        tv.tv_sec = time_t(sec);
        tv.tv_usec = 0;
        return settimeofday(&tv, nullptr);
    }
    kz_record("clock: settimeofday %lld", static_cast<long long>(sec));
    if (access(refused_file().c_str(), F_OK) == 0) {
        KZR_LOGD("clock set refused on this host: %lld", static_cast<long long>(sec));
        errno = EPERM;
        return -1;
    }
    Clock &c = clk();
    {
        std::lock_guard<std::mutex> g(c.mu);
        int64_t wall;
        now_locked(c, nullptr, &wall);
        int64_t delta = sec * 1000000000LL - wall;
        if (c.manual)
            c.manual_wall_off += delta;
        else
            c.gain_ns += delta;
    }
    c.changed.notify_all();
    return 0;
}

int kz_clock_set_refused(int on)
{
    if (kz_root()[0] == '\0') {
        errno = EPERM;
        return -1;
    }
    std::string f = refused_file();
    if (!on)
        return unlink(f.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    if (!kzroot::mkdirs(kzroot::root_string() + "/.host"))
        return -1;
    int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

} // extern "C"
