// Topology decoding over fuzzed bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "topo_proxy.h"

// std::runtime_error counts as a refusal; any other exception escapes and ends the fuzzing run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n) {
    try {
        auto g = topo::decode_topology(d, n);
        (void)g;
    } catch (const std::runtime_error &) {
    }
    return 0;
}
