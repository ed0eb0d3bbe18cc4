// The system module loaded on the user-space board: a platform device bound
// to it, its log and proc files.
#pragma once

#include "kz_board_test.h"
#include "kz_osal_user.h"
#include "kz_sys.h"
#include "kz_test.h"

#include <gtest/gtest.h>
#include <string>

class SysModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        kzdrvtest::reset_board();
        pdev.name = "sys";
        pdev.id = -1;
        pdev.dev.init_name = "sys";
        kz_osal_user_add_device(&pdev, KZ_SYS_NAME);
    }
    void TearDown() override
    {
        unload();
        kz_osal_user_remove_device(&pdev);
        kz_osal_user_faults_clear();
        kz_osal_user_inject_clear();
    }
    // Loads the module (its probe on the board's device): 1 when probed.
    int load()
    {
        loaded = true;
        return kz_osal_user_bind(&kz_sys_driver_logic);
    }
    void unload()
    {
        if (loaded)
            kz_osal_user_unbind(&kz_sys_driver_logic);
        loaded = false;
    }
    static std::string proc(const char *name) { return kzdrvtest::proc(name); }
    static bool log_has(const std::string &text) { return kzdrvtest::log_count(text) > 0; }

    kztest::TempRoot root;
    struct platform_device pdev = {};
    bool loaded = false;
};

inline mod_info ep(int mod, int grp, int chn) { return mod_info{mod, grp, chn}; }
