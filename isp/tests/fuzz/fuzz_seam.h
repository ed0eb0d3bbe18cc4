// The system services a fuzz target of the hardware layer runs on, beside
// the device seam its target defines: a clock that does not move, a
// scheduler that grants, a log that formats and drops (to stderr while
// ISP_FUZZ_LOG is set), no pool metadata.
#pragma once

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kz_sys.h"

extern "C" {
int kz_dev_open(const char *, int, ...) { return 3; }
int kz_dev_close(int) { return 0; }
ssize_t kz_dev_read(int, void *, size_t) { return -1; }
int kz_dev_poll(struct pollfd *, nfds_t, int) { return 0; }
void *kz_dev_mmap(void *, size_t, int, int, int, off_t) { return nullptr; }
int kz_dev_munmap(void *, size_t) { return 0; }
void kz_clock_sleep_us(uint64_t) {}
uint64_t kz_clock_us(void) { return 1; }
uint64_t kz_clock_deadline_us(uint64_t) { return 0; }
uint64_t kz_clock_wait_ns(uint64_t) { return 0; }
struct timespec kz_deadline_after_ns(uint64_t) { return timespec{}; }
int kz_sched_set_rr(pthread_t, int) { return 0; }
int kz_sched_get(pthread_t, int *, int *) { return -1; }
int32_t KZ_DDR_BitsRead(void) { return 1; }
int32_t KZ_SYS_LogOutput(int32_t, int32_t, const char *fmt, va_list ap) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap); // the formats and their arguments agree
    if (getenv("ISP_FUZZ_LOG"))
        fputs(buf, stderr);
    return 0;
}
void *KZ_POOL_GetMetaVirAddr(KZ_BLK) { return nullptr; }
int32_t KZ_SYS_Init(void) { return 0; }
int32_t KZ_SYS_Deinit(void) { return 0; }
}
