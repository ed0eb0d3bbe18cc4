/*
 * Fallback bodies for three output methods: each prints a notice with the object's name to stderr
 * and gives back nothing or an empty result, without throwing.
 */
#include "npu_backend/npu_base.h"

std::vector<uint8_t> npu_base::toBinary()
{
    std::fprintf(stderr, "toBinary() for npu_%s is not implemented\n", name.c_str());
    return {};
}

void npu_base::toFile(FILE *, const std::string &)
{
    std::fprintf(stderr, "toFile() for npu_%s is not implemented\n", name.c_str());
}

std::string npu_base::toString(const std::string &prefix)
{
    std::fprintf(stderr, "%stoString() for npu_%s is not implemented\n", prefix.c_str(), name.c_str());
    return {};
}
