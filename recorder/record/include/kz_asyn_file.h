/*
 * Asynchronous media file: one recording file written by its own writer
 * thread from a ring buffer, with a reserved head (MP4) rewritten on request.
 */
#ifndef KZ_ASYN_FILE_H
#define KZ_ASYN_FILE_H

#include <stdint.h>

#include "kz_record_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HASYNFILE;

/* Opens the next file of `hMediaFile` (a TMediaFile) and starts its writer.
 * Returns the file record (its hAsynFile is the writer) or NULL. */
KZ_API MDFileInfo *OpenAsynMediaFile(void *hMediaFile, const MDOpenInfo *pOpen,
                                     uint32_t uDuration, uint32_t uBitrate, uint64_t u64WallTime);
/* Queues bytes; returns the count queued, 0 when the writer exited or the
 * arguments are bad, -1 for an invalid object. */
KZ_API int WriteAsynMediaFile(HASYNFILE hFile, const void *pData, int nLen);
/* Returns the head size and stores the head buffer (0 for an invalid object). */
KZ_API int GetHeadBuffer(HASYNFILE hFile, uint8_t **ppHeadBuf);
KZ_API void AsynLockHeadBuf(HASYNFILE hFile);
KZ_API void AsynUnlockHeadBuf(HASYNFILE hFile, int nLen, int bFlush);
KZ_API int IsAsynWriteHead(HASYNFILE hFile);
KZ_API int GetDataBufFree(HASYNFILE hFile);
KZ_API int HasFreeSpace(HASYNFILE hFile, uint32_t uLen);
KZ_API void FinishAsynMediaFile(HASYNFILE hFile);
KZ_API void SetForceExit(HASYNFILE hFile);
KZ_API int IsAsynFileFinish(HASYNFILE hFile);
KZ_API uint32_t GetAsynFileSize(HASYNFILE hFile);
KZ_API void CloseAsynMediaFile(HASYNFILE hFile);

/* Writer threads still running (they end on their own after the finish). */
KZ_API int AsynWriterCount(void);

/* Head size of an MP4 file of `uDuration` seconds (page size `nPage`). */
KZ_API uint32_t AsynHeadSize(uint32_t uDuration, int bThumb, uint32_t nPage);
/* Bytes one data write takes: `uQueued` bytes queued, bit rate in kbit/s. */
KZ_API uint32_t GetWriteChunk(uint32_t uQueued, uint32_t uBitrate, uint32_t nPage);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ASYN_FILE_H */
