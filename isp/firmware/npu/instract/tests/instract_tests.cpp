// The instruction parameter database's readers: a model's ISP-parameter
// buffer decoded into a pipe's record (good fixtures and one broken buffer
// per refusal), the partition arithmetic over decoded grids, the relocation
// of the machine code, what the record owns, and the meta reader.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "isp_params_generated.h"
#include "kz_instract_pdb.h"
#include "kz_model_v2_generated.h"
#include "kz_sys.h"
#include "kz_sys_host.h"

namespace ip = instructor_protocol;

namespace {

// A file that cannot be opened gives an empty vector instead of an error, which is why some tests
// assert that the result is not empty.
std::vector<uint8_t> fixture(const char *name) {
    std::ifstream f(std::string(KZ_INSTRACT_FIXTURES) + "/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A fixture changed through the object API and packed again.
std::vector<uint8_t> mutated(const char *name, const std::function<void(ip::IspParamsT &)> &change) {
    const std::vector<uint8_t> base = fixture(name);
    // UnPack builds a separate object tree, so the change can resize vectors or drop tables, which
    // could not be done in the packed bytes.
    std::unique_ptr<ip::IspParamsT> p(ip::GetIspParams(base.data())->UnPack());
    change(*p);
    flatbuffers::FlatBufferBuilder b;
    b.Finish(ip::IspParams::Pack(b, p.get()));
    // The builder owns the packed bytes and dies on return, so they are copied out.
    return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// Counts blocks of contiguous memory, which hold the machine code. The io_name copies come from
// the ordinary heap and do not show up here; ownsNothing looks at those.
uint32_t memBlocks() {
    KZ_SYS_USAGE_T u{};
    KZ_SYS_GetUsage(&u);
    return u.u32MemBlocks;
}

// Gives each test a fresh table with empty records on pipes 0 to 2, and rec pointing at the record
// of pipe 0. A reset or a new decode keeps rec valid because the record stays in place. TearDown
// destroys records and table, then checks that no code block outlived them.
class InstractDecode : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KZ_SYS_Init(), 0);
        ASSERT_EQ(kz_instract_pdb_init(), 0u);
        // Taken before any decode, so base + 1 later means that exactly one record holds code.
        base = memBlocks();
        for (uint32_t p = 0; p < 3; ++p)
            ASSERT_EQ(kz_instract_pdb_npu_create(p), 0u);
        ASSERT_EQ(kz_instract_pdb_npu_get_param(0, &rec), 0u);
    }
    void TearDown() override {
        for (uint32_t p = 0; p < 3; ++p)
            kz_instract_pdb_npu_destory(p);
        kz_instract_pdb_deinit();
        // Compared only after deinit, so a block that destroying the records failed to give back
        // is counted as a leak in whichever test caused it.
        EXPECT_EQ(memBlocks(), base);
        KZ_SYS_HOST_ResetControls();
        KZ_SYS_Deinit();
    }
    uint32_t decode(const std::vector<uint8_t> &b, uint32_t pipe = 0) {
        return kz_instract_deserialize_fbs_to_isp(pipe, b.data(), static_cast<uint32_t>(b.size()));
    }
    // The record owns nothing (after a failed decode or a reset).
    void ownsNothing(uint32_t pipe = 0) {
        // The record itself survives a failed decode or a reset, so get_param must still succeed;
        // only the owned pointers have to be null.
        InstractPipeParam *r = nullptr;
        ASSERT_EQ(kz_instract_pdb_npu_get_param(pipe, &r), 0u);
        EXPECT_EQ(r->itp_sync_mcode, nullptr);
        for (const InstractItpType &t : r->itp_type)
            EXPECT_EQ(t.io_name, nullptr);
    }
    InstractPipeParam *rec = nullptr;
    uint32_t base = 0;
};

// Compares decoded records field by field with the values in the fixtures, using pipe 0 for the
// one-row grid, pipe 1 for the built-in default and pipe 2 for the 2x4 grid. Comparing whole
// vectors makes a failure print all the values of a group at once.
TEST_F(InstractDecode, GoodFixturesFillTheRecordAsTheirJsonSays) {
    // The default-like grid: one IFE path, one output of ITP data type 0 in
    // DDR, two beats of code.
    ASSERT_EQ(decode(fixture("isp_params_default")), 0u);
    // The decode takes one contiguous block per record, for the code.
    EXPECT_EQ(memBlocks(), base + 1);
    const InstractIfePath &ife = rec->ife_path[0];
    EXPECT_EQ((std::vector<int>{ife.fbc_f0, ife.fbc_bit_depth, ife.fbc_tile_width, ife.drc[0], ife.drc[1], ife.drc[2],
                                ife.npu_ife_hsk_en, ife.eu_idx}),
              (std::vector<int>{1, 10, 32, 3, 4, 5, 1, 8}));
    EXPECT_EQ(rec->header_beat, 2);
    EXPECT_EQ(rec->npu_itp_hsk_en, 1);
    EXPECT_EQ((std::vector<int>{rec->itp_fbc[0], rec->itp_fbc[1], rec->itp_fbc[2]}), (std::vector<int>{0, 12, 16}));
    const InstractItpType &t = rec->itp_type[0];
    EXPECT_EQ(t.present, 1);
    EXPECT_STREQ(t.io_name, "nr_out");
    EXPECT_EQ(t.io_type, 1u);
    EXPECT_EQ(t.bit_width, 10);
    EXPECT_EQ(t.bayer_pattern, 0u);
    EXPECT_EQ(t.ocm_or_ddr, 1) << "io_addr_type 1 is DDR";
    EXPECT_EQ(t.itp_data_type, 0u);
    // The fixture has a single output, of data type 0, so the entry for type 1 must stay
    // untouched.
    EXPECT_EQ(rec->itp_type[1].present, 0);
    // The same grid as the built-in default.
    ASSERT_EQ(kz_instract_pdb_npu_prepare(1), 0u);
    InstractPipeParam *def = nullptr;
    ASSERT_EQ(kz_instract_pdb_npu_get_param(1, &def), 0u);
    // Ties the fixture to the constants in prepare: changing the default grid there means changing
    // the fixture as well.
    for (int c = 0; c < 4; ++c) {
        const InstractPartition &a = t.part[0][c], &b = def->itp_type[0].part[0][c];
        EXPECT_EQ((std::vector<int>{a.slice_num, a.width, a.height, a.padding[0], a.padding[1], a.padding[2],
                                    a.padding[3], a.h_pos_idx, a.slice[0].slice_height}),
                  (std::vector<int>{b.slice_num, b.width, b.height, b.padding[0], b.padding[1], b.padding[2],
                                    b.padding[3], b.h_pos_idx, b.slice[0].slice_height}))
            << c;
    }
    const uint8_t *code = static_cast<const uint8_t *>(rec->itp_sync_mcode);
    EXPECT_EQ(code[0], 0x11);
    // Byte 1 of the second 8-byte entry. The value 0x10 there makes the entry's address 0x1000,
    // which the relocation test starts from.
    EXPECT_EQ(code[8 + 1], 0x10);
    // The decode stores the full physical address; only kz_instract_itp_mcode_config lowers it by
    // the bus base.
    EXPECT_GT(rec->itp_sync_phy_addr, INSTRACT_DDR_BUS_BASE);

    // Two rows of four, two slices each with jump controls, on-chip memory;
    // a second output of ITP data type 2; two IFE paths.
    ASSERT_EQ(decode(fixture("isp_params_grid2x4"), 2), 0u);
    InstractPipeParam *g = nullptr;
    ASSERT_EQ(kz_instract_pdb_npu_get_param(2, &g), 0u);
    EXPECT_EQ(g->ife_path[0].fbc_f0, 0) << "no FBC table";
    EXPECT_EQ((std::vector<int>{g->ife_path[1].fbc_f0, g->ife_path[1].fbc_bit_depth, g->ife_path[1].fbc_tile_width,
                                g->ife_path[1].eu_idx}),
              (std::vector<int>{2, 8, 64, 9}));
    // The two outputs land in entries 0 and 2, since the entry is picked by ITP data type and not
    // by position in the buffer.
    const InstractItpType &a = g->itp_type[0];
    EXPECT_EQ((std::vector<int>{a.present, a.bit_width, a.channel_num, int(a.bayer_pattern), a.ocm_or_ddr,
                                a.h_partion_num, a.v_partion_num, a.scale}),
              (std::vector<int>{1, 12, 3, 3, 0, 4, 2, 2}));
    EXPECT_STREQ(a.io_name, "grid");
    EXPECT_EQ(a.io_type, 1u) << "the writer's io_type is not read";
    // Row 1, column 2: taken away from both the first row and the first column, so that swapped
    // indices would show.
    const InstractPartition &p = a.part[1][2];
    EXPECT_EQ((std::vector<int>{p.slice_num, p.width, p.height, p.padding[0], p.padding[1], p.padding[2], p.padding[3],
                                p.h_pos_idx, p.v_pos_idx}),
              (std::vector<int>{2, 560, 560, 16, 0, 20, 20, 2, 1}));
    const InstractSlice &s = p.slice[1];
    // Slices are numbered through the grid, two per partition and eight per row. Row 1 gives 8,
    // column 2 gives 4 and slice 1 gives 1, so the address is 0x1000 * 13 + 0x40 = 0xD040.
    EXPECT_EQ(s.addr, 0x1000u * (8 + 4 + 1) + 0x40);
    EXPECT_EQ((std::vector<uint32_t>{s.size, s.pos_v, s.slice_height, s.jump_en, s.jump_thr[0], s.jump_thr[1],
                                     s.jump_thr[2], s.jump_skip[0], s.jump_skip[1], s.jump_skip[2], s.sync_eu_idx,
                                     s.sync_job_id, s.slice_stride}),
              (std::vector<uint32_t>{4097, 272, 272, 1, 11, 20, 30, 1, 2, 5, 2, 14, 1120}));
    const InstractItpType &h = g->itp_type[2];
    // The scale of 65535 is the largest that fits the 16-bit field; 65536 is among the refusals in
    // the next test.
    EXPECT_EQ((std::vector<int>{h.present, h.bit_width, int(h.bayer_pattern), h.ocm_or_ddr, h.scale,
                                int(h.itp_data_type)}),
              (std::vector<int>{1, 16, 1, 1, 65535, 2}));
    EXPECT_EQ(h.part[0][0].slice[0].jump_en, 0) << "no jump control";

    // A record decoded before keeps its content whatever the next buffer.
    const uint8_t junk[16] = {0xFF};
    // The junk could not pass verification, as its root offset of 255 points past its 16 bytes.
    // The answer 0 shows that it is not read at all, so loading another model into a pipe takes a
    // reset first.
    EXPECT_EQ(kz_instract_deserialize_fbs_to_isp(0, junk, sizeof junk), 0u);
    EXPECT_STREQ(rec->itp_type[0].io_name, "nr_out");
}

// One refusal: base names a good fixture, change spoils one thing in it, and code is the answer
// the decode must give.
struct Broken {
    const char *what;
    const char *base;
    std::function<void(ip::IspParamsT &)> change;
    uint32_t code;
};

// The first partition of the first row of the first output, where most of the single-value changes
// are made.
ip::ItpPartitionParamT &part0(ip::IspParamsT &p) {
    return *p.itp_params->itp_params_l[0]->partition_params[0]->h_partiton_params[0];
}
ip::IspItpDataInfoT &info0(ip::IspParamsT &p) { return *p.itp_params->itp_params_l[0]->data_info; }

// Each case runs the same cycle on pipe 0: broken decode, check that nothing is owned, good
// decode, reset. That shows both that a failure gives back what it took and that it does not mark
// the record as decoded.
TEST_F(InstractDecode, EachRefusalHasItsCodeOwnsNothingAndTheNextDecodeStartsAfresh) {
    // The codes go by what is wrong: 4116 for too many IFE paths, 4117 for the grid size, 4118 for
    // counts and values out of range, 4120 for data information, 4121 for the bayer pattern and
    // 4122 for the address type. Values such as 260 and 65537 catch a check made after narrowing,
    // when they would have turned into a harmless 4 and 1.
    const Broken cases[] = {
        {"three IFE paths", "isp_params_grid2x4",
         [](ip::IspParamsT &p) {
             // The fixture already has two paths, so one copy more makes three, the first count
             // that is refused.
             p.ife_params->ife_path_param.emplace_back(new ip::IspIfeParamT(*p.ife_params->ife_path_param[0]));
         },
         4116},
        {"five partitions a row", "isp_params_default", [](ip::IspParamsT &p) { info0(p).h_partion_num = 5; }, 4117},
        {"five rows", "isp_params_default", [](ip::IspParamsT &p) { info0(p).v_partion_num = 5; }, 4117},
        {"260 partitions a row (4 in 8 bits)", "isp_params_default",
         [](ip::IspParamsT &p) { info0(p).h_partion_num = 260; }, 4117},
        {"65537 slices (1 in 16 bits)", "isp_params_default", [](ip::IspParamsT &p) { part0(p).slice_cnt = 65537; },
         4118},
        {"65 slices", "isp_params_default", [](ip::IspParamsT &p) { part0(p).slice_cnt = 65; }, 4118},
        {"slice vector shorter than slice_cnt", "isp_params_default",
         [](ip::IspParamsT &p) { part0(p).slice_cnt = 2; }, 4118},
        {"no itp_params_l", "isp_params_default", [](ip::IspParamsT &p) { p.itp_params->itp_params_l.clear(); },
         4118},
        {"eight ITP outputs", "isp_params_default",
         [](ip::IspParamsT &p) {
             // Copies the only output until there are eight. The copies are valid in themselves,
             // so the count alone causes the refusal.
             auto &l = p.itp_params->itp_params_l;
             while (l.size() < 8)
                 l.emplace_back(new ip::IspItpParamT(*l[0]));
         },
         4118},
        {"one row fewer than v_partion_num", "isp_params_grid2x4",
         [](ip::IspParamsT &p) { p.itp_params->itp_params_l[0]->partition_params.pop_back(); }, 4118},
        {"one column fewer than h_partion_num", "isp_params_grid2x4",
         [](ip::IspParamsT &p) {
             // Shortens the second row and leaves the first complete, so the column count has to
             // be checked for each row.
             p.itp_params->itp_params_l[0]->partition_params[1]->h_partiton_params.pop_back();
         },
         4118},
        {"header_beat 65536", "isp_params_default", [](ip::IspParamsT &p) { p.itp_params->header_beat = 65536; },
         4118},
        {"partion_width 65536", "isp_params_default", [](ip::IspParamsT &p) { part0(p).partion_width = 65536; },
         4118},
        {"padding_bottom 65536", "isp_params_default", [](ip::IspParamsT &p) { part0(p).padding_bottom = 65536; },
         4118},
        {"v_postion_idx 65536", "isp_params_default", [](ip::IspParamsT &p) { part0(p).v_postion_idx = 65536; },
         4118},
        {"scale 65536", "isp_params_default", [](ip::IspParamsT &p) { info0(p).scale = 65536; }, 4118},
        {"slice_height 65536", "isp_params_default",
         [](ip::IspParamsT &p) { part0(p).slice_params[0]->slice_height = 65536; }, 4118},
        {"itp_data_type 0", "isp_params_default", [](ip::IspParamsT &p) { info0(p).itp_data_type = 0; }, 4120},
        {"itp_data_type 8", "isp_params_default", [](ip::IspParamsT &p) { info0(p).itp_data_type = 8; }, 4120},
        {"no data info", "isp_params_default",
         [](ip::IspParamsT &p) { p.itp_params->itp_params_l[0]->data_info.reset(); }, 4120},
        {"bit_width 6", "isp_params_default", [](ip::IspParamsT &p) { info0(p).bit_width = 6; }, 4120},
        {"bayer_p 0", "isp_params_default", [](ip::IspParamsT &p) { info0(p).bayer_p = 0; }, 4121},
        {"bayer_p 5", "isp_params_grid2x4", [](ip::IspParamsT &p) { info0(p).bayer_p = 5; }, 4121},
        {"io_addr_type 0", "isp_params_default", [](ip::IspParamsT &p) { info0(p).io_addr_type = 0; }, 4122},
        {"io_addr_type 3", "isp_params_grid2x4", [](ip::IspParamsT &p) { info0(p).io_addr_type = 3; }, 4122},
    };
    const std::vector<uint8_t> good = fixture("isp_params_default");
    for (const Broken &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(decode(mutated(c.base, c.change)), c.code);
        // A refusal can come after names or code were already taken, so the record must have given
        // them back by now.
        ownsNothing();
        EXPECT_EQ(memBlocks(), base);
        ASSERT_EQ(decode(good), 0u) << "the next decode of the record decodes it";
        EXPECT_STREQ(rec->itp_type[0].io_name, "nr_out");
        // A decoded record ignores further buffers, so without this reset the next broken case
        // would answer 0 instead of its code.
        ASSERT_EQ(kz_instract_pdb_npu_reset(0), 0u);
    }
    // A bayer pattern refused is stored as 4 beside the entries read before.
    ASSERT_EQ(decode(mutated("isp_params_default", [](ip::IspParamsT &p) { info0(p).bayer_p = 9; })), 4121u);
    // The loop ended with a reset, so both values come from this refused decode. A failure gives
    // back owned memory but does not clear plain fields, and readers must go by the return code.
    EXPECT_EQ(rec->itp_type[0].bayer_pattern, 4u);
    EXPECT_EQ(rec->itp_type[0].bit_width, 10);
}

// Covers what is refused ahead of the content: missing data, a missing pipe, buffers that do not
// verify, and at the end a failed allocation.
TEST_F(InstractDecode, BuffersThatFailVerificationAreRefusedBeforeAnyRead) {
    const std::vector<uint8_t> good = fixture("isp_params_default");
    ASSERT_FALSE(good.empty());
    EXPECT_EQ(kz_instract_deserialize_fbs_to_isp(0, nullptr, 64), 4114u);
    EXPECT_EQ(kz_instract_deserialize_fbs_to_isp(0, good.data(), 0), 4114u);
    // Pipe 9 is beyond the table. Pipe 7 in the relocation test gets the same code for being in
    // range but without a record.
    EXPECT_EQ(kz_instract_deserialize_fbs_to_isp(9, good.data(), 64), 0x8001010Bu);
    // Four bytes leave nothing but the root offset; half the buffer leaves a plausible start whose
    // tables or vectors run past the end.
    for (size_t cut : {size_t(4), good.size() / 2}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(kz_instract_deserialize_fbs_to_isp(0, good.data(), static_cast<uint32_t>(cut)), 4115u);
    }
    std::vector<uint8_t> flipped = good;
    // Byte 1 of the little-endian offset, so flipping its top bit moves the root by 0x8000 = 32768
    // bytes.
    flipped[1] ^= 0x80; // root offset far beyond the buffer
    EXPECT_EQ(decode(flipped), 4115u);
    ownsNothing();
    EXPECT_EQ(memBlocks(), base);
    // No contiguous memory for the code.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_ALLOC, 1, -1);
    EXPECT_EQ(decode(good), 4124u);
    // The same buffer decodes at once after the failed allocation, so the failure hit one call
    // only and left the record ready for another try.
    ASSERT_EQ(decode(good), 0u);
}

// Checks origins against hand-worked grids, then the 16-bit wrap, then the widths fitted to
// several frame sizes.
TEST_F(InstractDecode, PartitionOriginsAndFittedWidths) {
    struct Case {
        const char *fixture;
        std::vector<std::pair<uint32_t, uint32_t>> origin; // per index
    } cases[] = {
        {"isp_params_default", {{0, 0}, {640, 0}, {1312, 0}, {1984, 0}}},
        // widths 520 560 560 520, left 0 20 20 20, right 20 20 20 0; row 0
        // pads 16 at the bottom, row 1 at the top; height 560.
        {"isp_params_grid2x4",
         {{0, 0}, {480, 0}, {1000, 0}, {1520, 0}, {0, 528}, {480, 528}, {1000, 528}, {1520, 528}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        // Needed on each round, since a record still decoded from the previous fixture would keep
        // its old grid.
        ASSERT_EQ(kz_instract_pdb_npu_reset(0), 0u);
        ASSERT_EQ(decode(fixture(c.fixture)), 0u);
        // Index 1 of the default grid: 704 - 0 - 32 = 672, less its own left padding of 32, gives
        // 640. Index 4 of the 2x4 grid is row 1, column 0: 560 - 0 - 16 = 544, less its top
        // padding of 16, gives 528.
        for (uint32_t k = 0; k < c.origin.size(); ++k) {
            // No expected origin contains a 7, so an output that was not written is noticed.
            uint32_t at[2] = {7, 7};
            ASSERT_EQ(kz_instract_pdb_npu_partition_calc(0, k, at), 0u);
            EXPECT_EQ(at[0], c.origin[k].first) << k;
            EXPECT_EQ(at[1], c.origin[k].second) << k;
        }
    }
    // The grid of two rows is not fitted to a frame size.
    EXPECT_EQ(kz_instract_pdb_npu_update_partion_param(0, 1920, 1080), 0x80010180u);
    // A left padding on the first column wraps at 16 bits.
    ASSERT_EQ(kz_instract_pdb_npu_reset(0), 0u);
    ASSERT_EQ(decode(mutated("isp_params_default", [](ip::IspParamsT &p) { part0(p).padding_left = 32; })), 0u);
    uint32_t at[2];
    ASSERT_EQ(kz_instract_pdb_npu_partition_calc(0, 0, at), 0u);
    // Nothing lies left of column 0, so x is 0 - 32, stored in 16 bits as 65504.
    EXPECT_EQ(at[0], 65536u - 32);

    // Widths: a quarter of the frame plus 32 outside, 64 inside.
    const struct {
        uint32_t width;
        // The quarter is a whole number: 2688 gives 672, so 704 and 736, while 1002 gives 250 with
        // the remainder dropped, so 282 and 314.
        uint16_t want[4];
    } fits[] = {{2688, {704, 736, 736, 704}}, {1920, {512, 544, 544, 512}}, {1002, {282, 314, 314, 282}}};
    ASSERT_EQ(kz_instract_pdb_npu_reset(0), 0u);
    ASSERT_EQ(decode(fixture("isp_params_default")), 0u);
    // No reset between the sizes: each width is worked out from the frame alone, so earlier fits
    // must not add up.
    for (const auto &f : fits) {
        ASSERT_EQ(kz_instract_pdb_npu_update_partion_param(0, f.width, 720), 0u);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(rec->itp_type[0].part[0][c].width, f.want[c]) << f.width << " " << c;
            EXPECT_EQ(rec->itp_type[0].part[0][c].height, 720);
            EXPECT_EQ(rec->itp_type[0].part[0][c].padding[2], c == 0 ? 0 : 32) << "paddings stay";
        }
    }
}

// Reads the 33-bit address of a code entry: bytes 0 to 3 in little-endian order and bit 0 of byte
// 4 as bit 32. The widening to 64 bits comes before the shifts, because a shift by 32 does not fit
// an int.
uint64_t entryAddr(const uint8_t *e) {
    return uint64_t(e[0]) | uint64_t(e[1]) << 8 | uint64_t(e[2]) << 16 | uint64_t(e[3]) << 24 | uint64_t(e[4] & 1) << 32;
}

// Follows one code block through relocation, a repeated relocation, its release by reset, and then
// the refusals on a fresh decode.
TEST_F(InstractDecode, RelocationOncePerDecodeWithTheCarryAndItsBounds) {
    ASSERT_EQ(decode(fixture("isp_params_default")), 0u);
    const uint64_t phys = rec->itp_sync_phy_addr;
    ASSERT_GE(phys, KZ_SYS_PHYS_BASE);
    // What relocation adds to each address, and also the bus address the record holds afterwards.
    // Releasing the block adds the base again to get back to phys.
    const uint64_t delta = phys - INSTRACT_DDR_BUS_BASE;
    auto *code = static_cast<uint8_t *>(rec->itp_sync_mcode);
    // Three entries of 8 bytes: the first is not relocated, and the two that header_beat counts
    // follow it.
    const std::vector<uint8_t> before(code, code + 24);
    ASSERT_EQ(kz_instract_itp_mcode_config(0), 0u);
    EXPECT_EQ(rec->itp_sync_phy_addr, delta);
    EXPECT_EQ(std::vector<uint8_t>(code, code + 8), std::vector<uint8_t>(before.begin(), before.begin() + 8));
    EXPECT_EQ(entryAddr(code + 8), 0x1000u + delta);
    // The mask keeps the 33 bits an entry can hold. The start value 0xF0000000 is chosen close to
    // the 32-bit limit, so that adding delta spills into byte 4.
    const uint64_t high = (0xF0000000ull + delta) & 0x1FFFFFFFFull;
    EXPECT_EQ(entryAddr(code + 16), high);
    EXPECT_EQ(code[16 + 4], 0xA0 | (high >> 32)) << "bits above the address stay";
    EXPECT_EQ(high >> 32, 1u) << "the sum carries into bit 32";
    // Bytes 5 to 7 of the last entry lie beyond the address and must come through unchanged.
    EXPECT_EQ(std::vector<uint8_t>(code + 21, code + 24), std::vector<uint8_t>(before.begin() + 21, before.end()));
    // A pipe that stops and starts again without a model load.
    const std::vector<uint8_t> once(code, code + 24);
    // Answers 0 again without adding delta a second time, because the record remembers that it is
    // relocated.
    ASSERT_EQ(kz_instract_itp_mcode_config(0), 0u);
    EXPECT_EQ(std::vector<uint8_t>(code, code + 24), once);
    EXPECT_EQ(rec->itp_sync_phy_addr, delta);
    // Destroying the relocated record gives its block back (the leak check
    // in TearDown); the bounds on fresh decodes:
    ASSERT_EQ(kz_instract_pdb_npu_reset(0), 0u);
    ASSERT_EQ(decode(fixture("isp_params_default")), 0u);
    code = static_cast<uint8_t *>(rec->itp_sync_mcode);
    const std::vector<uint8_t> fresh(code, code + 24);
    rec->header_beat = 3; // 8 + 24 bytes of a 24-byte code
    EXPECT_EQ(kz_instract_itp_mcode_config(0), 4118u);
    // The bound is checked before the first write, so a refused code is not left half relocated.
    EXPECT_EQ(std::vector<uint8_t>(code, code + 24), fresh);
    rec->header_beat = 2;
    const uint64_t real = rec->itp_sync_phy_addr;
    // An address equal to the base would give a delta of 0; relocation expects the code above the
    // base and refuses.
    rec->itp_sync_phy_addr = INSTRACT_DDR_BUS_BASE;
    EXPECT_EQ(kz_instract_itp_mcode_config(0), 4118u);
    EXPECT_EQ(std::vector<uint8_t>(code, code + 24), fresh);
    // Has to be put back before the record is released, since the free is made with this address.
    rec->itp_sync_phy_addr = real;
    EXPECT_EQ(kz_instract_itp_mcode_config(7), 0x8001010Bu);
    // A record without code (the default grid) has nothing to relocate.
    ASSERT_EQ(kz_instract_pdb_npu_prepare(1), 0u);
    EXPECT_EQ(kz_instract_itp_mcode_config(1), 4118u);
}

// Starts with three decoded records and takes each a different way out: reset, prepare and
// destory, with the block count followed at each step.
TEST_F(InstractDecode, ResetPrepareAndDestroyGiveBackTheCodeOfDecodedRecords) {
    const std::vector<uint8_t> good = fixture("isp_params_grid2x4");
    for (uint32_t p = 0; p < 3; ++p)
        ASSERT_EQ(decode(good, p), 0u);
    // Relocates pipe 1 only, so its release has to add the bus base back while the others use
    // their address as it is.
    ASSERT_EQ(kz_instract_itp_mcode_config(1), 0u);
    EXPECT_EQ(memBlocks(), base + 3);
    ASSERT_EQ(kz_instract_pdb_npu_reset(0), 0u);
    ownsNothing(0);
    ASSERT_EQ(kz_instract_pdb_npu_prepare(1), 0u);
    ownsNothing(1);
    // Pipes 0 and 1 have given theirs back; the block left belongs to pipe 2.
    EXPECT_EQ(memBlocks(), base + 1);
    ASSERT_EQ(kz_instract_pdb_npu_destory(2), 0u);
    EXPECT_EQ(memBlocks(), base);
    // A table torn down over a decoded record takes the record with it.
    ASSERT_EQ(kz_instract_pdb_npu_create(2), 0u);
    ASSERT_EQ(decode(good, 2), 0u);
    ASSERT_EQ(kz_instract_pdb_deinit(), 0u);
    EXPECT_EQ(memBlocks(), base);
    // Rebuilds what TearDown expects. The rec pointer from SetUp went with the old table, so it
    // must not be used from here on.
    ASSERT_EQ(kz_instract_pdb_init(), 0u);
    for (uint32_t p = 0; p < 3; ++p)
        ASSERT_EQ(kz_instract_pdb_npu_create(p), 0u);
}

// No set-up: the meta reader works here without the database table or a pipe record.
class InstractMeta : public ::testing::Test {};

TEST_F(InstractMeta, WeightTablesOfAPackageAndRefusedBuffers) {
    const std::vector<uint8_t> pkg = fixture("kz_model_v2_meta");
    ASSERT_FALSE(pkg.empty());
    InstractMetaInfo *m = kz_instract_v2_mode_meta_data(0, pkg.data(), static_cast<uint32_t>(pkg.size()));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->count, 3u);
    // The entries keep the package's order, not the order of their index. The last one has no name
    // and must come out as null with zeros, not as an empty string.
    const struct {
        uint32_t index;
        const char *name;
        uint32_t dark, gain;
    } want[] = {{7, "wbt_day", 1, 2}, {3, "wbt_night", 0, 1}, {0, nullptr, 0, 0}};
    for (uint32_t k = 0; k < 3; ++k) {
        const InstractMetaEntry &e = m->entries[k];
        EXPECT_EQ(e.index, want[k].index) << k;
        EXPECT_EQ(e.is_dark, want[k].dark) << k;
        EXPECT_EQ(e.gain, want[k].gain) << k;
        if (want[k].name) {
            ASSERT_NE(e.name, nullptr);
            EXPECT_STREQ(e.name, want[k].name);
            // The names are not copied, so the package has to outlive the meta information.
            EXPECT_TRUE(reinterpret_cast<const uint8_t *>(e.name) > pkg.data() &&
                        reinterpret_cast<const uint8_t *>(e.name) < pkg.data() + pkg.size())
                << "names point into the package";
        } else {
            EXPECT_EQ(e.name, nullptr);
        }
    }
    kz_instract_v2_mode_meta_data_free(m);
    // Freeing null is allowed, so a caller can pass on the result of a refused read.
    kz_instract_v2_mode_meta_data_free(nullptr);

    // Without weight tables: an empty meta information; without meta: null.
    auto pack = [](bool withMeta) {
        flatbuffers::FlatBufferBuilder b;
        kz_model_v2::KZModelT model;
        // Without this the packed model has no meta table at all, which the reader answers
        // differently from a meta table without weight tables.
        if (withMeta) {
            model.meta_info.reset(new kz_model_v2::KZModelMetaInfoT);
            model.meta_info->model_name = "bare";
        }
        b.Finish(kz_model_v2::KZModel::Pack(b, &model));
        return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    };
    const std::vector<uint8_t> bare = pack(true), none = pack(false);
    m = kz_instract_v2_mode_meta_data(0, bare.data(), static_cast<uint32_t>(bare.size()));
    ASSERT_NE(m, nullptr);
    // Here the pointer is set and only the count is 0, so a caller must test both before it uses
    // entries.
    EXPECT_EQ(m->count, 0u);
    EXPECT_EQ(m->entries, nullptr);
    kz_instract_v2_mode_meta_data_free(m);
    EXPECT_EQ(kz_instract_v2_mode_meta_data(0, none.data(), static_cast<uint32_t>(none.size())), nullptr);

    std::vector<uint8_t> flipped = pkg;
    flipped[1] ^= 0x80;
    // The null case carries a size of 64 and the empty case a valid pointer, so pointer and size
    // each have to be checked on their own.
    const struct {
        const char *what;
        const uint8_t *data;
        size_t size;
    } refused[] = {{"null", nullptr, 64},
                   {"empty", pkg.data(), 0},
                   {"truncated", pkg.data(), pkg.size() / 2},
                   {"root offset flipped", flipped.data(), flipped.size()}};
    for (const auto &r : refused)
        EXPECT_EQ(kz_instract_v2_mode_meta_data(0, r.data, static_cast<uint32_t>(r.size)), nullptr) << r.what;
}

} // namespace
