// The slave's package handling over a sequence of transfers cut from the
// fuzz bytes: raw bytes, and packages made with the packager from
// fuzz-chosen commands, sequences and payloads (the internal sub-commands
// most of the time), with notifications and answers from the message
// callback in between. A fake driver records every reply. Each reply is one
// zero byte or a valid package carrying the request's sequence in a
// transfer of the right length, and the slave's buffers stay consistent.
#include "channel_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    size_t take(size_t want, const uint8_t **at)
    {
        size_t k = want < n ? want : n;
        *at = p;
        p += k;
        n -= k;
        return k;
    }
};

struct FakeDrv : IDrv {
    std::vector<std::vector<uint8_t>> writes;
    unsigned notifies = 0;
    void SetObserver(IDrvObserver *) override {}
    int Open(const CHANNEL_ATTRIBUTE_T &) override { return 0; }
    int Close() override { return 0; }
    int Write(uint8_t *buf, unsigned len, unsigned) override
    {
        writes.emplace_back(buf, buf + len);
        return int(len);
    }
    int Read(uint8_t *, unsigned, unsigned) override { return -1; }
    int IoCtl(unsigned op, unsigned *) override
    {
        if (op == SDIO_OP_GPIO_SET)
            notifies++;
        return 0;
    }
    int SetProperty(unsigned, unsigned, void *) override { return -1; }
    int GetProperty(unsigned, unsigned, void *) override { return -1; }
    void Listening() override {}
};

struct Ctx {
    CBaseCmd *obj;
    Reader *in;
    unsigned answered = 0;
};

int on_command(uint8_t cmd, uint8_t sub, void *data, uint32_t len, void *user)
{
    Ctx *c = static_cast<Ctx *>(user);
    uint8_t how = c->in->byte();
    if (how & 1) {
        uint32_t n = how & 2 ? len : len / 2;
        c->obj->Send(cmd, sub, data, n, 0);
        c->answered++;
    }
    return 0;
}

#define check(ok)                                                                                              \
    do {                                                                                                       \
        if (!(ok)) {                                                                                           \
            fprintf(stderr, "check failed: %s (line %d)\n", #ok, __LINE__);                                    \
            abort();                                                                                           \
        }                                                                                                      \
    } while (0)

const uint8_t kSubs[] = {0x00, 0x02, 0x05, 0x06, 0x07, 0x08, 0x08, 0x06, 0x01, 0x33, 0xA0};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        KZ_LOG()->ActivePrint2Console(KZ_FALSE);
        KZ_LOG()->SetLevel(0);
        // Announced sizes from 1 MiB on cannot be had.
        kzch::SetAllocLimitForTest(1u << 20);
        return true;
    }();
    (void)once;
    Reader in{data, size};
    std::unique_ptr<CBaseCmd> obj(new CBaseCmd());
    FakeDrv drv;
    obj->m_pDrv = &drv;
    obj->m_bDevOpen = 1;
    obj->m_role = CHANNEL_SDIO_SLAVE;
    obj->InitEventPool();
    Ctx ctx{obj.get(), &in};
    obj->RegMsgCallback(on_command, &ctx);
    std::vector<uint8_t> transfer(65536);
    CProtoPkg pkg;
    pkg.Init();
    uint32_t seq = in.byte();
    int steps = 0;
    while (in.n && steps++ < 64) {
        uint8_t kind = in.byte();
        size_t tlen = 0;
        if (kind % 5 == 0) {
            // Raw bytes.
            const uint8_t *at;
            size_t want = size_t(in.byte()) << 4 | (in.byte() & 15);
            tlen = in.take(want, &at);
            memcpy(transfer.data(), at, tlen);
        } else if (kind % 5 == 4) {
            // A notification from the application.
            uint32_t event = in.word();
            const uint8_t *at;
            size_t k = in.take(in.byte() * 3u, &at);
            obj->ProcNotify(event, k ? at : nullptr, uint32_t(k));
            continue;
        } else {
            uint8_t cmd = kind & 0x80 ? in.byte() : 0;
            uint8_t sub = kSubs[in.byte() % sizeof kSubs];
            // Mostly rising sequences, sometimes a repeat or an older one.
            uint8_t step = in.byte();
            seq = step & 0x80 ? seq - (step & 3) : seq + (step & 7);
            std::vector<uint8_t> payload;
            if (sub == 0x05 || sub == 0x08) {
                uint32_t v = in.word() % (sub == 0x05 ? 70000u : 140000u);
                payload = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
                if (kind & 0x40)
                    payload.pop_back();
            } else {
                const uint8_t *at;
                size_t want = size_t(in.byte()) * (kind & 0x20 ? 257u : 1u);
                size_t k = in.take(want, &at);
                payload.assign(at, at + k);
            }
            pkg.MakePackage(cmd, sub, payload.data(), uint32_t(payload.size()), transfer.data(), seq);
            tlen = 16 + payload.size();
            uint8_t tamper = in.byte();
            if (tamper & 0x10 && tlen > 0)
                tlen -= 1 + tamper % tlen; // cut short
            else if (tamper & 0x20)
                transfer[tamper % tlen] ^= uint8_t(1 + (tamper >> 6));
            else if (tamper & 0x40 && tlen + (tamper & 15) <= transfer.size())
                tlen += tamper & 15; // trailing bytes
        }
        size_t before = drv.writes.size();
        uint32_t allowed = 1;
        const _PROTO_PACKAGE_T req = kzch::ReadHead(transfer.data());
        int r = obj->OnDataProc(transfer.data(), unsigned(tlen), &allowed);
        // Every reply: one zero byte, or a valid package with the request's
        // sequence in a transfer of its rounded length.
        for (size_t i = before; i < drv.writes.size(); i++) {
            const std::vector<uint8_t> &w = drv.writes[i];
            if (w.size() == 1) {
                check(w[0] == 0);
                continue;
            }
            check(w.size() >= 16 && w.size() <= 65536);
            check(CProtoPkg::CheckPackage(nullptr, w.data()));
            const _PROTO_PACKAGE_T h = kzch::ReadHead(w.data());
            check(h.sequence == req.sequence);
            check(w.size() == kzch::TransferLength(h.length));
        }
        check(drv.writes.size() - before <= 2);
        // The buffers stay consistent.
        check(obj->m_recvBuf.position <= obj->m_recvBuf.size);
        check(obj->m_recvBuf.size == 0 || obj->m_recvBuf.data);
        check(obj->m_answer.position <= obj->m_answer.size);
        if (obj->m_pLastPiece) {
            check(obj->m_pLastPiece >= obj->m_answer.data &&
                  obj->m_pLastPiece + obj->m_lastPieceLen <= obj->m_answer.data + obj->m_answer.size);
        } else {
            check(obj->m_lastPieceLen == 0);
        }
        if (r == -1)
            break;
    }
    obj->FreeEventPool();
    obj->m_pDrv = nullptr;
    return 0;
}
