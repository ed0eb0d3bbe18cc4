// The algorithm inferences' common shape, one table over the inferences:
// the synchronous form is the asynchronous one without a resource, the
// asynchronous protocol (exactly one completion, a refused submission
// releasing its record), the run's result as each family maps it, the
// validation lines in their order, and nothing left behind on any path.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "algo_inner.h"
#include "algo_test_util.h"
#include "kz_test.h"

namespace {

using at::Bytes;
using at::Frames;
using at::Model;
using at::T;

// Frames every task of the table takes from: four 16-byte inputs, two
// 8-byte outputs.
struct Set {
    Frames in{{16, 16, 16, 16}, 3};
    Frames out{{8, 8}, 0};
};

struct Algo {
    const char *name;
    Model model;
    // Runs the algorithm's task over a handle and the set; sync uses the
    // synchronous form.
    std::function<KZ_S32(void *h, Set &s, bool sync, KZ_AI_KIT_ASYNC_RESOURCE *res, void **task)> run;
    // What a failed run of the runtime's `code` gives the caller.
    std::function<KZ_S32(KZ_S32 code)> mapped;
    // The frames the run binds, in input order, and the outputs.
    std::function<std::vector<Bytes>(Set &s)> bound;
    bool async = true;   // has an asynchronous form
    uint32_t batch = 1;  // the IO set's batch
    bool setting = true; // the IO set has a run setting
};

KZ_AI_KIT_HDRNR_Params hdrnrParams() {
    KZ_AI_KIT_HDRNR_Params p;
    std::memset(&p, 0, sizeof p);
    p.eHdrMode = 2;
    p.nRawBits = 12;
    p.fExposureRatio[0] = 4.0;
    for (int c = 0; c < 4; ++c)
        p.fInWbgain[c] = p.fOutWbgain[c] = 1.0;
    p.nWhiteLevel = 65535;
    return p;
}

std::vector<Algo> algos() {
    std::vector<Algo> a;
    a.push_back({"NR",
                 {KZ_AI_KIT_MODEL_TYPE_DUMMY_NR, {{"img", 16}}, {{"out", 8}}},
                 [](void *h, Set &s, bool sync, KZ_AI_KIT_ASYNC_RESOURCE *res, void **task) {
                     KZ_AI_KIT_NR_Task t{h, nullptr, nullptr, 1, s.in.data(), 0, nullptr, 1, s.out.data()};
                     return sync ? KZ_AI_KIT_NR_Inference(&t) : KZ_AI_KIT_NR_Async_Inference(&t, res, task);
                 },
                 kz_ai_kit::map_run_result,
                 [](Set &s) { return std::vector<Bytes>{s.in.bytes(0)}; }});
    a.push_back({"HDR-NR",
                 {KZ_AI_KIT_MODEL_TYPE_HDR,
                  {{"short", 16},
                   {"long", 16},
                   {"blend2d_rtv.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
                   {"blend3d_rtv.rtv_affine", 0, KZ_JOINT_RTV_AFFINE},
                   {"short_wb_affine.rtv_affine", 0, KZ_JOINT_RTV_AFFINE}},
                  {{"out", 8}}},
                 [](void *h, Set &s, bool sync, KZ_AI_KIT_ASYNC_RESOURCE *res, void **task) {
                     KZ_AI_KIT_HDRNR_Params p = hdrnrParams();
                     KZ_AI_KIT_Frame *f = s.in.data();
                     KZ_AI_KIT_HDRNR_Task t{h, &p, nullptr, 1, f + 1, 1, f, 0, nullptr, 1, f + 2, 1, s.out.data()};
                     return sync ? KZ_AI_KIT_HDRNR_Inference(&t) : KZ_AI_KIT_HDRNR_Async_Inference(&t, res, task);
                 },
                 [](KZ_S32 code) { return code; },
                 [](Set &s) {
                     return std::vector<Bytes>{s.in.bytes(0), s.in.bytes(1)};
                 }});
    a.push_back({"HAAR",
                 {KZ_AI_KIT_MODEL_TYPE_HAAR_SHRINKAGE, {{"data", 16}}, {{"out", 8}}},
                 [](void *h, Set &s, bool sync, KZ_AI_KIT_ASYNC_RESOURCE *res, void **task) {
                     KZ_AI_KIT_HAAR_Task t{h, nullptr, 1, s.in.data(), 1, s.out.data()};
                     return sync ? KZ_AI_KIT_HAAR_Inference(&t) : KZ_AI_KIT_HAAR_Async_Inference(&t, res, task);
                 },
                 kz_ai_kit::map_run_result,
                 [](Set &s) { return std::vector<Bytes>{s.in.bytes(0)}; }});
    a.push_back({"EIS",
                 {KZ_AI_KIT_MODEL_TYPE_EIS, {{"prev", 16}, {"cur", 16}}, {{"out", 8}}},
                 [](void *h, Set &s, bool sync, KZ_AI_KIT_ASYNC_RESOURCE *res, void **task) {
                     KZ_AI_KIT_EIS_Task t{h, 1, s.in.data() + 1, 1, s.in.data(), {0, 0, 0, 0}, 1, s.out.data()};
                     return sync ? KZ_AI_KIT_EIS_Inference(&t) : KZ_AI_KIT_EIS_Async_Inference(&t, res, task);
                 },
                 kz_ai_kit::map_run_result,
                 [](Set &s) {
                     return std::vector<Bytes>{s.in.bytes(0), s.in.bytes(1)};
                 },
                 true,
                 1,
                 false});
    a.push_back({"de-purple",
                 {KZ_AI_KIT_MODEL_TYPE_DEPURPLE, {{"rgb", 16}}, {{"depurple_mask", 8}}},
                 [](void *h, Set &s, bool sync, KZ_AI_KIT_ASYNC_RESOURCE *res, void **task) {
                     KZ_AI_KIT_Depurple_Task t{h, 1, s.in.data(), 1, s.out.data()};
                     return sync ? KZ_AI_KIT_Depurple_Inference(&t) : KZ_AI_KIT_Depurple_Async_Inference(&t, res, task);
                 },
                 kz_ai_kit::map_run_result,
                 [](Set &s) { return std::vector<Bytes>{s.in.bytes(0)}; },
                 true,
                 1,
                 false});
    a.push_back({"RGB-IR",
                 {KZ_AI_KIT_MODEL_TYPE_RGB_IR, {{"rgb", 16}, {"rename_ir", 16}}, {{"out", 8}}},
                 [](void *h, Set &s, bool, KZ_AI_KIT_ASYNC_RESOURCE *, void **) {
                     KZ_AI_KIT_RGB_IR_Task t{h, nullptr,         nullptr, nullptr, 1, s.in.data(),
                                             1, s.in.data() + 1, 0,       nullptr, 1, s.out.data()};
                     return KZ_AI_KIT_RGB_IR_Inference(&t);
                 },
                 kz_ai_kit::map_rgb_ir_result,
                 [](Set &s) {
                     return std::vector<Bytes>{s.in.bytes(0), s.in.bytes(1)};
                 },
                 false});
    a.push_back({"optical flow",
                 {0, {{"patch0", 16}, {"patch1", 16}}, {{"output", 8}}},
                 [](void *h, Set &s, bool, KZ_AI_KIT_ASYNC_RESOURCE *, void **) {
                     KZ_AI_KIT_OPTICAL_FLOW_Task t{h, 0, 1, s.in.data(), 1, s.in.data() + 1, 1, s.out.data()};
                     return KZ_AI_KIT_OPTICAL_FLOW_Inference(&t);
                 },
                 kz_ai_kit::map_run_result,
                 [](Set &s) {
                     return std::vector<Bytes>{s.in.bytes(0), s.in.bytes(1)};
                 },
                 false,
                 0});
    a.push_back({"SuperPoint",
                 {KZ_AI_KIT_MODEL_TYPE_SUPERPOINT, {{"input:1", 16}}, {{"88", 8}}},
                 [](void *h, Set &s, bool, KZ_AI_KIT_ASYNC_RESOURCE *, void **) {
                     KZ_AI_KIT_SUPERPOINT_Task t{h, 1, s.in.data(), 1, s.out.data()};
                     return KZ_AI_KIT_SUPERPOINT_Inference(&t);
                 },
                 kz_ai_kit::map_run_result,
                 [](Set &s) { return std::vector<Bytes>{s.in.bytes(0)}; },
                 false});
    return a;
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

class AlgoFramework : public kt::KitTest {
protected:
    void SetUp() override {
        kt::KitTest::SetUp();
        spy::reset();
    }
};

// The synchronous call is the asynchronous one with a null resource: the
// same IO set reaches a synchronous run and the task-handle pointer is not
// touched.
TEST_F(AlgoFramework, SyncIsAsyncWithoutResource) {
    for (Algo &a : algos()) {
        if (!a.async)
            continue;
        SCOPED_TRACE(a.name);
        spy::reset();
        at::FakeHandle h(a.model);
        Set s;
        void *sentinel = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234));
        jt::stdoutOf([&] {
            EXPECT_EQ(a.run(h.handle(), s, true, nullptr, nullptr), 0);
            EXPECT_EQ(a.run(h.handle(), s, false, nullptr, &sentinel), 0);
        });
        EXPECT_EQ(sentinel, reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234)));
        std::vector<spy::Run> r = spy::runs();
        ASSERT_EQ(r.size(), 2u);
        for (const spy::Run &x : r) {
            EXPECT_FALSE(x.async);
            EXPECT_EQ(x.batch, a.batch);
            EXPECT_EQ(x.setting, a.setting);
        }
        ASSERT_EQ(r[0].ins.size(), r[1].ins.size());
        for (size_t i = 0; i < r[0].ins.size(); ++i) {
            EXPECT_EQ(r[0].ins[i].phyAddr, r[1].ins[i].phyAddr) << i;
            EXPECT_EQ(r[0].ins[i].nSize, r[1].ins[i].nSize) << i;
            EXPECT_EQ(r[0].bytes[i], r[1].bytes[i]) << i;
        }
        EXPECT_TRUE(at::sameBuffer(r[0].outs[0], s.out.buffer(0)));
    }
}

// On the runtime and the stand-in: one callback per accepted run (success,
// a scripted driver failure, a held task cancelled), with the runtime's own
// result, then the task handle released.
TEST_F(AlgoFramework, AsynchronousRunCompletesOnce) {
    for (Algo &a : algos()) {
        if (!a.async)
            continue;
        KZ_AI_KIT_SemanticHandle h = semantic(at::package(a.model));
        ASSERT_NE(h, nullptr);
        struct Case {
            const char *what;
            int32_t script;
            bool cancel;
        } cases[] = {{"success", 0, false},
                     {"driver failure", static_cast<int32_t>(0x80060090u), false},
                     {"held and cancelled", 0, true}};
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(a.name) + ", " + c.what);
            Set s;
            Completions done;
            KZ_AI_KIT_ASYNC_RESOURCE res{&done, Completions::callback};
            if (c.script)
                KZ_NPU_HOST_PushTaskResult(c.script);
            if (c.cancel)
                KZ_NPU_HOST_HoldTasks(1);
            void *task = nullptr;
            std::string out = jt::stdoutOf([&] { EXPECT_EQ(a.run(h, s, false, &res, &task), 0); });
            ASSERT_NE(task, nullptr) << out;
            if (c.cancel) {
                EXPECT_EQ(KZ_AIKIT_CancelTask(h, task), 0);
                KZ_NPU_HOST_HoldTasks(0);
            }
            ASSERT_TRUE(
                kztest::waitUntil([&] { return !done.get().empty() && KZ_NPU_HOST_PendingTasks() == 0; }, 60000));
            EXPECT_EQ(KZ_AIKIT_DestroyTaskHandle(h, task), 0);
            std::vector<KZ_S32> got = done.get();
            ASSERT_EQ(got.size(), 1u) << "exactly once";
            if (c.script || c.cancel) {
                EXPECT_NE(got[0], 0);
            } else {
                EXPECT_EQ(got[0], 0);
                EXPECT_EQ(s.out.bytes(0), jt::npuOutput(0, 0, a.bound(s), 8));
            }
        }
        KZ_AI_KIT_Destroy_Semantic_Handle(h);
    }
}

// A submission the runtime refuses: the mapped failure, no callback, the
// completion record released (the sanitizers' leak check sees it).
TEST_F(AlgoFramework, RefusedSubmissionReleasesItsRecord) {
    for (Algo &a : algos()) {
        if (!a.async)
            continue;
        SCOPED_TRACE(a.name);
        at::FakeHandle h(a.model);
        Set s;
        Completions never;
        KZ_AI_KIT_ASYNC_RESOURCE res{&never, Completions::callback};
        void *task = nullptr;
        spy::script(KZ_ERR_NPU_JOINT_INVALID_PARAM);
        jt::stdoutOf(
            [&] { EXPECT_EQ(a.run(h.handle(), s, false, &res, &task), a.mapped(KZ_ERR_NPU_JOINT_INVALID_PARAM)); });
        EXPECT_TRUE(never.get().empty());
        EXPECT_EQ(task, nullptr);
        std::vector<spy::Run> r = spy::runs();
        ASSERT_FALSE(r.empty());
        EXPECT_TRUE(r.back().async);
        EXPECT_TRUE(r.back().taskOut);
    }
}

// The runtime's result as each family maps it, from the runtime itself (a
// driver failure) and from scripted codes.
TEST_F(AlgoFramework, RunResultMapping) {
    const KZ_S32 codes[] = {0, KZ_ERR_NPU_JOINT_RUN_FAILED, KZ_ERR_NPU_JOINT_INVALID_PARAM,
                            KZ_ERR_NPU_JOINT_MODEL_INVALID, -1};
    for (Algo &a : algos()) {
        at::FakeHandle h(a.model);
        for (KZ_S32 code : codes) {
            SCOPED_TRACE(std::string(a.name) + " " + std::to_string(code));
            Set s;
            spy::script(code);
            jt::stdoutOf([&] { EXPECT_EQ(a.run(h.handle(), s, true, nullptr, nullptr), a.mapped(code)); });
        }
        // On the runtime: a run writes the stand-in's function of the bound
        // frames; a driver failure is the runtime's run error, mapped.
        KZ_AI_KIT_SemanticHandle real = semantic(at::package(a.model));
        Set s;
        std::string out = jt::stdoutOf([&] { EXPECT_EQ(a.run(real, s, true, nullptr, nullptr), 0); });
        EXPECT_EQ(s.out.bytes(0), jt::npuOutput(0, 0, a.bound(s), 8)) << a.name << out;
        KZ_NPU_HOST_PushTaskResult(static_cast<int32_t>(0x80060090u));
        out = jt::stdoutOf(
            [&] { EXPECT_EQ(a.run(real, s, true, nullptr, nullptr), a.mapped(KZ_ERR_NPU_JOINT_RUN_FAILED)); });
        KZ_AI_KIT_Destroy_Semantic_Handle(real);
    }
}

// The validation lines in their order (NR's shown), each before anything is
// looked at: an output-count mismatch comes before an input that would
// fail, and a generic handle counts as none.
TEST_F(AlgoFramework, ValidationLinesInOrder) {
    Model bad{KZ_AI_KIT_MODEL_TYPE_DUMMY_NR, {{"unknown", 16}}, {{"out", 8}}};
    at::FakeHandle h(bad);
    at::FakeHandle generic(bad);
    generic.rec.kind = kz_ai_kit::KIND_GENERIC;
    at::FakeHandle noInfo(bad);
    noInfo.rec.io_info = nullptr;
    at::FakeHandle empty(Model{KZ_AI_KIT_MODEL_TYPE_DUMMY_NR, {}, {{"out", 8}}});
    Set s;
    KZ_AI_KIT_Frame *out = s.out.data();
    struct Case {
        const char *line;
        KZ_AI_KIT_NR_Task task;
        bool null = false;
    } cases[] = {
        {"NR task is NULL", {}, true},
        {"Invalid semantic handle of NR task", {nullptr, nullptr, nullptr, 1, s.in.data(), 0, nullptr, 1, out}},
        {"Invalid semantic handle of NR task",
         {generic.handle(), nullptr, nullptr, 1, s.in.data(), 0, nullptr, 1, out}},
        {"Invalid io info of NR task", {noInfo.handle(), nullptr, nullptr, 1, s.in.data(), 0, nullptr, 1, out}},
        {"Invalid NR io input size 0, output size 1",
         {empty.handle(), nullptr, nullptr, 1, s.in.data(), 0, nullptr, 1, out}},
        {"Invalid pOutput of NR task", {h.handle(), nullptr, nullptr, 1, s.in.data(), 0, nullptr, 1, nullptr}},
        {"Output number mismatch error current 2, expected 1",
         {h.handle(), nullptr, nullptr, 1, s.in.data(), 0, nullptr, 2, out}},
        {"Unsupported input tensor name unknown, rtv type 0",
         {h.handle(), nullptr, nullptr, 1, s.in.data(), 0, nullptr, 1, out}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string got = jt::stdoutOf(
            [&] { EXPECT_EQ(KZ_AI_KIT_NR_Inference(c.null ? nullptr : &c.task), KZ_AI_KIT_ERR_INVALID_PARAM); });
        EXPECT_TRUE(at::hasError(got, "KZ_AI_KIT_NR_Async_Inference", c.line)) << got;
        EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << "one line: " << got;
    }
    EXPECT_TRUE(spy::runs().empty()) << "nothing ran";
}

// An input without extra meta: a parameter-error report from the
// inferences that require one, HDR-NR's packing refuses without a line;
// nothing runs. EIS and de-purple require none.
TEST_F(AlgoFramework, InputWithoutExtraMeta) {
    const std::map<std::string, std::pair<std::string, std::string>> reports = {
        {"NR", {"nr", "input"}},
        {"HAAR", {"haar", "inputs"}},
        {"RGB-IR", {"rgb_ir", "inputs"}},
        {"optical flow", {"optical_flow", "optical_flow"}},
        {"SuperPoint", {"superpoint", "superpoint"}}};
    for (Algo &a : algos()) {
        SCOPED_TRACE(a.name);
        spy::reset();
        Model m = a.model;
        m.inputs.back().rtv = -1;
        at::FakeHandle h(m);
        Set s;
        KZ_S32 rc = 0;
        std::string out = jt::stdoutOf([&] { rc = a.run(h.handle(), s, true, nullptr, nullptr); });
        std::string name = a.name;
        if (name == "EIS" || name == "de-purple") {
            EXPECT_EQ(rc, 0) << out;
            continue;
        }
        EXPECT_EQ(rc, KZ_AI_KIT_ERR_INVALID_PARAM);
        auto it = reports.find(name);
        if (it != reports.end()) {
            EXPECT_TRUE(kt::matches(out, "^" + kt::reportPattern(it->second.first, it->second.second) + "$")) << out;
        } else {
            EXPECT_EQ(out, "");
        }
        EXPECT_TRUE(spy::runs().empty());
    }
}

} // namespace
