// Exceptions and message builders of the NPU machine-code generator. Every
// check of a command or a configuration throws one of the family below; the
// texts begin with the location header of the check (source module, line,
// function) so that a failing model points at the rule it broke.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace npu_instructor {

class QuillonException : public std::runtime_error {
public:
    explicit QuillonException(const std::string &text) : std::runtime_error(text) {}
};

class AssertionError : public QuillonException {
public:
    explicit AssertionError(const std::string &text) : QuillonException(text) {}
};

class InvalidParamsError : public QuillonException {
public:
    explicit InvalidParamsError(const std::string &text) : QuillonException(text) {}
};

class FinalCheckError : public QuillonException {
public:
    explicit FinalCheckError(const std::string &text) : QuillonException(text) {}
};

} // namespace npu_instructor

// printf-style formatting into a string of exactly the needed length: one
// pass measures, a second formats; a length of 0 or less (empty text or a
// formatting error) gives the empty string.
template <typename... Args>
std::string string_format(const char *fmt, Args... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0)
        return std::string();
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), fmt, args...);
#pragma GCC diagnostic pop
    return std::string(buf.data(), static_cast<size_t>(n));
}

// "[module:line func]\n\t"
std::string npu_location_header(const char *module, int line, const char *func);

// The single-condition text: header + "assert(cond) error in module  func() at line N \n".
std::string assertion_text(const char *module, int line, const char *func, const char *cond);

[[noreturn]] void throw_assertion(const char *module, int line, const char *func, const char *cond);

// The two-operand form: "assert(lhs op rhs ) error in ... \n  lhs = v, rhs = v",
// the values printed as 64-bit numbers on every target.
[[noreturn]] void throw_assertion_op(const char *module, int line, const char *func, const char *lhs, const char *op,
                                     const char *rhs, int64_t lhs_value, int64_t rhs_value);

// Header plus the check's own text (a printf format and its arguments).
template <typename... Args>
[[noreturn]] void throw_invalid_params(const char *module, int line, const char *func, const char *fmt, Args... args)
{
    throw npu_instructor::InvalidParamsError(npu_location_header(module, line, func) + string_format(fmt, args...));
}
