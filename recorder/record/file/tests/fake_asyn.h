#pragma once

#include <cstdint>
#include <vector>

#include "kz_asyn_file.h"

struct FakeAsyn {
    int fd = -1;
    uint8_t *head = nullptr;
    uint32_t headSize = 0;
    uint32_t pos = 0;
    uint32_t dataBytes = 0;
    // Data bytes the file still takes; a write beyond it is cut short, as
    // the asynchronous file cuts one when it closes. -1: no limit.
    int64_t budget = -1;
    int dataWrites = 0; // calls of the data write
    int headWrites = 0;
    int headErrors = 0;
    int finished = 0;
    bool locked = false;
    bool busyHead = false;
};

#include "kz_mp4mux.h"

// Routes the muxer to FakeAsyn objects while it lives.
struct FakeAsynScope {
    FakeAsynScope();
    ~FakeAsynScope();
};
