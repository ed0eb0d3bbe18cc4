/*
 * Checks a photo through two independent readers: the exiftool program, whose JSON becomes text
 * values keyed by group and tag number, and libexif, which also shows each entry's format and
 * component count. The main check builds a table of expected entries from the position given,
 * compares both readings row by row, then looks at the raw GPS fractions and the thumbnail's
 * presence. The remaining helpers read the leading bytes of the file and decode the extracted
 * thumbnail. Mismatches are mostly reported as gtest failures, so callers must be running inside a
 * test.
 */
#include "photo_check.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

#include "kz_test.h"
#include "photo_fixture.h"

namespace phototest {

namespace {

// Gives numbers one spelling, so that values can be compared as text: 320.0 becomes "320" and
// 22.543055555 becomes "22.5430556" (nine significant digits).
std::string numberText(double v)
{
    char b[64];
    // Whole numbers need their own format: "%.9g" would turn 1234567890 into "1.23456789e+09".
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        snprintf(b, sizeof b, "%.0f", v);
    else
        snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// Decimal degrees, for example 22, 32, 35 gives 22.5430556. The divisors are floating point
// because integer division would drop the minutes and seconds.
double dms(const int v[3]) { return v[0] + v[1] / 60.0 + v[2] / 3600.0; }

} // namespace

// The id is written in decimal in the key, so GPS tag 0x000C is looked up as "GPS:12". The first
// match wins. The pointer leads into `tags` and holds only while that vector is unchanged.
const std::string *ExifTags::find(const std::string &group, unsigned id) const
{
    const std::string key = group + ":" + std::to_string(id);
    for (const auto &t : tags)
        if (t.first == key)
            return &t.second;
    return nullptr;
}

// One exiftool run covers all files, and the results follow the order of its JSON array. With -D
// each tag is an object holding "id" and "val", -n keeps values numeric, and -G1 puts the
// directory name before the tag name.
std::vector<ExifTags> exiftool(const std::vector<std::string> &files)
{
    std::string cmd = "exiftool -j -n -G1 -D";
    for (const auto &f : files)
        cmd += " '" + f + "'";
    int st = 0;
    std::string out = kztest::run(cmd + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    std::vector<ExifTags> result;
    // Text that is not JSON gives null here: the array check then fails, the loop runs zero times
    // and the result is empty.
    cJSON *root = cJSON_Parse(out.c_str());
    EXPECT_TRUE(cJSON_IsArray(root)) << out;
    const cJSON *file = nullptr;
    cJSON_ArrayForEach(file, root)
    {
        ExifTags t;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, file)
        {
            // This name has no colon, so it must be taken out before the group is cut off at the
            // colon below.
            if (!strcmp(item->string, "SourceFile")) {
                t.source = cJSON_GetStringValue(item);
                continue;
            }
            const cJSON *id = cJSON_GetObjectItemCaseSensitive(item, "id");
            const cJSON *val = cJSON_GetObjectItemCaseSensitive(item, "val");
            // Without a numeric id there is no key to store the tag under, so find() will report
            // it as missing.
            if (!cJSON_IsNumber(id) || !val)
                continue;
            std::string group(item->string, strchr(item->string, ':') - item->string);
            // A value that is neither number nor string is kept as "?", so the tag still counts as
            // present but equals no expected value.
            std::string v = cJSON_IsNumber(val) ? numberText(val->valuedouble)
                                                : (cJSON_IsString(val) ? cJSON_GetStringValue(val) : "?");
            t.tags.emplace_back(group + ":" + std::to_string(unsigned(id->valuedouble)), v);
        }
        result.push_back(std::move(t));
    }
    cJSON_Delete(root);
    return result;
}

// The ASSERT checks return from this function only. A caller that must not go on after one has to
// test for a fatal failure itself.
void expectPhotoEntries(const std::string &hostPath, bool thumb, const Position &pos)
{
    // `ifd` and `group` name the same directory for libexif and for exiftool, so they must be
    // changed together. ASCII counts include the closing NUL: 2 for "N", 20 for a date of 19
    // characters.
    struct Row {
        ExifIfd ifd;
        const char *group;
        unsigned tag;
        ExifFormat format;
        unsigned count;
        std::string value; // "" for the date rows
        bool thumbRow;
        bool absent = false; // a GPS value out of range: the tag is left out
    };
    // A std::string cannot be built from null. The rows that get "" this way are also marked
    // absent, so they are never mistaken for date rows.
    auto text = [](const char *t) { return std::string(t ? t : ""); };
    const std::vector<Row> rows = {
        {EXIF_IFD_EXIF, "ExifIFD", 0x0103, EXIF_FORMAT_SHORT, 1, "6", true},
        {EXIF_IFD_1, "IFD1", 0x011A, EXIF_FORMAT_RATIONAL, 1, "1", true},
        {EXIF_IFD_1, "IFD1", 0x011B, EXIF_FORMAT_RATIONAL, 1, "1", true},
        {EXIF_IFD_1, "IFD1", 0x0128, EXIF_FORMAT_SHORT, 1, "2", true},
        {EXIF_IFD_EXIF, "ExifIFD", 0xA002, EXIF_FORMAT_LONG, 1, "320", true},
        {EXIF_IFD_EXIF, "ExifIFD", 0xA003, EXIF_FORMAT_LONG, 1, "208", true},
        {EXIF_IFD_EXIF, "ExifIFD", 0xA001, EXIF_FORMAT_SHORT, 1, "1", false},
        {EXIF_IFD_GPS, "GPS", 0x0000, EXIF_FORMAT_BYTE, 4, "2 2 0 0", false},
        {EXIF_IFD_GPS, "GPS", 0x0001, EXIF_FORMAT_ASCII, 2, text(pos.latRef), false, !pos.latRef},
        {EXIF_IFD_GPS, "GPS", 0x0002, EXIF_FORMAT_RATIONAL, 3, numberText(dms(pos.lat)), false, !pos.latRef},
        {EXIF_IFD_GPS, "GPS", 0x0003, EXIF_FORMAT_ASCII, 2, text(pos.lonRef), false, !pos.lonRef},
        {EXIF_IFD_GPS, "GPS", 0x0004, EXIF_FORMAT_RATIONAL, 3, numberText(dms(pos.lon)), false, !pos.lonRef},
        {EXIF_IFD_GPS, "GPS", 0x0005, EXIF_FORMAT_BYTE, 1, "0", false},
        {EXIF_IFD_GPS, "GPS", 0x000C, EXIF_FORMAT_ASCII, 2, text(pos.speedRef), false, !pos.speedRef},
        {EXIF_IFD_GPS, "GPS", 0x000D, EXIF_FORMAT_RATIONAL, 1, std::to_string(pos.speed), false, !pos.speedRef},
        {EXIF_IFD_EXIF, "ExifIFD", 0x9003, EXIF_FORMAT_ASCII, 20, "", false},
        {EXIF_IFD_EXIF, "ExifIFD", 0x9004, EXIF_FORMAT_ASCII, 20, "", false},
        {EXIF_IFD_0, "IFD0", 0x0132, EXIF_FORMAT_ASCII, 20, "", false},
    };
    std::vector<ExifTags> all = exiftool({hostPath});
    ASSERT_EQ(all.size(), 1u);
    const ExifTags &tags = all[0];
    ExifData *ed = exifAsWritten(hostPath);
    ASSERT_NE(ed, nullptr);
    std::string date;
    const std::regex dateForm("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.group) + " tag " + std::to_string(r.tag));
        const std::string *v = tags.find(r.group, r.tag);
        ExifEntry *e = exif_content_get_entry(ed->ifd[r.ifd], static_cast<ExifTag>(r.tag));
        if (r.thumbRow && !thumb) {
            // libexif's own mandatory pixel dimensions stay at their default.
            if (r.tag == 0xA002 || r.tag == 0xA003)
                EXPECT_TRUE(!v || *v == "0");
            else
                EXPECT_EQ(v, nullptr) << *v;
            continue;
        }
        if (r.absent) {
            // The message is evaluated only when the check fails, which is when `v` is not null.
            EXPECT_EQ(v, nullptr) << *v;
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->format, r.format);
        EXPECT_EQ(e->components, r.count);
        if (!r.value.empty()) {
            // exiftool folds the three fractions into one decimal number, so coordinates are
            // compared with a tolerance; the exact parts are checked after this loop.
            if (r.format == EXIF_FORMAT_RATIONAL && r.count == 3)
                EXPECT_NEAR(std::stod(*v), std::stod(r.value), 1e-7);
            else
                EXPECT_EQ(*v, r.value);
            continue;
        }
        EXPECT_TRUE(std::regex_match(*v, dateForm)) << *v;
        // The first date row sets the text that the later ones must repeat.
        if (date.empty())
            date = *v;
        EXPECT_EQ(*v, date) << "one date text in all three entries";
    }
    // The GPS coordinates as written, whole degrees, minutes and seconds.
    for (unsigned tag : {0x0002u, 0x0004u}) {
        if (!(tag == 2 ? pos.latRef : pos.lonRef))
            continue;
        ExifEntry *e = exif_content_get_entry(ed->ifd[EXIF_IFD_GPS], static_cast<ExifTag>(tag));
        ASSERT_NE(e, nullptr);
        const int *want = tag == 2 ? pos.lat : pos.lon;
        for (int i = 0; i < 3; ++i) {
            // A rational is two 32-bit numbers, 8 bytes, so minutes start at byte 8 and seconds at
            // byte 16. Their byte order is the one the file declares.
            ExifRational r = exif_get_rational(e->data + 8 * i, exif_data_get_byte_order(ed));
            EXPECT_EQ(r.numerator, unsigned(want[i])) << "tag " << tag << " part " << i;
            EXPECT_EQ(r.denominator, 1u);
        }
    }
    EXPECT_EQ(ed->size != 0, thumb) << "embedded thumbnail";
    exif_data_unref(ed);
}

// Both options act during loading, so they are cleared on an empty object before the bytes go in.
// Null comes back only when that object cannot be created; a file without EXIF gives an object
// without entries.
ExifData *exifAsWritten(const std::string &hostPath)
{
    ExifData *ed = exif_data_new();
    if (!ed)
        return nullptr;
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(ed, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    const std::vector<uint8_t> bytes = readBytes(hostPath);
    exif_data_load_data(ed, bytes.data(), unsigned(bytes.size()));
    return ed;
}

// The length is big-endian: bytes 0x12 0x34 give 4660. By the JPEG format it counts its own two
// bytes but not the marker.
int app1Length(const std::vector<uint8_t> &f)
{
    if (f.size() < 6 || f[0] != 0xFF || f[1] != 0xD8 || f[2] != 0xFF || f[3] != 0xE1)
        return -1;
    return (f[4] << 8) | f[5];
}

void thumbnailSize(const std::string &hostPath, int *w, int *h)
{
    const std::string t = hostPath + ".thumb.jpg";
    kztest::run("exiftool -b -ThumbnailImage '" + hostPath + "' > '" + t + "'");
    std::string diag;
    *w = *h = 0;
    // Without a thumbnail the extracted file is empty, and both sizes stay 0.
    if (fileSize(t) > 0) {
        EXPECT_TRUE(djpeg(t, &diag, w, h)) << diag;
        EXPECT_EQ(diag, "") << "the thumbnail decodes without warnings";
    }
    remove(t.c_str());
}

} // namespace phototest
