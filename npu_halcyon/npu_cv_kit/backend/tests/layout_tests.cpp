// The DMA job record's layout, compared with the one table of it on every
// target the tree is built for.
#include "npu_backend/teng_job_cfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

using Tarnwick::teng_job_cfg_t;

TEST(Layout, EveryFieldAtItsTableOffset)
{
    struct Row {
        const char *path;
        size_t offset, size, wantOffset, wantSize;
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define L(path, off, sz) {#path, offsetof(teng_job_cfg_t, path), sizeof(((teng_job_cfg_t *)nullptr)->path), off, sz},
    static const Row rows[] = {
#include "teng_job_cfg_layout.inc"
    };
#undef L
#pragma GCC diagnostic pop
    size_t end = 0;
    for (const Row &r : rows) {
        EXPECT_EQ(r.offset, r.wantOffset) << r.path;
        EXPECT_EQ(r.size, r.wantSize) << r.path;
        end = std::max(end, r.offset + r.size);
    }
    EXPECT_EQ(end, sizeof(teng_job_cfg_t));
}
