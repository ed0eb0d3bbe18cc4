/*
 * Lets a case drive the factory task one sleep at a time. startTask runs the task in its own
 * thread under the manual clock, and step compares the task's sleep counter with the number
 * already consumed, then moves the clock by the length of that sleep. done_ is how the thread
 * reports its end to the waiting case.
 */
#include "md_fixture.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kz_root.h"
#include "kz_test.h"

namespace factorytest {

void ModuleTest::SetUp()
{
    FactoryTest::SetUp();
    kzfactory::atResetForTest();
    kzfactory::taskResetForTest();
    kzfactory::moduleResetForTest();
    ASSERT_EQ(pipe2(port_, O_CLOEXEC), 0);
    // With a non-blocking read end, replies() stops when the pipe is empty instead of hanging.
    fcntl(port_[0], F_SETFL, O_NONBLOCK);
    kzfactory::atSetPort(port_[1]);
}

void ModuleTest::TearDown()
{
    if (running_) {
        // The exit flag has to be raised before the join, which waits for the task to return.
        g_FactoryThreadExit = 1;
        joinTask();
    }
    Otv_AT_Stop();
    kzfactory::atSetPort(-1);
    for (int &fd : port_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    kz_clock_set_speed(1.0);
    FactoryTest::TearDown();
}

std::string ModuleTest::replies()
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(port_[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    return out;
}

int ModuleTest::sent(const std::string &des, uint32_t id) const
{
    int n = 0;
    for (const Sent &s : sends())
        n += s.des == des && s.id == id && s.src == "md_factory";
    return n;
}

int ModuleTest::msg(const char *src, uint32_t id, const std::string &payload)
{
    std::vector<char> b = bytes(payload);
    return message_handler(src, id, b.empty() ? nullptr : b.data(), int(b.size()), 0);
}

void *ModuleTest::run(void *self)
{
    auto *t = static_cast<ModuleTest *>(self);
    OtvFactoryTestTask(nullptr);
    t->done_.store(true);
    return nullptr;
}

void ModuleTest::startTask()
{
    kz_clock_set_manual(0);
    // Taken before the thread exists, so sleeps counted by earlier cases are not mistaken for this
    // task's.
    consumed_ = kzfactory::taskSleeps().seq.load();
    g_FactoryThreadExit = 0;
    done_.store(false);
    ASSERT_EQ(pthread_create(&task_, nullptr, run, this), 0);
    running_ = true;
}

bool ModuleTest::waitSleeping()
{
    kztest::waitUntil([&] { return done_.load() || kzfactory::taskSleeps().seq.load() > consumed_; }, 60000);
    return !done_.load() || kzfactory::taskSleeps().seq.load() > consumed_;
}

bool ModuleTest::step()
{
    // A task that ended without a further sleep leaves the counter at consumed_, hence false.
    if (!waitSleeping() || kzfactory::taskSleeps().seq.load() <= consumed_)
        return false;
    consumed_++;
    kz_clock_advance_us(kzfactory::taskSleeps().lenUs.load());
    return true;
}

void ModuleTest::joinTask()
{
    if (!running_)
        return;
    pthread_join(task_, nullptr);
    running_ = false;
}

} // namespace factorytest
