// Typed object guard: the generated trio accepts its own objects only.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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
    TCamera *c = NewTCamera();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(c) % 16);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(c);
    for (size_t i = 0; i < sizeof(TCamera); i++)
        ASSERT_EQ(0, p[i]) << i;
    EXPECT_EQ(1, IsObjtTCamera(c));
    EXPECT_EQ(before + 1, KZObjtOutstanding());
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
