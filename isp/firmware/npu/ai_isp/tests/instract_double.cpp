// The recording double of the instruction database (instract_double.h).
#include "instract_double.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kz_instract_pdb.h"

namespace instd {
namespace {

// Answers the instruction database's calls from the scripted State and records what was handed in.
// The entry points take one plain mutex and then call state(), which must therefore not lock by
// itself. Meta blocks belong to the caller until freed, and liveMeta counts those still out.
std::mutex &mu()
{
    static std::mutex m;
    return m;
}

Handed handed(uint32_t pipe, const void *data, uint32_t size, bool keepBytes)
{
    Handed h;
    h.pipe = pipe;
    h.data = data;
    h.size = size;
    if (keepBytes && data)
        h.bytes.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
    return h;
}

} // namespace

State &state()
{
    static State s;
    return s;
}

void reset()
{
    std::lock_guard<std::mutex> l(mu());
    state() = State();
}

} // namespace instd

using namespace instd;

extern "C" {

uint32_t kz_instract_deserialize_fbs_to_isp(uint32_t pipe, const void *buffer, uint32_t size)
{
    std::lock_guard<std::mutex> l(mu());
    State &s = state();
    if (s.keep)
        s.isp.push_back(handed(pipe, buffer, size, true));
    // Checked after recording, so a test can also see the calls that were refused.
    if (!buffer || !size)
        return INSTRACT_ERR_NO_BUF;
    return s.ispRc;
}

InstractMetaInfo *kz_instract_v2_mode_meta_data(uint32_t pipe, const void *buffer, uint32_t size)
{
    std::lock_guard<std::mutex> l(mu());
    State &s = state();
    if (s.keep)
        s.meta.push_back(handed(pipe, buffer, size, false));
    if (!buffer || !size || s.metaNull)
        return nullptr;
    // The block, its entry array and each name are separate C allocations, which the free function
    // below releases one by one. With no scripted entries, entries stays null.
    auto *m = static_cast<InstractMetaInfo *>(calloc(1, sizeof(InstractMetaInfo)));
    m->count = static_cast<uint32_t>(s.entries.size());
    if (m->count) {
        m->entries = static_cast<InstractMetaEntry *>(calloc(m->count, sizeof(InstractMetaEntry)));
        for (uint32_t k = 0; k < m->count; ++k) {
            m->entries[k].index = s.entries[k].index;
            m->entries[k].name = strdup(s.entries[k].name.c_str());
        }
    }
    ++s.liveMeta;
    return m;
}

// A null block is ignored and leaves liveMeta unchanged. Names go first, because they are reached
// through the entry array.
void kz_instract_v2_mode_meta_data_free(InstractMetaInfo *meta)
{
    if (!meta)
        return;
    std::lock_guard<std::mutex> l(mu());
    for (uint32_t k = 0; k < meta->count; ++k)
        free(const_cast<char *>(meta->entries[k].name));
    free(meta->entries);
    free(meta);
    --state().liveMeta;
}

} // extern "C"
