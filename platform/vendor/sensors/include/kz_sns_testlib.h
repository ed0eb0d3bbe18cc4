/*
 * What the host's sensor driver libraries ("libsns_<part>.so", loaded with
 * dlopen as on the device) let a test see beside their sensor object
 * "gSns<part>Obj": the state each keeps per pipe. Look the record up with
 * dlsym(handle, "gSns<part>State").
 *
 * Register reads (pfn_sensor_read_register) answer from the simulated
 * board's state first: key "sns<device>.reg<address, two lower-case hex
 * digits>" with a decimal value (kz_board.h), so a test can give a video
 * decoder a camera signal and take it away again.
 */
#ifndef KZ_SNS_TESTLIB_H
#define KZ_SNS_TESTLIB_H

#include <stdint.h>

#define KZ_SNS_TEST_PIPES 8

typedef struct {
    int32_t nBusByte[KZ_SNS_TEST_PIPES];    /* last set-bus-info byte, -1 none */
    int32_t nStreaming[KZ_SNS_TEST_PIPES];  /* 1 while streaming */
    int32_t nInit[KZ_SNS_TEST_PIPES];       /* init calls minus exit calls */
    uint32_t nFrameRate[KZ_SNS_TEST_PIPES]; /* from the last mode set */
} KZ_SNS_TEST_STATE_T;

#endif /* KZ_SNS_TESTLIB_H */
