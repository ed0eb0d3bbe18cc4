/*
 * Typed object guard (module tag "KZObjt").
 *
 * Every pipeline object is one heap block: a head (flag KZ_OBJT_FLAG, type
 * name, type id) followed by the object's body; the handle is the body's
 * address. Each type T gets a trio:
 *   int IsObjtT(const void *h)   1 when h is an object of type T, else 0 (logged)
 *   T  *NewT(void)               a zeroed body, or NULL (logged)
 *   void DelT(T *h)              clears and frees an object of type T
 * Declare the trio in the object's header with KZ_OBJT_DECLARE(T) and define
 * it in the object's source (where the body is complete) with
 * KZ_OBJT_DEFINE(T). The type id comes from KZ_OBJT_ID_<T>.
 */
#ifndef KZ_OBJT_H
#define KZ_OBJT_H

#include <stddef.h>
#include <stdint.h>

#include "kz_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_OBJT_FLAG 0xA0BE1234u

enum {
    KZ_OBJT_ID_TIVPSInfo = 1,
    KZ_OBJT_ID_TKZPlayback = 2,
    KZ_OBJT_ID_TKZPreview = 3,
    KZ_OBJT_ID_TAVEncObjt = 4,
    KZ_OBJT_ID_TCacheObjt = 5,
    KZ_OBJT_ID_TVEncObjt = 6,
    KZ_OBJT_ID_TKZExtCam = 7,
    KZ_OBJT_ID_TCamera = 8,
    KZ_OBJT_ID_TCameraEx = 9,
    KZ_OBJT_ID_TVOObjt = 10,
    KZ_OBJT_ID_TCapObjt = 11,
    KZ_OBJT_ID_TFrmMonitor = 12,
    KZ_OBJT_ID_TMediaFile = 13,
    KZ_OBJT_ID_TRearPrev = 14,
    KZ_OBJT_ID_TParkingObjt = 15,
    KZ_OBJT_ID_TAsynMediaFile = 16,
};

/* The guard itself; `func` and `line` name the generated function in log
 * lines. */
KZ_API void *KZObjtNew(size_t bodySize, const char *typeName, uint32_t typeId, const char *func, int line);
KZ_API int KZObjtIsType(const void *handle, const char *typeName, uint32_t typeId, const char *func, int line);
KZ_API void KZObjtDelete(void *handle, const char *typeName, uint32_t typeId, const char *func, int line);
/* Objects made and not yet deleted (all types). */
KZ_API int KZObjtOutstanding(void);

/* "Object %p is not type: %s." (error, tag of the caller), the common first
 * line of a public operation given a wrong handle. */
#define KZ_OBJT_LOG_WRONG(tag, h, T) KZ_LOGE(tag, "Object %p is not type: %s.", (const void *)(h), #T)

#define KZ_OBJT_DECLARE(T)               \
    typedef struct T T;                  \
    KZ_API int IsObjt##T(const void *h); \
    KZ_API T *New##T(void);              \
    KZ_API void Del##T(T *h);

#define KZ_OBJT_DEFINE(T)                                                                    \
    int IsObjt##T(const void *h)                                                             \
    {                                                                                        \
        return KZObjtIsType(h, #T, KZ_OBJT_ID_##T, "IsObjt" #T, __LINE__);                   \
    }                                                                                        \
    T *New##T(void) { return (T *)KZObjtNew(sizeof(T), #T, KZ_OBJT_ID_##T, "New" #T, __LINE__); } \
    void Del##T(T *h) { KZObjtDelete(h, #T, KZ_OBJT_ID_##T, "Del" #T, __LINE__); }

#ifdef __cplusplus
}
#endif

#endif /* KZ_OBJT_H */
