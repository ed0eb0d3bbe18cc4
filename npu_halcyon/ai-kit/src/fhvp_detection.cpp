// The detection entry point of the FHVP model and the tracking entry
// points. The detection result is placeholder data made with rand(); the
// model's outputs are not read. The tracking entry points do no work.
#include <cstdlib>
#include <cstring>

#include "kit_internal.h"
#include "kit_log.h"

namespace kz_ai_kit {

namespace {

// Runs a one-input detection model on the task's frame and attaches a heap-allocated result to the
// task. detection() checks the handle and frame size, writes the frame into the handle's own IO
// array, runs the model, and then has placeholder() build the result.
// KZ_AI_KIT_FHVP_DetectionDestroyResult() undoes that allocation, for callers and for the failure
// paths here alike. Before the next inference on a task, the caller has to release the old result
// and set pResult to null, since a pointer still set there is refused.
KZ_AI_KIT_FHVP_DetectionResult *placeholder(const KZ_AI_KIT_FHVP_DetectionTask &t) {
    // Zeroed memory matters here: the pointers not yet allocated are null, so a half-built result
    // can go to the destroy function.
    auto *r = static_cast<KZ_AI_KIT_FHVP_DetectionResult *>(std::calloc(1, sizeof(KZ_AI_KIT_FHVP_DetectionResult)));
    if (!r)
        return nullptr;
    r->nUserData[0] = t.nUserData[0];
    r->nUserData[1] = t.nUserData[1];
    r->nFrameId = t.stFrame.id;
    r->pBoxes = static_cast<KZ_AI_KIT_FHVP_DetectionBox *>(std::calloc(2, sizeof(KZ_AI_KIT_FHVP_DetectionBox)));
    r->pList1 = static_cast<KZ_AI_KIT_FHVP_DetectionList *>(std::calloc(1, sizeof(KZ_AI_KIT_FHVP_DetectionList)));
    r->pList2 = static_cast<KZ_AI_KIT_FHVP_DetectionList *>(std::calloc(1, sizeof(KZ_AI_KIT_FHVP_DetectionList)));
    r->pList3 = static_cast<KZ_AI_KIT_FHVP_DetectionList *>(std::calloc(1, sizeof(KZ_AI_KIT_FHVP_DetectionList)));
    // One test after all four allocations is enough, because free() accepts null for the ones that
    // failed.
    if (!r->pBoxes || !r->pList1 || !r->pList2 || !r->pList3) {
        KZ_AI_KIT_FHVP_DetectionDestroyResult(r);
        return nullptr;
    }
    // rand() in the order the values are listed.
    r->nBoxNum = 2;
    static const float kScores[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (int b = 0; b < 2; ++b) {
        // Whole numbers from 0 to 127. The boxes take 8 draws and the three lists 4 each, so one
        // result uses 20 values of the shared rand() sequence.
        for (int k = 0; k < 4; ++k)
            r->pBoxes[b].fBox[k] = static_cast<float>(rand() % 128);
        std::memcpy(r->pBoxes[b].fScore, kScores, sizeof kScores);
        r->pBoxes[b].nLabel = 1;
    }
    r->nList1Num = r->nList2Num = r->nList3Num = 1;
    for (int k = 0; k < 4; ++k)
        r->pList1->fValue[k] = static_cast<float>(rand() % 256);
    r->pList1->nLabel = 2;
    // The first two values fall in 0-255 and the last two in 0-299.
    const int mods[4] = {256, 256, 300, 300};
    for (int k = 0; k < 4; ++k)
        r->pList2->fValue[k] = static_cast<float>(rand() % mods[k]);
    r->pList2->nLabel = 1;
    for (int k = 0; k < 4; ++k)
        r->pList3->fValue[k] = static_cast<float>(rand() % 128);
    r->pList3->nLabel = 2;
    return r;
}

KZ_S32 detection(KZ_AI_KIT_FHVP_DetectionTask *t) {
    if (!t)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    ai_kit_semantic_handle_t *h = semantic_of(t->handle);
    if (!h)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    // The order protects the reads: io_info is tested before its count, and the count before the
    // size of tensor 0.
    if (h->model_type != KZ_AI_KIT_MODEL_TYPE_DETECTION || !h->io_info || h->io_info->nInputSize != 1 ||
        h->io.nInputSize < 1 || !h->io.pInputs || t->stFrame.nSize != h->io_info->pInputs[0].nSize) {
        KIT_PARAM_ERROR();
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    // The frame is bound in the handle itself, so its address stays there after the call until the
    // next detection overwrites it.
    KZ_JOINT_IO_BUFFER_T &in = h->io.pInputs[0];
    in.phyAddr = static_cast<KZ_U32>(t->stFrame.pPhy);
    in.pVirAddr = t->stFrame.pVir;
    in.nSize = t->stFrame.nSize;
    KZ_S32 rc = KZ_JOINT_RunSync(h->joint, h->ctx, &h->io);
    if (rc != 0)
        return map_run_result(rc);
    KZ_AI_KIT_FHVP_DetectionResult *r = placeholder(*t);
    if (!r) {
        KIT_PARAM_ERROR();
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    // A result still attached is kept rather than overwritten, which could lose the last pointer
    // to it. The new result is freed instead, and the call fails even though the model has run.
    if (t->pResult) {
        KIT_LOG_E("Please call function of KZ_AI_KIT_FHVP_DetectionDestroyResult to release detection result firstly!");
        KIT_PARAM_ERROR();
        KZ_AI_KIT_FHVP_DetectionDestroyResult(r);
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    }
    t->pResult = r;
    return 0;
}

} // namespace

} // namespace kz_ai_kit

extern "C" {

KZ_S32 KZ_AI_KIT_FHVP_DetectionInference(KZ_AI_KIT_FHVP_DetectionTask *pTask) { return kz_ai_kit::detection(pTask); }

// The arrays are freed before the struct because their pointers are read from it. The task's
// pResult is not cleared here; that is left to the caller.
void KZ_AI_KIT_FHVP_DetectionDestroyResult(KZ_AI_KIT_FHVP_DetectionResult *pResult) {
    if (!pResult)
        return;
    std::free(pResult->pBoxes);
    std::free(pResult->pList1);
    std::free(pResult->pList2);
    std::free(pResult->pList3);
    std::free(pResult);
}

KZ_S32 KZ_AI_KIT_FHVP_SetInnerPoolParams(const void *pParams) {
    return pParams ? KZ_AI_KIT_ERR_INVALID_PARAM : KZ_AI_KIT_ERR_NULL_HANDLE;
}

// Neither create call writes through its first argument, so the caller's variable keeps the value
// it had.
KZ_S32 KZ_AI_KIT_CreateTrackHandleV1(void **, const void *) { return 0; }
KZ_S32 KZ_AI_KIT_CreateTrackHandleV2(void **, const void *) { return 0; }
KZ_S32 KZ_AI_KIT_FHVP_Tracking(void *, const void *, KZ_AI_KIT_TrackResult **) { return KZ_AI_KIT_ERR_INVALID_PARAM; }
void KZ_AI_KIT_DestroyTrackHandle(void *) {}
void KZ_AI_KIT_DestroyTrackHandleV1(void *) {}

// Uses free(), so the four arrays and the struct have to come from the malloc family.
void KZ_AI_KIT_TrackDestroyResult(KZ_AI_KIT_TrackResult *pResult) {
    if (!pResult)
        return;
    std::free(pResult->pArray0);
    std::free(pResult->pArray1);
    std::free(pResult->pArray2);
    std::free(pResult->pArray3);
    std::free(pResult);
}

} // extern "C"
