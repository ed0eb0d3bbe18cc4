// Benchmark driver: runs kzhttpd alone, serving one host directory, until
// SIGINT or SIGTERM.
//
//   kzhttpd_bench_server DIR     serves DIR on a free loopback port; prints
//                                "port N" once the server accepts
//                                connections, then "stopped RC" at the end
//   kzhttpd_bench_server --free-port
//                                prints a free loopback port and exits
//
// The directory becomes the web-tree root by making its parent the root
// prefix (KZ_ROOT) and its own name the device path of the web tree.
#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kz_httpd.h"

namespace {

int free_loopback_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    socklen_t len = sizeof(sa);
    int port = -1;
    if (bind(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0 &&
        getsockname(fd, (struct sockaddr *)&sa, &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

bool accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    bool ok = connect(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0;
    close(fd);
    return ok;
}

int usage()
{
    fprintf(stderr, "usage: kzhttpd_bench_server DIR | --free-port\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return usage();
    if (strcmp(argv[1], "--free-port") == 0) {
        int port = free_loopback_port();
        if (port < 0) {
            perror("kzhttpd_bench_server: no free port");
            return 1;
        }
        printf("%d\n", port);
        return 0;
    }

    char dir[PATH_MAX];
    struct stat st;
    if (realpath(argv[1], dir) == nullptr || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "kzhttpd_bench_server: %s is not a directory\n", argv[1]);
        return 2;
    }
    std::string full = dir;
    size_t slash = full.rfind('/');
    if (slash == std::string::npos || slash + 1 >= full.size()) {
        fprintf(stderr, "kzhttpd_bench_server: cannot serve %s\n", dir);
        return 2;
    }
    std::string prefix = full.substr(0, slash);
    std::string web_root = full.substr(slash);
    if (setenv("KZ_ROOT", prefix.c_str(), 1) != 0)
        return 1;

    int port = free_loopback_port();
    if (port < 0) {
        perror("kzhttpd_bench_server: no free port");
        return 1;
    }
    kz_root_reload();
    if (kz_tcp_set_port(80, port) != 0) {
        perror("kzhttpd_bench_server: cannot set the port");
        return 1;
    }
    kzhttpd_set_web_root(web_root.c_str());

    // Peers that hang up mid-transfer must not end the process; the stop
    // signals are taken by sigwait below, so the server thread never sees them.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    __atomic_store_n(&terminate, 0, __ATOMIC_SEQ_CST);
    std::atomic<int> result{-2};
    std::thread server([&] { result = kzhttpd_start_main(); });

    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool up = false;
    while (result.load() == -2 && std::chrono::steady_clock::now() < until) {
        if (accepts(port)) {
            up = true;
            break;
        }
        usleep(20000);
    }
    if (!up) {
        fprintf(stderr, "kzhttpd_bench_server: server did not start on port %d\n", port);
        __atomic_store_n(&terminate, 1, __ATOMIC_SEQ_CST);
        server.join();
        return 1;
    }
    printf("port %d\n", port);
    fflush(stdout);

    // Stop on a signal, or when the server ends by itself.
    for (;;) {
        struct timespec tick = {0, 200 * 1000 * 1000};
        int sig = sigtimedwait(&stop, nullptr, &tick);
        if (sig > 0 || result.load() != -2)
            break;
        if (sig < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    __atomic_store_n(&terminate, 1, __ATOMIC_SEQ_CST);
    server.join();
    printf("stopped %d\n", result.load());
    fflush(stdout);
    return result.load() == 0 ? 0 : 1;
}
