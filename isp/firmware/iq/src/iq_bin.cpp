// The IQ bin module registry and the IQ bin reader: a file read whole, its
// header and module table walked inside the bytes read, each registered
// module's payload handed to its validator as a private copy.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "kz_isp_comm.h"
#include "kz_isp_iq.h"
#include "kz_isp_pdb.h"

namespace {

// Guards g_reg. The parse holds it from start to end, validators included, and std::mutex is not
// recursive, so a validator must not register, unregister, take a snapshot or start another parse
// on the same thread.
std::mutex g_regLock;

// The ids are fixed and only size and callback change at run time. The order is not numeric
// (0x101F sits at index 23, before 0x101B at 24), so an index cannot be computed from an id.
IqBinRegEntry g_reg[IQ_BIN_REG_NUM] = {
    {0x1001, 0, nullptr}, {0x1002, 0, nullptr}, {0x1003, 0, nullptr}, {0x1004, 0, nullptr}, {0x1005, 0, nullptr},
    {0x1006, 0, nullptr}, {0x1007, 0, nullptr}, {0x1008, 0, nullptr}, {0x1009, 0, nullptr}, {0x100A, 0, nullptr},
    {0x100B, 0, nullptr}, {0x100C, 0, nullptr}, {0x100D, 0, nullptr}, {0x100E, 0, nullptr}, {0x100F, 0, nullptr},
    {0x1010, 0, nullptr}, {0x1011, 0, nullptr}, {0x1012, 0, nullptr}, {0x1013, 0, nullptr}, {0x1014, 0, nullptr},
    {0x1015, 0, nullptr}, {0x1016, 0, nullptr}, {0x1017, 0, nullptr}, {0x101F, 0, nullptr}, {0x101B, 0, nullptr},
    {0x101D, 0, nullptr}, {0x101C, 0, nullptr}, {0x101E, 0, nullptr}, {0x1022, 0, nullptr}, {0x1018, 0, nullptr},
    {0x1019, 0, nullptr}, {0x101A, 0, nullptr},
};

const struct {
    uint32_t id;
    const char *name;
} kNames[] = {
    {0x1001, "IQ_SBL"},     {0x1002, "IQ_FPN"},          {0x1003, "IQ_DARK_SHADING"}, {0x1004, "IQ_GBL"},
    {0x1005, "IQ_DPC"},     {0x1006, "IQ_RLTM"},         {0x1007, "IQ_CAC"},          {0x1008, "IQ_DEHAZE"},
    {0x1009, "IQ_LSC"},     {0x100A, "IQ_DEMOSAIC"},     {0x100B, "IQ_CSC0"},         {0x100C, "IQ_CSC1"},
    {0x100D, "IQ_CLC"},     {0x100E, "IQ_GAMMA"},        {0x100F, "IQ_LUMA_NR"},      {0x1010, "IQ_CHROMA_NR"},
    {0x1011, "IQ_YCRT"},    {0x1012, "IQ_CSET"},         {0x1013, "IQ_SHARPEN"},      {0x1014, "IQ_YCPROC"},
    {0x1015, "IQ_NPU"},     {0x1016, "IQ_WNR"},          {0x1017, "IQ_WBC"},          {0x1018, "IQ_AE"},
    {0x1019, "IQ_AF"},      {0x101A, "IQ_AWB"},          {0x101B, "IQ_AE_STAT"},      {0x101C, "IQ_AWB_STAT"},
    {0x101D, "IQ_AF_STAT"}, {0x101E, "AF_IIR_REF_LIST"}, {0x101F, "IQ_EIS"},          {0x1021, "IQ_CAF"},
    {0x1022, "IQ_PFR"},
};

// Searches linearly because the table is unsorted; -1 means the id has no entry. Callers hold
// g_regLock.
int entryOf(uint32_t id)
{
    for (uint32_t i = 0; i < IQ_BIN_REG_NUM; ++i)
        if (g_reg[i].nModuleId == id)
            return static_cast<int>(i);
    return -1;
}

// Assembles a little-endian word byte by byte, so p needs no alignment: 01 10 00 00 gives 0x1001.
// The top byte is made unsigned before its shift, since 0x80 or more shifted by 24 does not fit an
// int.
uint32_t word(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

int32_t parseError(int32_t code)
{
    kz_isp_print(3, "[E][%32s][%4d]: parse bindata error! errno(0x%x)\n", "kz_isp_iq_bin_parse_bindata", __LINE__,
                 static_cast<unsigned>(code));
    return code;
}

// One record to its validator, as a zeroed private copy of the payload.
void _iq_bin_cfg_param(uint32_t pipe, const IqBinRegEntry &e, const uint8_t *payload)
{
    // The caller has already matched the payload length to e.nSize, so the memcpy stays inside the
    // file's bytes. A size of 0 still asks for one byte, because calloc may return null for zero
    // bytes and that would look like a failed allocation.
    uint8_t *copy = static_cast<uint8_t *>(calloc(1, e.nSize ? e.nSize : 1));
    if (!copy) {
        KZ_ISP_LOG_ERR("malloc alloc fail!\n");
        return;
    }
    memcpy(copy, payload, e.nSize);
    // A database record is validated and stored under the pipe's lock, so a
    // frame step never sees half of it.
    const bool held = kz_isp_iq_module_in_pdb(e.nModuleId) != 0;
    if (held)
        kz_isp_pdb_lock(pipe);
    // A refusal is only logged and not passed back, so the parse moves on to the next module and
    // can still return 0.
    const uint32_t r = e.pFuncCb(pipe, copy);
    if (held)
        kz_isp_pdb_unlock(pipe);
    if (r != 0)
        KZ_ISP_LOG_ERR("config mod IQ param fail ret = %#x!\n", r);
    // The copy ends with the call, so a validator has to store whatever it wants to keep.
    free(copy);
}

} // namespace

extern "C" {

// Unknown ids give a string rather than null, so log calls can pass the result straight to %s.
// Having a name does not make an id registrable: 0x1021 is named here but has no entry in g_reg.
const char *kz_isp_iq_bin_get_module_name(uint32_t id)
{
    for (const auto &n : kNames)
        if (n.id == id)
            return n.name;
    return "INVALID";
}

int32_t kz_isp_iq_bin_register(uint32_t id, uint32_t size, IqBinCfgFn fn)
{
    if (!fn) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return IQ_BIN_ERR_HANDLE;
    }
    // This range is wider than the table: 0x1000, 0x1020, 0x1021 and 0x1023 pass it and are then
    // refused with IQ_BIN_ERR_NO_MODULE.
    if (id < 0x1000 || id > 0x1023) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(id),
                       4096, 4131);
        return IQ_BIN_ERR_RANGE;
    }
    std::lock_guard<std::mutex> g(g_regLock);
    const int i = entryOf(id);
    if (i < 0) {
        KZ_ISP_LOG_ERR("The module id = %#x, mod name : %s not exist\n", id, kz_isp_iq_bin_get_module_name(id));
        return IQ_BIN_ERR_NO_MODULE;
    }
    // Registering an id again simply replaces its size and validator.
    g_reg[i].nSize = size;
    g_reg[i].pFuncCb = fn;
    return 0;
}

int32_t kz_isp_iq_bin_unregister(uint32_t id)
{
    if (id < 0x1000 || id > 0x1023) {
        KZ_ISP_LOG_ERR("[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", static_cast<int>(id),
                       4096, 4131);
        return IQ_BIN_ERR_RANGE;
    }
    std::lock_guard<std::mutex> g(g_regLock);
    const int i = entryOf(id);
    if (i < 0) {
        KZ_ISP_LOG_ERR("The module id = %#x, mod name : %s not exist\n", id, kz_isp_iq_bin_get_module_name(id));
        return IQ_BIN_ERR_NO_MODULE;
    }
    // With the size back at 0, a later payload that has any bytes is skipped by the parse's size
    // comparison, before the null callback is looked at.
    g_reg[i].nSize = 0;
    g_reg[i].pFuncCb = nullptr;
    return 0;
}

// Hands out a snapshot taken under the lock; later registrations do not show in it. The caller's
// array must have room for all IQ_BIN_REG_NUM entries.
void kz_isp_iq_bin_registry(IqBinRegEntry out[IQ_BIN_REG_NUM])
{
    std::lock_guard<std::mutex> g(g_regLock);
    memcpy(out, g_reg, sizeof g_reg);
}

// Two kinds of failure are kept apart. A bad header or a block reaching past the end stops the
// parse at once, and modules handled before it stay applied. A wrong sync word, a size mismatch,
// an unregistered module or a validator's refusal affects that module alone and leaves the result
// at 0.
int32_t kz_isp_iq_bin_parse_bindata(uint32_t pipe, const uint8_t *data, size_t len)
{
    std::lock_guard<std::mutex> g(g_regLock);
    // A file shorter than the header is refused before anything is read.
    if (!data || len < IQ_BIN_HEADER_SIZE) {
        KZ_ISP_LOG_ERR("file header data struct not match!\n");
        return parseError(IQ_BIN_ERR_HEADER);
    }
    uint8_t *hdr = static_cast<uint8_t *>(malloc(IQ_BIN_HEADER_SIZE));
    if (!hdr) {
        KZ_ISP_LOG_ERR("malloc alloc fail!\n");
        return parseError(IQ_BIN_ERR_MALLOC);
    }
    memcpy(hdr, data, IQ_BIN_HEADER_SIZE);
    const uint32_t headerSize = word(hdr + offsetof(IqBinHeader, nHeaderSize));
    const uint32_t count = word(hdr + offsetof(IqBinHeader, nModuleNum));
    // A count above the 78 entries the header holds is refused likewise.
    if (headerSize != IQ_BIN_HEADER_SIZE || count > IQ_BIN_MAX_MODULES) {
        KZ_ISP_LOG_ERR("file header data struct not match!\n");
        free(hdr);
        return parseError(IQ_BIN_ERR_HEADER);
    }
    int32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Each table entry takes 8 bytes, of which the first word is the block's offset from the
        // start of the file.
        const uint32_t off = word(hdr + offsetof(IqBinHeader, tModule) + 8 * i);
        // The offset is compared with len first, because len - off is unsigned and would wrap to a
        // huge value for an offset past the end.
        if (off > len || len - off < IQ_BIN_BLOCK_SIZE) {
            KZ_ISP_LOG_ERR("The module offset position exceeds the total length of the file!\n");
            free(hdr);
            return parseError(IQ_BIN_ERR_BEYOND);
        }
        const uint8_t *blk = data + off;
        const uint32_t sync = word(blk), id = word(blk + 4), size = word(blk + 8);
        if (sync != IQ_BIN_SYNC) {
            KZ_ISP_LOG_ERR("file header sync code not match. module id = %#x, mod name : %s\n", id,
                           kz_isp_iq_bin_get_module_name(id));
            continue;
        }
        // What remains after the block header is compared with size, instead of adding size to the
        // offset, where a size near 0xFFFFFFFF could wrap and pass.
        if (size > len - off - IQ_BIN_BLOCK_SIZE) {
            KZ_ISP_LOG_ERR("The module offset position exceeds the total length of the file!\n");
            free(hdr);
            return parseError(IQ_BIN_ERR_BEYOND);
        }
        const int e = entryOf(id);
        // An id outside 0x1001 to 0x1022 is remembered in kept and becomes the result after the
        // remaining modules have been handled. An id inside the range but without an entry, such
        // as 0x1020, is only logged and skipped.
        if (id < 0x1001 || id > 0x1022 || e < 0) {
            if (id < 0x1001 || id > 0x1022)
                kept = IQ_BIN_ERR_NO_MODULE;
            KZ_ISP_LOG_ERR("The module id = %#x, mod name : %s not exist\n", id, kz_isp_iq_bin_get_module_name(id));
            continue;
        }
        const IqBinRegEntry &ent = g_reg[e];
        if (size != ent.nSize) {
            KZ_ISP_LOG_INFO("The module id=%#x , mod name : %s struct size (bin %d-- so %d)not macth\n", id,
                            kz_isp_iq_bin_get_module_name(id), static_cast<int>(size), static_cast<int>(ent.nSize));
            continue;
        }
        if (!ent.pFuncCb) {
            KZ_ISP_LOG_INFO("mod id = 0x%x, mod name : %s is exist, but not register!\n", id,
                            kz_isp_iq_bin_get_module_name(id));
            continue;
        }
        KZ_ISP_LOG_INFO("module id = %#x , idx=%d, size = %d, pFuncCb = 0x%x, pDataAddr = %p \n", id, e,
                        static_cast<int>(size), static_cast<unsigned>(reinterpret_cast<uintptr_t>(ent.pFuncCb)),
                        static_cast<const void *>(blk + IQ_BIN_BLOCK_SIZE));
        _iq_bin_cfg_param(pipe, ent, blk + IQ_BIN_BLOCK_SIZE);
    }
    free(hdr);
    if (kept != 0)
        return parseError(kept);
    return 0;
}

int32_t kz_isp_iq_bin_load_binfile(uint32_t pipe, const char *path)
{
    if (!path) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return IQ_BIN_ERR_HANDLE;
    }
    char real[4096];
    if (!kz_path(path, real, sizeof real) || access(real, F_OK) != 0) {
        KZ_ISP_LOG_ERR("bin file not exist!\n");
        return IQ_BIN_ERR_NOT_EXIST;
    }
    if (access(real, R_OK) != 0) {
        KZ_ISP_LOG_ERR("bin file not read permission!\n");
        return IQ_BIN_ERR_NO_READ;
    }
    FILE *f = fopen(real, "r");
    if (!f) {
        KZ_ISP_LOG_ERR("bin file open error\n");
        return IQ_BIN_ERR_NO_READ;
    }
    // A failed seek or ftell leaves end negative, which gives len 0 like an empty file. Nothing is
    // then read, and the result is IQ_BIN_ERR_READ.
    long end = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        end = ftell(f);
    fseek(f, 0, SEEK_SET);
    const size_t len = end > 0 ? static_cast<size_t>(end) : 0;
    uint8_t *buf = static_cast<uint8_t *>(calloc(1, len ? len : 1));
    if (!buf) {
        KZ_ISP_LOG_ERR("malloc alloc fail!\n");
        fclose(f);
        return IQ_BIN_ERR_MALLOC;
    }
    const size_t got = len ? fread(buf, 1, len, f) : 0;
    int32_t r;
    if (got < 1) {
        KZ_ISP_LOG_ERR("bin file read error\n");
        r = IQ_BIN_ERR_READ;
    } else {
        // The parse gets the count of bytes really read, not the size measured, so after a short
        // read its bounds checks cover only filled bytes.
        r = kz_isp_iq_bin_parse_bindata(pipe, buf, got);
    }
    free(buf);
    fclose(f);
    return r;
}

} // extern "C"
