// Typed object guard: the generated trio accepts its own objects only.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kz_objt.h"
#include "kz_test.h"

extern "C" {
KZ_OBJT_DECLARE(TCamera)
KZ_OBJT_DECLARE(TMediaFile)
}

struct TCamera {
    int a;
    long double wide; // the body must be aligned for any member
    char bytes[100];
};
struct TMediaFile {
    uint64_t x;
};

extern "C" {
KZ_OBJT_DEFINE(TCamera)
KZ_OBJT_DEFINE(TMediaFile)
}

namespace {

TEST(TypedObject, NewGivesAZeroedAlignedBodyOfItsType)
{
    int before = KZObjtOutstanding();
    // Bodies are aligned as malloc's blocks are (8 bytes on the 32-bit
    // target, 16 on x86-64), whatever the address of the block: several, as
    // blocks fall on different boundaries.
    std::vector<TCamera *> cams;
    for (int k = 0; k < 16; k++) {
        TCamera *c = NewTCamera();
        ASSERT_NE(nullptr, c);
        cams.push_back(c);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(c) % alignof(std::max_align_t));
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(c) % alignof(TCamera));
        const unsigned char *p = reinterpret_cast<const unsigned char *>(c);
        for (size_t i = 0; i < sizeof(TCamera); i++)
            ASSERT_EQ(0, p[i]) << i;
        EXPECT_EQ(1, IsObjtTCamera(c));
    }
    EXPECT_EQ(before + 16, KZObjtOutstanding());
    for (TCamera *c : cams)
        DelTCamera(c);
    EXPECT_EQ(before, KZObjtOutstanding());
}

TEST(TypedObject, WrongHandlesAreRefusedWithTheirLog)
{
    kztest::LogCapture log;
    TCamera *c = NewTCamera();
    ASSERT_NE(nullptr, c);

    EXPECT_EQ(0, IsObjtTMediaFile(c));
    EXPECT_TRUE(log.contains("Object TCamera / TMediaFile id dismatch: 8 != 13."));
    EXPECT_TRUE(log.contains("IsObjtTMediaFile"));
    EXPECT_TRUE(log.contains("[    KZObjt]"));

    EXPECT_EQ(0, IsObjtTMediaFile(nullptr));
    EXPECT_TRUE(log.contains("Object TMediaFile is NULL."));

    // A block that is no typed object (its head reads as zeros).
    alignas(16) unsigned char raw[128] = {};
    EXPECT_EQ(0, IsObjtTCamera(raw + 64));
    EXPECT_TRUE(log.contains("Object TCamera flag: 0x0 error."));

    // Deleting through the wrong type leaves the object alone.
    DelTMediaFile(reinterpret_cast<TMediaFile *>(c));
    char expect[96];
    snprintf(expect, sizeof(expect), "Object %p type: TMediaFile error.", (void *)c);
    EXPECT_TRUE(log.contains(expect));
    EXPECT_EQ(1, IsObjtTCamera(c));

    DelTCamera(nullptr);
    EXPECT_TRUE(log.contains("Try to free an null object TCamera."));
    DelTCamera(c);
}

} // namespace
