// Catalogue entry of the GC4653 image sensor: 2560 x 1440 10-bit raw over two MIPI lanes.
#include "sns_entry.h"

namespace {
// Fills the records of a handle for a 2560 x 1440 sensor and holds the constants that the shared
// registration code works from. The fillers only write fields and copy nSnsMode and nFrameRate out
// of the handle, so both must be set before they run.
const kzsns::Part kPart = {"GC4653", "libsns_gc4653.so", "gSnsgc4653Obj", 0, 0, 0,
                           kzsns::RegStyle::GC4653, false, false, false};
} // namespace

extern "C" {

void InitSnsAttrGC4653(SnsHandle *sns)
{
    KZ_VIN_SNS_ATTR_T &a = sns->tSnsAttr;
    a.nWidth = 2560;
    a.nHeight = 1440;
    a.nFrameRate = sns->nFrameRate;
    a.eSnsMode = sns->nSnsMode;
    a.eRawType = 10;
    a.eSnsHcgLcg = 2;
    a.eBayerPattern = 0;
    a.bTestPatternEnable = 0;
    a.eMasterSlaveSel = 0;
    sns->nSnsClkIdx = 0;
    sns->eSnsClkRate = 24000000;
}

void InitDevAttrGC4653(SnsHandle *sns)
{
    KZ_VIN_DEV_ATTR_T &d = sns->tDevAttr;
    d.eSnsType = 0;
    d.eSnsMode = sns->nSnsMode;
    d.eSnsGainMode = 0;
    d.eBayerPattern = 0;
    d.ePixelFmt = 17;
    d.tDevImgRgn = KZ_VIN_IMG_RGN_T{0, 0, 2560, 1440};
    d.bHMirror = 0;
    d.bDolSplit = 0;
    d.eSkipFrame = 0;
}

void InitPipeAttrGC4653(SnsHandle *sns)
{
    KZ_VIN_PIPE_ATTR_T &p = sns->tPipeAttr;
    p.nWidth = 2560;
    p.nHeight = 1440;
    p.eBayerPattern = 0;
    p.ePxlFmt = 17;
    p.eSnsMode = sns->nSnsMode;
    // Mode 2 takes data source 1; other modes, such as 0 and 1, take 0.
    p.ePipeDataSrc = sns->nSnsMode == 2 ? 1 : 0;
    p.eDataFlowType = 0;
    p.eDevSource = 0;
    p.ePreOutput = 0;
}

void InitMipiRxAttrGC4653(SnsHandle *sns) { kzsns::mipiAttr(sns, 2, 0); }

void InitChnAttrGC4653(SnsHandle *sns)
{
    // All three channels are on: the full size, then 1280 x 720 (half each way) and 640 x 360 (a
    // quarter).
    kzsns::chn(sns, 0, 1, 2560, 1440, 1);
    kzsns::chn(sns, 1, 1, 1280, 720, 1);
    kzsns::chn(sns, 2, 1, 640, 360, 1);
}

KZ_SNS_FORWARD(GC4653, kPart)

} // extern "C"
