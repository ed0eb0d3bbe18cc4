// The host half of the SDIO simulator (see kz_sdio_sim.h): the kernel calls
// of kz_kapi_sdio.h for the user-space kz_sdio_host, the SDIO bus model,
// the board's GPIO lines of the chip, and the MMC host's rescan and wake
// nodes.
#include "kz_sdio_sim.h"

#include "kz_board.h"
#include "kz_osal_user.h"
#include "kz_sdio_host.h"
#include "sdio_wire.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kz_sdio_wire;

// Stands in for the kernel side that the host driver calls, with one Bus object holding the state.
// Loading adds the platform device and binds the driver, whose registration connects to the chip's
// socket and probes the function if the chip is present, out of reset and clocked; later rescans
// repeat that test and bind or unbind. A receiving thread per connection stores replies and
// signals interrupts, and a separate thread runs the claimed interrupt handler. Locks nest as
// bind_mu, then host, then mu, and send_mu also comes before mu. Driver callbacks run with mu
// released, because the calls they make take it.
const unsigned kIrqBase = 64; // interrupt of GPIO n: kIrqBase + n

// An entry appears in the bus's map at first use. Until then the reset line reads as 1 and other
// lines as 0.
struct Gpio {
    bool requested = false;
    bool output = false;
    int level = 0;
};

struct Bus {
    // Guards the plain state below. It is not recursive, so helpers that lock it cannot be called
    // with it held.
    std::mutex mu;
    std::condition_variable cv;
    // Keeps the packets of one block together on the socket when the interrupt, receive and driver
    // threads send at once.
    std::mutex send_mu;
    int sock = -1;
    bool connected = false;
    // Raised whenever a connection is made or given up. A receiving thread with an older number no
    // longer touches the bus state.
    uint64_t generation = 0;

    kz_kapi_sdio_driver_t *drv = nullptr;
    struct sdio_func func = {};
    bool bound = false;
    bool enabled = false;
    sdio_irq_handler_t *irq_handler = nullptr;
    std::recursive_mutex host; // the host claim
    std::mutex bind_mu;        // rescans, loads and unloads one at a time

    bool held = false;                 // the chip holds an unread block
    bool replied = false;              // a reply came after the last write
    std::vector<uint8_t> presented;    // the reply block
    std::vector<uint8_t> assembling;   // pieces of the next reply
    unsigned reply_flags = 0;
    // Value of the latest interrupt, which the driver reads as register 0x08 of function 1.
    uint8_t reg08 = 0;
    std::map<unsigned, uint8_t> regs;  // (fn << 24) | addr
    std::string reglog;

    // Interrupts raised and not yet picked up by irq_loop; a count, so that two raised close
    // together give two handler runs.
    int irq_pending = 0;
    unsigned irqs_handled = 0; // interrupts whose handler (or none) has returned
    bool irq_thread = false;

    std::map<unsigned, Gpio> gpio;
    std::map<std::string, const struct device_attribute *> attrs;
    // Names of the calls that are to fail, such as "class", or "irq:70" for one number.
    std::set<std::string> inject;
    // Device properties that the next load leaves out.
    std::set<std::string> dropped;
    // Goes up for each counted resource the driver obtains and down when it gives it back.
    int held_objects = 0;
    bool sdio_clock = true;

    struct platform_device pdev = {};
    bool loaded = false;
};

Bus &bus()
{
    static Bus *b = new Bus; // never destroyed: threads and exit handlers use it
    return *b;
}

// Locks mu, so code that already holds it looks in inject directly.
bool injected(const std::string &point)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    return b.inject.count(point) != 0;
}

// Builds the name of a numbered failure point: "irq" and 70 give "irq:70".
std::string point(const char *what, unsigned n)
{
    return std::string(what) + ":" + std::to_string(n);
}

void send_to_chip(uint8_t type, uint8_t flags, const void *data, size_t n)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.send_mu);
    // Looked up after send_mu is taken, so a sender that had to wait uses the connection of that
    // moment. With no chip the packet is dropped silently.
    int fd;
    {
        std::lock_guard<std::mutex> g2(b.mu);
        fd = b.connected ? b.sock : -1;
    }
    if (fd >= 0)
        send_packet(fd, type, flags, data, n);
}

uint32_t clock_register()
{
    uint32_t v = 0;
    kz_osal_user_reg_read(KZ_SDIO_SIM_CLK_REG, &v);
    return v;
}

int reset_level()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    auto it = b.gpio.find(KZ_SDIO_SIM_GPIO_RESET);
    // A line nobody has touched counts as pulled up, so the chip is running.
    return it == b.gpio.end() ? 1 : it->second.level;
}

// Repeats both lines on every call. That is harmless, since the chip counts only a fall from 1 to
// 0 as a reset. Must be called without mu.
void send_lines()
{
    uint32_t clk = clock_register();
    send_to_chip(kClock, 0, &clk, sizeof clk);
    send_to_chip(kLevel, uint8_t(reset_level()), nullptr, 0);
}

// Transfer time of n bytes at sdio.rate bytes a second (platform time).
void transfer_time(size_t n)
{
    // With no rate set, transfers take no time. At 1000000 bytes a second, 512 bytes take 512 us;
    // fractions of a microsecond are cut off.
    long rate = kz_board_get_int("sdio.rate", 0);
    if (rate > 0 && n > 0)
        kz_clock_sleep_us(uint64_t(n) * 1000000u / uint64_t(rate));
}

// Sets the register and the count in one step, so the handler finds the value when it runs. A
// second interrupt before the first is handled overwrites the value, yet the handler still runs
// twice.
void raise_irq(uint8_t value)
{
    Bus &b = bus();
    {
        std::lock_guard<std::mutex> g(b.mu);
        b.reg08 = value;
        b.irq_pending++;
    }
    b.cv.notify_all();
}

// The SDIO core's interrupt thread: runs the claimed handler per interrupt,
// with the host claimed as the kernel's thread does, so that a driver's
// release of the interrupt (made with the host claimed) waits for a handler
// still running and no handler starts after it.
void irq_loop()
{
    Bus &b = bus();
    for (;;) {
        {
            std::unique_lock<std::mutex> g(b.mu);
            b.cv.wait(g, [&] { return b.irq_pending > 0; });
            // Taken off before the handler runs, so an interrupt raised meanwhile is counted anew
            // and gets a run of its own.
            b.irq_pending--;
        }
        std::lock_guard<std::recursive_mutex> claim(b.host);
        sdio_irq_handler_t *h;
        {
            std::lock_guard<std::mutex> g(b.mu);
            // Read only after the host is claimed; reading it earlier could start a handler that
            // was released in between.
            h = b.bound ? b.irq_handler : nullptr;
        }
        if (h)
            h(&b.func);
        {
            std::lock_guard<std::mutex> g(b.mu);
            // Counted also when no handler was set, so a test waiting on this number does not hang
            // on a dropped interrupt.
            b.irqs_handled++;
        }
    }
}

// Makes a short pulse: the line is 1 while the interrupt is fired and 0 afterwards. mu is free
// during the call, because a handler that reads the line locks it.
void edge(unsigned gpio)
{
    Bus &b = bus();
    {
        std::lock_guard<std::mutex> g(b.mu);
        b.gpio[gpio].level = 1;
    }
    kz_osal_user_fire_irq(kIrqBase + gpio);
    {
        std::lock_guard<std::mutex> g(b.mu);
        b.gpio[gpio].level = 0;
    }
}

// Runs in a thread of its own for each connection and owns fd, which it closes at the end. gen
// says which connection it serves.
void rx_loop(int fd, uint64_t gen)
{
    Bus &b = bus();
    std::vector<uint8_t> pkt(kPacketMax);
    for (;;) {
        ssize_t n = recv(fd, pkt.data(), pkt.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A hang-up, an error and a packet without a full header all end the connection.
        if (n < ssize_t(kHead))
            break;
        {
            // A connection the bus has already given up on (its chip hung
            // up) changes nothing any more.
            std::lock_guard<std::mutex> g(b.mu);
            if (b.generation != gen)
                break;
        }
        uint8_t type = pkt[0], flags = pkt[1];
        const uint8_t *data = pkt.data() + kHead;
        size_t len = size_t(n) - kHead;
        switch (type) {
        case kTaken: {
            {
                std::lock_guard<std::mutex> g(b.mu);
                b.held = false;
            }
            // The chip's read returns once the host knows: a write after it
            // finds the chip free.
            std::lock_guard<std::mutex> g(b.send_mu);
            // Sent on this thread's own fd and not through send_to_chip, so the answer goes to the
            // chip that asked even if the bus has moved to a new connection.
            send_packet(fd, kTakenSeen, 0, nullptr, 0);
            break;
        }
        case kReplyMore:
        case kReply: {
            bool irq = false;
            {
                std::lock_guard<std::mutex> g(b.mu);
                // Pieces gather here and become visible to a read only with the final kReply, so a
                // read cannot see half a reply.
                b.assembling.insert(b.assembling.end(), data, data + len);
                if (type == kReply) {
                    b.presented.swap(b.assembling);
                    b.assembling.clear();
                    // Kept for kz_kapi_sdio_readsb, which raises the other interrupt after the
                    // data has been read.
                    b.reply_flags = flags;
                    b.replied = true;
                    irq = flags & KZ_SDIO_CHIP_IRQ_ON_REPLY;
                }
            }
            b.cv.notify_all();
            // Raised after mu is released, since raise_irq locks it.
            if (irq)
                raise_irq(1);
            break;
        }
        case kIrq:
            raise_irq(flags);
            break;
        case kNotify:
            edge(KZ_SDIO_SIM_GPIO_NOTIFY);
            break;
        case kPanic:
            edge(KZ_SDIO_SIM_GPIO_RESET_OUT);
            break;
        default:
            break;
        }
    }
    {
        std::lock_guard<std::mutex> g(b.mu);
        // If the bus already has a newer connection, its state must stay as it is.
        if (b.generation == gen) {
            b.connected = false;
            b.sock = -1;
            b.held = false;
        }
    }
    close(fd);
    // Wakes a read that waits for a reply, which can no longer come.
    b.cv.notify_all();
}

// Connects to a listening chip when not connected. A chip that hung up
// is seen here at once, not only when the receiving thread gets to its
// end of file: a chip closed just before a power-up or a card detection
// is not taken for present.
void connect_chip()
{
    Bus &b = bus();
    {
        std::lock_guard<std::mutex> g(b.mu);
        if (b.connected) {
            // A zero timeout makes this a mere look at the socket. POLLRDHUP reports that the peer
            // has closed its end, even if packets are still unread.
            struct pollfd p = {b.sock, POLLRDHUP, 0};
            if (poll(&p, 1, 0) < 1 || !(p.revents & (POLLHUP | POLLRDHUP | POLLERR)))
                return;
            // The receiving thread closes the socket when it sees the end.
            b.connected = false;
            b.sock = -1;
            b.held = false;
            // From here on the old receiving thread counts as outdated and leaves the bus state
            // alone.
            ++b.generation;
            b.cv.notify_all();
        }
    }
    // From here to the connect, each failure just leaves the bus without a chip; a later rescan
    // tries again.
    std::string path = socket_path();
    if (path.empty())
        return;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return;
    }
    uint64_t gen;
    {
        std::lock_guard<std::mutex> g(b.mu);
        b.sock = fd;
        b.connected = true;
        // Nothing of the previous chip may carry over: an old held flag would refuse the first
        // write, and an old reply would answer the first read.
        b.held = false;
        b.replied = false;
        b.presented.clear();
        b.assembling.clear();
        // Taken under the same lock as the socket, so the thread started below gets the number of
        // its own connection.
        gen = ++b.generation;
    }
    std::thread(rx_loop, fd, gen).detach();
    // The chip starts with its own idea of the lines (level 1, clock 0) and learns the real ones
    // here.
    send_lines();
}

// True only with a chip connected, the reset line at 1 and the clock register at ZUROZO_CLK_ON.
// The lock covers just the first test, because reset_level takes it again.
bool bind_conditions()
{
    Bus &b = bus();
    bool connected;
    {
        std::lock_guard<std::mutex> g(b.mu);
        connected = b.connected;
    }
    return connected && reset_level() == 1 && clock_register() == ZUROZO_CLK_ON;
}

// Binds or unbinds the function (the caller holds bind_mu).
void bind_function(bool on)
{
    Bus &b = bus();
    kz_kapi_sdio_driver_t *drv;
    bool bound;
    {
        std::lock_guard<std::mutex> g(b.mu);
        drv = b.drv;
        bound = b.bound;
    }
    if (on && !bound && drv) {
        // Every bind starts from an empty function, so nothing from an earlier bind is left in it.
        b.func = {};
        b.func.num = 1;
        b.func.dev.init_name = "mmc1:0001:1";
        {
            std::lock_guard<std::mutex> g(b.mu);
            b.bound = true; // the probe's own calls see a bound function
        }
        // Called without mu, as the probe uses calls that lock it. A result other than 0 undoes
        // the bind, and a later rescan may try again.
        if (drv->probe(&b.func, &drv->id_table[0]) != 0) {
            std::lock_guard<std::mutex> g(b.mu);
            b.bound = false;
            b.irq_handler = nullptr;
        }
    } else if (!on && bound) {
        // Called while bound is still true, so the driver's calls on its way out still find a
        // bound function.
        if (drv)
            drv->remove(&b.func);
        // A handler the driver left claimed is released with the host
        // claimed, as the SDIO core does after a remove: one still running
        // ends first, and none starts after.
        std::lock_guard<std::recursive_mutex> claim(b.host);
        std::lock_guard<std::mutex> g(b.mu);
        b.bound = false;
        b.irq_handler = nullptr;
        b.enabled = false;
    }
}

// Handles arrival and loss alike: with the chip gone, in reset or without its clock, the function
// is unbound. The caller holds bind_mu.
void rescan()
{
    connect_chip();
    send_lines();
    bool on = bind_conditions();
    bind_function(on);
    kz_record("board: sdio function %s", kz_sdio_sim_bound() ? "bound" : "unbound");
}

// ---- the MMC host's nodes -------------------------------------------------------

int attr_open(void *, int, int)
{
    return 0;
}
int attr_close(void *, int)
{
    return 0;
}

ssize_t rescan_write(void *, int, const void *buf, size_t n)
{
    Bus &b = bus();
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    // Each byte is one command by its raw value. Byte 1 rescans, while the character '1' (49) is
    // only recorded.
    for (size_t i = 0; i < n; i++) {
        kz_record("board: sdio rescan %u", p[i]);
        // Held per command, so a rescan cannot overlap a driver being registered or unregistered.
        std::lock_guard<std::mutex> g(b.bind_mu);
        switch (p[i]) {
        case 1:
            rescan();
            break;
        case 4:
        case 5: {
            std::lock_guard<std::mutex> g2(b.mu);
            b.sdio_clock = p[i] == 4;
            break;
        }
        default:
            break;
        }
    }
    return ssize_t(n);
}

ssize_t wake_write(void *, int, const void *buf, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    for (size_t i = 0; i < n; i++) {
        kz_record("board: sdio wake %u", p[i]);
        // The byte travels in the flags field. Without a chip the write still succeeds and is
        // recorded.
        send_to_chip(kWake, p[i], nullptr, 0);
    }
    return ssize_t(n);
}

const kz_sim_dev_ops kRescanOps = {attr_open, attr_close, nullptr, rescan_write, nullptr, nullptr, nullptr, nullptr};
const kz_sim_dev_ops kWakeOps = {attr_open, attr_close, nullptr, wake_write, nullptr, nullptr, nullptr, nullptr};

void load_on_open(void *)
{
    kz_sdio_sim_load();
}

// The constructor of g_start registers the nodes during static initialisation, so no set-up call
// is needed.
struct Start {
    Start()
    {
        kz_osal_user_lazy_node(KZ_SDIO_HOST_NODE, load_on_open, nullptr);
        kz_dev_register("/sys/class/mmc_host/mmc1/device/kelzo_rescan", &kRescanOps, nullptr);
        kz_dev_register("/sys/kernel/debug/kelzo_wakeup", &kWakeOps, nullptr);
    }
} g_start;

// Lives on the heap behind the wait pointer of kz_kapi_waitq_t, from init to destroy.
struct WaitQ {
    std::mutex mu;
    std::condition_variable cv;
};
// Threads now inside kz_kapi_wait_event_timeout, which lets a test see that a thread has begun to
// wait.
std::atomic<int> g_waiters{0};

// Gives null for an unknown name. mu is released on return, so the attribute's callback can use
// bus calls.
const struct device_attribute *find_attr(const char *name)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    auto it = b.attrs.find(name);
    return it == b.attrs.end() ? nullptr : it->second;
}

void held_add(int d)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    b.held_objects += d;
}

} // namespace

extern "C" {

// ---- synchronisation -------------------------------------------------------

// Mutexes and spin locks are kz_osal_user's (kz_kapi.h).
void kz_kapi_waitq_init(kz_kapi_waitq_t *w)
{
    w->wait = new WaitQ;
}
void kz_kapi_waitq_destroy(kz_kapi_waitq_t *w)
{
    delete static_cast<WaitQ *>(w->wait);
    w->wait = nullptr;
}
void kz_kapi_wake_up(kz_kapi_waitq_t *w)
{
    WaitQ *q = static_cast<WaitQ *>(w->wait);
    {
        // Locked and released with nothing in between on purpose: a waiter tests its condition
        // under this lock, so the wake cannot fall between that test and its sleep.
        std::lock_guard<std::mutex> g(q->mu);
    }
    q->cv.notify_all();
    kz_dev_notify();
}
// Returns 0 on timeout, otherwise the milliseconds left but at least 1. With 2500 us left the
// result is 2; with 600 us the division gives 0 and the result is 1.
long kz_kapi_wait_event_timeout(kz_kapi_waitq_t *w, int (*cond)(void *), void *arg, unsigned long ms)
{
    WaitQ *q = static_cast<WaitQ *>(w->wait);
    uint64_t deadline = kz_clock_deadline_us(uint64_t(ms) * 1000);
    std::unique_lock<std::mutex> g(q->mu);
    g_waiters++;
    long rc = 0;
    for (;;) {
        // Runs under the queue's lock, so the condition must not wake the same queue. It is tested
        // before the time, so one that is true at the deadline still counts as success.
        if (cond(arg)) {
            uint64_t now = kz_clock_us();
            rc = now >= deadline ? 1 : long((deadline - now) / 1000);
            rc = rc > 0 ? rc : 1;
            break;
        }
        uint64_t ns = kz_clock_wait_ns(deadline);
        if (ns == 0)
            break;
        q->cv.wait_for(g, std::chrono::nanoseconds(ns));
    }
    g_waiters--;
    return rc;
}
void kz_kapi_poll_waitq(struct file *f, kz_kapi_waitq_t *w, poll_table *t)
{
    // The seam asks again whenever a wait queue is woken.
}
// This and the three calls below are sequentially consistent, so what a thread wrote before
// setting the value is visible to a thread that reads the new value.
int kz_kapi_atomic_read(kz_kapi_atomic_t *a)
{
    return __atomic_load_n(&a->v, __ATOMIC_SEQ_CST);
}
void kz_kapi_atomic_set(kz_kapi_atomic_t *a, int v)
{
    __atomic_store_n(&a->v, v, __ATOMIC_SEQ_CST);
}
void kz_kapi_atomic_inc(kz_kapi_atomic_t *a)
{
    __atomic_add_fetch(&a->v, 1, __ATOMIC_SEQ_CST);
}
void kz_kapi_atomic_dec(kz_kapi_atomic_t *a)
{
    __atomic_sub_fetch(&a->v, 1, __ATOMIC_SEQ_CST);
}
void kz_kapi_mdelay(unsigned ms)
{
    kz_clock_sleep_us(uint64_t(ms) * 1000);
}
void __iomem *kz_kapi_fixed_ioremap(struct device *dev, unsigned long phys, unsigned long size)
{
    return kz_kapi_ioremap(phys, size);
}
void kz_kapi_fixed_iounmap(void __iomem *addr)
{
    kz_kapi_iounmap(addr);
}
void kz_kapi_fixed_writel(u32 v, void __iomem *addr)
{
    kz_kapi_writel(v, addr);
}

// ---- GPIO lines and interrupts -----------------------------------------------

int kz_kapi_gpio_request(unsigned gpio, const char *label)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    // Looked up directly, because injected would lock mu a second time.
    if (b.inject.count(point("gpio_request", gpio)))
        return -16;
    Gpio &l = b.gpio[gpio];
    if (l.requested)
        return -16;
    // The new entry starts at 0, which would put the chip in reset. A line already driven as an
    // output keeps its level.
    if (gpio == KZ_SDIO_SIM_GPIO_RESET && !l.output)
        l.level = 1; // pulled up: the chip runs
    l.requested = true;
    b.held_objects++;
    return 0;
}

void kz_kapi_gpio_free(unsigned gpio)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    auto it = b.gpio.find(gpio);
    // Freeing a line that was not requested does nothing, so held_objects stays right. Level and
    // direction are kept for the next request.
    if (it != b.gpio.end() && it->second.requested) {
        it->second.requested = false;
        b.held_objects--;
    }
}

int kz_kapi_gpio_direction_input(unsigned gpio)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    if (b.inject.count(point("gpio_dir", gpio)))
        return -22;
    b.gpio[gpio].output = false;
    return 0;
}

int kz_kapi_gpio_direction_output(unsigned gpio, int v)
{
    {
        Bus &b = bus();
        std::lock_guard<std::mutex> g(b.mu);
        if (b.inject.count(point("gpio_dir", gpio)))
            return -22;
        b.gpio[gpio].output = true;
    }
    // Called after the lock is released, since it takes mu and may send to the chip.
    kz_kapi_gpio_set_value(gpio, v);
    return 0;
}

int kz_kapi_gpio_get_value(unsigned gpio)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    // Uses find and not the index operator, which would create an entry at level 0 and so pull the
    // untouched reset line low.
    auto it = b.gpio.find(gpio);
    if (it == b.gpio.end())
        return gpio == KZ_SDIO_SIM_GPIO_RESET ? 1 : 0;
    return it->second.level;
}

void kz_kapi_gpio_set_value(unsigned gpio, int v)
{
    Bus &b = bus();
    int old;
    {
        std::lock_guard<std::mutex> g(b.mu);
        Gpio &l = b.gpio[gpio];
        old = l.level;
        l.level = v ? 1 : 0;
    }
    if (gpio == KZ_SDIO_SIM_GPIO_RESET) {
        // Only a real change is recorded, though the chip is told the level each time.
        if (old != (v ? 1 : 0))
            kz_record("board: sdio reset %d", v ? 1 : 0);
        send_lines();
    }
}

int kz_kapi_gpio_to_irq(unsigned gpio)
{
    return int(kIrqBase + gpio);
}

int kz_kapi_request_irq(unsigned irq, kz_kapi_irq_handler_t h, unsigned long flags, const char *name,
                        void *cookie)
{
    if (injected(point("irq", irq)))
        return -16;
    // The handler goes in as the primary one, with no threaded part. The resource is counted only
    // on success.
    int rc = KZ_OSAL_DEV_request_threaded_irq(irq, h, nullptr, flags, name, cookie);
    if (rc == 0)
        held_add(1);
    return rc;
}

void kz_kapi_free_irq(unsigned irq, void *cookie)
{
    KZ_OSAL_DEV_free_irq(irq, cookie);
    held_add(-1);
}

void kz_kapi_disable_irq_nosync(unsigned irq)
{
    KZ_OSAL_DEV_disable_irq_nosync(irq);
}

void kz_kapi_enable_irq(unsigned irq)
{
    KZ_OSAL_DEV_enable_irq(irq);
}

// ---- character device --------------------------------------------------------

int kz_kapi_class_create(struct kz_kapi_chrdev *cd, const char *name)
{
    if (injected("class"))
        return -12;
    // Any pointer other than null would do: it marks the class as existing, so a second destroy
    // changes nothing.
    cd->cls = cd;
    held_add(1);
    return 0;
}

void kz_kapi_class_destroy(struct kz_kapi_chrdev *cd)
{
    if (cd->cls) {
        cd->cls = nullptr;
        held_add(-1);
    }
}

int kz_kapi_alloc_chrdev_region(struct kz_kapi_chrdev *cd, const char *name)
{
    if (injected("region"))
        return -16;
    // Puts 240 above the 20 bits of the minor number. The value must not be 0, which means that no
    // region is held.
    cd->devno = 240u << 20;
    held_add(1);
    return 0;
}

void kz_kapi_unregister_chrdev_region(struct kz_kapi_chrdev *cd)
{
    if (cd->devno) {
        cd->devno = 0;
        held_add(-1);
    }
}

unsigned kz_kapi_chrdev_number(struct kz_kapi_chrdev *cd)
{
    return cd->devno;
}

int kz_kapi_cdev_add(struct kz_kapi_chrdev *cd, const struct file_operations *fops)
{
    if (injected("cdev"))
        return -12;
    // Has to come before kz_kapi_device_create, which copies these operations into the node.
    cd->fops = fops;
    held_add(1);
    return 0;
}

void kz_kapi_cdev_del(struct kz_kapi_chrdev *cd)
{
    if (cd->fops) {
        cd->fops = nullptr;
        held_add(-1);
    }
}

int kz_kapi_device_create(struct kz_kapi_chrdev *cd, const char *node, void *priv)
{
    if (injected("device"))
        return -12;
    // The node keeps a pointer to this copy of the name, so cd must stay in place while the node
    // exists. A name that is too long is cut.
    snprintf(cd->node_name, sizeof cd->node_name, "%s", node);
    cd->node = {};
    cd->node.minor = MISC_DYNAMIC_MINOR;
    cd->node.name = cd->node_name;
    cd->node.fops = cd->fops;
    int rc = kz_kapi_misc_register(&cd->node);
    if (rc == 0)
        held_add(1);
    return rc;
}

void kz_kapi_device_destroy(struct kz_kapi_chrdev *cd)
{
    if (cd->node.kz) {
        kz_kapi_misc_deregister(&cd->node);
        held_add(-1);
    }
}

// ---- SDIO function driver and bus --------------------------------------------

int kz_kapi_sdio_register_driver(kz_kapi_sdio_driver_t *d)
{
    Bus &b = bus();
    if (injected("sdio_driver"))
        return -16;
    {
        std::lock_guard<std::mutex> g(b.mu);
        // There is room for one driver; a second gets -16 until the first is unregistered.
        if (b.drv)
            return -16;
        b.drv = d;
        b.held_objects++;
        // The thread is started once and serves every later driver too, as irq_loop does not
        // return.
        if (!b.irq_thread) {
            b.irq_thread = true;
            std::thread(irq_loop).detach();
        }
    }
    // The boot-time bus scan: the function binds when the chip is there.
    std::lock_guard<std::mutex> g(b.bind_mu);
    connect_chip();
    // Registration succeeds even if no chip is there or the probe fails; a later rescan can still
    // bind the function.
    if (bind_conditions())
        bind_function(true);
    return 0;
}

void kz_kapi_sdio_unregister_driver(kz_kapi_sdio_driver_t *d)
{
    Bus &b = bus();
    {
        std::lock_guard<std::mutex> g(b.mu);
        if (b.drv != d)
            return;
    }
    std::lock_guard<std::mutex> g(b.bind_mu);
    // Must run before drv is cleared, because bind_function calls the driver's remove through it.
    bind_function(false);
    std::lock_guard<std::mutex> g2(b.mu);
    b.drv = nullptr;
    b.held_objects--;
}

// The lock is recursive, so a thread may claim again, for instance inside an interrupt handler,
// and must release as many times on the same thread. While it is held, irq_loop starts no handler.
void kz_kapi_sdio_claim_host(struct sdio_func *f)
{
    bus().host.lock();
}

void kz_kapi_sdio_release_host(struct sdio_func *f)
{
    bus().host.unlock();
}

int kz_kapi_sdio_enable_func(struct sdio_func *f)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    if (b.inject.count("enable_func"))
        return -5;
    if (!b.connected || !b.bound)
        return -123; // no medium: the chip is gone
    b.enabled = true;
    return 0;
}

int kz_kapi_sdio_disable_func(struct sdio_func *f)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    b.enabled = false;
    return 0;
}

int kz_kapi_sdio_claim_irq(struct sdio_func *f, sdio_irq_handler_t *h)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    if (b.inject.count("claim_irq"))
        return -16;
    b.irq_handler = h;
    return 0;
}

int kz_kapi_sdio_release_irq(struct sdio_func *f)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    b.irq_handler = nullptr;
    return 0;
}

void kz_kapi_sdio_set_num(struct sdio_func *f, unsigned num)
{
    f->num = num;
}

unsigned kz_kapi_sdio_num(struct sdio_func *f)
{
    return f->num;
}

struct device *kz_kapi_sdio_dev(struct sdio_func *f)
{
    return &f->dev;
}

int kz_kapi_sdio_create_file(struct sdio_func *f, const struct device_attribute *a)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    if (b.inject.count(std::string("attr:") + a->attr.name))
        return -12;
    // Only the pointer is kept, so the attribute must live until it is removed. The same name
    // replaces the earlier entry.
    b.attrs[a->attr.name] = a;
    return 0;
}

void kz_kapi_sdio_remove_file(struct sdio_func *f, const struct device_attribute *a)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    b.attrs.erase(a->attr.name);
}

void kz_kapi_sdio_writeb(struct sdio_func *f, u8 v, unsigned addr, int *err)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    char line[48];
    // Writing 5 to address 0x10 of function 1 logs "w 1 10 05".
    snprintf(line, sizeof line, "w %x %x %02x\n", f->num, addr, v);
    b.reglog += line;
    // Stored and logged even with no chip connected; only err then tells of it, with -123.
    b.regs[(f->num << 24) | addr] = v;
    if (err)
        *err = b.connected ? 0 : -123;
}

u8 kz_kapi_sdio_readb(struct sdio_func *f, unsigned addr, int *err)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    // Address 0x08 of function 1 comes from the last interrupt and not from earlier writes to it.
    // Other addresses give the last value written, or 0 if there was none.
    u8 v = f->num == 1 && addr == 0x08 ? b.reg08 : b.regs[(f->num << 24) | addr];
    char line[48];
    snprintf(line, sizeof line, "r %x %x %02x\n", f->num, addr, v);
    b.reglog += line;
    if (err)
        *err = b.connected ? 0 : -123;
    return v;
}

int kz_kapi_sdio_writesb(struct sdio_func *f, unsigned addr, void *src, int count)
{
    Bus &b = bus();
    {
        std::lock_guard<std::mutex> g(b.mu);
        // The chip holds one block at a time: a write before the chip's read has taken the last
        // one gets -5.
        if (!b.connected || b.held)
            return -5;
        // Set before sending, because the chip may take the block and answer before send_block
        // returns; setting it later would wipe out that answer.
        b.held = true;
        // A reply to an earlier write must not satisfy the read that follows this one.
        b.replied = false;
    }
    {
        std::lock_guard<std::mutex> g(b.send_mu);
        if (send_block(b.sock, kWriteMore, kWrite, 0, src, size_t(count)) != 0)
            return -5;
    }
    transfer_time(size_t(count));
    return 0;
}

// Waits for a reply, up to the bus timeout, and copies it. The reply is not used up: until the
// next write or connection, another read gets the same bytes from the start.
int kz_kapi_sdio_readsb(struct sdio_func *f, void *dst, unsigned addr, int count)
{
    Bus &b = bus();
    bool irq;
    {
        std::unique_lock<std::mutex> g(b.mu);
        uint64_t deadline = kz_clock_deadline_us(uint64_t(KZ_SDIO_SIM_BUS_TIMEOUT_MS) * 1000);
        while (!b.replied && b.connected) {
            uint64_t ns = kz_clock_wait_ns(deadline);
            if (ns == 0)
                break;
            b.cv.wait_for(g, std::chrono::nanoseconds(ns));
        }
        // Also reached at once when the chip hangs up. A reply that came in before the hang-up is
        // still delivered.
        if (!b.replied)
            return -110;
        size_t n = size_t(count);
        size_t have = b.presented.size() < n ? b.presented.size() : n;
        if (have)
            memcpy(dst, b.presented.data(), have);
        // A shorter reply is padded: with count 512 and a reply of 100 bytes, the last 412 are
        // zero.
        if (n > have)
            memset(static_cast<uint8_t *>(dst) + have, 0, n - have);
        irq = b.reply_flags & KZ_SDIO_CHIP_IRQ_ON_READ;
    }
    transfer_time(size_t(count));
    // Raised after the transfer time and without mu, which raise_irq locks. Each read of a reply
    // with this flag raises it again.
    if (irq)
        raise_irq(1);
    return 0;
}

// ---- controls -----------------------------------------------------------------

int kz_sdio_sim_load(void)
{
    Bus &b = bus();
    std::unique_lock<std::mutex> g(b.bind_mu);
    // A second load does nothing and reports success.
    if (b.loaded)
        return 0;
    b.pdev = {};
    b.pdev.name = "sdio_host";
    b.pdev.id = -1;
    b.pdev.dev.init_name = "sdio_host";
    kz_osal_user_add_device(&b.pdev, KZ_SDIO_HOST_NAME);
    // The boot loader leaves the chip's clock running.
    if (clock_register() == 0)
        kz_osal_user_reg_write(KZ_SDIO_SIM_CLK_REG, ZUROZO_CLK_ON);
    const struct {
        const char *name;
        unsigned gpio;
    } props[] = {{"zurozo_notify", KZ_SDIO_SIM_GPIO_NOTIFY},
                 {"reset_out_zurozo", KZ_SDIO_SIM_GPIO_RESET_OUT},
                 {"reset_zurozo", KZ_SDIO_SIM_GPIO_RESET}};
    for (const auto &p : props) {
        bool drop;
        {
            std::lock_guard<std::mutex> g2(b.mu);
            // Leaving out a property lets a test see how the driver's probe copes without it.
            drop = b.dropped.count(p.name) != 0;
        }
        if (!drop)
            kz_osal_user_set_property(&b.pdev.dev, p.name, p.gpio);
    }
    g.unlock(); // the probe scans the bus itself
    // The probe may register the SDIO driver, which takes bind_mu; that lock is not recursive.
    int n = kz_osal_user_bind(&kz_sdio_host_driver);
    g.lock();
    // No device was bound, so the device is taken away again and a later load starts afresh.
    if (n < 1) {
        kz_osal_user_remove_device(&b.pdev);
        return -1;
    }
    b.loaded = true;
    return 0;
}

void kz_sdio_sim_unload(void)
{
    Bus &b = bus();
    {
        std::lock_guard<std::mutex> g(b.bind_mu);
        if (!b.loaded)
            return;
        // Cleared before the unbind, which runs without bind_mu because
        // kz_kapi_sdio_unregister_driver takes it.
        b.loaded = false;
    }
    kz_osal_user_unbind(&kz_sdio_host_driver);
    kz_osal_user_remove_device(&b.pdev);
}

// Takes effect at the next load, since properties are set only there. Null forgets all dropped
// names.
void kz_sdio_sim_drop_property(const char *name)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    if (name)
        b.dropped.insert(name);
    else
        b.dropped.clear();
}

// A point keeps failing on every call until null clears the whole set.
void kz_sdio_sim_inject(const char *p)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    if (p)
        b.inject.insert(p);
    else
        b.inject.clear();
}

int kz_sdio_sim_held(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    return b.held_objects;
}

int kz_sdio_sim_gpio_level(unsigned gpio)
{
    return kz_kapi_gpio_get_value(gpio);
}

void kz_sdio_sim_gpio_edge(unsigned gpio)
{
    edge(gpio);
}

int kz_sdio_sim_bound(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    return b.bound ? 1 : 0;
}

// Returns the full length of the log, not what was copied: a log of 40 characters with size 16
// gives 15 and a terminator, and returns 40. A null buf just asks for the length.
size_t kz_sdio_sim_reg_log(char *buf, size_t size)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    if (buf && size)
        snprintf(buf, size, "%s", b.reglog.c_str());
    return b.reglog.size();
}

void kz_sdio_sim_reg_log_clear(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    b.reglog.clear();
}

ssize_t kz_sdio_sim_attr_show(const char *name, char *page)
{
    const struct device_attribute *a = find_attr(name);
    // An unknown name gives -2. The callback runs without the bus lock.
    return a ? a->show(&bus().func.dev, const_cast<struct device_attribute *>(a), page) : -2;
}

ssize_t kz_sdio_sim_attr_store(const char *name, const char *text, size_t len)
{
    const struct device_attribute *a = find_attr(name);
    return a ? a->store(&bus().func.dev, const_cast<struct device_attribute *>(a), text, len) : -2;
}

int kz_sdio_sim_waiters(void)
{
    return g_waiters.load();
}

void kz_sdio_sim_raise_irq(uint8_t value)
{
    raise_irq(value);
}

// Goes up after the handler has returned, so a test can raise an interrupt and wait for this
// number to grow.
unsigned kz_sdio_sim_irqs_handled(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> g(b.mu);
    return b.irqs_handled;
}

} // extern "C"
