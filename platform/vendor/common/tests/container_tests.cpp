/*
 * Drives the list, the ordered map and the ring buffer through their C functions, one fixed script
 * per test. Each script builds its container from nothing, and later expectations depend on the
 * exact pushes, erases and reads before them, so a step can't be moved or dropped alone. The list
 * is tried in both modes of LLCreate's second argument: 1 stores copies of the elements, 0 stores
 * the bare pointers. Success is 1 for most list calls but 0 for the map's put.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "kz_common.h"
#include "kz_test.h"

namespace {

// LLFind compares these bytes in copy mode. A 4-byte int and 12 chars leave no padding, and the
// initialisers zero the rest of name, so two records built alike match byte for byte.
struct Rec {
    int id;
    char name[12];
};

TEST(Lists, CopyModeKeepsCopies)
{
    HLIST l = LLCreate(sizeof(Rec), 1);
    ASSERT_NE(l, nullptr);
    Rec r{1, "one"};
    EXPECT_EQ(LLPushBack(l, &r), 1);
    r.id = 2;
    strcpy(r.name, "two");
    EXPECT_EQ(LLPushBack(l, &r), 1);
    r.id = 0;
    strcpy(r.name, "zero");
    // Pushed at the head after 1 and 2 went to the back, which gives the order 0, 1, 2 read below.
    EXPECT_EQ(LLPushHead(l, &r), 1);
    r.id = 99; // the list holds its own copies
    EXPECT_EQ(LLGetSize(l), 3);
    EXPECT_EQ(static_cast<Rec *>(LLHead(l))->id, 0);
    std::vector<int> ids;
    for (HNODE n = LLGetHead(l); n; n = LLGetNext(n))
        ids.push_back(static_cast<Rec *>(LLGetData(n))->id);
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));

    Rec key{1, "one"};
    HNODE n = LLFind(l, &key);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(static_cast<Rec *>(LLGetData(n))->id, 1);
    // Turns "one" into "onX" while id stays 1.
    key.name[2] = 'X';
    EXPECT_EQ(LLFind(l, &key), nullptr); // equal bytes, not equal id
    EXPECT_EQ(LLErase(l, n), 1);
    EXPECT_EQ(LLGetSize(l), 2);

    // The copy has its own nodes: it still holds two elements to clear after the source list has
    // been popped empty.
    HLIST dup = LLCreate(sizeof(Rec), 1);
    EXPECT_EQ(LLCopy(dup, l), 1);
    EXPECT_EQ(LLGetSize(dup), 2);
    HLIST other = LLCreate(4, 1);
    EXPECT_EQ(LLCopy(other, l), 0); // element sizes differ
    // a node of another list is refused
    EXPECT_EQ(LLErase(other, LLGetHead(dup)), 0);

    Rec out{};
    EXPECT_EQ(LLPopHead(l, &out), 1);
    EXPECT_EQ(out.id, 0);
    // A null output pointer drops the element but still counts as a successful pop; the next pop
    // finds the list empty and returns 0.
    EXPECT_EQ(LLPopHead(l, nullptr), 1);
    EXPECT_EQ(LLPopHead(l, &out), 0);
    EXPECT_EQ(LLIsEmpty(l), 1);
    EXPECT_EQ(LLHead(l), nullptr);
    LLClear(dup);
    EXPECT_EQ(LLGetSize(dup), 0);
    LLDestroy(l);
    LLDestroy(dup);
    LLDestroy(other);
    // Copy mode needs an element size. Pointer mode accepts 0, as the next test relies on.
    EXPECT_EQ(LLCreate(0, 1), nullptr);
}

TEST(Lists, PointerModeAndVisit)
{
    HLIST l = LLCreate(0, 0);
    int a = 1, b = 2, c = 3, same_value_as_b = 2;
    LLPushBack(l, &a);
    LLPushBack(l, &b);
    LLPushBack(l, &c);
    EXPECT_EQ(LLHead(l), &a);
    EXPECT_EQ(LLFind(l, &same_value_as_b), nullptr); // pointers, not contents
    ASSERT_NE(LLFind(l, &b), nullptr);
    EXPECT_EQ(LLGetData(LLFind(l, &b)), &b);

    struct Walk {
        std::vector<int> seen;
    } w;
    // The visitor's return value steers the walk: 1 gives 0 and goes on, 2 gives 1 and ends it, so
    // 3 is never visited and the node of 2 is returned.
    HNODE hit = LLVisite(
        l,
        [](void *data, void *arg) {
            static_cast<Walk *>(arg)->seen.push_back(*static_cast<int *>(data));
            return *static_cast<int *>(data) >= 2 ? 1 : 0;
        },
        &w);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(LLGetData(hit), &b);
    EXPECT_EQ(w.seen, (std::vector<int>{1, 2})); // stopped at the first non-zero
    EXPECT_EQ(LLVisite(l, [](void *, void *) { return 0; }, nullptr), nullptr);

    // In pointer mode a pop stores the element pointer itself, so it needs the address of a void
    // pointer.
    void *out = nullptr;
    EXPECT_EQ(LLPopHead(l, &out), 1);
    EXPECT_EQ(out, &a);
    EXPECT_EQ(LLErase(l, LLFind(l, &c)), 1);
    EXPECT_EQ(LLGetSize(l), 1);
    LLDestroy(l);
}

TEST(Map, OrderNavigationEraseDestroy)
{
    // A null word is an empty map. The functions take its address because inserting the first
    // entry and erasing the last one change the word.
    MAP m = nullptr;
    EXPECT_EQ(map_first(&m), nullptr);
    EXPECT_EQ(map_size(&m), 0);
    // Unsorted on purpose, with a negative key and one beyond 32 bits: cut to a signed 32-bit int,
    // 7000000000 would become -1589934592 and sort before -3.
    const int64_t keys[] = {50, -3, 7000000000LL, 0, 12};
    for (int64_t k : keys) {
        Rec r{int(k % 1000), "x"};
        EXPECT_EQ(put(&m, k, &r, sizeof r), 0);
    }
    Rec r{1, "dup"};
    // A key already present is refused with -1, and the size stays at 5.
    EXPECT_EQ(put(&m, 50, &r, sizeof r), -1);
    EXPECT_EQ(map_size(&m), 5);
    EXPECT_NE(m, nullptr);

    std::vector<int64_t> fwd, back;
    for (map_entry *e = map_first(&m); e; e = map_next(e))
        fwd.push_back(e->key);
    for (map_entry *e = map_last(&m); e; e = map_prev(e))
        back.push_back(e->key);
    EXPECT_EQ(fwd, (std::vector<int64_t>{-3, 0, 12, 50, 7000000000LL}));
    EXPECT_EQ(back, (std::vector<int64_t>{7000000000LL, 50, 12, 0, -3}));

    map_entry *e = get(&m, 12);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, int(sizeof(Rec)));
    // The record put under 12 was local to the loop body and is gone by now, so the map must have
    // kept its own copy.
    EXPECT_EQ(static_cast<Rec *>(e->val)->id, 12);
    EXPECT_EQ(get(&m, 13), nullptr);
    map_erase(&m, e);
    EXPECT_EQ(get(&m, 12), nullptr);
    EXPECT_EQ(map_next(get(&m, 0))->key, 50);
    EXPECT_EQ(map_size(&m), 4);

    // erasing every entry leaves the word NULL
    while (map_entry *f = map_first(&m))
        map_erase(&m, f);
    EXPECT_EQ(m, nullptr);

    for (int64_t k : keys)
        put(&m, k, &r, sizeof r);
    map_destory(&m);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(map_size(&m), 0);
    map_destory(&m); // harmless when empty
}

TEST(RingBuf, WrapAroundAndLimits)
{
    HANDLE rb = CreateRingBuf(10);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(IsEmpty(rb), 1);
    EXPECT_EQ(WriteRingBuf(rb, "abcdefg", 7), 7);
    char out[16] = {0};
    EXPECT_EQ(ReadRingBuf(rb, out, 5), 5);
    EXPECT_EQ(std::string(out, 5), "abcde");
    // 2 queued; 8 free; this write wraps round the end
    EXPECT_EQ(GetRingBufFree(rb), 8u);
    // Only the 8 bytes that fit are taken; P and Q are left out, and the return value is how the
    // caller learns it. All 10 bytes of the capacity are usable.
    EXPECT_EQ(WriteRingBuf(rb, "HIJKLMNOPQ", 10), 8);
    EXPECT_EQ(GetRingBufFree(rb), 0u);
    EXPECT_EQ(WriteRingBuf(rb, "z", 1), 0);
    EXPECT_EQ(GetRingBufDataSize(rb), 10u);
    EXPECT_EQ(ReadRingBuf(rb, out, 16), 10);
    EXPECT_EQ(std::string(out, 10), "fgHIJKLMNO");
    EXPECT_EQ(ReadRingBuf(rb, out, 16), 0);
    WriteRingBuf(rb, "123", 3);
    ResetRingBuf(rb);
    EXPECT_EQ(IsEmpty(rb), 1);
    DestroyRingBuf(rb);
    EXPECT_EQ(CreateRingBuf(0), nullptr);
}

TEST(RingBuf, ReadToFile)
{
    kztest::TempRoot root;
    std::string path = root.path("/out.bin");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Leaves the file offset at 4, so the ring's bytes must follow HEAD instead of overwriting it.
    ASSERT_EQ(write(fd, "HEAD", 4), 4); // written at the current position

    HANDLE rb = CreateRingBuf(16);
    std::string all;
    // push the read position near the end, so the data wraps
    WriteRingBuf(rb, "0123456789ab", 12);
    char skip[12];
    ReadRingBuf(rb, skip, 12);
    std::string data = "The quick brown!";
    EXPECT_EQ(WriteRingBuf(rb, data.data(), 16), 16);
    // From position 12 of 16, four bytes fit before the end and twelve go to the start, so these 6
    // already cross the wrap as 4 + 2.
    EXPECT_EQ(ReadRingBufToFile(rb, fd, 6, 0), 6);    // partial count
    EXPECT_EQ(GetRingBufDataSize(rb), 10u);
    EXPECT_EQ(ReadRingBufToFile(rb, fd, 100, 1), 10); // the rest, wrapped, flushed
    EXPECT_EQ(ReadRingBufToFile(rb, fd, 100, 1), 0);
    close(fd);
    EXPECT_EQ(kztest::readFile(path), "HEAD" + data);

    // a failed write reports an error and keeps the bytes
    WriteRingBuf(rb, "keep", 4);
    int ro = open(path.c_str(), O_RDONLY);
    EXPECT_LT(ReadRingBufToFile(rb, ro, 4, 0), 0);
    close(ro);
    EXPECT_LT(ReadRingBufToFile(rb, -1, 4, 0), 0);
    // Neither failed write consumed anything, so a caller can try again with the same bytes.
    EXPECT_EQ(GetRingBufDataSize(rb), 4u);
    DestroyRingBuf(rb);
}

} // namespace
