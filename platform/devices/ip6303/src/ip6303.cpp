// The simulated IP6303 PMU: nine requests on one 32-bit value each, answered
// from the board state (kz_board.h):
//   pmu.present=1    0: the node cannot be opened
//   pmu.dcin=1  pmu.acc=1  pmu.type=1  pmu.voltage_mv=3900  pmu.charge_ma=500
//   pmu.ntc=25  pmu.pwrkey=0
//   pmu.fail=        request numbers (e.g. "0x40044D35,0x80044D88") that fail with EIO
// The charge-current and capacity settings are stored back as pmu.charge_set
// and pmu.cap. While the driver's ACC simulation file
// "/sys/class/power_supply/battery/subsystem/battery/device/ip6303/TEST"
// holds 567 the ACC request answers 1. Every request is recorded in the
// command log as "ip6303: <request> <value>".
#include "kz_board.h"
#include "kz_root.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kNode[] = "/dev/ip_6303";
const char kAccTest[] = "/sys/class/power_supply/battery/subsystem/battery/device/ip6303/TEST";

bool failing(unsigned long req)
{
    char list[256] = {0};
    if (kz_board_get("pmu.fail", list, sizeof list) != 0)
        return false;
    for (char *p = list; *p;) {
        char *end = nullptr;
        unsigned long v = strtoul(p, &end, 0);
        if (end == p) {
            p++;
            continue;
        }
        if ((uint32_t)v == (uint32_t)req)
            return true;
        p = end;
    }
    return false;
}

bool accSimulated()
{
    FILE *f = fopen(kz::path(kAccTest).c_str(), "re");
    if (!f)
        return false;
    char buf[32] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    return atoi(buf) == 567;
}

int devOpen(void *, int, int)
{
    if (kz_board_get_int("pmu.present", 1) == 0) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int devClose(void *, int) { return 0; }

int devIoctl(void *, int, unsigned long req, void *arg)
{
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    int32_t *v = static_cast<int32_t *>(arg);
    uint32_t r = (uint32_t)req;
    if (failing(req)) {
        kz_record("ip6303: 0x%08" PRIx32 " EIO", r);
        errno = EIO;
        return -1;
    }
    switch (r) {
    case 0x80044D89u:
        *v = (int32_t)kz_board_get_int("pmu.dcin", 1);
        break;
    case 0x80044D88u:
        *v = accSimulated() ? 1 : (int32_t)kz_board_get_int("pmu.acc", 1);
        break;
    case 0x40044D52u:
        *v = (int32_t)kz_board_get_int("pmu.type", 1);
        break;
    case 0x40044D35u:
        *v = (int32_t)kz_board_get_int("pmu.voltage_mv", 3900);
        break;
    case 0x80044D34u:
        kz_board_set_int("pmu.charge_set", *v);
        break;
    case 0x40044D36u:
        *v = (int32_t)kz_board_get_int("pmu.charge_ma", 500);
        break;
    case 0x40044D51u:
        *v = (int32_t)kz_board_get_int("pmu.ntc", 25);
        break;
    case 0x40044D87u:
        kz_board_set_int("pmu.cap", *v);
        break;
    case 0x80044D94u:
        *v = (int32_t)kz_board_get_int("pmu.pwrkey", 0);
        break;
    default:
        kz_record("ip6303: 0x%08" PRIx32 " unknown", r);
        errno = ENOTTY;
        return -1;
    }
    kz_record("ip6303: 0x%08" PRIx32 " %" PRId32, r, *v);
    return 0;
}

const kz_sim_dev_ops kOps = {devOpen, devClose, nullptr, nullptr, devIoctl, nullptr, nullptr, nullptr};

__attribute__((constructor)) void autoRegister() { kz_dev_register(kNode, &kOps, nullptr); }

} // namespace
