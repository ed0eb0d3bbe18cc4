// kz_dma_hal's command dispatcher over the simulated engine: commands,
// list records and item arrays from the fuzz bytes (addresses in and out of
// memory, unreadable records and arrays, refused submits), engine holds and
// closes in between. Whenever no list is submitted and not yet started, the
// transfer lock is free once the engine has drained; after the closes
// nothing is left on the engine.
#include "kz_dma_hal.h"
#include "kz_osal_user.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr uint32_t kRam = 0x20000000u;
constexpr size_t kRamLen = 16 * 1024;
constexpr int kFiles = 3;
constexpr unsigned kMaxItems = 6;

struct platform_device g_pdev;
uint8_t *g_ram;
dma_hal_xfer_item *g_items;
dma_hal_xfer_list *g_list;

void setup()
{
    kz_clock_set_manual(0);
    g_ram = static_cast<uint8_t *>(kz_osal_user_alloc_low(kRamLen));
    g_items = static_cast<dma_hal_xfer_item *>(kz_osal_user_alloc_low(kMaxItems * sizeof(dma_hal_xfer_item)));
    g_list = static_cast<dma_hal_xfer_list *>(kz_osal_user_alloc_low(sizeof(dma_hal_xfer_list)));
    if (!g_ram || !g_items || !g_list || kz_osal_user_add_phys(kRam, g_ram, kRamLen) != 0)
        abort();
    kz_osal_user_set_proc_dir(1);
    g_pdev.name = "dma";
    g_pdev.id = -1;
    g_pdev.dev.init_name = "dma";
    kz_osal_user_add_device(&g_pdev, KZ_DMA_HAL_NAME);
    kz_osal_user_set_property(&g_pdev.dev, "dma-channels", 2);
    if (kz_osal_user_bind(&kz_dma_hal_driver) != 1)
        abort();
}

struct Bytes {
    const uint8_t *p;
    size_t n;
    uint8_t next() { return n ? (n--, *p++) : 0; }
};

// Lets every issued copy run to its end.
void drain()
{
    kz_osal_user_dma_hold(0);
    kz_osal_user_dma_wait_completed(~0ul);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_ram)
        setup();
    int fd[kFiles] = {-1, -1, -1};
    bool waiting[kFiles] = {}; // a list submitted, not started
    Bytes in{data, size};
    while (in.n) {
        uint8_t op = in.next();
        int f = op % kFiles;
        switch ((op / kFiles) % 7) {
        case 0:
            if (fd[f] < 0)
                fd[f] = kz_dev_open("/dev/axi_dma_hal", O_RDWR);
            break;
        case 1:
            if (fd[f] >= 0)
                kz_dev_close(fd[f]);
            fd[f] = -1;
            waiting[f] = false;
            break;
        case 2:
            if (fd[f] >= 0)
                kz_dev_ioctl(fd[f], DMA_HAL_CMD_GET_CHN, nullptr);
            break;
        case 3: {
            if (fd[f] < 0)
                break;
            // A submit waits while another file's list holds the lock.
            bool other = false;
            for (int k = 0; k < kFiles; k++)
                other |= k != f && waiting[k];
            if (other)
                break;
            drain();
            uint8_t shape = in.next();
            unsigned n = shape % (kMaxItems + 1);
            for (unsigned i = 0; i < kMaxItems; i++) {
                uint8_t a = in.next(), b = in.next(), c = in.next();
                // Offsets in 256-byte steps; a high bit puts the address
                // outside memory.
                g_items[i].src = (a & 0x80 ? 0x00F00000u : kRam) + (a & 0x3Fu) * 256u;
                g_items[i].dst = (b & 0x80 ? 0x00F00000u : kRam) + (b & 0x3Fu) * 256u;
                g_items[i].len = 1u + c;
            }
            g_list->items = uint64_t(uintptr_t(g_items));
            g_list->count = shape & 0x80 ? 0x0AAAAAABu : n;
            if (shape & 0x40)
                kz_osal_user_fault(g_list, sizeof *g_list, KZ_OSAL_USER_UNREADABLE);
            if (shape & 0x20)
                kz_osal_user_fault(g_items + (n ? n - 1 : 0), sizeof *g_items, KZ_OSAL_USER_UNREADABLE);
            kz_osal_user_dma_refuse_submit(shape & 0x10 ? 1u + in.next() % kMaxItems : 0u);
            if (kz_dev_ioctl(fd[f], DMA_HAL_CMD_SUBMIT_LIST, g_list) == 0)
                waiting[f] = true;
            kz_osal_user_faults_clear();
            kz_osal_user_dma_refuse_submit(0);
            break;
        }
        case 4:
            if (fd[f] >= 0 && kz_dev_ioctl(fd[f], DMA_HAL_CMD_START, nullptr) == 0)
                waiting[f] = false;
            break;
        case 5:
            kz_osal_user_dma_hold(in.next() & 1);
            break;
        case 6:
            if (fd[f] >= 0)
                kz_dev_ioctl(fd[f], 0xC0048800u + in.next(), g_list);
            break;
        }
        bool any = false;
        for (int k = 0; k < kFiles; k++)
            any |= waiting[k];
        if (!any) {
            drain();
            if (!kz_dma_hal_lock_free())
                abort();
        }
    }
    drain();
    for (int k = 0; k < kFiles; k++)
        if (fd[k] >= 0)
            kz_dev_close(fd[k]);
    if (!kz_dma_hal_lock_free() || kz_osal_user_dma_outstanding() != 0)
        abort();
    kz_osal_user_log_clear();
    return 0;
}
