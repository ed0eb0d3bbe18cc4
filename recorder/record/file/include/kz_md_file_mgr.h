/*
 * Media file manager (TMDFileMgr): names, registers and opens the recording
 * files of one camera and file kind; parks the twin stream's file.
 */
#ifndef KZ_MD_FILE_MGR_H
#define KZ_MD_FILE_MGR_H

#include <stdint.h>

#include "kz_record_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HMDFILEMGR;

KZ_API HMDFILEMGR NewMDFileMgr(int nCamera, int dbType);
KZ_API void DelMDFileMgr(HMDFILEMGR hMgr);
KZ_API MDFileInfo *GetNextMDFile(HMDFILEMGR hMgr, uint32_t eIdx, uint64_t u64Time);
KZ_API void FreeMDFile(HMDFILEMGR hMgr, MDFileInfo *pInfo);
KZ_API int OnDelFileItem(void *pInfo, void *hMgr);
KZ_API void CloseAllMDFile(HMDFILEMGR hMgr);
KZ_API void EnableMDFile(HMDFILEMGR hMgr, int bEnable);
KZ_API void CheckSpace(HMDFILEMGR hMgr);
KZ_API int IncrFileSize(int dbType, int fd, uint32_t *pAllocSize);
KZ_API void ClearFileName(void);
KZ_API int KZ_MDF_DeleteFile(int dbType, int nCamera, int eStmType, const char *pszName);
/* Parked records of a stream (0 main, 1 sub), for the tests. */
KZ_API int GetMDFileParked(HMDFILEMGR hMgr, int eIdx);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MD_FILE_MGR_H */
