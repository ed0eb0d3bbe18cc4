// What the prompt player uses of the audio output beyond its public calls.
#pragma once

#include <stdint.h>

#include "kz_astreamout.h"

// Writes `bytes` of interleaved PCM under the output lock: pcm_writei's
// result, or -EBADF while no PCM is open.
int AStreamOutWrite(KZAStreamOut *out, const void *data, uint32_t bytes);
// Waits, under the output lock, until the PCM has played what was written.
void AStreamOutDrain(KZAStreamOut *out);
// Bytes of the PCM's buffer (period size x period count frames).
uint32_t AStreamOutBufferBytes(const KZAStreamOut *out);
