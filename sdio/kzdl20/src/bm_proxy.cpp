// The download front end, KZ_DL20 and Download (see bm_proxy.h, kzdl20.h).
#include "bm_proxy.h"

#include "kz_link_devctrl.h"
#include "kz_root.h"
#include "kzdl20.h"

#include <cstring>

const char *const g_dlStageNames[6] = {"Waiting", "Handshaking", "Downloading", "Rebooting", "Finish", "Dumping"};

namespace {

// A null text becomes an empty one. The result is cut to fit and terminated as long as size is at
// least 1.
void copy_text(char *out, size_t size, const char *in)
{
    snprintf(out, size, "%s", in ? in : "");
}

uint64_t now_ns()
{
    return kz_clock_us() * 1000;
}

} // namespace

// ---- CBMObserver ----------------------------------------------------------------

uint32_t CBMObserver::OnMessage(uint32_t message, uint64_t param, uintptr_t value)
{
    // The job id travels in the low 32 bits of param. The meaning of value depends on the message:
    // a text pointer for a file start or the job end, a position for progress.
    uint32_t jobId = uint32_t(param);
    switch (message) {
    case BM_MSG_JOB_START:
        m_startNs = now_ns();
        break;
    case BM_MSG_FILE_START:
        SetStep(jobId, reinterpret_cast<const char *>(value));
        break;
    case BM_MSG_HANDSHAKE:
        SetStatus(jobId, DL_STAGE_HANDSHAKING);
        break;
    case BM_MSG_DATA_START:
        SetStatus(jobId, DL_STAGE_DOWNLOADING);
        break;
    case BM_MSG_DATA_PROGRESS:
    case BM_MSG_DUMP_PROGRESS:
        SetProgPos(jobId, value);
        break;
    case BM_MSG_RESET:
        SetStatus(jobId, DL_STAGE_REBOOTING);
        break;
    case BM_MSG_DUMP_START:
        SetStatus(jobId, DL_STAGE_DUMPING);
        break;
    case BM_MSG_JOB_END: {
        const char *text = reinterpret_cast<const char *>(value);
        // A null text means success here, so the sender of a failed job end has to pass a text.
        SetResult(jobId, text ? KZ_FALSE : KZ_TRUE, text);
        SetStatus(jobId, DL_STAGE_FINISH);
        break;
    }
    case BM_MSG_FILE_SKIPPED:
        SkipStep(jobId);
        break;
    default:
        break;
    }
    return 0;
}

void CBMObserver::SetStatus(uint32_t jobId, DL_STAGE_E stage)
{
    // Finish is final: a reset or data message that arrives after the job end does not move the
    // stage back. Waiting cannot be set through here either.
    if (stage != DL_STAGE_WAITING && m_stage != DL_STAGE_FINISH)
        m_stage = stage;
}

void CBMObserver::SetStep(uint32_t jobId, const char *text)
{
    // Remembers which file is being worked on, for SetResult to name in its failure line. A null
    // leaves the earlier name in place.
    if (text)
        m_step = text;
}

void CBMObserver::SkipStep(uint32_t jobId)
{
    m_step.clear();
}

void CBMObserver::SetResult(uint32_t jobId, KZ_BOOL success, const char *text)
{
    // Nanoseconds since the job start message, brought to milliseconds: 2500000000 gives 2500.
    // That message must have come first for the figure to mean anything.
    unsigned long elapsed = static_cast<unsigned long>((now_ns() - m_startNs) / 1000000);
    CKzLog *log = KZ_LOG();
    if (success)
        log->LogFmtStrA(3, "Download success. elapsed: %lu ms", elapsed);
    else if (text && *text)
        log->LogFmtStrA(1, "Download fail: [%s] %s, elapsed: %lu ms", m_step.c_str(), text, elapsed);
    else
        log->LogFmtStrA(1, "Download fail. elapsed: %lu ms", elapsed);
}

// ---- CBMProxy -------------------------------------------------------------------

CBMProxy::~CBMProxy()
{
    // The job thread calls back into this object and reads files that DeInit closes, so it has to
    // be finished first.
    Join();
    DeInit();
}

// Has to come before Init, which builds the job's records from m_project. Returns the unpacker's
// PAC_ERR_* code unchanged.
int32_t CBMProxy::LoadPac(const char *path)
{
    return CBMUnpacker::Unpack(path, &m_project);
}

void CBMProxy::SetDumpPath(const std::string &dir)
{
    m_dumpDir = dir;
    // "out" becomes "out/", while "./" stays as it is. empty() is tested first because back() must
    // not be called on an empty string.
    if (m_dumpDir.empty() || m_dumpDir.back() != '/')
        m_dumpDir += "/";
}

// Call it after LoadPac and after the m_* options are set, since they shape the records. The job
// copies the records, but the RESET record points into m_project, which therefore must stay
// unchanged until the job is done.
int32_t CBMProxy::Init(const CHANNEL_ATTRIBUTE_T &attr)
{
    BM_CONFIG()->SetDataSum(m_dataSum);
    if (!InitBMFiles()) {
        DeInit();
        return BM_DL_FAIL;
    }
    m_job.SetObserver(this);
    if (!m_job.Init(m_records.data(), uint32_t(m_records.size()), attr, m_jobId, &m_observer)) {
        DeInit();
        return BM_DL_FAIL;
    }
    return 0;
}

// Turns the selected package entries into job records, in table order. With dump and reset on, the
// entries INIT, FDL and one other give five records: INIT, FDL, DUMP, the other and RESET.
bool CBMProxy::InitBMFiles()
{
    m_records.clear();
    // OnFilePrepare writes its records here without being told the size, so BM_PROXY_SCRATCH must
    // cover the most it produces in one call, at present two.
    _BMFILE_INFO_T *scratch =
        static_cast<_BMFILE_INFO_T *>(CMemMgr::Calloc(unsigned(BM_PROXY_SCRATCH * sizeof(_BMFILE_INFO_T))));
    if (!scratch)
        return false;
    bool ok = true;
    const char *pac = m_project.files.empty() ? "" : m_project.files[0].path;
    for (const _DL_FILE_INFO_T &e : m_project.files) {
        if (!e.selected)
            continue;
        uint32_t count = 0, handled = 0;
        if (OnFilePrepare(m_jobId, m_project.projectName, e.path, &e, scratch, count, handled) != 0) {
            ok = false;
            break;
        }
        // A handled entry is replaced by what is in scratch; a count of 0 would drop it. An entry
        // not handled gets the plain record below.
        if (handled) {
            m_records.insert(m_records.end(), scratch, scratch + count);
            continue;
        }
        _BMFILE_INFO_T r = {};
        copy_text(r.fileId, sizeof r.fileId, e.fileId);
        copy_text(r.fileType, sizeof r.fileType, e.fileType);
        copy_text(r.note, sizeof r.note, e.note);
        r.size = e.dataSize;
        r.dataOffset = e.dataOffset;
        r.loadAddr = e.loadAddr;
        // Without bit 0 hasFile stays 0 and the path empty, so LoadFile opens nothing for this
        // record.
        if (e.flags & 1) {
            r.hasFile = 1;
            copy_text(r.path, sizeof r.path, e.path);
        }
        m_records.push_back(r);
    }
    if (ok) {
        uint32_t count = 0, handled = 0;
        // The closing call, with a null entry, lets records be added behind those of the package.
        if (OnFilePrepare(m_jobId, m_project.projectName, pac, nullptr, scratch, count, handled) != 0)
            ok = false;
        else if (handled)
            m_records.insert(m_records.end(), scratch, scratch + count);
    }
    CMemMgr::Free(scratch);
    if (!ok)
        m_records.clear();
    return ok;
}

int32_t CBMProxy::Start()
{
    if (!m_job.Start())
        return BM_DL_FAIL;
    m_started = true;
    m_waited = 0;
    return 0;
}

// The first call after Start waits; later ones just return the recorded result. m_success is
// written on the job thread, and the join makes it visible here.
int32_t CBMProxy::Join()
{
    if (m_started && !m_waited) {
        m_job.WaitJobDone();
        m_waited = 1;
    }
    return m_success ? 0 : BM_DL_FAIL;
}

// Only a request: Join is still needed before DeInit.
void CBMProxy::Stop()
{
    m_job.Stop();
}

// The job thread must have ended, because this closes the files it reads.
void CBMProxy::DeInit()
{
    m_job.DeInit();
    m_records.clear();
}

uint32_t CBMProxy::OnJobStart(uint32_t jobId, uintptr_t)
{
    m_observer.OnMessage(BM_MSG_JOB_START, jobId, 0);
    return 0;
}

// Runs on the job thread. The driver's code is turned into a text for the observer, while Join
// reports only success or BM_DL_FAIL.
uint32_t CBMProxy::OnJobEnd(uint32_t jobId, uint32_t code)
{
    if (code == 0) {
        m_success = 1;
        m_observer.OnMessage(BM_MSG_JOB_END, jobId, 0);
    } else {
        m_success = 0;
        m_observer.OnMessage(BM_MSG_JOB_END, jobId, reinterpret_cast<uintptr_t>(BM_CONFIG()->GetErrMsg(code)));
    }
    return 0;
}

uint32_t CBMProxy::OnOperationStart(uint32_t, const char *, const char *, const char *, void *)
{
    return 0;
}

uint32_t CBMProxy::OnOperationEnd(uint32_t, const char *, const char *, const char *, uint32_t, void *)
{
    return 0;
}

uint32_t CBMProxy::OnFileOprStart(uint32_t jobId, const char *fileId, const char *, void *)
{
    // Passes the file id as the step name, which SetResult prints if the job fails in this file.
    m_observer.OnMessage(BM_MSG_FILE_START, jobId, reinterpret_cast<uintptr_t>(fileId));
    return 0;
}

uint32_t CBMProxy::OnFileOprEnd(uint32_t, const char *, const char *, uint32_t)
{
    return 0;
}

uint32_t CBMProxy::OnFileSkipped(uint32_t jobId, const char *, const char *, void *)
{
    m_observer.OnMessage(BM_MSG_FILE_SKIPPED, jobId, 0);
    return 0;
}

// Handles the closing call and the entries INIT and FDL. For other entries handled stays 0, which
// tells InitBMFiles to build the record itself. It returns 0 throughout, so it does not stop the
// preparation.
uint32_t CBMProxy::OnFilePrepare(uint32_t jobId, const char *project, const char *path, const _DL_FILE_INFO_T *e,
                                 _BMFILE_INFO_T *out, uint32_t &count, uint32_t &handled)
{
    count = 0;
    handled = 0;
    if (!e) {
        if (m_addReset) {
            _BMFILE_INFO_T &r = out[count++];
            r = _BMFILE_INFO_T();
            copy_text(r.fileId, sizeof r.fileId, "RESET");
            copy_text(r.fileType, sizeof r.fileType, "RESET");
            r.size = 4;
            // The data is the 4-byte address in m_project itself, not a file, so hasFile stays 0.
            // Without m_addReset the call is handled with a count of 0 and adds nothing.
            r.pAddr = &m_project.resetAddr;
        }
        handled = 1;
        return 0;
    }
    if (strcmp(e->fileId, "INIT") == 0) {
        _BMFILE_INFO_T &r = out[count++];
        r = _BMFILE_INFO_T();
        copy_text(r.fileId, sizeof r.fileId, "INIT");
        // The type matters more than the id here: RunJob looks up the operations, the pause and
        // the packet length by it.
        copy_text(r.fileType, sizeof r.fileType, m_upgradeFreq ? "INIT_UF" : e->fileType);
        handled = 1;
        return 0;
    }
    if (strcmp(e->fileId, "FDL") == 0) {
        _BMFILE_INFO_T &r = out[count++];
        r = _BMFILE_INFO_T();
        copy_text(r.fileId, sizeof r.fileId, e->fileId);
        copy_text(r.fileType, sizeof r.fileType, e->fileType);
        copy_text(r.path, sizeof r.path, path);
        r.size = e->dataSize;
        r.dataOffset = e->dataOffset;
        r.loadAddr = e->loadAddr;
        r.hasFile = 1; // read from the package whatever its flags say
        // Placed right behind the FDL record, so the dump runs after it and before the remaining
        // entries. The path is the target directory; hasFile stays 0, so LoadFile does not try to
        // open it.
        if (m_dump) {
            _BMFILE_INFO_T &d = out[count++];
            d = _BMFILE_INFO_T();
            copy_text(d.fileId, sizeof d.fileId, "DUMP");
            copy_text(d.fileType, sizeof d.fileType, "DUMP");
            copy_text(d.path, sizeof d.path, m_dumpDir.c_str());
        }
        handled = 1;
        return 0;
    }
    return 0;
}

// ---- exported entries -------------------------------------------------------------

int32_t Download(const std::string &pac, const std::string &dev, KZ_BOOL dump, const std::string &dumpDir,
                 KZ_BOOL powerCycle, KZ_BOOL lowPower)
{
    CBMProxy proxy;
    int32_t rc = proxy.LoadPac(pac.c_str());
    if (rc != 0)
        return rc;
    const bool dummy = dev == "dummy";
    CHANNEL_ATTRIBUTE_T attr;
    if (dummy) {
        attr.eType = CHANNEL_DUMMY;
        attr.pDevice = reinterpret_cast<void *>(uintptr_t(1));
    } else {
        attr.eType = CHANNEL_SDIO;
        // Points into dev, which the caller keeps alive for the whole call.
        attr.pDevice = const_cast<char *>(dev.c_str());
    }
    proxy.m_dump = dump ? 1 : 0;
    proxy.SetDumpPath(dumpDir);
    proxy.m_addReset = 1;
    proxy.m_upgradeFreq = 1;
    proxy.m_dataSum = 0;
    rc = proxy.Init(attr);
    if (rc != 0)
        return rc;
    // Done between Init and Start: Init has set up the driver whose device is used here, and the
    // job must find the device freshly started. Power is switched on again only if switching it
    // off worked.
    if (!dummy) {
        CDevCtrl ctl;
        ctl.m_pDrv = proxy.m_job.m_hal.m_drv.GetDevice();
        int code = DEVCTRL_OK;
        if (powerCycle) {
            code = ctl.PowerOff();
            if (code == DEVCTRL_OK)
                code = ctl.PowerOn();
        } else {
            code = ctl.Reset();
        }
        if (code != DEVCTRL_OK) {
            KZ_LOG()->LogFmtStrA(1, "download: power on or reset device fail, ret=0x%X", unsigned(code));
            proxy.DeInit();
            return code;
        }
    }
    if (proxy.Start() != 0) {
        proxy.DeInit();
        return BM_DL_FAIL;
    }
    // Blocks until the job thread has ended; only then may DeInit close the files.
    rc = proxy.Join();
    proxy.DeInit();
    return rc;
}

extern "C" int32_t KZ_DL20(const char *pac, const char *dev, KZ_BOOL lowPower)
{
    // Tested here because Download takes a std::string, which must not be built from a null
    // pointer. The result 1 equals PAC_ERR_NO_PATH.
    if (!pac) {
        KZ_LOG()->LogRawStrA(1, "pac file is nil");
        return 1;
    }
    // A null device selects the default node. Without a power cycle, Download resets the device
    // before the job starts.
    return Download(pac, dev ? dev : "/dev/sdio_host", KZ_FALSE, "./", KZ_FALSE, lowPower);
}
