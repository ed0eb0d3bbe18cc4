/*
 * Turns the slice layout of a model's outputs into the handshake parameters sent as one IspParams
 * flatbuffer. The constructor checks the tensor metadata and, in modes 1 and 2, builds the output
 * tables at once from the store slices. In the OCM mode the tables come from commands instead:
 * run_pb collects them one by one, regen_itp_info then builds from what was collected, and
 * refresh_isp_params_fbs packs and dumps the result. That order matters, since each step reads
 * members filled by the one before. Every generator also rebuilds m_sync_mcode, so the table and
 * its sync words must be replaced together.
 */
#include "npu_backend/isp_proc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "io_meta_generated.h"
#include "isp_params_generated.h"
#include "npu_backend/cmodel_log.h"
#include "npu_backend/details_addr.h"
#include "npu_backend/npu_errors.h"

namespace {

constexpr const char *kModule = "isp_proc";

// A size or offset computed in 64 bits, refused when it does not fit the
// field it goes to (never wrapped).
template <typename T>
T fit(int64_t v, const char *func, const char *field, const std::string &where)
{
    // The sign test is needed on its own: for a uint64_t field, -1 converts to exactly the maximum
    // and would pass the second test. Zero and the maximum itself are accepted, so 65535 fits a
    // uint16_t and 65536 is refused.
    if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        throw_invalid_params(kModule, __LINE__, func, "%s %" PRId64 " of %s does not fit its %d-bit field", field, v,
                             where.c_str(), static_cast<int>(8 * sizeof(T)));
    return static_cast<T>(v);
}

// Maps a sample width in bits to its code in the parameter buffer. An unlisted width gives 0, the
// same value pack_isp_params_fbs writes for a code outside 1 to 5.
int32_t width_code(int32_t bits)
{
    switch (bits) {
    case 8: return 1;
    case 10: return 2;
    case 12: return 3;
    case 14: return 4;
    case 16: return 5;
    default: return 0;
    }
}

// Fills the fields that depend only on the layer and the address type. The caller must still set
// partition_rows and both partition counts. The address type is 1 from the two store-based
// generators and 2 from the OCM one.
ItpOutput new_output(const std::string &name, const LayerMeta &m, int32_t io_addr_type)
{
    ItpOutput out;
    out.io_name = name;
    out.io_type = 1;
    out.bit_width = width_code(m.bits);
    out.channel_num = static_cast<uint8_t>(m.channels & 0xff);
    out.bayer_p = 1;
    out.io_addr_type = io_addr_type;
    out.itp_data_type = 1;
    out.scale = 1;
    return out;
}

// One partition of the grid with its padded extent.
struct GridCell {
    // The extents are half-open and in layer coordinates, padding included, so x_end - x_start
    // equals part.partion_width. They stay in 64 bits for comparing with stores and commands.
    ItpPartition part;
    int64_t x_start, x_end, y_start, y_end;
};

// The start of every partition along one axis (n + 1 running sums).
std::vector<int64_t> starts_of(const google::protobuf::RepeatedField<int32_t> &sizes)
{
    // Sizes 100, 100, 100 give 0, 100, 200, 300. The leading 0 makes entry i the start of
    // partition i before padding.
    std::vector<int64_t> x0(1, 0);
    for (int32_t v : sizes)
        x0.push_back(x0.back() + v);
    return x0;
}

// Padding is added only on sides that have a neighbour, so the outer borders of the grid get none.
// With sizes 100, 100, 100 and an edge of 8 the extents are 0 to 108, 92 to 208 and 192 to 300,
// which makes neighbours overlap by 16.
void axis_extent(const google::protobuf::RepeatedField<int32_t> &sizes, const std::vector<int64_t> &starts, int idx,
                 int64_t edge, int64_t &start, int64_t &end, int64_t &pad_lo, int64_t &pad_hi)
{
    int n = sizes.size();
    int64_t x0 = starts[static_cast<size_t>(idx)];
    // A lone partition has no neighbour and ignores the edge. Get(0) needs one entry, which holds
    // because partition_grid does not reach this call when either axis is empty.
    if (n < 2) {
        start = 0;
        pad_lo = pad_hi = 0;
        end = sizes.Get(0);
    } else if (idx == 0) {
        start = 0;
        pad_lo = 0;
        pad_hi = edge;
        end = sizes.Get(0) + edge;
    } else if (idx == n - 1) {
        start = x0 - edge;
        pad_lo = edge;
        pad_hi = 0;
        end = x0 + sizes.Get(idx);
    } else {
        start = x0 - edge;
        pad_lo = pad_hi = edge;
        end = x0 + sizes.Get(idx) + edge;
    }
}

// The partition grid of one output, row by row (columns left to right).
std::vector<std::vector<GridCell>> partition_grid(const npu_instructor::OutputSliceInfo &info, const char *func)
{
    std::vector<std::vector<GridCell>> rows;
    int nw = info.width_partition_size();
    int nh = info.height_partition_size();
    int64_t edge = info.partition_edge();
    // Both counts are checked before the loop, which is why the plain uint16_t casts of u and v
    // below, and those of the counts in the generators, cannot truncate.
    fit<uint16_t>(nw, func, "h_partion_num", info.io_name());
    fit<uint16_t>(nh, func, "v_partion_num", info.io_name());
    const std::vector<int64_t> xs = starts_of(info.width_partition());
    const std::vector<int64_t> ys = starts_of(info.height_partition());
    std::vector<GridCell> row;
    // The product is taken in 64 bits, as two counts of up to 65535 can overflow an int. If nw is
    // 0 the body does not run, so the modulo and division by nw are never reached, and the grid
    // comes back empty.
    for (int64_t t = 0; t < static_cast<int64_t>(nw) * nh; ++t) {
        int u = static_cast<int>(t % nw);
        int v = static_cast<int>(t / nw);
        GridCell c{};
        int64_t l, r, tp, b;
        axis_extent(info.width_partition(), xs, u, edge, c.x_start, c.x_end, l, r);
        axis_extent(info.height_partition(), ys, v, edge, c.y_start, c.y_end, tp, b);
        const std::string &name = info.io_name();
        c.part.padding_left = fit<uint16_t>(l, func, "padding_left", name);
        c.part.padding_right = fit<uint16_t>(r, func, "padding_right", name);
        c.part.padding_top = fit<uint16_t>(tp, func, "padding_top", name);
        c.part.padding_bottom = fit<uint16_t>(b, func, "padding_bottom", name);
        // The stored size includes the padding: a middle partition of 100 with an edge of 8
        // becomes 116. Slice sizes and strides are later computed from this padded width.
        c.part.partion_width = fit<uint16_t>(info.width_partition(u) + l + r, func, "partion_width", name);
        c.part.partion_height = fit<uint16_t>(info.height_partition(v) + tp + b, func, "partion_height", name);
        c.part.h_postion_idx = static_cast<uint16_t>(u);
        c.part.v_postion_idx = static_cast<uint16_t>(v);
        row.push_back(c);
        if (u == nw - 1) {
            rows.push_back(std::move(row));
            // A moved-from vector has an unspecified content, so it is cleared before it collects
            // the next row.
            row.clear();
        }
    }
    return rows;
}

void add_slice(ItpPartition &p, const ItpSlice &s, const char *func, const std::string &name)
{
    // Slices go in through here so that slice_cnt stays equal to slices.size(); the count is
    // written to the buffer separately from the vector.
    p.slices.push_back(s);
    p.slice_cnt = fit<uint16_t>(static_cast<int64_t>(p.slices.size()), func, "slice_cnt", name);
}

} // namespace

uint64_t make_sync_word(uint32_t kind, uint32_t job_id, uint32_t eu_idx)
{
    // The layout is eu_idx in bits 0 to 3, job_id in bits 6 to 21, kind in bits 23 and 24, and bit
    // 27 set. Kind 2, job 5 and unit 3 give 0x9000143. Values too large for their bits are masked,
    // so they cannot spill into a neighbouring field. The upper 32 bits of the result stay zero.
    uint32_t w = (eu_idx & 0xfu) | ((job_id & 0xffffu) << 6) | ((kind & 0x3u) << 23) | (1u << 27);
    return w;
}

std::vector<uint64_t> make_sync_mcode(const std::vector<uint64_t> &itp_words, const std::vector<uint64_t> &sync_words)
{
    // The second and third header words are the byte offsets of the two lists that follow, at 8
    // bytes a word. The three header words take 24 bytes; with two itp_words the second list
    // starts at 24 + 16 = 40. Adding a header word means changing both offsets.
    std::vector<uint64_t> code{65, 24, 24 + 8 * static_cast<uint64_t>(itp_words.size())};
    code.insert(code.end(), itp_words.begin(), itp_words.end());
    code.insert(code.end(), sync_words.begin(), sync_words.end());
    return code;
}

std::string pack_isp_params_fbs(const ItpInfo &itp_info, std::vector<uint64_t> sync_mcode,
                                const std::vector<IfeParamRecord> &ife_params)
{
    namespace ip = instructor_protocol;
    // A flatbuffer is built from the leaves up: strings, vectors and child tables must be finished
    // before the table that refers to them is started. This is why each level first gathers
    // offsets in a plain vector and creates its own table last.
    flatbuffers::FlatBufferBuilder fbb;
    // One jump table with default fields is created once, and each slice refers to this same
    // offset.
    auto jump = ip::CreateDmaJumpCtrl(fbb);
    // Codes outside the accepted range are written as 0 instead of being refused; bit_width and
    // bayer_p are treated the same way below with their own ranges.
    auto one_or_two = [](int32_t v) { return static_cast<uint8_t>(v == 1 || v == 2 ? v : 0); };

    std::vector<flatbuffers::Offset<ip::IspItpParam>> outputs;
    for (const ItpOutput &out : itp_info.outputs) {
        auto name = fbb.CreateString(out.io_name);
        if (out.itp_data_type > 7)
            cmodel_fatal("0", kModule, "pack_isp_params_fbs", 163);
        auto data_info = ip::CreateIspItpDataInfo(
            fbb, name, one_or_two(out.io_type),
            static_cast<uint8_t>(out.bit_width >= 1 && out.bit_width <= 5 ? out.bit_width : 0), out.channel_num,
            static_cast<uint8_t>(out.bayer_p >= 1 && out.bayer_p <= 4 ? out.bayer_p : 0), one_or_two(out.io_addr_type),
            out.h_partion_num, out.v_partion_num, static_cast<uint8_t>(out.itp_data_type), out.scale);
        std::vector<flatbuffers::Offset<ip::HItpPartitionParam>> rows;
        for (const std::vector<ItpPartition> &row : out.partition_rows) {
            std::vector<flatbuffers::Offset<ip::ItpPartitionParam>> parts;
            for (const ItpPartition &p : row) {
                std::vector<flatbuffers::Offset<ip::ItpSliceParam>> slices;
                for (const ItpSlice &s : p.slices)
                    slices.push_back(ip::CreateItpSliceParam(fbb, s.addr, s.size, s.pos_v, s.slice_height, jump,
                                                             s.sync_eu_idx, s.sync_job_id, s.slice_stride));
                auto slice_vec = fbb.CreateVector(slices);
                parts.push_back(ip::CreateItpPartitionParam(fbb, p.slice_cnt, p.partion_width, p.partion_height,
                                                            p.padding_left, p.padding_right, p.padding_top,
                                                            p.padding_bottom, p.h_postion_idx, p.v_postion_idx,
                                                            slice_vec));
            }
            auto part_vec = fbb.CreateVector(parts);
            rows.push_back(ip::CreateHItpPartitionParam(fbb, part_vec));
        }
        auto row_vec = fbb.CreateVector(rows);
        outputs.push_back(ip::CreateIspItpParam(fbb, row_vec, data_info));
    }
    auto out_vec = fbb.CreateVector(outputs);
    auto itp = ip::CreateItpParams(fbb, out_vec, itp_info.header_beat, itp_info.npu_itp_hsk_en);

    std::vector<flatbuffers::Offset<ip::IspIfeParam>> ifes;
    for (const IfeParamRecord &r : ife_params)
        ifes.push_back(ip::CreateIspIfeParam(fbb, 0, 0, r.npu_ife_hsk_en, r.eu_idx));
    auto ife_vec = fbb.CreateVector(ifes);
    auto ife = ip::CreateIfeParams(fbb, ife_vec);

    // The offset stays null when there are no sync words, which leaves the field out of the buffer
    // instead of storing an empty vector.
    flatbuffers::Offset<flatbuffers::Vector<uint8_t>> code;
    if (!sync_mcode.empty()) {
        std::vector<uint8_t> bytes;
        bytes.reserve(sync_mcode.size() * 8);
        // Each word is written least significant byte first by shifting, so the bytes do not
        // depend on the host's byte order. The word 24 becomes 18 00 00 00 00 00 00 00 in hex.
        for (uint64_t w : sync_mcode)
            for (int i = 0; i < 8; ++i)
                bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        code = fbb.CreateVector(bytes);
    }
    fbb.Finish(ip::CreateIspParams(fbb, ife, itp, code));
    // The bytes are copied into a string because the builder owns its buffer and frees it on
    // return. The length is passed explicitly, as the data contains zero bytes.
    return std::string(reinterpret_cast<const char *>(fbb.GetBufferPointer()), fbb.GetSize());
}

IspProc::IspProc(const npu_instructor::VortexModel &model, const std::string &dump_dir)
{
    static const char *func = "IspProc";
    m_output_slice_infos = model.output_slice_infos();
    m_itp_hsk_mode = static_cast<uint8_t>(model.itp_hsk_mode());
    m_ife_hsk_mode = static_cast<uint8_t>(model.ife_hsk_mode());
    m_dump_dir = dump_dir;

    const std::string &meta = model.io_meta();
    if (!meta.empty()) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(meta.data());
        // The verifier must run before any accessor, since flatbuffer accessors follow offsets in
        // the data without checking them.
        flatbuffers::Verifier verifier(bytes, meta.size());
        if (!vortex_iometa::VerifyKZ590ATensorMetaBuffer(verifier))
            throw_invalid_params(kModule, __LINE__, func, "io_meta (%zu bytes) is not a valid tensor meta buffer",
                                 meta.size());
        const vortex_iometa::KZ590ATensorMeta *root = vortex_iometa::GetKZ590ATensorMeta(bytes);
        if (!root->layer_metas())
            throw_invalid_params(kModule, __LINE__, func, "io_meta has no layer_metas");
        flatbuffers::uoffset_t idx = 0;
        for (const vortex_iometa::KZ590ALayerMeta *layer : *root->layer_metas()) {
            // Counted before the output test, so that idx - 1 in the message below is the
            // zero-based position among all layers, not only among outputs.
            ++idx;
            if (layer->io_type() != vortex_iometa::KZ590ALayerType_OUTPUT)
                continue;
            if (!layer->name())
                throw_invalid_params(kModule, __LINE__, func, "output layer %u of io_meta has no name", idx - 1);
            if (!layer->shape() || layer->shape()->size() < 3)
                throw_invalid_params(kModule, __LINE__, func, "output layer %s has a shape of %u entries (3 needed)",
                                     layer->name()->c_str(), layer->shape() ? layer->shape()->size() : 0u);
            // The shape is read as channels, height, width, and further entries are ignored. The
            // sample width is set to 16 bits for every output, so width_code gives 5 and a sample
            // takes 2 bytes. A repeated name overwrites the earlier entry.
            LayerMeta m;
            m.channels = layer->shape()->Get(0);
            m.height = layer->shape()->Get(1);
            m.width = layer->shape()->Get(2);
            m.bits = 16;
            m_layer_metas[layer->name()->str()] = m;
        }
    }
    // Only modes 1 and 2 can be built here, because they need nothing beyond the model. This must
    // come after the metadata is read, as the generators look their layers up in m_layer_metas.
    if (m_itp_hsk_mode == 1 || m_itp_hsk_mode == 2)
        gen_itp_info();
    // The record is added even when m_ife_hsk_mode is 0; its first value is then 0 instead of 1.
    m_ife_params.push_back(IfeParamRecord{static_cast<uint8_t>(m_ife_hsk_mode != 0 ? 1 : 0), 8});
}

// Finds the layer by output name and checks its extents at the point of use. The limit of 65535
// also keeps the generators' products within 64 bits: 65535 x 65535 x 65535 x 16 is about 4.5e15.
// The reference points into m_layer_metas, so it is valid while that entry exists.
const LayerMeta &IspProc::layer_meta_of(const npu_instructor::OutputSliceInfo &info, const char *func) const
{
    auto it = m_layer_metas.find(info.io_name());
    if (it == m_layer_metas.end())
        throw_invalid_params(kModule, __LINE__, func, "output %s has no output layer in io_meta",
                             info.io_name().c_str());
    const LayerMeta &m = it->second;
    if (m.height < 0 || m.height > 65535 || m.width < 0 || m.width > 65535 || m.channels < 0 || m.channels > 65535)
        throw_invalid_params(kModule, __LINE__, func, "output %s has extents %d x %d x %d beyond 0 to 65535",
                             info.io_name().c_str(), m.channels, m.height, m.width);
    return m;
}

void IspProc::gen_itp_info()
{
    // Slice infos and output layers must match in number. Names are matched later, one by one, in
    // layer_meta_of. Output layers sharing a name count once here, because the map holds one entry
    // per name.
    if (static_cast<size_t>(m_output_slice_infos.infos().size()) != m_layer_metas.size())
        cmodel_fatal("m_output_slice_infos.infos().size() == m_layer_metas.size()", kModule, "gen_itp_info", 768);
    if (m_itp_hsk_mode == 1)
        m_itp_info = gen_itp_info_single_partition();
    else if (m_itp_hsk_mode == 2)
        m_itp_info = gen_itp_info_multiple_partition();
}

// Collects what gen_itp_info_ocm needs and builds nothing itself. ITP commands leave a record
// under their output name and a word of kind 1; sync commands leave a word of kind 2. Other
// commands are ignored. Entries keep the order of the calls, and that order carries through to the
// slices and the sync code.
void IspProc::run_pb(const npu_instructor::Cmd &pb_cmd)
{
    if (pb_cmd.cmd_case() == npu_instructor::Cmd::kItp) {
        const npu_instructor::ItpCmd &itp = pb_cmd.itp();
        if (itp.row_range_size() < 2 || itp.col_range_size() < 2)
            throw_invalid_params(kModule, __LINE__, "run_pb",
                                 "ITP command %d has a row_range of %d and a col_range of %d elements (2 needed)",
                                 pb_cmd.id(), itp.row_range_size(), itp.col_range_size());
        ItpCmdRecord r;
        // Only the first address of the details is used, and a command without from_ocm gets
        // address 0.
        r.ocm_addr = itp.has_from_ocm() ? get_addr_from_details(itp.from_ocm()).front() : 0;
        r.cmd_id = pb_cmd.id();
        r.eu_idx = pb_cmd.eu_idx();
        r.row_start = itp.row_range(0);
        r.row_end = itp.row_range(1);
        r.col_start = itp.col_range(0);
        r.col_end = itp.col_range(1);
        m_itp_cmds[itp.io_name()].push_back(r);
        // Job ids are the command ids plus one, so command 0 becomes job 1. The same shift is used
        // for sync_job_id in all the generators, and the two must stay equal to match. The cast
        // comes before the addition to keep it unsigned.
        m_itp_words.push_back(make_sync_word(1, static_cast<uint32_t>(pb_cmd.id()) + 1u,
                                             static_cast<uint32_t>(pb_cmd.eu_idx())));
    } else if (pb_cmd.cmd_case() == npu_instructor::Cmd::kSync) {
        if (pb_cmd.sync().sync_eus_size() != 1)
            cmodel_fatal("pb_cmd.sync().sync_eus_size() == 1", kModule, "run_pb", 79);
        const npu_instructor::SyncEU &e = pb_cmd.sync().sync_eus(0);
        m_sync_words.push_back(
            make_sync_word(2, static_cast<uint32_t>(e.sync_id()) + 1u, static_cast<uint32_t>(e.eu_idx())));
    }
}

// Describes each output as one unpadded partition covering the whole layer, cut into horizontal
// slices of full width. Slices come from the stores, and the sync lists are written once the
// slices are in row order.
ItpInfo IspProc::gen_itp_info_single_partition()
{
    static const char *func = "gen_itp_info_single_partition";
    ItpInfo info;
    std::vector<uint64_t> list_a, list_b;
    // Declared outside the loop, so the numbering runs on from one output to the next: two outputs
    // of three slices each use 1 to 6.
    uint32_t c = 0;
    for (const npu_instructor::OutputSliceInfo &osi : m_output_slice_infos.infos()) {
        const LayerMeta &m = layer_meta_of(osi, func);
        const std::string &name = osi.io_name();
        ItpPartition p;
        p.partion_width = fit<uint16_t>(m.width, func, "partion_width", name);
        p.partion_height = fit<uint16_t>(m.height, func, "partion_height", name);
        int64_t row_bytes = static_cast<int64_t>(m.width) * m.channels * m.bits / 8;
        int64_t o = 0;
        for (const npu_instructor::StoreSliceInfo &st : osi.infos()) {
            // Only a store that reaches the right border makes a slice. If a band is stored as
            // columns 0 to 960 and 960 to 1920 of a 1920 wide layer, the second store alone stands
            // for the band, and its job id is the one to wait for.
            if (st.right() != m.width)
                continue;
            ItpSlice s;
            s.pos_v = fit<uint16_t>(st.top(), func, "pos_v", name);
            int64_t h = static_cast<int64_t>(st.bottom()) - st.top();
            s.slice_height = fit<uint16_t>(h, func, "slice_height", name);
            s.slice_stride = fit<uint32_t>(row_bytes, func, "slice_stride", name);
            // The size uses the full layer width, not the width of the store. A layer 640 wide
            // with 3 channels of 16 bits has rows of 3840 bytes, so a band of 16 rows takes 61440
            // bytes and the running offset grows by that much.
            s.size = fit<uint32_t>(static_cast<int64_t>(m.width) * h * m.channels * m.bits / 8, func, "size", name);
            s.addr = static_cast<uint64_t>(o);
            o += s.size;
            s.sync_eu_idx = static_cast<uint32_t>(st.eu_idx());
            s.sync_job_id = static_cast<uint32_t>(st.id()) + 1u;
            add_slice(p, s, func, name);
        }
        // Sorting comes before the loop below so that both sync lists follow the slices from top
        // to bottom. Being stable, it leaves slices with the same top in store order.
        std::stable_sort(p.slices.begin(), p.slices.end(),
                         [](const ItpSlice &a, const ItpSlice &b) { return a.pos_v < b.pos_v; });
        for (const ItpSlice &s : p.slices) {
            list_b.push_back(make_sync_word(2, s.sync_job_id, s.sync_eu_idx));
            list_a.push_back(make_sync_word(1, ++c, 0));
        }
        ItpOutput out = new_output(name, m, 1);
        out.partition_rows.push_back({p});
        out.h_partion_num = 1;
        out.v_partion_num = 1;
        info.outputs.push_back(std::move(out));
    }
    info.header_beat = 2;
    info.npu_itp_hsk_en = 1;
    m_sync_mcode = make_sync_mcode(list_a, list_b);
    return info;
}

// Builds padded partitions from the stores. A slice reaches into its padding, whose pixels may
// come from stores of neighbouring partitions, so the store that makes a slice is often not the
// one that completes it. The completing store is searched for separately and supplies the sync
// fields.
ItpInfo IspProc::gen_itp_info_multiple_partition()
{
    static const char *func = "gen_itp_info_multiple_partition";
    ItpInfo info;
    std::vector<uint64_t> list_a, list_b;
    for (const npu_instructor::OutputSliceInfo &osi : m_output_slice_infos.infos()) {
        const LayerMeta &m = layer_meta_of(osi, func);
        const std::string &name = osi.io_name();
        for (const npu_instructor::StoreSliceInfo &st : osi.infos())
            if (st.left() < 0 || st.right() > m.width)
                throw_invalid_params(kModule, __LINE__, func, "store %d of output %s covers columns %d to %d beyond 0 to %d",
                                     st.id(), name.c_str(), st.left(), st.right(), m.width);
        int64_t px_bytes = static_cast<int64_t>(m.channels) * m.bits / 8;
        int64_t row_bytes = static_cast<int64_t>(m.width) * m.channels * m.bits / 8;
        ItpOutput out = new_output(name, m, 1);
        // The grid is a temporary that lives as long as this loop, so its cells can be filled in
        // place and then moved out.
        for (std::vector<GridCell> &row : partition_grid(osi, func)) {
            std::vector<ItpPartition> parts;
            for (GridCell &cell : row) {
                ItpPartition &p = cell.part;
                for (const npu_instructor::StoreSliceInfo &st : osi.infos()) {
                    // A store belongs to a cell when it lies wholly inside the padded extent. One
                    // that lies wholly inside the overlap of two cells makes a slice in both.
                    if (st.right() > cell.x_end || st.left() < cell.x_start || st.top() < cell.y_start ||
                        st.bottom() > cell.y_end)
                        continue;
                    ItpSlice s;
                    // A store touching the unpadded top or bottom of the partition is stretched
                    // over the padding on that side. For rows 100 to 200 with an edge of 8, stores
                    // 100 to 150 and 150 to 200 become slices 92 to 150 and 150 to 208, so
                    // together they cover the padded box without a gap.
                    int64_t pos_v = st.top() - p.padding_top == cell.y_start ? st.top() - p.padding_top : st.top();
                    int64_t h = st.bottom() + (st.bottom() + p.padding_bottom == cell.y_end ? p.padding_bottom : 0) -
                                pos_v;
                    s.pos_v = fit<uint16_t>(pos_v, func, "pos_v", name);
                    s.slice_height = fit<uint16_t>(h, func, "slice_height", name);
                    // The offset is taken from the start of the whole layer. With 3 channels of 16
                    // bits and a width of 300, a row is 1800 bytes; for row 92, a left of 100 and
                    // a left padding of 8 the address is 92 x 1800 + 92 x 6 = 166152.
                    s.addr = fit<uint64_t>(pos_v * row_bytes + (st.left() - static_cast<int64_t>(p.padding_left)) * px_bytes,
                                           func, "addr", name);
                    s.size = fit<uint32_t>(h * p.partion_width * m.channels * m.bits / 8, func, "size", name);
                    s.slice_stride =
                        fit<uint32_t>(static_cast<int64_t>(p.partion_width) * m.channels * m.bits / 8, func,
                                      "slice_stride", name);
                    // The first store after which every column of the padded
                    // box is written down to the slice's last row completes it.
                    int64_t need = pos_v + h;
                    int64_t x0 = std::max<int64_t>(cell.x_start, 0);
                    int64_t x1 = std::min<int64_t>(cell.x_end, m.width);
                    bool done = false;
                    // A box reaching outside the layer has columns no store can fill, so the
                    // search is skipped and the error below is raised.
                    if (x0 == cell.x_start && x1 == cell.x_end) {
                        // col holds the bottom row of the latest store over each column, and ok
                        // counts the columns that have reached need. For columns 92 to 208 and
                        // three equally deep stores covering 0 to 100, 100 to 200 and 200 to 300,
                        // ok goes 8, 108, 116. The third store completes the box, though it
                        // belongs to the next partition. The result depends on the stores being
                        // listed in the order they run.
                        std::vector<int32_t> col(static_cast<size_t>(x1 - x0), 0);
                        int64_t ok = need <= 0 ? x1 - x0 : 0;
                        for (const npu_instructor::StoreSliceInfo &w : osi.infos()) {
                            for (int64_t x = std::max<int64_t>(w.left(), x0); x < std::min<int64_t>(w.right(), x1); ++x) {
                                int32_t &v = col[static_cast<size_t>(x - x0)];
                                // Adds one when a column reaches need and takes one away when a
                                // later store replaces it with a smaller bottom, so ok stays exact
                                // without a recount of col.
                                ok += (w.bottom() >= need) - (v >= need);
                                v = w.bottom();
                            }
                            if (ok == x1 - x0) {
                                s.sync_eu_idx = static_cast<uint32_t>(w.eu_idx());
                                s.sync_job_id = static_cast<uint32_t>(w.id()) + 1u;
                                done = true;
                                break;
                            }
                        }
                    }
                    if (!done)
                        throw_invalid_params(kModule, __LINE__, func,
                                             "no store of output %s completes rows %" PRId64 " to %" PRId64
                                             " of columns %" PRId64 " to %" PRId64,
                                             name.c_str(), pos_v, need, cell.x_start, cell.x_end);
                    add_slice(p, s, func, name);
                }
                parts.push_back(std::move(p));
            }
            out.partition_rows.push_back(std::move(parts));
        }
        out.h_partion_num = static_cast<uint16_t>(osi.width_partition_size());
        out.v_partion_num = static_cast<uint16_t>(osi.height_partition_size());
        uint32_t c = 0;
        // The lists are built after the whole grid is done, in the order in which the slices are
        // packed: by row, then partition, then slice.
        for (const auto &row : out.partition_rows)
            for (const ItpPartition &p : row)
                for (const ItpSlice &s : p.slices) {
                    list_b.push_back(make_sync_word(2, s.sync_job_id, s.sync_eu_idx));
                    list_a.push_back(make_sync_word(1, ++c, 0));
                }
        info.outputs.push_back(std::move(out));
    }
    info.header_beat = 2;
    info.npu_itp_hsk_en = 1;
    m_sync_mcode = make_sync_mcode(list_a, list_b);
    return info;
}

// Builds the tables from the commands recorded by run_pb, which must have seen all of them first.
// The records are read but not cleared, so a second call gives the same result.
ItpInfo IspProc::gen_itp_info_ocm()
{
    static const char *func = "gen_itp_info_ocm";
    ItpInfo info;
    for (const npu_instructor::OutputSliceInfo &osi : m_output_slice_infos.infos()) {
        auto cmds = m_itp_cmds.find(osi.io_name());
        // An output without ITP commands is left out of the table altogether, so there can be
        // fewer outputs here than slice infos.
        if (cmds == m_itp_cmds.end())
            continue;
        const LayerMeta &m = layer_meta_of(osi, func);
        const std::string &name = osi.io_name();
        ItpOutput out = new_output(name, m, 2);
        for (std::vector<GridCell> &row : partition_grid(osi, func)) {
            std::vector<ItpPartition> parts;
            for (GridCell &cell : row) {
                ItpPartition &p = cell.part;
                for (const ItpCmdRecord &r : cmds->second) {
                    // Columns must equal the padded extent exactly, while rows need only lie
                    // within it. One partition may thus be split into several commands from top to
                    // bottom, but not from left to right.
                    if (r.row_start < cell.y_start || r.row_end > cell.y_end || r.col_start != cell.x_start ||
                        r.col_end != cell.x_end)
                        continue;
                    ItpSlice s;
                    int64_t h = static_cast<int64_t>(r.row_end) - r.row_start;
                    s.addr = r.ocm_addr;
                    s.pos_v = fit<uint16_t>(r.row_start, func, "pos_v", name);
                    s.slice_height = fit<uint16_t>(h, func, "slice_height", name);
                    s.size = fit<uint32_t>(static_cast<int64_t>(p.partion_width) * h * m.channels * m.bits / 8, func,
                                           "size", name);
                    s.slice_stride =
                        fit<uint32_t>(static_cast<int64_t>(p.partion_width) * m.channels * m.bits / 8, func,
                                      "slice_stride", name);
                    // The slice is tied to the ITP command itself, not to a store. These are the
                    // same unit and job id that run_pb put into the command's sync word.
                    s.sync_eu_idx = static_cast<uint32_t>(r.eu_idx);
                    s.sync_job_id = static_cast<uint32_t>(r.cmd_id) + 1u;
                    add_slice(p, s, func, name);
                }
                parts.push_back(std::move(p));
            }
            out.partition_rows.push_back(std::move(parts));
        }
        out.h_partion_num = static_cast<uint16_t>(osi.width_partition_size());
        out.v_partion_num = static_cast<uint16_t>(osi.height_partition_size());
        info.outputs.push_back(std::move(out));
    }
    info.header_beat = 2;
    info.npu_itp_hsk_en = 1;
    // The words were already made in run_pb, so they follow command order here and not grid order.
    m_sync_mcode = make_sync_mcode(m_itp_words, m_sync_words);
    return info;
}

// In any other mode this does nothing and keeps the table from the constructor. It does not
// repack, so refresh_isp_params_fbs has to follow for the change to reach the buffer.
void IspProc::regen_itp_info()
{
    if (m_itp_hsk_mode == npu_instructor::VortexModel::OCM_SYNC_RDONLY)
        m_itp_info = gen_itp_info_ocm();
}

void IspProc::refresh_isp_params_fbs()
{
    m_isp_params_fbs = pack_isp_params_fbs(m_itp_info, m_sync_mcode, m_ife_params);
    dump_isp_params();
}

namespace {

// A file that cannot be created is skipped, as the other debug dumps are.
void write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

} // namespace

void IspProc::dump_isp_params()
{
    // Without a dump directory only the flatbuffer is written, to the current working directory,
    // and the sync code is not dumped on its own.
    if (m_dump_dir.empty()) {
        if (!m_isp_params_fbs.empty())
            write_file("hsk_fbs.bin", m_isp_params_fbs.data(), m_isp_params_fbs.size());
        return;
    }
    // mkdir makes one level only, so m_dump_dir must exist already. Its result is ignored because
    // the directory may be there from an earlier dump; if it is really missing, write_file skips
    // the files.
    std::string dir = m_dump_dir + "/isp_params";
    ::mkdir(dir.c_str(), 0775);
    if (!m_sync_mcode.empty()) {
        std::vector<uint8_t> bytes;
        // Uses the same byte order as pack_isp_params_fbs, so this file can be compared directly
        // with the code vector inside hsk_fbs.bin.
        for (uint64_t w : m_sync_mcode)
            for (int i = 0; i < 8; ++i)
                bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        write_file(dir + "/sync_mcode.bin", bytes.data(), bytes.size());
    }
    if (!m_isp_params_fbs.empty())
        write_file(dir + "/hsk_fbs.bin", m_isp_params_fbs.data(), m_isp_params_fbs.size());
}
