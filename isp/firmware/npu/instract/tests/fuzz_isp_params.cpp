// Arbitrary bytes as a model's ISP-parameter buffer: the decode answers a
// code, and a decoded record goes through the partition arithmetic and the
// machine-code relocation. A pipe reset afterwards must give back every
// block (the stub aborts on a bad free; the leak checker sees the rest).
#include <stddef.h>
#include <stdint.h>

#include "kz_instract_pdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = kz_instract_pdb_init() == 0 && kz_instract_pdb_npu_create(0) == 0;
    if (!ready)
        return 0;
    const uint32_t r = kz_instract_deserialize_fbs_to_isp(0, data, static_cast<uint32_t>(size));
    if (r == 0) {
        InstractPipeParam *rec = nullptr;
        if (kz_instract_pdb_npu_get_param(0, &rec) == 0 && rec) {
            uint32_t at[2];
            const uint32_t n = rec->itp_type[0].h_partion_num * rec->itp_type[0].v_partion_num;
            for (uint32_t k = 0; k < n + 1; ++k)
                kz_instract_pdb_npu_partition_calc(0, k, at);
        }
        kz_instract_pdb_npu_update_partion_param(0, 1920, 1080);
        kz_instract_itp_mcode_config(0);
        kz_instract_itp_mcode_config(0);
    }
    kz_instract_pdb_npu_reset(0);
    return 0;
}
