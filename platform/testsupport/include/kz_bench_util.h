// Helpers shared by the Google Benchmark programs: a reporter that keeps each
// benchmark's time and counters for a closing summary table, and the main
// loop that runs the benchmarks with default repetitions, and the row every
// benchmark program prints for the table of `make bench`.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

extern char **environ;

namespace kzbench {

// One row of the table `make bench` collects from every benchmark program
// (scripts/bench-table): a figure of this system beside the same figure of
// its peer, in one unit, and their ratio this / peer. `better` says which
// way the figure improves: "lower" (times, costs), "higher" (rates) or
// "near 1" (a pace to keep).
// The line reads
//   @row|<figure>|<this>|<peer name>|<peer>|<unit>|<better>|<ratio>[|<why>]
// with '|' kept out of the texts. A figure that did not run (< 0) prints
// "-" for itself and for the ratio, and `why` (when given) says what
// stopped it.
inline void printRow(const std::string &figure, double value, const std::string &peer, double peerValue,
                     const std::string &unit, const char *better = "lower", const std::string &why = "")
{
    char v[32] = "-", p[32] = "-", r[32] = "-";
    if (value >= 0)
        std::snprintf(v, sizeof v, "%.4g", value);
    if (peerValue >= 0)
        std::snprintf(p, sizeof p, "%.4g", peerValue);
    if (value >= 0 && peerValue > 0)
        std::snprintf(r, sizeof r, "%.3f", value / peerValue);
    std::string note;
    if ((value < 0 || peerValue < 0) && !why.empty()) {
        note = "|" + why;
        for (size_t i = 1; i < note.size(); ++i)
            if (note[i] == '|' || note[i] == '\n')
                note[i] = ' ';
    }
    std::cout.flush(); // the reporter's lines (std::cout) stay before the row
    std::printf("@row|%s|%s|%s|%s|%s|%s|%s%s\n", figure.c_str(), v, peer.c_str(), p, unit.c_str(), better, r,
                note.c_str());
    std::fflush(stdout);
}

// The end of a benchmark's wait: every wait has one, so a path that never
// completes gives up and its row prints "-" and the reason instead of
// stopping the program.
class Deadline {
public:
    explicit Deadline(double seconds)
        : end_(std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)))
    {
    }
    bool passed() const { return std::chrono::steady_clock::now() >= end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

// How long a benchmark waits for one event (a picture decoded, a file
// indexed, a job done) before it gives up on the path: generous, a
// backstop for a path that never completes, never a bound on a figure.
constexpr double kWaitSecs = 60;
inline std::chrono::duration<double> waitLimit()
{
    return std::chrono::duration<double>(kWaitSecs);
}

// Yields until `done()` holds (true) or the deadline passes (false).
template <class Done>
bool waitFor(Done done, const Deadline &deadline)
{
    while (!done()) {
        if (deadline.passed())
            return false;
        sched_yield();
    }
    return true;
}

// User + system CPU seconds of a resource usage record.
inline double cpuSeconds(const rusage &r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds this process has used so far.
inline double selfCpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

// Remuxes an H.264 elementary stream (30 fps) and an ADTS AAC stream into
// the MP4 file `out` with ffmpeg -c copy; the child's CPU seconds, < 0 on
// failure.
inline double ffmpegCopyCpu(const std::string &video, const std::string &audio, const std::string &out)
{
    const char *argv[] = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "h264", "-framerate", "30",
                          "-i", video.c_str(), "-f", "aac", "-i", audio.c_str(), "-map", "0:v",
                          "-map", "1:a", "-c", "copy", "-f", "mp4", out.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    int st = 0;
    rusage ru{};
    if (wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return -1;
    return cpuSeconds(ru);
}

// Keeps each benchmark's median (or mean without repetitions) real time in s,
// and the counters of its median run (or its last run without repetitions).
// Names are "function/args" ("function" alone for a benchmark without args).
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty())
                name += "/" + r.run_name.args;
            if (r.error_occurred) {
                why_[name] = r.error_message;
                continue;
            }
            double s = r.GetAdjustedRealTime() * toSeconds(r.time_unit);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name != "median")
                    continue;
                median_[name] = s;
            } else {
                sum_[name] += s;
                count_[name] += 1;
            }
            for (const auto &c : r.counters)
                counters_[name + "#" + c.first] = c.second.value;
        }
    }
    // The time in s; < 0 when the benchmark did not run.
    double seconds(const std::string &name) const
    {
        auto m = median_.find(name);
        if (m != median_.end())
            return m->second;
        auto s = sum_.find(name);
        return s != sum_.end() ? s->second / count_.at(name) : -1;
    }
    // The time in ms; < 0 when the benchmark did not run.
    double ms(const std::string &name) const
    {
        double s = seconds(name);
        return s < 0 ? s : s * 1e3;
    }
    // A counter's value; < 0 when absent.
    double counter(const std::string &name, const std::string &key) const
    {
        auto it = counters_.find(name + "#" + key);
        return it != counters_.end() ? it->second : -1;
    }
    // What stopped the benchmark (SkipWithError), empty when it ran.
    std::string why(const std::string &name) const
    {
        auto it = why_.find(name);
        return it != why_.end() ? it->second : std::string();
    }

private:
    static double toSeconds(benchmark::TimeUnit u)
    {
        switch (u) {
        case benchmark::kNanosecond: return 1e-9;
        case benchmark::kMicrosecond: return 1e-6;
        case benchmark::kMillisecond: return 1e-3;
        case benchmark::kSecond: return 1;
        }
        return 1;
    }
    std::map<std::string, double> median_, sum_, counters_;
    std::map<std::string, std::string> why_;
    std::map<std::string, int> count_;
};

// Runs the benchmarks named on the command line (args[0] is the program),
// `repetitions` times each with aggregates only unless the command line sets
// --benchmark_repetitions, then hands the collected figures to `summary`.
// Returns the exit code for main().
inline int runBenchmarks(std::vector<char *> args, int repetitions,
                         const std::function<void(const Collector &)> &summary)
{
    bool reps = false;
    for (size_t i = 1; i < args.size(); ++i)
        if (std::strncmp(args[i], "--benchmark_repetitions", 23) == 0)
            reps = true;
    std::string r = "--benchmark_repetitions=" + std::to_string(repetitions);
    char agg[] = "--benchmark_report_aggregates_only=true";
    if (!reps) {
        args.push_back(&r[0]);
        args.push_back(agg);
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    Collector col;
    benchmark::RunSpecifiedBenchmarks(&col);
    summary(col);
    benchmark::Shutdown();
    return 0;
}

} // namespace kzbench
