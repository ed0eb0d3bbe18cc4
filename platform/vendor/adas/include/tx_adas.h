/*
 * libtx_adas: the outside driver-assistance library (lane departure,
 * forward collision, front car start). It takes packed 24-bit RGB pictures
 * of the front view with the vehicle speed and reports its results through
 * a callback on a thread of its own.
 *
 * On the host the results follow a script in the configuration file handed
 * to TxCreatAdasHandle, a JSON object
 *   {"script": [{"index": n, "objects": count, "ldw": v, "fcw": v, "frontcargo": v}, ...]}
 * where each entry answers the input given with frame index n; inputs
 * without an entry get no result. A missing or unreadable file gives no
 * handle.
 */
#ifndef TX_ADAS_H
#define TX_ADAS_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

/* One input picture: six 32-bit words on the device. */
typedef struct {
    uint32_t u32Reserved0;  /*  0 0 */
    uint32_t u32Height;     /*  4 */
    uint32_t u32Width;      /*  8 */
    uint32_t u32Reserved1;  /* 12 0 */
    uintptr_t pVirAddr;     /* 16 the picture's CPU address */
    uint32_t u32PhyAddr;    /* 20 */
} TX_ADAS_INPUT_T;          /* 24 on the device */

#define TX_ADAS_MAX_OBJECTS 24

typedef struct {
    uint16_t u16X, u16Y, u16W, u16H;
    float f32Distance;
    float f32Speed;
    uint32_t u32Type;
    uint32_t u32Reserved;
} TX_ADAS_OBJECT_T;         /* 24 */

/* A result (608 bytes). */
typedef struct {
    uint32_t u32ObjectNum;                       /*   0 objects seen */
    TX_ADAS_OBJECT_T astObject[TX_ADAS_MAX_OBJECTS]; /* 4 */
    uint8_t u8FlagLDW;                           /* 580 lane departure: 1 left, 2 right */
    uint8_t u8FlagFCW;                           /* 581 forward collision */
    uint8_t u8FlagFrontCarGo;                    /* 582 the car ahead drives off */
    uint8_t u8Reserved[25];                      /* 583 */
} TX_ADAS_RESULT_T;                              /* 608 */

typedef void (*TxAdasCallback)(const TX_ADAS_RESULT_T *result, void *user);

/* A handle, or 0 when the configuration cannot be used. */
KZ_API uint64_t TxCreatAdasHandle(const char *cfgPath);
/* 0 on success. */
KZ_API int32_t TxAdasRegistCallback(uint64_t handle, TxAdasCallback cb, void *user);
/* 0 when the picture was taken. The picture is read during the call. */
KZ_API int32_t TxAdasSetInput(uint64_t handle, const TX_ADAS_INPUT_T *input, uint64_t frameIndex,
                              const float *speed);
/* Ends the delivery thread (no callback runs after it returns). */
KZ_API void TxAdasDestroy(uint64_t handle);

#ifdef __cplusplus
static_assert(sizeof(TX_ADAS_RESULT_T) == 608, "result size");
static_assert(offsetof(TX_ADAS_RESULT_T, u32ObjectNum) == 0, "object count");
static_assert(offsetof(TX_ADAS_RESULT_T, u8FlagLDW) == 580, "lane-departure flag");
static_assert(offsetof(TX_ADAS_RESULT_T, u8FlagFCW) == 581, "forward-collision flag");
static_assert(offsetof(TX_ADAS_RESULT_T, u8FlagFrontCarGo) == 582, "front-car-go flag");
static_assert(sizeof(void *) != 4 || sizeof(TX_ADAS_INPUT_T) == 24, "input record");
#endif

#ifdef __cplusplus
}
#endif

#endif /* TX_ADAS_H */
