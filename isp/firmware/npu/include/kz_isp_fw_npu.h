/*
 * The NPU tasks of the ISP firmware as video input calls them: HDR noise
 * reduction with its task context, reference buffers and the pipes' WNR
 * areas (kz_isp_fw_hdrnr.h), stabilisation and purple-fringe removal with
 * its mask buffers (kz_isp_fw_eis_pfr.h), and the YUV scaler update of a
 * channel change (kz_isp_alg_yuv.h).
 */
#ifndef KZ_ISP_FW_NPU_H
#define KZ_ISP_FW_NPU_H

#include "kz_isp_fw_hdrnr.h"
#include "kz_isp_fw_eis_pfr.h"
#include "kz_isp_alg_yuv.h"

#endif /* KZ_ISP_FW_NPU_H */
