// Reporting and the debug tree of the parameter simulator's image flow.
#pragma once

#include <cstdint>
#include <string>

#include <google/protobuf/message.h>

class SimPar;

// The command in protobuf text form, each newline a space.
std::string pb_text_one_line(const google::protobuf::Message &m);

// The red "failed cmd" line on standard output.
void dump_pb_cmd(const google::protobuf::Message &m);

// Writes the whole file; a file that cannot be opened prints its line and
// throws AssertionError.
void store_bin_file(const std::string &path, const uint8_t *data, uint32_t length);

// The directory tree under m_dir_path (an empty path is an assertion stop).
void create_debug_files(SimPar &sp);
