// What the parts of libkz_ivps share: the process-wide state, the result
// codes, logging, the pixel-format tables and the small helpers (buffer
// size, padding, time stamp, epoll set, node helpers of groups and channels).
#pragma once

#include <cstdint>

#include "kz_ivps.h"
#include "kz_ivps_drv.h"

// ---- logging ---------------------------------------------------------------
//
// Every message goes through KZ_SYS_LogPrint_Ex with the tag "IVPS" and
// module 13; the line begins with the level letter, the name of the
// operation it serves and the source line.

#define KZ_IVPS_LOG_TAG "IVPS"
#define KZ_IVPS_MOD_ID 13

#define IVPS_LOG_AT(level, letter, name, fmt, ...)                                                         \
    KZ_SYS_LogPrint_Ex(level, KZ_IVPS_LOG_TAG, KZ_IVPS_MOD_ID, "[" letter "][%32s][%4d]: " fmt "\n", name, \
                       __LINE__, ##__VA_ARGS__)

// Under an explicit operation name.
#define IVPS_LOGE_N(name, fmt, ...) IVPS_LOG_AT(3, "E", name, fmt, ##__VA_ARGS__)
#define IVPS_LOGW_N(name, fmt, ...) IVPS_LOG_AT(4, "W", name, fmt, ##__VA_ARGS__)
#define IVPS_LOGN_N(name, fmt, ...) IVPS_LOG_AT(5, "N", name, fmt, ##__VA_ARGS__)
#define IVPS_LOGI_N(name, fmt, ...) IVPS_LOG_AT(6, "I", name, fmt, ##__VA_ARGS__)
#define IVPS_LOGD_N(name, fmt, ...) IVPS_LOG_AT(7, "D", name, fmt, ##__VA_ARGS__)

// Under the calling function's own name.
#define IVPS_LOGE(fmt, ...) IVPS_LOGE_N(__func__, fmt, ##__VA_ARGS__)
#define IVPS_LOGW(fmt, ...) IVPS_LOGW_N(__func__, fmt, ##__VA_ARGS__)
#define IVPS_LOGN(fmt, ...) IVPS_LOGN_N(__func__, fmt, ##__VA_ARGS__)
#define IVPS_LOGI(fmt, ...) IVPS_LOGI_N(__func__, fmt, ##__VA_ARGS__)
#define IVPS_LOGD(fmt, ...) IVPS_LOGD_N(__func__, fmt, ##__VA_ARGS__)

namespace kzivps {

// ---- result codes ----------------------------------------------------------

// Code `c` as an operation returns it.
inline int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// A failing driver call's result (-e from a helper) as unit base | e.
inline int32_t drvCode(uint32_t base, int32_t negErr)
{
    return static_cast<int32_t>(base | static_cast<uint32_t>(-negErr));
}

// True for the driver error that the group, channel, region and drawing
// paths count as success.
inline bool drvIgnored(int32_t negErr) { return negErr == -KZ_IVPS_DRV_ERR_IGNORE; }

// ---- process-wide state ----------------------------------------------------
//
// Static storage, zero at load. A descriptor below 1 means "not open"; every
// operation opens the node it needs on first use, closing sets the slot to -1.

constexpr int kGrpSlots = 1 + KZ_IVPS_MAX_OUT_CHN; // slot 0 the group node, 1 + c channel c

extern int32_t g_grpFd[KZ_IVPS_MAX_GRP][kGrpSlots];
extern int32_t g_rgnFd[KZ_IVPS_MAX_RGN];

// ---- pixel formats ---------------------------------------------------------

uint32_t ivps_fmt_to_drv(uint32_t fmt);
uint32_t ivps_fmt_from_drv(uint32_t drv);
// Bits per pixel for buf_size_calc (0: no size).
uint32_t ivps_fmt_bits(uint32_t fmt);
// Bytes per pixel for padding, bitmap copies and drawing.
uint32_t ivps_fmt_pixel_bytes(uint32_t fmt);
// Whether the software renderer draws into the layout.
bool ivps_fmt_drawable(uint32_t fmt);

// ---- helpers ---------------------------------------------------------------

// Bytes of a frame; 0 (logged) for a zero size, a stride that is not a
// multiple of a non-zero align, or a format above 83.
uint32_t buf_size_calc(uint32_t width, uint32_t height, uint32_t stride, uint32_t align, uint32_t fmt);

// Sets the pixels outside the window [left, right) x [top, bottom) of a
// width x height picture whose rows are stride pixels of bpp bytes to
// `value`. The window is clamped to the picture, so nothing outside
// height rows of stride x bpp bytes is written.
void ivps_pad_fill(uint8_t *buf, uint32_t bpp, uint32_t stride, uint32_t width, uint32_t height, int32_t left,
                   int32_t right, int32_t top, int32_t bottom, uint8_t value);

// The monotonic clock in microseconds, at 64-bit width.
uint64_t ivps_now_us();

// Epoll set through the device seam. ivps_fd_listen adds fd for input, edge
// triggered, and returns 0 whatever the result; ivps_epoll_wait returns the
// number of events (0 on time-out, negative on error), logging and removing
// the descriptors that report an error or no input.
int32_t ivps_efd_create(int32_t size);
void ivps_efd_release(int32_t efd);
int32_t ivps_fd_listen(int32_t efd, int32_t fd);
int32_t ivps_epoll_wait(int32_t efd, int32_t max, int32_t timeoutMs);

// ---- group and channel nodes -----------------------------------------------

// Opens /dev/ivps_grp<g>: the descriptor or -errno.
int32_t ivps_hw_grp_fd_get(uint32_t grp);
// Opens /dev/ivps_grp<g>_chn<c>, after one "mdev -s" when the first open
// fails: the descriptor or -errno.
int32_t ivps_hw_chn_fd_get(uint32_t grp, uint32_t chn);
// Closes the slot's descriptor and sets the slot to -1.
void ivps_hw_fd_release(int32_t &slot);

// Group check command on group `grp`'s node (opened into its slot when
// needed): 0 or -errno.
int32_t ivps_hw_grp_check(uint32_t grp, int32_t value);

// ---- hidden engine channels ------------------------------------------------

int32_t tdp_hidden_init();
int32_t tdp_hidden_deinit();
int32_t gdc_hidden_init();
int32_t gdc_hidden_deinit();

} // namespace kzivps
