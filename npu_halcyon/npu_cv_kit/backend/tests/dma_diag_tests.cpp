// The diagnostics of a live DMA unit, against a register block held in
// memory: error lines and the acknowledge, the register and statistics
// dumps, version and status reads and the completion wait.
#include "npu_backend/dma_writer.h"
#include "npu_backend/kz_npu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

using namespace Tarnwick;

namespace {

// Word n sits at byte offset 4n, so w[511] is the last word of the 2048 bytes. The words are
// volatile, so the loads and stores made here really reach memory.
struct alignas(64) RegBlock {
    volatile uint32_t w[512];
};

// The device keeps the address of the block in the same object, so a Live must stay where it was
// built: a copy would still point at the first block.
struct Live {
    RegBlock block{};
    dma_dev_t dev{};
    explicit Live(uint8_t eu)
    {
        dma_queue_init(&dev, eu, 16);
        dev.reg_base = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&block.w[0]));
    }
};

// Only standard output is captured, and captures cannot nest, so f must not call out itself.
template <class F> std::string out(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(DmaDiag, ErrorIdsAndTheAcknowledge)
{
    static_assert(sizeof(RegBlock) == 2048, "the DMA register block");
    const struct {
        uint32_t id;
        const char *line;
    } rows[] = {
        {0x0000, ""},
        {0xefff, ""},
        {0xf001, "[Error]dma_check_error_id: DMA EU[4]: AXI Read Response Error.\r\n"},
        {0xf002, "[Error]dma_check_error_id: DMA EU[4]: AXI Write Response Error.\r\n"},
        {0xf003, "[Error]dma_check_error_id: DMA EU[4]: Start error.\r\n"},
        {0xf006, "[Error]dma_check_error_id: DMA EU[4]: Qstart Error.\r\n"},
        {0xf007, "[Error]dma_check_error_id: DMA EU[4]: Qjump Error.\r\n"},
        {0xf008, "[Error]dma_check_error_id: DMA EU[4]: Wdone Error.\r\n"},
        {0xf004, "[Error]dma_check_error_id: DMA EU[4]: Undefine Error:f004.\r\n"},
        {0xf0ab, "[Error]dma_check_error_id: DMA EU[4]: Undefine Error:f0ab.\r\n"},
    };
    // A new block per row starts with word 3 at zero, so the 1 found afterwards comes from this
    // row's call, even in the two rows that print nothing.
    for (const auto &r : rows) {
        Live live(4);
        live.block.w[2] = 0xabcd0000u | r.id; // the id is the low 16 bits
        EXPECT_EQ(out([&] { dma_error_handler(&live.dev); }), r.line) << std::hex << r.id;
        EXPECT_EQ(live.block.w[3], 1u);
    }
}

TEST(DmaDiag, DumpsVersionAndStatus)
{
    Live live(3);
    // Each word gets its own value, so a wrong index shows: word 169 must print 169 * 3 = 507 =
    // 0x1fb.
    for (uint32_t i = 0; i < 512; ++i)
        live.block.w[i] = i * 3u;
    // 0x00a53c07 carries the three version fields: 3 in bits 12 to 15, 0xc in bits 8 to 11 and
    // 0xa5 in bits 16 to 23.
    live.block.w[0] = 0x00a53c00u | 0x7u;
    const std::string dump = out([&] { dma_dump_regs(&live.dev); });
    EXPECT_EQ(dump.rfind("----------------Dump DMA EU[3] Regs----------------------\n", 0), 0u);
    EXPECT_NE(dump.find("Index:0, \t Value:0x00a53c07\n"), std::string::npos);
    EXPECT_NE(dump.find("Index:169, \t Value:0x000001fb\n"), std::string::npos);
    // The dump must stop after word 169, although the block goes on to 511.
    EXPECT_EQ(dump.find("Index:170,"), std::string::npos);

    live.block.w[147] = 5;
    live.block.w[148] = 6;
    live.block.w[149] = 7;
    live.block.w[150] = 8;
    live.block.w[151] = 9;
    const std::string stat = out([&] { dma_print_statistic(&live.dev); });
    EXPECT_EQ(stat, "--------------DMA EU[3] Statistic---------------------\nidle_cnt = 5\nwait_cnt = 6\nrdma_cnt = 7\n"
                    "wdma_cnt = 8\nsm_wait_cnt = 9\n"
                    "---------------------------------------------------------\n");

    const dma_version_t v = dma_get_version(&live.dev);
    EXPECT_EQ(v.major, 0x3u);
    EXPECT_EQ(v.minor, 0xcu);
    EXPECT_EQ(v.stage, 0xa5u);
    live.block.w[167] = 0x805u; // bits 0, 2 and 11
    // Bit 11 lies past the eleven flags and must show up in none of them.
    const dma_status_t s = dma_get_status(&live.dev);
    const uint8_t want[11] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(s.flag[i], want[i]) << i;
}

TEST(DmaDiag, CompletionWaitReturnsOnceTheWordIsSet)
{
    Live live(4);
    std::atomic<bool> started{false};
    std::thread setter([&] {
        while (!started.load())
            std::this_thread::yield();
        live.block.w[511] = 1;
    });
    // The store may land before or during the wait. The word stays 1, so a wait that starts late
    // still sees it.
    started = true;
    dma_wait_done(&live.dev);
    setter.join();
    EXPECT_EQ(live.block.w[511], 1u);
}
