// The device seam: simulated nodes are served in-process, any other node is
// the real call on the root-prefixed path.
//
// A simulated open reserves a real descriptor (on /dev/null) so that its
// number never collides with a real one; calls on it go to the registration.
#include "kz_root.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The callbacks are copied by value, so each open descriptor and each mapping carries its own
// registration. `ctx` is copied only as a pointer and must stay valid for as long as a device
// callback may still use it.
struct Reg {
    kz_sim_dev_ops ops;
    void *ctx;
};

// A simulated member of an epoll set. An edge-triggered one is reported
// again only after a kz_dev_notify since its last report (`seen`).
struct EpollMember {
    struct epoll_event ev;
    uint64_t seen;
};

// Simulated members live only in `sim` and are never added to the kernel's set, which would see
// nothing but /dev/null behind their numbers.
struct EpollSet {
    std::map<int, EpollMember> sim;    // simulated members by descriptor
    // Only tells kz_dev_epoll_wait whether the kernel's set needs asking at all.
    int real = 0;                      // real members in the kernel's set
};

// `gen` counts up from 0, so this value matches no generation in practice: a member just added or
// modified is reported on the first wait that finds it ready, even before any notify.
constexpr uint64_t kNeverSeen = UINT64_MAX;

// `mu` guards every map and `gen`. It is not recursive, so the device callbacks are called with it
// released; a callback may therefore call kz_dev_notify or other functions here without deadlock.
// Keep that when adding a callback.
struct DevTable {
    std::mutex mu;
    std::map<int, EpollSet> epolls;    // epoll sets by descriptor
    std::map<std::string, Reg> regs;   // device path -> registration
    std::map<int, Reg> fds;            // open simulated descriptors
    // Simulated mappings by address; a device may hand the same address to
    // several mappings (a live register window), each unmapped on its own.
    std::multimap<uintptr_t, Reg> maps;
    std::condition_variable cv;
    uint64_t gen = 0;                  // bumped by kz_dev_notify
};

DevTable &tab()
{
    static DevTable *t = new DevTable; // never destroyed: used from static destructors too
    return *t;
}

// Hands out a copy of the registration because the lock ends with this call: a close or unregister
// on another thread may then change the maps without leaving the caller a dangling reference.
bool sim_fd(int fd, Reg *out)
{
    DevTable &t = tab();
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.fds.find(fd);
    if (it == t.fds.end())
        return false;
    *out = it->second;
    return true;
}

int enosys()
{
    errno = ENOSYS;
    return -1;
}

} // namespace

extern "C" {

// The path is matched later as an exact string, without normalising. A path already taken is
// refused rather than replaced.
int kz_dev_register(const char *path, const kz_sim_dev_ops *ops, void *ctx)
{
    if (!path || !ops)
        return -1;
    DevTable &t = tab();
    std::lock_guard<std::mutex> g(t.mu);
    if (t.regs.count(path))
        return -1;
    t.regs[path] = Reg{*ops, ctx};
    return 0;
}

// Stops new opens only. Descriptors and mappings already made hold their own copy of the
// registration and go on reaching the device.
int kz_dev_unregister(const char *path)
{
    if (!path)
        return -1;
    DevTable &t = tab();
    std::lock_guard<std::mutex> g(t.mu);
    return t.regs.erase(path) ? 0 : -1;
}

// The generation changes under the lock, so a waiter either sees the new number in its predicate
// or is already asleep and gets the wakeup. It names no device: every waiter wakes and asks its
// own devices again.
void kz_dev_notify(void)
{
    DevTable &t = tab();
    {
        std::lock_guard<std::mutex> g(t.mu);
        ++t.gen;
    }
    t.cv.notify_all();
}

int kz_dev_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = mode_t(va_arg(ap, int));
        va_end(ap);
    }
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    Reg reg;
    bool sim = false;
    {
        DevTable &t = tab();
        std::lock_guard<std::mutex> g(t.mu);
        auto it = t.regs.find(path);
        if (it != t.regs.end()) {
            reg = it->second;
            sim = true;
        }
    }
    if (!sim)
        return open(kz::path(path).c_str(), flags, mode);
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The device is told its descriptor number before the number enters `fds`, so a refused open
    // has no table entry to undo. A device without an open callback accepts every open.
    if (reg.ops.open) {
        int rc = reg.ops.open(reg.ctx, fd, flags);
        if (rc < 0) {
            // close may overwrite errno, so the device's value is saved first; a device that left
            // it at 0 gives EIO.
            int e = errno;
            close(fd);
            errno = e ? e : EIO;
            return -1;
        }
    }
    DevTable &t = tab();
    std::lock_guard<std::mutex> g(t.mu);
    t.fds[fd] = reg;
    return fd;
}

// For a simulated descriptor the order matters: the table entry goes first, then the epoll
// memberships, then the device's close runs, and the /dev/null descriptor is released last. Until
// that release the kernel cannot give the number to another open, so the cleanup cannot hit a
// newer descriptor.
int kz_dev_close(int fd)
{
    Reg reg;
    bool sim;
    {
        DevTable &t = tab();
        std::lock_guard<std::mutex> g(t.mu);
        auto it = t.fds.find(fd);
        sim = it != t.fds.end();
        if (sim) {
            reg = it->second;
            t.fds.erase(it);
        }
    }
    if (!sim) {
        DevTable &t = tab();
        std::lock_guard<std::mutex> g(t.mu);
        // Erased before the close and under the same lock. The other way round, another thread
        // could receive the freed number for a new epoll set and have its fresh entry erased here.
        t.epolls.erase(fd);
        return close(fd);
    }
    {
        DevTable &t = tab();
        std::lock_guard<std::mutex> g(t.mu);
        // The kernel drops a closed descriptor from its epoll sets, and this does the same for
        // simulated ones. A leftover entry would attach itself to the next simulated open that
        // gets the same number.
        for (auto &e : t.epolls)
            e.second.sim.erase(fd);
    }
    int rc = reg.ops.close ? reg.ops.close(reg.ctx, fd) : 0;
    close(fd);
    return rc;
}

ssize_t kz_dev_read(int fd, void *buf, size_t n)
{
    Reg reg;
    if (!sim_fd(fd, &reg))
        return read(fd, buf, n);
    return reg.ops.read ? reg.ops.read(reg.ctx, fd, buf, n) : enosys();
}

ssize_t kz_dev_write(int fd, const void *buf, size_t n)
{
    Reg reg;
    if (!sim_fd(fd, &reg))
        return write(fd, buf, n);
    return reg.ops.write ? reg.ops.write(reg.ctx, fd, buf, n) : enosys();
}

int kz_dev_ioctl(int fd, unsigned long req, void *arg)
{
    Reg reg;
    if (!sim_fd(fd, &reg))
        return ioctl(fd, req, arg);
    return reg.ops.ioctl ? reg.ops.ioctl(reg.ctx, fd, req, arg) : enosys();
}

// Simulated descriptors are asked through their poll callback, real ones through the kernel, in
// passes until something is ready or the time is up. The registrations are looked up once, for the
// whole call.
int kz_dev_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    if (nfds > 0 && !fds) {
        errno = EFAULT;
        return -1;
    }
    std::vector<Reg> regs(nfds);
    std::vector<char> is_sim(nfds, 0);
    bool any_sim = false, any_real = false;
    for (nfds_t i = 0; i < nfds; ++i) {
        if (fds[i].fd >= 0 && sim_fd(fds[i].fd, &regs[i])) {
            is_sim[i] = 1;
            any_sim = true;
        } else if (fds[i].fd >= 0) {
            any_real = true;
        }
    }
    int real_timeout = timeout_ms;
    if (timeout_ms > 0) {
        uint64_t ns = kz_clock_real_ns(uint64_t(timeout_ms) * 1000);
        // Rounds up to whole milliseconds so that the wait is not cut short: 1500001 ns becomes 2
        // ms. The minimum of 1 below keeps a positive timeout from turning into 0, which would
        // mean no waiting.
        real_timeout = int((ns + 999999) / 1000000);
        if (real_timeout <= 0)
            real_timeout = 1;
    }
    if (!any_sim)
        return poll(fds, nfds, real_timeout);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_timeout < 0 ? 0 : real_timeout);
    // The kernel polls a copy in which simulated entries get fd -1, which poll ignores. Otherwise
    // it would report on the /dev/null descriptor, which is always ready.
    std::vector<struct pollfd> real(fds, fds + nfds);
    for (nfds_t i = 0; i < nfds; ++i)
        if (is_sim[i])
            real[i].fd = -1;
    DevTable &t = tab();
    for (;;) {
        uint64_t gen;
        {
            std::lock_guard<std::mutex> g(t.mu);
            // Read before the devices are asked. A notify that arrives during the checks then
            // makes `gen` differ, and the wait at the end of the pass returns at once instead of
            // missing it.
            gen = t.gen;
        }
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            fds[i].revents = 0;
            if (is_sim[i]) {
                short ev = regs[i].ops.poll ? regs[i].ops.poll(regs[i].ctx, fds[i].fd, fds[i].events) : 0;
                // As with poll(2), error, hangup and invalid are reported even when not requested;
                // other bits pass only if they are in `events`.
                fds[i].revents = short(ev & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
            }
        }
        int slice = 0;
        // Decided before the real poll, so the pass that finds the time up still checks all
        // descriptors once, with a zero slice, before it returns 0.
        bool expired = timeout_ms == 0 || (real_timeout >= 0 && std::chrono::steady_clock::now() >= deadline);
        for (nfds_t i = 0; i < nfds; ++i)
            if (fds[i].revents)
                ++ready;
        if (any_real) {
            // Real descriptors are polled in short slices between checks of the
            // simulated ones.
            slice = (ready || expired) ? 0 : 5;
            int rc = poll(real.data(), nfds, slice);
            if (rc < 0)
                return -1;
            for (nfds_t i = 0; i < nfds; ++i) {
                if (!is_sim[i]) {
                    fds[i].revents = real[i].revents;
                    if (real[i].revents)
                        ++ready;
                }
            }
        }
        if (ready || expired || timeout_ms == 0)
            return ready;
        // With real descriptors the 5 ms poll slice has already done the waiting. Otherwise this
        // sleeps until a notify, but at most 50 ms, so a device that becomes ready without
        // notifying is still noticed.
        if (!any_real) {
            std::unique_lock<std::mutex> lk(t.mu);
            auto pred = [&] { return t.gen != gen; };
            if (real_timeout < 0)
                t.cv.wait_for(lk, std::chrono::milliseconds(50), pred);
            else
                t.cv.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
                                pred);
        }
    }
}

int kz_dev_epoll_create(int size)
{
    if (size <= 0) {
        errno = EINVAL;
        return -1;
    }
    int efd = epoll_create1(EPOLL_CLOEXEC);
    if (efd < 0)
        return -1;
    DevTable &t = tab();
    std::lock_guard<std::mutex> g(t.mu);
    t.epolls[efd] = EpollSet{};
    return efd;
}

int kz_dev_epoll_ctl(int efd, int op, int fd, struct epoll_event *event)
{
    DevTable &t = tab();
    std::unique_lock<std::mutex> lk(t.mu);
    auto set = t.epolls.find(efd);
    // Anything but a known set with a simulated descriptor is the kernel's business. The lock is
    // dropped for the real call.
    if (set == t.epolls.end() || !t.fds.count(fd)) {
        bool ours = set != t.epolls.end();
        lk.unlock();
        int rc = epoll_ctl(efd, op, fd, event);
        if (rc == 0 && ours && (op == EPOLL_CTL_ADD || op == EPOLL_CTL_DEL)) {
            lk.lock();
            // Looked up again because the set may have been closed while the lock was released,
            // which would leave `set` dangling. A MOD does not change the count.
            auto again = t.epolls.find(efd);
            if (again != t.epolls.end())
                again->second.real += op == EPOLL_CTL_ADD ? 1 : -1;
        }
        return rc;
    }
    auto &members = set->second.sim;
    auto it = members.find(fd);
    switch (op) {
    case EPOLL_CTL_ADD:
        if (it != members.end()) {
            errno = EEXIST;
            return -1;
        }
        if (!event) {
            errno = EFAULT;
            return -1;
        }
        members[fd] = EpollMember{*event, kNeverSeen};
        return 0;
    case EPOLL_CTL_MOD:
        if (it == members.end()) {
            errno = ENOENT;
            return -1;
        }
        if (!event) {
            errno = EFAULT;
            return -1;
        }
        // Resetting `seen` re-arms an edge-triggered member: if still ready, it is reported again
        // without a new notify.
        it->second = EpollMember{*event, kNeverSeen};
        return 0;
    case EPOLL_CTL_DEL:
        if (it == members.end()) {
            errno = ENOENT;
            return -1;
        }
        members.erase(it);
        return 0;
    default:
        errno = EINVAL;
        return -1;
    }
}

int kz_dev_epoll_wait(int efd, struct epoll_event *events, int maxevents, int timeout_ms)
{
    if (maxevents <= 0) {
        errno = EINVAL;
        return -1;
    }
    if (!events) {
        errno = EFAULT;
        return -1;
    }
    int real_timeout = timeout_ms;
    if (timeout_ms > 0) {
        uint64_t ns = kz_clock_real_ns(uint64_t(timeout_ms) * 1000);
        real_timeout = int((ns + 999999) / 1000000);
        if (real_timeout <= 0)
            real_timeout = 1;
    }
    DevTable &t = tab();
    bool any_sim;
    {
        std::lock_guard<std::mutex> g(t.mu);
        auto set = t.epolls.find(efd);
        any_sim = set != t.epolls.end() && !set->second.sim.empty();
    }
    if (!any_sim)
        return epoll_wait(efd, events, maxevents, real_timeout);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_timeout < 0 ? 0 : real_timeout);
    for (;;) {
        struct Probe {
            int fd;
            EpollMember m;
            Reg reg;
        };
        // Rebuilt on each pass from copies taken under the lock, so members added or removed
        // during the wait count from the next pass, and a set closed meanwhile ends the wait with
        // EBADF.
        std::vector<Probe> probes;
        uint64_t gen;
        bool any_real;
        {
            std::lock_guard<std::mutex> g(t.mu);
            gen = t.gen;
            auto set = t.epolls.find(efd);
            if (set == t.epolls.end()) {
                errno = EBADF;
                return -1;
            }
            any_real = set->second.real > 0;
            for (auto &m : set->second.sim) {
                auto r = t.fds.find(m.first);
                if (r != t.fds.end())
                    probes.push_back(Probe{m.first, m.second, r->second});
            }
        }
        int n = 0;
        for (const Probe &p : probes) {
            // Members not reached here keep their `seen` value, so an edge not yet delivered stays
            // pending for a later call.
            if (n >= maxevents)
                break;
            const uint32_t want = p.m.ev.events;
            // The basic EPOLL bits have the same values as the POLL bits on Linux and fit the low
            // 16 bits; flags such as EPOLLET lie above and are cut off. The uint16_t cast below
            // stops a negative short from setting the upper bits.
            short ev = p.reg.ops.poll ? p.reg.ops.poll(p.reg.ctx, p.fd, short(want & 0xFFFF)) : 0;
            uint32_t ready = uint32_t(uint16_t(ev)) & (want | EPOLLERR | EPOLLHUP);
            if (!ready)
                continue;
            if (want & EPOLLET) {
                std::lock_guard<std::mutex> g(t.mu);
                auto set = t.epolls.find(efd);
                if (set == t.epolls.end())
                    continue;
                auto it = set->second.sim.find(p.fd);
                // With `gen` at 7, a ready member is reported and gets `seen` 7; further waits
                // skip it until a notify makes `gen` 8. The value from the start of the pass is
                // stored, so a notify during the callback still counts as new.
                if (it == set->second.sim.end() || it->second.seen == gen)
                    continue;
                it->second.seen = gen;
            }
            events[n].events = ready;
            events[n].data = p.m.ev.data;
            ++n;
        }
        bool expired = timeout_ms == 0 || (real_timeout >= 0 && std::chrono::steady_clock::now() >= deadline);
        // Real events are appended after the simulated ones. The `n < maxevents` test also keeps
        // the kernel from being called with no room, which it rejects with EINVAL. An interrupted
        // wait counts as no events.
        if (any_real && n < maxevents) {
            // Real members are waited for in short slices between checks of
            // the simulated ones.
            int rc = epoll_wait(efd, events + n, maxevents - n, (n || expired) ? 0 : 5);
            if (rc < 0 && errno != EINTR)
                return n ? n : -1;
            if (rc > 0)
                n += rc;
        }
        if (n || expired)
            return n;
        if (!any_real) {
            std::unique_lock<std::mutex> lk(t.mu);
            auto pred = [&] { return t.gen != gen; };
            auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            t.cv.wait_until(lk, real_timeout < 0 ? slice : std::min(deadline, slice), pred);
        }
    }
}

// The device chooses the address; the caller's `addr` is not passed on. The mapping stores its own
// registration, so it can still be unmapped through the device after the descriptor is closed.
void *kz_dev_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    Reg reg;
    if (!sim_fd(fd, &reg))
        return mmap(addr, len, prot, flags, fd, off);
    if (!reg.ops.mmap) {
        errno = ENOSYS;
        return MAP_FAILED;
    }
    void *p = reg.ops.mmap(reg.ctx, fd, len, prot, flags, off);
    if (!p || p == MAP_FAILED) {
        if (!errno)
            errno = ENOMEM;
        return MAP_FAILED;
    }
    DevTable &t = tab();
    std::lock_guard<std::mutex> g(t.mu);
    t.maps.emplace(uintptr_t(p), reg);
    return p;
}

int kz_dev_munmap(void *addr, size_t len)
{
    Reg reg;
    bool sim;
    {
        DevTable &t = tab();
        std::lock_guard<std::mutex> g(t.mu);
        // Found by start address alone. If several mappings share it, one entry is removed per
        // call, so each needs its own munmap. The entry goes before the device's callback runs,
        // while the address cannot yet have been handed out anew.
        auto it = t.maps.find(uintptr_t(addr));
        sim = it != t.maps.end();
        if (sim) {
            reg = it->second;
            t.maps.erase(it);
        }
    }
    if (!sim)
        return munmap(addr, len);
    return reg.ops.munmap ? reg.ops.munmap(reg.ctx, addr, len) : 0;
}

} // extern "C"
