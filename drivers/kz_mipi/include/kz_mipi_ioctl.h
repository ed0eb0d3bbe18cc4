/*
 * Commands of the MIPI receiver device "/dev/kz_mipi" shared by the kernel
 * driver and the ISP library: masking and unmasking the interrupt sources
 * of the receivers and transmitters, the information slots, the settings
 * shown in "/proc/kz_proc/mipi", and the notify record read returns. Plain
 * C with fixed-width types, the same on every target.
 *
 * Sources 8 to 13: 8, 9 and 10 the receivers 0, 1 and 2, 12 transmitter 0
 * and 13 transmitter 1 (11 a block with no controller). The ISP library
 * masks sources 12 and 13 with the value 2. A non-zero result of any
 * command is an error: a source outside 8 to 13 or a slot outside the
 * driver's slots is -1 with EINVAL, a record that cannot be copied -1 with
 * EFAULT.
 */
#ifndef KZ_MIPI_IOCTL_H
#define KZ_MIPI_IOCTL_H

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/stddef.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define MIPI_IRQ_SRC_FIRST 8
#define MIPI_IRQ_SRC_LAST  13
#define MIPI_IRQ_SRC_TX0   12
#define MIPI_IRQ_SRC_TX1   13

/* Type 'o', read-write, size field 4 whatever the record's size. */
#define MIPI_IRQ_CMD_MASK_IRQ       0xC0046F00u /* mipi_irq_arg */
#define MIPI_IRQ_CMD_UNMASK_IRQ     0xC0046F01u /* mipi_irq_arg */
#define MIPI_IRQ_CMD_MIPI_INFO_SET  0xC0046F02u /* mipi_info_arg */
#define MIPI_IRQ_CMD_MIPI_INFO_GET  0xC0046F03u /* mipi_info_arg */
#define MIPI_PROC_CMD_TX_ATTR_SET   0xC0046F04u /* mipi_tx_proc_attr */
#define MIPI_PROC_CMD_RX_ATTR_SET   0xC0046F05u /* mipi_rx_proc_attr */

#define MIPI_INFO_SLOTS 2
#define MIPI_TX_SLOTS 2
#define MIPI_RX_SLOTS 4

struct mipi_irq_arg {
    uint32_t src;  /* 8 to 13 */
    uint32_t mask; /* written to a transmitter's mask register by the mask command */
};

struct mipi_info_arg {
    uint8_t dev;       /* information slot 0 or 1 */
    uint8_t pad[3];
    uint32_t value;
    uint32_t reserved; /* returned unchanged by the get command */
};

/* What read returns. */
struct mipi_notify_info {
    uint32_t src;
    uint32_t status;
    uint32_t word[2];
};

/* A transmitter's settings, shown in the proc file. */
struct mipi_tx_proc_attr {
    uint8_t dev;   /* slot 0 or 1 */
    uint8_t valid; /* non-zero: the row is shown */
    uint8_t pad[2];
    uint32_t kept;
    uint32_t input_src;     /* 0 "SNS_0" ... 6 "RLTM_INFO" */
    uint32_t lane_num;
    uint32_t data_rate;     /* 0 80M, k 1..25: k x 100M */
    uint32_t dol_num;
    uint32_t img_width;
    uint32_t img_height;
    uint32_t img_data_type; /* 8 RAW8 ... 20 YUV420 */
    uint32_t img_vc;
    uint32_t nonimg_width;
    uint32_t nonimg_height;
    uint32_t nonimg_data_type; /* shown as a number */
    uint32_t nonimg_dt;        /* shown through the data type names */
    uint32_t nonimg_vc;
    uint8_t lane_map[5];
    uint8_t pad2[3];
};

/* A receiver's settings, shown in the proc file. */
struct mipi_rx_proc_attr {
    uint8_t dev;   /* slot 0 to 3 */
    uint8_t valid;
    uint8_t pad[2];
    uint32_t lane_num;
    uint32_t data_rate;
    uint32_t phy_sel; /* 0 "PHY0_SEL_LANE_0_1_2_3" ... 5 "PHY2_SEL_LANE_2_3" */
    uint8_t lane_map[5];
    uint8_t pad2[3];
};

#ifdef __cplusplus
}
#define KZ_MIPI_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KZ_MIPI_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
KZ_MIPI_STATIC_ASSERT(sizeof(struct mipi_irq_arg) == 8, "MIPI mask record");
KZ_MIPI_STATIC_ASSERT(sizeof(struct mipi_info_arg) == 12, "mipi_info_arg");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_info_arg, value) == 4, "mipi_info_arg.value");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_info_arg, reserved) == 8, "mipi_info_arg.reserved");
KZ_MIPI_STATIC_ASSERT(sizeof(struct mipi_notify_info) == 16, "mipi_notify_info");
KZ_MIPI_STATIC_ASSERT(sizeof(struct mipi_tx_proc_attr) == 68, "mipi_tx_proc_attr");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_tx_proc_attr, valid) == 1, "tx valid");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_tx_proc_attr, kept) == 4, "tx kept");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_tx_proc_attr, input_src) == 8, "tx input_src");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_tx_proc_attr, data_rate) == 16, "tx data_rate");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_tx_proc_attr, img_data_type) == 32, "tx img_data_type");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_tx_proc_attr, nonimg_dt) == 52, "tx nonimg_dt");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_tx_proc_attr, nonimg_vc) == 56, "tx nonimg_vc");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_tx_proc_attr, lane_map) == 60, "tx lane_map");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_tx_proc_attr, pad2) == 65, "tx padding");
KZ_MIPI_STATIC_ASSERT(sizeof(struct mipi_rx_proc_attr) == 24, "mipi_rx_proc_attr");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_rx_proc_attr, valid) == 1, "rx valid");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_rx_proc_attr, lane_num) == 4, "rx lane_num");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_rx_proc_attr, data_rate) == 8, "rx data_rate");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_rx_proc_attr, phy_sel) == 12, "rx phy_sel");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_rx_proc_attr, lane_map) == 16, "rx lane_map");
KZ_MIPI_STATIC_ASSERT(offsetof(struct mipi_rx_proc_attr, pad2) == 21, "rx padding");

#endif /* KZ_MIPI_IOCTL_H */
