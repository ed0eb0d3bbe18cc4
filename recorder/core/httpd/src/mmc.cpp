// Cache of memory-mapped files from which responses are sent.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "httpd_internal.h"

namespace {
constexpr long DEFAULT_EXPIRE_AGE = 600;
constexpr long MIN_EXPIRE_AGE = 60;  // lower bound of the tuned age
constexpr long MAX_EXPIRE_AGE = 1800; // upper bound of the tuned age
constexpr int DESIRED_FREE_COUNT = 100;
// Exceeding either maximum shortens the expiry age in mmc_cleanup; mmc_map itself doesn't refuse a
// file because of them.
constexpr int64_t DESIRED_MAX_MAPPED_BYTES = 1000000000;
constexpr int DESIRED_MAX_MAPPED_FILES = 1000;
constexpr int DESIRED_MIN_MAPPED_FILES = 500;
// Must be a power of two, since slots are picked with hash_size - 1 as a bit mask.
constexpr int INITIAL_HASH_SIZE = 1024;

// One mapped file. ino, dev, size and ct form the lookup key, so a file whose size or change time
// differs gets a new mapping while the old one stays until it expires. The lists maps and
// free_maps are both linked through next.
struct Map {
    uint32_t ino;
    uint64_t dev;
    int64_t size;
    int64_t ct;
    int refcount;
    int64_t reftime;
    void *addr;
    unsigned int hash;
    // The slot really taken, which differs from hash after a collision.
    int hash_idx;
    Map *next;
};

Map *maps = nullptr;
Map *free_maps = nullptr;
int alloc_count = 0, map_count = 0, free_count = 0;
Map **hash_table = nullptr;
int hash_size = 0;
unsigned int hash_mask = 0;
int64_t mapped_bytes = 0;
long expire_age = DEFAULT_EXPIRE_AGE;

// size and ct are cut to 32 bits here, which only affects the spread, as find_hash compares the
// full values.
unsigned int hash(uint32_t ino, uint64_t dev, int64_t size, int64_t ct)
{
    unsigned int h = 177573;
    h ^= ino;
    h += h << 5;
    h ^= (unsigned int)dev;
    h += h << 5;
    h ^= (unsigned int)size;
    h += h << 5;
    h ^= (unsigned int)ct;
    return h & hash_mask;
}

int add_hash(Map *m)
{
    unsigned int h = hash(m->ino, m->dev, m->size, m->ct);
    // The slot just before h, thus the last one a full circle reaches. With 1024 slots and h = 0
    // it is 1023.
    int he = (int)((h + hash_size - 1) & hash_mask);
    for (int i = (int)h;; i = (int)((i + 1) & hash_mask)) {
        if (hash_table[i] == nullptr) {
            hash_table[i] = m;
            m->hash = h;
            m->hash_idx = i;
            return 0;
        }
        if (i == he)
            break;
    }
    return -1;
}

Map *find_hash(uint32_t ino, uint64_t dev, int64_t size, int64_t ct)
{
    unsigned int h = hash(ino, dev, size, ct);
    int he = (int)((h + hash_size - 1) & hash_mask);
    for (int i = (int)h;; i = (int)((i + 1) & hash_mask)) {
        Map *m = hash_table[i];
        if (m == nullptr)
            break;
        if (m->hash == h && m->ino == ino && m->dev == dev && m->size == size && m->ct == ct)
            return m;
        if (i == he)
            break;
    }
    return nullptr;
}

// Creates the table on first use and rebuilds it when there are fewer than three slots per map. At
// 1024 slots, 341 maps still pass (1023), but 342 need 1026, so the size doubles until it is at
// least 2052 and ends at 4096.
int check_hash_size(void)
{
    if (hash_table == nullptr) {
        hash_size = INITIAL_HASH_SIZE;
        hash_mask = (unsigned int)hash_size - 1;
    } else if (hash_size >= map_count * 3) {
        return 0;
    } else {
        free(hash_table);
        while (hash_size < map_count * 6)
            hash_size <<= 1;
        hash_mask = (unsigned int)hash_size - 1;
    }
    hash_table = (Map **)calloc((size_t)hash_size, sizeof(Map *));
    if (hash_table == nullptr)
        return -1;
    for (Map *m = maps; m != nullptr; m = m->next)
        if (add_hash(m) < 0)
            return -1;
    return 0;
}

// Takes the link that points at the map, so the list can be mended in place. Afterwards *mm is the
// next entry, and a loop must not advance as well. refcount isn't checked here; that is left to
// the callers.
void really_unmap(Map **mm)
{
    Map *m = *mm;
    if (m->size > 0) {
        if (munmap(m->addr, (size_t)m->size) < 0)
            httpd_syslog(LOG_ERR, "munmap - %m");
    }
    mapped_bytes -= m->size;
    *mm = m->next;
    --map_count;
    m->next = free_maps;
    free_maps = m;
    ++free_count;
    if (hash_table != nullptr)
        hash_table[m->hash_idx] = nullptr;
}

void panic(void)
{
    httpd_syslog(LOG_ERR, "mmc panic - freeing all unreferenced maps");
    for (Map **mm = &maps; *mm != nullptr;) {
        if ((*mm)->refcount == 0)
            really_unmap(mm);
        else
            mm = &(*mm)->next;
    }
}

void really_free_unused(void)
{
    while (free_count > DESIRED_FREE_COUNT) {
        Map *m = free_maps;
        free_maps = m->next;
        --free_count;
        free(m);
        --alloc_count;
    }
}

int64_t now_secs(struct timeval *nowP)
{
    if (nowP != nullptr)
        return nowP->tv_sec;
    struct timeval tv;
    httpd_now(&tv);
    return tv.tv_sec;
}
} // namespace

// Returns the address of a shared read-only mapping, or nullptr on failure. Each success adds one
// reference, to be given back with mmc_unmap. A supplied sbP replaces the stat call and becomes
// the key.
void *mmc_map(const char *filename, struct stat *sbP, struct timeval *nowP)
{
    struct stat sb;
    if (sbP != nullptr) {
        sb = *sbP;
    } else if (stat(filename, &sb) != 0) {
        httpd_syslog(LOG_ERR, "stat - %m");
        return nullptr;
    }
    int64_t now = now_secs(nowP);

    if (check_hash_size() < 0) {
        httpd_syslog(LOG_ERR, "check_hash_size() failure");
        return nullptr;
    }

    Map *m = find_hash((uint32_t)sb.st_ino, (uint64_t)sb.st_dev, (int64_t)sb.st_size,
                       (int64_t)sb.st_ctime);
    if (m != nullptr) {
        ++m->refcount;
        m->reftime = now;
        return m->addr;
    }

    // Never waits on a pipe or device put in the file's place since its stat.
    int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        httpd_syslog(LOG_ERR, "open - %m");
        return nullptr;
    }
    struct stat osb;
    // (A file shorter than its stat said would fault when the map is read.)
    if (fstat(fd, &osb) != 0 || !S_ISREG(osb.st_mode) || osb.st_size < sb.st_size) {
        httpd_syslog(LOG_ERR, "open - %s is no longer the regular file it was", filename);
        close(fd);
        return nullptr;
    }
    if (free_maps != nullptr) {
        m = free_maps;
        free_maps = m->next;
        --free_count;
    } else {
        m = (Map *)malloc(sizeof(Map));
        if (m == nullptr) {
            close(fd);
            httpd_syslog(LOG_ERR, "out of memory allocating a Map");
            return nullptr;
        }
        ++alloc_count;
    }
    // The key comes from sb rather than osb, so a later call with the same stat finds this map. If
    // the file has grown, only the first sb.st_size bytes are mapped.
    m->ino = (uint32_t)sb.st_ino;
    m->dev = (uint64_t)sb.st_dev;
    m->size = (int64_t)sb.st_size;
    m->ct = (int64_t)sb.st_ctime;
    m->refcount = 1;
    m->reftime = now;
    m->hash_idx = 0;

    auto give_back = [&]() {
        m->next = free_maps;
        free_maps = m;
        ++free_count;
    };

    if (m->size == 0) {
        // mmap rejects length 0 and nullptr means failure, so an empty file gets a non-null marker
        // that must not be read. really_unmap skips munmap for it by its size.
        m->addr = (void *)1;
    } else if ((uint64_t)m->size > (uint64_t)SIZE_MAX) {
        httpd_syslog(LOG_ERR, "mmap - %s", strerror(EFBIG));
        close(fd);
        give_back();
        return nullptr;
    } else {
        m->addr = mmap(nullptr, (size_t)m->size, PROT_READ, MAP_PRIVATE, fd, 0);
        // panic unmaps the entries without references, then the call is tried once more. m isn't
        // in maps yet, so panic can't take it away.
        if (m->addr == MAP_FAILED && errno == ENOMEM) {
            panic();
            m->addr = mmap(nullptr, (size_t)m->size, PROT_READ, MAP_PRIVATE, fd, 0);
        }
        if (m->addr == MAP_FAILED) {
            httpd_syslog(LOG_ERR, "mmap - %m");
            close(fd);
            give_back();
            return nullptr;
        }
    }
    close(fd);

    if (add_hash(m) < 0) {
        httpd_syslog(LOG_ERR, "add_hash() failure");
        if (m->size > 0)
            munmap(m->addr, (size_t)m->size);
        give_back();
        return nullptr;
    }

    m->next = maps;
    maps = m;
    ++map_count;
    mapped_bytes += m->size;
    return m->addr;
}

// Drops one reference but keeps the file mapped for reuse; mmc_cleanup does the unmapping later.
// With sbP the hash is tried first, and if it finds nothing or another address, the list is
// searched by address.
void mmc_unmap(void *addr, struct stat *sbP, struct timeval *nowP)
{
    Map *m = nullptr;
    if (sbP != nullptr && hash_table != nullptr) {
        m = find_hash((uint32_t)sbP->st_ino, (uint64_t)sbP->st_dev, (int64_t)sbP->st_size,
                      (int64_t)sbP->st_ctime);
        if (m != nullptr && m->addr != addr)
            m = nullptr;
    }
    if (m == nullptr) {
        for (m = maps; m != nullptr; m = m->next)
            if (m->addr == addr)
                break;
    }
    if (m == nullptr) {
        httpd_syslog(LOG_ERR, "mmc_unmap failed to find entry!");
    } else if (m->refcount <= 0) {
        httpd_syslog(LOG_ERR, "mmc_unmap found zero or negative refcount!");
    } else {
        --m->refcount;
        m->reftime = now_secs(nowP);
    }
}

// Unmaps entries that are unreferenced and idle for at least expire_age, then tunes that age for
// the next call.
void mmc_cleanup(struct timeval *nowP)
{
    int64_t now = now_secs(nowP);
    for (Map **mm = &maps; *mm != nullptr;) {
        Map *m = *mm;
        if (m->refcount == 0 && now - m->reftime >= expire_age)
            really_unmap(mm);
        else
            mm = &(*mm)->next;
    }

    if (mapped_bytes > DESIRED_MAX_MAPPED_BYTES || map_count > DESIRED_MAX_MAPPED_FILES) {
        // Cut by a third, down to the minimum: 600 becomes 400, while 91 or less goes to 60.
        if (expire_age * 2 <= MIN_EXPIRE_AGE * 3 + 2)
            expire_age = MIN_EXPIRE_AGE;
        else
            expire_age = expire_age * 2 / 3;
    } else if (map_count < DESIRED_MIN_MAPPED_FILES) {
        // Raised by a quarter, up to the maximum: 600 becomes 750, while 1440 or more goes to
        // 1800.
        if (expire_age * 5 >= MAX_EXPIRE_AGE * 4)
            expire_age = MAX_EXPIRE_AGE;
        else
            expire_age = expire_age * 5 / 4;
    }

    really_free_unused();
}

// Unmaps everything whatever its refcount, so addresses still held become invalid. The hash table
// stays allocated for later use.
void mmc_term(void)
{
    while (maps != nullptr)
        really_unmap(&maps);
    while (free_maps != nullptr) {
        Map *m = free_maps;
        free_maps = m->next;
        --free_count;
        free(m);
        --alloc_count;
    }
    expire_age = DEFAULT_EXPIRE_AGE;
}

void mmc_logstats(long secs)
{
    httpd_syslog(LOG_NOTICE,
                 "  map cache - %d allocated, %d active (%lld bytes), %d free; hash size: %d; "
                 "expire age: %lld",
                 alloc_count, map_count, (long long)mapped_bytes, free_count, hash_size,
                 (long long)expire_age);
    // Between calls a record is in one of the two lists, so the sum must hold.
    if (map_count + free_count != alloc_count)
        httpd_syslog(LOG_ERR, "map counts don't add up!");
}

long mmc_expire_age(void) { return expire_age; }
// Not clamped; the next mmc_cleanup may change it.
void mmc_set_expire_age(long age) { expire_age = age; }
int mmc_map_count(void) { return map_count; }
// Gives -1 for an unknown address, as 0 means mapped but unreferenced.
int mmc_refcount(void *addr)
{
    for (Map *m = maps; m != nullptr; m = m->next)
        if (m->addr == addr)
            return m->refcount;
    return -1;
}
