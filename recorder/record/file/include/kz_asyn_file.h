/*
 * Asynchronous media file: one recording file written by its own writer
 * thread from a ring buffer, with a reserved head (MP4) rewritten on request.
 *
 * Locks, in the order they are taken when two are held:
 *   the open-file list lock (kz_asyn_file_mgr.h), then the asynchronous-file
 *     mutex (close-all finishing the files, the sum of the bytes written);
 *   the release mutex of a closer waiting for a writer, then the
 *     asynchronous-file mutex;
 *   the asynchronous-file mutex (process-wide: liveness of every object, the
 *     finish request, the closed mark, the release), then one file's status
 *     lock (status bits, head request and its length) or its wake-up mutex;
 *     those two are never held together.
 *
 * Head handshake (MP4): the producer brackets every edit of the head buffer
 * with AsynLockHeadBuf / AsynUnlockHeadBuf. The lock sets the head-locked bit
 * under the status lock; IsAsynWriteHead then tells whether a head write is
 * running, and the producer waits for it or leaves the edit for later.
 * AsynUnlockHeadBuf clears the bit and, with flush, sets the head request and
 * its length under the status lock and wakes the writer. The writer reads
 * the request, the length and the head-locked bit, and sets its head-write
 * bit, in one hold of the status lock: it writes the head only when a
 * request is pending and no edit is in progress, so a head never reaches the
 * card half edited.
 *
 * End: the writer releases the object itself, exactly once, when it has
 * finished (or was closed or forced out). CloseAsynMediaFile from another
 * thread marks the object closed, wakes the writer and waits for the release
 * event (at most about one second); it never polls.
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
/* Ends an edit of the head. With bFlush, asks for a head write of the pages
 * marked changed, after marking [0, nLen) changed (nLen 0: only what
 * AsynMarkHeadPart marked). A head write puts only the changed parts (in
 * 64-byte pieces, runs less than 1 KiB apart joined, the last run first) on
 * the card, so the head on the card is the buffer as it was at the request. */
KZ_API void AsynUnlockHeadBuf(HASYNFILE hFile, int nLen, int bFlush);
/* Marks [uOff, uOff + uLen) of the head changed (inside an edit). */
KZ_API void AsynMarkHeadPart(HASYNFILE hFile, uint32_t uOff, uint32_t uLen);
KZ_API int IsAsynWriteHead(HASYNFILE hFile);
KZ_API int GetDataBufFree(HASYNFILE hFile);
KZ_API int HasFreeSpace(HASYNFILE hFile, uint32_t uLen);
KZ_API void FinishAsynMediaFile(HASYNFILE hFile);
KZ_API void SetForceExit(HASYNFILE hFile);
KZ_API int IsAsynFileFinish(HASYNFILE hFile);
KZ_API uint32_t GetAsynFileSize(HASYNFILE hFile);
KZ_API void CloseAsynMediaFile(HASYNFILE hFile);

/* The program's close status (0 running, above 0 shutting down), which the
 * finish request reads to log what is still queued; NULL (the default)
 * reads as 0. The recorder registers its getSysCloseStatus here. */
KZ_API void SetAsynCloseStatusHook(int (*pfnCloseStatus)(void));

/* Writer threads still running (they end on their own after the finish). */
KZ_API int AsynWriterCount(void);

/* Head size of an MP4 file of `uDuration` seconds (page size `nPage`). */
KZ_API uint32_t AsynHeadSize(uint32_t uDuration, int bThumb, uint32_t nPage);
/* Bytes one data write takes: `uQueued` bytes queued, bit rate in kbit/s.
 * Whole pages: 8, 16 or 32 by bit rate, fewer when less is queued (at least
 * one), and a backlog beyond that all at once up to 1 MiB. */
KZ_API uint32_t GetWriteChunk(uint32_t uQueued, uint32_t uBitrate, uint32_t nPage);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ASYN_FILE_H */
