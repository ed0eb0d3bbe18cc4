/*
 * The download job: walks the download records on a thread of its own, runs
 * each record's operations, tells its observer about every step and ends at
 * the first failure or after the last record. CBMFile owns the records and
 * the files that hold their images.
 */
#ifndef KZDL20_BM_JOB_H
#define KZDL20_BM_JOB_H

#include "bm_hal.h"
#include "bm_pac.h"

#include <atomic>
#include <thread>
#include <vector>

/* Told about every step of a job; 0 lets the job go on, anything else is a
 * refusal. */
class IBMJobObserver {
public:
    virtual ~IBMJobObserver() {}
    virtual uint32_t OnJobStart(uint32_t jobId, uintptr_t reserved) = 0;
    /* code: 0 success, else the failing exchange's result (1 when none). */
    virtual uint32_t OnJobEnd(uint32_t jobId, uint32_t code) = 0;
    virtual uint32_t OnOperationStart(uint32_t jobId, const char *fileId, const char *fileType, const char *opr,
                                      void *fileList) = 0;
    virtual uint32_t OnOperationEnd(uint32_t jobId, const char *fileId, const char *fileType, const char *opr,
                                    uint32_t code, void *fileList) = 0;
    virtual uint32_t OnFileOprStart(uint32_t jobId, const char *fileId, const char *fileType, void *fileList) = 0;
    virtual uint32_t OnFileOprEnd(uint32_t jobId, const char *fileId, const char *fileType, uint32_t failed) = 0;
    virtual uint32_t OnFileSkipped(uint32_t jobId, const char *fileId, const char *fileType, void *fileList) = 0;
    /* While the records are built: `entry` null for the last call. */
    virtual uint32_t OnFilePrepare(uint32_t jobId, const char *project, const char *path,
                                   const _DL_FILE_INFO_T *entry, _BMFILE_INFO_T *out, uint32_t &count,
                                   uint32_t &handled) = 0;
};

class CBMFile {
public:
    ~CBMFile() { DeInit(); }

    bool Init(const _BMFILE_INFO_T *records, uint32_t count);
    /* Opens the record's file when it has one: the image must lie inside it. */
    static bool LoadFile(_BMFILE_INFO_T *record);
    static void FreeFile(_BMFILE_INFO_T *record);
    void DeInit();

    bool MoveCurFile();
    bool MoveFirst();
    bool MoveNext();
    bool MovePrev();
    bool MoveLast();

    _BMFILE_INFO_T *Current() { return &m_current; }
    uint32_t Index() const { return m_index; }
    uint32_t Count() const { return uint32_t(m_files.size()); }

    std::vector<_BMFILE_INFO_T> m_files;
    _BMFILE_INFO_T m_current = {};
    uint32_t m_index = 0;
};

class CBMJob {
public:
    virtual ~CBMJob() {}

    void SetObserver(IBMJobObserver *observer) { m_pObserver = observer; }
    bool Init(const _BMFILE_INFO_T *records, uint32_t count, const CHANNEL_ATTRIBUTE_T &attr, uint32_t jobId,
              IBMProcObserver *progress);
    bool DeInit();
    bool Start();
    void Stop();
    void WaitJobDone();
    void EndJob(KZ_BOOL success);

    bool GenerateStartNotification();
    bool GenerateEndNotification(KZ_BOOL success);
    bool GenerateStartFileOprNotification(const _BMFILE_INFO_T *record);
    bool GenerateEndFileOprNotification(const _BMFILE_INFO_T *record, uint32_t failed);
    bool GenerateSkipFileOprNotification(const _BMFILE_INFO_T *record);
    bool GenerateStartOprNotification(const _BMFILE_INFO_T *record, const char *opr);
    bool GenerateEndOprNotification(const _BMFILE_INFO_T *record, const char *opr, KZ_BOOL success);

    void RunJob();

    CBMHAL m_hal;
    CBMFile m_files;
    std::thread m_thread;
    IBMJobObserver *m_pObserver = nullptr;
    uint32_t m_jobId = 0;
    std::atomic<uint32_t> m_stop{0};
    CBMConfig *m_pConfig = nullptr;

private:
    uint32_t ResultCode(KZ_BOOL success) const;
};

#endif /* KZDL20_BM_JOB_H */
