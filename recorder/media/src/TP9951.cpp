// Catalogue entry of the TP9951 analogue-HD video decoder: 1080p25 YUV over two MIPI lanes.
#include "sns_entry.h"

namespace {
// Describes one decoder to the shared sensor code, as a constant part record plus functions that
// each fill one section of the caller's SnsHandle. The forwarding macro at the end ties that
// record to the TP9951 name. The functions don't check the handle, so it must be valid.
const kzsns::Part kPart = {"TP9951", "libsns_tp9951.so", "gSnstp9951Obj", 7, 1, 1,
                           kzsns::RegStyle::Decoder, false, false, false};
} // namespace

extern "C" {

void InitSnsAttrTP9951(SnsHandle *sns)
{
    KZ_VIN_SNS_ATTR_T &a = sns->tSnsAttr;
    a.nWidth = 1920;
    a.nHeight = 1080;
    a.nFrameRate = 25;
    a.eSnsMode = 1;
    a.eRawType = 20;
    a.eSnsHcgLcg = 0;
    a.eBayerPattern = 0;
    a.bTestPatternEnable = 0;
    a.eMasterSlaveSel = 0;
    sns->nSnsClkIdx = 1;
    sns->eSnsClkRate = 27000000;
}

void InitDevAttrTP9951(SnsHandle *sns)
{
    KZ_VIN_DEV_ATTR_T &d = sns->tDevAttr;
    d.eDevWorkMode = 0;
    d.bImgDataEnable = 1;
    d.eSnsType = 1;
    d.eSnsMode = 1;
    d.eSnsGainMode = 0;
    d.eBayerPattern = 0;
    d.ePixelFmt = 4;
    // The region starts at the origin and covers the whole picture. The same 1920x1080 is repeated
    // in the sensor, pipe and channel settings, so a change of size has to be made in each.
    d.tDevImgRgn = KZ_VIN_IMG_RGN_T{0, 0, 1920, 1080};
    d.bHMirror = 0;
    d.bDolSplit = 0;
    d.eSkipFrame = 0;
    d.eSnsOutputMode = 0;
    d.bNonImgEnable = 0;
    d.nNonImgWidth = 1920;
    d.nNonImgHeight = 1080;
    d.eNonPixelFmt = 4;
    d.nNonImgDT = 30;
    d.nNonImgVC = 0;
    d.bIspBypass = 0;
}

void InitPipeAttrTP9951(SnsHandle *sns)
{
    KZ_VIN_PIPE_ATTR_T &p = sns->tPipeAttr;
    p.nWidth = 1920;
    p.nHeight = 1080;
    p.nWidthStride = 1920;
    p.nReserved = 0;
    p.eBayerPattern = 0;
    p.ePxlFmt = 4;
    p.eSnsMode = 1;
    p.ePipeDataSrc = 1;
    p.eDataFlowType = 0;
    p.eDevSource = 0;
    p.ePreOutput = 0;
    // The two bypass bits are added to what the field already holds, while the fields above are
    // overwritten, so the handle must be initialised beforehand.
    p.tBypass |= KZ_VIN_BYPASS_IFE | KZ_VIN_BYPASS_ITP;
}

void InitMipiRxAttrTP9951(SnsHandle *sns) { kzsns::mipiAttr(sns, 2, 2); }

void InitChnAttrTP9951(SnsHandle *sns)
{
    kzsns::chn(sns, 0, 1, 1920, 1080, 4);
    kzsns::chn(sns, 1, 0, 1920, 1080, 4);
    // Channel 2 is the small one at 720x576; the other two carry the full picture.
    kzsns::chn(sns, 2, 0, 720, 576, 4);
}

KZ_SNS_FORWARD(TP9951, kPart)

} // extern "C"
