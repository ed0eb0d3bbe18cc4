// The user-space simulated board of the kernel drivers (see kz_kdrv.h).
#include "kz_kdrv.h"

#include "kz_board.h"
#include "kz_board_regs.h"
#include "kz_hwinfo.h"
#include "kz_ives.h"
#include "kz_mipi.h"
#include "kz_osal_user.h"
#include "kz_sys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A driver module of the board: its logic, the platform devices bound to it
// and the nodes it serves.
struct Module {
    // The key that kz_kdrv_load and kz_kdrv_unload look up; the device and node names are separate
    // strings, so kz_hwinfo binds to "hwinfo" and serves "/dev/kelzo_adc".
    const char *name;
    const struct kz_kapi_driver *driver;
    const char *device; // the platform device, named as its device-tree node
    std::vector<const char *> nodes;
    struct platform_device pdev;
    bool loaded;
    unsigned irqs; // interrupt resources: board lines KZ_KDRV_IRQ_BASE + irq_line0 on
    unsigned irq_line0;
};

// Backs pdev.resource of the one module with interrupts and is refilled at each load; the device
// keeps a pointer into it, so it has static storage.
struct resource g_mipi_res[6];

// Held through a whole load or unload, bind and unbind included; being recursive, it lets a probe
// on the same thread call back into these functions.
std::recursive_mutex g_mu;

std::vector<Module> &modules()
{
    // Allocated once and not freed, so the table is still there when the exit handler walks it. It
    // must not grow later: the lazy nodes and the bound devices hold addresses of its elements.
    static auto *m = new std::vector<Module>{
        {"kz_hwinfo", &kz_hwinfo_driver, "hwinfo", {"/dev/kelzo_adc"}, {}, false, 0, 0},
        {"kz_sys", &kz_sys_driver_logic, "sys", {"/dev/sys", "/dev/kz_devmap"}, {}, false, 0, 0},
        {"kz_mipi", &kz_mipi_driver_logic, "mipi", {"/dev/kz_mipi"}, {}, false, 6, KZ_BOARD_MIPI_LINE0},
        {"kz_ives", &kz_ives_driver_logic, "ives", {"/dev/kz_ives"}, {}, false, 0, 0},
    };
    return *m;
}

Module *find(const char *name)
{
    for (Module &m : modules())
        if (strcmp(m.name, name) == 0)
            return &m;
    return nullptr;
}

// The board state's facts into the register models.
void apply_board_state()
{
    char v[64];
    if (kz_board_get("efuse.uid", v, sizeof v) == 0) {
        char *end = nullptr;
        unsigned long long uid = strtoull(v, &end, 16);
        // The end check refuses stray characters and the length check refuses short values, so
        // leading zeros have to be written out.
        if (end && *end == 0 && strlen(v) == 16) {
            // The identifier sits in controller 1: controller 0's words 2
            // and 3 have bits 16 to 19 clear.
            kz_osal_user_set_input(KZ_BOARD_IN_EFUSE0_WORD, 2, 0);
            kz_osal_user_set_input(KZ_BOARD_IN_EFUSE0_WORD, 3, 0);
            // Low half first: 0011223344556677 puts 0x44556677 in word 0 and 0x00112233 in word 1.
            kz_osal_user_set_input(KZ_BOARD_IN_EFUSE1_WORD, 0, uint32_t(uid & 0xFFFFFFFFu));
            kz_osal_user_set_input(KZ_BOARD_IN_EFUSE1_WORD, 1, uint32_t(uid >> 32));
        } else {
            fprintf(stderr, "kzdrv: efuse.uid=%s is not 16 hex digits: kept the board's\n", v);
        }
    }
    // Base 0 takes decimal as well as 0x1800 style values. As with the other facts, an unset one
    // leaves the register as it stands.
    if (kz_board_get("chip.bond", v, sizeof v) == 0)
        kz_osal_user_reg_write(KZ_BOARD_BOND_OPT, uint32_t(strtoul(v, nullptr, 0)));
    if (kz_board_get("board.id", v, sizeof v) == 0 && v[0])
        kz_osal_user_reg_write(KZ_BOARD_BOARD_ID, uint8_t(v[0]));
    if (kz_board_get("tmr64.hz", v, sizeof v) == 0)
        kz_osal_user_set_input(KZ_BOARD_IN_TMR64_HZ, 0, uint32_t(strtoul(v, nullptr, 0)));
    // Only zero or nonzero counts: a nonzero value writes the default configuration word, not the
    // number itself.
    if (kz_board_get("ddr.bits", v, sizeof v) == 0)
        kz_osal_user_reg_write(KZ_BOARD_DDR_CFG, strtoul(v, nullptr, 0) ? KZ_BOARD_DEFAULT_DDR_CFG : 0u);
    for (unsigned ch = 0; ch < 16; ch++) {
        char key[16];
        snprintf(key, sizeof key, "adc.%u", ch);
        if (kz_board_get(key, v, sizeof v) == 0)
            kz_osal_user_set_input(KZ_BOARD_IN_ADC, ch, uint32_t(strtoul(v, nullptr, 0)));
    }
}

void load_on_open(void *arg)
{
    kz_kdrv_load(static_cast<Module *>(arg)->name);
}

void unload(Module &m)
{
    if (!m.loaded)
        return;
    // The reverse of the load: the driver lets go while its device still exists, then the device
    // is removed.
    kz_osal_user_unbind(m.driver);
    kz_osal_user_remove_device(&m.pdev);
    m.loaded = false;
}

void at_exit()
{
    kz_kdrv_unload_all();
}

// The nodes of every module wait for their first open.
struct Start {
    Start()
    {
        // Both kz_sys nodes carry the same Module, so opening the second finds it loaded already.
        for (Module &m : modules())
            for (const char *n : m.nodes)
                kz_osal_user_lazy_node(n, load_on_open, &m);
        atexit(at_exit);
    }
} g_start;

} // namespace

extern "C" {

int kz_kdrv_load(const char *name)
{
    std::lock_guard<std::recursive_mutex> g(g_mu);
    Module *m = name ? find(name) : nullptr;
    if (!m)
        return -1;
    if (m->loaded)
        return 0;
    // Has to come before the bind, so that the probe already sees the facts in the registers.
    apply_board_state();
    // Clears whatever the previous load left in the device, which is reused from load to load.
    m->pdev = {};
    m->pdev.name = m->device;
    // In the Linux platform bus, -1 means a single instance, whose name gets no number suffix.
    m->pdev.id = -1;
    m->pdev.dev.init_name = m->device;
    if (m->irqs) {
        for (unsigned i = 0; i < m->irqs && i < 6; i++) {
            g_mipi_res[i] = {};
            g_mipi_res[i].start = g_mipi_res[i].end = KZ_KDRV_IRQ_BASE + m->irq_line0 + i;
            g_mipi_res[i].flags = IORESOURCE_IRQ;
        }
        m->pdev.resource = g_mipi_res;
        m->pdev.num_resources = m->irqs;
    }
    kz_osal_user_add_device(&m->pdev, m->name);
    // Set before the bind, so a load of the same module from inside its probe returns 0 instead of
    // adding the device twice.
    m->loaded = true;
    kz_osal_user_bind(m->driver);
    return 0;
}

int kz_kdrv_unload(const char *name)
{
    std::lock_guard<std::recursive_mutex> g(g_mu);
    Module *m = name ? find(name) : nullptr;
    if (!m || !m->loaded)
        return -1;
    unload(*m);
    return 0;
}

void kz_kdrv_unload_all(void)
{
    std::lock_guard<std::recursive_mutex> g(g_mu);
    // Reverse table order: kz_ives goes first and kz_hwinfo last; modules that are not loaded are
    // skipped by unload.
    for (auto it = modules().rbegin(); it != modules().rend(); ++it)
        unload(*it);
}

int kz_mipi_sim_tx_mask(unsigned src, uint32_t *mask)
{
    // The source minus MIPI_IRQ_SRC_TX0 becomes the transmitter block number below, so other
    // sources are refused before the subtraction.
    if ((src != MIPI_IRQ_SRC_TX0 && src != MIPI_IRQ_SRC_TX1) || !mask)
        return -1;
    return kz_osal_user_reg_read(KZ_BOARD_MIPI_BASE + KZ_MIPI_TX_BLOCK(src - MIPI_IRQ_SRC_TX0) + KZ_MIPI_TX_INT_MASK,
                                 mask);
}

int kz_mipi_sim_raise(unsigned line, uint32_t status)
{
    if (line >= 6)
        return -1;
    uint32_t reg = line < 4 ? KZ_BOARD_MIPI_BASE + KZ_MIPI_RX_BLOCK(line) + KZ_MIPI_RX_INT_STATUS
                            : KZ_BOARD_MIPI_BASE + KZ_MIPI_TX_BLOCK(line - 4) + KZ_MIPI_TX_INT_STATUS;
    // The status must be in place before the interrupt fires, since the handler runs on what the
    // register holds then.
    if (kz_osal_user_reg_write(reg, status) != 0)
        return -1;
    return kz_osal_user_fire_irq(KZ_KDRV_IRQ_BASE + KZ_BOARD_MIPI_LINE0 + line) ? 0 : -1;
}

} // extern "C"
