// The state the module's threads share: the send function, the flags and
// texts, the test result record and its bits, the work mode.
#include "internal.h"

#include <cstdio>
#include <cstring>

extern "C" {

// Holds the results as bits in four bytes, reached by index through byteOf and changed in single
// atomic steps, next to the work mode and the globals other sources read directly. The helpers at
// the end serve those sources: they pass messages to the function stored in g_pMsgCallBack, run
// commands on root-prefixed paths and copy bounded text.
ModuleSendFn g_pMsgCallBack = nullptr;
int g_sdcardIn = 0;
unsigned char mac[6] = {0};
char macstr[32] = {0};
char uuid[32] = {0};

} // extern "C"

namespace {

FACTORY_TEST_RESULT g_result;
int32_t g_workMode = 0;

// An unknown index gives null, so setting or clearing does nothing and reading gives 0.
uint8_t *byteOf(int index)
{
    switch (index) {
    case FT_BYTE_KEY:
        return &g_result.KeyResult;
    case FT_BYTE_POWER:
        return &g_result.PowerResult;
    case FT_BYTE_FUNC:
        return &g_result.FuncResult;
    case FT_BYTE_EXTRA:
        return &g_result.ExtraResult;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" {

FACTORY_TEST_RESULT *Otv_Factory_GetTestResult(void) { return &g_result; }

void Otv_Factory_SetBits(int byteIndex, uint8_t bits)
{
    // One atomic step, so two threads setting different bits of the same byte cannot lose either
    // one.
    if (uint8_t *b = byteOf(byteIndex))
        __atomic_fetch_or(b, bits, __ATOMIC_SEQ_CST);
}

void Otv_Factory_ClearBits(int byteIndex, uint8_t bits)
{
    if (uint8_t *b = byteOf(byteIndex))
        __atomic_fetch_and(b, (uint8_t)~bits, __ATOMIC_SEQ_CST);
}

void Otv_Factory_PutBits(int byteIndex, uint8_t bits, int on)
{
    if (on)
        Otv_Factory_SetBits(byteIndex, bits);
    else
        Otv_Factory_ClearBits(byteIndex, bits);
}

uint8_t Otv_Factory_GetBits(int byteIndex)
{
    uint8_t *b = byteOf(byteIndex);
    return b ? __atomic_load_n(b, __ATOMIC_SEQ_CST) : 0;
}

uint32_t Otv_Factory_ResultWord(void)
{
    // Key 0xFF, power 0x1F, func 0 and extra 0x01 give 0x01001FFF. The bytes are loaded one after
    // another, so the word is not a snapshot of a single moment.
    return (uint32_t)Otv_Factory_GetBits(FT_BYTE_KEY) | (uint32_t)Otv_Factory_GetBits(FT_BYTE_POWER) << 8 |
           (uint32_t)Otv_Factory_GetBits(FT_BYTE_FUNC) << 16 | (uint32_t)Otv_Factory_GetBits(FT_BYTE_EXTRA) << 24;
}

int32_t OtvGetFactoryWorkMode(void) { return __atomic_load_n(&g_workMode, __ATOMIC_SEQ_CST); }
void OtvSetFactoryWorkMode(int32_t mode) { __atomic_store_n(&g_workMode, mode, __ATOMIC_SEQ_CST); }

// The record's left time as it stands; the module library's factory task
// defines the computing one, which takes this one's place.
__attribute__((weak)) uint32_t OtvFactoryGetLeftTime(void)
{
    return __atomic_load_n(&g_result.LeftTime, __ATOMIC_SEQ_CST);
}

} // extern "C"

namespace kzfactory {

bool send(const char *des, uint32_t id, const void *data, int len)
{
    // Read once, so the pointer tested is the one called.
    ModuleSendFn fn = g_pMsgCallBack;
    if (!fn)
        return false;
    fn("md_factory", des, id, data, len);
    return true;
}

int runWithPath(const char *fmt, const char *abs)
{
    std::string p = kz::path(abs);
    // The first pass has no buffer and only measures; the + 1 below uses the terminator's place
    // the string already has. fmt must take exactly one %s.
    int n = snprintf(nullptr, 0, fmt, p.c_str());
    std::string cmd(n > 0 ? size_t(n) : 0, '\0');
    snprintf(&cmd[0], cmd.size() + 1, fmt, p.c_str());
    return kz_run_command(cmd.c_str());
}

void putText(char *dest, size_t size, const std::string &text)
{
    if (size == 0)
        return;
    // With size 32, a text of 35 characters keeps 31 and the terminator.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

} // namespace kzfactory
