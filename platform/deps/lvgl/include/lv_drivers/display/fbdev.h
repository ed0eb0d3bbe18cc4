/*
 * The framebuffer display driver: opens "/dev/fb0" (through the device seam),
 * reads its screen information and maps its memory; the flush callback copies
 * a rendered area into the mapping and reports the flush ready.
 */
#ifndef LV_DRIVERS_FBDEV_H
#define LV_DRIVERS_FBDEV_H

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FBDEV_PATH "/dev/fb0"

/* Opens and maps the framebuffer; logs and leaves the driver unmapped (every
 * flush then only reports ready) when that fails. */
LV_API void fbdev_init(void);
LV_API void fbdev_init_local(void);
LV_API void fbdev_exit(void);
LV_API void fbdev_flush(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *color_p);
LV_API void fbdev_get_sizes(uint32_t *width, uint32_t *height);

#ifdef __cplusplus
}
#endif

#endif /* LV_DRIVERS_FBDEV_H */
