// The command layer over a device whose reads hand out fuzz bytes: each
// read takes a length byte and returns that many bytes at most (short reads
// included), writes take everything or, when the input says so, less. Any
// length field, magic, checksum and command reach CBMDrv::CheckPackage and
// the commands behind it; nothing is read past a frame, and a dump's size
// comes only from a 4-byte answer.
#define KZ_LINK_CHANNEL 0 // the downloader's variant of the link layer
#include "bm_config.h"
#include "bm_drv.h"
#include "kz_link_log.h"
#include "kz_root.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t *p;
    size_t n;
    int byte() // -1 when used up
    {
        if (!n)
            return -1;
        n--;
        return *p++;
    }
};

class FuzzDrv : public IDrv {
public:
    explicit FuzzDrv(Input *in) : in_(in) {}
    void SetObserver(IDrvObserver *) override {}
    int Open(const CHANNEL_ATTRIBUTE_T &) override { return 0; }
    int Close() override { return 0; }
    int Write(uint8_t *buf, unsigned len, unsigned) override
    {
        int b = in_->byte();
        return b >= 0 && b < 8 ? int(len / 2) : int(len);
    }
    int Read(uint8_t *buf, unsigned len, unsigned) override
    {
        int l = in_->byte();
        if (l < 0)
            return -1;
        unsigned want = unsigned(l) == 255 ? len : unsigned(l) % 80;
        unsigned n = want < len ? want : len;
        if (n > in_->n)
            n = unsigned(in_->n);
        memcpy(buf, in_->p, n);
        in_->p += n;
        in_->n -= n;
        return int(n);
    }
    int IoCtl(unsigned, unsigned *) override { return 0; }
    int SetProperty(unsigned, unsigned, void *) override { return -1; }
    int GetProperty(unsigned, unsigned, void *) override { return -1; }
    void Listening() override {}

private:
    Input *in_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        KZ_LOG()->ActivePrint2Console(KZ_FALSE);
        KZ_LOG()->Open("/dev/null", "w", 6);
        kz_clock_set_speed(1e6); // the handshake's sleeps and time-out pass at once
        return true;
    }();
    (void)once;
    if (size < 2)
        return 0;
    Input in{data + 1, size - 1};
    CBMDrv drv;
    drv.m_pDrv = new FuzzDrv(&in);
    BM_CONFIG()->SetDataSum(data[0] & 1);
    std::vector<uint8_t> buf(65536 + 1024);
    for (int step = 0; step < 16; step++) {
        int op = in.byte();
        if (op < 0)
            break;
        bool ok = false;
        uint32_t dumpSize = 0xFFFFFFFF;
        switch (op % 12) {
        case 0:
            ok = drv.Handshake(uint32_t(op >> 4));
            break;
        case 1:
            ok = drv.UpgradeFreq(1000);
            break;
        case 2:
            ok = drv.Connect(1000);
            break;
        case 3:
            ok = drv.Reset(0x40000000, 1000);
            break;
        case 4:
            ok = drv.StartData(0x80000000, uint64_t(op) * 77, 0, 1000, op & 16 ? KZ_TRUE : KZ_FALSE);
            break;
        case 5: {
            uint32_t len = uint32_t(op) * 301 % 65536 + 1;
            ok = drv.MidstData(buf.data(), len, 1000, 0);
            break;
        }
        case 6:
            ok = drv.EndData(1000);
            break;
        case 7:
            ok = drv.Execute(1000);
            break;
        case 8:
            ok = drv.StartDump(uint32_t(op & 3), dumpSize, 1000);
            if (ok && BmGet16(drv.m_frame + 4) != 4)
                abort(); // a size only from a 4-byte answer
            if (!ok && dumpSize != 0)
                abort();
            break;
        case 9:
            ok = drv.MidstDump(buf.data(), 1024, 1000);
            break;
        case 10:
            ok = drv.EndDump(1000);
            break;
        default: {
            uint8_t frame[64] = {};
            for (int i = 0; i < 64; i++) {
                int b = in.byte();
                frame[i] = uint8_t(b < 0 ? 0 : b);
            }
            ok = drv.CheckPackage(frame, uint16_t(op >> 4));
            if (ok && (BmGet32(frame) != BM_PKG_MAGIC || BmGet16(frame + 4) > BM_PKG_MAX_PAYLOAD))
                abort();
            break;
        }
        }
        if (!ok && drv.GetResult() == 0 && op % 12 != 8 && op % 12 != 0)
            abort(); // a failed exchange leaves its code (a bad dump length leaves 0)
    }
    return 0;
}
