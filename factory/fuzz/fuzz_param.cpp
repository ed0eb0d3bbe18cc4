// The parameter readers over every parameter name, with the file text from
// the fuzz bytes: through the file (the whole reader) and on the text.
#include "kz_factory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const std::string &fuzzRoot();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string file = fuzzRoot() + "/mnt/sd/OTV_FACTORY_MODE.txt";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    int ret = OtvChkFactoryMode();
    const FACTORY_PARAM *p = Otv_Factory_GetParam();
    if (ret != (size >= 1 && size <= FACTORY_PARAM_FILE_MAX ? 1 : 0))
        abort();
    if (ret == 1 && p->MaxTestTime == 0)
        abort();
    for (const char *t : {p->FwVersion, p->RelDate, p->BranchId}) {
        if (strnlen(t, 32) > 31)
            abort();
    }
    // The text readers on an unterminated copy bounded by the file limit.
    std::string text(reinterpret_cast<const char *>(data), size < FACTORY_PARAM_FILE_MAX ? size : FACTORY_PARAM_FILE_MAX);
    const std::string before = text;
    char value[32];
    memset(value, 0x7f, sizeof value);
    int32_t n = 0;
    for (const char *name : {"SelWS", "TestGPS", "FwVersion", "RelDate", "BranchId", "wifiCh5"}) {
        OtvGetFactoryParam(text.c_str(), name, &n);
        if (OtvGetTargetFwVer(text.c_str(), name, value) && strnlen(value, 32) > 31)
            abort();
    }
    if (text != before)
        abort(); // the readers work on copies
    return 0;
}
