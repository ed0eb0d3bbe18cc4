// External validators that the NPU tests share: Debian's flatc and protoc
// read or write what the code under test writes or reads. A validator that
// fails (or is missing) is a test failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kztest {

// A scratch folder under /tmp, removed with what it holds when it goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &dir() const { return dir_; }
    // Writes the file `name` in the folder; its path.
    std::string write(const std::string &name, const void *data, size_t size) const;

private:
    std::string dir_;
};

// JSON text -> binary through `flatc --binary` against `schema`.
std::vector<uint8_t> flatcBinary(const std::string &schema, const std::string &json);
// Binary -> JSON through `flatc --json --strict-json --raw-binary`.
nlohmann::json flatcDecode(const std::string &schema, const void *data, size_t size);
// Text format -> bytes through `protoc --encode=<type>` against `proto`
// (imports resolved from its folder).
std::vector<uint8_t> protocEncode(const std::string &proto, const std::string &type, const std::string &text);
// Bytes -> text format through `protoc --decode=<type>`.
std::string protocDecode(const std::string &proto, const std::string &type, const void *data, size_t size);

} // namespace kztest
