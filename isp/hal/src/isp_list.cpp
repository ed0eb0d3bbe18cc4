// The circular doubly linked list of word-sized values.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kz_isp_comm.h"
#include "kz_isp_list.h"

namespace {

// Keeps word-sized values in a ring of heap nodes, where the list stores only its head and the
// tail is head->prev. Appending links a node just before the head, and prepending does the same
// and then moves the head back by one. Searches and walks start at the head and stop on reaching
// it again, so an empty list, whose head is null, has to be turned away first. An unlinked node
// points to itself and belongs to whoever took it. Nothing here locks, so callers must serialise
// access.
void unlink(kz_dlist_t *list, kz_dlist_node_t *node) {
    if (node->next == node) {
        list->head = nullptr;
    } else {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        if (list->head == node)
            list->head = node->next;
    }
    node->prev = node->next = node;
}

} // namespace

extern "C" {

kz_dlist_node_t *create_dlinklist_node(uintptr_t value, void *companion) {
    kz_dlist_node_t *n = static_cast<kz_dlist_node_t *>(malloc(sizeof(kz_dlist_node_t)));
    if (!n) {
        KZ_ISP_LOG_ERR("create_dlinklist_node malloc failed\n");
        return nullptr;
    }
    n->value = value;
    n->companion = companion;
    n->prev = n->next = n;
    return n;
}

// Frees the companion along with the node, so a companion must come from malloc or be null. What
// the value may point to is left alone.
void kz_dlist_free_node(kz_dlist_node_t *node) {
    if (!node)
        return;
    free(node->companion);
    free(node);
}

int32_t kz_dlist_insert_before(kz_dlist_node_t *node, uintptr_t value, void *companion) {
    if (!node)
        return -1;
    kz_dlist_node_t *n = create_dlinklist_node(value, companion);
    if (!n) {
        KZ_ISP_LOG_ERR("create_dlinklist_node failed\n");
        return -1;
    }
    // The new node gets its own links first, because node->prev is still needed to reach the old
    // neighbour and is overwritten last.
    n->next = node;
    n->prev = node->prev;
    node->prev->next = n;
    node->prev = n;
    return 0;
}

kz_dlist_t *kz_dlist_create(void) { return static_cast<kz_dlist_t *>(calloc(1, sizeof(kz_dlist_t))); }

void kz_dlist_destroy(kz_dlist_t *list) {
    if (!list)
        return;
    while (kz_dlist_node_t *n = kz_dlist_get_head(list, 1))
        kz_dlist_free_node(n);
    free(list);
}

int32_t kz_dlist_append(kz_dlist_t *list, uintptr_t value, void *companion) {
    if (!list)
        return -1;
    if (!list->head) {
        list->head = create_dlinklist_node(value, companion);
        return list->head ? 0 : -1;
    }
    // In a ring the place before the head is the tail, so the head stays where it is.
    return kz_dlist_insert_before(list->head, value, companion);
}

int32_t kz_dlist_prepend(kz_dlist_t *list, uintptr_t value, void *companion) {
    if (kz_dlist_append(list, value, companion) != 0)
        return -1;
    // The node just appended is head->prev. With A, B and a new C the ring is A, B, C, and
    // stepping back makes it C, A, B.
    list->head = list->head->prev;
    return 0;
}

kz_dlist_node_t *kz_dlist_find(kz_dlist_t *list, uintptr_t value) {
    if (!list || !list->head)
        return nullptr;
    kz_dlist_node_t *n = list->head;
    do {
        if (n->value == value)
            return n;
        n = n->next;
    } while (n != list->head);
    return nullptr;
}

// Treats each value as the address of a record that begins with a 32-bit key, so it suits only
// lists holding such pointers or 0, which is skipped.
kz_dlist_node_t *kz_dlist_find_by_key(kz_dlist_t *list, const void *key) {
    if (!list || !list->head || !key)
        return nullptr;
    uint32_t want;
    memcpy(&want, key, sizeof(want));
    kz_dlist_node_t *n = list->head;
    do {
        if (n->value) {
            uint32_t have;
            memcpy(&have, reinterpret_cast<const void *>(n->value), sizeof(have));
            if (have == want)
                return n;
        }
        n = n->next;
    } while (n != list->head);
    return nullptr;
}

int32_t kz_dlist_is_empty(const kz_dlist_t *list) { return !list || !list->head; }

// With remove set the node leaves the ring and the caller must free it; otherwise it still belongs
// to the list.
kz_dlist_node_t *kz_dlist_get_head(kz_dlist_t *list, int32_t remove) {
    if (!list || !list->head)
        return nullptr;
    kz_dlist_node_t *n = list->head;
    if (remove)
        unlink(list, n);
    return n;
}

int32_t kz_dlist_remove(kz_dlist_t *list, uintptr_t value) {
    kz_dlist_node_t *n = kz_dlist_find(list, value);
    if (n) {
        unlink(list, n);
        kz_dlist_free_node(n);
    }
    return 0;
}

// A null callback just counts the nodes. The next link is read after the callback returns, so the
// callback must not free the current node.
uint32_t kz_dlist_for_each(kz_dlist_t *list, kz_dlist_cb cb, void *arg) {
    if (!list || !list->head)
        return 0;
    uint32_t count = 0;
    kz_dlist_node_t *n = list->head;
    do {
        if (cb)
            cb(n->value, n->companion, arg, list->head);
        ++count;
        n = n->next;
    } while (n != list->head);
    return count;
}

uintptr_t kz_dlist_find_first(kz_dlist_t *list, kz_dlist_cb cb, void *arg) {
    if (!list || !list->head || !cb)
        return 0;
    kz_dlist_node_t *n = list->head;
    do {
        if (cb(n->value, n->companion, arg, list->head))
            return n->value;
        n = n->next;
    } while (n != list->head);
    return 0;
}

} // extern "C"
