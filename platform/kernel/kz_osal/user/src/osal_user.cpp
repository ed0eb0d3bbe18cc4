// The user-space build of kz_osal and the simulated board under it: the
// calls of kz_osal.h and kz_kapi.h served in-process, nodes on the device
// seam, proc files and attributes under the root.
#include "kz_osal_user.h"

extern "C" {
#include "kz_regmodels.h"
}

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <climits>
#include <deque>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A show routine's output gathers here in one growing string. The text has no page limit, so a
// show routine is run once per read and is not called again with a larger buffer.
struct seq_file {
    std::string text;
};

namespace {

// ---- board state --------------------------------------------------------

struct Fault {
    uintptr_t start;
    uintptr_t end;
    int kinds;
};

// One proc file in either of two forms. With `entry` set, the text comes from the entry's read
// handler and writes go to its write handler; with `entry` null, `show` gives the text and writes
// are refused with -5. The entry is heap memory owned through this table and freed when the file
// is removed.
struct ProcFile {
    int (*show)(struct seq_file *, void *);
    void *priv;
    kz_osal_proc_entry_t *entry; // KZ_OSAL_DBG_create_proc_entry's, else null
};

// The device name is copied when the attribute is created, so a later change of init_name does not
// move its file. The attribute itself is only pointed to and must stay alive until the driver
// removes it.
struct Attr {
    struct device *dev;
    std::string device;
    const struct device_attribute *attr;
};

struct Node;

// A line is present in the map while it is requested. `enabled` is kept apart from that, so
// disabling a line keeps its handler and cookie for the next enable.
struct Irq {
    kz_osal_irq_handler_t handler;
    void *cookie;
    bool enabled;
};

// `bound` is null while no driver holds the device. It is set after a successful probe, and it is
// what unbind and device removal look at to decide whether a remove routine has to run.
struct BoardDev {
    struct platform_device *pdev;
    std::string override_name;
    const struct kz_kapi_driver *bound;
};

struct Phys {
    uint32_t phys;
    void *host;
    size_t len;
};

struct State {
    // Recursive because the board calls driver code with the lock held and that code comes back
    // in. For example kz_osal_user_bind holds it while a probe registers nodes, attributes and
    // interrupts, each of which takes it again on the same thread.
    std::recursive_mutex mu;
    std::string log;
    // The copy that kz_osal_user_log hands out, kept apart from `log` so that a line appended
    // later cannot move the text a caller is still reading.
    std::string log_view;
    std::vector<Fault> faults;
    std::set<std::string> injected;
    bool proc_dir = true;
    std::map<std::string, ProcFile> procs;
    std::vector<Attr> attrs;
    std::map<std::string, std::unique_ptr<Node>> nodes; // by device path
    std::vector<std::unique_ptr<Node>> retired;          // gone from the seam, files still open
    std::map<unsigned, Irq> irqs;
    std::vector<BoardDev> devices;
    std::map<const struct device *, std::map<std::string, uint32_t>> props;
    std::vector<Phys> phys;
    // The register models' memory. Being empty is the mark that the board has not been set up yet,
    // see ensure_windows.
    std::vector<char> windows;
};

State &st()
{
    static State *s = new State; // never destroyed: used from exit handlers
    return *s;
}

bool injected(const std::string &point)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    return s.injected.count(point) != 0;
}

kz_rm_u64 board_now_us()
{
    return kz_clock_us();
}

// The MIPI controllers' window: plain registers in pages mapped on first
// use (most of its 34 MiB are never touched), zero again at a board reset.
struct PlainWindow {
    char *mem = nullptr;
    size_t len = 0;
};

PlainWindow &mipi_window()
{
    static PlainWindow w;
    return w;
}

void mipi_window_reset()
{
    PlainWindow &w = mipi_window();
    if (!w.mem) {
        // Rounds the size up to whole 4096-byte pages: 0x1001 bytes would become 0x2000.
        w.len = (size_t(KZ_BOARD_MIPI_SIZE) + 4095u) & ~size_t(4095u);
        void *p = mmap(nullptr, w.len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            w.len = 0;
            return;
        }
        w.mem = static_cast<char *>(p);
    } else {
        // On a private anonymous mapping this drops the pages, and the next access finds zeros.
        // The address stays the same, so pointers a driver got from ioremap before the reset
        // remain usable.
        madvise(w.mem, w.len, MADV_DONTNEED);
    }
}

// The plain window's word at a host address or physical address, or null.
uint32_t *mipi_word_at(const volatile void *addr)
{
    PlainWindow &w = mipi_window();
    const char *a = const_cast<const char *>(static_cast<const volatile char *>(addr));
    // The bounds use the window's real size rather than the page-rounded mapping length, so the
    // padding after the last register does not count as a register.
    if (!w.mem || a < w.mem || a >= w.mem + KZ_BOARD_MIPI_SIZE)
        return nullptr;
    // Clearing the two low bits gives the 32-bit word that holds the address: offset 0x106 becomes
    // 0x104.
    return reinterpret_cast<uint32_t *>(w.mem + (size_t(a - w.mem) & ~size_t(3)));
}

uint32_t *mipi_word_phys(uint32_t phys)
{
    PlainWindow &w = mipi_window();
    // The lower bound is tested first because the subtraction is unsigned: an address under the
    // base would otherwise wrap to a huge offset. Comparing the offset with the size also avoids
    // computing an end address that might not fit in 32 bits.
    if (!w.mem || phys < KZ_BOARD_MIPI_BASE || phys - KZ_BOARD_MIPI_BASE >= KZ_BOARD_MIPI_SIZE)
        return nullptr;
    return reinterpret_cast<uint32_t *>(w.mem + ((phys - KZ_BOARD_MIPI_BASE) & ~3u));
}

void ensure_windows()
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    // Sets the board up once, on first use. Later calls find the memory filled and leave the
    // registers alone, so any entry point may call this without losing state. The memory and the
    // clock must be in place before the models are initialised.
    if (s.windows.empty()) {
        s.windows.assign(kz_regmodels_bytes(), 0);
        kz_regmodels_set_clock(board_now_us);
        kz_regmodels_init(s.windows.data());
        mipi_window_reset();
    }
}

int log_level_from_env()
{
    // Read again for each log line, so a test can change the variable while it runs. Unset or
    // empty gives -1, which prints nothing on standard error.
    const char *v = getenv("KZ_KDRV_LOG");
    return v && *v ? atoi(v) : -1;
}

// ---- files under the root ------------------------------------------------

void write_root_file(const std::string &abs, const std::string &text)
{
    // With no root set nothing is written, and proc files and attributes are then reachable only
    // through the read and write calls.
    if (!*kz_root())
        return;
    std::string path = kz::path(abs);
    // Creates each parent folder in turn, starting after the leading slash. Results are ignored:
    // an existing folder is the normal case, and a real failure shows up when the file is opened.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    // The text goes to a temporary name first and is then renamed over the target, which replaces
    // it in one step. A program reading the file while it is refreshed sees the old text or the
    // new, not a half-written one.
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

void remove_root_file(const std::string &abs)
{
    if (*kz_root())
        unlink(kz::path(abs).c_str());
}

std::string proc_text(const ProcFile &p)
{
    seq_file s;
    // An entry takes precedence over `show`. An entry whose read handler has not been filled in
    // yet gives empty text.
    if (p.entry) {
        if (p.entry->read)
            p.entry->read(&s, p.entry->private_data);
    } else if (p.show) {
        p.show(&s, p.priv);
    }
    return s.text;
}

std::string attr_text(const Attr &a)
{
    // One 4096-byte page, the size a sysfs show routine may count on. A show result of zero or
    // less, or a write-only attribute, gives empty text.
    std::vector<char> buf(4096, 0);
    ssize_t n = a.attr->show ? a.attr->show(a.dev, const_cast<device_attribute *>(a.attr), buf.data()) : 0;
    return n > 0 ? std::string(buf.data(), size_t(n)) : std::string();
}

std::string attr_path(const Attr &a)
{
    return "/sys/devices/platform/" + a.device + "/" + a.attr->attr.name;
}

// Writes every proc file and attribute under the root afresh.
void refresh_files()
{
    State &s = st();
    // The lock is held while show routines run and the tables are walked. A show routine must
    // therefore not add or remove proc files or attributes, and must not wait for another thread
    // that needs this lock.
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (auto &p : s.procs)
        write_root_file("/proc/" + p.first, proc_text(p.second));
    for (auto &a : s.attrs)
        write_root_file(attr_path(a), attr_text(a));
}

// ---- nodes on the seam -----------------------------------------------------

struct Node {
    std::string path;
    void (*lazy)(void *) = nullptr;
    void *lazy_arg = nullptr;
    const struct file_operations *fops = nullptr;
    void *dev_private = nullptr; // the file's private data at open
    std::map<int, std::unique_ptr<struct file>> files;
};

long sysret(long r)
{
    // Turns a kernel-style result into a C library one: -22 sets errno to 22 and returns -1, while
    // a byte count such as 64 passes unchanged. The range -4095 to -1 is the kernel's range for
    // error codes.
    if (r >= -4095 && r <= -1) {
        errno = int(-r);
        return -1;
    }
    return r;
}

// The node's map keeps ownership of the record. The pointer is good until node_close takes the
// same descriptor out of the map.
struct file *file_of(Node *n, int fd)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    auto it = n->files.find(fd);
    return it == n->files.end() ? nullptr : it->second.get();
}

int node_open(void *ctx, int fd, int flags)
{
    Node *n = static_cast<Node *>(ctx);
    const struct file_operations *fops;
    void *priv;
    bool load;
    {
        State &s = st();
        std::lock_guard<std::recursive_mutex> g(s.mu);
        // The loader is needed only while no driver has registered. Once `fops` is set, further
        // opens go straight to the driver.
        load = !n->fops && n->lazy;
    }
    // The loader takes its own lock, then this module's: called outside ours.
    if (load)
        n->lazy(n->lazy_arg); // loads the driver, which registers the node
    {
        State &s = st();
        std::lock_guard<std::recursive_mutex> g(s.mu);
        // Read again after the load, since the driver's registration fills in this same Node
        // through bind_node. If the loader did not register the path, `fops` is still null and the
        // open fails with ENODEV.
        fops = n->fops;
        priv = n->dev_private;
    }
    if (!fops) {
        errno = ENODEV;
        return -1;
    }
    auto f = std::make_unique<struct file>();
    f->f_flags = unsigned(flags);
    // The driver's open finds its registered device here (the kz_osal_dev_t or the miscdevice) and
    // may replace it with data of its own for this file.
    f->private_data = priv;
    f->f_op = fops;
    f->kz_node = n;
    struct inode ino = {0};
    long rc = fops->open ? fops->open(&ino, f.get()) : 0;
    // The record is kept only after a successful open. When the driver refuses, it is freed on
    // return and the release handler is not called for it.
    if (rc == 0) {
        State &s = st();
        std::lock_guard<std::recursive_mutex> g(s.mu);
        n->files[fd] = std::move(f);
    }
    refresh_files();
    return int(sysret(rc));
}

int node_close(void *ctx, int fd)
{
    Node *n = static_cast<Node *>(ctx);
    // The record leaves the map under the lock, but release runs without it. A second close of the
    // same descriptor finds nothing and returns 0, so release runs once per open.
    std::unique_ptr<struct file> f;
    {
        State &s = st();
        std::lock_guard<std::recursive_mutex> g(s.mu);
        auto it = n->files.find(fd);
        if (it == n->files.end())
            return 0;
        f = std::move(it->second);
        n->files.erase(it);
    }
    struct inode ino = {0};
    long rc = f->f_op->release ? f->f_op->release(&ino, f.get()) : 0;
    refresh_files();
    return int(sysret(rc));
}

ssize_t node_read(void *ctx, int fd, void *buf, size_t len)
{
    struct file *f = file_of(static_cast<Node *>(ctx), fd);
    if (!f || !f->f_op->read)
        return sysret(-22);
    // The position starts at 0 on each call and is not kept between calls, so a driver sees no
    // running file offset. node_write does the same.
    long long pos = 0;
    ssize_t rc = f->f_op->read(f, static_cast<char *>(buf), len, &pos);
    refresh_files();
    return sysret(rc);
}

ssize_t node_write(void *ctx, int fd, const void *buf, size_t len)
{
    struct file *f = file_of(static_cast<Node *>(ctx), fd);
    if (!f || !f->f_op->write)
        return sysret(-22);
    long long pos = 0;
    ssize_t rc = f->f_op->write(f, static_cast<const char *>(buf), len, &pos);
    refresh_files();
    return sysret(rc);
}

int node_ioctl(void *ctx, int fd, unsigned long req, void *arg)
{
    struct file *f = file_of(static_cast<Node *>(ctx), fd);
    // -25 is ENOTTY, the usual answer of a node that has no ioctl handler.
    if (!f || !f->f_op->unlocked_ioctl)
        return int(sysret(-25));
    long rc = f->f_op->unlocked_ioctl(f, unsigned(req), reinterpret_cast<unsigned long>(arg));
    refresh_files();
    return int(sysret(rc));
}

short node_poll(void *ctx, int fd, short events)
{
    struct file *f = file_of(static_cast<Node *>(ctx), fd);
    if (!f || !f->f_op->poll)
        return 0;
    // Errors and hang-ups are reported even when the caller did not ask for them, as poll does.
    // The poll table is null because nothing is queued here: the seam calls again after
    // kz_dev_notify.
    return short(f->f_op->poll(f, nullptr) & unsigned(events | POLLERR | POLLHUP));
}

void *node_mmap(void *ctx, int fd, size_t len, int prot, int flags, off_t off)
{
    struct file *f = file_of(static_cast<Node *>(ctx), fd);
    if (!f || !f->f_op->mmap) {
        errno = ENODEV;
        return MAP_FAILED;
    }
    // No real address range is reserved. The area starts at 0 and spans the requested length, and
    // the driver's mmap handler answers by leaving a host address in `kz_addr`, normally through
    // KZ_OSAL_DEV_remap_pfn_range.
    struct vm_area_struct vma = {};
    vma.vm_start = 0;
    vma.vm_end = len;
    // The handler expects the offset in 4096-byte pages: 0x3000 becomes 3.
    vma.vm_pgoff = (unsigned long)(off >> 12);
    vma.vm_file = f;
    long rc = f->f_op->mmap(f, &vma);
    if (rc) {
        sysret(rc);
        return MAP_FAILED;
    }
    // A handler that reports success without mapping anything leaves the address at 0, and that is
    // turned into an error here.
    if (!vma.kz_addr) {
        errno = ENXIO;
        return MAP_FAILED;
    }
    return reinterpret_cast<void *>(vma.kz_addr);
}

int node_munmap(void *ctx, void *addr, size_t len)
{
    return 0; // the pages are the board's memory: nothing to give back
}

const kz_sim_dev_ops kNodeOps = {node_open, node_close, node_read, node_write,
                                 node_ioctl, node_poll, node_mmap, node_munmap};

Node *node_at(const std::string &path, bool create)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    auto it = s.nodes.find(path);
    if (it != s.nodes.end())
        return it->second.get();
    if (!create)
        return nullptr;
    auto n = std::make_unique<Node>();
    n->path = path;
    // The seam keeps the raw pointer as its context. Moving the unique_ptr into the map afterwards
    // does not move the Node, so that pointer stays right. If registration fails, the Node is
    // freed and the map is left untouched.
    if (kz_dev_register(path.c_str(), &kNodeOps, n.get()) != 0)
        return nullptr;
    Node *raw = n.get();
    s.nodes[path] = std::move(n);
    return raw;
}

// A node gone from the seam: kept while files opened on it may still call
// it (the seam copied its registration into them).
void retire(std::unique_ptr<Node> n)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    // A file still open on the old node must not bring the driver back, so the loader is dropped.
    // With no open files the record is freed when this function returns.
    n->lazy = nullptr;
    if (!n->files.empty())
        s.retired.push_back(std::move(n));
}

int bind_node(const std::string &path, const struct file_operations *fops, void *priv)
{
    Node *n = node_at(path, true);
    // A node made earlier by kz_osal_user_lazy_node has no `fops` and is taken over here, which is
    // how a loaded driver fills in the node being opened. A node that already has a driver is
    // refused.
    if (!n || n->fops)
        return -16; // busy: the name is taken
    n->fops = fops;
    n->dev_private = priv;
    return 0;
}

void unbind_node(const std::string &path)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    auto it = s.nodes.find(path);
    if (it == s.nodes.end())
        return;
    // A lazy node stays on the seam without its driver, so the next open loads the driver again.
    // Files already open keep their own `f_op` and are not affected by this.
    it->second->fops = nullptr;
    it->second->dev_private = nullptr;
    if (!it->second->lazy) {
        // Files still open keep the record (a driver's release may come
        // later); the seam forgets the path.
        kz_dev_unregister(path.c_str());
        retire(std::move(it->second));
        s.nodes.erase(it);
    }
}

bool user_ok(const void *p, size_t n, int kind)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // A copy of no bytes succeeds for any address, null included.
    if (n == 0)
        return true;
    // The first page is refused, which covers null and small offsets from it, and so is a range
    // that wraps past the end of the address space.
    if (a < 4096 || a + n < a)
        return false;
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (const Fault &f : s.faults)
        if ((f.kinds & kind) && a < f.end && a + n > f.start)
            return false;
    return true;
}


// Gives one spelling for an address: 0x2200800 becomes "ioremap:0x02200800". Injected points are
// compared as plain strings, so the side that sets a point and the side that checks it must both
// come to this form.
std::string hex_point(const char *what, unsigned long phys)
{
    char buf[48];
    snprintf(buf, sizeof buf, "%s:0x%08lx", what, phys);
    return buf;
}

} // namespace

extern "C" {

// ---- log ------------------------------------------------------------------

int kz_printk(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // Lines longer than 1023 characters are cut in the log. The return value is the full formatted
    // length, level prefix included.
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    const char *text = buf;
    int level = 4; // printk's default
    // The kernel's level macros put a \001 byte and a digit before the text. Both are removed
    // here, so the log and the output hold the message alone.
    if (text[0] == '\001' && text[1] >= '0' && text[1] <= '7') {
        level = text[1] - '0';
        text += 2;
    }
    State &s = st();
    {
        std::lock_guard<std::recursive_mutex> g(s.mu);
        s.log += text;
    }
    int limit = log_level_from_env();
    // A lower number is more urgent. With the limit at 4, a level 3 error is printed and a level 6
    // note is not; both are in the log.
    if (limit >= 0 && level <= limit)
        fprintf(stderr, "[kernel %d] %s", level, text);
    return n;
}

const char *kz_osal_user_log(void)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    // The next call of this function overwrites the copy, so a caller that compares two states of
    // the log must keep its own copy of the first.
    s.log_view = s.log;
    return s.log_view.c_str();
}

void kz_osal_user_log_clear(void)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.log.clear();
}

// ---- test controls ----------------------------------------------------------

void kz_osal_user_fault(const void *addr, size_t len, int kinds)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    s.faults.push_back({a, a + len, kinds});
}

void kz_osal_user_faults_clear(void)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.faults.clear();
}

void kz_osal_user_inject(const char *point)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    std::string p(point);
    unsigned long phys;
    // Any hexadecimal spelling of the address is brought to the form kz_kapi_ioremap checks:
    // "ioremap:2200800" is stored as "ioremap:0x02200800". Other points are stored exactly as
    // given.
    if (p.compare(0, 8, "ioremap:") == 0 && sscanf(p.c_str() + 8, "%lx", &phys) == 1)
        p = hex_point("ioremap", phys);
    s.injected.insert(p);
}

void kz_osal_user_inject_clear(void)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.injected.clear();
}

void kz_osal_user_set_proc_dir(int present)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.proc_dir = present != 0;
}

static int copy_out(const std::string &text, char *buf, size_t size, size_t *len)
{
    // The length is that of the whole text, so a caller can tell when the buffer was too small. A
    // text of 10 characters in a buffer of 8 gives 7 characters, a terminator and a length of 10.
    if (len)
        *len = text.size();
    if (buf && size) {
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        memcpy(buf, text.data(), n);
        buf[n] = 0;
    }
    return 0;
}

int kz_osal_user_proc_read(const char *name, char *buf, size_t size, size_t *len)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    auto it = s.procs.find(name);
    if (it == s.procs.end())
        return -1;
    return copy_out(proc_text(it->second), buf, size, len);
}

long kz_osal_user_proc_write(const char *name, const void *buf, size_t len)
{
    kz_osal_proc_entry_t *e = nullptr;
    {
        State &s = st();
        std::lock_guard<std::recursive_mutex> g(s.mu);
        auto it = s.procs.find(name);
        if (it == s.procs.end())
            return -2;
        e = it->second.entry;
    }
    if (!e || !e->write)
        return -5;
    // The handler gets a blank file record with no private data, and it runs outside the board's
    // lock.
    struct file f = {};
    long long pos = 0;
    return long(e->write(&f, static_cast<const char *>(buf), len, &pos));
}

int kz_osal_user_attr_read(const char *device, const char *attr, char *buf, size_t size, size_t *len)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (auto &a : s.attrs)
        if (a.device == device && strcmp(a.attr->attr.name, attr) == 0)
            return copy_out(attr_text(a), buf, size, len);
    return -1;
}

long kz_osal_user_attr_write(const char *device, const char *attr, const char *buf, size_t len)
{
    struct device *dev = nullptr;
    const struct device_attribute *da = nullptr;
    {
        State &s = st();
        std::lock_guard<std::recursive_mutex> g(s.mu);
        for (auto &a : s.attrs)
            if (a.device == device && strcmp(a.attr->attr.name, attr) == 0) {
                dev = a.dev;
                da = a.attr;
            }
    }
    if (!da)
        return -2;
    // An attribute without a store routine is read-only, and a write to it gives -5.
    if (!da->store)
        return -5;
    // Called outside the board's lock, so the store routine may wait for other threads. The files
    // are refreshed afterwards because a write often changes what the attributes show.
    long r = long(da->store(dev, const_cast<struct device_attribute *>(da), buf, len));
    refresh_files();
    return r;
}

int kz_osal_user_lazy_node(const char *path, void (*load)(void *), void *arg)
{
    Node *n = node_at(path, true);
    if (!n)
        return -1;
    // If a driver has already registered the path, the loader is kept for later: it is used once
    // that driver has gone and the path is opened again.
    n->lazy = load;
    n->lazy_arg = arg;
    return 0;
}

void kz_osal_user_nodes_clear(void)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (auto &n : s.nodes) {
        kz_dev_unregister(n.first.c_str());
        // Moves the record out of the map, leaving an empty pointer behind until the map is
        // cleared below. Nodes with open files live on in the retired list.
        retire(std::move(n.second));
    }
    s.nodes.clear();
}

void kz_osal_user_add_device(struct platform_device *pdev, const char *driver_override)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.devices.push_back({pdev, driver_override ? driver_override : "", nullptr});
}

void kz_osal_user_remove_device(struct platform_device *pdev)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (size_t i = 0; i < s.devices.size(); i++)
        if (s.devices[i].pdev == pdev) {
            // The driver lets go of the device before the board forgets it, while its properties
            // can still be read.
            if (s.devices[i].bound && s.devices[i].bound->remove)
                s.devices[i].bound->remove(pdev);
            s.devices.erase(s.devices.begin() + long(i));
            break;
        }
    // Properties are keyed by the device's address. Dropping them keeps a later device at the same
    // address from inheriting them.
    s.props.erase(&pdev->dev);
}

void kz_osal_user_set_property(struct device *dev, const char *name, uint32_t value)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.props[dev][name] = value;
}

int kz_osal_user_bind(const struct kz_kapi_driver *drv)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    // The register windows must exist before a probe maps them.
    ensure_windows();
    if (drv->load)
        drv->load();
    int bound = 0;
    // Probes run with the board's lock held and the device list being walked. A probe must not add
    // or remove board devices, and must not wait for a thread that needs the lock.
    for (auto &d : s.devices) {
        // A device is matched by its override name alone, which must equal the driver's name
        // exactly. One already bound is passed over, so binding the same driver twice does not
        // probe its devices again.
        if (d.bound || d.override_name != drv->name)
            continue;
        // A device whose probe fails stays free, and a later bind will try it again.
        if (drv->probe(d.pdev) == 0) {
            d.bound = drv;
            bound++;
        }
    }
    refresh_files();
    return bound;
}

void kz_osal_user_unbind(const struct kz_kapi_driver *drv)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (auto &d : s.devices)
        if (d.bound == drv) {
            if (drv->remove)
                drv->remove(d.pdev);
            d.bound = nullptr;
        }
}

int kz_osal_user_fire_irq(unsigned int irq)
{
    Irq line;
    {
        State &s = st();
        std::lock_guard<std::recursive_mutex> g(s.mu);
        auto it = s.irqs.find(irq);
        if (it == s.irqs.end() || !it->second.enabled)
            return 0;
        // The line is copied so the handler runs in the caller's thread without the board's lock.
        // The handler may then disable or free its own line, or take a lock that another thread
        // holds while calling into the board.
        line = it->second;
    }
    line.handler(int(irq), line.cookie);
    refresh_files();
    return 1;
}

int kz_osal_user_reg_read(uint32_t phys, uint32_t *value)
{
    ensure_windows();
    // The plain MIPI window is tried before the register models, which do not hold it. Relaxed
    // atomic access keeps each word whole when several threads use it, but gives no ordering
    // between words.
    if (uint32_t *w = mipi_word_phys(phys)) {
        *value = __atomic_load_n(w, __ATOMIC_RELAXED);
        return 0;
    }
    return kz_regmodels_read_phys(phys, value);
}

int kz_osal_user_reg_write(uint32_t phys, uint32_t value)
{
    ensure_windows();
    if (uint32_t *w = mipi_word_phys(phys)) {
        __atomic_store_n(w, value, __ATOMIC_RELAXED);
        return 0;
    }
    return kz_regmodels_write_phys(phys, value);
}

int kz_osal_user_set_input(uint32_t input, uint32_t index, uint32_t value)
{
    ensure_windows();
    return kz_regmodels_set_input(input, index, value);
}

void kz_osal_user_board_reset(void)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    // Starts the registers over even when the board is already set up. Devices, interrupts, nodes
    // and added memory blocks are left as they are.
    s.windows.assign(kz_regmodels_bytes(), 0);
    kz_regmodels_set_clock(board_now_us);
    kz_regmodels_init(s.windows.data());
    mipi_window_reset();
}

int kz_osal_user_add_phys(uint32_t phys, void *host, size_t len)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    // The block stays the caller's memory and must outlive its use by drivers and by the DMA
    // engine. Overlaps are not checked: the block added first answers a lookup.
    s.phys.push_back({phys, host, len});
    return 0;
}

void kz_osal_user_remove_phys(uint32_t phys)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (size_t i = 0; i < s.phys.size(); i++)
        if (s.phys[i].phys == phys) {
            s.phys.erase(s.phys.begin() + long(i));
            return;
        }
}

void *kz_osal_user_phys(uint32_t phys, size_t len)
{
    ensure_windows();
    // The order of the search is register models, then the MIPI window, then the added memory
    // blocks. The whole range must lie in one of them; a range that crosses from one into another
    // gives null.
    if (void *w = kz_regmodels_map(phys, len))
        return w;
    if (mipi_word_phys(phys))
        if (len <= KZ_BOARD_MIPI_SIZE - (phys - KZ_BOARD_MIPI_BASE))
            return mipi_window().mem + (phys - KZ_BOARD_MIPI_BASE);
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (const Phys &p : s.phys)
        if (phys >= p.phys && len <= p.len && phys - p.phys <= p.len - len)
            return static_cast<char *>(p.host) + (phys - p.phys);
    return nullptr;
}

void *kz_osal_user_alloc_low(size_t len)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
    // Asks for an address in the low 2 GiB. On other processors the block may land anywhere.
    flags |= MAP_32BIT;
#endif
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void kz_osal_user_free_low(void *p, size_t len)
{
    // The length must be the one given to kz_osal_user_alloc_low, as it decides how many pages are
    // unmapped.
    if (p)
        munmap(p, len);
}

// ---- devices ------------------------------------------------------------

kz_osal_dev_t *KZ_OSAL_DEV_createdev(const char *name)
{
    if (!name || injected(std::string("createdev:") + name))
        return nullptr;
    // Comes back zeroed apart from the name. The caller sets `fops` before registering;
    // registration is refused without it.
    auto *d = static_cast<kz_osal_dev_t *>(calloc(1, sizeof(kz_osal_dev_t)));
    if (d)
        snprintf(d->name, sizeof d->name, "%s", name);
    return d;
}

int KZ_OSAL_DEV_destroydev(kz_osal_dev_t *dev)
{
    free(dev);
    return 0;
}

int KZ_OSAL_DEV_device_register(kz_osal_dev_t *dev)
{
    if (!dev || !dev->fops || injected(std::string("register:") + dev->name))
        return -1;
    // The device record itself becomes the file's private data at open, so it must outlive the
    // registration.
    if (bind_node(std::string("/dev/") + dev->name, dev->fops, dev) != 0)
        return -1;
    // A non-null `osal` marks the device as registered. Unregistering clears it, so a second
    // unregister, or one after a failed registration, does nothing.
    dev->osal = dev;
    return 0;
}

void KZ_OSAL_DEV_device_unregister(kz_osal_dev_t *dev)
{
    if (dev && dev->osal) {
        unbind_node(std::string("/dev/") + dev->name);
        dev->osal = nullptr;
    }
}

int KZ_OSAL_DEV_platform_driver_register(struct platform_driver *drv)
{
    return -38; // user space binds drivers with kz_osal_user_bind
}

void KZ_OSAL_DEV_platform_driver_unregister(struct platform_driver *drv)
{
}

struct resource *KZ_OSAL_DEV_platform_get_resource(struct platform_device *pdev, unsigned int type,
                                                   unsigned int num)
{
    for (u32 i = 0; i < pdev->num_resources; i++) {
        struct resource *r = &pdev->resource[i];
        // `num` counts down only on resources of the wanted type. With a memory range followed by
        // two interrupts, asking for interrupt number 1 skips the memory range, counts past the
        // first interrupt and returns the second.
        if ((r->flags & type) && num-- == 0)
            return r;
    }
    return nullptr;
}

int KZ_OSAL_DEV_platform_get_irq(struct platform_device *pdev, unsigned int num)
{
    struct resource *r = KZ_OSAL_DEV_platform_get_resource(pdev, IORESOURCE_IRQ, num);
    // -6 is ENXIO, given when the device has no interrupt resource of that number.
    return r ? int(r->start) : -6;
}

// ---- proc files -----------------------------------------------------------

static bool proc_allowed(const std::string &name)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    // Names under the 8 characters "kz_proc/" need the folder to exist, as they would in the
    // kernel. Other names do not depend on it.
    if (name.compare(0, 8, "kz_proc/") == 0 && !s.proc_dir)
        return false;
    // A name already in use is refused, so an entry is not overwritten and its memory is not lost.
    return !s.procs.count(name) && !s.injected.count("proc:" + name);
}

kz_osal_proc_entry_t *KZ_OSAL_DBG_create_proc_entry(const char *name)
{
    if (!name || !proc_allowed(name))
        return nullptr;
    // The entry is returned zeroed, and the caller fills in its handlers and private data
    // afterwards. That is why the file under the root starts out empty and gets its text at the
    // next refresh.
    auto *e = static_cast<kz_osal_proc_entry_t *>(calloc(1, sizeof(kz_osal_proc_entry_t)));
    if (!e)
        return nullptr;
    snprintf(e->name, sizeof e->name, "%s", name);
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.procs[name] = ProcFile{nullptr, nullptr, e};
    write_root_file(std::string("/proc/") + name, "");
    return e;
}

void KZ_OSAL_DBG_remove_proc_entry(const char *name)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    auto it = s.procs.find(name);
    if (it == s.procs.end())
        return;
    // The creator's pointer is dead from here on. For a file made from a show routine the entry is
    // null, and freeing null does nothing.
    free(it->second.entry);
    s.procs.erase(it);
    remove_root_file(std::string("/proc/") + name);
}

int KZ_OSAL_DBG_seq_printf(struct seq_file *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char small[256];
    va_list ap2;
    // The first vsnprintf uses up `ap`, so a copy is kept for a second pass. Up to 255 characters
    // fit the small buffer together with the terminator; 256 or more are formatted again into a
    // buffer of the exact size.
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n >= 0 && size_t(n) < sizeof small) {
        s->text.append(small, size_t(n));
    } else if (n > 0) {
        std::vector<char> big(size_t(n) + 1);
        vsnprintf(big.data(), big.size(), fmt, ap2);
        s->text.append(big.data(), size_t(n));
    }
    va_end(ap2);
    va_end(ap);
    return 0;
}

int kz_kapi_seq_printf(struct seq_file *s, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    if (n > 0)
        s->text.append(text, size_t(n));
    free(text);
    return 0;
}

int kz_kapi_proc_create_single(const char *name, unsigned short mode, int (*show)(struct seq_file *, void *))
{
    if (!name || !proc_allowed(name))
        return -1;
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.procs[name] = ProcFile{show, nullptr, nullptr};
    // The show routine runs here, before the call returns, so the data it reads must be ready when
    // a driver creates the file.
    write_root_file(std::string("/proc/") + name, proc_text(s.procs[name]));
    return 0;
}

void kz_kapi_remove_proc_entry(const char *name)
{
    {
        State &s = st();
        std::lock_guard<std::recursive_mutex> g(s.mu);
        // Removing an unknown name is logged as a warning and otherwise ignored, which lets a test
        // find an unbalanced removal in the log.
        if (!s.procs.count(name)) {
            // As the kernel's remove_proc_entry does.
            kz_printk(KERN_WARNING "WARNING: remove_proc_entry: name '%s'\n", name);
            return;
        }
    }
    KZ_OSAL_DBG_remove_proc_entry(name);
}

// ---- attributes and misc devices ----------------------------------------

int kz_kapi_device_create_file(struct device *dev, const struct device_attribute *attr)
{
    if (injected(std::string("attr:") + attr->attr.name))
        return -12;
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    s.attrs.push_back({dev, dev->init_name ? dev->init_name : "", attr});
    // The attribute's show routine is called at once to write the first text, so the driver's
    // state must be ready before it creates the attribute.
    write_root_file(attr_path(s.attrs.back()), attr_text(s.attrs.back()));
    return 0;
}

void kz_kapi_device_remove_file(struct device *dev, const struct device_attribute *attr)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    for (size_t i = 0; i < s.attrs.size(); i++)
        if (s.attrs[i].dev == dev && s.attrs[i].attr == attr) {
            remove_root_file(attr_path(s.attrs[i]));
            s.attrs.erase(s.attrs.begin() + long(i));
            return;
        }
}

int kz_kapi_misc_register(struct miscdevice *misc)
{
    // The injected failure gives -16, the same result as a name that is already taken.
    if (injected(std::string("misc:") + misc->name))
        return -16;
    int rc = bind_node(std::string("/dev/") + misc->name, misc->fops, misc);
    // Marks the device as registered; the deregister call checks and clears it, so repeating that
    // call is harmless. On failure it is left as it was.
    if (rc == 0)
        misc->kz = misc;
    return rc;
}

void kz_kapi_misc_deregister(struct miscdevice *misc)
{
    if (misc->kz) {
        unbind_node(std::string("/dev/") + misc->name);
        misc->kz = nullptr;
    }
}

int kz_kapi_device_property_read_u32(struct device *dev, const char *name, u32 *val)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    auto d = s.props.find(dev);
    if (d == s.props.end())
        return -22;
    auto p = d->second.find(name);
    if (p == d->second.end())
        return -22;
    *val = p->second;
    return 0;
}

// ---- numbers and sockets ----------------------------------------------------

int kz_kapi_kstrtol(const char *s, unsigned int base, long *res)
{
    if (!s || base != 10)
        return -22;
    const char *p = s;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    if (*p < '0' || *p > '9')
        return -22;
    // The size of LONG_MIN, one more than LONG_MAX. Digits are gathered without a sign up to this
    // value, and the sign decides at the end whether the limit itself is allowed.
    const unsigned long long limit = (unsigned long long)LONG_MAX + 1;
    unsigned long long mag = 0;
    bool over = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        unsigned digit = unsigned(*p - '0');
        // True when mag * 10 + digit would pass the limit, tested without doing the
        // multiplication. The loop keeps reading digits after an overflow so that the rest of the
        // text is still checked: a bad character after too many digits gives -22, not -34.
        if (over || mag > (limit - digit) / 10)
            over = true;
        else
            mag = mag * 10 + digit;
    }
    // One trailing newline is accepted, as left by echo. Anything after it is an error.
    if (*p == '\n')
        p++;
    if (*p)
        return -22;
    // With a 64-bit long, 9223372036854775808 is out of range, while the same digits after a minus
    // sign give LONG_MIN. That value is returned by name because negating it as a long would
    // overflow.
    if (over || (!neg && mag == limit))
        return -34;
    *res = neg ? (mag == limit ? LONG_MIN : -(long)mag) : (long)mag;
    return 0;
}

int kz_kapi_unix_dgram_create(struct socket **sock)
{
    if (injected("sock_create"))
        return -12;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    struct socket *s = static_cast<struct socket *>(malloc(sizeof(struct socket)));
    if (!s) {
        close(fd);
        return -12;
    }
    s->fd = fd;
    *sock = s;
    return 0;
}

int kz_kapi_sock_connect(struct socket *sock, struct sockaddr_un *addr, int len)
{
    // The length must cover the family and at least one byte of path, and must not pass the
    // structure's end.
    if (len < int(offsetof(sockaddr_un, sun_path)) + 1 || len > int(sizeof(sockaddr_un)) ||
        addr->sun_family != AF_UNIX)
        return -22;
    // The path need not be terminated: reading stops at the first zero byte or at the given
    // length.
    std::string path(addr->sun_path, strnlen(addr->sun_path, size_t(len) - offsetof(sockaddr_un, sun_path)));
    sockaddr_un host = {};
    host.sun_family = AF_UNIX;
    std::string full = kz::path(path);
    // Placing the path under the root makes it longer, so its length is checked again. The
    // terminator needs the last byte, and a path that does not fit gives -36 (ENAMETOOLONG).
    if (full.size() >= sizeof host.sun_path)
        return -36;
    memcpy(host.sun_path, full.c_str(), full.size() + 1);
    return connect(sock->fd, reinterpret_cast<sockaddr *>(&host), sizeof host) == 0 ? 0 : -errno;
}

int kz_kapi_sock_send(struct socket *sock, const void *buf, size_t len)
{
    if (injected("sock_send"))
        return -105;
    // MSG_NOSIGNAL makes a closed peer an error result instead of a SIGPIPE that would end the
    // test program.
    ssize_t n = send(sock->fd, buf, len, MSG_NOSIGNAL);
    return n < 0 ? -errno : int(n);
}

void kz_kapi_sock_shutdown(struct socket *sock)
{
    shutdown(sock->fd, SHUT_RDWR);
}

void kz_kapi_sock_release(struct socket *sock)
{
    close(sock->fd);
    free(sock);
}

// ---- locks, semaphores, wait queues, time ----------------------------------------

namespace {
struct Sema {
    std::mutex mu;
    std::condition_variable cv;
    int count;
};
} // namespace

void kz_kapi_spin_init(kz_kapi_spinlock_t *l)
{
    // The lock is a host mutex behind an opaque pointer. It must be initialised before use, and
    // taking it twice on one thread is not allowed.
    l->p = new std::mutex;
}

void kz_kapi_spin_destroy(kz_kapi_spinlock_t *l)
{
    delete static_cast<std::mutex *>(l->p);
    l->p = nullptr;
}

void kz_kapi_spin_lock(kz_kapi_spinlock_t *l)
{
    static_cast<std::mutex *>(l->p)->lock();
}

void kz_kapi_spin_unlock(kz_kapi_spinlock_t *l)
{
    static_cast<std::mutex *>(l->p)->unlock();
}

void kz_kapi_sema_init(kz_kapi_sema_t *s, int count)
{
    s->p = new Sema{{}, {}, count};
}

void kz_kapi_sema_destroy(kz_kapi_sema_t *s)
{
    delete static_cast<Sema *>(s->p);
    s->p = nullptr;
}

int kz_kapi_down_interruptible(kz_kapi_sema_t *s)
{
    Sema *m = static_cast<Sema *>(s->p);
    std::unique_lock<std::mutex> lk(m->mu);
    // The wait is not ended by signals here, so the result is always 0 and a driver's interrupted
    // path is not taken.
    m->cv.wait(lk, [m] { return m->count > 0; });
    m->count--;
    return 0;
}

int kz_kapi_down_trylock(kz_kapi_sema_t *s)
{
    Sema *m = static_cast<Sema *>(s->p);
    std::lock_guard<std::mutex> g(m->mu);
    // 1 means the semaphore was not taken, as in the kernel. This is the opposite of what a
    // try-lock usually returns.
    if (m->count <= 0)
        return 1;
    m->count--;
    return 0;
}

void kz_kapi_up(kz_kapi_sema_t *s)
{
    Sema *m = static_cast<Sema *>(s->p);
    {
        std::lock_guard<std::mutex> g(m->mu);
        m->count++;
    }
    m->cv.notify_one();
}

void kz_kapi_wait_init(kz_kapi_wait_t *w)
{
    // This wait queue has no sleepers of its own: it serves poll alone. Waking it tells the seam
    // to ask the nodes again, so there is no state to allocate or free.
    w->p = nullptr;
}

void kz_kapi_wait_destroy(kz_kapi_wait_t *w)
{
}

void kz_kapi_wake_up_interruptible(kz_kapi_wait_t *w)
{
    kz_dev_notify();
}

void kz_kapi_poll_wait(struct file *f, kz_kapi_wait_t *w, poll_table *t)
{
    // The seam asks again whenever a wait queue is woken (kz_dev_notify).
}

void kz_kapi_real_time(s64 *sec, long *nsec)
{
    // The clock counts microseconds, so the nanoseconds are a multiple of 1000: 1234567 us gives 1
    // s and 234567000 ns.
    int64_t us = kz_clock_wall_us();
    *sec = us / 1000000;
    *nsec = long(us % 1000000) * 1000;
}

void *kz_kapi_kmalloc_nowarn(size_t size)
{
    // Requests above 4 MiB fail, so a driver's handling of oversized allocations can be tested:
    // 4194304 bytes are tried and 4194305 are refused.
    return size > (4u << 20) ? nullptr : KZ_OSAL_MEM_kmalloc(size, GFP_KERNEL);
}

void kz_kapi_dev_err(struct device *dev, const char *fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    kz_printk(KERN_ERR "%s: %s", dev && dev->init_name ? dev->init_name : "?", msg);
}

int kz_kapi_device_property_read_u32_array(struct device *dev, const char *name, u32 *val, size_t n)
{
    // Properties hold a single value on this board, so an array of any other length is refused.
    if (n != 1)
        return -22;
    return kz_kapi_device_property_read_u32(dev, name, val);
}

void kz_kapi_mutex_init(kz_kapi_mutex_t *m)
{
    m->p = new std::mutex;
}

void kz_kapi_mutex_destroy(kz_kapi_mutex_t *m)
{
    delete static_cast<std::mutex *>(m->p);
    m->p = nullptr;
}

void kz_kapi_mutex_lock(kz_kapi_mutex_t *m)
{
    static_cast<std::mutex *>(m->p)->lock();
}

void kz_kapi_mutex_unlock(kz_kapi_mutex_t *m)
{
    static_cast<std::mutex *>(m->p)->unlock();
}

// ---- I2C, GPIO chips, pin controllers ---------------------------------------------

namespace {
std::mutex g_i2c_mu;
std::string g_i2c_writes;

int board_i2c_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
    ensure_windows();
    State &s = st();
    // Lock order: the board's lock, then the I2C log's. The calls that read or clear the log take
    // the second alone.
    std::lock_guard<std::recursive_mutex> g(s.mu); // the register models' lock
    std::lock_guard<std::mutex> g2(g_i2c_mu);
    for (int i = 0; i < num; i++) {
        struct i2c_msg &m = msgs[i];
        if (m.addr != KZ_BOARD_PCAL_ADDR)
            return -6;
        if (m.flags & I2C_M_RD) {
            kz_regmodels_pcal_msg_read(m.buf, m.len);
            continue;
        }
        kz_regmodels_pcal_msg_write(m.buf, m.len);
        // Byte 0 is the register number and the bytes after it go to consecutive registers. The
        // message 02 ff fd is logged as "w02=ff w03=fd". The number is taken modulo 128, so a
        // start of 0x82 is also logged as register 02. A one-byte message writes no register and
        // logs nothing.
        for (u16 k = 1; k < m.len; k++) {
            char w[16];
            snprintf(w, sizeof w, "%sw%02x=%02x", g_i2c_writes.empty() ? "" : " ", unsigned((m.buf[0] + k - 1) & 0x7F),
                     m.buf[k]);
            g_i2c_writes += w;
        }
    }
    return num;
}

// The two adapters share the transfer routine and differ only in what they claim to support, which
// is what kz_kapi_i2c_plain tests.
struct i2c_adapter g_plain_adapter = {I2C_FUNC_I2C, board_i2c_xfer, nullptr};
struct i2c_adapter g_smbus_adapter = {0, board_i2c_xfer, nullptr};

struct GpioReg {
    struct gpio_chip *chip = nullptr;
    std::string range_pctl;
    // The first GPIO number, the first pin and the count, in that order.
    unsigned range[3] = {0, 0, 0};
    bool has_range = false;
    std::map<std::string, const struct pinctrl_desc *> pinctrls;
};
std::mutex g_gpio_mu;
GpioReg g_gpio;
} // namespace

struct i2c_adapter *kz_osal_user_i2c_adapter(int plain)
{
    return plain ? &g_plain_adapter : &g_smbus_adapter;
}

const char *kz_osal_user_i2c_writes(void)
{
    static std::string view;
    std::lock_guard<std::mutex> g(g_i2c_mu);
    // Copied so that the returned text stays steady while transfers go on. The next call replaces
    // it.
    view = g_i2c_writes;
    return view.c_str();
}

void kz_osal_user_i2c_writes_clear(void)
{
    std::lock_guard<std::mutex> g(g_i2c_mu);
    g_i2c_writes.clear();
}

int kz_kapi_i2c_transfer(struct i2c_adapter *a, struct i2c_msg *m, int n)
{
    return a && a->xfer ? a->xfer(a, m, n) : -22;
}

int kz_kapi_i2c_plain(struct i2c_adapter *a)
{
    return (a->functionality & I2C_FUNC_I2C) != 0;
}

int kz_kapi_gpiochip_add_data(struct gpio_chip *c, void *d)
{
    if (injected("gpiochip"))
        return -16;
    std::lock_guard<std::mutex> g(g_gpio_mu);
    // The board holds one GPIO chip at a time, and a second registration is refused until the
    // first is removed. A new chip starts without a pin range.
    if (g_gpio.chip)
        return -16;
    c->kz_data = d;
    g_gpio.chip = c;
    g_gpio.has_range = false;
    return 0;
}

void kz_kapi_gpiochip_remove(struct gpio_chip *c)
{
    std::lock_guard<std::mutex> g(g_gpio_mu);
    if (g_gpio.chip == c) {
        g_gpio.chip = nullptr;
        g_gpio.has_range = false;
    }
}

int kz_kapi_gpiochip_add_pin_range(struct gpio_chip *c, const char *pctl, unsigned int gpio, unsigned int pin,
                                   unsigned int n)
{
    if (injected("pin_range"))
        return -12;
    std::lock_guard<std::mutex> g(g_gpio_mu);
    // The chip must be the one registered, and the named pin controller must be there before a
    // range can join them.
    if (g_gpio.chip != c || !g_gpio.pinctrls.count(pctl))
        return -517; // as the kernel's, until the pin controller is there
    g_gpio.range_pctl = pctl;
    g_gpio.range[0] = gpio;
    g_gpio.range[1] = pin;
    g_gpio.range[2] = n;
    g_gpio.has_range = true;
    return 0;
}

int kz_kapi_gpiochip_generic_config(struct gpio_chip *c, unsigned int offset, unsigned long config)
{
    return -524;
}

int kz_kapi_pinconf_dt_node_to_map(struct pinctrl_dev *pctldev, struct device_node *np, struct pinctrl_map **map,
                                   unsigned int *num_maps)
{
    return -22; // no device tree in user space
}

struct pinctrl_dev *kz_kapi_pinctrl_register(struct pinctrl_desc *d, struct device *dev, void *data)
{
    if (injected("pinctrl"))
        return reinterpret_cast<struct pinctrl_dev *>(-22L);
    std::lock_guard<std::mutex> g(g_gpio_mu);
    // Errors come back as error pointers, not null: -22 for the injected failure, -17 for a
    // missing or repeated name.
    if (!d->name || g_gpio.pinctrls.count(d->name))
        return reinterpret_cast<struct pinctrl_dev *>(-17L);
    g_gpio.pinctrls[d->name] = d;
    // The handle is the descriptor's own address. Unregistering finds the controller by comparing
    // that address, and the descriptor must stay alive until then.
    return reinterpret_cast<struct pinctrl_dev *>(const_cast<struct pinctrl_desc *>(d));
}

void kz_kapi_pinctrl_unregister(struct pinctrl_dev *p)
{
    std::lock_guard<std::mutex> g(g_gpio_mu);
    for (auto it = g_gpio.pinctrls.begin(); it != g_gpio.pinctrls.end(); ++it)
        if (reinterpret_cast<const void *>(it->second) == p) {
            g_gpio.pinctrls.erase(it);
            return;
        }
}

struct gpio_chip *kz_osal_user_gpiochip(void)
{
    std::lock_guard<std::mutex> g(g_gpio_mu);
    return g_gpio.chip;
}

int kz_osal_user_gpio_range(const char **pctl, unsigned int *gpio, unsigned int *pin, unsigned int *n)
{
    static std::string view;
    std::lock_guard<std::mutex> g(g_gpio_mu);
    if (!g_gpio.has_range)
        return -1;
    view = g_gpio.range_pctl;
    *pctl = view.c_str();
    *gpio = g_gpio.range[0];
    *pin = g_gpio.range[1];
    *n = g_gpio.range[2];
    return 0;
}

const struct pinctrl_desc *kz_osal_user_pinctrl(const char *name)
{
    std::lock_guard<std::mutex> g(g_gpio_mu);
    auto it = g_gpio.pinctrls.find(name);
    return it == g_gpio.pinctrls.end() ? nullptr : it->second;
}

// ---- the simulated DMA engine --------------------------------------------------

namespace {
struct SimDesc {
    // Must stay the first member: drivers hold a pointer to it, and kz_kapi_dma_submit casts that
    // pointer back to the SimDesc.
    struct dma_async_tx_descriptor d;
    uint64_t dst, src;
    size_t len;
    int stage; // 0 prepared, 1 submitted, 2 issued
};

struct SimDma {
    std::mutex mu;
    std::condition_variable cv;
    // The engine owns these. The worker takes one off the front and deletes it after its callback;
    // terminating deletes whatever is left.
    std::deque<SimDesc *> descs; // not yet completed, in preparation order
    bool taken = false;
    bool held = false;
    bool running = false; // a copy or its completion is under way
    bool stop = false;
    unsigned refuse_at = 0;
    // Counted only while a refusal is armed, starting again at each
    // kz_osal_user_dma_refuse_submit.
    unsigned submits = 0;
    dma_cookie_t cookie = 0;
    unsigned long completed = 0;
    std::thread worker;
};

SimDma &sim_dma()
{
    static SimDma *d = new SimDma; // never destroyed: its thread may outlive main
    return *d;
}

void sim_dma_loop()
{
    SimDma &e = sim_dma();
    std::unique_lock<std::mutex> lk(e.mu);
    for (;;) {
        SimDesc *next = nullptr;
        e.cv.wait(lk, [&] {
            if (e.stop)
                return true;
            // Only the front descriptor is looked at, which keeps the copies in preparation order.
            // One that was prepared but not issued therefore holds back those behind it.
            if (e.held || e.descs.empty() || e.descs.front()->stage != 2)
                return false;
            next = e.descs.front();
            return true;
        });
        if (e.stop)
            return;
        e.descs.pop_front();
        e.running = true;
        // The copy and the callback run without the engine's lock, so a callback may prepare,
        // submit and issue the next copy. `running` stays set meanwhile, so waiters know that work
        // is still under way.
        lk.unlock();
        // Looked up again because a memory block may have been removed since the prepare. In that
        // case nothing is copied, but the callback still runs and the completion is counted.
        void *dst = kz_osal_user_phys(uint32_t(next->dst), next->len);
        void *src = kz_osal_user_phys(uint32_t(next->src), next->len);
        if (dst && src)
            memmove(dst, src, next->len);
        if (next->d.callback)
            next->d.callback(next->d.callback_param);
        delete next;
        lk.lock();
        e.running = false;
        // Counted after the callback has returned, so a test that waits for the count finds the
        // callback's effects in place.
        e.completed++;
        e.cv.notify_all();
    }
}
} // namespace

struct dma_chan *kz_kapi_dma_request_memcpy(void)
{
    SimDma &e = sim_dma();
    if (injected("dma_chan"))
        return nullptr;
    std::lock_guard<std::mutex> g(e.mu);
    // There is one channel. A second request gets null until the first holder releases it, and
    // each holder gets a fresh worker thread.
    if (e.taken)
        return nullptr;
    e.taken = true;
    e.stop = false;
    e.worker = std::thread(sim_dma_loop);
    return reinterpret_cast<struct dma_chan *>(&e);
}

struct dma_async_tx_descriptor *kz_kapi_dma_prep_memcpy(struct dma_chan *c, dma_addr_t dst, dma_addr_t src,
                                                        size_t len, unsigned long flags)
{
    // Addresses must fit the board's 32-bit physical space, and both ranges must be backed by
    // memory in full. This is checked before the engine's lock is taken, since the lookup takes
    // the board's lock.
    if (injected("dma_prep") || dst > 0xFFFFFFFFull || src > 0xFFFFFFFFull || len == 0 ||
        !kz_osal_user_phys(uint32_t(dst), len) || !kz_osal_user_phys(uint32_t(src), len))
        return nullptr;
    SimDma &e = *reinterpret_cast<SimDma *>(c);
    SimDesc *d = new SimDesc{};
    d->d.chan = c;
    d->d.flags = flags;
    d->dst = dst;
    d->src = src;
    d->len = len;
    std::lock_guard<std::mutex> g(e.mu);
    e.descs.push_back(d);
    return &d->d;
}

dma_cookie_t kz_kapi_dma_submit(struct dma_async_tx_descriptor *tx)
{
    SimDma &e = *reinterpret_cast<SimDma *>(tx->chan);
    std::lock_guard<std::mutex> g(e.mu);
    // With a refusal set to 2, the first submit counts 1 and passes, and the second counts 2 and
    // is refused. The refusal then switches itself off. A refused descriptor stays prepared and
    // still counts as outstanding.
    if (e.refuse_at && ++e.submits == e.refuse_at) {
        e.refuse_at = 0;
        return -16;
    }
    SimDesc *d = reinterpret_cast<SimDesc *>(tx);
    d->stage = 1;
    if (++e.cookie < 1)
        e.cookie = 1;
    tx->cookie = e.cookie;
    return tx->cookie;
}

void kz_kapi_dma_issue_pending(struct dma_chan *c)
{
    SimDma &e = *reinterpret_cast<SimDma *>(c);
    std::lock_guard<std::mutex> g(e.mu);
    // Moves on what has been submitted. A descriptor that is only prepared is left as it is and
    // needs its own submit and another issue.
    for (SimDesc *d : e.descs)
        if (d->stage == 1)
            d->stage = 2;
    e.cv.notify_all();
}

int kz_kapi_dma_terminate_sync(struct dma_chan *c)
{
    SimDma &e = *reinterpret_cast<SimDma *>(c);
    std::unique_lock<std::mutex> lk(e.mu);
    // Discards what has not started, without calling callbacks or counting completions, so the
    // driver's pointers to those descriptors are dead afterwards. A copy already running is waited
    // for, callback included; calling this from a callback would therefore wait for itself.
    for (SimDesc *d : e.descs)
        delete d;
    e.descs.clear();
    e.cv.wait(lk, [&] { return !e.running; });
    return 0;
}

void kz_kapi_dma_synchronize(struct dma_chan *c)
{
    SimDma &e = *reinterpret_cast<SimDma *>(c);
    std::unique_lock<std::mutex> lk(e.mu);
    // Waits for the copy in progress and its callback, but not for descriptors still queued. It
    // must not be called from a callback, which is part of what it waits for.
    e.cv.wait(lk, [&] { return !e.running; });
}

void kz_kapi_dma_release(struct dma_chan *c)
{
    SimDma &e = *reinterpret_cast<SimDma *>(c);
    // The queue is emptied and the running copy finished before the worker is told to stop. The
    // channel is marked free only after the thread has ended, so a new request cannot start a
    // second worker beside it.
    kz_kapi_dma_terminate_sync(c);
    {
        std::lock_guard<std::mutex> g(e.mu);
        e.stop = true;
        e.cv.notify_all();
    }
    e.worker.join();
    std::lock_guard<std::mutex> g(e.mu);
    e.taken = false;
}

void kz_osal_user_dma_hold(int on)
{
    SimDma &e = sim_dma();
    std::lock_guard<std::mutex> g(e.mu);
    // A hold keeps the next copy from starting; one already running finishes.
    e.held = on != 0;
    e.cv.notify_all();
}

void kz_osal_user_dma_refuse_submit(unsigned int n)
{
    SimDma &e = sim_dma();
    std::lock_guard<std::mutex> g(e.mu);
    e.refuse_at = n;
    e.submits = 0;
}

unsigned int kz_osal_user_dma_outstanding(void)
{
    SimDma &e = sim_dma();
    std::lock_guard<std::mutex> g(e.mu);
    // The running descriptor has left the queue but is not complete, so it is added back to the
    // count.
    return unsigned(e.descs.size()) + (e.running ? 1u : 0u);
}

unsigned long kz_osal_user_dma_completed(void)
{
    SimDma &e = sim_dma();
    std::lock_guard<std::mutex> g(e.mu);
    return e.completed;
}

unsigned long kz_osal_user_dma_wait_completed(unsigned long n)
{
    SimDma &e = sim_dma();
    std::unique_lock<std::mutex> lk(e.mu);
    e.cv.wait(lk, [&] {
        bool runnable = !e.held && !e.descs.empty() && e.descs.front()->stage == 2;
        // Also returns when the engine is idle, held, or blocked by an unissued descriptor, so a
        // test asking for more completions than can happen does not hang. The caller must compare
        // the result with `n`.
        return e.completed >= n || (!runnable && !e.running);
    });
    return e.completed;
}

// ---- work items and the caller -----------------------------------------------

namespace {
// One worker thread runs the scheduled items in order, as the kernel's
// system work queue does; it is started by the first item.
struct WorkQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<kz_kapi_work *> queue;
    kz_kapi_work *running = nullptr;
    bool started = false;
};

// Allocated and not destroyed, because the detached worker thread may still be waiting on it while
// the program exits.
WorkQueue *const g_workq = new WorkQueue;

void work_loop()
{
    WorkQueue &w = *g_workq;
    std::unique_lock<std::mutex> g(w.mu);
    for (;;) {
        w.cv.wait(g, [&] { return !w.queue.empty(); });
        kz_kapi_work *item = w.queue.front();
        w.queue.erase(w.queue.begin());
        // Cleared before the function runs, so an item scheduled again while it runs is queued for
        // another run and that request is not lost.
        item->pending = 0;
        w.running = item;
        g.unlock();
        item->fn();
        g.lock();
        w.running = nullptr;
        w.cv.notify_all();
    }
}
} // namespace

void kz_kapi_work_init(struct kz_kapi_work *w, void (*fn)(void))
{
    w->fn = fn;
    w->pending = 0;
}

void kz_kapi_work_schedule(struct kz_kapi_work *item)
{
    WorkQueue &w = *g_workq;
    std::lock_guard<std::mutex> g(w.mu);
    if (!w.started) {
        std::thread(work_loop).detach();
        w.started = true;
    }
    // An item already waiting is not queued twice: several schedules before it starts lead to one
    // run.
    if (item->pending)
        return;
    item->pending = 1;
    w.queue.push_back(item);
    // Wakes everyone because the worker and the flush callers wait on the same condition variable.
    // Waking just one could pick a flush caller and leave the item waiting.
    w.cv.notify_all();
}

void kz_kapi_work_flush(struct kz_kapi_work *item)
{
    WorkQueue &w = *g_workq;
    std::unique_lock<std::mutex> g(w.mu);
    // Waits until the item is neither queued nor running. An item that flushes itself would wait
    // forever, as it counts as running until its function returns.
    w.cv.wait(g, [&] { return !item->pending && w.running != item; });
}

u32 kz_kapi_current_pid(void)
{
    return u32(getpid());
}

// ---- memory -----------------------------------------------------------------

void *KZ_OSAL_MEM_kmalloc(size_t size, gfp_t flags)
{
    // A request for 0 bytes allocates 1, so null means failure and nothing else. The "kzalloc"
    // injection covers this call as well as the zeroing one.
    return injected("kzalloc") ? nullptr : malloc(size ? size : 1);
}

void *KZ_OSAL_MEM_kzalloc(size_t size, gfp_t flags)
{
    return injected("kzalloc") ? nullptr : calloc(1, size ? size : 1);
}

void KZ_OSAL_MEM_kfree(const void *p)
{
    free(const_cast<void *>(p));
}

void *kz_kapi_kzalloc(size_t size)
{
    return KZ_OSAL_MEM_kzalloc(size, GFP_KERNEL);
}

void kz_kapi_kfree(const void *p)
{
    KZ_OSAL_MEM_kfree(p);
}

// ---- registers --------------------------------------------------------------

void __iomem *kz_kapi_ioremap(unsigned long phys, unsigned long size)
{
    if (injected(hex_point("ioremap", phys)))
        return nullptr;
    // The result is a direct pointer into the board's host memory, and there is nothing to undo on
    // unmap. Registers must still be reached through the read and write calls, as that is where
    // the models act.
    return kz_osal_user_phys(uint32_t(phys), size);
}

void kz_kapi_iounmap(volatile void __iomem *addr)
{
}

u32 kz_kapi_readl(const volatile void __iomem *addr)
{
    // The address itself tells which window it belongs to: plain MIPI words are loaded directly,
    // and everything else goes to the register models.
    if (uint32_t *w = mipi_word_at(addr))
        return __atomic_load_n(w, __ATOMIC_RELAXED);
    return kz_regmodels_readl(addr);
}

u64 kz_kapi_readq(const volatile void __iomem *addr)
{
    // One load as the model sees it: both words under the board's lock.
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    const volatile char *a = static_cast<const volatile char *>(addr);
    // Two 32-bit reads, the low word first and the high word 4 bytes further on: 1 and 2 give
    // 0x0000000200000001.
    u64 lo = kz_kapi_readl(a);
    u64 hi = kz_kapi_readl(a + 4);
    return lo | (hi << 32);
}

void kz_kapi_writel(u32 v, volatile void __iomem *addr)
{
    if (uint32_t *w = mipi_word_at(addr)) {
        __atomic_store_n(w, v, __ATOMIC_RELAXED);
        return;
    }
    kz_regmodels_writel(v, addr);
}

// The register models act inside the call that reads or writes them, in the
// caller's thread, so the write barrier and the cache flush only keep the
// compiler from moving accesses across them (the thread sanitizer's build
// also refuses a thread fence).
void kz_kapi_wmb(void)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void __iomem *KZ_OSAL_DEV_ioremap(unsigned long phys, unsigned long size)
{
    return kz_kapi_ioremap(phys, size);
}

void __iomem *KZ_OSAL_DEV_ioremap_nocache(unsigned long phys, unsigned long size)
{
    return kz_kapi_ioremap(phys, size);
}

void __iomem *KZ_OSAL_DEV_ioremap_cache(unsigned long phys, unsigned long size)
{
    return kz_kapi_ioremap(phys, size);
}

void KZ_OSAL_DEV_iounmap(volatile void __iomem *addr)
{
}

void KZ_OSAL_DEV_flush_dcache_area(void *addr, size_t len)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// ---- user memory ------------------------------------------------------------

unsigned long KZ_OSAL_DEV_copy_from_user(void *to, const void __user *from, unsigned long n)
{
    // The result is the number of bytes not copied, as in the kernel, so 0 is success. A range
    // with any bad byte copies nothing at all rather than the part before the fault.
    if (!user_ok(from, n, KZ_OSAL_USER_UNREADABLE))
        return n ? n : 1;
    if (n)
        memcpy(to, from, n);
    return 0;
}

unsigned long KZ_OSAL_DEV_copy_to_user(void __user *to, const void *from, unsigned long n)
{
    if (!user_ok(to, n, KZ_OSAL_USER_UNWRITABLE))
        return n ? n : 1;
    if (n)
        memcpy(to, from, n);
    return 0;
}

unsigned long kz_kapi_copy_from_user(void *to, const void __user *from, unsigned long n)
{
    return KZ_OSAL_DEV_copy_from_user(to, from, n);
}

unsigned long kz_kapi_copy_to_user(void __user *to, const void *from, unsigned long n)
{
    return KZ_OSAL_DEV_copy_to_user(to, from, n);
}

unsigned long KZ_OSAL_MEM_AddrMmap(struct file *file, unsigned long addr, unsigned long len,
                                   unsigned long prot, unsigned long flags, unsigned long offset)
{
    // Lets kernel code map an open file directly, with the same area setup as a mapping made
    // through the seam. Errors come back as a negative code in the unsigned result, so a caller
    // must test for the error range and not for 0.
    if (!file || !file->f_op || !file->f_op->mmap || len == 0)
        return (unsigned long)-22;
    struct vm_area_struct vma = {};
    vma.vm_start = 0;
    vma.vm_end = len;
    vma.vm_pgoff = offset >> 12;
    vma.vm_file = file;
    long rc = file->f_op->mmap(file, &vma);
    if (rc)
        return (unsigned long)(rc < 0 ? rc : -22);
    if (!vma.kz_addr)
        return (unsigned long)-6;
    return vma.kz_addr;
}

unsigned long KZ_OSAL_MEM_AddrMunmap(unsigned long addr, unsigned long len)
{
    return addr && len ? 0 : (unsigned long)-22;
}

int KZ_OSAL_MEM_VirtAddrIsValid(unsigned long start, unsigned long end)
{
    // An empty or reversed range is invalid. The rest is checked against the unreadable faults
    // alone, so a range marked only as unwritable still counts as valid.
    if (end <= start)
        return -1;
    return user_ok(reinterpret_cast<void *>(start), end - start, KZ_OSAL_USER_UNREADABLE) ? 0 : -1;
}

void KZ_OSAL_DEV_pgprot_cached(struct vm_area_struct *vma)
{
    vma->vm_page_prot.pgprot = 1;
}

void KZ_OSAL_DEV_pgprot_writecombine(struct vm_area_struct *vma)
{
    vma->vm_page_prot.pgprot = 2;
}

int KZ_OSAL_DEV_remap_pfn_range(struct vm_area_struct *vma, unsigned long start, unsigned long pfn,
                                unsigned long size)
{
    // The page number becomes a byte address: 0x80000 gives 0x80000000. From page 0x100000 on the
    // address needs more than 32 bits and is refused.
    uint64_t phys = uint64_t(pfn) << 12;
    if (phys > 0xFFFFFFFFull)
        return -22;
    void *host = kz_osal_user_phys(uint32_t(phys), size);
    if (!host)
        return -11;
    // This is how a mapping reaches its caller: node_mmap and KZ_OSAL_MEM_AddrMmap return the
    // address left here.
    vma->kz_addr = reinterpret_cast<unsigned long>(host) + (start - vma->vm_start);
    return 0;
}

// ---- interrupts ----------------------------------------------------------

int KZ_OSAL_DEV_request_threaded_irq(unsigned int irq, kz_osal_irq_handler_t handler,
                                     kz_osal_irq_handler_t thread_fn, unsigned long flags,
                                     const char *name, void *cookie)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    if (!handler || s.irqs.count(irq) || injected(hex_point("irq", irq)))
        return -16;
    // The line is enabled at once. Only the primary handler is stored, and kz_osal_user_fire_irq
    // calls it directly.
    s.irqs[irq] = Irq{handler, cookie, true};
    return 0;
}

void KZ_OSAL_DEV_free_irq(unsigned int irq, void *cookie)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    auto it = s.irqs.find(irq);
    // The cookie must be the one given at the request, so one driver cannot free a line another
    // has taken.
    if (it != s.irqs.end() && it->second.cookie == cookie)
        s.irqs.erase(it);
}

void KZ_OSAL_DEV_enable_irq(unsigned int irq)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    auto it = s.irqs.find(irq);
    if (it != s.irqs.end())
        it->second.enabled = true;
}

void KZ_OSAL_DEV_disable_irq_nosync(unsigned int irq)
{
    State &s = st();
    std::lock_guard<std::recursive_mutex> g(s.mu);
    auto it = s.irqs.find(irq);
    if (it != s.irqs.end())
        it->second.enabled = false;
}

void KZ_OSAL_DEV_poll_wait(struct file *file, void *wait_queue, poll_table *table)
{
    // The seam asks again whenever a wait queue is woken (kz_dev_notify).
}

// ---- synchronisation -------------------------------------------------------

namespace {
struct Sem {
    std::mutex mu;
    std::condition_variable cv;
    int count;
};
struct WaitQ {
    std::mutex mu;
    std::condition_variable cv;
};
} // namespace

int KZ_OSAL_SYNC_spin_lock_init(kz_osal_spinlock_t *lock)
{
    lock->lock = new std::mutex;
    return 0;
}

void KZ_OSAL_SYNC_spin_lock_destroy(kz_osal_spinlock_t *lock)
{
    delete static_cast<std::mutex *>(lock->lock);
    lock->lock = nullptr;
}

void KZ_OSAL_SYNC_spin_lock(kz_osal_spinlock_t *lock)
{
    static_cast<std::mutex *>(lock->lock)->lock();
}

void KZ_OSAL_SYNC_spin_unlock(kz_osal_spinlock_t *lock)
{
    static_cast<std::mutex *>(lock->lock)->unlock();
}

void KZ_OSAL_SYNC_spin_lock_irqsave(kz_osal_spinlock_t *lock, unsigned long *flags)
{
    static_cast<std::mutex *>(lock->lock)->lock();
    *flags = 0;
}

void KZ_OSAL_SYNC_spin_unlock_irqrestore(kz_osal_spinlock_t *lock, unsigned long *flags)
{
    static_cast<std::mutex *>(lock->lock)->unlock();
}

int KZ_OSAL_SYNC_sema_init(kz_osal_semaphore_t *sem, int count)
{
    Sem *s = new Sem;
    s->count = count;
    sem->sem = s;
    return 0;
}

void KZ_OSAL_SYNC_sema_destroy(kz_osal_semaphore_t *sem)
{
    delete static_cast<Sem *>(sem->sem);
    sem->sem = nullptr;
}

int KZ_OSAL_SYNC_down(kz_osal_semaphore_t *sem)
{
    Sem *s = static_cast<Sem *>(sem->sem);
    std::unique_lock<std::mutex> g(s->mu);
    s->cv.wait(g, [s] { return s->count > 0; });
    s->count--;
    return 0;
}

int KZ_OSAL_SYNC_down_interruptible(kz_osal_semaphore_t *sem)
{
    return KZ_OSAL_SYNC_down(sem);
}

int KZ_OSAL_SYNC_down_trylock(kz_osal_semaphore_t *sem)
{
    Sem *s = static_cast<Sem *>(sem->sem);
    std::lock_guard<std::mutex> g(s->mu);
    if (s->count <= 0)
        return 1;
    s->count--;
    return 0;
}

void KZ_OSAL_SYNC_up(kz_osal_semaphore_t *sem)
{
    Sem *s = static_cast<Sem *>(sem->sem);
    {
        std::lock_guard<std::mutex> g(s->mu);
        s->count++;
    }
    s->cv.notify_one();
}

int KZ_OSAL_SYNC_wait_init(kz_osal_wait_t *wq)
{
    wq->wait = new WaitQ;
    return 0;
}

void KZ_OSAL_SYNC_wait_destroy(kz_osal_wait_t *wq)
{
    delete static_cast<WaitQ *>(wq->wait);
    wq->wait = nullptr;
}

int KZ_OSAL_SYNC_wait_event_interruptible(kz_osal_wait_t *wq, int (*cond)(void *), void *arg)
{
    WaitQ *w = static_cast<WaitQ *>(wq->wait);
    std::unique_lock<std::mutex> g(w->mu);
    // The condition is tested with the queue's mutex held, so it must not wake the same queue.
    // Signals do not end this wait.
    w->cv.wait(g, [&] { return cond(arg) != 0; });
    return 0;
}

long KZ_OSAL_SYNC_wait_event_timeout(kz_osal_wait_t *wq, int (*cond)(void *), void *arg,
                                     unsigned long timeout_ms)
{
    WaitQ *w = static_cast<WaitQ *>(wq->wait);
    // The deadline is fixed once, so early or spurious wake-ups do not stretch the total wait.
    uint64_t deadline = kz_clock_deadline_us(uint64_t(timeout_ms) * 1000);
    std::unique_lock<std::mutex> g(w->mu);
    for (;;) {
        if (cond(arg)) {
            uint64_t now = kz_clock_us();
            // The time left in milliseconds, raised to at least 1, because 0 is reserved for a
            // timeout. With 400 us left the division gives 0 and the result is 1.
            long left = now >= deadline ? 1 : long((deadline - now) / 1000);
            return left > 0 ? left : 1;
        }
        // The condition was tested just above, so one that comes true as the time runs out still
        // counts as success.
        uint64_t ns = kz_clock_wait_ns(deadline);
        if (ns == 0)
            return 0;
        w->cv.wait_for(g, std::chrono::nanoseconds(ns));
    }
}

void KZ_OSAL_SYNC_wake_up(kz_osal_wait_t *wq)
{
    WaitQ *w = static_cast<WaitQ *>(wq->wait);
    {
        // Taking and dropping the mutex closes a gap: a waiter that has just found its condition
        // false holds it until it sleeps. Without this the notification could fall between the
        // test and the sleep and be lost.
        std::lock_guard<std::mutex> g(w->mu);
    }
    w->cv.notify_all();
    // Also makes the seam poll its nodes again, since a program may be waiting in poll for the
    // same event.
    kz_dev_notify();
}

void KZ_OSAL_SYNC_wake_up_interruptible(kz_osal_wait_t *wq)
{
    KZ_OSAL_SYNC_wake_up(wq);
}

void *KZ_OSAL_SYNC_wait_queue(kz_osal_wait_t *wq)
{
    return wq->wait;
}

int KZ_OSAL_SYNC_atomic_init(kz_osal_atomic_t *a, int value)
{
    // Held on the heap behind an opaque pointer, so it must be initialised before any other atomic
    // call and destroyed once.
    a->atomic = new std::atomic<int>(value);
    return 0;
}

void KZ_OSAL_SYNC_atomic_destroy(kz_osal_atomic_t *a)
{
    delete static_cast<std::atomic<int> *>(a->atomic);
    a->atomic = nullptr;
}

int KZ_OSAL_SYNC_atomic_read(kz_osal_atomic_t *a)
{
    return static_cast<std::atomic<int> *>(a->atomic)->load();
}

void KZ_OSAL_SYNC_atomic_set(kz_osal_atomic_t *a, int value)
{
    static_cast<std::atomic<int> *>(a->atomic)->store(value);
}

int KZ_OSAL_SYNC_atomic_inc_return(kz_osal_atomic_t *a)
{
    return ++*static_cast<std::atomic<int> *>(a->atomic);
}

int KZ_OSAL_SYNC_atomic_dec_return(kz_osal_atomic_t *a)
{
    return --*static_cast<std::atomic<int> *>(a->atomic);
}

// ---- time -------------------------------------------------------------------

// The board's 64-bit timer (its clock a model input, 24 MHz by default).
u64 KZ_OSAL_TMR_get_tmr64_clk(void)
{
    ensure_windows();
    return kz_regmodels_tmr64_hz();
}

u64 KZ_OSAL_TMR_get_tmr64(void)
{
    ensure_windows();
    return kz_regmodels_tmr64_count();
}

void KZ_OSAL_TM_msleep(unsigned int ms)
{
    kz_clock_sleep_us(uint64_t(ms) * 1000);
}

void KZ_OSAL_TM_mdelay(unsigned int ms)
{
    // Sleeps on the board's clock just as msleep does; the processor is not kept busy.
    kz_clock_sleep_us(uint64_t(ms) * 1000);
}

// ---- RTC class -----------------------------------------------------------

namespace {
bool leap(unsigned year)
{
    // Every fourth year, except centuries not divisible by 400: 2000 and 2024 are leap years, 1900
    // and 2100 are not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
const unsigned char kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
struct UserRtc {
    struct device *dev;
    const struct rtc_class_ops *ops;
    unsigned long events;
    unsigned long last_flags;
};
UserRtc g_rtc;
std::mutex g_rtc_mu;
} // namespace

struct rtc_device *KZ_OSAL_devm_rtc_device_register(struct device *dev, const char *name,
                                                   const struct rtc_class_ops *ops)
{
    if (injected("rtc_register"))
        return reinterpret_cast<struct rtc_device *>(-19L);
    std::lock_guard<std::mutex> g(g_rtc_mu);
    // A new registration replaces the one before it and starts the event count again from 0.
    g_rtc = UserRtc{dev, ops, 0, 0};
    return reinterpret_cast<struct rtc_device *>(&g_rtc);
}

void KZ_OSAL_rtc_update_irq(struct rtc_device *rtc, unsigned long num, unsigned long events)
{
    std::lock_guard<std::mutex> g(g_rtc_mu);
    UserRtc *r = reinterpret_cast<UserRtc *>(rtc);
    // Counts add up over reports, while the flags are those of the latest report only.
    r->events += num;
    r->last_flags = events;
}

const struct rtc_class_ops *kz_osal_user_rtc(struct device **dev, unsigned long *events, unsigned long *flags)
{
    std::lock_guard<std::mutex> g(g_rtc_mu);
    if (dev)
        *dev = g_rtc.dev;
    if (events)
        *events = g_rtc.events;
    if (flags)
        *flags = g_rtc.last_flags;
    return g_rtc.ops;
}

int KZ_OSAL_rtc_month_days(unsigned int month, unsigned int year)
{
    // Months count from 0, so February is 1. The comparison adds 1 in a leap year: month 1 of 2024
    // gives 29.
    return kMonthDays[month % 12] + (leap(year) && month == 1);
}

int KZ_OSAL_rtc_year_days(unsigned int day, unsigned int month, unsigned int year)
{
    int days = 0;
    for (unsigned m = 0; m < month && m < 12; m++)
        days += KZ_OSAL_rtc_month_days(m, year);
    // Days count from 0 for 1 January. For 1 March 2024 (day 1, month 2) this is 31 + 29 + 1 - 1 =
    // 60.
    return days + int(day) - 1;
}

int KZ_OSAL_TM_rtc_valid_tm(struct rtc_time *tm)
{
    // Years count from 1900, so the range runs from 1970 to 32767. The month is checked before it
    // is used to find the length of the month, and the unsigned casts make negative fields too
    // large to pass. A second of 60 is refused.
    if (tm->tm_year < 70 || tm->tm_year > 0x7FFF - 1900 || unsigned(tm->tm_mon) >= 12 || tm->tm_mday < 1 ||
        tm->tm_mday > KZ_OSAL_rtc_month_days(unsigned(tm->tm_mon), unsigned(tm->tm_year) + 1900) ||
        unsigned(tm->tm_hour) >= 24 || unsigned(tm->tm_min) >= 60 || unsigned(tm->tm_sec) >= 60)
        return -22;
    return 0;
}

// ---- outside symbols of the board ------------------------------------------

int read_adc_value(unsigned int channel, void *record)
{
    // The record must have room for five 32-bit words, 20 bytes: the channel, the model's reading
    // and three zeros.
    uint32_t words[5] = {channel, kz_regmodels_adc(channel), 0, 0, 0};
    memcpy(record, words, sizeof words);
    return 0;
}

void kz_special_rtc_lock(void)
{
}

void kz_special_rtc_unlock(void)
{
}

// ---- 64-bit division ---------------------------------------------------------

u64 div_u64(u64 dividend, u32 divisor)
{
    return dividend / divisor;
}

u32 kz_do_div(u64 *n, u32 base)
{
    // The remainder is taken before the value is overwritten with the quotient: 1000000007 divided
    // by 1000 leaves 1000000 in *n and returns 7. The base must not be 0.
    u32 rem = u32(*n % base);
    *n /= base;
    return rem;
}

} // extern "C"
