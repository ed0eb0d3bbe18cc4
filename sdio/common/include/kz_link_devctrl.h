/*
 * Power, clock, reset and presence of the companion chip on the host side,
 * through an open IDrv, the MMC host's control attribute and (channel
 * variant) the debugfs wake attribute.
 */
#ifndef KZ_LINK_DEVCTRL_H
#define KZ_LINK_DEVCTRL_H

#include "kz_link_drv.h"

/* Declares the control object that switches the chip's lines through m_pDrv and asks the MMC host
   to rescan through an attribute file. The two library variants differ in result codes, result
   type and some operations, so callers must be built with the same KZ_LINK_CHANNEL value. */
#define KZ_MMC_RESCAN_ATTR "/sys/class/mmc_host/mmc1/device/kelzo_rescan"
#define KZ_WAKEUP_ATTR "/sys/kernel/debug/kelzo_wakeup"

#if KZ_LINK_CHANNEL
#define DEVCTRL_OK 0u
#define DEVCTRL_ERR_PRESENCE_TIMEOUT 0x800D0105u
#define DEVCTRL_ERR_NO_DRIVER 0x800D010Du
#define DEVCTRL_ERR_RESET 0x800D011Au
#define DEVCTRL_ERR_CLOCK 0x800D011Fu
#define DEVCTRL_ERR_POWER 0x800D011Eu
#define DEVCTRL_ERR_PRESENCE 0x800D0120u
#define DEVCTRL_ERR_ATTR 0x800D0121u
#else
#define DEVCTRL_OK 0
#define DEVCTRL_ERR_PRESENCE_TIMEOUT 4
#define DEVCTRL_ERR_NO_DRIVER 12
#define DEVCTRL_ERR_RESET 13
#define DEVCTRL_ERR_CLOCK 14
#define DEVCTRL_ERR_POWER 15
#define DEVCTRL_ERR_PRESENCE 16
#define DEVCTRL_ERR_ATTR 17
#endif

#if KZ_LINK_CHANNEL
/* Unsigned because the codes from 0x800D0105 up do not fit a 32-bit int; compare with DEVCTRL_OK
   rather than testing the sign. */
typedef uint32_t KZ_DEVCTRL_RESULT;
#else
typedef int KZ_DEVCTRL_RESULT;
#endif

class CDevCtrl {
public:
    KZ_DEVCTRL_RESULT CheckDevice(KZ_BOOL plugged, unsigned ms);
#if KZ_LINK_CHANNEL
    KZ_DEVCTRL_RESULT ScanDevice();
    KZ_DEVCTRL_RESULT PowerCycle();
    KZ_DEVCTRL_RESULT WakeUp();
#else
    KZ_DEVCTRL_RESULT ScanDevice(KZ_BOOL on);
    KZ_DEVCTRL_RESULT SdioClkOnOff(KZ_BOOL on);
#endif
    KZ_DEVCTRL_RESULT PowerOff();
    KZ_DEVCTRL_RESULT PowerOn();
    KZ_DEVCTRL_RESULT Reset();

    /* Set by the user of the class and not deleted here; while it is null the public operations
       return DEVCTRL_ERR_NO_DRIVER. */
    IDrv *m_pDrv = nullptr;

private:
    KZ_DEVCTRL_RESULT Line(const char *msg, unsigned op, unsigned value, KZ_DEVCTRL_RESULT code);
    KZ_DEVCTRL_RESULT WriteAttr(const char *path, const uint8_t *bytes, unsigned n);
};

#endif /* KZ_LINK_DEVCTRL_H */
