// Catalogue entry of the OS04a10 image sensor: 2688 x 1520 10-bit raw over four MIPI lanes.
#include "sns_entry.h"

namespace {
// Fills the records of a handle for a 2688 x 1520 sensor and supplies the constants for its
// registration. The frame rate comes from the handle, as does the mode in the sensor and pipe
// records, so the handle needs its configuration values before the fillers run.
const kzsns::Part kPart = {"OS04a10", "libsns_os04a10.so", "gSnsos04a10Obj", 0, 0, 0,
                           kzsns::RegStyle::Plain, false, true, false};
} // namespace

extern "C" {

void InitSnsAttrOS04a10(SnsHandle *sns)
{
    KZ_VIN_SNS_ATTR_T &a = sns->tSnsAttr;
    a.nWidth = 2688;
    a.nHeight = 1520;
    a.nFrameRate = sns->nFrameRate;
    a.eSnsMode = sns->nSnsMode;
    a.eRawType = 10;
    a.eSnsHcgLcg = 0;
    a.eBayerPattern = 0;
    a.bTestPatternEnable = 0;
    a.eMasterSlaveSel = 0;
    sns->nSnsClkIdx = 0;
    sns->eSnsClkRate = 24000000;
}

void InitDevAttrOS04a10(SnsHandle *sns)
{
    KZ_VIN_DEV_ATTR_T &d = sns->tDevAttr;
    d.eDevWorkMode = 0;
    d.bImgDataEnable = 1;
    d.eSnsType = 0;
    // Fixed at 1 and not taken from the handle: with nSnsMode 2 the sensor and pipe records hold 2
    // while this one still holds 1.
    d.eSnsMode = 1;
    d.eSnsGainMode = 0;
    d.eBayerPattern = 0;
    d.ePixelFmt = 17;
    d.tDevImgRgn = KZ_VIN_IMG_RGN_T{0, 0, 2688, 1520};
    d.bHMirror = 0;
    d.bDolSplit = 0;
    d.eSkipFrame = 0;
    d.eSnsOutputMode = 0;
    d.bNonImgEnable = 0;
    d.nNonImgWidth = 2688;
    d.nNonImgHeight = 1520;
    d.eNonPixelFmt = 17;
    d.nNonImgDT = 42;
    d.nNonImgVC = 0;
    d.bIspBypass = 0;
}

void InitPipeAttrOS04a10(SnsHandle *sns)
{
    KZ_VIN_PIPE_ATTR_T &p = sns->tPipeAttr;
    p.nWidth = 2688;
    p.nHeight = 1520;
    p.eBayerPattern = 0;
    p.ePxlFmt = 17;
    p.eSnsMode = sns->nSnsMode;
    p.ePipeDataSrc = 0;
    p.eDataFlowType = 0;
    p.eDevSource = 0;
    p.ePreOutput = 0;
}

void InitMipiRxAttrOS04a10(SnsHandle *sns) { kzsns::mipiAttr(sns, 4, 0); }

void InitChnAttrOS04a10(SnsHandle *sns)
{
    // The third size is not in proportion to the first: 2688 x 1520 is about 1.77 to 1, while 720
    // x 576 is 1.25 to 1.
    kzsns::chn(sns, 0, 1, 2688, 1520, 1);
    kzsns::chn(sns, 1, 1, 1920, 1080, 1);
    kzsns::chn(sns, 2, 1, 720, 576, 1);
}

KZ_SNS_FORWARD(OS04a10, kPart)

} // extern "C"
