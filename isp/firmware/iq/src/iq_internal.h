// Shared pieces of the image-quality validators: the common steps of the
// pattern (record, pipe, the table walk, the store and what its result
// becomes) and the message helpers.
#pragma once

#include <stdint.h>

#include "kz_isp_comm.h"
#include "kz_isp_iq.h"
#include "kz_isp_iq_rows.h"

namespace kziq {

enum class Store { Wrapped, Returned };

inline constexpr uint32_t kMaxPipe = 7;

// Null record and pipe above 7, logged under `fn`; 0 when both pass.
uint32_t checkHead(const char *fn, int line, const void *rec, uint32_t pipe);

// The store's result as the module's heading says.
uint32_t storeResult(const IqCtx &ctx, uint32_t r, Store how, const char *text);

// "Error [%x]: %s"
void logError(const IqCtx &ctx, uint32_t code, const char *text);

// A context for the validator `table` over `rec`.
IqCtx makeCtx(const IqTable *table, const void *rec, uint32_t pipe, int line);

// The range message of one field.
uint32_t rangeFail(const IqCtx &ctx, const char *name, int64_t v, int64_t lo, int64_t hi);

} // namespace kziq

#define IQ_HEAD(fn, rec, pipe)                                                                                         \
    do {                                                                                                               \
        const uint32_t head_ = kziq::checkHead(fn, __LINE__, rec, pipe);                                               \
        if (head_ != 0)                                                                                                \
            return head_;                                                                                              \
    } while (0)

namespace kziq {

// The walk and the store of a record whose validator needs nothing else.
template <typename Rec>
uint32_t validate(const IqTable &t, uint32_t pipe, void *param, int line, uint32_t (*store)(uint32_t, const Rec *),
                  Store how, const char *text, const IqCtx *pre = nullptr)
{
    IQ_HEAD(t.fn, param, pipe);
    IqCtx c = pre ? *pre : makeCtx(&t, param, pipe, line);
    c.table = &t;
    c.rec = static_cast<const uint8_t *>(param);
    c.pipe = pipe;
    c.line = line;
    const uint32_t r = kz_isp_iq_walk(&c);
    if (r != 0)
        return r;
    return storeResult(c, store(pipe, static_cast<const Rec *>(param)), how, text);
}

} // namespace kziq
