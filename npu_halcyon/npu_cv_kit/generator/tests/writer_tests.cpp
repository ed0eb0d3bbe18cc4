// The compiled-model writers: the runtime-variable buffer and the handshake
// JSON of the command-by-command flow, and the compiled-model packer.
#include <functional>
#include <fstream>
#include <set>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kz_interpreter_external.h"
#include "kz_interpreter_host.h"
#include "kz_sys.h"
#include "kz_test_validators.h"
#include "npu_backend/npu_errors.h"
#include "npu_mcodegen/sim_par.h"
#include "mcode_decoder.h"
#include "mcodegen_test_util.h"
#include "npu_mcodegen/assembler_export.h"
#include "npu_mcodegen/dot_neu_pack.h"

namespace {

using nlohmann::json;

// Every value count below is the count its record field holds.
std::string var(const std::string &name, const std::string &layer, const std::vector<double> &values)
{
    // Builds one runtime variable as protobuf text. Seventeen significant digits bring a double
    // back exactly when the text is parsed, and the names are pasted in without escaping, so they
    // must not contain quotes.
    std::string s = "vars { name: \"" + name + "\" nimba_layer_name: \"" + layer + "\"";
    for (double v : values)
        s += " values: " + string_format("%.17g", v);
    return s + " }\n";
}

std::vector<double> ramp(int n, double from, double step)
{
    // Each element is computed from its index rather than by repeated addition, so rounding does
    // not build up: ramp(8, 100, 1) gives 100 to 107.
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(from + step * i);
    return v;
}

json ints(const std::vector<double> &v)
{
    // The cast cuts towards zero, which gives integer JSON to compare with the integer lists of
    // the decoded buffer.
    json a = json::array();
    for (double x : v)
        a.push_back(static_cast<int64_t>(x));
    return a;
}

// One row of the table that the buffer test walks. The rows are filled by position, so a new field
// belongs at the end with a default, as the last two have; otherwise the existing rows shift.
struct BufferCase {
    const char *name;
    std::string vars;
    std::vector<std::string> cmds; // each through process_single_cmd
    const char *root;              // field of the decoded buffer; null: no file
    json expected;                 // that field
    bool dynamic_rbyte = false;
    const char *also = ""; // a second root field this case fills
};

std::string blend_line(const std::string &fields)
{
    // A blend of three inputs and one output, each 32 lines of 64 bytes, hence the address size
    // 2048 = 64 x 32. The four start addresses lie 4096 apart, so the buffers do not overlap. The
    // caller's fields go inside the blend message.
    return "id: 3 eu_idx: 2 blend { inputs { from_ocm { addr: 4096 addrsize: 2048 subsize: 64 step: 64 times: 32 } "
           "line_count: 32 bit: 8 c: 1 width: 64 } inputs { from_ocm { addr: 8192 addrsize: 2048 subsize: 64 step: 64 "
           "times: 32 } line_count: 32 bit: 8 c: 1 width: 64 } inputs { from_ocm { addr: 12288 addrsize: 2048 subsize: 64 "
           "step: 64 times: 32 } line_count: 32 bit: 8 c: 1 width: 64 } output_ocm { addr: 16384 addrsize: 2048 subsize: 64 "
           "step: 64 times: 32 } " +
           fields + " }";
}

std::string rn(const char *field, const char *name)
{
    // Names a variable where the field would otherwise hold immediate values. The trailing space
    // lets calls be joined directly.
    return std::string(field) + " { runtime_name: \"" + name + "\" } ";
}

// A sub-message whose fields hold immediate values, except those named in
// `open`, which take the runtime variable given (fields the base lacks are
// appended).
using Fields = std::vector<std::pair<std::string, std::vector<double>>>;
std::string with_vars(const Fields &base, const std::vector<std::pair<std::string, std::string>> &open)
{
    // Two passes: the first walks the base in order and swaps a named field for its variable, the
    // second appends the open fields the base lacks. For example, pre_offset is replaced in place,
    // while dither_scale, which the ydrc base does not have, ends up at the end.
    std::string s;
    std::vector<bool> used(open.size());
    for (const auto &f : base) {
        bool named = false;
        for (size_t i = 0; i < open.size(); ++i)
            if (open[i].first == f.first) {
                s += rn(f.first.c_str(), open[i].second.c_str());
                // Marks the entry as placed, so that the second pass does not write the field
                // again.
                used[i] = named = true;
            }
        if (named)
            continue;
        s += f.first + " {";
        for (double v : f.second)
            s += " immediate_values: " + string_format("%.17g", v);
        s += " } ";
    }
    for (size_t i = 0; i < open.size(); ++i)
        if (!used[i])
            s += rn(open[i].first.c_str(), open[i].second.c_str());
    return s;
}

std::string ydrc(const std::vector<std::pair<std::string, std::string>> &open)
{
    // Complete immediate settings, so that a case opens just the fields it is about and the others
    // stay constants. The lookup table has 257 entries, from 0 to 256 x 4096 = 1048576.
    const Fields base = {{"ydrc_or_drc", {1}},     {"pre_offset", {16}}, {"post_offset", {32}},
                         {"y_coeff", {0.25, 0.5, 1, 1.5, 1.5}}, {"y_ratio", {1.5}},
                         {"clip_value", {0, 1023, 4095, 65535}}, {"dither_en", {0}},
                         {"lut", ramp(257, 0, 4096)}};
    return blend_line("ydrc_param { " + with_vars(base, open) + "}");
}

// Declared ahead because haar() wraps its text with it before the definition appears.
std::string st_with(const std::string &sub_ips);

std::string haar(const std::string &flags, const std::vector<std::pair<std::string, std::string>> &open)
{
    // Like ydrc(), a full set of constants from which a case opens a few. The flags come first in
    // the message and carry the update switches that the table cases need.
    const Fields base = {{"kp", {1, 1, 1, 1}}, {"bg", {1, 1, 1, 1}}, {"kp_sp", {1, 1, 1, 1}}, {"bg_sp", {1, 1, 1, 1}},
                         {"ftz", ramp(128, 0, 1)}, {"blend_weight", ramp(128, 0, 1)},
                         {"shrinkage_weight", ramp(128, 0, 1)}, {"offset", {0}}};
    return st_with("haar { " + flags + " " + with_vars(base, open) + "}");
}

std::string st_with(const std::string &sub_ips)
{
    // A store of unit 4 moving a single 64-byte line, with the given processing stage as the only
    // entry of its stream.
    return "id: 1 eu_idx: 4 st { from_ocm { addr: 0 subsize: 64 step: 64 times: 1 } to_ddr { addr: 4096 subsize: 64 "
           "step: 64 times: 1 } dma_stream { sub_ips { " +
           sub_ips + " } } }";
}

// An ld of unit 3 whose source and destination details are open (entry e's
// variables a<e>, fs<e> ...), paired with warp e + 1.
std::string ld_details_cmd(int e)
{
    // The suffix keeps the variables of two commands apart: entry 0 uses a0, fs0 and so on, entry
    // 1 uses a1, fs1. The id and the pair id are both e + 1, so entry 0 pairs with a warp of pair
    // id 1. The destination address stays the constant 0.
    const std::string n = std::to_string(e);
    return "id: " + std::to_string(e + 1) + " eu_idx: 3 ld { pair_id: " + std::to_string(e + 1) + " var_from_ddr { " +
           rn("addr", ("a" + n).c_str()) + rn("step", ("fs" + n).c_str()) + rn("subsize", ("fz" + n).c_str()) +
           rn("times", ("ft" + n).c_str()) + "} var_to_ocm { addr { immediate_values: 0 } addrsize: 4096 " +
           rn("step", ("ts" + n).c_str()) + rn("subsize", ("tz" + n).c_str()) + rn("times", ("tt" + n).c_str()) +
           "} dma_stream { sub_ips { pack { pack_bit: 8 pack_subskip_before: 2 } } sub_ips { bayer2rggb { bayer_bit: 8 " +
           rn("var_bayer_width", ("bw" + n).c_str()) + rn("var_bayer_height", ("bh" + n).c_str()) + "} } } }";
}

std::vector<BufferCase> buffer_cases()
{
    const std::vector<double> lut = ramp(257, 0, 16);
    const std::vector<double> ftz = ramp(128, 1, 3);
    const std::vector<double> w = ramp(128, 0, 2);
    // The expected weight list is 256 long: the 128 values 0, 2, ... 254, which all fit a byte,
    // and then the 128 zeros added here.
    json weight = ints(w);
    for (int i = 0; i < 128; ++i)
        weight.push_back(0);
    std::vector<BufferCase> c;
    // The record keeps b in values_a and k in values_b. The thresholds become unsigned words: 1
    // stays, -3 becomes 0, 7.9 is cut to 7, and 65536 passes whole, so this field is wider than 16
    // bits.
    c.push_back({"affine: k, b and th, th as uint", var("k", "A", {1.5, 2, 0.25, 255.5}) +
                                                        var("b", "A", {-2.5, 3, 0, 100.25}) +
                                                        var("t", "A", {1, -3, 7.9, 65536}),
                 {st_with("affine { " + rn("affine_k", "k") + rn("affine_b", "b") + rn("affine_th", "t") + "}")},
                 "affine_vars",
                 json::parse(R"([{"values_a":[-2.5,3,0,100.25],"values_b":[1.5,2,0.25,255.5],"words":[1,0,7,65536],
                                 "name":"A"}])")});
    // One variable of eight thresholds is split over two lists of four, the first half in words_a
    // and the second in words_b.
    c.push_back({"source ratio", var("s0", "S", {0.75}) + var("s1", "S", {0.5}) + var("th", "S", ramp(8, 1, 1)),
                 {blend_line(rn("src_ratio0", "s0") + rn("src_ratio1", "s1") + rn("src_th", "th"))}, "src_ratio_vars",
                 json::parse(R"([{"value_a":0.75,"value_b":0.5,"words_a":[1,2,3,4],"words_b":[5,6,7,8],"name":"S"}])")});
    // Two commands of different layers give two records in command order. The first shows no param
    // because its index is 0, and a FlatBuffers scalar equal to its default is left out of the
    // decoded JSON.
    c.push_back({"mask ratio, two entries: the second has index 1",
                 var("m0", "M", {1.5}) + var("m1", "M", {0.25}) + var("n0", "N", {0.5}) + var("n1", "N", {1}),
                 {blend_line(rn("mask_ratio0", "m0") + rn("mask_ratio1", "m1")),
                  blend_line(rn("mask_ratio0", "n0") + rn("mask_ratio1", "n1"))},
                 "mask_ratio_vars",
                 json::parse(R"([{"ratio_a":1.5,"ratio_b":0.25,"name":"M"},
                                 {"ratio_a":0.5,"ratio_b":1,"param":1,"name":"N"}])")});
    // The eight values split four and four. 65536 + 7 keeps its low 16 bits, 7; -1 becomes 0 and
    // not 65535; 9.7 is cut to 9.
    c.push_back({"blend clip: negative and fractional values, the low 16 bits",
                 var("c", "C", {1, 2, 3, 4, 65535, 65536 + 7, -1, 9.7}), {blend_line(rn("wbclip", "c"))}, "wb_clip_vars",
                 json::parse(R"([{"values_a":[1,2,3,4],"values_b":[65535,7,0,9],"name":"C"}])")});
    // Four variables of one layer meet in one record. The coefficients are binary fractions, so
    // they compare equal without a tolerance even after storage in a narrower float.
    c.push_back({"ydrc context",
                 var("yd", "Y", {1}) + var("cv", "Y", {0, 1023, 4095, 65535}) +
                     var("yc", "Y", {0.25, 0.5, 1, 1.5, 1.9921875}) + var("yr", "Y", {1.5}),
                 {ydrc({{"ydrc_or_drc", "yd"}, {"clip_value", "cv"}, {"y_coeff", "yc"}, {"y_ratio", "yr"}})},
                 "ydrc_context_vars",
                 json::parse(R"([{"param_a":1,"ints":[0,1023,4095,65535],"values_a":[0.25,0.5,1,1.5,1.9921875],
                                 "values_b":[1.5],"name":"Y"}])")});
    // The offsets are signed: -32.9 is cut towards zero to -32, unlike the unsigned fields, where
    // a negative value becomes 0.
    c.push_back({"ydrc offset", var("pre", "Y", {16}) + var("post", "Y", {-32.9}),
                 {ydrc({{"pre_offset", "pre"}, {"post_offset", "post"}})},
                 "ydrc_offset_vars", json::parse(R"([{"ints_a":[16],"ints_b":[-32],"name":"Y"}])")});
    // The enable flag, the scale and the two lists of eight come from separate variables. The
    // different ramps, 1 to 8 and 11 to 18, would show it if the two lists were exchanged.
    c.push_back({"ydrc dither",
                 var("en", "Y", {1}) + var("ds", "Y", {0.25}) + var("dl", "Y", ramp(8, 1, 1)) +
                     var("dp", "Y", ramp(8, 11, 1)),
                 {ydrc({{"dither_en", "en"}, {"dither_scale", "ds"}, {"dither_lsfr", "dl"}, {"dither_pmask", "dp"}})},
                 "ydrc_dither_vars",
                 json({{{"param_a", 1}, {"values", {0.25}}, {"ints_a", ints(ramp(8, 1, 1))},
                        {"ints_b", ints(ramp(8, 11, 1))}, {"name", "Y"}}})});
    // With the flag at 0, param_a drops out as a default value, but the scale and the two lists
    // keep their full length, filled with zeros.
    c.push_back({"ydrc dither off: only dither_en", var("en", "Y", {0}),
                 {ydrc({{"dither_en", "en"}})}, "ydrc_dither_vars",
                 json::parse(R"([{"values":[0],"ints_a":[0,0,0,0,0,0,0,0],"ints_b":[0,0,0,0,0,0,0,0],"name":"Y"}])")});
    // All 257 entries, 0 to 4096 in steps of 16, must arrive, including the last one past the 256
    // intervals.
    c.push_back({"ydrc lut", var("lut", "Y", lut), {ydrc({{"lut", "lut"}})},
                 "ydrc_lut_vars", json({{{"ints", ints(lut)}, {"name", "Y"}}})});
    // The nine matrix values are stored in the order given. They are all exact binary fractions,
    // such as 0.03125 = 1/32, so the comparison needs no tolerance. The tiles stay immediate, so
    // this command adds no warp block.
    c.push_back({"warp matrix", var("m", "W", {1, 0.03125, 0.5, -0.015625, 1, 1.25, 0, 0, 1}),
                 {"id: 2 eu_idx: 2 warp { inputs { from_ocm { addr: 0 addrsize: 2176 subsize: 64 step: 64 times: 34 } "
                  "line_count: 34 bit: 8 c: 1 width: 64 } output_ocm { addr: 4096 addrsize: 2048 subsize: 64 step: 64 "
                  "times: 32 } output_height: 32 output_width: 64 " +
                  rn("mat33", "m") +
                  "src_tile { immediate_values: 0 immediate_values: 0 immediate_values: 63 immediate_values: 33 } "
                  "dst_tile { upper_x: 63 upper_y: 31 } }"},
                 "warp_mat33",
                 json::parse(R"([{"values":[1,0.03125,0.5,-0.015625,1,1.25,0,0,1],"name":"W"}])")});
    // Two records come out of this one command: kp and bg fill the list named here, kp_sp and
    // bg_sp the blend list that the test checks separately. 70000 keeps its low 16 bits, 70000 -
    // 65536 = 4464, and the -16 in the other record becomes 0.
    c.push_back({"haar shrinkage and blend coefficients",
                 var("kp", "H", {1, 2, 3, 70000}) + var("bg", "H", {5, 6, 7, 8}) + var("ks", "H", {9, 10, 11, 12}) +
                     var("bs", "H", {13, 14, 15, -16}),
                 {haar("", {{"kp", "kp"}, {"bg", "bg"}, {"kp_sp", "ks"}, {"bg_sp", "bs"}})},
                 "haar_shrinkage_coeff_vars",
                 json::parse(R"([{"values_a":[1,2,3,4464],"values_b":[5,6,7,8],"name":"H"}])")});
    // The table is opened together with its update flag. The values run from 1 to 1 + 127 x 3 =
    // 382, more than a byte holds.
    c.push_back({"haar flush-to-zero table", var("f", "H", ftz),
                 {haar("ftz_update: true", {{"ftz", "f"}})}, "haar_strength_lut_vars",
                 json({{{"values", ints(ftz)}, {"name", "H"}}})});
    // The variable supplies the first half of the 256 bytes; the second half must be zeros and not
    // leftovers.
    c.push_back({"haar blend weights: 128 values then zeros", var("bw", "H", w),
                 {haar("alpha_weight_update: true", {{"blend_weight", "bw"}})},
                 "haar_blend_weight_vars", json({{{"bytes", weight}, {"name", "H"}}})});
    c.push_back({"haar shrinkage weights", var("sw", "H", w),
                 {haar("shrinkage_weight_update: true", {{"shrinkage_weight", "sw"}})},
                 "haar_shrinkage_weight_vars", json({{{"bytes", weight}, {"name", "H"}}})});
    // The single word is cut, not rounded: 77.5 gives 77.
    c.push_back({"haar offset", var("o", "H", {77.5}), {haar("", {{"offset", "o"}})},
                 "haar_offset_vars", json::parse(R"([{"word_a":77,"name":"H"}])")});
    // A wait on unit 8 needs no runtime variable in the model; the sync command alone makes the
    // file appear, and sync id 0 gives the name IFE0.
    c.push_back({"wait for the IFE: the table holds only its name", "",
                 {"id: 1 eu_idx: 4 sync { sync_eus { eu_idx: 8 sync_id: 0 } }"}, "wait_ife_done_vars",
                 json::parse(R"([{"name":"IFE0"}])")});
    // The wait is still recorded although no sync of unit 7 answers it. Its pair stays at zeros,
    // which the decoded JSON shows as an empty object.
    c.push_back({"handshake wait on an ITP unit never paired", "",
                 {"id: 1 eu_idx: 4 sync { sync_eus { eu_idx: 7 sync_id: 2 } }"}, "hsk_ocm_wait_itp_eus_vars",
                 json::parse(R"([{"sync_eus":[{}],"name":"hsk_ocm_wait_itp_eus"}])")});
    c.push_back({"no runtime variable: no file", "",
                 {"id: 1 eu_idx: 4 st { from_ocm { addr: 0 subsize: 64 step: 64 times: 1 } to_ddr { addr: 4096 "
                  "subsize: 64 step: 64 times: 1 } }"},
                 nullptr,
                 json()});
    {
        // The test's model places the input at 4096, so these addresses must come out as 160 and
        // 320 in word0.
        std::string vars = var("a0", "in", {4096 + 160}) + var("a1", "in", {4096 + 320});
        for (int e = 0; e < 2; ++e) {
            const std::string n = std::to_string(e);
            // Every variable of an entry gets its own value, so a swapped field shows: entry 0
            // uses 11 to 18 and entry 1 uses 21 to 28. The exception is the source subsize, 256 in
            // both.
            const double b = 10 * (e + 1);
            vars += var("fs" + n, "in", {b + 1}) + var("fz" + n, "in", {256}) + var("ft" + n, "in", {b + 3}) +
                    var("ts" + n, "in", {b + 4}) + var("tz" + n, "in", {b + 5}) + var("tt" + n, "in", {b + 6}) +
                    var("bw" + n, "in", {b + 7}) + var("bh" + n, "in", {b + 8});
        }
        // Words 2 to 9 follow the variables: source step, subsize and times, destination step,
        // subsize and times, then width and height. word10 is the pack stage's
        // pack_subskip_before. word14 is the entry's index, so it is missing on the first record
        // and 1 on the second.
        c.push_back({"ld details of two commands: the first and second blocks and line geometries, addresses from the input's start", vars, {ld_details_cmd(0), ld_details_cmd(1)},
                     "ld_details",
                     json::parse(R"([
            {"word0": 160, "word1": 1, "word2": 11, "word3": 256, "word4": 13, "word5": 14, "word6": 15, "word7": 16,
             "word8": 17, "word9": 18, "word10": 2, "word12": 510, "word13": 12, "name": "a0"},
            {"word0": 320, "word1": 1, "word2": 21, "word3": 256, "word4": 23, "word5": 24, "word6": 25, "word7": 26,
             "word8": 27, "word9": 28, "word10": 2, "word12": 510, "word13": 22, "word14": 1, "name": "a1"}])")});
    }
    // The warp shares pair id 1 with the load before it, and its var_from_ocm gives span_a, span_b
    // and rows from step, subsize and times: 64, 65, 66. The record takes its name from the
    // src_tile variable, not from the layer.
    BufferCase warp{"warp block: the tile and the input block of the paired ld",
                 var("st", "W", {0, 1, 63, 33}) + var("ws", "W", {64}) + var("wz", "W", {65}) + var("wt", "W", {66}) +
                     var("a0", "in", {4096}) + var("fs0", "in", {1}) + var("fz0", "in", {256}) + var("ft0", "in", {3}) +
                     var("ts0", "in", {4}) + var("tz0", "in", {5}) + var("tt0", "in", {6}) + var("bw0", "in", {7}) +
                     var("bh0", "in", {8}),
                 {ld_details_cmd(0),
                  "id: 2 eu_idx: 2 warp { pair_id: 1 inputs { from_ocm { addr: 0 addrsize: 2176 subsize: 64 step: 64 "
                  "times: 34 } var_from_ocm { addr { immediate_values: 0 } addrsize: 2176 " + rn("step", "ws") + rn("subsize", "wz") + rn("times", "wt") +
                  "} line_count: 34 bit: 8 c: 1 width: 64 } output_ocm { addr: 4096 addrsize: 2048 subsize: 64 step: 64 "
                  "times: 32 } output_height: 32 output_width: 64 mat33 { immediate_values: 1 immediate_values: 0 "
                  "immediate_values: 0 immediate_values: 0 immediate_values: 1 immediate_values: 0 immediate_values: 0 "
                  "immediate_values: 0 immediate_values: 1 } " + rn("src_tile", "st") +
                  "dst_tile { upper_x: 63 upper_y: 31 } }"},
                 "warp_blocks",
                 json::parse(R"([{"box": [0, 1, 63, 33], "span_a": 64, "span_b": 65, "rows": 66, "name": "st"}])")};
    // The load in this case also fills its own list. Without this entry the check that all other
    // lists are empty would fail.
    warp.also = "ld_details";
    c.push_back(warp);
    // The load reads from 4099, and with the dynamic read-byte switch on it leaves one entry in
    // the patch table. That entry alone does not cause a file to be written.
    BufferCase rbyte{"read-byte entries alone: no file", "",
                     {"id: 1 eu_idx: 3 ld { from_ddr { addr: 4099 subsize: 64 step: 64 times: 1 } to_ocm { addr: 0 "
                      "subsize: 64 step: 64 times: 1 } inputs_info { layer_name: \"in\" } }"},
                     nullptr, json()};
    rbyte.dynamic_rbyte = true;
    c.push_back(rbyte);
    return c;
}

// Runs each case through a SimPar of its own, command by command, then decodes the file and
// compares one list. All other lists must be empty, so a value that lands in the wrong record is
// caught as well as one that is missing.
TEST(RuntimeVarBuffer, EachListAtItsRootFieldWithTheModelsValues)
{
    for (const BufferCase &k : buffer_cases()) {
        SCOPED_TRACE(k.name);
        const std::string dir = mgt::scratch("rtv_case");
        std::vector<uint8_t> ddr(1 << 16);
        // The input starting at 4096 is what the address cases are measured against.
        const std::string text = "base_addrs { inputs { name: \"in\" start_addr: 4096 end_addr: 8192 } } "
                                 "runtime_vars { " + k.vars + " }";
        SimPar sp(ddr.data(), ddr.size(), nullptr, 0, mgt::model(text)->SerializeAsString(), dir, false, false,
                  k.dynamic_rbyte, true, false, 1, 0);
        // Output is held back until the capture ends and then attached to the trace, so a failing
        // case shows what the writers printed.
        testing::internal::CaptureStdout();
        // An exception must not leave the loop, or the capture would stay open and the remaining
        // cases would not run.
        try {
            for (const std::string &cmd : k.cmds)
                sp.process_single_cmd(mgt::model("cmds { " + cmd + " }")->cmds().cmds(0).SerializeAsString());
            sp.gen_outputs();
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(out);
        const std::string bin = mgt::slurp(dir + "/runtime_var/interpreter_runtime_var_fbs.bin");
        if (!k.root) {
            EXPECT_TRUE(bin.empty());
            // No file does not mean nothing was recorded: the read-byte case must still show its
            // one entry here.
            EXPECT_EQ(sp.m_patch_table.vars[Tarnwick::RTV_DMA_RBYTE].size(), k.dynamic_rbyte ? 1u : 0u);
            continue;
        }
        if (bin.empty()) {
            // Recorded as a failure before going on, because decoding an empty buffer would hide
            // the cause.
            ADD_FAILURE() << "no buffer written";
            continue;
        }
        const json decoded = kztest::flatcDecode(KZ_RUNTIME_VAR_FBS, bin.data(), bin.size());
        EXPECT_EQ(decoded.value("name", ""), "runtime_var_fbs");
        EXPECT_EQ(decoded.at(k.root), k.expected) << decoded.at(k.root).dump();
        // This is the one case with a second record whose contents are checked too, so that list
        // is exempt from the emptiness test and compared below.
        const bool coeffs = std::string(k.root) == "haar_shrinkage_coeff_vars";
        for (auto it = decoded.begin(); it != decoded.end(); ++it) {
            if (it.key() != k.root && it.key() != "name" && it.key() != k.also &&
                !(coeffs && it.key() == "haar_blend_coeff_vars")) {
                EXPECT_TRUE(it.value().empty()) << it.key();
            }
        }
        if (coeffs) {
            EXPECT_EQ(decoded.at("haar_blend_coeff_vars"),
                      json::parse(R"([{"values_a":[9,10,11,12],"values_b":[13,14,15,0],"name":"H"}])"));
        }
    }
}

} // namespace

// --- The compiled-model packer ------------------------------------------------

namespace packer {

using nlohmann::json;

// The packer's patch-table slots and the kind each holds, by the names the
// landed schema gives the slots.
const std::vector<std::pair<const char *, int>> kSlots = {
    {"warp_patches", 1},                   {"haar_blend_coeff_patches", 4},   {"haar_shrinkage_weight_patches", 3},
    {"haar_strength_lut_patches", 2},      {"haar_offset_patches", 5},        {"affine_patches", 6},
    {"extra_patches_a", 0},                {"wb_src_ratio_patches", 9},       {"ydrc_context_patches", 10},
    {"ydrc_dither_patches", 11},           {"ydrc_offset_patches", 12},       {"ydrc_lut_patches", 13},
    {"wb_clip_patches", 14},               {"wb_mask_ratio_patches", 15},     {"wb_ccm_patches", 16},
    {"wb_drc_base_patches", 17},           {"wb_drc_lut_patches", 18},        {"wait_ife_done_patches", 19},
    {"hsk_ocm_wait_itp_eus_patches", 20},  {"extra_patches_b", 7},            {"extra_patches_c", 8}};

// A fixture's commands, every OCM detail given the address size the image
// flow's address rules ask for (step x times).
std::string with_addrsize(const std::string &text)
{
    // The body may not contain braces, so only details with plain fields match; one with nested
    // messages is left alone. In a longer name ending in to_ocm the match starts at its to, and
    // the text before it is copied through unchanged.
    const std::regex detail("((?:to|from|uv_to|uv_from)_ocm) \\{([^{}]*)\\}");
    std::string out;
    auto it = std::sregex_iterator(text.begin(), text.end(), detail);
    size_t last = 0;
    for (; it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        out += text.substr(last, static_cast<size_t>(m.position()) - last);
        std::string body = m[2];
        std::smatch step, times;
        // An address size already present wins, and a detail without a step or times is left as it
        // is. For example, step 64 and times 32 add addrsize 2048.
        if (body.find("addrsize") == std::string::npos && std::regex_search(body, step, std::regex("step: ([0-9]+)")) &&
            std::regex_search(body, times, std::regex("times: ([0-9]+)")))
            body += " addrsize: " + std::to_string(std::stoll(step[1]) * std::stoll(times[1])) + " ";
        out += std::string(m[1]) + " {" + body + "}";
        last = static_cast<size_t>(m.position() + m.length());
    }
    // The text after the last match; with no match at all this is the whole input.
    return out + text.substr(last);
}

std::string fixture_cmds(const char *file)
{
    const std::string text = mgt::slurp(std::string(KZ_NPU_BACKEND_SOURCE) + "/tests/fixtures/" + file);
    // Drops the comments of the fixture before it is parsed. A comment needs a newline after it to
    // be removed, and a # inside a quoted string would be cut as well.
    return std::regex_replace(text, std::regex("#[^\n]*\n"), "\n");
}

const char *const kIoMeta = R"({"layer_metas": [{"name": "in", "io_type": "INPUT", "shape": [1, 16, 64, 3], "bit": 8},
                                {"name": "out", "io_type": "OUTPUT", "shape": [1, 16, 64, 3], "bit": 8}]})";

// Keeps everything a packed model depends on together. SimPar receives a bare pointer to the
// memory, so ddr is declared before sp and therefore destroyed after it. Its size, 4 MiB plus 4096
// bytes, reaches past the parameter ranges, which end at 4194352.
struct Compiled {
    std::vector<uint8_t> ddr = std::vector<uint8_t>((4u << 20) + 4096u);
    std::unique_ptr<SimPar> sp;
    Tarnwick::param_bins_t bins;
    std::string neu;
    json dec;
};

// The image constructor and the serial run (patch table and IO meta built),
// then the packer over the run's file parameters and configurations.
std::unique_ptr<Compiled> compile(const std::string &text, const std::string &io_meta, const std::string &dir = "")
{
    auto c = std::make_unique<Compiled>();
    auto m = mgt::model(text);
    // Set before the model is serialized below, as SimPar gets only the serialized bytes.
    m->set_io_meta(io_meta);
    c->sp = std::make_unique<SimPar>(c->ddr.data(), c->ddr.size(), nullptr, 0, m->SerializeAsString(), dir, false, false,
                                     false, false, false, 1, 0);
    SimPar &sp = *c->sp;
    // Has to come first: the packer input below is read from the members that this run fills.
    sp.run_serial();
    // The packer wants byte vectors, while the model holds the parameter data as strings, so each
    // bin is copied.
    for (const std::string &b : sp.m_model->params_bins().params_bin())
        c->bins.emplace_back(b.begin(), b.end());
    Tarnwick::dot_neu_inputs_t in;
    // The packer input holds pointers into the SimPar object, not copies, so that object has to
    // stay alive until the model is generated.
    in.io_meta = reinterpret_cast<const uint8_t *>(sp.m_io_meta.data());
    in.io_meta_len = static_cast<uint32_t>(sp.m_io_meta.size());
    in.dma_cfgs = &sp.m_dma_cfgs;
    in.conv_cfgs = &sp.m_conv_cfgs;
    in.wb_cfgs = &sp.m_wb_cfgs;
    c->neu = Tarnwick::generate_dot_neu(sp.m_model_file_param, sp.m_patch_table, c->bins, in);
    // Decoded once here, so the tests can compare fields as JSON while the raw bytes stay
    // available for the driver and the byte checks.
    c->dec = kztest::flatcDecode(KZ_DOT_NEU_FBS, c->neu.data(), c->neu.size());
    return c;
}

std::vector<uint8_t> words_bytes(const json &words)
{
    // Writes each 64-bit word with its lowest byte first, whatever the host's byte order: 0x0102
    // gives 02 01 and six zero bytes.
    std::vector<uint8_t> out;
    for (const json &w : words) {
        const uint64_t v = w.get<uint64_t>();
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return out;
}

// The address a relocated register write carries.
uint64_t address_of(const mcdec::entry &e)
{
    // Units 3 and 4 have two registers that hold a plain byte address. Elsewhere the low 31 bits
    // count units of 16 bytes and the top bit is not part of the address: 0x04000000 and
    // 0x84000000 both mean 0x40000000. The product is formed in 64 bits because it can exceed 32.
    if (e.unit >= 3 && (e.reg == 0x00c || e.reg == 0x019))
        return e.value;
    return static_cast<uint64_t>(e.value & 0x7fffffffu) * 16u;
}

// A format string whose two %d take the output's start and end; a literal percent sign added here
// would need doubling. The first parameter bin fills its 16-byte range exactly, and the second has
// 27 bytes for a range of 32.
const char *const kAddrs = "base_addrs { inputs { name: \"in\" start_addr: 0 end_addr: 65536 } "
                           "outputs { name: \"out\" start_addr: %d end_addr: %d } "
                           "params { name: \"w0\" start_addr: 4194304 end_addr: 4194320 } "
                           "params { name: \"w1\" start_addr: 4194320 end_addr: 4194352 } "
                           "swaps { name: \"ring\" start_addr: 3145728 end_addr: 3149824 } } "
                           "params_bins { params_bin: \"0123456789abcdef\" params_bin: \"weights of the second range\" } ";

// The driver interface on the interpreter stand-in takes the model.
void expect_driver_accepts(const std::string &neu)
{
    // Starts from a reset host, then shuts down in the reverse order of the start. A failed ASSERT
    // leaves only this helper, so the calling test carries on.
    KZ_NPU_HOST_Reset();
    ASSERT_EQ(KZ_SYS_Init(), 0);
    ASSERT_EQ(KZ_NPU_SDK_EX_Init(), 0);
    KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
    EXPECT_EQ(KZ_NPU_SDK_EX_Create_handle(&h, neu.data(), static_cast<uint32_t>(neu.size())), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Deinit(), 0);
    EXPECT_EQ(KZ_SYS_Deinit(), 0);
}

} // namespace packer

// Packs three fixtures and compares the result with two independent readings: the vision path's
// assembly of the same run, which must give the same machine code, and a decoder that checks that
// each relocation site really writes an address.
TEST(Packer, ModelsOfEveryUnitKindAsTheDriverReadsThem)
{
    using namespace packer;
    const struct {
        const char *fixture;
        int out_start, out_end;
        std::string extra; // commands that reach the parameter and ring-buffer regions
    } models[] = {
        {"csc_uyvy_nv12.txt", 1048576, 2097152, ""},
        {"conv_fetch_conv.txt", 1048576, 2097152, ""},
        {"warp_blend.txt", 2097152, 3145728,
         "cmds { id: 2 eu_idx: 3 ld { from_ddr { addr: 4194304 subsize: 16 step: 16 times: 1 } to_ocm { addr: 20480 "
         "subsize: 16 step: 16 times: 1 } is_param: true } }\n"
         "cmds { id: 3 eu_idx: 4 st { from_ocm { addr: 16384 subsize: 64 step: 64 times: 1 } to_ddr { addr: 3145728 "
         "subsize: 64 step: 64 times: 1 } } }\n"},
    };
    const std::string io_meta = mgt::io_meta_from_json(kIoMeta);
    for (const auto &k : models) {
        SCOPED_TRACE(k.fixture);
        // The address sizes are added last, so the fixture's commands and the extra ones both get
        // them.
        const std::string text = with_addrsize(string_format(kAddrs, k.out_start, k.out_end) + fixture_cmds(k.fixture) + k.extra);
        std::unique_ptr<Compiled> c;
        std::string failure;
        testing::internal::CaptureStdout();
        try {
            c = compile(text, io_meta);
        } catch (const std::exception &e) {
            failure = e.what();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (!c) {
            ADD_FAILURE() << failure << "\n" << out;
            continue;
        }
        SimPar &sp = *c->sp;
        const json &d = c->dec;
        // The same model through the vision path's assembly.
        Tarnwick::model_mcode_param_t p;
        std::vector<uint8_t> code;
        // Built from the same configurations as the packed model, so any difference in the code
        // bytes comes from the packing.
        assemble_mcode(p, code, sp.m_model_file_param, nullptr, sp.m_dma_cfgs, sp.m_conv_cfgs, sp.m_wb_cfgs);

        EXPECT_EQ(d.at("npu_codes"), json::parse(R"({"code1": 6, "code2": 1})"));
        EXPECT_EQ(d.at("enum_pair"), json::object());
        const json &plan = d.at("address_plan");
        // The count covers both parameter ranges while the list has one entry, of the first
        // range's 16 bytes. value0 is the start plus 0x40000000: 4194304 + 1073741824 =
        // 1077936128.
        EXPECT_EQ(plan.at("region_count_a"), 2) << "every parameter range counts";
        EXPECT_EQ(plan.at("regions_a"), json::parse(R"([{"name": "params.bin", "flag": true, "value0": 1077936128,
                                                         "value1": 4194304, "value2": 16}])"));
        EXPECT_EQ(plan.at("region_count_b"), 1);
        // The input starts at 0, so value1, the start without the base, is a default and does not
        // appear.
        EXPECT_EQ(plan.at("regions_b"), json::parse(R"([{"name": "in.bin", "flag": true, "value0": 1073741824,
                                                         "value2": 65536}])"));
        EXPECT_EQ(plan.at("region_count_c"), 1);
        EXPECT_EQ(plan.at("regions_c"),
                  json::array({{{"name", "out.bin"}, {"flag", true}, {"value0", 0x40000000 + k.out_start},
                                {"value1", k.out_start}, {"value2", k.out_end - k.out_start}}}));
        EXPECT_EQ(plan.at("region_count_d"), 1);
        // The ring buffer entry has neither a name nor value1; its address is 3145728 + 1073741824
        // = 1076887552.
        EXPECT_EQ(plan.at("regions_d"), json::parse(R"([{"flag": true, "value0": 1076887552, "value2": 4096}])"));
        EXPECT_EQ(plan.at("model_name"), "kz580_model");
        json settings = {{"setting0", p.wait_dog_en}, {"setting2", sp.m_model_file_param.last_eu_id},
                         {"setting4", sp.m_model_file_param.last_eu_job_id}};
        // A zero is left out of the decoded JSON, so the key is expected only when the flag is
        // set.
        if (p.irq_sync)
            settings["setting1"] = p.irq_sync;
        EXPECT_EQ(d.at("model_settings"), settings);
        // The character codes of the two params_bin strings, so both bins are packed although only
        // one region is listed.
        EXPECT_EQ(d.at("model_params"), json::parse(R"([{"wbt": [48,49,50,51,52,53,54,55,56,57,97,98,99,100,101,102]},
            {"wbt": [119,101,105,103,104,116,115,32,111,102,32,116,104,101,32,115,101,99,111,110,100,32,114,97,110,103,101]}])"));

        // Five unit entries whose sizes add up to the command words, the
        // words being the vision path's machine code byte for byte.
        const json &aux = d.at("aux_table");
        // Checked before the loop indexes the entries.
        ASSERT_EQ(aux.at("entries").size(), 5u);
        uint64_t total = 0;
        for (int u = 0; u < 5; ++u) {
            const json &e = aux.at("entries")[static_cast<size_t>(u)];
            // A disabled unit or a size of 0 is absent from the JSON, hence the defaults.
            EXPECT_EQ(e.value("enabled", false), p.eu_info[u].en != 0) << u;
            EXPECT_EQ(e.value("value", 0u), p.eu_info[u].real_size) << u;
            total += e.value("value", 0u);
        }
        EXPECT_EQ(total, aux.at("words").size());
        EXPECT_EQ(words_bytes(aux.at("words")), code);
        // Read through the generated accessor and not the JSON, because the exact bytes and their
        // position matter here.
        const auto *extra = tarnwick::dot_neu::GetDotNeu(c->neu.data())->model_extra();
        ASSERT_NE(extra, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(extra->data()), extra->size()), sp.m_io_meta);
        // The metadata is a buffer of its own inside the model; on an 8-byte boundary it can be
        // read in place without a copy.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(extra->data()) % 8, 0u);
        EXPECT_EQ(d.at("model_extra"), kztest::flatcDecode(KZ_IO_META_FBS, sp.m_io_meta.data(), sp.m_io_meta.size()));

        // Every relocation reference is an address write inside its region
        // at the stated offset; the parameter region comes first.
        const json &pt = d.at("patch_table");
        // The order is part of the check: parameters, input, output, ring buffer, each as start
        // and size, matched by index with the patch groups.
        const std::vector<std::pair<uint64_t, uint64_t>> regions = {
            {0x40000000ull + 4194304, 16}, {0x40000000ull, 65536},
            {0x40000000ull + static_cast<uint64_t>(k.out_start), static_cast<uint64_t>(k.out_end - k.out_start)},
            {0x40000000ull + 3145728, 4096}};
        const std::vector<mcdec::entry> decoded = mcdec::decode(code.data(), code.size());
        ASSERT_EQ(pt.at("patch_groups").size(), regions.size());
        for (size_t r = 0; r < regions.size(); ++r) {
            const json &g = pt.at("patch_groups")[r];
            EXPECT_EQ(g.at("key"), regions[r].second) << r;
            const json sites = g.value("sites", json::array());
            // Every fixture writes input and output addresses. The parameter and ring-buffer
            // regions are reached only through the extra commands, so only there must they have
            // sites.
            if (r == 1 || r == 2 || !k.extra.empty()) {
                EXPECT_FALSE(sites.empty()) << "region " << r;
            }
            for (const json &s : sites) {
                // A site names its place by index into the decoded entries, not by byte offset, so
                // it is bounds-checked against their number.
                const uint32_t at = s.at("words")[0];
                ASSERT_LT(at, decoded.size());
                const mcdec::entry &e = decoded[at];
                EXPECT_EQ(e.k, mcdec::kind::reg) << at;
                const uint64_t a = address_of(e);
                EXPECT_GE(a, regions[r].first) << at;
                EXPECT_LT(a, regions[r].first + regions[r].second) << at;
                // The stated value is the distance from the region's start. It is missing when
                // that distance is 0, which the default covers.
                EXPECT_EQ(a - regions[r].first, s.value("value", 0u)) << at;
            }
        }
        // No runtime variable: every kind an empty vector, slots 1 and 6 absent.
        for (const auto &slot : kSlots) {
            ASSERT_TRUE(pt.contains(slot.first)) << slot.first;
            EXPECT_EQ(pt.at(slot.first), json::array()) << slot.first;
        }
        EXPECT_FALSE(pt.contains("haar_blend_weight_patches"));
        // The one member besides the slots is patch_groups, so the 21 slots make 22; a slot added
        // to the schema output shows up here.
        EXPECT_EQ(pt.size(), kSlots.size() + 1);
        expect_driver_accepts(c->neu);
    }
}

namespace packer {

// The warp-and-blend fixture with an open blend clip and an affine stage
// of open variables on its store.
std::string rtv_model()
{
    std::string cmds = fixture_cmds("warp_blend.txt");
    // Whatever values the fixture gave the clip are dropped for the variable. A pattern that finds
    // no match leaves the text as it was without any error, so a changed fixture shows up only in
    // the tests' expectations.
    cmds = std::regex_replace(cmds, std::regex("wbclip \\{[^}]*\\}"), "wbclip { runtime_name: \"clip\" }");
    // Matches the store to 2097152, the output's start, together with its two closing braces, and
    // puts the affine stage in before closing them again.
    cmds = std::regex_replace(
        cmds, std::regex("(to_ddr \\{ addr: 2097152[^}]*\\}) \\} \\}"),
        "$1 dma_stream { sub_ips { affine { affine_k { runtime_name: \"k\" } affine_b { runtime_name: \"b\" } "
        "affine_th { runtime_name: \"t\" } } } } } }");
    // Three variables belong to layer A and one to layer C, and these layer names are what the
    // patch lists and the driver report. The clip values are 100 to 107.
    return "runtime_vars { " + var("k", "A", {1, 1, 1, 1}) + var("b", "A", {0, 0, 0, 0}) +
           var("t", "A", {255, 255, 255, 255}) + var("clip", "C", ramp(8, 100, 1)) + " } " +
           with_addrsize(string_format(kAddrs, 2097152, 3145728) + cmds);
}

} // namespace packer

// Follows the two open layers of the model into the patch table, then packs altered tables to see
// how a disabled kind, a kind without matches and an empty model name come out.
TEST(Packer, RuntimeVariablePatchItemsEnableBytesAndTheDefaultName)
{
    using namespace packer;
    const std::string text = rtv_model();
    testing::internal::CaptureStdout();
    std::unique_ptr<Compiled> c;
    try {
        c = compile(text, mgt::io_meta_from_json(kIoMeta));
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // Stops here if compilation failed, as everything below reads from the result; the message
    // carries the captured output.
    ASSERT_TRUE(c) << out;
    SimPar &sp = *c->sp;
    const std::vector<uint8_t> code(c->neu.size() ? sp.m_mcode.size() : 0);
    const json words = c->dec.at("aux_table").at("words");
    const std::vector<uint8_t> mcode = words_bytes(words);
    const std::vector<mcdec::entry> dec = mcdec::decode(mcode.data(), mcode.size());
    // Slots are matched by position, not by name: the affine list of layer A is in warp_patches,
    // the clip list of layer C in haar_blend_coeff_patches. The word counts equal the sizes of the
    // register ranges: 3 + 9 = 12 for the first and 4 for the second.
    const struct {
        const char *slot;
        const char *name;
        size_t words;
        std::vector<int> units;
        std::vector<std::pair<int, int>> regs; // register ranges
    } kinds[] = {{"warp_patches", "A", 12, {3, 4}, {{0x054, 0x056}, {0x088, 0x090}}},
                 {"haar_blend_coeff_patches", "C", 4, {2}, {{0x04d, 0x050}}}};
    const json &pt = c->dec.at("patch_table");
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.slot);
        ASSERT_EQ(pt.at(k.slot).size(), 1u);
        const json &list = pt.at(k.slot)[0];
        EXPECT_EQ(list.at("name"), k.name);
        ASSERT_EQ(list.at("patch_points").size(), 1u);
        const json &item = list.at("patch_points")[0].at("words");
        EXPECT_EQ(item.size(), k.words);
        for (const json &w : item) {
            // Each word is an index into the decoded machine code; at() throws if it points beyond
            // the end.
            const mcdec::entry &e = dec.at(w.get<size_t>());
            EXPECT_EQ(e.k, mcdec::kind::reg);
            EXPECT_NE(std::find(k.units.begin(), k.units.end(), e.unit), k.units.end()) << e.unit;
            bool in = false;
            // Both ends of a range belong to it, so 0x04d to 0x050 is four registers.
            for (const auto &r : k.regs)
                in = in || (e.reg >= r.first && e.reg <= r.second);
            EXPECT_TRUE(in) << std::hex << e.reg;
        }
    }

    // The affine kind disabled keeps its list, named, without items; an
    // enabled kind whose creator finds nothing warns and packs the record.
    Tarnwick::patch_table_t table = sp.m_patch_table;
    // Works on a copy of the table, so the run's own state is kept. Clearing the flag leaves the
    // recorded entry in the list, which is why its name is still packed.
    table.present[Tarnwick::RTV_AFFINE] = 0;
    table.present[Tarnwick::RTV_WARP_CCM] = 1;
    table.vars[Tarnwick::RTV_WARP_CCM].push_back({{{99, 2}}, "ccm"});
    Tarnwick::dot_neu_inputs_t in;
    in.io_meta = reinterpret_cast<const uint8_t *>(sp.m_io_meta.data());
    in.io_meta_len = static_cast<uint32_t>(sp.m_io_meta.size());
    in.dma_cfgs = &sp.m_dma_cfgs;
    in.conv_cfgs = &sp.m_conv_cfgs;
    in.wb_cfgs = &sp.m_wb_cfgs;
    testing::internal::CaptureStdout();
    // The second pack uses the same configurations and bins as the first, so only the edited table
    // can change the result.
    const std::string neu = Tarnwick::generate_dot_neu(sp.m_model_file_param, table, c->bins, in);
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("[Error]dot_neu_serialize: Can not find the wb_ccm_patch_table, but Instructor have wb_ccm "
                         "runtime_var!!\n\r\n"),
              std::string::npos)
        << lines;
    const json d = kztest::flatcDecode(KZ_DOT_NEU_FBS, neu.data(), neu.size());
    // Lists with a name but no patch points must also be acceptable to the driver, not just
    // decodable.
    expect_driver_accepts(neu);
    EXPECT_EQ(d.at("patch_table").at("warp_patches"), json::parse(R"([{"patch_points": [], "name": "A"}])"));
    EXPECT_EQ(d.at("patch_table").at("haar_offset_patches"), json::parse(R"([{"patch_points": [], "name": "ccm"}])"));

    // An empty model name is the default in the object as well.
    Tarnwick::KZ_NPU npu;
    // An object with nothing in it still serializes to a complete model: the region lists are
    // empty, and their counts, being 0, are absent from the JSON.
    testing::internal::CaptureStdout();
    const std::string bare = Tarnwick::dot_neu_serialize(npu, {}, table, nullptr, 0);
    testing::internal::GetCapturedStdout();
    // The call changes the object passed in, writing the default name back into it.
    EXPECT_EQ(npu.model_param.file_param.model_name, "kz580_model");
    const json b = kztest::flatcDecode(KZ_DOT_NEU_FBS, bare.data(), bare.size());
    EXPECT_EQ(b.at("address_plan"), json::parse(R"({"regions_a": [], "regions_b": [], "regions_c": [],
                                                     "regions_d": [], "model_name": "kz580_model"})"));
    EXPECT_EQ(b.at("model_params"), json::array());
    EXPECT_FALSE(b.contains("model_extra")) << "no IO meta: the slot stays absent";
    EXPECT_EQ(b.at("patch_table").at("patch_groups"), json::array());
}

namespace {

npu_instructor::RuntimeVar rtv_of(const std::string &name, const std::vector<double> &values)
{
    // Returned by value. SimPar's lists keep pointers to such variables, so a caller has to store
    // the result somewhere that outlives their use.
    npu_instructor::RuntimeVar r;
    r.set_name(name);
    for (double v : values)
        r.add_values(v);
    return r;
}

template <typename F> std::string refusal(F f, bool &assertion)
{
    // Runs the call and returns the message of its refusal, or a fixed text if there was none, so
    // accepted cases can sit in the same tables. The flag is only ever set, never cleared, so the
    // caller resets it. Exceptions of other types pass through.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string what = "(nothing thrown)";
    try {
        f();
    } catch (const npu_instructor::AssertionError &e) {
        assertion = true;
        what = e.what();
    } catch (const npu_instructor::InvalidParamsError &e) {
        what = e.what();
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return what;
}

} // namespace

// Each refusal names what the format or the record cannot hold, and nothing
// is produced.
TEST(WriterRefusals, ModelsTheWritersCannotHold)
{
    // The runtime-variable buffer: SimPar state as the serial run leaves it.
    const npu_instructor::RuntimeVar k5 = rtv_of("k", {1, 2, 3, 4, 5}), four = rtv_of("x", {1, 2, 3, 4}),
                                     clip7 = rtv_of("c", ramp(7, 1, 1)), one = rtv_of("o", {1});
    // The two sides of the limit: 63 characters and a terminator fill 64 bytes, and one character
    // more does not fit.
    const std::string name63(63, 'n'), name64(64, 'n');
    const struct {
        const char *name;
        std::function<void(SimPar &)> set;
        bool assertion;
        std::string text;
    } buffers[] = {
        {"a name of 63 characters passes", [&](SimPar &sp) {
             sp.m_patch_table.present[Tarnwick::RTV_HAAR_OFFSET] = 1;
             // A case is set up by three things: the present flag, a named entry in the kind's
             // list, and the variables stored under that name.
             sp.m_patch_table.vars[Tarnwick::RTV_HAAR_OFFSET] = {{{}, name63}};
             sp.m_patch_rtvs[19][name63] = {&one};
         }, false, "(nothing thrown)"},
        {"a name of 64 characters does not fit the record with its terminator", [&](SimPar &sp) {
             sp.m_patch_table.present[Tarnwick::RTV_MASK_RATIO] = 1;
             sp.m_patch_table.vars[Tarnwick::RTV_MASK_RATIO] = {{{}, name64}};
         }, true, "assert(m_patch_table.mask_ratio_vec[i].runtime_var_name.size() <= 63)"},
        {"affine_k of five values", [&](SimPar &sp) {
             sp.m_patch_table.present[Tarnwick::RTV_AFFINE] = 1;
             sp.m_patch_table.vars[Tarnwick::RTV_AFFINE] = {{{}, "A"}};
             // The variables stand in the order k, b, th. The first is one value over the limit of
             // four, and this limit is an assertion, not a parameter error.
             sp.m_patch_rtvs[1]["A"] = {&k5, &four, &four};
         }, true, "assert(cmd_rtvs[0]->values_size() <= 4)"},
        {"a blend clip of seven values", [&](SimPar &sp) {
             sp.m_patch_table.present[Tarnwick::RTV_WB_CLIP] = 1;
             sp.m_patch_table.vars[Tarnwick::RTV_WB_CLIP] = {{{}, "C"}};
             // Too few values are refused as well as too many, so the last clip field is not left
             // unfilled.
             sp.m_patch_rtvs[2]["C"] = {&clip7};
         }, false, "runtime var c (wbclip of C) holds 7 values, the field holds 8"},
        {"affine_b shorter than affine_k", [&](SimPar &sp) {
             sp.m_patch_table.present[Tarnwick::RTV_AFFINE] = 1;
             sp.m_patch_table.vars[Tarnwick::RTV_AFFINE] = {{{}, "A"}};
             sp.m_patch_rtvs[1]["A"] = {&four, &one, &four};
         }, false, "runtime var o (affine_b of A) holds 1 values, the field holds 4"},
        {"a warp-block entry beyond the block list", [&](SimPar &sp) {
             sp.m_patch_table.present[Tarnwick::RTV_LD_DETAILS] = 1;
             // No block references are stored, so the first entry already has nothing to take.
             sp.m_patch_table.vars[Tarnwick::RTV_WARP_BLOCK] = {{{}, "w"}};
         }, false, "warp block entry 0 (w) has no block: the list holds 0 references"},
        {"an ld-details entry without its line geometry", [&](SimPar &sp) {
             sp.m_patch_table.present[Tarnwick::RTV_WARP_BLOCK] = 1;
             sp.m_patch_table.vars[Tarnwick::RTV_LD_DETAILS] = {{{}, "d"}};
             sp.m_ld_detail_layer = "in";
             // Nine references make one complete block, so that requirement is met and the missing
             // geometry record is what gets reported.
             sp.m_patch_rtvs[22]["in"] = std::vector<const npu_instructor::RuntimeVar *>(9, &one);
         }, false, "ld details entry 0 (d) has no line-geometry record"},
        {"fewer handshake keys than pairs", [&](SimPar &sp) {
             sp.m_patch_table.present[Tarnwick::RTV_HSK_OCM_WAIT_ITP_EUS] = 1;
             sp.m_patch_table.vars[Tarnwick::RTV_HSK_OCM_WAIT_ITP_EUS] = {{{{0, 2}, {1, 3}}, "hsk"}};
             // Two pairs against a single recorded wait: the pairs are written by wait, so the
             // second would have no key.
             sp.m_itp_wait_keys = {{7, 1}};
         }, false, "hsk_ocm_wait_itp_eus holds 2 pairs but 1 waits were recorded"},
        {"the handshake flag on an empty list", [&](SimPar &sp) {
             sp.m_patch_table.present[Tarnwick::RTV_HSK_OCM_WAIT_ITP_EUS] = 1;
         }, true, "assert(m_patch_table.hsk_ocm_wait_itp_eus_vec.size() > 0)"},
    };
    for (const auto &k : buffers) {
        SCOPED_TRACE(k.name);
        const std::string dir = mgt::scratch("refusal");
        std::vector<uint8_t> ddr(4096);
        SimPar sp(ddr.data(), ddr.size(), nullptr, 0, mgt::model("base_addrs { inputs { name: \"in\" end_addr: 64 } }")
                                                          ->SerializeAsString(),
                  dir, false, false, false, true, false, 1, 0);
        // The state is set by hand on a fresh object and the buffer writer called directly, so one
        // case cannot affect the next and no command has to be run.
        k.set(sp);
        bool assertion = false;
        const std::string what = refusal([&] { sp.gen_runtime_var_fbs(); }, assertion);
        EXPECT_NE(what.find(k.text), std::string::npos) << what;
        EXPECT_EQ(assertion, k.assertion);
        // A refusal has to come before the file is written, so a file must exist exactly when
        // nothing was thrown.
        const bool written = !mgt::slurp(dir + "/runtime_var/interpreter_runtime_var_fbs.bin").empty();
        EXPECT_EQ(written, what == "(nothing thrown)");
    }

    // The packer: file parameters and bins the compiled model cannot hold.
    Tarnwick::tensor_addr_t t;
    t.addr = 0x40000000;
    t.size = 64;
    t.name = "t";
    // A valid starting point with one input, one output and two parameter ranges described by a
    // single params entry. Each case spoils one thing in a copy of it.
    Tarnwick::model_file_param_t base;
    base.iftr_num = base.oftr_num = 1;
    base.iftrs = base.oftrs = {t};
    base.param_num = 2;
    base.params = {t};
    const Tarnwick::param_bins_t two_bins = {{1}, {2}};
    const std::string io_meta = mgt::io_meta_from_json(packer::kIoMeta);
    const struct {
        const char *name;
        std::function<void(Tarnwick::model_file_param_t &, Tarnwick::param_bins_t &, Tarnwick::dot_neu_inputs_t &)> set;
        std::string text;
    } models[] = {
        {"several parameter ranges in one params entry pack", [](auto &, auto &, auto &) {}, "(nothing thrown)"},
        {"256 parameter ranges", [](auto &fp, auto &bins, auto &) {
             fp.param_num = 256;
             // The bins grow with the count; otherwise the mismatch between the two could be what
             // is refused, not the limit of 255.
             bins.resize(256);
         }, "param_num 256 exceeds the 255 the compiled model can hold"},
        {"256 inputs", [&](auto &fp, auto &, auto &) {
             fp.iftr_num = 256;
             // The list gets the same length as the count, so only the limit is broken. The
             // outputs and ring buffers below do likewise.
             fp.iftrs.assign(256, t);
         }, "iftr_num 256 exceeds the 255"},
        {"256 outputs", [&](auto &fp, auto &, auto &) {
             fp.oftr_num = 256;
             fp.oftrs.assign(256, t);
         }, "oftr_num 256 exceeds the 255"},
        {"256 ring buffers", [&](auto &fp, auto &, auto &) {
             fp.ringbuffer_num = 256;
             fp.ringbuffers.assign(256, t);
         }, "ringbuffer_num 256 exceeds the 255"},
        {"fewer bins than param_num", [](auto &, auto &bins, auto &) { bins.pop_back(); },
         "param_num 2 but 1 parameter bins given"},
        {"an input count that differs from its list", [](auto &fp, auto &, auto &) { fp.iftr_num = 2; },
         "iftr_num 2 differs from its list of 1"},
        {"a ring-buffer count without its list", [](auto &fp, auto &, auto &) { fp.ringbuffer_num = 1; },
         "ringbuffer_num 1 differs from its list of 0"},
        {"param_num without a params entry", [](auto &fp, auto &, auto &) { fp.params.clear(); },
         "param_num 2 with no params entry"},
        {"a region beyond 32 bits", [](auto &fp, auto &, auto &) { fp.oftrs[0].size = 1ull << 32; },
         "oftrs[0] size 4294967296 does not fit the compiled model's 32-bit region size"},
        {"an IO meta that does not verify", [](auto &, auto &, auto &in) {
             // Static because only a pointer to it is passed on; the bytes are read after this
             // function has returned.
             static const uint8_t junk[8] = {0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4};
             in.io_meta = junk;
             in.io_meta_len = sizeof junk;
         }, "the IO meta (8 bytes) is not a valid tensor meta"},
        {"more DMA jobs than configurations", [](auto &fp, auto &, auto &) { fp.dma_cfg_num = 1; },
         "dma_cfg_num count 1 exceeds the 0 configurations given"},
    };
    for (const auto &k : models) {
        SCOPED_TRACE(k.name);
        Tarnwick::model_file_param_t fp = base;
        Tarnwick::param_bins_t bins = two_bins;
        Tarnwick::dot_neu_inputs_t in;
        in.io_meta = reinterpret_cast<const uint8_t *>(io_meta.data());
        in.io_meta_len = static_cast<uint32_t>(io_meta.size());
        k.set(fp, bins, in);
        Tarnwick::patch_table_t table{};
        std::string neu;
        bool assertion = false;
        const std::string what = refusal([&] { neu = Tarnwick::generate_dot_neu(fp, table, bins, in); }, assertion);
        // An accepted case expects the fixed text of refusal(), so one comparison serves both
        // outcomes.
        EXPECT_NE(what.find(k.text), std::string::npos) << what;
        EXPECT_FALSE(assertion);
        // The string is assigned only if the call returns, so it stays empty after a refusal.
        EXPECT_EQ(neu.empty(), what != "(nothing thrown)");
        if (!neu.empty()) {
            const nlohmann::json d = kztest::flatcDecode(KZ_DOT_NEU_FBS, neu.data(), neu.size());
            // The count follows param_num, the region list follows params, and each bin is packed:
            // 2, 1 and 2 in the accepted case.
            EXPECT_EQ(d.at("address_plan").at("region_count_a"), 2);
            EXPECT_EQ(d.at("address_plan").at("regions_a").size(), 1u);
            EXPECT_EQ(d.at("model_params").size(), 2u);
        }
    }
    // Machine code shorter than total_size.
    Tarnwick::KZ_NPU npu;
    // Claims 16 bytes of code while the call below passes an empty vector, so copying by
    // total_size would read beyond it.
    npu.model_param.total_size = 16;
    Tarnwick::patch_table_t table{};
    bool assertion = false;
    EXPECT_NE(refusal([&] { Tarnwick::dot_neu_serialize(npu, {}, table, nullptr, 0); }, assertion)
                  .find("total_size 16 but 0 machine-code bytes"),
              std::string::npos);
}

namespace {

std::string itp_cmd(int id, int eu, int col_start, int col_end)
{
    // The start address moves 128 bytes for each column: column 0 starts at 4096, column 8 at 4096
    // + 1024 = 5120. The rows are always 0 to 8.
    return "cmds { id: " + std::to_string(id) + " eu_idx: " + std::to_string(eu) +
           " itp { from_ocm { addr: " + std::to_string(4096 + 128 * col_start) +
           " } io_name: \"y\" row_range: [0, 8] col_range: [" + std::to_string(col_start) + ", " +
           std::to_string(col_end) + "] } }\n";
}

} // namespace

// Unit 4 waits on ITP job 3 of unit 7, which a sync of unit 7 pairs with
// (unit 4, job 3), and on ITP job 0 of unit 6, which nothing pairs.
TEST(HandshakeJson, PairsInTheOrderOfTheWaitsWithoutADumpDirectoryOnly)
{
    const std::string fixture = std::string(KZ_NPU_BACKEND_SOURCE) + "/tests/fixtures/itp_mode3";
    // The helper's sync ids are one below the job numbers: the sync of unit 7 names unit 4 with id
    // 2, which is reported as job 3. The two ITP commands take the left and right half of the 16
    // columns.
    const std::string text = packer::with_addrsize(
        "itp_hsk_mode: OCM_SYNC_RDONLY output_slice_infos { infos { io_name: \"y\" width_partition: [8, 8] "
        "height_partition: [8] } }\n" +
        mgt::sync(1, 4, {{7, 3}}) + mgt::st(2, 4) + mgt::sync(3, 4, {{6, 0}}) + itp_cmd(0, 6, 0, 8) +
        itp_cmd(3, 7, 8, 16) + mgt::sync(4, 7, {{4, 2}}));
    auto m = mgt::model(text);
    m->set_io_meta(mgt::io_meta_from_json(mgt::slurp(fixture + "_iometa.json")));
    for (const bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "with a dump directory" : "without one");
        const std::string cwd = mgt::scratch(dump ? "hsk_dump_cwd" : "hsk_cwd");
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        // Absolute, because the child changes its working directory before writing and a relative
        // path would then lead elsewhere.
        const std::string dir = dump ? std::string(here) + "/" + mgt::scratch("hsk_dump") : "";
        std::vector<uint8_t> ddr(1 << 16);
        SimPar sp(ddr.data(), ddr.size(), nullptr, 0, m->SerializeAsString(), dir, false, false, false, false, false,
                  1, 0);
        testing::internal::CaptureStdout();
        sp.run_serial();
        testing::internal::GetCapturedStdout();
        // The working directory is the child's own.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int rc = chdir(cwd.c_str());
            try {
                std::freopen("/dev/null", "w", stdout);
                sp.gen_outputs();
            } catch (...) {
                rc = 1;
            }
            // Leaves at once, without the exit handlers and static destructors that belong to the
            // parent's test run.
            _exit(rc == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Also false if the child was ended by a signal, when there is no exit status to read.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string json_path = cwd + "/hsk_ocm_wait_itp_rtv.json";
        if (!dump) {
            // The pairs come in the order unit 4 waited. The first wait was answered by unit 4's
            // job 3; the second has no partner and stays at zeros.
            EXPECT_EQ(mgt::run("jq -c '[.rtv_hsk_ocm_wait_itp_eus[] | [.eu_idx, .job_id]]' " + json_path), "[[4,3],[0,0]]\n");
            // A brace, a newline and four spaces make the six bytes, which fixes the indentation
            // of the file.
            EXPECT_EQ(mgt::run("head -c 6 " + json_path), "{\n    ");
            continue;
        }
        // With a dump directory the pairs go into the runtime-variable buffer, and no JSON may
        // appear beside it.
        EXPECT_TRUE(mgt::slurp(json_path).empty());
        const std::string bin = mgt::slurp(dir + "/runtime_var/interpreter_runtime_var_fbs.bin");
        ASSERT_FALSE(bin.empty());
        const nlohmann::json d = kztest::flatcDecode(KZ_RUNTIME_VAR_FBS, bin.data(), bin.size());
        // The same pair as in the JSON, but the unit, 4, is under sync_id and the job, 3, under
        // eu_idx. The unanswered wait is an empty object since both of its fields are 0.
        EXPECT_EQ(d.at("hsk_ocm_wait_itp_eus_vars"),
                  nlohmann::json::parse(R"([{"sync_eus": [{"sync_id": 4, "eu_idx": 3}, {}],
                                             "name": "hsk_ocm_wait_itp_eus"}])"));
    }
}

// The driver interface on the interpreter stand-in takes the packed model,
// describes its tensors and runtime variables, and hands the model's
// runtime-variable buffer to the NPU library with the run.
TEST(DriverInterface, PackedModelRunsWithItsRuntimeVariableBuffer)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string dir = std::string(here) + "/" + mgt::scratch("driver_dump");
    testing::internal::CaptureStdout();
    std::unique_ptr<packer::Compiled> c;
    try {
        c = packer::compile(packer::rtv_model(), mgt::io_meta_from_json(packer::kIoMeta), dir);
        // The run itself gives the model; this call writes the runtime-variable buffer that the
        // driver receives below.
        c->sp->gen_outputs();
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(c) << out;
    const std::string rtv = mgt::slurp(dir + "/runtime_var/interpreter_runtime_var_fbs.bin");
    ASSERT_FALSE(rtv.empty()) << out;

    KZ_NPU_HOST_Reset();
    ASSERT_EQ(KZ_SYS_Init(), 0);
    ASSERT_EQ(KZ_NPU_SDK_EX_Init(), 0);
    KZ_NPU_SDK_EX_HANDLE_T h = nullptr;
    ASSERT_EQ(KZ_NPU_SDK_EX_Create_handle(&h, c->neu.data(), static_cast<uint32_t>(c->neu.size())), 0);
    const KZ_NPU_SDK_EX_IO_INFO_T *io = KZ_NPU_SDK_EX_Get_io_info(h);
    ASSERT_NE(io, nullptr);
    ASSERT_EQ(io->nInputSize, 1u);
    ASSERT_EQ(io->nOutputSize, 1u);
    EXPECT_STREQ(io->pInputs[0].pName, "in");
    EXPECT_STREQ(io->pOutputs[0].pName, "out");
    const KZ_NPU_SDK_EX_RTV_INFO_T *info = KZ_NPU_SDK_EX_Get_RTV_info(h);
    ASSERT_NE(info, nullptr);
    std::set<std::string> names;
    // A missing name becomes an empty string, since a std::string cannot be built from null; it
    // would then show up in the comparison.
    for (uint32_t i = 0; i < info->nRtvNum; ++i)
        names.insert(info->pRtvs[i].pName ? info->pRtvs[i].pName : "");
    // The driver reports one name per layer, not the four variables k, b, t and clip.
    EXPECT_EQ(names, (std::set<std::string>{"A", "C"}));

    std::vector<KZ_NPU_SDK_EX_BUF_T> bufs(2);
    ASSERT_EQ(KZ_NPU_SDK_EX_Alloc_buffer(&io->pInputs[0], &bufs[0], KZ_NPU_AB_STRATEGY_DEFAULT), 0);
    ASSERT_EQ(KZ_NPU_SDK_EX_Alloc_buffer(&io->pOutputs[0], &bufs[1], KZ_NPU_AB_STRATEGY_CACHED), 0);
    KZ_NPU_SDK_EX_IO_T run{};
    run.pInputs = &bufs[0];
    run.nInputSize = 1;
    run.pOutputs = &bufs[1];
    run.nOutputSize = 1;
    KZ_NPU_SDK_EX_RUN_PARAMS_T params{};
    // Only the address is passed, so the buffer has to stay alive and unchanged while the task
    // runs.
    params.pRtvBuf = rtv.data();
    params.nRtvSize = static_cast<uint32_t>(rtv.size());
    // Clears the record of tasks just before the run, so the count of 1 and the task at index 0
    // belong to this run.
    KZ_NPU_HOST_ClearTasks();
    EXPECT_EQ(KZ_NPU_SDK_EX_Run_task_sync_v3(h, &run, &params), 0);
    ASSERT_EQ(KZ_NPU_HOST_TaskCount(), 1u);
    KZ_NPU_HOST_TASK_T task{};
    ASSERT_EQ(KZ_NPU_HOST_GetTask(0, &task), 0);
    ASSERT_NE(task.pRtv, nullptr);
    // Compared over the whole length: the buffer must reach the library unaltered, not merely be
    // present.
    EXPECT_EQ(std::string(static_cast<const char *>(task.pRtv), task.nRtvLen), rtv);
    // The buffers are released while the handle and the SDK are still up, and then everything is
    // closed in the reverse order of opening.
    for (KZ_NPU_SDK_EX_BUF_T &b : bufs)
        EXPECT_EQ(KZ_NPU_SDK_EX_Free_buffer(&b), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Destroy_handle(h), 0);
    EXPECT_EQ(KZ_NPU_SDK_EX_Deinit(), 0);
    EXPECT_EQ(KZ_SYS_Deinit(), 0);
}

// Two ld-details entries take the first and the second block of nine
// references of the current layer and its first and second line-geometry
// records (addresses relative to the layer's input); two warp-block entries
// the first and second blocks of the block list. The state is what the
// serial run leaves for two ld commands and two warps of one layer.
TEST(RuntimeVarBuffer, LdDetailsAndWarpBlocksTakeTheirBlocksInOrder)
{
    const std::string dir = mgt::scratch("ld_details");
    std::vector<uint8_t> ddr(4096);
    SimPar sp(ddr.data(), ddr.size(), nullptr, 0,
              mgt::model("base_addrs { inputs { name: \"in\" start_addr: 1024 end_addr: 4096 } }")->SerializeAsString(),
              dir, false, false, false, true, false, 1, 0);
    std::vector<npu_instructor::RuntimeVar> vars;
    // The lists below store pointers into this vector, so it must never reallocate. Two entries of
    // 9 + 4 variables need 26 places; adding more than 40 would leave dangling pointers.
    vars.reserve(40);
    auto v = [&](const std::vector<double> &values) {
        vars.push_back(rtv_of("v" + std::to_string(vars.size()), values));
        return &vars.back();
    };
    std::vector<const npu_instructor::RuntimeVar *> &ld = sp.m_patch_rtvs[22]["in"];
    for (int e = 0; e < 2; ++e) {
        // The values of the entries lie 100 apart, so a reference taken from the wrong block shows
        // at once.
        const double b = 100 * (e + 1);
        // addr, from step/subsize/times, to step/times/subsize, bayer width/height
        for (double x : {1024 + b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8})
            ld.push_back(v({x}));
        // The four values go to word10 to word13; the second is 0, so word11 does not appear in
        // the JSON.
        sp.m_ld_detail_rtvs["in"].push_back(rtv_of("geometry", {b + 10, 0, b + 12, b + 13}));
        // One block is four references: the tile's four corners, then step, subsize and times. The
        // first entry must read 120, 121 and 122 and the second 220, 221 and 222.
        for (const std::vector<double> &x : std::vector<std::vector<double>>{{b, b, b + 63, b + 33}, {b + 20}, {b + 21},
                                                                              {b + 22}})
            sp.m_warp_block_list.push_back(v(x));
    }
    // Selects which layer's references and geometry records the writer takes.
    sp.m_ld_detail_layer = "in";
    sp.m_patch_table.present[Tarnwick::RTV_WARP_BLOCK] = sp.m_patch_table.present[Tarnwick::RTV_LD_DETAILS] = 1;
    sp.m_patch_table.vars[Tarnwick::RTV_LD_DETAILS] = {{{}, "addr0"}, {{}, "addr1"}};
    sp.m_patch_table.vars[Tarnwick::RTV_WARP_BLOCK] = {{{}, "tile0"}, {{}, "tile1"}};
    sp.gen_runtime_var_fbs();
    const std::string bin = mgt::slurp(dir + "/runtime_var/interpreter_runtime_var_fbs.bin");
    ASSERT_FALSE(bin.empty());
    const json d = kztest::flatcDecode(KZ_RUNTIME_VAR_FBS, bin.data(), bin.size());
    EXPECT_EQ(d.at("ld_details"), json::parse(R"([
        {"word0": 100, "word1": 1, "word2": 101, "word3": 102, "word4": 103, "word5": 104, "word6": 106, "word7": 105,
         "word8": 107, "word9": 108, "word10": 110, "word12": 112, "word13": 113, "name": "addr0"},
        {"word0": 200, "word1": 1, "word2": 201, "word3": 202, "word4": 203, "word5": 204, "word6": 206, "word7": 205,
         "word8": 207, "word9": 208, "word10": 210, "word12": 212, "word13": 213, "word14": 1, "name": "addr1"}])"));
    // tile_index counts the entries from 0, so it is seen only on the second record, like word14
    // above.
    EXPECT_EQ(d.at("warp_blocks"), json::parse(R"([
        {"box": [100, 100, 163, 133], "span_a": 120, "span_b": 121, "rows": 122, "name": "tile0"},
        {"box": [200, 200, 263, 233], "span_a": 220, "span_b": 221, "rows": 222, "tile_index": 1, "name": "tile1"}])"));
}

// One fixture packed, and its runtime-variable buffer, are the same bytes
// on every target.
TEST(Packer, OneFixtureIsTheSameBytesOnEveryTarget)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string dir = std::string(here) + "/" + mgt::scratch("md5_dump");
    testing::internal::CaptureStdout();
    std::unique_ptr<packer::Compiled> c;
    try {
        c = packer::compile(packer::rtv_model(), mgt::io_meta_from_json(packer::kIoMeta), dir);
        c->sp->gen_outputs();
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(c);
    {
        // The inner block closes the stream, which writes out what it still buffers before md5sum
        // reads the file.
        std::ofstream f(dir + "/model.neu", std::ios::binary);
        f.write(c->neu.data(), static_cast<std::streamsize>(c->neu.size()));
    }
    // The command changes into the directory so that the printed names are relative and do not
    // depend on where the test runs. Any change to the packed bytes, even an intended one, alters
    // a sum, and the expected text then has to be updated.
    EXPECT_EQ(mgt::run("cd " + dir + " && md5sum model.neu runtime_var/interpreter_runtime_var_fbs.bin"),
              "ec3df7e4d840961c4de80a0e9f2bcb48  model.neu\n3dd97d1398f87ccff2a3f274582f80e1  runtime_var/interpreter_runtime_var_fbs.bin\n");
}

// The test tool packs the fixture; flatc prints both files with the schemas.
TEST(Tool, PackWritesAModelAndWithDumpItsRuntimeVariableBuffer)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string dir = std::string(here) + "/" + mgt::scratch("tool");
    const std::string fixtures = KZ_NPU_MCODEGEN_FIXTURES;
    const std::string io_meta = mgt::io_meta_from_json(mgt::slurp(fixtures + "/packed_model_iometa.json"));
    {
        // Closed at the end of the block, so the tool finds the complete file.
        std::ofstream f(dir + "/io_meta.bin", std::ios::binary);
        f.write(io_meta.data(), static_cast<std::streamsize>(io_meta.size()));
    }
    // The emulator macro is joined to a space and put before the tool, so the same line works when
    // the tool needs a launcher. All output of the tool goes to the log, which leaves only the
    // exit status for the comparison.
    const std::string cmd = (std::string(KZ_NPU_MCODEGEN_EMULATOR " ") + KZ_NPU_MCODEGEN_TOOL) + " pack " + fixtures + "/packed_model.txt --io-meta " +
                            dir + "/io_meta.bin -o " + dir + "/out.neu --dump " + dir + "/dump > " + dir +
                            "/log.txt 2>&1; echo $?";
    ASSERT_EQ(mgt::run(cmd), "0\n") << mgt::slurp(dir + "/log.txt");
    const std::string neu = mgt::slurp(dir + "/out.neu");
    // The dump holds a second copy of the model, which must match the requested output byte for
    // byte.
    EXPECT_EQ(mgt::slurp(dir + "/dump/dot_neu/net.neu"), neu);
    const json d = kztest::flatcDecode(KZ_DOT_NEU_FBS, neu.data(), neu.size());
    EXPECT_EQ(d.at("address_plan").at("model_name"), "kz580_model");
    EXPECT_EQ(d.at("patch_table").at("warp_patches").at(0).at("name"), "A");
    EXPECT_EQ(d.at("patch_table").at("haar_blend_coeff_patches").at(0).at("name"), "C");
    const std::string rtv = mgt::slurp(dir + "/dump/runtime_var/interpreter_runtime_var_fbs.bin");
    const json r = kztest::flatcDecode(KZ_RUNTIME_VAR_FBS, rtv.data(), rtv.size());
    // As in the buffer cases, values_b of the affine record is k, and values_b of the clip record
    // is the second four of its eight values.
    EXPECT_EQ(r.at("affine_vars").at(0).at("values_b"), json::parse("[1, 1, 1, 1]"));
    EXPECT_EQ(r.at("wb_clip_vars").at(0).at("values_b"), json::parse("[104, 105, 106, 107]"));
    // Bad command lines and models are refused with a status.
    EXPECT_EQ(mgt::run((std::string(KZ_NPU_MCODEGEN_EMULATOR " ") + KZ_NPU_MCODEGEN_TOOL) + " pack " + dir + "/io_meta.bin --io-meta " + dir +
                       "/io_meta.bin -o " + dir + "/x.neu > /dev/null 2>&1; echo $?"),
              "1\n");
    EXPECT_EQ(mgt::run((std::string(KZ_NPU_MCODEGEN_EMULATOR " ") + KZ_NPU_MCODEGEN_TOOL) + " pack only > /dev/null 2>&1; echo $?"), "2\n");
}
