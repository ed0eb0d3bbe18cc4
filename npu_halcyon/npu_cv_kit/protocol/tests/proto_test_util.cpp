/*
 * Supports tests that state wire bytes as hex text and check them against the protobuf library and
 * protoc. The hex converters and the type lookup throw std::invalid_argument on bad input, while
 * the protoc helper reports failure through its status argument. Log capture goes through one
 * file-level pointer, because the library's handler is a plain function with no context argument.
 */
#include "proto_test_util.h"

#include "kz_test.h"

#include <google/protobuf/descriptor.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace pb = google::protobuf;

namespace npuproto {

std::string fromHex(const std::string &hex)
{
    std::string out;
    int nibbles = 0;
    unsigned value = 0;
    for (char ch : hex) {
        unsigned v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else if (ch == ' ' || ch == '\n')
            continue;
        else
            throw std::invalid_argument("not a hex digit in \"" + hex + "\"");
        // High digit first: "0a" gives 0, then 0 << 4 | 10 = 10.
        value = value << 4 | v;
        if (++nibbles == 2) {
            out.push_back(static_cast<char>(value));
            nibbles = 0;
            value = 0;
        }
    }
    // Blanks may fall inside a pair, so only the total digit count matters here.
    if (nibbles)
        throw std::invalid_argument("odd number of hex digits in \"" + hex + "\"");
    return out;
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Reading as unsigned char keeps bytes from 0x80 up from becoming negative indexes into
    // digits.
    for (unsigned char b : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::unique_ptr<pb::Message> newMessage(const std::string &type)
{
    const pb::Descriptor *d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
    if (!d)
        throw std::invalid_argument("no message type " + type);
    return std::unique_ptr<pb::Message>(
        pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

bool protocAvailable()
{
    return access(KZ_PROTOC, X_OK) == 0;
}

std::string protocDecode(const std::string &type, const std::string &schema,
                         const std::string &bytes, int *status)
{
    // mkstemp overwrites the X's in place, so this must be a writable array.
    char path[] = "/tmp/npuproto-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        *status = -1;
        return "cannot create a temporary file";
    }
    // A short write counts as failure: protoc is not run, and the caller gets an empty text with
    // status -1.
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    std::string out;
    if (written)
        out = kztest::run(std::string("'") + KZ_PROTOC + "' --proto_path='" + KZ_PROTO_DIR +
                              "' --decode=" + type + " " + schema + " < '" + path + "' 2>&1",
                          status);
    else
        *status = -1;
    unlink(path);
    return out;
}

namespace {
ProtobufLog *current_log = nullptr;
}

ProtobufLog::ProtobufLog()
{
    // Set before the handler is installed, so the first message already finds its collector.
    current_log = this;
    previous_ = pb::SetLogHandler(&ProtobufLog::handler);
}

ProtobufLog::~ProtobufLog()
{
    // The earlier handler goes back before the pointer is cleared, the reverse of the constructor.
    pb::SetLogHandler(previous_);
    current_log = nullptr;
}

bool ProtobufLog::contains(const std::string &text) const
{
    for (const std::string &l : lines_)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

void ProtobufLog::handler(pb::LogLevel, const char *, int, const std::string &message)
{
    if (current_log)
        current_log->lines_.push_back(message);
}

} // namespace npuproto
