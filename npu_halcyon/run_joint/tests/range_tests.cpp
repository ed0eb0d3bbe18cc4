// The range reader: weight ranges of one entry placed back to back in one
// cached contiguous block, checked through the system library's host
// controls.
#include <gtest/gtest.h>

#include <stdexcept>

#include "archive_helper.h"
#include "joint_fixture.h"
#include "kz_sys.h"
#include "kz_sys_host.h"

namespace {

using jfix::Bytes;
using jfix::Entry;
using Ranges = std::vector<std::pair<int, int>>;

// What one read leaves behind: the reader's three out-parameters and the text of the exception it
// threw, empty when it threw none. Nothing here owns the memory, so a copy only repeats the
// address and release() has to be called once per held block.
struct Block {
    uint64_t phy = 0;
    void *vir = nullptr;
    size_t size = 0;
    std::string error;
    // Copies the contents through the virtual address, so it must run before release(). A null
    // address gives an empty vector whatever size says.
    Bytes bytes() const {
        const uint8_t *p = static_cast<const uint8_t *>(vir);
        return p ? Bytes(p, p + size) : Bytes();
    }
};

class RangeReader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KZ_SYS_Init(), 0);
        KZ_SYS_HOST_ResetControls();
        KZ_SYS_HOST_ClearCacheLog();
    }
    // The block count is read while the system library is still initialised. A case that forgets
    // release() therefore fails here even if its own checks passed.
    void TearDown() override {
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32MemBlocks, 0u) << "a block was not freed";
        KZ_SYS_HOST_ResetControls();
        EXPECT_EQ(KZ_SYS_Deinit(), 0);
    }

    // Runs the reader; the block stays held until release().
    Block read(const Bytes &pkg, const std::string &name, const Ranges &ranges, const std::string &token = "") {
        Block b;
        // Deliberately wrong starting values: a reader that refuses without touching its
        // out-parameters would hand back phy 1 and size 1, and the checks for 0 and null in the
        // refusal cases would catch it.
        b.phy = 1;
        b.vir = &b;
        b.size = 1;
        try {
            kz590a::joint::archive_extract_tgz_by_filename_physical_in_one(pkg.data(), pkg.size(), name.c_str(),
                                                                          ranges, &b.phy, &b.vir, &b.size, token);
        } catch (const std::runtime_error &e) {
            // The exception is turned into data so that a case can check the message and the state
            // of the block together. Exceptions of other types are not caught and fail the test.
            b.error = e.what();
        }
        return b;
    }
    // A zero physical address means nothing was allocated, so a case can call this after a refusal
    // too.
    static void release(const Block &b) {
        if (b.phy) {
            EXPECT_EQ(KZ_SYS_MemFree(b.phy, b.vir), 0);
        }
    }
    static uint32_t heldBlocks() {
        KZ_SYS_USAGE_T u;
        KZ_SYS_GetUsage(&u);
        return u.u32MemBlocks;
    }
};

// The caller keeps off + n within b; the iterators are not checked.
Bytes slice(const Bytes &b, size_t off, size_t n) {
    return Bytes(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Ranges are given as offset and size. The output follows the order of the list, not of the
// offsets: {32, 16}, {0, 16} must give bytes 32 to 47 and then 0 to 15, and bytes covered by two
// overlapping ranges appear twice.
TEST_F(RangeReader, PlacesRangesBackToBack) {
    // The weights lie across several 256 KiB pieces of the walk.
    const Bytes w = jfix::mixedData(700000, 11);
    const Bytes pkg = jfix::package({Entry{"topo.bin", {1, 2, 3}}, Entry{"m.neu", w}, Entry{"after", {9}}});
    struct Case {
        const char *what;
        Ranges ranges;
        Bytes expect;
    } cases[] = {
        {"in order", {{0, 16}, {32, 16}}, cat({slice(w, 0, 16), slice(w, 32, 16)})},
        {"reversed", {{32, 16}, {0, 16}}, cat({slice(w, 32, 16), slice(w, 0, 16)})},
        {"overlapping", {{10, 100}, {50, 100}}, cat({slice(w, 10, 100), slice(w, 50, 100)})},
        {"across pieces", {{262000, 2000}, {600000, 100000}, {5, 1}},
         cat({slice(w, 262000, 2000), slice(w, 600000, 100000), slice(w, 5, 1)})},
        {"the whole entry", {{0, 700000}}, w},
    };
    // The log is cleared for every case, so the single flush expected below belongs to this read
    // alone.
    for (const Case &c : cases) {
        KZ_SYS_HOST_ClearCacheLog();
        Block b = read(pkg, "m.neu", c.ranges);
        EXPECT_EQ(b.error, "") << c.what;
        EXPECT_EQ(b.size, c.expect.size()) << c.what;
        EXPECT_EQ(b.bytes(), c.expect) << c.what;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.vir) % 128, 0u) << c.what;
        KZ_SYS_HOST_BLOCK_T d{};
        ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(b.phy, &d), 0) << c.what;
        EXPECT_EQ(d.u64Size, c.expect.size());
        EXPECT_EQ(d.u32Align, 128u);
        EXPECT_EQ(d.bCached, 1u);
        EXPECT_STREQ(d.szToken, "joint");
        // One flush, over the whole block.
        KZ_SYS_HOST_CACHE_OP_T log[4];
        ASSERT_EQ(KZ_SYS_HOST_CacheLog(log, 4), 1u) << c.what;
        EXPECT_EQ(log[0].op, KZ_SYS_HOST_MEM_FLUSH);
        EXPECT_EQ(log[0].u64PhyAddr, b.phy);
        EXPECT_EQ(log[0].u64VirAddr, reinterpret_cast<uintptr_t>(b.vir));
        EXPECT_EQ(log[0].u32Size, c.expect.size());
        release(b);
    }
    // A token passed by the caller replaces "joint" as the block's label.
    Block named = read(pkg, "m.neu", {{0, 4}}, "kit_model");
    KZ_SYS_HOST_BLOCK_T d{};
    ASSERT_EQ(KZ_SYS_HOST_DescribeBlock(named.phy, &d), 0);
    EXPECT_STREQ(d.szToken, "kit_model");
    release(named);
}

// Allocation and flush failures: the message with the result, and the block
// (when there is one) stays the caller's until it frees it.
TEST_F(RangeReader, SystemFailures) {
    const Bytes pkg = jfix::package({Entry{"m.neu", jfix::mixedData(4096, 3)}});
    const int32_t nomem = static_cast<int32_t>(KZ_ERR_SYS_NOMEM);

    // Armed just before the read, so the first cached allocation after this point fails. The
    // out-parameters must then be zero and null, not the values read() put there.
    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_ALLOC_CACHED, 1, nomem);
    Block a = read(pkg, "m.neu", {{0, 64}});
    EXPECT_EQ(a.error, "KZ_SYS_MemAllocCached failed " + std::to_string(nomem));
    EXPECT_EQ(a.phy, 0u);
    EXPECT_EQ(a.vir, nullptr);
    EXPECT_EQ(heldBlocks(), 0u);

    KZ_SYS_HOST_FailNth(KZ_SYS_HOST_MEM_FLUSH, 1, -5);
    Block f = read(pkg, "m.neu", {{0, 64}});
    EXPECT_EQ(f.error, "KZ_SYS_MemFlushCache failed -5");
    ASSERT_NE(f.phy, 0u);
    EXPECT_EQ(heldBlocks(), 1u);
    EXPECT_EQ(f.bytes(), slice(jfix::mixedData(4096, 3), 0, 64)); // copied before the flush
    release(f);
    EXPECT_EQ(heldBlocks(), 0u);
    // The count takes in the allocation that was made to fail: one call for each of the two reads.
    EXPECT_EQ(KZ_SYS_HOST_CallCount(KZ_SYS_HOST_MEM_ALLOC_CACHED), 2u);
}

// The allocated column splits the refusals in two. Rules on the numbers and on ISIZE act before
// any allocation; what only the walk can find is reported after it, and the block then stays with
// the caller.
TEST_F(RangeReader, RefusedRanges) {
    const Bytes w = jfix::mixedData(1000, 5);
    const Bytes pkg = jfix::package({Entry{"m.neu", w}});
    // The tar header claims 1000 bytes but 300 are stored, padded to one 512-byte tar block, which
    // is why the message reads 512 vs 1000. The range {0, 4} is itself present, yet the short
    // entry still fails the read.
    const Bytes cutPkg = jfix::withIsize(jfix::gzipMember(jfix::tarOf({Entry{"m.neu", slice(w, 0, 300), '0', 1000}},
                                                                      false)),
                                         1u << 20);
    // A header the walk refuses: no ISIZE is looked at, the rules on the
    // numbers alone refuse the ranges.
    const Bytes noIsize(pkg.begin() + 1, pkg.end());
    // Worked limits: 0x7fffff00 + 0x100 is 0x80000000, one more than a signed 32-bit offset holds.
    // Two sizes of 0x7fffffff sum to 4294967294 and still fit 32 bits, so the third range, index
    // 2, is blamed. 990 + 20 is 1010, past the 1000-byte entry but inside the archive, so only the
    // walk notices.
    struct Case {
        const char *what;
        Bytes pkg;
        std::string name;
        Ranges ranges;
        std::string error;
        bool allocated;
    } cases[] = {
        {"negative offset", pkg, "m.neu", {{0, 4}, {-1, 4}}, "invalid weight range 1", false},
        {"negative size", pkg, "m.neu", {{0, -4}}, "invalid weight range 0", false},
        {"offset plus size overflows", noIsize, "m.neu", {{0x7fffff00, 0x100}}, "invalid weight range 0", false},
        {"total beyond 32 bits", noIsize, "m.neu",
         {{0, 0x7fffffff}, {0, 0x7fffffff}, {0, 0x7fffffff}}, "invalid weight range 2", false},
        {"a range ending beyond ISIZE", pkg, "m.neu", {{0, 4}, {2000, 5000}}, "invalid weight range 1", false},
        {"a range past the entry's end", pkg, "m.neu", {{0, 4}, {990, 20}}, "invalid weight range 1", true},
        {"an entry never met", pkg, "other.neu", {{0, 4}}, "short archive file other.neu : 0 vs 0", true},
        {"a cut entry", cutPkg, "m.neu", {{0, 4}}, "short archive file m.neu : 512 vs 1000", true},
        {"a bad header", Bytes(pkg.begin() + 1, pkg.end()), "m.neu", {{0, 4}}, "gzip decompress error", true},
    };
    for (const Case &c : cases) {
        Block b = read(c.pkg, c.name, c.ranges);
        EXPECT_EQ(b.error, c.error) << c.what;
        EXPECT_EQ(b.phy != 0, c.allocated) << c.what;
        // Exactly one block can be held here because each earlier case has released its own.
        EXPECT_EQ(heldBlocks(), c.allocated ? 1u : 0u) << c.what;
        if (!c.allocated) {
            EXPECT_EQ(b.vir, nullptr) << c.what;
            EXPECT_EQ(b.size, 0u) << c.what;
        }
        release(b);
    }
}

} // namespace
