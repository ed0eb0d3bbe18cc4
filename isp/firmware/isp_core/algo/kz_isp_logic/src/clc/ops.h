// The colour module's operations on the one colour holder: shaping its
// working tables, loading a pipe's stored record and interpolating for a
// colour temperature and light level, writing the values in use back into
// the record's manual fields, and filling the colour block's register
// record. Each operation holds the holder mutex from start to end.
#pragma once

#include <stdint.h>

#include "kz_isp_drv_dem_clc.h"
#include "kz_isp_pdb_entries.h"

#ifdef __cplusplus
extern "C" {
#endif

KZ_API void clc_logic_init(void);
KZ_API void clc_logic_update(ClcStoredParam *param, uint32_t colour_temp, uint32_t light_level);
/* The first step of the update (the caller holds the holder mutex). */
KZ_API void clc_logic_set_param(const ClcStoredParam *param);
KZ_API void clc_logic_write_back(ClcStoredParam *param);
KZ_API void clc_logic_get_config(ClcHwConfig *cfg);

/* The gather's steps (the caller holds the holder mutex). */
KZ_API void clc_logic_get_enable(ClcHwConfig *cfg);
KZ_API void clc_logic_get_switch(ClcHwConfig *cfg);
KZ_API void clc_logic_get_matrix_enable(ClcHwConfig *cfg);
KZ_API void clc_logic_get_zone_table(ClcHwConfig *cfg);
KZ_API void clc_logic_get_matrix(ClcHwConfig *cfg);
KZ_API void clc_logic_get_list5(ClcHwConfig *cfg);
KZ_API void clc_logic_get_list8(ClcHwConfig *cfg);
KZ_API void clc_logic_get_list16(ClcHwConfig *cfg);
KZ_API void clc_logic_get_list3(ClcHwConfig *cfg);
KZ_API void clc_logic_get_list2(ClcHwConfig *cfg);

#ifdef __cplusplus
}
#endif
