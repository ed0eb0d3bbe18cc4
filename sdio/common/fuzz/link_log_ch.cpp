// The channel library's log, for the dump fuzz target.
#define KZ_LINK_CHANNEL 1
#include "../src/link_log.cpp"
