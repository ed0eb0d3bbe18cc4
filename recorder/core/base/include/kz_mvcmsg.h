/*
 * The recorder's catalogue of bus messages.
 *
 * Sixty named messages, each a record that starts with the common head
 * (MVCMsgHead). For every message <Name> this header gives:
 *   <Name>_T              the record
 *   <Name>_SIZE           its total size (the size registered with the bus)
 *   Get<Name>()           a new message from the bus, or NULL
 *   a checking dispatcher registered with the bus when the program (or the
 *   library that includes this header) is loaded and unregistered when it is
 *   unloaded.
 *
 * Every source file that includes this header carries its own copy of the
 * dispatchers and registers them; the bus accepts the repeats.
 *
 * An 8-bit field is the first byte of a 4-byte slot. Pointers are process
 * addresses owned by the sender, valid until SendMVCMsg returns. The sizes
 * given with each message are those of a 32-bit build; they are asserted
 * there.
 */
#ifndef KZ_MVCMSG_H
#define KZ_MVCMSG_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kz_bus.h"
#include "kz_mframe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Timer callback: (context, current time in ms of GetClockTime). */
typedef void (*KZTimerProc)(void *ctx, uint64_t now);

/* ---- records -------------------------------------------------------- */

typedef MVCMsgHead MsgMediaReady_T;
typedef struct MsgStartPlayer_T { MVCMsgHead head; const char *pszFile; } MsgStartPlayer_T;
typedef MVCMsgHead MsgStopPlayer_T;
typedef MVCMsgHead MsgPausePlayer_T;
typedef MVCMsgHead MsgResumePlayer_T;
typedef struct MsgStartEventVideo_T { MVCMsgHead head; int32_t nRecType; } MsgStartEventVideo_T;
typedef MVCMsgHead MsgStopEventVideo_T;
typedef MVCMsgHead MsgStopEventVideoEx_T;
typedef MVCMsgHead MsgStartUrgentVideo_T;
typedef struct MsgStopUrgentVideo_T { MVCMsgHead head; uint8_t bStop; uint8_t pad[3]; } MsgStopUrgentVideo_T;
typedef MVCMsgHead MsgStartNormalVideo_T;
typedef MVCMsgHead MsgStartNormalVideoEx_T;
typedef MVCMsgHead MsgStartParking_T;
typedef MVCMsgHead MsgStopParking_T;
typedef MVCMsgHead MsgGSnrParkCrash_T;
typedef MVCMsgHead MsgGSnrParkMove_T;
typedef struct MsgACCStatus_T { MVCMsgHead head; uint8_t bAccOn; uint8_t pad[3]; } MsgACCStatus_T;
typedef MVCMsgHead MsgParkingMode_T;
typedef MVCMsgHead MsgKeyPowerOn_T;
typedef MVCMsgHead MsgKeyPowerOff_T;
typedef MVCMsgHead MsgKeyPowerShort_T;
typedef MVCMsgHead MsgGSnrPowerOff_T;
typedef struct MsgTMLapseStat_T { MVCMsgHead head; uint8_t bEnable; uint8_t pad[3]; } MsgTMLapseStat_T;
typedef struct MsgMoveDetectStat_T { MVCMsgHead head; uint8_t bEnable; uint8_t pad[3]; } MsgMoveDetectStat_T;
typedef struct MsgStopParkVideo_T { MVCMsgHead head; int32_t nRecType; } MsgStopParkVideo_T;
typedef MVCMsgHead MsgMoveDetEvent_T;
typedef MVCMsgHead MsgMDEventTime_T;
/* pszMute: the mute flag as decimal text (non-zero mutes) */
typedef struct MsgARecordMuteSet_T { MVCMsgHead head; const char *pszMute; } MsgARecordMuteSet_T;
typedef MVCMsgHead MsgARecordMuteGet_T;
typedef struct MsgASpkVolumeSet_T { MVCMsgHead head; int32_t nVolume; } MsgASpkVolumeSet_T;
typedef MVCMsgHead MsgASpkVolumeGet_T;
typedef struct MsgAudioStartPlayer_T { MVCMsgHead head; const char *pszFile; } MsgAudioStartPlayer_T;
typedef MVCMsgHead MsgAudioStopPlayer_T;
typedef struct MsgSendIPCMsg_T {
    MVCMsgHead head;
    const char *pszDest; /* destination module name */
    uint32_t nMsgId;     /* module message id */
    const void *pData;   /* payload, or NULL */
    uint32_t nLen;       /* payload length */
} MsgSendIPCMsg_T;
/* nKind: 1 front, 2 rear, 3 both */
typedef struct MsgAddCapTask_T { MVCMsgHead head; uint32_t nRes0; uint32_t nRes1; int32_t nKind; } MsgAddCapTask_T;
/* pszKeys: quoted keys separated by commas */
typedef struct MsgReadConfig_T { MVCMsgHead head; const char *pszKeys; } MsgReadConfig_T;
typedef struct MsgLEDCtrl_T { MVCMsgHead head; uint32_t nArg0; uint32_t nArg1; } MsgLEDCtrl_T;
/* bPowerOff: 1 the power cord was removed, 0 present */
typedef struct MsgPWCordChange_T { MVCMsgHead head; uint8_t bPowerOff; uint8_t pad[3]; } MsgPWCordChange_T;
typedef struct MsgVBusOnOff_T { MVCMsgHead head; uint8_t bPowerOff; uint8_t pad[3]; } MsgVBusOnOff_T;
typedef MVCMsgHead MsgAsynFileErr_T;
/* ppszReply: where the handler stores a pointer to the reply text */
typedef struct MsgGetCfgList_T { MVCMsgHead head; const char *pszRequest; char **ppszReply; } MsgGetCfgList_T;
typedef struct MsgVideoTapeStatus_T { MVCMsgHead head; int32_t nStatus; } MsgVideoTapeStatus_T;
typedef MVCMsgHead MsgParkingShutdown_T;
typedef MVCMsgHead MsgExitParking_T;
#define MSG_MDFILE_NAME_LEN 256
/* nStatus: 0 opened, 1 closed, 2 moved */
typedef struct MsgMDFileStatus_T {
    MVCMsgHead head;
    char szFile[MSG_MDFILE_NAME_LEN]; /* copied with a 256-byte bound */
    int32_t nStatus;
    int32_t nCamId;
    int32_t nStream;
} MsgMDFileStatus_T;
typedef MVCMsgHead MsgGuiReady_T;
typedef MVCMsgHead MsgScreenReady_T;
typedef MVCMsgHead MsgCheckRecord_T;
typedef struct MsgPlayback_T { MVCMsgHead head; uint8_t bStarted; uint8_t pad[3]; } MsgPlayback_T;
typedef struct MsgAddTimer_T { MVCMsgHead head; uint32_t nPeriod; void *pCtx; KZTimerProc pfnProc; } MsgAddTimer_T;
typedef struct MsgDelTimer_T { MVCMsgHead head; void *pCtx; KZTimerProc pfnProc; } MsgDelTimer_T;
typedef struct MsgCfgChange_T { MVCMsgHead head; const char *pszKey; uint32_t nValType; const void *pValue; } MsgCfgChange_T;
/* pCfg: the media configuration record */
typedef struct MsgMediaCfgChange_T { MVCMsgHead head; uint32_t nMask; void *pCfg; } MsgMediaCfgChange_T;
typedef struct MsgWifiStatus_T { MVCMsgHead head; int32_t nOn; } MsgWifiStatus_T;
typedef struct MsgWifiStatusSave_T { MVCMsgHead head; int32_t nOn; } MsgWifiStatusSave_T;
typedef struct MsgStatusChange_T { MVCMsgHead head; const char *pszKey; uint32_t nValType; const void *pValue; } MsgStatusChange_T;
typedef struct MsgAddARecSink_T { MVCMsgHead head; MFSinkCallback pfnSink; void *pCtx; } MsgAddARecSink_T;
typedef struct MsgDelARecSink_T { MVCMsgHead head; MFSinkCallback pfnSink; void *pCtx; } MsgDelARecSink_T;
/* nStatus: 1 connected */
typedef struct MsgRearStatus_T { MVCMsgHead head; int32_t nStatus; } MsgRearStatus_T;
/* nFinished: 0 a change starts, non-zero it has finished */
typedef struct MsgFPSChange_T { MVCMsgHead head; int32_t nFinished; } MsgFPSChange_T;

/* ---- the catalogue: X(name, total size on a 32-bit build) ------------ */

#define KZ_MVC_CATALOGUE(X)                                                                    \
    X(MsgMediaReady, 36) X(MsgStartPlayer, 40) X(MsgStopPlayer, 36) X(MsgPausePlayer, 36)       \
    X(MsgResumePlayer, 36) X(MsgStartEventVideo, 40) X(MsgStopEventVideo, 36)                  \
    X(MsgStopEventVideoEx, 36) X(MsgStartUrgentVideo, 36) X(MsgStopUrgentVideo, 40)            \
    X(MsgStartNormalVideo, 36) X(MsgStartNormalVideoEx, 36) X(MsgStartParking, 36)             \
    X(MsgStopParking, 36) X(MsgGSnrParkCrash, 36) X(MsgGSnrParkMove, 36) X(MsgACCStatus, 40)   \
    X(MsgParkingMode, 36) X(MsgKeyPowerOn, 36) X(MsgKeyPowerOff, 36) X(MsgKeyPowerShort, 36)   \
    X(MsgGSnrPowerOff, 36) X(MsgTMLapseStat, 40) X(MsgMoveDetectStat, 40)                      \
    X(MsgStopParkVideo, 40) X(MsgMoveDetEvent, 36) X(MsgMDEventTime, 36)                       \
    X(MsgARecordMuteSet, 40) X(MsgARecordMuteGet, 36) X(MsgASpkVolumeSet, 40)                  \
    X(MsgASpkVolumeGet, 36) X(MsgAudioStartPlayer, 40) X(MsgAudioStopPlayer, 36)               \
    X(MsgSendIPCMsg, 52) X(MsgAddCapTask, 48) X(MsgReadConfig, 40) X(MsgLEDCtrl, 44)           \
    X(MsgPWCordChange, 40) X(MsgVBusOnOff, 40) X(MsgAsynFileErr, 36) X(MsgGetCfgList, 44)      \
    X(MsgVideoTapeStatus, 40) X(MsgParkingShutdown, 36) X(MsgExitParking, 36)                  \
    X(MsgMDFileStatus, 304) X(MsgGuiReady, 36) X(MsgScreenReady, 36) X(MsgCheckRecord, 36)     \
    X(MsgPlayback, 40) X(MsgAddTimer, 48) X(MsgDelTimer, 44) X(MsgCfgChange, 48)               \
    X(MsgMediaCfgChange, 44) X(MsgWifiStatus, 40) X(MsgWifiStatusSave, 40)                     \
    X(MsgStatusChange, 48) X(MsgAddARecSink, 44) X(MsgDelARecSink, 44) X(MsgRearStatus, 40)    \
    X(MsgFPSChange, 40)

#define KZ_MVC_CATALOGUE_COUNT 60

#ifdef __cplusplus
#define KZ_MVC_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KZ_MVC_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Sizes, getters and size checks. */
#define KZ_MVC_DEFINE_(N, DEV)                                                            \
    enum { N##_SIZE = (int)sizeof(N##_T) };                                               \
    KZ_MVC_STATIC_ASSERT(sizeof(N##_T) >= MVC_MSG_HEAD_SIZE, #N " holds the head");      \
    KZ_MVC_STATIC_ASSERT(sizeof(void *) != 4 || sizeof(N##_T) == (DEV), #N " size");      \
    static inline N##_T *Get##N(void) { return (N##_T *)GetMVCMsg(#N); }
KZ_MVC_CATALOGUE(KZ_MVC_DEFINE_)
#undef KZ_MVC_DEFINE_

KZ_MVC_STATIC_ASSERT(sizeof(MVCMsgHead) == MVC_MSG_HEAD_SIZE, "common head");

/* Fills the common head: module name (32-byte bound) and acknowledgement id. */
static inline void MVCMsgSetHead(void *msg, const char *module, uint32_t ack)
{
    MVCMsgHead *head = (MVCMsgHead *)msg;
    if (!head)
        return;
    memset(head->szModule, 0, sizeof(head->szModule));
    if (module) {
        /* a name of the whole 32 bytes fills the field without a NUL */
        size_t n = 0;
        while (n < sizeof(head->szModule) && module[n])
            n++;
        memcpy(head->szModule, module, n);
    }
    head->nAckId = ack;
}

/* The check every dispatcher makes: the callback must be present and the
 * size must be the message's total size. */
static inline int MVCCheckDispatch(const char *name, int expect, MVCSinkFn cb, void *msg, int size,
                                   void *ctx)
{
    if (cb && size == expect)
        return cb(msg, ctx);
    printf("Msg %s size error: %d/%d.\n", name, size, expect);
    fflush(stdout);
    return 0;
}

/* This file's copy of the dispatchers, registered at load and unregistered
 * at unload. */
#define KZ_MVC_DISPATCH_(N, DEV)                                                          \
    static int MVCDisp_##N(MVCSinkFn cb, void *msg, int size, void *ctx)                  \
    {                                                                                     \
        return MVCCheckDispatch(#N, N##_SIZE, cb, msg, size, ctx);                        \
    }
KZ_MVC_CATALOGUE(KZ_MVC_DISPATCH_)
#undef KZ_MVC_DISPATCH_

#define KZ_MVC_REG_(N, DEV) RegMVCMsg(#N, N##_SIZE, MVCDisp_##N);
#define KZ_MVC_UNREG_(N, DEV) UnRegMVCMsg(#N, MVCDisp_##N);
__attribute__((constructor, used)) static void MVCCatalogueRegister(void)
{
    KZ_MVC_CATALOGUE(KZ_MVC_REG_)
}
__attribute__((destructor, used)) static void MVCCatalogueUnregister(void)
{
    KZ_MVC_CATALOGUE(KZ_MVC_UNREG_)
}
#undef KZ_MVC_REG_
#undef KZ_MVC_UNREG_

/* The dispatcher of this file's copy for `name` (NULL when not in the
 * catalogue); tests use it to check the size test. */
static inline MVCDispatchFn MVCCatalogueDispatcher(const char *name)
{
#define KZ_MVC_FIND_(N, DEV) if (name && strcmp(name, #N) == 0) return MVCDisp_##N;
    KZ_MVC_CATALOGUE(KZ_MVC_FIND_)
#undef KZ_MVC_FIND_
    return NULL;
}

#ifdef __cplusplus
}
#endif

#endif /* KZ_MVCMSG_H */
