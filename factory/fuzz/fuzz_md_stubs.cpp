// The device calls the module's AT task and factory task make, for the fuzz
// targets beside fuzz_stubs.cpp: the port's writes go to the real
// descriptor (a pipe), the platform clock stands at 0 and sleeps return;
// the flush of the file systems after every reply does nothing here (it
// would make a run cost what the host's disks cost).
#include "kz_root.h"

#include <cerrno>
#include <unistd.h>

extern "C" {
void sync(void) {}
ssize_t kz_dev_write(int fd, const void *buf, size_t n) { return write(fd, buf, n); }
ssize_t kz_dev_read(int fd, void *buf, size_t n) { return read(fd, buf, n); }
int kz_dev_close(int fd) { return close(fd); }
int kz_dev_poll(struct pollfd *, nfds_t, int)
{
    errno = EINTR;
    return -1;
}
void OtvFacotryResetTestTime(void) {}
uint64_t kz_clock_us(void) { return 0; }
uint64_t kz_clock_deadline_us(uint64_t) { return 0; }
uint64_t kz_clock_wait_ns(uint64_t) { return 0; }
struct timespec kz_timespec_of_ns(uint64_t ns)
{
    struct timespec ts;
    ts.tv_sec = time_t(ns / 1000000000u);
    ts.tv_nsec = long(ns % 1000000000u);
    return ts;
}
}
