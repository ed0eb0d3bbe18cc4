// The AI kit of the fuzz targets, which link no NPU runtime: a kit without
// an NPU, which accepts no package, so a started pipe's NPU stage loads no
// model, and runs nothing.
#include "kz_ai_kit.h"

extern "C" {

const KZ_CHAR *KZ_AI_KIT_Version(void) { return "fuzz"; }
KZ_U32 KZ_AI_KIT_PassCompatibilityChecker(const KZ_U8 *, KZ_U32) { return 0; }
KZ_S32 KZ_AI_KIT_GetISPParams(const KZ_U8 *, const KZ_U8 **, KZ_U32 *) { return KZ_AI_KIT_ERR_INVALID_PARAM; }
KZ_S32 KZ_AI_KIT_CreateHandle(void **, const KZ_U8 *, KZ_U32) { return KZ_AI_KIT_ERR_INVALID_PARAM; }
void KZ_AI_KIT_DestroyHandle(KZ_AI_KIT_HANDLE) {}
KZ_AI_KIT_EntryInfo *KZ_AI_KIT_GetEntryInfo(KZ_AI_KIT_HANDLE) { return nullptr; }
KZ_S32 KZ_AI_KIT_Create_Semantic_Handle(void **, const KZ_U8 *, KZ_U32, int) { return KZ_AI_KIT_ERR_INVALID_PARAM; }
void KZ_AI_KIT_Destroy_Semantic_Handle(KZ_AI_KIT_SemanticHandle) {}
KZ_AI_KIT_IO_Info *KZ_AI_KIT_GetIOInfo(KZ_AI_KIT_SemanticHandle) { return nullptr; }
KZ_U32 KZ_AI_KIT_GetModelType(KZ_AI_KIT_SemanticHandle) { return 0; }
KZ_AI_KIT_Meta_Info_V2 *KZ_AI_KIT_GetMetaInfoV2(KZ_AI_KIT_SemanticHandle) { return nullptr; }
KZ_S32 KZ_AI_KIT_Inference(KZ_AI_KIT_Task *) { return KZ_AI_KIT_ERR_NULL_HANDLE; }
KZ_S32 KZ_AI_KIT_HDRNR_Inference(KZ_AI_KIT_HDRNR_Task *) { return KZ_AI_KIT_ERR_NULL_HANDLE; }
KZ_S32 KZ_AI_KIT_NR_Inference(KZ_AI_KIT_NR_Task *) { return KZ_AI_KIT_ERR_NULL_HANDLE; }
KZ_S32 KZ_AI_KIT_HAAR_Inference(KZ_AI_KIT_HAAR_Task *) { return KZ_AI_KIT_ERR_NULL_HANDLE; }
KZ_S32 KZ_AI_KIT_RGB_IR_Inference(KZ_AI_KIT_RGB_IR_Task *) { return KZ_AI_KIT_ERR_NULL_HANDLE; }
KZ_S32 KZ_AI_KIT_EIS_Inference(KZ_AI_KIT_EIS_Task *) { return KZ_AI_KIT_ERR_NULL_HANDLE; }
KZ_S32 KZ_AI_KIT_Depurple_Inference(KZ_AI_KIT_Depurple_Task *) { return KZ_AI_KIT_ERR_NULL_HANDLE; }

} // extern "C"
