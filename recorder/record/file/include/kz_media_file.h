/*
 * Media file (TMediaFile): one per recording channel (camera and file kind);
 * hands out recording files and writes encoded frames into them through the
 * MP4 muxer or the MPEG-TS muxer.
 */
#ifndef KZ_MEDIA_FILE_H
#define KZ_MEDIA_FILE_H

#include <stdint.h>

#include "kz_record_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HMEDIAFILE;

KZ_API HMEDIAFILE CreateMediaFile(int nCamera, int nFileKind);
KZ_API void DestroyMediaFile(HMEDIAFILE hFile);
KZ_API MDFileInfo *OpenMediaFile(HMEDIAFILE hFile, const MDOpenInfo *pOpen, int bKeepPrev,
                                 uint64_t u64WallTime);
/* The frame's length, -1 no room in the writer, -2 muxer or writer failure,
 * -3 bad argument, 0 not a media file. */
KZ_API int WriteMediaFile(HMEDIAFILE hFile, MDFileInfo *pInfo, const MDMuxInfo *pMux,
                          const ESDataInfo *pFrame);
KZ_API void CloseMediaFile(HMEDIAFILE hFile, MDFileInfo *pInfo);
KZ_API void CloseAllFile(HMEDIAFILE hFile);
KZ_API void SetMediaFileEnable(HMEDIAFILE hFile, int bEnable);
KZ_API void SetRecordDuration(HMEDIAFILE hFile, int nDuration);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MEDIA_FILE_H */
