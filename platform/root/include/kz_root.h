/*
 * The seams between the system and the board it runs on.
 *
 * Paths:      every absolute device path goes through kz_path(), which puts the
 *             root named by the environment variable KZ_ROOT in front of it
 *             (empty on the device).
 * Devices:    device nodes are opened, read, written, polled, mapped and
 *             controlled through kz_dev_*(). A node registered by a simulated
 *             device is served in-process; any other node goes to the real call
 *             on the root-prefixed path.
 * File systems: kz_statfs() is statfs(2) of a root-prefixed path; a host can
 *             give a mount point simulated sizes (kz_fs_set_size).
 * Ports:      a server of the device listens on kz_tcp_port() of its port; a
 *             host maps device ports to ports of its own (kz_tcp_set_port).
 * Commands:   shell commands of the device go through kz_run_command(), which
 *             records every command and, on a host, runs only what is safe.
 * Scheduling: kz_sched_*() apply real-time priorities and CPU pinning, and log
 *             and skip what the host refuses.
 * Clock:      kz_clock_*() is the one clock of the system; on a host it can be
 *             told to run faster so that minute-long behaviour runs in seconds,
 *             or (tests) to stand still and move only when it is advanced.
 */
#ifndef KZ_ROOT_H
#define KZ_ROOT_H

#include <poll.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/types.h>
#include <time.h>

#if defined(__GNUC__)
#define KZ_API __attribute__((visibility("default")))
#else
#define KZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- root prefix ---------------------------------------------------- */

/* The root prefix (KZ_ROOT without a trailing '/'), "" when unset. */
KZ_API const char *kz_root(void);

/* Re-reads KZ_ROOT (tests that change the environment call this). */
KZ_API void kz_root_reload(void);

/* Writes root + abs into buf. abs must start with '/'; a relative path is
 * copied unchanged. Returns buf, or NULL when the result does not fit. */
KZ_API char *kz_path(const char *abs, char *buf, size_t size);

/* Turns "ipc:///tmp/x.ipc" into "ipc://<root>/tmp/x.ipc". Any other address is
 * copied unchanged. Returns 0, or -1 with a clear log line on stderr when the
 * socket path would not fit the 107 bytes Linux allows. */
KZ_API int kz_ipc_addr(const char *url, char *buf, size_t size);

/* ---- device seam ---------------------------------------------------- */

/* off_t crosses this interface (mmap of a device node) and the records of
 * the libraries above it (struct stat): every part of the tree builds with
 * 64-bit file offsets, also on the 32-bit target (_FILE_OFFSET_BITS=64). */
#ifdef __cplusplus
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
#else
_Static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
#endif

/* A simulated device node: the operations a registered device serves. Any
 * operation may be NULL (then the call fails with ENOSYS). `ctx` is the
 * registration context; `fd` the descriptor handed out for the open. */
typedef struct kz_sim_dev_ops {
    int (*open)(void *ctx, int fd, int flags);
    int (*close)(void *ctx, int fd);
    ssize_t (*read)(void *ctx, int fd, void *buf, size_t n);
    ssize_t (*write)(void *ctx, int fd, const void *buf, size_t n);
    int (*ioctl)(void *ctx, int fd, unsigned long req, void *arg);
    /* returns the poll revents for the asked events (0: not ready) */
    short (*poll)(void *ctx, int fd, short events);
    void *(*mmap)(void *ctx, int fd, size_t len, int prot, int flags, off_t off);
    int (*munmap)(void *ctx, void *addr, size_t len);
} kz_sim_dev_ops;

/* Registers a simulated node at device path `path` (e.g. "/dev/kz_velarn").
 * Returns 0, or -1 when the path is already registered. */
KZ_API int kz_dev_register(const char *path, const kz_sim_dev_ops *ops, void *ctx);
KZ_API int kz_dev_unregister(const char *path);

/* Wakes pollers of a simulated node (call when its readiness changed). */
KZ_API void kz_dev_notify(void);

KZ_API int kz_dev_open(const char *path, int flags, ...);
KZ_API int kz_dev_close(int fd);
KZ_API ssize_t kz_dev_read(int fd, void *buf, size_t n);
KZ_API ssize_t kz_dev_write(int fd, const void *buf, size_t n);
KZ_API int kz_dev_ioctl(int fd, unsigned long req, void *arg);
KZ_API int kz_dev_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms);
KZ_API void *kz_dev_mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off);
KZ_API int kz_dev_munmap(void *addr, size_t len);

/* Epoll sets that hold simulated nodes beside real descriptors, with the
 * calls of epoll(7). A simulated member is ready when its poll operation
 * says so; an edge-triggered one (EPOLLET) is reported once per change its
 * device announces with kz_dev_notify (and once when it is added ready).
 * Time-outs are platform time, as for kz_dev_poll. A set is closed with
 * kz_dev_close; closing a member removes it from every set. */
KZ_API int kz_dev_epoll_create(int size);
KZ_API int kz_dev_epoll_ctl(int efd, int op, int fd, struct epoll_event *event);
KZ_API int kz_dev_epoll_wait(int efd, struct epoll_event *events, int maxevents, int timeout_ms);

/* ---- file-system statistics ------------------------------------------ */

struct statfs;

/* Keeps the host's own value in kz_fs_set_size. */
#define KZ_FS_SIZE_REAL UINT64_MAX

/* statfs(2) of device path `abs` (root-prefixed). When the host has given the
 * mount point that holds `abs` simulated sizes (the longest one set), they
 * replace what the host's file system reports, counted in bytes: f_bsize and
 * f_frsize are then 1, f_blocks the total, f_bfree and f_bavail the free
 * bytes (a size kept real is converted to bytes). 0, or -1 with errno. */
KZ_API int kz_statfs(const char *abs, struct statfs *out);

/* Host only: simulated sizes in bytes of the file system mounted at device
 * path `mount` (e.g. "/mnt/sd"), for every process under the root: kept in
 * "<root>/.host/fs_sizes", one "<mount> <total> <free>" line per mount point
 * ("-" keeps the host's value). KZ_FS_SIZE_REAL for both removes the setting.
 * 0, or -1 (no root, bad path, or the file could not be written). */
KZ_API int kz_fs_set_size(const char *mount, uint64_t total, uint64_t free_bytes);

/* ---- network interfaces ---------------------------------------------- */

/* The hardware address of network interface `ifname` into mac[6]. On the
 * device (no root) through an IPv4 datagram socket and the interface's
 * hardware-address request: 0, -1 when the socket fails, -2 when the request
 * does. Under a root (a host) read from "<root>/sys/class/net/<ifname>/address"
 * in its sysfs form ("02:4b:5a:00:00:01"): 0, or -2 when the file is missing
 * or malformed. */
KZ_API int kz_net_hwaddr(const char *ifname, unsigned char mac[6]);

/* ---- network ports -------------------------------------------------- */

/* The TCP port on which a server of the device's port `port` listens: the
 * same port, unless the host mapped it to one of its own (kz_tcp_set_port).
 * Read at every call, so set the mapping before the server starts. */
KZ_API int kz_tcp_port(int port);

/* Host only: maps device port `port` to `host_port` for every process under
 * the root ("<root>/.host/tcp_ports", one "<port> <host port>" line each);
 * host_port 0 removes the mapping. 0, or -1 (no root, bad port, or the file
 * could not be written). */
KZ_API int kz_tcp_set_port(int port, int host_port);

/* ---- command runner ------------------------------------------------- */

/* Runs a device shell command as system(3) would and returns its status.
 * Every command is recorded (see kz_command_log_path). On a host, commands
 * that reboot, power off, load or unload modules, set the clock, write the
 * boot environment or rescan the device nodes (mdev) are recorded only and
 * answered 0. Paths inside the command
 * are the caller's: pass root-prefixed paths (kz_path) for files. */
KZ_API int kz_run_command(const char *cmd);

/* Host only: a command that starts with `prefix` is recorded and answered
 * `status` without running (a failure of a command the host does not run,
 * for tests). Kept in "<root>/.host/command_status" ("<status> <prefix>"
 * lines) so every process under the root sees it; a later answer for the
 * same prefix replaces the earlier one, and a NULL prefix removes them all.
 * 0, or -1 when the file could not be written. */
KZ_API int kz_command_set_status(const char *prefix, int status);

/* Runs a program with an argument vector (argv[0] is the name), waits for it
 * and returns its exit status (-1 when it could not run). Recorded like
 * kz_run_command; refused programs are recorded only and answered 0. */
KZ_API int kz_run_program(const char *path, char *const argv[]);

/* The same, with the descriptors above 2 closed in the program (the device
 * library's CreateProcesss does this). */
KZ_API int kz_run_program_closefds(const char *path, char *const argv[]);

/* The file every command and board call is appended to, one line each:
 * "<root>/.host/commands.log". */
KZ_API const char *kz_command_log_path(void);

/* Appends one line to the command log (used by the board stand-ins). */
KZ_API void kz_record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- scheduling ----------------------------------------------------- */

/* Sets SCHED_FIFO priority `prio` on `thread`. Returns 0 when it took, -1
 * when the host refused (logged once per call site, never fatal). */
KZ_API int kz_sched_set_fifo(pthread_t thread, int prio);
/* Sets SCHED_RR priority `prio` on `thread`. A host that refuses is logged
 * once per call site and the request is kept as granted for that thread (0,
 * and kz_sched_get answers it), as the device grants it; with
 * KZ_SCHED_REFUSE=1 the board refuses: -1, and nothing is kept. */
KZ_API int kz_sched_set_rr(pthread_t thread, int prio);
/* The thread's policy and priority (a request kept as granted included):
 * 0, or -1. */
KZ_API int kz_sched_get(pthread_t thread, int *policy, int *prio);
/* Pins `thread` to CPU `cpu`. Returns 0, or -1 when refused (logged). */
KZ_API int kz_sched_set_cpu(pthread_t thread, int cpu);

/* ---- clock ---------------------------------------------------------- */

/* Monotonic time of the platform clock. */
KZ_API uint64_t kz_clock_ms(void);
KZ_API uint64_t kz_clock_us(void);
/* Wall-clock time (seconds / microseconds since 1970) that runs at the same
 * speed as the platform clock. */
KZ_API int64_t kz_clock_wall_s(void);
KZ_API int64_t kz_clock_wall_us(void);
/* Sleeps for `us` microseconds of platform time (in manual mode, until the
 * clock is advanced past the end of the sleep). */
KZ_API void kz_clock_sleep_us(uint64_t us);
/* Speed factor (1.0 real time). Also read from KZ_CLOCK_SPEED at start.
 * Setting it also ends manual mode: time runs on from where it stands. */
KZ_API void kz_clock_set_speed(double factor);
KZ_API double kz_clock_speed(void);
/* Manual mode, for tests: platform time stands at `mono_us` of the monotonic
 * clock (0: where it is now) and moves only by kz_clock_advance_us; wall time
 * keeps its distance to it. kz_clock_set_speed returns to running time.
 * A program started with KZ_CLOCK_PUMP=<file> starts in manual mode, with a
 * thread that moves the clock to the end of each sleep (its other timed
 * waits, those for a peer process, end when the peer answers), until <file>
 * exists: from then on the clock runs from where it stands. */
KZ_API void kz_clock_set_manual(uint64_t mono_us);
KZ_API void kz_clock_advance_us(uint64_t us);
KZ_API int kz_clock_is_manual(void);
/* Converts a platform-time duration to real nanoseconds at the present speed
 * (as at speed 1 in manual mode, where time does not run by itself): the
 * period of a real timer, or a wait that need not follow a manual clock. */
KZ_API uint64_t kz_clock_real_ns(uint64_t platform_us);
/* Timed waits that follow the platform clock in every mode: the platform
 * time (kz_clock_us) `us` from now, and the real nanoseconds a wait for that
 * deadline may block before it looks again: 0 once the deadline is reached.
 * In manual mode that is a short slice, so that a waiter that loops
 *     while (!done && (ns = kz_clock_wait_ns(deadline)) != 0) wait ns;
 * ends soon after the clock is advanced past its deadline. */
KZ_API uint64_t kz_clock_deadline_us(uint64_t us);
KZ_API uint64_t kz_clock_wait_ns(uint64_t deadline_us);

/* ---- 64-bit times --------------------------------------------------- */
/* The system keeps times in 64-bit integers; time_t is 32 bits on the
 * device, so these stand in for the libc calls where a time is broken down,
 * built or turned into a time-out, also past 2038. */

/* `ns` nanoseconds as a span, and the CLOCK_MONOTONIC time `ns` nanoseconds
 * from now (the deadline of a timed wait): seconds that time_t cannot hold
 * are held at its largest value, so a long time-out never wraps into the
 * past. */
KZ_API struct timespec kz_timespec_of_ns(uint64_t ns);
KZ_API struct timespec kz_deadline_after_ns(uint64_t ns);
/* Broken-down UTC (gmtime_r) and local time (localtime_r) of `t` seconds
 * since 1970. Past the range of time_t the local zone's offset is the one in
 * force at the end of that range. 0, or -1 when the year does not fit. */
KZ_API int kz_gmtime64(int64_t t, struct tm *out);
KZ_API int kz_localtime64(int64_t t, struct tm *out);
/* Seconds since 1970 of a local broken-down time, as mktime (the fields are
 * normalised, tm_isdst taken as mktime takes it), also past the range of
 * time_t; -1 when it cannot be represented. */
KZ_API int64_t kz_mktime64(struct tm *tm);

#ifdef __cplusplus
}

#include <string>
namespace kz {
/* Root-prefixed path as a string (no length limit). */
inline std::string path(const std::string &abs)
{
    if (abs.empty() || abs[0] != '/')
        return abs;
    return std::string(kz_root()) + abs;
}
} // namespace kz
#endif

#endif /* KZ_ROOT_H */
