// In-process fixture of the interface core: a temporary root with drive D,
// LVGL on the simulated framebuffer, the module link's writes taken by a hook.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kz_test.h"

namespace guitest {

// The screen calls noted so far: is `s` one of them, and all as one line.
inline bool has(const std::vector<std::string> &v, const std::string &s)
{
    for (auto &x : v)
        if (x == s)
            return true;
    return false;
}

inline std::string joined(const std::vector<std::string> &v)
{
    std::string o;
    for (auto &x : v)
        o += x + " ";
    return o;
}

struct Sent {
    std::string src, des;
    uint32_t id;
    std::string payload;
    bool has_payload;
    int len;
    uint32_t ack;
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Messages the interface wrote since the last clear.
    std::vector<Sent> sent();
    void clear_sent();
    // Sent messages as "des:id" (with "/ack" when an acknowledgement id came).
    std::vector<std::string> sent_ids();
    // Screen operations called since the last clear.
    std::vector<std::string> calls();
    // A message as the link delivers it, handled at once by the dispatcher.
    void deliver(uint32_t id, const char *payload, int len, const char *des = "md_ui");
    void deliver_text(uint32_t id, const std::string &text) { deliver(id, text.c_str(), int(text.size())); }
    // Makes the first-run decision as if the recorder answered "factory.reset" = 1.
    void pass_first_run();
    // Runs LVGL for ms of its time in 10 ms steps.
    void run_lvgl(uint32_t ms);

    std::unique_ptr<kztest::TempRoot> root;
    std::unique_ptr<kztest::LogCapture> log;
    bool fail_sends = false;
};

// Does a log line contain the text?
inline bool logged(kztest::LogCapture &l, const std::string &t) { return l.contains(t); }

} // namespace guitest
