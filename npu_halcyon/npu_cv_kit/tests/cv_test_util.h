// Shared by the vision-operator foundation tests: a fixture that checks
// the contiguous memory comes back and the log level is restored, log line
// matching and the internal error as a test outcome.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "kz_npu_cv.h"
#include "kz_sys.h"
#include "kz_test.h"
#include "npu_cv_common.h"

namespace cvtest {

class CvTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Contiguous blocks held now.
uint32_t heldBlocks();

// Whether `body` ends with the library's internal error.
bool throwsInternal(const std::function<void()> &body);

// "<hh:mm:ss> [E]<func>: " + text, where text is a regular expression.
bool matchesLine(const std::string &line, const std::string &func, const std::string &text);
// The line of an internal error with its detail (a regular expression)
// reported by `func` in the source file `file` (relative to npu_cv_kit/).
bool matchesThrow(const std::string &line, const std::string &func, const std::string &file,
                  const std::string &detail);
// Regular-expression escape of a literal text.
std::string lit(const std::string &text);

// The only line captured, or "" when there are none or several.
std::string onlyLine(const kztest::LogCapture &log);

} // namespace cvtest
