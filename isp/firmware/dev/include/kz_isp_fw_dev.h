/*
 * Capture devices (the sensor interface's ports): setting a device up from
 * its stored attribute and stopping it, and the two write-DMA capture paths
 * of the sensor interface, the raw dump and the info dump (embedded lines).
 */
#ifndef KZ_ISP_FW_DEV_H
#define KZ_ISP_FW_DEV_H

#include <stdint.h>

#include "kz_cam_pdb.h"
#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISP_FW_ERR_DEV_ATTR 0x80010112u
#define ISP_FW_ERR_DUMP_ATTR 0x80110113u
#define ISP_FW_ERR_DUMP_PIPE 0x80110184u

KZ_API uint32_t convert_rawtype_2_csi_datatype(uint32_t raw_bits);
KZ_API int32_t kz_isp_fw_dev_setup(uint32_t dev);
KZ_API int32_t kz_isp_fw_dev_stop(uint32_t dev);
KZ_API int32_t isp_fw_dev_sif_dump_raw_start(uint32_t dev);
KZ_API int32_t isp_fw_dev_sif_dump_raw_stop(uint32_t dev);
KZ_API int32_t isp_fw_dev_sif_wdma_cfg_start(uint32_t pipe, uint32_t dev, uint32_t pair, const isp_dev_pdb_t *rec);
KZ_API int32_t isp_fw_dev_sif_wdma_cfg_stop(uint32_t pipe, uint32_t dev, uint32_t mode, const isp_dev_pdb_t *rec);
KZ_API int32_t isp_fw_dev_sif_dump_info_start(uint32_t dev);
KZ_API int32_t isp_fw_dev_sif_dump_info_stop(uint32_t dev);
KZ_API int32_t isp_fw_dev_ife_dump_img_set(uint32_t pipe);

/* The SIF dispatcher channel of exposure k (1-based) of a device: info
 * dump 2d, then 2(d + k); raw dump one more. */
KZ_API uint32_t isp_fw_dev_capture_chn(uint32_t dev, uint32_t k, int raw);
/* The interrupt bits a capture of a device enables (0 for device 4). */
KZ_API uint32_t isp_fw_dev_capture_irq(uint32_t dev, int raw, int split, uint32_t sns_mode);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_FW_DEV_H */
