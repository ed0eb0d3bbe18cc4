// The double list and the bounded queue.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kz_isp_comm.h"
#include "kz_isp_list.h"
#include "kz_root.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

// Exercises the circular double list and the bounded pointer queue through their C calls and
// public fields. The list tests replay edits and compare the contents, which this helper reads
// from head to tail and which the queue tests also use on a queue's inner list. Queue elements are
// addresses into the fixture's int array, so results are compared as pointers. Blocking pops run
// on a second thread while the test thread either advances the manual clock or pushes an element.
std::vector<uintptr_t> values(kz_dlist_t *list) {
    std::vector<uintptr_t> out;
    kz_dlist_for_each(
        list,
        [](uintptr_t v, void *, void *arg, kz_dlist_node_t *) -> uint32_t {
            static_cast<std::vector<uintptr_t> *>(arg)->push_back(v);
            // Returning 0 lets the walk go on to the next node.
            return 0;
        },
        &out);
    return out;
}

// One list lives through all the steps, so each expected content builds on the rows before it;
// inserting or moving a row means working out the later ones again.
TEST(IspList, OperationsKeepOrder) {
    kz_dlist_t *list = kz_dlist_create();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(kz_dlist_is_empty(list));
    enum Op { Append, Prepend, Remove, PopHead, InsertBeforeHead };
    struct Step {
        Op op;
        // The value to insert or remove, except for PopHead, where it is the value expected to
        // come out.
        uintptr_t v;
        std::vector<uintptr_t> after;
    } steps[] = {
        {Append, 1, {1}},          {Append, 2, {1, 2}},       {Prepend, 0, {0, 1, 2}},
        {Append, 3, {0, 1, 2, 3}}, {Remove, 2, {0, 1, 3}},    {Remove, 9, {0, 1, 3}},
        {PopHead, 0, {1, 3}},      {InsertBeforeHead, 7, {1, 3, 7}}, // before the head is the tail
        {Remove, 1, {3, 7}},       {PopHead, 3, {7}},         {PopHead, 7, {}},
        {Prepend, 5, {5}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << " " << s.v);
        switch (s.op) {
        case Append: ASSERT_EQ(kz_dlist_append(list, s.v, nullptr), 0); break;
        case Prepend: ASSERT_EQ(kz_dlist_prepend(list, s.v, nullptr), 0); break;
        // Removing an absent value also succeeds: the step with 9 must return 0 and leave {0, 1,
        // 3} as it was.
        case Remove: ASSERT_EQ(kz_dlist_remove(list, s.v), 0); break;
        case PopHead: {
            // The 1 asks for the head to be unlinked, after which the caller owns the node and has
            // to free it. With 0, as at the end of this test, the node stays in the list.
            kz_dlist_node_t *n = kz_dlist_get_head(list, 1);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->value, s.v);
            EXPECT_EQ(n->next, n); // unlinked, alone
            kz_dlist_free_node(n);
            break;
        }
        case InsertBeforeHead: ASSERT_EQ(kz_dlist_insert_before(list->head, s.v, nullptr), 0); break;
        }
        EXPECT_EQ(values(list), s.after);
        // With no callback the walk just counts, returning the number of nodes.
        EXPECT_EQ(kz_dlist_for_each(list, nullptr, nullptr), s.after.size());
        EXPECT_EQ(kz_dlist_is_empty(list) != 0, s.after.empty());
        for (uintptr_t v : s.after)
            ASSERT_NE(kz_dlist_find(list, v), nullptr);
        // Walking backwards gives the reverse order.
        if (!s.after.empty()) {
            std::vector<uintptr_t> back;
            // The list is a ring, so the head's prev is the tail: {0, 1, 3} is read as 3, 1, 0. No
            // null ends the walk, hence the loop bound by size.
            kz_dlist_node_t *n = list->head->prev;
            for (size_t k = 0; k < s.after.size(); ++k, n = n->prev)
                back.push_back(n->value);
            EXPECT_EQ(back, std::vector<uintptr_t>(s.after.rbegin(), s.after.rend()));
        }
    }
    EXPECT_EQ(kz_dlist_find(list, 9), nullptr);
    EXPECT_EQ(kz_dlist_get_head(list, 0)->value, 5u);
    kz_dlist_destroy(list);
}

TEST(IspList, SearchesAndCompanions) {
    kz_dlist_t *list = kz_dlist_create();
    // The stored values are the addresses of these arrays. Word 0 is the key, shared by b and c to
    // show which match wins; word 1 tells them apart.
    uint32_t a[2] = {11, 1}, b[2] = {22, 2}, c[2] = {22, 3};
    // Companions are freed with their nodes (a leak here fails under ASan).
    ASSERT_EQ(kz_dlist_append(list, reinterpret_cast<uintptr_t>(a), malloc(8)), 0);
    ASSERT_EQ(kz_dlist_append(list, reinterpret_cast<uintptr_t>(b), malloc(8)), 0);
    ASSERT_EQ(kz_dlist_append(list, reinterpret_cast<uintptr_t>(c), nullptr), 0);
    uint32_t key = 22;
    kz_dlist_node_t *n = kz_dlist_find_by_key(list, &key);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value, reinterpret_cast<uintptr_t>(b)); // the first of the two
    key = 33;
    EXPECT_EQ(kz_dlist_find_by_key(list, &key), nullptr);
    auto second = [](uintptr_t v, void *, void *arg, kz_dlist_node_t *) -> uint32_t {
        return reinterpret_cast<const uint32_t *>(v)[1] == *static_cast<uint32_t *>(arg);
    };
    uint32_t want = 3;
    EXPECT_EQ(kz_dlist_find_first(list, second, &want), reinterpret_cast<uintptr_t>(c));
    want = 4;
    // The search returns the stored value itself, with 0 for no match, so a stored 0 would look
    // like a miss.
    EXPECT_EQ(kz_dlist_find_first(list, second, &want), 0u);
    // Covers both ways a companion is freed: a's goes with this removal, b's with the destroy
    // below.
    kz_dlist_remove(list, reinterpret_cast<uintptr_t>(a));
    kz_dlist_destroy(list);
}

class IspQueue : public ::testing::Test {
protected:
    void SetUp() override {
        KZ_SYS_SetLogLevel(7);
        kz_isp_set_log_level(7);
    }
    void TearDown() override {
        kz_isp_set_log_level(0);
        kz_clock_set_speed(1.0);
    }
    static void dropped(void *e, void *ctx) { static_cast<std::vector<void *> *>(ctx)->push_back(e); }
    // Each e[k] holds k, so a callback can judge an element by its value while the checks compare
    // addresses.
    int e[6] = {0, 1, 2, 3, 4, 5};
    kztest::LogCapture log;
};

TEST_F(IspQueue, FullQueueOverwritesOldest) {
    // The second argument is 0 for a blocking queue and 1 for a non-blocking one; the third is the
    // capacity, here 2.
    LlQueue *q = ll_queue_create(255, 0, 2, "NpuEisInput");
    ASSERT_NE(q, nullptr);
    std::vector<void *> drops;
    ASSERT_EQ(ll_queue_register_overwrite_cb(q, dropped, &drops), 0);
    // The repeated e[2] is accepted and counted in pushes but gets no second entry. Only e[1] is
    // dropped, leaving e[2] and e[3].
    for (int k : {1, 2, 2, 3})
        ASSERT_EQ(ll_queue_push(q, &e[k]), 0);
    EXPECT_EQ(drops, std::vector<void *>{&e[1]});
    EXPECT_EQ(q->count, 2u);
    EXPECT_EQ(q->pushes, 4u);
    EXPECT_TRUE(log.contains("QE--: [255][NpuEisInput]: count: 1"));
    EXPECT_EQ(ll_queue_peek(q, 0), &e[2]);
    void *out = nullptr;
    ASSERT_EQ(ll_queue_pop(q, &out, 0), 0u);
    EXPECT_EQ(out, &e[2]);
    ASSERT_EQ(ll_queue_pop(q, &out, 0), 0u);
    EXPECT_EQ(out, &e[3]);
    EXPECT_EQ(ll_queue_pop(q, &out, 0), KZ_ISP_ERR_EMPTY);
    EXPECT_EQ(ll_queue_peek(q, 0), nullptr);
    EXPECT_EQ(q->count, 0u);
    EXPECT_EQ(ll_queue_destroy(q), 0);
}

TEST_F(IspQueue, CapacityZeroPassesEverything) {
    // With capacity 0 nothing is kept: a push still returns 0, but its element goes straight to
    // the overwrite callback, or is merely logged as lost when none is registered.
    LlQueue *q = ll_queue_create(255, 1, 0, "NpuHdrNrTask");
    void *out;
    ASSERT_EQ(ll_queue_push(q, &e[1]), 0);
    EXPECT_TRUE(log.contains("NpuHdrNrTask buf block is loss, Please register overwirte callback"));
    std::vector<void *> drops;
    ll_queue_register_overwrite_cb(q, dropped, &drops);
    ll_queue_push(q, &e[2]);
    ll_queue_push(q, &e[3]);
    EXPECT_EQ(drops, (std::vector<void *>{&e[2], &e[3]}));
    EXPECT_EQ(ll_queue_pop(q, &out, 0), KZ_ISP_ERR_EMPTY);
    ll_queue_destroy(q);
}

TEST_F(IspQueue, NullsAndNonBlockingPop) {
    void *out;
    EXPECT_EQ(ll_queue_push(nullptr, &e[1]), -1);
    EXPECT_EQ(ll_queue_pop(nullptr, &out, 0), KZ_ISP_ERR_NULL);
    EXPECT_EQ(ll_queue_destroy(nullptr), -1);
    EXPECT_EQ(ll_queue_register_overwrite_cb(nullptr, dropped, nullptr), -1);
    EXPECT_EQ(ll_queue_remove_all(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ll_queue_peek(nullptr, 0), nullptr);
    EXPECT_EQ(ll_queue_find_remove(nullptr, nullptr, nullptr), nullptr);
    // A non-blocking queue never waits, whatever the time-out.
    kz_clock_set_manual(0);
    LlQueue *q = ll_queue_create(255, 1, 4, "NpuPfrOutput");
    // Nobody advances the manual clock here, so a pop that did wait would hang the test.
    EXPECT_EQ(ll_queue_pop(q, &out, 50), KZ_ISP_ERR_EMPTY);
    EXPECT_EQ(ll_queue_pop(q, &out, -1), KZ_ISP_ERR_EMPTY);
    EXPECT_EQ(ll_queue_peek(q, 50), nullptr);
    ll_queue_destroy(q);
}

// A pop on another thread; the clock is advanced until it returns.
struct TimedPop {
    LlQueue *q;
    int32_t timeout;
    // Guards done and ret. The thread writes the other results before it takes this lock, so they
    // may be read once done has been seen true under it.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    uint32_t ret = 0;
    void *out = nullptr;
    uint64_t started = 0, ended = 0;
    std::thread t;
    TimedPop(LlQueue *queue, int32_t ms) : q(queue), timeout(ms) {
        t = std::thread([this] {
            started = kz_clock_us();
            // The pop runs without mu held; otherwise advanceUntilDone could not get the lock to
            // move the clock.
            uint32_t r = ll_queue_pop(q, &out, timeout);
            ended = kz_clock_us();
            std::lock_guard<std::mutex> g(mu);
            ret = r;
            done = true;
            cv.notify_all();
        });
    }
    // Advances the manual clock by `step` us until the pop returns.
    void advanceUntilDone(uint64_t step) {
        std::unique_lock<std::mutex> g(mu);
        while (!done) {
            g.unlock();
            kz_clock_advance_us(step);
            g.lock();
            // Gives the popping thread up to 2 ms of real time to finish. The wait must be
            // bounded, because the pop may need further clock steps.
            cv.wait_for(g, std::chrono::milliseconds(2), [this] { return done; });
        }
    }
    // Joining blocks until the pop returns, so a test must let it finish first and destroy the
    // queue only after this object is gone.
    ~TimedPop() { t.join(); }
};

TEST_F(IspQueue, BlockingPopTimesOutOnPlatformClock) {
    kz_clock_set_manual(0);
    LlQueue *q = ll_queue_create(255, 0, 4, "NpuEisOutput");
    void *out;
    EXPECT_EQ(ll_queue_pop(q, &out, 0), KZ_ISP_ERR_EMPTY); // 0: no wait
    {
        TimedPop pop(q, 50);
        // 50 ms is ten steps of 5000 us, but more may be needed, since the clock can move before
        // the thread reads its start time.
        pop.advanceUntilDone(5000);
        EXPECT_EQ(pop.ret, KZ_ISP_ERR_TIMEOUT);
        EXPECT_GE(pop.ended - pop.started, 50000u);
    }
    ll_queue_destroy(q);
}

TEST_F(IspQueue, BlockingPopWokenByPush) {
    LlQueue *q = ll_queue_create(255, 0, 4, "NpuPfrInput");
    // -1 waits without limit and 600000 ms is ten minutes, so in practice only the push can end
    // the pop.
    for (int32_t timeout : {-1, 600000}) {
        SCOPED_TRACE(timeout);
        TimedPop pop(q, timeout);
        ASSERT_EQ(ll_queue_push(q, &e[4]), 0);
        // Declared after pop, so the lock is released before pop's destructor joins the thread and
        // destroys the mutex.
        std::unique_lock<std::mutex> g(pop.mu);
        pop.cv.wait(g, [&] { return pop.done; });
        EXPECT_EQ(pop.ret, 0u);
        EXPECT_EQ(pop.out, &e[4]);
    }
    ll_queue_destroy(q);
}

TEST_F(IspQueue, FindRemoveAndRemoveAll) {
    LlQueue *q = ll_queue_create(255, 0, 5, "q");
    for (int k = 1; k <= 5; ++k)
        ll_queue_push(q, &e[k]);
    auto equal = [](void *el, void *arg) -> int32_t { return *static_cast<int *>(el) == *static_cast<int *>(arg); };
    auto even = [](void *el, void *) -> int32_t { return *static_cast<int *>(el) % 2 == 0; };
    auto all = [](void *, void *) -> int32_t { return 1; };
    int three = 3, nine = 9;
    // The match is taken out of the middle and returned, so count falls from 5 to 4.
    EXPECT_EQ(ll_queue_find_remove(q, equal, &three), &e[3]);
    EXPECT_EQ(ll_queue_find_remove(q, equal, &nine), nullptr);
    EXPECT_EQ(q->count, 4u);
    // Of the remaining 1, 2, 4, 5 the predicate picks 2 and 4; the others keep their order.
    EXPECT_EQ(ll_queue_remove_all(q, even, nullptr), 0);
    EXPECT_EQ(values(q->list), (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(&e[1]),
                                                       reinterpret_cast<uintptr_t>(&e[5])}));
    EXPECT_EQ(ll_queue_remove_all(q, all, nullptr), 0);
    EXPECT_TRUE(kz_dlist_is_empty(q->list));
    EXPECT_EQ(q->count, 0u);
    EXPECT_EQ(e[1], 1); // elements stay the owner's
    ll_queue_destroy(q);
}

} // namespace
