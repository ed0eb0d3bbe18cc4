// The EIS and PFR adaptees: one buffer block each, whose descriptors the
// kit's EIS and de-purple tasks point to.
#include <stdlib.h>
#include <string.h>

#include "ai_isp_inner.h"

using ai_isp::costUs;
using ai_isp::fillFrame;
using ai_isp::nowUs;

namespace {

// Translates an EIS or PFR task into the kit's own task structure and runs it. Each stage has one
// static adaptee whose context points to a heap block made by its init; the inference clears that
// block, fills the frame descriptors inside it, points the kit task at them and hands back the
// kit's result. Init must come before the first inference, which otherwise returns -1. All callers
// of a stage share its block and nothing here locks it, so runs of one stage must not overlap each
// other, an init or a deinit.
AiKitAdaptee g_eis = {AI_KIT_ADAPTEE_NEVER, ai_kit_adaptee_eis_init, ai_kit_adaptee_eis_deinit, {nullptr}, 0, nullptr};
AiKitAdaptee g_pfr = {AI_KIT_ADAPTEE_NEVER, ai_kit_adaptee_pfr_init, ai_kit_adaptee_pfr_deinit, {nullptr}, 0, nullptr};

// The initializers above leave the inference entry null; this constructor fills its task member
// during static initialization. Static constructors of other sources may run earlier and would
// still find null there.
struct Bind {
    Bind()
    {
        g_eis.inference.task = ai_kit_adaptee_eis_inference;
        g_pfr.inference.task = ai_kit_adaptee_pfr_inference;
    }
} g_bind;

// For %p output only: the 64-bit physical address is narrowed to pointer width, so a 32-bit build
// logs just the lower half. The result is not a mapped address and must not be dereferenced.
void *phys(uint64_t p) { return reinterpret_cast<void *>(static_cast<uintptr_t>(p)); }

void logDesc(const char *fmt_name, const AiKitFrameBuffer &d)
{
    KZ_ISP_LOG_INFO("%s vaddr = %p, paddr = %p, size = %d\n", fmt_name, d.pVir, phys(d.pPhy),
                    static_cast<int>(d.nSize));
}

} // namespace

extern "C" {

AiKitAdaptee *ai_kit_adaptee_eis_get_instance(void) { return &g_eis; }
AiKitAdaptee *ai_kit_adaptee_pfr_get_instance(void) { return &g_pfr; }

// The new zeroed block is allocated before the old one is freed, so a failed allocation returns -1
// and leaves the former context in use. A repeated init replaces the block without leaking it.
int32_t ai_kit_adaptee_eis_init(void)
{
    KZ_ISP_LOG_INFO("ai_kit adaptee eis context init start\n");
    void *b = calloc(1, sizeof(AiKitEisBlock));
    if (!b) {
        KZ_ISP_LOG_ERR("malloc isp npu eis contex buffer failed\n");
        return -1;
    }
    free(g_eis.context);
    g_eis.context = b;
    KZ_ISP_LOG_INFO("ai_kit adaptee eis context init success: %p\n", b);
    return 0;
}

// Clearing the pointer makes a second call harmless, because free accepts null, and makes a later
// inference return -1 instead of writing to freed memory.
int32_t ai_kit_adaptee_eis_deinit(void)
{
    void *b = g_eis.context;
    KZ_ISP_LOG_INFO("ai_kit adaptee eis context deinit success: %p\n", b);
    free(b);
    g_eis.context = nullptr;
    return 0;
}

int32_t ai_kit_adaptee_pfr_init(void)
{
    KZ_ISP_LOG_INFO("ai_kit adaptee pfr context init start\n");
    void *b = calloc(1, sizeof(AiKitPfrBlock));
    if (!b) {
        KZ_ISP_LOG_ERR("malloc isp npu pfr contex buffer failed\n");
        return -1;
    }
    free(g_pfr.context);
    g_pfr.context = b;
    KZ_ISP_LOG_INFO("ai_kit adaptee pfr context init success: %p\n", b);
    return 0;
}

int32_t ai_kit_adaptee_pfr_deinit(void)
{
    void *b = g_pfr.context;
    KZ_ISP_LOG_INFO("ai_kit adaptee pfr context deinit success: %p\n", b);
    free(b);
    g_pfr.context = nullptr;
    return 0;
}

int32_t ai_kit_adaptee_eis_inference(void *task)
{
    AiKitAdaptee *a = ai_kit_adaptee_eis_get_instance();
    if (!a) {
        KZ_ISP_LOG_ERR("adaptee get failed!\n");
        return -1;
    }
    auto *b = static_cast<AiKitEisBlock *>(a->context);
    if (!b) {
        KZ_ISP_LOG_ERR("get eis context failed\n");
        return -1;
    }
    KZ_ISP_LOG_INFO("get ai_kit adaptee eis context success: %p\n", static_cast<void *>(b));
    auto *t = static_cast<IspNpuEisTask *>(task);
    // Wipes the previous run's descriptors first, so fields not set below reach the kit as zero.
    // This also happens for a null task, which leaves an empty block behind.
    memset(b, 0, sizeof *b);
    if (!t) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    KZ_AI_KIT_EIS_Task &T = b->task;
    T.handle = t->handle;
    for (int i = 0; i < 4; ++i)
        T.nBlackLevel[i] = t->black_level[i];
    if (!t->cur_frame) {
        KZ_ISP_LOG_ERR("eis_task cur_input_frame is NULL\n");
        return -1;
    }
    fillFrame(b->cur, t->cur_frame, true, false);
    T.nCurrentNum = 1;
    T.pCurrent = &b->cur;
    if (t->prev_frame) {
        fillFrame(b->prev, t->prev_frame, true, false);
    } else {
        // Without a previous frame the current descriptor is copied, so the kit still gets one
        // previous frame; both descriptors then name the same buffer.
        b->prev = b->cur;
        KZ_ISP_LOG_WARN("eis_task pre_input_frame is NULL\n");
    }
    T.nPreviousNum = 1;
    T.pPrevious = &b->prev;
    if (!t->result) {
        KZ_ISP_LOG_ERR("eis_task eis_result_info is NULL\n");
        return -1;
    }
    // The result is a plain memory area rather than a frame, so only addresses and size are set;
    // the other descriptor fields stay zero from the memset.
    b->out.pVir = t->result->vir;
    b->out.pPhy = t->result->phy;
    b->out.nSize = t->result->size;
    T.nOutputNum = 1;
    T.pOutput = &b->out;
    KZ_ISP_LOG_INFO("EisTask: handle = %p\n", T.handle);
    KZ_ISP_LOG_INFO("EisTask: BlackLevel = %d-%d-%d-%d\n", static_cast<int>(T.nBlackLevel[0]),
                    static_cast<int>(T.nBlackLevel[1]), static_cast<int>(T.nBlackLevel[2]),
                    static_cast<int>(T.nBlackLevel[3]));
    logDesc("EisTask: cur_frame", b->cur);
    logDesc("EisTask: pre_frame", b->prev);
    logDesc("EisTask: out_frame", b->out);
    KZ_ISP_LOG_INFO("ai_kit eis task ready and start inference!!!\n");
    // Started after the descriptors are logged, so the reported time covers the kit call and not
    // the preparation.
    uint64_t t0 = nowUs();
    KZ_S32 rc = KZ_AI_KIT_EIS_Inference(&T);
    if (rc != 0)
        KZ_ISP_LOG_ERR("KZ_AI_KIT_EIS_Inference failed retval:%d\n", static_cast<int>(rc));
    KZ_ISP_LOG_INFO("KZ_AI_KIT_EIS_Inference run time %d\n", costUs(t0));
    return rc;
}

// Same scheme as the EIS run with one input and one output frame, both mandatory: a missing one
// returns -1 before the kit is called. Any other result is the kit's own code, passed on
// unchanged.
int32_t ai_kit_adaptee_pfr_inference(void *task)
{
    AiKitAdaptee *a = ai_kit_adaptee_pfr_get_instance();
    if (!a) {
        KZ_ISP_LOG_ERR("adaptee get failed!\n");
        return -1;
    }
    auto *b = static_cast<AiKitPfrBlock *>(a->context);
    if (!b) {
        KZ_ISP_LOG_ERR("get pfr context failed\n");
        return -1;
    }
    KZ_ISP_LOG_INFO("get ai_kit adaptee pfr context success: %p\n", static_cast<void *>(b));
    auto *t = static_cast<IspNpuPfrTask *>(task);
    memset(b, 0, sizeof *b);
    if (!t) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID] error: pointer is null!\n");
        return -1;
    }
    KZ_AI_KIT_Depurple_Task &T = b->task;
    T.handle = t->handle;
    if (!t->in_frame) {
        KZ_ISP_LOG_ERR("pfr_task cur_input_frame is NULL\n");
        return -1;
    }
    fillFrame(b->in, t->in_frame, true, false);
    // The kit task stores pointers into the same block, so they stay valid after this function
    // returns, until the next run clears them or init or deinit frees the block.
    T.nRgbNum = 1;
    T.pRgb = &b->in;
    if (!t->out_frame) {
        KZ_ISP_LOG_ERR("pfr_task cur_output_frame is NULL\n");
        return -1;
    }
    fillFrame(b->out, t->out_frame, true, false);
    T.nOutputNum = 1;
    T.pOutput = &b->out;
    KZ_ISP_LOG_INFO("PfrTask: handle = %p\n", T.handle);
    logDesc("PfrTask: cur_frame", b->in);
    logDesc("PfrTask: out_frame", b->out);
    KZ_ISP_LOG_INFO("ai_kit pfr task ready and start inference!!!\n");
    uint64_t t0 = nowUs();
    KZ_S32 rc = KZ_AI_KIT_Depurple_Inference(&T);
    if (rc != 0)
        KZ_ISP_LOG_ERR("KZ_AI_KIT_Depurple_Inference failed retval:%d\n", static_cast<int>(rc));
    KZ_ISP_LOG_INFO("KZ_AI_KIT_Depurple_Inference run time %d\n", costUs(t0));
    return rc;
}

} // extern "C"
