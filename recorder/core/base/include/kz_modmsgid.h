/*
 * Module message ids shared by every module of the system (the ids that the
 * recorder core and the recording side send or handle).
 *
 * Payload forms: "number" is decimal text ("%d", no terminating zero in the
 * length); "flag byte" one character "1" or "0"; "config item" the JSON
 * MD_CFG_ITEM_FMT; "config read" MD_CFG_READ_FMT; "progress"
 * MD_PROGRESS_FMT; "mute" MD_MUTE_FMT; "handle" the raw 32-bit event value
 * of a bus asynchronous event (4 bytes); "camera test" MD_CAMTEST_FMT.
 *
 * A module that honours an acknowledgement id answers the source with a
 * message whose id is the acknowledgement id and which has no payload.
 */
#ifndef KZ_MODMSGID_H
#define KZ_MODMSGID_H

#include <stdint.h>

#define MD_ACK_NONE 0xFFFFFFFFu

#define MD_NAME_MEDIA "md_media"
#define MD_NAME_ALL "md_all"
#define MD_NAME_UI "md_ui"
#define MD_NAME_FACTORY "md_factory"
#define MD_NAME_CONFIG "md_config"
#define MD_NAME_STORAGE "md_storage"
#define MD_NAME_GSENSOR "md_gsensor"
#define MD_NAME_KEYCTRL "md_keyctrl"
#define MD_NAME_WIFICTRL "md_wifictrl"
#define MD_NAME_SCREEN_OFF "md_screen_off"
#define MD_NAME_EDOG "md_edog"
#define MD_NAME_MONITORING "md_monitoring"

#define MD_CFG_ITEM_FMT "{\"name\":\"%s\", \"parameter\":\"%d\"}"
#define MD_CFG_READ_FMT "{\"config\":[%s]}"
#define MD_PROGRESS_FMT "{\"step\":%d,\"total\":%d}"
#define MD_MUTE_FMT "{\"mute\":%d}"
#define MD_CAMTEST_FMT "Rear:%c,Front:%c"

enum {
    MD_MSG_EXIT = 0,                 /* signal handler -> md_all: exit the recorder */
    MD_MSG_KEY_POWER_OFF = 5,        /* -> md_media: power key, power off */
    MD_MSG_KEY_POWER_ON = 6,         /* -> md_media: power key, power on */
    MD_MSG_KEY_POWER_SHORT = 7,      /* -> md_media: power key, short press */
    WM_SHUTDOWN = 8,                 /* md_media -> md_ui / md_all: shut down */
    WM_REBOOT = 9,                   /* md_media -> md_all: reboot */
    MD_MSG_PARK_WIFI_RESUME = 30,    /* parking -> md_wifictrl: surveillance ended */
    MD_MSG_PARK_WIFI_PAUSE = 31,     /* parking -> md_wifictrl: time-lapse / motion recording starts */
    MD_MSG_WIFI_ON = 32,             /* -> md_media */
    MD_MSG_WIFI_OFF = 33,            /* -> md_media */
    MD_MSG_WIFI_STATUS = 34,         /* -> md_media, number */
    MD_MSG_SCREEN_ON = 41,           /* md_media -> md_screen_off / md_keyctrl */
    MD_MSG_SCREEN_OFF = 42,          /* parking -> md_keyctrl / md_screen_off */
    MD_MSG_SCREEN_READY = 43,        /* -> md_media */
    MD_MSG_SD_READY = 70,            /* -> md_media */
    MD_MSG_SD_NOT_READY = 71,        /* -> md_media (also 72) */
    MD_MSG_SD_NOT_READY2 = 72,
    MD_MSG_SD_FORMAT_READY = 73,     /* -> md_media: ready after a format */
    MD_MSG_SD_OUT = 74,              /* -> md_media */
    MD_MSG_SD_UNUSABLE_76 = 76,      /* -> md_media: not usable (76, 77, 79..85) */
    MD_MSG_SD_UNUSABLE_77 = 77,
    MD_MSG_SD_CHECK = 78,            /* md_media -> md_storage: check the card */
    MD_MSG_SD_UNUSABLE_79 = 79,
    MD_MSG_SD_UNUSABLE_85 = 85,
    MD_MSG_CFG_ITEM = 100,           /* -> md_media (config item, ack); parking -> md_gsensor */
    MD_MSG_CFG_READ = 101,           /* md_media -> md_config, config read */
    MD_MSG_CFG_REPLY = 102,          /* -> md_media, configuration JSON (ack) */
    MD_MSG_CFG_STORE = 103,          /* parking -> md_config, config item */
    MD_MSG_STATUS_JSON = 107,        /* -> md_media: status (also 108) */
    MD_MSG_STATUS_JSON2 = 108,
    MD_MSG_STATUS_ITEM = 109,        /* md_media <-> md_config: status item */
    MD_MSG_POWER_UNPLUGGED = 110,    /* md_media -> md_config, after "Power unpluged" */
    MD_MSG_PARK_POWER_OFF_CFG = 111, /* parking -> md_config: before power-off */
    MD_MSG_URGENT_START = 200,       /* md_ui / md_factory -> md_media */
    MD_MSG_URGENT_STARTED = 201,     /* tapes -> md_ui, progress */
    MD_MSG_URGENT_STEP = 202,        /* tapes -> md_ui, progress */
    MD_MSG_URGENT_STOPPED = 203,     /* tapes / front pipeline -> md_ui, progress */
    MD_MSG_PLAY_START = 204,         /* md_ui -> md_media, path */
    MD_MSG_PLAY_STOP = 205,          /* md_ui -> md_media (ack) */
    MD_MSG_PLAY_PAUSE = 206,
    MD_MSG_PLAY_RESUME = 207,
    MD_MSG_FILM_START = 210,         /* request / notice: recording on */
    MD_MSG_FILM_STOP = 211,          /* request (ack) / notice: recording off */
    MD_MEDIA_VIDEO_REC_STATUS = 212, /* front pipeline -> md_ui ..., number */
    MD_MSG_MIC_MUTE_SET = 213,       /* md_ui -> md_media, flag byte */
    MD_MSG_MIC_MUTE_GET = 214,       /* md_ui -> md_media; answer carries mute */
    MD_MSG_CFG_MESSAGE = 215,        /* -> md_media, configuration JSON (as 100) */
    MD_MSG_SPK_VOLUME_GET = 216,     /* -> md_media */
    MD_MSG_PROMPT_PLAY = 217,        /* md_ui -> md_media, path (ack when done) */
    MD_MSG_PROMPT_STOP = 218,        /* -> md_media */
    MD_MSG_BUS_ASYN_EVT = 219,       /* md_media -> md_media, handle */
    MD_MSG_SHOW_FRONT = 220,         /* md_ui -> md_media */
    MD_MSG_SHOW_REAR = 222,          /* md_ui -> md_media */
    MD_MSG_SD_SLOW = 225,            /* space check -> md_storage */
    MD_MSG_WRITE_FAIL = 226,         /* md_media -> md_storage */
    MD_MSG_MEDIA_READY = 227,        /* md_media -> md_media: delayed stage done */
    MD_MSG_GSNR_POWER_OFF = 228,     /* -> md_media */
    MD_MSG_GSNR_PARK_CRASH = 229,    /* -> md_media */
    MD_MSG_GSNR_PARK_MOVE = 230,     /* -> md_media */
    MD_MSG_PRE_POWER_OFF = 231,      /* pre-shutdown -> md_gsensor */
    MD_MSG_POWER_GOING = 232,        /* md_media -> md_gsensor */
    MD_MSG_PARKING_MODE = 233,       /* -> md_media; parking -> md_ui */
    MD_MSG_TMLAPSE_STARTED = 234,    /* parking -> md_ui */
    MD_MSG_TMLAPSE_STATUS = 235,     /* -> md_media (number); -> md_gsensor */
    MD_MSG_PARK_CLIP_END = 236,      /* parking -> md_gsensor */
    MD_MEDIA_ACC_ON_OFF = 237,       /* -> md_media, number */
    MD_MEDIA_NEW_PARKING_VIDEO = 238,/* md_media -> md_ui */
    MD_MSG_FRONT_STREAM_OFF = 239,   /* -> md_media (also 309); pre-shutdown -> md_all */
    MD_MSG_PRE_SHUTDOWN = 240,       /* pre-shutdown -> md_all */
    MD_MSG_STOP_PARK_VIDEO = 241,    /* -> md_media */
    MD_MSG_TAKE_PHOTO = 301,         /* -> md_media, number: 1 front, 2 rear, 3 both */
    MD_MSG_GUI_READY = 303,          /* md_ui -> md_media */
    MD_MSG_MOTION_DETECTED = 305,    /* -> md_media */
    MD_MSG_TMLAPSE_END_WIFI = 307,   /* md_media -> md_wifictrl */
    MD_MSG_FRONT_STREAM_OFF2 = 309,  /* -> md_media (as 239) */
    MD_MSG_KEY_SHORT_NOTICE = 313,   /* md_media -> md_keyctrl */
    MD_MSG_PLAY_HIDDEN_TWIN = 345,   /* md_ui -> md_media */
    MD_FACTORY_RUSULT = 346,         /* camera test request / result */
    MD_MSG_POWER_CABLE_PULLED = 360, /* md_media -> md_ui */
    MD_MSG_PARK_ENTERED = 362,       /* parking -> md_ui */
    MD_MSG_PARK_TMLAPSE_OFF = 363,   /* parking -> md_ui: time-lapse or motion-detect parking left */
    MD_MSG_PARK_LEFT = 364,          /* parking -> md_ui */
    MD_MSG_NO_AUTO_SHUTDOWN = 366,   /* -> md_media */
    MD_MSG_PARK_POWER_OFF = 367,     /* md_media -> md_ui / md_all */
    MD_MSG_SPECIAL_REC_ENDED = 368,  /* md_media -> md_ui */
    MD_MSG_PARK_REC_STATE = 370,     /* parking -> md_gsensor, number */
    MD_MSG_MD_PARK_STARTED = 372,    /* parking -> md_ui */
    MD_MSG_MD_STATUS = 373,          /* parking -> md_gsensor, number */
    MD_MSG_SPK_VOLUME_APPLY = 374,   /* -> md_media */
    MD_MSG_MIC_TEST_RECORD = 375,    /* factory microphone test: record */
    MD_MSG_MIC_TEST_PLAY = 376,      /* factory microphone test: play back */
    MD_MSG_LDW_SWITCH = 380,         /* md_ui -> md_media, flag byte */
    MD_MSG_FCW_SWITCH = 381,
    MD_MSG_SAG_SWITCH = 382,
};

#endif /* KZ_MODMSGID_H */
