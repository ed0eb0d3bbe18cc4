// Arbitrary event records and status words through the interrupt dispatch,
// with recording callbacks registered on every source and pipe records
// whose resolution modes and IFE bindings come from the input. The device
// and system services are the few stand-ins below and in fuzz_seam.h.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_seam.h"
#include "kz_cam_pdb.h"
#include "kz_isp_hal.h"
#include "kz_sys.h"

extern "C" {
// Device seam: every command succeeds, nothing is ever readable.
int kz_dev_ioctl(int, unsigned long, void *) { return 0; }
int32_t KZ_SYS_MemAllocCached(uint64_t *phys, void **vir, uint32_t size, uint32_t, const char *) {
    *vir = calloc(1, size);
    *phys = reinterpret_cast<uintptr_t>(*vir);
    return *vir ? 0 : -1;
}
int32_t KZ_SYS_MemFree(uint64_t, void *vir) {
    free(vir);
    return 0;
}
void *KZ_SYS_Mmap(uint64_t, uint32_t) { return nullptr; }
int32_t KZ_SYS_Munmap(void *, uint32_t) { return 0; }
}

namespace {

const uint32_t kKinds = 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8;

int32_t record(uint32_t pipe, uint32_t kind, uint32_t status, void *ctx) {
    // A callback hears only its own pipe, a kind of the four, and a status
    // with one of its bits.
    uint32_t mask = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
    if (pipe > 7 || kind > 8 || !(kKinds & (1u << kind)) || !(status & mask))
        abort();
    return 0;
}

bool setUp() {
    kz_isp_set_log_level(7);
    kz_hal_io_ctx()->isp_fd = 3;
    kz_hal_io_ctx()->mipi_fd = 3;
    if (kz_cam_pdb_init() != 0)
        return false;
    const uint32_t masks[] = {0x8000, 0x6, 0x18, 0x60, 0x180, 0xFFFFFFFF};
    for (uint32_t p = 0; p < 8; ++p) {
        kz_cam_pdb_pipe_create(p);
        for (uint32_t src = 0; src < ISP_IRQ_LIST_NUM; ++src)
            for (uint32_t m : masks)
                HAL_register_ISP_INT_callback(p, src, m, (p + src) % 5 ? record : nullptr,
                                              reinterpret_cast<void *>(static_cast<uintptr_t>(m)));
    }
    static IspFsm *fsm = kz_isp_fsm_create(1, 1, "isp_fw_fsm");
    static IspFsm *ctx[1] = {fsm};
    kz_isp_fw_ctx_set(reinterpret_cast<IspFwCtx *>(ctx));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setUp();
    if (!ready || size < sizeof(uirq_event))
        return 0;
    uirq_event ev;
    memcpy(&ev, data, sizeof(ev));
    data += sizeof(ev);
    size -= sizeof(ev);
    // Then per pipe a resolution mode and an IFE device byte, and the two
    // IFE bindings' status words.
    for (uint32_t p = 0; p < 8 && size >= 2; ++p, data += 2, size -= 2) {
        isp_pipe_pdb_t *rec = nullptr;
        kz_cam_pdb_get_pipe_attr_inner(p, &rec);
        rec->nRslMode = data[0];
        rec->nIfeDev = data[1];
    }
    for (uint32_t d = 0; d < 2 && size >= 56; ++d, data += 56, size -= 56) {
        uint32_t words[14];
        memcpy(words, data, sizeof(words));
        kz_cam_pdb_set_ife_dev_bind_attr(d, words);
    }
    __INT_query(kz_hal_io_ctx(), &ev);
    return 0;
}
