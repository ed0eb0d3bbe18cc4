/*
 * Stands in for the result checker: the constructor and each check ignore their arguments and
 * throw an invalid-parameters error that names the checker as not available.
 */
#include "npu_backend/checker.h"
#include "npu_backend/npu_errors.h"

namespace {

// Being noreturn, it lets the bool methods end without a return value.
[[noreturn]] void missing(const char *module, int line, const char *func, const char *what)
{
    throw_invalid_params(module, line, func, "%s is not available", what);
}

} // namespace

Checker::Checker(const npu_instructor::VortexModel &) { missing("checker", __LINE__, "Checker", "result checker"); }
bool Checker::crc_check(const std::vector<uint32_t> &, const npu_instructor::Cmd &)
{
    missing("checker", __LINE__, "crc_check", "result checker");
}
bool Checker::check(const npu_instructor::Cmd &, const xt::xtensor<int32_t, 3> &)
{
    missing("checker", __LINE__, "check", "result checker");
}
void Checker::final_check(const uint8_t *, size_t, const npu_instructor::BaseAddrs &)
{
    missing("checker", __LINE__, "final_check", "result checker");
}
