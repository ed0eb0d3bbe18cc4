// Helpers of the kit tests: the case fixture (the NPU stand-in fresh, and
// nothing left behind at the end), handles made from fixture packages and
// the lines a call prints.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ai_kit_fixture.h"
#include "joint_test_util.h"
#include "kz_ai_kit.h"

namespace kt {

using Bytes = std::vector<uint8_t>;

// Every case starts with the NPU initialised and a fresh stand-in, and ends
// with no model, contiguous block, mapping or task left.
class KitTest : public jt::JointTest {
protected:
    // A generic handle (expecting success); its summary in `summary`.
    KZ_AI_KIT_HANDLE generic(const Bytes &pkg, std::string *summary = nullptr);
    KZ_AI_KIT_SemanticHandle semantic(const Bytes &pkg);
    // KZ_AI_KIT_CreateHandle expecting `code`, the out pointer unwritten;
    // what it printed.
    std::string refuseGeneric(const Bytes &pkg, KZ_S32 code);
    std::string refuseSemantic(const Bytes &pkg, KZ_S32 code);
};

// The parameter-error report of a source file of the kit (any line).
std::string reportPattern(const std::string &source, const std::string &func);
bool matches(const std::string &text, const std::string &pattern);
// An error line of the kit's log for `func` with `message`.
std::string errorLinePattern(const std::string &func, const std::string &message);

} // namespace kt
