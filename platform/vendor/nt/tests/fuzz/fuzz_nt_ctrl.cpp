// Any bytes as a control-link client: requests and payloads from the fuzz
// bytes, the family functions faked. The session ends with an answer or a
// dropped client, never reads or writes beyond a record.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "nt_ctrl_session.h"

namespace {

class MemTransport : public kznt::Transport {
public:
    MemTransport(const uint8_t *d, size_t n) : d_(d), n_(n) {}
    bool read(void *buf, size_t n) override
    {
        if (n > n_ - at_)
            return false;
        std::memcpy(buf, d_ + at_, n);
        at_ += n;
        return true;
    }
    bool write(const void *buf, size_t n) override
    {
        out_.insert(out_.end(), static_cast<const char *>(buf), static_cast<const char *>(buf) + n);
        return out_.size() < (1u << 22);
    }

private:
    const uint8_t *d_;
    size_t n_, at_ = 0;
    std::vector<char> out_;
};

std::vector<uint8_t> g_record(1 << 16);

uint32_t fakeGet(uint32_t pipe, void *rec)
{
    if (pipe == 7)
        return 0x80010180u;
    std::memset(rec, static_cast<int>(pipe), kznt::familySize("Pfr"));
    return 0;
}
uint32_t fakeSet(uint32_t pipe, const void *rec)
{
    std::memcpy(g_record.data(), rec, kznt::familySize("Pfr"));
    return pipe == 6 ? 0x80010180u : 0;
}

class FakeFamilies : public kznt::Families {
public:
    bool find(const std::string &name, kznt::Family &out) override
    {
        out.size = kznt::familySize(name);
        if (name != "Pfr")
            return false;
        out.get = fakeGet;
        out.set = fakeSet;
        return true;
    }
    std::string hello() override { return "KZNT 1 cascade 0 sources 0"; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemTransport t(data, size);
    FakeFamilies f;
    kznt::serveSession(t, f);
    return 0;
}
