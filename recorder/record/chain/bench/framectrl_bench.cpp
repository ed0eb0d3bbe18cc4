// Frame-rate control pace: the intervals between the pictures that the two
// send threads hand on (a 25 fps source raised to 27.5 fps, both streams
// kept busy), their mean and 99th percentile, beside the 30 ms pace they
// keep.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_common.h"
#include "kz_framectrl.h"
#include "kz_mframe.h"

namespace {

// Times how evenly the frame-rate control hands pictures on. A feeder thread pushes 400 numbered
// pictures for each stream into the control, and Times::cb, added as a sink once per stream,
// stores a clock stamp for every call. The main thread polls both stamp lists until they are long
// enough, stops the control, and only then turns neighbouring stamps into intervals and prints
// them.
struct Times {
    std::mutex mu;
    std::vector<uint64_t> us;
    static int cb(MediaFrame *, void *ctx)
    {
        auto *t = static_cast<Times *>(ctx);
        // The main thread polls the size while the sink is still appending, so both sides take the
        // mutex.
        std::lock_guard<std::mutex> g(t->mu);
        t->us.push_back(kz_clock_us());
        return 0;
    }
};

} // namespace

int main()
{
    SetAppLogLevel(0);
    InitMFPool();
    TFrameCtrl *fc = CreateFrameCtrl(25);
    Times t[2];
    AddFrameCtrlSink(fc, 0, Times::cb, &t[0]);
    AddFrameCtrlSink(fc, 1, Times::cb, &t[1]);
    StartFrameCtrl(fc);
    const int perStream = 400;
    std::atomic<int> sent{0};
    std::thread feeder([&] {
        for (int i = 0; i < perStream;) {
            // Keep both queues filled, within the pool.
            if (GetMFOutstanding() > 40) {
                msSleep(2);
                continue;
            }
            for (int s = 0; s < 2; ++s) {
                MediaFrame *mf = MFAlloc(MF_TYPE_IVPS, nullptr, nullptr);
                if (!mf)
                    continue;
                mf->nChn = uint8_t(s);
                mf->u64SeqNum = uint64_t(i);
                // Source time stamps step by 40,000 us, which is one picture at 25 fps.
                mf->u64PTS = uint64_t(i) * 40000;
                SendMF2SaveList(mf, fc);
                // SendMF2SaveList took a reference of its own, so this gives back only the
                // feeder's.
                MFFree(mf);
            }
            ++i;
            sent = i;
        }
    });
    feeder.join();
    while (true) {
        size_t n0, n1;
        {
            std::lock_guard<std::mutex> g0(t[0].mu);
            n0 = t[0].us.size();
        }
        {
            std::lock_guard<std::mutex> g1(t[1].mu);
            n1 = t[1].us.size();
        }
        // 400 * 11 / 10 = 440: every tenth picture goes out twice, so 400 pictures in make 440
        // out.
        if (n0 >= size_t(perStream) * 11 / 10 && n1 >= size_t(perStream) * 11 / 10)
            break;
        msSleep(50);
    }
    // The control has to be stopped before the statistics, because the stamp lists are read below
    // without their mutex.
    StopFrameCtrl(fc);
    DestroyFrameCtrl(fc);
    UninitMFPool();
    printf("Frame-rate control, 25 fps source, both streams busy: output intervals (platform clock)\n");
    printf("%-12s %8s %12s %12s %14s %14s\n", "stream", "frames", "mean ms", "p99 ms", "mean/30 ms", "p99/30 ms");
    for (int s = 0; s < 2; ++s) {
        std::vector<double> d;
        // An interval needs two stamps, so 440 stamps give 439 intervals.
        for (size_t i = 1; i < t[s].us.size(); ++i)
            d.push_back(double(t[s].us[i] - t[s].us[i - 1]) / 1000.0);
        if (d.empty())
            continue;
        double mean = 0;
        for (double x : d)
            mean += x;
        mean /= double(d.size());
        std::vector<double> sorted = d;
        std::sort(sorted.begin(), sorted.end());
        // Zero-based rank in the sorted list: 439 * 0.99 = 434.61, cut to index 434. The min keeps
        // the index inside the list.
        const double p99 = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
        printf("%-12s %8zu %12.2f %12.2f %14.3f %14.3f\n", s == 0 ? "main (0)" : "sub (1)", t[s].us.size(), mean, p99,
               mean / 30.0, p99 / 30.0);
        // The row of the `make bench` table (scripts/bench-table): the wanted pace is the peer.
        printf("@row|frame-rate control, %s stream mean interval|%.2f|30 fps pace|30|ms|near 1|%.3f\n",
               s == 0 ? "main" : "sub", mean, mean / 30.0);
    }
    return 0;
}
