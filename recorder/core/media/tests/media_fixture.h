// A recorder working directory with a media configuration file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "kz_mediacfg.h"
#include "kz_test.h"

class MediaCfgFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        oldCwd_ = buf;
        enter(root_.dir() + "/run");
        ResetMediaCfg();
    }
    void TearDown() override {
        ResetMediaCfg();
        ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
    }
    // Makes `dir` the recorder's current directory.
    void enter(const std::string &dir) {
        ASSERT_EQ(kztest::run("mkdir -p '" + dir + "/config'"), "");
        ASSERT_EQ(chdir(dir.c_str()), 0);
        cwd_ = dir;
    }
    // Writes the configuration file and drops the loaded tree.
    void writeConfig(const std::string &json) {
        FILE *fp = fopen((cwd_ + MEDIA_CFG_FILE).c_str(), "w");
        ASSERT_NE(fp, nullptr);
        fputs(json.c_str(), fp);
        fclose(fp);
        DeinitConfig();
    }

    kztest::TempRoot root_;
    std::string oldCwd_;
    std::string cwd_;
};
