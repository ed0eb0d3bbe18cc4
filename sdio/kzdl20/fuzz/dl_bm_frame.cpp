// The downloader's variant of the link layer, for the fuzz targets.
#define KZ_LINK_CHANNEL 0
#include "../../common/src/bm_frame.cpp"
