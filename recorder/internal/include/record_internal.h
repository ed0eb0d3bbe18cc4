// Calls between the recording-file parts that are not public.
#pragma once

#include "kz_record_types.h"

// Finishes the MPEG-TS file of record `pRec` (stream `eIdx`) that media file
// `hMediaFile` opened earlier, when its writer still runs.
void FinishAsynFileOfRecord(void *hMediaFile, const MDFileInfo *pRec, int eIdx);
