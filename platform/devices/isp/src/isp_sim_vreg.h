// The driver side of the virtual register command buffers (inside the
// simulated ISP device).
#pragma once

#include <stdint.h>

namespace kzsim {

// Handles commands 0x07 to 0x10 (true), with the ISP window that the
// pipes' effective images start from and that IFE channel 0 and ITP
// partition 0 of a pipe also reach; `ret` is the command's result.
bool vregIoctl(uint32_t nr, void *arg, uint8_t *ispWin, int *ret);
// Takes every pipe context back.
void vregReset();
// Whether the pipe has a context with that IFE channel.
bool vregHasChannel(uint32_t pipe, uint32_t chn);
// Whether the ITP partition's own tile (its sequences and increments)
// wrote any word of the registers [first, last] (window offsets) since the
// pipe's creation.
bool itpOwnWords(uint32_t pipe, uint32_t partition, uint32_t first, uint32_t last);

} // namespace kzsim
