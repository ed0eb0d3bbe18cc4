// HAAR runtime parameters: the register block from the ISP side's
// floating-point parameters.
#pragma once

#include <cstdint>

#include "inner_types.h"
#include "kz_ai_kit.h"

namespace kz_ai_kit {

// The 16-bit code of a float: exponent in bits 9-15 (7-bit two's
// complement), mantissa below the leading one in bits 0-8. 0 for values that
// are not positive (and NaN).
uint16_t haar_value_code(float x);

// Fills a block the caller zeroed; nothing for a null pointer.
void rtv_params_to_rtv_register_value(const KZ_AI_KIT_HAAR_Params *params, void *block);

// Zeroes the block and fills it from an entry record at its own gain (no
// interpolation); a null record leaves it zero.
void make_rtv_haar(rtv_haar_register_t *block, const haar_entry_params_t *entry);

} // namespace kz_ai_kit
