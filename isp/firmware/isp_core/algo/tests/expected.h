// The expected values the reference script writes at build time: one line
// per key, "<key> <kind> <count> <values...>" (kind f: float bits in hex,
// u: unsigned, i: signed).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kzisptest {

// Loads the whole file once, keeps the values as text by key, and converts them on each lookup.
// The accessor must match the kind in the file: asking for a "u" key through f() records a test
// failure and gives an empty list.
class Expected {
public:
    static const Expected &get()
    {
        // Built on the first call and kept until the program ends, so the references handed out by
        // get() and raw() stay valid. The build has to define the macro as the path of the file.
        static Expected e(KZ_ISP_LOGIC_EXPECTED);
        return e;
    }

    std::vector<float> f(const std::string &key) const
    {
        std::vector<float> out;
        for (const std::string &s : raw(key, 'f')) {
            // The text holds the bit pattern, not a decimal number: 3f800000 becomes 1.0f. Copying
            // the bits keeps negative zero and not-a-number values exact, with no rounding on the
            // way.
            uint32_t u = uint32_t(std::strtoul(s.c_str(), nullptr, 16));
            float v;
            std::memcpy(&v, &u, sizeof v);
            out.push_back(v);
        }
        return out;
    }
    std::vector<uint32_t> u(const std::string &key) const
    {
        std::vector<uint32_t> out;
        for (const std::string &s : raw(key, 'u'))
            out.push_back(uint32_t(std::strtoul(s.c_str(), nullptr, 10)));
        return out;
    }
    std::vector<int32_t> i(const std::string &key) const
    {
        std::vector<int32_t> out;
        for (const std::string &s : raw(key, 'i'))
            out.push_back(int32_t(std::strtol(s.c_str(), nullptr, 10)));
        return out;
    }
    // For a key without values, at(0) throws std::out_of_range after raw() has recorded the
    // failure, so a test never goes on with a made-up value.
    float f1(const std::string &key) const { return f(key).at(0); }
    uint32_t u1(const std::string &key) const { return u(key).at(0); }

private:
    explicit Expected(const char *path)
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string key, kind;
            size_t n = 0;
            ls >> key >> kind >> n;
            // A key that appears twice reuses its entry, and the later line replaces the kind and
            // the values.
            Entry &e = map_[key];
            // The '?' matches none of the kinds the accessors ask for, so a line without a kind is
            // reported as having no expected values.
            e.kind = kind.empty() ? '?' : kind[0];
            e.values.resize(n);
            for (size_t k = 0; k < n; ++k)
                ls >> e.values[k];
        }
    }
    const std::vector<std::string> &raw(const std::string &key, char kind) const
    {
        // Static because the function returns a reference, which must outlive the call even when
        // nothing was found.
        static const std::vector<std::string> none;
        auto it = map_.find(key);
        if (it == map_.end() || it->second.kind != kind) {
            ADD_FAILURE() << "no expected values " << key;
            return none;
        }
        return it->second.values;
    }
    struct Entry {
        char kind;
        std::vector<std::string> values;
    };
    std::map<std::string, Entry> map_;
};

inline const Expected &exp() { return Expected::get(); }

// Same bits, or both not a number.
inline ::testing::AssertionResult same_float(float a, float b)
{
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    // Comparing bits is stricter than ==: 0.0f and -0.0f count as different here. Two not-a-number
    // values pass whatever their payloads.
    if (x == y || (std::isnan(a) && std::isnan(b)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " (" << std::hex << x << ") != " << b << " (" << y << ")";
}

// Floats apart by at most `ulps` representable steps (for values through a
// library power or logarithm).
inline ::testing::AssertionResult near_float(float a, float b, int ulps)
{
    if (std::isnan(a) && std::isnan(b))
        return ::testing::AssertionSuccess();
    int32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    // Negative floats grow in magnitude as their bits grow, so they are mirrored to make the
    // integers run in numeric order. -0.0f (0x80000000) becomes 0, the same as 0.0f, and the next
    // float below it becomes -1, so the distance also holds across zero.
    if (x < 0)
        x = int32_t(0x80000000u - uint32_t(x));
    if (y < 0)
        y = int32_t(0x80000000u - uint32_t(y));
    // Widened to 64 bits because two values of opposite sign can lie further apart than an int32_t
    // can hold.
    if (std::llabs(int64_t(x) - int64_t(y)) <= ulps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " and " << b << " differ by more than " << ulps << " ulps";
}

// Compares two lists element by element, with the first differing index.
template <typename A, typename B, typename Cmp>
::testing::AssertionResult lists_match(const A &got, const B &want, Cmp cmp)
{
    // Checked first because the loop indexes both lists by the size of the first one.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "length " << got.size() << " != " << want.size();
    for (size_t k = 0; k < got.size(); ++k) {
        ::testing::AssertionResult r = cmp(got[k], want[k]);
        if (!r)
            return ::testing::AssertionFailure() << "at " << k << ": " << r.message();
    }
    return ::testing::AssertionSuccess();
}

template <typename A, typename B> ::testing::AssertionResult lists_equal(const A &got, const B &want)
{
    return lists_match(got, want, [](auto a, auto b) {
        if (a == b)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << a << " != " << b;
    });
}

template <typename A, typename B> ::testing::AssertionResult floats_equal(const A &got, const B &want)
{
    return lists_match(got, want, [](float a, float b) { return same_float(a, b); });
}

// Register values through a library power or logarithm: one unit apart.
template <typename A, typename B> ::testing::AssertionResult regs_near(const A &got, const B &want, uint32_t units = 1)
{
    return lists_match(got, want, [units](uint32_t a, uint32_t b) {
        // The smaller is taken from the larger because the values are unsigned: 3 - 4 would wrap
        // to 4294967295 and fail, although the two are one unit apart.
        if ((a > b ? a - b : b - a) <= units)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << a << " != " << b;
    });
}

// Standard output of `fn`.
template <typename Fn> std::string stdout_of(Fn fn)
{
    ::testing::internal::CaptureStdout();
    fn();
    // Text printed by fn may still sit in the C library's buffer. It is flushed while the capture
    // is active so that it ends up in the returned string.
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

} // namespace kzisptest
