// kz_ddr_retention against the board's windows: the snapshot in the save
// area, the routine and the two words in its slot, a failed mapping that
// writes nothing; and the routine run in user space over the windows mapped
// at its register base, each access caught and answered by a register model:
// the steps of both paths in their order, the leave path restoring the
// snapshot.
#include "kz_board_regs.h"
#include "kz_ddr_retention.h"
#include "kz_osal_user.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace {

uint32_t reg(uint32_t phys)
{
    uint32_t v = 0;
    EXPECT_EQ(kz_osal_user_reg_read(phys, &v), 0) << std::hex << phys;
    return v;
}

class DdrRetention : public ::testing::Test {
protected:
    void SetUp() override
    {
        kz_osal_user_board_reset();
        kz_osal_user_inject_clear();
        kz_ddr_retention_load();
    }
    void TearDown() override { kz_osal_user_inject_clear(); }
};

TEST_F(DdrRetention, LoadWritesTheSnapshotTheRoutineAndTheTwoWords)
{
    ASSERT_EQ(kz_osal_user_reg_write(DDR_WORD_A_REG, 0x1234ABCD), 0);
    ASSERT_EQ(kz_osal_user_reg_write(DDR_WORD_B_REG, 0x00C0FFEE), 0);
    ASSERT_EQ(ddr_power_prepare(), 0);
    EXPECT_EQ(phy_bk_flag, 0);
    EXPECT_EQ(reg(0x5000), 377u);
    EXPECT_EQ(reg(0x6000), 1369u);
    EXPECT_EQ(reg(0x9000), 685u);
    // Entry 0 fixed, then the controller's registers in list order.
    EXPECT_EQ(reg(0x5004), DDR_CTL_ENTRY0);
    EXPECT_EQ(reg(0x5008), KZ_BOARD_DDR_PATTERN | 0x004u);
    EXPECT_EQ(reg(0x5004 + 4 * 230), KZ_BOARD_DDR_PATTERN | 0x398u);
    EXPECT_EQ(reg(0x5004 + 4 * 231), KZ_BOARD_DDR_PATTERN | 0x3F4u); // 0x53A0: the second run
    EXPECT_EQ(reg(0x5004 + 4 * 376), KZ_BOARD_DDR_PATTERN | 0x638u);
    for (uint32_t i = 0; i < 1369; i += 97)
        EXPECT_EQ(reg(0x6004 + 4 * i), KZ_BOARD_DDR_PATTERN | (0x2000u + 4 * i));
    // The six PHY runs, where the routine reads each back from.
    const struct {
        uint32_t save, phy;
        unsigned n;
    } runs[] = {{0x9004, 0x4000, 132}, {0x9214, 0x4400, 132}, {0x9424, 0x4800, 132},
                {0x9634, 0x4C00, 132}, {0x9844, 0x5000, 69},  {0x9958, 0x5400, 88}};
    for (const auto &r : runs) {
        EXPECT_EQ(reg(r.save), KZ_BOARD_DDR_PATTERN | r.phy);
        EXPECT_EQ(reg(r.save + 4 * (r.n - 1)), KZ_BOARD_DDR_PATTERN | (r.phy + 4 * (r.n - 1)));
    }
    EXPECT_EQ(reg(0x9004 + 4 * 684), KZ_BOARD_DDR_PATTERN | 0x555Cu);
    EXPECT_EQ(reg(DDR_SLOT_WORD_A), 0x1234ABCDu);
    EXPECT_EQ(reg(DDR_SLOT_WORD_B), 0x00C0FFEEu);
    unsigned long len = 0;
    const uint8_t *code = static_cast<const uint8_t *>(ddr_power_handle_code(&len));
    ASSERT_GT(len, 16u);
    ASSERT_LE(len, DDR_SLOT_CODE_MAX);
    const uint8_t *slot = static_cast<const uint8_t *>(kz_osal_user_phys(DDR_SLOT_CODE, len));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(memcmp(slot, code, len), 0);

    // A second load takes no new snapshot: the tables are the first load's.
    ASSERT_EQ(kz_osal_user_reg_write(DDR_CTL_BASE + 4, 0x77), 0);
    ASSERT_EQ(kz_osal_user_reg_write(0x5008, 0), 0);
    ASSERT_EQ(ddr_power_prepare(), 0);
    EXPECT_EQ(reg(0x5008), KZ_BOARD_DDR_PATTERN | 0x004u);
}

TEST_F(DdrRetention, AMappingThatFailsWritesNothing)
{
    for (const char *point : {"ioremap:0x00100000", "ioremap:0x00005000", "ioremap:0x0000aff0", "ioremap:0x022100c8",
                              "ioremap:0x0021000c"}) {
        SCOPED_TRACE(point);
        kz_osal_user_board_reset();
        kz_ddr_retention_load();
        kz_osal_user_inject(point);
        EXPECT_EQ(ddr_power_prepare(), -12);
        kz_osal_user_inject_clear();
        EXPECT_EQ(phy_bk_flag, 1);
        for (uint32_t a : {0x5000u, 0x5004u, 0x6000u, 0x9000u, DDR_SLOT_WORD_A, DDR_SLOT_CODE})
            EXPECT_EQ(reg(a), 0u) << std::hex << a;
    }
    // The snapshot is taken by the next load that can map everything.
    EXPECT_EQ(ddr_power_prepare(), 0);
    EXPECT_EQ(reg(0x5000), 377u);
}

// ---- the routine in user space -------------------------------------------
//
// The routine reads and writes its registers with plain loads and stores at
// KZ_DDR_IO_BASE + physical address. The rig maps the windows there with no
// access and catches every access: the page is opened for that one
// instruction (a single step on x86-64; on ARM a trap placed after it in the
// routine's copy, which runs from a page of its own as it does from on-chip
// RAM), closed again, and the access handed to the register model before the
// routine goes on. So each status register answers only after the write that
// must come first, and the log holds the routine's accesses in their order.
// The model and the test reach the same memory through a second mapping.

#if defined(__x86_64__) || defined(__arm__)
#define KZ_ROUTINE_TRAPS 1
#endif

constexpr uint32_t SYS = 0x00210000u, PMU = 0x00240000u, PLL = 0x02210000u, DMAC = 0x01920000u,
                   CTL = 0x00100000u, PI = 0x00102000u, PHY = 0x00104000u, PINCTRL = 0x02220000u;
constexpr uint32_t DMA_EVENTS = 0x3F7FE2u;
// What the model's DMA controller reports at the end of a run: a bit of the
// events the routine waits for and one outside them (the routine writes the
// value read back whole).
constexpr uint32_t DMA_DONE = 0x80000002u;

std::string write_line(uint32_t a, uint32_t v)
{
    char b[40];
    snprintf(b, sizeof b, "W %08X %08X", a, v);
    return b;
}

std::string read_line(uint32_t a, uint32_t n)
{
    char b[40];
    if (n > 1)
        snprintf(b, sizeof b, "R %08X x%u", a, n);
    else
        snprintf(b, sizeof b, "R %08X", a);
    return b;
}

std::string dma_line(uint32_t ch, uint32_t src, uint32_t dst, uint32_t words)
{
    char b[64];
    snprintf(b, sizeof b, "DMA%u %08X -> %08X %u words", ch, src, dst, words);
    return b;
}

std::string join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

// "" when the logs agree, else the first line where they part.
std::string first_difference(const std::string &got, const std::string &want)
{
    size_t i = 0, line = 1;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        if (got[i++] == '\n')
            line++;
    if (i == got.size() && i == want.size())
        return "";
    size_t start = got.rfind('\n', i ? i - 1 : 0);
    start = start == std::string::npos || i == 0 ? 0 : start + 1;
    auto rest = [start](const std::string &s) {
        std::string r = s.substr(start, s.find('\n', start) - start);
        return r.empty() ? std::string("(end of log)") : r;
    };
    return "line " + std::to_string(line) + ": the routine did '" + rest(got) + "', expected '" + rest(want) + "'";
}

class RoutineRig {
public:
    RoutineRig()
    {
        const uint32_t blocks[] = KZ_BOARD_DDR_BLOCKS;
        add(KZ_BOARD_OCM_BASE, KZ_BOARD_OCM_SIZE);
        add(KZ_BOARD_DDRC_BASE, KZ_BOARD_DDRC_SIZE);
        for (uint32_t b : blocks)
            add(b, 0x1000);
        add(PINCTRL, 0x1000);
        fd_ = memfd_create("ddr-windows", 0);
        if (fd_ < 0 || ftruncate(fd_, (off_t)total_) != 0)
            return;
        void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (m == MAP_FAILED)
            return;
        model_ = static_cast<uint8_t *>(m);
        for (auto &w : wins_) {
            void *want = reinterpret_cast<void *>(KZ_DDR_IO_BASE + (unsigned long)w.phys);
            void *p = mmap(want, w.len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd_, (off_t)w.off);
            if (p != want) {
                if (p != MAP_FAILED)
                    munmap(p, w.len);
                return;
            }
            w.mapped = true;
        }
        unsigned long len = 0;
        const void *code = ddr_power_handle_code(&len);
        void *x = mmap(nullptr, len, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (x == MAP_FAILED)
            return;
        code_ = static_cast<uint8_t *>(x);
        code_len_ = len;
        memcpy(code_, code, len);
        __builtin___clear_cache(reinterpret_cast<char *>(code_), reinterpret_cast<char *>(code_ + len));
        ok_ = true;
    }
    ~RoutineRig()
    {
        for (auto &w : wins_)
            if (w.mapped)
                munmap(reinterpret_cast<void *>(KZ_DDR_IO_BASE + (unsigned long)w.phys), w.len);
        if (model_)
            munmap(model_, total_);
        if (code_)
            munmap(code_, code_len_);
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }

    // A register as the model and the test see it (never trapped).
    volatile uint32_t &at(uint32_t phys)
    {
        volatile uint32_t *p = model_word(phys);
        if (!p) {
            ADD_FAILURE() << "no window at " << std::hex << phys;
            static volatile uint32_t none;
            return none;
        }
        return *p;
    }

    // The PLL's lock bit: set after the routine's last write to its control
    // register, or never.
    bool pll_locks = true;

    // Runs the routine's copy with every window trapped; the log of its
    // accesses (reads of on-chip RAM left out: the routine reads the saved
    // words and counts in an order C leaves open).
    std::string run(uint32_t enter)
    {
#ifdef KZ_ROUTINE_TRAPS
        struct sigaction sa, old_segv, old_ill, old_trap;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_signal;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        g_rig = this;
        dma_enable_ = at(DMAC + 0x18);
        sigaction(SIGSEGV, &sa, &old_segv);
        sigaction(SIGILL, &sa, &old_ill);
        sigaction(SIGTRAP, &sa, &old_trap);
        protect(PROT_NONE);
        unsigned long entry = reinterpret_cast<unsigned long>(code_) |
                              (reinterpret_cast<unsigned long>(&ddr_power_handle) & 1ul); // Thumb
        reinterpret_cast<void (*)(u32)>(entry)(enter);
        protect(PROT_READ | PROT_WRITE);
        sigaction(SIGSEGV, &old_segv, nullptr);
        sigaction(SIGILL, &old_ill, nullptr);
        sigaction(SIGTRAP, &old_trap, nullptr);
        g_rig = nullptr;
#endif
        std::vector<std::string> lines;
        for (size_t i = 0; i < n_log_; i++) {
            const Entry &e = log_[i];
            if (e.kind == 'W')
                lines.push_back(write_line(e.a, e.v));
            else if (e.kind == 'R')
                lines.push_back(read_line(e.a, e.n));
            else
                lines.push_back(e.kind == 'D' ? dma_line(e.n, e.a, e.v, e.words) : "DMA run outside the windows");
        }
        if (n_log_ == kLog)
            lines.push_back("log full");
        n_log_ = 0;
        return join(lines);
    }

private:
    struct Window {
        uint32_t phys;
        size_t len, off;
        bool mapped;
    };
    struct Entry {
        char kind; // R, W, D (a DMA run), X (a run outside the windows)
        uint32_t a, v, n, words;
    };
    struct Pending {
        uint32_t a, set, clear;
    };

    void add(uint32_t phys, size_t len)
    {
        wins_.push_back({phys, len, total_, false});
        total_ += len;
    }
    volatile uint32_t *model_word(uint32_t phys)
    {
        for (const auto &w : wins_)
            if (phys >= w.phys && phys - w.phys < w.len && model_)
                return reinterpret_cast<volatile uint32_t *>(model_ + w.off + (phys - w.phys));
        return nullptr;
    }
    void protect(int prot)
    {
        for (const auto &w : wins_)
            mprotect(reinterpret_cast<void *>(KZ_DDR_IO_BASE + (unsigned long)w.phys), w.len, prot);
    }
    void note(char kind, uint32_t a, uint32_t v, uint32_t n = 1, uint32_t words = 0)
    {
        if (kind == 'R' && n_log_ && log_[n_log_ - 1].kind == 'R' && log_[n_log_ - 1].a == a) {
            log_[n_log_ - 1].n++;
            return;
        }
        if (n_log_ < kLog)
            log_[n_log_++] = {kind, a, v, n, words};
    }
    // A status that appears after the next read of its register: the first
    // look finds it not ready, so a routine that does not wait is seen.
    void arm(uint32_t a, uint32_t set, uint32_t clear)
    {
        if (n_pending_ < kPending)
            pending_[n_pending_++] = {a, set, clear};
    }

    // ---- the register model: what the hardware does on each access ----
    void after_read(uint32_t a)
    {
        if (a < KZ_BOARD_OCM_SIZE)
            return;
        note('R', a, 0);
        for (size_t i = 0; i < n_pending_;) {
            if (pending_[i].a == a) {
                at(a) = (at(a) & ~pending_[i].clear) | pending_[i].set;
                pending_[i] = pending_[--n_pending_];
            } else {
                i++;
            }
        }
    }
    void after_write(uint32_t a, uint32_t v)
    {
        note('W', a, v);
        if (a == SYS + 0x128u && v == 0xFFu)
            arm(SYS + 0x34u, 0x9Fu, 0);
        else if (a == PMU + 0x4u && v == 0x53u)
            arm(PMU + 0x6Cu, 0xFu, 0);
        else if (a == PLL + 0x1Cu && (v & 5u) == 1u && pll_locks)
            arm(PLL + 0x18u, 1u, 0);
        else if (a == DMAC + 0x58u && (v & 1u))
            arm(DMAC + 0x58u, 0, 1u); // the controller's reset completes
        else if (a == DMAC + 0x198u || a == DMAC + 0x298u)
            at(a - 0x10u) = at(a - 0x10u) & ~v; // write 1 to clear the events
        else if (a == PI && (v & 1u))
            arm(PI + 0x2F4u, 0x20000u, 0);
        else if (a == CTL && (v & 1u))
            arm(CTL + 0x4CCu, 0x2000000u, 0);
        else if (a == DMAC + 0x18u) {
            for (uint32_t ch = 0; ch < 2; ch++)
                if ((v >> ch & 1u) && !(dma_enable_ >> ch & 1u))
                    dma_run(ch);
            dma_enable_ = v;
        }
    }
    // A channel enabled: its run, word by word, then its done event.
    void dma_run(uint32_t ch)
    {
        uint32_t r = DMAC + 0x100u * ch;
        uint32_t src = at(r + 0x100u), dst = at(r + 0x108u), words = at(r + 0x110u) + 1u;
        for (uint32_t i = 0; i < words; i++) {
            volatile uint32_t *s = model_word(src + 4u * i), *d = model_word(dst + 4u * i);
            if (!s || !d) {
                note('X', src, dst);
                return;
            }
            *d = *s;
        }
        note('D', src, dst, ch, words);
        arm(r + 0x188u, DMA_DONE, 0);
    }

#ifdef KZ_ROUTINE_TRAPS
    // The access under way: its page and whether it writes.
    struct Step {
        bool active, write;
        uint32_t phys;
        unsigned long page, resume;
        uint32_t saved;
    };
    static RoutineRig *g_rig;
    static Step g_step;

    static void fall_through(int sig)
    {
        signal(sig, SIG_DFL); // not ours: the access faults again, for real
    }
    static void on_signal(int sig, siginfo_t *si, void *ctx)
    {
        RoutineRig *rig = g_rig;
        ucontext_t *uc = static_cast<ucontext_t *>(ctx);
        if (!rig)
            return fall_through(sig);
        if (sig == SIGSEGV) {
            unsigned long addr = reinterpret_cast<unsigned long>(si->si_addr);
            unsigned long phys = addr - (unsigned long)KZ_DDR_IO_BASE;
            if (g_step.active || addr < (unsigned long)KZ_DDR_IO_BASE || phys > 0xFFFFFFFFul ||
                !rig->model_word((uint32_t)phys))
                return fall_through(sig);
            g_step.active = true;
            g_step.phys = (uint32_t)phys & ~3u;
            g_step.page = addr & ~4095ul;
#if defined(__x86_64__)
            g_step.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
            uc->uc_mcontext.gregs[REG_EFL] |= 0x100; // trap after this instruction
#else
            unsigned long pc = uc->uc_mcontext.arm_pc;
            bool thumb = (uc->uc_mcontext.arm_cpsr & (1ul << 5)) != 0;
            if (pc < reinterpret_cast<unsigned long>(rig->code_) ||
                pc >= reinterpret_cast<unsigned long>(rig->code_) + rig->code_len_ || !decode(pc, thumb))
                return fall_through(sig);
            // An undefined instruction after this one (no load or store of
            // the routine is a branch or stands in an IT block).
            if (thumb) {
                memcpy(&g_step.saved, reinterpret_cast<void *>(g_step.resume), 2);
                const uint16_t udf = 0xDE00u;
                memcpy(reinterpret_cast<void *>(g_step.resume), &udf, 2);
            } else {
                memcpy(&g_step.saved, reinterpret_cast<void *>(g_step.resume), 4);
                const uint32_t udf = 0xE7F000F0u;
                memcpy(reinterpret_cast<void *>(g_step.resume), &udf, 4);
            }
            __builtin___clear_cache(reinterpret_cast<char *>(g_step.resume),
                                    reinterpret_cast<char *>(g_step.resume + 4));
#endif
            mprotect(reinterpret_cast<void *>(g_step.page), 4096, PROT_READ | PROT_WRITE);
            return;
        }
        if (!g_step.active)
            return fall_through(sig);
#if defined(__x86_64__)
        if (sig != SIGTRAP)
            return fall_through(sig);
        uc->uc_mcontext.gregs[REG_EFL] &= ~0x100;
#else
        if (uc->uc_mcontext.arm_pc != g_step.resume)
            return fall_through(sig);
        bool thumb = (uc->uc_mcontext.arm_cpsr & (1ul << 5)) != 0;
        memcpy(reinterpret_cast<void *>(g_step.resume), &g_step.saved, thumb ? 2 : 4);
        __builtin___clear_cache(reinterpret_cast<char *>(g_step.resume), reinterpret_cast<char *>(g_step.resume + 4));
#endif
        mprotect(reinterpret_cast<void *>(g_step.page), 4096, PROT_NONE);
        g_step.active = false;
        if (g_step.write)
            rig->after_write(g_step.phys, rig->at(g_step.phys));
        else
            rig->after_read(g_step.phys);
    }
#if defined(__arm__)
    // The length of the load or store at pc and whether it stores.
    static bool decode(unsigned long pc, bool thumb)
    {
        if (!thumb) {
            uint32_t insn;
            memcpy(&insn, reinterpret_cast<void *>(pc), 4);
            g_step.write = !(insn >> 20 & 1u);
            g_step.resume = pc + 4;
            return true;
        }
        uint16_t hw;
        memcpy(&hw, reinterpret_cast<void *>(pc), 2);
        if ((hw >> 11) >= 0x1Du) { // 32-bit: load/store single, dual, multiple
            g_step.write = !(hw >> 4 & 1u);
            g_step.resume = pc + 4;
            return true;
        }
        g_step.resume = pc + 2;
        switch (hw >> 12) {
        case 0x5: // register offset: STR, STRH, STRB, then the loads
            g_step.write = (hw >> 9 & 7u) < 3u;
            return true;
        case 0x6: case 0x7: case 0x8: case 0x9: case 0xC: // immediate offset, SP, multiple
            g_step.write = !(hw & 0x800u);
            return true;
        default:
            return false;
        }
    }
#endif
#endif

    static constexpr size_t kLog = 4096, kPending = 8;
    std::vector<Window> wins_;
    size_t total_ = 0;
    int fd_ = -1;
    uint8_t *model_ = nullptr;
    uint8_t *code_ = nullptr;
    size_t code_len_ = 0;
    bool ok_ = false;
    uint32_t dma_enable_ = 0;
    Entry log_[kLog];
    size_t n_log_ = 0;
    Pending pending_[kPending];
    size_t n_pending_ = 0;
};

#ifdef KZ_ROUTINE_TRAPS
RoutineRig *RoutineRig::g_rig;
RoutineRig::Step RoutineRig::g_step;
#endif

#ifdef KZ_ROUTINE_TRAPS
#define REQUIRE_RIG(rig) ASSERT_TRUE((rig).ok())
#else
#define REQUIRE_RIG(rig) GTEST_SKIP() << "the routine's accesses are caught on x86-64 and ARM only"
#endif

TEST(DdrRoutine, EnterPathStepsInOrder)
{
    RoutineRig rig;
    REQUIRE_RIG(rig);
    rig.at(PMU) = 0x100;
    EXPECT_EQ(first_difference(rig.run(1), join({
                              write_line(SYS + 0x128, 0xFF),
                              read_line(SYS + 0x34, 2), // until all of 0x9F
                              write_line(SYS + 0x118, 1),
                              read_line(PMU, 1),
                              write_line(PMU, 0x104), // bit 2 set
                              write_line(0x02100064, 0x20),
                              write_line(PINCTRL + 0x1F4, 1),
                              write_line(PMU, 6),
                              write_line(PMU + 0x4, 0x53),
                              read_line(PMU + 0x6C, 2), // until all of 0xF
                          })),
              "");
}

// The runs of the controller's register lists: first offset and count.
struct RegRun {
    uint32_t off, n;
};
const RegRun kCtlRuns[] = {{0x000, 231}, {0x3F4, 146}};
const RegRun kPhyRuns[] = {{0x4000, 132}, {0x4400, 132}, {0x4800, 132}, {0x4C00, 132}, {0x5000, 69}, {0x5400, 88}};

// The leave path's steps as they must come, over a map of expected register
// values (`initial` for a register not yet written).
class LeaveSteps {
public:
    std::function<uint32_t(uint32_t)> initial;
    std::map<uint32_t, uint32_t> reg;
    std::vector<std::string> lines;

    uint32_t get(uint32_t a) const
    {
        auto it = reg.find(a);
        return it != reg.end() ? it->second : initial(a);
    }
    void w(uint32_t a, uint32_t v)
    {
        reg[a] = v;
        lines.push_back(write_line(a, v));
    }
    void r(uint32_t a, uint32_t n = 1) { lines.push_back(read_line(a, n)); }
    void rmw(uint32_t a, uint32_t clear, uint32_t set)
    {
        r(a);
        w(a, (get(a) & ~clear) | set);
    }
    // Polled twice: the status appears after the first look.
    void poll(uint32_t a, uint32_t bits)
    {
        r(a, 2);
        reg[a] = get(a) | bits;
    }
    void dma_setup(uint32_t ch, uint32_t src, uint32_t dst)
    {
        uint32_t c = DMAC + 0x100u * ch;
        w(c + 0x100, src);
        w(c + 0x104, 0);
        w(c + 0x108, dst);
        w(c + 0x10C, 0);
    }
    void dma_go(uint32_t ch, uint32_t words)
    {
        uint32_t c = DMAC + 0x100u * ch;
        w(c + 0x110, words - 1);
        w(c + 0x118, 0x40001200u);
        w(c + 0x11C, 0x8000u);
        w(c + 0x120, 0);
        w(c + 0x124, 0);
        rmw(DMAC + 0x18, 0, 0x101u << ch);
        lines.push_back(dma_line(ch, get(c + 0x100), get(c + 0x108), words));
    }
    void dma_run(uint32_t ch, uint32_t src, uint32_t dst, uint32_t words)
    {
        r(DMAC + 0x18); // the channel is idle
        dma_setup(ch, src, dst);
        dma_go(ch, words);
    }
    void dma_wait(uint32_t ch)
    {
        uint32_t c = DMAC + 0x100u * ch;
        r(c + 0x188, 2);
        w(c + 0x198, DMA_DONE);
        rmw(DMAC + 0x18, 1u << ch, 0x100u << ch);
    }
};

TEST(DdrRoutine, LeavePathRestoresTheSnapshot)
{
    const uint32_t word_a = 0x12B, word_b = 0x5;
    const uint32_t pi_saved = DDR_PI_NUM;
    const struct {
        const char *what;
        uint32_t pi_count;
        bool pi_run;
    } cases[] = {
        {"the PI count as load saved it", pi_saved, true},
        {"bits 30 and 31 of the PI count ignored", 0xC0000000u | pi_saved, true},
        {"a PI count above 0x400000: no PI run", 0x400001u, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The save area and the slot as load leaves them on the board.
        kz_osal_user_board_reset();
        kz_ddr_retention_load();
        ASSERT_EQ(kz_osal_user_reg_write(DDR_WORD_A_REG, word_a), 0);
        ASSERT_EQ(kz_osal_user_reg_write(DDR_WORD_B_REG, word_b), 0);
        ASSERT_EQ(ddr_power_prepare(), 0);
        RoutineRig rig;
        REQUIRE_RIG(rig);
        for (uint32_t a = DDR_SAVE_BASE; a < DDR_SLOT_CODE; a += 4)
            rig.at(a) = reg(a);
        rig.at(DDR_SAVE_PI) = c.pi_count;
        // The controller lost its settings: every register something else.
        auto lost = [](uint32_t a) { return 0xA5000000u | (a - CTL); };
        for (uint32_t a = CTL; a < CTL + DDR_CTL_SIZE; a += 4)
            rig.at(a) = lost(a);
        rig.at(PLL + 0x1C) = 0x3;
        rig.at(PLL + 0x34) = 0x3;
        rig.at(PLL + 0xC8) = 0xABCDE1FFu;
        rig.at(PLL + 0xB8) = 0x12345678u;
        rig.at(SYS + 0x0C) = 0xAFu;
        rig.at(0x01900098) = 0x10u;
        rig.at(DMAC + 0x10) = 0x6u;
        rig.at(DMAC + 0x18) = 0x3u; // both channels enabled before

        // What each register holds once the runs are done: the saved value
        // for the registers of the lists (PI only when its run starts; PHY
        // 0x555C is not written back), the lost value elsewhere.
        std::map<uint32_t, uint32_t> restored;
        uint32_t i = 1;
        for (const RegRun &r : kCtlRuns)
            for (uint32_t k = 0; k < r.n; k++, i++)
                restored[CTL + r.off + 4 * k] = rig.at(DDR_SAVE_CTL + 4 * (i - 1) + 4);
        if (c.pi_run)
            for (uint32_t k = 0; k < DDR_PI_NUM; k++)
                restored[PI + 4 * k] = rig.at(DDR_SAVE_PI + 4 + 4 * k);
        i = 0;
        for (const RegRun &r : kPhyRuns)
            for (uint32_t k = 0; k < r.n; k++, i++)
                if (r.off + 4 * k != 0x555C)
                    restored[CTL + r.off + 4 * k] = rig.at(DDR_SAVE_PHY + 4 + 4 * i);
        ASSERT_EQ(restored[CTL], DDR_CTL_ENTRY0);

        LeaveSteps s;
        s.initial = [&](uint32_t a) -> uint32_t {
            if (a >= CTL && a < CTL + DDR_CTL_SIZE)
                return restored.count(a) ? restored[a] : lost(a);
            return rig.at(a);
        };
        // The PLL, with saved word A; its lock awaited.
        s.rmw(PLL + 0x1C, 0, 0x4);
        s.rmw(PLL + 0x1C, 0x1, 0);
        s.rmw(PLL + 0x34, 0x1, 0);
        s.rmw(PLL + 0xC8, 0x1FF, word_a);
        s.rmw(PLL + 0xB8, 0x00FFFFFF, 0);
        s.rmw(PLL + 0x1C, 0, 0x4);
        s.rmw(PLL + 0x1C, 0, 0x1);
        s.rmw(PLL + 0x1C, 0x4, 0);
        s.poll(PLL + 0x18, 0x1);
        // The system block, with saved word B.
        s.w(SYS + 0x180, 0xFF);
        s.w(SYS + 0x04, 0);
        s.w(SYS + 0x08, 0);
        s.w(SYS + 0x10, 0xC0);
        s.w(SYS + 0x00, 5);
        s.rmw(SYS + 0x0C, 0xF, word_b);
        s.rmw(SYS + 0x0C, 0, 0x10);
        s.w(SYS + 0x10, 0);
        s.w(SYS + 0x04, 0xFFFF);
        s.w(SYS + 0x08, 0xFFFF);
        // The DMA controller: reset, both channels prepared.
        s.rmw(0x01900098, 0, 0x1);
        s.w(DMAC + 0x58, 1);
        s.poll(DMAC + 0x58, 0);
        s.reg[DMAC + 0x58] = 0;
        s.rmw(DMAC + 0x10, 0x2, 0x1);
        s.rmw(DMAC + 0x18, 0x1, 0x100);
        s.w(DMAC + 0x198, 0xFFFFFFFFu);
        s.w(DMAC + 0x190, 1);
        s.w(DMAC + 0x180, DMA_EVENTS);
        s.rmw(DMAC + 0x18, 0x2, 0x200);
        s.w(DMAC + 0x298, 0xFFFFFFFFu);
        s.w(DMAC + 0x290, 1);
        s.w(DMAC + 0x280, DMA_EVENTS);
        // The runs: channel 0 one after the other, the PI run alongside.
        s.dma_run(0, 0x5004, CTL, 231);
        s.dma_wait(0);
        s.r(DMAC + 0x18);
        s.dma_setup(1, 0x6004, PI);
        if (c.pi_run)
            s.dma_go(1, DDR_PI_NUM);
        s.dma_run(0, 0x53A0, CTL + 0x3F4, 146);
        s.dma_wait(0);
        const struct {
            uint32_t src, dst, words;
        } phy[] = {{0x9004, PHY, 132},          {0x9214, PHY + 0x400, 132},  {0x9424, PHY + 0x800, 132},
                   {0x9634, PHY + 0xC00, 132}, {0x9844, PHY + 0x1000, 69}, {0x9958, PHY + 0x1400, 87}};
        for (const auto &p : phy) {
            s.dma_run(0, p.src, p.dst, p.words);
            s.dma_wait(0);
        }
        if (c.pi_run)
            s.dma_wait(1);
        // Controller, PHY, PI, pin control, and the controller started.
        s.rmw(CTL + 0x274, 0x3F00, 0x4500);
        s.rmw(CTL + 0x2AC, 0x300, 0x200);
        s.rmw(PHY + 0x1430, 0, 0x1);
        for (uint32_t f = 0; f < 32; f += 8)
            s.rmw(PHY + 0x142C, 0xFu << f, 0x1u << f);
        s.rmw(PI + 0x414, 0, 0x1);
        s.rmw(PI + 0x420, 0, 0x100);
        s.rmw(PI, 0, 0x1);
        s.poll(PI + 0x2F4, 0x20000);
        s.w(PINCTRL + 0x200, 1);
        s.rmw(PI + 0x420, 0, 0x1);
        s.rmw(CTL, 0, 0x1);
        s.poll(CTL + 0x4CC, 0x2000000);
        s.w(0x4EC, s.get(CTL + 0x4CC));
        s.rmw(PHY + 0x1430, 0x1, 0);

        EXPECT_EQ(first_difference(rig.run(0), join(s.lines)), "");
        // Every register of the window: saved, with the bits the steps
        // change, or untouched.
        unsigned bad = 0;
        for (uint32_t a = CTL; a < CTL + DDR_CTL_SIZE; a += 4)
            if (rig.at(a) != s.get(a) && ++bad <= 8)
                ADD_FAILURE() << std::hex << "register 0x" << a << ": 0x" << rig.at(a) << ", expected 0x"
                              << s.get(a);
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(rig.at(PHY + 0x155C), lost(PHY + 0x155C));
        EXPECT_EQ(rig.at(0x4EC), restored[CTL + 0x4CC] | 0x2000000u);
    }
}

// A PLL that never locks: the routine gives up after 65536 reads and goes
// on with the system block.
TEST(DdrRoutine, LeavePathStopsWaitingForThePllAfter65536Reads)
{
    RoutineRig rig;
    REQUIRE_RIG(rig);
    rig.pll_locks = false;
    rig.at(DDR_SAVE_PI) = 0x400001u; // no PI run
    std::string log = rig.run(0);
    EXPECT_NE(log.find(read_line(PLL + 0x18, 65536) + "\n" + write_line(SYS + 0x180, 0xFF) + "\n"),
              std::string::npos)
        << log;
}

} // namespace
