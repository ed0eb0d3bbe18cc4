// The walk over a validator's range table and the common steps of every
// validator.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iq_internal.h"
#include "kz_isp_vin.h"

extern "C" {

unsigned kz_isp_iq_type_size(IqType t)
{
    switch (t) {
    case IQ_U8:
    case IQ_S8: return 1;
    case IQ_U16:
    case IQ_S16: return 2;
    default: return 4;
    }
}

// Does no bounds check of its own, so callers compare off with the record size first. The 64-bit
// result holds both the full unsigned and the full signed 32-bit range; the bytes FF FF read as
// 65535 for IQ_U16 and as -1 for IQ_S16.
int64_t kz_isp_iq_read(const uint8_t *rec, uint32_t off, IqType t)
{
    const uint8_t *p = rec + off;
    switch (t) {
    case IQ_U8: return p[0];
    case IQ_S8: return static_cast<int8_t>(p[0]);
    case IQ_U16: return static_cast<uint16_t>(p[0] | p[1] << 8);
    case IQ_S16: return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    case IQ_U32: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    case IQ_S32: return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
    return 0;
}

// Keeps the low bytes of v without a range check: -2 written as IQ_S16 stores FE FF.
void kz_isp_iq_write(uint8_t *rec, uint32_t off, IqType t, int64_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (unsigned k = 0; k < kz_isp_iq_type_size(t); ++k)
        rec[off + k] = static_cast<uint8_t>(u >> (8 * k));
}

// A message longer than the buffer is cut, not dropped. The context must not be null, but its
// table may be, and the function name is then empty.
void kz_isp_iq_log(int level, const IqCtx *ctx, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    const char *tag = level == 3 ? "E" : level == 4 ? "W" : level == 6 ? "I" : "D";
    kz_isp_print(static_cast<uint32_t>(level), "[%s][%32s][%4d]: %s", tag, ctx->table ? ctx->table->fn : "", ctx->line,
                 text);
}

} // extern "C"

namespace kziq {
namespace {

// A table without a mode offset reads that mode as 0, so its IQ_MANUAL rows apply and its IQ_AUTO
// rows do not. A mode byte of 2 matches neither kind. The row's own condition runs only once the
// mode test has passed.
bool applies(const IqCtx &c, const IqRow &row)
{
    const IqTable &t = *c.table;
    const int64_t autoMode = t.autoOff >= 0 ? kz_isp_iq_read(c.rec, static_cast<uint32_t>(t.autoOff), IQ_U8) : 0;
    const int64_t refMode = t.refOff >= 0 ? kz_isp_iq_read(c.rec, static_cast<uint32_t>(t.refOff), IQ_U8) : 0;
    bool on = true;
    switch (row.when) {
    case IQ_ALWAYS: break;
    case IQ_MANUAL: on = autoMode == 0; break;
    case IQ_AUTO: on = autoMode == 1; break;
    case IQ_AUTO_REF: on = autoMode == 1 && refMode == 1; break;
    case IQ_REF: on = refMode == 1; break;
    }
    return on && (!row.cond || row.cond(&c));
}

// The count in the record can lower d.count but not raise it: with a limit of 16, a stored 5 gives
// 5, 20 gives 16 and -1 gives 0. The counter's position follows the outermost index, so countOff
// 100 with countLs 4 is read at 112 when outer is 3.
uint32_t dimCount(const IqCtx &c, const IqDim &d, uint32_t outer)
{
    uint32_t n = d.count;
    if (d.countOff >= 0) {
        const uint32_t at = static_cast<uint32_t>(d.countOff) + outer * d.countLs;
        if (at + kz_isp_iq_type_size(d.countType) > c.table->size)
            return 0;
        const int64_t v = kz_isp_iq_read(c.rec, at, d.countType);
        n = v < 0 ? 0 : v < n ? static_cast<uint32_t>(v) : n;
    }
    return n;
}

// idx works as a stack of the current indexes, enclosing loops first and the row's own dims after
// them, with depth entries in use. A table must keep its nesting within the eight slots.
struct Walk {
    IqCtx &c;
    uint32_t idx[8];
    unsigned depth = 0;

    void name(const char *fmt, char *out, size_t size) const
    {
        // Six indexes are passed whatever the name needs; printf ignores arguments beyond those
        // the format uses.
        snprintf(out, size, fmt, idx[0], idx[1], idx[2], idx[3], idx[4], idx[5]);
    }

    uint32_t field(const IqRow &row, uint32_t off)
    {
        const unsigned sz = kz_isp_iq_type_size(row.type);
        if (off + sz > c.table->size)
            return 0; // outside the record: a table fault the tests catch
        const int64_t v = kz_isp_iq_read(c.rec, off, row.type);
        if (v >= row.lo && v <= row.hi)
            return 0;
        char n[160];
        name(row.name, n, sizeof n);
        return rangeFail(c, n, v, row.lo, row.hi);
    }

    // The row's own dims from `d` on.
    uint32_t elements(const IqRow &row, unsigned d, uint32_t off)
    {
        constexpr unsigned kDims = sizeof row.dim / sizeof row.dim[0];
        if (d == row.ndims || d >= kDims)
            return row.kind == IQ_RULE ? row.rule(&c, &row, idx, off) : field(row, off);
        // The first index on the stack serves as the outer one. With no enclosing loop, that is
        // the row's own first dim once it has been entered.
        const uint32_t n = dimCount(c, row.dim[d], depth ? idx[0] : 0);
        for (uint32_t i = 0; i < n; ++i) {
            idx[depth++] = i;
            // Strides add up on the way down: offset 100 with strides 8 and 2 at indexes 3 and 1
            // reads at 126.
            const uint32_t r = elements(row, d + 1, off + i * row.dim[d].stride);
            --depth;
            if (r != 0)
                return r;
        }
        return 0;
    }

    // Loop dims of a group, then its rows.
    uint32_t loop(const IqRow *rows, size_t at, unsigned d)
    {
        const IqRow &row = rows[at];
        if (d == row.ndims || d >= sizeof row.dim / sizeof row.dim[0])
            return range(rows, at + 1, at + 1 + row.span);
        const uint32_t n = dimCount(c, row.dim[d], depth ? idx[0] : 0);
        for (uint32_t i = 0; i < n; ++i) {
            idx[depth++] = i;
            const uint32_t r = loop(rows, at, d + 1);
            // Popped before the result is tested, so depth is also right when a failure unwinds
            // the walk.
            --depth;
            if (r != 0)
                return r;
        }
        return 0;
    }

    uint32_t range(const IqRow *rows, size_t from, size_t to)
    {
        for (size_t r = from; r < to;) {
            const IqRow &row = rows[r];
            // A loop row carries its body with it, so a group that does not apply is skipped
            // whole: a loop at row 4 with span 3 continues at row 8.
            const size_t next = r + 1 + (row.kind == IQ_LOOP ? row.span : 0);
            if (applies(c, row)) {
                uint32_t base = row.off;
                // Only the first three loop indexes can shift a row, one for each entry of ls.
                for (unsigned k = 0; k < depth && k < 3; ++k)
                    base += idx[k] * row.ls[k];
                const uint32_t res = row.kind == IQ_LOOP ? loop(rows, r, 0) : elements(row, 0, base);
                if (res != 0)
                    return res;
            }
            r = next;
        }
        return 0;
    }
};

} // namespace

// Runs before the validator has a context, so it builds a temporary one that holds just the
// function name and line the log prefix needs.
uint32_t checkHead(const char *fn, int line, const void *rec, uint32_t pipe)
{
    IqTable t{};
    t.fn = fn;
    IqCtx c{};
    c.table = &t;
    c.line = line;
    if (!rec) {
        kz_isp_iq_log(3, &c, "[CHECK_PTR_VALID]:error: pointer is null!\n");
        return IQ_ERR_NULL;
    }
    if (pipe > kMaxPipe) {
        kz_isp_iq_log(3, &c, "[CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n",
                      static_cast<int>(pipe), 0, 7);
        return IQ_ERR_RANGE;
    }
    return 0;
}

// The comparison was made in 64 bits and only the message narrows the numbers. The upper limit is
// printed unsigned so that 4294967295 does not appear as -1.
uint32_t rangeFail(const IqCtx &c, const char *name, int64_t v, int64_t lo, int64_t hi)
{
    kz_isp_iq_log(3, &c, "[CHECK_VALUE_RANGE_VALID]:error: [%s]:%d beyond the range:(%d, %u)\n", name,
                  static_cast<int32_t>(v), static_cast<int32_t>(lo), static_cast<uint32_t>(hi));
    return IQ_ERR_RANGE;
}

void logError(const IqCtx &c, uint32_t code, const char *text) { kz_isp_iq_log(3, &c, "Error [%x]: %s\n", code, text); }

// Store::Returned passes the code through without a message. Otherwise a failure is logged, and a
// plain -1 (0xFFFFFFFF) becomes IQ_ERR_FAILED while other codes keep their value.
uint32_t storeResult(const IqCtx &c, uint32_t r, Store how, const char *text)
{
    if (how == Store::Returned || r == 0)
        return r;
    logError(c, r, text);
    return r == 0xFFFFFFFFu ? IQ_ERR_FAILED : r;
}

// The context keeps the table and record pointers without copying, so both must outlive it.
IqCtx makeCtx(const IqTable *table, const void *rec, uint32_t pipe, int line)
{
    IqCtx c{};
    c.table = table;
    c.rec = static_cast<const uint8_t *>(rec);
    c.pipe = pipe;
    c.line = line;
    return c;
}

} // namespace kziq

// Returns 0 or the code of the first row that fails; later rows are not checked. Offsets are
// tested against the table's size, so the record must really hold that many bytes.
extern "C" uint32_t kz_isp_iq_walk(IqCtx *ctx)
{
    kziq::Walk w{*ctx, {}, 0};
    return w.range(ctx->table->rows, 0, ctx->table->nrows);
}

extern "C" IqPipeState *kz_isp_iq_pipe_state(uint32_t pipe)
{
    if (pipe > kziq::kMaxPipe || !isp_fw_vin_ctx())
        return nullptr;
    VinPipeCtx *p = isp_fw_vin_pipe(pipe);
    if (!p)
        return nullptr;
    // The state is created zeroed on first use and kept in the pipe's context, so later calls get
    // the same block and callers must not free it. If the allocation fails the result is null, and
    // the next call tries again.
    if (!p->pIqState)
        p->pIqState = calloc(1, sizeof(IqPipeState));
    return static_cast<IqPipeState *>(p->pIqState);
}
