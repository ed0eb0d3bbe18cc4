// The master's exchange and its reply handling over a fake driver whose
// writes, read-waits and reads answer from the fuzz bytes: replies made
// with the packager (the request's sequence or another, lengths that need a
// second read or not), raw bytes, short reads and failures. A successful
// exchange leaves a valid reply with the request's sequence; the fetched
// notification's handling never reads past the reply area.
#include "channel_cmd.h"

#include "kz_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A cursor over the fuzz input. The main loop and the fake driver draw from the same one, so the
// order of the calls decides what each byte means.
struct Reader {
    const uint8_t *p;
    size_t n;
    // Once the input runs out this gives 0, which the driver methods below take as success and not
    // as a failure code.
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    // May give fewer bytes than wanted; *at points into the fuzz input itself, so nothing is
    // copied.
    size_t take(size_t want, const uint8_t **at)
    {
        size_t k = want < n ? want : n;
        *at = p;
        p += k;
        n -= k;
        return k;
    }
};

#define check(ok)                                                                                              \
    do {                                                                                                       \
        if (!(ok)) {                                                                                           \
            fprintf(stderr, "check failed: %s (line %d)\n", #ok, __LINE__);                                    \
            abort();                                                                                           \
        }                                                                                                      \
    } while (0)

struct FakeDrv : IDrv {
    Reader *in = nullptr;
    const uint8_t *request = nullptr;
    std::vector<uint8_t> presented;
    CProtoPkg pkg;
    void SetObserver(IDrvObserver *) override {}
    int Open(const CHANNEL_ATTRIBUTE_T &) override { return 0; }
    int Close() override { return 0; }
    int Write(uint8_t *buf, unsigned len, unsigned) override
    {
        check(len >= 1024 && len <= 65536 && len % 512 == 0);
        uint8_t how = in->byte();
        if (how == 0xEE) {
            errno = EIO;
            return -1;
        }
        // A short write: it returns before presented is refilled, so the reply of an earlier write
        // stays in place.
        if (how == 0xEF)
            return int(len / 2);
        // The chip's reply to this write.
        const _PROTO_PACKAGE_T h = kzch::ReadHead(buf);
        uint8_t form = in->byte();
        // Zero-filled to the largest transfer, so a read longer than the reply gets zeros after
        // it.
        presented.assign(65536, 0);
        if (form % 4 == 0) {
            const uint8_t *at;
            size_t k = in->take(size_t(in->byte()) * 5, &at);
            if (k)
                memcpy(presented.data(), at, k);
        } else {
            // The three ranges are 0 to 255, 1000 to 1255 and 65000 to 65765. The middle one
            // straddles 1008, the most that fits beside the 16-byte head in 1024 bytes.
            uint32_t len2 = form % 4 == 1 ? in->byte() : (form % 4 == 2 ? 1000u + in->byte() : 65000u + in->byte() * 3);
            // 65520 plus the 16-byte head fills 65536 exactly. A drawn 65600 becomes 65520, or
            // 65521 when the top bit of form asks for a length just over the limit.
            if (len2 > 65520)
                len2 = form & 0x80 ? 65521 : 65520;
            std::vector<uint8_t> payload(len2);
            const uint8_t *at;
            size_t k = in->take(len2, &at);
            if (k)
                memcpy(payload.data(), at, k);
            // Bits 0x40 and 0x20 spoil the sequence and the sub-command, giving well-formed
            // replies that belong to another request.
            uint32_t seq = form & 0x40 ? h.sequence + 1 : h.sequence;
            uint8_t sub = form & 0x20 ? uint8_t(h.sub ^ 1) : h.sub;
            if (len2 <= 65520)
                pkg.MakePackage(h.cmd, sub, payload.data(), len2, presented.data(), seq);
            else
                kzch::PutU32(presented.data() + 8, len2);
        }
        return int(len);
    }
    int Read(uint8_t *buf, unsigned len, unsigned) override
    {
        check(len >= 1024 && len <= 65536);
        uint8_t how = in->byte();
        if (how == 0xEE)
            return -1;
        // One byte short of the request, the smallest possible short read.
        unsigned n = how == 0xEF ? len - 1 : len;
        memcpy(buf, presented.data(), n);
        return int(n);
    }
    int IoCtl(unsigned op, unsigned *) override { return in->byte() == 0xEE ? -1 : 0; }
    int SetProperty(unsigned, unsigned, void *) override { return -1; }
    int GetProperty(unsigned, unsigned, void *) override { return -1; }
    void Listening() override {}
};

unsigned g_notified = 0;

int on_notify(uint32_t, void *data, uint32_t len, void *)
{
    // 65516 is the 65520-byte payload limit less the four bytes of the event id.
    check(len <= 65516);
    // The volatile read of the last byte cannot be optimised away, so a sanitizer sees a length
    // that runs past the reply area.
    volatile const uint8_t *p = static_cast<const uint8_t *>(data);
    if (len)
        (void)p[len - 1];
    g_notified++;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        KZ_LOG()->ActivePrint2Console(KZ_FALSE);
        KZ_LOG()->SetLevel(0);
        kz_clock_set_speed(1e6); // the exchange's pauses and retry windows pass at once
        return true;
    }();
    (void)once;
    Reader in{data, size};
    FakeDrv drv;
    drv.in = &in;
    // Declared after drv and so destroyed before it, as the dispatcher is given a pointer to the
    // driver.
    std::unique_ptr<CBaseCmd> obj(new CBaseCmd());
    obj->RegNotifyCallback(on_notify, nullptr);
    CDispatch &d = obj->m_dispatch;
    d.SetObserver(obj.get());
    check(d.SetDrvObj(&drv, CHANNEL_SDIO_MASTER));
    std::unique_ptr<_DISPATCH_PACKAGE_T> p(new _DISPATCH_PACKAGE_T);
    CProtoPkg pkg;
    pkg.Init();
    int steps = 0;
    // The cap bounds the time one input can take.
    while (in.n && steps++ < 16) {
        uint8_t kind = in.byte();
        // State 4 is the one in which an exchange may be refused; see the KZ_CHANNEL_ERR_STATE
        // case.
        KZ_CHANNEL_STATE()->SetState(kind & 0x80 ? 4 : 2);
        uint8_t cmd = kind & 1 ? in.byte() : 0;
        uint8_t sub = kind & 2 ? 2 : in.byte();
        const uint8_t *at;
        // With bit 2 set the request can reach 255 * 300 = 76500 bytes, input permitting;
        // otherwise it stays within 255.
        size_t k = in.take(size_t(in.byte()) * (kind & 4 ? 300u : 1u), &at);
        pkg.MakePackage(cmd, sub, at, uint32_t(k), p->request, kzch::kNextSequence);
        uint32_t r = d.SendAndRecv(p.get());
        switch (r) {
        case 0:
            check(CProtoPkg::CheckPackage(p->request, p->reply));
            // As an answered fetch.
            obj->OnDispatch(DISPATCH_FETCH, p.get(), 0, 0);
            break;
        case KZ_CHANNEL_ERR_STATE:
            // A refusal needs state 4 and a command other than 0/0, so 0/0 must get through in
            // either state.
            check(kind & 0x80 && (cmd != 0 || sub != 0));
            break;
        case KZ_CHANNEL_ERR_IO:
        case KZ_CHANNEL_ERR_READ_WAIT:
        case KZ_CHANNEL_ERR_BAD_REPLY:
            break;
        default:
            // A result code not listed above counts as a failure.
            check(false);
        }
        // A completion for the request area: taken only with its sequence.
        uint32_t seq = kzch::GetU32(p->request + 4);
        // Marked in use by hand, so that the check below proves OnDispatch releases the package,
        // whether or not the sequence matches.
        p->inUse.store(1);
        obj->OnDispatch(DISPATCH_REQUEST, p.get(), r, seq + (kind & 8 ? 1 : 0));
        check(p->inUse.load() == 0);
        // With bit 3 set the completion carries seq + 1 and must not count as the reply; with it
        // clear the sequence matches and m_bReplied must be set.
        check(obj->m_bReplied == !(kind & 8));
        // Cleared so that the next step's check cannot pass on this step's result.
        obj->m_bReplied = false;
    }
    // The channel state outlives this call, so a state 4 left behind would change how the next
    // input runs.
    KZ_CHANNEL_STATE()->SetState(2);
    return 0;
}
