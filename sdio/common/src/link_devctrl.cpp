// Companion-chip device control (see kz_link_devctrl.h).
#include "kz_link_devctrl.h"

#include "kz_root.h"

#include <fcntl.h>

namespace {

// Runs the chip through its power, clock and reset sequences. Each sequence switches lines with
// IoCtl calls, sleeps between steps, has the MMC host rescan through an attribute write, and ends
// by polling until the chip is seen as present or gone. The first failing step ends a sequence
// with its own code, and the steps already done are not undone, so after an error the lines may be
// left halfway.
void sleep_ms(unsigned ms)
{
    kz_clock_sleep_us(uint64_t(ms) * 1000);
}

#if KZ_LINK_CHANNEL
// At this interval a 2,000 ms wait makes about 40 checks; the downloader's 1 ms notices a change
// sooner at the price of many more calls.
const unsigned kPresencePollMs = 50;
#else
const unsigned kPresencePollMs = 1;
#endif

} // namespace

// Returns from the enclosing method, so it fits only methods with a KZ_DEVCTRL_RESULT and must
// stand before the first use of m_pDrv.
#define KZ_DEVCTRL_NEED_DRV()                                                                                  \
    do {                                                                                                       \
        if (!m_pDrv) {                                                                                         \
            KZ_LOG()->LogRawStrA(1, "device is not open!");                                                    \
            return DEVCTRL_ERR_NO_DRIVER;                                                                      \
        }                                                                                                      \
    } while (0)

// Holds the result in r_ so that the expression, which acts on the hardware, runs once.
#define KZ_DEVCTRL_TRY(expr)                                                                                   \
    do {                                                                                                       \
        KZ_DEVCTRL_RESULT r_ = (expr);                                                                         \
        if (r_ != DEVCTRL_OK)                                                                                  \
            return r_;                                                                                         \
    } while (0)

// One logged control operation: its failure gives `code`.
KZ_DEVCTRL_RESULT CDevCtrl::Line(const char *msg, unsigned op, unsigned value, KZ_DEVCTRL_RESULT code)
{
    KZ_LOG()->LogRawStrA(3, msg);
    // IoCtl takes a pointer, so it gets a local copy of the value; whatever it stores there is
    // dropped. Only a negative return is a failure.
    unsigned word = value;
    return m_pDrv->IoCtl(op, &word) < 0 ? code : DEVCTRL_OK;
}

// Raw bytes to an attribute opened write-only for this use (write results
// are not looked at).
KZ_DEVCTRL_RESULT CDevCtrl::WriteAttr(const char *path, const uint8_t *bytes, unsigned n)
{
    int fd = kz_dev_open(path, O_WRONLY);
    if (fd < 0) {
        KZ_LOG()->LogFmtStrA(1, "open %s fail", path);
        return DEVCTRL_ERR_ATTR;
    }
    // Each byte goes out in a write call of its own, so a two-byte command reaches the attribute
    // as two writes, in order.
    for (unsigned i = 0; i < n; i++)
        (void)kz_dev_write(fd, &bytes[i], 1);
    kz_dev_close(fd);
    return DEVCTRL_OK;
}

// Polls the presence state until it matches `plugged` or `ms` milliseconds have passed. A failing
// query ends the wait at once with DEVCTRL_ERR_PRESENCE, distinct from the timeout code.
KZ_DEVCTRL_RESULT CDevCtrl::CheckDevice(KZ_BOOL plugged, unsigned ms)
{
    KZ_DEVCTRL_NEED_DRV();
    CKzLog *log = KZ_LOG();
    unsigned want = plugged ? 1 : 0;
    const char *what = plugged ? "plugin" : "removed";
    uint64_t start = kz_clock_ms();
    unsigned status;
    bool timedOut = false;
    for (;;) {
        // Preset to the opposite of the wanted state, so a query that succeeds without storing
        // anything cannot pass for a match.
        status = want ? 0 : 1;
        if (m_pDrv->IoCtl(SDIO_OP_SDIO_CHECK, &status) < 0)
            return DEVCTRL_ERR_PRESENCE;
        if (status == want)
            break;
        // Tested after the query, so even ms = 0 gets one check, and a match on the last query
        // wins over the timeout.
        if (kz_clock_ms() - start >= ms) {
            timedOut = true;
            break;
        }
        sleep_ms(kPresencePollMs);
    }
    if (!timedOut)
        log->LogFmtStrA(3, "device is %s.", what);
    if (status == want)
        return DEVCTRL_OK;
    log->LogFmtStrA(1, "Check device %s timeout.", what);
    return DEVCTRL_ERR_PRESENCE_TIMEOUT;
}

#if KZ_LINK_CHANNEL

KZ_DEVCTRL_RESULT CDevCtrl::ScanDevice()
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_LOG()->LogRawStrA(3, "Scan Device");
    static const uint8_t rescan[] = {1};
    KZ_DEVCTRL_TRY(WriteAttr(KZ_MMC_RESCAN_ATTR, rescan, 1));
    // Leaves a pause before the caller goes on, in most sequences straight to a presence check.
    sleep_ms(5);
    return DEVCTRL_OK;
}

// Takes the lines down in the reverse of PowerOn's order: reset low, clock off, power off. A
// timeout from the last check means the chip was still seen, although all three lines have been
// switched.
KZ_DEVCTRL_RESULT CDevCtrl::PowerOff()
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_DEVCTRL_TRY(Line("pull system reset pin to low", SDIO_OP_RESET_ISP, 0, DEVCTRL_ERR_RESET));
    sleep_ms(10);
    KZ_DEVCTRL_TRY(Line("clk off", SDIO_OP_CLK19M2, 0, DEVCTRL_ERR_CLOCK));
    sleep_ms(5);
    KZ_DEVCTRL_TRY(Line("power off", SDIO_OP_POWER_EN, 0, DEVCTRL_ERR_POWER));
    KZ_DEVCTRL_TRY(ScanDevice());
    return CheckDevice(KZ_FALSE, 2000);
}

// Power and clock come first, and reset is released only after the clock has had 5 ms; the rescan
// follows so that the presence check can find the chip.
KZ_DEVCTRL_RESULT CDevCtrl::PowerOn()
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_DEVCTRL_TRY(Line("power on", SDIO_OP_POWER_EN, 1, DEVCTRL_ERR_POWER));
    KZ_DEVCTRL_TRY(Line("clk on", SDIO_OP_CLK19M2, 1, DEVCTRL_ERR_CLOCK));
    sleep_ms(5);
    KZ_DEVCTRL_TRY(Line("pull system reset pin to high", SDIO_OP_RESET_ISP, 1, DEVCTRL_ERR_RESET));
    sleep_ms(10);
    KZ_DEVCTRL_TRY(ScanDevice());
    return CheckDevice(KZ_TRUE, 2000);
}

// Leaves power and clock alone and moves only the reset line.
KZ_DEVCTRL_RESULT CDevCtrl::Reset()
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_DEVCTRL_TRY(Line("pull system reset pin to low", SDIO_OP_RESET_ISP, 0, DEVCTRL_ERR_RESET));
    sleep_ms(10);
    KZ_DEVCTRL_TRY(ScanDevice());
    // The chip must be seen as gone before reset is released; otherwise the final check could be
    // met by the presence from before the reset.
    KZ_DEVCTRL_TRY(CheckDevice(KZ_FALSE, 2000));
    KZ_DEVCTRL_TRY(Line("pull system reset pin to high", SDIO_OP_RESET_ISP, 1, DEVCTRL_ERR_RESET));
    sleep_ms(10);
    KZ_DEVCTRL_TRY(ScanDevice());
    return CheckDevice(KZ_TRUE, 2000);
}

// Switches clock and power off and on again, then goes through the same low, gone, high, present
// steps as Reset.
KZ_DEVCTRL_RESULT CDevCtrl::PowerCycle()
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_DEVCTRL_TRY(Line("clk off", SDIO_OP_CLK19M2, 0, DEVCTRL_ERR_CLOCK));
    sleep_ms(5);
    KZ_DEVCTRL_TRY(Line("power off", SDIO_OP_POWER_EN, 0, DEVCTRL_ERR_POWER));
    KZ_DEVCTRL_TRY(Line("power on", SDIO_OP_POWER_EN, 1, DEVCTRL_ERR_POWER));
    KZ_DEVCTRL_TRY(Line("clk on", SDIO_OP_CLK19M2, 1, DEVCTRL_ERR_CLOCK));
    sleep_ms(5);
    KZ_DEVCTRL_TRY(Line("pull system reset pin to low", SDIO_OP_RESET_ISP, 0, DEVCTRL_ERR_RESET));
    sleep_ms(10);
    KZ_DEVCTRL_TRY(ScanDevice());
    KZ_DEVCTRL_TRY(CheckDevice(KZ_FALSE, 2000));
    KZ_DEVCTRL_TRY(Line("pull system reset pin to high", SDIO_OP_RESET_ISP, 1, DEVCTRL_ERR_RESET));
    sleep_ms(10);
    KZ_DEVCTRL_TRY(ScanDevice());
    return CheckDevice(KZ_TRUE, 2000);
}

// Writes to the attribute and not through the driver, yet still needs m_pDrv to be set.
KZ_DEVCTRL_RESULT CDevCtrl::WakeUp()
{
    KZ_DEVCTRL_NEED_DRV();
    static const uint8_t wake[] = {1};
    return WriteAttr(KZ_WAKEUP_ATTR, wake, 1);
}

#else

// Sends two bytes, a 3 for on or a 2 for off, each followed by a 1. Unlike the channel variant it
// does not sleep afterwards.
KZ_DEVCTRL_RESULT CDevCtrl::ScanDevice(KZ_BOOL on)
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_LOG()->LogFmtStrA(3, "Scan Device: %d", int(on));
    const uint8_t bytes[] = {uint8_t(on ? 3 : 2), 1};
    return WriteAttr(KZ_MMC_RESCAN_ATTR, bytes, 2);
}

// Goes to the same attribute as ScanDevice, with 4 for on and 5 for off; the SDIO_OP_CLK19M2 line
// is switched separately through the driver.
KZ_DEVCTRL_RESULT CDevCtrl::SdioClkOnOff(KZ_BOOL on)
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_LOG()->LogRawStrA(3, on ? "sdio clk on" : "sdio clk off");
    const uint8_t byte[] = {uint8_t(on ? 4 : 5)};
    return WriteAttr(KZ_MMC_RESCAN_ATTR, byte, 1);
}

KZ_DEVCTRL_RESULT CDevCtrl::PowerOff()
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_DEVCTRL_TRY(Line("pull system reset pin to low", SDIO_OP_RESET_ISP, 0, DEVCTRL_ERR_RESET));
    sleep_ms(10);
    KZ_DEVCTRL_TRY(Line("clk off", SDIO_OP_CLK19M2, 0, DEVCTRL_ERR_CLOCK));
    sleep_ms(5);
    KZ_DEVCTRL_TRY(Line("power off", SDIO_OP_POWER_EN, 0, DEVCTRL_ERR_POWER));
    // Scans with the off form, matching the absence that the next check waits for.
    KZ_DEVCTRL_TRY(ScanDevice(KZ_FALSE));
    return CheckDevice(KZ_FALSE, 2000);
}

KZ_DEVCTRL_RESULT CDevCtrl::PowerOn()
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_DEVCTRL_TRY(Line("power on", SDIO_OP_POWER_EN, 1, DEVCTRL_ERR_POWER));
    KZ_DEVCTRL_TRY(Line("clk on", SDIO_OP_CLK19M2, 1, DEVCTRL_ERR_CLOCK));
    sleep_ms(5);
    KZ_DEVCTRL_TRY(Line("pull system reset pin to high", SDIO_OP_RESET_ISP, 1, DEVCTRL_ERR_RESET));
    // The clock is switched on and off again through the attribute before the scan, and a failure
    // of either write keeps the scan from running.
    KZ_DEVCTRL_TRY(SdioClkOnOff(KZ_TRUE));
    KZ_DEVCTRL_TRY(SdioClkOnOff(KZ_FALSE));
    KZ_DEVCTRL_TRY(ScanDevice(KZ_TRUE));
    return CheckDevice(KZ_TRUE, 2000);
}

// Stops the CLK19M2 clock as well while reset is low, which the channel variant does not, and
// leaves power on throughout.
KZ_DEVCTRL_RESULT CDevCtrl::Reset()
{
    KZ_DEVCTRL_NEED_DRV();
    KZ_DEVCTRL_TRY(Line("pull system reset pin to low", SDIO_OP_RESET_ISP, 0, DEVCTRL_ERR_RESET));
    sleep_ms(10);
    KZ_DEVCTRL_TRY(Line("clk off", SDIO_OP_CLK19M2, 0, DEVCTRL_ERR_CLOCK));
    sleep_ms(5);
    KZ_DEVCTRL_TRY(ScanDevice(KZ_FALSE));
    KZ_DEVCTRL_TRY(CheckDevice(KZ_FALSE, 2000));
    // Reached only once the chip was seen as gone; from here the steps are PowerOn's without the
    // power line.
    KZ_DEVCTRL_TRY(Line("clk on", SDIO_OP_CLK19M2, 1, DEVCTRL_ERR_CLOCK));
    sleep_ms(5);
    KZ_DEVCTRL_TRY(Line("pull system reset pin to high", SDIO_OP_RESET_ISP, 1, DEVCTRL_ERR_RESET));
    KZ_DEVCTRL_TRY(SdioClkOnOff(KZ_TRUE));
    KZ_DEVCTRL_TRY(SdioClkOnOff(KZ_FALSE));
    KZ_DEVCTRL_TRY(ScanDevice(KZ_TRUE));
    return CheckDevice(KZ_TRUE, 2000);
}

#endif
