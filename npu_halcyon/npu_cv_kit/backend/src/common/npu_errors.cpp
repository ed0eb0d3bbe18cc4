/*
 * Builds error texts that open with module, line and function, and throws them as AssertionError.
 * throw_assertion takes its text from assertion_text, while throw_assertion_op formats its own.
 */
#include "npu_backend/npu_errors.h"

std::string npu_location_header(const char *module, int line, const char *func)
{
    return string_format("[%s:%d %s]\n\t", module, line, func);
}

std::string assertion_text(const char *module, int line, const char *func, const char *cond)
{
    return string_format("[%s:%d %s]\n\tassert(%s) error in %s  %s() at line %d \n", module, line, func, cond, module,
                         func, line);
}

void throw_assertion(const char *module, int line, const char *func, const char *cond)
{
    throw npu_instructor::AssertionError(assertion_text(module, line, func, cond));
}

// Adds both operand values to the message, so a failed a == b with 3 and 4 ends in "a = 3, b = 4".
// Values are printed as signed 64-bit numbers.
void throw_assertion_op(const char *module, int line, const char *func, const char *lhs, const char *op,
                        const char *rhs, int64_t lhs_value, int64_t rhs_value)
{
    throw npu_instructor::AssertionError(
        string_format("[%s:%d %s]\n\tassert(%s %s %s ) error in %s  %s() at line %d \n  %s = %" PRId64
                      ", %s = %" PRId64,
                      module, line, func, lhs, op, rhs, module, func, line, lhs, lhs_value, rhs, rhs_value));
}
