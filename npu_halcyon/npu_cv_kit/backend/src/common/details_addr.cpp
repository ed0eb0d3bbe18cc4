#include "npu_backend/details_addr.h"

#include "npu_backend/cmodel_log.h"

// The older signed form of the address list is still read here, and only here.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::vector<uint64_t> get_addr_from_details(const npu_instructor::Detail &d)
{
    if (d.addr_size() > 0)
        return std::vector<uint64_t>(d.addr().begin(), d.addr().end());
    if (d.__deprecated__addr_size() > 0) {
        std::vector<uint64_t> out;
        out.reserve(static_cast<size_t>(d.__deprecated__addr_size()));
        for (int32_t a : d.__deprecated__addr())
            out.push_back(static_cast<uint64_t>(static_cast<int64_t>(a)));
        return out;
    }
    cmodel_fatal("0", "details_addr_helper", "get_addr_from_details", 16);
}
