// The bounded queue LlQueue: producers never wait, a full queue hands its
// oldest element to the overwrite callback; consumers of a blocking queue
// wait on the platform clock.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kz_isp_comm.h"
#include "kz_isp_list.h"

namespace {

// With the lock held: waits while a blocking queue is empty, as the
// time-out asks. 0 (something queued, or no wait), time-out or failure.
uint32_t waitNonEmpty(LlQueue *q, int32_t timeout_ms) {
    // Returning 0 on an empty non-blocking queue is intended: the caller finds no head node and
    // reports that itself.
    if (q->nonblock || !kz_dlist_is_empty(q->list))
        return 0;
    if (timeout_ms == -1) {
        // The list is tested again after every wake-up, since a condition wait may return without
        // a signal or after another consumer took the element.
        while (kz_dlist_is_empty(q->list)) {
            int r = pthread_cond_wait(&q->cond, &q->mutex);
            if (r != 0) {
                KZ_ISP_LOG_ERR("timeout_ms = %d. [%d.%lld] ret = %d\n", timeout_ms, 0, 0ll, r);
                return KZ_ISP_ERR_FAILED;
            }
        }
        return 0;
    }
    // A time-out of 0, or a negative one other than -1, polls: pop then returns KZ_ISP_ERR_EMPTY,
    // not the time-out code.
    if (timeout_ms <= 0)
        return 0;
    // The deadline is fixed once, so repeated wake-ups do not lengthen the wait. The widening
    // comes before the multiplication, so 5000000 ms gives 5000000000 us instead of wrapping at 32
    // bits.
    uint64_t deadline = kz_clock_deadline_us(static_cast<uint64_t>(timeout_ms) * 1000u);
    while (kz_dlist_is_empty(q->list)) {
        uint64_t ns = kz_clock_wait_ns(deadline);
        if (ns == 0)
            return KZ_ISP_ERR_TIMEOUT;
        struct timespec ts = kz_deadline_after_ns(ns);
        int r = pthread_cond_timedwait(&q->cond, &q->mutex, &ts);
        // ETIMEDOUT is no failure here: the loop looks at the list once more, so an element that
        // arrived at the last moment is still delivered.
        if (r != 0 && r != ETIMEDOUT) {
            KZ_ISP_LOG_ERR("timeout_ms = %d. [%d.%lld] ret = %d\n", timeout_ms, static_cast<int>(ts.tv_sec),
                           static_cast<long long>(ts.tv_nsec), r);
            return KZ_ISP_ERR_FAILED;
        }
    }
    return 0;
}

} // namespace

extern "C" {

LlQueue *ll_queue_create(uint8_t id, uint8_t nonblock, uint32_t capacity, const char *name) {
    LlQueue *q = static_cast<LlQueue *>(calloc(1, sizeof(LlQueue)));
    if (!q) {
        KZ_ISP_LOG_ERR("calloc ll queue failed\n");
        return nullptr;
    }
    q->list = kz_dlist_create();
    if (!q->list) {
        KZ_ISP_LOG_ERR("create linklist failed\n");
        free(q);
        return nullptr;
    }
    q->id = id;
    q->nonblock = nonblock;
    q->capacity = capacity;
    // Copies at most LL_QUEUE_NAME_LEN - 1 characters and relies on the zero fill of calloc for
    // the terminator.
    if (name)
        strncpy(q->name, name, LL_QUEUE_NAME_LEN - 1);
    pthread_mutex_init(&q->mutex, nullptr);
    if (!nonblock) {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Timed waits on this condition are measured on the monotonic clock, so a change of the
        // wall clock does not stretch or cut them.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&q->cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    return q;
}

// No other thread may use or wait on the queue by now, as its mutex and condition are destroyed.
// Only the nodes are freed; elements still queued remain the caller's to release.
int32_t ll_queue_destroy(LlQueue *q) {
    if (!q)
        return -1;
    pthread_mutex_lock(&q->mutex);
    kz_dlist_destroy(q->list);
    q->list = nullptr;
    pthread_mutex_unlock(&q->mutex);
    pthread_mutex_destroy(&q->mutex);
    if (!q->nonblock)
        pthread_cond_destroy(&q->cond);
    free(q);
    return 0;
}

int32_t ll_queue_register_overwrite_cb(LlQueue *q, ll_queue_overwrite_cb cb, void *ctx) {
    if (!q)
        return -1;
    pthread_mutex_lock(&q->mutex);
    q->overwrite = cb;
    q->overwrite_ctx = ctx;
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

// The calling thread must hold the queue's mutex.
void ll_queue_unlock(void *q) {
    if (q)
        pthread_mutex_unlock(&static_cast<LlQueue *>(q)->mutex);
}

int32_t ll_queue_push(LlQueue *q, void *element) {
    if (!q || !q->list)
        return -1;
    pthread_mutex_lock(&q->mutex);
    if (element) {
        q->pushes++;
        q->pushes32++;
    }
    // A queue without room never stores anything: the element goes straight to the overwrite
    // callback, which runs with the mutex held and so must not call back into this queue.
    if (q->capacity == 0) {
        if (q->overwrite)
            q->overwrite(element, q->overwrite_ctx);
        else
            KZ_ISP_LOG_ERR("%s buf block is loss, Please register overwirte callback\n", q->name);
        pthread_mutex_unlock(&q->mutex);
        return 0;
    }
    uintptr_t value = reinterpret_cast<uintptr_t>(element);
    // An element that is already queued keeps its place and the push counts as success. This keeps
    // the values unique, which removeFirst relies on.
    if (kz_dlist_find(q->list, value)) {
        pthread_mutex_unlock(&q->mutex);
        return 0;
    }
    // Makes room by dropping the head, the oldest element. With capacity 2 and A, B queued,
    // pushing C hands A to the callback and leaves B, C, while count goes 2, 1, 2.
    if (kz_dlist_for_each(q->list, nullptr, nullptr) >= q->capacity) {
        kz_dlist_node_t *oldest = kz_dlist_get_head(q->list, 1);
        void *dropped = reinterpret_cast<void *>(oldest->value);
        kz_dlist_free_node(oldest);
        if (q->count)
            q->count--;
        KZ_ISP_LOG_INFO("QE--: [%d][%s]: count: %d\n", q->id, q->name, static_cast<int>(q->count));
        if (q->overwrite)
            q->overwrite(dropped, q->overwrite_ctx);
    }
    if (kz_dlist_append(q->list, value, nullptr) != 0) {
        pthread_mutex_unlock(&q->mutex);
        return -1;
    }
    q->count++;
    KZ_ISP_LOG_INFO("QE++: [%d][%s]: count: %d\n", q->id, q->name, static_cast<int>(q->count));
    // One new element can serve one consumer, so a single waiter is woken. A non-blocking queue
    // has no initialised condition to signal.
    if (!q->nonblock)
        pthread_cond_signal(&q->cond);
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

// Hands the oldest element to the caller and writes *element only on success. Time-out, wait
// failure, empty queue and null argument each have their own code.
uint32_t ll_queue_pop(LlQueue *q, void **element, int32_t timeout_ms) {
    if (!q || !q->list || !element)
        return KZ_ISP_ERR_NULL;
    pthread_mutex_lock(&q->mutex);
    uint32_t r = waitNonEmpty(q, timeout_ms);
    if (r != 0) {
        pthread_mutex_unlock(&q->mutex);
        return r;
    }
    kz_dlist_node_t *n = kz_dlist_get_head(q->list, 1);
    if (!n) {
        pthread_mutex_unlock(&q->mutex);
        return KZ_ISP_ERR_EMPTY;
    }
    if (q->count)
        q->count--;
    *element = reinterpret_cast<void *>(n->value);
    KZ_ISP_LOG_INFO("QE--: [%d][%s]: count: %d -- delete node, no free.\n", q->id, q->name,
                    static_cast<int>(q->count));
    kz_dlist_free_node(n);
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

// The element stays queued, so another consumer may still pop it after the unlock. Null covers
// time-out, failure and an empty queue alike.
void *ll_queue_peek(LlQueue *q, int32_t timeout_ms) {
    if (!q || !q->list)
        return nullptr;
    pthread_mutex_lock(&q->mutex);
    void *head = nullptr;
    if (waitNonEmpty(q, timeout_ms) == 0) {
        kz_dlist_node_t *n = kz_dlist_get_head(q->list, 0);
        if (n)
            head = reinterpret_cast<void *>(n->value);
    }
    pthread_mutex_unlock(&q->mutex);
    return head;
}

namespace {

// With the lock held: unlinks and frees the first matching node.
bool removeFirst(LlQueue *q, ll_queue_match_cb match, void *arg, void **out) {
    kz_dlist_node_t *head = q->list->head;
    if (!head || !match)
        return false;
    kz_dlist_node_t *n = head;
    do {
        void *element = reinterpret_cast<void *>(n->value);
        if (match(element, arg)) {
            *out = element;
            // Removal searches by value again and finds this same node, because push admits no
            // duplicates. The node is freed here, so the walk must end.
            kz_dlist_remove(q->list, n->value);
            if (q->count)
                q->count--;
            return true;
        }
        n = n->next;
    } while (n != head);
    return false;
}

} // namespace

void *ll_queue_find_remove(LlQueue *q, ll_queue_match_cb match, void *arg) {
    if (!q || !q->list)
        return nullptr;
    pthread_mutex_lock(&q->mutex);
    void *found = nullptr;
    removeFirst(q, match, arg, &found);
    pthread_mutex_unlock(&q->mutex);
    return found;
}

int32_t ll_queue_remove_all(LlQueue *q, ll_queue_match_cb match, void *arg) {
    if (!q || !q->list)
        return -1;
    pthread_mutex_lock(&q->mutex);
    void *found = nullptr;
    // Push never leaves more than capacity elements queued, so this many rounds are enough. Each
    // round starts again at the head, and the matched elements are not handed back or freed.
    for (uint32_t k = 0; k < q->capacity; ++k)
        if (!removeFirst(q, match, arg, &found))
            break;
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

} // extern "C"
