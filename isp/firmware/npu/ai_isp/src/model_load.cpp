// Loading of the NPU models: model files read once per load pass and turned
// into kit handles shared by every entry that names them, each model's
// description (frame use, compression, handshake, merge, level ranges), the
// format agreement of a table's models, the handshake parameters handed to
// the instruction database, the release of a table, and the single models of
// the EIS and PFR stages.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ai_isp_inner.h"
#include "kz_root.h"
#include "model_mgr_inner.h"

using namespace npu_model;

namespace {

uint32_t g_fileBufs; // live buffers from __load_file (atomic)

// One file (or entry) of a load pass.
struct LoadSlot {
    void *semantic;
    void *v3;
    uint32_t version;
    // Set just in the slot that read the file. Slots that share its handles leave it null, so each
    // buffer ends up with a single member that frees it.
    uint8_t *file_buf;
    int32_t file_size;
    char path[ISP_NPU_NAME_LEN];
    char name[ISP_NPU_NAME_LEN];
    uint32_t model_file_index;
    uint16_t in_count;
    uint16_t out_count;
    uint16_t model_type;
    uint32_t use_long, use_short, use_third, use_prev, use_out_count;
    uint8_t fbcdc, hsk, merge, level_2d_range, level_3d_range;
    JointExtraInfo meta;
};

struct FrameUse {
    // The numbers say how many frames of each kind a model takes, and the last one how many it
    // writes. They may exceed one: type 6 takes two previous outputs.
    uint32_t lng, shrt, third, prev, out;
    uint8_t fbcdc, hsk, merge; // overrides (0xFF: the model's own)
};

// Frame use of a semantic model by its type code.
FrameUse frameUseOf(uint32_t type)
{
    const uint8_t own = 0xFF;
    // A type that is not listed is treated as a model with the long frame, one previous output and
    // one result. As an example, type 20 takes long, short and previous frames, writes two outputs
    // and has its compression mode forced to 2.
    switch (type) {
    case 3: case 5: case 13: case 14: return {1, 0, 0, 0, 1, own, own, own};
    case 4: case 11: case 15: case 22: case 23: case 28: case 29: case 32: return {1, 0, 0, 1, 2, own, own, own};
    case 6: return {1, 0, 0, 2, 2, own, own, own};
    case 7: case 17: case 19: case 30: case 31: return {1, 1, 0, 1, 1, own, own, own};
    case 8: case 12: return {1, 1, 0, 1, 2, own, own, own};
    case 9: return {1, 1, 0, 0, 1, own, own, own};
    case 20: return {1, 1, 0, 1, 2, 2, own, own};
    // The forced handshake value has a further effect: when the file is first loaded, it makes the
    // table load hand the file's ISP parameters to the instruction database.
    case 21: return {1, 1, 0, 1, 1, 3, 1, own};
    case 33: case 36: return {1, 1, 0, 1, 1, own, own, 1};
    default: return {1, 0, 0, 1, 1, own, own, own};
    }
}

// Resolves the path first and tests the resolved one, the same resolution that __load_file uses. A
// path that cannot be resolved counts as unreadable.
bool readable(const char *path)
{
    char full[PATH_MAX];
    return kz_path(path, full, sizeof full) && access(full, R_OK) == 0;
}

// A model has one kind of handle, so at most one of the two is destroyed. The weight list goes
// last, and null is accepted for every part except the context. Entries that share a file share
// these objects, so this must run once per file.
void releaseHandles(AiKitContext *ctx, void *semantic, void *v3, IspNpuWbtList *wbt)
{
    if (semantic)
        kz_ai_kit_destroy_semantic_handle(ctx, semantic);
    else if (v3)
        kz_ai_kit_destroy_handle(ctx, v3);
    wbtListFree(wbt);
}

// Reads the file and creates its handle: 0, or the pass's failure code with
// nothing of the file left behind.
int32_t openFile(IspNpuModelMgrConfig *cfg, uint32_t pipe, LoadSlot &s)
{
    // Tested ahead of the load so that a missing file has its own code, which the caller passes on
    // unchanged, distinct from the code for a file the kit refuses.
    if (!readable(s.path)) {
        KZ_ISP_LOG_ERR("model %s is unaccessable!\n", s.path);
        return ISP_NPU_ERR_MODEL_UNREADABLE;
    }
    s.file_size = __load_file(s.path, &s.file_buf);
    if (s.file_size <= 0) {
        KZ_ISP_LOG_ERR("model %s is unaccessable!\n", s.path);
        s.file_buf = nullptr;
        return ISP_NPU_ERR_MODEL_UNREADABLE;
    }
    const uint32_t size = static_cast<uint32_t>(s.file_size);
    // The version is read from the file contents and decides which kind of handle is created: 3
    // gives a handle of the newer kind, and everything else a semantic handle.
    s.version = static_cast<uint32_t>(kz_ai_kit_get_npu_model_version(s.file_buf, size));
    int32_t rc;
    if (s.version == 3) {
        rc = kz_ai_kit_create_handle(cfg->kit_ctx, &s.v3, s.file_buf, size);
        KZ_ISP_LOG_INFO("ai_kit_create_v3_handle wbt model name:%s, handle:%p\n", s.name, s.v3);
        // Built just after the handle exists, so the failure path below has no list to release.
        // The list may be null even on success, and the load goes on without it.
        if (rc == 0)
            s.meta.wbt_list = wbtListMake(kz_instract_v2_mode_meta_data(pipe, s.file_buf, size));
    } else {
        rc = kz_ai_kit_create_semantic_handle(cfg->kit_ctx, &s.semantic, s.file_buf, size);
        KZ_ISP_LOG_INFO("kz_ai_kit_create_semantic_handle wbt model name:%s, handle:%p\n", s.name, s.semantic);
    }
    if (rc != 0) {
        KZ_ISP_LOG_WARN("ai_kit_create_handle model name:%s failed, retval:%d\n", s.name, rc);
        s.semantic = nullptr;
        s.v3 = nullptr;
        // The buffer is freed here just because the handle failed. After a success it stays
        // allocated and passes to the member, which keeps it until the model is unloaded.
        fileBufFree(s.file_buf);
        s.file_buf = nullptr;
        return ISP_NPU_ERR_MODEL_HANDLE;
    }
    return 0;
}

void describe(LoadSlot &s)
{
    // For version 2 the kit reports the model's own settings, and the type code supplies the frame
    // use and may override some of them. The overrides have to come after the kit call, which
    // would otherwise overwrite them.
    if (s.version == 2) {
        kz_ai_kit_get_meta_info(s.semantic, s.name, &s.model_file_index, &s.in_count, &s.out_count, &s.fbcdc, &s.hsk,
                                &s.level_2d_range, &s.level_3d_range);
        kz_ai_kit_get_model_type(s.semantic, &s.model_type);
        FrameUse u = frameUseOf(s.model_type);
        s.use_long = u.lng;
        s.use_short = u.shrt;
        s.use_third = u.third;
        s.use_prev = u.prev;
        s.use_out_count = u.out;
        if (u.fbcdc != 0xFF)
            s.fbcdc = u.fbcdc;
        if (u.hsk != 0xFF)
            s.hsk = u.hsk;
        // The kit call above reports no merge setting, so a type without an override gets 0 here,
        // unlike compression and handshake, which keep the value from the model.
        s.merge = u.merge != 0xFF ? u.merge : 0;
        return;
    }
    if (!s.v3) {
        KZ_ISP_LOG_INFO("none V3 pro haneld ~~~~\n");
        return;
    }
    // A fresh description of this entry's model over the file's weight tables.
    IspNpuWbtList *wbt = s.meta.wbt_list;
    // Clearing the whole structure would lose the pointer to the weight list, which other entries
    // of the same file also use. It is therefore saved before and put back after.
    memset(&s.meta, 0, sizeof s.meta);
    s.meta.wbt_list = wbt;
    kz_ai_kit_get_joint_extra_info(s.v3, s.name, &s.meta);
    s.model_file_index = s.meta.model_file_index;
    s.in_count = s.meta.input_blob_count;
    s.out_count = s.meta.output_blob_count;
    // Version 3 models have no type code. With 0 here, the checks for types 17 and 4 in the table
    // load do not apply to them.
    s.model_type = 0;
    s.use_long = s.meta.has_current;
    s.use_short = s.meta.has_short;
    s.use_third = 0;
    s.use_prev = s.meta.has_prev_output;
    s.use_out_count = s.meta.output_blob_count;
    s.fbcdc = s.meta.output_fbc;
    s.hsk = s.meta.output_hsk;
    s.merge = 0;
    KZ_ISP_LOG_INFO("get info: wbt_ind:%d, in:%d, out:%d,fbc:%d,hsk:%d\n", static_cast<int>(s.model_file_index),
                    s.in_count, s.out_count, s.fbcdc, s.hsk);
    KZ_ISP_LOG_INFO("frame: L:%d,S:%d,Pre:%d\n", static_cast<int>(s.use_long), static_cast<int>(s.use_short),
                    static_cast<int>(s.use_prev));
}

// Copies the slot's loading results and the entry's settings into the member. The path and the
// name are not written here, so the member must already carry them. Unloading depends on the path
// to recognise shared models.
void fillMember(uint32_t pipe, IspNpuModelMember &m, const LoadSlot &s, const IspNpuTableEntry &e)
{
    // These are plain pointer copies. Members of the same file hold the same handles, which is why
    // unloadGroup tracks the paths it has already released.
    m.semantic_handle = s.semantic;
    m.v3_handle = s.v3;
    m.version = s.version;
    m.file_buf = s.file_buf;
    m.model_file_index = s.model_file_index;
    m.in_count = s.in_count;
    m.out_count = s.out_count;
    m.model_type = s.model_type;
    m.use_long = s.use_long;
    m.use_short = s.use_short;
    m.use_third = s.use_third;
    m.use_prev = s.use_prev;
    m.use_out_count = s.use_out_count;
    m.fbcdc = s.fbcdc;
    m.hsk = s.hsk;
    m.merge = s.merge;
    m.level_2d_range = s.level_2d_range;
    m.level_3d_range = s.level_3d_range;
    m.level_2d = e.level_2d;
    m.level_3d = e.level_3d;
    // Configuration refused counts above the lists; a direct caller is held
    // to them here as well.
    m.ref_num = e.ref_num > ISP_NPU_REF_POINT_MAX ? ISP_NPU_REF_POINT_MAX : e.ref_num;
    memcpy(m.ref_value, e.ref_value, sizeof m.ref_value);
    memcpy(m.spatial_mr, e.spatial_mr, sizeof m.spatial_mr);
    memcpy(m.spatial_br, e.spatial_br, sizeof m.spatial_br);
    memcpy(m.temporal_mr, e.temporal_mr, sizeof m.temporal_mr);
    memcpy(m.temporal_br, e.temporal_br, sizeof m.temporal_br);
    m.bias_in = e.bias_in;
    m.bias_out = e.bias_out;
    // For other versions the description is cleared, so the member has no weight list and
    // unloading finds nothing to free there.
    if (s.version == 3)
        m.meta = s.meta;
    else
        memset(&m.meta, 0, sizeof m.meta);
    // Level 0 passes without a check. A range of 4 allows levels up to 3, so 4 gives the warning.
    // The level stays as configured and the load continues. Version 3 models report no range, so
    // any level above 0 is logged for them.
    if (m.level_2d && m.level_2d >= m.level_2d_range)
        KZ_ISP_LOG_WARN("[PIPE:%d] model:%s selected 2d level %d exceeds max level %d\n", static_cast<int>(pipe),
                        m.name, m.level_2d, m.level_2d_range ? m.level_2d_range - 1 : 0);
    if (m.level_3d && m.level_3d >= m.level_3d_range)
        KZ_ISP_LOG_WARN("[PIPE:%d] model:%s selected 3d level %d exceeds max level %d\n", static_cast<int>(pipe),
                        m.name, m.level_3d, m.level_3d_range ? m.level_3d_range - 1 : 0);
}

// Needs the file buffer, so it can be called just for the slot that read the file. A file without
// parameters, or parameters that are refused, leads to a warning and does not fail the load.
void handshakeParams(uint32_t pipe, const LoadSlot &s)
{
    const KZ_U8 *data = nullptr;
    KZ_U32 size = 0;
    if (KZ_AI_KIT_GetISPParams(s.file_buf, &data, &size) != 0 || !data || size == 0) {
        KZ_ISP_LOG_WARN("KZ_AI_KIT_GetISPParams fail model name:%s failed\n", s.name);
        return;
    }
    KZ_ISP_LOG_INFO("npu_model_param addr = %p, size = %d\n", static_cast<const void *>(data), static_cast<int>(size));
    uint32_t rc = kz_instract_deserialize_fbs_to_isp(pipe, data, size);
    if (rc != 0)
        KZ_ISP_LOG_WARN("model:%s isp params refused by the instruction database: 0x%x\n", s.name, rc);
}

// The entries of a group that the configuration took, in their order.
uint32_t acceptedEntries(const IspNpuModelTable *t, const IspNpuTableEntry *entries, uint32_t n, bool dummy,
                         IspNpuTableEntry *out)
{
    // The output array must have room for ISP_NPU_TABLE_ENTRY_MAX entries. The order matters
    // because the loader fills the members by position: skipping a different entry than the
    // configuration did would put a model under another member's path.
    uint32_t k = 0;
    for (uint32_t i = 0; i < n && i < ISP_NPU_TABLE_ENTRY_MAX; ++i) {
        const IspNpuTableEntry &e = entries[i];
        bool ok = e.hdr_mode == t->hdr_mode &&
                  (dummy ? e.member_type == ISP_NPU_ENTRY_DUMMY
                         : e.member_type == ISP_NPU_ENTRY_SDR || e.member_type == ISP_NPU_ENTRY_HDR);
        if (ok)
            out[k++] = e;
    }
    return k;
}

// Auto compression, handshake or merge of a group: 1 when the first member
// of the HCG list (else of the LCG list) has it.
int32_t firstHas(const IspNpuModelMember *hcg, uint32_t hcgNum, const IspNpuModelMember *lcg, uint32_t lcgNum,
                 uint8_t IspNpuModelMember::*field)
{
    // Looking at the first members is enough because the loader has already refused a group whose
    // models differ. Just the value 1 counts, so a compression mode of 2 or 3 gives 0.
    if (hcgNum && hcg[0].*field == 1)
        return 1;
    if (lcgNum && lcg[0].*field == 1)
        return 1;
    return 0;
}

void unloadGroup(AiKitContext *ctx, IspNpuModelMember *lists[2], uint32_t nums[2], char (*seen)[ISP_NPU_NAME_LEN],
                 int32_t &rc, uint32_t pipe)
{
    // The list of released paths spans both gain lists, since a file may be used in each of them.
    // Releasing the handles once per path keeps the kit from being asked to destroy the same
    // handle twice.
    uint32_t nSeen = 0;
    for (int l = 0; l < 2; ++l)
        for (uint32_t k = 0; k < nums[l] && k < ISP_NPU_GRP_MEMBER_MAX; ++k) {
            IspNpuModelMember &m = lists[l][k];
            bool shared = false;
            for (uint32_t j = 0; j < nSeen && !shared; ++j)
                shared = strncmp(seen[j], m.path, ISP_NPU_NAME_LEN) == 0;
            if (shared) {
                // Its handles went with the first member of the path; the
                // file buffer is held by the member that read the file,
                // which may come later in the walk than a sharer.
                fileBufFree(m.file_buf);
                // The pointers are cleared without being released, as they refer to objects that
                // were already destroyed. Leaving them in place would give the member dangling
                // handles.
                m.file_buf = nullptr;
                m.semantic_handle = nullptr;
                m.v3_handle = nullptr;
                m.meta.wbt_list = nullptr;
                continue;
            }
            // The path is noted before the unload, so a member that fails to unload is not tried
            // again through another member of the same path.
            if (nSeen < ISP_NPU_TABLE_ENTRY_MAX)
                copyName(seen[nSeen++], m.path);
            int32_t r = __isp_npu_model_mgr_member_unload(ctx, &m);
            // The first error is kept and the walk goes on, so one failure does not leave the
            // remaining models loaded. Later errors are not logged.
            if (r != 0 && rc == 0) {
                KZ_ISP_LOG_ERR("[PIPE:%d] model:%s unload failed!\n", static_cast<int>(pipe), m.name);
                rc = r;
            }
        }
}

} // namespace

namespace npu_model {

// Relaxed ordering is enough, since the number is just a count and does not announce that any
// other data is ready.
uint32_t fileBufsLive() { return __atomic_load_n(&g_fileBufs, __ATOMIC_RELAXED); }

// Takes buffers from __load_file, because each call with a buffer lowers the live count by one.
// Null is ignored and leaves the count alone.
void fileBufFree(uint8_t *buf)
{
    if (!buf)
        return;
    free(buf);
    __atomic_fetch_sub(&g_fileBufs, 1u, __ATOMIC_RELAXED);
}

// Takes over the metadata in every case: it is freed here when the allocation fails, and otherwise
// together with the list. The caller must not free it.
IspNpuWbtList *wbtListMake(InstractMetaInfo *meta)
{
    if (!meta)
        return nullptr;
    // Metadata that has a count but no entries is treated as empty, which keeps the copy loop from
    // reading through a null pointer.
    uint32_t n = meta->entries ? meta->count : 0;
    // The header and the entries share one allocation, with the entries directly behind the
    // header. One free therefore releases both.
    auto *b = static_cast<WbtBlock *>(calloc(1, sizeof(WbtBlock) + n * sizeof(IspNpuWbtEntry)));
    if (!b) {
        kz_instract_v2_mode_meta_data_free(meta);
        return nullptr;
    }
    b->meta = meta;
    auto *e = reinterpret_cast<IspNpuWbtEntry *>(b + 1);
    for (uint32_t u = 0; u < n; ++u) {
        e[u].index = meta->entries[u].index;
        // The names are borrowed from the metadata and not copied. The block keeps the metadata
        // for that reason, and the names are valid for as long as the list is.
        e[u].name = const_cast<char *>(meta->entries[u].name);
    }
    b->list.entries = n ? e : nullptr;
    b->list.count = n;
    return &b->list;
}

void wbtListFree(IspNpuWbtList *list)
{
    if (!list)
        return;
    // Goes back from the list to the block that contains it, which is correct just as long as the
    // list is the first member of the block. Lists must therefore come from wbtListMake.
    auto *b = reinterpret_cast<WbtBlock *>(list);
    kz_instract_v2_mode_meta_data_free(b->meta);
    free(b);
}

} // namespace npu_model

extern "C" {

// Returns the size and hands the buffer to the caller, who releases it with fileBufFree. On
// failure the result is -1 and the output pointer is null, provided that both arguments were
// given. Empty files fail, as do files whose size does not fit the 32-bit result.
int32_t __load_file(const char *path, uint8_t **buffer)
{
    if (!path) {
        KZ_ISP_LOG_ERR("s_file_name is null\n");
        return -1;
    }
    if (!buffer)
        return -1;
    *buffer = nullptr;
    char full[PATH_MAX];
    if (!kz_path(path, full, sizeof full)) {
        KZ_ISP_LOG_ERR("[%s]: load npu model file failed, please check the path\n", path);
        return -1;
    }
    FILE *f = fopen(full, "rb");
    long size = -1;
    if (f) {
        // The size is found by moving to the end of the file. If that fails, it keeps its starting
        // value of -1 and is refused with the empty files.
        if (fseek(f, 0, SEEK_END) == 0)
            size = ftell(f);
        fclose(f);
    }
    // An empty file is no model either.
    if (size <= 0 || size > INT32_MAX) {
        KZ_ISP_LOG_ERR("[%s]: load npu model file failed, please check the path\n", path);
        return -1;
    }
    auto *buf = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (!buf) {
        KZ_ISP_LOG_ERR("malloc file_buf failed.\n");
        return -1;
    }
    // Counted directly after the allocation because the failure paths below use fileBufFree, which
    // lowers the count again.
    __atomic_fetch_add(&g_fileBufs, 1u, __ATOMIC_RELAXED);
    f = fopen(full, "rb");
    if (!f) {
        KZ_ISP_LOG_ERR("open raw file failed. [%s]\n", path);
        fileBufFree(buf);
        return -1;
    }
    // At most the measured size: a file that grew since is cut there, one
    // that shrank is a failed read.
    size_t got = 0;
    const size_t want = static_cast<size_t>(size);
    while (got < want) {
        // Reads in pieces of at most 1024 bytes, the last one cut to the rest: 2500 bytes are read
        // as 1024, 1024 and 452. The limit keeps a file that has grown from writing past the
        // buffer.
        size_t chunk = want - got < 1024 ? want - got : 1024;
        // A short read is not an error by itself, and the loop continues from where it stopped.
        // Just a read of nothing ends it, and the comparison below then decides.
        size_t r = fread(buf + got, 1, chunk, f);
        if (r == 0)
            break;
        got += r;
    }
    fclose(f);
    if (got != want) {
        KZ_ISP_LOG_ERR("[%s]: load npu model file failed, please check the path\n", path);
        fileBufFree(buf);
        return -1;
    }
    KZ_ISP_LOG_INFO("[%s] is loading ... 0x%x bytes\n", path, static_cast<unsigned>(size));
    *buffer = buf;
    return static_cast<int32_t>(size);
}

int32_t __isp_npu_model_mgr_table_load_param(IspNpuModelMgrConfig *cfg, uint32_t pipe, uint32_t count,
                                             const IspNpuTableEntry *entries, IspNpuModelMember *lcg,
                                             IspNpuModelMember *hcg)
{
    // The lists may be null when the count is 0. Such a call loads nothing and succeeds, which a
    // table without dummy entries relies on.
    if (!checkPtr(cfg) || !checkPipe(pipe) || (count && (!checkPtr(entries) || !checkPtr(lcg) || !checkPtr(hcg))))
        return -1;
    if (count > ISP_NPU_TABLE_ENTRY_MAX) {
        KZ_ISP_LOG_ERR("[PIPE:%d] entry num:%u above %d\n", static_cast<int>(pipe), count, ISP_NPU_TABLE_ENTRY_MAX);
        return -1;
    }
    // The slots remember what each entry loaded during this pass. They start at zero, so an entry
    // without a file has null handles and zero settings.
    auto *slots = static_cast<LoadSlot *>(calloc(ISP_NPU_TABLE_ENTRY_MAX, sizeof(LoadSlot)));
    if (!slots) {
        KZ_ISP_LOG_ERR("[PIPE:%d] malloc tModelLoadInfoTable failed!\n", static_cast<int>(pipe));
        return -1;
    }
    uint32_t nLcg = 0, nHcg = 0;
    int32_t rc = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const IspNpuTableEntry &e = entries[i];
        LoadSlot &s = slots[i];
        copyName(s.path, e.path);
        copyName(s.name, e.name);
        bool fresh = false;
        const LoadSlot *earlier = nullptr;
        // Finds the first earlier entry with the same path, so a file named by three entries is
        // read once and its handle is used by all three.
        for (uint32_t j = 0; j < i && !earlier; ++j)
            if (strncmp(slots[j].path, s.path, ISP_NPU_NAME_LEN) == 0)
                earlier = &slots[j];
        if (earlier) {
            // The handles and the description are shared, but the file buffer is left out on
            // purpose so that it keeps one owner. The description is then renewed below with this
            // entry's own name, as the kit looks it up by name.
            s.semantic = earlier->semantic;
            s.v3 = earlier->v3;
            s.version = earlier->version;
            s.meta = earlier->meta;
            KZ_ISP_LOG_INFO("mode_version =%d, pro_handle = %p, handle =%p\n", static_cast<int>(s.version), s.v3,
                            s.semantic);
        } else if (s.path[0] == '\0') {
            KZ_ISP_LOG_INFO("model %s is unused!\n", s.name);
        } else {
            rc = openFile(cfg, pipe, s);
            if (rc != 0) {
                KZ_ISP_LOG_ERR("[PIPE:%d] model:%s load failed!\n", static_cast<int>(pipe), s.name);
                break;
            }
            fresh = true;
        }
        if (s.semantic || s.v3)
            describe(s);
        // Conversion gain modes 0 and 2 go to the LCG list and all others to the HCG list. Each
        // list fills in the order of the entries.
        bool toLcg = e.cg_mode == 0 || e.cg_mode == 2;
        uint32_t &n = toLcg ? nLcg : nHcg;
        if (n >= ISP_NPU_GRP_MEMBER_MAX) {
            KZ_ISP_LOG_ERR("[PIPE:%d] model:%s beyond the %d members of its list\n", static_cast<int>(pipe), s.name,
                           ISP_NPU_GRP_MEMBER_MAX);
            // Nothing holds the new file yet.
            if (fresh) {
                releaseHandles(cfg->kit_ctx, s.semantic, s.v3, s.meta.wbt_list);
                fileBufFree(s.file_buf);
            }
            rc = -1;
            break;
        }
        IspNpuModelMember &m = (toLcg ? lcg : hcg)[n++];
        fillMember(pipe, m, s, e);
        if (i > 0) {
            // Each entry is compared with the one before it, so passing every step means the whole
            // group agrees, across both lists. The member is filled before the test, so a model
            // that is refused here is already held by a member and can be released by the table's
            // unload.
            const LoadSlot &prev = slots[i - 1];
            if (s.fbcdc != prev.fbcdc) {
                KZ_ISP_LOG_ERR("[PIPE:%d] model:%s fbcdc format not compatible!\n", static_cast<int>(pipe), s.name);
                rc = -1;
            } else if (s.hsk != prev.hsk) {
                KZ_ISP_LOG_ERR("[PIPE:%d] model:%s hsk format not compatible!\n", static_cast<int>(pipe), s.name);
                rc = -1;
            } else if (s.merge != prev.merge) {
                KZ_ISP_LOG_ERR("[PIPE:%d] model:%s merge format not compatible!\n", static_cast<int>(pipe), s.name);
                rc = -1;
            }
            if (rc != 0)
                break;
        }
        // Just the first entry of a file passes its parameters on. Entries that share the file
        // would repeat the same data, and they have no file buffer to read it from.
        if (fresh && s.hsk == 1)
            handshakeParams(pipe, s);
    }
    // This frees the bookkeeping and not the models. Members that were filled before a failure
    // keep their handles and buffers, and unloading the table releases them.
    free(slots);
    return rc;
}

int32_t __isp_npu_model_mgr_table_load(IspNpuModelMgrConfig *cfg, uint32_t pipe, const IspNpuTableParam *param,
                                       IspNpuModelTable *t)
{
    if (!checkPtr(cfg) || !checkPtr(param) || !checkPtr(t) || !checkPipe(pipe))
        return -1;
    // A table moves from configured to loaded, and just at the very end of this function. After
    // any failure it is still marked as configured, even though some of its members may hold
    // models.
    if (t->state != ISP_NPU_TABLE_CONFIGURED) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model table need to be configured first!\n", static_cast<int>(pipe));
        return -1;
    }
    auto *entries = static_cast<IspNpuTableEntry *>(calloc(ISP_NPU_TABLE_ENTRY_MAX, sizeof(IspNpuTableEntry)));
    if (!entries) {
        KZ_ISP_LOG_ERR("[PIPE:%d] malloc tModelLoadInfoTable failed!\n", static_cast<int>(pipe));
        return -1;
    }
    uint32_t n = acceptedEntries(t, param->auto_entry, param->auto_num, false, entries);
    int32_t rc = __isp_npu_model_mgr_table_load_param(cfg, pipe, n, entries, t->auto_lcg, t->auto_hcg);
    // These checks come before the test of the load result, so a model of the wrong kind is
    // reported as such even when the load failed as well. They look at the first LCG member. Type
    // 17 needs a short frame, which a linear sensor mode does not call for, while type 4 uses just
    // the long one.
    if (t->auto_lcg_num) {
        const IspNpuModelMember &m = t->auto_lcg[0];
        if (ai_isp::linearMode(t->hdr_mode) && m.model_type == 17) {
            KZ_ISP_LOG_ERR("[PIPE:%d] sensor sdr mode user npu hdr model please check!\n", static_cast<int>(pipe));
            free(entries);
            return -1;
        }
        if ((t->hdr_mode == 2 || t->hdr_mode == 3) && m.model_type == 4) {
            KZ_ISP_LOG_ERR("[PIPE:%d] sensor hdr mode user npu sdr model please check!\n", static_cast<int>(pipe));
            free(entries);
            return -1;
        }
    }
    if (rc != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] load model failed!\n", static_cast<int>(pipe));
        free(entries);
        return rc;
    }
    const bool anyAuto = t->auto_lcg_num + t->auto_hcg_num > 0;
    // The value -1 stands for a group without automatic members. It skips the comparisons of
    // compression and handshake below, but the merge test at the end then refuses the table.
    int32_t autoFbc = -1, autoHsk = -1, autoMerge = -1;
    if (anyAuto) {
        autoFbc = firstHas(t->auto_hcg, t->auto_hcg_num, t->auto_lcg, t->auto_lcg_num, &IspNpuModelMember::fbcdc);
        autoHsk = firstHas(t->auto_hcg, t->auto_hcg_num, t->auto_lcg, t->auto_lcg_num, &IspNpuModelMember::hsk);
        autoMerge = firstHas(t->auto_hcg, t->auto_hcg_num, t->auto_lcg, t->auto_lcg_num, &IspNpuModelMember::merge);
    }
    // The array is used again for the dummy entries, which overwrite it from the start. The new
    // count keeps leftovers of the automatic group out of the load.
    n = acceptedEntries(t, param->dummy_entry, param->dummy_num, true, entries);
    rc = __isp_npu_model_mgr_table_load_param(cfg, pipe, n, entries, t->dummy_lcg, t->dummy_hcg);
    free(entries);
    if (rc != 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] load dummy model failed!\n", static_cast<int>(pipe));
        return rc;
    }
    if (t->dummy_num) {
        int32_t fbc, hsk;
        if (t->dummy_hcg_num && t->dummy_hcg[0].fbcdc == 1)
            fbc = 1;
        else
            fbc = t->dummy_lcg_num && t->dummy_lcg[0].fbcdc == 1 ? 1 : 0;
        if (t->dummy_hcg_num && t->dummy_hcg[0].hsk == 1)
            hsk = 1;
        else
            hsk = t->dummy_lcg_num && t->dummy_lcg[0].hsk == 1 ? 1 : 0;
        // The dummy models must match the automatic ones in compression and handshake. Both sides
        // are reduced to 0 or 1 by the same rule, the HCG list first and then the LCG list, so
        // modes other than 1 compare as 0.
        if (autoFbc >= 0 && fbc != autoFbc) {
            KZ_ISP_LOG_ERR("[PIPE:%d] model fbc mode not compatible!\n", static_cast<int>(pipe));
            return -1;
        }
        if (autoHsk >= 0 && hsk != autoHsk) {
            KZ_ISP_LOG_ERR("[PIPE:%d] model hsk mode not compatible!\n", static_cast<int>(pipe));
            return -1;
        }
    }
    // Reached with a negative value just when the table has no automatic members, so a table of
    // dummy models alone is not accepted.
    if (autoMerge < 0) {
        KZ_ISP_LOG_ERR("[PIPE:%d] model merge mode not compatible!\n", static_cast<int>(pipe));
        return -1;
    }
    t->state = ISP_NPU_TABLE_LOADED;
    return 0;
}

int32_t __isp_npu_model_mgr_member_unload(AiKitContext *ctx, IspNpuModelMember *m)
{
    if (!ctx || !m)
        return -1;
    // A member without a path never had a model opened for it. The handles go before the file
    // buffer below, since they were created from its contents.
    if (m->path[0] != '\0')
        releaseHandles(ctx, m->semantic_handle, m->v3_handle, m->meta.wbt_list);
    fileBufFree(m->file_buf);
    // Clearing the pointers makes a second unload of the same member harmless, as every release
    // step accepts null.
    m->file_buf = nullptr;
    m->semantic_handle = nullptr;
    m->v3_handle = nullptr;
    m->meta.wbt_list = nullptr;
    return 0;
}

int32_t __isp_npu_model_mgr_table_unload(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuModelTable *t)
{
    if (!checkPtr(cfg) || !checkPtr(t))
        return -1;
    auto *seen = static_cast<char(*)[ISP_NPU_NAME_LEN]>(calloc(ISP_NPU_TABLE_ENTRY_MAX, ISP_NPU_NAME_LEN));
    if (!seen) {
        KZ_ISP_LOG_ERR("[PIPE:%d] malloc tModelLoadInfoTable failed!\n", static_cast<int>(pipe));
        return -1;
    }
    // The kit context is needed to destroy the handles. Without it the call stops before any
    // member is touched, and the table keeps its state.
    if (!cfg->kit_ctx) {
        free(seen);
        KZ_ISP_LOG_ERR("[PIPE:%d] model:%s unload failed!\n", static_cast<int>(pipe),
                       t->auto_lcg_num ? t->auto_lcg[0].name : "");
        return -1;
    }
    int32_t rc = 0;
    IspNpuModelMember *autoLists[2] = {t->auto_lcg, t->auto_hcg};
    uint32_t autoNums[2] = {t->auto_lcg_num, t->auto_hcg_num};
    unloadGroup(cfg->kit_ctx, autoLists, autoNums, seen, rc, pipe);
    // The dummy group was loaded in a pass of its own, so a path that also appears in the
    // automatic group has a second handle there. Without clearing the list, that handle would be
    // taken for a shared one and not destroyed.
    memset(seen, 0, ISP_NPU_TABLE_ENTRY_MAX * ISP_NPU_NAME_LEN);
    IspNpuModelMember *dummyLists[2] = {t->dummy_lcg, t->dummy_hcg};
    uint32_t dummyNums[2] = {t->dummy_lcg_num, t->dummy_hcg_num};
    unloadGroup(cfg->kit_ctx, dummyLists, dummyNums, seen, rc, pipe);
    free(seen);
    // Both groups have been walked by now, even if a member failed. The table is marked as
    // unloaded just when every member succeeded.
    if (rc != 0)
        return rc;
    t->state = ISP_NPU_TABLE_UNLOADED;
    return 0;
}

int32_t __isp_npu_model_mgr_eis_member_load(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuSingleModel *m)
{
    if (!checkPtr(cfg) || !checkPtr(m) || !checkPipe(pipe))
        return -1;
    // An empty path is an error for a single model, whereas the table load accepts it as an unused
    // entry.
    if (m->path[0] == '\0') {
        KZ_ISP_LOG_ERR("model %s is unused!\n", m->name);
        return -1;
    }
    if (!readable(m->path)) {
        KZ_ISP_LOG_ERR("model %s is unaccessable!\n", m->path);
        return -1;
    }
    m->kind = 10;
    int32_t size = __load_file(m->path, &m->file_buf);
    if (size <= 0)
        return -1;
    m->file_size = static_cast<uint32_t>(size);
    m->version = static_cast<uint32_t>(kz_ai_kit_get_npu_model_version(m->file_buf, m->file_size));
    // Both kinds of handle go into the same field, so the stored version is what tells them apart
    // later, for example when the handle has to be destroyed.
    int32_t rc = m->version == 3 ? kz_ai_kit_create_handle(cfg->kit_ctx, &m->handle, m->file_buf, m->file_size)
                                 : kz_ai_kit_create_semantic_handle(cfg->kit_ctx, &m->handle, m->file_buf,
                                                                    m->file_size);
    if (rc != 0) {
        KZ_ISP_LOG_WARN("kz_ai_kit_create_semantic_handle eis model name:%s failed, retval:%d\n", m->name, rc);
        m->handle = nullptr;
        fileBufFree(m->file_buf);
        m->file_buf = nullptr;
        return -1;
    }
    KZ_ISP_LOG_INFO("kz_ai_kit_create_handle eis model handle:%p\n", m->handle);
    // Set as the last step, so a model in the loaded state has a valid handle and file buffer.
    m->state = ISP_NPU_TABLE_LOADED;
    return 0;
}

int32_t __isp_npu_model_mgr_pfr_member_load(IspNpuModelMgrConfig *cfg, uint32_t pipe, IspNpuSingleModel *m,
                                            IspNpuPfrModelParam *param)
{
    if (!checkPtr(cfg) || !checkPtr(m) || !checkPtr(param) || !checkPipe(pipe))
        return -1;
    if (m->path[0] == '\0') {
        KZ_ISP_LOG_ERR("model %s is unused!\n", m->name);
        return -1;
    }
    if (!readable(m->path)) {
        KZ_ISP_LOG_ERR("model %s is unaccessable!\n", m->path);
        return -1;
    }
    m->kind = 25;
    int32_t size = __load_file(m->path, &m->file_buf);
    if (size <= 0)
        return -1;
    m->file_size = static_cast<uint32_t>(size);
    // The version is fixed and not read from the file, in keeping with the semantic handle that is
    // created below without a choice.
    m->version = 2;
    KZ_ISP_LOG_INFO("kz_ai_kit_create_semantic_handle pfr model name:%s\n", m->name);
    int32_t rc = kz_ai_kit_create_semantic_handle(cfg->kit_ctx, &m->handle, m->file_buf, m->file_size);
    if (rc != 0) {
        KZ_ISP_LOG_WARN("kz_ai_kit_create_semantic_handle pfr model name:%s failed, retval:%d\n", m->name, rc);
        m->handle = nullptr;
        fileBufFree(m->file_buf);
        m->file_buf = nullptr;
        return -1;
    }
    KZ_ISP_LOG_INFO("kz_ai_kit_create_semantic_handle pfr model handle:%p\n", m->handle);
    // The shape information is optional. Without it the load still succeeds, and the sizes in the
    // caller's parameters stay as they were before the call.
    const KZ_AI_KIT_IO_Info *io = KZ_AI_KIT_GetIOInfo(m->handle);
    if (io) {
        if (io->pInputs && io->nInputSize) {
            const KZ_AI_KIT_IOMeta &in = io->pInputs[0];
            // The height is taken from dimension 1 and the width from dimension 2, so a shape of
            // 1, 1080, 1920, 4 gives 1920 by 1080. At least three dimensions are needed for that,
            // while the byte size is stored for any shape.
            if (in.pShape && in.nShapeSize >= 3) {
                param->in_width = static_cast<uint32_t>(in.pShape[2]);
                param->in_height = static_cast<uint32_t>(in.pShape[1]);
            }
            param->in_size = in.nSize;
        }
        if (io->pOutputs && io->nOutputSize) {
            const KZ_AI_KIT_IOMeta &out = io->pOutputs[0];
            if (out.pShape && out.nShapeSize >= 3) {
                param->out_width = static_cast<uint32_t>(out.pShape[2]);
                param->out_height = static_cast<uint32_t>(out.pShape[1]);
            }
            param->out_size = out.nSize;
        }
        // The model takes its dimensions from the input side. If the shape was too short to supply
        // them, these are the values the caller had in the parameters.
        m->width = param->in_width;
        m->height = param->in_height;
    }
    param->loaded = 1;
    m->state = ISP_NPU_TABLE_LOADED;
    return 0;
}

} // extern "C"
