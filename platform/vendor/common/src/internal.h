// Helpers shared by the parts of libkz_common (not exported).
#pragma once

#include <string>

#include "kz_board.h"
#include "kz_common.h"

#define KZC_TAG "kz_common"

namespace kzc {

// The root-prefixed form of a device path. A path that already lies under the
// current root is taken as it is, so callers may pass either form.
std::string devpath(const char *path);

// Creates `dir` and its missing parents (0755); an existing one is fine.
bool make_dirs(const std::string &dir);

} // namespace kzc
