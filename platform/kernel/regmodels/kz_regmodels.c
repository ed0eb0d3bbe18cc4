/*
 * The simulated board's register windows and models (see kz_regmodels.h).
 * Plain C with no library calls: built into the kernel and user space alike.
 */
#include "kz_regmodels.h"

/* Efuse controller registers (offsets from a controller's base). */
#define EF_STATUS 0x14u
#define EF_END 0x28u
#define EF_ACCESS 0x2Cu
#define EF_WDATA 0x30u
#define EF_CMD 0x34u
#define EF_START 0x38u
#define EF_RDATA 0x40u
#define EF_BUSY 0x4u
#define EF_DONE 0x1u

/* One window runs from the start of controller 0 to the end of controller 1's window, gap
   included; efuse_at splits it again. */
#define EFUSE_SPAN (KZ_BOARD_EFUSE1_BASE - KZ_BOARD_EFUSE0_BASE + KZ_BOARD_EFUSE_WINDOW)
#define MISC_BASE 0x02220000u
#define MISC_SPAN 0x1000u

/* One controller's fuse words and its two test inputs. `busy` shows in EF_STATUS and blocks
   commands; `hang` blocks them without showing, so a started command simply never reports done. */
struct efuse_model {
    kz_rm_u32 words[KZ_BOARD_EFUSE_WORDS];
    int busy;
    int hang;
};

static struct efuse_model g_efuse[2];
static kz_rm_u32 g_adc[16];

/* The real-time clock (block 0): its time in seconds is base_s at the clock
 * reading base_us, running on from there. */
#define RTC_SET_SEC 0x000u
#define RTC_SET_MIN 0x00Cu
#define RTC_SET_HOUR 0x018u
#define RTC_SET_DAY 0x024u
#define RTC_CUR_SEC 0x030u
#define RTC_CUR_MIN 0x03Cu
#define RTC_CUR_HOUR 0x048u
#define RTC_CUR_DAY 0x054u
#define RTC_LOAD 0x060u
#define RTC_ALM_SEC 0x06Cu
#define RTC_ALM_MIN 0x078u
#define RTC_ALM_HOUR 0x084u
#define RTC_ALM_DAY 0x090u
#define RTC_ALM_LOAD 0x09Cu
#define RTC_INT_STATUS 0x0B4u
#define RTC_INT_CLEAR 0x0C0u
#define RTC_ALM_MASK 0x0CCu
#define RTC_ALM_ENABLE 0x144u

/* The time is not stored: rtc_now_s derives it from the base pair. `alarm_s` is in the same
   seconds, and `alarm_fired` keeps one load from raising the status twice. */
struct rtc_model {
    kz_rm_u64 base_s;
    kz_rm_u64 base_us;
    kz_rm_u64 alarm_s;
    int alarm_loaded;
    int alarm_fired;
    kz_rm_u32 tick_after; /* reads until the test's step; 0: none */
    kz_rm_u32 tick_s;
};

/* No lock is taken in these models, and even a read can change state (a time read counts down
   `tick_after`), so callers have to serialise their calls. */
static struct rtc_model g_rtc;
static kz_rm_u32 g_pcal_input; /* the board's levels on the expander's lines */
static kz_rm_u32 g_pcal_held_low; /* lines the board holds low whatever they drive */
static unsigned int g_pcal_pointer;
static kz_rm_u64 (*g_now_us)(void);

static kz_rm_u64 now_us(void)
{
    return g_now_us ? g_now_us() : 0;
}

/* Whole seconds only. A clock reading at or before base_us adds nothing, which keeps the unsigned
   subtraction from wrapping. */
static kz_rm_u64 rtc_now_s(void)
{
    kz_rm_u64 us = now_us();
    return g_rtc.base_s + (us > g_rtc.base_us ? (us - g_rtc.base_us) / 1000000u : 0);
}

/* Turns four registers, given by byte offset, into seconds. The seconds register holds its value
   shifted left by 2: day 1, hour 2, minute 3 and a seconds register of 16 give 86400 + 7200 + 180
   + 4 = 93784. */
static kz_rm_u64 rtc_secs_of(const kz_rm_u32 *mem, kz_rm_u32 sec, kz_rm_u32 min, kz_rm_u32 hour,
                             kz_rm_u32 day)
{
    return (kz_rm_u64)(mem[day / 4] & 0xFFFFu) * 86400u + (kz_rm_u64)mem[hour / 4] * 3600u +
           (kz_rm_u64)mem[min / 4] * 60u + (mem[sec / 4] >> 2);
}

/* Raises the alarm status when the time has reached a loaded, unmasked and
 * enabled alarm (once per load). */
static void rtc_update(kz_rm_u32 *mem)
{
    /* Bit 0 of the mask register blocks the alarm when set, and the enable register must be
       exactly 0x1F. The test is "at or past", so an alarm whose second went by between two looks
       is still raised. */
    if (g_rtc.alarm_loaded && !g_rtc.alarm_fired && !(mem[RTC_ALM_MASK / 4] & 1u) &&
        mem[RTC_ALM_ENABLE / 4] == 0x1Fu && rtc_now_s() >= g_rtc.alarm_s) {
        g_rtc.alarm_fired = 1;
        mem[RTC_INT_STATUS / 4] |= 1u;
    }
}

static kz_rm_u32 rtc_read(struct kz_regwin *w, kz_rm_u32 off)
{
    kz_rm_u64 t;
    kz_rm_u32 v;
    switch (off) {
    case RTC_CUR_SEC:
    case RTC_CUR_MIN:
    case RTC_CUR_HOUR:
    case RTC_CUR_DAY:
        t = rtc_now_s();
        if (off == RTC_CUR_SEC)
            v = (kz_rm_u32)(t % 60u) << 2;
        else if (off == RTC_CUR_MIN)
            v = (kz_rm_u32)(t / 60u % 60u);
        else if (off == RTC_CUR_HOUR)
            v = (kz_rm_u32)(t / 3600u % 24u);
        else
            v = (kz_rm_u32)(t / 86400u) & 0xFFFFu;
        /* Applied after `v` is computed, so the read that uses up the count still returns the old
           time. With tick_after 2 and tick_s 1, two reads see the old time and the third is a
           second ahead. Reads of any of the four time registers count, which lets a test roll the
           time over between them. */
        if (g_rtc.tick_after && --g_rtc.tick_after == 0)
            g_rtc.base_s += g_rtc.tick_s;
        return v;
    case RTC_INT_STATUS:
        /* No timer runs in the model, so the alarm has to be evaluated whenever the status is
           looked at, here and in kz_regmodels_rtc_irq. */
        rtc_update(w->mem);
        return w->mem[off / 4];
    default:
        return w->mem[off / 4];
    }
}

static void rtc_write(struct kz_regwin *w, kz_rm_u32 off, kz_rm_u32 value)
{
    kz_rm_u32 *mem = w->mem;
    kz_rm_u32 old = mem[off / 4];
    mem[off / 4] = value;
    switch (off) {
    case RTC_LOAD:
        /* Only a change from 0 to 15 loads the time, so the register must go back to 0 before the
           next load. The set registers have no effect until then. */
        if (old == 0 && value == 15u) {
            g_rtc.base_s = rtc_secs_of(mem, RTC_SET_SEC, RTC_SET_MIN, RTC_SET_HOUR, RTC_SET_DAY);
            g_rtc.base_us = now_us();
        }
        break;
    case RTC_ALM_LOAD:
        /* Loading also works on the change from 0 to 1 and re-arms an alarm that has fired.
           Writing 0 disarms it but leaves a status bit already raised. */
        if (value == 1u && old == 0) {
            g_rtc.alarm_s = rtc_secs_of(mem, RTC_ALM_SEC, RTC_ALM_MIN, RTC_ALM_HOUR, RTC_ALM_DAY);
            g_rtc.alarm_loaded = 1;
            g_rtc.alarm_fired = 0;
        } else if (value == 0) {
            g_rtc.alarm_loaded = 0;
        }
        break;
    case RTC_INT_CLEAR:
        /* Each 1 bit written clears that status bit. rtc_update does not raise it again before the
           next alarm load, because alarm_fired stays set. */
        mem[RTC_INT_STATUS / 4] &= ~value;
        break;
    default:
        break;
    }
}

static kz_rm_u32 plain_read(struct kz_regwin *w, kz_rm_u32 off)
{
    return w->mem[off / 4];
}

static void plain_write(struct kz_regwin *w, kz_rm_u32 off, kz_rm_u32 value)
{
    w->mem[off / 4] = value;
}

/* Which controller a window offset belongs to, and the offset in it. */
static struct efuse_model *efuse_at(kz_rm_u32 off, kz_rm_u32 *reg)
{
    kz_rm_u32 base1 = KZ_BOARD_EFUSE1_BASE - KZ_BOARD_EFUSE0_BASE;
    if (off >= base1 && off < base1 + 0x100u) {
        *reg = off - base1;
        return &g_efuse[1];
    }
    if (off < 0x100u) {
        *reg = off;
        return &g_efuse[0];
    }
    return 0;
}

static kz_rm_u32 efuse_read(struct kz_regwin *w, kz_rm_u32 off)
{
    kz_rm_u32 reg;
    struct efuse_model *m = efuse_at(off, &reg);
    kz_rm_u32 v = w->mem[off / 4];
    /* The busy bit comes from the test input and hides whatever memory holds there; the other
       status bits are read as stored. */
    if (m && reg == EF_STATUS)
        v = (v & ~EF_BUSY) | (m->busy ? EF_BUSY : 0u);
    return v;
}

static void efuse_write(struct kz_regwin *w, kz_rm_u32 off, kz_rm_u32 value)
{
    kz_rm_u32 reg;
    struct efuse_model *m = efuse_at(off, &reg);
    kz_rm_u32 *ctl = w->mem + (off - reg) / 4;
    w->mem[off / 4] = value;
    if (!m)
        return;
    /* Writing 0xF here takes back the done bit, so that a later command's completion can be told
       from an earlier one's. */
    if (reg == EF_END && value == 0xFu) {
        ctl[EF_STATUS / 4] &= ~EF_DONE;
    } else if (reg == EF_START && value == 1u) {
        /* Bit 0 of the command selects a read, and the bits from 3 up are the word index. Command
           0x0B is a read of word 1, whose value appears at EF_RDATA + 4, that is 0x44. */
        kz_rm_u32 cmd = ctl[EF_CMD / 4];
        kz_rm_u32 index = cmd >> 3;
        /* A refused command returns no error: the done bit is just not set, and a driver polling
           for it sees the command unfinished. */
        if (ctl[EF_ACCESS / 4] != KZ_BOARD_EFUSE_UNLOCK || m->busy || m->hang ||
            index >= KZ_BOARD_EFUSE_WORDS)
            return;
        if (cmd & 1u)
            ctl[(EF_RDATA + 4u * index) / 4] = m->words[index];
        else
            m->words[index] = ctl[EF_WDATA / 4];
        ctl[EF_STATUS / 4] |= EF_DONE;
    }
}

static kz_rm_u32 g_tmr64_hz = KZ_BOARD_DEFAULT_TMR64_HZ;

kz_rm_u32 kz_regmodels_tmr64_hz(void)
{
    return g_tmr64_hz;
}

kz_rm_u64 kz_regmodels_tmr64_count(void)
{
    kz_rm_u64 us = now_us();
    /* Splitting off the whole seconds keeps the product within 64 bits: `part` is below 1000000
       and the rate is 32 bits wide. At 24000000 Hz, 1500000 us gives 24000000 + 12000000 =
       36000000. */
    kz_rm_u64 s = us / 1000000u, part = us % 1000000u;
    return s * g_tmr64_hz + part * g_tmr64_hz / 1000000u;
}

/* The counter: low word at 0, high word at 4; writes are ignored. */
static kz_rm_u32 tmr64_read(struct kz_regwin *w, kz_rm_u32 off)
{
    /* Each read takes a fresh count, so the low word can wrap between reading the two halves. */
    kz_rm_u64 c = kz_regmodels_tmr64_count();
    (void)w;
    if (off == 0)
        return (kz_rm_u32)c;
    if (off == 4)
        return (kz_rm_u32)(c >> 32);
    return 0;
}

static void ignore_write(struct kz_regwin *w, kz_rm_u32 off, kz_rm_u32 value)
{
    (void)w;
    (void)off;
    (void)value;
}

/* PCAL6416A registers (register r at offset 4 * r). */
#define PCAL_REGS 0x80u

static kz_rm_u32 pcal_read(struct kz_regwin *w, kz_rm_u32 off)
{
    kz_rm_u32 reg = off / 4;
    /* Registers 0 and 1 are computed, not stored. A configuration bit of 1 (registers 6 and 7)
       takes the board's level, 0 the output bit (registers 2 and 3), and held-low lines win over
       both. Levels 0xAA, configuration 0x0F, outputs 0xF0 and held low 0x80 give 0x0A | 0xF0 =
       0xFA, then 0x7A. */
    if (reg == 0 || reg == 1) {
        kz_rm_u32 cfg = w->mem[6 + reg] & 0xFFu;
        kz_rm_u32 out = w->mem[2 + reg] & 0xFFu;
        kz_rm_u32 in = (g_pcal_input >> (8 * reg)) & 0xFFu;
        kz_rm_u32 low = (g_pcal_held_low >> (8 * reg)) & 0xFFu;
        return ((in & cfg) | (out & ~cfg & 0xFFu)) & ~low & 0xFFu;
    }
    return w->mem[reg] & 0xFFu;
}

static void pcal_write(struct kz_regwin *w, kz_rm_u32 off, kz_rm_u32 value)
{
    kz_rm_u32 reg = off / 4;
    if (reg > 1) /* the input ports are read only */
        w->mem[reg] = value & 0xFFu;
}

/* Each row names a range and the functions that serve it; `mem` stays null until
   kz_regmodels_init. Sizes need to be multiples of 4, since the windows lie back to back in one
   block and are accessed as words. */
static struct kz_regwin g_windows[] = {
    { KZ_BOARD_EFUSE0_BASE, EFUSE_SPAN, efuse_write, efuse_read, 0 },
    { MISC_BASE, MISC_SPAN, plain_write, plain_read, 0 },
    { KZ_BOARD_TMR64_BASE, 0x10u, ignore_write, tmr64_read, 0 },
#ifdef __KERNEL__
    /* The user-space board maps this one lazily on its own. */
    { KZ_BOARD_MIPI_BASE, (KZ_BOARD_MIPI_SIZE + 3u) & ~3u, plain_write, plain_read, 0 },
#endif
    { KZ_BOARD_RTC_BASE, KZ_BOARD_RTC_SIZE, rtc_write, rtc_read, 0 },
    { KZ_BOARD_RTC_AON_BASE, KZ_BOARD_RTC_AON_SIZE, plain_write, plain_read, 0 },
    { KZ_BOARD_PCAL_BASE, KZ_BOARD_PCAL_SIZE, pcal_write, pcal_read, 0 },
    { KZ_BOARD_OCM_BASE, KZ_BOARD_OCM_SIZE, plain_write, plain_read, 0 },
    { KZ_BOARD_DDRC_BASE, KZ_BOARD_DDRC_SIZE, plain_write, plain_read, 0 },
    { 0x00210000u, 0x1000u, plain_write, plain_read, 0 },
    { 0x00240000u, 0x1000u, plain_write, plain_read, 0 },
    { 0x01900000u, 0x1000u, plain_write, plain_read, 0 },
    { 0x01920000u, 0x1000u, plain_write, plain_read, 0 },
    { 0x02100000u, 0x1000u, plain_write, plain_read, 0 },
    { 0x02210000u, 0x1000u, plain_write, plain_read, 0 },
};
#define N_WINDOWS (sizeof(g_windows) / sizeof(g_windows[0]))

/* Must add up the same sizes that kz_regmodels_init hands out, as the caller allocates this many
   bytes. */
unsigned long kz_regmodels_bytes(void)
{
    unsigned long n = 0;
    unsigned int i;
    for (i = 0; i < N_WINDOWS; i++)
        n += g_windows[i].size;
    return n;
}

void kz_regmodels_init(void *mem)
{
    unsigned int i;
    char *p = (char *)mem;
    /* This has to come first: the register writes further down find their window only once its
       `mem` is set. */
    for (i = 0; i < N_WINDOWS; i++) {
        g_windows[i].mem = (kz_rm_u32 *)p;
        p += g_windows[i].size;
    }
    for (i = 0; i < 2; i++) {
        unsigned int k;
        for (k = 0; k < KZ_BOARD_EFUSE_WORDS; k++)
            g_efuse[i].words[k] = 0;
        g_efuse[i].busy = 0;
        g_efuse[i].hang = 0;
    }
    for (i = 0; i < sizeof(g_adc) / sizeof(g_adc[0]); i++)
        g_adc[i] = 0;
    g_rtc.base_s = 0;
    /* Set the clock before this call if the RTC is to start at 0. Without one base_us is 0, and a
       clock set later makes the RTC start at that clock's whole reading. */
    g_rtc.base_us = now_us();
    g_rtc.alarm_s = 0;
    g_rtc.alarm_loaded = 0;
    g_rtc.alarm_fired = 0;
    g_rtc.tick_after = 0;
    g_rtc.tick_s = 0;
    g_pcal_input = 0;
    g_pcal_held_low = 0;
    for (i = 0; i < KZ_BOARD_DDRC_SIZE; i += 4)
        kz_regmodels_write_phys(KZ_BOARD_DDRC_BASE + i, KZ_BOARD_DDR_PATTERN | i);
    /* The expander's power-on state: every line an input, outputs high. */
    kz_regmodels_pcal_write(0x02, 0xFF);
    kz_regmodels_pcal_write(0x03, 0xFF);
    kz_regmodels_pcal_write(0x06, 0xFF);
    kz_regmodels_pcal_write(0x07, 0xFF);
    /* The identifier sits in controller 1 (controller 0's words 2 and 3
     * have bits 16 to 19 clear). */
    g_efuse[1].words[0] = (kz_rm_u32)(KZ_BOARD_DEFAULT_UID & 0xFFFFFFFFu);
    g_efuse[1].words[1] = (kz_rm_u32)(KZ_BOARD_DEFAULT_UID >> 32);
    kz_regmodels_write_phys(KZ_BOARD_BOND_OPT, KZ_BOARD_DEFAULT_BOND);
    kz_regmodels_write_phys(KZ_BOARD_BOARD_ID, KZ_BOARD_DEFAULT_BOARD_ID);
    kz_regmodels_write_phys(KZ_BOARD_DDR_CFG, KZ_BOARD_DEFAULT_DDR_CFG);
    g_tmr64_hz = KZ_BOARD_DEFAULT_TMR64_HZ;
}

struct kz_regwin *kz_regmodels_window(unsigned long phys, unsigned long size)
{
    unsigned int i;
    for (i = 0; i < N_WINDOWS; i++) {
        struct kz_regwin *w = &g_windows[i];
        /* Comparing sizes first keeps `w->size - size` from wrapping, and comparing offsets avoids
           the sum phys + size. In a window of 0x1000 bytes, 4 bytes fit at offset 0xFFC but not at
           0xFFD. */
        if (w->mem && phys >= w->phys && size <= w->size && phys - w->phys <= w->size - size)
            return w;
    }
    return 0;
}

void *kz_regmodels_map(unsigned long phys, unsigned long size)
{
    /* An empty range is looked up as one byte, so its start must still lie inside a window. */
    struct kz_regwin *w = kz_regmodels_window(phys, size ? size : 1);
    return w ? (char *)w->mem + (phys - w->phys) : 0;
}

/* The offset is rounded down to a whole word, as the register functions index `mem` by words: an
   address 0x16 bytes into a window gives 0x14. */
struct kz_regwin *kz_regmodels_window_of(const volatile void *addr, kz_rm_u32 *off)
{
    unsigned int i;
    const char *a = (const char *)addr;
    for (i = 0; i < N_WINDOWS; i++) {
        struct kz_regwin *w = &g_windows[i];
        const char *m = (const char *)w->mem;
        if (m && a >= m && a < m + w->size) {
            *off = (kz_rm_u32)(a - m) & ~3u;
            return w;
        }
    }
    return 0;
}

kz_rm_u32 kz_regmodels_readl(const volatile void *addr)
{
    kz_rm_u32 off;
    struct kz_regwin *w = kz_regmodels_window_of(addr, &off);
    /* An address outside the windows reads as all ones, while kz_regmodels_writel drops a write to
       one. */
    return w ? w->read(w, off) : 0xFFFFFFFFu;
}

void kz_regmodels_writel(kz_rm_u32 value, volatile void *addr)
{
    kz_rm_u32 off;
    struct kz_regwin *w = kz_regmodels_window_of(addr, &off);
    if (w)
        w->write(w, off, value);
}

/* Goes through the window's read function, so it has the same side effects as a driver's read. On
   failure `value` is left untouched. */
int kz_regmodels_read_phys(kz_rm_u32 phys, kz_rm_u32 *value)
{
    struct kz_regwin *w = kz_regmodels_window(phys, 4);
    if (!w)
        return -1;
    *value = w->read(w, (phys - w->phys) & ~3u);
    return 0;
}

int kz_regmodels_write_phys(kz_rm_u32 phys, kz_rm_u32 value)
{
    struct kz_regwin *w = kz_regmodels_window(phys, 4);
    if (!w)
        return -1;
    w->write(w, (phys - w->phys) & ~3u, value);
    return 0;
}

int kz_regmodels_set_input(kz_rm_u32 input, kz_rm_u32 index, kz_rm_u32 value)
{
    switch (input) {
    case KZ_BOARD_IN_EFUSE0_WORD:
    case KZ_BOARD_IN_EFUSE1_WORD:
        if (index >= KZ_BOARD_EFUSE_WORDS)
            return -1;
        /* The comparison yields 0 or 1, which picks the controller. The word is set directly,
           without the unlock and command steps efuse_write asks for. */
        g_efuse[input == KZ_BOARD_IN_EFUSE1_WORD].words[index] = value;
        return 0;
    case KZ_BOARD_IN_EFUSE_BUSY:
    case KZ_BOARD_IN_EFUSE_HANG:
        if (index > 1)
            return -1;
        if (input == KZ_BOARD_IN_EFUSE_BUSY)
            g_efuse[index].busy = value != 0;
        else
            g_efuse[index].hang = value != 0;
        return 0;
    case KZ_BOARD_IN_ADC:
        if (index >= sizeof(g_adc) / sizeof(g_adc[0]))
            return -1;
        g_adc[index] = value;
        return 0;
    case KZ_BOARD_IN_TMR64_HZ:
        /* The count is computed from the clock's whole reading, so a new rate rescales the time
           already passed too and the counter jumps. */
        g_tmr64_hz = value;
        return 0;
    case KZ_BOARD_IN_PCAL_INPUT:
        if (index > 1)
            return -1;
        /* Index 0 sets the levels on the input lines, index 1 the lines held low; both carry 16
           lines, port 0 in the low byte. */
        if (index == 0)
            g_pcal_input = value & 0xFFFFu;
        else
            g_pcal_held_low = value & 0xFFFFu;
        return 0;
    case KZ_BOARD_IN_RTC_TICK:
        /* Here `index` is the number of time reads until the step and `value` its length in
           seconds; index 0 cancels a pending step. */
        g_rtc.tick_after = index;
        g_rtc.tick_s = value;
        return 0;
    default:
        return -1;
    }
}

kz_rm_u32 kz_regmodels_adc(kz_rm_u32 channel)
{
    return channel < sizeof(g_adc) / sizeof(g_adc[0]) ? g_adc[channel] : 0;
}

/* A null clock is allowed and makes the time read as 0. */
void kz_regmodels_set_clock(kz_rm_u64 (*now)(void))
{
    g_now_us = now;
}

int kz_regmodels_rtc_irq(void)
{
    struct kz_regwin *w = kz_regmodels_window(KZ_BOARD_RTC_BASE, KZ_BOARD_RTC_SIZE);
    if (!w)
        return 0;
    rtc_update(w->mem);
    /* This is a level, not an edge: it stays 1 until the driver clears the status, so the caller
       has to spot the rise itself. */
    return (int)(w->mem[RTC_INT_STATUS / 4] & 1u);
}

int kz_regmodels_pcal_read(unsigned int reg, unsigned char *value)
{
    kz_rm_u32 v;
    if (reg >= PCAL_REGS || kz_regmodels_read_phys(KZ_BOARD_PCAL_BASE + 4u * reg, &v) != 0)
        return -1;
    *value = (unsigned char)v;
    return 0;
}

/* Returns 0 for the input ports too, although pcal_write ignores the value for them. */
int kz_regmodels_pcal_write(unsigned int reg, unsigned char value)
{
    if (reg >= PCAL_REGS)
        return -1;
    return kz_regmodels_write_phys(KZ_BOARD_PCAL_BASE + 4u * reg, value);
}

void kz_regmodels_pcal_msg_write(const unsigned char *buf, unsigned int len)
{
    unsigned int i;
    if (len == 0)
        return;
    /* The top bit of the first byte is dropped, so 0x86 selects register 6. The bytes 0x06 0xF0
       0x0F set registers 6 and 7 and leave the pointer at 8; a single byte only moves the pointer,
       ready for a read message. Past 0x7F it wraps to 0. */
    g_pcal_pointer = buf[0] & (PCAL_REGS - 1);
    for (i = 1; i < len; i++) {
        kz_regmodels_pcal_write(g_pcal_pointer, buf[i]);
        g_pcal_pointer = (g_pcal_pointer + 1) & (PCAL_REGS - 1);
    }
}

void kz_regmodels_pcal_msg_read(unsigned char *buf, unsigned int len)
{
    unsigned int i;
    for (i = 0; i < len; i++) {
        /* Cleared first, so a register that cannot be read gives 0 and the pointer still moves on. */
        buf[i] = 0;
        kz_regmodels_pcal_read(g_pcal_pointer, &buf[i]);
        g_pcal_pointer = (g_pcal_pointer + 1) & (PCAL_REGS - 1);
    }
}
