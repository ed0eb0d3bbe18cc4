/*
 * Gives recorder tests a temporary root with a card directory and a configuration, and brings the
 * file index up on it. SetUp prepares the directories and the environment and enters the
 * configured directory. bringUp then starts the index, the space check and the asynchronous
 * writers one after another, and bringDown undoes that. TearDown calls bringDown if the up flag is
 * set, before it restores the old directory and deletes the root.
 */
#include "card_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "kz_asyn_file.h"
#include "kz_asyn_file_mgr.h"
#include "kz_common.h"
#include "kz_space_check.h"
#include "kz_videomgr.h"

namespace rectest {

std::string dcfConfig()
{
    return R"({"modules": [
  {"type": "media", "instance": []},
  {"type": "dcf", "instance": [
    {"streamId": 0, "StreamType": "NORMAL", "FileNamePrefix": "NO", "LoopDelUsage": 30,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 1, "StreamType": "EVENT", "FileNamePrefix": "EV", "LoopDelUsage": 10,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 2, "StreamType": "PHOTO", "FileNamePrefix": "PH", "LoopDelUsage": 5,
     "CamFolder": [{"CamId": 0, "MainFolder": "F"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 3, "StreamType": "PARK", "FileNamePrefix": "PA", "LoopDelUsage": 10,
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]},
    {"streamId": 4, "StreamType": "MANUAL", "FileNamePrefix": "MA",
     "CamFolder": [{"CamId": 0, "MainFolder": "F", "SubFolder": "S"}, {"CamId": 1, "MainFolder": "R"}]}
  ]}
]})";
}

void Card::SetUp()
{
    setenv("TZ", "UTC", 1);
    tzset();
    root = new kztest::TempRoot();
    char buf[4096];
    oldCwd = getcwd(buf, sizeof buf) ? buf : "/";
    root->mkdirs("/opt/dashcam/config");
    root->mkdirs("/mnt/sd");
    root->write("/opt/dashcam/config/dcf_config.json", dcfConfig());
    ASSERT_EQ(chdir(root->path("/opt/dashcam").c_str()), 0);
}

// Each step needs the one before it, so the first failed ASSERT leaves the function and later
// steps don't run.
void Card::bringUp()
{
    ASSERT_EQ(MVF_Init(), 1);
    ASSERT_NE(MVF_OpenDB(), nullptr);
    ASSERT_EQ(MVF_Format(0), 0);
    ASSERT_EQ(MVF_Mount(), 0);
    ASSERT_EQ(StartSpaceCheck(), 1);
    ASSERT_EQ(InitAsynFileMgr(), 1);
}

void Card::bringDown()
{
    // The writers must reach a count of zero while the index is still open; closing the database
    // comes after that.
    DeinitAsynFileMgr();
    waitWriters();
    StopSpaceCheck();
    MVF_UnMount();
    MVF_CloseDB();
    MVF_UnInit();
}

bool Card::waitWriters(int ms)
{
    return kztest::waitUntil([] { return AsynWriterCount() == 0; }, ms);
}

void Card::TearDown()
{
    if (up)
        bringDown();
    up = false;
    // The process leaves the root before root is deleted.
    if (chdir(oldCwd.c_str()) != 0) {
    }
    unsetenv("KZ_SD_TOTAL_BYTES");
    unsetenv("KZ_SD_FREE_BYTES");
    delete root;
    root = nullptr;
}

} // namespace rectest
