// Broken commands against the warp and blend model: every refusal of the
// unit model, the job frame, the address channels, warp, remap, blend, YDRC,
// the JSON form and the dump, with its exception and its exact text (the
// lines of these checks masked).
#include "backend_test_util.h"

#include "npu_backend/npu_errors.h"
#include "npu_backend/npu_wb.h"
#include "npu_backend/wb_loaders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ni = npu_instructor;
using namespace Tarnwick;

namespace {

// The exception type a row expects. The catch blocks of the test compare it with the type that
// actually arrived, so the right text in the wrong exception still fails.
enum class Kind { Assertion, InvalidParams, OutOfRange };

// The module name that the loader functions print in their messages. Rows whose refusal comes from
// another module pass that name to single() directly.
const char *L = "npu_wb_lib";

// The text of a failed plain assertion, with # where the line number was masked. The module and
// function appear twice, and the two spaces, the trailing space and the final newline belong to
// the compared text.
std::string single(const char *m, const char *f, const std::string &cond)
{
    return std::string("[") + m + ":# " + f + "]\n\tassert(" + cond + ") error in " + m + "  " + f + "() at line # \n";
}

// The text of a failed equality check, which adds the values of both sides and has no final
// newline. The right side is fixed at 0, as the rows use it for remainders: blocks at 0 and 112 of
// 64 bytes leave a gap of 48, and 48 % 32 = 16, so lv is 16. The skip address of 48 gives the same
// 16.
std::string twoOp(const char *f, const std::string &lhs, long long lv)
{
    return std::string("[") + L + ":# " + f + "]\n\tassert(" + lhs + " == 0 ) error in " + L + "  " + f +
           "() at line # \n  " + lhs + " = " + std::to_string(lv) + ", 0 = 0";
}

// The text of a refused parameter: the same bracketed head as an assertion, followed by the
// message alone.
std::string invalid(const char *f, const std::string &text) { return std::string("[") + L + ":# " + f + "]\n\t" + text; }

// A contiguous block in protobuf text form, where subsize and step are both one line, so there are
// no gaps. With the defaults a line is 64 bytes and addrsize is 64 * 4 = 256. Width counts bytes
// here, not samples.
std::string tile(uint32_t addr, uint32_t lines = 4, uint32_t width = 64, uint32_t c = 1)
{
    const uint32_t line = width * c;
    return string_format("{ addr: %u addrsize: %u subsize: %u step: %u times: %u }", addr, line * lines, line, line, lines);
}

// An input whose block size agrees with its shape. The width is converted to bytes for the tile
// but stays in samples in the width field: 64 samples of 12 bits give lines of 96 bytes. This way
// a row with an odd bit depth is refused for the depth and not for a mismatched size.
std::string input(uint32_t addr, uint32_t lines = 4, uint32_t width = 64, uint32_t c = 1, uint32_t bit = 8)
{
    return "inputs { from_ocm " + tile(addr, lines, width * bit / 8, c) +
           string_format(" line_count: %u bit: %u c: %u width: %u } ", lines, bit, c, width);
}

// The output most warp and blend rows share. It keeps the default 4 lines of 64 bytes even when a
// row changes the shape of its inputs.
const std::string kOut = "output_ocm " + tile(65536) + " ";
// The identity matrix, row by row, without its ninth element. Eight values are the least that
// load_warp accepts.
const std::string kMat = "mat33 { immediate_values: 1 immediate_values: 0 immediate_values: 0 immediate_values: 0 "
                         "immediate_values: 1 immediate_values: 0 immediate_values: 0 immediate_values: 0 } ";

// Returns the load as a closure and does not run it, so that parsing and loading happen inside the
// try block of the test. The text is captured by value because the strings built in the table are
// temporaries. A new unit is made on each call, so no row sees the state of another.
std::function<void()> load(const std::string &text)
{
    return [text] {
        auto unit = std::make_unique<npu_wb>("wb", 2);
        unit->load(nbt::parseCmd(text));
    };
}

std::string warp(const std::string &body) { return "warp { " + body + " }"; }
// A blend of two sources and a mask, in that order. The channel count applies to the two sources,
// while the mask stays at one channel and follows the given lines and width. Extra fields go last,
// inside the braces.
std::string blend3(const std::string &extra, uint32_t lines = 4, uint32_t width = 64, uint32_t c = 1)
{
    return "blend { " + input(0, lines, width, c) + input(4096, lines, width, c) + input(8192, lines, width) + kOut +
           extra + " }";
}
// A YDRC job on its own, with fixed and valid input and output, so what the row puts into param
// decides the outcome.
std::string ydrc(const std::string &param)
{
    return "ydrc { input { from_ocm " + tile(0) + " line_count: 4 bit: 8 c: 1 width: 64 } output_ocm " + tile(4096) +
           " ydrc_param { " + param + " } }";
}
// Repeats one value n times, for lists that are deliberately too short or too long. %g prints
// whole numbers without a decimal point, which the text format also accepts.
std::string values(int n, double v)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += string_format("immediate_values: %g ", v);
    return s;
}

// Feeds JSON to load_wb with a zeroed config and no unit around it. As in load(), parsing is
// delayed until the row runs.
std::function<void()> fromJson(const std::string &text)
{
    return [text] {
        auto c = std::make_unique<npu_wb_config_t>();
        load_wb(nlohmann::json::parse(text), *c);
    };
}

// One block given as an [address, size] pair. The size fits the shape: 64 samples of 8 bits on 4
// lines make 256 bytes.
const std::string kIn = R"({"ocm": [[0, 256]], "bit": 8, "c": 1, "width": 64, "line_count": 4})";
// A run of keys without the enclosing braces, to be pasted into a larger object.
const std::string kJsonOut = R"("output_ocm": [[4096, 256]], "output_ch": 1, "output_bit": 8, "width": 64, "output_lc": 4)";
// Assembles a command from JSON fragments. The kind comes with its own quotes, so a row can also
// pass a bare 2 to test a wrong type. The comma after the output keys is added just when more keys
// follow, since JSON allows no trailing comma.
std::string jsonCmd(const std::string &sub, const std::string &inputs, const std::string &rest)
{
    return "{\"sub_cmd\": " + sub + ", \"id\": 1, \"inputs\": [" + inputs + "], " + kJsonOut + (rest.empty() ? "" : ", ") +
           rest + "}";
}
// The keys that let a JSON warp get past its own checks. Rows about the skip address or the
// missing id append them, otherwise a missing warp key might be refused first.
const std::string kWarpKeys = R"("interpolation_type": "bilinear", "constant_value": 0, "mat33": [1, 0, 0, 0, 1, 0, 0, 0],
    "coordinates": [0, 0, 63, 0, 0, 3, 63, 3, 0, 3, 63, 0], "dst_tile": [[0, 0], [63, 3]], "src_tile": [[0, 0], [63, 3]])";
// Lens-shading details with a chosen block width and number of gains. The gains are simply 0, 1, 2
// and so on. A full mesh needs 1280 of them, so the row with a block width of 0 passes 1280 and is
// refused for the width, while the row with 100 is refused for the count.
std::string mesh(const std::string &blockW, int values)
{
    std::string m;
    for (int i = 0; i < values; ++i)
        m += (i ? "," : "") + std::to_string(i);
    return R"("lsc_details": {"mesh_start": [0, 0], "pixel_start": [0, 0], "block_w": )" + blockW +
           R"(, "block_h": 4, "cliped_value": [1, 2, 3, 4], "mesh_lut": [)" + m + "]}";
}

} // namespace

// Runs a table of broken commands and demands both the exception type and the full text. Changing
// the wording of a check, or the spelling of an asserted condition, in the loaders therefore means
// changing the row here too.
TEST(WbFailures, EveryRefusalWithItsText)
{
    // A row should break one rule and leave what is checked earlier intact, or another refusal
    // answers first. Several rows sit just past a limit: a curve of 258 values where 257 fit, or
    // three bound lines for one channel where 1 * 4 are needed. Others fix the order of checks:
    // the cubic warp also lacks its constant and matrix, yet the interpolation must be the one
    // refused.
    const struct {
        const char *name;
        std::function<void()> run;
        Kind kind;
        std::string text;
    } rows[] = {
        // The unit model and the frame.
        {"a fetch on the warp unit", load("fetch { }"), Kind::Assertion, single("npu_wb", "load", "false")},
        {"the frame of a sync", [] {
             // Calls the frame loader directly, because the unit hands a sync to load_wait, as the
             // next row shows, and this refusal would not be reached through load().
             npu_wb_config_t c{};
             load_wb(nbt::parseCmd("sync { }"), c);
         },
         Kind::Assertion, single(L, "load_wb", "false")},
        {"a sync without entries", load("sync { }"), Kind::Assertion, single(L, "load_wait", "sync.sync_eus_size() > 0")},
        // Warp.
        {"a warp without inputs", load(warp(kOut + kMat)), Kind::Assertion, single(L, "load_wb", "warp.inputs_size() > 0")},
        {"a warp of two inputs", load(warp(input(0) + input(256) + kOut + kMat)), Kind::Assertion,
         single(L, "load_wb", "inputs_size == 1")},
        {"a warp without its matrix", load(warp(input(0) + kOut)), Kind::Assertion, single(L, "load_warp", "0")},
        {"a matrix of five values", load(warp(input(0) + kOut + "mat33 { " + values(5, 1) + "}")), Kind::Assertion,
         single(L, "load_warp", "warp.mat33().immediate_values_size() >= 8")},
        {"a source tile of two values", load(warp(input(0) + kOut + kMat + "src_tile { " + values(2, 1) + "}")),
         Kind::Assertion, single(L, "load_warp", "warp.src_tile().immediate_values_size() >= 4")},
        {"three bound lines",
         load(warp(input(0) + kOut + kMat + "bound_lines { a: 1 } bound_lines { a: 1 } bound_lines { a: 1 }")),
         Kind::Assertion, single(L, "load_warp", "bound_lines_size == 4")},
        {"12-bit samples", load(warp(input(0, 4, 64, 1, 12) + kOut + kMat)), Kind::OutOfRange, "map::at"},
        {"three channels", load(warp(input(0, 4, 64, 3) + kOut + kMat)), Kind::OutOfRange, "map::at"},
        // Address channels.
        {"an input in five blocks",
         load(warp("inputs { from_ocm { addr: 0 addr: 64 addr: 128 addr: 192 addr: 256 addrsize: 64 addrsize: 64 addrsize: 64 "
                   "addrsize: 64 addrsize: 64 subsize: 64 step: 64 times: 1 } bit: 8 c: 1 width: 64 line_count: 1 } " +
                   kOut + kMat)),
         Kind::Assertion, single(L, "load_input", "ocm_num <= 4")},
        {"a skip of 48 bytes between blocks",
         load(warp("inputs { from_ocm { addr: 0 addr: 112 addrsize: 64 addrsize: 64 subsize: 64 step: 64 times: 1 } bit: 8 "
                   "c: 1 width: 64 line_count: 1 } " +
                   kOut + kMat)),
         Kind::Assertion, twoOp("load_input", "cfg.jump_skip[i] % 32", 16)},
        {"blocks without their sizes",
         load(warp("inputs { from_ocm { addr: 0 addr: 128 subsize: 64 step: 64 times: 1 } bit: 8 c: 1 width: 64 } " + kOut +
                   kMat)),
         Kind::Assertion, single(L, "load_input", "detail.addrsize_size() >= ocm_num")},
        {"an input without repeats", load(warp("inputs { from_ocm { addr: 0 subsize: 64 step: 64 } bit: 8 c: 1 } " + kOut + kMat)),
         Kind::Assertion, single(L, "load_input", "detail.times_size() > 0")},
        {"an input without a line step", load(warp("inputs { from_ocm { addr: 0 subsize: 64 times: 1 } bit: 8 c: 1 } " + kOut + kMat)),
         Kind::Assertion, single(L, "load_input", "detail.step_size() > 0")},
        {"a runtime input without its address",
         load(warp("inputs { var_from_ocm { addr { runtime_name: \"a\" } } bit: 8 c: 1 } " + kOut + kMat)), Kind::Assertion,
         single(L, "load_input", "var_from_ocm.addr().immediate_values_size() > 0")},
        {"an output in five blocks",
         load(warp(input(0) + "output_ocm { addr: 0 addr: 64 addr: 128 addr: 192 addr: 256 addrsize: 64 addrsize: 64 "
                              "addrsize: 64 addrsize: 64 addrsize: 64 subsize: 64 step: 64 times: 1 } " +
                   kMat)),
         Kind::Assertion, single(L, "load_output", "addr_num <= 4")},
        {"an output without an address", load(warp(input(0) + kMat)), Kind::Assertion,
         single("details_addr_helper", "get_addr_from_details", "0")},
        // Remap.
        {"a remap of one input", load("remap { " + input(0) + kOut + "}"), Kind::Assertion,
         single(L, "load_wb", "remap.inputs_size() > 1")},
        {"a remap of three inputs", load("remap { " + input(0) + input(256) + input(512) + kOut + "}"), Kind::Assertion,
         single(L, "load_wb", "inputs_size == 2")},
        // Blend.
        {"a blend of one input", load("blend { " + input(0) + kOut + "}"), Kind::Assertion,
         single(L, "load_wb", "input_size == 2 || input_size == 3")},
        {"two inputs, the first of two channels", load("blend { " + input(0, 4, 64, 2) + input(512) + kOut + "}"),
         Kind::Assertion, single(L, "load_wb", "dxdy.c() == 4")},
        {"a source of eight channels", load(blend3("", 4, 64, 8)), Kind::InvalidParams,
         invalid("load_blend_src", "blend.inputs[0].c has 8 channels, the clip tables hold 4")},
        {"clips of one source only", load(blend3("wbclip { immediate_values: 5 }")), Kind::Assertion,
         single(L, "load_blend_src", "blend.wbclip().immediate_values_size() >= 2 * c")},
        {"a source weight without its value", load(blend3("src_ratio0 { }")), Kind::Assertion,
         single(L, "load_blend_src", "blend.src_ratio0().immediate_values_size() > 0")},
        {"a three-channel mask for four channels",
         load("blend { " + input(0, 4, 64, 4) + input(4096, 4, 64, 4) + input(8192, 4, 64, 3) + kOut + "}"), Kind::Assertion,
         single(L, "load_blend", "false")},
        {"a 12-bit mask", load("blend { " + input(0) + input(4096) + input(8192, 4, 64, 1, 12) + kOut + "}"),
         Kind::OutOfRange, "map::at"},
        {"a mask scaled to one line", load(blend3("mask_resize: true", 1)), Kind::InvalidParams,
         invalid("load_blend",
                 "the mask scales to 1 line: its vertical step divides by the target height minus one, which is 0")},
        {"a mask scaled to one pixel", load(blend3("mask_resize: true", 4, 1)), Kind::InvalidParams,
         invalid("load_blend", "the mask scales to 1 pixel(s) of 1 channel(s): its horizontal step divides by the "
                               "target width times channels minus one, which is 0")},
        {"three bound lines for one channel",
         load(blend3("bound_lines { a: 1 } bound_lines { a: 1 } bound_lines { a: 1 }")), Kind::Assertion,
         single(L, "load_blend", "blend.bound_lines_size() == channel_num*4")},
        {"eight bound lines for sixteen channels",
         load("blend { " + input(0) + input(4096, 4, 64, 16) + input(8192) + kOut +
              "bound_lines { } bound_lines { } bound_lines { } bound_lines { } bound_lines { } bound_lines { } "
              "bound_lines { } bound_lines { } }"),
         Kind::Assertion, single(L, "load_blend", "blend.bound_lines_size() == channel_num*4")},
        // YDRC.
        {"a YDRC width of 1028", load(blend3("ydrc_param { ydrc_or_drc { immediate_values: 1 } }", 4, 1028)),
         Kind::InvalidParams,
         invalid("load_wb", "[YDRC] ydrc width must smaller than 1024 and 4byte align, now ydrc_width= 1028")},
        {"a YDRC width of 1022", load(blend3("ydrc_param { ydrc_or_drc { immediate_values: 1 } }", 4, 1022)),
         Kind::InvalidParams,
         invalid("load_wb", "[YDRC] ydrc width must smaller than 1024 and 4byte align, now ydrc_width= 1022")},
        {"a YDRC height of 3", load(blend3("ydrc_param { ydrc_or_drc { immediate_values: 1 } }", 3)), Kind::InvalidParams,
         invalid("load_wb", "[YDRC] ydrc height must smaller than 2048 and bigger than 4, now ydrc_height= 3")},
        {"a YDRC height of 2049", load(blend3("ydrc_param { ydrc_or_drc { immediate_values: 1 } }", 2049, 4)),
         Kind::InvalidParams,
         invalid("load_wb", "[YDRC] ydrc height must smaller than 2048 and bigger than 4, now ydrc_height= 2049")},
        {"a luma coefficient of 2", load(ydrc("ydrc_or_drc { immediate_values: 1 } y_coeff { immediate_values: 2 " +
                                               values(4, 0) + "}")),
         Kind::InvalidParams,
         invalid("load_ydrc", "[YDRC] YDRC_Y_COEFF value use U1.7 (smaller than 2), now y_coeff= 2.000000  0.000000  "
                              "0.000000  0.000000  0.000000")},
        {"four luma coefficients", load(ydrc("ydrc_or_drc { immediate_values: 1 } y_coeff { " + values(4, 1) + "}")),
         Kind::Assertion, single(L, "load_ydrc", "ydrc_param.y_coeff().immediate_values_size() >= 5")},
        {"a ratio of -0.001", load(ydrc("ydrc_or_drc { immediate_values: 1 } y_ratio { immediate_values: -0.001 }")),
         Kind::InvalidParams, invalid("load_ydrc", "[YDRC] YDRC_y_ratio use U9.14, now y_ratio= -0.001000 ")},
        {"a clip of 65536", load(ydrc("ydrc_or_drc { immediate_values: 1 } clip_value { immediate_values: 65536 " +
                                       values(3, 1) + "}")),
         Kind::InvalidParams,
         invalid("load_ydrc", "[YDRC] YDRC_CLIP value must smaller than 65536, now clip_value= 65536.000000  1.000000  "
                              "1.000000  1.000000")},
        {"a curve of 258 values", load(ydrc("ydrc_or_drc { immediate_values: 1 } lut { " + values(258, 1) + "}")),
         Kind::InvalidParams, invalid("load_ydrc", "ydrc_param.lut holds 258 values, at most 257 fit")},
        {"a YDRC without its selector", load(ydrc("")), Kind::Assertion,
         single(L, "load_ydrc", "ydrc_param.ydrc_or_drc().immediate_values_size() > 0")},
        {"seven dither seeds", load(ydrc("ydrc_or_drc { immediate_values: 0 } dither_en { immediate_values: 1 } "
                                          "dither_lsfr { " + values(7, 1) + "}")),
         Kind::Assertion, single(L, "load_ydrc", "ydrc_param.dither_lsfr().immediate_values_size() >= 8")},
        // The JSON form.
        {"a JSON command without inputs", fromJson(R"({"sub_cmd": "warp"})"), Kind::Assertion,
         single(L, "load_wb", "!cmd_json[\"inputs\"].is_null()")},
        {"an input without its blocks", fromJson(jsonCmd("\"warp\"", R"({"bit": 8})", "")), Kind::InvalidParams,
         invalid("load_input", "key \"ocm\" is missing")},
        {"a JSON command without an output", fromJson(R"({"sub_cmd": "warp", "inputs": [)" + kIn + "]}"), Kind::Assertion,
         single(L, "load_output", "!output_ddr.is_null() || !output_ocm.is_null()")},
        {"a colour matrix command in JSON", fromJson(jsonCmd("\"ccm\"", kIn, "")), Kind::OutOfRange, "map::at"},
        {"a kind given as a number", fromJson(jsonCmd("2", kIn, "")), Kind::InvalidParams,
         invalid("load_wb", "key \"sub_cmd\" is not a string (it is number)")},
        {"a JSON warp without its matrix", fromJson(jsonCmd("\"warp\"", kIn, R"("interpolation_type": "nearest", "constant_value": 0)")),
         Kind::InvalidParams, invalid("load_warp_from_json", "key \"mat33\" is missing")},
        {"a cubic interpolation", fromJson(jsonCmd("\"warp\"", kIn, R"("interpolation_type": "cubic")")), Kind::InvalidParams,
         invalid("load_warp_from_json", "key \"interpolation_type\" is neither \"bilinear\" nor \"nearest\"")},
        {"a JSON remap of one input", fromJson(jsonCmd("\"remap\"", kIn, "")), Kind::Assertion,
         single(L, "load_wb", "inputs.size() == 2")},
        {"a JSON two-input blend of four channels",
         fromJson(jsonCmd("\"blend\"", R"({"ocm": [[0, 256]], "bit": 8, "c": 4, "width": 16, "line_count": 4}, )" + kIn, "")),
         Kind::Assertion, single(L, "load_wb", "c == 8")},
        {"a JSON two-input blend whose mask input has two channels",
         fromJson(jsonCmd("\"blend\"", R"({"ocm": [[0, 256]], "bit": 8, "c": 8, "width": 8, "line_count": 4},
             {"ocm": [[256, 256]], "bit": 8, "c": 2, "width": 32, "line_count": 4})", "")),
         Kind::Assertion, single(L, "load_wb", "c == 4")},
        {"a JSON two-input blend of eight channels against the four clips",
         fromJson(jsonCmd("\"blend\"", R"({"ocm": [[0, 256]], "bit": 8, "c": 8, "width": 8, "line_count": 4},
             {"ocm": [[256, 256]], "bit": 8, "c": 4, "width": 16, "line_count": 4})", R"("dst_tile": [[0, 0], [7, 3]])")),
         Kind::InvalidParams, invalid("load_blend_src_from_json", "inputs[0].c has 8 channels, the clip tables hold 4")},
        {"a lens-shading job of two inputs", fromJson(jsonCmd("\"lsc\"", kIn + ", " + kIn, "")), Kind::Assertion,
         single(L, "load_wb", "inputs.size() == 1")},
        {"a mesh block width of 0",
         fromJson(jsonCmd("\"lsc\"", kIn, R"("src_tile": [[0, 0], [63, 3]], )" + mesh("0", 1280))), Kind::InvalidParams,
         invalid("load_lsc_mesh",
                 "lsc_details.block_w (0) and lsc_details.block_h (4) must not be 0: they divide the mesh extent")},
        {"a mesh of 100 gains", fromJson(jsonCmd("\"lsc\"", kIn, R"("src_tile": [[0, 0], [63, 3]], )" + mesh("16", 100))),
         Kind::InvalidParams, invalid("load_lsc_mesh", "key \"lsc_details.mesh_lut\" holds 100 values, the mesh holds 1280")},
        {"a skip address of 48",
         fromJson(jsonCmd("\"warp\"", kIn, kWarpKeys + R"(, "condition_skip_en": 1, "condition_skip_addr": 48)")),
         Kind::Assertion, twoOp("load_condition_skip", "cfg.skip_cfg.skip_addr % 32", 16)},
        {"a JSON command without its id",
         fromJson(R"({"sub_cmd": "warp", "inputs": [)" + kIn + "], " + kJsonOut + ", " + kWarpKeys + "}"),
         Kind::InvalidParams, invalid("load_wb", "key \"id\" is missing")},
        {"a sync id that is no array",
         [] {
             // Also bypasses the unit and load_wb. The expected text ends with the JSON library's
             // own message for indexing a number, so a library that words it differently changes
             // this row.
             npu_wb_config_t c{};
             load_wait_from_json(nlohmann::json::parse(R"({"sync_id": 4})"), c);
         },
         Kind::InvalidParams,
         invalid("load_wait_from_json",
                 "key \"sync_id\" is not an [id, eu] array (cannot use operator[] with a numeric argument with number)")},
        // The dump.
        {"a warp dumped with three CRCs",
         [] {
             npu_wb unit("wb", 2);
             // toFile wants exactly four CRCs. Three trigger its assertion before the dump can
             // complete.
             unit.crc_wb.assign(3, 0);
             FILE *f = std::tmpfile();
             // Closes the temporary file when the dump throws and passes the exception on, so that
             // the loop below can judge it like any other row.
             try {
                 unit.toFile(f, "p");
             } catch (...) {
                 std::fclose(f);
                 throw;
             }
             // Reached when nothing was thrown. The row then returns normally and is reported as
             // not refused.
             std::fclose(f);
         },
         Kind::Assertion, single("npu_wb", "toFile", "crc_wb.size() == 4")},
    };
    // Failures are recorded without stopping, so one wrong row does not hide the ones after it.
    // The trace adds the row's name to each message.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        try {
            r.run();
            // Runs when the command was accepted. It sits inside the try block, after the call, so
            // a throwing row skips it.
            ADD_FAILURE() << "not refused";
        } catch (const npu_instructor::AssertionError &e) {
            // The kind is compared apart from the text, and on a mismatch the whole unmasked
            // message is printed to help find the check that fired.
            EXPECT_EQ(r.kind, Kind::Assertion) << e.what();
            EXPECT_EQ(nbt::maskLines(e.what()), r.text);
        } catch (const npu_instructor::InvalidParamsError &e) {
            EXPECT_EQ(r.kind, Kind::InvalidParams) << e.what();
            EXPECT_EQ(nbt::maskLines(e.what()), r.text);
        } catch (const std::out_of_range &e) {
            EXPECT_EQ(r.kind, Kind::OutOfRange) << e.what();
            EXPECT_EQ(std::string(e.what()), r.text);
        }
    }
}

// The counterpart of the refusals: values right at the limits must load. The YDRC bounds are
// inclusive, so 1024, 2048 and 4 pass, while the table above refuses 1028, 2049 and 3. The width
// must also divide by 4, which 1022 does not. load() just returns a closure, hence the second pair
// of parentheses that runs it.
TEST(WbFailures, LimitsThatPass)
{
    // YDRC inside a blend accepts 1024 x 2048 and 4 x 4; a luma coefficient
    // just below 2 and a ratio of 511; a skip of 64 bytes between blocks.
    for (const auto &wh : {std::make_pair(1024u, 4u), std::make_pair(4u, 2048u), std::make_pair(4u, 4u)})
        EXPECT_NO_THROW(load(blend3("ydrc_param { ydrc_or_drc { immediate_values: 1 } }", wh.second, wh.first))())
            << wh.first << " x " << wh.second;
    // This unit stays in scope so its config can be inspected after loading, which the closures
    // from load() do not allow. It is used for both loads below.
    npu_wb unit("wb", 2);
    unit.load(nbt::parseCmd(ydrc("ydrc_or_drc { immediate_values: 1 } y_coeff { immediate_values: 1.9921875 " +
                                 values(4, 0) + "} y_ratio { immediate_values: 511 }")));
    // The coefficient is stored with 7 fraction bits: 1.9921875 * 128 = 255, the largest value
    // that U1.7 can hold. A coefficient of 2 would need 256 and is refused above.
    EXPECT_EQ(unit.cfg.blend_ydrc_config.ydrc_config.y_coeff[0], 255u);
    // The ratio is stored with 14 fraction bits: 511 * 16384 = 8372224.
    EXPECT_EQ(unit.cfg.blend_ydrc_config.ydrc_config.y_ratio, 8372224u);
    unit.load(nbt::parseCmd(warp("inputs { from_ocm { addr: 0 addr: 128 addrsize: 64 addrsize: 64 subsize: 64 step: 64 "
                                 "times: 1 } bit: 8 c: 1 width: 64 line_count: 1 } " +
                                 kOut + kMat)));
    // The first block ends at 0 + 64 and the second starts at 128, which leaves a gap of 64 bytes.
    // That is a multiple of 32, so it passes the check that refuses the gap of 48.
    EXPECT_EQ(unit.cfg.wb_addr_config.slice_addr.jump_skip[0], 64);
}
