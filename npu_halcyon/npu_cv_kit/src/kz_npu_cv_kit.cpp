// libkz_npu_cv_kit is made of its static parts taken in whole; this unit
// only gives the shared library a source of its own.
#include "kz_npu_cv.h"
