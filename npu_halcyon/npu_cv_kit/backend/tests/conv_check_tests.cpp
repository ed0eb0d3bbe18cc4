// The convolution unit's configuration check against its hardware limits
// (a record breaking each rule in turn, its printed line and exception, and
// records passing them all), the register shadows, the test-value helpers,
// and the diagnostics of a live unit against a register block in memory.
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/potato_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace Tarnwick;

namespace {

// Builds the record that the rule table starts from: everything zero, then just the fields whose
// zero would break a rule or that the rows scale from. The caller owns a new heap copy, so a row
// can change it without touching the next row's record.
std::unique_ptr<potato_cfg_t> passing()
{
    auto c = std::make_unique<potato_cfg_t>();
    std::memset(c.get(), 0, sizeof *c);
    potato_case_cfg_t &k = c->case_cfg;
    // Sixteen 8-bit channels are one pixel cycle, the unit behind the row names below: 48 channels
    // make 3 cycles, 64 make 4 and 528 make 33.
    c->pre_process_cfg.iftr_rdma_cfg[0].ic_num = 16;
    k.iftr_bit_width = 8;
    k.iwgt_bit_width = 8;
    // Passes the output rules with room to spare: 32 * 8 / 2 = 128, a multiple of the hardware
    // batch of 32 and under the maximum of 512.
    k.oftr_oc_num = 32;
    // The line buffer rule counts this value plus one, so 32 means 33 pixels. That keeps the row
    // with 33 cycles inside the buffer, as 33 rounds up to 64 and 33 * 64 = 2112 <= 2122, and lets
    // it reach the input channel rule.
    k.iftr_width = 32;
    k.iftr_height = 17;
    k.line_stride = k.pixel_stride = 1;
    k.line_pool = k.pixel_pool = 1;
    return c;
}

// Zeroes the device before potato_queue_init fills in the hardware limits that the configuration
// check compares against. No register base is set here; tests that read registers use Live
// instead.
struct Dev {
    potato_dev_t d{};
    explicit Dev(uint8_t eu) { potato_queue_init(&d, eu, 16); }
};

// Returns what f prints to stdout. GoogleTest allows one stdout capture at a time, so f must not
// start its own, and it must return normally for the capture to be closed.
template <class F> std::string out(F f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Rebuilds the whole exception text for the check that fired. The number appears twice in it and
// tells the rules apart; the function signature is spelled out, so a change to the name or
// parameter types of potato_net_cfg_check must be repeated here.
std::string assertion(int line)
{
    const std::string fn = "int Tarnwick::potato_net_cfg_check(Tarnwick::potato_dev_t*, Tarnwick::potato_cfg_t*)";
    const std::string l = std::to_string(line);
    return "[driver/kz580/potato:" + l + " " + fn + "]\n\tassert(false) error in driver/kz580/potato  " + fn +
           "() at line " + l + " \n";
}

// The printed half of a failure, which ends in a carriage return and newline, unlike the exception
// text. Rows without a failure expect an empty string instead.
std::string line(const std::string &text) { return "[Error]potato_net_cfg_check: ABNORMAL_CASE: " + text + "\r\n"; }

} // namespace

TEST(ConvCheck, HardwareLimitsOfTheQueue)
{
    // These limits turn up again inside the expected messages of the rule table (2122, 2048, 1024,
    // 32768, 32 and 512), so a changed limit has to be changed in both tests.
    Dev dev(1);
    EXPECT_EQ(dev.d.ic_batch, 64u);
    EXPECT_EQ(dev.d.oc_batch, 32u);
    EXPECT_EQ(dev.d.max_oc, 512u);
    EXPECT_EQ(dev.d.max_ic, 1024u);
    EXPECT_EQ(dev.d.max_ic_oc, 0x8000u);
    EXPECT_EQ(dev.d.line_buffer_depth, 2122u);
    EXPECT_EQ(dev.d.pool_line_buffer, 2048u);
    KZ_NPU npu;
    EXPECT_EQ(npu.potato_dev[0].max_ic, 1024u) << "set by the device object's queues as well";
}

TEST(ConvCheck, EachRuleInTurn)
{
    // Rules are tried in the order of their numbers and the first broken one throws. A row must
    // therefore satisfy the rules before its own, which is why several rows set more than one
    // field.
    const struct {
        const char *name;
        std::function<void(potato_cfg_t &)> set;
        int line; // 0: passes every rule
        std::string printed;
    } rows[] = {
        {"the baseline", [](potato_cfg_t &) {}, 0, ""},
        {"YUV on channel 2", [](potato_cfg_t &c) {
             // Channel 1 is given a channel count too, so the pair of channels 0 and 1 is complete
             // and channel 2 is the one thing wrong.
             c.pre_process_cfg.yuv2rgb_cfg.ch10_cv_en = 1;
             c.pre_process_cfg.iftr_rdma_cfg[1].ic_num = 1;
             c.pre_process_cfg.iftr_rdma_cfg[2].ic_num = 1;
         },
         57, line("only ch0~ch1 can be used in yuv mode")},
        {"YUV on channel 0 alone", [](potato_cfg_t &c) { c.pre_process_cfg.yuv2rgb_cfg.ch10_cv_en = 1; }, 61,
         line("ch0 and ch1 must be used in pair in yuv mode")},
        {"no input lines", [](potato_cfg_t &c) { c.case_cfg.iftr_height = 0; }, 71,
         line("the feature height/width should not be 0!")},
        {"129 batches", [](potato_cfg_t &c) { c.pre_process_cfg.batch_vtimes = 129; }, 77,
         line("batch vtimes should <= 128")},
        {"three pixel cycles (P = 4) over 531 pixels", [](potato_cfg_t &c) {
             // Three cycles are rounded up to the next power of two, 4, and the width field of 530
             // stands for 531 pixels: 531 * 4 = 2124, just over 2122.
             c.pre_process_cfg.iftr_rdma_cfg[0].ic_num = 48;
             c.case_cfg.iftr_width = 530;
         },
         92, line("the total pixel width * 2^(log2(pixel_cycles(3))) (2124) should <= line_buffer_depth(2122)!")},
        {"three pixel cycles over 530 pixels", [](potato_cfg_t &c) {
             // One pixel less fits: 530 * 4 = 2120 <= 2122. The pair of rows pins both the
             // rounding up to 4 and the added one.
             c.pre_process_cfg.iftr_rdma_cfg[0].ic_num = 48;
             c.case_cfg.iftr_width = 529;
         },
         0, ""},
        {"no pixel cycles: any width", [](potato_cfg_t &c) {
             // Sixteen 4-bit channels fill half a pixel cycle, which the integer division turns
             // into 0, so the product with the width stays 0 however wide the line is.
             c.case_cfg.iftr_bit_width = 4;
             c.case_cfg.iftr_width = 100000;
         },
         0, ""},
        {"channel 5, not in use, at 0x20", [](potato_cfg_t &c) { c.pre_process_cfg.iftr_rdma_cfg[5].axi_start_addr = 0x20; },
         99, line("the feature address should be aligned to 64 Bytes")},
        {"YUV on channel 1 alone", [](potato_cfg_t &c) {
             // With channel 0 empty and channel 1 filled, the record is stopped by the channel
             // order rule at 107 and not by the pair rule at 61.
             c.pre_process_cfg.yuv2rgb_cfg.ch10_cv_en = 1;
             c.pre_process_cfg.iftr_rdma_cfg[0].ic_num = 0;
             c.pre_process_cfg.iftr_rdma_cfg[1].ic_num = 16;
         },
         107, line("Please use the lower channel firstly")},
        {"line stride 4", [](potato_cfg_t &c) { c.case_cfg.line_stride = 4; }, 120,
         line("only stride 1 , 2 or 3 is supported!")},
        {"pooled lines of 2050 bytes", [](potato_cfg_t &c) {
             // The 64 outputs are two batches of 32, so the width of 1025 gives 1025 * 2 = 2050
             // bytes. This rule takes the width field as it stands, without the added one of the
             // line buffer rule.
             c.case_cfg.line_pool = 2;
             c.case_cfg.oftr_oc_num = 64;
             c.case_cfg.iftr_width = 1025;
         },
         126, line("The line data length(2050) enter in pooling is bigger than the line buffer(2048)!")},
        {"pooled lines of 2048 bytes", [](potato_cfg_t &c) {
             // 1024 * 2 = 2048 equals the pooling buffer exactly, which shows that the limit
             // itself is allowed.
             c.case_cfg.line_pool = 2;
             c.case_cfg.oftr_oc_num = 64;
             c.case_cfg.iftr_width = 1024;
         },
         0, ""},
        {"line stride 3 in continue mode", [](potato_cfg_t &c) {
             // Stride 3 passes the earlier stride rule on its own; it is the combination with
             // continue mode that is refused.
             c.case_cfg.line_stride = 3;
             c.case_cfg.continus_mode = 1;
         },
         136, line("When line stride is 3, cont_mode(1) should be 0!")},
        {"pooling 3", [](potato_cfg_t &c) { c.case_cfg.pixel_pool = 3; }, 144, line("only pool 1 or 2 is supported!")},
        {"output at 0x40", [](potato_cfg_t &c) { c.case_cfg.out_dma_cfg.axi_start_addr = 0x40; }, 150,
         line("The output feature address should be aligned to 128 bytes")},
        {"33 pixel cycles", [](potato_cfg_t &c) { c.pre_process_cfg.iftr_rdma_cfg[0].ic_num = 528; }, 157,
         line("The input feature channel based on 2bit should <= 1024")},
        {"4 pixel cycles by 160 8-bit outputs", [](potato_cfg_t &c) {
             // The product rule comes before the output maximum, so these 160 outputs fail here
             // because of the 4 input cycles. The last row keeps the baseline's single cycle,
             // passes the product rule and fails on the maximum: 160 * 8 / 2 = 640 > 512.
             c.pre_process_cfg.iftr_rdma_cfg[0].ic_num = 64;
             c.case_cfg.oftr_oc_num = 160;
         },
         165,
         line("The input feature channel(based on 2bit) * output feature channel(based on 2/4bit) should <= 32768")},
        {"24 outputs of 4 bits", [](potato_cfg_t &c) {
             // 24 * 4 / 2 = 48 is not a multiple of 32, while the next row's 16 * 4 / 2 = 32 is.
             c.case_cfg.iwgt_bit_width = 4;
             c.case_cfg.oftr_oc_num = 24;
         },
         171, line("the output channel(24) * weight bits(4) / 2 should be times of hardware oc batch(32)!")},
        {"16 outputs of 4 bits", [](potato_cfg_t &c) {
             c.case_cfg.iwgt_bit_width = 4;
             c.case_cfg.oftr_oc_num = 16;
         },
         0, ""},
        {"160 outputs of 8 bits", [](potato_cfg_t &c) { c.case_cfg.oftr_oc_num = 160; }, 175,
         line("the output channel(160) * weight bits(8) / 2 should not be great than hardware max oc(512) limited by "
              "hardware resource!")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        auto c = passing();
        r.set(*c);
        // A new device for every row, so the queue test at the end of the loop sees just what this
        // one check did.
        Dev dev(0);
        testing::internal::CaptureStdout();
        if (r.line == 0) {
            EXPECT_EQ(potato_net_cfg_check(&dev.d, c.get()), 0);
        } else {
            try {
                potato_net_cfg_check(&dev.d, c.get());
                ADD_FAILURE() << "passed";
            } catch (const npu_instructor::AssertionError &e) {
                EXPECT_EQ(e.what(), assertion(r.line));
            }
        }
        // Compared on both paths: a passing record must print nothing, and a failing one prints
        // its error line alone, with the assertion text carried by the exception.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed);
        // The check must stay free of side effects on the command queue, whether it returns or
        // throws.
        EXPECT_TRUE(dev.d.cmd_queue.entries.empty());
    }
}

TEST(ConvCheck, ShadowsAndTestValues)
{
    Dev dev(0);
    potato_shadow_init(&dev.d);
    // The check returns whether a register write is needed and remembers the value: 7 is new, 7
    // again is not, 8 is new again. Always-write registers and indices beyond the table answer
    // true every time.
    EXPECT_TRUE(potato_shadow_check(&dev.d, 0x010, 7));
    EXPECT_FALSE(potato_shadow_check(&dev.d, 0x010, 7)) << "a repeated write is not needed";
    EXPECT_TRUE(potato_shadow_check(&dev.d, 0x010, 8));
    EXPECT_TRUE(potato_shadow_check(&dev.d, 0x038, 7));
    EXPECT_TRUE(potato_shadow_check(&dev.d, 0x038, 7)) << "an always-write register";
    EXPECT_TRUE(potato_shadow_check(&dev.d, 600, 1));
    EXPECT_TRUE(potato_shadow_check(&dev.d, 600, 1)) << "past the table";
    // The reset prepares the small table and leaves the full one alone; the last check of 0x010
    // still finds the 8 stored before it.
    potato_shadow_reset(&dev.d);
    EXPECT_TRUE(potato_shadow_min_check(&dev.d, 0x038, 7));
    EXPECT_FALSE(potato_shadow_min_check(&dev.d, 0x038, 7)) << "the small table writes only 0x008 and 0x1ff always";
    EXPECT_TRUE(potato_shadow_min_check(&dev.d, 0x1ff, 7));
    EXPECT_TRUE(potato_shadow_min_check(&dev.d, 0x1ff, 7));
    EXPECT_FALSE(potato_shadow_check(&dev.d, 0x010, 8)) << "the tables are apart";

    std::srand(11);
    for (int i = 0; i < 200; ++i) {
        // Both start outside the tested range, so a helper that failed to store its result would
        // be caught by the lower bound.
        float f = -1;
        double d = -1;
        potato_test_value_f(&f, 2.0f, 7.5f);
        potato_test_value_d(&d, 2.0f, 7.5f);
        EXPECT_GE(f, 2.0f);
        EXPECT_LE(f, 7.5f);
        EXPECT_GE(d, 2.0);
        EXPECT_LE(d, 7.5);
        potato_test_value_f(&f, 0.25f, 0.75f);
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 0.75f);
    }
}

namespace {

// 512 words stand in for the register window, so index 511, the completion word used below, is the
// last one. The volatile members keep the compiler from dropping or merging the tests' own
// accesses.
struct alignas(64) RegBlock {
    volatile uint32_t w[512];
};

// The device holds the raw address of the block beside it, so a Live must stay where it was built:
// a copy's device would still point at the first object's registers.
struct Live {
    RegBlock block{};
    potato_dev_t dev{};
    explicit Live(uint8_t eu)
    {
        potato_queue_init(&dev, eu, 16);
        dev.reg_base = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&block.w[0]));
    }
};

} // namespace

TEST(ConvDiag, ErrorIdsAndTheAcknowledge)
{
    const struct {
        uint32_t id;
        const char *line;
    } rows[] = {
        {0x0000, ""},
        {0xefff, ""},
        {0xf000, "[Error]potato_check_error_id: Potato EU[1]: Undefine Error:f000.\r\n"},
        {0xf001, "[Error]potato_check_error_id: Potato EU[1]: AXI Read Response Error.\r\n"},
        {0xf002, "[Error]potato_check_error_id: Potato EU[1]: AXI Write Response Error.\r\n"},
        {0xf003, "[Error]potato_check_error_id: Potato EU[1]: Load Error.\r\n"},
        {0xf004, "[Error]potato_check_error_id: Potato EU[1]: Compute Error.\r\n"},
        {0xf005, "[Error]potato_check_error_id: Potato EU[1]: Undefine Error:f005.\r\n"},
        {0xf006, "[Error]potato_check_error_id: Potato EU[1]: Qstart Error.\r\n"},
        {0xf007, "[Error]potato_check_error_id: Potato EU[1]: Qjump Error.\r\n"},
        {0xf0ab, "[Error]potato_check_error_id: Potato EU[1]: Undefine Error:f0ab.\r\n"},
    };
    for (const auto &r : rows) {
        Live live(1);
        // The upper half is filler that must not reach the output; the id is the lower 16 bits, so
        // 0x1234f001 has to report the same as f001.
        live.block.w[2] = 0x12340000u | r.id;
        EXPECT_EQ(out([&] { potato_error_handler(&live.dev); }), r.line) << std::hex << r.id;
        // The acknowledge is written for the ids below 0xf000 too, although those print nothing.
        EXPECT_EQ(live.block.w[3], 1u);
    }
}

TEST(ConvDiag, VersionStatusErrorInformationAndDumps)
{
    Live live(0);
    // A different value in each word makes a read from the wrong index visible: words 70 and 71
    // must come back as 350 and 355.
    for (uint32_t i = 0; i < 512; ++i)
        live.block.w[i] = i * 5u;
    // The version splits into 0x1234 from the upper half, 5 from bits 12 to 15 and 6 from bits 8
    // to 11.
    live.block.w[0] = 0x12345678u;
    EXPECT_EQ(potato_get_version(&live.dev), 0);
    EXPECT_EQ(live.dev.version_major, 0x5u);
    EXPECT_EQ(live.dev.version_minor, 0x6u);
    EXPECT_EQ(live.dev.version_stage, 0x1234u);
    // Binary 101 sets flags 0 and 2 and leaves flag 1 clear, one flag per bit.
    live.block.w[8] = 0x5u;
    potato_get_status(&live.dev);
    EXPECT_TRUE(live.dev.status_flag[0]);
    EXPECT_FALSE(live.dev.status_flag[1]);
    EXPECT_TRUE(live.dev.status_flag[2]);
    uint32_t info[2] = {};
    potato_get_error_info(&live.dev, info);
    EXPECT_EQ(info[0], 70u * 5);
    EXPECT_EQ(info[1], 71u * 5);
    // A null destination is accepted; the test is that the call returns.
    potato_get_error_info(&live.dev, nullptr);

    for (uint32_t i = 0; i < 6; ++i)
        live.block.w[85 + i] = 10 + i;
    EXPECT_EQ(out([&] { potato_print_statistic(&live.dev); }),
              "--------------Potato EU[0] Statistic---------------------\nidle_cnt = 10\nnet_cnt = 11\nwait_cnt = 12\n"
              "load_cnt = 13\ncal_cnt = 14\nstall_cnt = 15\n" +
                  std::string(35, '-') + "\n");
    const std::string dump = out([&] { potato_dump_regs(&live.dev); });
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The dump must then end with index 100, whose value is 500, or 0x1f4.
    EXPECT_EQ(dump.rfind("----------------Dump Potato EU[0] Regs----------------------\nIndex:0, \t Value:0x12345678\n", 0), 0u);
    EXPECT_NE(dump.find("Index:100, \t Value:0x000001f4\n" + std::string(61, '-') + "\n"), std::string::npos);
    EXPECT_EQ(dump.find("Index:101,"), std::string::npos);
}

// A second thread plays the hardware, and step lets it write each word after the main thread is
// about to wait for it. Both driver calls poll, so a word that never came would hang the test, not
// fail it.
TEST(ConvDiag, QueuePositionAndCompletionWaitForTheirWords)
{
    Live live(1);
    live.block.w[2] = 0x00070003u; // not yet a valid position
    std::atomic<int> step{0};
    std::thread unit([&] {
        while (step.load() != 1)
            std::this_thread::yield();
        // The lower half of 0xffff marks the position as valid and the upper half is the queue
        // base, 0x42. The first value, with 3 in its lower half, must be waited out.
        live.block.w[2] = 0x0042ffffu;
        while (step.load() != 2)
            std::this_thread::yield();
        live.block.w[511] = 1;
    });
    step = 1;
    EXPECT_EQ(potato_get_queue_pos(&live.dev), 0);
    EXPECT_EQ(live.dev.cmd_queue.q_base, 0x42u);
    step = 2;
    potato_wait_done(&live.dev);
    // The thread must be joined before it is destroyed, or the program terminates; the checks
    // above are therefore EXPECT and not ASSERT, which would return early.
    unit.join();
    EXPECT_EQ(live.block.w[511], 1u);
}
