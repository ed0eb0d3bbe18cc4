// A simulated card under a temporary root, brought up the way the storage
// module does it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kz_common.h"
#include "kz_test.h"
#include "kz_videomgr.h"

namespace vmtest {

enum { T_NORMAL = 0, T_EVENT = 1, T_PHOTO = 2, T_PARK = 3, T_MANUAL = 4 };

// The folder configuration used by the tests: type 3 recycles placeholders.
std::string defaultConfig(int parkFreeMiB = 1);

// One registered recording.
struct Rec {
    std::string path;
    std::string twin;
    std::string base;
    int32_t idx = -1;
    uint32_t id = 0;
    int ok = 0;
};

class Card : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the configuration and brings the index up (Init, OpenDB,
    // Format(0), Mount). Tests that need another start call the steps
    // themselves.
    void writeConfig(const std::string &json);
    void bringUp(bool format = true);
    void bringDown();

    // Names, creates (with `bytes` of data, twin too) and registers a file.
    Rec record(int type, int cam, int64_t t, size_t bytes = 0, const char *ext = "mp4");
    // Registers a file of another camera under the same base name as `front`.
    Rec recordPair(int type, int cam, const Rec &front, size_t bytes = 0, const char *ext = "mp4");

    // Reports the file's size, its twin's size and the real size, as the
    // recorder does when a file is written.
    void report(int type, int cam, const Rec &r);
    // Writes every queued statement now.
    void drain();
    // Rows of a query on the card's database (a connection of the test).
    std::vector<std::vector<std::string>> query(const std::string &sql);
    std::string dbFile() const { return root->path("/mnt/sd/file.db"); }
    void writeFile(const std::string &dev, size_t bytes);
    bool exists(const std::string &dev) const { return root->exists(dev); }
    std::string host(const std::string &dev) const { return root->path(dev); }
    void setMtime(const std::string &dev, int64_t secondsAgo);

    kztest::TempRoot *root = nullptr;
    std::string oldCwd;
    bool up = false;
    static constexpr int64_t kT0 = 1767268800; // 2026-01-01 12:00:00 UTC
};

} // namespace vmtest
