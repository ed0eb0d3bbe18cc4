// The job records' layouts (DMA, convolution, warp and blend), each compared with the one
// table of it on every target the tree is built for.
#include "npu_backend/npu_wb_config.h"
#include "npu_backend/potato_cfg.h"
#include "npu_backend/teng_job_cfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

struct Row {
    const char *path;
    size_t offset, size, wantOffset, wantSize;
};

// Every row at its table offset and size; together the rows reach the end
// of the record and leave no byte of it to two fields.
void checkRows(const std::vector<Row> &rows, size_t recordSize)
{
    size_t end = 0;
    std::vector<int> owner(recordSize, -1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        EXPECT_EQ(r.offset, r.wantOffset) << r.path;
        EXPECT_EQ(r.size, r.wantSize) << r.path;
        end = std::max(end, r.offset + r.size);
        for (size_t b = r.offset; b < r.offset + r.size && b < recordSize; ++b) {
            EXPECT_EQ(owner[b], -1) << r.path << " overlaps " << (owner[b] >= 0 ? rows[owner[b]].path : "");
            owner[b] = static_cast<int>(i);
        }
    }
    EXPECT_EQ(end, recordSize);
}

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

TEST(Layout, EveryFieldAtItsTableOffset)
{
    using Tarnwick::teng_job_cfg_t;
#define L(path, off, sz) {#path, offsetof(teng_job_cfg_t, path), sizeof(((teng_job_cfg_t *)nullptr)->path), off, sz},
    const std::vector<Row> rows = {
#include "teng_job_cfg_layout.inc"
    };
#undef L
    size_t end = 0;
    for (const Row &r : rows) {
        EXPECT_EQ(r.offset, r.wantOffset) << r.path;
        EXPECT_EQ(r.size, r.wantSize) << r.path;
        end = std::max(end, r.offset + r.size);
    }
    EXPECT_EQ(end, sizeof(teng_job_cfg_t));
}

TEST(Layout, ConvolutionRecordAtItsTableOffsets)
{
    using Tarnwick::potato_cfg_t;
#define L(path, off, sz) {#path, offsetof(potato_cfg_t, path), sizeof(((potato_cfg_t *)nullptr)->path), off, sz},
    const std::vector<Row> rows = {
#include "potato_cfg_layout.inc"
    };
#undef L
    checkRows(rows, sizeof(potato_cfg_t));
    EXPECT_EQ(sizeof(potato_cfg_t), 1968u);
}

TEST(Layout, WarpAndBlendRecordAtItsTableOffsets)
{
    using Tarnwick::npu_wb_config_t;
#define L(path, off, sz) {#path, offsetof(npu_wb_config_t, path), sizeof(((npu_wb_config_t *)nullptr)->path), off, sz},
    const std::vector<Row> rows = {
#include "npu_wb_config_layout.inc"
    };
#undef L
    checkRows(rows, sizeof(npu_wb_config_t));
    EXPECT_EQ(sizeof(npu_wb_config_t), 7520u);
}

#pragma GCC diagnostic pop
