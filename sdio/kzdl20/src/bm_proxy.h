/*
 * The front end of one download: loads the package, turns its entries into
 * download records, owns the job, observes it, and reports the outcome
 * through the progress observer, which keeps the stage and logs the result.
 */
#ifndef KZDL20_BM_PROXY_H
#define KZDL20_BM_PROXY_H

#include "bm_job.h"

#include <string>
#include <vector>

/* FINISH is 4 but DUMPING is 5, so a larger number does not mean a later point in the download;
   compare stages for equality, not order. */
typedef enum {
    DL_STAGE_WAITING = 0,
    DL_STAGE_HANDSHAKING = 1,
    DL_STAGE_DOWNLOADING = 2,
    DL_STAGE_REBOOTING = 3,
    DL_STAGE_FINISH = 4,
    DL_STAGE_DUMPING = 5,
} DL_STAGE_E;

/* Six entries match the stage values 0 to 5; a seventh stage needs this size and the table's
   definition changed together. */
extern const char *const g_dlStageNames[6];

class CBMObserver : public IBMProcObserver {
public:
    ~CBMObserver() override {}
    uint32_t OnMessage(uint32_t message, uint64_t param, uintptr_t value) override;

    void SetStatus(uint32_t jobId, DL_STAGE_E stage);
    void SetStep(uint32_t jobId, const char *text);
    void SkipStep(uint32_t jobId);
    /* Positions are dropped here: the empty body leaves stage, step and start time as they were. */
    void SetProgPos(uint32_t jobId, uintptr_t pos) {}
    void SetResult(uint32_t jobId, KZ_BOOL success, const char *text);

    DL_STAGE_E m_stage = DL_STAGE_WAITING;
    std::string m_step;
    uint64_t m_startNs = 0;
};

#define BM_PROXY_SCRATCH 8
#define BM_DL_FAIL 10

class CBMProxy : public IBMJobObserver {
public:
    /* The in-class initialisers below do all the setup, so a new proxy has job id 1, no records
       and an observer in the waiting stage. */
    CBMProxy() {}
    /* A job that was started is always waited for first. */
    ~CBMProxy() override;

    int32_t LoadPac(const char *path);
    void SetDumpPath(const std::string &dir);
    int32_t Init(const CHANNEL_ATTRIBUTE_T &attr);
    bool InitBMFiles();
    int32_t Start();
    int32_t Join();
    void Stop();
    void DeInit();

    uint32_t OnJobStart(uint32_t jobId, uintptr_t reserved) override;
    uint32_t OnJobEnd(uint32_t jobId, uint32_t code) override;
    uint32_t OnOperationStart(uint32_t jobId, const char *fileId, const char *fileType, const char *opr,
                              void *fileList) override;
    uint32_t OnOperationEnd(uint32_t jobId, const char *fileId, const char *fileType, const char *opr, uint32_t code,
                            void *fileList) override;
    uint32_t OnFileOprStart(uint32_t jobId, const char *fileId, const char *fileType, void *fileList) override;
    uint32_t OnFileOprEnd(uint32_t jobId, const char *fileId, const char *fileType, uint32_t failed) override;
    uint32_t OnFileSkipped(uint32_t jobId, const char *fileId, const char *fileType, void *fileList) override;
    /* count and handled are references, so the override can pass values back through them as well
       as through out and the return value. */
    uint32_t OnFilePrepare(uint32_t jobId, const char *project, const char *path, const _DL_FILE_INFO_T *entry,
                           _BMFILE_INFO_T *out, uint32_t &count, uint32_t &handled) override;

    /* Members are destroyed in reverse order, so m_records, m_project and m_observer go before
       m_job. The destructor's body runs ahead of them all, which is why the wait for a started job
       belongs there. */
    CBMJob m_job;
    CBMObserver m_observer;
    uint32_t m_jobId = 1;
    uint32_t m_waited = 0;
    uint32_t m_success = 0;
    _PROJECT_INFO_T m_project = {};
    std::vector<_BMFILE_INFO_T> m_records;
    /* The constructor takes no settings, so a caller that wants other values than these defaults
       assigns the members afterwards. */
    uint32_t m_addReset = 1;
    uint32_t m_upgradeFreq = 1;
    uint32_t m_dataSum = 0;
    uint32_t m_dump = 0;
    std::string m_dumpDir = "./";

private:
    bool m_started = false;
};

#endif /* KZDL20_BM_PROXY_H */
