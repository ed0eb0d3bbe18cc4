// The convolution register writer checked through the independent decoder
// and the register maps potato_conv, potato_fetch and potato_misc: block
// order per enable set, every field rebuilt over records filled with
// pseudo-random values, the derived sizes and codes, the tone-curve table,
// the fetch with and without its bias-table read; the emission loop's waits,
// updates, recorded ranges and end sequence on units 0 and 1; the
// convolution fixture through the stand-in planner.
#include "backend_test_util.h"
#include "mcode_decoder.h"
#include "mini_planner.h"
#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"
#include "npu_backend/potato_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Tarnwick;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Place of one member inside potato_cfg_t, in bytes. An array of plain values is a single entry,
// whose size covers all its elements.
struct Field {
    size_t offset, size;
};

const std::map<std::string, Field> &layout()
{
    static const std::map<std::string, Field> m = [] {
        std::map<std::string, Field> out;
// The included list is expanded through this macro, which turns each path into the key text and
// stores its offset and size. It is removed straight after, so the short name cannot affect later
// code.
#define L(path, off, sz) out[#path] = Field{off, sz};
#include "potato_cfg_layout.inc"
#undef L
        return out;
    }();
    return m;
}

// Reads a member of the record by its path, without knowing its type. A path found in the layout
// is read whole. Otherwise its last index is split off: for "step[3]" the entry of step is divided
// by its 16 elements and element 3 is read. An unknown path fails the test and yields 0.
uint64_t fieldValue(const potato_cfg_t &c, const std::string &path)
{
    std::string base = path;
    size_t index = 0, count = 1;
    if (!layout().count(path)) {
        const size_t br = path.rfind('[');
        base = path.substr(0, br);
        index = std::stoul(path.substr(br + 1));
        const std::string leaf = base.substr(base.rfind('.') + 1);
        // The element count follows from the last name in the path: 257 samples, 16 positions or
        // steps, and 3 for the other arrays. An indexed array of another length needs its own case
        // here, or the element size comes out wrong.
        count = leaf == "lut_data" ? 257 : (leaf == "position" || leaf == "step") ? 16 : 3;
    }
    const auto it = layout().find(base);
    if (it == layout().end()) {
        ADD_FAILURE() << "no field " << path;
        return 0;
    }
    const size_t elem = it->second.size / count;
    uint64_t v = 0;
    // The bytes go into a zeroed 64-bit value, which on a little-endian machine extends them with
    // zeros. Negative members are therefore not sign-extended, and callers compare under a mask of
    // the bits that a register holds.
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(&c) + it->second.offset + index * elem, elem);
    return v;
}

// A device with an empty queue for one unit, so a test can call the writer functions directly
// without the emission loop. Each call of entries() decodes the queue afresh and sees what has
// been written up to then.
struct Dev {
    potato_dev_t d{};
    explicit Dev(uint8_t eu) { potato_queue_init(&d, eu, 16); }
    std::vector<mcdec::entry> entries() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> w;
        for (const cmd_entry_t &e : d.cmd_queue.entries)
            w.emplace_back(e.cmd_l, e.value);
        return mcdec::decode_words(w);
    }
};

// Reduces the entries to register numbers so that a whole sequence can be compared as one vector.
// Fences, waits, updates and fillers all become -1: their place is checked this way, but their
// kind needs a check of its own.
std::vector<int> regsOf(const std::vector<mcdec::entry> &e)
{
    std::vector<int> r;
    for (const auto &x : e)
        r.push_back(x.k == mcdec::kind::reg ? x.reg : -1);
    return r;
}

// A convolution record the writer accepts: strides 1, 8-bit output.
std::unique_ptr<potato_cfg_t> plainConv(uint32_t eu = 0)
{
    // Everything not set below is 0, so no optional block is written. The strides cannot stay 0,
    // because the writer refuses a division by zero, and under post-processing mode 0 it takes
    // output widths of 2, 4 or 8 bits only.
    auto c = std::make_unique<potato_cfg_t>();
    std::memset(c.get(), 0, sizeof *c);
    c->eu_id = eu;
    c->potato_cmd_type = 1;
    c->case_cfg.line_stride = c->case_cfg.pixel_stride = 1;
    c->case_cfg.oftr_bit_width = 8;
    c->case_cfg.iftr_bit_width = 8;
    c->case_cfg.iwgt_bit_width = 8;
    return c;
}

// Runs the writer on a new queue. The record is passed as writable because the writer can change
// it, as it does with the tone curve's section length, so callers that compare against the record
// read it after this call.
std::vector<mcdec::entry> convEntries(potato_cfg_t *c, uint8_t eu = 0)
{
    Dev dev(eu);
    potato_compute_store_start(&dev.d, c);
    return dev.entries();
}

// Returns the value of the first write to the register. This suits registers written once a job;
// the table registers 0x090 and 0x091 are written many times and are walked through by hand in
// their own test.
uint32_t valueOf(const std::vector<mcdec::entry> &e, int reg)
{
    for (const auto &x : e)
        if (x.k == mcdec::kind::reg && x.reg == reg)
            return x.value;
    ADD_FAILURE() << "register 0x" << std::hex << reg << " not written";
    return 0;
}

} // namespace

TEST(ConvWriter, BlockOrderForEnableSets)
{
    // Eight registers for each of the eight channels, in channel order. They are written for
    // disabled channels as well, so these 64 entries are part of every sequence in this test.
    const std::vector<int> channels = [] {
        std::vector<int> r;
        const int regs[8][8] = {{0x010, 0x011, 0x012, 0x065, 0x07b, 0x07c, 0x099, 0x09a},
                                {0x013, 0x014, 0x015, 0x066, 0x07d, 0x07e, 0x09b, 0x09c},
                                {0x016, 0x017, 0x018, 0x067, 0x07f, 0x080, 0x09d, 0x09e},
                                {0x019, 0x01a, 0x01b, 0x068, 0x081, 0x082, 0x09f, 0x0a0},
                                {0x01c, 0x01d, 0x01e, 0x069, 0x083, 0x084, 0x0a1, 0x0a2},
                                {0x01f, 0x020, 0x021, 0x06a, 0x085, 0x086, 0x0a3, 0x0a4},
                                {0x022, 0x023, 0x024, 0x06b, 0x087, 0x088, 0x0a5, 0x0a6},
                                {0x025, 0x026, 0x027, 0x06c, 0x089, 0x08a, 0x0a7, 0x0a8}};
        for (const auto &ch : regs)
            r.insert(r.end(), ch, ch + 8);
        return r;
    }();
    // A run of registers that is written as a whole or not at all, with the condition on the set
    // of enabled names. Going through the runs in order and joining the open ones gives the
    // expected sequence.
    struct Block {
        std::function<bool(const std::set<std::string> &)> open;
        std::vector<int> regs;
    };
    auto has = [](const char *n) { return [n](const std::set<std::string> &s) { return s.count(n) > 0; }; };
    auto both = [](const char *a, const char *b) {
        return [a, b](const std::set<std::string> &s) { return s.count(a) && s.count(b); };
    };
    auto any = [](std::vector<const char *> v) {
        return [v](const std::set<std::string> &s) {
            for (const char *x : v)
                if (s.count(x))
                    return true;
            return false;
        };
    };
    auto always = [](const std::set<std::string> &) { return true; };
    // The order here is the order of the writes. A pair stage needs both of its channels, while a
    // higher stage needs at least one channel on each side, since a lone channel passes through
    // its pair stage unchanged. The unconditional runs have 2, 11, 64 and 17 entries, together 94.
    const std::vector<Block> blocks = {
        {always, {-1, 0x00b}},
        {has("cv"), {0x00c, 0x03b, 0x00d, 0x03c, 0x00e, 0x03d, 0x00f, 0x03e}},
        {both("0", "1"), {0x06d, 0x06e}},
        {both("2", "3"), {0x06f, 0x070}},
        {both("4", "5"), {0x071, 0x072}},
        {both("6", "7"), {0x073, 0x074}},
        {has("unpool76"), {0x030, 0x031}},
        {has("unpool54"), {0x02e, 0x02f}},
        {[&](const std::set<std::string> &s) { return any({"0", "1"})(s) && any({"2", "3"})(s); }, {0x075, 0x076}},
        {[&](const std::set<std::string> &s) { return any({"4", "5"})(s) && any({"6", "7"})(s); }, {0x077, 0x078}},
        {[&](const std::set<std::string> &s) { return any({"0", "1", "2", "3"})(s) && any({"4", "5", "6", "7"})(s); },
         {0x079, 0x07a}},
        {has("batch"), {0x035, 0x036}},
        {always, {0x038, 0x039, 0x061, 0x034, 0x03a, 0x009, 0x00a, 0x05d, 0x05e, 0x05f, 0x060}},
        {always, channels},
        {always, {0x08f, 0x02b, 0x02c, 0x02d, 0x0ab, 0x0ac, 0x0ad, 0x0ae, 0x0af, 0x08b, 0x08c, 0x0a9, 0x0aa, 0x08d, 0x054,
                  0x008, 0x064}},
    };
    // The sets are chosen so that stages open apart from each other. With channels 1 and 6 no pair
    // is complete and neither half has both of its pairs in use, so just the last stage, 0x079 and
    // 0x07a, is added. The full set opens everything except the colour conversion.
    const std::vector<std::vector<std::string>> sets = {
        {},
        {"0"},
        {"0", "1"},
        {"1", "6"}, // the last stage alone
        {"cv", "0", "1"},
        {"2", "3", "4", "5", "batch"},
        {"0", "1", "2", "3", "4", "5", "6", "7", "unpool54", "unpool76", "batch"},
    };
    for (const auto &set : sets) {
        std::string name;
        for (const auto &s : set)
            name += s + " ";
        SCOPED_TRACE(name);
        const std::set<std::string> on(set.begin(), set.end());
        auto c = plainConv();
        // The value 2 shows that the writer tests these flags for being non-zero. A test of bit 0
        // alone would leave the conditional runs out, and the comparison would fail.
        for (int i = 0; i < 8; ++i)
            c->pre_process_cfg.iftr_rdma_cfg[i].rdma_en = on.count(std::to_string(i)) ? 2 : 0; // non-zero, bit 0 clear
        c->pre_process_cfg.yuv2rgb_cfg.ch10_cv_en = on.count("cv") ? 2 : 0;
        c->pre_process_cfg.unpool_cfg_ch54.unpool_en = on.count("unpool54") ? 2 : 0;
        c->pre_process_cfg.unpool_cfg_ch76.unpool_en = on.count("unpool76") ? 2 : 0;
        c->pre_process_cfg.batch_pad_en = on.count("batch") ? 2 : 0;
        std::vector<int> want;
        for (const Block &b : blocks)
            if (b.open(on))
                want.insert(want.end(), b.regs.begin(), b.regs.end());
        const auto e = convEntries(c.get());
        EXPECT_EQ(regsOf(e), want);
        // regsOf reduces the first entry to -1, so its content is checked separately: it has to be
        // a fence with field 7.
        EXPECT_EQ(e[0].fence_field, 7u);
        if (set.size() == 1) {
            EXPECT_EQ(e.size(), 94u) << "one channel, nothing else: 94 entries";
        }
    }
}

TEST(ConvWriter, EveryFieldRebuiltFromTheWords)
{
    const auto &map = mcdec::regmap("potato_conv");
    for (uint32_t seed : {1u, 2u, 3u, 4u})
        for (uint8_t eu : {0, 1}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " EU " + std::to_string(eu));
            auto c = plainConv(eu);
            std::mt19937 rng(seed);
            // All bytes are overwritten, padding and eu_id included. The unit number in the
            // entries can then come only from the device, which is what the check of x.unit relies
            // on.
            auto *b = reinterpret_cast<uint8_t *>(c.get());
            for (size_t i = 0; i < sizeof *c; ++i)
                b[i] = static_cast<uint8_t>(rng());
            auto &p = c->pre_process_cfg;
            for (auto &ch : p.iftr_rdma_cfg)
                ch.rdma_en |= 0x10;
            p.yuv2rgb_cfg.ch10_cv_en |= 0x10;
            p.unpool_cfg_ch54.unpool_en |= 0x10;
            p.unpool_cfg_ch76.unpool_en |= 0x10;
            p.batch_pad_en |= 0x10;
            auto &k = c->case_cfg;
            // An odd number is never 0, so the stride check passes for any seed. The output width
            // is then set to one that is legal under mode 0 as well, since the generated mode may
            // be 0.
            k.line_stride |= 1;
            k.pixel_stride |= 1;
            k.oftr_bit_width = seed % 2 ? 4 : 8;
            k.teng_idrc_cfg.lut_replace = 0;
            // Generated bit widths are mostly illegal, and the writer prints a line for those. The
            // text is captured and dropped here; its wording is checked in the next test.
            CaptureStdout();
            const auto e = convEntries(c.get(), eu);
            GetCapturedStdout();
            std::set<uint32_t> written;
            for (const auto &x : e) {
                if (x.k == mcdec::kind::reg) {
                    EXPECT_EQ(x.unit, eu);
                    written.insert(static_cast<uint32_t>(x.reg));
                }
            }
            const auto fields = mcdec::rebuild(e, map);
            size_t checked = 0;
            // Each row of the map ties bits flo to fhi of one member to a register. A member may
            // be spread over several registers, so each row compares its own part: for bits 10 to
            // 15 the mask is 0xfc00. A shift by 64 is undefined, hence the separate case for a
            // full-width member.
            for (const auto &r : map) {
                // The register has to have been written. Without this check a missing write could
                // pass for a member whose value happens to be 0 in those bits.
                ASSERT_TRUE(written.count(r.reg)) << std::hex << r.reg;
                const unsigned n = r.fhi - r.flo + 1;
                const uint64_t mask = (n >= 64 ? ~0ull : (1ull << n) - 1) << r.flo;
                EXPECT_EQ(fields.at(r.path) & mask, fieldValue(*c, r.path) & mask)
                    << r.path << " bits " << r.flo << "-" << r.fhi << " of register 0x" << std::hex << r.reg;
                ++checked;
            }
            // Guards against an empty or shortened register map, with which the loop would pass
            // after checking little or nothing.
            EXPECT_GT(checked, 300u);
            // The derived parts: pools, strides, channels in use, codes.
            const uint32_t r9 = valueOf(e, 0x009);
            EXPECT_EQ(r9 & 1u, k.pixel_pool == 2 ? 1u : 0u);
            EXPECT_EQ(r9 >> 1 & 1u, k.line_pool == 2 ? 1u : 0u);
            // Strides are stored less one in two bits, so a stride of 3 is written as 2, and
            // larger generated values keep just their low bits. The pool bits, in contrast, are
            // set for the value 2 alone.
            EXPECT_EQ(r9 >> 2 & 3u, (k.line_stride - 1) & 3u);
            EXPECT_EQ(r9 >> 4 & 3u, (k.pixel_stride - 1) & 3u);
            // The mask of channels in use comes from the channel counts, not from the enable
            // flags, which are all set in this test.
            uint32_t used = 0;
            for (int i = 0; i < 8; ++i)
                used |= (p.iftr_rdma_cfg[i].ic_num != 0 ? 1u : 0u) << i;
            EXPECT_EQ(r9 >> 16 & 0xffu, used);
            // Odd seeds use 4-bit output with code 2, even seeds 8-bit output with code 3. The
            // batch count checked next is stored less one in seven bits, so a generated 0 becomes
            // 0x7f.
            EXPECT_EQ(r9 >> 26 & 3u, seed % 2 ? 2u : 3u);
            EXPECT_EQ(valueOf(e, 0x036) & 0x7fu, (p.batch_vtimes - 1) & 0x7fu);
            EXPECT_EQ(valueOf(e, 0x00b), 4u);
            EXPECT_EQ(valueOf(e, 0x064), 15u);
            EXPECT_EQ(valueOf(e, 0x008), 1u);
            EXPECT_EQ(valueOf(e, 0x054) & 1u, 1u);
        }
}

TEST(ConvWriter, SizesCodesAndBursts)
{
    // One change to the plain record and the single bit field it should produce, as bits lo to hi
    // of a register. The text that the writer prints is part of each row, and an empty one demands
    // silence.
    struct Row {
        const char *name;
        std::function<void(potato_cfg_t &)> set;
        int reg;
        unsigned lo, hi;
        uint32_t want;
        const char *printed;
    };
    // The base for the size rows: 64 by 32 with one line or column of padding on each side. A
    // window of three then gives an output of the same size: 64 + 2 - 3 = 63 and 32 + 2 - 3 = 31,
    // both already less one.
    auto sizes = [](potato_cfg_t &c) {
        c.case_cfg.iftr_width = 64;
        c.case_cfg.iftr_height = 32;
        c.case_cfg.top_pad = c.case_cfg.bottom_pad = c.case_cfg.left_pad = c.case_cfg.right_pad = 1;
    };
    const char *none = "";
    const Row rows[] = {
        {"input width", sizes, 0x038, 4, 16, 63, none},
        {"input lines", sizes, 0x038, 17, 28, 31, none},
        {"output width less one", sizes, 0x039, 4, 16, 63, none},
        {"output lines less one", sizes, 0x039, 17, 28, 31, none},
        {"output lines under line stride 2",
         [&](potato_cfg_t &c) {
             // Line stride 2 divides the same 31 steps: 31 / 2 = 15, rounded down, which stands
             // for 16 output lines.
             sizes(c);
             c.case_cfg.line_stride = 2;
         },
         0x039, 17, 28, 15, none},
        {"output lines in continue mode",
         [&](potato_cfg_t &c) {
             // The same size and stride as in the row before, but continue mode gives 16 instead
             // of 15, one output line more.
             sizes(c);
             c.case_cfg.continus_mode = 1;
             c.case_cfg.line_stride = 2;
         },
         0x039, 17, 28, 16, none},
        {"the same lines in 0x034", [&](potato_cfg_t &c) { sizes(c); }, 0x034, 16, 26, 31, none},
        {"0x034 with batch deletion: lines per stride",
         [&](potato_cfg_t &c) {
             // With deletion on, the register holds the lines of a batch divided by the stride,
             // less one: 32 / 2 - 1 = 15. Padding plays no part in this figure.
             sizes(c);
             c.pre_process_cfg.batch_del_en = 1;
             c.case_cfg.line_stride = 2;
         },
         0x034, 16, 26, 15, none},
        {"batches of 32 lines, padded", [&](potato_cfg_t &c) {
             // Three batches of 32 lines have two seams with one padding line each, 96 + 2 = 98
             // lines, and the register holds 97. The formula in the row counts 33 lines a batch
             // and takes the surplus one off again.
             sizes(c);
             c.pre_process_cfg.batch_pad_en = 1;
             c.pre_process_cfg.batch_vtimes = 3;
         },
         0x038, 17, 28, 3 * 33 - 1 - 1, none},
        {"batches of 32 lines, deleted", [&](potato_cfg_t &c) {
             // With deletion each of the two seams takes two lines instead of one, so the total is
             // 96 + 4 = 100 lines and the register holds 99.
             sizes(c);
             c.pre_process_cfg.batch_pad_en = c.pre_process_cfg.batch_del_en = 1;
             c.pre_process_cfg.batch_vtimes = 3;
             c.case_cfg.line_stride = 2;
         },
         0x038, 17, 28, 3 * 32 + 2 * 2 - 1, none},
        {"output cycles", [](potato_cfg_t &c) { c.case_cfg.oftr_oc_num = 64; }, 0x039, 0, 3, 7, none},
        {"input cycles of 0 less one", [](potato_cfg_t &c) { c.case_cfg.iftr_ic_num = 8; }, 0x038, 0, 3, 15, none},
        {"16-bit input code", [](potato_cfg_t &c) { c.case_cfg.iftr_bit_width = 16; }, 0x009, 29, 31, 4, none},
        {"an illegal input width", [](potato_cfg_t &c) { c.case_cfg.iftr_bit_width = 6; }, 0x009, 29, 31, 0,
         "[Error]potato_compute_store_start: ABNORMAL_CASE: Illegal input feature bit width\r\n"},
        {"16-bit weights are illegal", [](potato_cfg_t &c) { c.case_cfg.iwgt_bit_width = 16; }, 0x00a, 29, 31, 0,
         "[Error]potato_compute_store_start: ABNORMAL_CASE: Illegal input weight bit width\n\r\n"},
        {"2-bit weights", [](potato_cfg_t &c) { c.case_cfg.iwgt_bit_width = 2; }, 0x00a, 29, 31, 1, none},
        {"16-bit output under mode 4", [](potato_cfg_t &c) {
             // A mode other than 0 is needed for this row, because 16-bit output under mode 0 is
             // refused, as the end of this test shows.
             c.case_cfg.oftr_bit_width = 16;
             c.case_cfg.post_process_mode = 4;
         },
         0x009, 26, 27, 0, none},
        {"input burst of 8", [](potato_cfg_t &c) { c.pre_process_cfg.iftr_rdma_cfg[3].burst_len = 8; }, 0x01b, 30, 31, 0,
         none},
        {"input burst of 1", [](potato_cfg_t &c) { c.pre_process_cfg.iftr_rdma_cfg[3].burst_len = 1; }, 0x01b, 30, 31, 3,
         none},
        {"input burst of 4", [](potato_cfg_t &c) { c.pre_process_cfg.iftr_rdma_cfg[3].burst_len = 4; }, 0x01b, 30, 31, 1,
         none},
        {"output burst of 16", [](potato_cfg_t &c) { c.case_cfg.out_dma_cfg.burst_len = 16; }, 0x02d, 30, 31, 0, none},
        {"output burst of 2", [](potato_cfg_t &c) { c.case_cfg.out_dma_cfg.burst_len = 2; }, 0x02d, 30, 31, 3, none},
        {"output burst of 8", [](potato_cfg_t &c) { c.case_cfg.out_dma_cfg.burst_len = 8; }, 0x02d, 30, 31, 1, none},
        {"a coefficient split 10 + 6", [](potato_cfg_t &c) {
             // The conversion has to be on, or register 0x03d is not written at all. As 16 bits,
             // -11701 is 53835, and its upper six bits are 52; the lower ten go into another
             // register.
             c.pre_process_cfg.yuv2rgb_cfg.ch10_cv_en = 1;
             c.pre_process_cfg.yuv2rgb_cfg.C21 = -11701;
         },
         0x03d, 10, 15, static_cast<uint16_t>(-11701) >> 10, none},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto c = plainConv();
        r.set(*c);
        // Printing is captured around the writer alone, so that failure messages of the helpers do
        // not end up in the compared text. An illegal width is reported but not refused: the job
        // is still written, with code 0.
        CaptureStdout();
        const auto e = convEntries(c.get());
        EXPECT_EQ(GetCapturedStdout(), r.printed);
        // The shift is done before the mask. The field is four bits wide for the cycle counts, so
        // 8 input channels, which make 0 cycles, wrap to 15 after taking one off.
        EXPECT_EQ(valueOf(e, r.reg) >> r.lo & ((1u << (r.hi - r.lo + 1)) - 1), r.want);
    }
    // An output width other than 2, 4 or 8 under mode 0, and zero strides.
    auto bad = plainConv();
    bad->case_cfg.oftr_bit_width = 16;
    Dev dev(0);
    // The message is compared in full, with the function signature and the line number in it, so
    // moving that assertion in the driver changes the expected text. The second refusal is
    // compared with its line number masked.
    try {
        potato_compute_store_start(&dev.d, bad.get());
        ADD_FAILURE() << "not refused";
    } catch (const npu_instructor::AssertionError &e) {
        EXPECT_STREQ(e.what(), "[driver/kz580/potato:1393 int Tarnwick::potato_compute_store_start(Tarnwick::potato_dev_t*, "
                               "Tarnwick::potato_cfg_t*)]\n\tassert(cfg->case_cfg.post_process_mode != 0) error in "
                               "driver/kz580/potato  int Tarnwick::potato_compute_store_start(Tarnwick::potato_dev_t*, "
                               "Tarnwick::potato_cfg_t*)() at line 1393 \n");
    }
    auto zero = plainConv();
    zero->case_cfg.pixel_stride = 0;
    Dev d2(0);
    try {
        potato_compute_store_start(&d2.d, zero.get());
        ADD_FAILURE() << "not refused";
    } catch (const npu_instructor::InvalidParamsError &e) {
        EXPECT_EQ(nbt::maskLines(e.what()),
                  "[driver/kz580/potato:# potato_compute_store_start]\n\tcase_cfg.line_stride (1) and "
                  "case_cfg.pixel_stride (0) must not be 0: they divide the output size");
    }
    // The strides are checked before anything is queued, so a refused job leaves no half-written
    // sequence behind.
    EXPECT_TRUE(d2.d.cmd_queue.entries.empty()) << "refused before any entry";
}

TEST(ConvWriter, ToneCurveTable)
{
    for (const bool drc : {false, true}) {
        SCOPED_TRACE(drc);
        auto c = plainConv();
        // The fixed seed gives both passes the same table, so the passes differ in drc_en alone.
        std::mt19937 rng(9);
        potato_idrc_cfg_t &t = c->case_cfg.teng_idrc_cfg;
        for (auto &v : t.position)
            v = static_cast<uint16_t>(rng());
        for (auto &v : t.step)
            v = rng();
        for (auto &v : t.lut_data)
            v = static_cast<uint16_t>(rng());
        t.lut_replace = 1;
        c->case_cfg.drc_en = drc ? 1 : 0;
        const auto e = convEntries(c.get());
        // The section length was 0 in the record, so 16 shows that the writer itself sets it, even
        // in the pass in which the table is not written.
        EXPECT_EQ(t.drc_section_len, 16u) << "set whenever the table is replaced";
        // The table takes 16 writes for the positions, 256 for the samples and three for each of
        // the 16 steps: 16 + 256 + 48 = 320. The 257th sample is not among them; it shares
        // register 0x08f with the enable flag in bit 31.
        EXPECT_EQ(e.size(), 94u + (drc ? 320u : 0u));
        EXPECT_EQ(valueOf(e, 0x08f), t.lut_data[256] | (drc ? 1u << 31 : 0u));
        // The table writes by the rules of registers 0x090 and 0x091.
        int positions = 0, samples = 0, steps = 0;
        uint32_t step = 0;
        for (size_t i = 0; i < e.size(); ++i) {
            const auto &x = e[i];
            if (x.reg == 0x090) {
                // A step fills the whole data register, so it is written first and kept here until
                // the following write to 0x091 says which index it belongs to.
                step = x.value;
            } else if (x.reg == 0x091) {
                // The word carries its own address: bits 24 to 26 select the kind of entry and
                // bits 20 to 23 the index. The counters require each kind to arrive in rising
                // order without gaps.
                const uint32_t sel = x.value >> 24 & 7u, k = x.value >> 20 & 0xfu;
                if (sel == 1) {
                    EXPECT_EQ(x.value & 0xfffffu, t.position[k]);
                    EXPECT_EQ(k, static_cast<uint32_t>(positions++));
                } else if (sel == 4) {
                    // Samples need eight address bits, k for the upper four and j for the lower
                    // four: sample 37 has k = 2 and j = 5.
                    const uint32_t j = x.value >> 16 & 0xfu;
                    EXPECT_EQ(16 * k + j, static_cast<uint32_t>(samples));
                    EXPECT_EQ(x.value & 0xffffu, t.lut_data[samples++]);
                } else if (sel == 2) {
                    EXPECT_EQ(step, t.step[k]);
                    ASSERT_LT(i + 1, e.size());
                    // After the write that selects a step comes one with the same index and no
                    // selection, which is the third entry counted for each step. The assertion
                    // before it keeps the look-ahead inside the list.
                    EXPECT_EQ(e[i + 1].value, k << 20);
                    EXPECT_EQ(k, static_cast<uint32_t>(steps++));
                }
            }
        }
        EXPECT_EQ(positions, drc ? 16 : 0);
        EXPECT_EQ(samples, drc ? 256 : 0);
        EXPECT_EQ(steps, drc ? 16 : 0);
    }
}

TEST(ConvWriter, FetchReadsAndTheSpareForms)
{
    const auto &map = mcdec::regmap("potato_fetch");
    auto c = plainConv();
    std::mt19937 rng(5);
    // Both reads get generated addresses and sizes, then a legal weight width and burst length, so
    // nothing is printed and their codes are known below.
    for (potato_wt_dma_cfg_t *r : {&c->bt_dma_cfg, &c->w_dma_cfg}) {
        auto *b = reinterpret_cast<uint8_t *>(r);
        for (size_t i = 0; i < sizeof *r; ++i)
            b[i] = static_cast<uint8_t>(rng());
        r->iwgt_bits_rdma = 4;
        r->burst_len = 2;
    }
    c->case_cfg.buf_sel_en = 1;
    for (const bool bias : {false, true}) {
        SCOPED_TRACE(bias);
        c->potato_cmd_type = 0;
        // The size of the table decides whether its read is written: with a size of 0 the sequence
        // has the weight read alone.
        c->bt_dma_cfg.burst_size = bias ? 0x1230 : 0;
        c->update_job_cfg = update_job_cfg_t{1, 0, 7, 0, 1};
        // This test goes through the emission loop, not straight to the writer, because the fences
        // between the reads and the update after them are part of what it checks. Each pass needs
        // its own object to start with an empty queue.
        KZ_NPU npu;
        npu.model_param.file_param.potato_cfg_num = 1;
        npu.model_param.file_param.cv_post_process = 1;
        npu_gen_potato_cmds(npu, c.get());
        std::vector<std::pair<uint32_t, uint32_t>> w;
        for (const cmd_entry_t &x : npu.potato_dev[0].cmd_queue.entries)
            w.emplace_back(x.cmd_l, x.value);
        const auto e = mcdec::decode_words(w);
        // Statistics on, (the bias-table read, a fence of field 1,) the weight read, fence, update.
        std::vector<int> want{0x054};
        if (bias)
            want.insert(want.end(), {0x028, 0x029, 0x02a, 0x054, 0x008, -1});
        // The last three places are the fence, a filler and the update. What follows belongs to
        // the closing sequence, which is why just the front of the list is compared.
        want.insert(want.end(), {0x028, 0x029, 0x02a, 0x054, 0x008, -1, -1, -1});
        const std::vector<int> got = regsOf(e);
        ASSERT_GE(got.size(), want.size());
        EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
        // The table read takes six entries behind the first one, so the weight read starts at
        // index 7 with it and at index 1 without it.
        const size_t weights = bias ? 7 : 1;
        if (bias) {
            EXPECT_EQ(e[6].fence_field, 1u);
            // Both reads use the same three registers, so each is rebuilt from its own slice.
            // Rebuilding from the whole list would mix the values of the two.
            const auto bt = mcdec::rebuild(std::vector<mcdec::entry>(e.begin() + 1, e.begin() + 4), map);
            for (const auto &r : map) {
                const uint64_t m = ((1ull << (r.fhi - r.flo + 1)) - 1) << r.flo;
                uint64_t v = 0;
                // The paths in this map are relative to a read, not to the whole record, so
                // fieldValue does not apply and the values are listed by name. A path missing from
                // the list throws and fails the test.
                const std::map<std::string, uint64_t> f{{"axi_start_addr", c->bt_dma_cfg.axi_start_addr},
                                                        {"line_stride", c->bt_dma_cfg.line_stride},
                                                        {"line_num", c->bt_dma_cfg.line_num},
                                                        {"load_weight", c->bt_dma_cfg.load_weight},
                                                        {"bank_sel", c->bt_dma_cfg.bank_sel},
                                                        {"burst_size", c->bt_dma_cfg.burst_size}};
                v = f.at(r.path);
                EXPECT_EQ(bt.at(r.path) & m, v & m) << r.path;
            }
        }
        const auto wt = mcdec::rebuild(std::vector<mcdec::entry>(e.begin() + weights, e.begin() + weights + 3), map);
        // Address and size are compared without their low four bits, so a generated value need not
        // be a multiple of 16 for this check.
        EXPECT_EQ(wt.at("axi_start_addr") & 0x7fffffff0ull, c->w_dma_cfg.axi_start_addr & 0x7fffffff0ull);
        EXPECT_EQ(wt.at("burst_size") & 0x3ffffff0u, c->w_dma_cfg.burst_size & 0x3ffffff0u);
        EXPECT_EQ(e[weights + 2].value & 3u, 2u) << "4-bit weights";
        EXPECT_EQ(e[weights + 2].value >> 30, 2u) << "a burst of 2";
        EXPECT_EQ(e[weights + 3].value, 0x101u) << "buffer selection and 1";
        EXPECT_EQ(e[weights + 4].value, 2u) << "the start word of a weight read";
        EXPECT_EQ(e[weights + 5].fence_field, 7u);
        EXPECT_EQ(e[weights + 7].k, mcdec::kind::update);
        EXPECT_EQ(e[weights + 7].job, 7u);
    }
    // An illegal weight width prints its line and writes code 0.
    potato_wt_dma_cfg_t r{};
    r.iwgt_bits_rdma = 16;
    Dev dev(1);
    CaptureStdout();
    potato_btw_rdma_config(&dev.d, &r);
    EXPECT_EQ(GetCapturedStdout(), "[Error]potato_btw_rdma_config: ABNORMAL_CASE: Illegal input weight bit width\n\r\n");
    // The registers are written in spite of the printed line, and the third one holds the width
    // code in its low two bits.
    EXPECT_EQ(dev.entries()[2].value & 3u, 0u);

    // The spare forms: fences 2 and 4, the staggered delay, the mode pair.
    Dev d0(0), d1(1);
    // On unit 0 the delay writes nothing at all, while the same call on unit 1 adds one entry with
    // the value 5. This is what staggers the two units.
    potato_write_stagger_delay(&d0.d, 5);
    EXPECT_TRUE(d0.d.cmd_queue.entries.empty());
    potato_write_fence_2(&d1.d);
    potato_write_fence_4(&d1.d);
    potato_write_stagger_delay(&d1.d, 5);
    potato_write_mode_regs(&d1.d, 1, 2, 3);
    const auto s = d1.entries();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].fence_field, 2u);
    EXPECT_EQ(s[1].fence_field, 4u);
    EXPECT_EQ(s[2].k, mcdec::kind::delay);
    EXPECT_EQ(s[2].value, 5u);
    EXPECT_EQ(s[3].reg, 0x063);
    EXPECT_EQ(s[3].value, 4u);
    EXPECT_EQ(s[4].reg, 0x064);
    EXPECT_EQ(s[4].value, 0x20010000u + (1u << 12) + (3u << 8) + 2u);
    for (const auto &x : s)
        EXPECT_EQ(x.unit, 1);
}

namespace {

// "w054=1", "nop", "wait 3:0:3", ... for the entries of one unit.
std::vector<std::string> listing(const potato_dev_t &d, size_t from = 0)
{
    std::vector<std::pair<uint32_t, uint32_t>> w;
    for (const cmd_entry_t &e : d.cmd_queue.entries)
        w.emplace_back(e.cmd_l, e.value);
    std::vector<std::string> out;
    for (const mcdec::entry &e : mcdec::decode_words(w)) {
        // The unit is checked for all entries, including those before the start index, which are
        // left out of the returned text only afterwards.
        EXPECT_EQ(e.unit, d.eu_index) << e.index;
        if (e.index < from)
            continue;
        switch (e.k) {
        case mcdec::kind::reg: out.push_back(string_format("w%03x=%x", e.reg, e.value)); break;
        case mcdec::kind::update: out.push_back(string_format("update %u:%u", e.task, e.job)); break;
        case mcdec::kind::wait: out.push_back(string_format("wait %u:%u:%u", e.wait_eu, e.task, e.job)); break;
        default: out.push_back(mcdec::kind_name(e.k)); break;
        }
    }
    return out;
}

} // namespace

TEST(ConvEmission, WaitsUpdatesRangesAndTheClosingSequence)
{
    for (const uint8_t post : {0, 1}) {
        SCOPED_TRACE(post);
        std::vector<potato_cfg_t> jobs(5);
        for (auto &j : jobs)
            j = *plainConv();
        // The five jobs cover the branches of the loop: a convolution that is skippable and
        // announces job 4 of task 1, a wait, a wait that is switched off, a type that writes
        // nothing, and a convolution for unit 1.
        jobs[0].potato_cmd_type = 1;
        jobs[0].update_job_cfg = update_job_cfg_t{1, 1, 4, 0, 1};
        jobs[0].skip_cfg = skip_cfg_t{1, 0x200, 3, 9};
        jobs[1].potato_cmd_type = 2;
        jobs[1].wait_job_cfg = wait_job_cfg_t{1, 1, 2, 0, 3, 0xffffffffu};
        jobs[2].potato_cmd_type = 2; // a wait without wait_en
        jobs[3].potato_cmd_type = 7; // nothing but the skip handling
        jobs[4].eu_id = 1;
        jobs[4].potato_cmd_type = 1;
        KZ_NPU npu;
        model_file_param_t &fp = npu.model_param.file_param;
        fp.potato_cfg_num = 5;
        fp.runtime_var = 1;
        fp.cv_pre_process = 1;
        fp.cv_post_process = post;
        fp.last_eu_id = 0;
        npu_gen_potato_cmds(npu, jobs.data());
        // The loop notes in the job record itself whether a wait was written, so the jobs are read
        // again after the call. The two assertions after these show both units marked as used and
        // the interrupt counted only when there is no post-processing.
        EXPECT_EQ(jobs[1].wait_emitted, 1u);
        EXPECT_EQ(jobs[2].wait_emitted, 0u);
        EXPECT_EQ(npu.eu_used[0] + npu.eu_used[1], 2);
        EXPECT_EQ(npu.intr_count, post ? 0u : 1u);

        const std::vector<std::string> l0 = listing(npu.potato_dev[0]);
        // The length is checked before the iterators are formed, since the slices below would
        // otherwise run past a short list.
        ASSERT_GT(l0.size(), 100u);
        EXPECT_EQ(std::vector<std::string>(l0.begin(), l0.begin() + 3), (std::vector<std::string>{"nop", "w054=1", "skip"}));
        // The convolution (94 entries), its fence and the update across a task change.
        const size_t conv_end = 3 + 94;
        EXPECT_EQ(l0[conv_end - 1], "w064=f");
        std::vector<std::string> tail(l0.begin() + conv_end, l0.end());
        // The unit moves from task 0 to task 1, so the old task is first closed with its last
        // number, 65535, and then job 4 of the new one is announced. The switched-off wait and the
        // job of type 7 leave no trace here.
        std::vector<std::string> want{"fence", "nop", "update 0:65535", "nop", "update 1:4", "nop", "wait 3:0:2"};
        if (!post)
            want.insert(want.end(), {"nop", "interrupt"});
        want.push_back("w054=0");
        const size_t before_idle = conv_end + want.size();
        // Fillers are added until the idle entry falls on the last place of a group of four. With
        // post-processing 97 + 8 = 105, so two fillers bring it to index 107; without it 97 + 10 =
        // 107 and none is needed.
        for (size_t n = before_idle; n % 4 != 3; ++n)
            want.push_back("nop");
        want.push_back("w1ff=af00af");
        if (post)
            want.insert(want.end(), {"nop", "nop", "nop", "nop"});
        EXPECT_EQ(tail, want);
        // The skip region covers the convolution and its update: the next
        // job, which skips nothing, closes it.
        const cmd_entry_t skip = npu.potato_dev[0].cmd_queue.entries[2];
        const auto s = mcdec::decode_words({{skip.cmd_l, skip.value}})[0];
        // The region starts behind the skip entry and takes in the 94 entries of the convolution,
        // the fence, two fillers and two updates, 99 in all. It ends before the filler that
        // belongs to the wait.
        EXPECT_EQ(s.skip_count, 94u + 5u);
        EXPECT_EQ(s.skip_addr, 0x200u);
        // Only the waits are recorded.
        const uint32_t wait_at = static_cast<uint32_t>(conv_end + 5);
        // The ranges exclude their end. The wait of job 1 takes a filler and the wait itself,
        // indices 102 and 103, stored as 102 to 104. Job 2 wrote nothing, but still gets an empty
        // range at 104.
        const cmd_positions_t expect{{1, {wait_at, wait_at + 2}}, {2, {wait_at + 2, wait_at + 2}}};
        EXPECT_EQ(npu.cmd_positions[0], expect);
        EXPECT_TRUE(npu.cmd_positions[1].empty());
        // Unit 1: its own bits, statistics and idle; the interrupt is unit 0's.
        const std::vector<std::string> l1 = listing(npu.potato_dev[1]);
        EXPECT_EQ(l1[0], "nop");
        EXPECT_EQ(l1[1], "w054=1");
        EXPECT_EQ(std::count(l1.begin(), l1.end(), "interrupt"), 0);
        // This job announces nothing, so no fence or update follows its 94 entries and statistics
        // are switched off straight behind them.
        EXPECT_EQ(l1[2 + 94], "w054=0");
    }
}

TEST(ConvEmission, TheFixtureThroughThePlannerAndTheFile)
{
    // The five jobs are one wait, two fetches and two convolutions, which is what the counts at
    // the end of the test add up to. The planner's result is checked first, then the words decoded
    // from the finished file.
    const npu_instructor::Cmds cmds = nbt::readFixture("conv_fetch_conv");
    const mini_planner::result_t r = mini_planner::compile(cmds);
    EXPECT_EQ(r.file_param.potato_cfg_num, 5u);
    EXPECT_EQ(r.conv_jobs.size(), 5u);
    EXPECT_EQ(r.file_param.dma_cfg_num, 3u);
    EXPECT_EQ(r.conv_jobs[0].potato_cmd_type, 2u);
    EXPECT_EQ(r.conv_jobs[4].case_cfg.bottom_pad, 1u);
    EXPECT_EQ(r.mcode_param.eu_info[0].en, 1u);
    EXPECT_EQ(r.mcode_param.eu_info[1].en, 0u);
    const auto e = mcdec::decode(r.mcode.data(), r.mcode.size());
    // real_size counts entries, not bytes, and the offset has to be 0 for the first n0 decoded
    // entries to be those of unit 0.
    const uint32_t n0 = r.mcode_param.eu_info[0].real_size;
    ASSERT_EQ(r.mcode_param.eu_info[0].offset, 0u);
    int fetches = 0, starts = 0, waits = 0;
    for (uint32_t i = 0; i < n0; ++i) {
        EXPECT_EQ(e[i].unit, 0);
        // Register 0x008 starts the work: the value 2 starts a read of weights or of a table, and
        // other values count here as a convolution. Two fetches with two reads each make four.
        if (e[i].k == mcdec::kind::reg && e[i].reg == 0x008)
            (e[i].value == 2 ? fetches : starts) += 1;
        waits += e[i].k == mcdec::kind::wait;
        // The output lines are stored less one in bits 17 to 28, so 15 is expected from each
        // convolution of the file.
        if (e[i].k == mcdec::kind::reg && e[i].reg == 0x039) {
            EXPECT_EQ(e[i].value >> 17 & 0xfffu, 15u) << "16 output lines a band";
        }
    }
    EXPECT_EQ(fetches, 4) << "two fetches with their bias tables";
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(waits, 1);
    // The listing names the convolution registers of unit 0.
    bool named = false;
    for (uint32_t i = 0; i < n0; ++i)
        named = named || mcdec::describe(e[i]).find("case_cfg.out_dma_cfg.axi_start_addr") != std::string::npos;
    EXPECT_TRUE(named);
}
