// Helpers of the schema tests: hex texts, messages by type name, the
// protobuf compiler's decoder and the protobuf library's log.
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <memory>
#include <string>
#include <vector>

namespace npuproto {

// "0a 08 ff" -> bytes; blanks and line ends are ignored.
std::string fromHex(const std::string &hex);
// bytes -> "0a 08 ff".
std::string toHex(const std::string &bytes);

// A new, empty message of a generated type ("npu_instructor.Cmd").
std::unique_ptr<google::protobuf::Message> newMessage(const std::string &type);

// True when the protobuf compiler the tree was configured with can be run.
bool protocAvailable();
// Decodes `bytes` as `type` of `schema` (a file of the schema folder) with
// protoc --decode; returns its standard output and error, `status` its exit
// status.
std::string protocDecode(const std::string &type, const std::string &schema,
                         const std::string &bytes, int *status);

// Collects what the protobuf library logs while it lives (nothing reaches
// standard error).
class ProtobufLog {
public:
    ProtobufLog();
    ~ProtobufLog();
    ProtobufLog(const ProtobufLog &) = delete;
    ProtobufLog &operator=(const ProtobufLog &) = delete;

    const std::vector<std::string> &lines() const { return lines_; }
    bool contains(const std::string &text) const;

private:
    static void handler(google::protobuf::LogLevel level, const char *file, int line,
                        const std::string &message);
    google::protobuf::LogHandler *previous_;
    std::vector<std::string> lines_;
};

} // namespace npuproto
