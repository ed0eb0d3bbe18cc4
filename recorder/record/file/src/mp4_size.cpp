// NAL buffer sizing by resolution class.
#include "kz_mediautil.h"
#include "mp4_internal.h"

namespace kzmp4 {

uint32_t KZ_Mp4SizeClass(uint32_t w, uint32_t h) { return uint32_t(GetVideoSize(w, h)); }

} // namespace kzmp4
