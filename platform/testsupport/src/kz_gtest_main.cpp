// The test programs' main. ctest runs a program once per test suite; a run
// whose every case skipped itself (a case that cannot run in this build)
// says so in one line, which ctest reads as a skipped test. A run where
// only some cases skipped is passed or failed by the others.
#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    const testing::UnitTest &all = *testing::UnitTest::GetInstance();
    if (rc == 0 && all.test_to_run_count() > 0 && all.skipped_test_count() == all.test_to_run_count())
        printf("KZ-ALL-SKIPPED\n");
    return rc;
}
