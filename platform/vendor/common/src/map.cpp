// The ordered map keyed by signed 64-bit integers. The handle word points to
// the container while it holds entries and is NULL when it is empty.
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "internal.h"

namespace {

// Stores private copies of values in a std::map and hands them out as entries that can be walked
// in key order both ways. The caller's handle word must start as null: put() creates the container
// with the first entry, and removing the last one deletes it and sets the word back to null. Every
// node knows its container and its place in it, so stepping and erasing need only the entry.
// Nothing here locks.
struct Container;

struct Node {
    map_entry e; // first: a map_entry* is a Node*
    Container *owner;
    // std::map iterators survive the insertion and removal of other keys, so this stays valid
    // until the node itself is erased.
    std::map<int64_t, Node *>::iterator it;
};

struct Container {
    uint32_t magic;
    std::map<int64_t, Node *> m;
};

constexpr uint32_t kMapMagic = 0x4B5A4D50; // "KZMP"

// Returns null both for an empty map and for a word that points to something else; put() tells the
// two apart by looking at *map.
Container *cont(MAP *map)
{
    if (!map || !*map)
        return nullptr;
    auto *c = static_cast<Container *>(*map);
    return c->magic == kMapMagic ? c : nullptr;
}

Node *node_of(map_entry *e) { return reinterpret_cast<Node *>(e); }

void free_node(Node *n)
{
    // The value came from malloc and the node from new, so each is released in its own way.
    free(n->e.val);
    delete n;
}

// May delete the container, so callers must not use `c` afterwards.
void drop_if_empty(MAP *map, Container *c)
{
    if (c->m.empty()) {
        c->magic = 0;
        delete c;
        *map = nullptr;
    }
}

} // namespace

extern "C" {

int put(MAP *map, int64_t key, const void *value, int size)
{
    if (!map || size < 0 || (size > 0 && !value))
        return -1;
    Container *c = cont(map);
    if (*map && !c)
        return -1; // not a map
    // An existing key is refused and keeps its old value; to replace it, erase the entry first.
    if (c && c->m.count(key))
        return -1;
    // The extra byte keeps the request above zero, so an entry of size 0 still has a non-null
    // value pointer.
    void *copy = malloc(size_t(size) + 1);
    if (!copy)
        return -1;
    if (size > 0)
        memcpy(copy, value, size_t(size));
    auto *n = new (std::nothrow) Node;
    if (!n) {
        free(copy);
        return -1;
    }
    bool fresh = false;
    if (!c) {
        c = new (std::nothrow) Container;
        if (!c) {
            free(copy);
            delete n;
            return -1;
        }
        c->magic = kMapMagic;
        fresh = true;
    }
    n->e.key = key;
    n->e.val = copy;
    n->e.size = size;
    n->owner = c;
    // emplace can throw when memory runs out. The exception is caught here, everything built so
    // far is undone, and *map is still unchanged because it is assigned only after success.
    try {
        n->it = c->m.emplace(key, n).first;
    } catch (...) {
        free(copy);
        delete n;
        if (fresh)
            delete c;
        return -1;
    }
    *map = c;
    return 0;
}

map_entry *get(MAP *map, int64_t key)
{
    Container *c = cont(map);
    if (!c)
        return nullptr;
    auto it = c->m.find(key);
    return it == c->m.end() ? nullptr : &it->second->e;
}

map_entry *map_first(MAP *map)
{
    Container *c = cont(map);
    return (c && !c->m.empty()) ? &c->m.begin()->second->e : nullptr;
}

map_entry *map_last(MAP *map)
{
    Container *c = cont(map);
    return (c && !c->m.empty()) ? &c->m.rbegin()->second->e : nullptr;
}

map_entry *map_next(map_entry *entry)
{
    if (!entry)
        return nullptr;
    Node *n = node_of(entry);
    auto it = n->it;
    // Steps a copy of the iterator, leaving the node's own in place for later calls.
    ++it;
    return it == n->owner->m.end() ? nullptr : &it->second->e;
}

map_entry *map_prev(map_entry *entry)
{
    if (!entry)
        return nullptr;
    Node *n = node_of(entry);
    // The first entry has no predecessor, and stepping back from begin() is undefined.
    if (n->it == n->owner->m.begin())
        return nullptr;
    auto it = n->it;
    --it;
    return &it->second->e;
}

int map_size(MAP *map)
{
    Container *c = cont(map);
    return c ? int(c->m.size()) : 0;
}

void map_erase(MAP *map, map_entry *entry)
{
    Container *c = cont(map);
    if (!c || !entry)
        return;
    Node *n = node_of(entry);
    // An entry from another map is ignored, since its iterator does not belong to this container.
    if (n->owner != c)
        return;
    // The iterator is stored inside the node, so the tree lets go of it before the node is freed.
    c->m.erase(n->it);
    free_node(n);
    drop_if_empty(map, c);
}

void map_destory(MAP *map)
{
    Container *c = cont(map);
    if (!c) {
        return;
    }
    // The tree briefly holds freed pointers, but clear() does not follow them. Emptying it is also
    // what makes drop_if_empty() delete the container.
    for (auto &kv : c->m)
        free_node(kv.second);
    c->m.clear();
    drop_if_empty(map, c);
}

} // extern "C"
