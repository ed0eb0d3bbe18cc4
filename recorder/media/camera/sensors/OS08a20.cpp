// Catalogue entry of the OS08A20 image sensor: 3840 x 2160 raw over four MIPI lanes.
#include "sns_entry.h"

namespace {
// Fills the records of a handle for a 3840 x 2160 sensor whose raw type, pixel format and data
// source depend on the sensor mode. The sensor record has to be filled first, because the device
// and pipe fillers read the mode back from it.
const kzsns::Part kPart = {"OS08A20", "libsns_os08a20.so", "gSnsos08a20Obj", 0, 0, 0,
                           kzsns::RegStyle::Plain, true, false, false};
} // namespace

extern "C" {

void InitSnsAttrOS08A20(SnsHandle *sns)
{
    KZ_VIN_SNS_ATTR_T &a = sns->tSnsAttr;
    a.nWidth = 3840;
    a.nHeight = 2160;
    a.nFrameRate = sns->nFrameRate;
    a.eSnsMode = sns->nSnsMode;
    // Mode 2 gives 10 and the rest give 12; the device and pipe formats split the same way (17 or
    // 18), so a new mode has to be considered in all three places.
    a.eRawType = sns->nSnsMode == 2 ? 10 : 12;
    a.eSnsHcgLcg = 2;
    a.eBayerPattern = 0;
    a.bTestPatternEnable = 0;
    a.eMasterSlaveSel = 0;
    sns->nSnsClkIdx = 0;
    sns->eSnsClkRate = 24000000;
}

void InitDevAttrOS08A20(SnsHandle *sns)
{
    KZ_VIN_DEV_ATTR_T &d = sns->tDevAttr;
    d.eDevWorkMode = 0;
    d.bImgDataEnable = 1;
    d.eSnsType = 0;
    d.eSnsMode = sns->nSnsMode;
    d.eSnsGainMode = 0;
    d.eBayerPattern = 0;
    // Taken from the sensor record, not the handle: if that record were still zeroed, mode 2 would
    // end up with 18.
    d.ePixelFmt = sns->tSnsAttr.eSnsMode == 2 ? 17 : 18;
    d.tDevImgRgn = KZ_VIN_IMG_RGN_T{0, 0, 3840, 2160};
    d.bHMirror = 0;
    d.bDolSplit = 0;
    d.eSkipFrame = 0;
    d.bNonImgEnable = 0;
}

void InitPipeAttrOS08A20(SnsHandle *sns)
{
    KZ_VIN_PIPE_ATTR_T &p = sns->tPipeAttr;
    p.nWidth = 3840;
    p.nHeight = 2160;
    p.eBayerPattern = 0;
    p.ePxlFmt = sns->tSnsAttr.eSnsMode == 2 ? 17 : 18;
    p.eSnsMode = sns->nSnsMode;
    p.ePipeDataSrc = sns->nSnsMode == 2 ? 1 : 0;
    p.eDataFlowType = 0;
    p.eDevSource = 0;
    p.ePreOutput = 0;
}

void InitMipiRxAttrOS08A20(SnsHandle *sns) { kzsns::mipiAttr(sns, 4, 0); }

void InitChnAttrOS08A20(SnsHandle *sns)
{
    kzsns::chn(sns, 0, 1, 3840, 2160, 5);
    kzsns::chn(sns, 1, 1, 1920, 1080, 5);
    kzsns::chn(sns, 2, 1, 960, 540, 5);
}

KZ_SNS_FORWARD(OS08A20, kPart)

} // extern "C"
