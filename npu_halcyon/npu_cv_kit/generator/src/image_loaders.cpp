// The image flow's loaders: model data into the simulated DDR and OCM
// images, and the Bayer size rule of the IO meta.
#include "npu_mcodegen/sim_par.h"

#include <cmath>
#include <cstring>

#include "io_meta_generated.h"
#include "npu_backend/cmodel_log.h"
#include "npu_backend/npu_errors.h"

namespace {

const char *const kModule = "details_addr_helper";

// The result points into the bytes of `meta`, so that string must outlive it and stay unchanged
// while layers are read.
const vortex_iometa::KZ590ATensorMeta *tensor_meta(const std::string &meta, const char *func)
{
    // Flatbuffer accessors follow stored offsets without bounds checks, so the whole buffer is
    // verified before the first field is read.
    flatbuffers::Verifier v(reinterpret_cast<const uint8_t *>(meta.data()), meta.size());
    if (!vortex_iometa::VerifyKZ590ATensorMetaBuffer(v))
        throw_invalid_params(kModule, __LINE__, func, "io_meta (%zu bytes) is not a valid tensor meta", meta.size());
    const vortex_iometa::KZ590ATensorMeta *tm = vortex_iometa::GetKZ590ATensorMeta(meta.data());
    // An absent flatbuffer vector reads as null, and both callers use the list without testing it
    // themselves.
    if (!tm->layer_metas())
        throw_invalid_params(kModule, __LINE__, func, "io_meta has no layer_metas list");
    return tm;
}

// Copies `n` bytes to `at` of an image of `size` bytes, or refuses.
void copy_into(uint8_t *image, size_t size, int64_t at, const std::string &data, const char *what, const char *func)
{
    // The order of the tests matters: `at` is known to be non-negative before the cast and no
    // larger than `size` before the subtraction, so the remaining room cannot wrap. With size 100
    // and at 96 the room is 4, so 8 bytes are refused. Empty data at 100 passes, but a null image
    // is refused even for empty data.
    if (!image || at < 0 || static_cast<uint64_t>(at) > size || data.size() > size - static_cast<uint64_t>(at))
        throw_invalid_params(kModule, __LINE__, func, "%s: %zu bytes at %" PRId64 " do not fit the %zu-byte image",
                             what, data.size(), at, image ? size : static_cast<size_t>(0));
    if (!data.empty())
        std::memcpy(image + at, data.data(), data.size());
}

} // namespace

// Two sources of addresses exist. With need_npu_cv_pre_process the inputs go to the OCM ranges
// named in the IO meta, matched by position; otherwise they go to the DDR ranges of
// m_input_feat_addrs, matched by name. In both cases the bin must fill its range exactly.
void SimPar::load_inputs()
{
    const npu_instructor::DebugBins &bins = m_model->debug_feat_bins();
    if (need_npu_cv_pre_process) {
        const auto *layers = tensor_meta(m_model->io_meta(), "load_inputs")->layer_metas();
        for (flatbuffers::uoffset_t i = 0; i < layers->size(); ++i) {
            const vortex_iometa::KZ590ALayerMeta *l = layers->Get(i);
            if (l->io_type() != vortex_iometa::KZ590ALayerType_INPUT || !l->prealloc_ocm())
                continue;
            // No debug inputs at all means there is nothing to load; a list that is merely too
            // short is an error below.
            if (bins.inputs_size() == 0)
                return;
            // `i` counts all layers, skipped ones included, and also indexes the debug inputs.
            // With an output at layer 0 and an input at layer 1, the input's data must be at
            // inputs(1).
            if (static_cast<int>(i) >= bins.inputs_size())
                throw_invalid_params(kModule, __LINE__, "load_inputs",
                                     "(need_npu_cv_pre_process) layer_metas(%d) has no debug_bins.inputs entry", i);
            // The end address is exclusive: 256 to 1280 is a range of 1024 bytes.
            const int64_t start = l->prealloc_ocm()->start_addr(), end = l->prealloc_ocm()->end_addr();
            const std::string &data = bins.inputs(static_cast<int>(i)).data_bin();
            const int64_t size = end - start;
            if (size != static_cast<int64_t>(data.size()))
                throw_invalid_params(kModule, __LINE__, "load_inputs",
                                     "(need_npu_cv_pre_process) alloc input_data prealloc_ocm size conflict! "
                                     "layer_metas(%d).address size = %u,                                                 "
                                     "but debug_bins.inputs(%d).data_bin size = %u",
                                     i, static_cast<unsigned>(size), i, static_cast<unsigned>(data.size()));
            copy_into(m_ocm_image, m_ocm_size, start, data, "prealloc_ocm input", "load_inputs");
        }
        return;
    }
    for (int i = 0; i < bins.inputs_size(); ++i) {
        const npu_instructor::DataBin &in = bins.inputs(i);
        const auto it = m_input_feat_addrs.find(in.name());
        // The lines below dereference `it`, so this call must not return.
        if (it == m_input_feat_addrs.end())
            cmodel_fatal("m_input_feat_addrs.find(input_bin.name()) != m_input_feat_addrs.end()", kModule, "load_inputs",
                         __LINE__);
        // Widening before the subtraction keeps the difference of two 32-bit addresses from
        // overflowing.
        const int64_t size = static_cast<int64_t>(it->second.second) - it->second.first;
        if (size != static_cast<int64_t>(in.data_bin().size()))
            throw_invalid_params(kModule, __LINE__, "load_inputs",
                                 "alloc input_data DDR size conflict! layer_metas(%d).address size = %u, but "
                                 "debug_bins.inputs(%d).data_bin size = %u",
                                 i, static_cast<unsigned>(size), i, static_cast<unsigned>(in.data_bin().size()));
        copy_into(m_ddr_image, m_ddr_size, it->second.first, in.data_bin(), in.name().c_str(), "load_inputs");
    }
}

void SimPar::bayer_data_check()
{
    // A model without IO meta has no Bayer layers to check; tensor_meta would refuse the empty
    // buffer.
    if (m_model->io_meta().empty())
        return;
    const auto *layers = tensor_meta(m_model->io_meta(), "bayer_data_check")->layer_metas();
    for (const vortex_iometa::KZ590ALayerMeta *l : *layers) {
        const int format = l->data_format();
        if (format < 1 || format > 4)
            continue;
        const std::string name = l->name() ? l->name()->str() : std::string();
        // The bit limits protect the division below: 0 would divide by zero, and anything above
        // 128 would make `p` 0. Rows and row width come from shape entries 1 and 2, hence the
        // three entries.
        if (!l->shape() || l->shape()->size() < 3 || l->bit() == 0 || l->bit() > 128)
            throw_invalid_params(kModule, __LINE__, "bayer_data_check",
                                 "[%s] Bayer layer needs a shape of three entries and a bit width of 1 to 128",
                                 name.c_str());
        // Whole pixels per 128-bit word; a pixel does not straddle two words. A width of 10 bits
        // gives 12 pixels and leaves 8 bits unused.
        const int p = 128 / l->bit();
        // A row is rounded up to whole 16-byte words. At 10 bits, 1920 pixels take 160 words or
        // 2560 bytes, and 1921 pixels take 161 words or 2576 bytes; 1080 rows of 1920 make 2764800
        // bytes.
        const int64_t row =
            static_cast<int64_t>(std::ceil(static_cast<float>(l->shape()->Get(2)) / static_cast<float>(p))) * 16;
        int64_t size = 0;
        if (__builtin_mul_overflow(static_cast<int64_t>(l->shape()->Get(1)), row, &size))
            throw_invalid_params(kModule, __LINE__, "bayer_data_check", "[%s] Bayer layer size overflows",
                                 name.c_str());
        const bool input = l->io_type() == vortex_iometa::KZ590ALayerType_INPUT;
        auto &map = input ? m_input_feat_addrs : m_output_feat_addrs;
        // A name missing from the map gets a new {0, 0} entry here, so its DDR size is 0 and a
        // layer of nonzero size fails the comparison below.
        const std::pair<int32_t, int32_t> &range = map[name];
        const int64_t ddr = static_cast<int64_t>(range.second) - range.first;
        if (size != ddr)
            throw npu_instructor::AssertionError(
                npu_location_header(kModule, __LINE__, "bayer_data_check") +
                string_format(input ? "[layer_input] [%s] shape_size [%d] conflict with alloc ddr_size [%d]!"
                                    : "[layer_output] [%s] shape_size [%d] conflict with alloc ddr_size [%d]!",
                              name.c_str(), static_cast<int>(size), static_cast<int>(ddr)));
    }
}

// Bins and addresses pair up by index. Surplus addresses are left alone, while a surplus bin
// throws after the earlier ones have been copied.
void SimPar::load_params()
{
    if (!m_model->has_params_bins())
        return;
    const npu_instructor::ParamsBins &bins = m_model->params_bins();
    for (int i = 0; i < bins.params_bin_size(); ++i) {
        if (static_cast<size_t>(i) >= m_param_addrs.size())
            throw_invalid_params(kModule, __LINE__, "load_params", "params_bin %d has no base_addrs.params entry", i);
        copy_into(m_ddr_image, m_ddr_size, m_param_addrs[static_cast<size_t>(i)], bins.params_bin(i), "params_bin",
                  "load_params");
    }
}

void SimPar::load_runtime_vars(const std::map<std::string, const npu_instructor::RuntimeVar *> &vars)
{
    for (const auto &kv : vars) {
        const auto it = m_runtime_vars.find(kv.first);
        if (it == m_runtime_vars.end())
            cmodel_fatal("m_runtime_vars.count(runtime_var.first)", kModule, "load_runtime_vars", __LINE__);
        if (!kv.second || it->second->values_size() != kv.second->values_size())
            cmodel_fatal("m_runtime_vars[runtime_var.first]->values_size() == runtime_var.second->values_size()",
                         kModule, "load_runtime_vars", __LINE__);
        // The pointer is replaced, not the values, so the caller's variables must stay alive as
        // long as m_runtime_vars is read. Names absent from `vars` keep their current value.
        it->second = kv.second;
    }
}
