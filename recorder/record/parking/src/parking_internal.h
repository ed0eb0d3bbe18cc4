// Parking surveillance: the object's body and what its two sources share.
// Tests include this header to read the working settings and to reset the
// process-wide state between cases.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "kz_common.h"
#include "kz_parking.h"

#define PARK_TAG "Parking"

// Bits of uPKFlag.
enum : uint32_t {
    pfPowerCord = 0x1u, // the power cord is present
    pfACCOn = 0x2u,     // ACC power is on
};

struct TParkingObjt {
    int32_t eParking;      // G-sensor wake-up parking setting; 0 off
    uint32_t uPKFlag;      // pfPowerCord | pfACCOn
    uint64_t uStopTime;    // ms; a later value wakes the power-off task
    uint32_t uTMLapse;     // time-lapse parking setting; 0 off
    int32_t bEnLapse;      // time-lapse parking recording is on
    int32_t bMDOn;         // motion-detect parking setting; 0 off
    int32_t bEnMD;         // motion-detect parking recording is on
    uint64_t u64MDTime;    // ms mark of the running motion-detect clip; 0 none
    HANDLE hLock;          // over bCrash and u64MDTime
    int32_t bMoved;        // a parking move was seen since the last clip handling
    int32_t enTapeStatus;  // last video tape status seen
    int32_t bCrash;        // a parking collision clip may be recording
    int32_t uWifiStat;     // last saved Wi-Fi status (1 on)
    pthread_t hTrd;        // the power-off task
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    int32_t bRun;          // the task keeps running (atomic access)
    uint64_t uTaskTrigger; // uStopTime at creation: the task's first trigger
};

// Sends module message `id` to `dest` through "MsgSendIPCMsg".
void ParkingSendModMsg(const char *dest, uint32_t id, const void *data, uint32_t len);

// Process-wide flags: a time-lapse or motion-detect parking recording was
// started (set once, never cleared), and the screen-off module is ready.
extern "C" KZ_API void ParkingSetTapeStarted(void);
extern "C" KZ_API int ParkingIsTapeStarted(void);
extern "C" KZ_API void ParkingSetScreenOffReady(void);
extern "C" KZ_API int ParkingScreenOffReady(void);

// Test only: cancels and joins the delayed close and clears the process-wide
// flags.
extern "C" KZ_API void ParkingTestReset(void);
