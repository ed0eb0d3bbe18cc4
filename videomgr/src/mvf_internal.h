// Shared state and helpers of the recording file index.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <string>
#include <sys/types.h>

#include "kz_common.h"
#include "kz_videomgr.h"

#define MVF_TAG "KZ_DTCF"
#define DCF_TAG "DcfCfg"

#define MVF_SD_ROOT "/mnt/sd"
#define MVF_DB_FILE "/mnt/sd/file.db"
#define MVF_TABLE "filetable"
#define MVF_MARK_FT ".kz_dashcam.ft"
#define MVF_MARK_FTFR ".kz_dashcam.ftfr"
#define MVF_FREE_PREFIX ".FREE"
#define MVF_TWIN_FREE_SIZE 41943040LL
#define MVF_PROTECT_BIT 0x80u

// Statement buffer limits: statements that would not fit are refused.
#define MVF_SQL_INSERT 1024
#define MVF_SQL_UPDATE 512
#define MVF_SQL_MOUNT 350
#define MVF_SQL_QUERY 256

static_assert(sizeof(MVFFileRec) == 680, "MVFFileRec size");
static_assert(offsetof(MVFFileRec, fileName) == 24, "MVFFileRec.fileName");
static_assert(offsetof(MVFFileRec, fileHideName) == 324, "MVFFileRec.fileHideName");
static_assert(offsetof(MVFFileRec, mode) == 624, "MVFFileRec.mode");
static_assert(offsetof(MVFFileRec, fileTime) == 632, "MVFFileRec.fileTime");
static_assert(offsetof(MVFFileRec, fileEndTime) == 672, "MVFFileRec.fileEndTime");
static_assert(sizeof(MVFDbInfo) == 232, "MVFDbInfo size");
static_assert(offsetof(MVFDbInfo, nextNameIdx) == 124, "MVFDbInfo.nextNameIdx");
static_assert(offsetof(MVFDbInfo, usedSize) == 144, "MVFDbInfo.usedSize");
static_assert(offsetof(MVFDbInfo, formatFreeCounter) == 220, "MVFDbInfo.formatFreeCounter");
static_assert(sizeof(MVFFileListItem) == 116, "MVFFileListItem size");
static_assert(sizeof(MVFFileList) == 28, "MVFFileList head size");

struct MvfState {
    HLIST sqlList = nullptr;
    HANDLE sqlLock = nullptr;
    HANDLE sqlThread = nullptr;
    MAP fileMap[MVF_DB_TYPE_MAX][MVF_CAM_MAX] = {};
    MAP freeMap[MVF_DB_TYPE_MAX][MVF_CAM_MAX] = {};
    MVFDbInfo db[MVF_DB_TYPE_MAX] = {};
    std::atomic<void *> dbHandle{nullptr};
    std::atomic<int> mounted{0};
    // A statement found the database damaged: the next mount (or close)
    // moves it aside.
    std::atomic<int> dbDamaged{0};
    uint64_t nextId = 0;
    int32_t curDb = 0;
    uint64_t sdTotal = 0;
    char cfgPath[128] = {};
    int scanType = -1;
};

extern MvfState g_mvf;

// ---- helpers -----------------------------------------------------------

inline bool mvfTypeOk(int t) { return t >= 0 && t < MVF_DB_TYPE_MAX; }
inline bool mvfCamOk(int c) { return c >= 0 && c < MVF_CAM_MAX; }
// Checks range and logs the standard error; true when both are in range.
bool mvfCheckTypeCam(int dbType, int camId);
bool mvfCheckType(int dbType);

// Root-prefixed host path of a device path.
std::string mvfHost(const std::string &dev);
// Device path of a host path inside the root (the root itself is "/";
// unchanged when outside).
std::string mvfDev(const std::string &host);
bool mvfExists(const std::string &dev);

// Builds a statement with SQLite's printf (%q quotes text). Empty when it
// would not fit `limit` bytes (with the terminator).
std::string mvfSql(size_t limit, const char *fmt, ...);
// Copies `src` into a fixed field; false (field emptied) when it does not fit.
bool mvfCopy(char *dst, size_t size, const char *src);

// Queues a statement (or executes it when there is no task). Non-zero when
// queued or written.
int mvfPushSQL(const std::string &sql);
// Executes every queued statement now.
void mvfFlushSQL();
// Row writers. Neither raises the next record id: a record takes its id
// (mvfTakeId) when it enters a map, whether or not its row can be written.
int AddFile2DB(const MVFFileRec *rec);
int SyncAddFile2DB(const MVFFileRec *rec);
int64_t mvfTakeId();

// The SQLite wrapper's calls on the database, each noting a damaged database
// (a result of "malformed" or "not a database") for the next mount.
int mvfDbWrite(const char *sql, void *db);
int mvfDbGet(const char *sql, int *rows, int *cols, char ***table);
int mvfDbCount(const char *sql);
// Moves a damaged database aside and opens a new one (the SQL task restarted,
// queued statements dropped). 0, or -1 when no database could be opened.
int mvfRenewDb();

MVFFileRec *mvfRec(map_entry *e);
map_entry *mvfEntryAt(MAP *map, int pos);

// Path parsing: "/mnt/sd/<type folder>/<camera folder>/<file name>".
struct MvfPathInfo {
    std::string typeFolder;
    std::string camFolder;
    std::string fileName;
    int64_t time = 0;
    int32_t index = 0;
};
bool mvfParsePath(const char *path, MvfPathInfo *out);
// Reads a file name in the name form; false when it does not match.
bool mvfParseName(const char *name, char prefix[3], int64_t *time, int32_t *index);
int IsValidFileName(const char *name, int len);

// Folders and files the index creates get these modes whatever the
// process's file-creation mask (the library never changes the mask: writer
// threads create files at the same time). They are the modes the card's FAT
// mount shows, where every process may read the card (the phone-app server
// lists only folders that others may read). Files stay owner-writable: a
// file without owner write reads as protected.
#define MVF_DIR_MODE 0755
#define MVF_FILE_MODE 0644
#define MVF_MARK_MODE 0666
// mkdir with exactly `mode`; 0, or -1 with errno set.
int mvfMakeDir(const std::string &dev, mode_t mode);
// Creates a file that does not exist yet with exactly `mode` (an existing
// file is opened as it is); the descriptor (write-only, closed on exec) or -1.
int mvfCreateFile(const std::string &dev, mode_t mode);

// Folders and attributes.
int _MVF_CreateDBFolder(int dbType);
int _MVF_CreateCamFolder(int dbType, int camId);
void _MVF_SetHiddenAttr(int fd, int on);
std::string mvfTypeDir(int dbType);                  // "/mnt/sd/<folder>"
std::string mvfCamDir(int dbType, const char *name); // type dir or "<type dir>/<name>"

// True when the folder of device path `dev` is on the card once its links
// are followed: deletions and renames never reach outside the card.
bool mvfOnCard(const std::string &dev);
int _RealDeleteFile(const char *path);
int _MVF_DeleteFileByFileNode(map_entry *entry, int dbType, int camId, const char *extSuffix);
void _MVF_ResetDbCam(int dbType, int camId);

// Card statistics through the host test seam.
struct MvfCardStat {
    uint64_t total;  // blocks x fragment size
    uint64_t free;   // free blocks x fragment size
    uint64_t bsizeTotal;
    uint64_t bsizeAvail;
};
bool mvfStatCard(MvfCardStat *st);

// The sums of a camera's bytes never wrap: a size taken away that the sum no
// longer holds leaves 0, sizes added stop at the largest value, and a
// negative size counts as 0.
void mvfSumAdd(uint64_t *sum, int64_t size);
void mvfSumSub(uint64_t *sum, int64_t size);
// Replaces `old` by `now` in the sum.
void mvfSumSwap(uint64_t *sum, int64_t old, int64_t now);
