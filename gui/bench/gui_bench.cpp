// kz_gui_bench: a full redraw of a widget screen beside a plain copy of the
// panel's pixels; the idle CPU time of the main loop beside a loop that
// sleeps 1 microsecond per pass. Prints both as ratios.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "demo_screens.h"
#include "ipc_connect.h"
#include "kz_common.h"
#include "ui_control.h"

namespace {

double cpu_seconds()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class F> double per_run_us(F f, int n)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
}

} // namespace

int main()
{
    char tmpl[] = "/tmp/kzbench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    setenv("KZ_ROOT", tmpl, 1);
    kz_root_reload();
    demo::install_assets();
    demo::start();
    init_msgqueue();

    // full redraw of the table screen against copying the panel's pixels once
    demo::show("table");
    double redraw = per_run_us(
        [] {
            lv_obj_invalidate(lv_scr_act());
            lv_refr_now(nullptr);
        },
        50);
    std::vector<uint32_t> a(376 * 960, 0x12345678), b(376 * 960);
    double copy = per_run_us(
        [&] {
            memcpy(b.data(), a.data(), a.size() * 4);
            a[b[7] & 1023] ^= 1;
        },
        500);

    // idle CPU: the loop waiting for timers or messages, and the 1 us sleep loop
    const double secs = 2.0;
    double c0 = cpu_seconds();
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        uint32_t wait = ui_loop_pass();
        if (wait)
            msgqueue_wait(wait);
    }
    double loop_cpu = cpu_seconds() - c0;
    c0 = cpu_seconds();
    end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        proc_postmsg();
        usleep(1);
    }
    double spin_cpu = cpu_seconds() - c0;

    printf("%-44s %12s %12s %8s\n", "figure", "this", "peer", "ratio");
    printf("%-44s %10.1fus %10.1fus %8.2f\n", "full redraw 960x376 / plain panel copy", redraw, copy, redraw / copy);
    printf("%-44s %11.3fs %11.3fs %8.3f\n", "idle loop CPU per 2 s / 1 us sleep loop", loop_cpu, spin_cpu,
           loop_cpu / (spin_cpu > 0 ? spin_cpu : 1e-9));
    // The rows of the `make bench` table (scripts/bench-table).
    printf("@row|GUI full redraw 960x376|%.1f|plain panel copy|%.1f|us|lower|%.3f\n", redraw, copy, redraw / copy);
    printf("@row|GUI idle loop CPU per 2 s|%.3f|1 us sleep loop|%.3f|s|lower|%.3f\n", loop_cpu, spin_cpu,
           loop_cpu / (spin_cpu > 0 ? spin_cpu : 1e-9));
    deinit_msgqueue();
    std::string cmd = std::string("rm -rf '") + tmpl + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
