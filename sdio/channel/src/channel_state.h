// The process-wide channel state: the companion chip's power state as the
// master sees it, the device path and the log directory.
#pragma once

#ifndef KZ_LINK_CHANNEL
#define KZ_LINK_CHANNEL 1
#endif
#include "kz_link_log.h"

#include <cstdint>
#include <mutex>
#include <string>

enum {
    CHANNEL_STATE_POWER_OFF = 0,
    CHANNEL_STATE_READY = 2,
    CHANNEL_STATE_LOW_POWER = 4,
    CHANNEL_STATE_PANIC = 5,
};

class CChannelState : public CSingleton<CChannelState> {
    friend class CSingleton<CChannelState>;

public:
    ~CChannelState() override {}

    void SetState(uint32_t state)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_state = state;
    }
    uint32_t GetState()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_state;
    }
    // A null text keeps the path.
    void SetDevName(const char *name)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (name)
            m_devName = name;
    }
    std::string GetDevName()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_devName;
    }
    std::string GetLogDir()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_logDir;
    }

private:
    CChannelState() = default;

    uint32_t m_state = CHANNEL_STATE_READY;
    std::mutex m_lock;
    std::string m_devName;
    std::string m_logDir = "./";
};

#define KZ_CHANNEL_STATE() CSingleton<CChannelState>::GetInstance()
