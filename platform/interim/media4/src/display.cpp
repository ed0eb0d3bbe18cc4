// The display until the video output lands: an object that remembers its
// filter and shows nothing.
#include "kz_display.h"
#include "media4_state.h"

#define TAG "Display"

struct TVOObjt {
    // The current filter. -1, the front camera, is both the starting value and what a pop falls
    // back to.
    int32_t nFilter;
    int32_t bRunning;
};

KZ_OBJT_DEFINE(TVOObjt)

using media4::St;

TVOObjt *InitDisplay(void)
{
    // The requested failure is asked for before the allocation, so that path has no object to
    // free.
    TVOObjt *obj = media4::Fails(KZ_M4_DISPLAY) ? nullptr : NewTVOObjt();
    if (!obj) {
        KZ_LOGE(TAG, "Create display object fail.");
        KZ_LOGI(TAG, "Initialize display finished: %#x.", 0u);
        return nullptr;
    }
    obj->nFilter = -1;
    obj->bRunning = 1;
    media4::Live(KZ_M4_DISPLAY, 1);
    {
        std::lock_guard<std::mutex> lk(St().mtx);
        St().stats.nDispFilter = -1;
    }
    KZ_LOGI(TAG, "Initialize display finished: %p.", (void *)obj);
    return obj;
}

void DeinitDisplay(TVOObjt *obj)
{
    if (!IsObjtTVOObjt(obj)) {
        KZ_OBJT_LOG_WRONG(TAG, obj, TVOObjt);
        return;
    }
    KZ_LOGI(TAG, "Begin stop video output");
    DelTVOObjt(obj);
    media4::Live(KZ_M4_DISPLAY, -1);
    KZ_LOGI(TAG, "Stop video output success.");
}

int SendMF2Display(MediaFrame *mf, void *ctx)
{
    // A missing frame or a wrong context is dropped without a count and still answers 0, so the
    // source cannot tell it from a shown frame.
    if (!mf || !IsObjtTVOObjt(ctx))
        return 0;
    std::lock_guard<std::mutex> lk(St().mtx);
    St().stats.u64DispFrames++;
    return 0;
}

void DisplayShowOn(TVOObjt *obj, int count)
{
    if (!IsObjtTVOObjt(obj)) {
        KZ_OBJT_LOG_WRONG(TAG, obj, TVOObjt);
        return;
    }
    std::lock_guard<std::mutex> lk(St().mtx);
    // Negative counts add 0, so the total cannot drop.
    St().stats.nShowOn += count > 0 ? count : 0;
}

void SetDispFilter(TVOObjt *obj, int filter)
{
    if (!IsObjtTVOObjt(obj)) {
        KZ_OBJT_LOG_WRONG(TAG, obj, TVOObjt);
        return;
    }
    // Setting the current filter again is harmless: it returns before the counters are touched.
    if (obj->nFilter == filter) {
        KZ_LOGI(TAG, "Set same display filter: %d.", filter);
        return;
    }
    obj->nFilter = filter;
    std::lock_guard<std::mutex> lk(St().mtx);
    St().stats.nDispFilter = filter;
}

void PopDispFilter(TVOObjt *obj, int filter)
{
    if (!IsObjtTVOObjt(obj)) {
        KZ_OBJT_LOG_WRONG(TAG, obj, TVOObjt);
        return;
    }
    // One filter is remembered, not a stack. After 4 and then 5, popping 5 gives -1 rather than 4,
    // while popping 4 leaves 5 in place.
    if (obj->nFilter == filter)
        obj->nFilter = -1;
    std::lock_guard<std::mutex> lk(St().mtx);
    St().stats.nDispFilter = obj->nFilter;
}

void DelDispFilter(TVOObjt *obj, int filter)
{
    PopDispFilter(obj, filter);
}
