// Broken commands against the convolution model: every refusal of the unit
// model, the fetch, convolution, read-channel, YUV, pre-processing and
// concatenation loaders, the dump and the JSON case, with its exception and
// its exact text. Texts whose line is fixed by the check's rule are compared
// as they are; the size and limit checks added here have their line masked.
#include "backend_test_util.h"

#include "npu_backend/conv_loaders.h"
#include "npu_backend/npu_conv.h"
#include "npu_backend/npu_errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ni = npu_instructor;
using namespace Tarnwick;

namespace {

// The exception type a row expects. Each value pairs with one catch handler in the loop of the
// first test, so a new value needs a handler of its own as well.
enum class Kind { Assertion, InvalidParams, OutOfRange };

// Builds the full text of a failed assertion. Module, function and line each appear twice, once in
// the bracketed head and once in the tail, so a changed line number has to go through this one
// argument. Passing "#" as the line marks the row as masked, and the comparison then ignores the
// number.
std::string single(const char *m, const char *line, const char *f, const std::string &cond)
{
    // The spacing is part of the expected text: two spaces between module and function, and a
    // space and a newline after the line number. Tidying it up breaks the rows that compare
    // exactly.
    return std::string("[") + m + ":" + line + " " + f + "]\n\tassert(" + cond + ") error in " + m + "  " + f +
           "() at line " + line + " \n";
}

// Builds the text of an invalid-parameter refusal. The line is "#" from the start, because these
// messages are compared only after the line in the real one has been masked. Unlike the assertion
// text, it has no tail and no closing newline.
std::string invalid(const char *m, const char *f, const std::string &text)
{
    return std::string("[") + m + ":# " + f + "]\n\t" + text;
}

// Module name that the loader messages carry. The refusals raised by the unit itself or by the
// address helper spell out their own module instead.
const char *L = "npu_conv_lib";
// A complete fetch that the unit accepts. Rows about convolutions load it first, so that the
// refusal they see comes from the convolution and not from a missing or broken fetch.
const char *kFetch = "fetch { from_ocm { addr: 0 addrsize: 9472 subsize: 9472 } ic: 16 oc: 32 w_bit: 8 if_bit: 8 }";
// The same fetch with 2 input channels. Inputs that carry more channels per line than this lead
// into line concatenation: the last test expects ic_lc_mode 3 from an input of c: 16.
const char *kFetchIc2 = "fetch { from_ocm { addr: 0 addrsize: 9472 subsize: 9472 } ic: 2 oc: 32 w_bit: 8 if_bit: 8 }";
// One valid output region. It starts at 32768, well above the inputs built here: even nine of
// them, 512 bytes each from address 0, end at 4608.
const char *kOut = "output_ocm { addr: 32768 addrsize: 1024 subsize: 1024 step: 1024 times: 1 }";
// Case fields that a valid convolution needs. Several of them divide other sizes and read as 0
// when left out, which is why the rows about a missing batch count or line pooling write their
// command by hand instead of using this string.
const char *kCase = "batch_h_cnt: 1 l_pooling: 1 p_pooling: 1 l_stride: 1 p_stride: 1 output_bit: 8";

// Text of one inputs block. The defaults describe one consistent line: 16 channels of 8 bits over
// a width of 32 make 16 * 32 = 512 bytes, the same as addrsize, subsize and step. The detail
// argument replaces the tail of from_ocm, so a row can drop times or step, or append addresses;
// four appended ones plus the first give the five regions that are refused. The extra argument
// lands outside from_ocm, among the fields of the input itself.
std::string input(uint32_t addr, const char *extra = "", const char *detail = "subsize: 512 step: 512 times: 1",
                  int c = 16)
{
    // The space after the closing brace matters, since callers append further inputs or fields
    // directly to this text.
    return string_format("inputs { from_ocm { addr: %u addrsize: 512 %s } line_count: 1 bit: 8 c: %d width: 32 %s } ",
                         addr, detail, c, extra);
}

// Builds one input per letter, 'u' for an unpooled one and any other letter for a normal one.
// Order counts, because it decides which read channel an input asks for: in "unnnn" the normal
// input at index 4 asks for channel 4, which the unpooled input at index 0 already holds. Eight
// normal inputs leave channel 7 taken, which is what the refused add relies on.
std::string inputs(const std::string &kinds)
{
    std::string s;
    uint32_t at = 0;
    for (char k : kinds) {
        s += input(at, k == 'u' ? "unpool: true" : "");
        // Each input starts where the one before it ended, so the regions do not overlap and the
        // addresses stay on the 8-byte grid that load_iftr demands.
        at += 512;
    }
    return s;
}

// Wraps a body into a convolution command with a valid output and case. The body comes first and
// supplies the inputs plus whatever the row wants to break. Rows that break the output or leave
// out a case field cannot use this, because the valid text is added here regardless.
std::string conv(const std::string &body) { return "id: 1 conv { " + body + " " + kOut + " " + kCase + " }"; }

// The commands in order on a fresh unit.
std::function<void()> onUnit(std::vector<std::string> cmds)
{
    // The commands are captured by value, because the closure is stored in the table and runs long
    // after the argument is gone. Parsing and loading both wait until the row runs.
    return [cmds] {
        // A new unit for each run keeps rows independent. A fetch saved by one row would otherwise
        // satisfy the next one, and the row for a convolution before any fetch would no longer be
        // refused.
        npu_conv unit("conv", 0);
        for (const std::string &c : cmds)
            unit.load(nbt::parseCmd(c));
    };
}

// Runs a fetch and then the command under test on the same unit. If the fetch itself were refused,
// the row would still fail, since the text names the loader and the condition expected.
std::function<void()> afterFetch(const std::string &cmd, const char *fetch = kFetch) { return onUnit({fetch, cmd}); }

// Describes one side of a concatenation, deriving its pixel width as bits * c so that the two
// cannot disagree. side(8, 16, 4) gives 128 bits, side(8, 8, 4) gives 64 and side(8, 24, 4) gives
// 192, which is refused because 192 % 128 is 64. side(16, 8, 4) also gives 128, so paired with
// side(8, 16, 4) it differs only in bits and reaches the check on bits rather than one on pixel
// width.
concat_info_t side(uint32_t bits, uint32_t c, uint32_t width, uint32_t shuffle = 0)
{
    // The values are positional, so they must follow the order of the fields in concat_info_t;
    // reordering that struct would silently shift them.
    return concat_info_t{1, bits, c, width, shuffle, bits * c};
}

// Dumps a record that no command produced, by setting its type and CRC lists directly on the unit.
// Both lists get the same length and the type decides which one is checked: type 0 wants 2 fetch
// CRCs and is given 1, type 1 wants 9 convolution CRCs and is given 8. Type 3 is given 9 and is
// refused for its type.
std::function<void()> dumpOf(uint32_t type, size_t crcs)
{
    return [type, crcs] {
        npu_conv unit("conv", 0);
        unit.cfg.potato_cmd_type = type;
        unit.crc_fetch.assign(crcs, 0);
        unit.crc_conv.assign(crcs, 0);
        FILE *f = std::tmpfile();
        try {
            unit.toFile(f, "p");
        } catch (...) {
            // The temporary file is closed on the refusal path too, as toFile leaves by an
            // exception in each of the rows using this helper.
            std::fclose(f);
            // A bare throw passes on the same exception object, so the loop still sees its real
            // type and text.
            throw;
        }
        std::fclose(f);
    };
}

// Parses the text and loads it into a zeroed case when the row runs. The rows pass well-formed
// JSON, even the one that is an array, so the refusal comes from the loader and not from the
// parser.
std::function<void()> json(const std::string &text)
{
    return [text] {
        potato_case_cfg_t c{};
        load_case_cfg_from_json(nlohmann::json::parse(text), c);
    };
}

// Members of a valid case without the outer braces and without the fetch, so that rows can put
// their own keys in front and close the object themselves. The mode 24 row swaps the first "20"
// found in this text for "24", and that must remain the value of post_process_mode: an earlier
// "20", in a key or a value, would be replaced instead.
const std::string kJson = R"("output_bit": 8, "filter_mode_value": 0, "p_stride": 1, "l_stride": 1,
    "continue_mode": false, "p_pooling": 1, "l_pooling": 1, "padding_top": false, "padding_bottom": false,
    "conv_ftr_offset": 0, "padding_right": false, "padding_left": false, "pad_value": 0, "post_process_mode": 20,
    "conv_add_iftr_signed": false, "oftr_bit16_signed": false)";

} // namespace

// Runs every row of one table through the same loop. A row should break a single rule, because the
// first check reached decides the text: the rows with too many curve values, steps or starts set
// output_bitwidth to 8 so that the refusal of a zero width cannot answer for them.
TEST(ConvFailures, EveryRefusalWithItsText)
{
    const struct {
        // Shown by the trace when a check in the row fails; it plays no part in the comparison.
        const char *name;
        // Does the whole work of the row and is expected to throw. Nothing runs while the table is
        // being built, only when the loop calls it.
        std::function<void()> run;
        Kind kind;
        // The expected message in full. A "#" in place of the line number makes the loop compare
        // with lines masked; a real number makes it compare exactly as well.
        std::string text;
    } rows[] = {
        // The unit model.
        {"a DMA command on a convolution unit", onUnit({"ld { }"}), Kind::Assertion,
         single("npu_conv", "44", "load", "false")},
        {"a convolution before any fetch", onUnit({conv(input(0))}), Kind::Assertion,
         single(L, "827", "load_conv", "pb_fetch && \"conv need fetch info\"")},
        {"a sync without entries", onUnit({"sync { }"}), Kind::Assertion,
         single(L, "#", "load_potato_wait", "sync.sync_eus_size() > 0")},
        // Fetches.
        {"a fetch of 0-bit features", onUnit({"fetch { from_ocm { addr: 0 addrsize: 64 subsize: 64 } ic: 16 w_bit: 8 }"}),
         Kind::InvalidParams, invalid(L, "load_weight_dma", "fetch.if_bit is 0, and it divides the sizes derived from it")},
        {"a fetch of 0-bit weights",
         onUnit({"fetch { from_ocm { addr: 0 addrsize: 64 subsize: 64 } ic: 16 oc: 4 if_bit: 8 }"}), Kind::InvalidParams,
         invalid(L, "load_weight_dma", "fetch.w_bit is 0, and it divides the sizes derived from it")},
        {"a fetch block without its size", onUnit({"fetch { from_ocm { addr: 0 subsize: 64 } ic: 16 oc: 4 w_bit: 8 if_bit: 8 }"}),
         Kind::Assertion, single(L, "#", "load_weight_dma", "fetch.from_ocm().addrsize_size() >= addr_num")},
        {"a fetch block without an address", onUnit({"fetch { from_ocm { subsize: 64 } ic: 16 oc: 4 w_bit: 8 if_bit: 8 }"}),
         Kind::Assertion, single("details_addr_helper", "16", "get_addr_from_details", "0")},
        // The convolution case.
        {"a convolution without inputs", afterFetch(conv("")), Kind::Assertion,
         single(L, "#", "load_conv", "conv_cmd.inputs_size() > 0")},
        {"no vertical batches",
         afterFetch("id: 1 conv { " + input(0) + kOut + " l_pooling: 1 p_pooling: 1 l_stride: 1 p_stride: 1 }"),
         Kind::InvalidParams, invalid(L, "load_conv", "conv_cmd.batch_h_cnt is 0, and it divides the sizes derived from it")},
        {"a fetch of 0 input channels",
         afterFetch(conv(input(0)), "fetch { from_ocm { addr: 0 addrsize: 64 subsize: 64 } oc: 32 w_bit: 8 if_bit: 8 }"),
         Kind::InvalidParams, invalid(L, "load_conv", "fetch.ic is 0, and it divides the sizes derived from it")},
        {"a fetch of 0 output channels",
         afterFetch(conv(input(0)), "fetch { from_ocm { addr: 0 addrsize: 64 subsize: 64 } ic: 16 w_bit: 8 if_bit: 8 }"),
         Kind::InvalidParams, invalid(L, "load_conv", "fetch.oc is 0, and it divides the sizes derived from it")},
        {"an odd height under line stride 2 without line pooling",
         afterFetch("id: 1 conv { " + input(0) + kOut + " batch_h_cnt: 1 l_stride: 2 p_stride: 1 }"), Kind::InvalidParams,
         invalid(L, "load_conv", "conv_cmd.l_pooling is 0, and it divides the sizes derived from it")},
        {"a tone curve of 0-bit outputs", afterFetch(conv(input(0) + "drc { lut_data: 1 }")), Kind::InvalidParams,
         invalid(L, "load_conv_drc", "drc.output_bitwidth is 0, and it divides the sizes derived from it")},
        {"258 curve values", afterFetch(conv(input(0) + "drc { output_bitwidth: 8 " + [] {
                                                 // This lambda is called on the spot to build the
                                                 // repeated field. 258 values are one more than the
                                                 // 257 that fit, so the row sits right on the limit.
                                                 std::string s;
                                                 for (int i = 0; i < 258; ++i)
                                                     s += "lut_data: 1 ";
                                                 return s;
                                             }() + "}")),
         Kind::InvalidParams, invalid(L, "load_conv_drc", "drc.lut_data holds 258 values, at most 257 fit")},
        {"17 curve steps", afterFetch(conv(input(0) + "drc { output_bitwidth: 8 " + [] {
                                               // 17 steps are one more than the 16 that fit.
                                               std::string s;
                                               for (int i = 0; i < 17; ++i)
                                                   s += "step: 1 ";
                                               return s;
                                           }() + "}")),
         Kind::InvalidParams, invalid(L, "load_conv_drc", "drc.step holds 17 values, at most 16 fit")},
        {"17 curve starts", afterFetch(conv(input(0) + "drc { output_bitwidth: 8 " + [] {
                                                // Starts have the same limit of 16 as steps but a
                                                // message of their own, so each needs its own row.
                                                std::string s;
                                                for (int i = 0; i < 17; ++i)
                                                    s += "start: 1 ";
                                                return s;
                                            }() + "}")),
         Kind::InvalidParams, invalid(L, "load_conv_drc", "drc.start holds 17 values, at most 16 fit")},
        // The output write.
        {"five output regions",
         afterFetch("id: 1 conv { " + input(0) +
                    "output_ocm { addr: 0 addr: 128 addr: 256 addr: 384 addr: 512 subsize: 64 step: 64 times: 1 } " + kCase +
                    " }"),
         Kind::Assertion, single(L, "741", "load_oftr", "ocm_num <= 4")},
        {"fewer output steps than repeats",
         afterFetch("id: 1 conv { " + input(0) + "output_ocm { addr: 0 subsize: 64 step: 64 times: 2 times: 2 } " + kCase +
                    " }"),
         Kind::Assertion, single(L, "#", "load_oftr", "output.step_size() >= output.times_size()")},
        {"two output regions without sizes",
         afterFetch("id: 1 conv { " + input(0) + "output_ocm { addr: 0 addr: 4096 subsize: 64 step: 64 times: 1 } " + kCase +
                    " }"),
         Kind::Assertion, single(L, "#", "load_oftr", "detail.addrsize_size() >= addr_num")},
        // The read channels.
        {"an input without repeats", afterFetch(conv(input(0, "", "subsize: 512 step: 512"))), Kind::Assertion,
         single(L, "#", "load_iftr", "input.from_ocm().times_size() > 0")},
        {"an input without a line step", afterFetch(conv(input(0, "", "subsize: 512 times: 1"))), Kind::Assertion,
         single(L, "#", "load_iftr", "input.from_ocm().step_size() > 0")},
        {"an input off the 8-byte grid", afterFetch(conv(input(4))), Kind::Assertion,
         single(L, "192", "load_iftr", "cfg.axi_start_addr % 8 == 0")},
        {"an input in five regions",
         afterFetch(conv(input(0, "", "addr: 512 addr: 1024 addr: 1536 addr: 2048 subsize: 512 step: 512 times: 1"))),
         Kind::Assertion, single(L, "212", "load_iftr", "ocm_num <= 4")},
        // Channel assignment.
        {"nine inputs", afterFetch(conv(inputs("nnnnnnnnn"))), Kind::InvalidParams,
         invalid(L, "load_pre_process", "conv_cmd.inputs holds 9 inputs, at most 8 read channels")},
        {"a normal input on the channel of an unpooled one", afterFetch(conv(inputs("unnnn"))), Kind::InvalidParams,
         invalid(L, "load_pre_process",
                 "conv_cmd.inputs[4] (normal) needs read channel 4, which conv_cmd.inputs[0] (unpooled) already holds; "
                 "each of the 8 read channels takes one input")},
        {"an unpooled input on the channel of a normal one", afterFetch(conv(inputs("nnnnnnnu"))), Kind::InvalidParams,
         invalid(L, "load_pre_process",
                 "conv_cmd.inputs[7] (unpooled) needs read channel 6, which conv_cmd.inputs[6] (normal) already holds; "
                 "each of the 8 read channels takes one input")},
        {"a fifth unpooled input", afterFetch(conv(inputs("uuuuu"))), Kind::Assertion,
         single(L, "470", "load_pre_process", "false && \"unpool_index is invalid\"")},
        {"line concatenation of channels 4/5 with two inputs",
         afterFetch(conv(input(0, "", "subsize: 16 step: 16 times: 1", 2) + input(512, "unpool: true", "subsize: 16 step: 16 times: 1", 2)),
                    kFetchIc2),
         Kind::Assertion, single(L, "506", "load_pre_process", "input_num == 1")},
        {"line concatenation of channels 0-3 with two inputs",
         afterFetch(conv(input(0, "", "subsize: 256 step: 256 times: 1", 8) + input(512, "", "subsize: 256 step: 256 times: 1", 8)),
                    kFetchIc2),
         Kind::Assertion, single(L, "533", "load_pre_process", "input_num == 1")},
        {"an fp32 add mode of 5", afterFetch(conv(input(0) + "fp32_add_mode: 5")), Kind::Assertion,
         single(L, "580", "load_pre_process", "fp32_add_mode >= 0 && fp32_add_mode <= 4")},
        {"normal and fp32 add at once", afterFetch(conv(input(0) + "post_process_mode: 24 fp32_add_mode: 1")),
         Kind::Assertion, single(L, "584", "load_pre_process", "!normal_add || !fp32_add")},
        {"an add with channel 7 taken", afterFetch(conv(inputs("nnnnnnnn") + "post_process_mode: 25")), Kind::Assertion,
         single(L, "587", "load_pre_process",
                "cfg.iftr_rdma_cfg[7].rdma_en == 0 && \"normal_add or fp32_add rdma7 must enable\"")},
        {"an add without its input", afterFetch(conv(input(0) + "fp32_add_mode: 3")), Kind::Assertion,
         single(L, "588", "load_pre_process",
                "conv_cmd.has_add_input() && \"normal_add or fp32_add cmd must have add_input filed\"")},
        // The YUV input.
        {"two YUV inputs", afterFetch(conv(inputs("nn") + "yuv2bgr: true")), Kind::Assertion,
         single(L, "9", "load_yuv", "input_num == 1")},
        {"a YUV buffer of 100 bytes",
         afterFetch(conv("inputs { from_ocm { addr: 0 addrsize: 100 } line_count: 3 bit: 8 c: 1 width: 4 } yuv2bgr: true")),
         Kind::Assertion, single(L, "22", "load_yuv", "size % 3 == 0")},
        {"a 4-bit YUV input",
         afterFetch(conv("inputs { from_ocm { addr: 0 addrsize: 96 } line_count: 3 bit: 4 c: 1 width: 4 } yuv2bgr: true")),
         Kind::Assertion, single(L, "33", "load_yuv", "bits == 8 || bits == 16")},
        {"95 YUV lines",
         afterFetch(conv("inputs { from_ocm { addr: 0 addrsize: 96 } line_count: 95 bit: 8 c: 1 width: 4 } yuv2bgr: true")),
         Kind::Assertion, single(L, "34", "load_yuv", "line_count % 3 == 0")},
        {"a YUV buffer without its size",
         afterFetch(conv("inputs { from_ocm { addr: 0 } line_count: 3 bit: 8 c: 1 width: 4 } yuv2bgr: true")),
         Kind::Assertion, single(L, "#", "load_yuv", "input.from_ocm().addrsize_size() > 0")},
        {"the YUV loader on a command without yuv2bgr",
         [] {
             // This input is valid in itself: 96 bytes and 3 lines both divide by 3, and 8 bits is
             // an accepted width. It therefore gets past the checks that the other YUV rows trip
             // (100 % 3 is 1, 95 % 3 is 2) and reaches the one on ch10_cv_en.
             const ni::Cmd c = nbt::parseCmd(
                 "conv { inputs { from_ocm { addr: 0 addrsize: 96 } line_count: 3 bit: 8 c: 1 width: 4 } batch_h_cnt: 1 }");
             potato_pre_process_cfg_t p{};
             // Calls the loader directly instead of loading a command through a unit, to test its
             // own check on a command that does not ask for YUV conversion.
             load_yuv(c.conv(), p, c.conv().inputs());
         },
         Kind::Assertion, single(L, "129", "load_yuv", "cfg.yuv2rgb_cfg.ch10_cv_en == 1")},
        // Concatenation stages.
        {"mode 0 over a 64-bit side", [] { potato_concat_cfg_t s{}; _do_concat(s, side(8, 8, 4), side(8, 16, 4), 0); },
         Kind::Assertion,
         single(L, "265", "_do_concat", "concat_0.pix_width % 128 == 0 && concat_1.pix_width % 128 == 0")},
        {"mode 1 over a 128-bit side", [] { potato_concat_cfg_t s{}; _do_concat(s, side(8, 16, 4), side(8, 8, 4), 1); },
         Kind::Assertion, single(L, "305", "_do_concat", "concat_0.pix_width == 64 && concat_1.pix_width == 64")},
        {"mode 2 over a 64-bit side", [] { potato_concat_cfg_t s{}; _do_concat(s, side(8, 8, 4), side(8, 4, 4), 2); },
         Kind::Assertion, single(L, "318", "_do_concat", "concat_0.pix_width == 32 && concat_1.pix_width == 32")},
        {"a 32-bit pair of odd width", [] { potato_concat_cfg_t s{}; _load_concat(side(8, 4, 5), side(8, 4, 5), s); },
         Kind::Assertion, single(L, "319", "_do_concat", "concat_0.width % 2 == 0")},
        {"mode 3", [] { potato_concat_cfg_t s{}; _do_concat(s, side(8, 16, 4), side(8, 16, 4), 3); }, Kind::Assertion,
         single(L, "332", "_do_concat", "false")},
        {"sides of 8 and 16 bits", [] { potato_concat_cfg_t s{}; _load_concat(side(16, 8, 4), side(8, 16, 4), s); },
         Kind::Assertion, single(L, "371", "_load_concat", "concat_0.bits == concat_1.bits")},
        {"sides of widths 4 and 5", [] { potato_concat_cfg_t s{}; _load_concat(side(8, 16, 5), side(8, 16, 4), s); },
         Kind::Assertion, single(L, "372", "_load_concat", "concat_0.width == concat_1.width")},
        {"a 192-bit side", [] { potato_concat_cfg_t s{}; _load_concat(side(8, 24, 4), side(8, 16, 4), s); },
         Kind::Assertion,
         single(L, "395", "_load_concat", "concat_0.pix_width % 128 == 0 && concat_1.pix_width % 128 == 0")},
        {"a 64-bit side against a 128-bit one",
         [] { potato_concat_cfg_t s{}; _load_concat(side(8, 16, 4), side(8, 8, 4), s); }, Kind::Assertion,
         single(L, "400", "_load_concat", "false && \"dont support concat pix_width\"")},
        {"unpooling 32-bit pixels of shuffle 1", [] { potato_concat_cfg_t s{}; concat_info_t c = side(8, 4, 4, 1); _set_unpool_cfg(c, s); },
         Kind::Assertion, single(L, "409", "_set_unpool_cfg", "concat.shuffle_mode == 0")},
        {"unpooling 64-bit pixels of shuffle 2", [] { potato_concat_cfg_t s{}; concat_info_t c = side(8, 8, 4, 2); _set_unpool_cfg(c, s); },
         Kind::Assertion, single(L, "423", "_set_unpool_cfg", "false")},
        {"unpooling 192-bit pixels", [] { potato_concat_cfg_t s{}; concat_info_t c = side(8, 24, 4); _set_unpool_cfg(c, s); },
         Kind::Assertion, single(L, "426", "_set_unpool_cfg", "concat.pix_width % 128 == 0")},
        {"unpooling 48-bit pixels", [] { potato_concat_cfg_t s{}; concat_info_t c = side(8, 6, 4); _set_unpool_cfg(c, s); },
         Kind::Assertion, single(L, "432", "_set_unpool_cfg", "false")},
        {"line concatenation mode 4", [] { concat_info_t c = side(8, 2, 4); update_concat_if_iclc(c, 4); },
         Kind::Assertion, single(L, "441", "update_concat_if_iclc", "ic_lc_mode >= 1 && ic_lc_mode <= 3")},
        {"line concatenation of shuffled pixels", [] { concat_info_t c = side(8, 2, 4, 1); update_concat_if_iclc(c, 1); },
         Kind::Assertion, single(L, "442", "update_concat_if_iclc", "concat.shuffle_mode == 0")},
        {"a shuffle mode of 5", [] { shuffle_word(5); }, Kind::OutOfRange, "map::at"},
        // The dump.
        {"a fetch dumped with one CRC", dumpOf(0, 1), Kind::Assertion, single("npu_conv", "158", "toFile", "crc_fetch.size() == 2")},
        {"a convolution dumped with eight CRCs", dumpOf(1, 8), Kind::Assertion,
         single("npu_conv", "374", "toFile", "crc_conv.size() == 9")},
        {"a record of kind 3 dumped", dumpOf(3, 9), Kind::Assertion, single("npu_conv", "392", "toFile", "0")},
        // The JSON case.
        {"a JSON case that is no object", json("[1, 2]"), Kind::InvalidParams,
         invalid(L, "load_case_cfg_from_json", "key \"fetch\" cannot be read: its parent is not an object")},
        {"a JSON case without its fetch", json("{" + kJson + "}"), Kind::InvalidParams,
         invalid(L, "load_case_cfg_from_json", "key \"fetch\" is missing")},
        {"a JSON fetch without its weight width", json(R"({"fetch": {"if_bit": 8}, )" + kJson + "}"), Kind::InvalidParams,
         invalid(L, "load_case_cfg_from_json", "key \"fetch.w_bit\" is missing")},
        {"a JSON weight width in words", json(R"({"fetch": {"w_bit": "eight", "if_bit": 8}, )" + kJson + "}"),
         Kind::InvalidParams, invalid(L, "load_case_cfg_from_json", "key \"fetch.w_bit\" is not a number (it is string)")},
        {"a JSON case without its strides",
         json(R"({"fetch": {"w_bit": 8, "if_bit": 8}, "output_bit": 8, "filter_mode_value": 0})"), Kind::InvalidParams,
         invalid(L, "load_case_cfg_from_json", "key \"p_stride\" is missing")},
        {"a JSON continue mode of 1",
         json(R"({"fetch": {"w_bit": 8, "if_bit": 8}, "output_bit": 8, "filter_mode_value": 0, "p_stride": 1, "l_stride": 1, "continue_mode": 1})"),
         Kind::InvalidParams, invalid(L, "load_case_cfg_from_json", "key \"continue_mode\" is not a boolean (it is number)")},
        {"a JSON mode 24 without its plus mode",
         json(R"({"fetch": {"w_bit": 8, "if_bit": 8}, )" + std::string(kJson).replace(kJson.find("20"), 2, "24") + "}"),
         Kind::InvalidParams, invalid(L, "load_case_cfg_from_json", "key \"plus_mode\" is missing")},
        {"a JSON optional flag given as a number",
         json(R"({"fetch": {"w_bit": 8, "if_bit": 8}, "oftr_sign_out": 1, )" + kJson + "}"), Kind::InvalidParams,
         invalid(L, "load_case_cfg_from_json", "key \"oftr_sign_out\" is not a boolean (it is number)")},
    };
    // The failures recorded here do not stop the loop, so one run reports all the broken rows. An
    // exception of some other type passes the three handlers and ends the test, leaving the later
    // rows unrun.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            r.run();
            // Reached only when run() returns normally, meaning the broken input was accepted.
            ADD_FAILURE() << "not refused";
        } catch (const npu_instructor::AssertionError &e) {
            // Checked apart from the text, so that a refusal of the wrong type is reported even
            // where the message happens to match.
            EXPECT_EQ(r.kind, Kind::Assertion) << e.what();
            // Both sides are masked, since the expected text may hold a real line number. If this
            // passes and the exact comparison below fails, only a line number has moved.
            EXPECT_EQ(nbt::maskLines(e.what()), nbt::maskLines(r.text));
            // Looks for the mark in the bracketed head, as in "[npu_conv_lib:# load_conv]".
            // Without it the row states a fixed line, and the message must match to the last
            // character.
            if (r.text.find(":# ") == std::string::npos) {
                EXPECT_EQ(e.what(), r.text);
            }
        } catch (const npu_instructor::InvalidParamsError &e) {
            EXPECT_EQ(r.kind, Kind::InvalidParams) << e.what();
            // Only the real message needs masking, because the expected text was built with "#"
            // already in it.
            EXPECT_EQ(nbt::maskLines(e.what()), r.text);
        } catch (const std::out_of_range &e) {
            EXPECT_EQ(r.kind, Kind::OutOfRange) << e.what();
            // This text is written by the standard library's map and not by the unit model, so it
            // depends on the library in use; "map::at" is the wording of libstdc++.
            EXPECT_EQ(std::string(e.what()), r.text);
        }
    }
}

// A refused load leaves the saved fetch as it was; a second fetch replaces it.
TEST(ConvFailures, SavedFetchAcrossRefusalsAndReplacements)
{
    // The unit number is 1 rather than 0, so that the checks at the end can tell a number that was
    // passed on from a field left at zero.
    npu_conv unit("conv", 1);
    unit.load(nbt::parseCmd(kFetch));
    // This fetch leaves out if_bit, which then reads as 0 and is refused.
    EXPECT_THROW(unit.load(nbt::parseCmd("fetch { from_ocm { addr: 0 addrsize: 64 subsize: 64 } ic: 16 w_bit: 8 }")),
                 npu_instructor::InvalidParamsError);
    // Has to be an ASSERT, because the next line dereferences the saved fetch.
    ASSERT_TRUE(unit.last_fetch);
    // 8 comes from the first fetch. Had the refused one been saved, this would read 0.
    EXPECT_EQ(unit.last_fetch->if_bit(), 8);
    unit.load(nbt::parseCmd(kFetchIc2));
    unit.load(nbt::parseCmd(conv(input(0))));
    // The input has 16 channels. Against the second fetch, with ic: 2, that calls for line
    // concatenation, while the first fetch has ic: 16, the same as the input. The mode therefore
    // shows which fetch was used.
    EXPECT_EQ(unit.cfg.case_cfg.ic_lc_mode, 3u) << "the convolution uses the second fetch";
    // The number given to the constructor must reach both the record and its job configuration.
    EXPECT_EQ(unit.cfg.eu_id, 1u);
    EXPECT_EQ(unit.cfg.update_job_cfg.eu_id, 1u);
}
