// Fixtures of the media module's tests: a root laid out as `make run` lays
// it out, the module's sends captured, the module's state reset.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kz_test.h"

namespace mdtest {

struct Sent {
    std::string src, des;
    uint32_t id;
    std::string data;
};

// Every module message the media module sends.
class SendLog {
public:
    static int send(const char *src, const char *des, uint32_t id, const void *data, int len);
    static std::vector<Sent> all();
    // Messages with this id (to this destination when given).
    static int count(uint32_t id, const std::string &des = "");
    static void clear();
};

// Bus messages raised while it lives: a sink on each named message records
// the head and the whole message (the text of the messages that carry a
// path or flag text is read while the message is delivered).
struct Raised {
    std::string name;
    std::string module; // the head's requesting module
    uint32_t ack;
    std::vector<uint8_t> bytes; // the whole message
    std::string text;           // MsgStartPlayer, MsgAudioStartPlayer, MsgARecordMuteSet
    bool nullText;
    // The field at byte `off` of the message (offsetof its record).
    uint32_t word(size_t off) const;
    uint8_t byte(size_t off) const { return off < bytes.size() ? bytes[off] : 0xFF; }
    const void *ptr(size_t off) const;
};

class BusLog {
public:
    explicit BusLog(const std::vector<std::string> &names);
    ~BusLog();
    BusLog(const BusLog &) = delete;
    BusLog &operator=(const BusLog &) = delete;
    std::vector<Raised> all() const;
    int count(const std::string &name) const;
    void clear();

private:
    struct Sink {
        BusLog *log;
        std::string name;
    };
    static int onMsg(void *msg, void *ctx);
    std::vector<Sink *> sinks_;
    mutable std::mutex mu_;
    std::vector<Raised> raised_;
};

// A root laid out by scripts/layout-root from this build, the recorder's
// current directory in it (as the run script sets it), and KZ_ROOT set.
class LaidOutRoot {
public:
    LaidOutRoot();
    ~LaidOutRoot();
    kztest::TempRoot root;

private:
    std::string oldCwd_;
};

using kztest::threadNames;
bool hasThread(const std::string &name);

} // namespace mdtest
