// The dump fuzz target over the channel library's log.
#define KZ_LINK_CHANNEL 1
#include "log_dump_fuzz.cpp"
