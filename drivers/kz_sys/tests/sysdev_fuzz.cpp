// The command dispatchers of "/dev/sys", "/dev/kz_mipi" and "/dev/kz_ives"
// under sequences of commands with copy faults both ways. Each step of the
// input is 16 bytes: device, command, flags, and the bytes the record is
// made from. After each sequence the link table must be sorted, within its
// limits and its count right, and the channel lists free of duplicates.
#include "kz_ives.h"
#include "kz_mipi.h"
#include "kz_osal_user.h"
#include "kz_sys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>

namespace {

// LINK stands three times among the thirteen entries, so a byte taken modulo the table size picks
// it more often than UNLINK and the link table tends to fill. The bare number at the end is a
// command that the device tests expect to be logged and answered with 0.
const uint32_t kSysCommands[] = {
    KZ_SYS_CMD_SET_PTS_OFFSET, KZ_SYS_CMD_GET_PTS_OFFSET, KZ_SYS_CMD_GET_TMR64_CLK, KZ_SYS_CMD_LINK,
    KZ_SYS_CMD_LINK, KZ_SYS_CMD_LINK, KZ_SYS_CMD_UNLINK, KZ_SYS_CMD_GET_SRC, KZ_SYS_CMD_GET_DEST,
    KZ_SYS_CMD_FIFO_STATUS, KZ_SYS_CMD_NOP_7002, KZ_SYS_CMD_NOP_7007, 0xC0047037u,
};
const uint32_t kMipiCommands[] = {
    MIPI_IRQ_CMD_MASK_IRQ, MIPI_IRQ_CMD_UNMASK_IRQ, MIPI_IRQ_CMD_MIPI_INFO_SET, MIPI_IRQ_CMD_MIPI_INFO_GET,
    MIPI_PROC_CMD_TX_ATTR_SET, MIPI_PROC_CMD_RX_ATTR_SET, 0xC0046F06u,
};
const uint32_t kIvesCommands[] = {
    KZ_IVES_OD_CREATE_CHN, KZ_IVES_OD_SET_CHN_ATTR, KZ_IVES_OD_DESTROY_CHN, KZ_IVES_MD_CREATE_CHN,
    KZ_IVES_MD_SET_CHN_ATTR, KZ_IVES_MD_DESTROY_CHN, 0xC0047703u,
};
// Sixteen entries exactly, since each half of one input byte indexes the table with no further
// check. Modules 3, 13 and 17 stand twice, which makes repeated links between the same ends more
// likely.
const int32_t kMods[] = {0, 3, 7, 8, 9, 10, 13, 17, 18, 32, 33, -1, 5, 13, 17, 3};
constexpr size_t kStep = 16;
#define N(a) (sizeof(a) / sizeof((a)[0]))

uint32_t g_status; // what the fifo status callbacks answer (0..7)

// Gives 0 to 3, and fifo_cb gives 0 to 4. With g_status 7 and group 2, fifo_cb answers (7 + 2) % 5
// = 4; a negative group wraps as unsigned and still lands in that range.
s32 frame_cb(u32, s32, s32, void *) { return s32(g_status % 4); }
u32 fifo_cb(u32, s32 grp, s32) { return (g_status + u32(grp)) % 5; }

struct platform_device g_sys, g_mipi, g_ives;
struct resource g_irqs[6];
int g_fd[3] = {-1, -1, -1};

void add(struct platform_device *p, const char *name, const char *driver)
{
    p->name = name;
    p->id = -1;
    p->dev.init_name = name;
    kz_osal_user_add_device(p, driver);
}

// Runs once per process, on the first input. The modules then stay loaded, so links and channels
// made by one input are still there for the next unless a step closes the system device.
void setup()
{
    setenv("KZ_KDRV_LOG", "0", 1);
    kz_osal_user_set_proc_dir(1);
    add(&g_sys, "sys", KZ_SYS_NAME);
    for (unsigned i = 0; i < 6; i++) {
        g_irqs[i].start = g_irqs[i].end = 60 + i;
        g_irqs[i].flags = IORESOURCE_IRQ;
    }
    g_mipi.resource = g_irqs;
    g_mipi.num_resources = 6;
    add(&g_mipi, "mipi", KZ_MIPI_NAME);
    add(&g_ives, "ives", KZ_IVES_NAME);
    if (kz_osal_user_bind(&kz_sys_driver_logic) != 1 || kz_osal_user_bind(&kz_mipi_driver_logic) != 1 ||
        kz_osal_user_bind(&kz_ives_driver_logic) != 1)
        abort();
    for (u32 m : {3u, 7u, 9u, 13u}) {
        kz_link_register_callback(m, frame_cb);
        kz_sys_register_fifo_status_callback(m, fifo_cb);
    }
    const char *paths[3] = {"/dev/sys", "/dev/kz_mipi", "/dev/kz_ives"};
    for (int i = 0; i < 3; i++)
        if ((g_fd[i] = kz_dev_open(paths[i], O_RDWR)) < 0)
            abort();
}

void check_lists()
{
    if (kz_link_check_table() != 0)
        abort();
    for (int od = 0; od < 2; od++) {
        s32 chn[512];
        // The count is checked before the set is built, because chn + n must stay inside the
        // buffer. A list such as {4, 4} gives n = 2 but a set of one, which aborts.
        int n = kz_ives_channels(od, chn, 512);
        if (n < 0 || n > 512)
            abort();
        std::set<s32> seen(chn, chn + n);
        if (seen.size() != size_t(n))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_fd[0] < 0)
        setup();
    static unsigned char rec[160];
    // Takes whole steps only and at most 64 of them: 40 bytes of input make two steps and the last
    // 8 bytes are ignored.
    for (size_t off = 0; off + kStep <= size && off < 64 * kStep; off += kStep) {
        const uint8_t *s = data + off;
        int dev = s[0] % 3;
        uint8_t flags = s[2];
        uint32_t cmd;
        memset(rec, 0, sizeof rec);
        g_status = s[3] & 7;
        if (dev == 0) {
            cmd = kSysCommands[s[1] % N(kSysCommands)];
            sys_ioctl_arg a = {};
            // The top bit of a byte chooses between plausible and wild values. For the group, 20
            // gives 20 % 17 = 3 and 0xFF gives -1; for the channel, a clear top bit gives 0 to 127
            // and a set one 384 to 765.
            a.src = {kMods[s[4] & 15], s[5] & 0x80 ? int8_t(s[5]) : s[5] % 17, s[6] & 0x80 ? s[6] * 3 : s[6] % 130};
            a.dst = {kMods[s[4] >> 4], s[7] & 0x80 ? int8_t(s[7]) : s[7] % 17, s[8] & 0x80 ? s[8] * 3 : s[8] % 130};
            memcpy(&a.fifo_status, s + 9, 7);
            memcpy(rec, &a, sizeof a);
            if (cmd == KZ_SYS_CMD_SET_PTS_OFFSET)
                memcpy(rec, s + 4, 8);
        } else if (dev == 1) {
            cmd = kMipiCommands[s[1] % N(kMipiCommands)];
            memcpy(rec, s + 3, 13);
            if (cmd <= MIPI_IRQ_CMD_UNMASK_IRQ && !(flags & 0x80)) {
                uint32_t src = s[3] % 16; // mostly near the valid range
                memcpy(rec, &src, 4);
            } else if (!(flags & 0x80)) {
                rec[0] = s[3] % 6;
            }
        } else {
            cmd = kIvesCommands[s[1] % N(kIvesCommands)];
            // With flag 0x80 the channel is any 32-bit value, low byte first; without it the range
            // 0 to 7 lets create, set and destroy meet on the same channel.
            int32_t chn = flags & 0x80 ? int32_t(s[3] | s[4] << 8 | s[5] << 16 | s[6] << 24) : s[3] % 8;
            memcpy(rec, &chn, 4);
            memcpy(rec + 4, s + 7, 9);
        }
        void *arg = rec;
        // Both low bits pass a null record, bit 0 alone makes its first four bytes unreadable, and
        // bit 1 alone makes four bytes unwritable at offset 0 to 15, taken from the upper half of
        // flags.
        if ((flags & 3) == 3)
            arg = nullptr;
        else if (flags & 1)
            kz_osal_user_fault(rec, 4, KZ_OSAL_USER_UNREADABLE);
        else if (flags & 2)
            kz_osal_user_fault(rec + (flags >> 4), 4, KZ_OSAL_USER_UNWRITABLE);
        kz_dev_ioctl(g_fd[dev], cmd, arg);
        // rec has the same address in every step, so a fault left in place would also hit the next
        // command.
        kz_osal_user_faults_clear();
        if (dev == 0 && (flags & 0x0C) == 0x0C) { // the last close empties the table
            kz_dev_close(g_fd[0]);
            if ((g_fd[0] = kz_dev_open("/dev/sys", O_RDWR)) < 0)
                abort();
            if (kz_link_count() != 0)
                abort();
        }
        if (dev == 1 && (flags & 0x0C) == 0x04)
            kz_osal_user_fire_irq(60 + s[3] % 6);
    }
    check_lists();
    return 0;
}
