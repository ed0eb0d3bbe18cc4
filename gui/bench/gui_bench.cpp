// kz_gui_bench: a full redraw of a widget screen beside a plain copy of the
// panel's pixels; the idle CPU time of the main loop beside a loop that
// sleeps 1 microsecond per pass; the same for the home screen with every
// status icon and the tip box, and its clock tick; the system settings list
// redrawn whole and after one focus step; an album list page of three
// first-frame thumbnails of 1920 x 1080 and 3840 x 2160 recordings beside
// ffmpeg's own first frame of the same files. Prints all as ratios.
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
#include "kz_test_inputs.h"
#include "ui_album.h"
#include "ui_control.h"
#include "ui_home.h"
#include "ui_screens.h"
#include "ui_setting.h"

namespace {

double cpu_seconds()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The idle loop's CPU over `secs` beside the loop that sleeps 1 us per pass.
void idle_cpu(double secs, double *loop_cpu, double *spin_cpu);

template <class F> double per_run_us(F f, int n)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
}

void idle_cpu(double secs, double *loop_cpu, double *spin_cpu)
{
    double c0 = cpu_seconds();
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        uint32_t wait = ui_loop_pass();
        if (wait)
            msgqueue_wait(wait);
    }
    *loop_cpu = cpu_seconds() - c0;
    c0 = cpu_seconds();
    end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        proc_postmsg();
        usleep(1);
    }
    *spin_cpu = cpu_seconds() - c0;
}

struct ListPage {
    const char *size;
    double album_us = 0, ffmpeg_us = 0;
};

// Three recordings of the size on the card, their list page shown by the
// album (three first-frame decodes) beside ffmpeg making the same first
// frames at 300 x 200 BGRA.
bool list_page(const std::string &root, ListPage *r)
{
    std::string reply = "{\"Sum\":3,\"Type\":\"Video\",\"Page\":1,\"List\":[";
    std::vector<std::string> files;
    std::string dir = root + "/mnt/sd/NORMAL/F";
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
        return false;
    for (int k = 0; k < 3; ++k) {
        char name[96];
        snprintf(name, sizeof name, "/mnt/sd/NORMAL/F/NO20240101-1200%02d-%06d%s.mp4", k, k, r->size);
        std::string host = root + name;
        if (!kztest::ffmpegInput(std::string("-f lavfi -i testsrc2=size=") + r->size +
                                     ":rate=25 -t 2 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p",
                                 host))
            return false;
        files.push_back(host);
        reply += std::string(k ? "," : "") + "{\"FileName\":\"" + name + "\",\"FileDele\":\"" + name +
                 "\",\"FileType\":\"front\",\"FileTime\":" + std::to_string(1704110400 + k) + "}";
    }
    reply += "]}";
    const int runs = 5;
    r->album_us = per_run_us([&] { dispaly_thumbnail_list(reply.c_str(), uint32_t(reply.size())); }, runs);
    for (int i = 0; i < 3; ++i)
        if (lv_img_get_src(ui_album_part(("thumb" + std::to_string(i)).c_str())) != ui_album_thumb_dsc(i))
            return false;
    bool ok = true;
    r->ffmpeg_us = per_run_us(
        [&] {
            for (auto &f : files)
                ok = ok && system(("ffmpeg -nostdin -v error -i '" + f +
                                   "' -frames:v 1 -s 300x200 -pix_fmt bgra -f rawvideo - > /dev/null")
                                      .c_str()) == 0;
        },
        runs);
    return ok;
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
    double loop_cpu = 0, spin_cpu = 0;
    idle_cpu(secs, &loop_cpu, &spin_cpu);

    // the home screen with every status icon and the tip box
    ui_home_widget();
    home_show();
    home_filming_state(1);
    home_wifi_status_update(1);
    home_gps_locating();
    home_speed_limit(1);
    parking_open();
    home_camera_backup_connect(); // the rear icon, the microphone icon and a tip
    lv_obj_t *temp = home_part("temp");
    lv_obj_clear_flag(temp, LV_OBJ_FLAG_HIDDEN);
    lv_obj_invalidate(lv_scr_act());
    lv_refr_now(nullptr);
    double home_redraw = per_run_us(
        [] {
            lv_obj_invalidate(lv_scr_act());
            lv_refr_now(nullptr);
        },
        50);
    // the clock tick: a new text on the clock label, drawn
    lv_obj_t *clock = home_part("clock");
    int tick = 0;
    double clock_redraw = per_run_us(
        [&] {
            lv_label_set_text_fmt(clock, "2026-12-17 08:%02d:%02d", (tick / 60) % 60, tick % 60);
            ++tick;
            lv_refr_now(nullptr);
        },
        200);
    double home_loop_cpu = 0, home_spin_cpu = 0;
    idle_cpu(secs, &home_loop_cpu, &home_spin_cpu);

    // the system settings list: a full redraw, and a focus step with its drawing
    ui_setting_widget();
    setting_system_langue_update(0);
    setting_system_show();
    lv_refr_now(nullptr);
    double list_redraw = per_run_us(
        [] {
            lv_obj_invalidate(lv_scr_act());
            lv_refr_now(nullptr);
        },
        50);
    lv_group_t *rows = lv_obj_get_group(lv_obj_get_child(ui_setting_part("system_table"), 0));
    double list_step = per_run_us(
        [&] {
            lv_group_focus_next(rows);
            lv_refr_now(nullptr);
        },
        100);
    // the album's list page of three first-frame thumbnails
    ui_album_widget();
    album_show();
    ListPage pages[] = {{"1920x1080"}, {"3840x2160"}};
    for (auto &pg : pages)
        if (!list_page(tmpl, &pg)) {
            fprintf(stderr, "kz_gui_bench: the %s list page failed\n", pg.size);
            return 1;
        }

    printf("%-44s %12s %12s %8s\n", "figure", "this", "peer", "ratio");
    printf("%-44s %10.1fus %10.1fus %8.2f\n", "full redraw 960x376 / plain panel copy", redraw, copy, redraw / copy);
    printf("%-44s %11.3fs %11.3fs %8.3f\n", "idle loop CPU per 2 s / 1 us sleep loop", loop_cpu, spin_cpu,
           loop_cpu / (spin_cpu > 0 ? spin_cpu : 1e-9));
    printf("%-44s %10.1fus %10.1fus %8.2f\n", "home full redraw / plain panel copy", home_redraw, copy,
           home_redraw / copy);
    printf("%-44s %10.1fus %10.1fus %8.2f\n", "home clock tick redraw / plain panel copy", clock_redraw, copy,
           clock_redraw / copy);
    printf("%-44s %11.3fs %11.3fs %8.3f\n", "home idle loop CPU per 2 s / 1 us sleep loop", home_loop_cpu,
           home_spin_cpu, home_loop_cpu / (home_spin_cpu > 0 ? home_spin_cpu : 1e-9));
    printf("%-44s %10.1fus %10.1fus %8.2f\n", "settings list full redraw / plain panel copy", list_redraw, copy,
           list_redraw / copy);
    printf("%-44s %10.1fus %10.1fus %8.2f\n", "settings list focus step / plain panel copy", list_step, copy,
           list_step / copy);
    // The rows of the `make bench` table (scripts/bench-table).
    printf("@row|GUI full redraw 960x376|%.1f|plain panel copy|%.1f|us|lower|%.3f\n", redraw, copy, redraw / copy);
    printf("@row|GUI idle loop CPU per 2 s|%.3f|1 us sleep loop|%.3f|s|lower|%.3f\n", loop_cpu, spin_cpu,
           loop_cpu / (spin_cpu > 0 ? spin_cpu : 1e-9));
    printf("@row|GUI home full redraw|%.1f|plain panel copy|%.1f|us|lower|%.3f\n", home_redraw, copy,
           home_redraw / copy);
    printf("@row|GUI home clock tick redraw|%.1f|plain panel copy|%.1f|us|lower|%.3f\n", clock_redraw, copy,
           clock_redraw / copy);
    printf("@row|GUI home idle loop CPU per 2 s|%.3f|1 us sleep loop|%.3f|s|lower|%.3f\n", home_loop_cpu,
           home_spin_cpu, home_loop_cpu / (home_spin_cpu > 0 ? home_spin_cpu : 1e-9));
    printf("@row|GUI settings list full redraw|%.1f|plain panel copy|%.1f|us|lower|%.3f\n", list_redraw, copy,
           list_redraw / copy);
    printf("@row|GUI settings list focus step|%.1f|plain panel copy|%.1f|us|lower|%.3f\n", list_step, copy,
           list_step / copy);
    for (auto &pg : pages) {
        std::string fig = std::string("album list page of three ") + pg.size + " / ffmpeg";
        printf("%-44s %10.1fms %10.1fms %8.2f\n", fig.c_str(), pg.album_us / 1000, pg.ffmpeg_us / 1000,
               pg.album_us / pg.ffmpeg_us);
        printf("@row|GUI album list page, three %s first frames|%.1f|ffmpeg -frames:v 1 -s 300x200 x3|%.1f|ms|lower|"
               "%.3f\n",
               pg.size, pg.album_us / 1000, pg.ffmpeg_us / 1000, pg.album_us / pg.ffmpeg_us);
    }
    ui_album_del();
    deinit_msgqueue();
    std::string cmd = std::string("rm -rf '") + tmpl + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
