// The standard IQ bin file of a sensor part: the sensor library's default
// records, then the colour correction, purple-fringe removal, local tone
// mapping and lens shading records the recorder's camera road reads.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "kz_3a.h"
#include "kz_iqbin_writer.h"
#include "kz_npu_models.h"
#include "kz_root.h"
#include "kz_velarn.h"

namespace kziqbin {

namespace {

// The sensor catalogue's parts: the sensor size of the linear mode and its
// raw bits (the video decoders deliver YUV and have no default records).
const struct {
    const char *part;
    uint32_t width, height, bits;
} kParts[] = {
    {"os04a10", 2688, 1520, 10}, {"imx334", 3840, 2160, 12}, {"gc4653", 2560, 1440, 10},
    {"os08a20", 3840, 2160, 12}, {"imx415", 3864, 2164, 10}, {"tp9950", 1920, 1080, 20},
    {"xs9950", 1920, 1080, 20},  {"tp9951", 1920, 1080, 20},
};

// The default-parameter slots in the order the ISP open hands them to their
// validators, with the module id and record size of each. Colour
// correction, purple-fringe removal, tone mapping and lens shading are left
// to the standard records that follow.
const struct {
    int slot;
    uint32_t id;
    uint32_t size;
} kSlots[] = {
    {0, 0x1005, sizeof(KZ_ISP_IQ_DPC_PARAM_T)},       {1, 0x1001, sizeof(KZ_ISP_IQ_BLC_PARAM_T)},
    {2, 0x1003, sizeof(KZ_ISP_IQ_DARKSHADING_PARAM_T)}, {3, 0x1002, sizeof(KZ_ISP_IQ_FPN_PARAM_T)},
    {4, 0x1004, sizeof(KZ_ISP_IQ_GBL_PARAM_T)},       {17, 0x100B, sizeof(KZ_ISP_IQ_CSC0_PARAM_T)},
    {18, 0x100C, sizeof(KZ_ISP_IQ_CSC1_PARAM_T)},     {8, 0x1007, sizeof(KZ_ISP_IQ_CAC_PARAM_T)},
    {13, 0x100A, sizeof(KZ_ISP_IQ_DEMOSAIC_PARAM_T)}, {16, 0x100E, sizeof(KZ_ISP_IQ_GAMMA_PARAM_T)},
    {10, 0x1017, sizeof(KZ_ISP_IQ_WB_GAIN_PARAM_T)},  {12, 0x1008, sizeof(KZ_ISP_IQ_DEHAZE_PARAM_T)},
    {5, 0x1015, sizeof(KZ_ISP_IQ_NPU_PARAM_T)},       {19, 0x1013, sizeof(KZ_ISP_IQ_SHP_PARAM_T)},
    {20, 0x1012, sizeof(KZ_ISP_IQ_CSET_PARAM_T)},     {21, 0x100F, sizeof(KZ_ISP_IQ_LUMA_NR_PARAM_T)},
    {22, 0x1014, sizeof(KZ_ISP_IQ_YCPROC_PARAM_T)},   {23, 0x1010, sizeof(KZ_ISP_IQ_CHROMA_NR_PARAM_T)},
    {24, 0x1011, sizeof(KZ_ISP_IQ_YCRT_PARAM_T)},     {6, 0x1016, sizeof(KZ_ISP_IQ_WNR_PARAM_T)},
    {7, 0x101F, sizeof(KZ_ISP_IQ_EIS_PARAM_T)},
};

bool fail(std::string *error, const std::string &why)
{
    if (error)
        *error = why;
    return false;
}

template <typename T> Module moduleOf(uint32_t id, const T &rec)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&rec);
    return Module{id, std::vector<uint8_t>(b, b + sizeof rec)};
}

// The window rule of the tone-mapping validator.
bool windowSuits(uint32_t w, uint32_t h, uint32_t win)
{
    if (w == 0 || h == 0)
        return false;
    const uint32_t nx = (w - 1) / win, ny = (h - 1) / win;
    return nx >= 1 && nx <= 15 && ny >= 1 && ny <= 11;
}

// A window that suits every sensor size of the catalogue (1280 x 720 up to
// 8192 x 6144), so one file serves any part.
constexpr uint16_t kCommonWindow = 512;

// The library of a part, by name where the program's run path finds it,
// else in the lib/ folder beside the program's bin/ folder.
void *openPart(const std::string &part, std::string *why)
{
    const std::string name = "libsns_" + part + ".so";
    void *h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h)
        return h;
    *why = dlerror();
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return nullptr;
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    h = dlopen((dir + "/../lib/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        *why += std::string("; ") + dlerror();
    return h;
}

// The 3A library's modules, after the ISP's.
constexpr uint32_t kModAe = 0x1018, kModAwb = 0x101a;

// The part's default records: its library given sensor attributes of the
// file's size on pipe 0 (the pipe's own attributes restored after), its
// default-parameter table copied slot by slot, then its AE record (with the
// options' setpoint, when one is given) and its AWB record.
bool sensorDefaults(const std::string &part, uint32_t w, uint32_t h, uint32_t bits, const StandardOptions &opts,
                    std::vector<Module> *out, std::string *error)
{
    std::string why;
    void *lib = openPart(part, &why);
    if (!lib)
        return fail(error, "cannot load the library of " + part + ": " + why);
    const std::string sym = "gSns" + part + "Obj";
    const auto *obj = static_cast<const KZ_SNS_OBJ_T *>(dlsym(lib, sym.c_str()));
    if (!obj || !obj->pfn_sensor_get_default_params) {
        dlclose(lib);
        return fail(error, "no " + sym + " with default parameters");
    }
    KZ_VIN_SNS_ATTR_T saved{}, attr{};
    const bool restore = obj->pfn_sensor_get_mode && obj->pfn_sensor_set_mode && obj->pfn_sensor_get_mode(0, &saved) == 0;
    attr.nWidth = w;
    attr.nHeight = h;
    attr.nFrameRate = 30;
    attr.eRawType = bits;
    if (obj->pfn_sensor_set_mode)
        obj->pfn_sensor_set_mode(0, &attr);
    SnsDefaultParams table;
    memset(&table, 0, sizeof table);
    const int32_t r = obj->pfn_sensor_get_default_params(0, &table);
    bool ok = r == 0;
    if (ok)
        for (const auto &s : kSlots) {
            const uint8_t *rec = static_cast<const uint8_t *>(table.pIspParam[s.slot]);
            if (rec)
                out->push_back(Module{s.id, std::vector<uint8_t>(rec, rec + s.size)});
        }
    if (ok && table.pAeParam) {
        IqAeParam ae;
        memcpy(&ae, table.pAeParam, sizeof ae);
        if (opts.aeSetpoint > 0)
            ae.setpoint = static_cast<int32_t>(opts.aeSetpoint * 1024.0f);
        out->push_back(moduleOf(kModAe, ae));
    }
    if (ok && table.pAwbParam) {
        const uint8_t *rec = static_cast<const uint8_t *>(table.pAwbParam);
        out->push_back(Module{kModAwb, std::vector<uint8_t>(rec, rec + sizeof(IqAwbParam))});
    }
    if (restore)
        obj->pfn_sensor_set_mode(0, &saved);
    dlclose(lib);
    return ok ? true : fail(error, "the default parameters of " + part + " failed");
}

} // namespace

bool partSize(const std::string &part, uint32_t *width, uint32_t *height)
{
    for (const auto &p : kParts)
        if (part == p.part) {
            *width = p.width;
            *height = p.height;
            return true;
        }
    return false;
}

uint16_t rltmWindowFor(uint32_t width, uint32_t height)
{
    if (width == 0 && height == 0)
        return kCommonWindow;
    if (windowSuits(width, height, kCommonWindow))
        return kCommonWindow;
    for (uint32_t step : {64u, 1u})
        for (uint32_t win = 1024; win >= 64; win -= step)
            if (windowSuits(width, height, win))
                return static_cast<uint16_t>(win);
    return 0;
}

std::string standardPfrModelPath(const char *part, const StandardOptions &opts, uint32_t *width, uint32_t *height)
{
    if (!opts.wbtModel.empty())
        return "";
    uint32_t w = opts.width, h = opts.height;
    if (w == 0 && h == 0 && part && *part && !partSize(part, &w, &h))
        return "";
    if (w < kz_npu_models::kPfrMaskRatio || h < kz_npu_models::kPfrMaskRatio)
        return ""; // a mask of no sample
    *width = w;
    *height = h;
    return kz_npu_models::pfrModelPath(w, h);
}

bool standardModules(const char *partName, const StandardOptions &opts, std::vector<Module> *out,
                     std::string *error)
{
    out->clear();
    const std::string part = partName ? partName : "";
    uint32_t w = opts.width, h = opts.height, bits = 0;
    if (!part.empty()) {
        const auto *p = std::find_if(std::begin(kParts), std::end(kParts), [&](const auto &e) { return part == e.part; });
        if (p == std::end(kParts))
            return fail(error, "unknown sensor part " + part);
        bits = p->bits;
        if (w == 0 && h == 0)
            w = p->width, h = p->height;
        if (!sensorDefaults(part, w, h, bits, opts, out, error))
            return false;
    }
    const uint16_t win = rltmWindowFor(w, h);
    if (win == 0)
        return fail(error, "no tone-mapping window suits " + std::to_string(w) + "x" + std::to_string(h));
    uint32_t modelW = 0, modelH = 0;
    std::string wbtModel = opts.wbtModel.empty() ? standardPfrModelPath(partName, opts, &modelW, &modelH) : opts.wbtModel;
    if (wbtModel.empty())
        wbtModel = "pfr_wbt_default";
    if (wbtModel.size() >= sizeof(KZ_ISP_IQ_PFR_PARAM_T::szWbtModelName) ||
        opts.pfrModel.size() >= sizeof(KZ_ISP_IQ_PFR_PARAM_T::szModelName))
        return fail(error, "a model name is longer than 255 characters");
    if (opts.aeSetpoint < 0 || opts.aeSetpoint > 255)
        return fail(error, "an AE setpoint outside 0 to 255");
    if (opts.pfrEnable > 1 || opts.rltmEnable > 1 || opts.rltmAutoMode > 1 || opts.rltmAlgMode > 2)
        return fail(error, "an enable or mode out of its range");

    // Colour correction on, with no correction of its own: every matrix,
    // saturation, hue and control level 0.
    KZ_ISP_IQ_CLC_PARAM_T clc;
    memset(&clc, 0, sizeof clc);
    clc.nClcEn = 1;
    out->push_back(moduleOf(0x100D, clc));

    // Purple-fringe removal: the enable and the two models; strengths and
    // matrices 0, the automatic groups unreferenced (nRefMode 0).
    KZ_ISP_IQ_PFR_PARAM_T pfr;
    memset(&pfr, 0, sizeof pfr);
    pfr.nPfrEn = opts.pfrEnable;
    memcpy(pfr.szWbtModelName, wbtModel.c_str(), wbtModel.size());
    memcpy(pfr.szModelName, opts.pfrModel.c_str(), opts.pfrModel.size());
    out->push_back(moduleOf(0x1022, pfr));

    // Local tone mapping: one histogram window count, the lowest accepted
    // curve settings, an identity S-curve, and the same in every automatic
    // group (one group in use).
    KZ_ISP_IQ_RLTM_PARAM_T rltm;
    memset(&rltm, 0, sizeof rltm);
    rltm.nRltmEn = opts.rltmEnable;
    rltm.nAutoMode = opts.rltmAutoMode;
    rltm.nAlgMode = opts.rltmAlgMode;
    rltm.nHWNum = 1;
    rltm.nKMax = 256;
    rltm.nPreGamma = rltm.nPostGamma = 32;
    rltm.nDynamicRangeUpper = 128;
    rltm.nExtraDgain = 16;
    rltm.nWinSize = win;
    rltm.nBaseGain = 1;
    rltm.nGtmSwDgain = 256;
    for (int k = 0; k < 1025; ++k)
        rltm.nSCurveList[k] = static_cast<uint16_t>(32 * k);
    KZ_ISP_IQ_RLTM_AUTO_T &a = rltm.tAutoParam;
    a.nParamGrpNum = 1;
    for (int g = 0; g < 16; ++g) {
        a.nKMax[g] = rltm.nKMax;
        a.nPreGamma[g] = rltm.nPreGamma;
        a.nPostGamma[g] = rltm.nPostGamma;
        a.nDynamicRangeUpper[g] = rltm.nDynamicRangeUpper;
        a.nExtraDgain[g] = rltm.nExtraDgain;
        a.nWinSize[g] = win;
        a.nBaseGain[g] = rltm.nBaseGain;
        a.nGtmSwDgain[g] = rltm.nGtmSwDgain;
        memcpy(a.nSCurveList[g], rltm.nSCurveList, sizeof rltm.nSCurveList);
    }
    out->push_back(moduleOf(0x1006, rltm));

    // Lens shading on, manual, every mesh at unity gain (16384) in the
    // manual and automatic tables alike.
    KZ_ISP_IQ_LSC_PARAM_T lsc;
    memset(&lsc, 0, sizeof lsc);
    lsc.nLscEn = 1;
    auto unity = [](uint32_t(&mesh)[15][19]) {
        for (auto &row : mesh)
            for (uint32_t &v : row)
                v = 16384;
    };
    unity(lsc.tManualParam.nLumaMeshLut);
    unity(lsc.tManualParam.nRRMeshLut);
    unity(lsc.tManualParam.nGRMeshLut);
    unity(lsc.tManualParam.nGBMeshLut);
    unity(lsc.tManualParam.nBBMeshLut);
    unity(lsc.tAutoParam.tLumaMeshTab.nLumaMeshLut);
    for (KZ_ISP_IQ_LSC_COLOR_MESH_T &m : lsc.tAutoParam.tColorMeshTab) {
        unity(m.nRRMeshLut);
        unity(m.nGRMeshLut);
        unity(m.nGBMeshLut);
        unity(m.nBBMeshLut);
    }
    out->push_back(moduleOf(0x1009, lsc));
    return true;
}

} // namespace kziqbin

int kz_iqbin_write_standard(const char *file, const char *part, const kziqbin::StandardOptions *opts)
{
    const kziqbin::StandardOptions dflt;
    std::vector<kziqbin::Module> mods;
    std::string error;
    if (!file) {
        fprintf(stderr, "kz_iqbin_write_standard: no file\n");
        return -1;
    }
    if (!kziqbin::standardModules(part, opts ? *opts : dflt, &mods, &error)) {
        fprintf(stderr, "kz_iqbin_write_standard: %s\n", error.c_str());
        return -1;
    }
    // The model goes first: a file that names it never stands without it.
    uint32_t w = 0, h = 0;
    const std::string model = kziqbin::standardPfrModelPath(part, opts ? *opts : dflt, &w, &h);
    if (!model.empty() && kz_root()[0] != '\0') {
        const std::string name = "pfr_" + std::to_string(w) + "x" + std::to_string(h);
        if (kz_npu_models::write(model, kz_npu_models::pfrModel(name, static_cast<int32_t>(w),
                                                                static_cast<int32_t>(h))) != 0) {
            fprintf(stderr, "kz_iqbin_write_standard: %s: cannot write the PFR model: %s\n", model.c_str(),
                    strerror(errno));
            return -1;
        }
    }
    if (!kziqbin::writeFile(file, kziqbin::build(mods))) {
        fprintf(stderr, "kz_iqbin_write_standard: %s: cannot write\n", file);
        return -1;
    }
    return 0;
}
