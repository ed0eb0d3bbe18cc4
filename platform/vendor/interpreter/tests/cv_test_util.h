// Helpers of the vision-task tests: contiguous buffers, command models built
// with the vision library's message classes, direct execution.
#ifndef KZ_INTERPRETER_CV_TEST_UTIL_H
#define KZ_INTERPRETER_CV_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cv_models.h"
#include "kz_interpreter.h"
#include "kz_interpreter_host.h"
#include "kz_npu_cv_run.h"
#include "kz_sys.h"

namespace cvt {

constexpr uint64_t kDdrBase = 0x40000000;

// A block of contiguous memory; ddr() is its address as commands give it.
struct Buf {
    explicit Buf(uint32_t size, uint8_t fill = 0) : size(size) {
        void *v = nullptr;
        EXPECT_EQ(KZ_SYS_MemAlloc(&phys, &v, size, 128, "cv-test"), 0);
        data = static_cast<uint8_t *>(v);
        std::memset(data, fill, size);
    }
    ~Buf() { KZ_SYS_MemFree(phys, data); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    uint64_t ddr(uint64_t off = 0) const { return phys - kDdrBase + off; }
    Bytes bytes() const { return Bytes(data, data + size); }
    uint64_t phys = 0;
    uint8_t *data = nullptr;
    uint32_t size;
};

inline int32_t execute(const Bytes &b, uint32_t hardMode = 0, uint32_t partition = 0,
                       KZ_NPU_HOST_CV_STATS_T *stats = nullptr) {
    return KZ_NPU_HOST_CvExecuteModel(b.data(), static_cast<uint32_t>(b.size()), hardMode,
                                      partition, stats);
}
inline int32_t execute(const Model &m, uint32_t hardMode = 0, uint32_t partition = 0,
                       KZ_NPU_HOST_CV_STATS_T *stats = nullptr) {
    return execute(m.bytes(), hardMode, partition, stats);
}

inline Bytes ocm(uint32_t off, uint32_t len) {
    Bytes b(len);
    EXPECT_EQ(KZ_NPU_HOST_ReadOcm(off, b.data(), len), 0);
    return b;
}

// Deterministic test bytes.
inline Bytes pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto &v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// Resets the NPU and libkz_sys around each case and checks that no mapping
// is left behind.
class CvTest : public ::testing::Test {
protected:
    void SetUp() override {
        KZ_NPU_HOST_Reset();
        ASSERT_EQ(KZ_SYS_Init(), 0);
    }
    void TearDown() override {
        KZ_NPU_HOST_Reset();
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32Mappings, 0u);
        EXPECT_EQ(KZ_SYS_Deinit(), 0);
    }
    void init(uint32_t hardMode) {
        KZ_NPU_ATTR_T attr{hardMode, 0, 0};
        ASSERT_EQ(KZ_NPU_Init_with_attr(&attr), 0);
    }
};

} // namespace cvt

#endif
