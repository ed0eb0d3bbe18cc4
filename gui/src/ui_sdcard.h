/* The SD-card pages' operation table and their test view. */
#pragma once

#include <stdint.h>

#include "lvgl.h"

enum {
    UI_SD_PAGE_NOTHING,
    UI_SD_PAGE_REMOVED,
    UI_SD_PAGE_NONE,
    UI_SD_PAGE_QUESTION,
    UI_SD_PAGE_WARNING,
    UI_SD_PAGE_FORMATTING,
    UI_SD_PAGE_SUCCESS,
};

/* One card report's page operation. */
struct ui_sdcard_op {
    const char *name;
    const char *prompt; /* NULL: none */
    uint32_t ack;       /* the prompt's acknowledgement id, UI_ACK_NONE for none */
    int page;           /* UI_SD_PAGE_* */
    const char *label;  /* language key of the page's label, NULL: the page's own */
    int back;           /* warning page's back button: 1 shown, 0 hidden, -1 not there */
    int state_after;    /* SD-card screen state after it, -1 unchanged */
};

const ui_sdcard_op *ui_sdcard_ops(int *count);
lv_obj_t *ui_sdcard_page(int page);
/* "bar", "back", "warning_label", "question_label", "format_button". */
lv_obj_t *ui_sdcard_part(const char *name);
int ui_sdcard_removed();
/* Back to the state at start (tests). */
void ui_sdcard_reset();
