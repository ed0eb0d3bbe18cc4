// The download job and its records (see bm_job.h).
#include "bm_job.h"

#include "kz_root.h"

#include <cerrno>
#include <cstring>

// ---- CBMFile ----------------------------------------------------------------

bool CBMFile::Init(const _BMFILE_INFO_T *records, uint32_t count)
{
    if (!records || count == 0)
        return false;
    // The copies are the job's own. Handles in the caller's records are cleared before the first
    // LoadFile, so a DeInit after a failure halfway closes only files opened here.
    DeInit();
    m_files.assign(records, records + count);
    for (auto &r : m_files)
        r.pFile = nullptr;
    for (auto &r : m_files) {
        if (!LoadFile(&r)) {
            DeInit();
            return false;
        }
    }
    return true;
}

// Leaves the file positioned at the first byte of the image. A record without a file succeeds
// untouched, with pFile still null.
bool CBMFile::LoadFile(_BMFILE_INFO_T *record)
{
    if (!record->hasFile)
        return true;
    FILE *f = fopen(record->path, "rb");
    if (!f)
        return false;
    // A failed seek is folded into the same -1 that ftello returns on error, so the test below
    // catches both errors and an empty file.
    off_t end = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : off_t(-1);
    if (end <= 0) {
        fclose(f);
        return false;
    }
    uint64_t size = uint64_t(end);
    // A non-zero offset means an image inside a larger file. With a file of 1000 bytes and an
    // offset of 900, a size of 100 passes and 101 is refused.
    if (record->dataOffset != 0) {
        // Both fields come from the package: compared without a sum that
        // could wrap.
        if (record->dataOffset > size || record->size > size - record->dataOffset ||
            fseeko(f, off_t(record->dataOffset), SEEK_SET) != 0) {
            fclose(f);
            return false;
        }
    } else {
        // Offset 0 takes the whole file as the image, so the size given in the record is replaced
        // by the file's real one.
        record->size = size;
        if (fseeko(f, 0, SEEK_SET) != 0) {
            fclose(f);
            return false;
        }
    }
    record->pFile = f;
    return true;
}

void CBMFile::FreeFile(_BMFILE_INFO_T *record)
{
    if (record->pFile) {
        fclose(record->pFile);
        record->pFile = nullptr;
    }
}

// Closes through m_files only. m_current holds a copy of one record with the same FILE pointer, so
// it is reset rather than closed, which would close that file twice.
void CBMFile::DeInit()
{
    for (auto &r : m_files)
        FreeFile(&r);
    m_files.clear();
    m_current = _BMFILE_INFO_T();
    m_index = 0;
}

bool CBMFile::MoveCurFile()
{
    if (m_index >= m_files.size())
        return false;
    // The current record is a copy: what the job writes to it, such as pktLen, does not reach
    // m_files and is gone when the position moves.
    m_current = m_files[m_index];
    return true;
}

bool CBMFile::MoveFirst()
{
    m_index = 0;
    return MoveCurFile();
}

bool CBMFile::MoveNext()
{
    // Past the last record the index stays beyond the end and m_current keeps the old record, so
    // callers must go by the return value. With 3 records, the call made at index 2 leaves 3 and
    // returns false.
    m_index++;
    return MoveCurFile();
}

bool CBMFile::MovePrev()
{
    if (m_index == 0)
        return false;
    m_index--;
    return MoveCurFile();
}

bool CBMFile::MoveLast()
{
    // Without this test, size() - 1 would wrap for an empty list.
    if (m_files.empty())
        return false;
    m_index = uint32_t(m_files.size() - 1);
    return MoveCurFile();
}

// ---- CBMJob -----------------------------------------------------------------

bool CBMJob::Init(const _BMFILE_INFO_T *records, uint32_t count, const CHANNEL_ATTRIBUTE_T &attr, uint32_t jobId,
                  IBMProcObserver *progress)
{
    m_jobId = jobId;
    m_pConfig = BM_CONFIG();
    // The records come first, since their files can be refused before the channel is touched. If
    // the channel then fails, the files are closed again.
    if (!m_files.Init(records, count)) {
        KZ_LOG()->LogFmtStrA(1, "Init BMFiles(File Count: %d) fail", int(count));
        return false;
    }
    if (!m_hal.Init(attr, jobId, progress)) {
        m_files.DeInit();
        return false;
    }
    return true;
}

bool CBMJob::DeInit()
{
    m_hal.DeInit();
    m_files.DeInit();
    return true;
}

// WaitJobDone must have joined an earlier run before the next Start: assigning to a std::thread
// that is still joinable terminates the program.
bool CBMJob::Start()
{
    if (!m_hal.Start())
        return false;
    // Cleared before the thread exists; otherwise RunJob could still see the 1 left by the
    // previous run and leave at once.
    m_stop = 0;
    m_thread = std::thread([this] { RunJob(); });
    return true;
}

// Only raises the flag. RunJob looks at it between records, so the operations of the current
// record still run, and a loop left this way sends no job end notification.
void CBMJob::Stop()
{
    m_stop = 1;
}

// Must be called from another thread than the job's, which cannot join itself. The stop after the
// join also covers a run ended by Stop, which does not pass through EndJob. A second call finds
// nothing to join and does nothing.
void CBMJob::WaitJobDone()
{
    if (m_thread.joinable()) {
        m_thread.join();
        m_hal.Stop();
    }
}

// Runs on the job thread. It raises m_stop itself, which is why RunJob can follow each call with a
// plain continue and leave its loop.
void CBMJob::EndJob(KZ_BOOL success)
{
    m_stop = 1;
    m_hal.Stop();
    GenerateEndNotification(success);
}

uint32_t CBMJob::ResultCode(KZ_BOOL success) const
{
    if (success)
        return 0;
    uint32_t code = m_hal.m_drv.GetResult();
    // A failure without a driver result, such as a refusal by the observer, becomes 1, because 0
    // would tell the observer that the job succeeded.
    return code ? code : 1;
}

// As in the other notifications below, a job without an observer counts as accepted, and true
// means go on.
bool CBMJob::GenerateStartNotification()
{
    return !m_pObserver || m_pObserver->OnJobStart(m_jobId, 0) == 0;
}

bool CBMJob::GenerateEndNotification(KZ_BOOL success)
{
    return !m_pObserver || m_pObserver->OnJobEnd(m_jobId, ResultCode(success)) == 0;
}

bool CBMJob::GenerateStartFileOprNotification(const _BMFILE_INFO_T *r)
{
    return !m_pObserver || m_pObserver->OnFileOprStart(m_jobId, r->fileId, r->fileType, &m_files) == 0;
}

bool CBMJob::GenerateEndFileOprNotification(const _BMFILE_INFO_T *r, uint32_t failed)
{
    return !m_pObserver || m_pObserver->OnFileOprEnd(m_jobId, r->fileId, r->fileType, failed) == 0;
}

bool CBMJob::GenerateSkipFileOprNotification(const _BMFILE_INFO_T *r)
{
    return !m_pObserver || m_pObserver->OnFileSkipped(m_jobId, r->fileId, r->fileType, &m_files) == 0;
}

bool CBMJob::GenerateStartOprNotification(const _BMFILE_INFO_T *r, const char *opr)
{
    return !m_pObserver || m_pObserver->OnOperationStart(m_jobId, r->fileId, r->fileType, opr, &m_files) == 0;
}

bool CBMJob::GenerateEndOprNotification(const _BMFILE_INFO_T *r, const char *opr, KZ_BOOL success)
{
    return !m_pObserver ||
           m_pObserver->OnOperationEnd(m_jobId, r->fileId, r->fileType, opr, ResultCode(success), &m_files) == 0;
}

void CBMJob::RunJob()
{
    CKzLog *log = KZ_LOG();
    m_files.MoveFirst();
    while (!m_stop) {
        _BMFILE_INFO_T *cur = m_files.Current();
        // The index is 0 only for the first record, so the job start is announced once, ahead of
        // that record's own start.
        if (m_files.Index() == 0 && !GenerateStartNotification()) {
            log->LogRawStrA(1, "fail at start notification.");
            EndJob(KZ_FALSE);
            continue;
        }
        if (!GenerateStartFileOprNotification(cur)) {
            // The end is sent even though the start was refused, so the observer sees a closed
            // pair. Its answer no longer matters, as the job fails anyway.
            GenerateEndFileOprNotification(cur, 1);
            log->LogFmtStrA(1, "fail at start [ID: %s, type: %s] notification", cur->fileId, cur->fileType);
            EndJob(KZ_FALSE);
            continue;
        }
        std::vector<std::string> oprs;
        if (!m_pConfig->GetFileOperations(cur->fileType, &oprs)) {
            log->LogFmtStrA(1, "can not read file operations for file type %s", cur->fileType);
            EndJob(KZ_FALSE);
            continue;
        }
        uint32_t pause = m_pConfig->GetInterval(cur->fileType);
        // The interval is in milliseconds: 50 gives 50000 microseconds. Widening first keeps the
        // product from wrapping at 32 bits.
        if (pause)
            kz_clock_sleep_us(uint64_t(pause) * 1000);
        cur->pktLen = m_pConfig->GetPacketLength(cur->fileType);
        bool ok = true;
        for (const std::string &name : oprs) {
            int32_t id = CBMHAL::GetIDsOfNames(name.c_str());
            if (id < 0) {
                log->LogFmtStrA(1, "%s---%s operation is not implemented", cur->fileType, name.c_str());
                // An unknown operation name is logged and passed over. ok is still true here,
                // because a failure leaves the loop.
                continue;
            }
            // A refused operation fails its record: the job must not go on
            // and report success with the operation left out.
            if (!GenerateStartOprNotification(cur, name.c_str())) {
                GenerateEndOprNotification(cur, name.c_str(), KZ_FALSE);
                log->LogFmtStrA(1, "fail at start [ID: %s type: %s]---%s operation", cur->fileId, cur->fileType,
                                name.c_str());
                ok = false;
                break;
            }
            ok = m_hal.Invoke(id, cur);
            // Sent for failed operations too, with the code from ResultCode. A refusal here turns
            // even a successful operation into a failure.
            if (!GenerateEndOprNotification(cur, name.c_str(), ok ? KZ_TRUE : KZ_FALSE)) {
                log->LogFmtStrA(1, "fail at end %s---%s notification", cur->fileType, name.c_str());
                ok = false;
                break;
            }
            if (!ok) {
                log->LogFmtStrA(1, "fail at %s---%s operation", cur->fileType, name.c_str());
                break;
            }
        }
        if (!GenerateEndFileOprNotification(cur, ok ? 0 : 1)) {
            log->LogFmtStrA(1, "fail at end %s file notification", cur->fileType);
            EndJob(KZ_FALSE);
            continue;
        }
        if (!ok) {
            EndJob(KZ_FALSE);
            continue;
        }
        // Reaching the end of the list is the only way to a successful end. With 3 records, the
        // third MoveNext returns false and EndJob reports success.
        if (!m_files.MoveNext())
            EndJob(KZ_TRUE);
    }
}
