// What the HDR-NR task's sources share.
#pragma once

#include <atomic>

#include "kz_ai_isp.h"
#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_isp_fw_hdrnr.h"
#include "kz_isp_vin.h"

namespace hdrnr {

// Nodes the task queued since the process started (the test header reads it).
extern std::atomic<uint32_t> g_nodes_taken;
// Failures of the WNR store a test asked for.
extern std::atomic<int> g_wnr_fail;
// Failures of the reference buffer's take a test asked for.
extern std::atomic<int> g_buf_fail;
// Takes one pending failure: true when there was one.
bool takeFailure(std::atomic<int> &counter);

IspFsmState fsmState(IspFsm *fsm);
// The node's present frames back to the driver (id pipe x 4 + index).
int32_t releaseFrames(HdrNrTaskNode *node, const char *what);
// Waits while the task runs or holds a node of the pipe: 0, or -1 at the
// deadline.
int32_t waitPipeIdle(HdrNrTask *t, uint32_t pipe, uint32_t ms);

// Whether a pipe's pixel format is a raw depth the NPU buffers hold.
inline bool rawDepth(uint32_t fmt) { return fmt == 8 || fmt == 10 || fmt == 12 || fmt == 14 || fmt == 16; }

inline NpuWnrParam *wnrArea(VinPipeCtx *p) { return reinterpret_cast<NpuWnrParam *>(p->aNpuWnr); }

} // namespace hdrnr

static_assert(sizeof(NpuWnrParam) <= sizeof(static_cast<VinPipeCtx *>(nullptr)->aNpuWnr), "the pipe's WNR area");
