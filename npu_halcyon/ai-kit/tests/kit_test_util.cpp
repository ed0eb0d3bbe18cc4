/*
 * Creates kit handles from package bytes while capturing what the calls print, and builds regular
 * expressions for checking that output. The creators expect success and return the handle to the
 * caller, while the refuse methods expect a given code and return the printed text, which a test
 * can pass to matches() with one of the patterns.
 */
#include "kit_test_util.h"

namespace kt {

KZ_AI_KIT_HANDLE KitTest::generic(const Bytes &pkg, std::string *summary) {
    void *h = nullptr;
    std::string out = jt::stdoutOf([&] {
        EXPECT_EQ(KZ_AI_KIT_CreateHandle(&h, pkg.data(), static_cast<KZ_U32>(pkg.size())), 0);
    });
    EXPECT_NE(h, nullptr) << out;
    if (summary)
        *summary = out;
    return h;
}

KZ_AI_KIT_SemanticHandle KitTest::semantic(const Bytes &pkg) {
    void *h = nullptr;
    std::string out = jt::stdoutOf([&] {
        EXPECT_EQ(KZ_AI_KIT_Create_Semantic_Handle(&h, pkg.data(), static_cast<KZ_U32>(pkg.size()), 0), 0);
    });
    EXPECT_NE(h, nullptr) << out;
    return h;
}

std::string KitTest::refuseGeneric(const Bytes &pkg, KZ_S32 code) {
    // A non-null marker shows up any write to the out pointer, even one that stores null.
    void *h = reinterpret_cast<void *>(0x1);
    KZ_S32 rc = 0;
    std::string out = jt::stdoutOf([&] {
        // An empty package is passed as null with size 0, since data() of an empty vector need not
        // be null.
        rc = KZ_AI_KIT_CreateHandle(&h, pkg.empty() ? nullptr : pkg.data(), static_cast<KZ_U32>(pkg.size()));
    });
    EXPECT_EQ(rc, code) << out;
    EXPECT_EQ(h, reinterpret_cast<void *>(0x1));
    if (rc == 0)
        KZ_AI_KIT_DestroyHandle(h);
    return out;
}

std::string KitTest::refuseSemantic(const Bytes &pkg, KZ_S32 code) {
    void *h = reinterpret_cast<void *>(0x1);
    KZ_S32 rc = 0;
    std::string out = jt::stdoutOf([&] {
        rc = KZ_AI_KIT_Create_Semantic_Handle(&h, pkg.empty() ? nullptr : pkg.data(), static_cast<KZ_U32>(pkg.size()),
                                              0);
    });
    EXPECT_EQ(rc, code) << out;
    EXPECT_EQ(h, reinterpret_cast<void *>(0x1));
    if (rc == 0)
        KZ_AI_KIT_Destroy_Semantic_Handle(h);
    return out;
}

std::string reportPattern(const std::string &source, const std::string &func) {
    // Both arguments go into the expression unescaped, so regex characters in them keep their
    // special meaning.
    return "parameter error in \\[npu_halcyon/ai-kit/src/" + source + "\\.cpp:[0-9]+ " + func + "\\]\n";
}

bool matches(const std::string &text, const std::string &pattern) {
    // Searches anywhere in the text, so other printed lines around the match don't matter.
    return std::regex_search(text, std::regex(pattern));
}

std::string errorLinePattern(const std::string &func, const std::string &message) {
    return "\033\\[31m[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\[E\\]" + func + ": " + message + "\033\\[0m\r\n";
}

} // namespace kt
