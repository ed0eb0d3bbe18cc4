// A simulated card with the file index, the space check and the list of
// open files up, under a fresh root.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kz_test.h"

namespace rectest {

std::string dcfConfig();

class Card : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Brings the index, space check and file list up (a forked child calls
    // this itself).
    static void bringUp();
    static void bringDown();
    // Waits until every writer thread has ended.
    static bool waitWriters(int ms = 10000);

    kztest::TempRoot *root = nullptr;
    std::string oldCwd;
    bool up = false;
};

} // namespace rectest
