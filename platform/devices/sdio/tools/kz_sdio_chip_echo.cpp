// kz_sdio_chip_echo [BLOCKS]: a companion-chip program on the SDIO
// simulator. Listens on "<root>/.host/sdio.sock" (KZ_ROOT), prints
// "listening" once it does, and answers every block from the host with the
// same bytes, the first one inverted (asking for the function interrupt on
// the reply and after each read of it), until BLOCKS blocks were answered
// (0: for ever) or it is stopped.
#include "kz_sdio_sim.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
volatile sig_atomic_t g_stop = 0;
void on_signal(int)
{
    g_stop = 1;
}
} // namespace

int main(int argc, char **argv)
{
    long limit = argc > 1 ? strtol(argv[1], nullptr, 0) : 0;
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    kz_sdio_chip *chip = kz_sdio_chip_listen();
    if (!chip)
        return 1;
    printf("listening\n");
    fflush(stdout);
    std::vector<uint8_t> buf(1 << 20);
    long answered = 0;
    while (!g_stop && (limit == 0 || answered < limit)) {
        ssize_t n = kz_sdio_chip_read(chip, buf.data(), buf.size(), 100);
        if (n < 0)
            continue;
        if (n > 0)
            buf[0] ^= 0xff;
        kz_sdio_chip_reply(chip, buf.data(), size_t(n), KZ_SDIO_CHIP_IRQ_ON_REPLY | KZ_SDIO_CHIP_IRQ_ON_READ);
        answered++;
        printf("answered %zd bytes\n", n);
        fflush(stdout);
    }
    kz_sdio_chip_close(chip);
    return 0;
}
