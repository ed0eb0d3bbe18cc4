/*
 * What the system's drivers call of the ISP kernel module kz_velarn: the
 * MIPI transmit interrupt handler. The stand-in records every call.
 */
#ifndef KZ_VELARN_H
#define KZ_VELARN_H

#include "kz_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

void kz_isp_mipi_int_handler(int source, u32 status);

#ifndef __KERNEL__
/* User space: a simulated ISP device may take the calls instead (null
 * restores the recording); the calls recorded since the last clear, oldest
 * first, as (source, status) pairs: the number of pairs. */
typedef void (*kz_isp_mipi_handler_t)(int source, u32 status);
void kz_isp_sim_set_mipi_handler(kz_isp_mipi_handler_t handler);
size_t kz_velarn_user_calls(int *sources, u32 *statuses, size_t max);
void kz_velarn_user_clear(void);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KZ_VELARN_H */
