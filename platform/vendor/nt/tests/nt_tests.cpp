// The tuning network's control link over TCP: requests, answers, and the
// clients it drops, with the parameter families of the video-input stand-in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kz_nt.h"
#include "kz_root.h"
#include "kz_sys.h"
#include "kz_test.h"
#include "kz_velarn.h"

namespace {

class Client {
public:
    explicit Client(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(kz_tcp_port(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd_); }
    bool ok() const { return ok_; }
    void send(const std::string &s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
    // The next line ("" when the link closed or 10 s passed).
    std::string line()
    {
        std::string l;
        char c;
        while (read(&c, 1) && c != '\n')
            l.push_back(c);
        return l;
    }
    bool read(void *buf, size_t n)
    {
        char *b = static_cast<char *>(buf);
        while (n) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1)
                return false;
            ssize_t r = recv(fd_, b, n, 0);
            if (r <= 0)
                return false;
            b += r;
            n -= size_t(r);
        }
        return true;
    }
    // True once the server closed the link.
    bool closed()
    {
        char c;
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, 10000) == 1 && recv(fd_, &c, 1, 0) == 0;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class NtControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = kztest::freeTcpPort();
        ASSERT_GT(port, 0);
        ASSERT_EQ(kz_tcp_set_port(7001, port), 0);
        // Video input keeps its records in the system library's memory.
        ASSERT_EQ(KZ_SYS_Init(), 0);
        ASSERT_EQ(KZ_VIN_Init(), 0);
        ASSERT_EQ(KZ_VIN_Create(0), 0);
        // Pipe 0's PFR record with its two model names, as the camera's IQ
        // file gives it (a pipe without them has no PFR record to read).
        KZ_ISP_IQ_PFR_PARAM_T pfr{};
        std::strcpy(pfr.szWbtModelName, "pfr_wbt_default");
        std::strcpy(pfr.szModelName, "pfr_model_default");
        ASSERT_EQ(KZ_ISP_IQ_SetPfrParam(0, &pfr), 0u);
        ASSERT_EQ(KZ_NT_SetStreamSource(0), 0);
        ASSERT_EQ(KZ_NT_SetStreamSource(3), 0);
        ASSERT_EQ(KZ_NT_CtrlInitMode(1), 0);
        ASSERT_EQ(KZ_NT_CtrlInit(7001), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(KZ_NT_CtrlDeInit(), 0);
        KZ_NT_StreamDeInit();
        KZ_VIN_Deinit();
        KZ_SYS_Deinit();
    }
    kztest::TempRoot root;
    int port = -1;
};

TEST_F(NtControl, RequestsAndTheirAnswers)
{
    EXPECT_EQ(KZ_NT_CtrlInit(7001), -1) << "one server per link";
    Client c(7001);
    ASSERT_TRUE(c.ok());
    struct Case {
        const char *request;
        const char *answer;
    } cases[] = {
        {"HELLO\n", "OK KZNT 1 cascade 1 sources 0,3"},
        {"HELLO extra\n", "ERR 1"},
        {"FETCH 0 Pfr\n", "ERR 1"},
        {"\n", "ERR 1"},
        {"GET zero Pfr\n", "ERR 1"},
        {"GET -1 Pfr\n", "ERR 1"},
        {"GET 0 NoSuch\n", "ERR 4"},
        {"GET 0 Awb\n", "ERR 4"}, // a family the process does not serve
        {"GET 8 Pfr\n", "ERR 5"},
        {"GET 5 Pfr\n", "ERR 0x8001010b"}, // no pipe 5: the library's code
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.request);
        c.send(k.request);
        EXPECT_EQ(c.line(), k.answer);
    }
    // GET, SET of changed bytes, GET again.
    const size_t n = sizeof(KZ_ISP_IQ_PFR_PARAM_T);
    c.send("GET 0 Pfr\r\n");
    ASSERT_EQ(c.line(), "OK " + std::to_string(n));
    std::string rec(n, '\0');
    ASSERT_TRUE(c.read(&rec[0], n));
    KZ_ISP_IQ_PFR_PARAM_T lib{};
    ASSERT_EQ(KZ_ISP_IQ_GetPfrParam(0, &lib), 0u);
    EXPECT_EQ(std::memcmp(rec.data(), &lib, n), 0);
    // Changed fields the record's checks accept.
    KZ_ISP_IQ_PFR_PARAM_T changed;
    std::memcpy(&changed, rec.data(), n);
    changed.nDepurpleStength = 77;
    for (size_t i = 0; i < sizeof changed.nLumaLut; ++i)
        changed.nLumaLut[i] = uint8_t(9 * i + 5);
    changed.nCcmMatrix[1][2] = -300;
    std::memset(changed.szModelName, 0, sizeof changed.szModelName);
    std::strcpy(changed.szModelName, "pfr_model_night");
    std::memcpy(&rec[0], &changed, n);
    c.send("SET 0 Pfr " + std::to_string(n) + "\n" + rec);
    EXPECT_EQ(c.line(), "OK");
    c.send("GET 0 Pfr\n");
    ASSERT_EQ(c.line(), "OK " + std::to_string(n));
    std::string back(n, '\0');
    ASSERT_TRUE(c.read(&back[0], n));
    EXPECT_EQ(back, rec);
    c.send("QUIT\n");
    EXPECT_EQ(c.line(), "OK");
    EXPECT_TRUE(c.closed());
}

TEST_F(NtControl, ClientsThatCannotBeFramedAreDropped)
{
    const size_t n = sizeof(KZ_ISP_IQ_PFR_PARAM_T);
    struct Case {
        std::string bytes;
        const char *answer; // "" for none
    } cases[] = {
        {std::string(300, 'A') + "\n", "ERR 2"},
        {"SET 0 Pfr " + std::to_string(n + 1) + "\n", "ERR 3"},
        {"SET 0 Pfr 4\nabcd", "ERR 3"},
        {"SET 0 NoSuch 4\nabcd", "ERR 4"},
        {"SET 0 Pfr " + std::to_string(n) + "\n" + std::string(10, 'x'), ""}, // gone in the middle of the record
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.bytes.substr(0, 20));
        {
            Client c(7001);
            ASSERT_TRUE(c.ok());
            c.send(k.bytes);
            if (*k.answer) {
                EXPECT_EQ(c.line(), k.answer);
                EXPECT_TRUE(c.closed());
            }
        }
        // The server goes on with the next client, the record untouched.
        Client next(7001);
        ASSERT_TRUE(next.ok());
        next.send("HELLO\n");
        EXPECT_EQ(next.line().substr(0, 7), "OK KZNT");
    }
    KZ_ISP_IQ_PFR_PARAM_T lib{};
    ASSERT_EQ(KZ_ISP_IQ_GetPfrParam(0, &lib), 0u);
    EXPECT_EQ(std::string(lib.szModelName), "pfr_model_default");
}

} // namespace
