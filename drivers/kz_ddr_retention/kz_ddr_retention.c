/*
 * kz_ddr_retention: at load, a snapshot of the DDR controller's control, PI
 * and PHY registers goes to a save area in on-chip RAM, and the routine
 * ddr_power_handle, with two saved register words, to a slot there; the
 * platform's suspend and resume code calls it from on-chip RAM.
 */
#include "kz_ddr_retention.h"

u32 ddr_ctl_cfg_reg[DDR_CTL_NUM];
u32 ddr_phy_cfg_reg[DDR_PHY_NUM];
u32 ddr_ctl_cfg_val[DDR_CTL_NUM];
u32 ddr_pi_cfg_val[DDR_PI_NUM];
u32 ddr_phy_cfg_val[DDR_PHY_NUM];
int phy_bk_flag = 1;

/* The runs of the register lists: first offset and register count. */
static const u32 ddr_ctl_runs[][2] = { { 0x000, 231 }, { 0x3F4, 146 } };
static const u32 ddr_phy_runs[][2] = {
    { 0x4000, 132 }, { 0x4400, 132 }, { 0x4800, 132 }, { 0x4C00, 132 }, { 0x5000, 69 }, { 0x5400, 88 },
};

static unsigned int ddr_fill_list(u32 *list, const u32 (*runs)[2], unsigned int nruns)
{
    unsigned int r, i, n = 0;
    for (r = 0; r < nruns; r++)
        for (i = 0; i < runs[r][1]; i++)
            list[n++] = runs[r][0] + 4u * i;
    return n;
}

void kz_ddr_retention_load(void)
{
    ddr_fill_list(ddr_ctl_cfg_reg, ddr_ctl_runs, 2);
    ddr_fill_list(ddr_phy_cfg_reg, ddr_phy_runs, 6);
    phy_bk_flag = 1;
}

/* A plain byte copy (the routine's code, from its section). */
static void kz_memcpy(void *dst, const void *src, unsigned long len)
{
    volatile u8 *d = (volatile u8 *)dst;
    const u8 *s = (const u8 *)src;
    unsigned long i;
    for (i = 0; i < len; i++)
        d[i] = s[i];
}

const void *ddr_power_handle_code(unsigned long *len)
{
    unsigned long start = kz_kapi_code_addr(ddr_power_handle);
    unsigned long end = kz_kapi_code_addr(ddr_power_handle_end);
    *len = end > start ? end - start : 0;
    return (const void *)start;
}

static void ddr_put(void __iomem *base, u32 off, u32 value)
{
    kz_kapi_writel(value, (char __iomem *)base + off);
}

int ddr_power_prepare(void)
{
    void __iomem *ctl = NULL, *save, *slot, *word_a, *word_b;
    unsigned long len;
    const void *code = ddr_power_handle_code(&len);
    int i;

    if (len == 0 || len > DDR_SLOT_CODE_MAX)
        return -22;
    /* Every mapping first: one that cannot be made leaves nothing written
     * (and the snapshot for a later load). */
    if (phy_bk_flag)
        ctl = KZ_OSAL_DEV_ioremap_cache(DDR_CTL_BASE, DDR_CTL_SIZE);
    save = KZ_OSAL_DEV_ioremap_cache(DDR_SAVE_BASE, DDR_SAVE_SIZE);
    slot = KZ_OSAL_DEV_ioremap_cache(DDR_SLOT_BASE, DDR_SLOT_SIZE);
    word_a = KZ_OSAL_DEV_ioremap_nocache(DDR_WORD_A_REG, 16);
    word_b = KZ_OSAL_DEV_ioremap_nocache(DDR_WORD_B_REG, 16);
    if ((phy_bk_flag && !ctl) || !save || !slot || !word_a || !word_b) {
        if (ctl)
            KZ_OSAL_DEV_iounmap(ctl);
        if (save)
            KZ_OSAL_DEV_iounmap(save);
        if (slot)
            KZ_OSAL_DEV_iounmap(slot);
        if (word_a)
            KZ_OSAL_DEV_iounmap(word_a);
        if (word_b)
            KZ_OSAL_DEV_iounmap(word_b);
        return -12;
    }

    if (phy_bk_flag) {
        ddr_ctl_cfg_val[0] = DDR_CTL_ENTRY0;
        for (i = 1; i < DDR_CTL_NUM; i++)
            ddr_ctl_cfg_val[i] = kz_kapi_readl((char __iomem *)ctl + ddr_ctl_cfg_reg[i]);
        for (i = 0; i < DDR_PI_NUM; i++)
            ddr_pi_cfg_val[i] = kz_kapi_readl((char __iomem *)ctl + DDR_PI_OFF + 4u * (u32)i);
        for (i = 0; i < DDR_PHY_NUM; i++)
            ddr_phy_cfg_val[i] = kz_kapi_readl((char __iomem *)ctl + ddr_phy_cfg_reg[i]);
        KZ_OSAL_DEV_iounmap(ctl);
        phy_bk_flag = 0;
    }

    ddr_put(save, DDR_SAVE_CTL - DDR_SAVE_BASE, DDR_CTL_NUM);
    for (i = 0; i < DDR_CTL_NUM; i++)
        ddr_put(save, DDR_SAVE_CTL - DDR_SAVE_BASE + 4u + 4u * (u32)i, ddr_ctl_cfg_val[i]);
    ddr_put(save, DDR_SAVE_PI - DDR_SAVE_BASE, DDR_PI_NUM);
    for (i = 0; i < DDR_PI_NUM; i++)
        ddr_put(save, DDR_SAVE_PI - DDR_SAVE_BASE + 4u + 4u * (u32)i, ddr_pi_cfg_val[i]);
    ddr_put(save, DDR_SAVE_PHY - DDR_SAVE_BASE, DDR_PHY_NUM);
    for (i = 0; i < DDR_PHY_NUM; i++)
        ddr_put(save, DDR_SAVE_PHY - DDR_SAVE_BASE + 4u + 4u * (u32)i, ddr_phy_cfg_val[i]);
    KZ_OSAL_DEV_flush_dcache_area((void *)save, DDR_SAVE_SIZE);
    KZ_OSAL_DEV_iounmap(save);

    kz_memcpy((char *)slot + (DDR_SLOT_CODE - DDR_SLOT_BASE), code, len);
    ddr_put(slot, DDR_SLOT_WORD_A - DDR_SLOT_BASE, kz_kapi_readl(word_a));
    ddr_put(slot, DDR_SLOT_WORD_B - DDR_SLOT_BASE, kz_kapi_readl(word_b));
    KZ_OSAL_DEV_flush_dcache_area((void *)slot, DDR_SLOT_SIZE);
    KZ_OSAL_DEV_iounmap(slot);
    KZ_OSAL_DEV_iounmap(word_a);
    KZ_OSAL_DEV_iounmap(word_b);
    return 0;
}

void ddr_power_exit(void)
{
}
