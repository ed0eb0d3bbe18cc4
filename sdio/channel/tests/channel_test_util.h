// Helpers of the channel library's tests: the channel log in a file of the
// test's root, packages, a fake driver, a fake chip device for the slave,
// a scripted chip on the SDIO simulator (the chip half, in the test's
// process) and the pump of the platform clock's manual mode.
#pragma once

#include "channel_cmd.h"

#include "kz_clock_pump.h"
#include "kz_clock_testing.h"
#include "kz_root.h"
#include "kz_sdio_host_ioctl.h"
#include "kz_sdio_sim.h"
#include "kz_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace chtest {

using Bytes = std::vector<uint8_t>;

// A package made with a packager of its own, in a transfer of its length.
inline Bytes Package(uint8_t cmd, uint8_t sub, const Bytes &payload, uint32_t seq)
{
    CProtoPkg p;
    p.Init();
    Bytes out(kzch::TransferLength(uint32_t(payload.size())), 0);
    EXPECT_TRUE(p.MakePackage(cmd, sub, payload.empty() ? nullptr : payload.data(), uint32_t(payload.size()),
                              out.data(), seq == kzch::kNextSequence ? 0 : seq));
    kzch::PutU32(out.data() + 4, seq); // all ones too (outside the checksum)
    return out;
}

inline Bytes Word(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline Bytes Payload(const Bytes &pkg)
{
    uint32_t n = kzch::GetU32(pkg.data() + 8);
    return Bytes(pkg.begin() + 16, pkg.begin() + 16 + n);
}

inline Bytes Generated(size_t n, unsigned salt = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 31 + i / 256 + salt);
    return b;
}

// The channel log of the test, in a file of its root (echo off).
class Log {
public:
    explicit Log(const kztest::TempRoot &root, unsigned level = 5) : path_(root.path("/channel_test.log"))
    {
        KZ_LOG()->ActivePrint2Console(KZ_FALSE);
        KZ_LOG()->SetMaxDumpLines(1);
        KZ_LOG()->Open(path_.c_str(), "w", level);
    }
    ~Log()
    {
        KZ_LOG()->Close();
        KZ_LOG()->SetLevel(4);
        KZ_LOG()->SetMaxDumpLines(16);
        KZ_LOG()->ActivePrint2Console(KZ_TRUE);
    }
    std::string text() const { return kztest::readFile(path_); }
    bool has(const std::string &s) const { return text().find(s) != std::string::npos; }
    int count(const std::string &s) const
    {
        std::string t = text();
        int n = 0;
        for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1))
            n++;
        return n;
    }
    bool waitFor(const std::string &s, int ms = 60000) const
    {
        return kztest::waitUntil([&] { return has(s); }, ms);
    }

private:
    std::string path_;
};

// A driver that records writes and reads and answers reads with the reply
// presented last (zeros past its end; onWrite may present one for each
// write).
struct FakeDrv : IDrv {
    std::mutex mu;
    std::vector<Bytes> writes;
    std::vector<unsigned> readSizes;
    Bytes presented;
    std::deque<int> writeFailures; // errno of the next writes (0: the write goes through)
    std::deque<int> waitResults;   // results of the next read-waits (default 0)
    std::deque<int> readCounts;    // counts the next reads return (default: all)
    std::function<void(FakeDrv &, const Bytes &)> onWrite;
    unsigned notifies = 0;

    void SetObserver(IDrvObserver *) override {}
    int Open(const CHANNEL_ATTRIBUTE_T &) override { return 0; }
    int Close() override { return 0; }
    int Write(uint8_t *buf, unsigned len, unsigned) override
    {
        Bytes w(buf, buf + len);
        {
            std::lock_guard<std::mutex> g(mu);
            if (!writeFailures.empty()) {
                int e = writeFailures.front();
                writeFailures.pop_front();
                if (e) {
                    errno = e;
                    return -1;
                }
            }
            writes.push_back(w);
        }
        if (onWrite)
            onWrite(*this, w);
        return int(len);
    }
    int Read(uint8_t *buf, unsigned len, unsigned) override
    {
        std::lock_guard<std::mutex> g(mu);
        readSizes.push_back(len);
        memset(buf, 0, len);
        if (!presented.empty())
            memcpy(buf, presented.data(), presented.size() < len ? presented.size() : len);
        if (!readCounts.empty()) {
            int n = readCounts.front();
            readCounts.pop_front();
            return n;
        }
        return int(len);
    }
    void present(const Bytes &b)
    {
        std::lock_guard<std::mutex> g(mu);
        presented = b;
    }
    int IoCtl(unsigned op, unsigned *) override
    {
        std::lock_guard<std::mutex> g(mu);
        if (op == SDIO_OP_GPIO_SET)
            notifies++;
        if (op == SDIO_OP_READ_WAIT && !waitResults.empty()) {
            int r = waitResults.front();
            waitResults.pop_front();
            return r;
        }
        return 0;
    }
    int SetProperty(unsigned, unsigned, void *) override { return -1; }
    int GetProperty(unsigned, unsigned, void *) override { return -1; }
    void Listening() override {}

    std::vector<Bytes> takeWrites()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<Bytes> w;
        w.swap(writes);
        return w;
    }
};

// The companion chip's SDIO device for a slave in this process: blocks the
// test queues are read (a read gives up after a few ms with EAGAIN, so a
// listener can be stopped), writes are recorded, the notify request counted.
class FakeSlaveNode {
public:
    explicit FakeSlaveNode(const char *path) : path_(path)
    {
        static const kz_sim_dev_ops ops = {
            [](void *, int, int) { return 0; },
            [](void *, int) { return 0; },
            [](void *c, int, void *b, size_t n) { return static_cast<FakeSlaveNode *>(c)->read(b, n); },
            [](void *c, int, const void *b, size_t n) { return static_cast<FakeSlaveNode *>(c)->write(b, n); },
            [](void *c, int, unsigned long req, void *) { return static_cast<FakeSlaveNode *>(c)->ioctl(req); },
            nullptr, nullptr, nullptr};
        EXPECT_EQ(kz_dev_register(path, &ops, this), 0);
    }
    ~FakeSlaveNode() { kz_dev_unregister(path_.c_str()); }
    void push(const Bytes &b)
    {
        std::lock_guard<std::mutex> g(mu_);
        blocks_.push_back(b);
        cv_.notify_all();
    }
    std::vector<Bytes> writes()
    {
        std::lock_guard<std::mutex> g(mu_);
        return writes_;
    }
    bool waitWrites(size_t n, int ms = 60000)
    {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return writes_.size() >= n; });
    }
    unsigned notifies() const { return notifies_.load(); }

private:
    ssize_t read(void *b, size_t n)
    {
        std::unique_lock<std::mutex> g(mu_);
        if (!cv_.wait_for(g, std::chrono::milliseconds(5), [&] { return !blocks_.empty(); })) {
            errno = EAGAIN;
            return -1;
        }
        Bytes blk = blocks_.front();
        blocks_.pop_front();
        size_t k = blk.size() < n ? blk.size() : n;
        memcpy(b, blk.data(), k);
        return ssize_t(k);
    }
    ssize_t write(const void *b, size_t n)
    {
        std::lock_guard<std::mutex> g(mu_);
        const uint8_t *p = static_cast<const uint8_t *>(b);
        writes_.emplace_back(p, p + n);
        cv_.notify_all();
        return ssize_t(n);
    }
    int ioctl(unsigned long req)
    {
        if (req != KZ_SDIO_SLAVE_GPIO_SET) {
            errno = EINVAL;
            return -1;
        }
        notifies_++;
        return 0;
    }

    std::string path_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Bytes> blocks_;
    std::vector<Bytes> writes_;
    std::atomic<unsigned> notifies_{0};
};

// One block the scripted chip received, decoded as a package.
struct Request {
    Bytes block;
    uint8_t cmd = 0, sub = 0;
    uint32_t seq = 0, length = 0;
    Bytes payload;
};

// The companion chip on the simulator's chip half, in this process. By
// default it answers as a slave does: the version, notifications queued by
// the test, long data in pieces, answer data in pieces and the exit request;
// a user command's answer is `answer(request)` (empty by default), kept and
// announced by its length. A handler set by the test sees each block first
// and returns true when it dealt with it (replied or left it unanswered).
class ScriptedChip {
public:
    using Handler = std::function<bool(ScriptedChip &, const Request &)>;

    ScriptedChip()
    {
        chip_ = kz_sdio_chip_listen();
        EXPECT_NE(chip_, nullptr);
        thread_ = std::thread([this] { loop(); });
    }
    ~ScriptedChip()
    {
        stop_ = true;
        thread_.join();
        kz_sdio_chip_close(chip_);
    }
    kz_sdio_chip *raw() { return chip_; }

    void setHandler(Handler h)
    {
        std::lock_guard<std::mutex> g(mu_);
        handler_ = std::move(h);
    }
    void setAnswer(std::function<Bytes(const Request &)> f)
    {
        std::lock_guard<std::mutex> g(mu_);
        answerFn_ = std::move(f);
    }
    // While held, blocks from the host are left untaken (the chip's thread
    // is out of its read when this returns).
    void hold(bool on)
    {
        held_ = on;
        if (on) {
            EXPECT_TRUE(kztest::waitUntil([&] { return parked_.load(); }, 60000));
        }
    }
    void queueEvent(uint32_t id, const Bytes &data)
    {
        Bytes b = Word(id);
        b.insert(b.end(), data.begin(), data.end());
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back(b);
    }
    void queueRawEvent(const Bytes &payload)
    {
        std::lock_guard<std::mutex> g(mu_);
        events_.push_back(payload);
    }

    void reply(const Bytes &b) { kz_sdio_chip_reply(chip_, b.data(), b.size(), KZ_SDIO_CHIP_IRQ_ON_REPLY | KZ_SDIO_CHIP_IRQ_ON_READ); }
    void replyPkg(uint8_t cmd, uint8_t sub, uint32_t seq, const Bytes &payload)
    {
        reply(Package(cmd, sub, payload, seq));
    }
    // The answer a slave gives to r (without the test's handler).
    void answer(const Request &r);

    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> g(mu_);
        return requests_;
    }
    // (cmd, sub, payload length) of each request, as "c/s/n".
    std::vector<std::string> trail()
    {
        std::vector<std::string> out;
        for (auto &r : requests())
            out.push_back(std::to_string(r.cmd) + "/" + std::to_string(r.sub) + "/" + std::to_string(r.length));
        return out;
    }
    void clearRequests()
    {
        std::lock_guard<std::mutex> g(mu_);
        requests_.clear();
    }
    bool waitRequests(size_t n, int ms = 60000)
    {
        return kztest::waitUntil([&] { return requests().size() >= n; }, ms);
    }
    Bytes received()
    {
        std::lock_guard<std::mutex> g(mu_);
        return recvData_;
    }

private:
    void loop()
    {
        std::vector<uint8_t> buf(1 << 17);
        while (!stop_) {
            if (held_) {
                parked_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            parked_ = false;
            ssize_t n = kz_sdio_chip_read(chip_, buf.data(), buf.size(), 20);
            if (n < 0)
                continue;
            Request r;
            r.block.assign(buf.begin(), buf.begin() + n);
            if (n >= 16) {
                _PROTO_PACKAGE_T h = kzch::ReadHead(buf.data());
                r.cmd = h.cmd;
                r.sub = h.sub;
                r.seq = h.sequence;
                r.length = h.length;
                if (h.length <= 65520 && 16 + h.length <= size_t(n))
                    r.payload.assign(buf.begin() + 16, buf.begin() + 16 + h.length);
            }
            Handler h;
            {
                std::lock_guard<std::mutex> g(mu_);
                requests_.push_back(r);
                h = handler_;
            }
            if (h && h(*this, r))
                continue;
            answer(r);
        }
    }

    kz_sdio_chip *chip_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> parked_{false};
    std::mutex mu_;
    Handler handler_;
    std::function<Bytes(const Request &)> answerFn_;
    std::vector<Request> requests_;
    std::deque<Bytes> events_;
    Bytes recvData_;
    uint32_t recvSize_ = 0;
    Bytes answerData_;
    uint32_t answerPos_ = 0;
};

inline void ScriptedChip::answer(const Request &r)
{
    if (!CProtoPkg::CheckPackage(nullptr, r.block.data())) {
        reply(Bytes{0});
        return;
    }
    std::unique_lock<std::mutex> g(mu_);
    if (r.cmd == 0) {
        switch (r.sub) {
        case kzch::SUB_VERSION:
            g.unlock();
            replyPkg(0, 0, r.seq, Bytes(kzch::kVersionText, kzch::kVersionText + 17));
            return;
        case kzch::SUB_FETCH_NOTIFY: {
            Bytes e;
            if (!events_.empty()) {
                e = events_.front();
                events_.pop_front();
            }
            g.unlock();
            replyPkg(0, 2, r.seq, e);
            return;
        }
        case kzch::SUB_LONG_ANNOUNCE:
            recvSize_ = r.payload.size() >= 4 ? kzch::GetU32(r.payload.data()) : 0;
            recvData_.clear();
            g.unlock();
            replyPkg(0, 5, r.seq, Word(0));
            return;
        case kzch::SUB_LONG_PIECE:
            recvData_.insert(recvData_.end(), r.payload.begin(), r.payload.end());
            g.unlock();
            replyPkg(0, 6, r.seq, Word(0));
            return;
        case kzch::SUB_LONG_FREE:
            g.unlock();
            replyPkg(0, 7, r.seq, Word(0));
            return;
        case kzch::SUB_ANSWER_PIECE: {
            uint32_t n = r.payload.size() >= 4 ? kzch::GetU32(r.payload.data()) : 0;
            uint32_t left = uint32_t(answerData_.size()) - answerPos_;
            uint32_t k = n < left ? n : left;
            Bytes piece(answerData_.begin() + answerPos_, answerData_.begin() + answerPos_ + k);
            answerPos_ += k;
            g.unlock();
            replyPkg(0, 8, r.seq, piece);
            return;
        }
        case kzch::SUB_EXIT:
            g.unlock();
            replyPkg(0, 0xA0, r.seq, {});
            return;
        default:
            break;
        }
    }
    // A user command: its answer kept, its length announced.
    Request given = r;
    if (recvSize_ && recvData_.size() == recvSize_)
        given.payload = recvData_;
    Bytes a = answerFn_ ? answerFn_(given) : Bytes();
    answerData_ = a;
    answerPos_ = 0;
    g.unlock();
    replyPkg(r.cmd, r.sub, r.seq, a.empty() ? Bytes() : Word(uint32_t(a.size())));
}

// The clock's manual mode with its pump (kz_clock_pump.h), for the cases
// that run the sleeps of a retry window at once. The master's exchanges
// wait on running time: its worker polls with sleeps, which would move a
// pumped clock past a read-wait while the chip thread holds an answer.
using kztest::ClockPump;

// A master's object opened on the simulator ("/dev/sdio_host") as Init
// does it (the chip must be listening).
inline CChannelCmd *OpenMaster()
{
    CChannelCmd *m = new CChannelCmd();
    CHANNEL_ATTRIBUTE_T attr = {CHANNEL_SDIO_MASTER, const_cast<char *>(KZ_SDIO_HOST_NODE)};
    EXPECT_EQ(m->Init(attr), 0u);
    return m;
}

} // namespace chtest
