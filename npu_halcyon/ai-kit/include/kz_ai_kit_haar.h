// libkz_ai_kit's one C++ operation: a model's HAAR and handshake inputs
// packed in one call.
#pragma once

#include <cstdint>
#include <vector>

#include "kz_ai_kit.h"

// Fills the joint IO buffers of inputs first .. nInputSize - 1 of `info`
// from the HAAR parameters (their register block, by each input's
// runtime-variable type) and the handshake list. `bufs` holds an element for
// every model input; `storage` is resized to one byte vector per packed
// input and must outlive the run. 0, or KZ_AI_KIT_ERR_INVALID_PARAM for an
// input without extra meta, of a size its type does not take, or of a type
// that is neither HAAR nor handshake (the inputs not reached stay unfilled,
// and none may be used).
KZ_API KZ_S32 pack_haar_param_to_input_tensor(const KZ_AI_KIT_HAAR_Params *params, const KZ_JOINT_IO_INFO_T *info,
                                              std::vector<KZ_JOINT_IO_BUFFER_T> &bufs,
                                              std::vector<std::vector<uint8_t>> &storage, KZ_U32 first,
                                              const KZ_AI_KIT_SyncEus *eus);
