// The benchmarks' shared main loop and rows: a benchmark whose wait never
// completes gives up at its deadline, and its row, in the table `make bench`
// prints, shows "-" and the reason.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kz_bench_util.h"
#include "kz_test.h"

namespace {

// Both the limit of each wait and the least time the whole run must take in the test below.
constexpr double kDeadlineSecs = 0.2;

void deadPath(benchmark::State &state)
{
    // Nothing ever stores true here, so the wait can end only through its deadline.
    std::atomic<bool> never{false};
    for (auto _ : state) {
        if (!kzbench::waitFor([&] { return never.load(); }, kzbench::Deadline(kDeadlineSecs))) {
            state.SkipWithError("the answer never came");
            // SkipWithError does not leave the loop by itself; the benchmark has to break out.
            break;
        }
    }
}

void livePath(benchmark::State &state)
{
    // The predicate holds on the first look, so this gives a real figure to set against the dead
    // one.
    for (auto _ : state)
        benchmark::DoNotOptimize(kzbench::waitFor([] { return true; }, kzbench::Deadline(kDeadlineSecs)));
}

TEST(BenchUtil, ADeadPathEndsAtItsDeadlineWithADashAndItsReasonInItsRow)
{
    // One iteration fixes the run at a single wait instead of letting the library choose a count.
    // The names are the keys that the callback below looks its figures up by.
    benchmark::RegisterBenchmark("deadPath", deadPath)->Iterations(1);
    benchmark::RegisterBenchmark("livePath", livePath)->Iterations(1);
    char prog[] = "bench_util_tests";
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    int rc = kzbench::runBenchmarks({prog}, 1, [](const kzbench::Collector &c) {
        kzbench::printRow("dead figure", c.ms("deadPath"), "live peer", c.ms("livePath"), "ms", "lower",
                          c.why("deadPath"));
        kzbench::printRow("live figure", c.ms("livePath"), "live peer", c.ms("livePath"), "ms", "lower",
                          c.why("livePath"));
    });
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    // Shows that the dead benchmark really waited for its deadline and did not fail early.
    EXPECT_GE(secs, kDeadlineSecs);
    EXPECT_NE(out.find("@row|dead figure|-|live peer|"), std::string::npos) << out;
    EXPECT_NE(out.find("|ms|lower|-|the answer never came\n"), std::string::npos) << out;
    EXPECT_NE(out.find("@row|live figure|"), std::string::npos) << out;
    // A dash straight after the name would mean that the live benchmark had lost its figure too.
    EXPECT_EQ(out.find("@row|live figure|-"), std::string::npos) << out;

    // The table of every benchmark keeps the reason beside the dash.
    kztest::TempRoot root;
    // The captured rows go through a file because the table script takes a path.
    root.write("/rows.log", out);
    std::string table = kztest::run(std::string("'") + KZ_SOURCE_DIR + "/scripts/bench-table' '" +
                                    root.path("/rows.log") + "'");
    std::string dead;
    // Walks the table line by line and keeps the line that starts with "dead figure", which is 11
    // characters long. A last line without a newline ends at table.size(), so at becomes size + 1
    // and the loop stops.
    for (size_t at = 0, end; at < table.size(); at = end + 1) {
        end = table.find('\n', at);
        if (end == std::string::npos)
            end = table.size();
        if (table.compare(at, 11, "dead figure") == 0)
            dead = table.substr(at, end - at);
    }
    // Stops here if the row is absent, and prints both the table and the raw rows to show which
    // step lost it.
    ASSERT_FALSE(dead.empty()) << table << out;
    EXPECT_NE(dead.find(" - "), std::string::npos) << dead;
    EXPECT_NE(dead.find("the answer never came"), std::string::npos) << dead;
}

} // namespace
