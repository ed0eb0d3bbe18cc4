// Row makers for the validators' range tables.
#pragma once

#include "kz_isp_iq_rows.h"

namespace kziq {

// A countOff of -1 keeps the count fixed at n. Otherwise the walk reads the count from the record,
// moved by countLs per outermost index, and n is its upper limit.
constexpr IqDim D(uint16_t n, uint32_t stride = 0, int32_t countOff = -1, IqType countType = IQ_U8,
                  uint32_t countLs = 0)
{
    return IqDim{n, stride, countOff, countType, countLs};
}

// The number of dims is taken up to the first one with count 0, so d1 is ignored when d0 is empty.
constexpr IqRow F(const char *name, uint32_t off, IqType t, int64_t lo, int64_t hi, IqWhen w = IQ_ALWAYS, IqDim d0 = {},
                  IqDim d1 = {}, IqDim d2 = {})
{
    return IqRow{IQ_FIELD,     name, off,       t,
                 lo,           hi,   w,         static_cast<uint8_t>(d0.count ? d1.count ? d2.count ? 3 : 2 : 1 : 0),
                 {d0, d1, d2}, 0,    {0, 0, 0}, nullptr,
                 nullptr};
}

// span counts the rows after this one that form the loop's body.
constexpr IqRow L(IqWhen w, uint16_t span, IqDim d0 = {}, IqDim d1 = {})
{
    return IqRow{
        IQ_LOOP,      "",   0,         IQ_U8,   0,      0, w, static_cast<uint8_t>(d0.count ? d1.count ? 2 : 1 : 0),
        {d0, d1, {}}, span, {0, 0, 0}, nullptr, nullptr};
}

constexpr IqRow R(IqRuleFn fn, IqWhen w = IQ_ALWAYS, const char *name = "", uint32_t off = 0, IqType t = IQ_U8,
                  IqDim d0 = {})
{
    return IqRow{IQ_RULE,      name, off,       t,  0,      0, w, static_cast<uint8_t>(d0.count ? 1 : 0),
                 {d0, {}, {}}, 0,    {0, 0, 0}, fn, nullptr};
}

// Sets how many bytes the row's offset moves per step of the first, second and third enclosing
// loop index.
constexpr IqRow in(IqRow r, uint32_t a, uint32_t b = 0, uint32_t c = 0)
{
    r.ls[0] = a;
    r.ls[1] = b;
    r.ls[2] = c;
    return r;
}

constexpr IqRow onlyIf(IqRow r, IqCondFn f)
{
    r.cond = f;
    return r;
}

constexpr int64_t kS32 = 2147483647;

} // namespace kziq
