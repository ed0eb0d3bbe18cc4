// The MIPI receiver on the host: calls are checked and recorded.
#include <mutex>

#include "kz_mipi.h"
#include "kz_velarn_testing.h"

namespace {
// Checks and logs the receiver calls. Each entry point first asks kz_velarn_fault for an injected
// code, then takes g_mu, logs itself and tests its preconditions. A call refused by those tests is
// therefore still logged, while an injected failure returns before the log line. g_init is set by
// KZ_MIPI_RX_Init and must be true for the other three calls to succeed.
std::mutex g_mu;
bool g_init = false;
KZ_MIPI_RX_ATTR_T g_attr[KZ_MIPI_RX_MAX_DEV];
} // namespace

// Returns from the enclosing function when a fault is set, so it has to stand before the lock and
// any state change.
#define FAULT(name)                                 \
    do {                                            \
        uint32_t f_ = kz_velarn_fault(name);        \
        if (f_)                                     \
            return static_cast<int32_t>(f_);        \
    } while (0)

extern "C" {

int32_t KZ_MIPI_RX_Init(void)
{
    FAULT("KZ_MIPI_RX_Init");
    std::lock_guard<std::mutex> g(g_mu);
    kz_velarn_note("KZ_MIPI_RX_Init()");
    g_init = true;
    return 0;
}

int32_t KZ_MIPI_RX_DeInit(void)
{
    FAULT("KZ_MIPI_RX_DeInit");
    std::lock_guard<std::mutex> g(g_mu);
    kz_velarn_note("KZ_MIPI_RX_DeInit()");
    // A second deinit in a row ends here, whereas a repeated init succeeds.
    if (!g_init)
        return static_cast<int32_t>(KZ_ERR_MIPI_NOT_INIT);
    g_init = false;
    return 0;
}

int32_t KZ_MIPI_RX_Reset(uint8_t dev)
{
    FAULT("KZ_MIPI_RX_Reset");
    std::lock_guard<std::mutex> g(g_mu);
    kz_velarn_note("KZ_MIPI_RX_Reset(%u)", dev);
    if (!g_init)
        return static_cast<int32_t>(KZ_ERR_MIPI_NOT_INIT);
    if (dev >= KZ_MIPI_RX_MAX_DEV)
        return static_cast<int32_t>(KZ_ERR_MIPI_ILLEGAL_PARAM);
    return 0;
}

int32_t KZ_MIPI_RX_SetAttr(uint8_t dev, const KZ_MIPI_RX_ATTR_T *attr)
{
    FAULT("KZ_MIPI_RX_SetAttr");
    std::lock_guard<std::mutex> g(g_mu);
    // Logged before the null test, hence the zeros in place of a null attr's fields.
    kz_velarn_note("KZ_MIPI_RX_SetAttr(%u, %u, %u)", dev, attr ? attr->eLaneNum : 0u, attr ? attr->ePhySel : 0u);
    if (!attr)
        return static_cast<int32_t>(KZ_ERR_MIPI_NULL_PTR);
    if (!g_init)
        return static_cast<int32_t>(KZ_ERR_MIPI_NOT_INIT);
    // One to four lanes pass; the dev test also keeps the g_attr index in range.
    if (dev >= KZ_MIPI_RX_MAX_DEV || attr->eLaneNum == 0 || attr->eLaneNum > 4)
        return static_cast<int32_t>(KZ_ERR_MIPI_ILLEGAL_PARAM);
    g_attr[dev] = *attr;
    return 0;
}

} // extern "C"
