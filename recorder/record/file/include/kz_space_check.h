/*
 * Space check "KZDC-SpaceChk": keeps every file kind within its share of the
 * card, applies the writers' index updates and queued deletions, and sends
 * the card slow / card write error messages.
 */
#ifndef KZ_SPACE_CHECK_H
#define KZ_SPACE_CHECK_H

#include <stdint.h>

#include "kz_record_types.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int StartSpaceCheck(void);
KZ_API void StopSpaceCheck(void);
KZ_API void CheckRecSpace(int dbType);
KZ_API void AddUpdateDBTask(int dbType, int nCamera, int nFileIdx, const char *pszName,
                            uint64_t u64Size, int nDuration, int bSubStream, int nRecordId);
/* Queues the size a closed file ends with as its written size (behind the
 * sizes reported while it was written, so it is the one that stays); applied
 * at once when the space check is not running. */
KZ_API void AddRealSizeTask(int dbType, int nCamera, int nFileIdx, const char *pszName,
                            uint64_t u64Size, int nRecordId);
KZ_API void AddDeleteTask(const MDFileInfo *pInfo);
KZ_API void WaitAllDelete(void);
KZ_API void SetSendCardMsg(int bAllowed);
KZ_API void SendSDCardSlow(void);
KZ_API void SendSDCardError(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_SPACE_CHECK_H */
