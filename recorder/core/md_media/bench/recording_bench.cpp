// Recording cost: CPU time per recorded second of the whole front pipeline
// (simulated camera, image processing, the H.265 main and H.264 sub-stream
// encoders, microphone and AAC encoder, tapes, MP4 muxer and asynchronous
// writers onto the card) at the `make run` settings, measured on kz_dashcam
// itself under a root laid out as `make run` lays it out, with the storage
// peer and the interface program running (as scripts/run starts it; the
// interface peer when the program is not built), pinned to two cores (the
// device has two); beside
// ffmpeg, pinned the same way, encoding the same test pattern at the same
// sizes and rate with the same encoder settings (x265 / x264 ultrafast,
// zero latency, no B-frames, the configured bit rates and GOP) and AAC into
// MP4 files on the same disk.
//
// The recorder's CPU time is read from /proc over its first three loop
// files (from the first one's start to the fourth's, at real-time speed),
// per thread too (where the time goes); ffmpeg's is that of the child for
// kMeasureSecs of pictures. "Keeps real time": the pictures those three
// files of each stream hold per minute of their time span, beside the
// camera's 30 a second; a pipeline that drops pictures records fewer, so the
// cost per recorded picture is printed too. Where the time goes: the
// recorder's threads by CPU and, where `perf` can sample here, the
// functions a 20-s profile of the recorder taken after the measurement
// finds most often.
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kz_bench_util.h"
#include "kz_test.h"
#include "kz_velarn_testing.h"

namespace {

constexpr int kMeasureSecs = 60;   // of ffmpeg's encoding
constexpr size_t kMeasuredFiles = 3; // the recorder's loop files measured
constexpr int kLoopSecs = 60;        // each, as `make run` configures them
constexpr double kCameraFps = 30; // every stream
const std::string kBin = std::string(KZ_BINARY_DIR) + "/bin/";

std::vector<std::string> mp4s(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".mp4") == 0)
                names.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// User + system CPU seconds of a running process.
double procCpu(pid_t pid)
{
    std::string stat = kztest::readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // fields after the name: state(3) ... utime(14) stime(15)
    unsigned long long ut = 0, st = 0;
    const char *p = stat.c_str() + close + 2;
    int field = 3;
    while (*p && field < 14) {
        if (*p++ == ' ')
            ++field;
    }
    if (sscanf(p, "%llu %llu", &ut, &st) != 2)
        return -1;
    return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

// User + system CPU seconds of each thread of a running process, by name.
std::map<std::string, double> threadCpu(pid_t pid)
{
    std::map<std::string, double> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string stat = kztest::readFile(dir + "/" + e->d_name + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        unsigned long long ut = 0, st = 0;
        const char *p = stat.c_str() + close + 2;
        for (int field = 3; *p && field < 14;)
            if (*p++ == ' ')
                ++field;
        if (sscanf(p, "%llu %llu", &ut, &st) == 2)
            out[stat.substr(open + 1, close - open - 1)] += double(ut + st) / double(sysconf(_SC_CLK_TCK));
    }
    closedir(d);
    return out;
}

// Pins this process, and so the programs it starts, to the first two of the
// cores it may use; false when it has fewer.
bool pinTwoCores(cpu_set_t *before)
{
    if (sched_getaffinity(0, sizeof *before, before) != 0)
        return false;
    cpu_set_t two;
    CPU_ZERO(&two);
    int n = 0;
    for (int c = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET(c, before)) {
            CPU_SET(c, &two);
            ++n;
        }
    return n == 2 && sched_setaffinity(0, sizeof two, &two) == 0;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

struct PipelineRun {
    double cpuPerSec = -1;
    double uiPerSec = -1;  // the interface program's CPU, beside the recorder
    std::string ui;        // which interface ran
    std::string profile;   // the profile's top entries, when perf ran
    double fps = -1, nominalFps = -1;
    double mainPerMin = -1, subPerMin = -1; // pictures kept per minute of the files
    std::vector<std::pair<double, std::string>> threads; // CPU s per s, by thread name
    std::string why;                                     // what stopped it, when it did not run
};

// Pictures per minute of the measured loop files of one stream: their
// packets over the sum of their durations.
double perMinute(const std::string &dir)
{
    long long frames = 0;
    double secs = 0;
    std::vector<std::string> files = mp4s(dir);
    if (files.size() > kMeasuredFiles)
        files.resize(kMeasuredFiles);
    for (const std::string &f : files) {
        std::string out = kztest::run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                      "stream=nb_read_packets,duration -of csv=p=0 '" + f + "' 2>/dev/null");
        double d = 0;
        long long n = 0;
        if (sscanf(out.c_str(), "%lf,%lld", &d, &n) == 2 && d > 1) {
            frames += n;
            secs += d;
        }
    }
    return secs > 0 ? 60.0 * double(frames) / secs : -1;
}

// The functions a 20-s profile of the running recorder samples most (by
// thread, library and function), when perf can record here; empty else.
std::string profile(pid_t pid, const std::string &data)
{
    int st = 0;
    kztest::run("perf record -q -F 499 -p " + std::to_string(pid) + " -o '" + data +
                    "' -- sleep 20 > /dev/null 2>&1",
                &st);
    if (st != 0)
        return "";
    std::string top = kztest::run("perf report -q -i '" + data +
                                  "' --no-children --sort comm,dso,sym 2>/dev/null | grep '%' 2>/dev/null | head -15");
    std::string out;
    size_t o = 0;
    while (o < top.size()) {
        size_t e = top.find('\n', o);
        if (e == std::string::npos)
            e = top.size();
        std::string line = top.substr(o, e - o);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty())
            out += "  " + line.substr(0, 120) + "\n";
        o = e + 1;
    }
    return out;
}

PipelineRun runPipeline()
{
    PipelineRun r;
    kztest::TempRoot root;
    int status = 0;
    kztest::run(std::string("'") + KZ_SOURCE_DIR + "/scripts/layout-root' '" + KZ_BINARY_DIR + "' '" + root.dir() +
                    "' > /dev/null 2>&1",
                &status);
    const std::string bin = root.path("/opt/dashcam/bin");
    if (status != 0 || chdir(bin.c_str()) != 0) {
        fprintf(stderr, "recording_bench: cannot lay out %s\n", root.dir().c_str());
        r.why = "the root could not be laid out";
        return r;
    }
    setenv("KZ_MD_CONFIG_SETTINGS", (bin + "/md_config_settings.json").c_str(), 1);
    pid_t rec = kztest::startProgramTo(kBin + "kz_dashcam", root.path("/out.txt"));
    // The interface as scripts/run starts it: once the recorder's display
    // set the framebuffer's geometry (the peer when it is not built).
    pid_t ui = -1;
    struct stat gst;
    if (stat((kBin + "kz_dashcam_gui").c_str(), &gst) == 0) {
        const std::string logPath = root.path("/tmp/kz_dashcam.log");
        bool fb = kztest::waitUntil(
            [&] {
                std::string l = kztest::readFile(logPath);
                return l.find("Initialize frame buffer") != std::string::npos ||
                       l.find("Graphic Layer is not enabled") != std::string::npos;
            },
            20000);
        if (fb) {
            ui = kztest::startProgramTo(kBin + "kz_dashcam_gui", root.path("/ui.txt"));
            r.ui = "the interface program";
        }
    }
    if (ui < 0) {
        ui = kztest::startProgramTo(kBin + "kz_ui_peer", root.path("/ui.txt"));
        r.ui = "the interface peer";
    }
    const std::string front = root.path("/mnt/sd/NORMAL/F");
    bool started = kztest::waitUntil(
        [&] {
            std::vector<std::string> f = mp4s(front);
            struct stat st;
            return !f.empty() && stat(f[0].c_str(), &st) == 0 && st.st_size > 0;
        },
        180000);
    // The span of three whole loop files: from the first file's start to
    // the fourth's, with the interface running; the profile comes after
    // it, so that perf's own work is not in the figures.
    if (started) {
        double c0 = procCpu(rec), u0 = procCpu(ui);
        std::map<std::string, double> t0 = threadCpu(rec);
        auto from = std::chrono::steady_clock::now();
        bool three = kztest::waitUntil([&] { return mp4s(front).size() > kMeasuredFiles; },
                                       (kMeasuredFiles + 2) * kLoopSecs * 1000);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        double c1 = procCpu(rec), u1 = procCpu(ui);
        std::map<std::string, double> t1 = threadCpu(rec);
        if (!three) {
            fprintf(stderr, "recording_bench: %zu loop files in %.0f s\n", mp4s(front).size(), secs);
            r.why = "fewer than " + std::to_string(kMeasuredFiles + 1) + " loop files";
        }
        if (c0 >= 0 && c1 >= 0 && secs > 0)
            r.cpuPerSec = (c1 - c0) / secs;
        if (u0 >= 0 && u1 >= 0 && secs > 0)
            r.uiPerSec = (u1 - u0) / secs;
        for (const auto &t : t1) {
            auto was = t0.find(t.first);
            double used = t.second - (was == t0.end() ? 0 : was->second);
            if (used > 0 && secs > 0)
                r.threads.emplace_back(used / secs, t.first);
        }
        std::sort(r.threads.rbegin(), r.threads.rend());
        r.profile = profile(rec, root.path("/perf.data"));
    } else {
        fprintf(stderr, "recording_bench: no recording within 180 s (%s)\n", root.dir().c_str());
        r.why = "no recording within 180 s";
    }
    stop(rec);
    stop(ui);
    unsetenv("KZ_MD_CONFIG_SETTINGS");
    if (chdir("/") != 0) {
    }

    // Pictures per second of the main stream's files: their own pictures
    // over their own durations, so a pipeline can never show more than the
    // rate its time stamps carry.
    for (const std::string &f : mp4s(front)) {
        int num = 0, den = 0;
        std::string rate = kztest::run("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate "
                                       "-of default=nw=1:nk=1 '" + f + "'");
        if (sscanf(rate.c_str(), "%d/%d", &num, &den) == 2 && den > 0) {
            r.nominalFps = double(num) / den;
            break;
        }
    }
    r.mainPerMin = perMinute(front);
    r.subPerMin = perMinute(root.path("/mnt/sd/NORMAL/.s_F"));
    if (r.mainPerMin > 0)
        r.fps = r.mainPerMin / 60;
    return r;
}

// The recorder's two front streams as `make run` configures them (the
// media configuration's "venc" instances 0 and 1) and as the encoder
// stand-in hands them to x265 and x264.
struct StreamCfg {
    uint32_t width, height, fps, gop, kbps, minQp, maxQp, minIQp, maxIQp;
    int32_t iQpDelta;
};
constexpr StreamCfg kMain = {1920, 1080, 30, 30, 12288, 10, 48, 10, 46, -2}; // H.265 CBR
constexpr StreamCfg kSub = {960, 540, 30, 30, 1024, 18, 50, 16, 48, -2};     // H.264 VBR

std::string num(double v)
{
    char b[32];
    snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// ffmpeg encoding the same pattern (the simulated sensor's moving picture,
// drawn here and handed over as raw NV12 at the camera's rate) with the
// recorder's settings: sizes, rate, GOP, codecs, rate control and bit rates,
// x265's pool as large as the CPUs it may use, as the recorder's: CPU
// seconds of ffmpeg per second of pictures.
double runFfmpeg(int poolThreads)
{
    kztest::TempRoot root;
    root.mkdirs("/mnt/sd");
    const std::string main = root.path("/mnt/sd/main.mp4"), sub = root.path("/mnt/sd/sub.mp4");
    const std::string secs = std::to_string(kMeasureSecs);
    const StreamCfg &m = kMain, &t = kSub;
    const std::string mk = std::to_string(m.kbps), tk = std::to_string(t.kbps);
    const std::string pool = poolThreads > 1 ? std::to_string(poolThreads) : std::string("none");
    std::vector<std::string> args = {
        "-v", "error", "-nostdin", "-y",
        "-f", "rawvideo", "-pix_fmt", "nv12", "-s", std::to_string(m.width) + "x" + std::to_string(m.height),
        "-r", std::to_string(m.fps), "-i", "pipe:0",
        "-f", "lavfi", "-t", secs, "-i", "sine=frequency=1000:sample_rate=16000",
        "-map", "0:v", "-map", "1:a", "-pix_fmt", "yuv420p", "-c:v", "libx265", "-preset", "ultrafast",
        "-tune", "zerolatency", "-forced-idr", "1",
        "-x265-params", "keyint=" + std::to_string(m.gop) + ":min-keyint=" + std::to_string(m.gop) +
                            ":scenecut=0:open-gop=0:bframes=0:repeat-headers=1:log-level=error:frame-threads=1"
                            ":pools=" + pool + ":ipratio=" + num(std::pow(2.0, -m.iQpDelta / 6.0)) +
                            ":qpmin=" + std::to_string(std::min(m.minQp, m.minIQp)) +
                            ":qpmax=" + std::to_string(std::max(m.maxQp, m.maxIQp)) + ":bitrate=" + mk +
                            ":vbv-maxrate=" + mk + ":vbv-bufsize=" + std::to_string(m.kbps / 2),
        "-c:a", "aac", "-ac", "1", "-b:a", "32k", main,
        "-map", "0:v", "-map", "1:a", "-vf", "scale=" + std::to_string(t.width) + ":" + std::to_string(t.height),
        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-threads", "1",
        "-forced-idr", "1", "-g", std::to_string(t.gop), "-keyint_min", std::to_string(t.gop), "-bf", "0",
        "-x264-params", "scenecut=0:bframes=0:repeat-headers=1:ipratio=" + num(std::pow(2.0, -t.iQpDelta / 6.0)),
        "-qmin", std::to_string(std::min(t.minQp, t.minIQp)), "-qmax", std::to_string(std::max(t.maxQp, t.maxIQp)),
        "-crf", "23", "-maxrate", tk + "k", "-bufsize", tk + "k",
        "-c:a", "aac", "-ac", "1", "-b:a", "32k", sub,
    };
    std::vector<char *> argv;
    std::string exe = "ffmpeg";
    argv.push_back(&exe[0]);
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "ffmpeg", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return -1;
    }
    const uint32_t w = kMain.width, h = kMain.height;
    std::vector<uint8_t> pic(size_t(w) * h * 3 / 2);
    bool ok = true;
    for (int n = 0; ok && n < kMeasureSecs * int(kMain.fps); ++n) {
        kz_velarn_draw(pic.data(), pic.data() + size_t(w) * h, w, h, w, uint64_t(n), n == 0 ? 1 : 0);
        size_t off = 0;
        while (off < pic.size()) {
            ssize_t k = write(fds[1], pic.data() + off, pic.size() - off);
            if (k <= 0) {
                ok = false;
                break;
            }
            off += size_t(k);
        }
    }
    close(fds[1]);
    int st = 0;
    struct rusage ru {};
    if (wait4(pid, &st, 0, &ru) < 0 || !ok || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return -1;
    return kzbench::cpuSeconds(ru) / kMeasureSecs;
}

} // namespace

int main()
{
    signal(SIGPIPE, SIG_IGN);
    cpu_set_t all;
    bool pinned = pinTwoCores(&all);
    if (!pinned)
        fprintf(stderr, "recording_bench: cannot pin to two cores; measured unpinned\n");
    PipelineRun p = runPipeline();
    cpu_set_t now;
    CPU_ZERO(&now);
    sched_getaffinity(0, sizeof now, &now);
    double ff = runFfmpeg(CPU_COUNT(&now));
    if (pinned)
        sched_setaffinity(0, sizeof all, &all);
    const char *on = pinned ? "two pinned cores" : "unpinned";
    printf("front pipeline (1920x1080 H.265 + 960x540 H.264 + AAC, camera to card, %s): %.3f CPU s per recorded s\n",
           on, p.cpuPerSec);
    printf("ffmpeg (same pattern, sizes, rate and encoder settings into MP4, %s): %.3f CPU s per s\n", on, ff);
    printf("pictures kept per minute: main stream %.0f, sub stream %.0f, of the camera's %.0f\n", p.mainPerMin,
           p.subPerMin, 60 * kCameraFps);
    printf("pictures kept: %.2f per s of %.2f configured: %s\n", p.fps, p.nominalFps,
           p.fps > 0 && p.nominalFps > 0 && p.fps >= 0.95 * p.nominalFps ? "keeps real time" : "does not keep real time");
    // Where the time goes: the threads by CPU. KZDC-IVPS0 / KZDC-IVPS1 take
    // the engine's channels to the main (x265) and sub (x264) encoders;
    // KZDC-VinGetYUV runs the camera and the image-processing engines'
    // stand-ins (scale, turn); the threads named after the program are the
    // x265 worker pool and the engines' group workers.
    printf("where the time goes (CPU s per s, by thread; the x265 pool's threads carry the name of the\n"
           "thread that opened the encoder, KZDC-IVPS0):\n");
    for (size_t i = 0; i < p.threads.size() && i < 10; ++i)
        printf("  %-18s %.3f\n", p.threads[i].second.c_str(), p.threads[i].first);
    printf("interface beside it (%s): %.3f CPU s per s\n", p.ui.c_str(), p.uiPerSec);
    if (!p.profile.empty())
        printf("profile of the recorder (20 s, perf; share of samples, thread, library, function):\n%s",
               p.profile.c_str());
    else
        printf("profile of the recorder: perf could not record here\n");
    kzbench::printRow(std::string("front pipeline CPU per recorded second (") + on + ")", p.cpuPerSec,
                      "ffmpeg encode", ff, "CPU s/s", "lower", p.why + (ff < 0 ? " ffmpeg failed" : ""));
    kzbench::printRow("front pipeline cores used while recording", p.cpuPerSec, "the device's two cores", 2,
                      "cores", "lower", p.why);
    kzbench::printRow("recorder and interface cores used while recording",
                      p.cpuPerSec >= 0 && p.uiPerSec >= 0 ? p.cpuPerSec + p.uiPerSec : -1, "the device's two cores", 2,
                      "cores", "lower", p.why);
    kzbench::printRow("main stream pictures kept per minute", p.mainPerMin, "camera (30 fps)", 60 * kCameraFps,
                      "frames", "near 1", p.why);
    kzbench::printRow("sub stream pictures kept per minute", p.subPerMin, "camera (30 fps)", 60 * kCameraFps,
                      "frames", "near 1", p.why);
    kzbench::printRow("front pipeline pictures per second (real time)", p.fps, "configured rate", p.nominalFps, "fps",
                      "near 1", p.why);
    // Per picture, for a pipeline that drops pictures on a busy host.
    double perPic = p.cpuPerSec > 0 && p.fps > 0 ? 1000.0 * p.cpuPerSec / p.fps : -1;
    double ffPerPic = ff > 0 ? 1000.0 * ff / kCameraFps : -1;
    kzbench::printRow("front pipeline CPU per recorded picture", perPic, "ffmpeg encode", ffPerPic, "CPU ms", "lower",
                      p.why);
    return 0;
}
