// Helpers of the generator's tests: models from protobuf text, small DMA
// commands, the colour-conversion fixture, files and shell output.
#pragma once

#include <memory>
#include <string>

#include "cmd.pb.h"
#include "vortex_model.pb.h"

namespace mgt {

std::shared_ptr<npu_instructor::VortexModel> model(const std::string &text);

// "cmds { id: I eu_idx: E st {...} }": a 64-byte store from OCM to DDR.
std::string st(int id, int eu);
// A sync of unit `eu` waiting for (sync_eu, sync_id) pairs.
std::string sync(int id, int eu, std::initializer_list<std::pair<int, int>> waits);

// The back end's colour-conversion fixture as a model.
std::shared_ptr<npu_instructor::VortexModel> csc_model();

std::string slurp(const std::string &path);
std::string run(const std::string &cmd);
// A fresh folder under the test's scratch directory.
std::string scratch(const std::string &name);

// The IO meta made by `flatc --binary` from a JSON text.
std::string io_meta_from_json(const std::string &json);

// "[module:123 func]" with the line replaced by "#".
std::string mask_lines(const std::string &text);

} // namespace mgt
