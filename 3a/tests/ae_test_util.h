// Shared helpers of the AE tests: a harness pipe registered and initialised.
#ifndef KZ_AE_TEST_UTIL_H
#define KZ_AE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kzae_internal.h"
#include "sensor_harness.h"

namespace kzt {

// Sets up one pipe of the AE module on a harness and takes its state down again. The harness
// exists from construction, so a test can change tuning and scene before start(), which registers
// the sensor and then runs init. The accessors hand out the module's own global context for the
// pipe, not a copy.
inline kzh::SensorModel sensor25(int delay = 0)
{
    kzh::SensorModel s = kzh::defaultSensor();
    s.linePeriodUs = 25; // 400 lines make 10 ms
    s.minTimeUs = 25;
    s.delay = delay;
    return s;
}

// A pipe on the harness, registered; init() runs the AE module's init.
struct Pipe {
    explicit Pipe(uint32_t p = 0, const kzh::SensorModel &s = sensor25()) : pipe(p), h(new kzh::Harness(p, s))
    {
        h->tuning().maxIspGain = 8 * 1024;
        h->tuning().maxTotalGain = 512 * 1024;
    }
    ~Pipe()
    {
        // The destructor body runs before h is destroyed, so the module is shut down and its
        // registrations dropped while the harness still exists.
        KZ_ISP_ALG_AeDeInit(pipe);
        KZ_ISP_ALG_AeUnRegisterSensor(pipe);
        KZ_ISP_ALG_AeUnRegisterLensIris(pipe);
        kzae::g_failInitStep = 0;
    }
    int start()
    {
        int r = h->registerSensor();
        if (r != 0)
            return r;
        return h->init();
    }
    kzae::AeContext &ctx() const { return kzae::g_ctx[pipe]; }
    kzae::AeStatus &st() const { return kzae::g_ctx[pipe].st; }
    kzae::AeConfig &cfg() const { return kzae::g_ctx[pipe].cfg; }
    bool converged() const
    {
        const kzae::AeStatus &s = st();
        return s.state == kzae::CONVERGED && inTolerance();
    }
    bool inTolerance() const
    {
        const kzae::AeStatus &s = st();
        // The wider of the two tolerances counts, as a share of the target: 0.05 at a target of
        // 100 accepts 95 to 105.
        float tol = std::max(cfg().t.tolerance, s.gainTol);
        return std::fabs(s.weightedMeanLuma - s.targetLuma) <= tol * s.targetLuma;
    }
    uint32_t pipe;
    std::unique_ptr<kzh::Harness> h;
};

} // namespace kzt

#endif
