/*
 * Runs flatc and protoc on files in a scratch folder and hands back what they produce. Each
 * converter makes its own ScratchDir, writes its input there, runs the tool through the shell and
 * reads the result before the folder goes. A tool that fails is recorded with EXPECT, so the
 * converter still returns, usually with an empty result, and the calling test goes on. Paths are
 * put in single quotes as they are, so they must not contain one.
 */
#include "kz_test_validators.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "kz_test.h"

namespace kztest {
namespace {

std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The path needs a slash: "/a/b.proto" gives "/a", while a bare file name comes back whole.
std::string dirOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

} // namespace

ScratchDir::ScratchDir() {
    char tmpl[] = "/tmp/kzscratch.XXXXXX";
    char *d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    // EXPECT does not stop the constructor, so a failed mkdtemp falls back to /tmp itself; the
    // destructor checks for that value so as never to delete the whole of /tmp.
    dir_ = d ? d : "/tmp";
}

ScratchDir::~ScratchDir() {
    if (dir_ != "/tmp")
        run("rm -rf '" + dir_ + "'");
}

std::string ScratchDir::write(const std::string &name, const void *data, size_t size) const {
    std::ofstream f(dir_ + "/" + name, std::ios::binary);
    f.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    return dir_ + "/" + name;
}

std::vector<uint8_t> flatcBinary(const std::string &schema, const std::string &json) {
    ScratchDir s;
    s.write("in.json", json.data(), json.size());
    int status = -1;
    std::string out = run("flatc --binary -o '" + s.dir() + "' -I '" + dirOf(schema) + "' '" + schema + "' '" + s.dir() +
                              "/in.json' 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << "flatc (flatbuffers-compiler) failed or is missing: " << out;
    // flatc names its output after the input file, so in.json becomes in.bin.
    return readBytes(s.dir() + "/in.bin");
}

nlohmann::json flatcDecode(const std::string &schema, const void *data, size_t size) {
    ScratchDir s;
    s.write("buf.bin", data, size);
    int status = -1;
    // The "--" marks what follows as binary input to decode with the schema, not as another
    // schema.
    std::string out = run("flatc --json --strict-json --raw-binary -o '" + s.dir() + "' -I '" + dirOf(schema) + "' '" +
                              schema + "' -- '" + s.dir() + "/buf.bin' 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << "flatc (flatbuffers-compiler) failed or is missing: " << out;
    std::string text = readFile(s.dir() + "/buf.json");
    // Missing or empty output gives a null value instead of reaching parse, which throws on empty
    // text.
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

std::vector<uint8_t> protocEncode(const std::string &proto, const std::string &type, const std::string &text) {
    ScratchDir s;
    std::string in = s.write("in.txt", text.data(), text.size());
    int status = -1;
    // The encoded bytes and the messages go to separate files, so neither mixes with the other;
    // err itself stays empty, and the failure text comes from err.txt.
    std::string err = run("protoc --proto_path='" + dirOf(proto) + "' --encode=" + type + " '" + proto + "' < '" +
                              in + "' > '" + s.dir() + "/out.bin' 2> '" + s.dir() + "/err.txt'",
                          &status);
    EXPECT_EQ(status, 0) << "protoc --encode failed or is missing: " << readFile(s.dir() + "/err.txt");
    return readBytes(s.dir() + "/out.bin");
}

std::string protocDecode(const std::string &proto, const std::string &type, const void *data, size_t size) {
    ScratchDir s;
    std::string in = s.write("in.bin", data, size);
    int status = -1;
    // Here the decoded text is the command's standard output, so only the messages are sent to a
    // file.
    std::string out = run("protoc --proto_path='" + dirOf(proto) + "' --decode=" + type + " '" + proto + "' < '" +
                              in + "' 2> '" + s.dir() + "/err.txt'",
                          &status);
    EXPECT_EQ(status, 0) << "protoc --decode failed or is missing: " << readFile(s.dir() + "/err.txt");
    return out;
}

} // namespace kztest
