// Catalogue entry of the IMX415 image sensor: 3864 x 2164 10-bit raw, cropped to 3840 x 2160.
#include "sns_entry.h"

namespace {
// Fills the records of a handle for a sensor whose readout is slightly larger than the picture
// that is used. The device record cuts the crop window, and the pipe and channel 0 repeat its
// size, so a change of the window has to be carried through to both.
const kzsns::Part kPart = {"IMX415", "libsns_imx415.so", "gSnsimx415Obj", 4, 0, 0,
                           kzsns::RegStyle::IMX415, false, true, true};
} // namespace

extern "C" {

void InitSnsAttrIMX415(SnsHandle *sns)
{
    KZ_VIN_SNS_ATTR_T &a = sns->tSnsAttr;
    a.nWidth = 3864;
    a.nHeight = 2164;
    a.nFrameRate = sns->nFrameRate;
    a.eSnsMode = sns->nSnsMode;
    a.eRawType = 10;
    a.eSnsHcgLcg = 2;
    a.eBayerPattern = 0;
    a.bTestPatternEnable = 0;
    a.eMasterSlaveSel = 0;
    sns->nSnsClkIdx = 0;
    sns->eSnsClkRate = 27000000;
}

void InitDevAttrIMX415(SnsHandle *sns)
{
    KZ_VIN_DEV_ATTR_T &d = sns->tDevAttr;
    d.eDevWorkMode = 0;
    d.bImgDataEnable = 1;
    d.eSnsType = 0;
    d.eSnsMode = sns->nSnsMode;
    d.eSnsGainMode = 0;
    d.eBayerPattern = 0;
    d.ePixelFmt = 17;
    d.tDevImgRgn = KZ_VIN_IMG_RGN_T{12, 1, 3840, 2160};
    d.bHMirror = 0;
    d.bDolSplit = 0;
    d.eSkipFrame = 0;
    d.bNonImgEnable = 0;
}

void InitPipeAttrIMX415(SnsHandle *sns)
{
    KZ_VIN_PIPE_ATTR_T &p = sns->tPipeAttr;
    p.nWidth = 3840;
    p.nHeight = 2160;
    p.nWidthStride = 3840;
    p.eBayerPattern = 0;
    p.ePxlFmt = 17;
    p.eSnsMode = sns->nSnsMode;
    p.nReserved = 0;
    p.ePipeDataSrc = 0;
    p.eDataFlowType = 0;
    p.eDevSource = 0;
    p.ePreOutput = 0;
}

void InitMipiRxAttrIMX415(SnsHandle *sns) { kzsns::mipiAttr(sns, 4, 0); }

void InitChnAttrIMX415(SnsHandle *sns)
{
    // Only the full-size channel passes a seventh value, which chn stores in nReserved; the other
    // two leave it to the default.
    kzsns::chn(sns, 0, 1, 3840, 2160, 4, 2);
    kzsns::chn(sns, 1, 1, 1920, 1080, 2);
    kzsns::chn(sns, 2, 1, 960, 540, 2);
}

KZ_SNS_FORWARD(IMX415, kPart)

} // extern "C"
