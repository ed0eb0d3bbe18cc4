/*
 * One camera pipeline of the tuning server: the video-input pipe with its
 * device, channels and ISP, the sensor and lens drivers loaded by path, the
 * 3A registration, the ISP run thread, and the pipe's encoder channels and
 * image-processing groups.
 */
#ifndef KZ_TUNER_CAMERA_H
#define KZ_TUNER_CAMERA_H

#include <stdint.h>

#include <atomic>
#include <thread>

#include "kz_tuning_params.h"

/* Loaded driver libraries, by pipe. */
#define KZ_CAMERA_MAX_PIPE 8
extern void *pSnsLib[KZ_CAMERA_MAX_PIPE];
extern void *pLensIrisLib[KZ_CAMERA_MAX_PIPE];
extern void *pLensAfLib[KZ_CAMERA_MAX_PIPE];
extern void *pLensDcIrisLib[KZ_CAMERA_MAX_PIPE];

class KzCamera {
public:
    KzCamera() = default;
    ~KzCamera();
    KzCamera(const KzCamera &) = delete;
    KzCamera &operator=(const KzCamera &) = delete;

    int32_t init(KZ_CAMERA_TUNING_PARAM param);
    int32_t open();
    int32_t close();
    int32_t start_venc();
    int32_t stop_venc();
    int32_t start_ivps();
    int32_t stop_ivps();
    void IspRunThreadFunc();
    void releaseNpu();

    uint8_t m_nPipeId = 0;
    uint8_t m_nMode = 0;
    uint8_t m_nDevId = 0;
    int32_t m_nRxDev = 0;
    int32_t m_nBusType = 0;
    int32_t m_nDevNode = 0;
    TuningParams m_tSnsParam;
    TuningParams m_tLensParam;
    TuningParams m_tExtIptParam;
    int32_t m_bLoadRaw = 0;
    std::atomic<int32_t> m_bStop{1};
    std::thread *m_pIspThread = nullptr;
    int32_t m_bSnsDriven = 1;
    bool m_bNpuHeld = false; // the NPU runtime held while the pipe runs
};

#endif /* KZ_TUNER_CAMERA_H */
