// The downloader's sources, for the fuzz targets.
#define KZ_LINK_CHANNEL 0
#include "../src/bm_pac.cpp"
