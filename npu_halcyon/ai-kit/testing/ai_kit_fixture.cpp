/*
 * Turns plain test structures into the bytes of kit packages. jointPackage writes a topology text
 * and a compiled model for a list of tensors, and v1 or v2 wraps such bytes in a FlatBuffers table
 * of its schema version. Both wrappers fill the schema's object tree with the shared wbts and
 * levels templates and serialize it through finish, except that v1 uses a builder of its own when
 * hsk_type must be written.
 */
#include "ai_kit_fixture.h"

#include <map>

#include <gtest/gtest.h>

#include "joint_test_util.h"
#include "kz_ai_kit.h"
#include "kz_npu_models.h"
#include "kz_model_generated.h"
#include "kz_model_v2_generated.h"

namespace akfix {

// One pass over the tensors builds the topology's model record and the layer list together; a
// second names the same tensors as the package's own inputs and outputs. An ordinary tensor goes
// into both the topology and desc.layers, a runtime variable into the topology alone, and it sets
// desc.rtv.
Bytes jointPackage(const JointModel &m) {
    std::string t = "model_infos { model_type: NEU name: \"m\" post_process: NONE";
    std::map<std::string, int> next;  // the next record index of each kind
    jt::ModelDesc desc;
    desc.type = m.npuType;
    desc.weights = m.weights;
    for (const Tensor &x : m.tensors) {
        // Outputs are sorted out first, so an output's rtv is ignored.
        if (!x.input) {
            t += " output_nodes { tensor: \"" + x.name + "\" }";
            desc.layers.push_back({x.name, false, x.shape, x.bits, {}, x.dataFormat});
        } else if (x.rtv.empty()) {
            t += " input_nodes { tensor: \"" + x.name + "\" }";
            desc.layers.push_back({x.name, true, x.shape, x.bits, {}, x.dataFormat});
        } else {
            t += " input_nodes { tensor: \"" + x.name + "\" data_type: " + x.dataType + " }";
            // The index counts within a kind, starting from the zero that operator[] inserts:
            // inputs of kinds AFFINE, YDRC_LUT, AFFINE get 0, 0 and 1.
            t += " runtime_vars { tensor_name: \"" + x.name + "\" var_name: \"" + x.name + "0\" index: " + std::to_string(next[x.rtv]++) + " type: " +
                 x.rtv + " size: " + std::to_string(x.size) + " }";
            desc.rtv = true;
        }
    }
    t += " }\n";
    for (const Tensor &x : m.tensors)
        t += std::string(x.input ? "inputs" : "outputs") + " { model: \"m\" tensor: \"" + x.name + "\" }\n" +
             (x.input ? "original_input_names: \"" : "original_output_names: \"") + x.name + "\"\n";
    return jt::package(t, {{"m.neu", jt::neu(desc)}});
}

namespace {

template <typename W> std::vector<std::unique_ptr<W>> wbts(const std::vector<Wbt> &list) {
    std::vector<std::unique_ptr<W>> out;
    for (const Wbt &w : list) {
        auto t = std::make_unique<W>();
        t->wbt_index = w.index;
        t->iso_range = w.iso;
        t->nn_strength = w.nn;
        t->dark_scene_mode = w.dark;
        t->hcg_lcg_mode = static_cast<decltype(t->hcg_lcg_mode)>(w.hcgLcg);
        t->name = w.name;
        out.push_back(std::move(t));
    }
    return out;
}

// Null when the levels are absent, which leaves the table out; levels that are present with both
// lists empty still give a table.
template <typename L, typename P> std::unique_ptr<L> levels(const Levels &lv) {
    if (!lv.present)
        return nullptr;
    auto l = std::make_unique<L>();
    for (int d = 0; d < 2; ++d)
        for (const Level &x : d ? lv.l3d : lv.l2d) {
            auto p = std::make_unique<P>();
            p->level = x.level;
            p->data = x.data;
            (d ? l->levels_3d : l->levels_2d).push_back(std::move(p));
        }
    return l;
}

// The bytes are copied out because the builder frees its buffer on return. Scalars equal to their
// schema default are not written here, which is why v1 has a second path.
template <typename T, typename O> Bytes finish(const O &o) {
    flatbuffers::FlatBufferBuilder b;
    b.Finish(T::Pack(b, &o));
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

} // namespace

Bytes v2(const V2Package &p) {
    namespace k = kz_model_v2;
    k::KZModelT m;
    m.joint_model = p.joint;
    m.user_data = p.userData;
    for (const IOSpec &s : p.specs) {
        auto t = std::make_unique<k::KZModelIOSpecT>();
        t->name = s.name;
        for (const Entry &e : s.entries) {
            auto x = std::make_unique<k::KZModelEntryT>();
            x->type = e.type;
            x->name = e.name;
            t->entries.push_back(std::move(x));
        }
        t->bits = s.bits;
        t->filling_type = static_cast<k::KZModelTensorFillingType>(s.filling);
        t->fbcdc_type = s.fbcdc;
        t->hsk_type = s.hsk;
        t->haar_mode = s.haar;
        t->negate_offset = s.negate;
        t->clip_offset = s.clip;
        m.io_specs.push_back(std::move(t));
    }
    // Without p.meta the model name, levels and wbts set in p are dropped, since this schema keeps
    // them inside the meta info.
    if (p.meta) {
        m.meta_info = std::make_unique<k::KZModelMetaInfoT>();
        m.meta_info->model_name = p.modelName;
        m.meta_info->meta_bytes = p.metaBytes;
        m.meta_info->condition_levels = levels<k::KZModelConditionLevelsT, k::KZModelConditionLevelParamT>(p.levels);
        m.meta_info->wbt_infos = wbts<k::KZModelWbtInfoT>(p.wbts);
        m.meta_info->meta_text_4 = p.text4;
        m.meta_info->meta_text_5 = p.text5;
    }
    return finish<k::KZModel>(m);
}

Bytes v1(const V1Package &p) {
    namespace k = kz_model;
    k::KZModelT m;
    m.name = p.name;
    m.model_type = static_cast<k::KZModelType>(p.modelType);
    m.joint_model = p.joint;
    m.isp_params = p.isp;
    m.user_data = p.userData;
    if (p.meta) {
        const V1Meta &x = p.metaInfo;
        m.meta_info = std::make_unique<k::KZModelMetaInfoT>();
        m.meta_info->meta_byte_1 = x.byte1;
        m.meta_info->hdr_mode = x.hdrMode;
        m.meta_info->width = x.width;
        m.meta_info->height = x.height;
        m.meta_info->raw_bits = x.rawBits;
        m.meta_info->meta_half_8 = x.half8;
        m.meta_info->meta_half_9 = x.half9;
        m.meta_info->fbcdc = x.fbcdc;
        m.meta_info->wbt_infos = wbts<k::KZModelWbtInfoT>(x.wbts);
        m.meta_info->meta_text_12 = x.text12;
        m.meta_info->meta_text_13 = x.text13;
    }
    if (p.detectPost) {
        m.detect_post_param = std::make_unique<k::KZModelDetectPostParamT>();
        m.detect_post_param->post_word_0 = 7;
        m.detect_post_param->post_strings = {"box", "score"};
        auto item = std::make_unique<k::KZModelDetectPostItemT>();
        item->item_name = "person";
        item->item_word_1 = 1;
        m.detect_post_param->post_items.push_back(std::move(item));
    }
    // Levels sit at the root in this schema, so unlike in v2 they are written even without p.meta.
    m.condition_levels = levels<k::KZModelConditionLevelsT, k::KZModelConditionLevelParamT>(p.levels);
    // meta_info is null without p.meta, so this return must stay ahead of the hsk_type assignment;
    // hasHsk alone has no effect.
    if (!p.meta || !p.metaInfo.hasHsk)
        return finish<k::KZModel>(m);
    // hsk_type present even when 0: every scalar written.
    m.meta_info->hsk_type = p.metaInfo.hskType;
    flatbuffers::FlatBufferBuilder b;
    // Has to be set before Pack, which is what writes the fields and would otherwise skip those at
    // their default.
    b.ForceDefaults(true);
    b.Finish(k::KZModel::Pack(b, &m));
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

Bytes simpleJoint(int32_t in, int32_t out, uint8_t npuType) {
    JointModel m;
    m.npuType = npuType;
    m.tensors = {{"img", true, {1, in}}, {"out", false, {1, out}}};
    return jointPackage(m);
}

Bytes rawNrPackage(const std::string &name, int32_t width, int32_t height, uint8_t bits) {
    // At 16 bits a plain row is width x 2 bytes, while a packed row is whole 16-byte units of 8
    // samples: width 12 gives 24 against 32, width 16 gives 32 for both.
    if (width <= 0 || height <= 0 || width % 8 != 0) {
        ADD_FAILURE() << "a raw noise-reduction package of " << width << " x " << height
                      << ": its 16-bit tensors take the packed size only for a width of a multiple of 8";
        return {};
    }
    Bytes p = kz_npu_models::rawNrModel(name, width, height, bits);
    EXPECT_FALSE(p.empty()) << "no raw noise-reduction package at " << int(bits) << " bits";
    return p;
}

V2Package simpleV2(const Bytes &joint) {
    V2Package p;
    p.joint = joint;
    // The names match simpleJoint's tensors. The values are positional (name, entries, bits,
    // filling), so reordering the fields of IOSpec would change their meaning.
    p.specs = {{"img", {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "img"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT},
               {"out", {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "out"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT}};
    return p;
}

} // namespace akfix
