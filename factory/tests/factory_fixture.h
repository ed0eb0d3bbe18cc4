// What the factory tests share: a temporary root with the module's state
// reset, a recording send function, and captured standard output.
#ifndef FACTORY_FIXTURE_H
#define FACTORY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kz_board.h"
#include "kz_factory.h"
#include "kz_test.h"

namespace factorytest {

struct Sent {
    std::string src, des;
    uint32_t id;
    int len;
    bool hasData;
    std::string data; // the payload bytes when there are any
};

// The sends so far (thread-safe).
std::vector<Sent> sends();
void clearSends();

class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Standard output written since the last call.
    std::string takeStdout();
    // The command log's lines that contain `text`.
    std::vector<std::string> commands(const std::string &text) const;
    FACTORY_PARAM *param() { return Otv_Factory_GetParam(); }
    FACTORY_TEST_RESULT *result() { return Otv_Factory_GetTestResult(); }
    FACTORY_TEST_INFO *info() { return Otv_Factory_GetTestInfo(); }

    kztest::TempRoot root;
    kztest::LogCapture log;

private:
    bool capturing_ = false;
};

} // namespace factorytest

#endif
