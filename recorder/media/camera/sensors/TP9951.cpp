// Catalogue entry of the TP9951 analogue-HD video decoder: 1080p25 YUV over two MIPI lanes.
#include "sns_entry.h"

namespace {
const kzsns::Part kPart = {"TP9951", "libsns_tp9951.so", "gSnstp9951Obj", 7, 1, 1,
                           kzsns::RegStyle::Decoder, false, false, false};
} // namespace

extern "C" {

void InitSnsAttrTP9951(SnsHandle *sns) { kzsns::decoderSnsAttr(sns); }

void InitDevAttrTP9951(SnsHandle *sns) { kzsns::decoderDevAttr(sns); }

void InitPipeAttrTP9951(SnsHandle *sns) { kzsns::decoderPipeAttr(sns, true); }

void InitMipiRxAttrTP9951(SnsHandle *sns) { kzsns::mipiAttr(sns, 2, 2); }

void InitChnAttrTP9951(SnsHandle *sns) { kzsns::decoderChnAttr(sns); }

KZ_SNS_FORWARD(TP9951, kPart)

} // extern "C"
