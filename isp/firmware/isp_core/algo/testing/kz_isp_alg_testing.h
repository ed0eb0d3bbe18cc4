/*
 * Test hooks of the module list (tests only): the registration function
 * of a position (module id) replaced, null leaving the position empty,
 * until the reset restores the built-in functions.
 */
#ifndef KZ_ISP_ALG_TESTING_H
#define KZ_ISP_ALG_TESTING_H

#include "kz_isp_alg.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API void isp_alg_testing_register(uint32_t id, IspAlgRegisterFn fn);
KZ_API void isp_alg_testing_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_ALG_TESTING_H */
