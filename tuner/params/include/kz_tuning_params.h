/*
 * The tuning server's parameter sets: one TuningParams per ini file (the
 * entry file, a sensor file, a lens file, an external file), the records a
 * camera is started from, and the common pool plan built from the sets.
 */
#ifndef KZ_TUNING_PARAMS_H
#define KZ_TUNING_PARAMS_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

#include "inifile.h"
#include "kz_mipi.h"
#include "kz_sys.h"
#include "kz_velarn.h"

/* One sensor's entry in the entry file (section "isp0" to "isp3"). */
struct KZ_ISP_PARAM {
    std::string sensorIniFileName;
    std::string extIptIniFileName;
    std::string sensorTuningBinName;
    std::string lensIrisIniFileName;
    std::string lensAfIniFileName;
    std::string lensDcIrisIniFileName;
    int32_t nBusType = 0;
    int32_t nDevNode = 0;
    int32_t nRxDev = 0;
    int32_t nDevId = 0;
    int32_t ePhySel = 0;
    uint8_t nSnsClkIdx = 0;
    int32_t eSnsClkRate = 0;
    int32_t nPipeId = 0;
    int32_t nViBlkCnt = 0;
    int32_t nNpuBlkCnt = 0;
    int32_t nIvpsBlkCnt = 0;
    int32_t nVencBlkCnt = 0;
    int32_t bIvpsEnable = 0;
};

#define KZ_TUNING_MAX_SNS 4

/* The entry file's global values. Paths are plain prefixes: a file's name
 * follows its path with no separator added. */
struct KZ_TUNING_PARAM {
    std::string tuning_bin_path;
    std::string sns_ini_path;
    std::string ext_ipt_ini_path;
    std::string sns_drv_path;
    std::string raw_data_path;
    std::string reserved0; /* kept empty */
    std::string reserved1; /* kept empty */
    std::string lens_ini_path;
    std::string lens_drv_path;
    int32_t nNpuMode = 0;
    int32_t nNtStreamPort = 0;
    int32_t nNtCtrlPort = 0;
    int32_t nCasMode = 0;
};

/* The lens distortion block of the external file. */
struct KZ_TUNING_LDC_PARAM {
    uint64_t nReserved0;
    int64_t nCameraMatrix[9];
    int64_t nDistortionCoeff[8];
    uint8_t nReserved1; /* the LDC values start here */
    uint8_t bAspect;
    int16_t nXRatio;
    int16_t nYRatio;
    int16_t nXYRatio;
    int16_t nCenterXOffset;
    int16_t nCenterYOffset;
    int16_t nDistortionRatio;
};
static_assert(offsetof(KZ_TUNING_LDC_PARAM, nCameraMatrix) == 8 && offsetof(KZ_TUNING_LDC_PARAM, nDistortionCoeff) == 80 &&
              offsetof(KZ_TUNING_LDC_PARAM, nReserved1) == 144 && offsetof(KZ_TUNING_LDC_PARAM, bAspect) == 145 &&
              offsetof(KZ_TUNING_LDC_PARAM, nDistortionRatio) == 156 && sizeof(KZ_TUNING_LDC_PARAM) == 160,
              "lens distortion block layout");

/* The sensor clock a camera opens (copied from the entry file). */
struct KZ_TUNING_SNS_CLK_T {
    uint8_t nSnsClkIdx;
    int32_t eSnsClkRate;
};

/* Block size (bytes) to block count, ascending by size. A stage whose size
 * or count does not fit is refused and marks the table, and a marked table
 * gives no plan. */
class CommPoolTable {
public:
    const std::map<int32_t, int32_t> &blocks() const { return blocks_; }
    std::map<int32_t, int32_t> &blocks() { return blocks_; }
    bool overflowed() const { return overflow_; }
    void markOverflow() { overflow_ = true; }
    void clear()
    {
        blocks_.clear();
        overflow_ = false;
    }

private:
    std::map<int32_t, int32_t> blocks_;
    bool overflow_ = false;
};

class TuningParams {
public:
    TuningParams();
    ~TuningParams();
    TuningParams(const TuningParams &other) = default;
    TuningParams &operator=(const TuningParams &other) = default;

    int LoadCfg(const std::string &path);
    int LoadSnsIni(const std::string &path);
    int LoadLensIni(const std::string &path, const std::string &type);
    int LoadExtIptIni(const std::string &path);

    /* The sensor's stages (this set's sensor groups) into the table. */
    int CommPoolRange(CommPoolTable *table, int32_t dumpFrameNum, uint8_t mode, KZ_ISP_PARAM isp);
    /* A count that takes the entry outside 32 bits is refused: -1, the table
     * marked. */
    static int CommPoolInsert(CommPoolTable *table, int32_t blkSize, int64_t count);
    /* Builds the plan of the table and starts the common pools with it. */
    static int CommPoolInit(CommPoolTable *table, KZ_POOL_FLOORPLAN_T *plan);
    static int SampleCommPoolInit(const KZ_VIN_PIPE_ATTR_T *pipe, const KZ_VIN_DEV_ATTR_T *dev,
                                  const KZ_VIN_CHN_ENTRY_T chn[KZ_VIN_MAX_CHN], KZ_POOL_FLOORPLAN_T *plan,
                                  int32_t extraBlkCnt);
    /* The two plans as the pools would be given them, nothing stored:
     * 0, or -1 (with its line) for a plan that cannot be made. */
    static int CommPoolPlan(const CommPoolTable &table, KZ_POOL_FLOORPLAN_T *plan);
    static int SampleCommPoolPlan(const KZ_VIN_PIPE_ATTR_T *pipe, const KZ_VIN_DEV_ATTR_T *dev,
                                  const KZ_VIN_CHN_ENTRY_T chn[KZ_VIN_MAX_CHN], KZ_POOL_FLOORPLAN_T *plan,
                                  int32_t extraBlkCnt);

    KZ_ISP_PARAM tIspParam[KZ_TUNING_MAX_SNS];
    KZ_TUNING_LDC_PARAM tLdcParam;
    std::string nSensorObjName;
    std::string nSensorLibName;
    std::string szTuningBinFile;
    std::string nLensIrisLibName;
    std::string nLensDcIrisLibName;
    std::string nLensAfLibName;
    std::string nLensIrisObjName;
    std::string nLensDcIrisObjName;
    std::string nLensAfZoomObjName;
    std::string nLensAfFocusObjName;
    uint8_t nSnsNum;
    KZ_VIN_SNS_ATTR_T tSnsAttr;
    KZ_TUNING_SNS_CLK_T tSnsClkAttr;
    KZ_VIN_DEV_ATTR_T tDevAttr; /* with the non-image fields */
    KZ_VIN_PIPE_ATTR_T tPipeAttr;
    KZ_MIPI_RX_ATTR_T tMipiAttr;
    KZ_VIN_SNS_YUV_ATTR_T tSnsYuvAttr;
    uint8_t nEncoderType[KZ_VIN_MAX_CHN];
    KZ_VIN_CHN_ATTR_T tChnAttr;
    KZ_TUNING_PARAM tTuningParam;
    uint16_t nSnsBlackLevel;
    KZ_ISP_3A_STAT_CFG_T tStatCfg;
    inifile::IniFile m_IniFile;
};

/* One camera's merged parameters. */
struct KZ_CAMERA_TUNING_PARAM {
    uint8_t nPipeId = 0;
    uint8_t nMode = 0; /* 0 raw dump, 1 IFE then NPU then ITP, 2 IFE then ITP */
    int32_t eSnsMode = 0;
    uint8_t nDevId = 0;
    int32_t nRxDev = 0;
    TuningParams tSnsParam;
    TuningParams tLensParam;
    TuningParams tExtIptParam;
    int32_t bLoadRaw = 0;
    int32_t nDumpFrameNum = 0;
    int32_t nBusType = 0;
    int32_t nDevNode = 0;
};

#endif /* KZ_TUNING_PARAMS_H */
