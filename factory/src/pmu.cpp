// The IP6303 power-management chip through its driver's device node.
#include "internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Puts requests to the power driver through one device file, opened on first use and then kept.
// Each request method makes sure the device is open, passes one int32_t through kz_dev_ioctl and
// returns the result. Failures share the range of real answers: with the device not open, the DC
// and ACC checks return 1 and the other requests 0, and a refused request returns 0. A failed open
// is tried again on the next call.
#define PMU_LOG(fmt, ...) FT_LOG_TAG("otvpmu", fmt, ##__VA_ARGS__)

namespace {

int g_pmuFd = -1; // opened on first use, by the factory task only

void pmuOpen()
{
    if (g_pmuFd >= 0)
        return;
    std::string node = kz::path(OTV_PMU_DEV);
    // A missing node only prints a message; the open below decides, and when it fails g_pmuFd
    // stays -1.
    if (access(node.c_str(), F_OK) != 0)
        printf("%s not exist\n", OTV_PMU_DEV);
    int fd = kz_dev_open(OTV_PMU_DEV, O_RDWR);
    if (fd < 0) {
        printf("open [%s] failed\n", OTV_PMU_DEV);
        return;
    }
    g_pmuFd = fd;
}

const char kNotOpen[] = "pmu not initialized, please initialized first";

// Opens if needed; false (with the text on standard output) when the device
// is still not open.
bool ready()
{
    pmuOpen();
    if (g_pmuFd >= 0)
        return true;
    printf("%s\n", kNotOpen);
    return false;
}

// The device must already be open. The same variable carries the argument in and the answer out,
// and 0 means success.
int request(unsigned long req, int32_t *value) { return kz_dev_ioctl(g_pmuFd, req, value); }

} // namespace

extern "C" {

int Otv_Pmu_IsDcIn(void)
{
    pmuOpen();
    if (g_pmuFd < 0) {
        PMU_LOG("%s", kNotOpen);
        return 1;
    }
    int32_t v = 0;
    if (request(OTV_PMU_IOC_DCIN, &v) != 0) {
        PMU_LOG("failed");
        return 0;
    }
    PMU_LOG("ret %d", v);
    return v;
}

int Otv_Pmu_IsAccOn(void)
{
    if (!ready())
        return 1;
    int32_t v = 0;
    if (request(OTV_PMU_IOC_ACC, &v) != 0) {
        printf("failed\n");
        return 0;
    }
    return v;
}

int Otv_Pmu_GetType(void)
{
    if (!ready())
        return 0;
    int32_t v = 0;
    if (request(OTV_PMU_IOC_TYPE, &v) != 0) {
        printf("failed\n");
        return 0;
    }
    // Callers get 0 or 1, whatever nonzero number the driver gives.
    return v != 0 ? 1 : 0;
}

// The argument is ignored. The 0 of a failure can never exceed the unsigned lower limit in
// OtvFactoryBattTest, so it does not pass there.
int Otv_Pmu_GetVoltage(int)
{
    if (!ready())
        return 0;
    int32_t v = 0;
    if (request(OTV_PMU_IOC_VOLTAGE, &v) != 0) {
        printf("Otv_Pmu_GetVoltage failed %s\n", strerror(errno));
        return 0;
    }
    printf("%d mv\n", v);
    return v;
}

// A failure returns 0, so after asking for 0 the result cannot show whether the request worked.
int Otv_Pmu_SetChargeCurrent(int ma)
{
    pmuOpen();
    if (g_pmuFd < 0) {
        PMU_LOG("%s", kNotOpen);
        return 0;
    }
    int32_t v = ma;
    if (request(OTV_PMU_IOC_SET_CHARGE, &v) != 0) {
        PMU_LOG("failed");
        return 0;
    }
    PMU_LOG("%d mA", v);
    return v;
}

uint32_t Otv_Pmu_GetChargeCurrent(void)
{
    if (!ready())
        return 0;
    int32_t v = 0;
    if (request(OTV_PMU_IOC_GET_CHARGE, &v) != 0) {
        printf("Otv_Pmu_GetChargeCurrent failed %s\n", strerror(errno));
        return 0;
    }
    printf("%d mA\n", v);
    return (uint32_t)v;
}

int Otv_Pmu_GetNtcTemperature(void)
{
    if (!ready())
        return 0;
    int32_t v = 0;
    if (request(OTV_PMU_IOC_NTC, &v) != 0) {
        printf("Otv_Pmu_GetNtcTemperature failed %s\n", strerror(errno));
        return 0;
    }
    printf("%d du\n", v);
    return v;
}

int Otv_Pmu_SetCap(void)
{
    if (!ready())
        return 0;
    int32_t v = 250;
    if (request(OTV_PMU_IOC_SET_CAP, &v) != 0) {
        PMU_LOG("failed");
        return 0;
    }
    printf(":%d mA\n", v);
    return v;
}

int Otv_Pmu_IsPowerKeyPressed(void)
{
    if (!ready())
        return 0;
    int32_t v = 0;
    if (request(OTV_PMU_IOC_PWRKEY, &v) != 0) {
        printf("failed\n");
        return 0;
    }
    printf("pwrkey:%s\n", v ? "DOWN" : "UP");
    return v;
}

int Otv_Pmu_GetBootRes(void) { return 0; }
int Otv_Pmu_SetPowerOffTimeOut(void) { return 0; }

// Returns what the command runner gives back; the device itself need not be open.
int Otv_Setsimulate_acc(int on)
{
    return kzfactory::runWithPath(on ? "echo 567 > %s" : "echo 0 > %s", OTV_PMU_ACC_TEST_FILE);
}

} // extern "C"
