// The readers of the instruction parameter database: a model's ISP-parameter
// buffer decoded into a pipe's record, the relocation of its ITP machine
// code, and the meta information of a kz_model_v2 package. Both buffers come
// from model files named in IQ parameters: each is verified as a whole before
// any offset of it is followed, and every value of the writer that is wider
// than its field in the record is checked before it is narrowed.
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "instract_inner.h"
#include "isp_params_generated.h"
#include "kz_isp_comm.h"
#include "kz_model_v2_generated.h"
#include "kz_sys.h"

namespace ip = instructor_protocol;

namespace {

// Verifier limits of the model packages (as the kit verifies them).
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
// Both limits go to every Verifier built here, so a buffer nested deeper than 64 or holding more
// tables than this is refused as failing verification.
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

// Logs and hands the code back, so that a check can report and leave in one return statement. It
// undoes nothing: what decode has allocated by then is released in
// kz_instract_deserialize_fbs_to_isp.
uint32_t fail(uint32_t code, const char *what) {
    KZ_ISP_LOG_ERR("Error [%x]: %s\n", code, what);
    return code;
}

// A u32 of the writer that the record holds in 16 bits.
bool fits16(const char *name, uint32_t v) {
    // 65535 still passes and 65536 is refused, so the cast that follows a successful check never
    // drops bits.
    if (v <= 0xFFFFu)
        return true;
    KZ_ISP_LOG_ERR("%s out of range: %u\n", name, v);
    return false;
}

// Fills ife_path from the buffer. The IFE part is optional at each level: a missing table is
// logged, counts as success and leaves its fields at the zero the caller's memset gave them.
uint32_t readIfe(const ip::IspParams *root, InstractPipeParam *rec) {
    const ip::IfeParams *ife = root->ife_params();
    if (!ife) {
        KZ_ISP_LOG_INFO("no ife_params\n");
        return 0;
    }
    const auto *paths = ife->ife_path_param();
    if (!paths) {
        KZ_ISP_LOG_INFO("no ife_path_param\n");
        return 0;
    }
    // ife_path has two slots, and this check is what keeps the index k of the loop below inside
    // it.
    if (paths->size() > INSTRACT_IFE_PATH_NUM)
        return fail(INSTRACT_ERR_IFE_PATH, "ife path num error");
    KZ_ISP_LOG_INFO("ife_path_param %p, [IspIfeParam] num: %u\n", static_cast<const void *>(paths), paths->size());
    for (flatbuffers::uoffset_t k = 0; k < paths->size(); ++k) {
        const ip::IspIfeParam *src = paths->Get(k);
        InstractIfePath &dst = rec->ife_path[k];
        // A missing entry is skipped but still uses up its index, so path k of the buffer always
        // lands in slot k of the record.
        if (!src)
            continue;
        if (const ip::IfeDrcParam *drc = src->ife_drc_param()) {
            dst.drc[0] = drc->drc_byte0();
            dst.drc[1] = drc->drc_byte1();
            dst.drc[2] = drc->drc_byte2();
        } else {
            KZ_ISP_LOG_INFO("no ife_drc_param\n");
        }
        if (const ip::FbcParam *fbc = src->fbc_param()) {
            dst.fbc_f0 = fbc->fbc_en();
            dst.fbc_bit_depth = fbc->bit_depth();
            dst.fbc_tile_width = fbc->tile_width();
        } else {
            KZ_ISP_LOG_INFO("no ife fbc_param\n");
        }
        dst.npu_ife_hsk_en = src->npu_ife_hsk_en();
        dst.eu_idx = src->eu_idx();
    }
    return 0;
}

// Copies the slices of one partition. readPartition must have set dst.slice_num first and held it
// to 64, because the comparison with it is the only bound on the index into dst.slice.
uint32_t readSlices(const ip::ItpPartitionParam *src, InstractPartition &dst) {
    const auto *slices = src->slice_params();
    const uint32_t n = slices ? slices->size() : 0;
    // The declared count and the vector must agree: slice_cnt 3 with two slices is refused, while
    // slice_cnt 0 with no vector at all is accepted.
    if (n != dst.slice_num)
        return fail(INSTRACT_ERR_ITP, "[ItpSliceParam] num error");
    for (uint32_t k = 0; k < n; ++k) {
        const ip::ItpSliceParam *s = slices->Get(k);
        InstractSlice &d = dst.slice[k];
        // Unlike a missing IFE path, a missing slice is an error, since slice_num would otherwise
        // count a slice that was never filled.
        if (!s)
            return fail(INSTRACT_ERR_ITP, "[ItpSliceParam] num error");
        if (!fits16("slice_height", s->slice_height()))
            return INSTRACT_ERR_ITP;
        d.addr = s->addr();
        d.size = s->size();
        d.pos_v = s->pos_v();
        d.slice_height = static_cast<uint16_t>(s->slice_height());
        d.sync_eu_idx = s->sync_eu_idx();
        d.sync_job_id = s->sync_job_id();
        d.slice_stride = s->slice_stride();
        // The jump control is optional. Without it the jump fields are not written here, so after
        // the memset of a new decode jump_en reads 0.
        if (const ip::DmaJumpCtrl *j = s->dma_jump_ctrl()) {
            d.jump_en = j->jump_en();
            d.jump_thr[0] = j->jump_thr0();
            d.jump_thr[1] = j->jump_thr1();
            d.jump_thr[2] = j->jump_thr2();
            d.jump_skip[0] = j->jump_skip0();
            d.jump_skip[1] = j->jump_skip1();
            d.jump_skip[2] = j->jump_skip2();
        } else {
            KZ_ISP_LOG_INFO("slice:no dma_jump_ctrl\n");
        }
        KZ_ISP_LOG_DBG("addr: 0x%llx, size: %d, pos_v: %d, slice_height: %d, sync_eu_idx: %d, sync_job_id: %d, "
                       "slice_stride: %d\n",
                       static_cast<unsigned long long>(d.addr), int(d.size), int(d.pos_v), int(d.slice_height),
                       int(d.sync_eu_idx), int(d.sync_job_id), int(d.slice_stride));
        KZ_ISP_LOG_DBG("jump_en: %d, jump_thr0: %d, jump_thr1: %d, jump_thr2: %d, jump_skip0: %d, jump_skip1: %d, "
                       "jump_skip2: %d\n",
                       d.jump_en, int(d.jump_thr[0]), int(d.jump_thr[1]), int(d.jump_thr[2]), int(d.jump_skip[0]),
                       int(d.jump_skip[1]), int(d.jump_skip[2]));
    }
    return 0;
}

// Decodes one cell of the partition grid: checks its values, stores them, then lets readSlices
// fill the slice array. A refusal before the stores leaves dst untouched.
uint32_t readPartition(const ip::ItpPartitionParam *src, InstractPartition &dst) {
    if (!src)
        return fail(INSTRACT_ERR_ITP, "[ItpPartitionParam] num error");
    // The count is compared at its full width, before it is narrowed, so a value such as 65537
    // cannot shrink to 1 and slip through.
    if (src->slice_cnt() > INSTRACT_SLICE_MAX)
        return fail(INSTRACT_ERR_ITP, "exceed SLICE_MAX_NUM");
    // Pairs each wide value with its 16-bit destination, so that the check and the store walk the
    // same list. The record keeps padding as top, bottom, left, right, which is why left goes to
    // index 2 and top to index 0.
    const struct {
        const char *name;
        uint32_t value;
        uint16_t *to;
    } wide[] = {
        {"partion_width", src->partion_width(), &dst.width},
        {"partion_height", src->partion_height(), &dst.height},
        {"padding_left", src->padding_left(), &dst.padding[2]},
        {"padding_right", src->padding_right(), &dst.padding[3]},
        {"padding_top", src->padding_top(), &dst.padding[0]},
        {"padding_bottom", src->padding_bottom(), &dst.padding[1]},
        {"h_postion_idx", src->h_postion_idx(), &dst.h_pos_idx},
        {"v_postion_idx", src->v_postion_idx(), &dst.v_pos_idx},
    };
    // All eight values are checked before the second loop stores any, so one bad value cannot
    // leave a half-written geometry. A new 16-bit field belongs in this table to get the same
    // treatment.
    for (const auto &w : wide)
        if (!fits16(w.name, w.value))
            return INSTRACT_ERR_ITP;
    // Must be stored before readSlices runs, which compares the vector's length with it.
    dst.slice_num = static_cast<uint16_t>(src->slice_cnt());
    for (const auto &w : wide)
        *w.to = static_cast<uint16_t>(w.value);
    // The logged partion_width_m is the width without its side padding: a width of 700 with 16
    // left and 16 right gives 668.
    KZ_ISP_LOG_DBG("partion_width: %d, partion_width_m:%d, partion_height: %d, h_postion_idx: %d, "
                   "v_postion_idx: %d,padding3:%d\n",
                   dst.width, dst.width - dst.padding[2] - dst.padding[3], dst.height, dst.h_pos_idx, dst.v_pos_idx,
                   dst.padding[3]);
    KZ_ISP_LOG_DBG("padding[0]: %d, padding[1]: %d, padding[2]: %d, padding[3]: %d\n", dst.padding[0],
                   dst.padding[1], dst.padding[2], dst.padding[3]);
    KZ_ISP_LOG_DBG("slice_num %d\n", dst.slice_num);
    return readSlices(src, dst);
}

// Decodes one ITP entry into the slot its data type selects, not the slot of its place in the
// list. The buffer counts types from 1 and the record from 0, so type 3 fills itp_type[2]. Fields
// are stored as they are checked, so a fault midway leaves the earlier ones written.
uint32_t readItpEntry(const ip::IspItpParam *e, InstractPipeParam *rec) {
    // A missing entry or data_info becomes type 0, which the range check below refuses. After that
    // check both e and info are known to be non-null.
    const ip::IspItpDataInfo *info = e ? e->data_info() : nullptr;
    const uint32_t dataType = info ? info->itp_data_type() : 0;
    KZ_ISP_LOG_INFO("itp_data_type: %d\n", int(dataType));
    if (dataType < 1 || dataType > INSTRACT_ITP_TYPE_NUM)
        return fail(INSTRACT_ERR_DATA_TYPE, "invalid input data type");
    InstractItpType &t = rec->itp_type[dataType - 1];
    // Set ahead of the remaining checks, so it is the return code, not this flag, that tells
    // whether the entry was decoded to its end.
    t.present = 1;
    const uint32_t h = info->h_partion_num(), v = info->v_partion_num();
    KZ_ISP_LOG_INFO("h_partion_num: %u, v_partion_num: %u, type_index:%d\n", h, v, int(dataType - 1));
    // The part array is 4 x 4, and these limits bound both loop indexes at the end of this
    // function. Zero is accepted for either count; the loops then have nothing to visit.
    if (h > INSTRACT_PART_MAX || v > INSTRACT_PART_MAX)
        return fail(INSTRACT_ERR_PART_NUM, "exceed PART_MAX_NUM");
    t.h_partion_num = static_cast<uint8_t>(h);
    t.v_partion_num = static_cast<uint8_t>(v);
    const char *name = info->io_name() ? info->io_name()->c_str() : "";
    // Two entries of the list may carry the same data type. The second then replaces the first in
    // this slot, and without this free the first name copy would leak.
    free(t.io_name);
    // The record takes its own copy, so the name does not depend on the model buffer staying
    // alive. A missing name is stored as an empty string, not as null.
    t.io_name = strdup(name);
    if (!t.io_name)
        return fail(INSTRACT_ERR_NOMEM, "io_name copy failed");
    KZ_ISP_LOG_INFO("io_name: %s\n", t.io_name);
    t.io_type = 1;
    KZ_ISP_LOG_INFO("IoType: %d\n", int(t.io_type));
    static const uint8_t kBits[] = {8, 10, 12, 14, 16};
    const uint8_t bw = info->bit_width();
    // The buffer holds a code from 1 to 5, not a number of bits: code 3 selects kBits[2], which is
    // 12 bits. The range check keeps the table index valid.
    if (bw < 1 || bw > 5)
        return fail(INSTRACT_ERR_DATA_TYPE, "invalid raw type");
    t.bit_width = kBits[bw - 1];
    KZ_ISP_LOG_INFO("bit_width: %d, bit_type: %d\n", bw, t.bit_width);
    t.channel_num = info->channel_num();
    KZ_ISP_LOG_INFO("channel_num: %d\n", t.channel_num);
    const uint8_t bp = info->bayer_p();
    // Patterns 1 to 4 are stored as 0 to 3. For a bad value the record gets 4, one past the last
    // valid pattern, before the decode fails.
    if (bp < 1 || bp > 4) {
        t.bayer_pattern = 4;
        return fail(INSTRACT_ERR_BAYER, "invalid bayer_pattern");
    }
    t.bayer_pattern = bp - 1u;
    KZ_ISP_LOG_INFO("bayer_p: %d, bayer_pattern: %d\n", bp, int(t.bayer_pattern));
    // The writer's meaning: 1 DDR, 2 on-chip memory.
    const uint8_t at = info->io_addr_type();
    if (at != 1 && at != 2)
        return fail(INSTRACT_ERR_ADDR_TYPE, "io_addr_type error");
    // The record's coding differs from the buffer's: DDR is stored as 1 and on-chip memory as 0.
    t.ocm_or_ddr = at == 1 ? 1 : 0;
    KZ_ISP_LOG_INFO("io_addr_type: %d, ocm_or_ddr: %d\n", at, t.ocm_or_ddr);
    t.itp_data_type = dataType - 1;
    KZ_ISP_LOG_INFO("data_type: %d, itp_data_type: %d\n", int(dataType), int(t.itp_data_type));
    if (!fits16("scale", info->scale()))
        return INSTRACT_ERR_ITP;
    t.scale = static_cast<uint16_t>(info->scale());
    KZ_ISP_LOG_INFO("scale: %d\n", t.scale);
    const auto *rows = e->partition_params();
    // The outer vector must hold v rows and each row h columns, which is what lets the loops call
    // Get without further checks. A grid of v = 1 and h = 4 needs one row of four partitions. A
    // missing vector counts as length 0.
    if ((rows ? rows->size() : 0) != v)
        return fail(INSTRACT_ERR_ITP, "[HItpPartitionParam] num error");
    for (uint32_t r = 0; r < v; ++r) {
        const ip::HItpPartitionParam *row = rows->Get(r);
        const auto *cols = row ? row->h_partiton_params() : nullptr;
        if ((cols ? cols->size() : 0) != h)
            return fail(INSTRACT_ERR_ITP, "[ItpPartitionParam] num error");
        for (uint32_t c = 0; c < h; ++c) {
            const uint32_t code = readPartition(cols->Get(c), t.part[r][c]);
            if (code)
                return code;
        }
    }
    return 0;
}

// Verifies the buffer, copies the machine code, then reads the IFE and ITP parts. It expects a
// zeroed record, and puts what it allocates into the record at once, so that on failure the caller
// can release it from there.
uint32_t decode(uint32_t pipe, InstractPipeParam *rec, const void *buffer, uint32_t size) {
    if (!buffer || size == 0)
        return fail(INSTRACT_ERR_NO_BUF, "pinstract_buffer error");
    KZ_ISP_LOG_INFO("pinstract_buffer %p\n", buffer);
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    // The accessors used below follow the buffer's offsets without checks of their own, so nothing
    // may be read before this verification passes. The last argument makes the verifier check
    // alignment as well.
    flatbuffers::Verifier verifier(bytes, size, kMaxDepth, kMaxTables, true);
    if (!ip::VerifyIspParamsBuffer(verifier))
        return fail(INSTRACT_ERR_ROOT, "IspParams error");
    const ip::IspParams *root = ip::GetIspParams(bytes);
    const auto *code = root->itp_sync_mcode();
    const uint32_t codeSize = code ? code->size() : 0;
    KZ_ISP_LOG_INFO("itp_sync_mcode_num: %ld\n", static_cast<long>(codeSize));
    // A model without a handshake may carry no code: nothing to allocate.
    if (codeSize) {
        uint64_t phys = 0;
        void *vir = nullptr;
        const int32_t r = KZ_SYS_MemAlloc(&phys, &vir, codeSize, 128, "itp mcode");
        if (r != 0 || !vir) {
            KZ_ISP_LOG_ERR("isp pipe:%d, itp mcode alloce size:%d,failed, %d\n", int(pipe), int(codeSize), int(r));
            return INSTRACT_ERR_MCODE_MEM;
        }
        // Stored before the rest is decoded, so that a later failure finds the memory in the
        // record. A non-null pointer also makes the next kz_instract_deserialize_fbs_to_isp call
        // keep the record as it is.
        rec->itp_sync_mcode = vir;
        rec->itp_sync_phy_addr = phys;
        // The record has no field for the size. It is kept per pipe, and
        // kz_instract_itp_mcode_config later checks the beat count against it.
        instract_set_mcode_size(pipe, codeSize);
        KZ_ISP_LOG_INFO("itp_sync_phy_addr:0x%" PRIx64 ", itp_sync_mcode:0x%lx\n", phys,
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(vir)));
        // Relocation rewrites the code in place, so it needs this private copy; the caller's
        // buffer is const and stays unchanged.
        memcpy(vir, code->data(), codeSize);
    }
    uint32_t r = readIfe(root, rec);
    if (r)
        return r;
    const ip::ItpParams *itp = root->itp_params();
    // A model with no ITP part decodes successfully: header_beat stays 0 and no ITP type is marked
    // present.
    if (!itp) {
        KZ_ISP_LOG_INFO("no itp_params\n");
        return 0;
    }
    // Only the 16-bit range is checked here. Whether that many entries fit into the code is
    // checked when the code is relocated.
    if (!fits16("header_beat", itp->header_beat()))
        return INSTRACT_ERR_ITP;
    rec->header_beat = static_cast<uint16_t>(itp->header_beat());
    rec->npu_itp_hsk_en = itp->npu_itp_hsk_en();
    KZ_ISP_LOG_INFO("header_beat: %d, npu_itp_hsk_en: %d\n", rec->header_beat, rec->npu_itp_hsk_en);
    if (const ip::FbcParam *fbc = itp->fbc_param()) {
        rec->itp_fbc[0] = fbc->fbc_en();
        rec->itp_fbc[1] = fbc->bit_depth();
        rec->itp_fbc[2] = fbc->tile_width();
    } else {
        KZ_ISP_LOG_INFO("no itp fbc_param\n");
    }
    const auto *list = itp->itp_params_l();
    // Once itp_params exists its list is required, though it may be empty. More than seven entries
    // are refused, one for each data type being the most the record can hold.
    if (!list || list->size() > INSTRACT_ITP_TYPE_NUM)
        return fail(INSTRACT_ERR_ITP, "itp_params_l error");
    KZ_ISP_LOG_INFO("itp_params_l num: %ld\n", static_cast<long>(list->size()));
    for (flatbuffers::uoffset_t k = 0; k < list->size(); ++k)
        if ((r = readItpEntry(list->Get(k), rec)) != 0)
            return r;
    return 0;
}

} // namespace

extern "C" {

// Clears the pipe's record and decodes the buffer into it. Only a record holding machine code
// counts as decoded already, so a model without code is decoded again on each call.
uint32_t kz_instract_deserialize_fbs_to_isp(uint32_t pipe, const void *buffer, uint32_t size) {
    InstractPipeParam *rec = instract_record(pipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return INSTRACT_ERR_NULL;
    }
    if (rec->itp_sync_mcode)
        return 0; // decoded before and not reset since
    // The release has to come before the memset, which would wipe the pointers to the name copies
    // and leak them.
    instract_release_owned(pipe, rec);
    // The readers skip optional parts without writing to them, so this clearing is what makes an
    // absent part read as zero.
    memset(rec, 0, sizeof(*rec));
    const uint32_t r = decode(pipe, rec, buffer, size);
    // A failed decode owns nothing, so that the next one starts afresh.
    if (r)
        instract_release_owned(pipe, rec);
    return r;
}

// Adds the offset between the code's bus address and its link address to every table entry. The
// table starts 8 bytes into the code and has header_beat entries of 8 bytes, each with a 33-bit
// little-endian address in its lowest bits. All checks come before the first write.
uint32_t kz_instract_itp_mcode_config(uint32_t pipe) {
    InstractPipeParam *rec = instract_record(pipe);
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return INSTRACT_ERR_NULL;
    }
    KZ_ISP_LOG_INFO("[PIPE:%d]  itp_sync_phy_addr:0x%" PRIx64 ", beat num:0x%x !\n", int(pipe),
                    rec->itp_sync_phy_addr, rec->header_beat);
    // Relocated once per decode: a restart without a model load keeps it.
    if (rec->mcode_relocated)
        return 0;
    // An address below the base would make the subtraction wrap, and one equal to it is refused
    // too. A model decoded without code also ends here, as its address is still 0.
    if (rec->itp_sync_phy_addr <= INSTRACT_DDR_BUS_BASE || !rec->itp_sync_mcode)
        return fail(INSTRACT_ERR_ITP, "itp_sync_phy_addr is invalid");
    // Four beats need 8 + 32 = 40 bytes. The largest 16-bit beat count gives 524,288, far from
    // overflowing the 64-bit sum.
    const uint64_t need = 8ull + 8ull * rec->header_beat;
    if (need > instract_mcode_size(pipe))
        return fail(INSTRACT_ERR_ITP, "itp mcode beats beyond the code");
    const uint64_t delta = rec->itp_sync_phy_addr - INSTRACT_DDR_BUS_BASE;
    // From here on the record holds the bus-relative address, no longer the physical one:
    // 0x50000000 becomes 0x10000000. A second pass would subtract the base again, which
    // mcode_relocated prevents.
    rec->itp_sync_phy_addr = delta;
    auto *table = static_cast<uint8_t *>(rec->itp_sync_mcode);
    for (uint32_t k = 0; k < rec->header_beat; ++k) {
        uint8_t *e = table + 8 + 8 * k;
        // Reading byte by byte makes the result independent of the processor's byte order and of
        // the table's alignment. Bit 32 of the address is the lowest bit of byte 4.
        uint64_t addr = static_cast<uint64_t>(e[0]) | static_cast<uint64_t>(e[1]) << 8 |
                        static_cast<uint64_t>(e[2]) << 16 | static_cast<uint64_t>(e[3]) << 24 |
                        static_cast<uint64_t>(e[4] & 1u) << 32;
        // With a delta of 0x10000000, the entry 0x1000 becomes 0x10001000, and 0xF0000000 becomes
        // 0x100000000, which carries into bit 32.
        addr += delta;
        e[0] = static_cast<uint8_t>(addr);
        e[1] = static_cast<uint8_t>(addr >> 8);
        e[2] = static_cast<uint8_t>(addr >> 16);
        e[3] = static_cast<uint8_t>(addr >> 24);
        // Only the lowest bit of byte 4 belongs to the address. Its other seven bits are put back
        // as they were, and bytes 5 to 7 are not touched.
        e[4] = static_cast<uint8_t>((e[4] & ~1u) | ((addr >> 32) & 1u));
    }
    rec->mcode_relocated = 1;
    return 0;
}

// Builds a heap copy of the weight-table list, to be released with
// kz_instract_v2_mode_meta_data_free. The condition levels are only logged and do not reach the
// result.
InstractMetaInfo *kz_instract_v2_mode_meta_data(uint32_t pipe, const void *buffer, uint32_t size) {
    (void)pipe;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    if (!bytes || size == 0) {
        KZ_ISP_LOG_ERR("kz model meta verify failed\n");
        return nullptr;
    }
    flatbuffers::Verifier verifier(bytes, size, kMaxDepth, kMaxTables, true);
    if (!kz_model_v2::VerifyKZModelBuffer(verifier)) {
        KZ_ISP_LOG_ERR("kz model meta verify failed\n");
        return nullptr;
    }
    const kz_model_v2::KZModelMetaInfo *meta = kz_model_v2::GetKZModel(bytes)->meta_info();
    if (!meta) {
        KZ_ISP_LOG_ERR("kz model has no meta info\n");
        return nullptr;
    }
    const char *model = meta->model_name() ? meta->model_name()->c_str() : "";
    KZ_ISP_LOG_INFO("kz model name: %s\n", model);
    // Zeroed memory gives a package without weight tables a valid result with count 0 and null
    // entries, which differs from the null returned on failure.
    auto *info = static_cast<InstractMetaInfo *>(calloc(1, sizeof(InstractMetaInfo)));
    if (!info) {
        KZ_ISP_LOG_ERR("kz pV3meta_info malloc failed: %s\n", model);
        return nullptr;
    }
    const auto *wbt = meta->wbt_infos();
    const uint32_t n = wbt ? wbt->size() : 0;
    KZ_ISP_LOG_INFO("wbt_info_len:%d\n", int(n));
    if (n) {
        info->entries = static_cast<InstractMetaEntry *>(calloc(n, sizeof(InstractMetaEntry)));
        if (!info->entries) {
            KZ_ISP_LOG_ERR("kz pV3meta_info malloc failed: %s\n", model);
            free(info);
            return nullptr;
        }
        info->count = n;
        for (uint32_t k = 0; k < n; ++k) {
            const kz_model_v2::KZModelWbtInfo *w = wbt->Get(k);
            InstractMetaEntry &e = info->entries[k];
            // A missing table entry keeps its place as an all-zero record and is still included in
            // count.
            if (!w)
                continue;
            e.index = w->wbt_index();
            // Not copied, unlike io_name in the pipe's record. It is null when the package gives
            // no name, so users of the entry must test it before reading it.
            e.name = w->name() ? w->name()->c_str() : nullptr;
            e.is_dark = w->dark_scene_mode() ? 1u : 0u;
            e.gain = static_cast<uint32_t>(w->hcg_lcg_mode());
            KZ_ISP_LOG_INFO("wbt[%d], name:[%s],is_dark=%d,gain=%d\n", int(e.index), e.name ? e.name : "",
                            int(e.is_dark), int(e.gain));
        }
    }
    const kz_model_v2::KZModelConditionLevels *levels = meta->condition_levels();
    // Absent levels are no failure: the weight tables gathered above are already complete and are
    // returned.
    if (!levels) {
        KZ_ISP_LOG_INFO("none condition levels\n");
        return info;
    }
    // Each head is itself the format string of the print below, so it must take exactly one int.
    const struct {
        const char *head;
        const flatbuffers::Vector<flatbuffers::Offset<kz_model_v2::KZModelConditionLevelParam>> *list;
    } groups[] = {{"2d len :%d\n", levels->levels_2d()}, {"3d len :%d\n", levels->levels_3d()}};
    for (const auto &g : groups) {
        const uint32_t count = g.list ? g.list->size() : 0;
        kz_isp_print(3, g.head, int(count));
        for (uint32_t k = 0; k < count; ++k) {
            const kz_model_v2::KZModelConditionLevelParam *l = g.list->Get(k);
            if (l)
                kz_isp_print(3, "level :%d, lengh :%d\n", l->level(), l->data() ? int(l->data()->size()) : 0);
        }
    }
    return info;
}

// Frees the array and the structure but not the names, which belong to the package buffer. Null is
// accepted, so the result of a failed read can be passed in directly.
void kz_instract_v2_mode_meta_data_free(InstractMetaInfo *meta) {
    if (!meta)
        return;
    free(meta->entries);
    free(meta);
}

} // extern "C"
