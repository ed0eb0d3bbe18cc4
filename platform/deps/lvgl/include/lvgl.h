/*
 * A compact graphics library with the programming interface of LVGL 8.2, for
 * the parts the on-screen interface uses: objects and screens with the top
 * layer, styles by part and state, alignment with percentage and content
 * sizes, flex rows and columns, scrolling with snapping, flags, states and
 * events, labels with their long modes, images (PNG files on drive "D:",
 * image descriptors, symbols) with re-colouring, bars, check boxes, buttons,
 * groups, timers and animations, a display driver with partial buffers and
 * software rotation, button input devices, the file-system drivers and the
 * bitmap font format.
 *
 * Colours are 32 bits with alpha (LV_COLOR_DEPTH 32); a transparent screen
 * leaves the pixels it does not cover transparent.
 */
#ifndef LVGL_H
#define LVGL_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
/* Default visibility keeps these functions exported from a shared library that is built with
   hidden symbols. Compilers without __GNUC__ get an empty macro, so the declarations still parse. */
#define LV_API __attribute__((visibility("default")))
#else
#define LV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LVGL_VERSION_MAJOR 8
#define LVGL_VERSION_MINOR 2
#define LVGL_VERSION_PATCH 0

/* ---- configuration ------------------------------------------------------ */

#define LV_COLOR_DEPTH 32
#define LV_COLOR_SCREEN_TRANSP 1
#define LV_DPI_DEF 130
/* This and the next three values are in milliseconds. 30 ms between refreshes allows about 33
   redraws a second. */
#define LV_DISP_DEF_REFR_PERIOD 30
#define LV_INDEV_DEF_READ_PERIOD 30
#define LV_INDEV_DEF_LONG_PRESS_TIME 400
#define LV_INDEV_DEF_LONG_PRESS_REP_TIME 100
/* A speed in pixels per second, derived from the display density by integer division: 130 / 3
   gives 43. */
#define LV_LABEL_DEF_SCROLL_SPEED (LV_DPI_DEF / 3)
#define LV_LABEL_WAIT_CHAR_COUNT 3
/* A character, not a string: it is compared with the letter in front of the colon in paths such as
   "D:icon.png". */
#define LV_FS_STDIO_LETTER 'D'
/* drive D is this folder on the device (under the root prefix on a host) */
#define LV_FS_STDIO_PATH "/opt/dashcam/gui/res/"

/* ---- basic types -------------------------------------------------------- */

typedef int16_t lv_coord_t;
/* Opacity from 0, fully transparent, to 255, fully covering. */
typedef uint8_t lv_opa_t;
typedef uint8_t lv_res_t;
enum { LV_RES_INV = 0, LV_RES_OK };

/* Bits 13 and 14 of a coordinate say what kind of value it is, and bit 15 stays the sign. That
   leaves 13 bits for the magnitude, so plain pixel values must stay between -8191 and 8191. */
#define _LV_COORD_TYPE_SHIFT (13U)
#define _LV_COORD_TYPE_MASK (3 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_TYPE(x) ((x)&_LV_COORD_TYPE_MASK)
#define _LV_COORD_PLAIN(x) ((x) & ~_LV_COORD_TYPE_MASK)
#define _LV_COORD_TYPE_PX (0 << _LV_COORD_TYPE_SHIFT)
#define _LV_COORD_TYPE_SPEC (1 << _LV_COORD_TYPE_SHIFT)
/* Both bits clear means a positive pixel value. Both bits set must count as pixels too, because a
   small negative number has them set in two's complement: -5 is 0xFFFB, and 0xFFFB & 0x6000 is
   0x6000. */
#define LV_COORD_IS_PX(x) (_LV_COORD_TYPE(x) == _LV_COORD_TYPE_PX || _LV_COORD_TYPE(x) == _LV_COORD_TYPE_MASK)
#define LV_COORD_IS_SPEC(x) (_LV_COORD_TYPE(x) == _LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | _LV_COORD_TYPE_SPEC)
/* Gives 8191 (0x1FFF), the largest value that leaves the two type bits clear. A larger pixel value
   would be read as a special one: 8192 already has the special bit set. */
#define LV_COORD_MAX ((1 << _LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
#define _LV_COORD_PCT(x) LV_COORD_SET_SPEC(x)
/* Packs a percentage into a special coordinate. Negative values move above 1000, since a sign
   could not be told apart from the type bits: 50 becomes 8192 + 50 = 8242, and -20 becomes 1020,
   then 9212. Inputs must stay within -1000 to 1000. The argument is evaluated more than once, so
   it must have no side effects. */
#define LV_PCT(x) ((x) < 0 ? _LV_COORD_PCT(1000 - (x)) : _LV_COORD_PCT(x))
/* The limit of 2000 matches the largest code LV_PCT can build (-1000 gives 2000) and keeps
   LV_SIZE_CONTENT, coded as 2001, from being taken for a percentage. */
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && _LV_COORD_PLAIN(x) <= 2000))
/* Undoes LV_PCT: a stored 1020 is above 1000 and gives 1000 - 1020 = -20, while a stored 50 comes
   back unchanged. Use it after LV_COORD_IS_PCT has accepted the value, as a pixel value would also
   yield a number. */
#define LV_COORD_GET_PCT(x) (_LV_COORD_PLAIN(x) > 1000 ? 1000 - _LV_COORD_PLAIN(x) : _LV_COORD_PLAIN(x))
/* The first special code past the percentages: 8192 + 2001 = 10193. It asks for a size that
   follows the content and is not a length to calculate with. */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)
/* The largest lv_coord_t. LVGL limits a radius to half the shorter side when it draws, so this
   gives round ends whatever the size of the object. */
#define LV_RADIUS_CIRCLE 0x7FFF

/* Being a function, it evaluates its argument once, unlike the LV_PCT macro, so an expression with
   side effects may be passed here. */
static inline lv_coord_t lv_pct(lv_coord_t x) { return (lv_coord_t)LV_PCT(x); }

/* Scales a length designed for 160 dpi to LV_DPI_DEF. Adding 80, half the divisor, rounds to the
   nearest pixel: 10 gives (1300 + 80) / 160 = 8. Zero stays zero, but any other input gives at
   least 1, so a thin line or gap does not vanish; negative inputs also end up as 1. */
#define LV_DPX(n) (((n) == 0) ? 0 : (((n)*LV_DPI_DEF + 80) / 160) > 1 ? (((n)*LV_DPI_DEF + 80) / 160) : 1)

typedef struct {
    lv_coord_t x;
    lv_coord_t y;
} lv_point_t;

/* A rectangle whose second corner is part of it: x1 = 10 and x2 = 19 cover ten pixels. Code that
   computes x2 from a width must therefore subtract one. */
typedef struct {
    lv_coord_t x1;
    lv_coord_t y1;
    lv_coord_t x2;
    lv_coord_t y2;
} lv_area_t;

/* The + 1 counts the inclusive last column. An area with x2 = x1 - 1 has width 0, and one that is
   further inverted gives a negative width, so check before using the result as a loop count or
   buffer size. */
static inline lv_coord_t lv_area_get_width(const lv_area_t *a) { return (lv_coord_t)(a->x2 - a->x1 + 1); }
static inline lv_coord_t lv_area_get_height(const lv_area_t *a) { return (lv_coord_t)(a->y2 - a->y1 + 1); }

/* The percentages are taken of 255 and rounded down: 10% is 25.5, stored as 25, and 50% is 127.5,
   stored as 127. */
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};

/* 32-bit colour: blue, green, red, alpha in memory order (ARGB8888). */
typedef union {
    struct {
        uint8_t blue;
        uint8_t green;
        uint8_t red;
        uint8_t alpha;
    } ch;
    /* The same four bytes as one number. On a little-endian machine opaque red reads as
       0xFFFF0000, because blue sits in the lowest byte and alpha in the highest. */
    uint32_t full;
} lv_color_t;
/* With 32-bit colour depth the native colour already has this layout, so the two names are one
   type and need no conversion. */
typedef lv_color_t lv_color32_t;

/* Alpha is set to 0xFF here, so colours built through this function and the helpers that call it
   are opaque. Transparency is given through the separate opacity properties. */
static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b)
{
    lv_color_t c;
    c.ch.red = r;
    c.ch.green = g;
    c.ch.blue = b;
    c.ch.alpha = 0xFF;
    return c;
}
/* Expects 0xRRGGBB: 0x336699 gives red 0x33, green 0x66 and blue 0x99. Bits above 23 are masked
   away, so an alpha value in the top byte is ignored. */
static inline lv_color_t lv_color_hex(uint32_t c)
{
    return lv_color_make((uint8_t)((c >> 16) & 0xFF), (uint8_t)((c >> 8) & 0xFF), (uint8_t)(c & 0xFF));
}
/* Expects 0xRGB and doubles each hex digit so that F reaches the full 0xFF: 0xF80 gives red 0xFF,
   green 0x88 and blue 0x00, the same colour as lv_color_hex(0xFF8800). */
static inline lv_color_t lv_color_hex3(uint32_t c)
{
    return lv_color_make((uint8_t)(((c >> 4) & 0xF0) | ((c >> 8) & 0xF)), (uint8_t)((c & 0xF0) | ((c & 0xF0) >> 4)),
                         (uint8_t)((c & 0xF) | ((c & 0xF) << 4)));
}
static inline lv_color_t lv_color_white(void) { return lv_color_make(0xFF, 0xFF, 0xFF); }
static inline lv_color_t lv_color_black(void) { return lv_color_make(0, 0, 0); }
static inline uint32_t lv_color_to32(lv_color_t c) { return c.full; }
/* mix is the weight of c1: 255 gives c1, 0 gives c2, and values between them blend the two. */
LV_API lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);

typedef enum {
    LV_PALETTE_RED,
    LV_PALETTE_PINK,
    LV_PALETTE_PURPLE,
    LV_PALETTE_DEEP_PURPLE,
    LV_PALETTE_INDIGO,
    LV_PALETTE_BLUE,
    LV_PALETTE_LIGHT_BLUE,
    LV_PALETTE_CYAN,
    LV_PALETTE_TEAL,
    LV_PALETTE_GREEN,
    LV_PALETTE_LIGHT_GREEN,
    LV_PALETTE_LIME,
    LV_PALETTE_YELLOW,
    LV_PALETTE_AMBER,
    LV_PALETTE_ORANGE,
    LV_PALETTE_DEEP_ORANGE,
    LV_PALETTE_BROWN,
    LV_PALETTE_BLUE_GREY,
    LV_PALETTE_GREY,
    /* Equals the number of colours, 19, since the list starts at 0. It serves as a bound for table
       lookups and is not a colour; LV_PALETTE_NONE lies outside that range. */
    _LV_PALETTE_LAST,
    LV_PALETTE_NONE = 0xff,
} lv_palette_t;
LV_API lv_color_t lv_palette_main(lv_palette_t p);
/* In LVGL the level runs from 1 to 5 here and from 1 to 4 in lv_palette_darken; a higher level
   moves further away from the main colour. */
LV_API lv_color_t lv_palette_lighten(lv_palette_t p, uint8_t lvl);
LV_API lv_color_t lv_palette_darken(lv_palette_t p, uint8_t lvl);

typedef enum {
    LV_ANIM_OFF,
    LV_ANIM_ON,
} lv_anim_enable_t;

/* Directions are single bits, so they can be combined and tested as a mask: left and right give
   0x03, top and bottom 0x0C, and all four 0x0F. */
typedef uint8_t lv_dir_t;
enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
};

/* The values up to LV_ALIGN_CENTER place an object inside its reference. The OUT values place it
   outside the reference's edges and are meant for lv_obj_align_to, which takes the reference
   object explicitly. */
typedef uint8_t lv_align_t;
enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
};

/* AUTO lets the text direction decide, so right-to-left text is set to the right without a
   separate style. */
typedef uint8_t lv_text_align_t;
enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
};

typedef uint8_t lv_text_decor_t;
enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
};

typedef uint8_t lv_base_dir_t;
enum {
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02,
    LV_BASE_DIR_NEUTRAL = 0x20,
    LV_BASE_DIR_WEAK = 0x21,
};

/* FULL is the sum of the four side bits (0x0F). INTERNAL is a bit of its own and is not included
   in FULL. */
typedef uint8_t lv_border_side_t;
enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
};

typedef uint8_t lv_grad_dir_t;
enum {
    LV_GRAD_DIR_NONE,
    LV_GRAD_DIR_VER,
    LV_GRAD_DIR_HOR,
};

typedef uint8_t lv_blend_mode_t;
enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
};

/* ---- states, parts, flags ----------------------------------------------- */

typedef uint16_t lv_state_t;
/* Each state is one bit, so an object can be in several at once, for example checked and pressed
   as 0x0021. They occupy the low 16 bits of a style selector; ANY sets all of them and works as a
   wildcard when styles are matched. */
enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    LV_STATE_ANY = 0xFFFF,
};

/* Part numbers start at bit 16, above the state bits, so that a part and a state can be joined
   with | without disturbing each other. Parts are numbers and not flags: combining two of them
   gives a different part, as 0x010000 | 0x020000 is the knob. */
typedef uint32_t lv_part_t;
enum {
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_TICKS = 0x060000,
    LV_PART_CURSOR = 0x070000,
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
};

/* A part joined with states: LV_PART_INDICATOR | LV_STATE_CHECKED is 0x020001, the indicator of a
   checked object. Plain 0 selects the main part in the default state. */
typedef uint32_t lv_style_selector_t;

/* One bit per behaviour, joined with | in lv_obj_add_flag and lv_obj_clear_flag. The USER and
   WIDGET bits are set aside for applications and for widget types. */
typedef uint32_t lv_obj_flag_t;
enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN = (1L << 8),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 9),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 10),
    /* Marks a child as a place where scrolling may stop. It takes effect when the parent has a
       snap mode set with lv_obj_set_scroll_snap_x or lv_obj_set_scroll_snap_y. */
    LV_OBJ_FLAG_SNAPPABLE = (1L << 11),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 12),
    /* Passes events on to the parent. A handler on the parent then sees the child as target and
       the parent as current_target. */
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 13),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 15),
    /* Takes the object out of its parent's flex or grid placement, so that its own position
       applies. FLOATING does this as well and also keeps the object still while the parent
       scrolls. */
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 16),
    LV_OBJ_FLAG_FLOATING = (1L << 17),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 18),
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    LV_OBJ_FLAG_USER_4 = (1L << 30),
};

/* ACTIVE shows the bars during scrolling, while AUTO shows them as long as the content is larger
   than the object. */
typedef uint8_t lv_scrollbar_mode_t;
enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
};

typedef uint8_t lv_scroll_snap_t;
enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
};

/* ---- objects, classes, events --------------------------------------------- */

typedef struct _lv_obj_t lv_obj_t;
/* Describes a widget type. Classes are identified by address, which is why there is a single
   exported constant for each, and base_class links a type to the one it extends. */
typedef struct _lv_obj_class_t {
    const struct _lv_obj_class_t *base_class;
    const char *name;
} lv_obj_class_t;

LV_API extern const lv_obj_class_t lv_obj_class;
LV_API extern const lv_obj_class_t lv_label_class;
LV_API extern const lv_obj_class_t lv_img_class;
LV_API extern const lv_obj_class_t lv_btn_class;
LV_API extern const lv_obj_class_t lv_bar_class;
LV_API extern const lv_obj_class_t lv_checkbox_class;

typedef enum {
    /* Zero is not an event that gets sent but a filter: a callback registered with it is called
       for all event codes, so it should check the code before acting. */
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    /* In LVGL this is sent on release if the press was not long, whereas CLICKED is sent on
       release after a long press as well. Listen to one of them, as a short press produces both. */
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_PART_BEGIN,
    LV_EVENT_DRAW_PART_END,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    /* Sent while an object is being deleted. It is the place to free what user data points to or
       to clear stored pointers to the object. */
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    _LV_EVENT_LAST,
} lv_event_code_t;

/* The state of one event as it travels through the callbacks. It belongs to the sender and exists
   while the event is being sent, so a callback must copy what it needs later instead of keeping
   the pointer. */
typedef struct _lv_event_t {
    lv_obj_t *target;
    /* The object whose callback is running. It differs from target when the event bubbled up from
       a child: target stays the child and this moves to the parent. */
    lv_obj_t *current_target;
    lv_event_code_t code;
    void *user_data;
    /* Its meaning depends on code, for example a key for LV_EVENT_KEY or an lv_obj_draw_part_dsc_t
       for the draw part events, so check the code before casting. */
    void *param;
    /* Links to the event that was already being sent when this one started. With the deleted bit,
       LVGL uses the chain to tell sends further up the call stack that their object has gone. */
    struct _lv_event_t *prev;
    uint8_t deleted : 1;
} lv_event_t;

typedef void (*lv_event_cb_t)(lv_event_t *e);

typedef struct _lv_event_dsc_t lv_event_dsc_t;

LV_API lv_obj_t *lv_event_get_target(lv_event_t *e);
LV_API lv_obj_t *lv_event_get_current_target(lv_event_t *e);
LV_API lv_event_code_t lv_event_get_code(lv_event_t *e);
LV_API void *lv_event_get_param(lv_event_t *e);
LV_API void *lv_event_get_user_data(lv_event_t *e);
LV_API uint32_t lv_event_get_key(lv_event_t *e);
/* Runs the callbacks before it returns. In LVGL the result LV_RES_INV means that obj was deleted
   by one of them, so the caller must not use obj after that. */
LV_API lv_res_t lv_event_send(lv_obj_t *obj, lv_event_code_t event_code, void *param);
/* The returned descriptor identifies this one registration and can be given to
   lv_obj_remove_event_dsc. That matters when the same callback is added to an object several
   times. */
LV_API struct _lv_event_dsc_t *lv_obj_add_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                                   void *user_data);
LV_API bool lv_obj_remove_event_cb(lv_obj_t *obj, lv_event_cb_t event_cb);
/* Tells registrations of one callback apart by their user data, where lv_obj_remove_event_cb goes
   by the callback alone. */
LV_API bool lv_obj_remove_event_cb_with_user_data(lv_obj_t *obj, lv_event_cb_t event_cb, const void *user_data);
LV_API bool lv_obj_remove_event_dsc(lv_obj_t *obj, struct _lv_event_dsc_t *event_dsc);

/* Drawing a part of an object (LV_EVENT_DRAW_PART_BEGIN / _END parameter). */
typedef struct {
    const lv_area_t *clip_area;
    const lv_obj_class_t *class_p;
    /* Says which element is being drawn, but the numbers are unique just within one class: the bar
       indicator and the check box's box are both 0. Compare class_p before interpreting this
       field. */
    uint32_t type;
    lv_area_t *draw_area;
    uint32_t part;
    uint32_t id;
} lv_obj_draw_part_dsc_t;
LV_API lv_obj_draw_part_dsc_t *lv_event_get_draw_part_dsc(lv_event_t *e);

/* ---- object tree ---------------------------------------------------------- */

LV_API lv_obj_t *lv_obj_create(lv_obj_t *parent);
/* Deletes the children along with the object, so stored pointers to any of them become invalid.
   Inside an event handler of the object itself prefer lv_obj_del_async, which postpones the
   deletion until the handlers have returned. */
LV_API void lv_obj_del(lv_obj_t *obj);
LV_API void lv_obj_del_async(lv_obj_t *obj);
/* Deletes the children but keeps the object itself, for example to fill a list anew. */
LV_API void lv_obj_clean(lv_obj_t *obj);
LV_API void lv_obj_set_parent(lv_obj_t *obj, lv_obj_t *parent);
/* Later children are drawn over earlier ones, so this makes obj the last child of its parent, and
   lv_obj_move_background makes it the first. Child indexes change as a result, which also reorders
   the items of a flex layout. */
LV_API void lv_obj_move_foreground(lv_obj_t *obj);
LV_API void lv_obj_move_background(lv_obj_t *obj);
LV_API void lv_obj_move_to_index(lv_obj_t *obj, int32_t index);
LV_API lv_obj_t *lv_obj_get_screen(const lv_obj_t *obj);
LV_API lv_obj_t *lv_obj_get_parent(const lv_obj_t *obj);
/* id < 0 counts from the end (-1 the last child) */
LV_API lv_obj_t *lv_obj_get_child(const lv_obj_t *obj, int32_t id);
LV_API uint32_t lv_obj_get_child_cnt(const lv_obj_t *obj);
LV_API uint32_t lv_obj_get_index(const lv_obj_t *obj);
/* Looks the pointer up among the existing objects, so it may be asked about an object that has
   possibly been deleted already. */
LV_API bool lv_obj_is_valid(const lv_obj_t *obj);
/* Compares the exact type. lv_obj_has_class also accepts types derived from class_p, which it
   finds by following base_class; a label has the class lv_obj_class but is not of that type. */
LV_API bool lv_obj_check_type(const lv_obj_t *obj, const lv_obj_class_t *class_p);
LV_API bool lv_obj_has_class(const lv_obj_t *obj, const lv_obj_class_t *class_p);
LV_API const lv_obj_class_t *lv_obj_get_class(const lv_obj_t *obj);
LV_API void lv_obj_set_user_data(lv_obj_t *obj, void *user_data);
LV_API void *lv_obj_get_user_data(lv_obj_t *obj);

LV_API void lv_obj_add_flag(lv_obj_t *obj, lv_obj_flag_t f);
LV_API void lv_obj_clear_flag(lv_obj_t *obj, lv_obj_flag_t f);
/* True when all bits of f are set. lv_obj_has_flag_any is satisfied by one of them, which makes a
   difference as soon as f combines several flags. */
LV_API bool lv_obj_has_flag(const lv_obj_t *obj, lv_obj_flag_t f);
LV_API bool lv_obj_has_flag_any(const lv_obj_t *obj, lv_obj_flag_t f);
LV_API void lv_obj_add_state(lv_obj_t *obj, lv_state_t state);
LV_API void lv_obj_clear_state(lv_obj_t *obj, lv_state_t state);
LV_API lv_state_t lv_obj_get_state(const lv_obj_t *obj);
LV_API bool lv_obj_has_state(const lv_obj_t *obj, lv_state_t state);
/* Whether the object and all its parents are shown and it lies on its screen. */
LV_API bool lv_obj_is_visible(const lv_obj_t *obj);

/* ---- position and size ---------------------------------------------------- */

LV_API void lv_obj_set_pos(lv_obj_t *obj, lv_coord_t x, lv_coord_t y);
LV_API void lv_obj_set_x(lv_obj_t *obj, lv_coord_t x);
LV_API void lv_obj_set_y(lv_obj_t *obj, lv_coord_t y);
/* Both lengths accept pixels, LV_PCT values relative to the parent, or LV_SIZE_CONTENT. */
LV_API void lv_obj_set_size(lv_obj_t *obj, lv_coord_t w, lv_coord_t h);
LV_API void lv_obj_set_width(lv_obj_t *obj, lv_coord_t w);
LV_API void lv_obj_set_height(lv_obj_t *obj, lv_coord_t h);
/* w is the inner width, without the padding, so the object itself becomes wider than w. */
LV_API void lv_obj_set_content_width(lv_obj_t *obj, lv_coord_t w);
LV_API void lv_obj_set_content_height(lv_obj_t *obj, lv_coord_t h);
LV_API void lv_obj_set_align(lv_obj_t *obj, lv_align_t align);
/* The offsets are added after alignment, with x growing to the right and y downwards:
   LV_ALIGN_BOTTOM_RIGHT with -10, -10 leaves a margin of ten pixels. The alignment is stored, so
   it still holds when the parent changes size. */
LV_API void lv_obj_align(lv_obj_t *obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
/* Works out a position from where base is at the moment of the call. If base moves or changes size
   later, obj does not follow and the call has to be repeated. */
LV_API void lv_obj_align_to(lv_obj_t *obj, const lv_obj_t *base, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
LV_API void lv_obj_center(lv_obj_t *obj);
/* Positions and sizes are calculated lazily, before the next redraw. Call this first when code
   needs the real width or coordinates right after creating or changing objects; otherwise the
   getters can return old values. */
LV_API void lv_obj_update_layout(const lv_obj_t *obj);
/* Gives absolute coordinates with an inclusive lower right corner, whereas lv_obj_get_x and
   lv_obj_get_y are relative to the parent. */
LV_API void lv_obj_get_coords(const lv_obj_t *obj, lv_area_t *coords);
LV_API lv_coord_t lv_obj_get_x(const lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_y(const lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_width(const lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_height(const lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_content_width(const lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_content_height(const lv_obj_t *obj);
LV_API void lv_obj_get_content_coords(const lv_obj_t *obj, lv_area_t *area);
LV_API bool lv_obj_refresh_self_size(lv_obj_t *obj);
LV_API bool lv_obj_hit_test(lv_obj_t *obj, const lv_point_t *point);

/* ---- layouts ---------------------------------------------------------------- */

enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX = 1,
    LV_LAYOUT_GRID = 2,
};
LV_API void lv_obj_set_layout(lv_obj_t *obj, uint32_t layout);

/* The flow is a set of bits: column, wrap and reverse are 1, 4 and 8, and a row is the absence of
   the column bit. A reversed, wrapping column is therefore 1 | 4 | 8 = 13. */
#define _LV_FLEX_COLUMN (1 << 0)
#define _LV_FLEX_WRAP (1 << 2)
#define _LV_FLEX_REVERSE (1 << 3)
/* The SPACE values spread the free room. With three items and 60 pixels left, EVENLY makes four
   gaps of 15; AROUND gives 10, 20, 20, 10; BETWEEN puts two gaps of 30 between the items and none
   at the ends. */
typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = _LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
} lv_flex_flow_t;
LV_API void lv_obj_set_flex_flow(lv_obj_t *obj, lv_flex_flow_t flow);
/* main_place distributes items along the flow, cross_place aligns items within their row or
   column, and track_cross_place distributes the rows or columns themselves, which matters when the
   flow wraps. */
LV_API void lv_obj_set_flex_align(lv_obj_t *obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                                  lv_flex_align_t track_cross_place);
/* The item takes a share of the room left on its track in proportion to grow: with 90 pixels free,
   items with 1 and 2 get 30 and 60. Zero turns growing off and the item's own size applies. */
LV_API void lv_obj_set_flex_grow(lv_obj_t *obj, uint8_t grow);

/* ---- scrolling ---------------------------------------------------------------- */

LV_API void lv_obj_set_scrollbar_mode(lv_obj_t *obj, lv_scrollbar_mode_t mode);
LV_API lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t *obj);
LV_API void lv_obj_set_scroll_dir(lv_obj_t *obj, lv_dir_t dir);
LV_API lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t *obj);
LV_API void lv_obj_set_scroll_snap_x(lv_obj_t *obj, lv_scroll_snap_t align);
LV_API void lv_obj_set_scroll_snap_y(lv_obj_t *obj, lv_scroll_snap_t align);
LV_API lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t *obj);
LV_API lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_scroll_x(const lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_scroll_y(const lv_obj_t *obj);
/* How far the content can still be scrolled in this direction, in pixels. During an elastic pull
   past the end it can be negative, so test for <= 0 rather than == 0 to detect the edge. */
LV_API lv_coord_t lv_obj_get_scroll_top(lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_scroll_bottom(lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_scroll_left(lv_obj_t *obj);
LV_API lv_coord_t lv_obj_get_scroll_right(lv_obj_t *obj);
/* Moves the content by a distance, so the sign is opposite to the scroll position: in LVGL a y of
   -20 moves the content up and raises lv_obj_get_scroll_y by 20. lv_obj_scroll_to takes the wanted
   position instead. */
LV_API void lv_obj_scroll_by(lv_obj_t *obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en);
LV_API void lv_obj_scroll_to(lv_obj_t *obj, lv_coord_t x, lv_coord_t y, lv_anim_enable_t anim_en);
LV_API void lv_obj_scroll_to_x(lv_obj_t *obj, lv_coord_t x, lv_anim_enable_t anim_en);
LV_API void lv_obj_scroll_to_y(lv_obj_t *obj, lv_coord_t y, lv_anim_enable_t anim_en);
/* Scrolls the direct parent just far enough to show obj. If that parent lies in a scrolled
   container itself, the recursive version is needed, as it repeats this for the ancestors. */
LV_API void lv_obj_scroll_to_view(lv_obj_t *obj, lv_anim_enable_t anim_en);
LV_API void lv_obj_scroll_to_view_recursive(lv_obj_t *obj, lv_anim_enable_t anim_en);
LV_API bool lv_obj_is_scrolling(const lv_obj_t *obj);

/* ---- styles ------------------------------------------------------------------ */

typedef union {
    /* The property decides which member is valid, and nothing in the union records the choice. The
       last column of LV_STYLE_PROP_LIST names the member for each property; reading another one
       gives meaningless data. */
    int32_t num;
    const void *ptr;
    lv_color_t color;
} lv_style_value_t;

typedef enum {
    LV_STYLE_PROP_INV = 0,
    LV_STYLE_WIDTH = 1,
    LV_STYLE_MIN_WIDTH,
    LV_STYLE_MAX_WIDTH,
    LV_STYLE_HEIGHT,
    LV_STYLE_MIN_HEIGHT,
    LV_STYLE_MAX_HEIGHT,
    LV_STYLE_X,
    LV_STYLE_Y,
    LV_STYLE_ALIGN,
    LV_STYLE_TRANSFORM_WIDTH,
    LV_STYLE_TRANSFORM_HEIGHT,
    LV_STYLE_TRANSLATE_X,
    LV_STYLE_TRANSLATE_Y,
    LV_STYLE_TRANSFORM_ZOOM,
    /* This takes the value 15, the last one free before the padding group starts at 16. Another
       entry after it would share its number with LV_STYLE_PAD_TOP, and the two properties could
       not be told apart. */
    LV_STYLE_TRANSFORM_ANGLE,
    LV_STYLE_PAD_TOP = 16,
    LV_STYLE_PAD_BOTTOM,
    LV_STYLE_PAD_LEFT,
    LV_STYLE_PAD_RIGHT,
    LV_STYLE_PAD_ROW,
    LV_STYLE_PAD_COLUMN,
    LV_STYLE_BG_COLOR = 32,
    LV_STYLE_BG_OPA,
    LV_STYLE_BG_GRAD_COLOR,
    LV_STYLE_BG_GRAD_DIR,
    LV_STYLE_BG_IMG_SRC,
    LV_STYLE_BG_IMG_OPA,
    LV_STYLE_BG_IMG_RECOLOR,
    LV_STYLE_BG_IMG_RECOLOR_OPA,
    LV_STYLE_BORDER_COLOR = 48,
    LV_STYLE_BORDER_OPA,
    LV_STYLE_BORDER_WIDTH,
    LV_STYLE_BORDER_SIDE,
    LV_STYLE_BORDER_POST,
    LV_STYLE_OUTLINE_WIDTH,
    LV_STYLE_OUTLINE_COLOR,
    LV_STYLE_OUTLINE_OPA,
    LV_STYLE_OUTLINE_PAD,
    LV_STYLE_SHADOW_WIDTH = 64,
    LV_STYLE_SHADOW_OFS_X,
    LV_STYLE_SHADOW_OFS_Y,
    LV_STYLE_SHADOW_SPREAD,
    LV_STYLE_SHADOW_COLOR,
    LV_STYLE_SHADOW_OPA,
    LV_STYLE_IMG_OPA,
    LV_STYLE_IMG_RECOLOR,
    LV_STYLE_IMG_RECOLOR_OPA,
    LV_STYLE_LINE_WIDTH,
    LV_STYLE_LINE_COLOR,
    LV_STYLE_LINE_OPA,
    LV_STYLE_TEXT_COLOR = 87,
    LV_STYLE_TEXT_OPA,
    LV_STYLE_TEXT_FONT,
    LV_STYLE_TEXT_LETTER_SPACE,
    LV_STYLE_TEXT_LINE_SPACE,
    LV_STYLE_TEXT_DECOR,
    LV_STYLE_TEXT_ALIGN,
    LV_STYLE_RADIUS = 96,
    LV_STYLE_CLIP_CORNER,
    LV_STYLE_OPA,
    LV_STYLE_ANIM_TIME,
    LV_STYLE_ANIM_SPEED,
    LV_STYLE_BLEND_MODE,
    LV_STYLE_LAYOUT,
    LV_STYLE_BASE_DIR,
    LV_STYLE_FLEX_FLOW = 112,
    LV_STYLE_FLEX_MAIN_PLACE,
    LV_STYLE_FLEX_CROSS_PLACE,
    LV_STYLE_FLEX_TRACK_PLACE,
    LV_STYLE_FLEX_GROW,
    /* A bound above the built-in properties, which end at 116 with LV_STYLE_FLEX_GROW. Keep new
       built-in values below it. */
    _LV_STYLE_LAST_BUILT_IN_PROP = 128,
} lv_style_prop_t;

/* A style: a list of property values. Initialise with lv_style_init. */
typedef struct {
    void *values; /* the style's own list */
    uint16_t prop_cnt;
    /* In LVGL this holds a marker written by lv_style_init, which distinguishes a prepared style
       from uninitialised memory. */
    uint16_t sentinel;
} lv_style_t;

/* Prepares raw memory and does not look at earlier contents. On a style that already holds values
   it would lose their list, so use lv_style_reset to empty a style that has been in use. */
LV_API void lv_style_init(lv_style_t *style);
LV_API void lv_style_reset(lv_style_t *style);
LV_API void lv_style_set_prop(lv_style_t *style, lv_style_prop_t prop, lv_style_value_t value);
LV_API bool lv_style_remove_prop(lv_style_t *style, lv_style_prop_t prop);
/* value is meaningful when the result is LV_RES_OK; otherwise the style does not contain the
   property. */
LV_API lv_res_t lv_style_get_prop(const lv_style_t *style, lv_style_prop_t prop, lv_style_value_t *value);

/* The object keeps the pointer and does not copy the style. The style must live as long as objects
   use it, so make it static or allocate it; a local variable would leave a dangling pointer when
   its function returns. */
LV_API void lv_obj_add_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector);
LV_API void lv_obj_remove_style(lv_obj_t *obj, lv_style_t *style, lv_style_selector_t selector);
LV_API void lv_obj_remove_style_all(lv_obj_t *obj);
/* Needed after changing a style that objects already use, since setting a property in the style
   does not notify them. In LVGL a null style refreshes all objects. */
LV_API void lv_obj_report_style_change(lv_style_t *style);
LV_API void lv_obj_refresh_style(lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop);
/* Stores the value in the object itself, where it takes precedence over added styles for the same
   selector. The generated lv_obj_set_style_ functions are the typed form of this call. */
LV_API void lv_obj_set_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t value,
                                        lv_style_selector_t selector);
LV_API lv_res_t lv_obj_get_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_value_t *value,
                                            lv_style_selector_t selector);
LV_API bool lv_obj_remove_local_style_prop(lv_obj_t *obj, lv_style_prop_t prop, lv_style_selector_t selector);
/* Returns the value in effect for the object's current state, after local values, added styles,
   inheritance and defaults have been considered. lv_obj_get_local_style_prop looks at the object's
   own values alone. */
LV_API lv_style_value_t lv_obj_get_style_prop(const lv_obj_t *obj, lv_part_t part, lv_style_prop_t prop);

/* Declared ahead of its definition further down, because the text_font row of the property list
   needs a pointer to it. */
typedef struct _lv_font_t lv_font_t;

/* Per-property setters and getters, with LVGL's names. */
#define LV_STYLE_PROP_LIST(F_)                                                      \
    F_(width, WIDTH, lv_coord_t, num)                                                \
    F_(min_width, MIN_WIDTH, lv_coord_t, num)                                        \
    F_(max_width, MAX_WIDTH, lv_coord_t, num)                                        \
    F_(height, HEIGHT, lv_coord_t, num)                                              \
    F_(min_height, MIN_HEIGHT, lv_coord_t, num)                                      \
    F_(max_height, MAX_HEIGHT, lv_coord_t, num)                                      \
    F_(x, X, lv_coord_t, num)                                                        \
    F_(y, Y, lv_coord_t, num)                                                        \
    F_(align, ALIGN, lv_align_t, num)                                                \
    F_(translate_x, TRANSLATE_X, lv_coord_t, num)                                    \
    F_(translate_y, TRANSLATE_Y, lv_coord_t, num)                                    \
    F_(pad_top, PAD_TOP, lv_coord_t, num)                                            \
    F_(pad_bottom, PAD_BOTTOM, lv_coord_t, num)                                      \
    F_(pad_left, PAD_LEFT, lv_coord_t, num)                                          \
    F_(pad_right, PAD_RIGHT, lv_coord_t, num)                                        \
    F_(pad_row, PAD_ROW, lv_coord_t, num)                                            \
    F_(pad_column, PAD_COLUMN, lv_coord_t, num)                                      \
    F_(bg_color, BG_COLOR, lv_color_t, color)                                        \
    F_(bg_opa, BG_OPA, lv_opa_t, num)                                                \
    F_(bg_grad_color, BG_GRAD_COLOR, lv_color_t, color)                              \
    F_(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, num)                                 \
    F_(bg_img_src, BG_IMG_SRC, const void *, ptr)                                    \
    F_(bg_img_opa, BG_IMG_OPA, lv_opa_t, num)                                        \
    F_(bg_img_recolor, BG_IMG_RECOLOR, lv_color_t, color)                            \
    F_(bg_img_recolor_opa, BG_IMG_RECOLOR_OPA, lv_opa_t, num)                        \
    F_(border_color, BORDER_COLOR, lv_color_t, color)                                \
    F_(border_opa, BORDER_OPA, lv_opa_t, num)                                        \
    F_(border_width, BORDER_WIDTH, lv_coord_t, num)                                  \
    F_(border_side, BORDER_SIDE, lv_border_side_t, num)                              \
    F_(border_post, BORDER_POST, bool, num)                                          \
    F_(outline_width, OUTLINE_WIDTH, lv_coord_t, num)                                \
    F_(outline_color, OUTLINE_COLOR, lv_color_t, color)                              \
    F_(outline_opa, OUTLINE_OPA, lv_opa_t, num)                                      \
    F_(outline_pad, OUTLINE_PAD, lv_coord_t, num)                                    \
    F_(shadow_width, SHADOW_WIDTH, lv_coord_t, num)                                  \
    F_(shadow_ofs_x, SHADOW_OFS_X, lv_coord_t, num)                                  \
    F_(shadow_ofs_y, SHADOW_OFS_Y, lv_coord_t, num)                                  \
    F_(shadow_spread, SHADOW_SPREAD, lv_coord_t, num)                                \
    F_(shadow_color, SHADOW_COLOR, lv_color_t, color)                                \
    F_(shadow_opa, SHADOW_OPA, lv_opa_t, num)                                        \
    F_(img_opa, IMG_OPA, lv_opa_t, num)                                              \
    F_(img_recolor, IMG_RECOLOR, lv_color_t, color)                                  \
    F_(img_recolor_opa, IMG_RECOLOR_OPA, lv_opa_t, num)                              \
    F_(line_width, LINE_WIDTH, lv_coord_t, num)                                      \
    F_(line_color, LINE_COLOR, lv_color_t, color)                                    \
    F_(line_opa, LINE_OPA, lv_opa_t, num)                                            \
    F_(text_color, TEXT_COLOR, lv_color_t, color)                                    \
    F_(text_opa, TEXT_OPA, lv_opa_t, num)                                            \
    F_(text_font, TEXT_FONT, const lv_font_t *, ptr)                                 \
    F_(text_letter_space, TEXT_LETTER_SPACE, lv_coord_t, num)                        \
    F_(text_line_space, TEXT_LINE_SPACE, lv_coord_t, num)                            \
    F_(text_decor, TEXT_DECOR, lv_text_decor_t, num)                                 \
    F_(text_align, TEXT_ALIGN, lv_text_align_t, num)                                 \
    F_(radius, RADIUS, lv_coord_t, num)                                              \
    F_(clip_corner, CLIP_CORNER, bool, num)                                          \
    F_(opa, OPA, lv_opa_t, num)                                                      \
    F_(anim_time, ANIM_TIME, uint32_t, num)                                          \
    F_(anim_speed, ANIM_SPEED, uint32_t, num)                                        \
    F_(blend_mode, BLEND_MODE, lv_blend_mode_t, num)                                 \
    F_(layout, LAYOUT, uint16_t, num)                                                \
    F_(base_dir, BASE_DIR, lv_base_dir_t, num)                                       \
    F_(flex_flow, FLEX_FLOW, lv_flex_flow_t, num)                                    \
    F_(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, num)                       \
    F_(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, num)                     \
    F_(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, num)                     \
    F_(flex_grow, FLEX_GROW, uint8_t, num)

/* Turns one row of the list into three declarations: the width row yields lv_style_set_width,
   lv_obj_set_style_width and lv_obj_get_style_width. PROP and field are not used here; they give
   the matching LV_STYLE_ constant and union member to any other expansion of the same list. */
#define LV_STYLE_DECL_(name, PROP, type, field)                                                          \
    LV_API void lv_style_set_##name(lv_style_t *style, type value);                                      \
    LV_API void lv_obj_set_style_##name(lv_obj_t *obj, type value, lv_style_selector_t selector);        \
    LV_API type lv_obj_get_style_##name(const lv_obj_t *obj, uint32_t part);
/* Expands the whole list, so a new row is enough to declare its three functions. Properties
   without a row, such as the transform ones, have no typed functions and go through
   lv_style_set_prop or lv_obj_set_local_style_prop. */
LV_STYLE_PROP_LIST(LV_STYLE_DECL_)
#undef LV_STYLE_DECL_

LV_API void lv_obj_set_style_pad_all(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
/* Shorthand for the left and right padding; the ver form covers top and bottom. The gap form sets
   pad_row and pad_column, the spacing between items in a layout and not the space at the object's
   edges. */
LV_API void lv_obj_set_style_pad_hor(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
LV_API void lv_obj_set_style_pad_ver(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
LV_API void lv_obj_set_style_pad_gap(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
LV_API void lv_obj_set_style_size(lv_obj_t *obj, lv_coord_t value, lv_style_selector_t selector);
LV_API void lv_style_set_pad_all(lv_style_t *style, lv_coord_t value);
LV_API void lv_style_set_pad_hor(lv_style_t *style, lv_coord_t value);
LV_API void lv_style_set_pad_ver(lv_style_t *style, lv_coord_t value);
LV_API void lv_style_set_pad_gap(lv_style_t *style, lv_coord_t value);
LV_API void lv_style_set_size(lv_style_t *style, lv_coord_t value);

/* ---- screens and layers --------------------------------------------------------- */

typedef struct _lv_disp_t lv_disp_t;

LV_API lv_obj_t *lv_disp_get_scr_act(lv_disp_t *disp);
LV_API lv_obj_t *lv_disp_get_scr_prev(lv_disp_t *disp);
/* Makes scr the active screen. The previous screen continues to exist and uses memory until it is
   deleted. */
LV_API void lv_disp_load_scr(lv_obj_t *scr);
/* Objects on this layer stay above whatever screen is active and survive a change of screen, which
   suits pop-ups and status bars. The system layer lies above this one. */
LV_API lv_obj_t *lv_disp_get_layer_top(lv_disp_t *disp);
LV_API lv_obj_t *lv_disp_get_layer_sys(lv_disp_t *disp);
/* A null display stands for the default one, so this and the next three helpers spare the caller
   the display argument in programs with one screen. */
static inline lv_obj_t *lv_scr_act(void) { return lv_disp_get_scr_act(NULL); }
static inline lv_obj_t *lv_layer_top(void) { return lv_disp_get_layer_top(NULL); }
static inline lv_obj_t *lv_layer_sys(void) { return lv_disp_get_layer_sys(NULL); }
static inline void lv_scr_load(lv_obj_t *scr) { lv_disp_load_scr(scr); }

/* ---- display driver ------------------------------------------------------------- */

typedef enum {
    LV_DISP_ROT_NONE = 0,
    LV_DISP_ROT_90,
    LV_DISP_ROT_180,
    LV_DISP_ROT_270,
} lv_disp_rot_t;

typedef struct _lv_disp_draw_buf_t {
    void *buf1;
    /* May be null, in which case drawing waits for each transfer to end. With a second buffer the
       library can draw into one while the other is being sent. */
    void *buf2;
    void *buf_act;
    uint32_t size; /* in pixels */
    /* Set while a buffer is being sent and cleared through lv_disp_flush_ready. It is volatile
       because that call may come from an interrupt or another thread while the library waits in a
       loop. */
    volatile int flushing;
    volatile int flushing_last;
    volatile uint32_t last_area : 1;
    volatile uint32_t last_part : 1;
} lv_disp_draw_buf_t;

typedef struct _lv_disp_drv_t {
    /* hor_res and ver_res describe the panel as it is built, before rotation. For a 320 x 240
       panel turned by 90 degrees, lv_disp_get_hor_res reports 240. */
    lv_coord_t hor_res;
    lv_coord_t ver_res;
    lv_disp_draw_buf_t *draw_buf;
    uint32_t direct_mode : 1;
    uint32_t full_refresh : 1;
    /* Makes the library rotate the pixels before flush_cb is called. Without it, rotated changes
       the logical layout and the driver or the hardware has to turn the picture. */
    uint32_t sw_rotate : 1;
    uint32_t antialiasing : 1;
    /* Holds an lv_disp_rot_t; two bits are just enough for its values 0 to 3. */
    uint32_t rotated : 2;
    uint32_t screen_transp : 1;
    uint32_t dpi : 10;
    /* Receives a rendered area, with inclusive corners and its pixels packed row by row. It must
       lead to a call of lv_disp_flush_ready, also when the transfer fails, or the library waits
       for the buffer without end. */
    void (*flush_cb)(struct _lv_disp_drv_t *disp_drv, const lv_area_t *area, lv_color_t *color_p);
    /* Lets a driver enlarge an area before it is drawn, for panels that accept just certain
       boundaries such as multiples of eight. It may grow the area but must not shrink it, or
       changed pixels would be left out. */
    void (*rounder_cb)(struct _lv_disp_drv_t *disp_drv, lv_area_t *area);
    void (*monitor_cb)(struct _lv_disp_drv_t *disp_drv, uint32_t time, uint32_t px);
    void (*wait_cb)(struct _lv_disp_drv_t *disp_drv);
    lv_color_t color_chroma_key;
    void *user_data;
} lv_disp_drv_t;

/* The size counts pixels and not bytes: a buffer of 320 x 40 is passed as 12800 and occupies 51200
   bytes at four bytes per pixel. Passing the byte count would make drawing run past the end. */
LV_API void lv_disp_draw_buf_init(lv_disp_draw_buf_t *draw_buf, void *buf1, void *buf2, uint32_t size_in_px_cnt);
/* Fills in defaults and therefore comes before any field is set; called later, it would wipe the
   callbacks and resolution. Register the driver after the fields are complete. */
LV_API void lv_disp_drv_init(lv_disp_drv_t *driver);
/* LVGL keeps the pointer to the driver structure, and the driver in turn points to its draw
   buffer, so both must stay alive while the display exists. */
LV_API lv_disp_t *lv_disp_drv_register(lv_disp_drv_t *driver);
LV_API void lv_disp_remove(lv_disp_t *disp);
LV_API void lv_disp_flush_ready(lv_disp_drv_t *disp_drv);
/* Tells a flush callback whether this is the last area of the current refresh, for example to swap
   or update the panel once per frame. Ask before calling lv_disp_flush_ready. */
LV_API bool lv_disp_flush_is_last(lv_disp_drv_t *disp_drv);
LV_API lv_disp_t *lv_disp_get_default(void);
/* The logical resolution (rotated when the display is rotated). */
LV_API lv_coord_t lv_disp_get_hor_res(lv_disp_t *disp);
LV_API lv_coord_t lv_disp_get_ver_res(lv_disp_t *disp);
LV_API lv_coord_t lv_disp_get_dpi(const lv_disp_t *disp);
LV_API lv_disp_rot_t lv_disp_get_rotation(lv_disp_t *disp);
LV_API lv_disp_drv_t *lv_disp_get_drv(lv_disp_t *disp);
/* Milliseconds since the last user activity, useful for dimming the screen. lv_disp_trig_activity
   restarts the count without any input. */
LV_API uint32_t lv_disp_get_inactive_time(const lv_disp_t *disp);
LV_API void lv_disp_trig_activity(lv_disp_t *disp);
/* Marks the object's area as needing a redraw and returns. The drawing happens at the next
   refresh, or at once through lv_refr_now. */
LV_API void lv_obj_invalidate(const lv_obj_t *obj);
LV_API void lv_obj_invalidate_area(const lv_obj_t *obj, const lv_area_t *area);
/* Redraws the invalid areas now. */
LV_API void lv_refr_now(lv_disp_t *disp);

/* ---- input devices --------------------------------------------------------------- */

typedef enum {
    LV_INDEV_TYPE_NONE,
    LV_INDEV_TYPE_POINTER,
    LV_INDEV_TYPE_KEYPAD,
    LV_INDEV_TYPE_BUTTON,
    LV_INDEV_TYPE_ENCODER,
} lv_indev_type_t;

typedef enum {
    LV_INDEV_STATE_RELEASED = 0,
    LV_INDEV_STATE_PRESSED,
} lv_indev_state_t;

/* Filled by read_cb, with the device type deciding which member counts: point for a pointer, key
   for a keypad, btn_id for buttons and enc_diff for an encoder. state applies to all of them. */
typedef struct {
    lv_point_t point;
    uint32_t key;
    uint32_t btn_id;
    int16_t enc_diff;
    lv_indev_state_t state;
    /* Set to true when the driver still has queued input, so that read_cb is called again straight
       away and quick presses are not held back until the next read period. */
    bool continue_reading;
} lv_indev_data_t;

typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_indev_t lv_indev_t;

typedef struct _lv_indev_drv_t {
    lv_indev_type_t type;
    /* Called at each read period and not just on changes, so it has to report the current state
       each time, including the release. */
    void (*read_cb)(struct _lv_indev_drv_t *indev_drv, lv_indev_data_t *data);
    void (*feedback_cb)(struct _lv_indev_drv_t *indev_drv, uint8_t code);
    void *user_data;
    lv_disp_t *disp;
    lv_timer_t *read_timer;
    uint8_t scroll_limit;
    uint8_t scroll_throw;
    uint8_t gesture_min_velocity;
    uint8_t gesture_limit;
    /* In milliseconds, like the repeat time. With the default constants a held press sends
       LONG_PRESSED after 400 ms and then LONG_PRESSED_REPEAT at intervals of 100 ms. */
    uint16_t long_press_time;
    uint16_t long_press_repeat_time;
} lv_indev_drv_t;

/* Writes the defaults, so it has to run before the type and read_cb are set. As with a display
   driver, the structure must outlive the registered device. */
LV_API void lv_indev_drv_init(lv_indev_drv_t *driver);
LV_API lv_indev_t *lv_indev_drv_register(lv_indev_drv_t *driver);
LV_API void lv_indev_delete(lv_indev_t *indev);
/* Null returns the first device; passing each result back in walks the list until null is
   returned. */
LV_API lv_indev_t *lv_indev_get_next(lv_indev_t *indev);
/* The points a button device presses, indexed by button id (kept by pointer). */
LV_API void lv_indev_set_button_points(lv_indev_t *indev, const lv_point_t points[]);
/* Meant for event handlers: it returns the device whose input is being processed, and null when no
   input is being handled. */
LV_API lv_indev_t *lv_indev_get_act(void);
LV_API lv_indev_type_t lv_indev_get_type(const lv_indev_t *indev);
LV_API void lv_indev_reset(lv_indev_t *indev, lv_obj_t *obj);
LV_API void lv_indev_get_point(const lv_indev_t *indev, lv_point_t *point);
LV_API lv_obj_t *lv_indev_get_obj_act(void);
LV_API lv_obj_t *lv_indev_search_obj(lv_obj_t *obj, lv_point_t *point);
LV_API void lv_indev_read_timer_cb(lv_timer_t *timer);

/* ---- groups ---------------------------------------------------------------------- */

typedef struct _lv_group_t lv_group_t;
typedef void (*lv_group_focus_cb_t)(lv_group_t *);

LV_API lv_group_t *lv_group_create(void);
LV_API void lv_group_del(lv_group_t *group);
LV_API void lv_group_set_default(lv_group_t *group);
LV_API lv_group_t *lv_group_get_default(void);
/* An object belongs to at most one group, so adding it to another takes it out of the earlier one.
   Objects receive focus in the order in which they were added. */
LV_API void lv_group_add_obj(lv_group_t *group, lv_obj_t *obj);
LV_API void lv_group_remove_obj(lv_obj_t *obj);
LV_API void lv_group_remove_all_objs(lv_group_t *group);
LV_API void lv_group_focus_obj(lv_obj_t *obj);
LV_API void lv_group_focus_next(lv_group_t *group);
LV_API void lv_group_focus_prev(lv_group_t *group);
LV_API void lv_group_focus_freeze(lv_group_t *group, bool en);
LV_API void lv_group_set_wrap(lv_group_t *group, bool en);
LV_API bool lv_group_get_wrap(lv_group_t *group);
/* In editing mode an encoder's turns change the focused object's value; outside it they move the
   focus to another object. */
LV_API void lv_group_set_editing(lv_group_t *group, bool edit);
LV_API bool lv_group_get_editing(const lv_group_t *group);
LV_API void lv_group_set_focus_cb(lv_group_t *group, lv_group_focus_cb_t focus_cb);
LV_API lv_obj_t *lv_group_get_focused(const lv_group_t *group);
LV_API uint32_t lv_group_get_obj_count(lv_group_t *group);
LV_API lv_group_t *lv_obj_get_group(const lv_obj_t *obj);
/* Connects a keypad or encoder to a group. Its keys then go to the object that has the focus
   there, as such devices have no position on the screen. */
LV_API void lv_indev_set_group(lv_indev_t *indev, lv_group_t *group);

/* ---- timers, ticks, animations ----------------------------------------------------- */

typedef void (*lv_timer_cb_t)(struct _lv_timer_t *);
/* A timer is due once at least period milliseconds have passed since last_run. It runs inside
   lv_timer_handler, so a slow callback delays drawing and input as well. */
struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void *user_data;
    int32_t repeat_count; /* -1: forever */
    uint32_t paused : 1;
};

LV_API lv_timer_t *lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void *user_data);
LV_API lv_timer_t *lv_timer_create_basic(void);
LV_API void lv_timer_del(lv_timer_t *timer);
LV_API void lv_timer_pause(lv_timer_t *timer);
LV_API void lv_timer_resume(lv_timer_t *timer);
LV_API void lv_timer_set_cb(lv_timer_t *timer, lv_timer_cb_t timer_cb);
LV_API void lv_timer_set_period(lv_timer_t *timer, uint32_t period);
/* Makes the timer due at the next lv_timer_handler call, without running it here. lv_timer_reset
   does the reverse and starts the waiting period afresh. */
LV_API void lv_timer_ready(lv_timer_t *timer);
/* Each run uses up one count, and LVGL deletes the timer when none are left. A stored pointer to a
   timer with a limited count is invalid after its last run. */
LV_API void lv_timer_set_repeat_count(lv_timer_t *timer, int32_t repeat_count);
LV_API void lv_timer_reset(lv_timer_t *timer);
LV_API void lv_timer_enable(bool en);
LV_API lv_timer_t *lv_timer_get_next(lv_timer_t *timer);
LV_API uint8_t lv_timer_get_idle(void);
/* Runs the timers that are due; returns the time until the next one is due. */
LV_API uint32_t lv_timer_handler(void);

/* The library's clock: call it regularly with the milliseconds that have passed, for example 5
   from a 5 ms interrupt. Without it timers, animations and long presses stand still. */
LV_API void lv_tick_inc(uint32_t tick_period);
LV_API uint32_t lv_tick_get(void);
/* Use this instead of comparing ticks directly, because the 32-bit counter wraps after about 49.7
   days. A start at 0xFFFFFFF0 and a current tick of 0x10 still give 32 ms. */
LV_API uint32_t lv_tick_elaps(uint32_t prev_tick);

struct _lv_anim_t;
typedef int32_t (*lv_anim_path_cb_t)(const struct _lv_anim_t *);
/* The first argument is the animation's var. This lets setters with the shape (object, value),
   such as lv_obj_set_x, serve as the callback after a cast. */
typedef void (*lv_anim_exec_xcb_t)(void *, int32_t);
typedef void (*lv_anim_custom_exec_cb_t)(struct _lv_anim_t *, int32_t);
typedef void (*lv_anim_ready_cb_t)(struct _lv_anim_t *);
typedef void (*lv_anim_start_cb_t)(struct _lv_anim_t *);
typedef int32_t (*lv_anim_get_value_cb_t)(struct _lv_anim_t *);

/* The largest value of the 16-bit repeat_cnt is reserved for endless repetition, so a limited
   count can be 65534 at most. */
#define LV_ANIM_REPEAT_INFINITE 0xFFFF
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFF

/* Describes one animation: var and exec_cb say what is changed, the values and path_cb how it
   changes, and the times when. Set it up with lv_anim_init and the setters, then hand it to
   lv_anim_start. */
typedef struct _lv_anim_t {
    void *var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_ready_cb_t ready_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void *user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t time;
    /* Time elapsed since the start. It is negative during the initial delay, which is why no
       separate field for that delay exists. */
    int32_t act_time;
    uint32_t playback_delay;
    /* Duration of the way back from the end value to the start value. Zero means that the
       animation does not run backwards. */
    uint32_t playback_time;
    uint32_t repeat_delay;
    uint16_t repeat_cnt;
    /* Applies the start value as soon as the animation is started, instead of leaving the old
       value visible until the delay is over. */
    uint8_t early_apply : 1;
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
} lv_anim_t;

/* Has to come before the setters, since it clears the structure and puts in the defaults; an
   uninitialised local variable would otherwise carry random callbacks. */
LV_API void lv_anim_init(lv_anim_t *a);
static inline void lv_anim_set_var(lv_anim_t *a, void *var) { a->var = var; }
static inline void lv_anim_set_exec_cb(lv_anim_t *a, lv_anim_exec_xcb_t exec_cb) { a->exec_cb = exec_cb; }
static inline void lv_anim_set_time(lv_anim_t *a, uint32_t duration) { a->time = (int32_t)duration; }
/* Stores the delay as a negative elapsed time: 200 gives act_time = -200, and the value starts to
   change when the count reaches zero, 200 ms later. */
static inline void lv_anim_set_delay(lv_anim_t *a, uint32_t delay) { a->act_time = -(int32_t)delay; }
/* current_value starts out equal to start, so it holds a defined value before the first step has
   been computed. end may be smaller than start for a falling animation. */
static inline void lv_anim_set_values(lv_anim_t *a, int32_t start, int32_t end)
{
    a->start_value = start;
    a->current_value = start;
    a->end_value = end;
}
static inline void lv_anim_set_path_cb(lv_anim_t *a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
static inline void lv_anim_set_start_cb(lv_anim_t *a, lv_anim_start_cb_t start_cb) { a->start_cb = start_cb; }
static inline void lv_anim_set_ready_cb(lv_anim_t *a, lv_anim_ready_cb_t ready_cb) { a->ready_cb = ready_cb; }
static inline void lv_anim_set_get_value_cb(lv_anim_t *a, lv_anim_get_value_cb_t cb) { a->get_value_cb = cb; }
static inline void lv_anim_set_playback_time(lv_anim_t *a, uint32_t time) { a->playback_time = time; }
static inline void lv_anim_set_playback_delay(lv_anim_t *a, uint32_t delay) { a->playback_delay = delay; }
static inline void lv_anim_set_repeat_count(lv_anim_t *a, uint16_t cnt) { a->repeat_cnt = cnt; }
static inline void lv_anim_set_repeat_delay(lv_anim_t *a, uint32_t delay) { a->repeat_delay = delay; }
static inline void lv_anim_set_early_apply(lv_anim_t *a, bool en) { a->early_apply = en; }
static inline void lv_anim_set_user_data(lv_anim_t *a, void *user_data) { a->user_data = user_data; }
/* LVGL copies the descriptor, so a may be a local variable. The result points to the running copy,
   and later changes to a have no effect on it. An animation with the same var and exec_cb is
   replaced. */
LV_API lv_anim_t *lv_anim_start(const lv_anim_t *a);
/* Deletes the animations of var (and exec_cb, when not NULL); true when one was deleted. */
LV_API bool lv_anim_del(void *var, lv_anim_exec_xcb_t exec_cb);
LV_API void lv_anim_del_all(void);
/* The result points to the running animation and becomes invalid when that ends or is deleted, so
   look it up again instead of storing it. */
LV_API lv_anim_t *lv_anim_get(void *var, lv_anim_exec_xcb_t exec_cb);
LV_API uint16_t lv_anim_count_running(void);
/* Converts a speed in units per second into milliseconds: a speed of 50 from 0 to 200 gives 200 *
   1000 / 50 = 4000. Pass the result to lv_anim_set_time. */
LV_API uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);
LV_API void lv_anim_refr_now(void);
LV_API int32_t lv_anim_path_linear(const lv_anim_t *a);
LV_API int32_t lv_anim_path_ease_in(const lv_anim_t *a);
LV_API int32_t lv_anim_path_ease_out(const lv_anim_t *a);
LV_API int32_t lv_anim_path_ease_in_out(const lv_anim_t *a);
LV_API int32_t lv_anim_path_overshoot(const lv_anim_t *a);
LV_API int32_t lv_anim_path_bounce(const lv_anim_t *a);
LV_API int32_t lv_anim_path_step(const lv_anim_t *a);

/* ---- fonts ------------------------------------------------------------------------ */

typedef struct {
    /* In whole pixels here, whereas the stored glyph format counts in sixteenths. This is the
       distance to the next letter and can differ from box_w, the width of the bitmap. */
    uint16_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    uint8_t bpp;
} lv_font_glyph_dsc_t;

enum {
    LV_FONT_SUBPX_NONE,
    LV_FONT_SUBPX_HOR,
    LV_FONT_SUBPX_VER,
    LV_FONT_SUBPX_BOTH,
};

/* A font is a pair of lookup functions with its metrics. Text code first asks for a glyph's
   description and then for its bitmap, so other storage formats can be used by supplying different
   functions. */
struct _lv_font_t {
    /* The following letter is passed as well, because kerning can change the advance width of a
       pair. False means that the font has no such glyph. */
    bool (*get_glyph_dsc)(const struct _lv_font_t *, lv_font_glyph_dsc_t *, uint32_t letter, uint32_t letter_next);
    const uint8_t *(*get_glyph_bitmap)(const struct _lv_font_t *, uint32_t);
    lv_coord_t line_height;
    /* Measured upwards from the bottom of the line, so the space above the baseline is line_height
       - base_line. */
    lv_coord_t base_line;
    uint8_t subpx : 2;
    int8_t underline_position;
    int8_t underline_thickness;
    /* Private data for the two functions above. With the built-in format it points to an
       lv_font_fmt_txt_dsc_t, so both functions and this field have to match. */
    const void *dsc;
    /* Searched when this font lacks a letter, which allows a small symbol font to be chained
       behind a text font. */
    const struct _lv_font_t *fallback;
    void *user_data;
};

LV_API const uint8_t *lv_font_get_glyph_bitmap(const lv_font_t *font_p, uint32_t letter);
LV_API bool lv_font_get_glyph_dsc(const lv_font_t *font_p, lv_font_glyph_dsc_t *dsc_out, uint32_t letter,
                                  uint32_t letter_next);
LV_API uint16_t lv_font_get_glyph_width(const lv_font_t *font, uint32_t letter, uint32_t letter_next);
static inline lv_coord_t lv_font_get_line_height(const lv_font_t *font_p) { return font_p->line_height; }

/* The built-in bitmap font format. */
typedef struct {
    /* Shares one 32-bit word with adv_w. Its 20 bits address bitmap data up to 1 MiB; a larger
       font needs a wider field. */
    uint32_t bitmap_index : 20;
    /* Twelve bits of sixteenths reach just under 256 pixels; a value of 200 stands for 12.5
       pixels. */
    uint32_t adv_w : 12; /* 1/16 pixels */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

/* The types trade table size against flexibility. TINY assumes consecutive glyph ids and needs no
   offset list, FULL reads them from glyph_id_ofs_list, and SPARSE first finds the letter in
   unicode_list because the range has holes. */
typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

/* Maps a range of letters to glyph ids. In the FORMAT0_TINY case the id is glyph_id_start + letter
   - range_start: with a start of 0x20 and a first id of 1, the letter A (0x41) becomes glyph 34. */
typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    /* Holds offsets from range_start and not full code points, which is how 16 bits suffice. The
       list must be in ascending order, since LVGL uses a binary search on it. */
    const uint16_t *unicode_list;
    const void *glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef struct {
    uint32_t last_letter;
    uint32_t last_glyph_id;
} lv_font_fmt_txt_glyph_cache_t;

enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 1,
};

typedef struct {
    const uint8_t *glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t *glyph_dsc;
    const lv_font_fmt_txt_cmap_t *cmaps;
    const void *kern_dsc;
    uint16_t kern_scale;
    /* This and the next three fields fill exactly 16 bits (9 + 4 + 1 + 2), so a font can have up
       to 511 character maps. */
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
    /* Remembers the last letter found, as the description and the bitmap are usually asked for in
       turn. The pointer leads to writable memory because the font itself is constant. */
    lv_font_fmt_txt_glyph_cache_t *cache;
} lv_font_fmt_txt_dsc_t;

LV_API const uint8_t *lv_font_get_bitmap_fmt_txt(const lv_font_t *font, uint32_t letter);
LV_API bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t *font, lv_font_glyph_dsc_t *dsc_out, uint32_t unicode_letter,
                                          uint32_t unicode_letter_next);

/* Declares a font that is defined in another source file. The macro already ends in a semicolon. */
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;
LV_API extern const lv_font_t lv_font_montserrat_14;
LV_API extern const lv_font_t lv_font_montserrat_30;
LV_API extern const lv_font_t lv_font_montserrat_40;
LV_API extern const lv_font_t lv_font_montserrat_48;
#define LV_FONT_DEFAULT (&lv_font_montserrat_14)
LV_API const lv_font_t *lv_font_default(void);

/* The symbols are UTF-8 text from the private-use range, so they can be put into label strings or
   passed to lv_img_set_src, provided that the font in use contains them. */
#define LV_SYMBOL_OK "\xEF\x80\x8C"       /* U+F00C */
#define LV_SYMBOL_CLOSE "\xEF\x80\x8D"    /* U+F00D */
#define LV_SYMBOL_DOWNLOAD "\xEF\x80\x99" /* U+F019 */
#define LV_SYMBOL_DUMMY "\xEF\xA3\xBF"    /* U+F8FF: an empty image */

/* ---- labels ----------------------------------------------------------------------- */

typedef uint8_t lv_label_long_mode_t;
/* Says what happens when text does not fit. WRAP keeps the width and lets the text run on to
   further lines; the other modes work within the given size, so they need a label with a fixed
   width. */
enum {
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
};
#define LV_LABEL_TEXT_SELECTION_OFF 0xFFFF

LV_API lv_obj_t *lv_label_create(lv_obj_t *parent);
/* Copies the text into the label, so a temporary buffer may be passed. */
LV_API void lv_label_set_text(lv_obj_t *obj, const char *text);
/* The attribute lets the compiler check the arguments against the format. It names parameters 2
   and 3 because obj is the first. */
LV_API void lv_label_set_text_fmt(lv_obj_t *obj, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Keeps the pointer instead of copying. The text must remain valid and unchanged while the label
   shows it, which suits string literals. */
LV_API void lv_label_set_text_static(lv_obj_t *obj, const char *text);
/* Returns the label's own buffer, so the pointer may become invalid at the next change of the
   text. */
LV_API char *lv_label_get_text(const lv_obj_t *obj);
LV_API void lv_label_set_long_mode(lv_obj_t *obj, lv_label_long_mode_t long_mode);
LV_API lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t *obj);
/* Enables colour commands inside the text, such as "#ff0000 warning#". A literal # then has to be
   doubled. */
LV_API void lv_label_set_recolor(lv_obj_t *obj, bool en);
LV_API bool lv_label_get_recolor(const lv_obj_t *obj);
LV_API void lv_label_ins_text(lv_obj_t *obj, uint32_t pos, const char *txt);
LV_API void lv_label_cut_text(lv_obj_t *obj, uint32_t pos, uint32_t cnt);

/* Size of a text in a font (max_width LV_COORD_MAX: no wrapping). */
typedef uint8_t lv_text_flag_t;
enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_RECOLOR = 0x01,
    LV_TEXT_FLAG_EXPAND = 0x02,
    LV_TEXT_FLAG_FIT = 0x04,
};
LV_API void lv_txt_get_size(lv_point_t *size_res, const char *text, const lv_font_t *font, lv_coord_t letter_space,
                            lv_coord_t line_space, lv_coord_t max_width, lv_text_flag_t flag);

/* ---- images ----------------------------------------------------------------------- */

typedef uint8_t lv_img_cf_t;
/* INDEXED formats store palette positions, with the palette in front of the pixels. ALPHA formats
   store coverage alone and take their colour from the image recolour style, so one icon can be
   shown in several colours. */
enum {
    LV_IMG_CF_UNKNOWN = 0,
    LV_IMG_CF_RAW,
    LV_IMG_CF_RAW_ALPHA,
    LV_IMG_CF_RAW_CHROMA_KEYED,
    LV_IMG_CF_TRUE_COLOR,
    LV_IMG_CF_TRUE_COLOR_ALPHA,
    LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED,
    LV_IMG_CF_INDEXED_1BIT,
    LV_IMG_CF_INDEXED_2BIT,
    LV_IMG_CF_INDEXED_4BIT,
    LV_IMG_CF_INDEXED_8BIT,
    LV_IMG_CF_ALPHA_1BIT,
    LV_IMG_CF_ALPHA_2BIT,
    LV_IMG_CF_ALPHA_4BIT,
    LV_IMG_CF_ALPHA_8BIT,
};

typedef struct {
    uint32_t cf : 5;
    /* Keeps the first byte of a descriptor below 0x20 on little-endian machines.
       lv_img_src_get_type relies on this to tell a descriptor from a path, which starts with a
       printable character, and from a symbol, which starts at 0x80 or above. */
    uint32_t always_zero : 3;
    uint32_t reserved : 2;
    /* Eleven bits for each dimension limit an image to 2047 x 2047 pixels; with the other fields
       the header fills exactly 32 bits. */
    uint32_t w : 11;
    uint32_t h : 11;
} lv_img_header_t;

typedef struct {
    lv_img_header_t header;
    uint32_t data_size;
    const uint8_t *data;
} lv_img_dsc_t;

typedef enum {
    LV_IMG_SRC_VARIABLE,
    LV_IMG_SRC_FILE,
    LV_IMG_SRC_SYMBOL,
    LV_IMG_SRC_UNKNOWN,
} lv_img_src_t;

LV_API lv_obj_t *lv_img_create(lv_obj_t *parent);
/* Accepts a descriptor, a path or a symbol through one untyped pointer and finds out which from
   the first byte. A descriptor is used in place and must stay valid while it is shown; LVGL copies
   a path or symbol string. */
LV_API void lv_img_set_src(lv_obj_t *obj, const void *src);
LV_API const void *lv_img_get_src(lv_obj_t *obj);
LV_API void lv_img_set_offset_x(lv_obj_t *obj, lv_coord_t x);
LV_API void lv_img_set_offset_y(lv_obj_t *obj, lv_coord_t y);
LV_API lv_img_src_t lv_img_src_get_type(const void *src);
/* Reads an image's header (size and colour format); LV_RES_OK when the source can be shown. */
LV_API lv_res_t lv_img_decoder_get_info(const void *src, lv_img_header_t *header);
/* Needed when the contents behind a source change while its pointer or path stays the same;
   otherwise the decoded old picture can continue to be shown. */
LV_API void lv_img_cache_invalidate_src(const void *src);
/* The PNG decoder (libpng); registered by lv_init as well. */
LV_API void lv_png_init(void);

/* ---- buttons, bars, check boxes ----------------------------------------------------- */

LV_API lv_obj_t *lv_btn_create(lv_obj_t *parent);

typedef uint8_t lv_bar_mode_t;
enum {
    LV_BAR_MODE_NORMAL,
    LV_BAR_MODE_SYMMETRICAL,
    LV_BAR_MODE_RANGE,
};
LV_API lv_obj_t *lv_bar_create(lv_obj_t *parent);
/* LVGL limits the value to the current range, so set the range first: with the default of 0 to
   100, a value of 500 would be stored as 100. */
LV_API void lv_bar_set_value(lv_obj_t *obj, int32_t value, lv_anim_enable_t anim);
/* Has an effect in LV_BAR_MODE_RANGE, where the indicator runs from this value to the main one
   instead of starting at the minimum. */
LV_API void lv_bar_set_start_value(lv_obj_t *obj, int32_t start_value, lv_anim_enable_t anim);
LV_API void lv_bar_set_range(lv_obj_t *obj, int32_t min, int32_t max);
LV_API void lv_bar_set_mode(lv_obj_t *obj, lv_bar_mode_t mode);
LV_API int32_t lv_bar_get_value(const lv_obj_t *obj);
LV_API int32_t lv_bar_get_start_value(const lv_obj_t *obj);
LV_API int32_t lv_bar_get_min_value(const lv_obj_t *obj);
LV_API int32_t lv_bar_get_max_value(const lv_obj_t *obj);
LV_API lv_bar_mode_t lv_bar_get_mode(lv_obj_t *obj);

LV_API lv_obj_t *lv_checkbox_create(lv_obj_t *parent);
LV_API void lv_checkbox_set_text(lv_obj_t *obj, const char *txt);
/* Keeps the pointer, so txt must outlive the check box; lv_checkbox_set_text makes a copy. */
LV_API void lv_checkbox_set_text_static(lv_obj_t *obj, const char *txt);
LV_API const char *lv_checkbox_get_text(const lv_obj_t *obj);

/* Bar and check box draw-part types (lv_obj_draw_part_dsc_t.type). */
enum {
    LV_BAR_DRAW_PART_INDICATOR,
};
enum {
    LV_CHECKBOX_DRAW_PART_BOX,
};

/* ---- file system ------------------------------------------------------------------- */

typedef enum {
    LV_FS_RES_OK = 0,
    LV_FS_RES_HW_ERR,
    LV_FS_RES_FS_ERR,
    LV_FS_RES_NOT_EX,
    LV_FS_RES_FULL,
    LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED,
    LV_FS_RES_BUSY,
    LV_FS_RES_TOUT,
    LV_FS_RES_NOT_IMP,
    LV_FS_RES_OUT_OF_MEM,
    LV_FS_RES_INV_PARAM,
    LV_FS_RES_UNKNOWN,
} lv_fs_res_t;

typedef enum {
    /* The modes are bits: reading and writing together is 0x03. */
    LV_FS_MODE_WR = 0x01,
    LV_FS_MODE_RD = 0x02,
} lv_fs_mode_t;

typedef enum {
    LV_FS_SEEK_SET = 0x00,
    LV_FS_SEEK_CUR = 0x01,
    LV_FS_SEEK_END = 0x02,
} lv_fs_whence_t;

/* Connects a drive letter to a set of functions. file_p and rddir_p are whatever the matching open
   function returned, and they are handed back unchanged to the other callbacks. */
typedef struct _lv_fs_drv_t {
    char letter;
    uint16_t cache_size;
    bool (*ready_cb)(struct _lv_fs_drv_t *drv);
    /* Gets the path without the drive letter and colon. Null reports failure, so a driver that
       uses small integers as handles must not return 0 for a valid file. */
    void *(*open_cb)(struct _lv_fs_drv_t *drv, const char *path, lv_fs_mode_t mode);
    lv_fs_res_t (*close_cb)(struct _lv_fs_drv_t *drv, void *file_p);
    /* br reports how many bytes were really read. Fewer than btr means the end of the file and is
       not an error, so callers have to look at br as well as at the result. */
    lv_fs_res_t (*read_cb)(struct _lv_fs_drv_t *drv, void *file_p, void *buf, uint32_t btr, uint32_t *br);
    lv_fs_res_t (*write_cb)(struct _lv_fs_drv_t *drv, void *file_p, const void *buf, uint32_t btw, uint32_t *bw);
    lv_fs_res_t (*seek_cb)(struct _lv_fs_drv_t *drv, void *file_p, uint32_t pos, lv_fs_whence_t whence);
    lv_fs_res_t (*tell_cb)(struct _lv_fs_drv_t *drv, void *file_p, uint32_t *pos_p);
    void *(*dir_open_cb)(struct _lv_fs_drv_t *drv, const char *path);
    /* fn comes without a length, so the caller must provide a buffer large enough for the longest
       name. In LVGL an empty name marks the end of the directory and a leading / marks a
       subdirectory. */
    lv_fs_res_t (*dir_read_cb)(struct _lv_fs_drv_t *drv, void *rddir_p, char *fn);
    lv_fs_res_t (*dir_close_cb)(struct _lv_fs_drv_t *drv, void *rddir_p);
    void *user_data;
} lv_fs_drv_t;

typedef struct {
    void *file_d;
    lv_fs_drv_t *drv;
    void *cache;
} lv_fs_file_t;

typedef struct {
    void *dir_d;
    lv_fs_drv_t *drv;
} lv_fs_dir_t;

LV_API void lv_fs_drv_init(lv_fs_drv_t *drv);
/* LVGL stores the pointer, so drv must be static or otherwise stay alive. */
LV_API void lv_fs_drv_register(lv_fs_drv_t *drv);
LV_API lv_fs_drv_t *lv_fs_get_drv(char letter);
LV_API bool lv_fs_is_ready(char letter);
/* The letter in front of the colon selects the driver: "D:a.png" goes to the one registered for D.
   file_p is filled in here and is ready for the other calls when the result is LV_FS_RES_OK; close
   it afterwards. */
LV_API lv_fs_res_t lv_fs_open(lv_fs_file_t *file_p, const char *path, lv_fs_mode_t mode);
LV_API lv_fs_res_t lv_fs_close(lv_fs_file_t *file_p);
LV_API lv_fs_res_t lv_fs_read(lv_fs_file_t *file_p, void *buf, uint32_t btr, uint32_t *br);
LV_API lv_fs_res_t lv_fs_write(lv_fs_file_t *file_p, const void *buf, uint32_t btw, uint32_t *bw);
LV_API lv_fs_res_t lv_fs_seek(lv_fs_file_t *file_p, uint32_t pos, lv_fs_whence_t whence);
LV_API lv_fs_res_t lv_fs_tell(lv_fs_file_t *file_p, uint32_t *pos);
LV_API lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t *rddir_p, const char *path);
LV_API lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t *rddir_p, char *fn);
LV_API lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t *rddir_p);
LV_API char *lv_fs_get_letters(char *buf);
LV_API const char *lv_fs_get_ext(const char *fn);

/* ---- log ----------------------------------------------------------------------------- */

#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
/* Ranks above ERROR, so user messages still pass a threshold that hides everything the library
   reports itself. */
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5
typedef int8_t lv_log_level_t;
#ifndef LV_LOG_LEVEL
/* A default that applies when the build has not defined the level already, for example on the
   compiler's command line. */
#define LV_LOG_LEVEL LV_LOG_LEVEL_INFO
#endif

typedef void (*lv_log_print_g_cb_t)(const char *buf);
LV_API void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
/* The format string is parameter 5 and its arguments start at 6, which the attribute tells the
   compiler so that it can check them. */
LV_API void _lv_log_add(lv_log_level_t level, const char *file, int line, const char *func, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
/* A macro, so that file, line and function are those of the caller. These macros contain no level
   test of their own: the arguments are evaluated for each message, whatever the level, so avoid
   costly expressions in them. */
#define LV_LOG_TRACE(...) _lv_log_add(LV_LOG_LEVEL_TRACE, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) _lv_log_add(LV_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) _lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) _lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) _lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG(...) _lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)

/* ---- library ------------------------------------------------------------------------- */

LV_API void lv_init(void);
LV_API void lv_deinit(void);
/* Lets code that may run before lv_init or after lv_deinit check first, since the other functions
   need an initialised library. */
LV_API bool lv_is_initialized(void);

#ifdef __cplusplus
}
#endif

#endif /* LVGL_H */
