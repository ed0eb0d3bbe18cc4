// State shared by the configuration file part and the change handling.
#pragma once

#include <cjson/cJSON.h>

#include "kz_mediacfg.h"

namespace kzmedia {

constexpr const char *kCfgTag = "MediaCfg";

// The process-wide record and its companions.
MediaCfg &cfg();
MediaGPSInfo &gps();

// Value lookup in a module or instance object: a key whose item has the
// wrong kind is looked for again among the following members with the same
// key; a missing value gives the default.
int cfgInt(const cJSON *obj, const char *key, int def);
const char *cfgText(const cJSON *obj, const char *key); // NULL when missing
const cJSON *cfgObject(const cJSON *obj, const char *key);

// The start-up request for the user settings (step 2 of InitConfig).
void RequestUserSettings();

} // namespace kzmedia
