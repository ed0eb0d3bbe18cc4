// The user-space kz_sdio_host driven from the fuzz bytes through
// "/dev/sdio_host": request numbers and words, fault-list pointers, read and
// write counts up to 2 MiB, attribute texts, rescans, and chip events in
// between from a chip on the other end of the socket. Every result must be
// one the driver gives, counts above 1 MiB refused, and nothing may crash.
#include "kz_osal_user.h"
#include "kz_sdio_host.h"
#include "kz_sdio_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" long kz_board_get_int(const char *key, long def)
{
    return def; // no modelled transfer time
}

namespace {

int g_fd = -1;
kz_sdio_chip *g_chip = nullptr;
int g_rescan = -1;
std::vector<uint8_t> g_buf(2 * 1024 * 1024 + 16);
uint32_t g_word;
uint32_t g_bad;

void start()
{
    static char dir[] = "/tmp/kzsdfXXXXXX";
    if (!mkdtemp(dir))
        abort();
    atexit([] {
        std::error_code ec; // nothing thrown at exit
        std::filesystem::remove_all(dir, ec);
    });
    setenv("KZ_ROOT", dir, 1);
    kz_root_reload();
    kz_clock_set_speed(2000.0); // the 2 s and 5 s waits in a few ms
    g_chip = kz_sdio_chip_listen();
    g_fd = kz_dev_open(KZ_SDIO_HOST_NODE, O_RDWR);
    g_rescan = kz_dev_open("/sys/class/mmc_host/mmc1/device/kelzo_rescan", O_WRONLY);
    if (!g_chip || g_fd < 0 || g_rescan < 0)
        abort();
    kz_osal_user_fault(&g_bad, sizeof g_bad, KZ_OSAL_USER_UNREADABLE | KZ_OSAL_USER_UNWRITABLE);
}

struct Bytes {
    const uint8_t *p;
    size_t n;
    unsigned u8() { return n ? (n--, *p++) : 0; }
    unsigned u16() { return u8() | u8() << 8; }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
};

void check(bool ok, const char *what, long r)
{
    if (!ok) {
        fprintf(stderr, "%s: unexpected result %ld (errno %d)\n", what, r, errno);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_fd < 0)
        start();
    Bytes b{data, size};
    uint8_t sink[256];
    for (int step = 0; step < 32 && b.n; step++) {
        switch (b.u8() % 9) {
        case 0: { // a request
            unsigned c = b.u8();
            unsigned long req = c & 0x80 ? b.u32() : KZ_SDIO_REQ(c & 0x1f);
            unsigned pick = b.u8() % 3;
            g_word = b.u32() % 4;
            void *arg = pick == 0 ? nullptr : pick == 1 ? &g_word : &g_bad;
            errno = 0;
            int r = kz_dev_ioctl(g_fd, req, arg);
            check(r == 0 || (r == -1 && (errno == EINVAL || errno == EFAULT || errno == EIO ||
                                         errno == ETIMEDOUT || errno == ENOMEDIUM)),
                  "ioctl", r);
            break;
        }
        case 1:
        case 2: { // a write or a read of up to 2 MiB, maybe from bad memory
            bool write = b.u8() & 1;
            size_t count = size_t(b.u32() % (2 * 1024 * 1024 + 2));
            bool bad = b.u8() % 8 == 0;
            if (bad)
                kz_osal_user_fault(g_buf.data() + count / 2, 1, KZ_OSAL_USER_UNREADABLE | KZ_OSAL_USER_UNWRITABLE);
            errno = 0;
            ssize_t r = write ? kz_dev_write(g_fd, g_buf.data(), count) : kz_dev_read(g_fd, g_buf.data(), count);
            if (count > ZUROZO_XFER_MAX)
                check(r == -1 && errno == EINVAL, "over 1 MiB", long(r));
            else
                check(r == ssize_t(count) || (r == -1 && (errno == EIO || errno == EFAULT || errno == ETIMEDOUT ||
                                                          errno == ENOMEDIUM)),
                      "transfer", long(r));
            if (bad) {
                kz_osal_user_faults_clear();
                kz_osal_user_fault(&g_bad, sizeof g_bad, KZ_OSAL_USER_UNREADABLE | KZ_OSAL_USER_UNWRITABLE);
            }
            break;
        }
        case 3: { // an attribute text
            char text[12];
            size_t n = b.u8() % sizeof text;
            for (size_t i = 0; i < n; i++)
                text[i] = char(b.u8());
            const char *name = b.u8() & 1 ? "read_write_byte" : "read_write_block";
            ssize_t r = kz_sdio_sim_attr_store(name, text, n);
            check(r == ssize_t(n) || r == -EINVAL || r == -2 || r < 0, "store", long(r));
            break;
        }
        case 4: { // an attribute shown
            static char page[4096];
            ssize_t r = kz_sdio_sim_attr_show(b.u8() & 1 ? "read_write_byte" : "read_write_block", page);
            check(r <= 4096, "show", long(r));
            break;
        }
        case 5: { // chip events
            unsigned e = b.u8() % 5;
            if (e == 0)
                kz_sdio_chip_notify(g_chip);
            else if (e == 1)
                kz_sdio_chip_panic(g_chip);
            else if (e == 2)
                kz_sdio_chip_irq(g_chip, uint8_t(b.u8()));
            else
                kz_sdio_chip_reply(g_chip, data, b.n < 300 ? b.n : 300, b.u8() & 3);
            break;
        }
        case 6: { // a rescan byte
            uint8_t v = uint8_t(b.u8() % 6);
            kz_dev_write(g_rescan, &v, 1);
            break;
        }
        case 7: // the chip takes what it holds
            while (kz_sdio_chip_read(g_chip, sink, sizeof sink, 0) >= 0) {
            }
            break;
        default: { // poll
            struct pollfd p = {g_fd, POLLIN, 0};
            kz_dev_poll(&p, 1, 0);
            break;
        }
        }
    }
    return 0;
}
