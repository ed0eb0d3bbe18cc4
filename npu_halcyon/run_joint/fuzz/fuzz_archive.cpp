// Both package readers over fuzzed bytes. The first 14 bytes choose the
// entry name and up to three weight ranges (each number two bytes a, b:
// (int8(a) - 1) * 64 + b - 1, so that seeds need no zero byte); the rest is
// the package.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "archive_helper.h"
#include "kz_sys.h"

namespace {
constexpr size_t kPrefix = 14;
const char *const kNames[] = {"topo.bin", "m.neu", "w.bin", "./topo.bin", ""};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n) {
    if (n < kPrefix)
        return 0;
    const char *name = kNames[d[0] % 5];
    std::vector<std::pair<int, int>> ranges;
    for (int i = 0; i < d[1] % 4; ++i) {
        const uint8_t *r = d + 2 + 4 * i;
        ranges.emplace_back((static_cast<int8_t>(r[0]) - 1) * 64 + r[1] - 1,
                            (static_cast<int8_t>(r[2]) - 1) * 64 + r[3] - 1);
    }
    const uint8_t *pkg = d + kPrefix;
    const size_t len = n - kPrefix;
    try {
        std::vector<uint8_t> v = kz590a::joint::archive_extract_tgz_by_filename(pkg, len, name);
        (void)v;
    } catch (const std::runtime_error &) {
    }
    uint64_t phy = 0;
    void *vir = nullptr;
    size_t size = 0;
    try {
        kz590a::joint::archive_extract_tgz_by_filename_physical_in_one(pkg, len, name, ranges, &phy, &vir, &size, "");
    } catch (const std::runtime_error &) {
    }
    if (phy && KZ_SYS_MemFree(phy, vir) != 0)
        __builtin_trap();
    return 0;
}
