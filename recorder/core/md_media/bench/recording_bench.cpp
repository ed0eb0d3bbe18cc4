// Recording cost: CPU time per recorded second of the whole front pipeline
// (simulated camera, image processing, the H.265 main and H.264 sub-stream
// encoders, microphone and AAC encoder, tapes, MP4 muxer and asynchronous
// writers onto the card) at the `make run` settings, measured on kz_dashcam
// itself under a root laid out as `make run` lays it out, with the storage
// and interface peers; beside ffmpeg encoding the same test pattern at the
// same sizes and rate with the same encoder settings (x265 / x264
// ultrafast, zero latency, no B-frames, one thread, the configured bit
// rates and GOP) and AAC into MP4 files on the same disk.
//
// The recorder's CPU time is read from /proc over kMeasureSecs of recording
// at real-time speed once the first loop file is on the card; ffmpeg's is
// that of the child for kMeasureSecs of pictures. "Keeps real time": the
// pictures the recorder's files hold per second of their time span, beside
// the configured frame rate; a pipeline that drops pictures records fewer per
// second, so the cost per recorded picture is printed too.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

constexpr int kMeasureSecs = 20;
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

pid_t spawnQuiet(const std::string &exe, const std::string &out)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = kztest::startProgram(exe, {}, &fa);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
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
    double fps = -1, nominalFps = -1;
};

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
        return r;
    }
    setenv("KZ_MD_CONFIG_SETTINGS", (bin + "/md_config_settings.json").c_str(), 1);
    pid_t rec = spawnQuiet(kBin + "kz_dashcam", root.path("/out.txt"));
    pid_t ui = spawnQuiet(kBin + "kz_ui_peer", root.path("/ui.txt"));
    const std::string front = root.path("/mnt/sd/NORMAL/F");
    bool started = kztest::waitUntil(
        [&] {
            std::vector<std::string> f = mp4s(front);
            struct stat st;
            return !f.empty() && stat(f[0].c_str(), &st) == 0 && st.st_size > 0;
        },
        180000);
    if (started) {
        double c0 = procCpu(rec);
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSecs));
        double c1 = procCpu(rec);
        if (c0 >= 0 && c1 >= 0)
            r.cpuPerSec = (c1 - c0) / kMeasureSecs;
    } else {
        fprintf(stderr, "recording_bench: no recording within 180 s (%s)\n", root.dir().c_str());
    }
    stop(rec);
    stop(ui);
    unsetenv("KZ_MD_CONFIG_SETTINGS");
    if (chdir("/") != 0) {
    }

    // Pictures per second of the files' time span.
    long long frames = 0;
    for (const std::string &f : mp4s(front)) {
        frames += atoll(kztest::run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                    "stream=nb_read_packets -of default=nw=1:nk=1 '" + f + "'").c_str());
        if (r.nominalFps < 0) {
            int num = 0, den = 0;
            std::string rate = kztest::run("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate "
                                           "-of default=nw=1:nk=1 '" + f + "'");
            if (sscanf(rate.c_str(), "%d/%d", &num, &den) == 2 && den > 0)
                r.nominalFps = double(num) / den;
        }
    }
    long long span = atoll(kztest::run("sqlite3 '" + root.path("/mnt/sd/file.db") +
                                       "' 'select max(fileEndTime) - min(fileStartTime) from filetable where "
                                       "dbType = 0 and camId = 0'").c_str());
    if (span > 0)
        r.fps = double(frames) / double(span);
    return r;
}

// ffmpeg encoding the same pattern (the simulated sensor's moving picture,
// drawn here and handed over as raw NV12 at 25 pictures per second) with the
// same settings: CPU seconds of ffmpeg per second of pictures.
double runFfmpeg()
{
    kztest::TempRoot root;
    root.mkdirs("/mnt/sd");
    const std::string main = root.path("/mnt/sd/main.mp4"), sub = root.path("/mnt/sd/sub.mp4");
    const std::string secs = std::to_string(kMeasureSecs);
    std::vector<std::string> args = {
        "-v", "error", "-nostdin", "-y",
        "-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-r", "25", "-i", "pipe:0",
        "-f", "lavfi", "-t", secs, "-i", "sine=frequency=1000:sample_rate=16000",
        "-map", "0:v", "-map", "1:a", "-pix_fmt", "yuv420p", "-c:v", "libx265", "-preset", "ultrafast",
        "-tune", "zerolatency", "-b:v", "4096k",
        "-x265-params", "keyint=25:min-keyint=25:scenecut=0:open-gop=0:bframes=0:frame-threads=1:pools=none:"
                        "log-level=error:vbv-maxrate=4096:vbv-bufsize=4096",
        "-c:a", "aac", "-ac", "1", "-b:a", "32k", main,
        "-map", "0:v", "-map", "1:a", "-vf", "scale=960:540", "-pix_fmt", "yuv420p", "-c:v", "libx264",
        "-preset", "ultrafast", "-tune", "zerolatency", "-threads", "1", "-g", "25", "-bf", "0", "-b:v", "768k",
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
    const uint32_t w = 1920, h = 1080;
    std::vector<uint8_t> pic(size_t(w) * h * 3 / 2);
    bool ok = true;
    for (int n = 0; ok && n < kMeasureSecs * 25; ++n) {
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
    PipelineRun p = runPipeline();
    double ff = runFfmpeg();
    printf("front pipeline (1920x1080 H.265 + 960x540 H.264 + AAC, camera to card): %.3f CPU s per recorded s\n",
           p.cpuPerSec);
    printf("ffmpeg (same pattern, sizes, rate and encoder settings into MP4): %.3f CPU s per s\n", ff);
    printf("pictures kept: %.2f per s of %.2f configured: %s\n", p.fps, p.nominalFps,
           p.fps > 0 && p.nominalFps > 0 && p.fps >= 0.95 * p.nominalFps ? "keeps real time" : "does not keep real time");
    kzbench::printRow("front pipeline CPU per recorded second", p.cpuPerSec, "ffmpeg encode", ff, "CPU s/s");
    kzbench::printRow("front pipeline pictures per second (real time)", p.fps, "configured rate", p.nominalFps, "fps",
                      "near 1");
    // Per picture, for a pipeline that drops pictures on a busy host.
    double perPic = p.cpuPerSec > 0 && p.fps > 0 ? 1000.0 * p.cpuPerSec / p.fps : -1;
    double ffPerPic = ff > 0 ? 1000.0 * ff / 25.0 : -1;
    kzbench::printRow("front pipeline CPU per recorded picture", perPic, "ffmpeg encode", ffPerPic, "CPU ms");
    return 0;
}
