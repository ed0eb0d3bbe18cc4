/*
 * kz_tuner_cfg_dump ENTRY.ini [-o plan.bin] [-m mode] [-d dump-frames]
 *
 * Loads an entry file and every sensor, external and lens file it names as
 * the tuning server does (each path followed directly by its file name),
 * prints the parameter sets field by field and writes the common pool plan
 * (1024 bytes) to the -o file. The pools themselves are not touched.
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kz_tuning_params.h"

namespace {

// The name comes first and two leading spaces set fields apart from the bracketed block titles.
// Taking long long lets a single format serve enums, flags and integers of differing width.
void printInt(const char *name, long long v) { printf("  %s = %lld\n", name, v); }
// The quotes keep an empty value or a trailing space visible in the output.
void printText(const char *name, const std::string &v) { printf("  %s = \"%s\"\n", name, v.c_str()); }

// The field argument is turned into text as written, so PI(d, tDevImgRgn.nStartX) prints
// "tDevImgRgn.nStartX = ..." without the record's name. Renaming a member therefore changes the
// output too.
#define PI(rec, f) printInt(#f, static_cast<long long>((rec).f))
#define PT(rec, f) printText(#f, (rec).f)

void printEntry(const TuningParams &p)
{
    const KZ_TUNING_PARAM &t = p.tTuningParam;
    printf("[entry]\n");
    PT(t, tuning_bin_path);
    PT(t, sns_ini_path);
    PT(t, ext_ipt_ini_path);
    PT(t, sns_drv_path);
    PT(t, raw_data_path);
    PT(t, lens_ini_path);
    PT(t, lens_drv_path);
    PI(t, nNpuMode);
    PI(t, nNtStreamPort);
    PI(t, nNtCtrlPort);
    PI(t, nCasMode);
    PI(p, nSnsNum);
    // Prints the whole fixed array, including slots at or beyond nSnsNum, whereas main loads files
    // just for the first nSnsNum.
    for (int i = 0; i < KZ_TUNING_MAX_SNS; i++) {
        const KZ_ISP_PARAM &s = p.tIspParam[i];
        printf("[entry isp%d]\n", i);
        PT(s, sensorIniFileName);
        PT(s, extIptIniFileName);
        PT(s, sensorTuningBinName);
        PT(s, lensIrisIniFileName);
        PT(s, lensAfIniFileName);
        PT(s, lensDcIrisIniFileName);
        PI(s, nBusType);
        PI(s, nDevNode);
        PI(s, nRxDev);
        PI(s, nDevId);
        PI(s, ePhySel);
        PI(s, nSnsClkIdx);
        PI(s, eSnsClkRate);
        PI(s, nPipeId);
        PI(s, nViBlkCnt);
        PI(s, nNpuBlkCnt);
        PI(s, nIvpsBlkCnt);
        PI(s, nVencBlkCnt);
        PI(s, bIvpsEnable);
    }
}

// Expects main to have copied the entry file's values into p already: the driver path, tuning
// file, PHY selection and clock shown here come from there, not from the sensor file.
void printSensor(int i, const TuningParams &p)
{
    printf("[sensor %d]\n", i);
    PT(p, nSensorObjName);
    PT(p, nSensorLibName);
    PT(p, szTuningBinFile);
    PT(p.tTuningParam, sns_drv_path);
    PI(p, nSnsBlackLevel);
    const KZ_VIN_SNS_ATTR_T &a = p.tSnsAttr;
    PI(a, nWidth);
    PI(a, nHeight);
    PI(a, nFrameRate);
    PI(a, eSnsMode);
    PI(a, eRawType);
    PI(a, eSnsHcgLcg);
    PI(a, eBayerPattern);
    PI(a, bTestPatternEnable);
    PI(a, eMasterSlaveSel);
    PI(p.tSnsClkAttr, nSnsClkIdx);
    PI(p.tSnsClkAttr, eSnsClkRate);
    const KZ_VIN_DEV_ATTR_T &d = p.tDevAttr;
    printf(" device\n");
    PI(d, eDevWorkMode);
    PI(d, bImgDataEnable);
    PI(d, eSnsType);
    PI(d, eSnsMode);
    PI(d, eSnsGainMode);
    PI(d, eBayerPattern);
    PI(d, ePixelFmt);
    PI(d, tDevImgRgn.nStartX);
    PI(d, tDevImgRgn.nStartY);
    PI(d, tDevImgRgn.nWidth);
    PI(d, tDevImgRgn.nHeight);
    PI(d, bHMirror);
    PI(d, bDolSplit);
    PI(d, eSkipFrame);
    PI(d, eSnsOutputMode);
    PI(d, tIntfAttr.eLineInfoMode);
    // PI cannot be used here, as it would print the index as the letter k instead of its number.
    for (int k = 0; k < 4; k++)
        printf("  tIntfAttr.nLineInfoMask%d = %" PRIu32 ", nLineInfoSet%d = %" PRIu32 "\n", k,
               d.tIntfAttr.nLineInfoMask[k], k, d.tIntfAttr.nLineInfoSet[k]);
    PI(d, bNonImgEnable);
    PI(d, nNonImgWidth);
    PI(d, nNonImgHeight);
    PI(d, eNonPixelFmt);
    PI(d, nNonImgDT);
    PI(d, nNonImgVC);
    const KZ_VIN_PIPE_ATTR_T &pp = p.tPipeAttr;
    printf(" pipe\n");
    PI(pp, nWidth);
    PI(pp, nHeight);
    PI(pp, ePxlFmt);
    PI(pp, eSnsMode);
    PI(pp, ePipeDataSrc);
    PI(pp, eDataFlowType);
    PI(pp, eDevSource);
    PI(pp, ePreOutput);
    // Printed in hex to make single bits readable: 5 shows as 0x5, while zero shows as a plain 0.
    printf("  tBypass = %#" PRIx32 "\n", pp.tBypass);
    PI(pp, nSrcFrameRate);
    PI(pp, nDstFrameRate);
    const KZ_MIPI_RX_ATTR_T &m = p.tMipiAttr;
    printf(" mipi\n");
    PI(m, eLaneNum);
    PI(m, eDataRate);
    PI(m, ePhySel);
    printf("  nLaneMap = %u %u %u %u %u\n", m.nLaneMap0, m.nLaneMap1, m.nLaneMap2, m.nLaneMap3, m.nLaneMap4);
    const KZ_VIN_SNS_YUV_ATTR_T &y = p.tSnsYuvAttr;
    printf(" sensor yuv\n");
    PI(y, bEnable);
    PI(y, nWidth);
    PI(y, nHeight);
    PI(y, nWidthStride);
    PI(y, eImgFormat);
    PI(y, nDepth);
    for (int c = 0; c < KZ_VIN_MAX_CHN; c++) {
        const KZ_VIN_CHN_ENTRY_T &ch = p.tChnAttr.tChnAttr[c];
        // The encoder type sits in an array of its own beside the channel attributes, and both are
        // indexed by the same channel number.
        printf(" chn%d (encoder type %u)\n", c, p.nEncoderType[c]);
        PI(ch, bEnable);
        PI(ch, nWidth);
        PI(ch, nHeight);
        PI(ch, nWidthStride);
        PI(ch, eImgFormat);
        PI(ch, nDepth);
    }
    PI(p.tStatCfg, eStatMode);
    PI(p.tStatCfg, eStatFrameType);
}

void printExternal(int i, const TuningParams &p)
{
    const KZ_TUNING_LDC_PARAM &l = p.tLdcParam;
    printf("[external %d]\n", i);
    printf("  nCameraMatrix =");
    for (int64_t v : l.nCameraMatrix)
        printf(" %" PRId64, v);
    printf("\n  nDistortionCoeff =");
    for (int64_t v : l.nDistortionCoeff)
        printf(" %" PRId64, v);
    printf("\n");
    PI(l, bAspect);
    PI(l, nXRatio);
    PI(l, nYRatio);
    PI(l, nXYRatio);
    PI(l, nCenterXOffset);
    PI(l, nCenterYOffset);
    PI(l, nDistortionRatio);
}

void printLens(int i, const TuningParams &p)
{
    printf("[lens %d]\n", i);
    PT(p.tTuningParam, lens_drv_path);
    PT(p, nLensIrisLibName);
    PT(p, nLensDcIrisLibName);
    PT(p, nLensAfLibName);
    PT(p, nLensIrisObjName);
    PT(p, nLensDcIrisObjName);
    PT(p, nLensAfZoomObjName);
    PT(p, nLensAfFocusObjName);
}

// Lists the pools under their index in CommPool, so numbers may jump where entries are skipped.
void printPlan(const KZ_POOL_FLOORPLAN_T &plan)
{
    printf("[pool plan]\n");
    for (int i = 0; i < KZ_MAX_COMM_POOLS; i++) {
        const KZ_POOL_CONFIG_T &e = plan.CommPool[i];
        // A block size of zero marks an entry with nothing to show. The loop goes on instead of
        // stopping, so a used entry after a gap is still listed.
        if (e.u64BlkSize == 0)
            continue;
        // The precision caps the read at the size of the name array, so a name that fills it
        // without a terminating zero does not run past its end.
        printf("  %d: meta %" PRIu64 " size %" PRIu64 " count %" PRIu32 " partition %.*s\n", i, e.u64MetaSize,
               e.u64BlkSize, e.u32BlkCnt, static_cast<int>(sizeof e.szPartitionName), e.szPartitionName);
    }
}

// Returns 2 so that a script can tell a wrong command line from a failed load or write, which
// gives 1.
int usage()
{
    fprintf(stderr, "usage: kz_tuner_cfg_dump ENTRY.ini [-o plan.bin] [-m mode] [-d dump-frames]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const char *entryPath = nullptr;
    const char *planPath = nullptr;
    int mode = 1;
    int dumpFrames = 0;
    for (int i = 1; i < argc; i++) {
        // An option counts only if a value follows. A trailing -o falls through to the last branch
        // and gives the usage text, as does a second entry path.
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            planPath = argv[++i];
        else if (strcmp(argv[i], "-m") == 0 && i + 1 < argc)
            mode = atoi(argv[++i]);
        else if (strcmp(argv[i], "-d") == 0 && i + 1 < argc)
            dumpFrames = atoi(argv[++i]);
        else if (argv[i][0] != '-' && entryPath == nullptr)
            entryPath = argv[i];
        else
            return usage();
    }
    if (entryPath == nullptr)
        return usage();

    TuningParams entry;
    if (entry.LoadCfg(entryPath) != 0)
        return 1;
    // Printed before the sensor files are opened, so the entry's values can still be seen when one
    // of those fails to load.
    printEntry(entry);
    const KZ_TUNING_PARAM &t = entry.tTuningParam;
    // Lives outside the loop because the sensor and external settings of all cameras go into this
    // one table, from which the plan is made at the end.
    CommPoolTable table;
    for (int i = 0; i < entry.nSnsNum; i++) {
        const KZ_ISP_PARAM &isp = entry.tIspParam[i];
        // A new object for each camera, so that no value of the previous one carries over when a
        // file leaves it out.
        TuningParams sns;
        // No separator is added: "/cfg/" and "a.ini" give "/cfg/a.ini", but "/cfg" would give
        // "/cfga.ini".
        if (sns.LoadSnsIni(t.sns_ini_path + isp.sensorIniFileName) != 0) {
            printf("m_IniSensorPrams parse failed.\n");
            return 1;
        }
        /* The entry file's values that the camera takes from it. */
        sns.tTuningParam.sns_drv_path = t.sns_drv_path;
        sns.szTuningBinFile = t.tuning_bin_path + isp.sensorTuningBinName;
        sns.tMipiAttr.ePhySel = static_cast<uint32_t>(isp.ePhySel);
        sns.tSnsClkAttr.nSnsClkIdx = isp.nSnsClkIdx;
        sns.tSnsClkAttr.eSnsClkRate = isp.eSnsClkRate;
        // Goes into this camera's own slot i, ahead of the CommPoolRange call on sns. printSensor
        // does not show it.
        sns.tIspParam[i].bIvpsEnable = isp.bIvpsEnable;
        sns.CommPoolRange(&table, dumpFrames, static_cast<uint8_t>(mode), isp);
        printSensor(i, sns);

        TuningParams ext;
        if (ext.LoadExtIptIni(t.ext_ipt_ini_path + isp.extIptIniFileName) != 0) {
            printf("m_IniExtIptPrams parse failed.\n");
            return 1;
        }
        ext.CommPoolRange(&table, dumpFrames, static_cast<uint8_t>(mode), isp);
        printExternal(i, ext);

        TuningParams lens;
        // Set by hand because printLens reads the driver path from this object, while the value
        // belongs to the entry file.
        lens.tTuningParam.lens_drv_path = t.lens_drv_path;
        // Up to three files are loaded into the one lens object, each with its own section name.
        // The pointers refer to strings inside entry, which outlives the loop.
        const std::pair<const std::string *, const char *> lenses[] = {
            {&isp.lensIrisIniFileName, "LENS_IRIS"},
            {&isp.lensDcIrisIniFileName, "LENS_DCIRIS"},
            {&isp.lensAfIniFileName, "LENS_AF"},
        };
        for (const auto &l : lenses) {
            // An empty name means the camera has no such lens file; without this check the bare
            // directory path would be loaded. With all three empty, the lens block is still
            // printed.
            if (l.first->empty())
                continue;
            std::string path = t.lens_ini_path + *l.first;
            if (lens.LoadLensIni(path, l.second) != 0) {
                printf("%s parse error.\n", path.c_str());
                return 1;
            }
        }
        printLens(i, lens);
    }

    KZ_POOL_FLOORPLAN_T plan;
    // The plan is used only after a zero result, since it has no initial value here.
    if (TuningParams::CommPoolPlan(table, &plan) != 0)
        return 1;
    printPlan(plan);
    // Reached only when everything has loaded, so a failed run leaves an existing plan file as it
    // was.
    if (planPath != nullptr) {
        FILE *f = fopen(planPath, "wb");
        bool ok = f != nullptr && fwrite(&plan, sizeof plan, 1, f) == 1;
        // Buffered bytes may not reach the disk until the close, so a failing fclose counts as a
        // failed write. The file is closed even if fwrite failed.
        if (f != nullptr && fclose(f) != 0)
            ok = false;
        if (!ok) {
            fprintf(stderr, "kz_tuner_cfg_dump: cannot write %s\n", planPath);
            return 1;
        }
    }
    return 0;
}
