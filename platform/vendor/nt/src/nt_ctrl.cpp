// libkz_nt_ctrl: the control link.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "kz_nt.h"
#include "nt_ctrl_session.h"
#include "nt_net.h"

namespace {

// Connects the control protocol to sockets and to the ISP functions loaded in the process.
// KZ_NT_CtrlInit starts g_server with a handler that wraps a client's descriptor in a
// SocketTransport, adds a ProcessFamilies and passes both to kznt::serveSession, which does the
// parsing. g_mu serialises the exported calls.
std::mutex g_mu;
kznt::Server g_server;
int32_t g_casMode = 0;

class SocketTransport : public kznt::Transport {
public:
    SocketTransport(const kznt::Server &s, int fd) : s_(s), fd_(fd) {}
    // A line waits for the client without limit (the server's stop ends
    // it); inside a record a pause of two seconds drops the client.
    bool read(void *buf, size_t n) override { return s_.readAll(fd_, buf, n, n > 1 ? 2000 : -1); }
    // A false result makes serveSession return, so a client that stops taking its answer loses the
    // session.
    bool write(const void *buf, size_t n) override { return s_.writeAll(fd_, buf, n, 2000); }

private:
    const kznt::Server &s_;
    int fd_;
};

class ProcessFamilies : public kznt::Families {
public:
    // The size table is asked first, so a name outside it never reaches dlsym. "Ae" looks up
    // KZ_ISP_IQ_GetAeParam and KZ_ISP_IQ_SetAeParam; if either is absent the family counts as
    // unknown, even for a request that needs just the other.
    bool find(const std::string &name, kznt::Family &out) override
    {
        out.size = kznt::familySize(name);
        if (!out.size)
            return false;
        out.get = reinterpret_cast<kznt::IqGetFn>(dlsym(RTLD_DEFAULT, ("KZ_ISP_IQ_Get" + name + "Param").c_str()));
        out.set = reinterpret_cast<kznt::IqSetFn>(dlsym(RTLD_DEFAULT, ("KZ_ISP_IQ_Set" + name + "Param").c_str()));
        return out.get && out.set;
    }
    std::string hello() override
    {
        int32_t pipes[8];
        int32_t n = KZ_NT_GetStreamSources(pipes, 8);
        std::string s = "KZNT " + std::to_string(KZ_NT_PROTOCOL_VERSION) + " cascade " + std::to_string(g_casMode) +
                        " sources ";
        // The dash keeps a word after "sources" when the list is empty; pipes 0 and 2 give
        // "sources 0,2".
        if (n == 0)
            s += "-";
        for (int32_t i = 0; i < n; ++i)
            s += (i ? "," : "") + std::to_string(pipes[i]);
        return s;
    }
};

} // namespace

extern "C" {

int32_t KZ_NT_CtrlInitMode(int32_t casMode)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_casMode = casMode;
    return 0;
}

int32_t KZ_NT_CtrlInit(int32_t port)
{
    std::lock_guard<std::mutex> g(g_mu);
    bool ok = g_server.start(port, [](int fd) {
        SocketTransport t(g_server, fd);
        ProcessFamilies f;
        kznt::serveSession(t, f);
    });
    return ok ? 0 : -1;
}

int32_t KZ_NT_CtrlDeInit(void)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_server.stop();
    return 0;
}

} // extern "C"
