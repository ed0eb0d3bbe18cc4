// Poll-based descriptor watcher of the server loop.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include "httpd_internal.h"

namespace {
// Bound of the arrays, whatever the process's descriptor limit is.
constexpr long kMaxNfiles = 65536;

// Length of the arrays below and the exclusive bound on descriptor numbers. At -1 nothing is set
// up, and the range checks in add, delete and check turn down every descriptor.
int nfiles = -1;
long nwatches = 0;
// fd_rw, fd_data and poll_fdidx are indexed by descriptor, with -1 in fd_rw for one not watched.
// pollfds is packed instead: its first npoll_fds entries are the watched ones, and poll_fdidx
// leads from a descriptor to its entry.
int *fd_rw = nullptr;
void **fd_data = nullptr;
struct pollfd *pollfds = nullptr;
int *poll_fdidx = nullptr;
int *poll_rfdidx = nullptr;
int npoll_fds = 0;
int nreturned = 0;
int next_ridx = 0;

void poll_add_fd(int fd, int rw)
{
    if (npoll_fds >= nfiles) {
        httpd_syslog(LOG_ERR, "too many fds in poll_add_fd!");
        return;
    }
    pollfds[npoll_fds].fd = fd;
    pollfds[npoll_fds].events = rw == FDW_READ ? POLLIN : POLLOUT;
    pollfds[npoll_fds].revents = 0;
    poll_fdidx[fd] = npoll_fds;
    ++npoll_fds;
}

void poll_del_fd(int fd)
{
    int idx = poll_fdidx[fd];
    if (idx < 0 || idx >= nfiles || idx >= npoll_fds) {
        httpd_syslog(LOG_ERR, "bad idx (%d) in poll_del_fd!", idx);
        return;
    }
    // The last entry fills the hole, which keeps pollfds packed. With 5, 7 and 9 at 0 to 2,
    // deleting 5 puts 9 at 0. The deleted descriptor's index is cleared last, so that it also ends
    // at -1 when it was the last entry itself.
    --npoll_fds;
    pollfds[idx] = pollfds[npoll_fds];
    poll_fdidx[pollfds[idx].fd] = idx;
    pollfds[npoll_fds].fd = -1;
    poll_fdidx[fd] = -1;
}
} // namespace

void fdwatch_term(void)
{
    free(fd_rw);
    free(fd_data);
    free(pollfds);
    free(poll_fdidx);
    free(poll_rfdidx);
    fd_rw = nullptr;
    fd_data = nullptr;
    pollfds = nullptr;
    poll_fdidx = nullptr;
    poll_rfdidx = nullptr;
    nfiles = -1;
    npoll_fds = nreturned = next_ridx = 0;
}

int fdwatch_get_nfiles(void)
{
    fdwatch_term();
    long n = getdtablesize();
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        // Raises the soft limit to the hard one, taking 8192 for an unlimited one and capping at
        // kMaxNfiles: soft 1024 with hard 4096 gives 4096. If setrlimit fails, the table size read
        // above stays in force.
        rlim_t want = rl.rlim_max == RLIM_INFINITY ? (rlim_t)8192 : rl.rlim_max;
        if (want > (rlim_t)kMaxNfiles)
            want = (rlim_t)kMaxNfiles;
        if (want > rl.rlim_cur) {
            rl.rlim_cur = want;
            if (setrlimit(RLIMIT_NOFILE, &rl) == 0)
                n = (long)rl.rlim_cur;
        }
    }
    if (n > kMaxNfiles)
        n = kMaxNfiles;
    if (n < 16)
        return -1;
    nfiles = (int)n;
    nwatches = 0;
    fd_rw = (int *)malloc(sizeof(int) * nfiles);
    fd_data = (void **)malloc(sizeof(void *) * nfiles);
    pollfds = (struct pollfd *)malloc(sizeof(struct pollfd) * nfiles);
    poll_fdidx = (int *)malloc(sizeof(int) * nfiles);
    poll_rfdidx = (int *)malloc(sizeof(int) * nfiles);
    if (!fd_rw || !fd_data || !pollfds || !poll_fdidx || !poll_rfdidx) {
        fdwatch_term();
        return -1;
    }
    for (int i = 0; i < nfiles; ++i) {
        fd_rw[i] = -1;
        fd_data[i] = nullptr;
        pollfds[i].fd = -1;
        poll_fdidx[i] = -1;
    }
    npoll_fds = nreturned = next_ridx = 0;
    return nfiles;
}

void fdwatch_add_fd(int fd, void *client_data, int rw)
{
    if (fd < 0 || fd >= nfiles || fd_rw[fd] != -1) {
        httpd_syslog(LOG_ERR, "bad fd (%d) passed to fdwatch_add_fd!", fd);
        return;
    }
    poll_add_fd(fd, rw);
    fd_rw[fd] = rw;
    fd_data[fd] = client_data;
}

void fdwatch_del_fd(int fd)
{
    if (fd < 0 || fd >= nfiles || fd_rw[fd] == -1) {
        httpd_syslog(LOG_ERR, "bad fd (%d) passed to fdwatch_del_fd!", fd);
        return;
    }
    poll_del_fd(fd);
    fd_rw[fd] = -1;
    fd_data[fd] = nullptr;
}

int fdwatch(long timeout_msecs)
{
    ++nwatches;
    int r = poll(pollfds, (nfds_t)npoll_fds, (int)timeout_msecs);
    nreturned = 0;
    next_ridx = 0;
    if (r <= 0)
        return r;
    // The ready descriptors themselves are copied, not their places in pollfds, because
    // poll_del_fd reorders pollfds while the caller is still working through the results.
    for (int i = 0; i < npoll_fds && nreturned < r; ++i) {
        if (pollfds[i].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP | POLLNVAL))
            poll_rfdidx[nreturned++] = pollfds[i].fd;
    }
    return nreturned;
}

int fdwatch_check_fd(int fd)
{
    if (fd < 0 || fd >= nfiles || fd_rw[fd] == -1) {
        httpd_syslog(LOG_ERR, "bad fd (%d) passed to fdwatch_check_fd!", fd);
        return 0;
    }
    int fdidx = poll_fdidx[fd];
    if (fdidx < 0 || fdidx >= nfiles || fdidx >= npoll_fds) {
        httpd_syslog(LOG_ERR, "bad fdidx (%d) in poll_check_fd!", fdidx);
        return 0;
    }
    short rev = pollfds[fdidx].revents;
    // An error counts as not ready even when data is waiting; the server loop closes a connection
    // on that answer. A hang-up counts as ready, so that the following read or send finds out what
    // happened.
    if (rev & POLLERR)
        return 0;
    switch (fd_rw[fd]) {
    case FDW_READ:
        return rev & (POLLIN | POLLHUP | POLLNVAL);
    case FDW_WRITE:
        return rev & (POLLOUT | POLLHUP | POLLNVAL);
    default:
        return 0;
    }
}

void *fdwatch_get_next_client_data(void)
{
    // The end is marked by -1 because a null pointer is a valid result: the listening socket is
    // added with null data, and a descriptor deleted since the poll has null data too.
    if (next_ridx >= nreturned)
        return (void *)-1;
    int fd = poll_rfdidx[next_ridx++];
    if (fd < 0 || fd >= nfiles) {
        httpd_syslog(LOG_ERR, "bad ridx (%d) in poll_get_fd!", next_ridx - 1);
        return nullptr;
    }
    return fd_data[fd];
}

void fdwatch_logstats(long secs)
{
    if (secs > 0)
        httpd_syslog(LOG_NOTICE, "  fdwatch - %ld %ss (%g/sec)", nwatches, "poll",
                     (float)nwatches / secs);
    nwatches = 0;
}
