// Shared fixture of the photo tests: a fresh root with the card, the file
// index and the space check up, the system library with its pools and the
// media-frame pool; at the end every frame, block, mapping, allocation and
// object is back. Helpers run the outside validators.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kz_test.h"
#include "photo_sim.h"

namespace phototest {

class PhotoEnv : public ::testing::Test {
protected:
    // Pictures up to this size get pool blocks.
    virtual uint32_t maxWidth() const { return 1920; }
    virtual uint32_t maxHeight() const { return 1080; }
    void SetUp() override;
    void TearDown() override;
    // Takes the card down now (every queued row written); TearDown then only
    // checks the counters.
    void cardDown();

    kztest::TempRoot *root = nullptr;
    kztest::LogCapture *log = nullptr;
    std::string oldCwd;
    bool cardIsUp = false;
    bool sysIsUp = false;
};

// The host path of a device path under the current root.
std::string host(const std::string &dev);
std::vector<uint8_t> readBytes(const std::string &hostPath);
void writeBytes(const std::string &hostPath, const std::vector<uint8_t> &bytes);
int64_t fileSize(const std::string &hostPath);
// Rows of a query through the sqlite3 program ("|" between columns).
std::vector<std::string> sqlite(const std::string &db, const std::string &sql);
// djpeg of a file to PNM: its standard error (with the exit status appended
// when not 0) in `diag`, the picture's width and height.
bool djpeg(const std::string &hostPath, std::string *diag, int *w, int *h, std::string *md5 = nullptr);
// A JPEG made by cjpeg from a moving test picture ("" on failure), with
// extra cjpeg options.
std::vector<uint8_t> cjpeg(uint32_t w, uint32_t h, const std::string &options, const std::string &dir);

} // namespace phototest
