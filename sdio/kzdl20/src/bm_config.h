/*
 * The downloader's fixed tables, one instance per process: the operations
 * of each file type, the piece length of each type, the text of every
 * result code, the time-out of each command and the pause before a type,
 * and the data-sum switch.
 */
#ifndef KZDL20_BM_CONFIG_H
#define KZDL20_BM_CONFIG_H

#include "kz_link_log.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#define BM_DEFAULT_PKG_LEN 8192u
#define BM_DEFAULT_TIMEOUT 1000u

class CBMConfig : public CSingleton<CBMConfig> {
    friend class CSingleton<CBMConfig>;

public:
    ~CBMConfig() override {}

    /* Each builder clears its table and fills it again. */
    void CreateFileOprConfigMap();
    void CreatePkgLenConfigMap();
    void CreateErrMsgMap();
    void CreateTimeOutsConfigMap();
    void CreateIntervalConfigMap();

    /* The operation names of a file type; false when the type has none. */
    bool GetFileOperations(const std::string &type, std::vector<std::string> *names) const;
    /* Bytes per image piece or dump block of a type (8192 without an entry). */
    uint32_t GetPacketLength(const std::string &type) const;
    /* The text of a result code, "" for a code without one. */
    const char *GetErrMsg(uint32_t code) const;
    /* Milliseconds a command may take (1000 without an entry). */
    uint32_t GetTimeout(const std::string &key) const;
    /* Milliseconds to pause before a type's operations (0 without an entry). */
    uint32_t GetInterval(const std::string &type) const;

    uint32_t GetDataSum() const { return m_dataSum.load(); }
    void SetDataSum(uint32_t on) { m_dataSum.store(on); }

    std::map<std::string, std::vector<std::string>> m_fileOprs;
    std::map<std::string, uint32_t> m_pkgLens;
    std::map<uint32_t, std::string> m_errMsgs;
    std::map<std::string, uint32_t> m_timeouts;
    std::map<std::string, uint32_t> m_intervals;
    std::atomic<uint32_t> m_dataSum{1};

private:
    CBMConfig();
};

#define BM_CONFIG() CSingleton<CBMConfig>::GetInstance()

#endif /* KZDL20_BM_CONFIG_H */
