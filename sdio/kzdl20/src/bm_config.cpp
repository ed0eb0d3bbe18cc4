// The downloader's fixed tables (see bm_config.h).
#include "bm_config.h"

// Fills every table before the singleton can be used, so a lookup never meets a half-built one.
// The getters search the maps without a lock, so calling a builder again while another thread
// looks something up is not allowed; only the data-sum switch is atomic and may change at run
// time.
CBMConfig::CBMConfig()
{
    CreateFileOprConfigMap();
    CreatePkgLenConfigMap();
    CreateErrMsgMap();
    CreateTimeOutsConfigMap();
    CreateIntervalConfigMap();
    m_dataSum = 1;
}

// Each name must match an entry of CBMHAL::m_halEntries, apart from case, or GetIDsOfNames gives
// -1. The vector keeps the order: an FDL image is sent, then started, then connected to.
void CBMConfig::CreateFileOprConfigMap()
{
    m_fileOprs.clear();
    m_fileOprs["INIT"] = {"Handshake"};
    m_fileOprs["INIT_UF"] = {"Handshake", "UpgradeFreq"};
    m_fileOprs["FDL"] = {"Download32", "Execute", "Connect"};
    m_fileOprs["CODE"] = {"Download64"};
    m_fileOprs["RESET"] = {"Reset"};
    m_fileOprs["DUMP"] = {"Dump"};
    m_fileOprs["DONOTHING"] = {"DoNothing"};
}

// 65536 is already a multiple of BM_BLOCK_ALIGN, so piece_size in the operation layer leaves it
// unchanged.
void CBMConfig::CreatePkgLenConfigMap()
{
    m_pkgLens.clear();
    for (const char *type : {"FDL", "FDL_UF", "CODE", "DUMP"})
        m_pkgLens[type] = 65536;
}

void CBMConfig::CreateErrMsgMap()
{
    m_errMsgs.clear();
    static const struct {
        uint32_t code;
        const char *text;
    } rows[] = {
        {0x82, "Invalid command"},
        {0x83, "Unknown command"},
        {0x84, "Operation failed"},
        {0x85, "Secure boot verify EIP failed"},
        {0x86, "Secure boot verify data failed"},
        {0x87, "Secure boot verify hash failed"},
        {0x88, "Secure boot verify signature failed"},
        {0x89, "Download destination address error"},
        {0x8A, "Invalid size"},
        {0x8B, "Verify checksum error"},
        {0x8C, "Invalid partition id"},
        {0x8E, "Incompatible partition"},
        {0x101, "Wait input time out"},
        {0x102, "User cancel"},
        {0x103, "Write port fail"},
        {0x104, "Decode or verify received buffer error"},
        {0x105, "Received buffer is not in the format we want"},
        {0x107, "Too much data"},
        {0x108, "Input size is 0"},
        {0x109, "Open port fail"},
        {0x10A, "Create file fail"},
        {0x10B, "Not enough memory"},
    };
    for (const auto &r : rows)
        m_errMsgs[r.code] = r.text;
}

// The keys are the strings CBMHAL passes to Timeout. "UpgradeFreq" and "Reset" have no row and so
// get the default of 1000 ms.
void CBMConfig::CreateTimeOutsConfigMap()
{
    m_timeouts.clear();
    m_timeouts["Handshake"] = 5000;
    for (const char *key : {"Connect", "Execute", "StartData", "Download", "EndData", "StartDump", "Dump", "EndDump"})
        m_timeouts[key] = 3000;
}

void CBMConfig::CreateIntervalConfigMap()
{
    m_intervals.clear();
}

// On false, names is left as it was; on true its old contents are replaced. Null is allowed when
// only the test matters.
bool CBMConfig::GetFileOperations(const std::string &type, std::vector<std::string> *names) const
{
    auto it = m_fileOprs.find(type);
    if (it == m_fileOprs.end())
        return false;
    if (names)
        *names = it->second;
    return true;
}

uint32_t CBMConfig::GetPacketLength(const std::string &type) const
{
    auto it = m_pkgLens.find(type);
    return it == m_pkgLens.end() ? BM_DEFAULT_PKG_LEN : it->second;
}

// The pointer belongs to the map's string and goes stale once CreateErrMsgMap clears the table.
const char *CBMConfig::GetErrMsg(uint32_t code) const
{
    auto it = m_errMsgs.find(code);
    return it == m_errMsgs.end() ? "" : it->second.c_str();
}

uint32_t CBMConfig::GetTimeout(const std::string &key) const
{
    auto it = m_timeouts.find(key);
    return it == m_timeouts.end() ? BM_DEFAULT_TIMEOUT : it->second;
}

uint32_t CBMConfig::GetInterval(const std::string &type) const
{
    auto it = m_intervals.find(type);
    return it == m_intervals.end() ? 0 : it->second;
}
