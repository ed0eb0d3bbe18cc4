// The link layer's log, channel variant, for the fuzz targets.
#define KZ_LINK_CHANNEL 1
#include "../../common/src/link_log.cpp"
