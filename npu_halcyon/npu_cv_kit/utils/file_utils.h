// Files of the library's debug paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace npu_cv {

// Size of the file, -1 when it cannot be opened.
int get_file_size(const std::string &path);
// Whether the path itself (not a link's target) is a directory.
bool is_dir(const std::string &path);
bool file_exists(const std::string &path);
// Creates every directory of the path in turn (mode 0755).
bool mkdir_p(const std::string &path);
// The whole file; one that cannot be opened or read is an internal error.
std::vector<uint8_t> load_binary_file(const std::string &path);
void dump_binary_file(const std::string &path, const void *data, size_t length);
void dump_binary_file(const std::string &path, const std::vector<uint8_t> &data);
// Writes the bytes to a new file (truncating); false when it cannot.
bool write_whole_file(const std::string &path, const void *data, size_t length);
// The whole file as text (`flag` has no effect).
std::string load_file(const std::string &path, bool flag);

} // namespace npu_cv
