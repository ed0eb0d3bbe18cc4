// The download's operation layer (see bm_hal.h).
#include "bm_hal.h"

#include "kz_root.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace {

// The result is a multiple of 1024, which makes the buffer large enough for the padding MidstData
// writes behind a short piece. 5000 gives 5120, 8192 stays as it is, and 0 selects 65536.
uint32_t piece_size(uint32_t pktLen)
{
    if (pktLen == 0)
        return 65536;
    return uint32_t((uint64_t(pktLen) + BM_BLOCK_ALIGN - 1) / BM_BLOCK_ALIGN * BM_BLOCK_ALIGN);
}

uint32_t round_block(uint32_t len)
{
    return uint32_t((uint64_t(len) + BM_BLOCK_ALIGN - 1) / BM_BLOCK_ALIGN * BM_BLOCK_ALIGN);
}

// Frees the block on every way out of Download and CoreDump. It must not be copied, since both
// copies would free the same pointer.
struct Buffer {
    uint8_t *p;
    ~Buffer() { CMemMgr::Free(p); }
};

} // namespace

// The index of a row is the id that GetIDsOfNames returns and Invoke takes. There must be as many
// rows as BM_HAL_ENTRIES: a missing one would be filled with a null operation.
const CBMHAL::Entry CBMHAL::m_halEntries[BM_HAL_ENTRIES] = {
    {"Handshake", &CBMHAL::Handshake}, {"Connect", &CBMHAL::Connect},         {"Download32", &CBMHAL::Download32},
    {"Download64", &CBMHAL::Download64}, {"Execute", &CBMHAL::Execute},       {"Reset", &CBMHAL::Reset},
    {"Dump", &CBMHAL::Dump},           {"UpgradeFreq", &CBMHAL::UpgradeFreq}, {"DoNothing", &CBMHAL::DoNothing},
};

// The observer is only borrowed and must live as long as messages can be sent. If the device fails
// to open, DeInit here gives back what m_drv.Init had already created.
bool CBMHAL::Init(const CHANNEL_ATTRIBUTE_T &attr, uint32_t jobId, IBMProcObserver *observer)
{
    m_jobId = jobId;
    m_pObserver = observer;
    m_pConfig = BM_CONFIG();
    if (!m_drv.Init(attr)) {
        DeInit();
        return false;
    }
    return true;
}

void CBMHAL::DeInit()
{
    m_drv.DeInit();
}

bool CBMHAL::Start()
{
    // Clears an earlier stop request, so a Stop that comes before Start has no effect on the run.
    m_stop = 0;
    return m_drv.Start();
}

void CBMHAL::Stop()
{
    uint32_t clear = 0;
    // Only the caller that changes the flag from 0 to 1 passes the stop on, even when several
    // threads call Stop at once.
    if (m_stop.compare_exchange_strong(clear, 1))
        m_drv.Stop();
}

int32_t CBMHAL::GetIDsOfNames(const char *name)
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < BM_HAL_ENTRIES; i++)
        if (strcasecmp(m_halEntries[i].name, name) == 0)
            return i;
    return -1;
}

bool CBMHAL::Invoke(int32_t id, _BMFILE_INFO_T *record)
{
    // Also catches the -1 that GetIDsOfNames gives for an unknown name.
    if (id < 0 || id >= BM_HAL_ENTRIES || !record)
        return false;
    return (this->*m_halEntries[id].op)(record);
}

void CBMHAL::Notify(uint32_t message, uintptr_t value)
{
    if (m_pObserver)
        m_pObserver->OnMessage(message, m_jobId, value);
}

uint32_t CBMHAL::Timeout(const char *key) const
{
    // Falls back to the singleton when Init has not set m_pConfig yet.
    return (m_pConfig ? m_pConfig : BM_CONFIG())->GetTimeout(key);
}

bool CBMHAL::Handshake(_BMFILE_INFO_T *record)
{
    KZ_LOG()->LogRawStrA(3, "Handshaking");
    Notify(BM_MSG_HANDSHAKE, 0);
    return m_drv.Handshake(Timeout("Handshake"));
}

bool CBMHAL::UpgradeFreq(_BMFILE_INFO_T *record)
{
    KZ_LOG()->LogRawStrA(3, "Upgrading freqency");
    Notify(BM_MSG_UPGRADE_FREQ, 0);
    return m_drv.UpgradeFreq(Timeout("UpgradeFreq"));
}

// A watchdog report counts as success, so that the job can go on to the Dump operation, which
// looks at m_watchdog. The flag is cleared first, so it tells only about the latest Connect.
bool CBMHAL::Connect(_BMFILE_INFO_T *record)
{
    KZ_LOG()->LogRawStrA(3, "Connecting");
    m_watchdog = 0;
    if (m_drv.Connect(Timeout("Connect")))
        return true;
    if (m_drv.GetResult() != BM_ERR_WATCHDOG)
        return false;
    m_watchdog = 1;
    KZ_LOG()->LogRawStrA(2, "watchdog has been trigged");
    return true;
}

bool CBMHAL::Execute(_BMFILE_INFO_T *record)
{
    KZ_LOG()->LogFmtStrA(3, "Executing [%s]", record->fileId);
    if (!m_drv.Execute(Timeout("Execute")))
        return false;
    // The ACK comes before the started code is necessarily ready, so the next command is held back
    // for 5 ms.
    kz_clock_sleep_us(5000);
    return true;
}

bool CBMHAL::Reset(_BMFILE_INFO_T *record)
{
    uint32_t address = record->pAddr ? *record->pAddr : BM_RESET_DEFAULT_ADDR;
    KZ_LOG()->LogFmtStrA(3, "Reseting to 0x%x", address);
    Notify(BM_MSG_RESET, 0);
    if (!m_drv.Reset(address, Timeout("Reset")))
        return false;
    kz_clock_sleep_us(5000);
    return true;
}

bool CBMHAL::Download32(_BMFILE_INFO_T *record)
{
    return Download(record, KZ_FALSE);
}

bool CBMHAL::Download64(_BMFILE_INFO_T *record)
{
    return Download(record, KZ_TRUE);
}

// The record's file must already be open; it is neither opened nor closed here. With 150000 bytes
// and pieces of 65536, the loop sends 65536, 65536 and 18928 bytes and reports 43, 87 and 100
// percent.
bool CBMHAL::Download(_BMFILE_INFO_T *record, KZ_BOOL wide)
{
    CKzLog *log = KZ_LOG();
    log->LogFmtStrA(3, "Downloading [%s], addr = 0x%llX, size = %lld", record->fileId,
                    static_cast<unsigned long long>(record->loadAddr), static_cast<long long>(record->size));
    if (record->size == 0) {
        log->LogFmtStrA(1, "%s: file %s size is 0", "Download", record->fileId);
        return false;
    }
    // Seeking each time lets several records share a file and a record be sent again. errno means
    // nothing when there is no file, so EBADF stands in for it in the log.
    if (!record->pFile || fseeko(record->pFile, off_t(record->dataOffset), SEEK_SET) != 0) {
        log->LogFmtStrA(1, "%s: fseek(file %s) fail, %s", "Download", record->fileId,
                        strerror(record->pFile ? errno : EBADF));
        return false;
    }
    Notify(BM_MSG_DATA_START, 100);
    if (!m_drv.StartData(record->loadAddr, record->size, 0, Timeout("StartData"), wide))
        return false;
    uint32_t piece = piece_size(record->pktLen);
    Buffer buf{static_cast<uint8_t *>(CMemMgr::Malloc(piece))};
    if (!buf.p) {
        log->LogFmtStrA(1, "%s: malloc(size: %d) fail", "Download", int(piece));
        return false;
    }
    uint64_t sent = 0;
    while (sent < record->size) {
        // Leaves without EndData, so the chip is never told that a stopped image is complete.
        if (m_stop)
            return false;
        uint64_t left = record->size - sent;
        uint32_t n = left < piece ? uint32_t(left) : piece;
        // A short read is either an I/O error or a file that ends before the record's size; ferror
        // tells them apart for the log.
        if (fread(buf.p, 1, n, record->pFile) != n) {
            log->LogFmtStrA(1, "%s: fread(file %s) fail, %s", "Download", record->fileId,
                            ferror(record->pFile) ? strerror(errno) : "end of file");
            return false;
        }
        if (!m_drv.MidstData(buf.p, n, Timeout("Download"), sent))
            return false;
        sent += n;
        Notify(BM_MSG_DATA_PROGRESS, uintptr_t(sent * 100 / record->size));
    }
    // Catches a stop that arrived during the last piece, when the loop ended before testing the
    // flag again.
    if (m_stop) {
        log->LogRawStrA(2, "download is terminated");
        return false;
    }
    if (sent != record->size) {
        log->LogFmtStrA(1, "download not complete, 0x%llx, code size: 0x%llx", static_cast<unsigned long long>(sent),
                        static_cast<unsigned long long>(record->size));
        return false;
    }
    return m_drv.EndData(Timeout("EndData"));
}

bool CBMHAL::Dump(_BMFILE_INFO_T *record)
{
    // Without a watchdog seen by Connect there is nothing to dump, and the operation succeeds
    // without creating a file.
    if (!m_watchdog)
        return true;
    struct tm tm;
    // If the local time cannot be had, the zeroed fields give the name ending 19000100000000 and
    // the dump still goes ahead.
    if (kz_localtime64(kz_clock_wall_s(), &tm) != 0)
        memset(&tm, 0, sizeof tm);
    char name[sizeof record->path + 64];
    // The path is put in front as it stands, with no separator added, so it must end in a slash to
    // name a directory.
    snprintf(name, sizeof name, "%svmcore.dmp.%04d%02d%02d%02d%02d%02d", record->path, tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    FILE *out = fopen(name, "wb");
    if (!out) {
        KZ_LOG()->LogFmtStrA(1, "open dump file %s fail, %s", name, strerror(errno));
        return false;
    }
    // Region 3 is written first and region 1 follows directly, with no mark between them. The
    // results are not used: if one region fails, the other is still tried and the data written so
    // far is kept.
    CoreDump(record, 3, out);
    CoreDump(record, 1, out);
    fclose(out);
    return true;
}

bool CBMHAL::CoreDump(_BMFILE_INFO_T *record, uint32_t region, FILE *out)
{
    CKzLog *log = KZ_LOG();
    log->LogFmtStrA(4, "Dumping %d", int(region));
    uint32_t size = 0;
    if (!m_drv.StartDump(region, size, Timeout("StartDump")))
        return false;
    // An empty region is a success and ends here, with no EndDump sent.
    if (size == 0) {
        log->LogFmtStrA(3, "no dump(%d) data", int(region));
        return true;
    }
    log->LogFmtStrA(3, "dump(%d) size: %d", int(region), int(size));
    Notify(BM_MSG_DUMP_START, 100);
    uint32_t block = piece_size(record->pktLen);
    Buffer buf{static_cast<uint8_t *>(CMemMgr::Malloc(block))};
    if (!buf.p) {
        log->LogFmtStrA(1, "%s: malloc(size: %d) fail", "CoreDump", int(block));
        return false;
    }
    uint32_t dumped = 0;
    while (dumped < size && !m_stop) {
        uint32_t left = size - dumped;
        uint32_t n = left < block ? left : block;
        // The chip is asked for whole blocks, but only the n wanted bytes reach the file. For a
        // size of 70000 and blocks of 65536, the second round reads 5120 bytes and writes 4464.
        if (!m_drv.MidstDump(buf.p, round_block(n), Timeout("Dump")))
            break;
        (void)fwrite(buf.p, 1, n, out);
        dumped += n;
        // Widened to 64 bits because dumped * 100 would overflow 32 bits from about 43 million
        // bytes on.
        Notify(BM_MSG_DUMP_PROGRESS, uintptr_t(uint64_t(dumped) * 100 / size));
    }
    // Reached with bytes left after a failed block or a stop between blocks. The test of m_stop
    // below therefore sees only a stop that came during the last block.
    if (dumped < size) {
        log->LogFmtStrA(1, "dump not complete, left: %d not dumped.", int(size - dumped));
        return false;
    }
    if (m_stop) {
        log->LogRawStrA(2, "dump is terminated");
        return false;
    }
    return m_drv.EndDump(Timeout("EndDump"));
}

bool CBMHAL::DoNothing(_BMFILE_INFO_T *record)
{
    return true;
}
