// What the catalogue entries share: the handle's constructor, and the driver
// library, AE and AWB registrations, which differ between the parts only in
// the pipe they register on, where the I2C device comes from and their log
// lines.
#pragma once

#include "kz_common.h"
#include "kz_sensor.h"

namespace kzsns {

enum class RegStyle {
    Decoder,  // entry and exit lines, "nPipe:%d I2cDev:%d", warning for a missing bus operation
    GC4653,   // "KZ_VIN_RegisterSensor success", bus lines with the pipe
    Plain,    // success line "set sensor bus idx %d"
    IMX415,   // own load line, "Load imx415 ...", error for a missing bus operation
};

struct Part {
    const char *name;        // "TP9950": the functions' suffix and the log tag
    const char *lib;         // "libsns_tp9950.so"
    const char *obj;         // "gSnstp9950Obj"
    uint8_t defSns, defDev, defPipe;
    RegStyle style;
    bool registerOnPipe0;    // the sensor object goes to pipe 0 whatever the pipe
    bool i2cFromDev;         // the I2C device is the handle's device number
    bool aeStopsOnSensor;    // a failed AE sensor registration ends the AE registration
};

struct Fillers {
    SnsInitAttrFn snsAttr, devAttr, pipeAttr, mipiAttr, chnAttr;
    SnsRegFn reg, unreg, regAe;
    SnsPipeFn unregAe, regAwb, unregAwb;
};

SnsHandle *newHandle(const Part &part, const Fillers &f, const MediaCameraCfg *cfg);
int32_t registerSensor(const Part &part, SnsHandle *sns, uint8_t pipe);
int32_t unRegisterSensor(SnsHandle *sns, uint8_t pipe);
int32_t registerAe(const Part &part, SnsHandle *sns, uint8_t pipe);
int32_t unRegisterAe(const Part &part, uint8_t pipe);
int32_t registerAwb(const Part &part, uint8_t pipe);
int32_t unRegisterAwb(const Part &part, uint8_t pipe);

// The MIPI receiver record every part shares but for lanes and PHY.
void mipiAttr(SnsHandle *sns, uint32_t lanes, uint32_t phy);
// One channel entry (image format 1, stride = width).
void chn(SnsHandle *sns, int c, uint32_t on, uint32_t w, uint32_t h, uint32_t depth, uint32_t seventh = 0);
// The records of the analogue-HD video decoders (1080p25 YUV, two lanes);
// `strideWords`: the pipe record carries its width stride and reserved word.
void decoderSnsAttr(SnsHandle *sns);
void decoderDevAttr(SnsHandle *sns);
void decoderPipeAttr(SnsHandle *sns, bool strideWords);
void decoderChnAttr(SnsHandle *sns);

} // namespace kzsns

// The twelve functions of one entry, forwarding to what the parts share;
// the five fillers are the part's own.
#define KZ_SNS_FORWARD(X, PART)                                                                    \
    int32_t RegisterSensor##X(SnsHandle *sns, uint8_t pipe) { return kzsns::registerSensor(PART, sns, pipe); } \
    int32_t UnRegisterSensor##X(SnsHandle *sns, uint8_t pipe) { return kzsns::unRegisterSensor(sns, pipe); } \
    int32_t RegisterAeAlgLib##X(SnsHandle *sns, uint8_t pipe) { return kzsns::registerAe(PART, sns, pipe); } \
    int32_t UnRegisterAeAlgLib##X(uint8_t pipe) { return kzsns::unRegisterAe(PART, pipe); }       \
    int32_t RegisterAwbAlgLib##X(uint8_t pipe) { return kzsns::registerAwb(PART, pipe); }          \
    int32_t UnRegisterAwbAlgLib##X(uint8_t pipe) { return kzsns::unRegisterAwb(PART, pipe); }      \
    SnsHandle *GetSns##X(const MediaCameraCfg *cfg)                                                \
    {                                                                                              \
        static const kzsns::Fillers f = {InitSnsAttr##X,      InitDevAttr##X,        InitPipeAttr##X, \
                                         InitMipiRxAttr##X,   InitChnAttr##X,        RegisterSensor##X, \
                                         UnRegisterSensor##X, RegisterAeAlgLib##X,   UnRegisterAeAlgLib##X, \
                                         RegisterAwbAlgLib##X, UnRegisterAwbAlgLib##X}; \
        return kzsns::newHandle(PART, f, cfg);                                                     \
    }
