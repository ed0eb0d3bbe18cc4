/* The entry file, the lens files and the external file. */
#include "kz_tuning_params.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ini_read.h"

// The plain records have no initialisers of their own and would hold indeterminate values without
// this. The strings, tIspParam and tTuningParam are left out because their own constructors set
// them; a memset would destroy their string members.
TuningParams::TuningParams()
{
    memset(&tLdcParam, 0, sizeof tLdcParam);
    nSnsNum = 0;
    memset(&tSnsAttr, 0, sizeof tSnsAttr);
    memset(&tSnsClkAttr, 0, sizeof tSnsClkAttr);
    memset(&tDevAttr, 0, sizeof tDevAttr);
    memset(&tPipeAttr, 0, sizeof tPipeAttr);
    memset(&tMipiAttr, 0, sizeof tMipiAttr);
    memset(&tSnsYuvAttr, 0, sizeof tSnsYuvAttr);
    memset(nEncoderType, 0, sizeof nEncoderType);
    memset(&tChnAttr, 0, sizeof tChnAttr);
    nSnsBlackLevel = 0;
    memset(&tStatCfg, 0, sizeof tStatCfg);
}

TuningParams::~TuningParams() { m_IniFile.release(); }

/* One "isp" section into its entry. */
static int loadIspSection(inifile::IniFile &ini, const std::string &s, KZ_ISP_PARAM &p)
{
    // The required keys come first, so an incomplete section returns before the defaults below are
    // applied.
    KZ_REQ_TEXT(ini, s, "sensorTuningBinName", p.sensorTuningBinName);
    KZ_REQ_TEXT(ini, s, "sensorIniFileName", p.sensorIniFileName);
    KZ_REQ_TEXT(ini, s, "extIptIniFileName", p.extIptIniFileName);
    KZ_REQ_INT(ini, s, "nRxDev", p.nRxDev);
    KZ_REQ_INT(ini, s, "nDevId", p.nDevId);
    KZ_REQ_INT(ini, s, "nPipeId", p.nPipeId);
    KZ_REQ_INT(ini, s, "nBusType", p.nBusType);
    KZ_REQ_INT(ini, s, "nDevNode", p.nDevNode);
    KZ_REQ_INT(ini, s, "ePhySel", p.ePhySel);
    KZ_REQ_INT(ini, s, "nSnsClkIdx", p.nSnsClkIdx);
    KZ_REQ_INT(ini, s, "eSnsClkRate", p.eSnsClkRate);
    // CommPoolRange turns these counts into pool blocks. With the defaults the raw stage gets 17
    // blocks plus the dump frames, the pipe stage 5, and an enabled YUV stage 5 + 2 + 1 = 8 plus
    // its depth.
    ini.GetIntValueOrDefault(s, "nViBlkCnt", &p.nViBlkCnt, 17);
    ini.GetIntValueOrDefault(s, "nNpuBlkCnt", &p.nNpuBlkCnt, 5);
    ini.GetIntValueOrDefault(s, "nIvpsBlkCnt", &p.nIvpsBlkCnt, 5);
    ini.GetIntValueOrDefault(s, "nVencBlkCnt", &p.nVencBlkCnt, 2);
    ini.GetIntValueOrDefault(s, "bIvpsEnable", &p.bIvpsEnable, 1);
    // The results are ignored on purpose of the format: a camera without lens files still loads.
    ini.GetStringValue(s, "lensIrisIniFileName", &p.lensIrisIniFileName);
    ini.GetStringValue(s, "lensAfIniFileName", &p.lensAfIniFileName);
    ini.GetStringValue(s, "lensDcIrisIniFileName", &p.lensDcIrisIniFileName);
    return 0;
}

// The "path", "port" and "npu" sections are mandatory, while "cascade" and the "isp" sections may
// be absent. Returns -1 for a failed load or a missing mandatory section, otherwise the ini code
// of the first missing key, or 0.
int TuningParams::LoadCfg(const std::string &path)
{
    inifile::IniFile &ini = m_IniFile;
    // Reset before the load, so that a file that cannot be read leaves a sensor count of 0 even
    // though the older entries are still in place.
    nSnsNum = 0;
    if (kz_tuner::loadOrReport(ini, path) != 0)
        return -1;
    int ret = 0;
    /* A second load gives the same values as the first. */
    tTuningParam = KZ_TUNING_PARAM();
    for (KZ_ISP_PARAM &p : tIspParam)
        p = KZ_ISP_PARAM();
    KZ_TUNING_PARAM &t = tTuningParam;

    if (ini.HasSection("cascade"))
        KZ_REQ_INT(ini, "cascade", "nCasMode", t.nCasMode);

    if (!ini.HasSection("path")) {
        printf("don't have path key\n");
        return -1;
    }
    KZ_REQ_TEXT(ini, "path", "tuning_bin_path", t.tuning_bin_path);
    KZ_REQ_TEXT(ini, "path", "sns_ini_path", t.sns_ini_path);
    KZ_REQ_TEXT(ini, "path", "ext_ipt_ini_path", t.ext_ipt_ini_path);
    KZ_REQ_TEXT(ini, "path", "sns_drv_path", t.sns_drv_path);
    KZ_REQ_TEXT(ini, "path", "raw_data_path", t.raw_data_path);
    ini.GetStringValue("path", "lens_ini_path", &t.lens_ini_path);
    ini.GetStringValue("path", "lens_drv_path", &t.lens_drv_path);

    if (!ini.HasSection("port")) {
        printf("don't have port key\n");
        return -1;
    }
    KZ_REQ_INT(ini, "port", "nNtStreamPort", t.nNtStreamPort);
    KZ_REQ_INT(ini, "port", "nNtCtrlPort", t.nNtCtrlPort);

    // The entry index follows the section number, and gaps are allowed. With only isp0 and isp2 in
    // the file, entries 0 and 2 are filled, entry 1 keeps its defaults and nSnsNum is 2: it is a
    // count, not the highest index plus one.
    for (int n = 0; n < KZ_TUNING_MAX_SNS; n++) {
        std::string s = "isp" + std::to_string(n);
        if (!ini.HasSection(s))
            continue;
        ret = loadIspSection(ini, s, tIspParam[n]);
        if (ret != 0)
            return ret;
        nSnsNum++;
    }

    // Checked last, so a failure here comes after the sensor entries and nSnsNum are filled. The
    // return value, not the count, tells whether the load worked.
    if (!ini.HasSection("npu")) {
        printf("don't have npu key\n");
        return -1;
    }
    KZ_REQ_INT(ini, "npu", "nNpuMode", t.nNpuMode);
    return 0;
}

// The type picks which names are stored and also prefixes the error line, which is why
// loadOrReport is not used. An unknown type still loads the file, stores nothing and returns 0.
int TuningParams::LoadLensIni(const std::string &path, const std::string &type)
{
    inifile::IniFile &ini = m_IniFile;
    printf("m_lensIni %s\n", path.c_str());
    int ret = ini.Load(path);
    if (ret != 0) {
        printf("%s[%s][%d]\n", type.c_str(), ini.GetErrMsg().c_str(), ret);
        return -1;
    }
    if (!ini.HasSection("lens"))
        return 0;
    // The three types share the key nLensLibName but store it in separate members, so lens files
    // loaded into one set do not overwrite each other's library name.
    if (type == "LENS_IRIS") {
        ini.GetStringValue("lens", "nLensLibName", &nLensIrisLibName);
        ini.GetStringValue("lens", "nLensIrisObjName", &nLensIrisObjName);
        ini.GetStringValue("lens", "nLensAfZoomObjName", &nLensAfZoomObjName);
    } else if (type == "LENS_DCIRIS") {
        ini.GetStringValue("lens", "nLensLibName", &nLensDcIrisLibName);
        ini.GetStringValue("lens", "nLensDcIrisObjName", &nLensDcIrisObjName);
    } else if (type == "LENS_AF") {
        ini.GetStringValue("lens", "nLensLibName", &nLensAfLibName);
        ini.GetStringValue("lens", "nLensAfFocusObjName", &nLensAfFocusObjName);
    }
    return 0;
}

/* The comma-separated integers of a list key into the first elements of
 * `out`, at most `max`; empty pieces are skipped. */
static void readList(const std::string &text, int64_t *out, int max, const char *name)
{
    // Counts stored numbers, not pieces: "1,,2" gives out[0] = 1 and out[1] = 2. Elements past the
    // last number keep their old values.
    int n = 0;
    size_t at = 0;
    // The position may equal the length, as after the trailing comma of "5,"; substr accepts that
    // and gives an empty piece. The step after the last piece goes to length + 1, which ends the
    // loop.
    while (n < max && at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        std::string piece = text.substr(at, comma - at);
        // Must come before the empty test, or an empty piece would be examined forever.
        at = comma + 1;
        if (piece.empty())
            continue;
        out[n] = strtoll(piece.c_str(), nullptr, 10); /* held at the 64-bit limits */
        printf("%s[%d]: %lld\n", name, n, static_cast<long long>(out[n]));
        n++;
    }
}

// Nothing is cleared first: a missing section or a short list leaves the earlier distortion values
// in place.
int TuningParams::LoadExtIptIni(const std::string &path)
{
    inifile::IniFile &ini = m_IniFile;
    printf("m_ExtIptIni %s\n", path.c_str());
    if (kz_tuner::loadOrReport(ini, path) != 0)
        return -1;
    int ret = 0;
    KZ_TUNING_LDC_PARAM &l = tLdcParam;
    if (ini.HasSection("Dewarp")) {
        std::string text;
        ret = kz_tuner::requiredText(ini, "Dewarp", "k", &text);
        if (ret != 0)
            return ret;
        // The limits 9 and 8 must match the array lengths in KZ_TUNING_LDC_PARAM, since readList
        // has no other bound on its writes.
        readList(text, l.nCameraMatrix, 9, "nCameraMatrix");
        ret = kz_tuner::requiredText(ini, "Dewarp", "d", &text);
        if (ret != 0)
            return ret;
        readList(text, l.nDistortionCoeff, 8, "nDistortionCoeff");
    }
    if (ini.HasSection("Dewarp LDC")) {
        const char *s = "Dewarp LDC";
        KZ_REQ_INT(ini, s, "bAspect", l.bAspect);
        KZ_REQ_INT(ini, s, "nXRatio", l.nXRatio);
        KZ_REQ_INT(ini, s, "nYRatio", l.nYRatio);
        KZ_REQ_INT(ini, s, "nXYRatio", l.nXYRatio);
        KZ_REQ_INT(ini, s, "nCenterXOffset", l.nCenterXOffset);
        KZ_REQ_INT(ini, s, "nCenterYOffset", l.nCenterYOffset);
        KZ_REQ_INT(ini, s, "nDistortionRatio", l.nDistortionRatio);
    }
    return 0;
}
