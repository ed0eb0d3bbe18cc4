// The runtime patch tables, the address relocation lists and the readers of
// the instructor patch table and of the address plan.
#include "npu_backend/patch_tables.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>

#define PICOJSON_USE_INT64
#include <picojson.h>

#include "npu_backend/npu_errors.h"

namespace Tarnwick {

namespace {

const char *const kModule = "dot_neu/kz580/patch_tables";

// One 8-byte entry of the machine code: the command word comes first, then the value it carries.
struct word_t {
    uint32_t cmd, value;
};

// Trailing bytes that do not fill an 8-byte entry are not counted, so 20 bytes give 2 entries.
uint32_t entry_count(const std::vector<uint8_t> &mcode) { return static_cast<uint32_t>(mcode.size() / 8); }

// Both words are assembled byte by byte as little-endian, so the result does not depend on the
// host's byte order or on alignment. There is no bounds check: i must be below entry_count(mcode).
word_t entry_at(const std::vector<uint8_t> &mcode, uint32_t i)
{
    const uint8_t *p = mcode.data() + static_cast<size_t>(i) * 8;
    const uint32_t c = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    const uint32_t v = uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
    return {c, v};
}

// The lowest set bit of bits 8-12, or -1.
int eu_of(uint32_t cmd, const char *func)
{
    // With several unit bits set the lowest wins: a command with bits 10 and 11 set gives 2. A
    // command with none set prints the message, so call this only where a unit bit is expected.
    for (int b = 0; b < EU_NUM_END; ++b)
        if (cmd & (1u << (8 + b)))
            return b;
    std::printf("[%s]%s: Can't find eu index\r\n", "Error", func);
    return -1;
}

// The register number is the top 12 bits of the command word, so it is at most 0xfff. A command of
// 0x05100400 names register 0x051, with unit bit 10, which eu_of reads as unit 2.
uint32_t reg_of(uint32_t cmd) { return cmd >> 20; }

// How a builder names its kind in its two messages.
struct kind_t {
    // Printed as the source of every message, so it has to be the name of the public builder and
    // not of the shared helper that does the scan.
    const char *func;
    const char *word;      // the kind in the messages
    const char *match;     // the kind in the match message
    bool cant_match;       // "patch can't match" rather than "(patch )can't find"
    bool patch_word;       // "patch" after the kind in a "can't find" message
    // This selects only which register writes are accepted. The position map is still chosen by
    // the reference's own eu_idx, even when a fixed unit is given here.
    int unit;              // 2 for the warp unit, -1 for the reference's own
};

// The [first, end) entries of the reference's command, clipped to the
// machine code; false (with the match message) when the map has none.
bool range_of(const kind_t &k, const std::vector<uint8_t> &mcode, const positions_t &pos, const cmd_ref_t &r,
              uint32_t &first, uint32_t &end)
{
    // The index is checked before pos is touched; an eu_idx outside the units gives a null map and
    // ends up in the same message as a command that is not in the map.
    const cmd_positions_t *map = r.eu_idx >= 0 && r.eu_idx < EU_NUM_END ? &pos[r.eu_idx] : nullptr;
    // A negative cfg_idx would turn into a large key when cast, so it is never looked up. The
    // default iterator used instead must not be compared with map->end(), which is why the next
    // condition tests the map and cfg_idx first.
    auto it = map && r.cfg_idx >= 0 ? map->find(static_cast<uint32_t>(r.cfg_idx)) : cmd_positions_t::const_iterator();
    if (!map || r.cfg_idx < 0 || it == map->end()) {
        if (k.cant_match)
            std::printf("[%s]%s: %s patch can't match cfgt_idx:%d, eu_idx:%d\r\n", "Error", k.func, k.match, r.cfg_idx,
                        r.eu_idx);
        else
            std::printf("[%s]%s: %s%s can't find cfgt_idx:%d, eu_idx:%d\r\n", "Error", k.func, k.match,
                        k.patch_word ? " patch" : "", r.cfg_idx, r.eu_idx);
        return false;
    }
    // The end is clipped first and the start is then clipped to that end, so first <= end holds
    // and the callers' loops stay inside the machine code. With 100 entries, [90, 120) becomes
    // [90, 100) and [110, 120) becomes the empty [100, 100).
    const uint32_t n = entry_count(mcode);
    end = std::min(it->second.second, n);
    first = std::min(it->second.first, end);
    return true;
}

// The printed bounds are the clipped ones from range_of, not the ones stored in the position map.
void reg_list_missing(const kind_t &k, const cmd_ref_t &r, uint32_t first, uint32_t end)
{
    std::printf("[%s]%s: %s table can't find reg list cfgt_idx:%d, eu_idx:%d, start_idx:%d, end_idx:%d\r\n", "Error",
                k.func, k.word, r.cfg_idx, r.eu_idx, static_cast<int>(first), static_cast<int>(end));
}

// A register write of the builder's unit: its register, or -1.
int reg_write(const kind_t &k, const word_t &w, const cmd_ref_t &r)
{
    // The type is tested before eu_of is called, so other command types are passed over without a
    // "Can't find eu index" message.
    if (CMD_TYPE_GET(w.cmd) != CMD_REG_WRITE)
        return -1;
    const int eu = eu_of(w.cmd, k.func);
    // A command without a unit bit has eu -1 and cannot match here, because range_of has already
    // turned away references with a negative eu_idx.
    const int want = k.unit >= 0 ? k.unit : r.eu_idx;
    return eu == want ? static_cast<int>(reg_of(w.cmd)) : -1;
}

// A fixed record: `slots[i]` is the register stored at word i; `start`
// opens the record and `last` completes it.
template <size_t N>
void fixed_table(const kind_t &k, const std::vector<uint8_t> &mcode, record_table_t<N> &table, const positions_t &pos,
                 const refs_t &refs, const std::array<uint32_t, N> &slots, uint32_t start, uint32_t last)
{
    // A reference whose command or closing register is not found adds no row. Rows therefore
    // follow the order of refs but need not line up with it index by index.
    for (const cmd_ref_t &r : refs) {
        uint32_t first = 0, end = 0;
        if (!range_of(k, mcode, pos, r, first, end))
            continue;
        // Holds entry indices, not register values. Only the opening and closing registers decide
        // whether the record is stored; a slot whose register is not written in between stays 0.
        std::array<uint32_t, N> rec{};
        bool started = false, done = false;
        for (uint32_t i = first; i < end && !done; ++i) {
            const int reg = reg_write(k, entry_at(mcode, i), r);
            if (reg < 0)
                continue;
            // Opening comes before the slot loop so that the opening write itself is recorded. A
            // second write of `start` does not clear what was gathered; it only replaces its own
            // slot.
            if (static_cast<uint32_t>(reg) == start)
                started = true;
            // A slot register written before the record opens is ignored, which matters when the
            // closing register can also appear earlier in the command.
            if (!started)
                continue;
            // A register written more than once before the record closes keeps the index of its
            // latest write.
            for (size_t s = 0; s < N; ++s)
                if (slots[s] == static_cast<uint32_t>(reg))
                    rec[s] = i;
            // Checked after the slots are filled, so the index of the closing write is in the
            // record before the scan stops.
            if (static_cast<uint32_t>(reg) == last)
                done = true;
        }
        if (done)
            table.push_back(rec);
        else
            reg_list_missing(k, r, first, end);
    }
}

// Slots for consecutive registers: run<4>(0x04d) gives 0x04d, 0x04e, 0x04f and 0x050.
template <size_t N> std::array<uint32_t, N> run(uint32_t from)
{
    std::array<uint32_t, N> a{};
    for (size_t i = 0; i < N; ++i)
        a[i] = from + static_cast<uint32_t>(i);
    return a;
}

} // namespace

// Words 0 to 9 hold the entries that write registers 0x051 to 0x05a of unit 2, in register order.
void create_wb_src_ratio_table(const std::vector<uint8_t> &mcode, record_table_t<10> &table,
                               const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_wb_src_ratio_table", "wb src ratio", "wb src ratio", false, false, 2};
    fixed_table<10>(k, mcode, table, cmd_positions, refs, run<10>(0x051), 0x051, 0x05a);
}

// Register 0x05f is left out between words 3 and 4, so a write of it inside the record is passed
// over; create_ydrc_offset_table is the one that collects it.
void create_ydrc_context_table(const std::vector<uint8_t> &mcode, record_table_t<6> &table,
                               const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_ydrc_context_table", "ydrc context", "ydrc context", false, true, 2};
    fixed_table<6>(k, mcode, table, cmd_positions, refs, {0x05b, 0x05c, 0x05d, 0x05e, 0x060, 0x061}, 0x05b, 0x061);
}

void create_ydrc_dither_table(const std::vector<uint8_t> &mcode, record_table_t<10> &table,
                              const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_ydrc_dither_table", "ydrc dither", "ydrc dither", false, true, 2};
    // Word 0 belongs to register 0x048 although that write closes the record, and words 1 to 9
    // belong to 0x08d through 0x095. Slot order and write order differ here: the scan opens at
    // 0x08d and ignores any 0x048 before it.
    std::array<uint32_t, 10> slots{};
    slots[0] = 0x048;
    for (uint32_t i = 0; i < 9; ++i)
        slots[1 + i] = 0x08d + i;
    fixed_table<10>(k, mcode, table, cmd_positions, refs, slots, 0x08d, 0x048);
}

void create_dma_affine_table(const std::vector<uint8_t> &mcode, record_table_t<12> &table,
                             const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_dma_affine_table", "dma affine", "dma affine", true, false, -1};
    // Two separate register runs share one record: words 0 to 2 are 0x054 to 0x056 and words 3 to
    // 11 are 0x088 to 0x090. The unit is the reference's own, so the same builder serves whichever
    // unit the reference names.
    std::array<uint32_t, 12> slots{};
    for (uint32_t i = 0; i < 3; ++i)
        slots[i] = 0x054 + i;
    for (uint32_t i = 0; i < 9; ++i)
        slots[3 + i] = 0x088 + i;
    fixed_table<12>(k, mcode, table, cmd_positions, refs, slots, 0x054, 0x090);
}

// Twelve consecutive registers, 0x07a to 0x085, fill words 0 to 11; the last one closes the
// record.
void create_wb_ccm_table(const std::vector<uint8_t> &mcode, record_table_t<12> &table,
                         const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_wb_ccm_table", "warp ccm", "warp ccm", false, true, 2};
    fixed_table<12>(k, mcode, table, cmd_positions, refs, run<12>(0x07a), 0x07a, 0x085);
}

// Words 0 to 11 are registers 0x00c to 0x017 of unit 2. The unit filter matters because
// create_dma_rbyte_table reads a register 0x00c too, on the reference's own unit.
void create_warp_mat33_table(const std::vector<uint8_t> &mcode, record_table_t<12> &table,
                             const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_warp_mat33_table", "warp mat33", "warp mat33", false, true, 2};
    fixed_table<12>(k, mcode, table, cmd_positions, refs, run<12>(0x00c), 0x00c, 0x017);
}

void create_dma_rbyte_table(const std::vector<uint8_t> &mcode, record_table_t<4> &table,
                            const positions_t &cmd_positions, const refs_t &refs)
{
    // The filler 0xffffffff in the slot list can never equal a register, since reg_of yields 12
    // bits at most.
    const kind_t k{"create_dma_rbyte_table", "dma rbyte", "dma rbyte", true, false, -1};
    // Word 2 belongs to no register and stays 0.
    fixed_table<4>(k, mcode, table, cmd_positions, refs, {0x00c, 0x0ab, 0xffffffffu, 0x0ac}, 0x00c, 0x0ac);
}

void create_wb_clip_table(const std::vector<uint8_t> &mcode, record_table_t<4> &table,
                          const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_wb_clip_table", "wb clip", "wb clip", true, false, 2};
    fixed_table<4>(k, mcode, table, cmd_positions, refs, run<4>(0x04d), 0x04d, 0x050);
}

// Looks for the same two registers that open the source ratio record, but closes at 0x052 and does
// not require the eight that follow.
void create_wb_mask_ratio_table(const std::vector<uint8_t> &mcode, record_table_t<2> &table,
                                const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_wb_mask_ratio_table", "wb mask ratio", "wb mask ratio", true, false, 2};
    fixed_table<2>(k, mcode, table, cmd_positions, refs, {0x051, 0x052}, 0x051, 0x052);
}

// Register 0x05e is also word 3 of the context record, so one entry index can appear in both
// tables when both are built for the same command.
void create_ydrc_offset_table(const std::vector<uint8_t> &mcode, record_table_t<2> &table,
                              const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_ydrc_offset_table", "ydrc offset", "ydrc offset", false, true, 2};
    fixed_table<2>(k, mcode, table, cmd_positions, refs, {0x05e, 0x05f}, 0x05e, 0x05f);
}

void create_ydrc_lut_table(const std::vector<uint8_t> &mcode, record_table_t<257> &table,
                           const positions_t &cmd_positions, const refs_t &refs)
{
    // fixed_table cannot serve here because all samples go through the one register 0x070: their
    // place in the record comes from their order, not from the register number. Words 0 to 255 are
    // the samples and word 256 is the write of 0x06e that opens the record.
    const kind_t k{"create_ydrc_lut_table", "ydrc lut", "ydrc lut", false, true, 2};
    for (const cmd_ref_t &r : refs) {
        uint32_t first = 0, end = 0;
        if (!range_of(k, mcode, cmd_positions, r, first, end))
            continue;
        std::array<uint32_t, 257> rec{};
        bool started = false, done = false, overflow = false;
        size_t samples = 0;
        for (uint32_t i = first; i < end && !done; ++i) {
            const word_t w = entry_at(mcode, i);
            const int reg = reg_write(k, w, r);
            // A result of -1 from reg_write equals none of the registers below, so foreign entries
            // fall through. A repeated 0x06e moves word 256 to the later entry but does not
            // restart the sample count.
            if (reg == 0x06e) {
                started = true;
                rec[256] = i;
            } else if (started && reg == 0x070) {
                // A 257th sample must not be stored, because word 256 already holds the opening
                // entry. It marks the record as overflowed, and the whole record is then reported
                // and dropped.
                if (samples < 256)
                    rec[samples] = i;
                else
                    overflow = true;
                ++samples;
            } else if (started && reg == 0x007 && w.value == 0) {
                done = true;
            }
        }
        // The number of samples is not compared with 256 from below: a record closed early is
        // stored with 0 in the words that were not reached.
        if (done && !overflow)
            table.push_back(rec);
        else
            reg_list_missing(k, r, first, end);
    }
}

namespace {

// The first entry of the command that `hit` accepts, one per reference.
template <typename Hit>
void single_index(const kind_t &k, const std::vector<uint8_t> &mcode, index_table_t &table, const positions_t &pos,
                  const refs_t &refs, Hit hit)
{
    // Only references with a hit add an index, and no placeholder is pushed for the others, so the
    // table can be shorter than refs.
    for (const cmd_ref_t &r : refs) {
        uint32_t first = 0, end = 0;
        if (!range_of(k, mcode, pos, r, first, end))
            continue;
        bool found = false;
        // The scan ends at the first accepted entry; later entries that `hit` would also accept
        // are not looked at.
        for (uint32_t i = first; i < end && !found; ++i)
            if (hit(entry_at(mcode, i), r)) {
                table.push_back(i);
                found = true;
            }
        if (!found)
            reg_list_missing(k, r, first, end);
    }
}

// Every write of the registers in [lo, hi], one list per reference.
void every_write(const kind_t &k, const std::vector<uint8_t> &mcode, index_list_table_t &table, const positions_t &pos,
                 const refs_t &refs, uint32_t lo, uint32_t hi)
{
    for (const cmd_ref_t &r : refs) {
        uint32_t first = 0, end = 0;
        if (!range_of(k, mcode, pos, r, first, end))
            continue;
        // Nothing found is not an error here: an empty list is stored without a message. Only a
        // reference that range_of rejects adds no list.
        std::vector<uint32_t> list;
        for (uint32_t i = first; i < end; ++i) {
            const int reg = reg_write(k, entry_at(mcode, i), r);
            if (reg >= 0 && static_cast<uint32_t>(reg) >= lo && static_cast<uint32_t>(reg) <= hi)
                list.push_back(i);
        }
        table.push_back(std::move(list));
    }
}

// A list opened by `start` (each further start is added too), the `middle`
// registers added once it is open, closed by `last`. `keep_partial`: the
// list gathered when the command ends first is kept (an empty one with the
// reg-list message); otherwise it is dropped with the message.
void open_list(const kind_t &k, const std::vector<uint8_t> &mcode, index_list_table_t &table, const positions_t &pos,
               const refs_t &refs, uint32_t start, const std::vector<uint32_t> &middle, uint32_t last,
               bool keep_partial)
{
    for (const cmd_ref_t &r : refs) {
        uint32_t first = 0, end = 0;
        if (!range_of(k, mcode, pos, r, first, end))
            continue;
        // Entry indices in the order of the writes. The order among the middle registers is not
        // checked, and none of them is required.
        std::vector<uint32_t> list;
        bool started = false, done = false;
        for (uint32_t i = first; i < end && !done; ++i) {
            const int reg = reg_write(k, entry_at(mcode, i), r);
            if (reg < 0)
                continue;
            const uint32_t g = static_cast<uint32_t>(reg);
            // The opening register is tested first and never clears the list. For
            // create_warp_block_table, writes of 0x00a, 0x00b, 0x00a, 0x021 and 0x022 at entries 5
            // to 9 give {5, 6, 7, 8, 9}.
            if (g == start) {
                started = true;
                list.push_back(i);
            } else if (started && g == last) {
                list.push_back(i);
                done = true;
            } else if (started && std::find(middle.begin(), middle.end(), g) != middle.end()) {
                list.push_back(i);
            }
        }
        if (done) {
            table.push_back(std::move(list));
        } else if (keep_partial) {
            // The list can be empty only when `start` was never written, since the opening write
            // is itself added. The empty list is still stored, which keeps a place for this
            // reference.
            if (list.empty())
                reg_list_missing(k, r, first, end);
            table.push_back(std::move(list));
        } else {
            reg_list_missing(k, r, first, end);
        }
    }
}

// The unit waited for, bits 26-29 of a wait's command word.
uint32_t waited_eu(uint32_t cmd) { return (cmd >> 26) & 0xfu; }

} // namespace

void create_wait_ife_done_table(const std::vector<uint8_t> &mcode, index_table_t &table,
                                const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_wait_ife_done_table", "wait_ife_done", "wait_ife_done", false, true, -1};
    single_index(k, mcode, table, cmd_positions, refs, [&](const word_t &w, const cmd_ref_t &) {
        if (CMD_TYPE_GET(w.cmd) != CMD_SYNC)
            return false;
        // The unit that issues the wait is read for every sync entry examined, so a sync with no
        // unit bit prints eu_of's message and is then passed over. A hit needs unit 3 or 4 waiting
        // for 8 or 9.
        const int eu = eu_of(w.cmd, k.func);
        const uint32_t waited = waited_eu(w.cmd);
        return (eu == 3 || eu == 4) && (waited == 8 || waited == 9);
    });
}

void create_hsk_ocm_wait_itp_eus_table(const std::vector<uint8_t> &mcode, index_table_t &table,
                                       const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_hsk_ocm_wait_itp_eus_table", "hsk_ocm_wait_itp_eus_vec", "hsk_ocm_wait_itp_eus_vec", false,
                   true, -1};
    single_index(k, mcode, table, cmd_positions, refs, [](const word_t &w, const cmd_ref_t &) {
        if (CMD_TYPE_GET(w.cmd) != CMD_SYNC)
            return false;
        // The field is read as a signed four-bit number: 8 to 15 become -8 to -1, so 0xd is -3 and
        // is refused. The test above 4 thus accepts exactly 5, 6 and 7. The issuing unit is not
        // checked.
        const uint32_t u = waited_eu(w.cmd);
        const int waited = u >= 8 ? static_cast<int>(u) - 16 : static_cast<int>(u);
        return waited > 4;
    });
}

void create_haar_offset_table(const std::vector<uint8_t> &mcode, index_table_t &table,
                              const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_haar_offset_table", "haar offset", "haar offset", true, false, 4};
    // The index is that of the first write of 0x132 on unit 4; the value written plays no part.
    single_index(k, mcode, table, cmd_positions, refs,
                 [&](const word_t &w, const cmd_ref_t &r) { return reg_write(k, w, r) == 0x132; });
}

void create_haar_ftz_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                           const positions_t &cmd_positions, const refs_t &refs)
{
    // Lower and upper bound are the same register, so the list holds each write of 0x13b on unit
    // 4, however many the command has.
    const kind_t k{"create_haar_ftz_table", "haar ftz", "haar ftz", true, false, 4};
    every_write(k, mcode, table, cmd_positions, refs, 0x13b, 0x13b);
}

void create_haar_coefficient_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                                   const positions_t &cmd_positions, const refs_t &refs, int kind)
{
    // Checked before any scan, so a wrong kind throws with the table untouched.
    if (kind != 1 && kind != 2)
        throw_invalid_params(kModule, __LINE__, "create_haar_coefficient_table",
                             "haar coefficient kind %d is neither 1 nor 2", kind);
    const kind_t k{"create_haar_coefficient_table", "haar coefficient", "haar coefficient", true, false, 4};
    // Kind 1 covers registers 0x133 to 0x136 and kind 2 covers 0x137 to 0x13a. The list must run
    // from the first to the last of the four; one that the command ends early is dropped with the
    // message.
    const uint32_t s = kind == 1 ? 0x133 : 0x137;
    open_list(k, mcode, table, cmd_positions, refs, s, {s + 1, s + 2}, s + 3, false);
}

void create_haar_weights_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                               const positions_t &cmd_positions, const refs_t &refs, int kind)
{
    if (kind != 1 && kind != 2)
        throw_invalid_params(kModule, __LINE__, "create_haar_weights_table", "haar weights kind %d is neither 1 nor 2",
                             kind);
    // The two names differ on purpose of the messages: the match message says "haar blend_kp"
    // while the other would say "haar weights".
    const kind_t k{"create_haar_weights_table", "haar weights", "haar blend_kp", true, false, 4};
    // Kind 1 covers 0x13d to 0x140 and kind 2 covers 0x141 to 0x144. Unlike the coefficients, the
    // writes need no opening or closing register, so any subset in any order is listed.
    const uint32_t lo = kind == 1 ? 0x13d : 0x141;
    every_write(k, mcode, table, cmd_positions, refs, lo, lo + 3);
}

void create_warp_block_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                             const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_warp_block_table", "warp block", "warp_block", true, false, 2};
    // A block that opens at 0x00a but never reaches 0x022 is kept as far as it got, so a reader
    // must not assume that the last index is the closing write.
    open_list(k, mcode, table, cmd_positions, refs, 0x00a, {0x00b, 0x021}, 0x022, true);
}

void create_ld_detail_table(const std::vector<uint8_t> &mcode, index_list_table_t &table,
                            const positions_t &cmd_positions, const refs_t &refs)
{
    const kind_t k{"create_ld_detail_table", "ld_detail", "ld_detail", true, false, -1};
    // The order of the middle registers carries no meaning, as open_list only tests membership.
    // The unit is the reference's own, and a list without its closing 0x020 is kept.
    open_list(k, mcode, table, cmd_positions, refs, 0x00a,
              {0x00b, 0x00e, 0x013, 0x0ab, 0x0ac, 0x0ad, 0x04a, 0x017, 0x018, 0x01b}, 0x020, true);
}

// --- Address relocation ---------------------------------------------------------

void scan_addr_relocations(const std::vector<uint8_t> &mcode, uint32_t entries, std::vector<reloc_region_t> &regions)
{
    // Expects regions whose lists are empty: the final reversal turns the whole list round,
    // including entries that were there before.
    const uint32_t n = std::min(entries, entry_count(mcode));
    // One backward pass: the next 0x00d and 0x01a write of each unit after
    // the entry looked at.
    uint32_t next_d[EU_NUM_END] = {}, next_1a[EU_NUM_END] = {};
    // Visits n - 1 down to 0; testing before the decrement keeps the unsigned index from wrapping,
    // and n == 0 skips the loop.
    for (uint32_t i = n; i-- > 0;) {
        const word_t w = entry_at(mcode, i);
        if (CMD_TYPE_GET(w.cmd) != CMD_REG_WRITE)
            continue;
        // Same lowest-bit rule as eu_of, but without its message: an entry with no unit bit is
        // passed over silently.
        int eu = -1;
        for (int b = 0; b < EU_NUM_END && eu < 0; ++b)
            if (w.cmd & (1u << (8 + b)))
                eu = b;
        if (eu < 0)
            continue;
        const uint32_t reg = reg_of(w.cmd);
        bool matched = false;
        uint64_t addr = 0;
        uint32_t part = 0;
        if (eu == 3 || eu == 4) {
            // These two registers carry the address as it is. The partner comes from the backward
            // pass: with 0x00c at entries 3 and 7 and 0x00d at 4 and 8 on one unit, entry 7 gets
            // part 8 and entry 3 gets part 4. A part of 0 means no partner, since a later entry
            // never has index 0.
            if ((reg == 0x00c || reg == 0x019) && w.value >= 0x40000000u) {
                matched = true;
                addr = w.value;
                part = reg == 0x00c ? next_d[eu] : next_1a[eu];
            } else if ((reg == 0x031 || reg == 0x03a || reg == 0x15d || reg == 0x165 || reg == 0x16d) &&
                       w.value >= 0x4000000u) {
                matched = true;
                addr = uint64_t{w.value & 0x7fffffffu} * 16u;
            }
        } else if (eu == 2 && (reg == 0x020 || reg == 0x023 || reg == 0x026 || reg == 0x029) &&
                   w.value >= 0x4000000u) {
            matched = true;
            addr = uint64_t{w.value & 0x7fffffffu} * 16u;
        }
        if (matched)
            for (reloc_region_t &r : regions)
                if (addr >= r.base && addr - r.base < r.size) {
                    r.list.push_back(reloc_entry_t{i, part, static_cast<uint32_t>(addr - r.base)});
                    break;
                }
        // Remembered per unit and whatever the value written, so a partner write on another unit
        // is never picked up.
        if (reg == 0x00d)
            next_d[eu] = i;
        else if (reg == 0x01a)
            next_1a[eu] = i;
    }
    // The pass went backwards; each list in entry order.
    for (reloc_region_t &r : regions)
        std::reverse(r.list.begin(), r.list.end());
}

void model_mcode_param_t::collect_addr_relocations(const std::vector<uint8_t> &mcode,
                                                   std::vector<reloc_region_t> &regions) const
{
    const model_file_param_t &fp = file_param;
    std::vector<reloc_region_t> out;
    // The count is a limit, not a promise: if it exceeds the list, only the tensors that exist
    // become regions. Each region starts with an empty list, as scan_addr_relocations needs.
    auto add = [&](const std::vector<tensor_addr_t> &list, uint32_t count) {
        for (size_t i = 0; i < list.size() && i < count; ++i)
            out.push_back(reloc_region_t{list[i].addr, list[i].size, {}});
    };
    add(fp.iftrs, fp.iftr_num);
    add(fp.oftrs, fp.oftr_num);
    if (fp.param_num != 0 && !fp.params.empty()) {
        // All parameters share one region from the lowest address to the highest end, gaps
        // included: 0x100 bytes at 0x1000 and 0x80 bytes at 0x1400 give base 0x1000 and size
        // 0x480. Inputs and outputs were added earlier, so an address they share with this span is
        // credited to them.
        uint64_t lo = std::numeric_limits<uint64_t>::max(), hi = 0;
        for (size_t i = 0; i < fp.params.size() && i < fp.param_num; ++i) {
            lo = std::min(lo, fp.params[i].addr);
            hi = std::max(hi, fp.params[i].addr + fp.params[i].size);
        }
        out.push_back(reloc_region_t{lo, hi - lo, {}});
    }
    add(fp.ringbuffers, fp.ringbuffer_num);
    // The total size is turned from bytes into entries; the scan clips it again to what the
    // machine code really holds.
    scan_addr_relocations(mcode, total_size / 8, out);
    regions = std::move(out);
}

// --- JSON inputs ----------------------------------------------------------------

namespace {

// Worded like picojson's own type check, which the helpers below forestall by testing the type
// before get is called.
const char *const kTypeMismatch = "type mismatch! call is<type>() before get<type>()";

// Callers rely on this never returning: need, for one, dereferences its pointer right after the
// check.
[[noreturn]] void bad_key(const char *func, const std::string &key, const std::string &text)
{
    throw_invalid_params(kModule, __LINE__, func, "%s: %s", key.c_str(), text.c_str());
}

// The returned root is known to be an object, so the loaders call get<picojson::object>() on it
// without a further check.
picojson::value read_json(const std::string &path, const char *func)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw_invalid_params(kModule, __LINE__, func, "cannot open %s", path.c_str());
    picojson::value v;
    const std::string err = picojson::parse(v, in);
    if (!err.empty())
        throw_invalid_params(kModule, __LINE__, func, "%s is not JSON: %s", path.c_str(), err.c_str());
    if (!v.is<picojson::object>())
        bad_key(func, "(root)", kTypeMismatch);
    return v;
}

// The result refers into v and lives only as long as the parsed document does; the loaders keep
// the root in a local for that reason.
template <typename T> const T &as(const picojson::value &v, const char *func, const std::string &key)
{
    if (!v.is<T>())
        bad_key(func, key, kTypeMismatch);
    return v.get<T>();
}

// Null means that the key is absent. A key present with a JSON null is found and then fails the
// type check, so it does not count as left out.
const picojson::value *find(const picojson::object &o, const char *name)
{
    auto it = o.find(name);
    return it == o.end() ? nullptr : &it->second;
}

// `name` is looked up, while `key` is the full path for the message, such as
// "ydrc_lut[2].idx_param[0].cfg_idx".
const picojson::value &need(const picojson::object &o, const char *name, const char *func, const std::string &key)
{
    const picojson::value *v = find(o, name);
    if (!v)
        bad_key(func, key, "required key is missing");
    return *v;
}

int64_t integer(const picojson::value &v, const char *func, const std::string &key, int64_t lo, int64_t hi)
{
    // With PICOJSON_USE_INT64 only numbers written as integers have this type; 3.0 or 1e3 is
    // refused as a type mismatch. Both bounds are inclusive.
    const int64_t x = as<int64_t>(v, func, key);
    if (x < lo || x > hi)
        bad_key(func, key, string_format("%" PRId64 " is outside [%" PRId64 ", %" PRId64 "]", x, lo, hi));
    return x;
}

} // namespace

void load_instructor_patch_table(const std::string &path, patch_table_t &table)
{
    const char *func = "load_instructor_patch_table";
    const picojson::value root = read_json(path, func);
    const picojson::object &o = root.get<picojson::object>();
    // The numbers index present and vars directly. Kinds 7 and 8 have no key, so whatever the
    // table holds for them is carried over.
    static const struct {
        const char *key;
        int kind;
    } keys[] = {{"dma_rbyte", 0},    {"affine", 1},      {"mask_ratio", 2},   {"src_ratio", 3},
                {"wbclip", 4},       {"warp_ccm", 5},    {"warp_mat33", 6},   {"ydrc_context", 9},
                {"ydrc_offset", 10}, {"ydrc_lut", 11},   {"ydrc_dither", 12}};
    // Parsing fills a copy, so an error halfway leaves the caller's table as it was. The copy
    // starts from the existing contents, so variables are appended to those already there.
    patch_table_t t = table;
    const int64_t i32lo = std::numeric_limits<int32_t>::min(), i32hi = std::numeric_limits<int32_t>::max();
    for (const auto &k : keys) {
        const picojson::value *v = find(o, k.key);
        if (!v)
            continue;
        // Set as soon as the key exists, so an empty array still marks the kind as present.
        t.present[k.kind] = 1;
        const picojson::array &vars = as<picojson::array>(*v, func, k.key);
        for (size_t i = 0; i < vars.size(); ++i) {
            const std::string at = string_format("%s[%zu]", k.key, i);
            const picojson::object &var = as<picojson::object>(vars[i], func, at);
            runtime_var_t rv;
            const picojson::array &refs =
                as<picojson::array>(need(var, "idx_param", func, at + ".idx_param"), func, at + ".idx_param");
            for (size_t j = 0; j < refs.size(); ++j) {
                const std::string rat = string_format("%s.idx_param[%zu]", at.c_str(), j);
                const picojson::object &ref = as<picojson::object>(refs[j], func, rat);
                cmd_ref_t cr;
                // Any 32-bit value is accepted, negative ones included. Whether the reference
                // names a real command is only decided by range_of when a table is built.
                cr.cfg_idx = static_cast<int32_t>(
                    integer(need(ref, "cfg_idx", func, rat + ".cfg_idx"), func, rat + ".cfg_idx", i32lo, i32hi));
                cr.eu_idx = static_cast<int32_t>(
                    integer(need(ref, "eu_idx", func, rat + ".eu_idx"), func, rat + ".eu_idx", i32lo, i32hi));
                rv.refs.push_back(cr);
            }
            rv.runtime_var_name = as<std::string>(need(var, "name", func, at + ".name"), func, at + ".name");
            // A name of exactly RUNTIME_VAR_NAME_MAX characters passes; only a longer one is
            // refused.
            if (rv.runtime_var_name.size() > RUNTIME_VAR_NAME_MAX)
                bad_key(func, at + ".name",
                        string_format("a name of %zu characters is longer than %zu", rv.runtime_var_name.size(),
                                      RUNTIME_VAR_NAME_MAX));
            t.vars[k.kind].push_back(std::move(rv));
        }
    }
    // Reached only when the whole document was accepted. Just these two members are written back.
    for (int k = 0; k < RTV_KIND_NUM; ++k) {
        table.present[k] = t.present[k];
        table.vars[k] = std::move(t.vars[k]);
    }
}

void load_addr_plan(const std::string &path, model_mcode_param_t &param)
{
    const char *func = "load_addr_plan";
    const picojson::value root = read_json(path, func);
    const picojson::object &o = root.get<picojson::object>();
    const int64_t u32 = std::numeric_limits<uint32_t>::max();
    const int64_t i64 = std::numeric_limits<int64_t>::max();
    // A copy again: fields that the plan does not set keep their values, and any throw below
    // leaves param unchanged.
    model_file_param_t fp = param.file_param;
    auto req = [&](const char *key, int64_t hi) { return integer(need(o, key, func, key), func, key, 0, hi); };
    // An absent flag counts as 0, but a present one must be a JSON boolean; a number 1 is a type
    // mismatch.
    auto flag = [&](const char *key) {
        const picojson::value *v = find(o, key);
        return v ? static_cast<uint8_t>(as<bool>(*v, func, key) ? 1 : 0) : uint8_t{0};
    };
    // The base and the counts must be read before the tensor lists, because the lambdas below use
    // them for the offsets and for the number of entries.
    fp.model_ddr_base = static_cast<uint64_t>(req("DDR_BASE_ADDR", i64));
    fp.model_ocm_base = static_cast<uint64_t>(req("OCM_BASE_ADDR", i64));
    fp.iftr_num = static_cast<uint32_t>(req("IFTR_NUM", u32));
    fp.oftr_num = static_cast<uint32_t>(req("OFTR_NUM", u32));
    fp.param_num = static_cast<uint32_t>(req("PARAMS_NUM", u32));
    fp.potato_cfg_num = static_cast<uint32_t>(req("POTATO_CFG_NUM", u32));
    fp.dma_cfg_num = static_cast<uint32_t>(req("DMA_CFG_NUM", u32));
    fp.wb_cfg_num = static_cast<uint32_t>(req("WARP_BLEND_CFG_NUM", u32));
    fp.runtime_var = flag("HAVE_RUNTIME_VAR");
    fp.cv_pre_process = flag("need_npu_cv_pre_process");
    fp.cv_post_process = flag("need_npu_cv_post_process");
    const picojson::value *vt = find(o, "virtual_npu_type");
    fp.virtual_npu_type = vt ? static_cast<uint8_t>(integer(*vt, func, "virtual_npu_type", 0, 255)) : uint8_t{0};
    const picojson::value *mn = find(o, "model_name");
    fp.model_name = mn ? as<std::string>(*mn, func, "model_name") : std::string("kz580_aikit_net");

    auto tensor = [&](const picojson::value &v, const std::string &at, bool name_required) {
        const picojson::object &t = as<picojson::object>(v, func, at);
        tensor_addr_t a;
        a.addr = static_cast<uint64_t>(integer(need(t, "addr", func, at + ".addr"), func, at + ".addr", 0, i64));
        a.size = static_cast<uint64_t>(integer(need(t, "size", func, at + ".size"), func, at + ".size", 0, i64));
        // Tested before the subtraction, which would wrap round for an unsigned address below the
        // base. With a base of 0x40000000, address 0x40001000 gives offset 0x1000.
        if (a.addr < fp.model_ddr_base)
            bad_key(func, at + ".addr",
                    string_format("0x%" PRIx64 " is below the DDR base 0x%" PRIx64, a.addr, fp.model_ddr_base));
        a.offset = a.addr - fp.model_ddr_base;
        const picojson::value *nm = find(t, "name");
        // If a required name is absent, need throws with the full path. An optional name may be
        // absent, but when present it must still be a string.
        if (nm || name_required)
            a.name = as<std::string>(nm ? *nm : need(t, "name", func, at + ".name"), func, at + ".name");
        return a;
    };
    auto list = [&](const char *key, uint32_t count) {
        std::vector<tensor_addr_t> out;
        // With a count of 0 the key is not looked up, so it may be absent altogether. Otherwise a
        // shorter array is an error and entries beyond the count are ignored.
        if (count == 0)
            return out;
        const picojson::array &a = as<picojson::array>(need(o, key, func, key), func, key);
        if (a.size() < count)
            bad_key(func, key, string_format("%zu entries for a count of %u", a.size(), count));
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(tensor(a[i], string_format("%s[%u]", key, i), true));
        return out;
    };
    fp.iftrs = list("IFTR", fp.iftr_num);
    fp.oftrs = list("OFTR", fp.oftr_num);
    fp.params = list("PARAMS", fp.param_num);
    // The copy may still hold ring buffers from an earlier plan, so they are cleared before the
    // optional key is looked at.
    fp.ringbuffers.clear();
    fp.ringbuffer_num = 0;
    // Despite the plural key this is a single tensor object, not an array, and its name is
    // optional.
    if (const picojson::value *rb = find(o, "RINGBUFFERS")) {
        fp.ringbuffers.push_back(tensor(*rb, "RINGBUFFERS", false));
        fp.ringbuffer_num = 1;
    }
    const picojson::object &la =
        as<picojson::object>(need(o, "LAST_ACTION", func, "LAST_ACTION"), func, "LAST_ACTION");
    // The bounds of these three fields match the width they are cast to, 8, 8 and 16 bits, so no
    // value is cut off.
    fp.last_eu_id = static_cast<uint8_t>(integer(need(la, "last_action_euid", func, "LAST_ACTION.last_action_euid"),
                                                 func, "LAST_ACTION.last_action_euid", 0, 255));
    fp.last_eu_task_id =
        static_cast<uint8_t>(integer(need(la, "last_action_taskid", func, "LAST_ACTION.last_action_taskid"), func,
                                     "LAST_ACTION.last_action_taskid", 0, 255));
    fp.last_eu_job_id =
        static_cast<uint16_t>(integer(need(la, "last_action_jobid", func, "LAST_ACTION.last_action_jobid"), func,
                                      "LAST_ACTION.last_action_jobid", 0, 65535));
    param.file_param = std::move(fp);
}

} // namespace Tarnwick
