/*
 * The download's operation layer: nine named operations, each driving the
 * boot-download commands for one download record, with progress messages to
 * an observer and a stop flag tested between image pieces and dump blocks.
 */
#ifndef KZDL20_BM_HAL_H
#define KZDL20_BM_HAL_H

#include "bm_config.h"
#include "bm_drv.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

/* One download record (in memory only: it holds a pointer and a file). */
typedef struct _BMFILE_INFO_T {
    uint64_t size;       /* bytes of the image */
    uint64_t dataOffset; /* where the image starts in its file */
    uint64_t loadAddr;   /* where it goes in the chip's memory */
    int64_t reserved;
    uint32_t *pAddr; /* the restart address (reset records only) */
    char fileId[32];
    char fileType[32];
    char path[256]; /* the image's file; a dump record's directory */
    char note[72];
    FILE *pFile;      /* open while the job runs */
    uint32_t hasFile; /* 1: the image is read from path */
    uint32_t pktLen;  /* piece size, set by the job from the configuration */
} _BMFILE_INFO_T;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(_BMFILE_INFO_T) == 440, "the record's size on the device");
#endif

/* Progress messages. */
enum {
    BM_MSG_JOB_START = 201,
    BM_MSG_FILE_START = 202,
    BM_MSG_HANDSHAKE = 204,
    BM_MSG_DATA_START = 206,
    BM_MSG_DATA_PROGRESS = 207,
    BM_MSG_RESET = 208,
    BM_MSG_UPGRADE_FREQ = 209,
    BM_MSG_DUMP_START = 212,
    BM_MSG_DUMP_PROGRESS = 213,
    BM_MSG_JOB_END = 214,
    BM_MSG_FILE_SKIPPED = 215,
};

class IBMProcObserver {
public:
    virtual ~IBMProcObserver() {}
    virtual uint32_t OnMessage(uint32_t message, uint64_t param, uintptr_t value) = 0;
};

#define BM_HAL_ENTRIES 9
#define BM_RESET_DEFAULT_ADDR 0x40000000u

class CBMHAL {
public:
    typedef bool (CBMHAL::*Operation)(_BMFILE_INFO_T *record);
    struct Entry {
        char name[32];
        Operation op;
    };
    static const Entry m_halEntries[BM_HAL_ENTRIES];

    virtual ~CBMHAL() {}

    bool Init(const CHANNEL_ATTRIBUTE_T &attr, uint32_t jobId, IBMProcObserver *observer);
    void DeInit();
    bool Start();
    void Stop();

    /* The first entry whose name equals `name` ignoring case; -1 for none. */
    static int32_t GetIDsOfNames(const char *name);
    bool Invoke(int32_t id, _BMFILE_INFO_T *record);

    bool Handshake(_BMFILE_INFO_T *record);
    bool Connect(_BMFILE_INFO_T *record);
    bool Download32(_BMFILE_INFO_T *record);
    bool Download64(_BMFILE_INFO_T *record);
    bool Execute(_BMFILE_INFO_T *record);
    bool Reset(_BMFILE_INFO_T *record);
    bool Dump(_BMFILE_INFO_T *record);
    bool UpgradeFreq(_BMFILE_INFO_T *record);
    bool DoNothing(_BMFILE_INFO_T *record);

    bool Download(_BMFILE_INFO_T *record, KZ_BOOL wide);
    bool CoreDump(_BMFILE_INFO_T *record, uint32_t region, FILE *out);

    CBMDrv m_drv;
    IBMProcObserver *m_pObserver = nullptr;
    uint32_t m_jobId = 0;
    std::atomic<uint32_t> m_stop{0};
    CBMConfig *m_pConfig = nullptr;
    uint32_t m_watchdog = 0;

private:
    void Notify(uint32_t message, uintptr_t value);
    uint32_t Timeout(const char *key) const;
};

#endif /* KZDL20_BM_HAL_H */
