// Helpers of the back end's tests: commands from protobuf text, loaded jobs,
// the fixtures, and texts with their line numbers masked.
#pragma once

#include "cmd.pb.h"
#include "npu_backend/npu_dma.h"
#include "npu_backend/teng_job_cfg.h"

#include <string>

namespace nbt {

npu_instructor::Cmd parseCmd(const std::string &text);
npu_instructor::SubIP parseSubIP(const std::string &text);

// The job that the DMA model of unit `eu` loads from the command text.
Tarnwick::teng_job_cfg_t loadJob(const std::string &text, int eu = 4);

// The commands of a fixture, read from the wire bytes made at build time.
npu_instructor::Cmds readFixture(const std::string &name);

// "[module:123 func]" and "at line 123 " with the numbers replaced by "#",
// for checks whose line is this code's own.
std::string maskLines(const std::string &text);

// The C-model log file's text (the tests run in a scratch working directory).
std::string logText();

} // namespace nbt
