/*
 * The library's circular doubly linked list of word-sized values and the
 * bounded queue LlQueue on top of it, which connects producer and consumer
 * threads of the ISP. A full queue hands its oldest element to an overwrite
 * callback instead of blocking the producer. Values and elements are
 * pointer-sized words (32 bits on the device).
 */
#ifndef KZ_ISP_LIST_H
#define KZ_ISP_LIST_H

#include <pthread.h>
#include <stdint.h>

#include "kz_root.h" /* KZ_API */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- list ----------------------------------------------------------- */

typedef struct kz_dlist_node {
    uintptr_t value;
    void *companion; /* freed with the node when not null */
    struct kz_dlist_node *prev;
    struct kz_dlist_node *next;
} kz_dlist_node_t;

typedef struct {
    kz_dlist_node_t *head; /* null when empty */
} kz_dlist_t;

/* (value, companion, argument, head) */
typedef uint32_t (*kz_dlist_cb)(uintptr_t value, void *companion, void *arg, kz_dlist_node_t *head);

/* A node alone, pointing to itself both ways; null when out of memory. */
KZ_API kz_dlist_node_t *create_dlinklist_node(uintptr_t value, void *companion);
KZ_API void kz_dlist_free_node(kz_dlist_node_t *node);
KZ_API int32_t kz_dlist_insert_before(kz_dlist_node_t *node, uintptr_t value, void *companion);
KZ_API kz_dlist_t *kz_dlist_create(void);
KZ_API void kz_dlist_destroy(kz_dlist_t *list);
KZ_API int32_t kz_dlist_append(kz_dlist_t *list, uintptr_t value, void *companion);
KZ_API int32_t kz_dlist_prepend(kz_dlist_t *list, uintptr_t value, void *companion);
KZ_API kz_dlist_node_t *kz_dlist_find(kz_dlist_t *list, uintptr_t value);
/* The first node whose value, as a pointer, points to the same first word
 * as `key`. */
KZ_API kz_dlist_node_t *kz_dlist_find_by_key(kz_dlist_t *list, const void *key);
KZ_API int32_t kz_dlist_is_empty(const kz_dlist_t *list);
/* The head; with `remove` it is unlinked (not freed). */
KZ_API kz_dlist_node_t *kz_dlist_get_head(kz_dlist_t *list, int32_t remove);
/* Unlinks and frees the first node of that value; 0 also when none is. */
KZ_API int32_t kz_dlist_remove(kz_dlist_t *list, uintptr_t value);
/* Calls `cb` (null: none) for each node from the head; the node count. */
KZ_API uint32_t kz_dlist_for_each(kz_dlist_t *list, kz_dlist_cb cb, void *arg);
/* The value of the first node for which `cb` is non-zero, else 0. */
KZ_API uintptr_t kz_dlist_find_first(kz_dlist_t *list, kz_dlist_cb cb, void *arg);

/* ---- bounded queue -------------------------------------------------- */

typedef void (*ll_queue_overwrite_cb)(void *element, void *ctx);
typedef int32_t (*ll_queue_match_cb)(void *element, void *arg);

#define LL_QUEUE_NAME_LEN 32

typedef struct {
    kz_dlist_t *list;
    uint8_t nonblock; /* 0: consumers may wait */
    uint8_t id;
    char name[LL_QUEUE_NAME_LEN];
    uint32_t capacity; /* 0: nothing is kept */
    uint32_t count;
    uint64_t pushes;     /* pushes of non-null elements */
    uint32_t pushes32;
    ll_queue_overwrite_cb overwrite;
    void *overwrite_ctx;
    pthread_mutex_t mutex;
    pthread_cond_t cond; /* blocking queues only, on the monotonic clock */
} LlQueue;

KZ_API LlQueue *ll_queue_create(uint8_t id, uint8_t nonblock, uint32_t capacity, const char *name);
KZ_API int32_t ll_queue_destroy(LlQueue *q);
KZ_API int32_t ll_queue_register_overwrite_cb(LlQueue *q, ll_queue_overwrite_cb cb, void *ctx);
/* Releases the queue's mutex: the clean-up of a thread cancelled in a wait. */
KZ_API void ll_queue_unlock(void *q);
KZ_API int32_t ll_queue_push(LlQueue *q, void *element);
/* Time-out in ms of the platform clock: > 0 waits at most that long, -1
 * without limit, others not at all. 0, 0x80010122 empty, 0x80010127 time-out,
 * 0x80010180 wait failure, 0x8001010B null queue. */
KZ_API uint32_t ll_queue_pop(LlQueue *q, void **element, int32_t timeout_ms);
KZ_API void *ll_queue_peek(LlQueue *q, int32_t timeout_ms);
KZ_API void *ll_queue_find_remove(LlQueue *q, ll_queue_match_cb match, void *arg);
KZ_API int32_t ll_queue_remove_all(LlQueue *q, ll_queue_match_cb match, void *arg);

#ifdef __cplusplus
}
#endif

#endif /* KZ_ISP_LIST_H */
