// The DMA models' load: job identity, synchronisation, read and write sides,
// segment jumps, byte crops, frame-buffer compression, routing and the
// read-reorder split, and the rear camera's colour-conversion commands.
#include "backend_test_util.h"

#include "npu_backend/npu_dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace ni = npu_instructor;
using Tarnwick::teng_job_cfg_t;
using nbt::loadJob;

namespace {

// The unit of the bilinear position and step fields, which carry 32 fractional bits: two lines in
// and two lines out give a vertical step of exactly kOne. The ull suffix matters, since both this
// shift and products such as 15 * kOne need 64 bits.
constexpr uint64_t kOne = 1ull << 32;

// Scans the configuration byte by byte and accepts nonzero values only inside [from, to) or in the
// first sizeof c.eu_id bytes, where the unit number is expected to sit. A field added elsewhere in
// the structure is therefore covered without touching this helper.
bool allZeroExcept(const teng_job_cfg_t &c, size_t from, size_t to)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&c);
    for (size_t i = 0; i < sizeof c; ++i)
        if ((i < from || i >= to) && i >= sizeof c.eu_id && p[i] != 0)
            return false;
    return true;
}

// One table entry: the command as protobuf text, the unit to load it on, and the expectations to
// run on the resulting configuration.
struct Row {
    const char *name;
    const char *cmd;
    int eu;
    std::function<void(const teng_job_cfg_t &)> check;
};

// Each row gets its own loadJob call, so its expectations do not depend on the order of the table.
// An ASSERT inside a check would leave only that lambda, and the remaining rows would still run.
void runRows(const std::vector<Row> &rows)
{
    for (const Row &r : rows) {
        // The checks are shared in shape between rows, so a failure is told apart by the row name
        // carried in this trace.
        SCOPED_TRACE(r.name);
        r.check(loadJob(r.cmd, r.eu));
    }
}

} // namespace

// The number stored is id + 1. Up to 65535 it goes whole into job_id with task 0; above that it
// splits into quotient and remainder by 65535, not 65536. So id 65535 gives 65536, hence task 1,
// job 1, and id 131069 gives 131070, hence task 2, job 0. The value 65535 itself stays job 65535
// of task 0 instead of becoming task 1, job 0.
TEST(DmaLoad, JobNumberingEitherSideOf65535)
{
    const struct {
        int id;
        // The last row takes the largest id for which id + 1 still fits a signed 32-bit integer:
        // 2147483647 = 32768 * 65535 + 32767.
        uint32_t task, job;
    } rows[] = {{-1, 0, 0}, {0, 0, 1}, {65534, 0, 65535}, {65535, 1, 1}, {131069, 2, 0}, {2147483646, 32768, 32767}};
    for (const auto &r : rows) {
        const teng_job_cfg_t c = loadJob("id: " + std::to_string(r.id));
        EXPECT_EQ(c.dma_cmd_type, 1u);
        EXPECT_EQ(c.update_job_cfg.update_en, 1u);
        EXPECT_EQ(c.update_job_cfg.eu_id, 4u);
        EXPECT_EQ(c.update_job_cfg.task_id, r.task) << r.id;
        EXPECT_EQ(c.update_job_cfg.job_id, r.job) << r.id;
        EXPECT_EQ(c.update_job_cfg.gen_intr_en, 0u);
    }
}

// A command with a sync block becomes a pure wait: command type 0 in place of 1, and the command's
// own id 9 leaves no trace in the update fields. The awaited sync_id is encoded like a job id, so
// 65534 waits for job 65535 of task 0 and 65535 for job 1 of task 1.
TEST(DmaLoad, SynchronisationIsAWaitJobAndNothingElse)
{
    const struct {
        int sync_id;
        uint32_t task, job;
    } rows[] = {{0, 0, 1}, {65534, 0, 65535}, {65535, 1, 1}};
    for (const auto &r : rows) {
        const teng_job_cfg_t c =
            loadJob("id: 9 sync { sync_eus { sync_id: " + std::to_string(r.sync_id) + " eu_idx: 2 } sync_eus { sync_id: 7 eu_idx: 1 } }", 3);
        EXPECT_EQ(c.eu_id, 3u);
        EXPECT_EQ(c.dma_cmd_type, 0u);
        const auto &w = c.wait_job_cfg;
        EXPECT_EQ(w.wait_en, 1u);
        EXPECT_EQ(w.wait_dog_en, 1u);
        EXPECT_EQ(w.wait_task_id, r.task);
        EXPECT_EQ(w.wait_job_id, r.job);
        // Two sync_eus entries are given and the first one wins; the second, unit 1 with sync_id
        // 7, must not reach the configuration.
        EXPECT_EQ(w.wait_eu_id, 2u);
        EXPECT_EQ(w.wait_timeout_cycle, 0xFFFFFFFFu);
        // This turns the test from a check of single fields into a check of the whole structure: a
        // stale update number or an enabled channel left beside the wait would show up as a
        // nonzero byte.
        EXPECT_TRUE(allZeroExcept(c, offsetof(teng_job_cfg_t, wait_job_cfg),
                                  offsetof(teng_job_cfg_t, wait_job_cfg) + sizeof c.wait_job_cfg));
    }
}

TEST(DmaLoad, ReadAndWriteSides)
{
    runRows({
        {"DDR read at 0x100, 64-byte lines, to OCM",
         "ld { from_ddr { addr: 256 subsize: 64 step: 64 step: 256 times: 4 times: 2 }"
         "     to_ocm { addr: 512 subsize: 64 step: 64 times: 8 } }",
         4,
         [](const teng_job_cfg_t &c) {
             // Loop counts and byte counts are stored minus one, so 4 and 2 times become 3 and 1.
             // Units differ between fields: the innermost stride stays in bytes (64), while the
             // next one is in 16-byte units (256 / 16 = 16).
             const auto &s = c.hw_dma_config;
             // DDR addresses in a command are offsets from 0x40000000, so 256 becomes 0x40000100.
             // The OCM address 512 below is stored without a base.
             EXPECT_EQ(s.dma_rdma0_cfg.rdma0_start_addr, 0x40000100u);
             // An ordinary DDR transfer gets a boundary of 15 and an OCM transfer 0, as the write
             // side of this row shows.
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_boundary_max, 15);
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_src_sel, 0);
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_bytes_max, 63);
             EXPECT_EQ(s.dma_rdma0_cfg.rdma0_bytes_max, 63u);
             EXPECT_EQ(s.dma_rdma0_cfg.rdma0_num_0_max, 3);
             EXPECT_EQ(s.dma_rdma0_cfg.rdma0_num_1_max, 1);
             EXPECT_EQ(s.dma_rdma0_cfg.rdma0_stride_0, 64u);
             EXPECT_EQ(s.dma_rdma0_cfg.rdma0_stride_1, 16u);
             EXPECT_EQ(s.dma_enables_cfg.rdma0_en, 1u);
             EXPECT_EQ(s.dma_enables_cfg.rdma_stream_en, 1u);
             EXPECT_EQ(s.dma_wdma0_cfg.wdma0_start_addr, 512u);
             EXPECT_EQ(s.dma_wdma_common_cfg.wdma_boundary_max, 0);
             EXPECT_EQ(s.dma_wdma_common_cfg.wdma_bytes_max, 63);
             EXPECT_EQ(s.dma_wdma0_cfg.wdma0_num_0_max, 7);
             EXPECT_EQ(s.dma_enables_cfg.wdma0_en, 1u);
             EXPECT_EQ(s.dma_enables_cfg.bilinear_en, 0u);
             // Each mux field names the stage that receives the data, one bit per destination. Bit
             // 0 is the write channel, so 1 means the read goes straight there.
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rdma, 1);
         }},
        {"second read plane with its interleave, burst of the common divisor",
         "ld { from_ddr { addr: 0 subsize: 48 step: 64 times: 2 }"
         "     uv_from_ddr { addr: 4096 subsize: 32 step: 64 times: 2 }"
         "     rd_interleave_info { interleave_length: 5 interleave_pattern: 3 } }",
         4,
         [](const teng_job_cfg_t &c) {
             const auto &s = c.hw_dma_config;
             // Both planes share one burst size, so it has to divide both lines: the greatest
             // common divisor of 48 and 32 is 16, stored as 15.
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_bytes_max, 15);
             // The pattern register takes 5, the number given as interleave_length, where the next
             // row without this block gets 1. The command length is 2 in both rows.
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_cmd_patten, 5);
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_cmd_len_max, 2);
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_start_id, 1);
             // Second-plane addresses are kept in 16-byte units, and the DDR base is added before
             // the shift. The second plane's innermost stride uses the same unit, 64 / 16 = 4,
             // unlike the first plane's byte stride.
             EXPECT_EQ(s.dma_rdma0_sub_cfg.rdma0_sub_start_addr, (0x40000000u + 4096) >> 4);
             EXPECT_EQ(s.dma_rdma0_sub_cfg.rdma0_sub_bytes_max, 31);
             EXPECT_EQ(s.dma_rdma0_sub_cfg.rdma0_sub_src_sel, 0);
             EXPECT_EQ(s.dma_rdma0_sub_cfg.rdma0_sub_num_0_max, 1);
             EXPECT_EQ(s.dma_rdma0_sub_cfg.rdma0_sub_stride_0, 4u);
             EXPECT_EQ(s.dma_enables_cfg.rdma0_sub_en, 1u);
         }},
        {"second read plane without interleave information",
         "st { from_ocm { addr: 0 subsize: 64 step: 64 times: 1 } uv_from_ocm { addr: 1024 subsize: 64 step: 64 times: 1 }"
         "     to_ddr { addr: 0 subsize: 64 step: 64 times: 1 } }",
         4,
         [](const teng_job_cfg_t &c) {
             const auto &s = c.hw_dma_config;
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_cmd_patten, 1);
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_cmd_len_max, 2);
             EXPECT_EQ(s.dma_rdma0_sub_cfg.rdma0_sub_src_sel, 1);
             // The same 16-byte unit without a base, as the source is OCM: 1024 / 16 = 64.
             EXPECT_EQ(s.dma_rdma0_sub_cfg.rdma0_sub_start_addr, 64u);
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_bytes_max, 63);
             EXPECT_EQ(s.dma_wdma0_cfg.wdma0_start_addr, 0x40000000u);
             EXPECT_EQ(s.dma_wdma_common_cfg.wdma_boundary_max, 15);
         }},
        {"196608-byte line: the largest power of two dividing it",
         "ld { from_ddr { addr: 0 subsize: 196608 step: 196608 times: 1 } }", 4,
         [](const teng_job_cfg_t &c) {
             // 196608 is 3 * 65536, so the burst is 65536 bytes, stored as 65535, while the line
             // length keeps the full 196608 - 1.
             EXPECT_EQ(c.hw_dma_config.dma_rdma_common_cfg.rdma_bytes_max, 65535);
             EXPECT_EQ(c.hw_dma_config.dma_rdma0_cfg.rdma0_bytes_max, 196607u);
         }},
        {"second write plane: two first-plane lines and one second-plane line per pattern",
         "mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 2 } to_ocm { addr: 0 subsize: 64 step: 64 times: 2 }"
         "     uv_to_ocm { addr: 2048 subsize: 32 step: 32 times: 1 } }",
         4,
         [](const teng_job_cfg_t &c) {
             const auto &s = c.hw_dma_config;
             EXPECT_EQ(s.dma_enables_cfg.wdma0_sub_en, 1u);
             // Three commands make up one pattern, stored as 2.
             EXPECT_EQ(s.dma_wdma_common_cfg.wdma_cmd_len_max, 2);
             EXPECT_EQ(s.dma_wdma_common_cfg.wdma_cmd_patten, 2);
             EXPECT_EQ(s.dma_wdma0_sub_cfg.wdma0_sub_start_addr, 128u);
             EXPECT_EQ(s.dma_wdma0_sub_cfg.wdma0_sub_bytes_max, 31);
             EXPECT_EQ(s.dma_wdma0_sub_cfg.wdma0_sub_stride_0, 2u);
             // With two write planes the byte count covers a whole pattern, two 64-byte lines and
             // one 32-byte line, 160 bytes in all, and not a single line.
             EXPECT_EQ(s.dma_wdma_common_cfg.wdma_bytes_max, 64 + 32 + 64 - 1);
         }},
        {"incoming 64 bytes into 48-byte lines: a bilinear stage is inserted",
         "ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 2 } to_ocm { addr: 0 subsize: 48 step: 48 times: 2 } }", 4,
         [](const teng_job_cfg_t &c) {
             // The stage counts 16-bit pixels, so 64 bytes are 32 pixels in and 48 bytes are 24
             // pixels out. The read is routed to the bilinear stage (128), and that stage to the
             // write channel (1).
             const auto &s = c.hw_dma_config;
             const auto &b = s.dma_bilinear_cfg;
             EXPECT_EQ(s.dma_enables_cfg.bilinear_en, 1u);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rdma, 128);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_bilinear, 1);
             // A cycle carries 128 bits, hence the shift by 7. Input: 511 >> 7 = 3, that is four
             // cycles; output: 383 >> 7 = 2, three cycles.
             const uint32_t in_cyc = (16 * 32 - 1) >> 7, out_cyc = (16 * 24 - 1) >> 7;
             EXPECT_EQ(b.bilinear_input_cycle_max, in_cyc);
             EXPECT_EQ(b.bilinear_output_cycle_max, out_cyc);
             EXPECT_EQ(b.bilinear_effect_cycle_max, in_cyc - (16 >> 4));
             // Four cycles of eight pixels hold 32, just what the line needs, so nothing is left
             // unused here and the expected value is 0.
             EXPECT_EQ(b.bilinear_unused_pixel, (in_cyc + 1) * 8 - 32);
             EXPECT_EQ(b.bilinear_tail_cycle, 1);
             EXPECT_EQ(b.bilinear_input_line_max, 1);
             EXPECT_EQ(b.bilinear_output_line_max, 1);
             EXPECT_EQ(b.bilinear_v_step, kOne);
             EXPECT_EQ(b.bilinear_h_offset_3, 3 * kOne);
             EXPECT_EQ(b.bilinear_h_step_large, 15 * kOne);
         }},
        {"incoming count equal to the rounded write line: no bilinear stage",
         "ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 2 } to_ocm { addr: 0 subsize: 56 step: 64 times: 3 } }", 4,
         [](const teng_job_cfg_t &c) { EXPECT_EQ(c.hw_dma_config.dma_enables_cfg.bilinear_en, 0u); }},
    });
}

TEST(DmaLoad, SegmentJumpsInSixteenByteUnits)
{
    runRows({
        {"three read segments from DDR",
         "ld { from_ddr { addr: 0 addr: 4096 addr: 12288 addrsize: 256 addrsize: 256 addrsize: 256"
         "                subsize: 256 step: 256 times: 3 } }",
         4,
         [](const teng_job_cfg_t &c) {
             // Thresholds are end addresses of segments as if they lay back to back, so the second
             // one is base + 0x200 although that segment really sits at 4096. Skips are
             // accumulated from the start: 4096 - 256 = 0xF00 for the second segment, 12288 - 512
             // = 0x2E00 for the third.
             const auto &j = c.hw_dma_config.dma_rdma0_jump_cfg[0];
             EXPECT_EQ(j.jump_en, 1u);
             EXPECT_EQ(j.jump_thr[0], (0x40000000u + 0x100) >> 4);
             EXPECT_EQ(j.jump_thr[1], (0x40000000u + 0x200) >> 4);
             // The last segment has nothing to jump to, so its threshold is set to the top of the
             // address range.
             EXPECT_EQ(j.jump_thr[2], 0xFFFFFFF0u >> 4);
             EXPECT_EQ(j.jump_skip[0], 0xF00 / 16);
             EXPECT_EQ(j.jump_skip[1], 0x2E00 / 16);
             // Jumps bring the boundary down to 0 even for a DDR read, which would otherwise have
             // 15.
             EXPECT_EQ(c.hw_dma_config.dma_rdma_common_cfg.rdma_boundary_max, 0);
         }},
        {"two write segments in OCM",
         "mv { from_ocm { addr: 0 subsize: 256 step: 256 times: 2 }"
         "     to_ocm { addr: 0 addr: 4096 addrsize: 256 addrsize: 256 subsize: 256 step: 256 times: 2 } }",
         4,
         [](const teng_job_cfg_t &c) {
             // The first segment ends at 256, stored as 0x10, and the skip to 4096 is (4096 - 256)
             // / 16 = 0xF0.
             const auto &j = c.hw_dma_config.dma_wdma0_jump_cfg[0];
             EXPECT_EQ(j.jump_en, 1u);
             EXPECT_EQ(j.jump_thr[0], 0x10u);
             EXPECT_EQ(j.jump_skip[0], 0xF0);
             EXPECT_EQ(j.jump_thr[1], 0x0FFFFFFFu);
             EXPECT_EQ(c.hw_dma_config.dma_wdma_common_cfg.wdma_boundary_max, 0);
         }},
        {"backwards skip stays signed",
         "mv { from_ocm { addr: 0 subsize: 256 step: 256 times: 2 }"
         "     to_ocm { addr: 8192 addr: 0 addrsize: 256 addrsize: 256 subsize: 256 step: 256 times: 2 } }",
         4, [](const teng_job_cfg_t &c) { EXPECT_EQ(c.hw_dma_config.dma_wdma0_jump_cfg[0].jump_skip[0], -(8192 + 256) / 16); }},
    });
}

TEST(DmaLoad, ByteCropFromTheReadSideAndExplicit)
{
    runRows({
        {"read at 0x108: bubble of 8, rounded line", "ld { from_ddr { addr: 264 subsize: 40 step: 64 times: 2 } to_ocm { addr: 0 subsize: 40 step: 48 times: 2 } }", 4,
         [](const teng_job_cfg_t &c) {
             // Address 264 lies 8 bytes past a 16-byte boundary. The read starts at the boundary
             // and fetches 8 + 40 = 48 bytes, and the crop stage drops the leading 8. The step of
             // 64 keeps the same offset on every line, so stride and line count stay 0. The
             // largest power of two in 48 is 16, hence the burst of 15.
             const auto &s = c.hw_dma_config;
             EXPECT_EQ(s.dma_enables_cfg.rbyte_en, 1u);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_bubble_byte, 8);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_stride, 0);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_line_max, 0u);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_input_valid_byte_max, 39);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_output_valid_byte_max, 39);
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_bytes_max, 15);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rdma, 2);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rbyte, 1);
             EXPECT_EQ(s.dma_enables_cfg.bilinear_en, 0u); // 48 arrive, 48 leave
         }},
        {"OCM read with a 24-byte step", "st { from_ocm { addr: 0 subsize: 64 step: 24 times: 2 } to_ddr { addr: 0 subsize: 64 step: 64 times: 2 } }", 4,
         [](const teng_job_cfg_t &c) {
             // A step of 24 moves the line start by 8 bytes against the 16-byte grid, so the first
             // line has offset 0 and the second offset 8. A crop is therefore needed although the
             // start address is aligned, and it has to tell the two lines apart. The read stride
             // itself remains 24 bytes.
             const auto &s = c.hw_dma_config;
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_bytes_max, 15);
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_src_sel, 1);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_line_max, 1u);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_stride, 8);
             EXPECT_EQ(s.dma_rdma0_cfg.rdma0_stride_0, 24u);
         }},
        {"explicit byte crop", "mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 2 } dma_stream { sub_ips { byte_crop { bubble_bytes: 3 stride: 1 line_num: 2 input_valid_bytes: 64 output_valid_bytes: 40 } } }"
                               "     to_ocm { addr: 0 subsize: 40 step: 48 times: 2 } }", 4,
         [](const teng_job_cfg_t &c) {
             // Values given in the command are used as they are, except that line and byte counts
             // are stored minus one. The aligned read needs no crop of its own here.
             const auto &s = c.hw_dma_config;
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_bubble_byte, 3);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_stride, 1);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_line_max, 1u);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_input_valid_byte_max, 63);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_output_valid_byte_max, 39);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rdma, 2);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rbyte, 1);
             EXPECT_EQ(s.dma_enables_cfg.bilinear_en, 0u); // (40 - 1 + 16) & ~15 = 48
         }},
        {"implicit byte crop after a pack stage that skips bytes",
         "mv { from_ocm { addr: 0 subsize: 160 step: 160 times: 3 } dma_stream { sub_ips { pack { pack_bit: 10 pack_subskip_before: 4 } } }"
         "     to_ocm { addr: 0 subsize: 240 step: 256 times: 3 } }", 4,
         [](const teng_job_cfg_t &c) {
             const auto &s = c.hw_dma_config;
             // L = roundup16(s * (128 / pack_bit) * 16 / 8) with s = 160 / 16.
             const uint32_t L = (10 * (128 / 10) * 16 / 8 + 15) & ~15u;
             EXPECT_EQ(s.dma_enables_cfg.pack_en, 1u);
             EXPECT_EQ(s.dma_pack_cfg.pack_data_mode, 1u);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_bubble_byte, 4);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_line_max, 2u);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_input_valid_byte_max, L - 4 - 1);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_output_valid_byte_max, L - 4 - 1);
             // The implicit crop takes its place behind the pack stage, so the route is read to
             // pack (8), pack to crop (2), crop to write (1).
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rdma, 8);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_pack, 2);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rbyte, 1);
         }},
        {"variable read and write, with the byte crop a pack stage adds behind a variable read",
         "ld { var_from_ddr { addr { immediate_values: 256 } subsize { immediate_values: 160 } step { immediate_values: 160 } times { immediate_values: 3 } }"
         "     dma_stream { sub_ips { pack { pack_bit: 10 } } }"
         "     var_to_ocm { addr { immediate_values: 512 } subsize { immediate_values: 240 } step { immediate_values: [256, 768] } times { immediate_values: [3, 2] } } }", 4,
         [](const teng_job_cfg_t &c) {
             const auto &s = c.hw_dma_config;
             EXPECT_EQ(s.dma_rdma0_cfg.rdma0_start_addr, 0x40000000u + 256);
             // A variable read stores its whole line as the burst, 160 - 1, and not the largest
             // power of two that divides it, which would be 32.
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_bytes_max, 159);
             EXPECT_EQ(s.dma_rdma_common_cfg.rdma_boundary_max, 15);
             EXPECT_EQ(s.dma_rdma0_cfg.rdma0_num_0_max, 2);
             const uint32_t L = (160 / 16 * (128 / 10) * 16 / 8 + 15) & ~15u; // s from subsize x 0.0625
             // Nothing is skipped, yet the crop stage is still present and passes the full 240
             // bytes of each of the three lines.
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_bubble_byte, 0);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_line_max, 2u);
             EXPECT_EQ(s.dma_rbyte_cfg.rbyte_input_valid_byte_max, L - 1);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rdma, 8);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_pack, 2);
             EXPECT_EQ(s.dma_mux_sel_cfg.dma_mux_rbyte, 1);
             EXPECT_EQ(s.dma_wdma0_cfg.wdma0_start_addr, 512u);
             EXPECT_EQ(s.dma_wdma0_cfg.wdma0_bytes_max, 239u);
             EXPECT_EQ(s.dma_wdma0_cfg.wdma0_num_0_max, 2);
             EXPECT_EQ(s.dma_wdma0_cfg.wdma0_num_1_max, 1);
             EXPECT_EQ(s.dma_wdma0_cfg.wdma0_stride_0, 256u);
             // As with fixed transfers, the outer step is in 16-byte units, 768 / 16 = 48, while
             // the inner one above stays 256 bytes.
             EXPECT_EQ(s.dma_wdma0_cfg.wdma0_stride_1, 48u);
             EXPECT_EQ(s.dma_wdma_common_cfg.wdma_bytes_max, 239);
             EXPECT_EQ(s.dma_wdma_common_cfg.wdma_boundary_max, 0);
         }},
    });
}

TEST(DmaLoad, FrameBufferCompressionOnlyOnUnitThree)
{
    const char *read = "ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 1"
                       "  fbdc { tile_shape: 1 mode: RAW10 frame_subtile_num: 9 h_pos_index: 2 w_pos_index: 10 } } }";
    const char *readYuv = "ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 1"
                          "  fbdc { tile_shape: 0 mode: YUV_Y w_pos_index: 10 } } }";
    const char *write = "st { from_ocm { addr: 0 subsize: 64 step: 64 times: 1 }"
                        "  to_ddr { addr: 0 subsize: 48 step: 64 times: 1"
                        "   fbc { tile_shape: 0 mode: RGBA frame_subtile_num: 3 data_subtile_num: 4 h_pos_index: 5 w_pos_index: 6 } } }";
    // The same text is loaded on units 3 and 4, so any difference in the result comes from the
    // unit alone.
    const teng_job_cfg_t r3 = loadJob(read, 3), r4 = loadJob(read, 4);
    const auto &f = r3.hw_dma_config.teng_fbc_cfg;
    EXPECT_EQ(f.fbdc_en, 1);
    EXPECT_EQ(f.ar_tile_width_0, 1);
    EXPECT_EQ(f.ar_raw_bits_depth_0, 1);
    EXPECT_EQ(f.ar_req_property_0, 1);
    EXPECT_EQ(f.ar_hor_subtile_num_0, 9);
    EXPECT_EQ(f.ar_ver_tile_start_pos_0, 2);
    // The horizontal start is half of w_pos_index, 10 / 2 = 5, for both tile shapes tried here;
    // the vertical start is h_pos_index unchanged.
    EXPECT_EQ(f.ar_hor_tile_start_pos_0, 5);
    EXPECT_EQ(r3.hw_dma_config.dma_rdma_common_cfg.rdma_boundary_max, 15);
    const teng_job_cfg_t y3 = loadJob(readYuv, 3);
    EXPECT_EQ(y3.hw_dma_config.teng_fbc_cfg.ar_hor_tile_start_pos_0, 5);
    // The boundary depends on the pixel mode: 7 for the YUV_Y read against 15 for RAW10.
    EXPECT_EQ(y3.hw_dma_config.dma_rdma_common_cfg.rdma_boundary_max, 7);

    const teng_job_cfg_t w3 = loadJob(write, 3), w4 = loadJob(write, 4);
    const auto &g = w3.hw_dma_config.teng_fbc_cfg;
    EXPECT_EQ(g.fbc_en, 1);
    EXPECT_EQ(g.aw_tile_width_0, 0);
    EXPECT_EQ(g.aw_raw_bits_depth_0, 7);
    EXPECT_EQ(g.aw_hor_subtile_num_0, 3);
    EXPECT_EQ(g.aw_hor_subimage_subtile_num_0, 4);
    // Unlike on the read side, w_pos_index is not halved when compressing: 6 stays 6.
    EXPECT_EQ(g.aw_subimage_subtile_start_pos_x_0, 6);
    EXPECT_EQ(g.aw_subimage_tile_start_pos_y_0, 5);
    EXPECT_EQ(g.aw_req_property_0, 1);
    EXPECT_EQ(w3.hw_dma_config.dma_wdma_common_cfg.wdma_boundary_max, 15);
    EXPECT_EQ(w3.hw_dma_config.dma_enables_cfg.bilinear_en, 0u); // a compressed write takes any count
    // Unit 4 ignores the compression request, so 64 bytes arriving for a 48-byte line call for the
    // bilinear stage as in a plain transfer.
    EXPECT_EQ(w4.hw_dma_config.dma_enables_cfg.bilinear_en, 1u);

    // Comparing the whole block with a zeroed one shows that unit 4 sets no compression field at
    // all, not merely that the enable bits are off.
    const Tarnwick::teng_fbc_cfg_t none{};
    EXPECT_EQ(std::memcmp(&r4.hw_dma_config.teng_fbc_cfg, &none, sizeof none), 0);
    EXPECT_EQ(std::memcmp(&w4.hw_dma_config.teng_fbc_cfg, &none, sizeof none), 0);
}

// Each stage's mux is written when its successor is known, so the chain reads: read to padding 32,
// padding to pack 4, pack to colour matrix 4096, matrix to unpack 512, unpack to write 1. The
// empty sub_ips entry is passed over without breaking the link between its neighbours.
TEST(DmaLoad, RoutingChainEndsAtTheWriteChannel)
{
    const teng_job_cfg_t c = loadJob(
        "ld { from_ddr { addr: 0 subsize: 30 step: 32 times: 2 }"
        "  dma_stream {"
        "    sub_ips { padding { padding_ch: 3 padding_fbit: 8 padding_left: 1 padding_right: 1 src_feat_width: 10 src_feat_height: 2 } }"
        "    sub_ips { bgr_pack { bgr_pack_bit: 8 } }"
        "    sub_ips { }"
        "    sub_ips { ccm { ccm_bit: 8 ccm_h: 2 ccm_mat33 { immediate_values: [0, 0, 1, 0, 1, 0, 1, 0, 0] } } }"
        "    sub_ips { bgr_unpack { bgr_unpack_bit: 8 } } }"
        "  to_ddr { addr: 0 subsize: 36 step: 48 times: 2 } }");
    const auto &m = c.hw_dma_config.dma_mux_sel_cfg;
    EXPECT_EQ(m.dma_mux_rdma, 32);
    EXPECT_EQ(m.dma_mux_padding, 4);
    EXPECT_EQ(m.dma_mux_rgb_pack, 4096);
    EXPECT_EQ(m.dma_mux_ccm, 512);
    EXPECT_EQ(m.dma_mux_rgb0_unpack, 1);
    // Padding widens 10 pixels of 3 bytes to 12, so 36 bytes leave. They match the write line and
    // no bilinear stage is appended.
    EXPECT_EQ(c.hw_dma_config.dma_enables_cfg.bilinear_en, 0u);

    // Without a read side the first stage has no predecessor to write.
    const teng_job_cfg_t n = loadJob("ld { dma_stream { sub_ips { ccm { ccm_bit: 8 ccm_mat33 { immediate_values: [1, 0, 0, 0, 1, 0, 0, 0, 1] } } } } }");
    EXPECT_EQ(n.hw_dma_config.dma_mux_sel_cfg.dma_mux_rdma, 0);
    // The last stage is still pointed at the write channel although this command has no write
    // side.
    EXPECT_EQ(n.hw_dma_config.dma_mux_sel_cfg.dma_mux_ccm, 1);
    const teng_job_cfg_t e = loadJob("ld { }");
    EXPECT_EQ(e.hw_dma_config.dma_mux_sel_cfg.dma_mux_rdma, 0);
}

TEST(DmaLoad, ReadReorderSplit)
{
    // A format string with two slots, first the memory side, then the address; withFma must pass
    // them in that order. Only the first of the four input streams reads memory.
    const char *fma = "sub_ips { fma { input_stream { from_%s { addr: %s subsize: 64 step: 64 times: 1 } }"
                      " input_stream { split_details: -1 } input_stream { split_details: -1 } input_stream { split_details: -1 } } }";
    auto withFma = [&](const char *side, const char *addr) {
        char buf[512];
        std::snprintf(buf, sizeof buf, fma, side, addr);
        return std::string("mv { from_ocm { addr: 268435456 subsize: 64 step: 64 times: 1 } dma_stream { ") + buf +
               " } to_ocm { addr: 0 subsize: 64 step: 64 times: 1 } }";
    };
    const struct {
        std::string cmd;
        int eu;
        // The 512 entries go to a single reader whole, except on unit 3 with vnpu_enable, where it
        // gets 64. With a second reader the memories decide: OCM beside DDR splits 16 to 496, and
        // OCM on both sides splits evenly.
        uint16_t d0, d1;
    } rows[] = {
        {"ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 1 } }", 4, 512, 0},
        {"vnpu_enable: true ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 1 } }", 3, 64, 0},
        {"vnpu_enable: true ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 1 } }", 4, 512, 0},
        {withFma("ddr", "0"), 4, 16, 496},
        {withFma("ocm", "268435456"), 4, 256, 256}, // 0x10000000 is on chip for rdma0 and rdma1 alike
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.cmd);
        // Binding a reference to a member of a returned temporary keeps the whole configuration
        // alive until the end of this iteration; this relies on loadJob returning by value.
        const auto &ro = loadJob(r.cmd, r.eu).hw_dma_config.dma_reorder_cfg;
        EXPECT_EQ(ro.reorder_depth[0], r.d0);
        EXPECT_EQ(ro.reorder_start_addr[0], 0);
        // End addresses are inclusive and the ranges adjoin: a split of 16 and 496 gives 0 to 15
        // and 16 to 511. A reader with no depth has start and end at 0, not an end of -1.
        EXPECT_EQ(ro.reorder_end_addr[0], r.d0 - 1);
        EXPECT_EQ(ro.reorder_depth[1], r.d1);
        EXPECT_EQ(ro.reorder_start_addr[1], r.d1 ? r.d0 : 0);
        EXPECT_EQ(ro.reorder_end_addr[1], r.d1 ? r.d0 + r.d1 - 1 : 0);
        EXPECT_EQ(ro.reorder_depth[2], 0);
    }
}

TEST(DmaLoad, RearCameraColourConversionCommands)
{
    const ni::Cmds cmds = nbt::readFixture("csc_uyvy_nv12");
    // Fatal on purpose, since the code below indexes the jobs up to 3.
    ASSERT_EQ(cmds.cmds_size(), 4);
    // One npu_dma object loads the four commands in sequence, so settings left over from an
    // earlier command would show in a later one. Its cfg is copied after each load because the
    // next load reuses it.
    npu_dma dma("dma", 4);
    std::vector<teng_job_cfg_t> jobs;
    for (const ni::Cmd &c : cmds.cmds()) {
        dma.load(c);
        jobs.push_back(dma.cfg);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto &s = jobs[i].hw_dma_config;
        EXPECT_EQ(jobs[i].dma_cmd_type, 1u);
        EXPECT_EQ(jobs[i].update_job_cfg.job_id, i + 1);
        EXPECT_EQ(s.dma_enables_cfg.rdma0_en, 1u);
        EXPECT_EQ(s.dma_enables_cfg.wdma0_en, 1u);
        EXPECT_EQ(s.dma_enables_cfg.rdma_stream_en, 1u);
        EXPECT_EQ(s.dma_enables_cfg.bilinear_en, 0u);
        EXPECT_EQ(s.dma_enables_cfg.rbyte_en, 0u);
        EXPECT_EQ(s.dma_reorder_cfg.reorder_depth[0], 512);
    }
    // The YUV formatter from its formulas: f 16-byte cycles per plane line.
    const uint32_t w = 64, h = 16, bit = 8, f = (bit * w + 127) / 128;
    const auto &ld = jobs[0].hw_dma_config;
    EXPECT_EQ(ld.dma_rdma0_cfg.rdma0_start_addr, 0x40000000u);
    EXPECT_EQ(ld.dma_enables_cfg.yuv_format_en, 1u);
    EXPECT_EQ(ld.dma_yuv_formatter_cfg.yuv_format, ni::YUVFormatSubIP::UYVY);
    EXPECT_EQ(ld.dma_yuv_formatter_cfg.yuv_select_func, ni::YUVFormatSubIP::YUV42XTO444);
    EXPECT_EQ(ld.dma_yuv_formatter_cfg.yuv_data_width, 0);
    EXPECT_EQ(ld.dma_yuv_formatter_cfg.yuv_input_cycle_max, 2 * f - 1); // packed 4:2:2
    EXPECT_EQ(ld.dma_yuv_formatter_cfg.yuv_input_line_max, h - 1);
    // A 4:4:4 line leaves at four bytes per pixel, 4 * 64 = 256 bytes or 16 cycles, which agrees
    // with the write burst checked below.
    EXPECT_EQ(ld.dma_yuv_formatter_cfg.yuv_output_cycle_max, 4 * f - 1);
    EXPECT_EQ(ld.dma_yuv_formatter_cfg.yuv_output_line_max, h - 1);
    EXPECT_EQ(ld.dma_mux_sel_cfg.dma_mux_rdma, 8192);
    EXPECT_EQ(ld.dma_mux_sel_cfg.dma_mux_yuv, 1);
    EXPECT_EQ(ld.dma_wdma_common_cfg.wdma_bytes_max, 4 * w - 1);

    const auto &mv = jobs[1].hw_dma_config;
    EXPECT_EQ(mv.dma_yuv_formatter_cfg.yuv_format, ni::YUVFormatSubIP::NV12);
    EXPECT_EQ(mv.dma_yuv_formatter_cfg.yuv_select_func, ni::YUVFormatSubIP::YUV444TO42X);
    EXPECT_EQ(mv.dma_yuv_formatter_cfg.yuv_input_cycle_max, 4 * f - 1);
    EXPECT_EQ(mv.dma_yuv_formatter_cfg.yuv_input_line_max, h - 1);
    EXPECT_EQ(mv.dma_yuv_formatter_cfg.yuv_output_cycle_max, f - 1); // semi-planar
    // NV12 has 16 luma lines followed by 8 lines of interleaved chroma, each 64 bytes long, 24 in
    // total and stored as 23.
    EXPECT_EQ(mv.dma_yuv_formatter_cfg.yuv_output_line_max, h * 3 / 2 - 1);
    EXPECT_EQ(mv.dma_mux_sel_cfg.dma_mux_rdma, 8192);
    EXPECT_EQ(mv.dma_mux_sel_cfg.dma_mux_yuv, 1);
    // The 4:4:4 picture occupies 16 * 256 = 4096 bytes, the same figure as this start address.
    EXPECT_EQ(mv.dma_wdma0_cfg.wdma0_start_addr, 4096u);

    // The last two commands are plain copies from OCM to DDR, one per NV12 plane, with no stage
    // between read and write.
    for (int i : {2, 3}) {
        const auto &st = jobs[static_cast<size_t>(i)].hw_dma_config;
        EXPECT_EQ(st.dma_mux_sel_cfg.dma_mux_rdma, 1);
        EXPECT_EQ(st.dma_rdma_common_cfg.rdma_src_sel, 1);
        EXPECT_EQ(st.dma_wdma_common_cfg.wdma_boundary_max, 15);
    }
    EXPECT_EQ(jobs[2].hw_dma_config.dma_wdma0_cfg.wdma0_start_addr, 0x40000000u + 0x100000);
    // The chroma plane follows the luma plane directly: 64 * 16 = 1024 = 0x400 bytes further on,
    // with 8 lines stored as 7.
    EXPECT_EQ(jobs[3].hw_dma_config.dma_wdma0_cfg.wdma0_start_addr, 0x40000000u + 0x100400);
    EXPECT_EQ(jobs[3].hw_dma_config.dma_rdma0_cfg.rdma0_num_0_max, 7);
}
