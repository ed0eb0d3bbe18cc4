// Runtime-variable info from the patch table, and the warp-tile rewrite of
// a runtime-variable object before a run.
#include <cmath>
#include <cstring>

#include "npu_sdk_internal.h"

namespace kz_npu {
namespace {

using PatchList = std::vector<std::unique_ptr<dn::RuntimePatchInfoListT>>;

// The list pointers borrow from the patch table handed to kindLists, so a KindList is valid only
// while that table lives.
struct KindList {
    uint32_t kind;
    const PatchList *list;
};

// The runtime-variable lists of a patch table in field-id order with their
// kind codes (the lists without a runtime variable are left out).
std::vector<KindList> kindLists(const dn::ModelPatchTableT &t) {
    // needsRuntimeVars and buildRtvInfo both walk this table, so a patch list missing here is
    // invisible to both, and the row order is the order in which buildRtvInfo lists its entries.
    return {
        {KZ_NPU_RTV_TYPE_WARP, &t.warp_patches},
        {KZ_NPU_RTV_TYPE_HAAR_BLEND_COEFF, &t.haar_blend_coeff_patches},
        {KZ_NPU_RTV_TYPE_HAAR_SHRINKAGE_WEIGHT, &t.haar_shrinkage_weight_patches},
        {KZ_NPU_RTV_TYPE_HAAR_STRENGTH_LUT, &t.haar_strength_lut_patches},
        {KZ_NPU_RTV_TYPE_HAAR_BLEND_WEIGHT, &t.haar_blend_weight_patches},
        {KZ_NPU_RTV_TYPE_HAAR_OFFSET, &t.haar_offset_patches},
        {KZ_NPU_RTV_TYPE_AFFINE, &t.affine_patches},
        {KZ_NPU_RTV_TYPE_WB_SRC_RATIO, &t.wb_src_ratio_patches},
        {KZ_NPU_RTV_TYPE_YDRC_CONTEXT, &t.ydrc_context_patches},
        {KZ_NPU_RTV_TYPE_YDRC_DITHER, &t.ydrc_dither_patches},
        {KZ_NPU_RTV_TYPE_YDRC_OFFSET, &t.ydrc_offset_patches},
        {KZ_NPU_RTV_TYPE_YDRC_LUT, &t.ydrc_lut_patches},
        {KZ_NPU_RTV_TYPE_WB_CLIP, &t.wb_clip_patches},
        {KZ_NPU_RTV_TYPE_WB_MASK_RATIO, &t.wb_mask_ratio_patches},
        {KZ_NPU_RTV_TYPE_WB_CCM, &t.wb_ccm_patches},
        {KZ_NPU_RTV_TYPE_WB_DRC_BASE, &t.wb_drc_base_patches},
        {KZ_NPU_RTV_TYPE_WB_DRC_LUT, &t.wb_drc_lut_patches},
        {KZ_NPU_RTV_TYPE_WAIT_IFE_DONE, &t.wait_ife_done_patches},
        {KZ_NPU_RTV_TYPE_HSK_OCM_WAIT_ITP_EUS, &t.hsk_ocm_wait_itp_eus_patches},
    };
}

// A projected coordinate, bounded in floating point (NaN gives 0) before it
// becomes an integer in [0, limit].
int32_t bounded(float v, int32_t limit) {
    // The clamping comes before the cast because converting a NaN or an out-of-range floating
    // value to an integer is undefined. With limit 959, -3.0 gives 0 and 1200.0 or infinity gives
    // 959.
    double d = static_cast<double>(v);
    if (std::isnan(d) || d < 0)
        d = 0;
    if (d > static_cast<double>(limit))
        d = static_cast<double>(limit);
    int32_t i = static_cast<int32_t>(d);
    return i > limit ? limit : i;
}

// Grows [lo, hi] to at least 4 values.
void minimumExtent(int32_t *lo, int32_t *hi) {
    // Both ends are inclusive. The low end moves down if it can stay at 0 or above, otherwise the
    // high end moves up: [5, 6] becomes [3, 6], [0, 1] becomes [0, 3] and [1, 1] becomes [1, 4].
    int32_t extent = *hi - *lo + 1;
    if (extent >= 4)
        return;
    int32_t d = 4 - extent;
    if (*lo == 0)
        *hi += d;
    else if (*lo - d >= 0)
        *lo -= d;
    else
        *hi += d;
}

// Line-fetch details of one tile (64-bit arithmetic, stored as 32-bit words).
void lineFetch(int64_t x, int64_t y, int64_t w, int64_t h, int64_t width, int64_t bit,
               int64_t layer, rtv::LdDetailTableT *t) {
    // Elements per 128-bit unit. findWarpLayer admits only 1 to 128 bits, which keeps this at 1 or
    // more and the divisions below defined.
    int64_t q = 128 / bit;
    int64_t nb = (width + q - 1) / q;
    // The span is widened to whole units. With 8 bits (q = 16), x = 20 and w = 40, before is 4,
    // aft is 4 and units is 3, since 4 + 40 + 4 = 48 elements.
    int64_t before = x % q;
    int64_t aft = (q - (x + w) % q) % q;
    int64_t units = (x + w - 1) / q - x / q + 1;
    // Tops the widened span up to a multiple of 8 elements. It is 0 in the example above and
    // matters when q is not a multiple of 8, such as 12 for 10 bits. There word8 comes to 40 + (8
    // + 8) / 2 = 48.
    int64_t pad8 = (8 - (before + w + aft) % 8) % 8;
    int64_t word8 = w + ((2 * before) % 16 + 2 * (aft + pad8)) / 2;
    // Keeps the low 32 bits, so a value above the int32_t range is stored as the word with the
    // same bit pattern.
    auto put = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    t->word0 = put(16 * (nb * y + x / q));
    t->word1 = put(layer);
    t->word2 = put(16 * nb);
    t->word3 = put(16 * units);
    t->word4 = put(h);
    t->word5 = put(8 * (w / 2));
    t->word6 = put(8 * (word8 / 2));
    t->word7 = put(h / 2);
    t->word8 = put(word8);
    t->word9 = put(h);
    t->word10 = put(2 * before);
    t->word11 = 0;
    // Rounds up to a multiple of 16 before taking off the lead-in: the example above gives 96 - 8
    // = 88.
    t->word12 = put(((2 * q * units + 15) / 16) * 16 - 2 * before);
    t->word13 = put(h - 1);
}

} // namespace

// Names are released before the array that holds them. They go through delete[], so each pName
// must come from new[]. A record whose array was never allocated is accepted too.
void RtvInfoDeleter::operator()(KZ_NPU_SDK_EX_RTV_INFO_T *info) const {
    if (!info)
        return;
    for (uint32_t i = 0; info->pRtvs && i < info->nRtvNum; ++i)
        delete[] info->pRtvs[i].pName;
    delete[] info->pRtvs;
    delete info;
}

// Counts list entries, even null ones, just as buildRtvInfo does, so this is true exactly when
// buildRtvInfo returns an info.
bool needsRuntimeVars(const dn::ModelPatchTableT *table) {
    if (!table)
        return false;
    for (const KindList &k : kindLists(*table))
        if (!k.list->empty())
            return true;
    return false;
}

// Counts first to size the array, then fills it kind by kind. Two warp patches and one affine
// patch give three records: warp 0, warp 1, affine 0.
RtvInfoPtr buildRtvInfo(const dn::ModelPatchTableT *table) {
    if (!table)
        return nullptr;
    std::vector<KindList> lists = kindLists(*table);
    uint32_t n = 0;
    for (const KindList &k : lists)
        n += static_cast<uint32_t>(k.list->size());
    if (n == 0)
        return nullptr;
    RtvInfoPtr info(new KZ_NPU_SDK_EX_RTV_INFO_T{});
    // The zeroed array and the count are in place before any name is copied, so if a copy throws,
    // the deleter finds null for the names not yet set.
    info->pRtvs = new KZ_NPU_SDK_EX_RTV_T[n]();
    info->nRtvNum = n;
    uint32_t at = 0;
    for (const KindList &k : lists) {
        for (size_t i = 0; i < k.list->size(); ++i) {
            KZ_NPU_SDK_EX_RTV_T &r = info->pRtvs[at++];
            r.eType = k.kind;
            // The index restarts at 0 for each kind; it is the position in that kind's patch list,
            // not in pRtvs.
            r.nIndex = static_cast<uint32_t>(i);
            // A null or unnamed entry still takes a record, with a null name, so that later
            // indices keep matching the patch list.
            const dn::RuntimePatchInfoListT *e = (*k.list)[i].get();
            r.pName = e && !e->name.empty() ? dupString(e->name.c_str()) : nullptr;
        }
    }
    return info;
}

// When several layers carry warp tiles, the last one wins. `out` is written only on success, and
// its layer pointer borrows from `meta`, which must outlive it.
bool findWarpLayer(const iom::KZ590ATensorMetaT &meta, WarpLayer *out) {
    const iom::KZ590ALayerMetaT *layer = nullptr;
    int index = -1;
    for (size_t i = 0; i < meta.layer_metas.size(); ++i) {
        const iom::KZ590ALayerMetaT *l = meta.layer_metas[i].get();
        if (l && !l->warp_tiles.empty()) {
            layer = l;
            index = static_cast<int>(i);
        }
    }
    if (!layer)
        return false;
    const char *name = layer->name.c_str();
    if (layer->bit == 0 || layer->bit > 128) {
        NPU_LOGE("warp layer %s has %u bits per element, 1 to 128 needed\n", name,
                 static_cast<unsigned>(layer->bit));
        return false;
    }
    // rewriteWarpTiles halves height and width and clamps to the half minus 1; a size of 2 gives
    // the limit 0, while anything smaller would make it negative.
    if (layer->shape.size() < 3 || layer->shape[1] < 2 || layer->shape[2] < 2) {
        NPU_LOGE("warp layer %s needs a shape of at least 3 entries with height and width from 2\n",
                 name);
        return false;
    }
    // rewriteWarpTiles dereferences each tile and reads box[0] to box[3] without further checks.
    for (size_t i = 0; i < layer->warp_tiles.size(); ++i) {
        const iom::WarpTileT *t = layer->warp_tiles[i].get();
        if (!t || t->box.size() < 4) {
            NPU_LOGE("warp tile %zu of layer %s has %zu box numbers, 4 needed\n", i, name,
                     t ? t->box.size() : static_cast<size_t>(0));
            return false;
        }
    }
    out->index = index;
    out->layer = layer;
    return true;
}

// Relies on checks made earlier: warpRecord ensures a single matrix of 9 values, and findWarpLayer
// vets the layer and its tiles.
void rewriteWarpTiles(const WarpLayer &warp, rtv::AllRunTimeVarT *vars) {
    const std::vector<double> &v = vars->warp_mat33[0]->values;
    float m[9];
    for (int i = 0; i < 9; ++i)
        m[i] = static_cast<float>(v[static_cast<size_t>(i)]);
    const iom::KZ590ALayerMetaT &layer = *warp.layer;
    int32_t h2 = layer.shape[1] / 2;
    int32_t w2 = layer.shape[2] / 2;
    NPU_LOGD("warp_tiles: size : %d\n\n", static_cast<int>(layer.warp_tiles.size()));
    // Entries that came with the caller's object are dropped. Afterwards warp_blocks[i] and
    // ld_details[i] both describe tile i.
    vars->warp_blocks.clear();
    vars->ld_details.clear();
    vars->warp_blocks.reserve(layer.warp_tiles.size());
    vars->ld_details.reserve(layer.warp_tiles.size());
    for (size_t i = 0; i < layer.warp_tiles.size(); ++i) {
        const iom::WarpTileT &tile = *layer.warp_tiles[i];
        float x0 = static_cast<float>(tile.box[0]), y0 = static_cast<float>(tile.box[1]);
        float x1 = static_cast<float>(tile.box[2]), y1 = static_cast<float>(tile.box[3]);
        // All four corners are projected, since after a perspective transform any of them can be
        // the extreme one.
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
        float px[4], py[4];
        for (int c = 0; c < 4; ++c) {
            float x = corners[c][0], y = corners[c][1];
            float u = m[0] * x + m[1] * y + m[2];
            float vv = m[3] * x + m[4] * y + m[5];
            float w = m[6] * x + m[7] * y + m[8];
            // Keeps a w of exactly 0 from dividing by zero. The sum is done in double because a
            // float near 1 could not hold so small an addend.
            double den = static_cast<double>(w) + 1e-12;
            px[c] = static_cast<float>(static_cast<double>(u) / den);
            py[c] = static_cast<float>(static_cast<double>(vv) / den);
        }
        // fmin and fmax pass over a NaN as long as the other operand is a number.
        float minx = std::fmin(std::fmin(px[0], px[1]), std::fmin(px[2], px[3]));
        float maxx = std::fmax(std::fmax(px[0], px[1]), std::fmax(px[2], px[3]));
        float miny = std::fmin(std::fmin(py[0], py[1]), std::fmin(py[2], py[3]));
        float maxy = std::fmax(std::fmax(py[0], py[1]), std::fmax(py[2], py[3]));
        // Two positions of margin are added on each side, then the box is clamped to the half-size
        // grid: 10.3 to 20.6 becomes 8 to 23.
        int32_t xmin = bounded(std::floor(minx - 2.0f), w2 - 1);
        int32_t xmax = bounded(std::ceil(maxx + 2.0f), w2 - 1);
        int32_t ymin = bounded(std::floor(miny - 2.0f), h2 - 1);
        int32_t ymax = bounded(std::ceil(maxy + 2.0f), h2 - 1);
        // Runs after the clamping, which can collapse a box. A tile projected wholly past the
        // right edge of a 960-wide grid gives [959, 959], widened here to [956, 959].
        minimumExtent(&ymin, &ymax);
        minimumExtent(&xmin, &xmax);

        auto block = std::make_unique<rtv::WarpBlockT>();
        block->box = {static_cast<uint32_t>(xmin), static_cast<uint32_t>(ymin),
                      static_cast<uint32_t>(xmax), static_cast<uint32_t>(ymax)};
        // The box ends are inclusive, hence the + 1: columns 8 to 23 are 16 columns and a span of
        // 128.
        block->span_a = block->span_b = static_cast<uint32_t>(8 * (xmax - xmin + 1));
        block->rows = static_cast<uint32_t>(ymax - ymin + 1);
        block->tile_index = static_cast<uint32_t>(i);
        block->name = tile.name;
        vars->warp_blocks.push_back(std::move(block));

        auto ld = std::make_unique<rtv::LdDetailTableT>();
        // Goes back from the half-size grid to full size: columns 8 to 23 become x = 16 and w =
        // 32. An odd layer width loses its last column, 1921 counting as 1920.
        lineFetch(2 * static_cast<int64_t>(xmin), 2 * static_cast<int64_t>(ymin),
                  2 * static_cast<int64_t>(xmax - xmin + 1), 2 * static_cast<int64_t>(ymax - ymin + 1),
                  2 * static_cast<int64_t>(w2), layer.bit, warp.index, ld.get());
        ld->word14 = static_cast<int32_t>(i);
        ld->name = tile.name;
        vars->ld_details.push_back(std::move(ld));
    }
}

} // namespace kz_npu
