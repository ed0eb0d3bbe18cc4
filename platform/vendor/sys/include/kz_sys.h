/*
 * libkz_sys: the SoC system library.
 *
 * Physically contiguous memory, the common and private buffer pools whose
 * blocks carry every frame, presentation time stamps, module links and the
 * system log output, plus the frame records that every media library shares.
 *
 * Addresses: a block has a physical address (what the media engines and the
 * kernel devices use) and a virtual address (what the CPU uses). Physical
 * addresses start at 0x40000000 and are never usable as pointers; turn them
 * into memory with KZ_SYS_Mmap() or the pool getters. A block is mapped at
 * both addresses for as long as it is held.
 *
 * Results are 0 for success and a KZ_ERR_SYS_* code otherwise unless stated.
 */
#ifndef KZ_SYS_H
#define KZ_SYS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "kz_root.h" /* KZ_API */
#include "kz_pool_ioctl.h" /* the pool device's configuration entry */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------- */

#define KZ_ERR_SYS_NULL_PTR    0x80020006u /* a required pointer is null */
#define KZ_ERR_SYS_ILLEGAL     0x80020003u /* argument out of range */
#define KZ_ERR_SYS_NOMEM       0x8002000Cu /* no memory / no free block */
#define KZ_ERR_SYS_NOT_INIT    0x80020010u /* KZ_SYS_Init / KZ_POOL_Init not done */
#define KZ_ERR_SYS_BUSY        0x80020012u /* pools still in use */
#define KZ_ERR_SYS_UNEXIST     0x80020005u /* unknown block, pool or address */
#define KZ_ERR_SYS_NOT_PERM    0x80020009u /* operation not allowed in this state */

/* ---- identifiers ---------------------------------------------------- */

typedef int32_t KZ_POOL;       /* pool id, KZ_INVALID_POOLID for none */
typedef int32_t KZ_BLK;        /* block id, KZ_INVALID_BLOCKID for none */

#define KZ_INVALID_POOLID  (-1)
#define KZ_INVALID_BLOCKID (-1)

/* Fake physical addresses are handed out from [KZ_SYS_PHYS_BASE,
 * KZ_SYS_PHYS_END): above the memory bus's base 0x40000000, and a range that
 * is free in a process on the 32-bit target (between its heap and its
 * mappings) as on the host. */
#define KZ_SYS_PHYS_BASE 0x60000000ull
#define KZ_SYS_PHYS_END  0x80000000ull

#define KZ_MAX_COMM_POOLS     16
#define KZ_MAX_POOL_NAME_LEN  32

/* ---- pixel formats (common format numbers) -------------------------- */

typedef enum {
    KZ_FORMAT_YUV420_PLANAR = 0,          /* I420: Y, U, V planes */
    KZ_FORMAT_YUV420_SEMIPLANAR = 1,      /* NV12: Y plane, interleaved UV */
    KZ_FORMAT_YUV420_SEMIPLANAR_VU = 2,   /* NV21: Y plane, interleaved VU */
    KZ_FORMAT_YUV422_SEMIPLANAR = 3,      /* NV16 */
    KZ_FORMAT_YUV422_INTERLEAVED = 4,     /* packed 4:2:2 (UYVY byte order) */
    KZ_FORMAT_YUV444_PACKED = 5,          /* 24 bits per pixel */
    KZ_FORMAT_RGB888 = 65,                /* packed 24-bit RGB */
    KZ_FORMAT_ARGB1555 = 70,              /* 16-bit bitmap (OSD) */
    KZ_FORMAT_ARGB8888 = 71,
    KZ_FORMAT_RGBA8888 = 73,
    KZ_FORMAT_BGR888 = 83,
} KZ_IMG_FORMAT_E;

typedef enum {
    KZ_COMPRESS_MODE_NONE = 0,
    KZ_COMPRESS_MODE_LOSSLESS = 1,
    KZ_COMPRESS_MODE_LOSSY = 2,
} KZ_COMPRESS_MODE_E;

/* ---- video frame descriptor ----------------------------------------- */

/*
 * One picture. Byte offsets are fixed (the ISP device's frame node, the
 * metadata area of a camera pool block, uses the same offsets for the
 * physical address, block id and time words; the image-processing driver
 * takes the record as it is). Virtual addresses are stored
 * as 64-bit integers so the record is the same on 32- and 64-bit builds;
 * convert with (void *)(uintptr_t)u64VirAddr[i].
 */
typedef struct {
    uint32_t u32Width;              /*   0 */
    uint32_t u32Height;             /*   4 */
    int32_t  enImgFormat;           /*   8 KZ_IMG_FORMAT_E */
    uint32_t u32Reserved0;          /*  12 */
    int32_t  enCompressMode;        /*  16 KZ_COMPRESS_MODE_E */
    uint32_t u32Reserved1[3];       /*  20 */
    uint32_t u32PicStride[3];       /*  32 bytes per line of each plane */
    uint32_t u32HeaderStride[3];    /*  44 compression header strides */
    uint32_t u32Reserved2[14];      /*  56 */
    uint64_t u64PhyAddr[3];         /* 112 plane physical addresses; a plane
                                             address of 0 follows the previous
                                             plane directly */
    uint64_t u64VirAddr[3];         /* 136 plane virtual addresses */
    uint64_t u64HeaderPhyAddr[3];   /* 160 */
    uint64_t u64HeaderVirAddr[3];   /* 184 */
    KZ_BLK   u32BlkId[3];           /* 208 pool block of each plane, -1 none */
    int16_t  s16OffsetTop;          /* 220 valid window / crop rectangle */
    int16_t  s16OffsetBottom;       /* 222   (bottom and right exclusive; */
    int16_t  s16OffsetLeft;         /* 224    right 0 or bottom 0: whole */
    int16_t  s16OffsetRight;        /* 226    picture) */
    uint32_t u32Reserved3;          /* 228 */
    uint64_t u64PTS;                /* 232 time stamp, microseconds */
    uint64_t u64SeqNum;             /* 240 sequence number */
    uint64_t u64UserData;           /* 248 */
    uint32_t u32Reserved4[67];      /* 256 */
    uint32_t u32FrameSize;          /* 524 bytes of the whole picture */
} KZ_VIDEO_FRAME_T;                 /* 528 */

/* ---- audio records -------------------------------------------------- */

typedef enum {
    KZ_AUDIO_BIT_WIDTH_8 = 0,
    KZ_AUDIO_BIT_WIDTH_16 = 1,
    KZ_AUDIO_BIT_WIDTH_24 = 2,
    KZ_AUDIO_BIT_WIDTH_32 = 3,
} KZ_AUDIO_BIT_WIDTH_E;

typedef enum {
    KZ_AUDIO_SOUND_MODE_MONO = 0,
    KZ_AUDIO_SOUND_MODE_STEREO = 1,
} KZ_AUDIO_SOUND_MODE_E;

/* One chunk of PCM samples. */
typedef struct {
    int32_t  enBitwidth;            /*  0 KZ_AUDIO_BIT_WIDTH_E */
    int32_t  enSoundmode;           /*  4 KZ_AUDIO_SOUND_MODE_E */
    uint64_t u64VirAddr;            /*  8 sample data (CPU address) */
    uint64_t u64PhyAddr;            /* 16 0 when not in contiguous memory */
    uint64_t u64TimeStamp;          /* 24 microseconds */
    uint32_t u32Seq;                /* 32 */
    uint32_t u32Len;                /* 36 bytes */
    uint32_t u32EOS;                /* 40 1 on the end-of-stream frame */
    uint32_t u32PoolId;             /* 44 */
} KZ_AUDIO_FRAME_T;                 /* 48 */

/* One encoded audio frame (AAC with ADTS head). */
typedef struct {
    uint64_t u64VirAddr;            /*  0 data (CPU address) */
    uint64_t u64PhyAddr;            /*  8 0 when not in contiguous memory */
    uint32_t u32Len;                /* 16 bytes */
    uint32_t u32Reserved;           /* 20 */
    uint64_t u64TimeStamp;          /* 24 microseconds */
    uint32_t u32Seq;                /* 32 */
    uint32_t bEOS;                  /* 36 end-of-stream flag */
} KZ_AUDIO_STREAM_T;                /* 40 */

/* ---- encoded video stream ------------------------------------------- */

#define KZ_VENC_MAX_PACKS 8

/* One NAL group / JPEG picture of an encoded stream. */
typedef struct {
    uint64_t u64PhyAddr;            /*  0 */
    uint64_t u64VirAddr;            /*  8 */
    uint32_t u32Len;                /* 16 bytes */
    uint32_t u32Offset;             /* 20 payload offset inside the pack */
    uint64_t u64PTS;                /* 24 microseconds */
    uint32_t u32DataType;           /* 32 codec's NAL / picture type */
    uint32_t bFrameEnd;             /* 36 */
} KZ_VENC_PACK_T;                   /* 40 */

typedef struct {
    uint32_t u32PackCount;          /*   0 packs in use */
    uint32_t u32Seq;                /*   4 */
    uint32_t enType;                /*   8 payload type (96 H.264, 265 H.265, 26 JPEG) */
    uint32_t bKeyFrame;             /*  12 */
    KZ_VENC_PACK_T stPack[KZ_VENC_MAX_PACKS]; /* 16 */
    uint64_t u64PTS;                /* 336 */
    uint64_t u64UserData;           /* 344 */
} KZ_VENC_STREAM_T;                 /* 352 */

/*
 * Size of the descriptor area that a container of frame records (such as
 * the recorder's media frame) reserves: every record above fits, with room
 * for a producer's own extra words.
 */
#define KZ_SYS_FRAME_DESC_SIZE 640

/* ---- pools ---------------------------------------------------------- */

/* One pool of the floor plan, or a private pool. */
typedef struct {
    uint64_t u64MetaSize;           /*  0 metadata bytes per block */
    uint64_t u64BlkSize;            /*  8 bytes per block */
    uint32_t u32BlkCnt;             /* 16 number of blocks */
    uint32_t u32Reserved0;          /* 20 0 */
    uint32_t u32Reserved1;          /* 24 0 (cache mode on some plans) */
    char     szPartitionName[KZ_MAX_POOL_NAME_LEN]; /* 28 */
    uint32_t u32Pad;                /* 60 */
} KZ_POOL_CONFIG_T;                 /* 64 */

/* Floor plan of the common pools: entries not in use are all zero. */
typedef struct {
    KZ_POOL_CONFIG_T CommPool[KZ_MAX_COMM_POOLS];
} KZ_POOL_FLOORPLAN_T;

/* A plan entry travels to the pool device as its configuration entry. */
KZ_POOL_STATIC_ASSERT(sizeof(KZ_POOL_CONFIG_T) == sizeof(pool_config), "KZ_POOL_CONFIG_T is pool_config");
KZ_POOL_STATIC_ASSERT(offsetof(KZ_POOL_CONFIG_T, u64BlkSize) == offsetof(pool_config, BlkSize), "BlkSize");
KZ_POOL_STATIC_ASSERT(offsetof(KZ_POOL_CONFIG_T, u32BlkCnt) == offsetof(pool_config, BlkCnt), "BlkCnt");
KZ_POOL_STATIC_ASSERT(offsetof(KZ_POOL_CONFIG_T, u32Reserved0) == offsetof(pool_config, IsSupplementary),
                      "IsSupplementary");
KZ_POOL_STATIC_ASSERT(offsetof(KZ_POOL_CONFIG_T, u32Reserved1) == offsetof(pool_config, CacheMode), "CacheMode");
KZ_POOL_STATIC_ASSERT(offsetof(KZ_POOL_CONFIG_T, szPartitionName) == offsetof(pool_config, PartitionName),
                      "PartitionName");
KZ_POOL_STATIC_ASSERT(offsetof(KZ_POOL_CONFIG_T, u32Pad) == offsetof(pool_config, Pad), "Pad");
KZ_POOL_STATIC_ASSERT(sizeof(KZ_POOL_FLOORPLAN_T) == 16 * sizeof(pool_config), "16 entries, 1024 bytes");

/* Module ids of the block reference counts (KZ_POOL_IncreaseRefCnt). */
#define KZ_ID_VIN  17
#define KZ_ID_IVPS 13
#define KZ_ID_VENC 7

/* Link endpoint {module id, group, channel}. */
typedef struct {
    int32_t enModId;
    int32_t s32GrpId;
    int32_t s32ChnId;
} KZ_MOD_CHN_T;

/* ---- system --------------------------------------------------------- */

/* Before and after every other call of this library and of the media
 * libraries. Init counts: each Init needs one Deinit. */
KZ_API int32_t KZ_SYS_Init(void);
KZ_API int32_t KZ_SYS_Deinit(void);

/* Contiguous memory. `name` may be null. Alignment 0 means 4096. */
KZ_API int32_t KZ_SYS_MemAlloc(uint64_t *phyaddr, void **viraddr, uint32_t size,
                               uint32_t align, const char *name);
KZ_API int32_t KZ_SYS_MemAllocCached(uint64_t *phyaddr, void **viraddr, uint32_t size,
                                     uint32_t align, const char *name);
KZ_API int32_t KZ_SYS_MemFree(uint64_t phyaddr, void *viraddr);
KZ_API int32_t KZ_SYS_MemFlushCache(uint64_t phyaddr, void *viraddr, uint32_t size);
KZ_API int32_t KZ_SYS_MemInvalidateCache(uint64_t phyaddr, void *viraddr, uint32_t size);

/* Maps [phyaddr, phyaddr + size) of a held block (contiguous memory or a
 * pool block, including its metadata area) and returns its CPU address, or
 * NULL when the range is not inside one held block. The mapping aliases the
 * block: writes through either address are seen through the other. */
KZ_API void *KZ_SYS_Mmap(uint64_t phyaddr, uint32_t size);
KZ_API void *KZ_SYS_MmapCache(uint64_t phyaddr, uint32_t size);
KZ_API int32_t KZ_SYS_Munmap(void *viraddr, uint32_t size);
KZ_API int32_t KZ_SYS_MflushCache(uint64_t phyaddr, void *viraddr, uint32_t size);

/* The DDR configuration register: 1 for the full-width memory bus (the
 * board state key "ddr.bits", default 1). */
KZ_API int32_t KZ_DDR_BitsRead(void);

/* System events (suspend 0, resume 1, ...) of an event source: one
 * callback per source, called on a thread of this library. */
typedef int32_t (*KZ_SYS_EVENT_CB)(int32_t event);
KZ_API int32_t KZ_SYS_RegisterEventCb(uint32_t source, KZ_SYS_EVENT_CB cb);
KZ_API int32_t KZ_SYS_UnregisterEventCb(uint32_t source);
/* Wake locks by id: held from the lock to the unlock. */
KZ_API int32_t KZ_SYS_WakeLock(uint32_t id);
KZ_API int32_t KZ_SYS_WakeUnlock(uint32_t id);

/* Current presentation time stamp in microseconds (the platform clock). */
KZ_API int32_t KZ_SYS_GetCurPTS(uint64_t *pts);

/* Logs. target 0 user log (application log), 1 kernel log (host: the
 * application log too). Levels follow syslog: 3 error ... 7 debug. A line
 * above the system log's level is dropped (see KZ_SYS_SetLogLevel). */
KZ_API int32_t KZ_SYS_LogOutput(int32_t target, int32_t level, const char *fmt, va_list ap);
KZ_API int32_t KZ_SYS_LogPrint(int32_t level, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
KZ_API int32_t KZ_SYS_LogPrint_Ex(int32_t level, const char *tag, int32_t modid,
                                  const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* The device's system-log function: formats the text and writes it to the
 * application log at `level` (syslog levels) as "<tag>: <text>", whatever
 * the system log's level (the caller filters). facility and flag are the
 * device's words (the AE passes 25 and -1). */
KZ_API int32_t __kzsyslog_chk(int32_t level, const char *tag, int32_t facility, int32_t flag,
                              const char *fmt, ...) __attribute__((format(printf, 5, 6)));

/* Module links (kept in the library; a link that exists already fails). */
KZ_API int32_t KZ_SYS_Link(const KZ_MOD_CHN_T *src, const KZ_MOD_CHN_T *dst);
KZ_API int32_t KZ_SYS_UnLink(const KZ_MOD_CHN_T *src, const KZ_MOD_CHN_T *dst);

/* ---- pools ---------------------------------------------------------- */

KZ_API int32_t KZ_POOL_SetConfig(const KZ_POOL_FLOORPLAN_T *plan);
KZ_API int32_t KZ_POOL_Init(void);
/* Releases the common pools; KZ_ERR_SYS_BUSY while a block is held. */
KZ_API int32_t KZ_POOL_Exit(void);

/* Private pool: returns its id, or KZ_INVALID_POOLID. */
KZ_API KZ_POOL KZ_POOL_CreatePool(const KZ_POOL_CONFIG_T *cfg);
/* The pool goes as soon as (or once) all its blocks are back. */
KZ_API int32_t KZ_POOL_MarkDestroyPool(KZ_POOL pool);

/* pool -1: the smallest common pool whose blocks hold `size` (and whose
 * partition is `partition` when that is given). Returns a block id or -1. */
KZ_API KZ_BLK KZ_POOL_GetBlock(KZ_POOL pool, uint64_t size, const char *partition);
/* Drops one reference; the block is free again when none is left. */
KZ_API int32_t KZ_POOL_ReleaseBlock(KZ_BLK blk);
KZ_API int32_t KZ_POOL_IncreaseRefCnt(KZ_BLK blk, uint32_t modid);
KZ_API int32_t KZ_POOL_DecreaseRefCnt(KZ_BLK blk, uint32_t modid);

KZ_API uint64_t KZ_POOL_Handle2PhysAddr(KZ_BLK blk);      /* 0 on failure */
KZ_API void *KZ_POOL_GetBlockVirAddr(KZ_BLK blk);          /* NULL on failure */
KZ_API void *KZ_POOL_GetMetaVirAddr(KZ_BLK blk);           /* NULL when none */
KZ_API uint64_t KZ_POOL_GetMetaPhysAddr(KZ_BLK blk);       /* 0 when none */
KZ_API KZ_POOL KZ_POOL_Handle2PoolId(KZ_BLK blk);          /* -1 on failure */
KZ_API KZ_BLK KZ_POOL_PhysAddr2Handle(uint64_t phyaddr);   /* -1 on failure */

/* ---- log level (host only) -------------------------------------------- */

/* The system log's level, 0 to 7: the lines of KZ_SYS_LogOutput,
 * KZ_SYS_LogPrint and KZ_SYS_LogPrint_Ex up to it reach the application log.
 * Taken at the first line from the environment variable KZ_SYS_LOG_level
 * (decimal 0 to 7), else 4: errors and warnings, as the SoC libraries log
 * by default. KZ_SYS_SetLogLevel replaces it (a value outside 0..7 is
 * refused with -1). */
KZ_API int32_t KZ_SYS_SetLogLevel(int32_t level);
KZ_API int32_t KZ_SYS_GetLogLevel(void);

/* ---- accounting (host only: lets tests show every block came back) -- */

typedef struct {
    uint32_t u32MemBlocks;          /* contiguous blocks allocated, not freed */
    uint32_t u32Mappings;           /* KZ_SYS_Mmap mappings not unmapped */
    uint32_t u32PoolBlocks;         /* pool blocks taken, not released */
    uint32_t u32Pools;              /* pools existing (common + private) */
    uint32_t u32InitCount;          /* KZ_SYS_Init calls not undone */
    uint32_t u32Links;              /* module links */
    uint64_t u64MemBytes;           /* bytes of the contiguous blocks */
} KZ_SYS_USAGE_T;

KZ_API void KZ_SYS_GetUsage(KZ_SYS_USAGE_T *usage);
/* Free blocks of a pool (-1: all common pools). */
KZ_API uint32_t KZ_POOL_GetFreeBlockCount(KZ_POOL pool);
/* The serial numbers (unique in the process, rising) of the take that gave
 * out the held block and of the take of the same block before it (0 for its
 * first): a holder that keeps what it wrote into a block it gives back sees
 * whether anyone else held the block since. 0, or KZ_ERR_SYS_UNEXIST for a
 * handle to no held block. */
KZ_API int32_t KZ_POOL_GetBlockTakes(KZ_BLK blk, uint64_t *thisTake, uint64_t *prevTake);

#ifdef __cplusplus
}

static_assert(sizeof(KZ_VIDEO_FRAME_T) == 528, "KZ_VIDEO_FRAME_T layout");
static_assert(offsetof(KZ_VIDEO_FRAME_T, enCompressMode) == 16, "compress offset");
static_assert(offsetof(KZ_VIDEO_FRAME_T, u32PicStride) == 32, "stride offset");
static_assert(offsetof(KZ_VIDEO_FRAME_T, u64PhyAddr) == 112, "phys offset");
static_assert(offsetof(KZ_VIDEO_FRAME_T, u64VirAddr) == 136, "virt offset");
static_assert(offsetof(KZ_VIDEO_FRAME_T, u32BlkId) == 208, "block id offset");
static_assert(offsetof(KZ_VIDEO_FRAME_T, u64PTS) == 232, "pts offset");
static_assert(offsetof(KZ_VIDEO_FRAME_T, s16OffsetTop) == 220, "window offset");
static_assert(offsetof(KZ_VIDEO_FRAME_T, u64UserData) == 248, "user data offset");
static_assert(offsetof(KZ_VIDEO_FRAME_T, u32FrameSize) == 524, "size offset");
static_assert(sizeof(KZ_AUDIO_FRAME_T) == 48, "KZ_AUDIO_FRAME_T layout");
static_assert(sizeof(KZ_AUDIO_STREAM_T) == 40, "KZ_AUDIO_STREAM_T layout");
static_assert(sizeof(KZ_VENC_PACK_T) == 40, "KZ_VENC_PACK_T layout");
static_assert(sizeof(KZ_VENC_STREAM_T) == 352, "KZ_VENC_STREAM_T layout");
static_assert(sizeof(KZ_POOL_CONFIG_T) == 64, "KZ_POOL_CONFIG_T layout");
static_assert(sizeof(KZ_POOL_FLOORPLAN_T) == 16 * 64, "KZ_POOL_FLOORPLAN_T layout");
static_assert(sizeof(KZ_VIDEO_FRAME_T) <= KZ_SYS_FRAME_DESC_SIZE, "descriptor area");
static_assert(sizeof(KZ_VENC_STREAM_T) <= KZ_SYS_FRAME_DESC_SIZE, "descriptor area");
#else
_Static_assert(sizeof(KZ_VIDEO_FRAME_T) == 528, "KZ_VIDEO_FRAME_T layout");
_Static_assert(sizeof(KZ_POOL_CONFIG_T) == 64, "KZ_POOL_CONFIG_T layout");
#endif

#ifdef __cplusplus
namespace kz {
/* A mapped physical range (KZ_SYS_Mmap), unmapped when it goes. A zero
 * address, a zero size or one beyond 32 bits maps nothing: get() is null. */
class SysMapping {
public:
    SysMapping() = default;
    SysMapping(uint64_t phys, uint64_t size) { map(phys, size); }
    SysMapping(const SysMapping &) = delete;
    SysMapping &operator=(const SysMapping &) = delete;
    ~SysMapping() {
        if (ptr_)
            KZ_SYS_Munmap(ptr_, size_);
    }
    /* Maps the range once; true when it is mapped. */
    bool map(uint64_t phys, uint64_t size) {
        if (ptr_ || !phys || !size || size > UINT32_MAX)
            return false;
        size_ = static_cast<uint32_t>(size);
        ptr_ = static_cast<uint8_t *>(KZ_SYS_Mmap(phys, size_));
        return ptr_ != nullptr;
    }
    uint8_t *get() const { return ptr_; }

private:
    uint8_t *ptr_ = nullptr;
    uint32_t size_ = 0;
};
} // namespace kz
#endif

#endif /* KZ_SYS_H */
