// The "reg" write parser with texts from the fuzz bytes against the board's
// register file: every write returns its whole count, writes at most one
// register, nothing without a hex digit in the first 31 bytes, and two plain
// hex numbers (up to 8 digits, "0x" allowed) write the second's low byte to
// the register the first's low byte names.
#include "kz_board_regs.h"
#include "kz_osal_user.h"
#include "kz_pcal6416a.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct i2c_client g_client;

void setup()
{
    kz_osal_user_board_reset();
    g_client.addr = KZ_BOARD_PCAL_ADDR;
    strcpy(g_client.name, PCAL6416A_COMPATIBLE);
    g_client.adapter = kz_osal_user_i2c_adapter(1);
    g_client.dev.init_name = "0-0020";
    if (pcal6416a_i2c_probe(&g_client, nullptr) != 0)
        abort();
}

// One plain hex number at `at`: digits, or "0x" and digits; its value, or -1.
long plain_hex(const std::string &t, size_t &at)
{
    while (at < t.size() && isspace(static_cast<unsigned char>(t[at])))
        at++;
    if (t.compare(at, 2, "0x") == 0 || t.compare(at, 2, "0X") == 0)
        at += 2;
    size_t start = at;
    while (at < t.size() && isxdigit(static_cast<unsigned char>(t[at])))
        at++;
    if (at == start || at - start > 8)
        return -1;
    return long(strtoul(t.substr(start, at - start).c_str(), nullptr, 16));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_client.adapter)
        setup();
    if (size > 200)
        return 0;
    kz_osal_user_i2c_writes_clear();
    // An unterminated heap copy of exactly `size` bytes.
    char *buf = static_cast<char *>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    long r = kz_osal_user_attr_write("0-0020", "reg", buf, size);
    free(buf);
    kz_osal_user_log_clear();
    if (r != long(size))
        abort();
    std::string writes = kz_osal_user_i2c_writes();
    // The text the parser sees: the first 31 bytes up to a NUL.
    std::string t(reinterpret_cast<const char *>(data), size < 31 ? size : 31);
    t = t.substr(0, strnlen(t.c_str(), t.size()));
    bool digit = false;
    for (char c : t)
        digit = digit || isxdigit(static_cast<unsigned char>(c));
    if (!digit && !writes.empty())
        abort();
    if (writes.find(' ') != std::string::npos)
        abort(); // more than one register written
    size_t at = 0;
    long reg = plain_hex(t, at);
    if (reg < 0 || at == t.size() || !isspace(static_cast<unsigned char>(t[at])))
        return 0;
    long value = plain_hex(t, at);
    if (value < 0)
        return 0;
    char want[16];
    snprintf(want, sizeof want, "w%02x=%02x", unsigned(reg & 0x7F), unsigned(value & 0xFF));
    if (writes != want)
        abort();
    // The register file holds it (the input ports 0 and 1 are read only).
    uint32_t v = 0;
    unsigned at_reg = unsigned(reg & 0x7F);
    if (at_reg > 1 && (kz_osal_user_reg_read(KZ_BOARD_PCAL_BASE + 4 * at_reg, &v) != 0 || v != unsigned(value & 0xFF)))
        abort();
    return 0;
}
