// Reading single entries out of a joint model package (one gzip member
// holding a tar archive) held in memory. Nothing is written to a file
// system: entries are found by exact name and inflated through a fixed
// window. Every failure is a std::runtime_error with its message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kz590a {
namespace joint {

// Length of the gzip member header (where the deflate data begins), or 0
// when the header is not acceptable.
size_t gzip_header_size(const void *data, size_t size);

// ISIZE, the little-endian word in the last four bytes.
uint32_t gzip_uncompressed_size(const void *data, size_t size);

// The data of the entry named `filename`; empty when no such entry was met.
std::vector<uint8_t> archive_extract_tgz_by_filename(const void *data, size_t size, const char *filename);

// Copies the byte ranges (offset, size) of the entry `filename` back to back,
// in list order, into one cached contiguous block allocated here (alignment
// 128, under `token`, KZ_JOINT_TOKEN when it is empty) and flushes it. The
// block is the caller's from its allocation on, on success and failure
// alike: *buf_phy, *buf_vir and *buf_size are 0 until it exists. Returns 0.
int32_t archive_extract_tgz_by_filename_physical_in_one(const void *data, size_t size, const char *filename,
                                                         const std::vector<std::pair<int, int>> &ranges,
                                                         uint64_t *buf_phy, void **buf_vir, size_t *buf_size,
                                                         const std::string &token);

// Test hook: called with the vector reader's storage capacity and the bytes
// inflated so far each time the storage grows.
extern void (*archive_storage_observer)(size_t capacity, size_t delivered);

// The events of the archive walk.
enum ArchiveEvent { kEntryBegin = 0, kEntryData = 1, kEntryEnd = 2 };

// Entry callback: (event, entry name, entry size, data, data length); a
// non-zero result stops the walk.
using ArchiveCallback =
    std::function<int(int event, const std::string &name, uint32_t size, const uint8_t *data, size_t length)>;

// Walks every entry of the archive up to the end blocks, delivering each
// entry's data (never its padding) in pieces of at most 256 KiB.
void archive_walk_tgz(const void *data, size_t size, const ArchiveCallback &callback);

} // namespace joint
} // namespace kz590a
