// What the kit hands the model runtime: the test program is linked with the
// runtime's two run functions wrapped, so every run's IO set is recorded as
// the runtime received it (its buffers, batch, run setting and the bytes of
// its process-memory inputs) before it goes on to the runtime. A scripted
// code answers a run in the runtime's place; runs on a fake handle's joint
// handle never reach the runtime.
#pragma once

#include <cstdint>
#include <vector>

#include "kz_run_joint.h"

namespace spy {

using Bytes = std::vector<uint8_t>;

struct Run {
    bool async = false;
    KZ_JOINT_HANDLE joint = nullptr;
    uint32_t batch = 0;
    bool setting = false; // a run setting was given
    uint32_t option = 0;  // its run option
    bool taskOut = false; // an asynchronous run's task-handle pointer was given
    std::vector<KZ_JOINT_IO_BUFFER_T> ins, outs;
    std::vector<Bytes> bytes; // input i's bytes when it has a virtual address and no physical one
};

// The joint handle of fake semantic handles.
extern const KZ_JOINT_HANDLE kFakeJoint;

void reset();
std::vector<Run> runs();
// The next run answers `code` without reaching the runtime (and, for an
// asynchronous run answered 0, calls its callback at once with 0).
void script(KZ_S32 code);

} // namespace spy
