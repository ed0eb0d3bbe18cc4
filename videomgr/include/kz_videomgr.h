/*
 * libkz_videoMgr: the recording file index.
 *
 * Knows every recording and photo on the SD card mounted at "/mnt/sd": one
 * ordered in-memory map of file records per database type (0 to 4) and
 * camera (0 to 2), mirrored into the table "filetable" of the SQLite database
 * "/mnt/sd/file.db" on the card. The folder layout comes from
 * "<current directory>/config/dcf_config.json".
 *
 * Bring-up (the storage module): MVF_Init, MVF_OpenDB (starts the SQL task),
 * [MVF_Format on a fresh card], MVF_Mount, optionally MVF_FileScan.
 * Tear-down: MVF_UnMount, MVF_CloseDB (writes what is still queued),
 * MVF_UnInit. Callers hold MVF_Lock around every sequence of operations;
 * the library itself takes no lock around its maps.
 *
 * Paths handed in and out are device paths ("/mnt/sd/..."); the library puts
 * the root prefix (kz_path) in front of them whenever it touches the card.
 *
 * The card's sizes are those of statfs of "/mnt/sd" through the platform's
 * file-system seam (kz_statfs), where a host can simulate a card of any size.
 */
#ifndef KZ_VIDEOMGR_H
#define KZ_VIDEOMGR_H

#include <stddef.h>
#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Database types: each selects one configured kind of file. Type 2 holds
 * photos. */
typedef int MVFDbType;
enum {
    MVF_DB_TYPE_0 = 0,
    MVF_DB_TYPE_1 = 1,
    MVF_DB_TYPE_PHOTO = 2,
    MVF_DB_TYPE_3 = 3,
    MVF_DB_TYPE_4 = 4,
    MVF_DB_TYPE_MAX = 5,
};
#define MVF_CAM_MAX 3          /* camera ids 0 (front), 1 (rear), 2 */
#define MVF_PATH_LEN 300       /* file name fields and path outputs */
#define MVF_BASENAME_LEN 23    /* base name output of MVF_NewFileName */
#define MVF_SD_RESERVE 419430400ULL /* held back from total and free size */

/* One file record: one row of "filetable". */
typedef struct MVFFileRec {
    int64_t id;               /* row id, key of the ordinary map */
    int32_t dbType;
    int32_t camId;
    int32_t bFormatFree;      /* 1: pre-allocated placeholder */
    int32_t fileNameIdx;      /* six-digit name index (placeholder: its number) */
    char fileName[MVF_PATH_LEN];
    char fileHideName[MVF_PATH_LEN]; /* hidden twin, or fileName when none */
    uint32_t mode;            /* owner-write bit 0x80 clear: protected */
    int64_t fileTime;         /* time of the name, seconds */
    int64_t fileSize;
    int64_t realFileSize;
    int64_t fileHideSize;
    int64_t fileStartTime;
    int64_t fileEndTime;
} MVFFileRec;

/* Per-type configuration, counters and sums. */
typedef struct MVFDbInfo {
    char folderName[16];
    char fileNamePrefix[4];
    uint32_t bFormatFree;
    int32_t loopDelUsage;
    char mainFolder[MVF_CAM_MAX][16];
    char subFolder[MVF_CAM_MAX][16];
    int32_t nextNameIdx;
    uint32_t fileCount[MVF_CAM_MAX];
    uint64_t usedSize[MVF_CAM_MAX];
    uint64_t hideSize[MVF_CAM_MAX];
    uint64_t formatFreeFileSize[MVF_CAM_MAX];
    int32_t formatFreeUsage;
    uint32_t formatFreeCounter[MVF_CAM_MAX];
} MVFDbInfo;

/* One entry of MVF_GetFileListFromDB. */
typedef struct MVFFileListItem {
    char name[64];            /* the row's fileHideName */
    char key[32];             /* "type/fileNameIdx/fileTime" */
    int32_t time;
    char camera[16];          /* "front" (0), "rear" (1) */
} MVFFileListItem;

typedef struct MVFFileList {
    int32_t reserved[4];      /* the caller's */
    int32_t total;
    int32_t page;
    int32_t count;
    MVFFileListItem entries[]; /* room for the page size */
} MVFFileList;

/* Move callback: camera, 0 for the file or 1 for its twin, old, new path. */
typedef void (*MVFMoveFileCB)(int camId, int isTwin, const char *oldPath, const char *newPath);

/* ---- database, SQL task, lock ------------------------------------- */

/* 1 on success (configuration read), 0 on failure. */
KZ_API int MVF_Init(void);
KZ_API void MVF_UnInit(void);
/* The database handle, 0 on failure. Starts the SQL task. */
KZ_API void *MVF_OpenDB(void);
/* 0, or -1 when nothing is open. Stops the SQL task (writes the queue). */
KZ_API int MVF_CloseDB(void);
/* 1 when the SQL list, its lock and the task thread exist afterwards. */
KZ_API int MVF_StartSQLTask(void);
KZ_API void MVF_StopSQLTask(void);
KZ_API int MVF_Lock(void);
KZ_API int MVF_UnLock(void);

/* ---- folder configuration and names ------------------------------- */

KZ_API int InitDcfConfig(void);
KZ_API void DeinitDcfConfig(void);
KZ_API int GetStreamTypeCfg(int dbType, MVFDbInfo *info);
/* Base name "%4d%02d%02d-%02d%02d%02d-%06d" (out: at least 23 bytes) of the
 * local time of `t` and the type's next name index. 0, -1 on bad argument. */
KZ_API int MVF_NewFileName(int dbType, char *baseName, int64_t t, int32_t *nameIdx);
/* Full path (and twin path when wanted and the camera has a sub folder; both
 * outputs hold 300 bytes). 0, negative on failure. */
KZ_API int MVF_GetFileName(int dbType, int camId, char *path, const char *baseName,
                           char *hidePath, const char *ext);
KZ_API const char *MVF_GetDBFolderName(int dbType);
KZ_API const char *MVF_GetCamMainFolderName(int dbType, int camId);
KZ_API const char *MVF_GetCamSubFolderName(int dbType, int camId);
KZ_API int MVF_GetCurDB(void);
/* Position in `text` just behind the first `needle`, or NULL. */
KZ_API char *strBack(const char *text, char *buf, int size, const char *needle);

/* ---- file records -------------------------------------------------- */

/* 1 when registered and its row written, 0 otherwise. */
KZ_API int MVF_AddFile(int dbType, int camId, const char *path, const char *hidePath,
                       int32_t nameIdx, uint32_t *id);
KZ_API void MVF_UpdateFileSizeByIdx(int dbType, int camId, int32_t nameIdx, const char *path,
                                    int64_t size, uint32_t id);
KZ_API void MVF_UpdateRealFileSize(int dbType, int camId, int32_t nameIdx, const char *path,
                                   int64_t realSize, uint32_t id);
KZ_API int MVF_UpdateVideoTimeByIdx(int dbType, int camId, int32_t nameIdx, int bStart,
                                    int32_t t, uint32_t id);
KZ_API const char *MVF_GetFileNameByIdx(int dbType, int camId, int pos);
KZ_API const char *MVF_GetHideFileNameByIdx(int dbType, int camId, int pos);
KZ_API const char *MVF_GetFileNameByDatabaseId(int dbType, int camId, uint32_t id);
KZ_API const char *MVF_GetPairFileName(const char *path, int camId);
KZ_API int MVF_IsProtectFileByIdx(int dbType, int camId, int pos);
/* `out` holds 300 bytes. */
KZ_API char *MVF_GetCurFileName(int camId, char *out);
KZ_API char *MVF_GetCurHideFileName(int camId, char *out);

/* ---- mount, format, scan ------------------------------------------- */

KZ_API int MVF_Mount(void);
KZ_API void MVF_UnMount(void);
KZ_API int MVF_Format(uint64_t cardSize);
KZ_API void MVF_FileScan(void);
KZ_API int MVF_ClearDB(void);
KZ_API int MVF_RellocFileSize(int dbType, int fd, int64_t offset, int64_t size);
KZ_API int MVF_IsDBFormatFree(int dbType);
KZ_API int MVF_IsDBFormatFreeEmpty(int dbType, int camId);

/* ---- card usage and queries ---------------------------------------- */

KZ_API int MVF_GetSdUsage(int dbType);
KZ_API int MVF_SetSdUsage(int dbType, int percent);
/* Usable size (total less 400 MiB; 0, a full card, when the card is not
 * larger than that), all ones when the card cannot be queried. */
KZ_API uint64_t MVF_GetSDTotalSize(void);
KZ_API int64_t MVF_GetSDFreeSize(void);
KZ_API int64_t MVF_GetSDActualFreeSize(void);
KZ_API int64_t MVF_GetUsedSizeByDB(int dbType);
KZ_API int64_t MVF_GetUsedSize(void);
KZ_API int MVF_GetDBFileCnt(int dbType, int camId);
KZ_API int MVF_GetDBFileCntByDB(int dbType);
KZ_API int MVF_GetPhotoMaxFileNum(void);
/* 1 when the query ran (*json then holds a heap text, or stays unset when no
 * stretch was found; free it with free()), 0 on failure. */
KZ_API int MVF_QueryTimeLine(int dbType, int camId, uint32_t begin, uint32_t duration, char **json);
/* 0, -1 (empty or failed), -2 (count failed). */
KZ_API int MVF_GetFileListFromDB(int dbType, int page, int pageSize, int unused, MVFFileList *list);
/* 0 with a heap array (free()) of the row ids, or -1. */
KZ_API int MVF_GetDatabaseDataIds(int dbType, int camId, int32_t **ids, int *count);
KZ_API void MVF_DumpInfo(void);

/* ---- deleting and moving ------------------------------------------- */

KZ_API int MVF_DeleteFileByIdx(int dbType, int camId, int pos, const char *extSuffix);
KZ_API int MVF_DeleteFileByDatabaseId(int dbType, int camId, uint32_t id, const char *extSuffix);
KZ_API int MVF_DeleteFileByTimeAndIndex(int dbType, int camId, int32_t nameIdx, int32_t t,
                                        const char *extSuffix);
KZ_API int MVF_DeleteFileByFileName(const char *path, const char *extSuffix);
KZ_API void MVF_DeleteDBFileByFileName(const char *path);
KZ_API void MVF_DeleteDBFileByIndex(int dbType, int camId, int32_t nameIdx);
KZ_API void MVF_MoveLastFile(int srcType, int dstType, const char *ext, int count, MVFMoveFileCB cb);

#ifdef __cplusplus
}
#endif

#endif /* KZ_VIDEOMGR_H */
