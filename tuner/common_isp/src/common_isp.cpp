// Sensor and 3A registration of one pipe.
#include "common_isp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "kz_root.h"

// Sensor objects, lens tables and 3A entry points are handed to the video-input and ISP libraries
// for one pipe, and taken back again. The register functions note in gIsRegLens which lenses were
// accepted, and the matching unregister functions consult those flags, so the lens call is skipped
// when no lens was accepted. Registering a sensor also settles its bus number, from the caller's
// node or from the board id. The remaining functions convert between raw depths and format codes,
// read sensor attributes and write raw files.
COMMON_ISP_LENS_REG_T gIsRegLens[KZ_VIN_MAX_PIPE];

namespace {

// The continuous-AF entry points in the ISP's algorithm record form.
int32_t cafInit(uint32_t pipe, void *, void *) { return KZ_ISP_ALG_CAfInit(pipe); }
int32_t cafRun(uint32_t pipe, void *, void *) { return KZ_ISP_ALG_CAfRun(pipe); }
int32_t cafExit(uint32_t pipe) { return KZ_ISP_ALG_CAfDeInit(pipe); }

} // namespace

// Picks the bus node from the board id and device number: board 1 with device 2 gives 1, board 3
// with device 2 gives 6. An id outside the table gives -1.
int32_t COMMON_ISP_GetI2cDevNode(uint8_t devNum)
{
    char text[11] = {0};
    const std::string path = kz::path("/sys/devices/platform/hwinfo/board_id");
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp) {
        // When the file cannot be opened the text stays empty, which parses as 0, so the row for
        // board 0 is used.
        TUNER_LOG("fopen /sys/devices/platform/hwinfo/board_id failed!!!\n");
    } else {
        size_t n = fread(text, 1, 10, fp);
        text[n] = '\0';
        fclose(fp);
    }
    // An id starting with F is matched first, as a decimal parse would turn it into 0. Parsing
    // stops at the first non-digit, so a trailing newline does not matter.
    uint8_t board = text[0] == 'F' ? 15 : static_cast<uint8_t>(strtol(text, nullptr, 10));
    TUNER_LOG("get board_id = %d\n", board);
    switch (board) {
    case 0:
    case 1:
        return devNum <= 1 ? 0 : 1;
    case 2:
    case 3:
    case 15:
        return devNum == 0 ? 0 : devNum == 1 ? 1 : 6;
    default:
        TUNER_LOG("get board id failed, board_id = %d\n", board);
        return -1;
    }
}

int32_t COMMON_ISP_RegisterSns(uint8_t pipe, uint8_t devNum, int32_t busType, int32_t devNode, const KZ_SNS_OBJ_T *obj)
{
    int32_t ret = KZ_VIN_RegisterSensor(pipe, obj);
    if (ret) {
        TUNER_LOG("KZ_ISP Register Sensor Failed, ret=0x%x.\n", ret);
        return ret;
    }
    int32_t word;
    // A node of -1 means none was given, so it is derived from the board. For bus types other than
    // 0 only the low four bits are kept: 6 stays 6.
    if (devNode != -1)
        word = devNode;
    else if (busType == 0)
        word = COMMON_ISP_GetI2cDevNode(devNum);
    else
        word = COMMON_ISP_GetI2cDevNode(devNum) & 0x0F;
    if (!obj->pfn_sensor_set_bus_info) {
        TUNER_LOG("not support set sensor bus info!\n");
        return -1;
    }
    KZ_SNS_COMMBUS_T bus;
    bus.I2cDev = static_cast<int8_t>(word);
    ret = obj->pfn_sensor_set_bus_info(pipe, bus);
    if (ret) {
        TUNER_LOG("set sensor bus info failed with %#x!\n", ret);
        return ret;
    }
    TUNER_LOG("set sensor bus idx %d\n", bus.I2cDev);
    return 0;
}

int32_t COMMON_ISP_UnRegisterSns(uint8_t pipe)
{
    int32_t ret = KZ_VIN_UnRegisterSensor(pipe);
    if (ret)
        TUNER_LOG("KZ_ISP Unregister Sensor Failed, ret=0x%x.\n", ret);
    return ret;
}

// The result is that of the callback registration alone. A refused sensor or lens is reported and
// the remaining steps still run; a refused lens does not set its flag.
int32_t COMMON_ISP_RegisterAeAlgLib(uint8_t pipe, const KZ_SNS_OBJ_T *obj, const LensIrisObj *iris,
                                    const LensIrisObj *dcIris)
{
    int32_t ret = KZ_ISP_ALG_AeRegisterSensor(pipe, obj);
    if (ret)
        TUNER_LOG("KZ_ISP Register Sensor Failed, ret=0x%x.\n", ret);
    if (iris) {
        ret = KZ_ISP_ALG_AeRegisterLensIris(pipe, iris);
        if (ret) {
            TUNER_LOG("KZ_ISP_ALG_AeRegisterLensIris Failed, ret=0x%x.\n", ret);
        } else {
            gIsRegLens[pipe].bIrisAe = 1;
            TUNER_LOG("pipe%d Lens Iris Register to AE success!\n", pipe);
        }
    }
    if (dcIris) {
        ret = KZ_ISP_ALG_AeRegisterLensIris(pipe, dcIris);
        if (ret) {
            TUNER_LOG("KZ_ISP_ALG_AeRegisterLensIris Failed, ret=0x%x.\n", ret);
        } else {
            gIsRegLens[pipe].bDcIrisAe = 1;
            TUNER_LOG("pipe%d Lens DcIris Register to AE success!\n", pipe);
        }
    }
    KZ_ISP_ALG_LIB_FUNCS_T ae = {KZ_ISP_ALG_AeInit, KZ_ISP_ALG_AeRun, KZ_ISP_ALG_AeDeInit};
    ret = KZ_ISP_RegisterAeLibCallback(pipe, &ae);
    if (ret)
        TUNER_LOG("KZ_ISP Register ae callback Failed, ret=0x%x.\n", ret);
    return ret;
}

int32_t COMMON_ISP_UnRegisterAeAlgLib(uint8_t pipe)
{
    int32_t ret = KZ_ISP_ALG_AeUnRegisterSensor(pipe);
    if (ret) {
        TUNER_LOG("KZ_ISP ae unregister sensor Failed, ret=0x%x.\n", ret);
        return ret;
    }
    // One call covers both kinds of iris, since the library is told only the pipe. The flags are
    // cleared after it succeeds, so a failure leaves them set.
    if (gIsRegLens[pipe].bIrisAe || gIsRegLens[pipe].bDcIrisAe) {
        ret = KZ_ISP_ALG_AeUnRegisterLensIris(pipe);
        if (ret) {
            TUNER_LOG("KZ_ISP ae unregister lens iris Failed, ret=0x%x.\n", ret);
            return ret;
        }
        gIsRegLens[pipe].bIrisAe = 0;
        gIsRegLens[pipe].bDcIrisAe = 0;
    }
    ret = KZ_ISP_UnRegisterAeLibCallback(pipe);
    if (ret)
        TUNER_LOG("KZ_ISP Unregister ae callback Failed, ret=0x%x.\n", ret);
    return ret;
}

int32_t COMMON_ISP_RegisterAwbAlgLib(uint8_t pipe)
{
    KZ_ISP_ALG_LIB_FUNCS_T awb = {KZ_ISP_ALG_AwbInit, KZ_ISP_ALG_AwbRun, KZ_ISP_ALG_AwbDeInit};
    int32_t ret = KZ_ISP_RegisterAwbLibCallback(pipe, &awb);
    if (ret)
        TUNER_LOG("KZ_ISP Register awb callback Failed, ret=0x%x.\n", ret);
    return ret;
}

int32_t COMMON_ISP_UnRegisterAwbAlgLib(uint8_t pipe)
{
    int32_t ret = KZ_ISP_UnRegisterAwbLibCallback(pipe);
    if (ret)
        TUNER_LOG("KZ_ISP Unregister awb callback Failed, ret=0x%x.\n", ret);
    return ret;
}

// Zoom and focus go through the same library call, and either may be null. As with AE, the value
// returned is that of the callback registration.
int32_t COMMON_ISP_RegisterCAfAlgLib(uint8_t pipe, const LensAfObj *zoom, const LensAfObj *focus)
{
    int32_t ret;
    if (zoom) {
        ret = KZ_ISP_ALG_CAfRegisterLensAf(pipe, zoom);
        if (ret) {
            TUNER_LOG("KZ_ISP_ALG_CAfRegisterLensAf Zoom Failed, ret=0x%x.\n", ret);
        } else {
            gIsRegLens[pipe].bZoomAf = 1;
            TUNER_LOG("pipe%d Lens AfZoom Register to CAF success!\n", pipe);
        }
    }
    if (focus) {
        ret = KZ_ISP_ALG_CAfRegisterLensAf(pipe, focus);
        if (ret) {
            TUNER_LOG("KZ_ISP_ALG_CAfRegisterLensAf Focus Failed, ret=0x%x.\n", ret);
        } else {
            gIsRegLens[pipe].bFocusAf = 1;
            TUNER_LOG("pipe%d Lens AfFocus Register to CAF success!\n", pipe);
        }
    }
    KZ_ISP_ALG_LIB_FUNCS_T af = {cafInit, cafRun, cafExit};
    ret = KZ_ISP_RegisterCAfLibCallback(pipe, &af);
    if (ret)
        TUNER_LOG("KZ_ISP Register caf callback Failed, ret=0x%x.\n", ret);
    return ret;
}

// A single call drops zoom and focus together; without a registered lens it is skipped and only
// the callback is removed.
int32_t COMMON_ISP_UnRegisterCAfAlgLib(uint8_t pipe)
{
    int32_t ret;
    if (gIsRegLens[pipe].bZoomAf || gIsRegLens[pipe].bFocusAf) {
        ret = KZ_ISP_ALG_CAfUnRegisterLensAf(pipe);
        if (ret) {
            TUNER_LOG("KZ_ISP caf unregister lens af Failed, ret=0x%x.\n", ret);
            return ret;
        }
        gIsRegLens[pipe].bZoomAf = 0;
        gIsRegLens[pipe].bFocusAf = 0;
    }
    ret = KZ_ISP_UnRegisterCAfLibCallback(pipe);
    if (ret)
        TUNER_LOG("KZ_ISP Unregister CAf Failed, ret=0x%x.\n", ret);
    return ret;
}

int32_t COMMON_ISP_GetSnsAttr(uint8_t pipe, KZ_VIN_SNS_ATTR_T *attr)
{
    int32_t ret = KZ_VIN_GetSnsAttr(pipe, attr);
    if (ret) {
        TUNER_LOG("KZ_VIN_GetSnsAttr failed, nRet=0x%x.\n", ret);
        return -1;
    }
    return 0;
}

// Turns a format code into bits per sample, 18 giving 12. An unknown code is reported and treated
// as 10 bits.
int32_t comm_fmt_2_raw_fmt(int32_t fmt)
{
    switch (fmt) {
    case 16: return 8;
    case 17: return 10;
    case 18: return 12;
    case 19: return 14;
    case 20: return 16;
    default:
        TUNER_LOG("comm not support this data type: %d\n", fmt);
        return 10;
    }
}

// The reverse mapping, 12 giving 18. The fallback 17 is the code for 10 bits, so both directions
// fall back to the same depth.
int32_t raw_fmt_2_comm_fmt(int32_t bits)
{
    switch (bits) {
    case 8: return 16;
    case 10: return 17;
    case 12: return 18;
    case 14: return 19;
    case 16: return 20;
    default:
        TUNER_LOG("comm not support this data type: %d\n", bits);
        return 17;
    }
}

// An existing file is replaced. The return value is 0 also when the file cannot be opened, so it
// does not tell whether data was written.
int32_t raw_file_write(const char *path, const void *data, uint32_t size)
{
    FILE *fp = fopen(kz::path(path ? path : "").c_str(), "wb");
    if (!fp)
        return 0;
    TUNER_LOG("[%s] is writing...\n", path);
    // With size 0 the data pointer is not used, and the file is left empty.
    if (size)
        fwrite(data, 1, size, fp);
    fclose(fp);
    return 0;
}
