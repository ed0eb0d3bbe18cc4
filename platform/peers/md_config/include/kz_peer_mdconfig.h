/*
 * A scriptable stand-in for the configuration module "md_config" inside the
 * recorder's process: it answers MsgGetCfgList requests on the in-process
 * bus from a table of settings that the test (or the end-to-end run) sets.
 *
 * As a module of the recorder it also answers module messages: 101 and 107
 * (queries) with 102 and 108, 103 stores a {"name","parameter"} record (the
 * parking settings the recorder writes back among them), 105 restores the
 * factory settings and answers 105; every message it receives is logged.
 * The module keeps what 103 stores in its settings database
 * "/opt/dashcam/bin/config.db" under the root, so that a setting changed in
 * the interface survives a restart; 105 empties it.
 *
 * A request is {"config":["key", ...]}; the answer, stored through the
 * message's reply pointer as text allocated with malloc (the asker frees it
 * with free), is {"config":[{"name":key,"parameter":value}, ...]} for the
 * keys of the request that the table knows, in request order. With no known
 * key, or while answering is switched off, no reply is stored.
 */
#ifndef KZ_PEER_MDCONFIG_H
#define KZ_PEER_MDCONFIG_H

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds / removes the peer's sink on "MsgGetCfgList". 0 on success. */
KZ_API int MdConfigPeer_Start(void);
KZ_API void MdConfigPeer_Stop(void);

/* Settings (a key set again replaces its value). The value kinds are those
 * of the JSON answer. */
KZ_API void MdConfigPeer_SetText(const char *key, const char *value);
KZ_API void MdConfigPeer_SetNumber(const char *key, double value);
KZ_API void MdConfigPeer_SetBool(const char *key, int value);
KZ_API void MdConfigPeer_SetNull(const char *key);
/* Removes one key, or every key for NULL. */
KZ_API void MdConfigPeer_Remove(const char *key);
/* Loads the simulated board's factory settings (texts, as the module keeps
 * them), the parking ones included: the user's choices "user.paiking",
 * "user.timelapse", "user.movedetect", "user.park shutdown", the settings
 * "Parking surveillance", "config.timelapse", "config.movedetect",
 * "Turned off automatically in parking", "Parking time" and the mark
 * "parking.video", all "0". */
KZ_API void MdConfigPeer_LoadDefaults(void);

/* 0 makes the peer store no reply (a module that does not answer). */
KZ_API void MdConfigPeer_SetAnswering(int on);
/* Requests seen since the start, and the last request text (copied into
 * out, at most size - 1 characters; "" when none). */
KZ_API int MdConfigPeer_RequestCount(void);
KZ_API void MdConfigPeer_LastRequest(char *out, int size);

/* The answer to a query text {"config":[names]} as the module message
 * face gives it (102 / 108): the known names in request order, an empty
 * "config" array when none is known; NULL for a request that does not
 * parse. Allocated with malloc (free with free). */
KZ_API char *MdConfigPeer_Answer(const char *request);

/* The payload of a configuration-change module message for "md_media":
 * {"name":key,"parameter":value}. Returns its length, or -1 when it does not
 * fit in size bytes. */
KZ_API int MdConfigPeer_FormatChange(const char *key, const char *value, char *out, int size);

#ifdef __cplusplus
}
#endif

#endif /* KZ_PEER_MDCONFIG_H */
