/*
 * Captures what the media module sends and raises, and gives a test its own file tree to run in.
 * Module messages arrive through SendLog::send in one process-wide list, so a test clears it
 * before counting. Bus messages arrive through the sinks a BusLog registers and go to that
 * object's own list. Both lists are guarded by a mutex and handed out as copies, so messages may
 * come in from other threads while a test reads. LaidOutRoot changes the current directory of the
 * whole process until it is destroyed.
 */
#include "media_fixture.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "kz_bus.h"
#include "kz_mvcmsg.h"
#include "kz_root.h"

namespace mdtest {

namespace {
// Shared by the whole process because send is a plain function pointer without a context argument,
// so it cannot tell which test it serves.
std::mutex g_mu;
std::vector<Sent> g_sent;
} // namespace

// Null names become empty strings. The data is copied by length, needs no terminator, and is
// stored as empty when null or when len is not positive.
int SendLog::send(const char *src, const char *des, uint32_t id, const void *data, int len)
{
    std::lock_guard<std::mutex> g(g_mu);
    const char *p = static_cast<const char *>(data);
    g_sent.push_back({src ? src : "", des ? des : "", id, p && len > 0 ? std::string(p, size_t(len)) : ""});
    return 0;
}

std::vector<Sent> SendLog::all()
{
    std::lock_guard<std::mutex> g(g_mu);
    return g_sent;
}

int SendLog::count(uint32_t id, const std::string &des)
{
    std::lock_guard<std::mutex> g(g_mu);
    int n = 0;
    for (const Sent &s : g_sent)
        if (s.id == id && (des.empty() || s.des == des))
            ++n;
    return n;
}

void SendLog::clear()
{
    std::lock_guard<std::mutex> g(g_mu);
    g_sent.clear();
}

// memcpy allows an unaligned offset. A field that does not fit completely reads as 0: at offset 6
// of an 8-byte message, 6 + 4 exceeds 8.
uint32_t Raised::word(size_t off) const
{
    uint32_t v = 0;
    if (off + sizeof v <= bytes.size())
        memcpy(&v, bytes.data() + off, sizeof v);
    return v;
}

// Yields the pointer value as it was in the message, or null when out of range. What it points to
// may be gone after delivery.
const void *Raised::ptr(size_t off) const
{
    const void *p = nullptr;
    if (off + sizeof p <= bytes.size())
        memcpy(&p, bytes.data() + off, sizeof p);
    return p;
}

// The bus is given each Sink's address as context, so a Sink stays at one address until the
// destructor has removed it.
BusLog::BusLog(const std::vector<std::string> &names)
{
    for (const std::string &n : names) {
        Sink *s = new Sink{this, n};
        sinks_.push_back(s);
        AddMVCSink(n.c_str(), onMsg, s);
    }
}

// Each sink is taken off the bus before it is freed; otherwise a later message would reach onMsg
// with a dangling context.
BusLog::~BusLog()
{
    for (Sink *s : sinks_) {
        DelMVCSink(s->name.c_str(), onMsg, s);
        delete s;
    }
}

int BusLog::onMsg(void *msg, void *ctx)
{
    Sink *s = static_cast<Sink *>(ctx);
    const MVCMsgHead *head = static_cast<const MVCMsgHead *>(msg);
    Raised r;
    r.name = s->name;
    // strnlen bounds the read in case the name fills the array without a terminator.
    r.module = std::string(head->szModule, strnlen(head->szModule, sizeof head->szModule));
    r.ack = head->nAckId;
    int size = GetMVCMsgSize(s->name.c_str());
    const uint8_t *p = static_cast<const uint8_t *>(msg);
    if (size > 0)
        r.bytes.assign(p, p + size);
    r.nullText = true;
    // One offset serves all three messages, so their text pointers must stay at the position of
    // pszFile in MsgStartPlayer_T. For other messages nullText stays true.
    if (s->name == "MsgStartPlayer" || s->name == "MsgAudioStartPlayer" || s->name == "MsgARecordMuteSet") {
        const char *t = static_cast<const char *>(r.ptr(offsetof(MsgStartPlayer_T, pszFile)));
        r.nullText = t == nullptr;
        if (t)
            r.text = t;
    }
    std::lock_guard<std::mutex> g(s->log->mu_);
    s->log->raised_.push_back(r);
    return 0;
}

std::vector<Raised> BusLog::all() const
{
    std::lock_guard<std::mutex> g(mu_);
    return raised_;
}

int BusLog::count(const std::string &name) const
{
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const Raised &r : raised_)
        n += r.name == name;
    return n;
}

void BusLog::clear()
{
    std::lock_guard<std::mutex> g(mu_);
    raised_.clear();
}

// Changing the directory is the last step, so a constructor that throws leaves the process where
// it was.
LaidOutRoot::LaidOutRoot()
{
    int status = 0;
    std::string out = kztest::run(std::string("'") + KZ_SOURCE_DIR + "/scripts/layout-root' '" + KZ_BINARY_DIR +
                                      "' '" + root.dir() + "' 2>&1",
                                  &status);
    if (status != 0)
        throw std::runtime_error("layout-root failed: " + out);
    char buf[4096];
    if (getcwd(buf, sizeof buf))
        oldCwd_ = buf;
    if (chdir((root.dir() + "/opt/dashcam/bin").c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

// This body runs before the root member is destroyed, so the process has left the tree by then. A
// failing chdir is ignored.
LaidOutRoot::~LaidOutRoot()
{
    if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) {
    }
}

bool hasThread(const std::string &name)
{
    for (const std::string &n : threadNames())
        if (n == name)
            return true;
    return false;
}

} // namespace mdtest
