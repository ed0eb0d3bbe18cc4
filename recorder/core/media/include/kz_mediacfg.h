/*
 * Media configuration of the recorder.
 *
 * Two sources feed one process-wide record: the pipeline description file
 * "<current directory>/config/imx415_config.json" (cameras, encoders,
 * audio, RTSP, dewarp, OSD, common tuning values) and the user settings and
 * status items of the configuration module "md_config", which arrive as
 * configuration items {"name": key, "parameter": value}. Pipeline code reads
 * settings through the getters here, never the JSON itself. Log tag
 * "MediaCfg".
 *
 * The getters of cached records fill them on first use without a lock: the
 * media module calls them during start-up before the pipeline threads run.
 * Text results that point into the file tree (GetBinFile) stay valid until
 * DeinitConfig.
 */
#ifndef KZ_MEDIACFG_H
#define KZ_MEDIACFG_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEDIA_CFG_FILE "/config/imx415_config.json"
#define MEDIA_CFG_PATH_LEN 128 /* the path buffer: at most 127 characters */

/* Change bits of MsgMediaCfgChange. */
#define MEDIA_CHG_REC_TIME    0x001u
#define MEDIA_CHG_RESOLUTION  0x002u
#define MEDIA_CHG_ENC_TYPE    0x004u
#define MEDIA_CHG_URG_VIDEO   0x008u
#define MEDIA_CHG_TIMELAPSE   0x010u
#define MEDIA_CHG_AUDIO_REC   0x020u
#define MEDIA_CHG_SPK_VOLUME  0x040u
#define MEDIA_CHG_FPS         0x080u
#define MEDIA_CHG_PARKING     0x100u
#define MEDIA_CHG_MOVEDETECT  0x200u

/* Value types of a configuration item (the value is passed by pointer). */
#define CFG_VAL_TEXT   0u /* const char * */
#define CFG_VAL_BOOL   1u /* int32_t 0 or 1 */
#define CFG_VAL_NUMBER 2u /* double */
#define CFG_VAL_NULL   3u /* empty text */

/* Position flags. */
#define MEDIA_POS_SPEED_VALID 0x1u
#define MEDIA_POS_LONLAT_VALID 0x2u

/* Media status flags. */
#define MEDIA_STAT_FRONT_CAM  0x1u
#define MEDIA_STAT_REAR_CAM   0x2u
#define MEDIA_STAT_CAN_ENCODE 0x4u

/* The display settings (fixed in this system). */
typedef struct MediaDisplayCfg {
    uint32_t u32Width;      /* 480 */
    uint32_t u32Height;     /* 960 */
    uint32_t u32Output;     /* output code in the low byte: 39 */
    uint32_t u32VideoMode;  /* 0 */
    uint32_t u32DevMode;    /* 1 */
    uint32_t u32FifoDepth;  /* 1 */
    uint32_t u32Reserved;   /* 0 */
} MediaDisplayCfg;

/* Position part of the record. */
typedef struct MediaPosInfo {
    uint32_t u32Flags;      /* MEDIA_POS_* */
    float fSpeed;           /* km/h; -1 while unknown */
    uint32_t u32UseKMH;     /* 1 km/h, 0 mph */
    uint32_t u32Reserved;   /* 0 */
    double dLon;            /* first value of "edog.lon-lat", degrees */
    double dLat;            /* second value, degrees */
} MediaPosInfo;

/* The media configuration record (one per process). */
typedef struct MediaCfg {
    uint32_t uRecTime;          /* recording duration, s (60) */
    uint32_t uCurRecTime;       /* current recording time, ms (60000) */
    uint32_t uEncType;          /* encode type flag (0) */
    uint32_t uResIdx;           /* video resolution index (0) */
    uint32_t uUrgVideo;         /* emergency video setting (2) */
    uint32_t uUrgLockType;      /* urgent lock type (0) */
    uint32_t uUrgAroundTime;    /* urgent around time, s (20) */
    uint32_t uAVCacheLen;       /* AV cache length (8) */
    uint32_t uMDStepTime;       /* motion-detect step time (20) */
    uint32_t uMDTotalTime;      /* motion-detect total time (60) */
    uint32_t uParking;          /* parking surveillance (0) */
    uint32_t uTimeLapse;        /* time-lapse: 0 or 30 */
    uint32_t uMoveDetect;       /* motion detection on (0) */
    uint32_t uReserved0;        /* 0 */
    uint64_t u64ParkingTime;    /* parking time (0) */
    uint32_t uReserved1;        /* 0 */
    uint32_t uShowSpeed;        /* show speed and position (1) */
    uint32_t uMicMute;          /* audio recording muted (1) */
    int16_t nSpkVolume;         /* speaker volume 0..3 (2) */
    int16_t nReserved;
    uint32_t uTimeFmt;          /* time format (1: 24-hour) */
    uint32_t uDateFmt;          /* date format (0) */
    int32_t nTimeZone;          /* time zone (0) */
    uint32_t uReserved2;        /* 1 */
    int32_t nParkingMode;       /* -1 not decided, 0, 1 */
    uint32_t uRearFps;          /* rear camera frame-rate override (0) */
    uint32_t uFrontFps;         /* front camera frame-rate override (0) */
    uint32_t uReserved3;        /* 0 */
    int32_t nVideoRecStatus;    /* status item "video.rec.status" (0) */
    uint32_t uAVMuxType;        /* container type of recordings (0) */
    int32_t nKeepEncoding;      /* -1 not yet read, 0, 1 */
    uint32_t uMaxLostFrm;       /* allowed lost frames per minute (300) */
    uint32_t uSpeedLimit;       /* speed limit (0) */
    uint32_t uRecEnable;        /* recording switched on (1) */
    MediaPosInfo stPos;
    MediaDisplayCfg stDisp;
} MediaCfg;

/* RTSP settings. */
#define MEDIA_RTSP_MAX_STREAMS 6
#define MEDIA_RTSP_NAME_LEN 64
typedef struct MediaRTSPCfg {
    uint16_t u16Port;           /* 8554 */
    uint16_t u16StreamCnt;      /* 4, at most 6 */
    char szStream[MEDIA_RTSP_MAX_STREAMS][MEDIA_RTSP_NAME_LEN];
    uint32_t bLoaded;
} MediaRTSPCfg;

/* Audio input settings. */
typedef struct MediaAudioInCfg {
    uint32_t bLoaded;
    uint32_t u32SampleRate;     /* "sample_rate" (16000) */
    uint32_t u32EncBitrate;     /* "enc_bitrate" (32000) */
    uint8_t u8PcmChn;           /* "pcm_chn" (2) */
    uint8_t u8EncChn;           /* "enc_chn" (1) */
    uint16_t u16Reserved;
    uint32_t u32Format;         /* "format" (0) */
} MediaAudioInCfg;

/* Raw GPS values from the status items. */
typedef struct MediaGPSInfo {
    double dRawSecond;          /* second value of the last "edog.lon-lat" pair */
    double dRawFirst;           /* first value */
    int32_t nValue;             /* second field of "edog.other" */
    uint16_t u16Speed;          /* speed, truncated */
    uint8_t u8Year;             /* year - 1900 */
    uint8_t u8Month;
    uint8_t u8Day;
    uint8_t u8Hour;
    uint8_t u8Minute;
    uint8_t u8Second;
    uint8_t u8Half;             /* first field of "edog.other", halved */
    uint8_t u8Valid;
    uint8_t u8Reserved[2];
} MediaGPSInfo;

typedef struct MediaGSnsInfo {
    int32_t nX, nY, nZ;
} MediaGSnsInfo;

/* Camera settings of one "camera" instance, in this order. */
typedef struct MediaCameraCfg {
    uint32_t u32FrameRate;
    uint32_t u32RunMode;        /* 1 when "run_mode" is non-zero */
    uint32_t u32SnsType;
    uint32_t u32SnsMode;
} MediaCameraCfg;

/* Dewarp settings of one "CamChn" instance. */
#define MEDIA_MESH_PATH_LEN 128
typedef struct MediaDewrapCfg {
    int32_t nDewrapType;        /* "DewrapType" (-1); 2 user map, 3 lens correction */
    uint32_t u32Reserved;
    int32_t nAspect;            /* "Aspect" (0) */
    int16_t nXRatio;            /* 14 */
    int16_t nYRatio;            /* 40 */
    int16_t nXYRatio;           /* 0 */
    int16_t nCenterXOffset;     /* 61 */
    int16_t nCenterYOffset;     /* -83 */
    int16_t nDistortionRatio;   /* 51 */
    char szMeshFile[MEDIA_MESH_PATH_LEN]; /* current directory + "/" + "MeshFile", or "" */
    int32_t nMeshTable;         /* 1188 */
    int32_t nInterStartX;       /* 32 */
    int32_t nInterStartY;       /* 16 */
    int32_t nMeshStartX;        /* 7 */
    int32_t nMeshStartY;        /* 7 */
    int32_t nMeshWidth;         /* 47 */
    int32_t nMeshHeight;        /* 31 */
} MediaDewrapCfg;

/* OSD files of one camera: entry n holds the path of "font<n>" at byte 0 and
 * of "logo<n>" at byte 256. */
#define MEDIA_OSD_ENTRIES 4
#define MEDIA_OSD_PATH_LEN 256
typedef struct MediaOSDCfg {
    char szFont[MEDIA_OSD_PATH_LEN];
    char szLogo[MEDIA_OSD_PATH_LEN];
} MediaOSDCfg;

/* Video encoder settings of one stream. */
typedef struct MediaVideoCfg {
    int32_t nChn;               /* 0 */
    uint32_t u32Width;          /* 0 */
    uint32_t u32Height;         /* 0 */
    uint32_t u32Stride;         /* the width */
    uint32_t u32SrcFrameRate;   /* 30 */
    uint32_t u32DstFrameRate;   /* 30 */
    uint32_t u32BitRate;        /* kbit/s, 4096 */
    uint32_t u32PayloadType;    /* 96 H.264, 265 H.265 */
    uint32_t u32FrameFormat;    /* 0 */
    uint32_t u32GopMode;        /* 0 */
    int32_t nProfile;           /* -1 */
    int32_t nLevel;             /* -1 */
    int32_t nTier;              /* -1 */
    uint32_t u32Gop;            /* 30 */
    int32_t nFirstFrameQp;      /* -1 */
    uint32_t u32RcMode;         /* 0 CBR, 1 VBR, 2 AVBR, 4 FIXQP */
    uint32_t u32MinQp;          /* 1 */
    uint32_t u32MaxQp;          /* 51 */
    uint32_t u32MinIQp;         /* 1 */
    uint32_t u32MaxIQp;         /* 51 */
    int32_t nIQpDelta;          /* -2 */
} MediaVideoCfg;

typedef struct MediaVideoRes {
    uint32_t u32Width;
    uint32_t u32Height;
} MediaVideoRes;

/* ---- file and loading ---- */

/* Builds the file path, clears the frame-rate overrides, reads the user
 * settings from "md_config" and the common values of the file. 1, or 0 when
 * the path is longer than 127 characters. */
KZ_API int InitConfig(void);
/* 1 when the parsed file tree is held (loads it once). */
KZ_API int LoadConfig(void);
KZ_API void DeinitConfig(void);
/* The path in use ("" before InitConfig). */
KZ_API const char *GetConfigPath(void);
/* Back to the initial record, caches and state (tests and restarts). */
KZ_API void ResetMediaCfg(void);

/* The instance object (cJSON *) of the first module of `type` with "id"
 * `id`, or NULL. */
KZ_API void *FindConfig(const char *type, int id);
/* The first module whose "type" is "common" (cJSON *), or NULL. */
KZ_API void *GetCommonCfg(void);

/* ---- getters ---- */

KZ_API MediaCfg *GetMediaCfg(void);
KZ_API int GetCameraCfg(MediaCameraCfg *out, int instance);
KZ_API int GetSnsFPSCfg(int camera);
KZ_API int GetSnsID(int camera);
KZ_API const char *GetBinFile(int instance, int mode);
KZ_API int GetDepurpleCfg(int instance);
KZ_API int GetJpegCfg(int instance);
KZ_API MediaAudioInCfg *GetAudioInCfg(void);
KZ_API void InitVEncCfg(MediaVideoCfg *out);
KZ_API int GetVideoCfg(MediaVideoCfg *out, int instance, int isH264);
KZ_API MediaRTSPCfg *GetRTSPCfg(void);
KZ_API int GetDewrapCfg(MediaDewrapCfg *out, int instance);
KZ_API int GetOSDCfg(MediaOSDCfg out[MEDIA_OSD_ENTRIES], int instance);
KZ_API int GetLscCfg(uint8_t *algMode);
KZ_API int GetClcCfg(uint8_t *algMode);
KZ_API int GetRltmCfg(uint8_t *rltmEn, uint8_t *autoMode, uint8_t *algMode, int32_t *resetCnt);
KZ_API uint32_t GetPreAllocMBSize(void);
KZ_API int IsKeepEncoding(void);
KZ_API MediaVideoRes GetVideoRes(void);

KZ_API uint32_t GetResIdx(void);
KZ_API uint32_t GetDateFmt(void);
KZ_API uint32_t GetTimeFmt(void);
KZ_API uint32_t GetTimeLapse(void);
KZ_API uint32_t ShowLonAndLat(void);
KZ_API uint32_t GetRecStatus(void);
KZ_API uint32_t GetSpeedLimitCfg(void);
KZ_API uint32_t GetUseKMH(void);
KZ_API uint32_t GetCurRecTime(void);
KZ_API uint32_t GetUrgLockType(void);
KZ_API uint32_t GetUrgAroundTime(void);
KZ_API uint32_t GetAVCacheLen(void);
KZ_API int32_t GetVideoRecStatus(void);
KZ_API uint32_t GetAVMuxType(void);
KZ_API uint32_t GetMDStepTime(void);
KZ_API uint32_t GetMDTotalTime(void);
KZ_API uint32_t GetMaxLostFrmPerMin(void);

KZ_API MediaDisplayCfg *GetDisplayCfg(void);
KZ_API MediaPosInfo *GetPosInfo(void);
KZ_API MediaGPSInfo *GetGPSInfo(void);
KZ_API MediaGSnsInfo *GetGSnsInfo(void);
KZ_API int GetUseCache(void);

KZ_API int GetCamStatus(int front);
KZ_API void SetCamStatus(int front, int present);
KZ_API int GetCanEncode(void);
KZ_API void SetCanEncode(int on);
KZ_API void SetCurRecTime(uint32_t seconds);
KZ_API void SetTimeLapse(int on);
KZ_API void SetIsParkingMode(int on);
KZ_API void SetMaxLostFrmPerMin(uint32_t n);
KZ_API void SendGSensorData(int32_t x, int32_t y, int32_t z);
KZ_API int GetIsParkingMode(int unused);
KZ_API int GetParkingEventType(void);
/* 1 when the chip on I2C bus `bus` at `addr` ("0x%x") answers `id` ("0x%x")
 * from the registers `reg` ("0x%x:%d,0x%x:%d": two registers with shifts). */
KZ_API int CheckSensor(int bus, const char *addr, const char *reg, const char *id);

/* ---- configuration changes and status ---- */

/* `text` of `len` bytes: {"config": item or [items]} or a bare item. */
KZ_API void OnMediaCfg(const char *text, int len, int isConfig);
/* One item (cJSON *). */
KZ_API void ParseCfgItem(void *item, int isConfig);
KZ_API void OnCfgItem(const char *key, const void *value, uint32_t type, int isConfig);
KZ_API int OnCfgChange(const char *key, const void *value, uint32_t type);
KZ_API int OnStatusChange(const char *key, const void *value, uint32_t type);
KZ_API int CfgValToInt(const void *value, uint32_t type);
/* Asks "md_config" for one key; 1 with its text value in out. */
KZ_API int GetMediaConfigByKey(const char *key, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MEDIACFG_H */
