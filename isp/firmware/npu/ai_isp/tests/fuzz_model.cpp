// Fuzz target: a table parameter record from arbitrary bytes through table
// configuration, loading, the strength update, a standby-table update with
// its switch, a selection and the read-back, then destruction. Paths that
// begin with '@' name one of the fixture model files written at start (a
// semantic, a dummy, a version-3 and a handshake model, one whose handle is
// refused, one that does not exist); any other path stays as it came, under
// a root of its own. After every input no handle, file buffer or parsed meta
// data may be left.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "instract_double.h"
#include "kit_double.h"
#include "kz_isp_npu_model_mgr.h"
#include "model_mgr_inner.h"

namespace {

AiKitContext g_kit;
const int kFixtures = 6;
std::string g_root;

// The fixture files and their root go when the target exits.
void tearDown()
{
    for (int i = 0; i < kFixtures; ++i)
        unlink((g_root + "/m/f" + std::to_string(i) + ".bin").c_str());
    rmdir((g_root + "/m").c_str());
    if (chdir("/") == 0)
        rmdir(g_root.c_str());
}

void writeFile(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

void setUp()
{
    char tmpl[] = "/tmp/kzfuzz.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    g_root = tmpl;
    atexit(tearDown);
    setenv("KZ_ROOT", tmpl, 1);
    // Relative garbage paths stay inside the root as well.
    if (chdir(tmpl) != 0)
        abort();
    std::string dir = std::string(tmpl) + "/m";
    mkdir(dir.c_str(), 0700);
    kitd::State &s = kitd::state();
    s.keep = false;
    instd::state().keep = false;
    instd::state().entries = {{1, "a"}, {2, "b"}};
    const char *keys[kFixtures] = {"sdr", "dummy", "v3", "hsk", "refused", "missing"};
    for (int i = 0; i < kFixtures; ++i) {
        kitd::PackageDesc d;
        d.handle.meta = true;
        d.handle.m.l2d = 4;
        d.handle.m.l3d = 4;
        switch (i) {
        case 0: d.handle.modelType = 7; break;
        case 1: d.handle.modelType = 5; break;
        case 2:
            d.checker = 1;
            d.handle.in = {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "long"}, {KZ_AI_KIT_ENTRY_TYPE_BLOB, "previous_output"}};
            d.handle.out = {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "output"}};
            break;
        case 3:
            d.handle.modelType = 21;
            d.ispSize = 4;
            break;
        case 4: d.createRc = KZ_AI_KIT_ERR_INVALID_PARAM; break;
        default: break;
        }
        s.packages[keys[i]] = d;
        if (i != 5)
            writeFile(dir + "/f" + std::to_string(i) + ".bin", std::string("PKG:") + keys[i] + "\nISPPweights");
    }
    g_kit.task_type = ISP_NPU_TASK_HDRNR;
    if (kz_ai_kit_init(&g_kit) != 0)
        abort();
}

void mapPaths(IspNpuTableEntry *entries)
{
    for (int i = 0; i < ISP_NPU_TABLE_ENTRY_MAX; ++i) {
        char *p = entries[i].path;
        if (p[0] == '@')
            snprintf(p, ISP_NPU_NAME_LEN, "/m/f%d.bin", static_cast<unsigned char>(p[1]) % kFixtures);
    }
}

void check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = (setUp(), true);
    (void)once;
    static IspNpuTableParam p, q, out;
    memset(&p, 0, sizeof p);
    memcpy(&p, data, size < sizeof p ? size : sizeof p);
    mapPaths(p.auto_entry);
    mapPaths(p.dummy_entry);
    // The same record with its auto entries in reverse order is the update.
    q = p;
    for (int i = 0; i < ISP_NPU_TABLE_ENTRY_MAX; ++i)
        q.auto_entry[i] = p.auto_entry[ISP_NPU_TABLE_ENTRY_MAX - 1 - i];

    IspNpuModelMgrConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.kit_ctx = &g_kit;
    cfg.task_type = ISP_NPU_TASK_HDRNR;
    if (isp_npu_model_mgr_create(&cfg, 0, &p) == 0) {
        isp_npu_model_mgr_table_affine_param_update(&cfg, 0, &q);
        isp_npu_model_mgr_table_param_update(&cfg, 0, &q);
        isp_npu_model_mgr_table_cur_update(&cfg, 0);
        IspNpuImgInfo info;
        memset(&info, 0, sizeof info);
        info.cg_mode = static_cast<uint8_t>(p.reserved % 3);
        info.again = static_cast<float>(p.width % 1000);
        info.dgain = info.isp_gain = 1.0f;
        uint8_t autoMode = 0, refMode = 0;
        IspNpuModelMember *m = nullptr;
        if (isp_npu_model_mgr_auto_select(&cfg, 0, &info, &autoMode, &refMode, &m) == 0)
            check(m != nullptr && (!m->semantic_handle || kitd::isLive(m->semantic_handle)) &&
                  (!m->v3_handle || kitd::isLive(m->v3_handle)));
        check(isp_npu_model_mgr_table_param_get(&cfg, 0, &out) == 0);
        isp_npu_model_mgr_cur_grp_fbcdc_en_get(&cfg, 0);
    }
    if (cfg.pipe[0])
        check(isp_npu_model_mgr_destroy(&cfg, 0) == 0);
    check(kitd::liveHandles() == 0);
    check(npu_model::fileBufsLive() == 0);
    check(instd::state().liveMeta == 0);
    return 0;
}
