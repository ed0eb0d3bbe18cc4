/*
 * ddr_power_handle: puts the DDR into retention (enter != 0) or brings it
 * back and restores its controller from the snapshot in on-chip RAM
 * (enter == 0). It runs from a copy in on-chip RAM with physical
 * addressing: it calls nothing, keeps to registers that need no saving and
 * takes its constants from its own code. This file is compiled freestanding
 * and uninstrumented, and a check reads its object: the section
 * "ddr_retention_handle" holds at most 20480 bytes, no relocation, and (for
 * the device) no call and no stack access.
 *
 * Every access goes through DDR_REG, which adds KZ_DDR_IO_BASE: 0 on the
 * device, a fixed high address where a test maps the windows in user space.
 */
#include "kz_ddr_routine.h"

#ifndef KZ_DDR_IO_BASE
#define KZ_DDR_IO_BASE 0ul
#endif

#define DDR_SECTION __attribute__((__section__("ddr_retention_handle"), __noinline__, __used__))
#define DDR_REG(a) (*(volatile u32 *)(KZ_DDR_IO_BASE + (unsigned long)(a)))
#define DDR_SET(a, m) (DDR_REG(a) = DDR_REG(a) | (u32)(m))
#define DDR_CLEAR(a, m) (DDR_REG(a) = DDR_REG(a) & ~(u32)(m))
#define DDR_WAIT_ALL(a, m) while ((DDR_REG(a) & (u32)(m)) != (u32)(m)) {}

#define SYS 0x00210000u
#define PMU 0x00240000u
#define PLL 0x02210000u
#define DMAC 0x01920000u
#define CTL 0x00100000u
#define PI 0x00102000u
#define PHY 0x00104000u
#define DMA_EVENTS 0x3F7FE2u

/* A run of `words` words on DMA channel n from src to dst: started only if
 * the channel is idle. */
#define DDR_DMA_SETUP(n, src, dst)                                \
    do {                                                          \
        DDR_REG(DMAC + 0x100u + 0x100u * (n)) = (u32)(src);       \
        DDR_REG(DMAC + 0x104u + 0x100u * (n)) = 0;                \
        DDR_REG(DMAC + 0x108u + 0x100u * (n)) = (u32)(dst);       \
        DDR_REG(DMAC + 0x10Cu + 0x100u * (n)) = 0;                \
    } while (0)
#define DDR_DMA_GO(n, words)                                      \
    do {                                                          \
        DDR_REG(DMAC + 0x110u + 0x100u * (n)) = (u32)(words) - 1; \
        DDR_REG(DMAC + 0x118u + 0x100u * (n)) = 0x40001200u;      \
        DDR_REG(DMAC + 0x11Cu + 0x100u * (n)) = 0x8000u;          \
        DDR_REG(DMAC + 0x120u + 0x100u * (n)) = 0;                \
        DDR_REG(DMAC + 0x124u + 0x100u * (n)) = 0;                \
        DDR_SET(DMAC + 0x18u, (0x101u << (n)));                   \
    } while (0)
#define DDR_DMA_START(n, src, dst, words)                         \
    do {                                                          \
        if (!(DDR_REG(DMAC + 0x18u) & (1u << (n)))) {             \
            DDR_DMA_SETUP(n, src, dst);                           \
            DDR_DMA_GO(n, words);                                 \
        }                                                         \
    } while (0)
#define DDR_DMA_WAIT(n)                                                     \
    do {                                                                    \
        u32 ev_;                                                            \
        while (!((ev_ = DDR_REG(DMAC + 0x188u + 0x100u * (n))) & DMA_EVENTS)) {} \
        DDR_REG(DMAC + 0x198u + 0x100u * (n)) = ev_;                        \
        DDR_REG(DMAC + 0x18u) = (DDR_REG(DMAC + 0x18u) & ~(1u << (n))) | (0x100u << (n)); \
    } while (0)

DDR_SECTION void ddr_power_handle(u32 enter)
{
    u32 n;
    if (enter) {
        DDR_REG(SYS + 0x128u) = 0xFFu;
        DDR_WAIT_ALL(SYS + 0x34u, 0x9Fu);
        DDR_REG(SYS + 0x118u) = 1;
        DDR_SET(PMU, 0x4u);
        DDR_REG(0x02100064u) = 0x20u;
        DDR_REG(0x022201F4u) = 1;
        DDR_REG(PMU) = 6;
        DDR_REG(PMU + 0x4u) = 0x53u;
        DDR_WAIT_ALL(PMU + 0x6Cu, 0xFu);
        return;
    }
    /* The saved words are read where they are used (on-chip RAM does not
     * change meanwhile): fewer values to keep in registers. */
    DDR_SET(PLL + 0x1Cu, 0x4u);
    DDR_CLEAR(PLL + 0x1Cu, 0x1u);
    DDR_CLEAR(PLL + 0x34u, 0x1u);
    DDR_REG(PLL + 0xC8u) = (DDR_REG(PLL + 0xC8u) & ~0x1FFu) | DDR_REG(DDR_SLOT_WORD_A);
    DDR_REG(PLL + 0xB8u) = DDR_REG(PLL + 0xB8u) & 0xFF000000u;
    DDR_SET(PLL + 0x1Cu, 0x4u);
    DDR_SET(PLL + 0x1Cu, 0x1u);
    DDR_CLEAR(PLL + 0x1Cu, 0x4u);
    for (n = 0; n < 65536u && !(DDR_REG(PLL + 0x18u) & 1u); n++) {}

    DDR_REG(SYS + 0x180u) = 0xFFu;
    DDR_REG(SYS + 0x04u) = 0;
    DDR_REG(SYS + 0x08u) = 0;
    DDR_REG(SYS + 0x10u) = 0xC0u;
    DDR_REG(SYS + 0x00u) = 5;
    DDR_REG(SYS + 0x0Cu) = (DDR_REG(SYS + 0x0Cu) & ~0xFu) | DDR_REG(DDR_SLOT_WORD_B);
    DDR_SET(SYS + 0x0Cu, 0x10u);
    DDR_REG(SYS + 0x10u) = 0;
    DDR_REG(SYS + 0x04u) = 0xFFFFu;
    DDR_REG(SYS + 0x08u) = 0xFFFFu;

    DDR_SET(0x01900098u, 0x1u);
    DDR_REG(DMAC + 0x58u) = 1;
    while (DDR_REG(DMAC + 0x58u) & 1u) {}
    DDR_REG(DMAC + 0x10u) = (DDR_REG(DMAC + 0x10u) | 0x1u) & ~0x2u;
    DDR_REG(DMAC + 0x18u) = (DDR_REG(DMAC + 0x18u) & ~0x1u) | 0x100u;
    DDR_REG(DMAC + 0x198u) = 0xFFFFFFFFu;
    DDR_REG(DMAC + 0x190u) = 1;
    DDR_REG(DMAC + 0x180u) = DMA_EVENTS;
    DDR_REG(DMAC + 0x18u) = (DDR_REG(DMAC + 0x18u) & ~0x2u) | 0x200u;
    DDR_REG(DMAC + 0x298u) = 0xFFFFFFFFu;
    DDR_REG(DMAC + 0x290u) = 1;
    DDR_REG(DMAC + 0x280u) = DMA_EVENTS;

    DDR_DMA_START(0, DDR_SAVE_CTL + 4u, CTL, 231u);
    DDR_DMA_WAIT(0);
    /* The PI run alongside the rest, if its count is one. */
    if (!(DDR_REG(DMAC + 0x18u) & 0x2u)) {
        DDR_DMA_SETUP(1, DDR_SAVE_PI + 4u, PI);
        if ((DDR_REG(DDR_SAVE_PI) & 0x3FFFFFFFu) <= 0x400000u)
            DDR_DMA_GO(1, DDR_REG(DDR_SAVE_PI) & 0x3FFFFFFFu);
    }
    DDR_DMA_START(0, 0x53A0u, CTL + 0x3F4u, 146u);
    DDR_DMA_WAIT(0);
    DDR_DMA_START(0, 0x9004u, PHY, 132u);
    DDR_DMA_WAIT(0);
    DDR_DMA_START(0, 0x9214u, PHY + 0x400u, 132u);
    DDR_DMA_WAIT(0);
    DDR_DMA_START(0, 0x9424u, PHY + 0x800u, 132u);
    DDR_DMA_WAIT(0);
    DDR_DMA_START(0, 0x9634u, PHY + 0xC00u, 132u);
    DDR_DMA_WAIT(0);
    DDR_DMA_START(0, 0x9844u, PHY + 0x1000u, 69u);
    DDR_DMA_WAIT(0);
    /* 87, not 88: the saved value of PHY 0x555C is not written back. */
    DDR_DMA_START(0, 0x9958u, PHY + 0x1400u, 87u);
    DDR_DMA_WAIT(0);
    if ((DDR_REG(DDR_SAVE_PI) & 0x3FFFFFFFu) <= 0x400000u)
        DDR_DMA_WAIT(1);

    DDR_REG(CTL + 0x274u) = (DDR_REG(CTL + 0x274u) & ~0x3F00u) | 0x4500u;
    DDR_REG(CTL + 0x2ACu) = (DDR_REG(CTL + 0x2ACu) & ~0x300u) | 0x200u;
    DDR_SET(PHY + 0x1430u, 0x1u);
    DDR_REG(PHY + 0x142Cu) = (DDR_REG(PHY + 0x142Cu) & ~0xFu) | 0x1u;
    DDR_REG(PHY + 0x142Cu) = (DDR_REG(PHY + 0x142Cu) & ~0xF00u) | 0x100u;
    DDR_REG(PHY + 0x142Cu) = (DDR_REG(PHY + 0x142Cu) & ~0xF0000u) | 0x10000u;
    DDR_REG(PHY + 0x142Cu) = (DDR_REG(PHY + 0x142Cu) & ~0xF000000u) | 0x1000000u;
    DDR_SET(PI + 0x414u, 0x1u);
    DDR_SET(PI + 0x420u, 0x100u);
    DDR_SET(PI, 0x1u);
    DDR_WAIT_ALL(PI + 0x2F4u, 0x20000u);
    DDR_REG(0x02220200u) = 1;
    DDR_SET(PI + 0x420u, 0x1u);
    DDR_SET(CTL, 0x1u);
    {
        u32 v;
        while (!((v = DDR_REG(CTL + 0x4CCu)) & 0x2000000u)) {}
        DDR_REG(0x4ECu) = v;
    }
    DDR_CLEAR(PHY + 0x1430u, 0x1u);
}

/* Right after the routine in its section (the order of emission is kept):
 * the end of the code that load copies. */
DDR_SECTION void ddr_power_handle_end(void)
{
}
