// A 92-byte information record from the fuzz bytes read as the card's file,
// then the report built in both forms and the record saved: the reports stay
// inside their buffers, the saved tail is fixed and the rest kept.
#include "kz_factory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

const std::string &fuzzRoot();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t rec[sizeof(FACTORY_TEST_INFO)] = {0};
    memcpy(rec, data, size < sizeof rec ? size : sizeof rec);
    const uint8_t *rest = data + (size < sizeof rec ? size : sizeof rec);
    size_t restLen = size - size_t(rest - data);
    // The chip identifier, unterminated texts and the record's values from
    // what follows.
    memset(uuid, 0, sizeof uuid);
    memcpy(uuid, rest, restLen < sizeof uuid ? restLen : sizeof uuid);
    if (restLen > sizeof uuid) {
        FACTORY_TEST_RESULT *r = Otv_Factory_GetTestResult();
        size_t more = restLen - sizeof uuid;
        memcpy(r, rest + sizeof uuid, more < sizeof *r ? more : sizeof *r);
    }
    memset(macstr, 'm', sizeof macstr);

    const std::string file = fuzzRoot() + "/mnt/sd/OTV_Factory.res";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f)
        abort();
    fwrite(rec, 1, sizeof rec, f);
    fclose(f);
    FACTORY_TEST_INFO *info = Otv_Factory_GetTestInfo();
    memset(info, 0, sizeof *info);
    if (Otv_FactoryInfo_Read("/mnt/sd/OTV_Factory.res", 0, info, sizeof *info) != (int)sizeof *info)
        abort();
    for (int ui = 0; ui < 2; ui++) {
        size_t cap = ui ? FACTORY_REPORT_UI : FACTORY_REPORT_STATION;
        std::unique_ptr<char[]> buf(new char[cap]);
        int n = OtvFactoryBuildReport(buf.get(), cap, ui);
        if (n < 0 || size_t(n) >= cap || strlen(buf.get()) != size_t(n))
            abort();
    }
    if (strnlen(info->PSN, sizeof info->PSN) > 31)
        abort();
    if (SendMMITestResultToUi() != 0 || Otv_SaveFactoryTestInfo() != 0)
        abort();
    uint8_t saved[sizeof rec + 1];
    f = fopen(file.c_str(), "rb");
    if (!f)
        abort();
    size_t got = fread(saved, 1, sizeof saved, f);
    fclose(f);
    if (got != sizeof rec || memcmp(saved + 80, "GISI\nOK\n\0", 9) != 0)
        abort();
    if (memcmp(saved + 32, rec + 32, 48) != 0 || memcmp(saved + 89, rec + 89, 3) != 0)
        abort();
    return 0;
}
