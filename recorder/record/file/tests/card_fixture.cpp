/*
 * Gives each test a temporary root holding the config, and makes its /opt/dashcam the working
 * directory. Services start only through bringUp, which is static and so leaves setting `up` to
 * the caller; TearDown stops them only if it is set.
 */
#include "card_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "front_sim.h"
#include "kz_asyn_file.h"
#include "kz_asyn_file_mgr.h"
#include "kz_common.h"
#include "kz_space_check.h"
#include "kz_videomgr.h"

namespace rectest {

std::string dcfConfig() { return kzsim::dcfConfig(); }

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
    // Undoes bringUp in reverse, waiting for the writer threads before the card is unmounted.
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
    // Leaves the root before deleting it.
    if (chdir(oldCwd.c_str()) != 0) {
    }
    delete root;
    root = nullptr;
}

} // namespace rectest
