/*
 * The list of open asynchronous files: close-all, bytes being written and
 * the urgent move of the newest loop recordings.
 */
#ifndef KZ_ASYN_FILE_MGR_H
#define KZ_ASYN_FILE_MGR_H

#include <stdint.h>

#include "kz_asyn_file.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API int InitAsynFileMgr(void);
KZ_API void DeinitAsynFileMgr(void);
KZ_API int AddAsynFile(HASYNFILE hFile);
KZ_API int DelAsynFile(HASYNFILE hFile, int bClose, int nMuxType);
KZ_API void CloseAllAsynFile(int bForce);
KZ_API void SetUrgentVideoStat(int bOn, int nCount);
KZ_API uint64_t GetTtlWriteFileSize(void);
KZ_API int GetAsynFileCnt(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ASYN_FILE_MGR_H */
