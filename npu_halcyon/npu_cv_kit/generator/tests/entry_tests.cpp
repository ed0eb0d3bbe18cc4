// The entry of the vision path, the machine-code assembly and its files, the
// debug tree and the failure reports.
#include <set>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "npu_backend/patch_tables.h"

#include "mcode_decoder.h"
#include "mini_planner.h"
#include "npu_backend/cmodel_log.h"
#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/assembler_export.h"
#include "npu_mcodegen/debug_output.h"
#include "npu_mcodegen/npu_cv_interface.h"
#include "npu_mcodegen/sim_par.h"
#include "mcodegen_test_util.h"

namespace {

// md5sum prints the digest, two spaces, a dash for standard input and a newline; run() returns
// that output unchanged, so the expected text carries the tail as well.
const char *const kCscMd5 = "8cc4dfef6bd8b76707ce2dc259813db4  -\n";

bool is_dir(const std::string &p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Hashes through a file fed to md5sum by redirection, which keeps the file's path out of the
// result. Each call empties the same "md5" folder first.
std::string md5(const std::vector<uint8_t> &bytes)
{
    const std::string d = mgt::scratch("md5");
    FILE *f = std::fopen((d + "/b").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return mgt::run("md5sum < " + d + "/b");
}

// The layout record against the code: used units only, back to back in
// unit order, sizes adding up to the code's length.
void expect_layout(const Tarnwick::model_mcode_param_t &p, const std::vector<uint8_t> &code, const std::set<int> &used)
{
    // Offsets and sizes count 8-byte entries, not bytes. With units 3 and 4 used and sizes 5 and
    // 7, the offsets must be 0 and 5, the running sum ends at 12 and total_size must be 96.
    uint32_t offset = 0;
    for (int i = 0; i < Tarnwick::EU_INFO_NUM; ++i) {
        const Tarnwick::eu_info_t &e = p.eu_info[i];
        SCOPED_TRACE(i);
        if (!used.count(i)) {
            // One sum covers five fields: a unit without commands must leave its record cleared,
            // and it adds nothing to the running offset.
            EXPECT_EQ(e.en + e.id + e.offset + e.real_size + e.tail, 0u);
            continue;
        }
        EXPECT_EQ(e.en, 1);
        EXPECT_EQ(e.id, i);
        EXPECT_EQ(e.offset, offset);
        EXPECT_GT(e.real_size, 0u);
        offset += e.real_size;
    }
    EXPECT_EQ(p.total_size, offset * 8u);
    EXPECT_EQ(code.size(), p.total_size);
    EXPECT_EQ(p.wait_dog_en, 1);
    EXPECT_EQ(p.jump_en, 0);
}

TEST(Entry, ColourConversionMatchesTheBackEndsPlannerAndIsCached)
{
    void *ctx = nullptr;
    auto model = mgt::csc_model();
    // Both counters are static and outlive a single test, so the checks below compare against
    // these starting values instead of fixed numbers.
    const uint64_t made = SimPar::created_count(), compiled = SimPar::compile_count();
    auto r = generate_mcode_for_npu_cv(&ctx, model, false);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SimPar::created_count(), made + 1);
    expect_layout(r.second, r.first, {4});
    EXPECT_EQ(r.second.irq_sync, 1) << "the last unit's list ends in the interrupt";
    EXPECT_TRUE(r.second.mcode_name.empty());
    // The digest pins the code to a known result, while the comparison with the planner below pins
    // it to a second implementation. A change made to both implementations alike would pass the
    // second check but not this one.
    EXPECT_EQ(md5(r.first), kCscMd5);
    // The planner gets a model of its own, so nothing the first compilation did to its model can
    // reach the reference.
    const mini_planner::result_t ref = mini_planner::compile(mgt::csc_model()->cmds());
    EXPECT_EQ(r.first, ref.mcode);
    EXPECT_EQ(r.second.file_param.last_eu_job_id, ref.mcode_param.file_param.last_eu_job_id);
    const auto entries = mcdec::decode(r.first.data(), r.first.size());
    // Every entry takes 8 bytes, so this holds only if the decoder consumed the whole buffer with
    // no bytes left over.
    EXPECT_EQ(entries.size() * 8u, r.first.size());

    // A second compilation through the same context: no new SimPar, no new
    // unit group, the same code; its own dump flag is ignored.
    SimPar *sp = static_cast<mcode_context *>(ctx)->sim_par.get();
    // Both pointers are borrowed from the context and stay usable only until destroy_mcode_context
    // below. Comparing them after later calls shows that the objects were kept and not rebuilt.
    const npu_eu_group *group = sp->m_eu_group.get();
    auto again = mgt::csc_model();
    auto r2 = generate_mcode_for_npu_cv(&ctx, again, true);
    EXPECT_EQ(SimPar::created_count(), made + 1);
    // The baseline was taken before the first call, so two compilations give a difference of 2
    // while the count of created objects has risen by only 1.
    EXPECT_EQ(SimPar::compile_count(), compiled + 2);
    EXPECT_EQ(static_cast<mcode_context *>(ctx)->sim_par.get(), sp);
    EXPECT_EQ(sp->m_eu_group.get(), group);
    EXPECT_EQ(sp->m_dump, 0);
    EXPECT_EQ(r2.first, r.first);

    // Units 3 and 4 with an output layer in pre-allocated OCM: no interrupt.
    auto post = mgt::model(mgt::st(1, 3) + mgt::st(2, 4) + mgt::st(3, 4));
    post->set_io_meta(mgt::io_meta_from_json(
        R"({"layer_metas": [{"name": "o", "io_type": "OUTPUT", "prealloc_ocm": {"start_addr": 16, "end_addr": 32}}]})"));
    auto r3 = generate_mcode_for_npu_cv(&ctx, post, false);
    expect_layout(r3.second, r3.first, {3, 4});
    EXPECT_EQ(r3.second.irq_sync, 0);
    EXPECT_EQ(r3.second.file_param.cv_post_process, 1);
    EXPECT_EQ(r3.second.file_param.last_eu_id, 4);

    // A failed compilation keeps the context for the next one.
    auto bad = mgt::model("cmds { id: 1 eu_idx: 2 warp { } }");
    // The capture keeps the text printed for this expected failure out of the test's own output;
    // its content is not checked here.
    testing::internal::CaptureStdout();
    EXPECT_THROW(generate_mcode_for_npu_cv(&ctx, bad, false), npu_instructor::AssertionError);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(static_cast<mcode_context *>(ctx)->sim_par.get(), sp);
    // Compiling the earlier model again must give the first result byte for byte, which shows that
    // neither the post-process run nor the failed one left anything behind in the shared SimPar.
    EXPECT_EQ(generate_mcode_for_npu_cv(&ctx, again, false).first, r.first);

    destroy_mcode_context(ctx);
    // A null context must be accepted, so a caller may destroy a slot that was never filled.
    destroy_mcode_context(nullptr);

    // An empty slot forces the construction path; the context used above already holds a SimPar
    // and would not take it.
    void *fresh = nullptr;
    auto io = mgt::model("io_meta: \"not a flatbuffer\"");
    EXPECT_THROW(generate_mcode_for_npu_cv(&fresh, io, false), npu_instructor::InvalidParamsError);
    EXPECT_EQ(fresh, nullptr) << "a failed construction leaves the slot empty";
}

TEST(Entry, AssemblyFilesWithADumpDirectory)
{
    // This SimPar is run directly, without the entry function, and its m_mcode serves as the
    // reference for what assemble_mcode produces from the same configuration lists.
    SimPar sp(mgt::csc_model(), false);
    sp.run_serial();
    // A directory whose net.mcode path is longer than 255 characters.
    std::string dir = mgt::scratch("dump");
    // Starting from "./dump" (6 characters), 120 rounds of "/d" reach 246, and "/net.mcode" adds
    // 10 to make 256. Short components keep each folder name small while the whole path grows.
    while (dir.size() < 246)
        dir += "/d";
    // Trims an overshoot should the starting length be odd; with "./dump" the loop stops at
    // exactly 246 and nothing is cut.
    dir.resize(246);
    // scratch() made only the first level, so the nested folders need mkdir -p. The echo proves
    // success, because run() does not report an exit status.
    ASSERT_EQ(mgt::run("mkdir -p " + dir + " && echo ok"), "ok\n");
    ASSERT_EQ((dir + "/net.mcode").size(), 256u);
    std::vector<uint8_t> code;
    Tarnwick::model_mcode_param_t p;
    assemble_mcode(p, code, sp.m_model_file_param, dir.c_str(), sp.m_dma_cfgs, sp.m_conv_cfgs, sp.m_wb_cfgs);
    EXPECT_EQ(code, sp.m_mcode);
    EXPECT_EQ(p.mcode_name, "net.mcode");
    const std::string file = mgt::slurp(dir + "/net.mcode");
    EXPECT_EQ(file.size(), p.total_size);
    EXPECT_EQ(file, std::string(code.begin(), code.end()));
    // The JSON's eu_info is expected to hold just the used unit 4, whereas the record in memory
    // has a slot for each of the EU_INFO_NUM units.
    EXPECT_EQ(mgt::run("jq -c '[.mcode_param.total_size, .mcode_param.mcode_name, [.mcode_param.eu_info[] | .id]]' " +
                       dir + "/net.json"),
              "[" + std::to_string(p.total_size) + ",\"net.mcode\",[4]]\n");
#if !KZ_TEST_EMULATED
    // The back end's developer tool: its own planner writes the same code for
    // the fixture, and its decoder lists every entry of ours.
    const std::string tool = KZ_NPU_BACKEND_TOOL;
    const std::string ref = mgt::scratch("tool");
    mgt::run(tool + " emit " + KZ_NPU_BACKEND_SOURCE + "/tests/fixtures/csc_uyvy_nv12.txt --dump " + ref);
    EXPECT_EQ(mgt::run("md5sum < " + ref + "/net.mcode"), mgt::run("md5sum < " + dir + "/net.mcode"));
    // The decoder is expected to print one line per entry, so the line count must equal the byte
    // size divided by 8.
    EXPECT_EQ(mgt::run(tool + " decode " + dir + "/net.mcode | wc -l"), std::to_string(p.total_size / 8) + "\n");
#endif

    testing::internal::CaptureStdout();
    // Stays empty if nothing is thrown, and the search for the message at the end of this step
    // then fails. An exception of another type is not caught here and fails the test by itself.
    std::string what;
    try {
        assemble_mcode(p, code, sp.m_model_file_param, "./no/such/dir", sp.m_dma_cfgs, sp.m_conv_cfgs, sp.m_wb_cfgs);
    } catch (const npu_instructor::InvalidParamsError &e) {
        what = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Error]assembler_generate_mcode:  Open file ./no/such/dir/net.mcode failed\n\r\n");
    EXPECT_NE(what.find("Open file ./no/such/dir/net.mcode failed"), std::string::npos);

    // Counts beyond the lists handed over are refused before any emission.
    Tarnwick::model_file_param_t fp = sp.m_model_file_param;
    // Works on a copy, so the count goes one past the DMA list while sp keeps its own matching
    // numbers.
    fp.dma_cfg_num += 1;
    EXPECT_THROW(assemble_mcode(p, code, fp, nullptr, sp.m_dma_cfgs, sp.m_conv_cfgs, sp.m_wb_cfgs),
                 npu_instructor::InvalidParamsError);
}

TEST(Errors, AssertionStopAndFileFailuresThrowAfterTheirLines)
{
    testing::internal::CaptureStderr();
    std::string what;
    try {
        std::shared_ptr<npu_instructor::VortexModel> m = mgt::model("");
        generate_mcode_for_npu_cv(nullptr, m, false);
    } catch (const npu_instructor::AssertionError &e) {
        what = e.what();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The source line number is masked so that edits to the tested file do not break the check.
    // The standard error check below stops at "at line " for the same reason.
    EXPECT_NE(mgt::mask_lines(what).find("[npu_cv_interface:# generate_mcode_for_npu_cv]"), std::string::npos) << what;
    // The literal reads as the escape "\33[31m", which switches a terminal to red, followed
    // directly by "assert".
    EXPECT_NE(err.find("\33[31massert(context != nullptr) error in npu_cv_interface  generate_mcode_for_npu_cv() at line "),
              std::string::npos)
        << err;
    // The relative path resolves inside the scratch working directory. The read happens before
    // that environment closes the log, so the line must already have reached the file.
    EXPECT_NE(mgt::slurp("cmodel_log.txt").find("assert(context != nullptr)"), std::string::npos);

    testing::internal::CaptureStdout();
    EXPECT_THROW(store_bin_file("./no/such/dir/x.bin", nullptr, 0), npu_instructor::AssertionError);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" [E]store_bin_file: open ./no/such/dir/x.bin file faild\n"), std::string::npos) << out;
}

TEST(DebugTree, DirectoriesAndJsonFiles)
{
    std::vector<uint8_t> ddr(1 << 16);
    // Multiplying by 7 runs through all 256 byte values before repeating, so a dump from a
    // slightly wrong address gives different bytes.
    for (size_t i = 0; i < ddr.size(); ++i)
        ddr[i] = static_cast<uint8_t>(i * 7);
    // The ranges fit the data: "w" spans 256 to 272, the 16 bytes of its params_bin. The store and
    // the sync on unit 8 give two DMA configurations, and the sync also gives the patch-table
    // entry.
    const std::string text = "base_addrs { inputs { name: \"in\" start_addr: 0 end_addr: 64 } outputs { name: \"out\" "
                             "start_addr: 4096 end_addr: 4160 } params { name: \"w\" start_addr: 256 end_addr: 272 } } "
                             "params_bins { params_bin: \"0123456789abcdef\" } debug_feat_bins { inputs { name: \"in\" "
                             "data_bin: \"xyz\" } } " +
                             mgt::st(1, 4) + mgt::sync(2, 4, {{8, 0}});
    const struct {
        bool dump, in_memory;
        std::vector<const char *> dirs, absent;
    } trees[] = {
        {false, false, {"input", "output", "dot_neu", "runtime_var"}, {"config_t", "params", "extra", "mcode"}},
        {true, true, {"input", "output", "config_t", "params", "extra", "dot_neu", "mcode", "runtime_var"}, {}},
    };
    for (const auto &t : trees) {
        const std::string dir = "./tree";
        // Both cases use the same path, so folders left by the first could otherwise satisfy the
        // existence checks of the second.
        mgt::run("rm -rf " + dir);
        SimPar sp(ddr.data(), ddr.size(), nullptr, 0, mgt::model(text)->SerializeAsString(), dir, false, false, false,
                  t.in_memory, t.dump, 1, 0);
        for (const char *d : t.dirs)
            EXPECT_TRUE(is_dir(dir + "/" + d)) << d;
        for (const char *d : t.absent)
            EXPECT_FALSE(is_dir(dir + "/" + d)) << d;
        if (!t.dump)
            continue;
        EXPECT_EQ(sp.m_eu_group->dump_dir, dir + "/config_t");
        EXPECT_TRUE(sp.m_eu_group->dump_cfgs);
        sp.run_serial();
        sp.repack_io_meta(); // the address plan of the output step does this
        sp.dump_inputs();
        sp.dump_outputs();
        sp.write_const_param_json();
        sp.write_patch_table_json();
        sp.write_dot_neu_file();
        // The input file comes from debug_feat_bins: it holds 3 bytes although the address range
        // spans 64, and DDR starts with 0, 7, 14.
        EXPECT_EQ(mgt::slurp(dir + "/input/in.bin"), "xyz");
        EXPECT_EQ(mgt::slurp(dir + "/params/w.bin"), "0123456789abcdef");
        EXPECT_EQ(mgt::slurp(dir + "/output/out.bin"), std::string(ddr.begin() + 4096, ddr.begin() + 4160));
        EXPECT_EQ(mgt::slurp(dir + "/dot_neu/net.mcode"), std::string(sp.m_mcode.begin(), sp.m_mcode.end()));
        // The input's start address 0 appears as 1073741824, which is 0x40000000. The last action
        // is job 2 because the store has id 1 and jobs are numbered id + 1; the sync after it only
        // waits.
        EXPECT_EQ(mgt::run("jq -c '[.IFTR_NUM, .IFTR, .PARAMS_NUM, .DMA_CFG_NUM, .HAVE_RUNTIME_VAR, .LAST_ACTION, "
                           "has(\"RINGBUFFERS\")]' " + dir + "/config_t/const_param.json"),
                  "[1,[{\"addr\":1073741824,\"name\":\"in.bin\",\"size\":64}],1,2,true,{\"last_action_euid\":4,"
                  "\"last_action_jobid\":2,\"last_action_taskid\":0},false]\n");
        // jq normalises white space, so the four-space indentation has to be checked on the raw
        // bytes: a brace, a newline and four spaces.
        EXPECT_EQ(mgt::run("head -c 6 " + dir + "/config_t/const_param.json"), "{\n    ");
        // cfg_idx 1 is the wait made from the sync; index 0 is the store before it. The header
        // checked next numbers its jobs the same way.
        EXPECT_EQ(mgt::run("jq -c . " + dir + "/runtime_var/instructor_patch_table.json"),
                  "{\"wait_ife_done\":[{\"idx_param\":[{\"cfg_idx\":1,\"eu_idx\":4}],\"name\":\"ife_wait\"}]}\n");
        // The test-bench header of the two DMA jobs, and the files read back.
        const std::string vcs = mgt::slurp(dir + "/config_t/vcs-npu-dma.h");
        EXPECT_NE(vcs.find("hw_npu_cfg[0].eu_id = 0x4;\n"), std::string::npos);
        EXPECT_NE(vcs.find("hw_npu_cfg[1].wait_job_cfg.wait_en = 0x1;\n"), std::string::npos);
        Tarnwick::model_mcode_param_t plan;
        Tarnwick::load_addr_plan(dir + "/config_t/const_param.json", plan);
        EXPECT_EQ(plan.file_param.iftr_num, 1u);
        EXPECT_EQ(plan.file_param.dma_cfg_num, 2u);
        EXPECT_EQ(plan.file_param.last_eu_job_id, 2u);
        // Starts zeroed, so any flag found set afterwards can only come from the loader.
        Tarnwick::patch_table_t patch{};
        Tarnwick::load_instructor_patch_table(dir + "/runtime_var/instructor_patch_table.json", patch);
        for (uint8_t present : patch.present)
            EXPECT_EQ(present, 0) << "the wait keys are not read";
    }
    // No patches: no patch-table file.
    SimPar plain(ddr.data(), ddr.size(), nullptr, 0, mgt::model(mgt::st(1, 4))->SerializeAsString(), "./plain", false,
                 false, false, true, false, 1, 0);
    plain.run_serial();
    plain.write_patch_table_json();
    EXPECT_TRUE(is_dir("./plain/runtime_var"));
    // slurp() returns an empty string for a file it cannot open, which is how the absence shows;
    // the folder itself is still made.
    EXPECT_TRUE(mgt::slurp("./plain/runtime_var/instructor_patch_table.json").empty());
}

} // namespace
