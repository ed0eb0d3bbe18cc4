// Typed object guard: head (flag, type name, type id) in front of every
// pipeline object's body.

#include "kz_objt.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kz_common.h"

#define TAG "KZObjt"

// The same line format as KZ_LOG*, with the generated function's name.
#define OBJT_LOGE(func, line, fmt, ...) \
    AddAppLog(APP_LOG_ERROR, KZ_CLR_ERROR "[%10s][%20s] %d " fmt KZ_CLR_END, TAG, func, line, ##__VA_ARGS__)

namespace {

struct ObjtHead {
    uint32_t flag;
    const char *name;
    uint32_t id;
    uint32_t size; // body size, for clearing at delete
};

// The body starts where a block of malloc's own would: aligned for any
// fundamental type, alignof(max_align_t) (8 on the 32-bit target, 16 on
// x86-64), which calloc gives the whole block.
constexpr size_t kBodyAlign = alignof(std::max_align_t);
constexpr size_t kHeadSize = (sizeof(ObjtHead) + kBodyAlign - 1) & ~(kBodyAlign - 1);
static_assert(kHeadSize % kBodyAlign == 0 && kHeadSize >= sizeof(ObjtHead), "object head alignment");

std::atomic<int> g_live{0};

ObjtHead *headOf(const void *h)
{
    return reinterpret_cast<ObjtHead *>(const_cast<char *>(static_cast<const char *>(h)) - kHeadSize);
}

} // namespace

extern "C" {

KZ_API void *KZObjtNew(size_t bodySize, const char *typeName, uint32_t typeId, const char *func, int line)
{
    char *block = static_cast<char *>(calloc(1, kHeadSize + bodySize));
    if (!block) {
        OBJT_LOGE(func, line, "malloc for object %s fail.", typeName);
        return nullptr;
    }
    auto *head = reinterpret_cast<ObjtHead *>(block);
    head->flag = KZ_OBJT_FLAG;
    head->name = typeName;
    head->id = typeId;
    head->size = (uint32_t)bodySize;
    g_live++;
    return block + kHeadSize;
}

KZ_API int KZObjtIsType(const void *handle, const char *typeName, uint32_t typeId, const char *func, int line)
{
    if (!handle) {
        OBJT_LOGE(func, line, "Object %s is NULL.", typeName);
        return 0;
    }
    const ObjtHead *head = headOf(handle);
    if (head->flag != KZ_OBJT_FLAG) {
        OBJT_LOGE(func, line, "Object %s flag: 0x%x error.", typeName, head->flag);
        return 0;
    }
    if (head->id != typeId) {
        OBJT_LOGE(func, line, "Object %s / %s id dismatch: %u != %u.", head->name ? head->name : "(NULL)",
                  typeName, head->id, typeId);
        return 0;
    }
    return 1;
}

KZ_API void KZObjtDelete(void *handle, const char *typeName, uint32_t typeId, const char *func, int line)
{
    if (!handle) {
        OBJT_LOGE(func, line, "Try to free an null object %s.", typeName);
        return;
    }
    if (!KZObjtIsType(handle, typeName, typeId, func, line)) {
        OBJT_LOGE(func, line, "Object %p type: %s error.", handle, typeName);
        return;
    }
    ObjtHead *head = headOf(handle);
    memset(head, 0, kHeadSize + head->size);
    free(head);
    g_live--;
}

KZ_API int KZObjtOutstanding(void)
{
    return g_live.load();
}

} // extern "C"
