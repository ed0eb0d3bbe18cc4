// The module's tests: the core's fixture with the module's own state reset,
// the AT port a pipe whose replies the case reads, and the factory task run
// on the platform clock's manual mode one sleep at a time.
#ifndef FACTORY_MD_FIXTURE_H
#define FACTORY_MD_FIXTURE_H

#include "factory_fixture.h"
#include "kz_factory_md.h"
#include "md_internal.h"

#include <atomic>
#include <pthread.h>
#include <string>

namespace factorytest {

class ModuleTest : public FactoryTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Everything written to the AT port since the last call.
    std::string replies();
    // The sends to `des` with message `id`.
    int sent(const std::string &des, uint32_t id) const;
    // A text payload without a terminator, in a buffer of its own length.
    static std::vector<char> bytes(const std::string &s) { return std::vector<char>(s.begin(), s.end()); }
    int msg(const char *src, uint32_t id, const std::string &payload);

    // The factory task on the manual clock.
    void startTask();
    // Lets the task's next sleep end (waits until it is in it); false when
    // the task ended instead.
    bool step();
    // Waits until the task is in its next sleep or has ended.
    bool waitSleeping();
    bool taskDone() const { return done_.load(); }
    void joinTask();

    int port_[2] = {-1, -1};

private:
    static void *run(void *self);
    pthread_t task_{};
    bool running_ = false;
    std::atomic<bool> done_{false};
    uint32_t consumed_ = 0;
};

} // namespace factorytest

#endif
