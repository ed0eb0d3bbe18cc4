// Arbitrary public attribute records and calls in an arbitrary order on the
// simulated device, from a fixed seed: every call returns a code, nothing
// crashes or overruns, and the teardown gives everything back.
#include <random>

#include "vin_fixture.h"

namespace vintest {
namespace {

// 32-bit draws on both targets.
struct Rng {
    // The standard fixes the sequence of std::mt19937 for a given seed; its result type may be
    // wider than 32 bits, hence the cast in the operator.
    std::mt19937 g;
    uint32_t operator()() { return static_cast<uint32_t>(g()); }
};

// The copy is changed through a byte pointer with no regard for field borders, so T has to be a
// plain data record.
template <typename T> T randomRecord(Rng &rng, const T &sane) {
    T r = sane;
    uint8_t *b = reinterpret_cast<uint8_t *>(&r);
    // Mostly sane records with a few bytes changed, now and then all noise.
    const bool noise = rng() % 8 == 0;
    // A noise record redraws every byte; otherwise a byte is redrawn one time in 16, about 4 bytes
    // of a 64-byte record. The new value is a full random byte one time in four and 0 to 3
    // otherwise, so small enum and flag fields often land on or just past their valid values.
    for (size_t i = 0; i < sizeof r; ++i)
        if (noise || rng() % 16 == 0)
            b[i] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 4);
    return r;
}

TEST_F(Vin, ArbitraryCallsInArbitraryOrder) {
    Rng rng{std::mt19937(20261219u)};
    const int runs = KZ_TEST_EMULATED ? 300 : 1500;
    for (int i = 0; i < runs; ++i) {
        // Four draws in five pick pipe 0 or 1, so that calls build on each other's state; the rest
        // spread over 0 to 9 and reach ids out of range. The device follows the pipe at the same
        // odds and is otherwise 0 to 5.
        const uint8_t pipe = static_cast<uint8_t>(rng() % 10 < 8 ? rng() % 2 : rng() % 10);
        const uint8_t dev = static_cast<uint8_t>(rng() % 10 < 8 ? pipe : rng() % 6);
        switch (rng() % 22) {
        case 0: KZ_VIN_Init(); break;
        case 1:
            // Both pipes go down before their sensors are unregistered and the module is closed.
            // The calls after this run without an initialised module until case 0 is drawn.
            down(0);
            down(1);
            KZ_VIN_UnRegisterSensor(0);
            KZ_VIN_UnRegisterSensor(1);
            KZ_VIN_Deinit();
            break;
        case 2: KZ_VIN_Create(pipe); break;
        case 3: KZ_VIN_Destory(pipe); break;
        case 4: KZ_VIN_RegisterSensor(pipe, rng() % 8 ? &obj : nullptr); break;
        case 5: {
            const KZ_VIN_SNS_ATTR_T a = randomRecord(rng, snsAttr());
            KZ_VIN_SetSnsAttr(pipe, rng() % 16 ? &a : nullptr);
            break;
        }
        case 6: {
            const KZ_VIN_DEV_ATTR_T a = randomRecord(rng, devAttr());
            KZ_VIN_SetDevAttr(dev, rng() % 16 ? &a : nullptr);
            break;
        }
        case 7: {
            const KZ_VIN_CHN_ATTR_T a = randomRecord(rng, chnAttr());
            KZ_VIN_SetChnAttr(pipe, rng() % 16 ? &a : nullptr);
            break;
        }
        case 8: {
            const KZ_VIN_PIPE_ATTR_T a = randomRecord(rng, pipeAttr());
            KZ_VIN_SetPipeAttr(pipe, rng() % 16 ? &a : nullptr);
            break;
        }
        case 9: {
            KZ_VIN_DEV_BIND_PIPE_T b{};
            b.nNum = rng() % 3;
            // One time in four the first id is an unbounded draw instead of the current pipe.
            b.nPipeId[0] = rng() % 4 ? pipe : rng();
            b.nPipeId[1] = rng() % 9;
            KZ_VIN_SetDevBindPipe(dev, &b);
            break;
        }
        case 10: KZ_VIN_SetRunMode(pipe, rng() % 3); break;
        case 11: KZ_VIN_SetPipeFrameSource(pipe, rng() % 5, rng() % 3); break;
        case 12: KZ_ISP_Open(pipe); break;
        case 13: KZ_ISP_Close(pipe); break;
        case 14: KZ_VIN_Start(pipe); break;
        case 15: KZ_VIN_Stop(pipe); break;
        case 16: rng() % 2 ? KZ_VIN_StreamOn(pipe) : KZ_VIN_StreamOff(pipe); break;
        case 17: rng() % 2 ? KZ_VIN_EnableDev(dev) : KZ_VIN_DisableDev(dev); break;
        case 18: KZ_VIN_OpenSnsClk(pipe, static_cast<uint8_t>(rng() % 7), rng() % 2 ? 24000000u : 0xFFFFFFFFu); break;
        case 19: {
            KZ_VIN_DUMP_ATTR_T d{rng() % 3, rng() % 5};
            rng() % 2 ? KZ_VIN_SetSnsDumpAttr(dev, &d) : KZ_VIN_SetPipeDumpAttr(pipe, &d);
            break;
        }
        case 20: {
            KZ_VIN_TX_ATTR_T t = randomRecord(rng, KZ_VIN_TX_ATTR_T{1, 1, kW, kH, 2, 600});
            rng() % 2 ? KZ_VIN_TxOpen(static_cast<uint8_t>(rng() % 3), &t) : KZ_VIN_TxClose(static_cast<uint8_t>(rng() % 3));
            break;
        }
        case 21: {
            KZ_VIN_CHN_ATTR_T c{};
            KZ_VIN_PIPE_ATTR_T p{};
            KZ_VIN_DEV_STATE_T s{};
            KZ_VIN_GetChnAttr(pipe, &c);
            KZ_VIN_GetPipeAttr(pipe, &p);
            KZ_VIN_QueryDevState(dev, &s);
            break;
        }
        }
        // Checked after every call, refused ones included, so a state machine left busy is pinned
        // to the call that did it. A pipe without a context has no state machine to ask.
        for (uint8_t p = 0; p < 2; ++p) {
            VinPipeCtx *ctx = isp_fw_vin_pipe(p);
            if (!ctx)
                continue;
            IspFsmState s{};
            _isp_fsm_state_get(ctx->pFsm, &s);
            ASSERT_EQ(s.busy, 0u) << "call " << i << " left pipe " << int(p) << " busy";
        }
    }
    // Case 20 can leave either output open when the loop ends.
    for (uint8_t tx = 0; tx < 2; ++tx)
        KZ_VIN_TxClose(tx);
}

} // namespace
} // namespace vintest
