// The generator's services: message forms, string_format, the C-model log
// file and its fatal report, log lines, addresses and the unit defaults.
#include "backend_test_util.h"

#include "npu_backend/cmodel_log.h"
#include "npu_backend/details_addr.h"
#include "npu_backend/lowbit_utils.h"
#include "npu_backend/npu_base.h"
#include "npu_backend/npu_errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <regex>
#include <unistd.h>

namespace ni = npu_instructor;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Returns the text of an exception of type E. One of an unrelated type is not caught and fails the
// test, so the template argument also checks the kind.
template <typename E> std::string textOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const E &e) {
        return e.what();
    }
    // A marker that equals none of the expected texts, so a call that does not throw fails the
    // comparison.
    return "(no exception)";
}

} // namespace

TEST(Messages, FormsCarryModuleLineFunctionAndSixtyFourBitValues)
{
    // Every message opens with this header: module, line and function in brackets, then a line
    // break and a tab.
    EXPECT_EQ(npu_location_header("npu_dma", 267, "load"), "[npu_dma:267 load]\n\t");
    EXPECT_EQ(textOf<ni::AssertionError>([] { throw_assertion("npu_dma", 267, "load", "0"); }),
              "[npu_dma:267 load]\n\tassert(0) error in npu_dma  load() at line 267 \n");
    // Values beyond 32 bits print whole on both targets.
    EXPECT_EQ(textOf<ni::AssertionError>([] {
                  // 0x123456789 is 4886718345 and would shrink to its low 32 bits if passed as an
                  // int; -5000000000 does not fit 32 bits either.
                  throw_assertion_op("npu_teng_lib", 1344, "load_condition_skip", "cfg.skip_cfg.skip_addr % 32", "==",
                                     "0", INT64_C(0x123456789), INT64_C(-5000000000));
              }),
              "[npu_teng_lib:1344 load_condition_skip]\n\tassert(cfg.skip_cfg.skip_addr % 32 == 0 ) error in "
              "npu_teng_lib  load_condition_skip() at line 1344 \n  cfg.skip_cfg.skip_addr % 32 = 4886718345, 0 = "
              "-5000000000");
    EXPECT_EQ(textOf<ni::InvalidParamsError>([] {
                  // PRIu64 supplies the right conversion for uint64_t, whose underlying type
                  // differs between targets. Cut to 32 bits, 0x100000008 would print as 8.
                  throw_invalid_params("npu_teng_lib", 248, "load_rdma",
                                       "[uv_from_addr] must be 16B alignment, now [uv_from_addr] is %" PRIu64,
                                       UINT64_C(0x100000008));
              }),
              "[npu_teng_lib:248 load_rdma]\n\t[uv_from_addr] must be 16B alignment, now [uv_from_addr] is 4294967304");
    // The whole family is caught as its base and as a runtime error.
    EXPECT_THROW(throw_assertion("m", 1, "f", "c"), ni::QuillonException);
    EXPECT_THROW(throw_invalid_params("m", 1, "f", "x"), std::runtime_error);
    EXPECT_THROW(throw ni::FinalCheckError("x"), ni::QuillonException);
}

TEST(Messages, StringFormatEmptyAndLong)
{
    EXPECT_EQ(string_format("%s", ""), "");
    EXPECT_EQ(string_format("%d-%s", 7, "x"), "7-x");
    // Far longer than a typical fixed buffer, so the result has to be sized from the formatted
    // length.
    const std::string big(100000, 'q');
    const std::string out = string_format("<%s|%d>", big.c_str(), 12);
    // The five extra characters are "<", "|", "1", "2" and ">".
    EXPECT_EQ(out.size(), big.size() + 5);
    EXPECT_EQ(out, "<" + big + "|12>");
}

// A line is five characters of colour, eight of time and then the text from position 13 on, which
// is how the checks below cut it up. Class D yields an empty string at this level and prints
// nothing.
TEST(CModelLog, LinesOfEachClassAtLevelFour)
{
    struct Row {
        cmodel_log_class cls;
        const char *head;
    } rows[] = {{CMODEL_LOG_F, "\33[31m"}, {CMODEL_LOG_E, "\33[31m"}, {CMODEL_LOG_I, "\33[34m"}};
    const std::regex stamp(R"(\d\d:\d\d:\d\d)");
    // The letters stand in the order of the rows, so one index serves both.
    const char letters[] = "FEI";
    for (size_t i = 0; i < 3; ++i) {
        const std::string line = cmodel_log_text(rows[i].cls, "load", "text 5");
        ASSERT_GT(line.size(), 8u);
        EXPECT_EQ(line.substr(0, 5), rows[i].head);
        EXPECT_TRUE(std::regex_match(line.substr(5, 8), stamp)) << line;
        EXPECT_EQ(line.substr(13), std::string(" [") + letters[i] + "]load: text 5\33[0m\r\n");
    }
    EXPECT_EQ(cmodel_log_text(CMODEL_LOG_D, "load", "hidden"), "");

    testing::internal::CaptureStdout();
    cmodel_log_line(CMODEL_LOG_I, "run", "n=%d", 3);
    cmodel_log_line(CMODEL_LOG_D, "run", "n=%d", 4);
    const std::string out = testing::internal::GetCapturedStdout();
    // The time in front varies, so the line is searched for and not compared whole.
    EXPECT_NE(out.find("[I]run: n=3\33[0m\r\n"), std::string::npos);
    EXPECT_EQ(out.find("n=4"), std::string::npos);
}

// A failed open must not be remembered: the log file is opened relative to the working directory,
// so it can succeed after a change of directory.
TEST(CModelLog, OpenIsRetriedAfterAFailure)
{
    // Drops a handle left by earlier tests; otherwise the open below would return it and not fail.
    close_cmodel_log_file();
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    char tmpl[] = "/tmp/npu_backend_gone_XXXXXX";
    // mkdtemp writes the chosen name into its argument, hence the writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    ASSERT_EQ(rmdir(tmpl), 0); // the working directory is gone under the test
    EXPECT_EQ(get_cmodel_log_file(), nullptr);
    // A report goes on with its standard-error copy alone.
    CaptureStderr();
    cmodel_report("only on stderr\n");
    EXPECT_EQ(GetCapturedStderr(), "only on stderr\n");
    // Goes back to the directory saved above, where the file can be created and later tests expect
    // to run.
    ASSERT_EQ(chdir(here), 0);
    FILE *f = get_cmodel_log_file();
    ASSERT_NE(f, nullptr);
    // Once open, the same handle is returned again.
    EXPECT_EQ(get_cmodel_log_file(), f);
}

TEST(CModelLog, FatalReportHasTwoCopiesAndAnException)
{
    // The log may already hold reports from other tests, so its text is taken first and the new
    // report is expected right after it.
    const std::string before = nbt::logText();
    CaptureStderr();
    std::string what;
    try {
        // Writes the report to both places before it throws, so the message is kept even if a
        // caller swallows the exception.
        cmodel_fatal("d.size() * 8 % bits == 0", "utils/lowbit_utils", "simple_data_decode", 42);
    } catch (const ni::AssertionError &e) {
        what = e.what();
    }
    // The report has its colour codes and an extra line break after the reset; the exception
    // carries the plain text behind the module header.
    const std::string red = "\33[31massert(d.size() * 8 % bits == 0) error in utils/lowbit_utils  "
                            "simple_data_decode() at line 42 \n\33[m\n";
    EXPECT_EQ(GetCapturedStderr(), red);
    EXPECT_EQ(nbt::logText(), before + red);
    EXPECT_EQ(what, "[utils/lowbit_utils:42 simple_data_decode]\n\tassert(d.size() * 8 % bits == 0) error in "
                    "utils/lowbit_utils  simple_data_decode() at line 42 \n");
}

TEST(Addresses, NewFormOldFormAndNone)
{
    ni::Detail d;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the older form, as old models carry it
    d.add___deprecated__addr(-16);
    d.add___deprecated__addr(0x100);
#pragma GCC diagnostic pop
    // Old entries are signed and are sign-extended to 64 bits, so -16 becomes 0xFFFFFFFFFFFFFFF0.
    EXPECT_EQ(get_addr_from_details(d), (std::vector<uint64_t>{0xFFFFFFFFFFFFFFF0ull, 0x100}));
    d.add_addr(0x140000000ull); // the new form wins when present
    // One new entry hides the old ones completely; the two lists are not joined.
    EXPECT_EQ(get_addr_from_details(d), (std::vector<uint64_t>{0x140000000ull}));

    // With neither form present the call ends in a fatal report, which writes to standard error
    // before the exception.
    CaptureStderr();
    EXPECT_EQ(textOf<ni::AssertionError>([] { get_addr_from_details(ni::Detail()); }),
              "[details_addr_helper:16 get_addr_from_details]\n\tassert(0) error in details_addr_helper  "
              "get_addr_from_details() at line 16 \n");
    EXPECT_EQ(GetCapturedStderr(),
              "\33[31massert(0) error in details_addr_helper  get_addr_from_details() at line 16 \n\33[m\n");
}

namespace {
// Supplies the members the base leaves to its units and nothing more, so toBinary, toFile and
// toString run as the base defines them.
class Bare : public npu_base {
public:
    using npu_base::npu_base;
    void load(const ni::Cmd &) override {}
    void *getCfg() override { return nullptr; }
    void setCfg(const void *) override {}
    void checkCfg() override {}
};
} // namespace

TEST(UnitModel, MembersAndDefaultNotices)
{
    Bare b("wb", 2);
    EXPECT_EQ(b.flag, 1);
    EXPECT_EQ(b.name, "wb");
    EXPECT_EQ(b.eu_idx, 2);
    CaptureStderr();
    EXPECT_TRUE(b.toBinary().empty());
    b.toFile(stdout, "p");
    EXPECT_EQ(b.toString("pre "), "");
    // The default methods report on standard error and return empty results without throwing. The
    // prefix given to toString appears in its notice, while the "p" given to toFile does not.
    EXPECT_EQ(GetCapturedStderr(), "toBinary() for npu_wb is not implemented\n"
                                   "toFile() for npu_wb is not implemented\n"
                                   "pre toString() for npu_wb is not implemented\n");

    // The DMA models copy and hand out one whole record.
    npu_teng t("teng", EU_TENG);
    npu_dma d("dma", 4);
    EXPECT_EQ(t.flag, 1);
    t.load(nbt::parseCmd("id: 6 sync { sync_eus { sync_id: 2 eu_idx: 0 } }"));
    // The record travels as an untyped pointer, so both models have to use the same configuration
    // type.
    d.setCfg(t.getCfg());
    EXPECT_EQ(std::memcmp(d.getCfg(), &t.cfg, sizeof t.cfg), 0);
    // The unit number comes along with the copied record: d was built with 4 and now holds 3.
    EXPECT_EQ(d.cfg.eu_id, 3u);
    d.checkCfg(); // the checker comes later; nothing happens
}
