// Records of the image-quality validators' range tables for the tests:
// the field elements of a table with their dims, and a record every row of
// a table accepts (each element at its lower bound, each group count at its
// room, the rules' own fields made to pass), stored on a configured pipe.
#pragma once

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "kz_isp_iq.h"
#include "kz_isp_iq_rows.h"
#include "kz_isp_pdb.h"

namespace iqtest {

// A field element of a table with the dims it sits in.
struct Leaf {
    const IqRow *row;
    std::vector<IqDim> dims; // enclosing loops, then the row's own
    std::vector<uint32_t> strides;
    std::string module;
    IqWhen when; // the row's, or the enclosing loops' where the row says always
};

inline void collect(const IqTable &t, const std::string &mod, size_t from, size_t to, std::vector<IqDim> loops,
                    std::vector<Leaf> *out, IqWhen outer = IQ_ALWAYS)
{
    for (size_t r = from; r < to;) {
        const IqRow &row = t.rows[r];
        if (row.kind == IQ_LOOP) {
            std::vector<IqDim> inner = loops;
            for (unsigned d = 0; d < row.ndims; ++d)
                inner.push_back(row.dim[d]);
            collect(t, mod, r + 1, r + 1 + row.span, inner, out, row.when == IQ_ALWAYS ? outer : row.when);
            r += 1 + row.span;
            continue;
        }
        if (row.kind == IQ_FIELD) {
            Leaf l{&row, loops, {}, mod, row.when == IQ_ALWAYS ? outer : row.when};
            for (size_t k = 0; k < loops.size(); ++k)
                l.strides.push_back(row.ls[k]);
            for (unsigned d = 0; d < row.ndims; ++d) {
                l.dims.push_back(row.dim[d]);
                l.strides.push_back(row.dim[d].stride);
            }
            out->push_back(l);
        }
        ++r;
    }
}

// Every index tuple of a leaf (all, or the first and last of each dim).
inline void tuples(const Leaf &l, bool all, std::vector<std::vector<uint32_t>> *out)
{
    std::vector<uint32_t> idx(l.dims.size(), 0);
    std::function<void(size_t)> rec = [&](size_t d) {
        if (d == l.dims.size()) {
            out->push_back(idx);
            return;
        }
        const uint32_t n = l.dims[d].count;
        for (uint32_t i = 0; i < n; ++i) {
            if (!all && i != 0 && i != n - 1)
                continue;
            idx[d] = i;
            rec(d + 1);
        }
    };
    rec(0);
}

inline uint32_t offsetOf(const Leaf &l, const std::vector<uint32_t> &idx)
{
    uint32_t off = l.row->off;
    for (size_t k = 0; k < idx.size(); ++k)
        off += idx[k] * l.strides[k];
    return off;
}

inline std::string nameOf(const Leaf &l, const std::vector<uint32_t> &idx)
{
    char buf[200];
    uint32_t v[6] = {};
    for (size_t k = 0; k < idx.size() && k < 6; ++k)
        v[k] = idx[k];
    snprintf(buf, sizeof buf, l.row->name, v[0], v[1], v[2], v[3], v[4], v[5]);
    return buf;
}

inline int64_t typeMin(IqType t)
{
    switch (t) {
    case IQ_S8: return -128;
    case IQ_S16: return -32768;
    case IQ_S32: return -2147483648LL;
    default: return 0;
    }
}
inline int64_t typeMax(IqType t)
{
    switch (t) {
    case IQ_U8: return 255;
    case IQ_S8: return 127;
    case IQ_U16: return 65535;
    case IQ_S16: return 32767;
    case IQ_U32: return 4294967295LL;
    default: return 2147483647LL;
    }
}

// A record every row accepts: each element at its lower bound, every
// group count at its room, the rules' own fields made to pass.
inline std::vector<uint8_t> acceptedRecord(const IqTable &t, const std::vector<Leaf> &leaves, const std::string &mod,
                                           uint32_t pipe)
{
    std::vector<uint8_t> rec(t.size, 0);
    for (const Leaf &l : leaves) {
        std::vector<std::vector<uint32_t>> all;
        tuples(l, true, &all);
        for (const auto &idx : all)
            kz_isp_iq_write(rec.data(), offsetOf(l, idx), l.row->type, l.row->lo);
    }
    for (const Leaf &l : leaves)
        for (size_t d = 0; d < l.dims.size(); ++d)
            if (l.dims[d].countOff >= 0)
                for (uint32_t k = 0; k < (l.dims[d].countLs ? 16u : 1u); ++k)
                    kz_isp_iq_write(rec.data(), static_cast<uint32_t>(l.dims[d].countOff) + k * l.dims[d].countLs,
                                    l.dims[d].countType, l.dims[d].count);
    if (mod == "demosaic")
        for (int i = 0; i < 8; ++i)
            kz_isp_iq_write(rec.data(), 2 + 2 * i, IQ_U16, 100 * i + 1);
    if (mod == "csc0")
        rec[18] = 32;
    if (mod == "csc1")
        rec[0] = rec[1] = 1;
    if (mod == "pfr") {
        ClcStoredParam *clc = nullptr; // colour correction on under the removal
        if (kz_isp_pdb_get_clc_inner(pipe, &clc) == 0 && clc)
            clc->nClcEn = 1;
        strcpy(reinterpret_cast<char *>(&rec[236]), "wbt.bin");
        strcpy(reinterpret_cast<char *>(&rec[492]), "pfr.bin");
    }
    if (mod == "eis") {
        strcpy(reinterpret_cast<char *>(&rec[4]), "wbt.bin");
        strcpy(reinterpret_cast<char *>(&rec[260]), "eis.bin");
    }
    if (mod == "af_stat") {
        kz_isp_iq_write(rec.data(), 4, IQ_U16, 4095);  // Bayer2Y sum
        kz_isp_iq_write(rec.data(), 80, IQ_U16, 4095); // weight sum
        kz_isp_iq_write(rec.data(), 160, IQ_U16, 24);  // region width
        KZ_ISP_IQ_AF_IIR_REF_LIST_T iir{};
        iir.nAfStatVIirRefNum = iir.nAfStatH1IirRefNum = iir.nAfStatH2IirRefNum = 1;
        kz_isp_pdb_set_af_iir_ref_list(pipe, &iir);
    }
    if (t.refOff >= 0)
        rec[static_cast<size_t>(t.refOff)] = 1;
    return rec;
}

// The table of a validator's module name ("dpc"), or null.
inline const IqTable *tableOf(const std::string &mod)
{
    size_t n = 0;
    const IqTableRef *t = kz_isp_iq_tables(&n);
    for (size_t i = 0; i < n; ++i)
        if (mod == t[i].module)
            return t[i].table;
    return nullptr;
}

// An accepted record of a module on `pipe`.
inline std::vector<uint8_t> acceptedRecord(const std::string &mod, uint32_t pipe)
{
    const IqTable *t = tableOf(mod);
    if (!t)
        return {};
    std::vector<Leaf> leaves;
    collect(*t, mod, 0, t->nrows, {}, &leaves);
    return acceptedRecord(*t, leaves, mod, pipe);
}

} // namespace iqtest
