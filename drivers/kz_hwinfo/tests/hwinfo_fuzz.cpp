// Requests and user pointers from the fuzz bytes through "/dev/kelzo_adc",
// the fault list included: no crash, no overrun, and the channel selection
// behaves (a read resets it; a failed or unknown request keeps it).
#include "kz_board_regs.h"
#include "kz_hwinfo.h"
#include "kz_hwinfo_ioctl.h"
#include "kz_osal_user.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

struct platform_device g_pdev;
int g_fd = -1;

void start()
{
    g_pdev.name = "hwinfo";
    g_pdev.id = -1;
    g_pdev.dev.init_name = "hwinfo";
    kz_osal_user_add_device(&g_pdev, "kz_hwinfo");
    for (uint32_t ch = 0; ch < 16; ch++)
        kz_osal_user_set_input(KZ_BOARD_IN_ADC, ch, 1000 + ch);
    if (kz_osal_user_bind(&kz_hwinfo_driver) != 1)
        abort();
    g_fd = kz_dev_open("/dev/kelzo_adc", O_RDWR);
    if (g_fd < 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_fd < 0)
        start();
    // Each step: a request choice, 4 request bytes, a pointer choice.
    alignas(8) unsigned char buf[32];
    while (size >= 6) {
        uint32_t req;
        memcpy(&req, data + 1, 4);
        switch (data[0] % 4) {
        case 0: req = KZ_ADC_IOC_SELECT; break;
        case 1: req = KZ_ADC_IOC_READ; break;
        default: break; // the raw request
        }
        void *arg = buf;
        kz_osal_user_faults_clear();
        switch (data[5] % 5) {
        case 0: break;
        case 1: kz_osal_user_fault(buf + (data[5] >> 3) % 8, 1, KZ_OSAL_USER_UNREADABLE); break;
        case 2: kz_osal_user_fault(buf + (data[5] >> 3) % 8 * 2, 1, KZ_OSAL_USER_UNWRITABLE); break;
        case 3: arg = nullptr; break;
        default: arg = reinterpret_cast<void *>(uintptr_t(data[5])); break; // below the first page
        }
        memcpy(buf, data + 1, 4);
        uint32_t chosen;
        memcpy(&chosen, buf, 4);
        int rc = kz_dev_ioctl(g_fd, req, arg);
        kz_osal_user_faults_clear();
        if (req != KZ_ADC_IOC_SELECT && req != KZ_ADC_IOC_READ && (rc != -1 || errno != EINVAL))
            abort();
        if (req == KZ_ADC_IOC_SELECT && rc == 0) {
            kz_adc_record_t rec;
            if (kz_dev_ioctl(g_fd, KZ_ADC_IOC_READ, &rec) != 0 || rec.word[0] != chosen ||
                rec.word[1] != (chosen < 16 ? 1000 + chosen : 0))
                abort();
        }
        if (req == KZ_ADC_IOC_READ) {
            kz_adc_record_t rec;
            if (kz_dev_ioctl(g_fd, KZ_ADC_IOC_READ, &rec) != 0 || rec.word[0] != 0)
                abort();
        }
        data += 6;
        size -= 6;
    }
    return 0;
}
