// Checks of photo files through exiftool and libexif: the EXIF entries a
// photo carries, the file layout and the embedded thumbnail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <libexif/exif-data.h>

namespace phototest {

// What a photo's position record held.
struct Position {
    // null: the value is out of range and its tags are left out
    const char *latRef, *lonRef, *speedRef;
    int lat[3], lon[3]; // degrees, minutes, seconds as written
    int speed;
};

// The entries of a photo (every row of the writer's table) as exiftool and
// libexif read them: directory, tag, format, count and value. `thumb` says
// whether the thumbnail rows are expected (present) or must be missing.
void expectPhotoEntries(const std::string &hostPath, bool thumb, const Position &pos);

// exiftool -j -n -G1 -D of several files: for each file the map
// "group:tag id" -> value text.
struct ExifTags {
    std::string source;
    std::vector<std::pair<std::string, std::string>> tags;
    const std::string *find(const std::string &group, unsigned id) const;
};
std::vector<ExifTags> exiftool(const std::vector<std::string> &files);

// The EXIF data of a file as written: read without libexif's clean-up on
// load, which drops entries from directories where the standard does not
// list them (NULL when none; unref it).
ExifData *exifAsWritten(const std::string &hostPath);

// The APP1 length field of a photo (SOI, APP1 at the front), -1 when the
// file does not start that way.
int app1Length(const std::vector<uint8_t> &file);

// exiftool -b -ThumbnailImage, decoded: width and height (0 when none).
void thumbnailSize(const std::string &hostPath, int *w, int *h);

} // namespace phototest
