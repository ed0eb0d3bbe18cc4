// The IQ file of a configured camera in tests and demos: the standard
// records (kz_iqbin_write_standard, no sensor part) whose PFR record names
// the board's PFR model of the camera's capture size (the frames video input
// hands the PFR stage), written with the model under the root prefix.
#pragma once

#include <cstdint>

#include "kz_iqbin_writer.h"
#include "kz_sensor.h"

// Writes the file for camera `snsId` of the loaded media configuration; a
// camera the catalogue does not make gets the records of no size. 0 or -1.
inline int WriteCameraIqFile(const char *file, uint8_t snsId)
{
    kziqbin::StandardOptions opts;
    if (SnsHandle *sns = CreateSns(snsId)) {
        sns->pfnInitDevAttr(sns);
        opts.width = sns->tDevAttr.tDevImgRgn.nWidth;
        opts.height = sns->tDevAttr.tDevImgRgn.nHeight;
        DestroySns(sns);
    }
    return kz_iqbin_write_standard(file, nullptr, &opts);
}
