// The generic inference end to end on the model runtime and the NPU
// stand-in: output bytes, the runtime-variable bytes the driver received,
// entry matching, the run option, failures; the asynchronous protocol and
// the task functions; the joint IO dump; the library's exports.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>

#include "kit_internal.h"
#include "kit_test_util.h"
#include "kz_test.h"
#include "kz_test_validators.h"
#include "ref_builders.h"

namespace {

using kt::Bytes;
using Json = nlohmann::json;

// A contiguous block the caller hands over as a BLOB.
struct Cmm {
    uint64_t phy = 0;
    void *vir = nullptr;
    uint32_t size;
    KZ_AI_KIT_BlobBuffer blob;
    explicit Cmm(uint32_t n, uint8_t seed) : size(n) {
        EXPECT_EQ(KZ_SYS_MemAlloc(&phy, &vir, n, 0, "test"), 0);
        Bytes p = jt::pattern(n, seed);
        std::memcpy(vir, p.data(), n);
        blob = {phy, vir, n};
    }
    ~Cmm() { KZ_SYS_MemFree(phy, vir); }
    Bytes bytes() const { return Bytes(static_cast<uint8_t *>(vir), static_cast<uint8_t *>(vir) + size); }
};

// img [1, 16] and out [1, 8] as BLOBs; an affine, a source ratio, a YDRC
// context, a handshake list and a HAAR offset, each filled from entries.
akfix::V2Package everyKind(const std::string &img = "img", std::vector<Bytes> weights = {}) {
    akfix::JointModel m;
    m.weights = std::move(weights);
    m.tensors = {{img, true, {1, 16}},
                 {"aff", true, {}, "AFFINE", "FLOAT64"},
                 {"src", true, {}, "WB_SRC_RATIO", "FLOAT64"},
                 {"ydc", true, {}, "YDRC_CONTEXT", "FLOAT64"},
                 {"hsk", true, {}, "HSK_OCM_WAIT_ITP_EUS", "FLOAT32", 16},
                 {"hof", true, {}, "HAAR_OFFSET", "UINT32"},
                 {"out", false, {1, 8}}};
    using T = KZ_AI_KIT_EntryType;
    const uint32_t R = KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, G = KZ_AI_KIT_ENTRY_TYPE_WB_GAIN,
                   W = KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, B = KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL;
    (void)sizeof(T);
    akfix::V2Package p;
    p.joint = akfix::jointPackage(m);
    p.specs = {{img, {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "frame"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT},
               {"aff", {{R, "ratio"}, {W, "white"}, {B, "black_long"}}, 12, KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE},
               {"src", {{R, "ratio"}, {G, "gain_out"}, {W, "white"}, {B, "black_long"}, {B, "black_short"}}, 12,
                KZ_AI_KIT_FILLING_TYPE_WB_SRC_RATIO},
               {"ydc", {{KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT, "ydrc"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT},
               {"hsk", {{KZ_AI_KIT_ENTRY_TYPE_HSK_OCM_WAIT_ITP_EUS, "sync"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT},
               {"hof", {{KZ_AI_KIT_ENTRY_TYPE_HAAR, "haar"}}, 0, KZ_AI_KIT_FILLING_TYPE_HAAR_OFFSET},
               {"out", {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "result"}}, 0, KZ_AI_KIT_FILLING_TYPE_DIRECT}};
    return p;
}

// The values of every entry, and the task over them.
struct Entries {
    Cmm img{16, 3}, out{8, 0};
    ref::Values v{16.0, {1.0, 1.0, 1.0, 1.0}, 65535, {1024, 1024, 1024, 1024}, {512, 256, 0, 1024}, 0, {}};
    double decoyRatio = 99.0;
    KZ_AI_KIT_RTV_YDRC_Context ydrc{1, {10, 20, 30, 40}, {0.5, 0.25, 0.125, 1.5, 1.75}, 2.5};
    uint32_t pairs[4] = {7, 1, 9, 2};
    KZ_AI_KIT_SyncEus sync{pairs, 2};
    haar_entry_params_t haar{};
    std::vector<KZ_AI_KIT_EntryBuffer> in, outs;
    KZ_AI_KIT_Task task{};

    explicit Entries(KZ_AI_KIT_HANDLE h, KZ_U32 *runOption = nullptr) {
        haar.offset = 2.5f;  // 640
        in = {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "frame", &img.blob, 16},
              {KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, "ratio", &decoyRatio, 8},  // the name, another type: not used
              {KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO, "ratio", &v.ratio, 8},
              {KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL, "white", &v.white, 4},
              {KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL, "black_long", v.blackLong, 16},
              {KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL, "black_short", v.blackShort, 16},
              {KZ_AI_KIT_ENTRY_TYPE_WB_GAIN, "gain_out", v.wb, 32},
              {KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT, "ydrc", &ydrc, 72},
              {KZ_AI_KIT_ENTRY_TYPE_HSK_OCM_WAIT_ITP_EUS, "sync", &sync, 8},
              {KZ_AI_KIT_ENTRY_TYPE_HAAR, "haar", &haar, 2680}};
        outs = {{KZ_AI_KIT_ENTRY_TYPE_BLOB, "result", &out.blob, 8}};
        task = {h, static_cast<KZ_U32>(in.size()), in.data(), 1, outs.data(), runOption};
    }
};

Json taskRtv(uint32_t index) {
    KZ_NPU_HOST_TASK_T t;
    EXPECT_EQ(KZ_NPU_HOST_GetTask(index, &t), 0);
    EXPECT_NE(t.pRtv, nullptr);
    if (!t.pRtv)
        return Json();
    return kztest::flatcDecode(std::string(KZ_SOURCE_DIR) + "/npu_halcyon/schemas/runtime_var.fbs", t.pRtv, t.nRtvLen);
}

Json asInts(const std::vector<double> &v, size_t from, size_t n) {
    Json j = Json::array();
    for (size_t i = from; i < from + n; ++i)
        j.push_back(static_cast<uint32_t>(v[i]));
    return j;
}

Json asDoubles(const std::vector<double> &v, size_t from, size_t n) {
    Json j = Json::array();
    for (size_t i = from; i < from + n; ++i)
        j.push_back(v[i]);
    return j;
}

using Inference = kt::KitTest;

// A kit package made in the test opens as a generic handle, prints its
// summary and runs to the stand-in's bytes; the runtime variables reach the
// driver as the reference builds them.
TEST_F(Inference, EveryKindEndToEnd) {
    std::string summary;
    KZ_AI_KIT_HANDLE h = generic(akfix::v2(everyKind()), &summary);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(summary.find("Input[5]: hof\n    Shape [1, 1] NCHW uint32 FeatureMap\n    Size 4\n"), std::string::npos)
        << summary;
    Entries e(h);
    std::string out = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_Inference(&e.task), 0); });
    EXPECT_EQ(e.out.bytes(), jt::npuOutput(0, 0, {e.img.bytes()}, 8));
    ASSERT_EQ(KZ_NPU_HOST_TaskCount(), 1u);
    Json j = taskRtv(0);
    ASSERT_TRUE(j.is_object());
    std::vector<double> aff = ref::refAffine(KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE, 12, e.v);
    const Json &a = j["affine_vars"][0];
    EXPECT_EQ(a["values_b"], asDoubles(aff, 0, 4)) << "scales";
    EXPECT_EQ(a["values_a"], asDoubles(aff, 4, 4)) << "offsets";
    EXPECT_EQ(a["words"], asInts(aff, 8, 4)) << "clips";
    EXPECT_EQ(a["values_a"], Json::parse("[960, 960, 960, 960]"));
    std::vector<double> src = ref::refSrcRatio(12, e.v);
    const Json &s = j["src_ratio_vars"][0];
    EXPECT_EQ(s["value_a"], src[0]);
    EXPECT_EQ(s["value_b"], src[1]);
    EXPECT_EQ(s["words_a"], asInts(src, 2, 4)) << "short clips";
    EXPECT_EQ(s["words_b"], asInts(src, 6, 4)) << "long clips";
    const Json &y = j["ydrc_context_vars"][0];
    EXPECT_EQ(y["param_a"], 1);
    EXPECT_EQ(y["ints"], Json::parse("[10, 20, 30, 40]"));
    EXPECT_EQ(y["values_a"], Json::parse("[0.5, 0.25, 0.125, 1.5, 1.75]"));
    EXPECT_EQ(y["values_b"], Json::parse("[2.5]"));
    EXPECT_EQ(j["hsk_ocm_wait_itp_eus_vars"][0]["sync_eus"],
              Json::parse(R"([{"sync_id": 7, "eu_idx": 1}, {"sync_id": 9, "eu_idx": 2}])"));
    EXPECT_NE(j["haar_offset_vars"].dump().find("640"), std::string::npos) << j["haar_offset_vars"].dump();
    KZ_AI_KIT_DestroyHandle(h);
}

// The run option reaches the run (a model with weight blocks picks its
// block by it); without one it is 0.
TEST_F(Inference, RunOption) {
    KZ_AI_KIT_HANDLE h = generic(akfix::v2(everyKind("img", {Bytes(32, 1), Bytes(32, 2)})));
    ASSERT_NE(h, nullptr);
    for (KZ_U32 option : {0u, 1u, 5u}) {
        Entries e(h, option ? &option : nullptr);
        jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_Inference(&e.task), 0); });
        EXPECT_EQ(e.out.bytes(), jt::npuOutput(0, option, {e.img.bytes()}, 8)) << option;
    }
    KZ_AI_KIT_DestroyHandle(h);
}

TEST_F(Inference, FailuresAndRefusals) {
    KZ_AI_KIT_HANDLE h = generic(akfix::v2(everyKind()));
    ASSERT_NE(h, nullptr);
    {
        Entries e(h);
        KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(0x80060090u));
        std::string out = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_Inference(&e.task), KZ_AI_KIT_ERR_RUN_FAILED); });
    }
    {
        // An entry missing: the filling refuses and nothing runs.
        Entries e(h);
        e.task.nInputSize = 1;
        KZ_NPU_HOST_ClearTasks();
        std::string out = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_Inference(&e.task), KZ_AI_KIT_ERR_INVALID_PARAM); });
        EXPECT_TRUE(kt::matches(out, kt::errorLinePattern("filling_tensor_by_entries",
                                                          "LONG_AFFINE entries should be the sequence of .*")))
            << out;
        EXPECT_EQ(KZ_NPU_HOST_TaskCount(), 0u);
    }
    EXPECT_EQ(KZ_AI_KIT_Inference(nullptr), KZ_AI_KIT_ERR_INVALID_PARAM);
    KZ_AI_KIT_Task none{nullptr, 0, nullptr, 0, nullptr, nullptr};
    EXPECT_EQ(KZ_AI_KIT_Inference(&none), KZ_AI_KIT_ERR_INVALID_PARAM);
    KZ_AI_KIT_DestroyHandle(h);
    struct Map {
        KZ_S32 run, kit;
    } maps[] = {{0, 0},
                {KZ_ERR_NPU_JOINT_RUN_FAILED, KZ_AI_KIT_ERR_RUN_FAILED},
                {KZ_ERR_NPU_JOINT_INVALID_PARAM, KZ_AI_KIT_ERR_INVALID_PARAM},
                {-1, KZ_AI_KIT_ERR_INVALID_PARAM}};
    for (const Map &m : maps)
        EXPECT_EQ(kz_ai_kit::map_run_result(m.run), m.kit) << m.run;
}

struct Completions {
    std::mutex mu;
    std::vector<KZ_S32> results;
    static void callback(KZ_S32 r, void *user) {
        auto *c = static_cast<Completions *>(user);
        std::lock_guard<std::mutex> l(c->mu);
        c->results.push_back(r);
    }
    std::vector<KZ_S32> get() {
        std::lock_guard<std::mutex> l(mu);
        return results;
    }
};

// The asynchronous protocol: one callback per accepted run (success, a
// scripted failure, a cancelled held task), the record released when the
// submission is refused; the task functions and their null refusals.
TEST_F(Inference, AsynchronousRuns) {
    KZ_AI_KIT_HANDLE h = generic(akfix::v2(akfix::simpleV2(akfix::simpleJoint(16, 8))));
    ASSERT_NE(h, nullptr);
    const kz_ai_kit::ai_kit_handle_t *g = kz_ai_kit::generic_of(h);
    jt::Buffers b(g->io_info);
    b.fill(5);
    KZ_JOINT_IO_T io = b.io();
    struct Case {
        const char *what;
        int32_t script;  // the task's result (0: none scripted)
        bool cancel;
    } cases[] = {{"success", 0, false}, {"scripted failure", static_cast<int32_t>(0x80060090u), false},
                 {"cancelled while held", 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Completions done;
        KZ_AI_KIT_ASYNC_RESOURCE res{&done, Completions::callback};
        if (c.script)
            KZ_NPU_HOST_PushTaskResult(c.script);
        if (c.cancel)
            KZ_NPU_HOST_HoldTasks(1);
        KZ_JOINT_TASK_HANDLE task = nullptr;
        ASSERT_EQ(kz_ai_kit::run_joint_io(g, &io, &res, &task), 0);
        ASSERT_NE(task, nullptr);
        if (c.cancel) {
            EXPECT_EQ(KZ_AIKIT_CancelTask(h, task), 0);
            KZ_NPU_HOST_HoldTasks(0);
        }
        ASSERT_TRUE(kztest::waitUntil([&] { return !done.get().empty() && KZ_NPU_HOST_PendingTasks() == 0; }, 60000));
        EXPECT_EQ(KZ_AIKIT_DestroyTaskHandle(h, task), 0);
        std::vector<KZ_S32> got = done.get();
        ASSERT_EQ(got.size(), 1u) << "exactly once";
        if (!c.script && !c.cancel) {
            EXPECT_EQ(got[0], 0);
            EXPECT_EQ(b.out(0), jt::npuOutput(0, 0, {b.in(0)}, 8));
        } else {
            EXPECT_NE(got[0], 0);
        }
    }
    // A refused submission: no callback, the record released (the leak
    // check would see it).
    Completions never;
    KZ_AI_KIT_ASYNC_RESOURCE res{&never, Completions::callback};
    KZ_JOINT_IO_T bad = io;
    bad.nInputSize = 0;
    KZ_JOINT_TASK_HANDLE task = nullptr;
    jt::stderrOf([&] { EXPECT_NE(kz_ai_kit::run_joint_io(g, &bad, &res, &task), 0); });
    EXPECT_TRUE(never.get().empty());
    // A record without callback is freed without a call; a null one is ignored.
    kz_ai_kit::joint_finish_callback(0, new kz_ai_kit::ai_kit_callback_t{nullptr, nullptr});
    kz_ai_kit::joint_finish_callback(0, nullptr);

    int dummy;
    EXPECT_EQ(KZ_AIKIT_CancelTask(h, nullptr), KZ_AI_KIT_ERR_NULL_HANDLE);
    EXPECT_EQ(KZ_AIKIT_CancelTask(nullptr, &dummy), KZ_AI_KIT_ERR_NULL_HANDLE);
    EXPECT_EQ(KZ_AIKIT_DestroyTaskHandle(h, nullptr), KZ_AI_KIT_ERR_NULL_HANDLE);
    EXPECT_EQ(KZ_AIKIT_DestroyTaskHandle(nullptr, &dummy), KZ_AI_KIT_ERR_NULL_HANDLE);
    KZ_AI_KIT_DestroyHandle(h);
}

bool sameAsFile(const std::string &path, const Bytes &want) {
    kztest::ScratchDir d;
    std::string ref = d.write("want.bin", want.data(), want.size());
    int status = -1;
    kztest::run("cmp '" + path + "' '" + ref + "'", &status);
    return status == 0;
}

// With the dump folder set, each input's bytes go to <name>.bin ("/" made
// "_", so the file stays in the folder); an input without virtual address is
// skipped; a missing folder gives failed lines and the run goes on.
TEST_F(Inference, JointIoDump) {
    KZ_AI_KIT_HANDLE h = generic(akfix::v2(everyKind("cam/../img")));
    ASSERT_NE(h, nullptr);
    kztest::ScratchDir dir;
    setenv("AI_KIT_DUMP_JOINT_IO_DIR", dir.dir().c_str(), 1);
    Entries e(h);
    std::string out = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_Inference(&e.task), 0); });
    const std::string img = dir.dir() + "/cam_.._img.bin";
    EXPECT_NE(out.find("dump joint input[0] buffer cam/../img as " + img + " success\n"), std::string::npos) << out;
    EXPECT_TRUE(sameAsFile(img, e.img.bytes()));
    std::vector<double> aff = ref::refAffine(KZ_AI_KIT_FILLING_TYPE_LONG_AFFINE, 12, e.v);
    Bytes affBytes(96);
    std::memcpy(affBytes.data(), aff.data(), 96);
    EXPECT_TRUE(sameAsFile(dir.dir() + "/aff.bin", affBytes));
    EXPECT_TRUE(sameAsFile(dir.dir() + "/hsk.bin", Bytes(reinterpret_cast<uint8_t *>(e.pairs),
                                                          reinterpret_cast<uint8_t *>(e.pairs) + 16)));
    EXPECT_EQ(out.find("dump joint input[6]"), std::string::npos) << "outputs are not dumped";
    struct stat st;
    EXPECT_NE(stat((dir.dir() + "/../img.bin").c_str(), &st), 0) << "nothing outside the folder";

    // The HAAR offset's mode-less entry: its piece is on; a YDRC context
    // without record has no virtual address and is skipped.
    e.in[7].pData = nullptr;
    out = jt::stdoutOf([&] { KZ_AI_KIT_Inference(&e.task); });
    EXPECT_NE(out.find("skipped dump joint input[3] buffer ydc skipped\n"), std::string::npos) << out;

    // An image handed only by its physical address.
    Entries phys(h);
    phys.img.blob.pVirAddr = nullptr;
    out = jt::stdoutOf([&] { KZ_AI_KIT_Inference(&phys.task); });
    EXPECT_NE(out.find("skipped dump joint input[0] buffer cam/../img skipped\n"), std::string::npos) << out;

    setenv("AI_KIT_DUMP_JOINT_IO_DIR", (dir.dir() + "/missing").c_str(), 1);
    Entries again(h);
    out = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_Inference(&again.task), 0); });
    EXPECT_NE(out.find("dump joint input[1] buffer aff as " + dir.dir() + "/missing/aff.bin failed\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(again.out.bytes(), jt::npuOutput(0, 0, {again.img.bytes()}, 8)) << "the run went on";
    unsetenv("AI_KIT_DUMP_JOINT_IO_DIR");
    out = jt::stdoutOf([&] { EXPECT_EQ(KZ_AI_KIT_Inference(&again.task), 0); });
    EXPECT_EQ(out.find("dump joint"), std::string::npos);
    EXPECT_FALSE(kz_ai_kit::save_file((dir.dir() + "/empty.bin").c_str(), "", 0)) << "a size of 0 writes no item";
    KZ_AI_KIT_DestroyHandle(h);
}

// Only the kit's names are exported, and the model runtime is not a needed
// library (its functions resolve from the process).
TEST(KitLibrary, Exports) {
    int status = -1;
    std::string syms = kztest::run(std::string(KZ_NM) + " -D --defined-only '" + KZ_AI_KIT_LIB + "' | c++filt", &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(syms);
    std::string line;
    std::set<std::string> kit;
    bool pack = false;
    while (std::getline(lines, line)) {
        std::string name = line.substr(line.find(' ', line.find(' ') + 1) + 1);
        if (name.rfind("KZ_AI_KIT_", 0) == 0 || name.rfind("KZ_AIKIT_", 0) == 0) {
            kit.insert(name);
            continue;
        }
        if (name.rfind("pack_haar_param_to_input_tensor(", 0) == 0) {
            pack = true;
            continue;
        }
        EXPECT_EQ(name.rfind("kz_ai_kit_testing_", 0), 0u) << "exported: " << line;
    }
    // Exactly the functions the interface declares.
    std::string header = kztest::readFile(std::string(KZ_SOURCE_DIR) + "/npu_halcyon/ai-kit/include/kz_ai_kit.h");
    std::set<std::string> declared;
    std::regex fn("KZ_API [^;(]*[ *]((KZ_AI_KIT_|KZ_AIKIT_)[A-Za-z0-9_]+)\\(");
    for (std::sregex_iterator it(header.begin(), header.end(), fn), end; it != end; ++it)
        declared.insert((*it)[1]);
    EXPECT_EQ(kit, declared);
    EXPECT_EQ(kit.size(), 41u);  // the handles, packages and generic inference, the task functions and the
                                 // algorithm, detection and tracking entry points
    EXPECT_TRUE(pack);
    std::string dyn = kztest::run("readelf -d '" + std::string(KZ_AI_KIT_LIB) + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dyn.find("kz_run_joint"), std::string::npos) << dyn;
    EXPECT_EQ(dyn.find("interpreter"), std::string::npos) << dyn;
}

} // namespace
