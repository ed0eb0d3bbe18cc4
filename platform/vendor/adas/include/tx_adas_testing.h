/*
 * Test hooks of the host's ADAS library: what each input was, the last
 * picture, the results delivered and the handles open.
 */
#ifndef TX_ADAS_TESTING_H
#define TX_ADAS_TESTING_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
    uint64_t u64Index;
    float f32Speed;
    uint32_t u32Checksum;  /* FNV-1a of width x height x 3 picture bytes */
} TxAdasInputRec;

/* The inputs taken since the last reset (at most `max` copied); their count. */
KZ_API int tx_adas_testing_inputs(TxAdasInputRec *out, int max);
/* Copies the last picture (width x height x 3 bytes) when it fits: its size
 * in bytes, 0 when none or too large. */
KZ_API uint32_t tx_adas_testing_last_picture(uint8_t *buf, uint32_t len, uint32_t *width, uint32_t *height);
/* Writes the last picture as a binary PPM; 0 on success. */
KZ_API int tx_adas_testing_save_last(const char *path);
/* Results delivered through callbacks since the last reset. */
KZ_API int tx_adas_testing_delivered(void);
/* Handles made and not destroyed. */
KZ_API int tx_adas_testing_handles(void);
/* The FNV-1a checksum the library records. */
KZ_API uint32_t tx_adas_testing_checksum(const uint8_t *data, uint32_t len);
/* Forgets the recorded inputs, picture and counts. */
KZ_API void tx_adas_testing_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* TX_ADAS_TESTING_H */
