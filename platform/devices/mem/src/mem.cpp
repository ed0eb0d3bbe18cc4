// "/dev/mem" behind the device seam: a sparse register space of 4 KiB pages,
// and the live windows that simulated devices declare over their registers.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <iterator>
#include <set>
#include <sys/mman.h>

#include "kz_mem.h"

namespace {

constexpr size_t kPage = 4096;

struct Mapping {
    uint64_t off;
    size_t len;
};

// A live window: [phys, phys + len) is the device's own storage.
struct Window {
    uint64_t len;
    uint8_t *storage;
};

struct Space {
    std::mutex mu;
    std::map<uint64_t, std::array<uint8_t, kPage>> pages;
    std::map<void *, Mapping> maps;
    std::map<uint64_t, Window> windows;      // by physical base
    // Mapping -> {window base, mappings of that address}: the device's
    // library and a program's own register access may map the same page.
    std::map<void *, std::pair<uint64_t, int>> windowMaps;
    std::set<int> windowFds;                 // descriptors that mapped a window
    int opens = 0;
    int failOpen = 0, failMmap = 0, failMunmap = 0;
};

Space &space()
{
    static Space s;
    return s;
}

bool take(int &fail)
{
    if (fail == 0)
        return false;
    if (fail > 0)
        --fail;
    return true;
}

// The window holding [phys, phys + len), or null.
const std::pair<const uint64_t, Window> *windowOf(Space &s, uint64_t phys, uint64_t len)
{
    auto it = s.windows.upper_bound(phys);
    if (it == s.windows.begin())
        return nullptr;
    --it;
    if (phys - it->first >= it->second.len || len > it->second.len - (phys - it->first))
        return nullptr;
    return &*it;
}

uint8_t *pageOf(Space &s, uint64_t page)
{
    auto it = s.pages.find(page);
    if (it == s.pages.end()) {
        it = s.pages.emplace(page, std::array<uint8_t, kPage>{}).first;
    }
    return it->second.data();
}

int op_open(void *, int, int)
{
    Space &s = space();
    std::lock_guard<std::mutex> g(s.mu);
    if (take(s.failOpen)) {
        errno = EACCES;
        return -1;
    }
    ++s.opens;
    return 0;
}

int op_close(void *, int fd)
{
    Space &s = space();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.windowFds.erase(fd))
        return 0;
    if (s.opens > 0)
        --s.opens;
    return 0;
}

void *op_mmap(void *, int fd, size_t len, int, int, off_t off)
{
    Space &s = space();
    std::lock_guard<std::mutex> g(s.mu);
    if (len == 0 || off < 0 || static_cast<uint64_t>(off) % kPage != 0 || take(s.failMmap)) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // Inside a live window the mapping is the device's storage itself, and
    // the descriptor is counted with the windows' from now on.
    if (const auto *w = windowOf(s, static_cast<uint64_t>(off), len)) {
        void *addr = w->second.storage + (static_cast<uint64_t>(off) - w->first);
        auto &m = s.windowMaps[addr];
        m.first = w->first;
        ++m.second;
        if (s.windowFds.insert(fd).second && s.opens > 0)
            --s.opens;
        return addr;
    }
    size_t pages = (len + kPage - 1) / kPage;
    void *buf = aligned_alloc(kPage, pages * kPage);
    if (!buf) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    uint64_t first = static_cast<uint64_t>(off) / kPage;
    for (size_t i = 0; i < pages; ++i)
        memcpy(static_cast<uint8_t *>(buf) + i * kPage, pageOf(s, first + i), kPage);
    s.maps[buf] = Mapping{static_cast<uint64_t>(off), pages * kPage};
    return buf;
}

int op_munmap(void *, void *addr, size_t len)
{
    Space &s = space();
    std::lock_guard<std::mutex> g(s.mu);
    auto wm = s.windowMaps.find(addr);
    if (wm != s.windowMaps.end()) {
        if (--wm->second.second == 0)
            s.windowMaps.erase(wm);
        return 0;
    }
    auto it = s.maps.find(addr);
    if (it == s.maps.end()) {
        errno = EINVAL;
        return -1;
    }
    Mapping m = it->second;
    if (!take(s.failMunmap)) {
        uint64_t first = m.off / kPage;
        for (size_t i = 0; i < m.len / kPage; ++i)
            memcpy(pageOf(s, first + i), static_cast<uint8_t *>(addr) + i * kPage, kPage);
    } else {
        // A failed unmapping still frees the copy (the caller cannot retry
        // it), but what was written through it is lost.
        s.maps.erase(it);
        free(addr);
        errno = EINVAL;
        return -1;
    }
    s.maps.erase(it);
    free(addr);
    return 0;
}

const kz_sim_dev_ops kOps = {op_open, op_close, nullptr, nullptr, nullptr, nullptr, op_mmap, op_munmap};

__attribute__((constructor)) void auto_register() { kz_mem_register(); }

} // namespace

extern "C" {

int kz_mem_register(void) { return kz_dev_register("/dev/mem", &kOps, nullptr); }
void kz_mem_unregister(void) { kz_dev_unregister("/dev/mem"); }

// The word at `phys` (aligned down to 4): a window's storage or a page.
static uint8_t *wordAt(Space &s, uint64_t phys)
{
    phys &= ~uint64_t(3);
    if (const auto *w = windowOf(s, phys, 4))
        return w->second.storage + (phys - w->first);
    return pageOf(s, phys / kPage) + phys % kPage;
}

uint32_t kz_mem_read32(uint64_t phys)
{
    Space &s = space();
    std::lock_guard<std::mutex> g(s.mu);
    uint32_t v;
    memcpy(&v, wordAt(s, phys), 4);
    return v;
}

void kz_mem_write32(uint64_t phys, uint32_t value)
{
    Space &s = space();
    std::lock_guard<std::mutex> g(s.mu);
    memcpy(wordAt(s, phys), &value, 4);
}

int kz_mem_window(uint64_t phys, uint64_t len, void *storage)
{
    Space &s = space();
    std::lock_guard<std::mutex> g(s.mu);
    if (!storage || len == 0 || phys % kPage != 0 || phys + len < phys)
        return -1;
    auto next = s.windows.lower_bound(phys);
    if (next != s.windows.end() && next->first < phys + len)
        return -1;
    if (next != s.windows.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.len > phys)
            return -1;
    }
    // Words written before the window was declared stay what they were.
    for (auto it = s.pages.lower_bound(phys / kPage); it != s.pages.end() && it->first * kPage < phys + len;) {
        uint64_t at = it->first * kPage - phys;
        memcpy(static_cast<uint8_t *>(storage) + at, it->second.data(), std::min<uint64_t>(kPage, len - at));
        it = s.pages.erase(it);
    }
    s.windows[phys] = Window{len, static_cast<uint8_t *>(storage)};
    return 0;
}

int kz_mem_window_remove(uint64_t phys)
{
    Space &s = space();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.windows.find(phys);
    if (it == s.windows.end())
        return -1;
    for (auto m = s.windowMaps.begin(); m != s.windowMaps.end();) {
        if (m->second.first == phys)
            m = s.windowMaps.erase(m);
        else
            ++m;
    }
    s.windows.erase(it);
    return 0;
}

int kz_mem_window_mappings(void)
{
    std::lock_guard<std::mutex> g(space().mu);
    int n = 0;
    for (const auto &m : space().windowMaps)
        n += m.second.second;
    return n;
}

void kz_mem_reset(void)
{
    Space &s = space();
    std::lock_guard<std::mutex> g(s.mu);
    s.pages.clear();
    s.failOpen = s.failMmap = s.failMunmap = 0;
}

void kz_mem_fail_open(int times)
{
    std::lock_guard<std::mutex> g(space().mu);
    space().failOpen = times;
}

void kz_mem_fail_mmap(int times)
{
    std::lock_guard<std::mutex> g(space().mu);
    space().failMmap = times;
}

void kz_mem_fail_munmap(int times)
{
    std::lock_guard<std::mutex> g(space().mu);
    space().failMunmap = times;
}

int kz_mem_mappings(void)
{
    std::lock_guard<std::mutex> g(space().mu);
    return static_cast<int>(space().maps.size());
}

int kz_mem_open_count(void)
{
    std::lock_guard<std::mutex> g(space().mu);
    return space().opens;
}

} // extern "C"
