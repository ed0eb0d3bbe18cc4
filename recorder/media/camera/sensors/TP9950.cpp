// Catalogue entry of the TP9950 analogue-HD video decoder: 1080p25 YUV over two MIPI lanes.
#include "sns_entry.h"

namespace {
const kzsns::Part kPart = {"TP9950", "libsns_tp9950.so", "gSnstp9950Obj", 5, 1, 1,
                           kzsns::RegStyle::Decoder, false, false, false};
} // namespace

extern "C" {

void InitSnsAttrTP9950(SnsHandle *sns) { kzsns::decoderSnsAttr(sns); }

void InitDevAttrTP9950(SnsHandle *sns) { kzsns::decoderDevAttr(sns); }

void InitPipeAttrTP9950(SnsHandle *sns) { kzsns::decoderPipeAttr(sns, true); }

void InitMipiRxAttrTP9950(SnsHandle *sns) { kzsns::mipiAttr(sns, 2, 2); }

void InitChnAttrTP9950(SnsHandle *sns) { kzsns::decoderChnAttr(sns); }

KZ_SNS_FORWARD(TP9950, kPart)

} // extern "C"
