// The result checker: references read from a model, the closeness rule,
// the array texts, the three checks with their lines and failures, and the
// stand-in planner running them.
#include "backend_test_util.h"
#include "mini_planner.h"

#include "npu_backend/checker.h"
#include "npu_backend/npu_errors.h"

#include "kz_test_validators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include <xtensor/xbuilder.hpp>
#include <xtensor/xview.hpp>

namespace ni = npu_instructor;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<uint8_t>;

// The string is built from the iterator range, not from a C string, so zero bytes inside the data
// stay in and the length is that of the vector.
std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Builds a model with one debug layer named "L". Nothing is validated here: the shape goes in
// entry by entry, so a row can pass too few extents, too many, or negative ones, and the Checker
// constructor has to deal with them.
ni::VortexModel withLayer(int bit, const Bytes &data, std::vector<int> shape)
{
    ni::VortexModel m;
    ni::DataBin *b = m.mutable_debug_feat_bins()->add_layers();
    b->set_name("L");
    b->set_data_bin(str(data));
    // The plain int and this cast let a row carry numbers the enumeration does not name, such as
    // 99 or -5.
    b->set_bit(static_cast<ni::DataBin::BitType>(bit));
    for (int s : shape)
        b->add_shape(s);
    return m;
}

// What a call threw: "passes", or the exception's kind and text.
template <class F>
std::string outcome(F &&f)
{
    // The specific kinds stand before std::runtime_error because they derive from it; placed
    // later, they would be reported as plain runtime errors. An exception of a kind not listed
    // escapes and fails the calling test.
    try {
        f();
        return "passes";
    } catch (const ni::AssertionError &e) {
        // maskLines puts "#" in place of line numbers, so these expectations survive edits to the
        // reporting source. FinalCheckError below is not masked, which is why its expected texts
        // carry the number 171.
        return std::string("AssertionError ") + nbt::maskLines(e.what());
    } catch (const ni::InvalidParamsError &e) {
        return std::string("InvalidParamsError ") + nbt::maskLines(e.what());
    } catch (const ni::FinalCheckError &e) {
        return std::string("FinalCheckError ") + e.what();
    } catch (const xt::broadcast_error &) {
        return "broadcast_error";
    } catch (const std::runtime_error &e) {
        return std::string("runtime_error ") + e.what();
    }
}

// The log lines of a captured output without their colours and times:
// "[class]func: text" each.
std::vector<std::string> logLines(const std::string &out)
{
    // One line is a colour escape, hh:mm:ss, a blank, the kept group, the reset escape and CR LF.
    // Output of another form, such as the plain "failed cmd:" text, does not match and is passed
    // over. A function name with digits or capitals would not match either, so its lines would be
    // missing from the result.
    static const std::regex line("\33\\[\\d+m\\d\\d:\\d\\d:\\d\\d (\\[[FEID]\\][a-z_]+: [^\\r]*)\33\\[0m\r\n");
    std::vector<std::string> v;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        v.push_back((*it)[1]);
    return v;
}

// The text xtensor throws when a reshape changes the number of elements, with the prefix outcome()
// adds for a plain runtime_error.
const char *const kReshape = "runtime_error Cannot reshape with incorrect number of elements. Do you mean to resize?";

} // namespace

// Each row builds a one-layer model and constructs a Checker from it. The constructor either
// stores the decoded values under "L" with the first three extents of the shape, or throws the
// text given in the row.
TEST(ResultChecker, LayerReferencesByBitType)
{
    const float f[2] = {1.5f, -std::numeric_limits<float>::infinity()};
    Bytes fbytes(11, 9); // two floats, then a partial element that is dropped
    memcpy(fbytes.data(), f, sizeof f);
    // Packed values start at the low bits: 0x21 holds 1 then 2 in 4-bit form, and 0xE4 is 11 10 01
    // 00, read as 0, 1, 2, 3. In 12-bit form ab cd ef gives 0xdab (ab plus the low digit d above
    // it) and then 0xefc. 16-bit values are little-endian, so 34 12 is 0x1234, and a leftover odd
    // byte is dropped. By contrast, 12-bit data that does not fill whole values is an error.
    const struct {
        const char *name;
        int bit;
        Bytes data;
        // An element count that happens to match is not enough: -1 x -1 x 3 equals the three
        // values present and is still refused. 65536 cubed is 2^48, which is 0 in 32 bits, and
        // must not be taken for a small count.
        std::vector<int> shape;
        std::vector<double> want; // empty: `error` is expected
        // The expected text in the form outcome() gives it, with line numbers masked.
        std::string error;
    } rows[] = {
        {"8-bit", 8, {1, 2, 255}, {1, 1, 3}, {1, 2, 255}, ""},
        {"16-bit, odd byte count", 16, {1, 0, 0xff, 0xff, 0x34, 0x12, 0x99}, {1, 1, 3}, {1, 65535, 0x1234}, ""},
        {"16-bit, shape one too large", 16, {1, 0, 0xff, 0xff, 0x34, 0x12, 0x99}, {1, 1, 4}, {}, kReshape},
        {"signed 16-bit", 17, {0xff, 0xff, 0x00, 0x80}, {1, 2, 1}, {-1, -32768}, ""},
        {"float, odd byte count", 32, fbytes, {2, 1, 1}, {1.5, -INFINITY}, ""},
        {"4-bit", 4, {0x21, 0x43}, {2, 2, 1}, {1, 2, 3, 4}, ""},
        {"2-bit", 2, {0xE4}, {1, 4, 1}, {0, 1, 2, 3}, ""},
        {"unknown reads as 2-bit", 0, {0xE4}, {4, 1, 1}, {0, 1, 2, 3}, ""},
        {"outside the enumeration reads as 2-bit", 99, {0x1B}, {1, 1, 4}, {3, 2, 1, 0}, ""},
        {"negative outside the enumeration", -5, {0x1B}, {1, 1, 4}, {3, 2, 1, 0}, ""},
        {"10-bit", 10, {0xff, 0xff, 0xff, 0xff, 0xff}, {1, 1, 4}, {1023, 1023, 1023, 1023}, ""},
        {"12-bit", 12, {0xab, 0xcd, 0xef}, {1, 1, 2}, {0xdab, 0xefc}, ""},
        {"14-bit", 14, Bytes(7, 0xff), {1, 4, 1}, {16383, 16383, 16383, 16383}, ""},
        {"12-bit not whole values", 12, {0xab, 0xcd}, {1, 1, 1}, {},
         "AssertionError [utils/lowbit_utils:# simple_data_decode]\n\tassert(d.size() * 8 % bits == 0) error in "
         "utils/lowbit_utils  simple_data_decode() at line # \n"},
        {"entries after the third ignored", 8, {1, 2}, {1, 2, 1, 7, 7}, {1, 2}, ""},
        {"two shape entries", 8, {1, 2}, {1, 2}, {},
         "AssertionError [checker:# Checker]\n\tassert(bin.shape_size() >= 3) error in checker  Checker() at line # \n"},
        {"negative extents whose product fits", 8, {1, 2, 3}, {-1, -1, 3}, {}, kReshape},
        {"extents whose product wraps", 8, {1}, {65536, 65536, 65536}, {}, kReshape},
        {"zero extent with data", 8, {1}, {0, 1, 1}, {}, kReshape},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const ni::VortexModel m = withLayer(r.bit, r.data, r.shape);
        // Failures of the bit decoder also write a coloured report to standard error, so it is
        // captured and dropped. The capture has to end before the next row, since googletest
        // allows one standard-error capture at a time.
        if (r.want.empty()) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(outcome([&] { Checker c(m); }), r.error);
            testing::internal::GetCapturedStderr();
            // The constructor threw, so there is no checker whose layer could be looked at.
            continue;
        }
        Checker c(m);
        ASSERT_EQ(c.layer_gt.count("L"), 1u);
        const xt::xtensor<double, 3> &t = c.layer_gt.at("L");
        EXPECT_EQ(t.shape()[0], static_cast<size_t>(r.shape[0]));
        EXPECT_EQ(t.shape()[1], static_cast<size_t>(r.shape[1]));
        EXPECT_EQ(t.shape()[2], static_cast<size_t>(r.shape[2]));
        // Iteration runs with the last extent fastest, the order of the values in the data. The
        // comparison is exact, and an infinity equals itself.
        EXPECT_EQ(std::vector<double>(t.begin(), t.end()), r.want);
    }
}

// Layers and outputs treat missing data differently: a layer without data gets no entry, while an
// output without data gets an entry of size 0. For a repeated name the last one wins in both maps.
TEST(ResultChecker, EmptyDataAndDuplicateNames)
{
    ni::VortexModel m;
    auto *bins = m.mutable_debug_feat_bins();
    auto add = [](ni::DataBin *b, const char *name, const Bytes &d) {
        b->set_name(name);
        b->set_data_bin(str(d));
        b->set_bit(ni::DataBin::UINT8);
        // Every byte becomes a channel of a 1 x 1 tile, so the element count fits the data; with
        // no data the last extent is 0.
        for (int s : {1, 1, static_cast<int>(d.size())})
            b->add_shape(s);
    };
    add(bins->add_layers(), "empty", {});
    add(bins->add_layers(), "twice", {1, 2});
    add(bins->add_layers(), "twice", {3, 4, 5});
    add(bins->add_outputs(), "none", {});
    add(bins->add_outputs(), "out", {7});
    add(bins->add_outputs(), "out", {8, 9});
    bins->add_inputs()->set_name("input"); // not read
    const Checker c(m);
    EXPECT_EQ(c.layer_gt.count("empty"), 0u);
    ASSERT_EQ(c.layer_gt.count("twice"), 1u);
    // The second "twice" replaces the first together with its shape: three values remain, not two
    // and not five.
    EXPECT_EQ(c.layer_gt.at("twice").size(), 3u);
    EXPECT_EQ(c.layer_gt.at("twice")(0, 0, 2), 5.0);
    ASSERT_EQ(c.output_gt.count("none"), 1u);
    // The empty entry matters to final_check, which compares an empty window against it and
    // reports success, where a name without an entry is logged as having no reference.
    EXPECT_EQ(c.output_gt.at("none").size(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(c.output_gt.at("out").begin(), c.output_gt.at("out").end()), (Bytes{8, 9}));
    EXPECT_EQ(c.output_gt.size(), 2u);

    // A model without debug data is valid and leaves both maps empty; the CRC tests below build
    // their checker this way.
    const Checker none{ni::VortexModel()};
    EXPECT_TRUE(none.layer_gt.empty());
    EXPECT_TRUE(none.output_gt.empty());
}

// The pairs fit a limit of 1e-5 times the larger magnitude, or 1e-5 itself near zero. For 99999
// and 100000 the limit is 1, so a difference of 1 passes in either order; for 99998 and 99999 it
// is 0.99999, so the same difference fails. Equal infinities are close, an infinity is not close
// to a large finite value, and NaN is not close even to itself.
TEST(ResultChecker, ClosenessOfValuesArraysAndBytes)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const struct {
        double a, b;
        bool close;
    } pairs[] = {
        {99999, 100000, true},  {100000, 99999, true},  {99998, 99999, false}, {-99999, -100000, true},
        {1e6, 1e6 + 10, true},  {1e6, 1e6 + 11, false}, {0, 1e-5, true},       {0, 2e-5, false},
        {1, 1 + 1e-6, true},    {inf, inf, true},       {-inf, -inf, true},    {-inf, inf, false},
        {inf, 1e308, false},    {-1e308, -inf, false},  {nan, nan, false},      {nan, 0, false},       {0, nan, false},
        {0x80, 0x80, true},     {0x7f, 0x80, false},
    };
    for (const auto &p : pairs)
        EXPECT_EQ(values_close(p.a, p.b), p.close) << p.a << " " << p.b;

    // The extents are 2x1, 2x3 and 2x2. The first is stretched to meet either of the others: 2.0
    // against 2.000001 lies within the limit of about 2e-5, and 2.0 against 3.0 does not.
    const xt::xarray<double> a = xt::xtensor<double, 2>{{1.0}, {2.0}};
    const xt::xarray<double> b = xt::xtensor<double, 2>{{1.0, 1.0, 1.0}, {2.0, 2.0, 2.000001}};
    const xt::xarray<double> c = xt::xtensor<double, 2>{{1.0, 1.0}, {2.0, 3.0}};
    EXPECT_TRUE(arrays_close(a, b)) << "an axis of extent 1 is repeated";
    EXPECT_FALSE(arrays_close(a, c));
    // Extents 3 and 2 differ and neither is 1, so there is nothing to repeat; the result is an
    // exception and not false.
    EXPECT_THROW(arrays_close(b, c), xt::broadcast_error);

    // Distinct bytes differ by at least 1, while the relative limit at 255 is about 0.0026, so for
    // bytes closeness comes down to equality.
    const uint8_t x[3] = {5, 5, 5}, y[3] = {5, 5, 6};
    EXPECT_TRUE(bytes_close(x, 3, x, 3));
    EXPECT_FALSE(bytes_close(x, 3, y, 3));
    EXPECT_TRUE(bytes_close(x, 3, y, 1)) << "one reference byte against every window byte";
    // The repeated 5 meets the 6 in the last place.
    EXPECT_FALSE(bytes_close(y, 3, x, 1));
    EXPECT_TRUE(bytes_close(nullptr, 0, nullptr, 0));
    // An extent of 1 broadcast against 0 gives 0 comparisons, and a check without comparisons
    // holds.
    EXPECT_TRUE(bytes_close(nullptr, 0, y, 1)) << "an empty window meets no reference byte";
    EXPECT_THROW(bytes_close(x, 3, y, 2), xt::broadcast_error);
}

// The first flag asks for the data, the second for the shape, and the last argument limits the
// characters of data, with 0 for no limit. The braces and the field names appear when the shape is
// asked for; data alone is a bare nested list.
TEST(ResultChecker, ArrayTexts)
{
    const xt::xtensor<double, 3> d = {{{1, 2}, {3, 4}}};
    EXPECT_EQ(format_array(d, true, true, 100), "{shape:[1,2,2],data:[[[1.0,2.0],[3.0,4.0]]]}");
    const uint8_t w[3] = {7, 8, 9};
    // Bytes print as whole numbers, not as characters, and without the ".0" that doubles get.
    EXPECT_EQ(format_array(byte_window(w, 3), true, true, 100), "{shape:[3],data:[7,8,9]}");
    EXPECT_EQ(format_array(byte_window(w, 3), false, true, 0), "{shape:[3]}");
    EXPECT_EQ(format_array(byte_window(w, 3), true, false, 0), "[7,8,9]");
    EXPECT_EQ(format_array(byte_window(w, 3), false, false, 0), "");
    EXPECT_EQ(format_array(xt::xtensor<uint8_t, 1>::from_shape({0}), true, true, 100), "{shape:[0],data:[]}");
    // The outer extent still shows as two empty lists, so the nesting follows the shape even when
    // there is no element.
    EXPECT_EQ(format_array(xt::xarray<double>::from_shape({2, 0}), true, true, 100), "{shape:[2,0],data:[[],[]]}");

    // Values that are not integral read back exactly; infinities as null.
    const xt::xarray<double> odd =
        xt::xtensor<double, 2>{{0.1, -2.5, 1e-7}, {1.0 / 3, 6.02e23, std::numeric_limits<double>::infinity()}};
    const std::string text = format_array(odd, true, false, 0);
    // Without shape and limit the text is valid JSON, so a parser can read the values back. With
    // the shape it is not, because the field names are unquoted.
    const nlohmann::json j = nlohmann::json::parse(text);
    ASSERT_EQ(j.size(), 2u);
    for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 3; ++c) {
            // JSON has no infinity, so this element cannot be compared as a number.
            if (std::isinf(odd(r, c)))
                EXPECT_TRUE(j[r][c].is_null());
            else
                EXPECT_EQ(j[r][c].get<double>(), odd(r, c)) << r << "," << c;
        }

    // A long array is cut inside its data, the closing brace kept.
    Bytes many(200);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<uint8_t>(i);
    const std::string full = format_array(byte_window(many.data(), many.size()), true, false, 0);
    const std::string cut = format_array(byte_window(many.data(), many.size()), true, true, 100);
    // The limit counts data characters and leaves out the shape and the braces. Here "[" and 0 to
    // 9 with their commas take 21 characters and 10 to 35 take 78 more, so the hundredth is the 3
    // of 36: a cut may fall inside a number.
    EXPECT_EQ(cut, "{shape:[200],data:" + full.substr(0, 100) + "}");
    EXPECT_EQ(nlohmann::json::parse(full).size(), 200u);
}

namespace {

// Attaches a layer name and reference CRC words to a command parsed from text. crc_check compares
// the second entry; the first has to be present, but its value does not matter, as the passing
// {123, 0} below shows.
ni::Cmd cmdOf(const std::string &text, std::vector<uint32_t> crc, const char *layer = "layer1")
{
    ni::Cmd c = nbt::parseCmd(text);
    c.mutable_debug()->set_layer_name(layer);
    for (uint32_t v : crc)
        c.mutable_debug()->add_crc(v);
    return c;
}

} // namespace

// Finds out which check word each command case reads. One word holds the reference 77 and the rest
// hold 0; the marker visits every position, so the check passes at the word the case reads and
// fails at the other eight.
TEST(ResultChecker, CrcWordOfEachCommandCase)
{
    const struct {
        const char *text;
        int word; // -1: never checked
    } rows[] = {
        {"ld {}", 0},   {"st {}", 0},    {"mv {}", 0},    {"warp {}", 3},  {"remap {}", 3}, {"blend {}", 3},
        {"ccm {}", 3},  {"conv {}", 8},  {"sync {}", -1}, {"fetch {}", -1}, {"itp {}", -1}, {"ydrc {}", -1},
        {"", -1},
    };
    Checker checker{ni::VortexModel()};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // Nine positions are needed because conv reads word 8, the highest index in the table.
        for (int at = 0; at < 9; ++at) {
            std::vector<uint32_t> words(9, 0);
            words[static_cast<size_t>(at)] = 77;
            const ni::Cmd c = cmdOf(r.text, {0, 77});
            CaptureStdout();
            const std::string got = outcome([&] { checker.crc_check(words, c); });
            const std::string out = GetCapturedStdout();
            // A case that is not checked passes wherever the marker stands.
            const bool pass = r.word < 0 || r.word == at;
            // Finding the text at position 0 means that it begins with "passes"; a mismatch starts
            // with the exception's kind instead.
            EXPECT_EQ(got.rfind("passes", 0) == 0, pass) << at << ": " << got;
            EXPECT_EQ(out.empty(), pass) << "the success line is of class D, not printed at level 4";
        }
        // Commands never checked need neither reference nor words.
        if (r.word < 0) {
            EXPECT_TRUE(checker.crc_check({}, nbt::parseCmd(r.text)));
        }
    }
    // Placeholder words pass a reference of 0 only.
    EXPECT_TRUE(checker.crc_check(std::vector<uint32_t>(2, 0), cmdOf("ld {}", {123, 0})));
    // Too few words for the unit, too few reference entries.
    EXPECT_EQ(outcome([&] { checker.crc_check(std::vector<uint32_t>(4, 0), cmdOf("id: 12 conv {}", {0, 0})); }),
              "InvalidParamsError [checker:# crc_check]\n\tcommand 12 (layer layer1) has 4 check words, its unit's "
              "word is 8");
    // Nine words are enough for conv here, so the missing second reference entry is what fails.
    EXPECT_EQ(outcome([&] { checker.crc_check(std::vector<uint32_t>(9, 0), cmdOf("conv {}", {0})); }),
              "AssertionError [checker:# crc_check]\n\tassert(cmd.debug().crc_size() >= 2) error in checker  "
              "crc_check() at line # \n");
}

// A mismatch first prints the whole command to standard output and then throws a short text with
// the layer name and both values.
TEST(ResultChecker, CrcMismatchPrintsTheCommandAsProtocDecodesIt)
{
    Checker checker{ni::VortexModel()};
    const ni::Cmd c = cmdOf("id: 7 eu_idx: 0 conv { output_ch: 32 output_bit: 8 output_ocm { addr: 4096 subsize: 64 } }",
                            {3, 0xFFFFFFFFu}, "conv_3");
    const std::string bytes = c.SerializeAsString();
    // The expected text is decoded from the serialized bytes by a separate helper, so it does not
    // depend on the checker's own printing.
    const std::string decoded =
        kztest::protocDecode(KZ_NPU_CMD_PROTO, "npu_instructor.Cmd", bytes.data(), bytes.size());
    CaptureStdout();
    const std::string got = outcome([&] { checker.crc_check(std::vector<uint32_t>(9, 5), c); });
    // This print has no colour, time or function name, so the raw capture is compared and not
    // logLines().
    EXPECT_EQ(GetCapturedStdout(), "failed cmd: " + decoded + "\n");
    // Both values print as signed 32-bit numbers, so the reference 0xFFFFFFFF shows as -1.
    EXPECT_EQ(got, "AssertionError [checker:# crc_check]\n\tCRC CHECK FAILED! layer_name:conv_3 crc:5 crc_gt:-1");
    std::string raw;
    CaptureStdout();
    // The failure is repeated without outcome(), which would mask the line number this part wants
    // to see.
    try {
        checker.crc_check(std::vector<uint32_t>(9, 5), c);
    } catch (const ni::AssertionError &e) {
        raw = e.what();
    }
    GetCapturedStdout();
    // The header carries the number 108 as part of its fixed text, so a change there has to be
    // made here too.
    EXPECT_EQ(raw.rfind("[checker:108 crc_check]\n\t", 0), 0u) << raw;
}

namespace {

// A reference of 8 x 8 x 16 with distinct values: 1000 r + 100 c + ch.
ni::VortexModel layerModel()
{
    ni::VortexModel m;
    ni::DataBin *b = m.mutable_debug_feat_bins()->add_layers();
    b->set_name("conv1");
    b->set_bit(ni::DataBin::FLOAT32);
    std::string data;
    // Rows are outermost and channels innermost, which matches the 8, 8, 16 order of the shape set
    // below. Another nesting would store the values at other coordinates.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            for (int ch = 0; ch < 16; ++ch) {
                // Channels stay below 100 and 100 c + ch below 1000, so no two positions share a
                // value. The largest is 7715, which a float holds exactly and whose closeness
                // limit is about 0.08, so an error of 1 in a tile is seen.
                const float v = static_cast<float>(1000 * r + 100 * c + ch);
                data.append(reinterpret_cast<const char *>(&v), 4);
            }
    b->set_data_bin(data);
    for (int s : {8, 8, 16})
        b->add_shape(s);
    return m;
}

// The tile the reference holds at (r0, c0) of the given extents.
xt::xtensor<int32_t, 3> tileAt(int r0, int c0, size_t t0, size_t t1, size_t t2)
{
    // Values follow the formula and are not read from the model, so a tile may reach past the
    // reference: row 8 would hold 8000 and up. An example inside it is tileAt(4, 0, ...) at (0, 0,
    // 5), which is 4005.
    xt::xtensor<int32_t, 3> t = xt::xtensor<int32_t, 3>::from_shape({t0, t1, t2});
    for (size_t r = 0; r < t0; ++r)
        for (size_t c = 0; c < t1; ++c)
            for (size_t ch = 0; ch < t2; ++ch)
                t(r, c, ch) = static_cast<int32_t>(1000 * (static_cast<size_t>(r0) + r) +
                                                   100 * (static_cast<size_t>(c0) + c) + ch);
    return t;
}

// The first entry of crs is the tile's row offset in the reference and the second its column
// offset; the list may be left empty or short to test those cases.
ni::Cmd convCmd(std::vector<int> crs, const char *layer = "conv1")
{
    ni::Cmd c = nbt::parseCmd("id: 9 eu_idx: 1 conv { output_lc: 4 }");
    c.mutable_debug()->set_layer_name(layer);
    for (int v : crs)
        c.mutable_debug()->add_crs(v);
    return c;
}

} // namespace

// check() takes the part of the layer reference that starts at the offsets and has the tile's
// extents, cut off at the reference's edge, and compares under broadcasting. It returns true on a
// match and also when no offsets are given, and false when the layer has no reference.
TEST(ResultChecker, TileWindowsOfTheReference)
{
    // The model is a temporary that ends with this statement, so check() works from what the
    // constructor took out of it.
    Checker checker(layerModel());
    // At row 6 of 8 a four-row tile finds two rows, and 4 against 2 cannot be broadcast. At row 7
    // one row is left, which is repeated for each tile row. Twenty channels against 16 fail in the
    // same way, while eight channels are simply compared with the first eight. An offset of -3 on
    // an extent of 8 means 5.
    const struct {
        const char *name;
        std::vector<int> crs;
        xt::xtensor<int32_t, 3> tile;
        const char *layer;
        std::string want;
        const char *line; // the one log line printed, if any
    } rows[] = {
        {"inside", {4, 0}, tileAt(4, 0, 4, 4, 8), "conv1", "passes true", nullptr},
        {"at the last row and column", {4, 4}, tileAt(4, 4, 4, 4, 16), "conv1", "passes true", nullptr},
        {"more channels than the reference", {0, 0}, tileAt(0, 0, 2, 2, 20), "conv1", "broadcast_error", nullptr},
        {"past the last row", {6, 0}, tileAt(6, 0, 4, 4, 8), "conv1", "broadcast_error", nullptr},
        {"past the last row, one row left", {7, 0}, [] {
             // The single reference row is repeated, so the tile passes if its second row equals
             // its first; tileAt alone would put 8000 and up there.
             xt::xtensor<int32_t, 3> t = tileAt(7, 0, 2, 4, 8);
             xt::view(t, 1) = xt::view(t, 0);
             return t;
         }(), "conv1", "passes true", nullptr},
        {"negative offsets count from the end", {-3, -3}, tileAt(5, 5, 2, 2, 8), "conv1", "passes true", nullptr},
        {"no reference of that name", {0, 0}, tileAt(0, 0, 1, 1, 1), "other", "passes false", nullptr},
        {"no offsets", {}, tileAt(0, 0, 1, 1, 1), "conv1", "passes true",
         "[F]check: the crs dont config, so skip check!"},
        {"one offset", {1}, tileAt(0, 0, 1, 1, 1), "conv1",
         "AssertionError [checker:# check]\n\tassert(cmd.debug().crs_size() >= 2) error in checker  check() at "
         "line # \n",
         nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        bool result = false;
        CaptureStdout();
        std::string got = outcome([&] { result = checker.check(convCmd(r.crs, r.layer), r.tile); });
        const std::vector<std::string> lines = logLines(GetCapturedStdout());
        // The return value is added when the call came back; after an exception, result still
        // holds its initial value and says nothing.
        if (got == "passes")
            got += result ? " true" : " false";
        EXPECT_EQ(got, r.want);
        if (r.line) {
            // The assertion ends the test on another count, so the index below stays in range.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], r.line);
        } else {
            // googletest evaluates the streamed part on failure, so lines[0] is not touched when
            // the vector is empty.
            EXPECT_TRUE(lines.empty()) << lines[0];
        }
    }
}

// A tile that is not close prints five lines: the layer, the command, both arrays and the first
// difference. That difference then becomes the exception's text.
TEST(ResultChecker, TileMismatchPrintsItsLinesThenThrows)
{
    Checker checker(layerModel());
    xt::xtensor<int32_t, 3> tile = tileAt(4, 0, 4, 4, 8);
    tile(0, 0, 5) += 1;
    // This second difference sits at flat position 3 * 32 + 3 * 8 + 7 = 127. It is not reported,
    // because the search stops at position 5.
    tile(3, 3, 7) = -2;
    const ni::Cmd cmd = convCmd({4, 0});
    CaptureStdout();
    const std::string got = outcome([&] { checker.check(cmd, tile); });
    const std::vector<std::string> lines = logLines(GetCapturedStdout());
    EXPECT_EQ(got, "AssertionError [checker:# check]\n\tout[5] is 4006 != gtout[5] is 4005");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[F]check: conv1 check fail");
    EXPECT_EQ(lines[1].rfind("[F]check: fail cmd: id: 9", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("[F]check: out {shape:[4,4,8],data:[[[4000.0,4001.0,", 0), 0u) << lines[2];
    // Each array line holds 100 characters of data on top of the fixed parts, so large tiles do
    // not flood the log.
    EXPECT_EQ(lines[2].size(), std::string("[F]check: out {shape:[4,4,8],data:}").size() + 100);
    EXPECT_EQ(lines[3].rfind("[F]check: gtout {shape:[4,4,8],data:[[[4000.0,4001.0,", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "[F]check: out[5] is 4006 != gtout[5] is 4005");

    // Not close under broadcasting, yet equal element for element in flat
    // order: the lines, no exception, and false.
    xt::xtensor<int32_t, 3> two = tileAt(7, 0, 2, 1, 1);
    // Starting from true shows that the false below came from the call.
    bool result = true;
    CaptureStdout();
    EXPECT_EQ(outcome([&] { result = checker.check(convCmd({7, 0}), two); }), "passes");
    EXPECT_FALSE(result);
    // The fifth line, the one naming a difference, is missing because none was found.
    EXPECT_EQ(logLines(GetCapturedStdout()).size(), 4u);
}

// final_check walks the output addresses in their order, takes each window [start, end) from the
// DDR image and compares it with the reference of that name. Missing references are logged and
// passed over; the first failing output ends the walk with an exception.
TEST(ResultChecker, FinalCheckOfTheOutputs)
{
    Bytes ddr(64);
    // Each byte equals its own address, so a window from 4 to 8 reads 4, 5, 6, 7.
    for (size_t i = 0; i < ddr.size(); ++i)
        ddr[i] = static_cast<uint8_t>(i);
    ni::VortexModel m;
    // Output references need no bit type or shape; their bytes are compared as they are.
    auto out = [&](const char *name, Bytes data) {
        ni::DataBin *b = m.mutable_debug_feat_bins()->add_outputs();
        b->set_name(name);
        b->set_data_bin(str(data));
    };
    out("good", {4, 5, 6, 7});
    out("bad", {8, 0x80, 10, 0});
    out("later", {1});
    out("one", {3});
    out("empty", {});
    // Keeps the order of the list and allows a name more than once, which gives one comparison per
    // entry.
    auto addrs = [](std::vector<std::tuple<const char *, int, int>> v) {
        ni::BaseAddrs a;
        for (const auto &[n, s, e] : v) {
            ni::BaseAddr *b = a.add_outputs();
            b->set_name(n);
            b->set_start_addr(s);
            b->set_end_addr(e);
        }
        return a;
    };
    // Built after the last out() call, because the constructor reads the references at that point.
    Checker c(m);

    // Passing outputs, one without a reference, an empty window.
    CaptureStdout();
    EXPECT_EQ(outcome([&] {
                  // The window 64 to 64 is empty and lies right at the end of the 64-byte image,
                  // which is still inside. The window 9 to 9 meets a one-byte reference and
                  // passes, since there is no byte to compare.
                  c.final_check(ddr.data(), ddr.size(),
                                addrs({{"good", 4, 8}, {"nogt", 0, 64}, {"empty", 64, 64}, {"one", 3, 4},
                                       {"one", 9, 9}}));
              }),
              "passes");
    EXPECT_EQ(logLines(GetCapturedStdout()),
              (std::vector<std::string>{"[I]final_check: FINAL_CHECK: output good check successed!",
                                        "[I]final_check: Output nogt no gt",
                                        "[I]final_check: FINAL_CHECK: output empty check successed!",
                                        "[I]final_check: FINAL_CHECK: output one check successed!",
                                        "[I]final_check: FINAL_CHECK: output one check successed!"}));

    // A failing output lists every differing byte; the outputs after it are
    // not compared.
    CaptureStdout();
    EXPECT_EQ(outcome([&] {
                  // The window of "bad" reads 8, 9, 10, 11 against 8, 128, 10, 0. The byte at
                  // address 0 also differs from the reference of "later", so a comparison of that
                  // output would have added lines to the log.
                  c.final_check(ddr.data(), ddr.size(), addrs({{"good", 4, 8}, {"bad", 8, 12}, {"later", 0, 1}}));
              }),
              "FinalCheckError [checker:171 final_check]\n\tFINAL CHECK: bad check fail");
    // Unlike the tile check, which stops at the first difference, both differing bytes are listed
    // before the exception.
    EXPECT_EQ(logLines(GetCapturedStdout()),
              (std::vector<std::string>{"[I]final_check: FINAL_CHECK: output good check successed!",
                                        "[F]final_check: out {shape:[4],data:[8,9,10,11]}",
                                        "[F]final_check: gtout {shape:[4],data:[8,128,10,0]}",
                                        "[F]final_check: out[1] is 9 != gtout[1] is 128",
                                        "[F]final_check: out[3] is 11 != gtout[3] is 0"}));

    // A reference of one byte meets every window byte.
    CaptureStdout();
    // The window holds 2, 3, 4 against the single 3, so positions 0 and 2 differ and position 1
    // does not.
    EXPECT_EQ(outcome([&] { c.final_check(ddr.data(), ddr.size(), addrs({{"one", 2, 5}})); }),
              "FinalCheckError [checker:171 final_check]\n\tFINAL CHECK: one check fail");
    const std::vector<std::string> lines = logLines(GetCapturedStdout());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "[F]final_check: out[0] is 2 != gtout[0] is 3");
    // The reference index follows the window position even though the reference has one byte; the
    // value shown is the repeated one.
    EXPECT_EQ(lines[3], "[F]final_check: out[2] is 4 != gtout[2] is 3");
    // Windows of another length than the reference.
    EXPECT_EQ(outcome([&] { c.final_check(ddr.data(), ddr.size(), addrs({{"good", 4, 7}})); }), "broadcast_error");

    // Windows outside the image are refused, naming the output.
    const struct {
        // Refused are a negative start, an end before the start, an end one past the 64 bytes, and
        // an empty window that starts far outside.
        int start, end;
        // A null image is refused for a window with bytes in it, even when the size given would
        // cover the window.
        const uint8_t *image;
        size_t size;
    } refused[] = {
        {-1, 3, ddr.data(), 64},          {5, 4, ddr.data(), 64},         {61, 65, ddr.data(), 64},
        {0x7fffffff, 0x7fffffff, ddr.data(), 64}, {0, 4, nullptr, 0}, {0, 4, nullptr, 64},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(std::to_string(r.start) + " " + std::to_string(r.end));
        EXPECT_EQ(outcome([&] { c.final_check(r.image, r.size, addrs({{"good", r.start, r.end}})); }),
                  "InvalidParamsError [checker:# final_check]\n\toutput good: window " + std::to_string(r.start) +
                      " to " + std::to_string(r.end) + " is outside the DDR image of " + std::to_string(r.size) +
                      " bytes");
    }
    CaptureStdout();
    // An empty window at 0 needs no image at all, so null with size 0 passes here.
    EXPECT_EQ(outcome([&] { c.final_check(nullptr, 0, addrs({{"empty", 0, 0}})); }), "passes");
    GetCapturedStdout();
}

// Drives the checks through mini_planner::plan with each switch setting, and then with references
// that cannot be met, to see which switch starts which check.
TEST(ResultChecker, TheStandInPlannerRunsTheChecks)
{
    // A colour conversion whose write region is aligned, one whose region is
    // not (its reference would fail), and a synchronisation.
    ni::VortexModel m;
    const ni::Cmds fixture = nbt::readFixture("typical_ops");
    ni::Cmd *csc = m.mutable_cmds()->add_cmds();
    *csc = fixture.cmds(0);
    csc->mutable_debug()->set_layer_name("csc");
    csc->mutable_debug()->add_crc(1);
    // The planner has placeholder words of 0 for its commands, so a second entry of 0 passes.
    csc->mutable_debug()->add_crc(0);
    ni::Cmd *odd = m.mutable_cmds()->add_cmds();
    *odd = fixture.cmds(0);
    odd->set_id(1);
    // The changed size makes the planner skip the CRC check for this command and log it; without
    // the skip the reference 9 would fail against 0.
    odd->mutable_ld()->mutable_to_ocm()->set_subsize(200);
    odd->mutable_debug()->set_layer_name("odd");
    odd->mutable_debug()->add_crc(1);
    odd->mutable_debug()->add_crc(9);
    ni::DataBin *gt = m.mutable_debug_feat_bins()->add_outputs();
    gt->set_name("y");
    // The length is given explicitly, so the reference is exactly the bytes 1 and 2, which the
    // image below holds at addresses 2 and 3.
    gt->set_data_bin(std::string("\x01\x02", 2));
    ni::BaseAddr *a = m.mutable_base_addrs()->add_outputs();
    a->set_name("y");
    a->set_start_addr(2);
    a->set_end_addr(4);

    mini_planner::address_plan_t plan;
    plan.ddr_image = Bytes{0, 0, 1, 2, 0};
    // Round 0 leaves both switches off, round 1 turns on the CRC check and round 2 the convolution
    // check.
    for (int sw = 0; sw < 3; ++sw) {
        SCOPED_TRACE(sw);
        plan.crc_check = sw == 1;
        plan.conv_check = sw == 2;
        CaptureStdout();
        // The call without an address plan runs inside the same capture, so any line it logged
        // would show up as an extra one.
        EXPECT_EQ(outcome([&] { mini_planner::plan(m, ""); mini_planner::plan(m, "", plan); }), "passes");
        const std::vector<std::string> lines = logLines(GetCapturedStdout());
        std::vector<std::string> want;
        if (sw == 1)
            want.push_back("[I]run_serial: layer_name:odd  wdma subsize not aligned, crc check skip!");
        // Either switch is enough to start the final check of the outputs, which comes after the
        // commands.
        if (sw != 0)
            want.push_back("[I]final_check: FINAL_CHECK: output y check successed!");
        EXPECT_EQ(lines, want);
    }

    // A reference CRC that the placeholder words cannot meet ends the run,
    // and so does an output that differs; both switches off check nothing.
    csc->mutable_debug()->set_crc(1, 4);
    plan.crc_check = true;
    plan.conv_check = false;
    CaptureStdout();
    EXPECT_EQ(outcome([&] { mini_planner::plan(m, "", plan); }),
              "AssertionError [checker:# crc_check]\n\tCRC CHECK FAILED! layer_name:csc crc:0 crc_gt:4");
    // The failing command is the very first output, printed ahead of any log line.
    EXPECT_EQ(GetCapturedStdout().rfind("failed cmd: eu_idx: 4\nld {\n", 0), 0u);
    plan.crc_check = false;
    plan.conv_check = true;
    // The window from 2 to 4 now reads 1, 7 against 1, 2. The CRC reference of "csc" is still
    // wrong, but its switch is off and the run gets as far as the outputs.
    plan.ddr_image[3] = 7;
    CaptureStdout();
    EXPECT_EQ(outcome([&] { mini_planner::plan(m, "", plan); }),
              "FinalCheckError [checker:171 final_check]\n\tFINAL CHECK: y check fail");
    GetCapturedStdout();
    // Both wrong references are still in place, so passing shows that neither check runs.
    plan.conv_check = false;
    EXPECT_EQ(outcome([&] { mini_planner::plan(m, "", plan); }), "passes");
}
