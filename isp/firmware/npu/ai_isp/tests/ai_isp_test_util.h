// Helpers of the AI-ISP unit tests: the case fixture (the kit double and
// the pipes' stores back to their start), frame records and HDR-NR tasks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_double.h"
#include "kz_ai_isp.h"

namespace ait {

class AiIspTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Every per-pipe store of the adaptees back to zero.
void resetPipe(uint32_t pipe);

// A frame record with plane 0 at `phy` / `vir`, block `blk` and `size` bytes.
KZ_VIDEO_FRAME_T frame(uint64_t phy, uint64_t vir, uint32_t size, int32_t blk = 7);

// An HDR-NR task over the frames of `Frames` (which owns them).
struct Frames {
    KZ_VIDEO_FRAME_T lng = frame(0x10000, 0x7000, 1000, 1);
    KZ_VIDEO_FRAME_T shrt = frame(0x20000, 0x7100, 1100, 2);
    KZ_VIDEO_FRAME_T vshort = frame(0x30000, 0x7200, 1200, 3);
    KZ_VIDEO_FRAME_T prev = frame(0x40000, 0x7300, 1300, 4);
    KZ_VIDEO_FRAME_T cur = frame(0x50000, 0x7400, 1400, 5);
    KZ_VIDEO_FRAME_T out0 = frame(0x60000, 0x7500, 1500, 6);
    KZ_VIDEO_FRAME_T out1 = frame(0x70000, 0x7600, 1600, 7);
};

IspNpuHdrnrTask hdrTask(Frames &f, void *handle, NpuWnrParam *wnr);

// A YDRC block whose word k holds 1000 + k (floats where the block holds
// floats: k + 0.5).
YdrcHwParam ydrcBlock();

// HDR-NR adaptee bound through a kit context.
struct Bound {
    Bound();
    ~Bound();
    AiKitContext ctx;
    HdrnrAdapteeTasks *tasks() { return static_cast<HdrnrAdapteeTasks *>(ctx.adaptee->context); }
};

} // namespace ait
