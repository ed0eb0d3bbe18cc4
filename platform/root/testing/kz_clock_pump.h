// The platform clock's manual mode for a test whose code under test waits
// for a peer of the test (a scripted chip thread, a slave's listener) with a
// time-out of platform time: the peer's answers take real time, which the
// scheduler of a loaded host can stretch past any such time-out. With the
// clock standing, a wait for the peer ends with the peer's answer, or when
// the test advances the clock past the time-out, as long as no other thread
// of the process sleeps meanwhile: the end of every sleep moves the clock,
// so a thread that polls with sleeps moves it on while the peer is late.
// A case that holds an answer while such a thread runs stays on running
// time.
#pragma once

#include "kz_clock_testing.h"
#include "kz_root.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kztest {

// Manual mode while it lives, with a thread that moves the clock to the end
// of the next sleep whenever a thread sleeps on it (the pauses and the
// polls of the code under test); longer waits end only when the test
// advances the clock. While paused, sleepers sleep on (a case that must act
// before a retry). Running time again at its end.
class ClockPump {
public:
    ClockPump()
    {
        kz_clock_set_manual(0);
        thread_ = std::thread([this] { run(); });
    }
    ~ClockPump()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        kz_clock_set_speed(1.0);
    }
    ClockPump(const ClockPump &) = delete;
    ClockPump &operator=(const ClockPump &) = delete;

    // Once it returns, the pump moves the clock no more until resumed.
    void pause(bool on)
    {
        std::lock_guard<std::mutex> g(mu_);
        paused_ = on;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> g(mu_);
        while (!stop_) {
            if (!paused_ && kz_clock_sleepers() > 0) {
                const uint64_t wake = kz_clock_next_wake_us(), now = kz_clock_us();
                if (wake > now)
                    kz_clock_advance_us(wake - now);
            }
            cv_.wait_for(g, std::chrono::microseconds(50));
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool paused_ = false;
    std::thread thread_;
};

} // namespace kztest
