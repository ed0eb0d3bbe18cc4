// A first-in first-out queue of pointers with a capacity and a quit flag,
// shared by threads (the dispatch engine's queues, the slave's notify
// queue). It never owns what its items point to.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

template <typename T> class CLockQ {
public:
    virtual ~CLockQ() {}

    // Waits while the queue is full and quit is clear, then appends (also
    // when quit ended the wait).
    void PushWait(T *item)
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_notFull.wait(g, [&] { return m_items.size() < m_capacity || m_quit; });
        m_items.push_back(item);
        m_notEmpty.notify_all();
    }

    // Appends; a full queue first gives up its oldest item, returned to the
    // caller (null when nothing was pushed out).
    T *PushDrop(T *item)
    {
        std::lock_guard<std::mutex> g(m_lock);
        T *out = nullptr;
        if (m_items.size() >= m_capacity && !m_items.empty()) {
            out = m_items.front();
            m_items.pop_front();
        }
        m_items.push_back(item);
        m_notEmpty.notify_all();
        return out;
    }

    // Waits for an item: the oldest, or null once quit is set.
    T *PopWait()
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_notEmpty.wait(g, [&] { return !m_items.empty() || m_quit; });
        if (m_quit)
            return nullptr;
        T *item = m_items.front();
        m_items.pop_front();
        m_notFull.notify_all();
        return item;
    }

    // The oldest item, or null when the queue is empty or quit is set.
    T *TryPop()
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_items.empty()) {
            m_notFull.notify_all();
            return nullptr;
        }
        if (m_quit)
            return nullptr;
        T *item = m_items.front();
        m_items.pop_front();
        m_notFull.notify_all();
        return item;
    }

    void SetCapacity(uint32_t capacity)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_capacity = capacity;
    }

    void Quit()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_quit = 1;
        m_notEmpty.notify_all();
        m_notFull.notify_all();
    }

    // Clears quit and drops every item (what they point to is untouched).
    void Reset()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_quit = 0;
        m_items.clear();
    }

    size_t Size()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.size();
    }

private:
    std::deque<T *> m_items;
    std::mutex m_lock;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    uint32_t m_capacity = 0xFFFFFFFFu;
    uint32_t m_quit = 0;
};
