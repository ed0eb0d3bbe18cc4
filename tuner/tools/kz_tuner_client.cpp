// kz_tuner_client: speaks the tuning network's protocol as the PC tool does.
//   kz_tuner_client [-c CTRLPORT] [-s STREAMPORT] hello
//   kz_tuner_client ... get PIPE FAMILY > file
//   kz_tuner_client ... set PIPE FAMILY < file
//   kz_tuner_client ... grab PIPE N out.yuv
// Ports are the device's (6001 control, 6000 stream by default), mapped as
// the server maps them under the root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kz_nt.h"
#include "kz_root.h"

namespace {

// Sends one request per run over a loopback TCP connection: hello, get and set use the control
// port, grab reads frames from the stream port. A control request is one text line and its answer
// is a line that starts with OK on success; record bytes follow the request line for set and the
// answer line for get. Nothing reads ahead of what it needs, so readLine and readAll can take
// turns on the same socket. Exit status 1 stands for a refused or broken exchange, 2 for bad
// usage, no connection or an output file that cannot be opened.
constexpr int kTimeoutMs = 10000;

int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(kz_tcp_port(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        // Names the port as the user gave it, before kz_tcp_port mapped it. The process exits
        // here, so callers receive only a connected descriptor.
        fprintf(stderr, "kz_tuner_client: cannot connect to port %d\n", port);
        exit(2);
    }
    return fd;
}

bool readAll(int fd, void *buf, size_t n)
{
    char *b = static_cast<char *>(buf);
    while (n) {
        pollfd p = {fd, POLLIN, 0};
        // The limit starts again for each piece of data, so a slow but steady sender may take
        // longer than ten seconds in total.
        if (poll(&p, 1, kTimeoutMs) != 1)
            return false;
        ssize_t r = recv(fd, b, n, 0);
        // Zero means that the peer closed the connection before all n bytes had come.
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const void *buf, size_t n)
{
    const char *b = static_cast<const char *>(buf);
    while (n) {
        // With MSG_NOSIGNAL a closed peer makes send fail instead of ending the process with
        // SIGPIPE.
        ssize_t r = send(fd, b, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

std::string readLine(int fd)
{
    std::string l;
    char c;
    // Reading single bytes stops exactly at the newline, which leaves the record after a get
    // answer in the socket. A timeout, a close or 1024 characters also end the line, and the text
    // so far is returned.
    while (l.size() < 1024 && readAll(fd, &c, 1) && c != '\n')
        l.push_back(c);
    return l;
}

int answerOk(const std::string &line)
{
    if (line.compare(0, 2, "OK") == 0)
        return 0;
    fprintf(stderr, "kz_tuner_client: %s\n", line.empty() ? "no answer" : line.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    int ctrl = 6001, stream = 6000, opt;
    while ((opt = getopt(argc, argv, "c:s:")) != -1) {
        if (opt == 'c')
            ctrl = atoi(optarg);
        else if (opt == 's')
            stream = atoi(optarg);
        else
            return 2;
    }
    std::vector<std::string> a(argv + optind, argv + argc);
    if (a.size() == 1 && a[0] == "hello") {
        int fd = connectTo(ctrl);
        writeAll(fd, "HELLO\n", 6);
        std::string l = readLine(fd);
        printf("%s\n", l.c_str());
        return answerOk(l);
    }
    if (a.size() == 3 && a[0] == "get") {
        int fd = connectTo(ctrl);
        std::string req = "GET " + a[1] + " " + a[2] + "\n";
        writeAll(fd, req.data(), req.size());
        std::string l = readLine(fd);
        if (answerOk(l))
            return 1;
        // In an answer such as "OK 128" the number starts at offset 3, so 128 record bytes are
        // read next.
        std::vector<char> rec(strtoul(l.c_str() + 3, nullptr, 10));
        if (!readAll(fd, rec.data(), rec.size()))
            return 1;
        fwrite(rec.data(), 1, rec.size(), stdout);
        return 0;
    }
    if (a.size() == 3 && a[0] == "set") {
        std::vector<char> rec;
        char buf[4096];
        size_t n;
        // The whole record is read before connecting, because the SET line has to announce its
        // size.
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
            rec.insert(rec.end(), buf, buf + n);
        int fd = connectTo(ctrl);
        std::string req = "SET " + a[1] + " " + a[2] + " " + std::to_string(rec.size()) + "\n";
        writeAll(fd, req.data(), req.size());
        writeAll(fd, rec.data(), rec.size());
        std::string l = readLine(fd);
        printf("%s\n", l.c_str());
        return answerOk(l);
    }
    if (a.size() == 4 && a[0] == "grab") {
        const uint32_t pipe = static_cast<uint32_t>(atoi(a[1].c_str()));
        int want = atoi(a[2].c_str());
        FILE *out = fopen(a[3].c_str(), "wb");
        if (!out)
            return 2;
        int fd = connectTo(stream);
        std::vector<char> data;
        while (want > 0) {
            KZ_NT_FRAME_HEAD_T h;
            // The header is checked before its size is used: without the magic the stream is out
            // of step, and the 64 MiB limit bounds the buffer.
            if (!readAll(fd, &h, sizeof h) || h.u32Magic != KZ_NT_FRAME_MAGIC || h.u32Bytes > (64u << 20)) {
                fprintf(stderr, "kz_tuner_client: the stream ended\n");
                return 1;
            }
            data.resize(h.u32Bytes);
            if (!readAll(fd, data.data(), data.size()))
                return 1;
            // The payload of another pipe's frame has already been read, so the next read starts
            // at a header. Such frames do not count towards N.
            if (h.u32Pipe != pipe)
                continue;
            fwrite(data.data(), 1, data.size(), out);
            printf("frame pipe %u %ux%u stride %u format %u bytes %u\n", h.u32Pipe, h.u32Width, h.u32Height,
                   h.u32Stride, h.u32PixelFormat, h.u32Bytes);
            --want;
        }
        fclose(out);
        return 0;
    }
    fprintf(stderr, "usage: kz_tuner_client [-c CTRLPORT] [-s STREAMPORT] hello | get PIPE FAMILY | set PIPE FAMILY |"
                    " grab PIPE N FILE\n");
    return 2;
}
