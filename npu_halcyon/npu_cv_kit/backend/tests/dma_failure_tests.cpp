// Broken commands against the DMA models: every refusal of the read, write,
// stage and fused multiply-add loaders, with its exception, its exact text
// and what it leaves on standard error and in the C-model log. Texts whose
// line is fixed by the check's rule are compared as they are; texts of the
// size and limit checks added here have their line masked.
#include "backend_test_util.h"

#include "npu_backend/dma_loaders.h"
#include "npu_backend/npu_errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ni = npu_instructor;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The exception types a row can expect. Anything else derived from std::exception is not given a
// kind: outcomeOf leaves it marked as not thrown, so check fails the row.
enum class Kind { Assertion, InvalidParams, OutOfRange };

// Names the kind for failure messages; check compares these names instead of the enumerators so
// that a mismatch prints as readable text.
const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Assertion:
        return "AssertionError";
    case Kind::InvalidParams:
        return "InvalidParamsError";
    case Kind::OutOfRange:
        return "std::out_of_range";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new Kind is added without a name.
    return "?";
}

// The three message forms; a line of "#" stands for a masked one.
std::string single(const char *m, const char *line, const char *f, const std::string &cond)
{
    // The line appears twice, once in the bracketed head and once after "at line", so both must be
    // masked together. The two spaces before f and the space before the final newline are part of
    // the exact text.
    return std::string("[") + m + ":" + line + " " + f + "]\n\tassert(" + cond + ") error in " + m + "  " + f +
           "() at line " + line + " \n";
}

// The form of a check that compares two values. lhs and rhs are the expressions as the message
// spells them; lv and rv are the numbers expected for them, given as long long so that one helper
// serves operands of any integer width used here.
std::string twoOp(const char *m, const char *line, const char *f, const std::string &lhs, const char *op,
                  const char *rhs, long long lv, long long rv)
{
    // Unlike the plain form, this one has a space before the closing bracket and no newline at the
    // end. For a skip with remainder 4 the last line reads "  cfg.jump_skip[i] % 16 = 4, 0 = 0":
    // the literal on the right is printed as an expression with its value too.
    return std::string("[") + m + ":" + line + " " + f + "]\n\tassert(" + lhs + " " + op + " " + rhs +
           " ) error in " + m + "  " + f + "() at line " + line + " \n  " + lhs + " = " + std::to_string(lv) + ", " +
           rhs + " = " + std::to_string(rv);
}

std::string invalid(const char *m, const char *line, const char *f, const std::string &text)
{
    // Here the line stands only in the head, and the text ends without a newline. The head still
    // contains ":# " for a masked line, which is what check looks for.
    return std::string("[") + m + ":" + line + " " + f + "]\n\t" + text;
}

// The expected text both on standard error and in the log for rows where a second byte crop is
// refused. The exception itself carries a different text, built by single with the condition "0".
constexpr char kCropUsed[] = "ERROR!! byte_crop has been used, this cmd not be supported!!\n";
// sizeof counts the terminating zero, hence the minus 1; the newline is one of the 61 bytes. An
// accidental edit that changes the length stops the build instead of failing several rows at run
// time.
static_assert(sizeof kCropUsed - 1 == 61, "the byte-crop notice is 61 bytes");
const std::string kNoAddress =
    "\33[31massert(0) error in details_addr_helper  get_addr_from_details() at line 16 \n\33[m\n";

// T, D and F are the module names as they stand in the message heads, and FN is the function name
// shared by most rows of the fused multiply-add block. They must match the loaders' spelling
// exactly, since masking touches only line numbers.
const char *T = "npu_teng_lib";
const char *D = "npu_dma";
const char *F = "npu_dma_fma";
const char *FN = "load_fma_cfgt";

// "0, 1, 2, ..." with n values.
std::string values(int n)
{
    // The numbers run from 0 to 99 and start again, so a long list stays made of small values and
    // only its length is out of range. values(129) ends with 28, and values(0) is an empty string.
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? ", " : "") + std::to_string(i % 100);
    return s;
}

// A move through one stream stage (or several), 64-byte lines either side.
std::string mvStage(const std::string &subIps, const char *from = "addr: 0 subsize: 64 step: 64 times: 1")
{
    // The read side can be replaced because some rows need other line sizes, an unaligned address
    // or no times at all. The write side is fixed and valid, so a refusal expected from the stage
    // or the read is not mixed with one about writing.
    return std::string("mv { from_ocm { ") + from + " } dma_stream { " + subIps +
           " } to_ocm { addr: 0 subsize: 64 step: 64 times: 1 } }";
}

// One call makes one stage. Stages are chained by joining the results in order, as the row with a
// pack followed by an explicit byte crop does, and that order matters to the refusal it expects.
std::string sub(const std::string &stage) { return "sub_ips { " + stage + " }"; }

// The trailing space is needed because these pieces are joined without a separator. A
// split_details of -1 with no address is how these tests spell a channel that is not in use.
const char *kUnused = "input_stream { split_details: -1 } ";

// Four input streams with `s` as channel j and the others unused.
std::string channel(int j, const std::string &s)
{
    std::string out;
    // Exactly four streams are always produced, which gets the command past the check for at least
    // four; the row that tests that check joins three kUnused by hand. An index outside 0 to 3,
    // such as the -1 in fmaUnused, matches no channel and leaves all four unused. The position
    // matters, because channels 0 and 1 have a window limit of 256 and channels 2 and 3 one of
    // 1024.
    for (int i = 0; i < 4; ++i)
        out += i == j ? "input_stream { " + s + " } " : kUnused;
    return out;
}

// The body goes inside one fma stage of a plain 64-byte move, so everything outside the block is
// the same in each row that uses it.
std::string fma(const std::string &body) { return mvStage(sub("fma { " + body + " }")); }
// For rows about the parts after the input streams: crossbar, compare, results and statistics.
// With all channels unused, no channel check should fire before the one under test.
std::string fmaUnused(const std::string &body) { return fma(channel(-1, "") + body); }
// The tone curve is nested three wrappers deep: drc("select: 0") becomes a drc_set inside an fma
// stage with four unused channels, inside a move. Leaving a list out of the argument leaves it
// empty in the command, which the empty-list rows rely on.
std::string drc(const std::string &set) { return fmaUnused("drc_set { " + set + " }"); }

// What one call did, kept apart from what was expected of it, so that check can report the
// exception and the two outputs separately.
struct Outcome {
    // Stays false both when the call returns normally and when it throws a type outside Kind; in
    // the second case what tells which, and kind keeps its default and means nothing.
    bool thrown = false;
    Kind kind = Kind::Assertion;
    // err is what reached standard error during the call, and logged is only the part of the log
    // added by it.
    std::string what, err, logged;
};

// Runs the call once and turns its result into plain data. Both outputs are collected after the
// handlers, so they are recorded whether the call returned or threw a standard exception.
Outcome outcomeOf(const std::function<void()> &call)
{
    Outcome o;
    // The log outlives single calls and may already hold the output of earlier rows, so its
    // content is taken first as the base for the comparison after the call.
    const std::string before = nbt::logText();
    CaptureStderr();
    // The handlers are tried in order, so the one for std::exception has to come last:
    // std::out_of_range derives from it and would otherwise be taken as an unexpected type.
    try {
        call();
    } catch (const ni::AssertionError &e) {
        // The whole Outcome is replaced, with err and logged blank; they are filled in below, and
        // setting them before the call would lose them here.
        o = {true, Kind::Assertion, e.what(), "", ""};
    } catch (const ni::InvalidParamsError &e) {
        o = {true, Kind::InvalidParams, e.what(), "", ""};
    } catch (const std::out_of_range &e) {
        o = {true, Kind::OutOfRange, e.what(), "", ""};
    } catch (const std::exception &e) {
        // thrown is left false on purpose of the check that follows: it then stops at its first
        // assertion and prints this text, which names the unexpected exception.
        o.what = std::string("another exception: ") + e.what();
    }
    // This also ends the capture, so it must run before the next call of outcomeOf starts another
    // one.
    o.err = GetCapturedStderr();
    const std::string after = nbt::logText();
    // If the old content is still the beginning of the log, the rest is what this call added.
    // Otherwise the log was truncated or replaced, and the marker text equals no expected output,
    // so the row fails instead of comparing an unrelated tail.
    o.logged = after.compare(0, before.size(), before) == 0 ? after.substr(before.size()) : "(log rewritten)";
    return o;
}

// One row's expectation. text is built by single, twoOp or invalid, or is the bare library text of
// kMapAt.
struct Expect {
    Kind kind;
    // err serves twice: the same bytes are expected on standard error and as the addition to the
    // log. An empty err therefore demands that the refusal prints nothing and logs nothing.
    std::string text, err;
};

// Compares kind, exception text, standard error and log, and goes on after a mismatch in one of
// them so that a single run shows them all.
void check(const Outcome &o, const Expect &x)
{
    // A fatal assertion returns only from this function, so the caller's loop carries on with the
    // next row. Without an expected exception the later comparisons would only repeat the failure.
    ASSERT_TRUE(o.thrown) << "no refusal from the family: " << o.what;
    EXPECT_STREQ(kindName(o.kind), kindName(x.kind));
    // The marker is looked up in the expected text and not in the actual one, so each row decides
    // for itself whether its line is fixed. In "[npu_dma:# load]" the colon, the mark and the
    // space come from the head that all three forms share.
    const bool masked = x.text.find(":# ") != std::string::npos;
    // A row with a number such as "267" is compared unmasked, so a check that moves to another
    // reported line fails it. A row with "#" has the lines of the actual text masked first, and
    // the rest must still match exactly.
    EXPECT_EQ(masked ? nbt::maskLines(o.what) : o.what, x.text);
    EXPECT_EQ(o.err, x.err) << "on standard error";
    EXPECT_EQ(o.logged, x.err) << "in cmodel_log.txt";
}

// One broken command with the unit that loads it and the refusal it must meet.
struct Row {
    const char *name;
    // The command in text form. The test parses it before loading, so it has to be well formed
    // even when its content is wrong.
    std::string cmd;
    // The unit number given to npu_dma. Some rows use 3 and others 4, and it must suit the
    // command, since the unit also takes part in how a command is loaded.
    int eu;
    Expect expect;
};

// The text libstdc++ puts into the exception when std::map::at misses its key. Rows with it cover
// values that no table entry exists for, such as 9 pack bits or three resize channels, where the
// refusal comes from the lookup and not from a written check, so there is no module, function or
// line to compare.
const Expect kMapAt{Kind::OutOfRange, "map::at", ""};

// Builds the table on each call, since its texts are put together at run time. Each row should
// break one rule and keep the rest of the command acceptable, because only the first refusal is
// seen. Where two rules could be hit, the expected text tells which check comes first.
std::vector<Row> rows()
{
    using K = Kind;
    // Limit rows sit one past the limit: 257 for a window of 256, 65537 windows, 262145 repeats,
    // 258 table values for 257. Alignment rows name the remainder: a 48-byte FLOAT32 line gives 48
    // % 32 = 16, a step of 40 gives 40 % 16 = 8, and a window of 10 UINT8 values gives 80 bits,
    // not a multiple of 128. Padding 256 fails because 256 * 0x101 = 65792, while 255 would give
    // 65535. An in_byte of 256 is reported as 0, since the check sees the value after it is cut to
    // 8 bits.
    return {
        // The unit model.
        {"explicit byte crop after an unaligned read",
         "ld { from_ddr { addr: 264 subsize: 40 step: 64 times: 2 }"
         "     dma_stream { sub_ips { byte_crop { line_num: 2 input_valid_bytes: 40 output_valid_bytes: 40 } } }"
         "     to_ocm { addr: 0 subsize: 40 step: 48 times: 2 } }",
         3, {K::Assertion, single(D, "267", "load", "0"), kCropUsed}},
        {"explicit byte crop after the one a pack stage added",
         mvStage(sub("pack { pack_bit: 10 pack_subskip_before: 4 }") +
                     sub("byte_crop { line_num: 1 input_valid_bytes: 64 output_valid_bytes: 64 }"),
                 "addr: 0 subsize: 160 step: 160 times: 1"),
         4, {K::Assertion, single(D, "267", "load", "0"), kCropUsed}},
        {"pack stage that skips bytes after an unaligned read",
         mvStage(sub("pack { pack_bit: 10 pack_subskip_before: 4 }"), "addr: 8 subsize: 160 step: 160 times: 3"), 3,
         {K::Assertion, single(D, "213", "load", "0"), kCropUsed}},
        {"pack stage behind a variable read after an explicit byte crop",
         "ld { var_from_ddr { addr { immediate_values: 0 } subsize { immediate_values: 160 } step { immediate_values: 160 }"
         "                    times { immediate_values: 1 } }"
         "     dma_stream { sub_ips { byte_crop { line_num: 1 input_valid_bytes: 160 output_valid_bytes: 160 } }"
         "                  sub_ips { pack { pack_bit: 10 } } } }",
         4, {K::Assertion, single(D, "213", "load", "0"), kCropUsed}},
        {"byte crop after a pack stage in a command without a read side",
         "ld { dma_stream { sub_ips { pack { pack_bit: 10 pack_subskip_before: 4 } } } }", 4,
         {K::InvalidParams,
          invalid(D, "#", "load", "the byte crop after a pack stage needs a read side, and this ld command has none"),
          ""}},
        {"byte crop after a pack stage with an empty read times list",
         mvStage(sub("pack { pack_bit: 10 pack_subskip_before: 4 }"), "addr: 0 subsize: 160 step: 160"), 4,
         {K::Assertion, single(D, "#", "load", "from_detail.times_size() > 0"), ""}},
        {"byte crop behind a variable read with no times value",
         "ld { var_from_ddr { addr { immediate_values: 0 } subsize { immediate_values: 160 } step { immediate_values: 160 } }"
         "     dma_stream { sub_ips { pack { pack_bit: 10 } } } }",
         4, {K::Assertion, single(D, "#", "load", "var_from_ddr.times().immediate_values_size() > 0"), ""}},
        {"write segment skip that is not a multiple of 16",
         "mv { from_ocm { addr: 0 subsize: 256 step: 256 times: 2 }"
         "     to_ocm { addr: 0 addr: 4100 addrsize: 256 addrsize: 256 subsize: 256 step: 256 times: 2 } }",
         4, {K::Assertion, twoOp(D, "381", "operator()", "cfg.jump_skip[i] % 16", "==", "0", 4, 0), ""}},
        {"read segment end that is not a multiple of 16",
         "mv { from_ocm { addr: 0 addr: 4104 addrsize: 8 addrsize: 256 subsize: 8 step: 16 times: 1 }"
         "     to_ocm { addr: 0 subsize: 16 step: 16 times: 1 } }",
         4, {K::Assertion, twoOp(D, "382", "operator()", "cfg.jump_thr[i] % 16", "==", "0", 8, 0), ""}},

        // Read, write and synchronisation side.
        {"read segment skip that is not a multiple of 16",
         "ld { from_ddr { addr: 0 addr: 4100 addrsize: 256 addrsize: 256 subsize: 256 step: 256 times: 2 } }", 4,
         {K::Assertion, single(T, "216", "load_rdma", "skip % 16 == 0"), ""}},
        {"second-plane read segment skip that is not a multiple of 16",
         "ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 1 }"
         "     uv_from_ddr { addr: 4096 addr: 8200 addrsize: 64 addrsize: 64 subsize: 64 step: 64 times: 1 } }",
         4, {K::Assertion, single(T, "276", "load_rdma", "skip % 16 == 0"), ""}},
        {"second-plane read address above 4 GiB and not aligned",
         "ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 1 } uv_from_ddr { addr: 4294967304 subsize: 32 step: 64 times: 1 } }",
         3,
         {K::InvalidParams,
          invalid(T, "248", "load_rdma", "[uv_from_addr] must be 16B alignment, now [uv_from_addr] is 4294967304"), ""}},
        {"first-plane read stride 1 not a multiple of 16",
         "ld { from_ddr { addr: 0 subsize: 64 step: 64 step: 24 times: 1 times: 2 } }", 4,
         {K::Assertion, single(T, "286", "load_rdma", "rdma_strides[i] % 16 == 0"), ""}},
        {"second-plane read stride 0 not a multiple of 16",
         "ld { from_ddr { addr: 0 subsize: 64 step: 64 times: 1 } uv_from_ddr { addr: 4096 subsize: 64 step: 24 times: 1 } }",
         4,
         {K::InvalidParams,
          invalid(T, "301", "load_rdma", "[rdma_strides] must be 16B alignment, now rdma_strides[4] is 24"), ""}},
        {"variable read line above 65536 bytes",
         "ld { var_from_ddr { addr { immediate_values: 0 } subsize { immediate_values: 65537 }"
         "                    step { immediate_values: 65552 } times { immediate_values: 1 } } }",
         4, {K::Assertion, single(T, "367", "load_rdma", "rdma_bytes <= 65536"), ""}},
        {"variable read without an address value", "ld { var_from_ddr { subsize { immediate_values: 64 } } }", 4,
         {K::Assertion, single(T, "#", "load_rdma", "var_from_ddr.addr().immediate_values_size() > 0"), ""}},
        {"fifth read step not a multiple of 16",
         "ld { from_ddr { addr: 0 subsize: 64 step: [64, 16, 16, 16, 24] times: [1, 1, 1, 1, 1] } }", 4,
         {K::Assertion, single(T, "54", "rbyte_check", "from_detail.step(i) % 16 == 0"), ""}},
        {"read without steps", "ld { from_ddr { addr: 0 subsize: 64 times: 1 } }", 4,
         {K::Assertion, single(T, "#", "rbyte_check", "from_detail.step_size() > 0"), ""}},
        {"unaligned read step without times", "ld { from_ddr { addr: 0 subsize: 64 step: 24 } }", 4,
         {K::Assertion, single(T, "#", "rbyte_check", "from_detail.times_size() > 0"), ""}},
        {"five read segments",
         "ld { from_ddr { addr: [0, 4096, 8192, 12288, 16384] addrsize: [256, 256, 256, 256, 256] subsize: 256 step: 256 times: 5 } }",
         4, {K::InvalidParams, invalid(T, "#", "load_rdma", "the read side has 5 address segments, at most 4 fit"), ""}},
        {"five segments on the second write plane",
         "mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 2 } to_ocm { addr: 0 subsize: 64 step: 64 times: 2 }"
         "     uv_to_ocm { addr: [4096, 8192, 12288, 16384, 20480] addrsize: [32, 32, 32, 32, 32] subsize: 32 step: 32 times: 1 } }",
         4,
         {K::InvalidParams, invalid(T, "#", "load_wdma", "the second write plane has 5 address segments, at most 4 fit"),
          ""}},
        {"fewer segment sizes than read segments",
         "ld { from_ddr { addr: [0, 4096] addrsize: 256 subsize: 256 step: 256 times: 2 } }", 4,
         {K::Assertion, single(T, "#", "load_rdma", "addrsize_size() >= details_addr.size()"), ""}},
        {"read without an address", "mv { from_ocm { subsize: 64 step: 64 times: 1 } }", 4,
         {K::Assertion, single("details_addr_helper", "16", "get_addr_from_details", "0"), kNoAddress}},
        {"second write plane not aligned",
         "mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 2 } to_ocm { addr: 0 subsize: 64 step: 64 times: 2 }"
         "     uv_to_ocm { addr: 2056 subsize: 32 step: 32 times: 1 } }",
         4, {K::Assertion, twoOp(T, "448", "load_wdma", "details_addr[0] % 16", "==", "0", 8, 0), ""}},
        {"write stride 1 not a multiple of 16",
         "mv { from_ocm { addr: 0 subsize: 64 step: 64 times: 2 } to_ocm { addr: 0 subsize: 64 step: [64, 24] times: [1, 2] } }",
         4, {K::Assertion, single(T, "496", "load_wdma", "wdma_strides[i] % 16 == 0"), ""}},
        {"width change at the write side behind a bilinear stage",
         "mv { from_ocm { addr: 0 subsize: 128 step: 128 times: 2 }"
         "     dma_stream { sub_ips { bilinear_resize { resize_ch: 1 resize_in_w: 64 resize_in_h: 2 resize_out_w: 32 resize_out_h: 2 } } }"
         "     to_ocm { addr: 0 subsize: 48 step: 48 times: 2 } }",
         4, {K::Assertion, single(T, "78", "insert_bilinear_resize", "teng_cfg->dma_enables_cfg.bilinear_en == 0"), ""}},
        {"variable write without a line size", "ld { var_to_ocm { addr { immediate_values: 0 } } }", 4,
         {K::Assertion, single(T, "#", "load_var_detail", "var_to_ocm.subsize().immediate_values_size() > 0"), ""}},
        {"synchronisation without a unit to wait for", "id: 3 sync { }", 3,
         {K::Assertion, single(T, "#", "load_sync", "sync.sync_eus_size() > 0"), ""}},

        // Stream stages.
        {"8-bit padding value 256", mvStage(sub("padding { padding_value: 256 padding_fbit: 8 padding_ch: 1 src_feat_width: 64 }")), 4,
         {K::Assertion,
          single(T, "629", "uint32_t load_padding(const npu_instructor::SubIP&, teng_stream_cfg_t&, uint16_t*&, uint32_t)",
                 "padding_value * 0x101 < 65536"),
          ""}},
        {"3 x 3 colour matrix with a BGRX output",
         mvStage(sub("ccm { ccm_bit: 8 ccm_output_format: BGRX ccm_mat33 { immediate_values: [1, 0, 0, 0, 1, 0, 0, 0, 1] } }")), 4,
         {K::Assertion, single(T, "856", "load_ccm", "ccm.ccm_mat33().immediate_values_size() == 16"), ""}},
        {"four colour-matrix values", mvStage(sub("ccm { ccm_bit: 8 ccm_mat33 { immediate_values: [1, 0, 0, 1] } }")), 4,
         {K::Assertion, single(T, "877", "load_ccm", "ccm.ccm_mat33().immediate_values_size() == 9"), ""}},
        {"10-bit YUV formatter", mvStage(sub("yuv_format { yuv_format_in_h: 16 yuv_format_in_w: 64 yuv_format_bit: 10 }")), 4,
         kMapAt},
        {"three-channel bilinear resize",
         mvStage(sub("bilinear_resize { resize_ch: 3 resize_in_w: 64 resize_in_h: 2 resize_out_w: 64 resize_out_h: 2 }")), 4,
         kMapAt},
        {"area ratio 0.3",
         mvStage(sub("area_resize { resize_ch: 1 resize_w_ratio: 0.3 resize_h_ratio: 0.5 resize_in_w: 64 resize_in_h: 4 }")), 4,
         kMapAt},
        {"resize downscale of 33 in the two-stage path",
         mvStage(sub("resize { resize_ch: 1 resize_w_ratio: 0.03 resize_h_ratio: 0.5 resize_in_w: 1000 resize_in_h: 64"
                     " resize_out_w: 30 resize_out_h: 32 }")),
         4,
         {K::InvalidParams,
          invalid(T, "#", "load_resize",
                  "resize from 1000x64 to 30x32 is a downscale of 32 or more, which the area stage cannot take"),
          ""}},
        {"resize to a zero width in the two-stage path",
         mvStage(sub("resize { resize_ch: 1 resize_w_ratio: 0.3 resize_h_ratio: 0.3 resize_in_w: 64 resize_in_h: 64"
                     " resize_out_w: 0 resize_out_h: 20 }")),
         4, {K::InvalidParams, invalid(T, "#", "load_resize", "resize from 64x64 to 0x20 has a zero side"), ""}},
        {"extract to zero bytes", mvStage(sub("extract { in_byte: 4 out_byte: 0 pos: 0 }")), 4,
         {K::InvalidParams, invalid(T, "#", "load_extract", "extract in_byte and out_byte must not be 0, now 4 and 0"), ""}},
        {"extract from 256 bytes, zero in its 8-bit field", mvStage(sub("extract { in_byte: 256 out_byte: 1 pos: 0 }")), 4,
         {K::InvalidParams, invalid(T, "#", "load_extract", "extract in_byte and out_byte must not be 0, now 0 and 1"), ""}},
        {"pack to zero bits", mvStage(sub("pack { pack_bit: 0 pack_subskip_before: 4 }")), 4,
         {K::InvalidParams, invalid(T, "#", "load_pack", "pack_bit must not be 0"), ""}},
        {"unpack from zero bits", mvStage(sub("unpack { unpack_bit: 0 }")), 4,
         {K::InvalidParams, invalid(T, "#", "load_unpack", "unpack_bit must not be 0"), ""}},
        {"pack to 9 bits", mvStage(sub("pack { pack_bit: 9 }")), 4, kMapAt},
        {"Haar stage without an offset value", mvStage(sub("haar { }")), 4,
         {K::Assertion, single(T, "#", "load_haar", "haar.offset().immediate_values_size() > 0"), ""}},
        {"Haar ftz of 129 values",
         mvStage(sub("haar { offset { immediate_values: 0 } ftz { immediate_values: [" + values(129) + "] } }")), 4,
         {K::InvalidParams, invalid(T, "#", "load_haar", "ftz has 129 values, the register array holds 128"), ""}},
        {"Bayer width variable without a value", mvStage(sub("bayer2rggb { bayer_bit: 8 var_bayer_width { } }")), 4,
         {K::Assertion, single(T, "#", "load_bayer2rggb", "bayer.var_bayer_width().immediate_values_size() > 0"), ""}},

        // The fused multiply-add block: input channels.
        {"FMA block with three input streams", fma(std::string(kUnused) + kUnused + kUnused), 4,
         {K::Assertion, single(F, "#", FN, "fma.input_stream_size() >= 4"), ""}},
        {"FMA read address not aligned", fma(channel(0, "from_ocm { addr: 8 subsize: 64 step: 64 times: 1 }")), 4,
         {K::Assertion, twoOp(F, "190", FN, "details_addr[0] % 16", "==", "0", 8, 0), ""}},
        {"FMA FLOAT32 read of 48-byte lines",
         fma(channel(1, "from_ocm { addr: 0 subsize: 48 step: 64 times: 1 } data_mode: FLOAT32")), 4,
         {K::Assertion, twoOp(F, "202", FN, "from_details.subsize() % 32", "==", "0", 16, 0), ""}},
        {"FMA read whose first step is not a multiple of 16",
         fma(channel(2, "from_ddr { addr: 0 subsize: 64 step: 40 times: 1 }")), 4,
         {K::Assertion, twoOp(F, "211", FN, "from_details.step(i) % 16", "==", "0", 8, 0), ""}},
        {"FMA read segment skip not a multiple of 16",
         fma(channel(0, "from_ocm { addr: [0, 4100] addrsize: [256, 256] subsize: 64 step: 64 times: 1 }")), 4,
         {K::Assertion, twoOp(F, "43", "load_jump_cfg", "jump_cfg.jump_skip[j] % 16", "==", "0", 4, 0), ""}},
        {"FMA read segment end not a multiple of 16",
         fma(channel(0, "from_ocm { addr: [0, 24] addrsize: [8, 8] subsize: 64 step: 64 times: 1 }")), 4,
         {K::Assertion, twoOp(F, "44", "load_jump_cfg", "jump_cfg.jump_thr[j] % 16", "==", "0", 8, 0), ""}},
        {"FMA read segments without sizes",
         fma(channel(1, "from_ocm { addr: [0, 4096] subsize: 64 step: 64 times: 1 }")), 4,
         {K::Assertion, single(F, "#", "load_jump_cfg", "details.addrsize_size() >= details_addr.size() - 1"), ""}},
        {"nine offsets on one input stream", fma(channel(3, "split_details: -1 offset: [" + values(9) + "]")), 4,
         {K::InvalidParams, invalid(F, "#", FN, "offset holds 9 values, at most 8 fit"), ""}},
        {"five times values on an FMA read",
         fma(channel(0, "from_ocm { addr: 0 subsize: 64 step: 64 times: [1, 1, 1, 1, 1] }")), 4,
         {K::InvalidParams, invalid(F, "#", FN, "times holds 5 values, at most 4 fit"), ""}},
        {"five step values on an FMA read",
         fma(channel(1, "from_ocm { addr: 0 subsize: 64 step: [16, 16, 16, 16, 16] times: 1 }")), 4,
         {K::InvalidParams, invalid(F, "#", FN, "step holds 5 values, at most 4 fit"), ""}},
        {"window of 257 bytes on channel 0",
         fma(channel(0, "split_details: 0 broad_info { window_length: 257 }")), 4,
         {K::InvalidParams,
          invalid(F, "240", FN,
                  "window_length can't bigger than 256 (HW limit) when fma-ch = {0 or 1}, now window_length= 257"),
          ""}},
        {"window stride of 257 bytes on channel 1",
         fma(channel(1, "split_details: 0 broad_info { window_stride: 257 }")), 4,
         {K::InvalidParams,
          invalid(F, "243", FN,
                  "window_stride can't bigger than 256 (HW limit) when fma-ch = {0 or 1}, now window_stride= 257"),
          ""}},
        {"window of 1025 bytes on channel 2",
         fma(channel(2, "split_details: 0 broad_info { window_length: 1025 }")), 4,
         {K::InvalidParams,
          invalid(F, "247", FN,
                  "window_length can't bigger than 1024 (HW limit) when fma-ch = {2 or 3}, now window_length= 1025"),
          ""}},
        {"window stride of 1025 bytes on channel 3",
         fma(channel(3, "split_details: 0 broad_info { window_stride: 1025 }")), 4,
         {K::InvalidParams,
          invalid(F, "250", FN,
                  "window_stride can't bigger than 1024 (HW limit) when fma-ch = {2 or 3}, now window_stride= 1025"),
          ""}},
        {"65537 windows on an input stream",
         fma(channel(2, "split_details: 0 broad_info { window_num: 65537 }")), 4,
         {K::InvalidParams,
          invalid(F, "254", FN, "window_num can't bigger than 65536 (HW limit), now window_num= 65537"), ""}},
        {"262145 line repeats on an input stream",
         fma(channel(0, "split_details: 0 broad_info { line_repeat_num: 262145 }")), 4,
         {K::InvalidParams,
          invalid(F, "257", FN, "line_repeat_num can't bigger than 262144 (HW limit), now line_repeat_num= 262145"),
          ""}},
        {"input window of 80 bits",
         fma(channel(1, "split_details: 0 broad_info { window_length: 10 window_num: 1 line_repeat_num: 1 data_mode: UINT8 }")),
         4, {K::Assertion, twoOp(F, "261", FN, "window_length * pixel_width % 128", "==", "0", 80, 0), ""}},
        {"broad info of a data mode outside the width table",
         fma(channel(0, "split_details: 0 broad_info { data_mode: 9 }")), 4, kMapAt},

        // Crossbar, compare and results.
        {"Mult1 constants in square mode",
         fmaUnused("crossbar_list { left: Mult1 right: Square } crossbar_list { left: Mult1 const_data: 2 }"), 4,
         {K::Assertion, single(F, "334", FN, "fma_cfg.crs_cfg.mult_cfg.b_sel == 0 && \"Not in Square Mode\""), ""}},
        {"constant source without constants", fmaUnused("crossbar_list { left: Add0 right: Const }"), 4, kMapAt},
        {"crossbar destination 9", fmaUnused("crossbar_list { left: 9 right: Ch0 }"), 4,
         {K::InvalidParams, invalid(F, "#", FN, "crossbar left 9 is not a destination"), ""}},
        {"two compare values", fmaUnused("compare: [1, 2]"), 4,
         {K::Assertion, single(F, "#", FN, "fma.compare_size() >= 3"), ""}},
        {"main result of 65537 values", fmaUnused("res_info { data_mode: UINT8 data_num: 65537 }"), 4,
         {K::Assertion, twoOp(F, "410", FN, "res_info.data_num()", "<=", "65536", 65537, 65536), ""}},

        // Statistics.
        {"statistics result of 65537 values",
         fmaUnused("stats { shape: [8, 1] res_info { data_mode: UINT8 data_num: 65537 }"
                   " to_addr { addr: 0 subsize: 32 step: 32 times: 1 } }"),
         4,
         {K::InvalidParams, invalid(F, "#", FN, "stats res_info data_num can't bigger than 65536, now data_num= 65537"),
          ""}},
        {"statistics result without a write address", fmaUnused("stats { shape: [8, 1] res_info { data_mode: UINT8 } }"), 4,
         {K::Assertion, single("details_addr_helper", "16", "get_addr_from_details", "0"), kNoAddress}},
        {"statistics write address not aligned",
         fmaUnused("stats { shape: [8, 1] res_info { data_mode: UINT8 } to_addr { addr: 8 subsize: 32 step: 32 times: 1 } }"),
         4, {K::Assertion, twoOp(F, "483", FN, "details_addr[0] % 16", "==", "0", 8, 0), ""}},
        {"statistics write step not a multiple of 16",
         fmaUnused("stats { shape: [8, 1] res_info { data_mode: UINT8 } to_addr { addr: 0 subsize: 32 step: 40 times: 1 } }"),
         4, {K::Assertion, twoOp(F, "489", FN, "to_details.step(i) % 16", "==", "0", 8, 0), ""}},
        {"five times values on the statistics write",
         fmaUnused("stats { shape: [8, 1] res_info { data_mode: UINT8 }"
                   " to_addr { addr: 0 subsize: 32 step: 32 times: [1, 1, 1, 1, 1] } }"),
         4, {K::InvalidParams, invalid(F, "#", FN, "times holds 5 values, at most 4 fit"), ""}},
        {"statistics by equal value", fmaUnused("stats { method: EQUAL_VALUE shape: [8, 1] }"), 4, kMapAt},
        {"statistics shape of one value", fmaUnused("stats { shape: 8 }"), 4,
         {K::Assertion, single(F, "#", FN, "stats.shape_size() >= 2"), ""}},
        {"statistics over three channels", fmaUnused("stats { shape: [10, 3] }"), 4, kMapAt},
        {"statistics window of 257 bytes", fmaUnused("stats { shape: [8, 1] broad_info { window_length: 257 } }"), 4,
         {K::InvalidParams,
          invalid(F, "530", FN, "window_length can't bigger than 256 when fma-ch = 4, now window_length= 257"), ""}},
        {"statistics window stride of 257 bytes", fmaUnused("stats { shape: [8, 1] broad_info { window_stride: 257 } }"), 4,
         {K::InvalidParams,
          invalid(F, "533", FN, "window_stride can't bigger than 256 when fma-ch = 4, now window_stride= 257"), ""}},
        {"65537 statistics windows", fmaUnused("stats { shape: [8, 1] broad_info { window_num: 65537 } }"), 4,
         {K::InvalidParams,
          invalid(F, "536", FN, "window_num can't bigger than 65536 (HW limit), now window_num= 65537"), ""}},
        {"262145 statistics line repeats", fmaUnused("stats { shape: [8, 1] broad_info { line_repeat_num: 262145 } }"), 4,
         {K::InvalidParams,
          invalid(F, "539", FN, "line_repeat_num can't bigger than 262144 (HW limit), now line_repeat_num= 262145"),
          ""}},
        {"statistics window of 80 bits",
         fmaUnused("stats { shape: [8, 1] broad_info { window_length: 10 window_num: 1 line_repeat_num: 1 data_mode: UINT8 } }"),
         4, {K::Assertion, twoOp(F, "543", FN, "window_length * pixel_width % 128", "==", "0", 80, 0), ""}},

        // Tone curve.
        {"table selector 5", drc("select: [1, 5] input_sign: 0 output_sign: 0"), 4,
         {K::Assertion, twoOp(F, "66", "load_idrc", "sel", "<", "4", 5, 4), ""}},
        {"SWISH table", drc("select: 0 input_sign: 0 output_sign: 0 drc_datas { lut_type: SWISH }"), 3,
         {K::Assertion, single(F, "#", "load_idrc", "lut_type == EXP || lut_type == TANH || lut_type == INVALID"),
          "\33[31mlut_type 1 Not implemented yet!\33[m\n"}},
        {"table type 7", drc("select: 0 input_sign: 0 output_sign: 0 drc_datas { lut_type: TANH } drc_datas { lut_type: 7 }"),
         4,
         {K::Assertion, single(F, "#", "load_idrc", "lut_type == EXP || lut_type == TANH || lut_type == INVALID"),
          "\33[31mlut_type 7 Not implemented yet!\33[m\n"}},
        {"custom table of 258 values",
         drc("select: 0 input_sign: 0 output_sign: 0 drc_datas { lut_type: INVALID lut_data: [" + values(258) + "] }"), 4,
         {K::InvalidParams, invalid(F, "#", "load_idrc", "lut_data holds 258 values, at most 257 fit"), ""}},
        {"table index 4", drc("select: 0 input_sign: 0 output_sign: 0 lut_index: 4"), 4,
         {K::InvalidParams, invalid(F, "#", "load_idrc", "drc_set lut_index must be 0 to 3, now lut_index= 4"), ""}},
        {"table index -1", drc("select: 0 input_sign: 0 output_sign: 0 lut_index: -1"), 4,
         {K::InvalidParams, invalid(F, "#", "load_idrc", "drc_set lut_index must be 0 to 3, now lut_index= -1"), ""}},
        {"empty select list", drc("input_sign: 0 output_sign: [0, 1]"), 4,
         {K::InvalidParams,
          invalid(F, "#", "load_idrc", "drc_set select, input_sign and output_sign must not be empty, now 0, 1, 2"), ""}},
        {"empty input_sign list", drc("select: 1 output_sign: 0"), 4,
         {K::InvalidParams,
          invalid(F, "#", "load_idrc", "drc_set select, input_sign and output_sign must not be empty, now 1, 0, 1"), ""}},
        {"empty output_sign list", drc("select: [1, 2, 3] input_sign: 0"), 4,
         {K::InvalidParams,
          invalid(F, "#", "load_idrc", "drc_set select, input_sign and output_sign must not be empty, now 3, 1, 0"), ""}},
    };
}

} // namespace

// Drives the commands through npu_dma::load, the entry that picks the loaders, so a row also shows
// that the refusal travels out of load with its type and text unchanged.
TEST(DmaFailure, BrokenCommandsAreRefusedWithTheirTexts)
{
    // The temporary vector lives until the loop ends, so the references to its rows stay valid,
    // also inside the lambda below.
    for (const Row &r : rows()) {
        // Adds the row's name to each failure reported in this pass, including those raised inside
        // check, whose own line number is the same for all rows.
        SCOPED_TRACE(r.name);
        // The command itself is well formed; only its content is broken.
        ni::Cmd cmd;
        // Parsing stays outside outcomeOf, so a typing mistake in a command cannot pass for a
        // refusal. Unlike a failed check, a failure here returns from the test body and the
        // remaining rows do not run. cmd is declared before the macro because the statement inside
        // it has its own scope.
        ASSERT_NO_THROW(cmd = nbt::parseCmd(r.cmd)) << r.cmd;
        // A new object per row keeps state left by a half-loaded command, such as a byte crop
        // already in use, from reaching the next row. The name follows the unit number, so a row
        // needs to give only the number.
        npu_dma dma(r.eu == EU_TENG ? "teng" : "dma", r.eu);
        // The object is built before the capture starts, so only what load itself prints and logs
        // is compared with the row.
        check(outcomeOf([&] { dma.load(cmd); }), r.expect);
    }
}

// The JSON forms: the tone curve and the conditional skip.
TEST(DmaFailure, JsonFormsAreRefusedWithTheirTexts)
{
    using K = Kind;
    // Named outside the table because its row keeps only a pointer from c_str(), which must stay
    // valid until the loop is done. The step and start keys are present, though empty, so what
    // gets refused is the count of 258 and not a missing key.
    const std::string lut258 = R"({"input_sign": [0], "output_sign": [0], "select": [0], "drc_datas": [)"
                               R"({"lut_type": null, "step": [], "start": [], "lut_data": [)" +
                               values(258) + "]}]}";
    // These loaders are called directly with JSON, and their rules differ from the command form: a
    // table type is a string, "exp" or "sqrt", or null for a custom table, and a refused type is
    // printed by name, "swish", where the command form prints the number 1. Missing keys and wrong
    // value types are refused here too, with the key named in the text.
    const struct {
        const char *name;
        // Picks the loader. The two take different configuration structures, so the rows cannot
        // share one call.
        bool idrc; // else the conditional skip
        // A borrowed pointer: string literals live for the whole program, and any built text must
        // be kept in a variable that outlasts the table.
        const char *json;
        // Skip address -48 expects a remainder of 16, which follows from unsigned arithmetic: as a
        // 32-bit value it is 4294967248, and that leaves 16 when divided by 32. Signed arithmetic
        // would give -16 and another text.
        Expect expect;
    } rows[] = {
        {"table selector 4", true, R"({"input_sign": [0], "output_sign": [0], "select": [0, 4], "drc_datas": []})",
         {K::Assertion, twoOp(F, "120", "load_idrc", "sel", "<", "4", 4, 4), ""}},
        {"table type swish", true,
         R"({"input_sign": [0], "output_sign": [0], "select": [0], "drc_datas": [{"lut_type": "exp"}, {"lut_type": "swish"}]})",
         {K::Assertion, single(F, "#", "load_idrc", "lut_type == \"exp\" || lut_type == \"sqrt\""),
          "\33[31mlut_type swish Not implemented yet!\33[m\n"}},
        {"no select key", true, R"({"input_sign": [0], "output_sign": [0], "drc_datas": []})",
         {K::InvalidParams, invalid(F, "#", "load_idrc", "key \"select\" is missing or not an array of integers"), ""}},
        {"input_sign not an array", true, R"({"input_sign": "yes", "output_sign": [0], "select": [0], "drc_datas": []})",
         {K::InvalidParams, invalid(F, "#", "load_idrc", "key \"input_sign\" is missing or not an array of integers"), ""}},
        {"empty output_sign", true, R"({"input_sign": [1], "output_sign": [], "select": [0, 1], "drc_datas": []})",
         {K::InvalidParams,
          invalid(F, "#", "load_idrc", "select, input_sign and output_sign must not be empty, now 2, 1, 0"), ""}},
        {"no drc_datas key", true, R"({"input_sign": [0], "output_sign": [0], "select": [0]})",
         {K::InvalidParams, invalid(F, "#", "load_idrc", "key \"drc_datas\" is missing"), ""}},
        {"drc_datas not an array", true, R"({"input_sign": [0], "output_sign": [0], "select": [0], "drc_datas": 3})",
         {K::InvalidParams, invalid(F, "#", "load_idrc", "key \"drc_datas\" is not an array"), ""}},
        {"table entry not an object", true, R"({"input_sign": [0], "output_sign": [0], "select": [0], "drc_datas": [5]})",
         {K::InvalidParams, invalid(F, "#", "load_idrc", "drc_datas entries must be objects"), ""}},
        {"table without a type", true, R"({"input_sign": [0], "output_sign": [0], "select": [0], "drc_datas": [{}]})",
         {K::InvalidParams, invalid(F, "#", "load_idrc", "key \"lut_type\" is missing"), ""}},
        {"table type a number", true,
         R"({"input_sign": [0], "output_sign": [0], "select": [0], "drc_datas": [{"lut_type": 2}]})",
         {K::InvalidParams, invalid(F, "#", "load_idrc", "key \"lut_type\" is not a string or null"), ""}},
        {"custom table of 258 values", true, lut258.c_str(),
         {K::InvalidParams, invalid(F, "#", "load_idrc", "lut_data holds 258 values, at most 257 fit"), ""}},
        {"custom table without steps", true,
         R"({"input_sign": [0], "output_sign": [0], "select": [0], "drc_datas": [{"lut_type": null, "lut_data": [1], "start": [0]}]})",
         {K::InvalidParams, invalid(F, "#", "load_idrc", "key \"step\" is missing or not an array of integers"), ""}},
        {"skip address -48", false,
         R"({"condition_skip_en": 1, "condition_skip_addr": -48, "condition_skip_offset": 0, "bridle_id": 0})",
         {K::Assertion, twoOp(T, "1344", "load_condition_skip", "cfg.skip_cfg.skip_addr % 32", "==", "0", 16, 0), ""}},
        {"skip without an offset", false, R"({"condition_skip_en": 1, "condition_skip_addr": 64, "bridle_id": 0})",
         {K::InvalidParams,
          invalid(T, "#", "load_condition_skip", "key \"condition_skip_offset\" is missing or not an integer"), ""}},
        {"skip enable a string", false, R"({"condition_skip_en": "on"})",
         {K::InvalidParams, invalid(T, "#", "load_condition_skip", "key \"condition_skip_en\" is missing or not an integer"),
          ""}},
    };
    // Rows follow one another without shared state, so they may be reordered or added freely as
    // long as each has its own name for the trace.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Parsed before the capture, so malformed JSON ends the test with the parser's own
        // exception instead of being compared with the row. An array where an object is wanted
        // still parses, and such shape errors are left to the loader.
        const nlohmann::json j = nlohmann::json::parse(r.json);
        // The whole choice of loader sits inside the lambda, so both kinds of row pass through the
        // same capture and comparison.
        check(outcomeOf([&] {
                  if (r.idrc) {
                      // The braces zero the structure, so nothing that an earlier row stored
                      // before its refusal is carried over.
                      Tarnwick::fma_cfg_t f{};
                      Tarnwick::load_idrc(j, f);
                  } else {
                      // Also zeroed for each row. The skip loader takes the whole job
                      // configuration and writes its values under skip_cfg, as the condition text
                      // of the address row shows.
                      Tarnwick::teng_job_cfg_t job{};
                      Tarnwick::load_condition_skip(j, job);
                  }
              }),
              r.expect);
    }
}
