// Doubly linked lists storing copies (copy mode) or pointers.
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal.h"

namespace {

// Implements doubly linked lists behind opaque handles, where each list holds either private
// copies of fixed-size elements or bare pointers, as chosen at creation. Calls that take a list
// check its handle through list_of() before touching it. Insertions go through list_push() and
// removals through list_unlink(), which together keep head, tail and size in step. There is no
// locking, so threads that share a list must take turns.
struct List;

struct Node {
    Node *prev;
    Node *next;
    // Lets LLErase() refuse a node that belongs to another list.
    List *owner;
    void *ptr; // pointer mode: the stored pointer; copy mode: the copy below
    // Start of the element bytes: in copy mode the node is allocated longer than its declared
    // size, so the copy lives and dies with the node.
    alignas(16) unsigned char copy[1];
};

struct List {
    uint32_t magic;
    int elem_size;
    bool copy;
    int size;
    Node *head;
    Node *tail;
};

constexpr uint32_t kListMagic = 0x4B5A4C53; // "KZLS"

List *list_of(HLIST h)
{
    auto *l = static_cast<List *>(h);
    return (l && l->magic == kListMagic) ? l : nullptr;
}

Node *make_node(List *l, const void *data)
{
    // Null has no bytes to copy, but in pointer mode it is a valid element.
    if (l->copy && !data)
        return nullptr;
    // Counts from the offset of the copy, not from sizeof(Node): with an offset of 32, an element
    // of 20 bytes takes 52.
    size_t sz = offsetof(Node, copy) + (l->copy ? size_t(l->elem_size) : 1);
    auto *n = static_cast<Node *>(calloc(1, sz));
    if (!n)
        return nullptr;
    n->owner = l;
    if (l->copy) {
        memcpy(n->copy, data, size_t(l->elem_size));
        n->ptr = n->copy;
    } else {
        // Stored as given; the list does not free what it points to, so that memory stays the
        // caller's.
        n->ptr = const_cast<void *>(data);
    }
    return n;
}

// Frees the node, so in copy mode a pointer obtained from LLHead() or LLGetData() for this element
// ends here too.
void list_unlink(List *l, Node *n)
{
    if (n->prev)
        n->prev->next = n->next;
    else
        l->head = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        l->tail = n->prev;
    --l->size;
    n->owner = nullptr;
    free(n);
}

// Links a new node holding `data` at the head (`front`) or the tail.
int list_push(HLIST list, const void *data, bool front)
{
    List *l = list_of(list);
    if (!l)
        return 0;
    Node *n = make_node(l, data);
    if (!n)
        return 0;
    // In an empty list there is no neighbour to link, so the opposite end pointer is set instead
    // and head and tail both become the new node.
    if (front) {
        n->next = l->head;
        (l->head ? l->head->prev : l->tail) = n;
        l->head = n;
    } else {
        n->prev = l->tail;
        (l->tail ? l->tail->next : l->head) = n;
        l->tail = n;
    }
    ++l->size;
    return 1;
}

} // namespace

extern "C" {

HLIST LLCreate(int elemSize, int copy)
{
    // The element size matters only in copy mode; a pointer list accepts any value.
    if (copy && elemSize <= 0)
        return nullptr;
    auto *l = new (std::nothrow) List{kListMagic, elemSize, copy != 0, 0, nullptr, nullptr};
    return l;
}

int LLPushBack(HLIST list, const void *data) { return list_push(list, data, false); }

int LLPushHead(HLIST list, const void *data) { return list_push(list, data, true); }

// Returns the element without removing it. In a pointer list a null result can also mean that the
// stored pointer is null.
void *LLHead(HLIST list)
{
    List *l = list_of(list);
    return (l && l->head) ? l->head->ptr : nullptr;
}

int LLPopHead(HLIST list, void *out)
{
    List *l = list_of(list);
    if (!l || !l->head)
        return 0;
    Node *n = l->head;
    // `out` must have room for one element in copy mode, or for one pointer otherwise; null simply
    // discards the element.
    if (out) {
        if (l->copy)
            memcpy(out, n->copy, size_t(l->elem_size));
        else
            *static_cast<void **>(out) = n->ptr;
    }
    list_unlink(l, n);
    return 1;
}

int LLIsEmpty(HLIST list)
{
    List *l = list_of(list);
    return (!l || l->size == 0) ? 1 : 0;
}

int LLGetSize(HLIST list)
{
    List *l = list_of(list);
    return l ? l->size : 0;
}

HNODE LLFind(HLIST list, const void *data)
{
    List *l = list_of(list);
    if (!l)
        return nullptr;
    for (Node *n = l->head; n; n = n->next) {
        // Copy mode compares raw bytes, including any padding inside a struct, while pointer mode
        // compares addresses. The first match from the head wins.
        if (l->copy ? (data && memcmp(n->copy, data, size_t(l->elem_size)) == 0) : n->ptr == data)
            return n;
    }
    return nullptr;
}

HNODE LLVisite(HLIST list, LLVisitFn fn, void *arg)
{
    List *l = list_of(list);
    if (!l || !fn)
        return nullptr;
    for (Node *n = l->head; n;) {
        Node *next = n->next; // the visitor may not erase, but stay safe if it reads on
        // A nonzero answer ends the walk and returns that node; null means that no element was
        // chosen.
        if (fn(n->ptr, arg))
            return n;
        n = next;
    }
    return nullptr;
}

int LLErase(HLIST list, HNODE node)
{
    List *l = list_of(list);
    auto *n = static_cast<Node *>(node);
    if (!l || !n || n->owner != l)
        return 0;
    list_unlink(l, n);
    return 1;
}

HNODE LLGetHead(HLIST list)
{
    List *l = list_of(list);
    return l ? l->head : nullptr;
}

HNODE LLGetNext(HNODE node) { return node ? static_cast<Node *>(node)->next : nullptr; }

void *LLGetData(HNODE node) { return node ? static_cast<Node *>(node)->ptr : nullptr; }

int LLCopy(HLIST dst, HLIST src)
{
    List *d = list_of(dst), *s = list_of(src);
    // Copying a list onto itself is refused, because each append would extend the list being
    // walked and the loop would not end. Element sizes must agree only in copy mode.
    if (!d || !s || d == s || d->copy != s->copy || (d->copy && d->elem_size != s->elem_size))
        return 0;
    // Appends after what `dst` already holds. If an allocation fails midway, the elements added so
    // far remain.
    for (Node *n = s->head; n; n = n->next)
        if (!LLPushBack(d, n->ptr))
            return 0;
    return 1;
}

void LLClear(HLIST list)
{
    List *l = list_of(list);
    if (!l)
        return;
    // Each unlink moves the head on to the next node, so the loop ends with head and tail null and
    // the size 0.
    while (l->head)
        list_unlink(l, l->head);
}

void LLDestroy(HLIST list)
{
    List *l = list_of(list);
    if (!l)
        return;
    LLClear(l);
    l->magic = 0;
    delete l;
}

} // extern "C"
