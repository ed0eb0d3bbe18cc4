// Catalogue entry of the XS9950 analogue-HD video decoder: 1080p25 YUV over two MIPI lanes.
#include "sns_entry.h"

namespace {
const kzsns::Part kPart = {"XS9950", "libsns_xs9950.so", "gSnsxs9950Obj", 6, 1, 1,
                           kzsns::RegStyle::Decoder, false, false, false};
} // namespace

extern "C" {

void InitSnsAttrXS9950(SnsHandle *sns) { kzsns::decoderSnsAttr(sns); }

void InitDevAttrXS9950(SnsHandle *sns) { kzsns::decoderDevAttr(sns); }

void InitPipeAttrXS9950(SnsHandle *sns) { kzsns::decoderPipeAttr(sns, false); }

void InitMipiRxAttrXS9950(SnsHandle *sns) { kzsns::mipiAttr(sns, 2, 2); }

void InitChnAttrXS9950(SnsHandle *sns) { kzsns::decoderChnAttr(sns); }

KZ_SNS_FORWARD(XS9950, kPart)

} // extern "C"
