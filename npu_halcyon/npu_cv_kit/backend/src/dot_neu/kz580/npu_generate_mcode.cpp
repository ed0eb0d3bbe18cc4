// Collection of the unit queues into the machine code, the model
// information and its JSON file, and the file helpers.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_generate_mcode.h"

namespace Tarnwick {

namespace {

const char *const kModule = "dot_neu/kz580/npu_generate_mcode";

// A borrowed look at one unit, the same for the three device types. The pointers belong to the
// device, and q_total is a copy, so a view should be taken after the commands are generated.
struct unit_view {
    const cmd_queue_t *queue;
    uint32_t q_total;
    FILE *dev_file;
};

// Ids 0 and 1 are potato, 2 is warp, 3 and 4 are dma. The static_cast is not checked, so these
// ranges must agree with what npu_get_eu_ptr returns. Any other id gives false and leaves v alone.
bool view_of(KZ_NPU &npu, uint8_t id, unit_view &v)
{
    if (id <= 1) {
        auto *d = static_cast<potato_dev_t *>(npu_get_eu_ptr(npu, id));
        v = unit_view{&d->cmd_queue, d->q_total, d->dev_file};
    } else if (id == 2) {
        auto *d = static_cast<warp_dev_t *>(npu_get_eu_ptr(npu, id));
        v = unit_view{&d->cmd_queue, d->q_total, d->dev_file};
    } else if (id <= 4) {
        auto *d = static_cast<dma_dev_t *>(npu_get_eu_ptr(npu, id));
        v = unit_view{&d->cmd_queue, d->q_total, d->dev_file};
    } else {
        return false;
    }
    return true;
}

// Low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// "fmt" of the arguments into at most 255 characters, or InvalidParamsError.
template <typename... Args> std::string bounded(const char *what, const char *fmt, Args... args)
{
    std::string s = string_format(fmt, args...);
    // 255 characters still pass; the message quotes only the first 40.
    if (s.size() > 255)
        throw_invalid_params(kModule, __LINE__, "npu_genrate_model_info",
                             "the %s \"%.40s...\" is longer than 255 characters", what, s.c_str());
    return s;
}

} // namespace

// Appends one unit's queue to the machine code and records where it went. *offset counts entries
// of 8 bytes, not bytes: units of 100 and 60 entries start at 0 and 100 and leave it at 160. A
// wrong id prints a message and changes nothing.
void npu_set_eu_info(KZ_NPU &npu, uint8_t id, uint32_t *offset, bool dump)
{
    unit_view v;
    if (!view_of(npu, id, v)) {
        std::printf("[%s]%s: EU_ID[%d] is Wrong\r\n", "Error", "npu_set_eu_info", id);
        return;
    }
    eu_info_t &info = npu.model_param.eu_info[id];
    const uint32_t base = *offset;
    // Keeps both the full length and the tail. They differ once the queue has been split by jumps,
    // since q_tail covers one segment only.
    info = eu_info_t{1, id, base, v.q_total, v.queue->q_tail};
    *offset += v.q_total;
    const size_t at = npu.mcode.size();
    npu.mcode.resize(at + static_cast<size_t>(v.q_total) * 8u);
    // Taken after the resize, which may move the buffer.
    uint8_t *p = npu.mcode.data() + at;
    // Relies on the vector holding at least q_total entries, which write_reg ensures by raising
    // both together.
    for (uint32_t i = 0; i < v.q_total; ++i, p += 8) {
        put32(p, v.queue->entries[i].cmd_l);
        put32(p + 4, v.queue->entries[i].value);
    }
    if (dump && v.dev_file) {
        std::fwrite(npu.mcode.data() + at, 1, static_cast<size_t>(v.q_total) * 8u, v.dev_file);
        std::fflush(v.dev_file);
    }
    // The recorded positions start out relative to the unit's own queue; adding base makes them
    // positions in the whole machine code. A second run over the same unit would add its base
    // again.
    if (npu.model_param.file_param.runtime_var)
        for (auto &kv : npu.cmd_positions[id]) {
            kv.second.first += base;
            kv.second.second += base;
        }
}

// Generates the commands for each job list that is given, then gathers the queues of the used
// units in id order. A null list is passed over. Failures leave by exception, so the return value
// is 0 whenever there is one.
int npu_generate_mcode(KZ_NPU &npu, const char *path, teng_job_cfg_t *dma_jobs, npu_wb_config_t *wb_jobs,
                       potato_cfg_t *potato_jobs, bool dump)
{
    FILE *f = nullptr;
    if (dump) {
        // Opened before any unit is given the file, so a failure here has nothing to undo.
        f = std::fopen(path, "wb+");
        if (!f) {
            std::printf("[%s]%s:  Open file %s failed\n\r\n", "Error", "npu_generate_mcode", path);
            throw_assertion(kModule, __LINE__, "npu_generate_mcode", "fp != NULL");
        }
        // All units share this one file; npu_set_eu_info appends to it unit by unit.
        for (uint8_t id = 0; id < EU_NUM_END; ++id)
            npu_set_dev_file(npu, id, f);
    }
    try {
        if (dma_jobs)
            npu_gen_teng_cmds(npu, dma_jobs);
        if (wb_jobs)
            npu_gen_wb_cmds(npu, wb_jobs);
        if (potato_jobs)
            npu_gen_potato_cmds(npu, potato_jobs);
        // One running offset across the units packs them without gaps, and an unused unit takes no
        // room.
        uint32_t offset = 0;
        for (uint8_t id = 0; id < EU_NUM_END; ++id)
            if (npu.eu_used[id])
                npu_set_eu_info(npu, id, &offset, dump);
        // From entries to bytes: 160 entries make 1280.
        npu.model_param.total_size = offset * 8u;
    } catch (...) {
        // The units must let go of the file before it is closed, or they would keep a dangling
        // pointer. The bare throw then passes on the same exception.
        if (f) {
            for (uint8_t id = 0; id < EU_NUM_END; ++id)
                npu_set_dev_file(npu, id, nullptr);
            std::fclose(f);
        }
        throw;
    }
    // The same release on the normal path; without a dump the units were never given a file here.
    if (f) {
        for (uint8_t id = 0; id < EU_NUM_END; ++id)
            npu_set_dev_file(npu, id, nullptr);
        std::fclose(f);
    }
    return 0;
}

// Sets the version and flags of the model information and, when write is set, stores it as JSON in
// dir. With write false the fields are still filled in, but no name is built and no file touched.
void npu_genrate_model_info(KZ_NPU &npu, const char *dir, const char *name, bool write)
{
    model_mcode_param_t &p = npu.model_param;
    p.majorV = 0;
    p.minorV = 6;
    p.stageV = 1;
    p.wait_dog_en = 1;
    // Set as soon as one interrupt has been counted.
    p.irq_sync = npu.intr_count != 0 ? 1 : 0;
    if (!write)
        return;
    // Both names are checked before anything is stored or opened, so a name that is too long
    // leaves mcode_name and the disk as they were.
    const std::string mcode_name = bounded("machine-code file name", "%s.mcode", name);
    const std::string path = bounded("model-information path", "%s/%s.json", dir, name);
    // Has to come before the JSON is built, as the text includes this name.
    p.mcode_name = mcode_name;
    FILE *f = std::fopen(path.c_str(), "w+");
    if (!f) {
        std::printf("[%s]%s:  Open file :%s failed\n\r\n", "Error", "npu_genrate_model_info", path.c_str());
        throw_assertion(kModule, __LINE__, "npu_genrate_model_info", "fp != NULL");
    }
    // The text is this function's to free; null means that building or printing failed and a
    // message is already out.
    char *text = gen_model_info_json(p);
    if (text) {
        std::fputs(text, f);
        std::free(text);
    }
    std::fclose(f);
}

// --- JSON text ------------------------------------------------------------------

namespace {

void gen_error(const char *what) { std::printf("[%s]%s: cJSON add %s error\r\n", "Error", "gen_model_info_json", what); }

// cJSON keeps numbers as doubles, so whole numbers are exact up to 2^53.
bool add_num(cJSON *o, const char *key, double v) { return cJSON_AddNumberToObject(o, key, v) != nullptr; }
bool add_bool(cJSON *o, const char *key, uint8_t v) { return cJSON_AddBoolToObject(o, key, v ? 1 : 0) != nullptr; }

// Adds the first `count` entries of a tensor list; false after its message.
bool add_tensors(cJSON *parent, const char *key, const std::vector<tensor_addr_t> &list, uint32_t count,
                 const char *array_what, const char *entry_what, bool ring)
{
    // Guards list[i] below: a count of 3 with two entries is refused. A list longer than its count
    // is written only up to the count.
    if (list.size() < count) {
        std::printf("[%s]%s: %s holds %u entries, fewer than its count %u\r\n", "Error", "gen_model_info_json", key,
                    static_cast<unsigned>(list.size()), static_cast<unsigned>(count));
        return false;
    }
    cJSON *arr = cJSON_AddArrayToObject(parent, key);
    if (!arr) {
        gen_error(array_what);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const tensor_addr_t &t = list[i];
        cJSON *e = cJSON_CreateObject();
        // Each step runs only if the ones before it succeeded. A ring entry carries just addr and
        // size, others also offset and name.
        bool ok = e && add_num(e, "addr", static_cast<double>(t.addr));
        if (ok && !ring)
            ok = add_num(e, "offset", static_cast<double>(t.offset));
        ok = ok && add_num(e, "size", static_cast<double>(t.size));
        if (ok && !ring)
            ok = cJSON_AddStringToObject(e, "name", t.name.c_str()) != nullptr;
        // The entry belongs to this loop until the array takes it, so a failed one is deleted
        // here; cJSON_Delete accepts null. The array already hangs on its parent and goes with the
        // root.
        if (!ok || !cJSON_AddItemToArray(arr, e)) {
            cJSON_Delete(e);
            gen_error(entry_what);
            return false;
        }
    }
    return true;
}

// Fills root in the order the keys appear in the text and stops at the first failure, after a
// message. Every object is attached to its parent as it is made, so the caller cleans up a partial
// tree by deleting root alone.
bool build_json(cJSON *root, const model_mcode_param_t &p)
{
    const model_file_param_t &fp = p.file_param;
    cJSON *ver = cJSON_AddObjectToObject(root, "version");
    if (!ver || !add_num(ver, "majorV", p.majorV) || !add_num(ver, "minorV", p.minorV) ||
        !add_num(ver, "stageV", p.stageV)) {
        gen_error(" model_version");
        return false;
    }
    cJSON *fo = cJSON_AddObjectToObject(root, "file_param");
    if (!fo || !add_num(fo, "model_ddr_base", static_cast<double>(fp.model_ddr_base)) ||
        !add_num(fo, "model_ocm_base", static_cast<double>(fp.model_ocm_base)) ||
        !add_num(fo, "iftr_num", fp.iftr_num) || !add_num(fo, "oftr_num", fp.oftr_num) ||
        !add_num(fo, "param_num", fp.param_num) || !add_num(fo, "ringbuffer_num", fp.ringbuffer_num) ||
        !add_num(fo, "potato_cfg_num", fp.potato_cfg_num) || !add_num(fo, "dma_cfg_num", fp.dma_cfg_num) ||
        !add_num(fo, "wb_cfg_num", fp.wb_cfg_num) || !add_bool(fo, "runtime_var", fp.runtime_var) ||
        !add_bool(fo, "cv_pre_process", fp.cv_pre_process) || !add_bool(fo, "cv_post_process", fp.cv_post_process) ||
        !add_num(fo, "virtual_npu_type", fp.virtual_npu_type) ||
        !cJSON_AddStringToObject(fo, "model_name", fp.model_name.c_str())) {
        gen_error("file_param");
        return false;
    }
    cJSON *last = cJSON_AddObjectToObject(fo, "last_cmd_info");
    if (!last || !add_num(last, "last_eu_id", fp.last_eu_id) || !add_num(last, "last_eu_task_id", fp.last_eu_task_id) ||
        !add_num(last, "last_eu_job_id", fp.last_eu_job_id)) {
        gen_error("params");
        return false;
    }
    // Only the low byte of ringbuffer_num counts entries: 0x103 means three, though the full
    // number is what was written above. parse_into uses the same mask, so both must change
    // together.
    if (!add_tensors(fo, "iftrs", fp.iftrs, fp.iftr_num, "iftr_array", "iftr", false) ||
        !add_tensors(fo, "oftrs", fp.oftrs, fp.oftr_num, "oftr_array", "oftr", false) ||
        !add_tensors(fo, "params", fp.params, fp.param_num, "params_array", "param", false) ||
        !add_tensors(fo, "ringbuffers", fp.ringbuffers, fp.ringbuffer_num & 0xffu, "ringbuffer_array", "ringbuffer",
                     true))
        return false;
    cJSON *mo = cJSON_AddObjectToObject(root, "mcode_param");
    if (!mo || !add_bool(mo, "wait_dog_en", p.wait_dog_en) || !add_bool(mo, "irq_sync", p.irq_sync) ||
        !add_bool(mo, "jump_en", p.jump_en) || !add_num(mo, "jump_queue_max_size", p.jump_queue_max_size) ||
        !add_num(mo, "total_size", p.total_size)) {
        gen_error("mcode_param");
        return false;
    }
    cJSON *eus = cJSON_AddArrayToObject(mo, "eu_info");
    if (!eus) {
        gen_error("eu_array");
        return false;
    }
    for (const eu_info_t &e : p.eu_info) {
        // Units not in use are left out. The array position therefore says nothing about the unit,
        // and the reader goes by id.
        if (!e.en)
            continue;
        cJSON *o = cJSON_CreateObject();
        if (!o || !add_bool(o, "en", e.en) || !add_num(o, "id", e.id) || !add_num(o, "offset", e.offset) ||
            !add_num(o, "real_size", e.real_size) || !add_num(o, "tail", e.tail) || !cJSON_AddItemToArray(eus, o)) {
            cJSON_Delete(o);
            gen_error("eu_info");
            return false;
        }
    }
    if (!cJSON_AddStringToObject(mo, "mcode_name", p.mcode_name.c_str())) {
        gen_error("mcode_param");
        return false;
    }
    return true;
}

} // namespace

// Returns a newly allocated text that the caller must free, or null after a message when the tree
// could not be built or printed.
char *gen_model_info_json(const model_mcode_param_t &param)
{
    cJSON *root = cJSON_CreateObject();
    if (!root) {
        gen_error(" model_version");
        return nullptr;
    }
    if (!build_json(root, param)) {
        cJSON_Delete(root);
        return nullptr;
    }
    char *text = cJSON_Print(root);
    if (!text)
        std::printf("[%s]%s: Failed to print model_version.\r\n", "Error", "gen_model_info_json");
    // The printed text does not point into the tree, so the tree can go in either case.
    cJSON_Delete(root);
    return text;
}

namespace {

// A reader that checks every value it takes; the first fault gives false
// after a message naming the key.
struct json_reader {
    // Returns false so that callers can report and leave in one statement.
    bool fail(const char *key, const char *why)
    {
        std::printf("[%s]%s: \"%s\" %s\r\n", "Error", "parse_model_info_json", key, why);
        return false;
    }

    // A missing key is no fault: out keeps its value. Otherwise the value must be whole and from 0
    // to max, so with 255 both 3.5 and 256 are refused. max must fit T, as the cast relies on it.
    template <class T> bool num(const cJSON *o, const char *key, T &out, double max)
    {
        const cJSON *it = cJSON_GetObjectItemCaseSensitive(o, key);
        if (!it)
            return true;
        if (!cJSON_IsNumber(it))
            return fail(key, "is not a number");
        const double v = it->valuedouble;
        // Checked before the cast, because converting a double that is out of range is undefined.
        // The negated comparison also catches NaN.
        if (!(v >= 0.0) || v > max || std::floor(v) != v)
            return fail(key, "is not a non-negative integer in its range");
        out = static_cast<T>(v);
        return true;
    }
    // The largest 64-bit value is no double: 18446744073709551615.0 rounds up to 2^64, so num
    // alone would let 2^64 through to the cast. The test here refuses it first.
    bool u64(const cJSON *o, const char *key, uint64_t &out)
    {
        const cJSON *it = cJSON_GetObjectItemCaseSensitive(o, key);
        if (it && cJSON_IsNumber(it) && it->valuedouble >= 18446744073709551616.0)
            return fail(key, "is not a non-negative integer in its range");
        return num(o, key, out, 18446744073709551615.0);
    }
    // Takes only JSON true or false; the number 1 is refused.
    bool flag(const cJSON *o, const char *key, uint8_t &out)
    {
        const cJSON *it = cJSON_GetObjectItemCaseSensitive(o, key);
        if (!it)
            return true;
        if (!cJSON_IsBool(it))
            return fail(key, "is not a boolean");
        out = cJSON_IsTrue(it) ? 1 : 0;
        return true;
    }
    bool str(const cJSON *o, const char *key, std::string &out)
    {
        const cJSON *it = cJSON_GetObjectItemCaseSensitive(o, key);
        if (!it)
            return true;
        if (!cJSON_IsString(it))
            return fail(key, "is not a string");
        // A copy, so it outlives the JSON tree.
        out = it->valuestring;
        return true;
    }
    // A missing object is accepted and gives null, which the caller has to test. The pointer
    // belongs to the tree.
    bool object(const cJSON *o, const char *key, const cJSON *&out)
    {
        out = cJSON_GetObjectItemCaseSensitive(o, key);
        if (out && !cJSON_IsObject(out))
            return fail(key, "is not an object");
        return true;
    }
    // Collects the entries aside and replaces out only once all are good. A missing key keeps the
    // old list, while an empty array clears it.
    bool tensors(const cJSON *o, const char *key, std::vector<tensor_addr_t> &out, bool ring)
    {
        const cJSON *arr = cJSON_GetObjectItemCaseSensitive(o, key);
        if (!arr)
            return true;
        if (!cJSON_IsArray(arr))
            return fail(key, "is not an array");
        std::vector<tensor_addr_t> list;
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, arr)
        {
            if (!cJSON_IsObject(e))
                return fail(key, "holds an entry that is not an object");
            tensor_addr_t t;
            if (!u64(e, "addr", t.addr) || !u64(e, "size", t.size))
                return false;
            // Ring entries are read for addr and size alone, the pair that add_tensors writes for
            // them.
            if (!ring && (!u64(e, "offset", t.offset) || !str(e, "name", t.name)))
                return false;
            list.push_back(t);
        }
        out = std::move(list);
        return true;
    }
};

// Lays the JSON values over what p already holds; absent keys keep theirs and unknown keys are
// ignored. A failure can leave p half changed, so the caller passes a copy.
bool parse_into(model_mcode_param_t &p, const cJSON *root)
{
    json_reader r;
    if (!cJSON_IsObject(root))
        return r.fail("(root)", "is not an object");
    const cJSON *ver = nullptr, *fo = nullptr, *mo = nullptr, *last = nullptr;
    if (!r.object(root, "version", ver) || !r.object(root, "file_param", fo) || !r.object(root, "mcode_param", mo))
        return false;
    if (ver && (!r.num(ver, "majorV", p.majorV, 255) || !r.num(ver, "minorV", p.minorV, 255) ||
                !r.num(ver, "stageV", p.stageV, 255)))
        return false;
    model_file_param_t &fp = p.file_param;
    const double u32max = 4294967295.0;
    if (fo) {
        if (!r.u64(fo, "model_ddr_base", fp.model_ddr_base) || !r.u64(fo, "model_ocm_base", fp.model_ocm_base) ||
            !r.num(fo, "iftr_num", fp.iftr_num, u32max) || !r.num(fo, "oftr_num", fp.oftr_num, u32max) ||
            !r.num(fo, "param_num", fp.param_num, u32max) || !r.num(fo, "ringbuffer_num", fp.ringbuffer_num, u32max) ||
            !r.num(fo, "potato_cfg_num", fp.potato_cfg_num, u32max) ||
            !r.num(fo, "dma_cfg_num", fp.dma_cfg_num, u32max) || !r.num(fo, "wb_cfg_num", fp.wb_cfg_num, u32max) ||
            !r.flag(fo, "runtime_var", fp.runtime_var) || !r.flag(fo, "cv_pre_process", fp.cv_pre_process) ||
            !r.flag(fo, "cv_post_process", fp.cv_post_process) ||
            !r.num(fo, "virtual_npu_type", fp.virtual_npu_type, 255) || !r.str(fo, "model_name", fp.model_name) ||
            !r.object(fo, "last_cmd_info", last) || !r.tensors(fo, "iftrs", fp.iftrs, false) ||
            !r.tensors(fo, "oftrs", fp.oftrs, false) || !r.tensors(fo, "params", fp.params, false) ||
            !r.tensors(fo, "ringbuffers", fp.ringbuffers, true))
            return false;
        if (last && (!r.num(last, "last_eu_id", fp.last_eu_id, 255) ||
                     !r.num(last, "last_eu_task_id", fp.last_eu_task_id, 255) ||
                     !r.num(last, "last_eu_job_id", fp.last_eu_job_id, 65535)))
            return false;
    }
    // Stands outside the block above because counts and lists can come from different places: the
    // text may raise iftr_num without giving iftrs, and the list kept from before must still be
    // long enough.
    if (fp.iftrs.size() < fp.iftr_num)
        return r.fail("iftrs", "holds fewer entries than iftr_num");
    if (fp.oftrs.size() < fp.oftr_num)
        return r.fail("oftrs", "holds fewer entries than oftr_num");
    if (fp.params.size() < fp.param_num)
        return r.fail("params", "holds fewer entries than param_num");
    // The same low-byte count that build_json uses.
    if (fp.ringbuffers.size() < (fp.ringbuffer_num & 0xffu))
        return r.fail("ringbuffers", "holds fewer entries than ringbuffer_num");
    if (!mo)
        return true;
    if (!r.flag(mo, "wait_dog_en", p.wait_dog_en) || !r.flag(mo, "irq_sync", p.irq_sync) ||
        !r.flag(mo, "jump_en", p.jump_en) || !r.num(mo, "jump_queue_max_size", p.jump_queue_max_size, u32max) ||
        !r.num(mo, "total_size", p.total_size, u32max) || !r.str(mo, "mcode_name", p.mcode_name))
        return false;
    const cJSON *eus = cJSON_GetObjectItemCaseSensitive(mo, "eu_info");
    if (!eus)
        return true;
    if (!cJSON_IsArray(eus))
        return r.fail("eu_info", "is not an array");
    const cJSON *e = nullptr;
    cJSON_ArrayForEach(e, eus)
    {
        if (!cJSON_IsObject(e))
            return r.fail("eu_info", "holds an entry that is not an object");
        // The id picks the slot, and num would accept its absence without a word, so it is asked
        // for here.
        if (!cJSON_GetObjectItemCaseSensitive(e, "id"))
            return r.fail("id", "is missing from an eu_info entry");
        eu_info_t info;
        uint8_t en = 1;
        // The limit of 4 is the highest id that view_of knows, and it bounds the index used below.
        if (!r.num(e, "id", info.id, 4) || !r.flag(e, "en", en) || !r.num(e, "offset", info.offset, u32max) ||
            !r.num(e, "real_size", info.real_size, u32max) || !r.num(e, "tail", info.tail, u32max))
            return false;
        // Being listed marks the unit as used, as build_json lists no others; the en key is
        // checked only for its type. Of two entries with the same id the later wins, and slots not
        // listed keep their content.
        info.en = 1;
        p.eu_info[info.id] = info;
    }
    return true;
}

} // namespace

// All or nothing: returns 0 with param updated, or -1 after a message with param untouched.
int parse_model_info_json(model_mcode_param_t &param, const char *text)
{
    if (!text) {
        std::printf("[%s]%s: Error before: %s\r\n", "Error", "parse_model_info_json", "(null)");
        return -1;
    }
    cJSON *root = cJSON_Parse(text);
    if (!root) {
        const char *at = cJSON_GetErrorPtr();
        // cJSON's error pointer points into the text, so at most 40 characters from there are
        // shown.
        std::printf("[%s]%s: Error before: %.40s\r\n", "Error", "parse_model_info_json", at ? at : "");
        return -1;
    }
    // Starting from a copy gives absent keys their present values and keeps param clear of a
    // half-finished parse.
    model_mcode_param_t filled = param;
    const bool ok = parse_into(filled, root);
    cJSON_Delete(root);
    if (!ok)
        return -1;
    param = std::move(filled);
    return 0;
}

// Reads the file and hands its text to parse_model_info_json. Any other form than JSON is refused
// with -1 before the file is opened, and every failure leaves param as it was.
int load_model_info(const char *path, bool json, model_mcode_param_t &param)
{
    if (!json) {
        std::printf("[%s]%s: %s: the model information is read only in its JSON form\r\n", "Error", "load_model_info",
                    path ? path : "(null)");
        return -1;
    }
    std::string text;
    if (read_text_file(path, text) != 0)
        return -1;
    return parse_model_info_json(param, text.c_str());
}

// --- File helpers ---------------------------------------------------------------

long get_file_size(const char *path)
{
    // A null path ends like a file that cannot be opened, with -1. ftell also reports its own
    // failure as -1, so one value covers all cases.
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    std::fclose(f);
    return size;
}

// Needs exactly length bytes: a shorter file gives -1, though the buffer may be partly filled by
// then. Of a longer file only the start is read. The buffer must have room for length bytes.
int read_file(const char *path, void *buffer, size_t length)
{
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "Open %s Failed.\n", path ? path : "(null)");
        return -1;
    }
    const size_t got = std::fread(buffer, 1, length, f);
    // fclose stands first so that the file is closed even after a short read.
    if (std::fclose(f) != 0 || got != length) {
        std::fprintf(stderr, "Close %s Failed.\n", path);
        return -1;
    }
    std::fprintf(stderr, "Read %s Success, Size:%u\n", path, static_cast<unsigned>(length));
    return 0;
}

// Creates the file or empties an existing one, so a failed write does not bring the old content
// back.
int write_file(const char *path, const void *data, size_t length)
{
    FILE *f = path ? std::fopen(path, "wb+") : nullptr;
    if (!f) {
        std::fprintf(stderr, "Open %s Failed.\n", path ? path : "(null)");
        return -1;
    }
    const size_t put = std::fwrite(data, 1, length, f);
    // Buffered bytes may reach the disk only on closing, so the result of fclose counts as much as
    // the number written.
    if (std::fclose(f) != 0 || put != length) {
        std::fprintf(stderr, "Close %s Failed.\n", path);
        return -1;
    }
    std::fprintf(stderr, "Write %s Success, Size:%u\n", path, static_cast<unsigned>(length));
    return 0;
}

// Reads the whole file in blocks of up to 4096 bytes, so its size need not be known beforehand. An
// empty file gives an empty text and 0.
int read_text_file(const char *path, std::string &text)
{
    FILE *f = path ? std::fopen(path, "r") : nullptr;
    if (!f) {
        std::fprintf(stderr, "Open %s Failed.\n", path ? path : "(null)");
        return -1;
    }
    // Cleared only once the file is open; a path that fails to open leaves text alone.
    text.clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "Close %s Failed.\n", path);
        return -1;
    }
    std::fprintf(stderr, "Read %s Success\n", path);
    return 0;
}

// Returns a pointer into path, valid only as long as path is. "a/b.c" gives "b.c", a name without
// a slash comes back whole, and "a/" gives an empty string. Null gives null after a message.
const char *path_basename(const char *path)
{
    if (!path) {
        std::fprintf(stderr, "the path name is null\n");
        return nullptr;
    }
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace Tarnwick
