// One control-link client: reads requests and answers them through a byte
// transport and a family lookup, so that the parser runs on any bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace kznt {

// Reads exactly n bytes (false: the peer went or timed out); writes all.
struct Transport {
    virtual ~Transport() = default;
    virtual bool read(void *buf, size_t n) = 0;
    virtual bool write(const void *buf, size_t n) = 0;
};

using IqGetFn = uint32_t (*)(uint32_t pipe, void *record);
using IqSetFn = uint32_t (*)(uint32_t pipe, const void *record);

struct Family {
    IqGetFn get = nullptr;
    IqSetFn set = nullptr;
    size_t size = 0;
};

// The family of a name: false when unknown or not in the process.
struct Families {
    virtual ~Families() = default;
    virtual bool find(const std::string &name, Family &out) = 0;
    virtual std::string hello() = 0; // the text behind "OK " of HELLO
};

// Serves requests until the client goes, quits or must be dropped.
void serveSession(Transport &t, Families &f);

// The family record sizes the stand-in knows, by name; 0 when unknown.
size_t familySize(const std::string &name);

} // namespace kznt
