/* The sensor file: the sensor, device, pipe, MIPI and channel records. */
#include <stdio.h>
#include <string.h>

#include "ini_read.h"
#include "kz_tuning_params.h"

namespace {

// Ties an ini key to its mask in tBypass. loadPipe walks the table, so a further single-bit flag
// needs only a new row here.
struct BypassKey {
    const char *key;
    uint32_t bit;
};

/* In reading order. */
const BypassKey kBypassKeys[] = {
    {"bitIFEBypass", KZ_VIN_BYPASS_IFE},         {"bitITPBypass", KZ_VIN_BYPASS_ITP},
    {"bitNPUBypass", KZ_VIN_BYPASS_NPU},         {"bitITPRAWBypass", KZ_VIN_BYPASS_ITP_RAW},
    {"bitITPRGBBypass", KZ_VIN_BYPASS_ITP_RGB}, {"bitITPYUVBypass", KZ_VIN_BYPASS_ITP_YUV},
};

// Stops at the first missing required key and returns its ini code, with the earlier fields
// already stored. Absent optional keys end up as zero because LoadSnsIni clears the record before
// the call.
int loadDev(inifile::IniFile &ini, KZ_VIN_DEV_ATTR_T &d)
{
    const char *s = "Dev";
    KZ_OPT_INT(ini, s, "eDevWorkMode", d.eDevWorkMode);
    KZ_OPT_INT(ini, s, "bImgDataEnable", d.bImgDataEnable);
    KZ_REQ_INT(ini, s, "eSnsType", d.eSnsType);
    KZ_REQ_INT(ini, s, "tDevImgRgn.nStartX", d.tDevImgRgn.nStartX);
    KZ_REQ_INT(ini, s, "tDevImgRgn.nStartY", d.tDevImgRgn.nStartY);
    KZ_REQ_INT(ini, s, "tDevImgRgn.nWidth", d.tDevImgRgn.nWidth);
    KZ_REQ_INT(ini, s, "tDevImgRgn.nHeight", d.tDevImgRgn.nHeight);
    KZ_REQ_INT(ini, s, "ePixelFmt", d.ePixelFmt);
    KZ_REQ_INT(ini, s, "bDolSplit", d.bDolSplit);
    KZ_REQ_INT(ini, s, "bHMirror", d.bHMirror);
    KZ_REQ_INT(ini, s, "eBayerPattern", d.eBayerPattern);
    KZ_REQ_INT(ini, s, "eSkipFrame", d.eSkipFrame);
    KZ_REQ_INT(ini, s, "eSnsGainMode", d.eSnsGainMode);
    KZ_REQ_INT(ini, s, "eSnsMode", d.eSnsMode);
    KZ_OPT_INT(ini, s, "eSnsOutputMode", d.eSnsOutputMode);
    KZ_OPT_INT(ini, s, "bNonImgEnable", d.bNonImgEnable);
    KZ_OPT_INT(ini, s, "nNonImgWidth", d.nNonImgWidth);
    KZ_OPT_INT(ini, s, "nNonImgHeight", d.nNonImgHeight);
    KZ_OPT_INT(ini, s, "eNonPixelFmt", d.eNonPixelFmt);
    KZ_OPT_INT(ini, s, "nNonImgDT", d.nNonImgDT);
    KZ_OPT_INT(ini, s, "nNonImgVC", d.nNonImgVC);
    KZ_OPT_INT(ini, s, "tMipiIntfAttr.eLineInfoMode", d.tIntfAttr.eLineInfoMode);
    // The keys are numbered 0 to 3, one mask and one set value per number. The named strings keep
    // the c_str() pointers valid while the macros use them.
    for (int k = 0; k < 4; k++) {
        std::string mask = "tMipiIntfAttr.nLineInfoMask" + std::to_string(k);
        std::string set = "tMipiIntfAttr.nLineInfoSet" + std::to_string(k);
        KZ_OPT_U16(ini, s, mask.c_str(), d.tIntfAttr.nLineInfoMask[k]);
        KZ_OPT_U16(ini, s, set.c_str(), d.tIntfAttr.nLineInfoSet[k]);
    }
    return 0;
}

// Fills the record with the same stop-at-first-missing rule as loadDev, but the bypass word is
// assembled bit by bit from optional keys.
int loadPipe(inifile::IniFile &ini, KZ_VIN_PIPE_ATTR_T &p)
{
    const char *s = "pipe";
    KZ_REQ_INT(ini, s, "nWidth", p.nWidth);
    KZ_REQ_INT(ini, s, "nHeight", p.nHeight);
    KZ_REQ_INT(ini, s, "ePixelFmt", p.ePxlFmt);
    KZ_REQ_INT(ini, s, "eSnsMode", p.eSnsMode);
    KZ_REQ_INT(ini, s, "ePipeDataSrc", p.ePipeDataSrc);
    KZ_REQ_INT(ini, s, "eDataFlowType", p.eDataFlowType);
    KZ_REQ_INT(ini, s, "eDevSource", p.eDevSource);
    KZ_REQ_INT(ini, s, "ePreOutput", p.ePreOutput);
    int v = 0;
    for (const BypassKey &b : kBypassKeys) {
        // Only bit 0 of the value counts: 1 or 3 sets the flag, while 0, 2 or a missing key clears
        // it. The read must stay on the left of the &&, since v may still hold the previous key's
        // value.
        if (kz_tuner::optionalInt(ini, s, b.key, &v) && (v & 1))
            p.tBypass |= b.bit;
        else
            p.tBypass &= ~b.bit;
    }
    // This field is wider than one bit, so it is emptied first and then filled by shift and mask.
    // The mask after the shift keeps an oversized value from spilling into the neighbouring bypass
    // bits; without the key the field stays zero.
    p.tBypass &= ~KZ_VIN_BYPASS_RSV29_MASK;
    if (kz_tuner::optionalInt(ini, s, "bitRsv29", &v))
        p.tBypass |= (static_cast<uint32_t>(v) << KZ_VIN_BYPASS_RSV29_SHIFT) & KZ_VIN_BYPASS_RSV29_MASK;
    // Cleared here as well, so that an absent rate reads as 0 without relying on the caller's
    // memset.
    p.nSrcFrameRate = 0;
    p.nDstFrameRate = 0;
    KZ_OPT_INT(ini, s, "nSrcFrameRate", p.nSrcFrameRate);
    KZ_OPT_INT(ini, s, "nDstFrameRate", p.nDstFrameRate);
    return 0;
}

// The section name comes from the caller, so one reader serves the numbered channels. The six keys
// are required even for a channel with bEnable 0.
int loadChn(inifile::IniFile &ini, const std::string &s, KZ_VIN_CHN_ENTRY_T &c)
{
    KZ_REQ_INT(ini, s, "nWidth", c.nWidth);
    KZ_REQ_INT(ini, s, "nHeight", c.nHeight);
    KZ_REQ_INT(ini, s, "bEnable", c.bEnable);
    KZ_REQ_INT(ini, s, "nWidthStride", c.nWidthStride);
    KZ_REQ_INT(ini, s, "nDepth", c.nDepth);
    KZ_REQ_INT(ini, s, "eImgFormat", c.eImgFormat);
    return 0;
}

} // namespace

// Returns 0, -1 when the file cannot be loaded, or the ini code of the first missing required key.
// A section may be absent, but once present it must hold its required keys. After a failure the
// set is partly filled, so the caller must not use it as a complete configuration.
int TuningParams::LoadSnsIni(const std::string &path)
{
    inifile::IniFile &ini = m_IniFile;
    printf("m_SensorIni %s\n", path.c_str());
    // Loading comes before the clearing, so a file that cannot be loaded leaves the records of an
    // earlier load as they were.
    if (kz_tuner::loadOrReport(ini, path) != 0)
        return -1;
    int ret = 0;
    /* The sensor clock, the black level and the statistics stay. */
    memset(&tSnsAttr, 0, sizeof tSnsAttr);
    // The clearing makes an absent section mean zeros rather than leftovers from a previous file.
    // The string members are outside it: without a "sensor" section the object and library names
    // keep their old values.
    memset(&tDevAttr, 0, sizeof tDevAttr);
    memset(&tPipeAttr, 0, sizeof tPipeAttr);
    memset(&tMipiAttr, 0, sizeof tMipiAttr);
    memset(&tSnsYuvAttr, 0, sizeof tSnsYuvAttr);
    memset(nEncoderType, 0, sizeof nEncoderType);
    memset(&tChnAttr, 0, sizeof tChnAttr);

    // The black level is not cleared above, so a file without this section keeps the earlier
    // level, while a section without the key fails the load.
    if (ini.HasSection("public"))
        KZ_REQ_U16(ini, "public", "nSnsBlackLevel", nSnsBlackLevel);

    if (ini.HasSection("sensor")) {
        const char *s = "sensor";
        KZ_REQ_TEXT(ini, s, "nSensorObjName", nSensorObjName);
        KZ_REQ_TEXT(ini, s, "nSensorLibName", nSensorLibName);
        KZ_REQ_INT(ini, s, "nWidth", tSnsAttr.nWidth);
        KZ_REQ_INT(ini, s, "nHeight", tSnsAttr.nHeight);
        KZ_REQ_INT(ini, s, "nFrameRate", tSnsAttr.nFrameRate);
        KZ_REQ_INT(ini, s, "eSnsMode", tSnsAttr.eSnsMode);
        KZ_REQ_INT(ini, s, "eRawType", tSnsAttr.eRawType);
        KZ_REQ_INT(ini, s, "eSnsHcgLcg", tSnsAttr.eSnsHcgLcg);
        KZ_REQ_INT(ini, s, "eBayerPattern", tSnsAttr.eBayerPattern);
        KZ_REQ_INT(ini, s, "bTestPatternEnable", tSnsAttr.bTestPatternEnable);
        KZ_REQ_INT(ini, s, "eMasterSlaveSel", tSnsAttr.eMasterSlaveSel);
    }

    if (ini.HasSection("mipi")) {
        const char *s = "mipi";
        KZ_REQ_INT(ini, s, "eLaneNum", tMipiAttr.eLaneNum);
        KZ_REQ_INT(ini, s, "eDataRate", tMipiAttr.eDataRate);
        KZ_REQ_INT(ini, s, "nLaneMap0", tMipiAttr.nLaneMap0);
        KZ_REQ_INT(ini, s, "nLaneMap1", tMipiAttr.nLaneMap1);
        KZ_REQ_INT(ini, s, "nLaneMap2", tMipiAttr.nLaneMap2);
        KZ_REQ_INT(ini, s, "nLaneMap3", tMipiAttr.nLaneMap3);
        KZ_REQ_INT(ini, s, "nLaneMap4", tMipiAttr.nLaneMap4);
    }

    // The section test comes first, so an absent section skips the loader and leaves ret at 0.
    if (ini.HasSection("Dev") && (ret = loadDev(ini, tDevAttr)) != 0)
        return ret;
    if (ini.HasSection("pipe") && (ret = loadPipe(ini, tPipeAttr)) != 0)
        return ret;

    if (ini.HasSection("SnsYuv")) {
        const char *s = "SnsYuv";
        KZ_REQ_U16(ini, s, "nWidth", tSnsYuvAttr.nWidth);
        KZ_REQ_U16(ini, s, "nHeight", tSnsYuvAttr.nHeight);
        KZ_REQ_INT(ini, s, "bEnable", tSnsYuvAttr.bEnable);
        KZ_REQ_U16(ini, s, "nWidthStride", tSnsYuvAttr.nWidthStride);
        KZ_REQ_INT(ini, s, "nDepth", tSnsYuvAttr.nDepth);
        KZ_REQ_INT(ini, s, "eImgFormat", tSnsYuvAttr.eImgFormat);
    }

    // A channel without a section stays zeroed, and its bEnable of 0 makes CommPoolRange skip it.
    for (int c = 0; c < KZ_VIN_MAX_CHN; c++) {
        std::string s = "chn" + std::to_string(c);
        if (ini.HasSection(s) && (ret = loadChn(ini, s, tChnAttr.tChnAttr[c])) != 0)
            return ret;
    }
    // Runs as a second pass, so the encoder types are reached only when the channel sections have
    // loaded without error.
    for (int c = 0; c < KZ_VIN_MAX_CHN; c++) {
        std::string s = "EncodeChn" + std::to_string(c);
        if (ini.HasSection(s))
            KZ_REQ_INT(ini, s, "nEncoderType", nEncoderType[c]);
    }

    // Ends the load with success when there are no statistics settings. Reading added below this
    // point would be skipped for such files, so new sections belong above it.
    if (!ini.HasSection("stat"))
        return 0;
    KZ_REQ_INT(ini, "stat", "eStatMode", tStatCfg.eStatMode);
    KZ_REQ_INT(ini, "stat", "eStatFrameType", tStatCfg.eStatFrameType);
    return 0;
}
