// The register command queues: every entry form on every unit, skip regions,
// list jumps, idle padding and the EU operations of the device object.
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Tarnwick;

namespace {

// One unit of a device object, reached through the forms of its own type.
struct Unit {
    // Held by reference, so the device object must outlive the Unit and what queue() returns.
    KZ_NPU &npu;
    uint8_t eu;

    // Calls exactly one of the three callables, with the untyped device pointer cast to the type
    // that belongs to the unit: 0 and 1 are potato, 2 is warp, 3 and 4 are dma. A wrong range here
    // would read one device struct as another.
    template <class FP, class FW, class FD> void on(FP p, FW w, FD d)
    {
        void *dev = npu_get_eu_ptr(npu, eu);
        if (eu <= 1)
            p(static_cast<potato_dev_t *>(dev));
        else if (eu == 2)
            w(static_cast<warp_dev_t *>(dev));
        else
            d(static_cast<dma_dev_t *>(dev));
    }
// Makes a method that forwards to the potato_, warp_ or dma_ function of the same name. The args
// list must start with d, because that is the name of the lambdas' device parameter.
#define UNIT_FORM(name, params, args)                                                                                  \
    void name params                                                                                                   \
    {                                                                                                                  \
        on([&](potato_dev_t *d) { potato_##name args; }, [&](warp_dev_t *d) { warp_##name args; },                    \
           [&](dma_dev_t *d) { dma_##name args; });                                                                    \
    }
    UNIT_FORM(write_nop, (), (d))
    UNIT_FORM(write_intr, (), (d))
    UNIT_FORM(write_job_reset, (), (d))
    UNIT_FORM(write_job_update, (uint32_t t, uint32_t j), (d, t, j))
    UNIT_FORM(write_job_wait, (uint32_t t, uint32_t j, uint32_t e, uint32_t a, uint32_t b), (d, t, j, e, a, b))
    UNIT_FORM(write_idle, (), (d))
    UNIT_FORM(write_fence, (), (d))
    UNIT_FORM(write_delay, (uint32_t v), (d, v))
    UNIT_FORM(write_skip, (uint64_t a, uint32_t o, uint32_t c), (d, a, o, c))
    UNIT_FORM(write_reg, (uint32_t c, uint32_t v), (d, c, v))
    UNIT_FORM(set_skip, (const skip_cfg_t *c), (d, c))
    UNIT_FORM(list_jump, (bool open), (d, open))
#undef UNIT_FORM

    const cmd_queue_t &queue()
    {
        // The three devices have different types, so the lambdas hand the queue's address out
        // through q; on() runs one of them, so q is set before it is dereferenced.
        const cmd_queue_t *q = nullptr;
        on([&](potato_dev_t *d) { q = &d->cmd_queue; }, [&](warp_dev_t *d) { q = &d->cmd_queue; },
           [&](dma_dev_t *d) { q = &d->cmd_queue; });
        return *q;
    }
    uint8_t jump_pending()
    {
        uint8_t p = 0;
        on([&](potato_dev_t *d) { p = d->jump_pending; }, [&](warp_dev_t *d) { p = d->jump_pending; },
           [&](dma_dev_t *d) { p = d->jump_pending; });
        return p;
    }
    // Units 0 to 4 take bits 8 to 12 of the command word, the 0x1f00 that strip() masks; unit 3
    // gives 0x800.
    uint32_t bit() const { return 1u << (8 + eu); }
};

using Words = std::vector<std::pair<uint32_t, uint32_t>>;

// The queue's entries with the unit's EU bit checked and taken off.
Words strip(Unit &u, size_t from = 0)
{
    Words w;
    const auto &e = u.queue().entries;
    for (size_t i = from; i < e.size(); ++i) {
        // Comparing the whole field, not just the one bit, also catches an entry that carries
        // another unit's bit.
        EXPECT_EQ(e[i].cmd_l & 0x1f00u, u.bit()) << "entry " << i;
        w.emplace_back(e[i].cmd_l & ~0x1f00u, e[i].value);
    }
    return w;
}

const uint32_t NOP = 0;

} // namespace

TEST(Queue, FormsOnEveryUnit)
{
    const struct {
        const char *name;
        std::function<void(Unit &)> run;
        // The task sits in bits 30 and 31 of the first word and a wait's unit starts at bit 26:
        // task 2, unit 4 gives 0x80000000 + 0x10000000 + 0xa2. A skip stores its count less one,
        // the low 7 bits from bit 25 of the first word and the rest at the bottom of the second:
        // 0x1235 becomes 0x1234, split into 0x34 and 0x24. Its address is stored divided by 32,
        // and of the offset 0x25 only the low five bits, 5, remain.
        Words words;
    } rows[] = {
        {"nop", [](Unit &u) { u.write_nop(); }, {{NOP, 0}}},
        {"intr", [](Unit &u) { u.write_intr(); }, {{NOP, 0}, {0xa2, 0}}},
        {"job reset",
         [](Unit &u) { u.write_job_reset(); },
         {{NOP, 0}, {0xa2, 0x40000000}, {NOP, 0}, {0x400000a2, 0x40000000}, {NOP, 0}, {0x800000a2, 0x40000000},
          {NOP, 0}, {0xc00000a2, 0x40000000}}},
        {"update in task 0", [](Unit &u) { u.write_job_update(0, 7); }, {{NOP, 0}, {0xa2, 0x40000007}}},
        {"update across two task changes",
         [](Unit &u) {
             // Leaving task 0 first writes job 0xffff to it, then job 2 to task 1.
             u.write_job_update(1, 2);
             // Still task 1, so no closing entry is added.
             u.write_job_update(1, 3);
             u.write_job_update(2, 0);
         },
         {{NOP, 0}, {0xa2, 0x4000ffff}, {NOP, 0}, {0x400000a2, 0x40000002}, {NOP, 0}, {0x400000a2, 0x40000003},
          {NOP, 0}, {0x400000a2, 0x4000ffff}, {NOP, 0}, {0x800000a2, 0x40000000}}},
        {"wait, both flags", [](Unit &u) { u.write_job_wait(2, 9, 4, 1, 1); }, {{NOP, 0}, {0x900000a2, 0xe0000009}}},
        {"wait, no flags", [](Unit &u) { u.write_job_wait(0, 0xffff, 3, 0, 0); }, {{NOP, 0}, {0x0c0000a2, 0x8000ffff}}},
        {"idle from an empty list",
         [](Unit &u) { u.write_idle(); },
         {{NOP, 0}, {NOP, 0}, {NOP, 0}, {0x1ff000a1, 0x00af00af}}},
        {"idle at tail 3",
         [](Unit &u) {
             // Idle pads with nops so that its own entry is the last of a group of four. Three
             // entries are already there, so no nop is added; an empty list gets three.
             u.write_fence();
             u.write_delay(5);
             u.write_reg(0x123000a1, 6);
             u.write_idle();
         },
         {{0x7000a3, 0}, {0xa4, 5}, {0x123000a1, 6}, {0x1ff000a1, 0x00af00af}}},
        {"skip, count 1", [](Unit &u) { u.write_skip(0x1000, 3, 1); }, {{0xa6, 3u << 9 | (0x1000 / 32) << 14}}},
        {"skip, count split across the words",
         [](Unit &u) { u.write_skip(0x40, 0x25, 0x1235); },
         {{0xa6 | (0x34u << 25), 0x24 | 5u << 9 | 2u << 14}}},
    };
    for (uint8_t eu = 0; eu < EU_NUM_END; ++eu)
        for (const auto &r : rows) {
            SCOPED_TRACE(std::string(r.name) + " on EU " + std::to_string(eu));
            // The device remembers the current task and its queue, so each row needs a new one.
            KZ_NPU npu;
            Unit u{npu, eu};
            r.run(u);
            EXPECT_EQ(strip(u), r.words);
        }
}

TEST(Queue, NoEuBitFromIndex24)
{
    // Index 23 uses bit 31, the last of the word. From 24 on the shift would be 32 or more, which
    // is undefined in C++, so the expected value is chosen before shifting.
    for (uint8_t eu : {23, 24, 31}) {
        dma_dev_t d{};
        dma_queue_init(&d, eu, 16);
        dma_write_nop(&d);
        EXPECT_EQ(d.cmd_queue.entries.at(0).cmd_l, eu < 24 ? 1u << (8 + eu) : 0u) << int(eu);
        EXPECT_EQ(d.q_total, 1u);
        // The size given at init is multiplied by four: 16 becomes 64.
        EXPECT_EQ(d.cmd_queue.q_size, 64u);
    }
}

TEST(Queue, SkipRegionsShareABridleAndCloseWithTheirCount)
{
    KZ_NPU npu;
    Unit u{npu, 3};
    // The first field switches the region on, the second is the address, the third goes to bit 9
    // of the second word and the fourth is the bridle. The all-zero off only closes.
    const skip_cfg_t a{1, 0x2000, 2, 7}, b{1, 0x4000, 1, 8}, off{};
    u.write_nop();
    u.set_skip(&a); // entry 1 opens the region
    u.write_nop();
    u.write_nop();
    u.set_skip(&a); // same bridle: joins
    u.write_nop();
    u.set_skip(&b); // other bridle: closes (3 entries after the skip, less one) and opens at entry 5
    u.write_nop();
    u.write_nop();
    // Closes b's region at tail 8. Two entries follow its skip at index 5, so the stored count is
    // 1.
    u.set_skip(&off);
    const Words w = strip(u);
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[1], std::make_pair(0xa6u | 2u << 25, 2u << 9 | (0x2000u / 32) << 14));
    EXPECT_EQ(w[5], std::make_pair(0xa6u | 1u << 25, 1u << 9 | (0x4000u / 32) << 14));
    EXPECT_EQ(static_cast<dma_dev_t *>(npu_get_eu_ptr(npu, 3))->skip_cfg.active, 0u);

    // A region closed right after its own entry breaks the closing check.
    KZ_NPU n2;
    Unit v{n2, 1};
    v.set_skip(&a);
    try {
        // The tail is only one past the skip entry, and the stored count of entries less one needs
        // at least one entry behind it.
        v.set_skip(&off);
        FAIL() << "no assertion";
    } catch (const npu_instructor::AssertionError &e) {
        EXPECT_NE(std::string(e.what()).find("assert((cmd_queue->q_tail - skip_cfg->skip_index) >= 2)"),
                  std::string::npos)
            << e.what();
    }
}

TEST(Queue, ListJumpClosesAt32766AndThePatchGivesTheNextLength)
{
    for (uint8_t eu : {0, 2, 4}) {
        SCOPED_TRACE(int(eu));
        KZ_NPU npu;
        Unit u{npu, eu};
        // An empty list refuses the jump and gets no entry, so the counting below still starts at
        // 0.
        EXPECT_THROW(u.list_jump(false), npu_instructor::AssertionError);
        const skip_cfg_t s{1, 0x800, 4, 1};
        for (int i = 0; i < 32760; ++i)
            u.write_nop();
        u.set_skip(&s); // open region over the jump
        for (int i = 0; i < 5; ++i)
            u.write_nop();
        // Fatal on purpose: the fixed indexes below hold only if the skip is at 32760 and exactly
        // two places, 32766 and 32767, are left for the jump.
        ASSERT_EQ(u.queue().q_tail, QUEUE_JUMP_MAX_SIZE - 2);
        u.list_jump(false);
        EXPECT_EQ(u.jump_pending(), 1u << eu);
        EXPECT_EQ(u.queue().q_base, 0x8000u);
        // This refers to the live entries, so the later checks see what the patch changes.
        const auto &e = u.queue().entries;
        ASSERT_EQ(e.size(), 0x8001u);
        EXPECT_EQ(e[32760].cmd_l, (0xa6u | 4u << 25) | u.bit()); // closed over the 5 entries behind it
        EXPECT_EQ(e[32766].cmd_l, 0x800000a5u | u.bit());
        EXPECT_EQ(e[32766].value, 0x08000003u);
        EXPECT_EQ(e[32767].value, 0x2000u);
        EXPECT_EQ(e[32768].cmd_l, 0xa6u | u.bit()); // the region goes on in the next list
        // The tail counts from q_base, so the reopened skip at 32768 is entry 0 of the new list.
        EXPECT_EQ(u.queue().q_tail, 1u);
        // The next list must end on a multiple of four before it is patched.
        u.write_nop();
        EXPECT_THROW(u.list_jump(true), npu_instructor::AssertionError);
        // The refused patch leaves the jump pending. Ten more nops make 1 + 1 + 10 = 12 entries,
        // and the patch writes 12 / 4 = 3 over the 0x2000 in entry 32767.
        for (int i = 0; i < 10; ++i)
            u.write_nop();
        u.list_jump(true);
        EXPECT_EQ(u.jump_pending(), 0u);
        EXPECT_EQ(e[32767].cmd_l, 0x801000a5u + u.bit());
        EXPECT_EQ(e[32767].value, 3u);
        EXPECT_EQ(u.queue().q_tail, QUEUE_JUMP_MAX_SIZE);
        u.list_jump(true); // nothing pending: no change
        EXPECT_EQ(e[32767].value, 3u);
    }
}

TEST(Queue, ListJumpEmptiesASkipEntryWithNothingBehindIt)
{
    KZ_NPU npu;
    Unit u{npu, 3};
    const skip_cfg_t s{1, 0x800, 4, 1};
    for (int i = 0; i < 32765; ++i)
        u.write_nop();
    // The skip lands on 32765, right before the two jump entries. Where set_skip would assert, the
    // jump turns it into a nop that keeps the unit's bit, and the region opens again at 32768.
    u.set_skip(&s);
    u.list_jump(false);
    const auto &e = u.queue().entries;
    EXPECT_EQ(e[32765].cmd_l, u.bit());
    EXPECT_EQ(e[32765].value, 0u);
    EXPECT_EQ(CMD_TYPE_GET(e[32768].cmd_l), CON_SKIP);
}

TEST(Queue, IdleWithAndWithoutJobReset)
{
    for (uint8_t reset : {0, 1}) {
        KZ_NPU npu;
        npu.rtv_en[RTV_JOB_RESET] = reset;
        EXPECT_EQ(npu.job_reset_en(), reset);
        Unit u{npu, 4};
        u.write_nop();
        npu_set_eu_idle(npu, 4);
        // Starts at 1 to leave out the nop written above. With the reset, 1 + 8 entries need two
        // nops to put idle at index 11; without it, two nops put idle at index 3.
        Words w = strip(u, 1);
        Words want;
        if (reset)
            want = {{NOP, 0}, {0xa2, 0x40000000}, {NOP, 0}, {0x400000a2, 0x40000000}, {NOP, 0}, {0x800000a2, 0x40000000},
                    {NOP, 0}, {0xc00000a2, 0x40000000}, {NOP, 0}, {NOP, 0}};
        else
            want = {{NOP, 0}, {NOP, 0}};
        want.emplace_back(0x1ff000a1, 0x00af00af);
        EXPECT_EQ(w, want) << int(reset);
        EXPECT_EQ(u.queue().q_tail % 4, 0u);
    }
}

TEST(Queue, EuOperations)
{
    KZ_NPU npu;
    // Indexed by unit; the number goes to bit 20 of the command word.
    const uint32_t stat_reg[] = {0x054, 0x054, 0x12e, 0x092, 0x092};
    for (uint8_t eu = 0; eu < EU_NUM_END; ++eu) {
        Unit u{npu, eu};
        // Any nonzero value should be written as 1, so 5 is passed here, and 0 switches it off
        // again.
        npu_enable_stat(npu, eu, 5);
        npu_enable_stat(npu, eu, 0);
        npu_instruction_write(npu, eu, 0xa4, 9);
        npu_gen_intr(npu, eu);
        EXPECT_EQ(strip(u), (Words{{stat_reg[eu] << 20 | 0xa1, 1}, {stat_reg[eu] << 20 | 0xa1, 0}, {0xa4, 9}, {0, 0}, {0xa2, 0}}))
            << int(eu);
    }
    FILE *f = std::tmpfile();
    npu_set_dev_file(npu, 2, f);
    EXPECT_EQ(npu.warp_dev.dev_file, f);
    std::fclose(f);

    // A unit number out of range is handled in two ways: these two calls print an error and
    // return, while the pointer functions below assert.
    testing::internal::CaptureStdout();
    npu_gen_intr(npu, 5);
    npu_set_eu_idle(npu, 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Error]npu_gen_intr:  EU_ID[5] is Wrong\r\n[Error]npu_set_eu_idle:  EU_ID[7] is Wrong\r\n");
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (auto op : {+[](KZ_NPU &n) { npu_get_eu_ptr(n, 5); }, +[](KZ_NPU &n) { npu_set_eu_ptr(n, nullptr, 5); }}) {
        try {
            op(npu);
            ADD_FAILURE() << "no assertion";
        } catch (const npu_instructor::AssertionError &e) {
            EXPECT_NE(std::string(e.what()).find("assert(id < EU_NUM_END)"), std::string::npos);
        }
    }
}

TEST(Queue, ConstructionZeroesAndWiresTheUnits)
{
    KZ_NPU npu;
    EXPECT_EQ(npu_get_eu_ptr(npu, 0), &npu.potato_dev[0]);
    EXPECT_EQ(npu_get_eu_ptr(npu, 2), &npu.warp_dev);
    EXPECT_EQ(npu_get_eu_ptr(npu, 4), &npu.dma_dev[1]);
    for (uint8_t eu = 0; eu < EU_NUM_END; ++eu)
        EXPECT_EQ(Unit({npu, eu}).queue().q_size, QUEUE_INIT_SIZE * 4);
    // The dma devices start at unit 3, so dma_dev[0] must carry 3, not its array index.
    EXPECT_EQ(npu.dma_dev[0].eu_index, 3u);
    for (uint8_t b : npu.rtv_en)
        EXPECT_EQ(b, 0u);
    for (uint8_t b : npu.dma_dev[1].rtv_flags)
        EXPECT_EQ(b, 0u);
    EXPECT_EQ(npu.intr_count, 0u);
}
