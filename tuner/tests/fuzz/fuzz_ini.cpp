// Any bytes as an ini file: Load ends with a code or a model, and what
// SaveAs writes of that model loads back to the same model.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "fuzz_file.h"
#include "inifile.h"

namespace {

std::string describe(inifile::IniFile &ini)
{
    std::string d;
    for (auto &s : ini.sections) {
        d += "[" + s->name + "\x01" + s->comment + "\x01" + (s->name.empty() ? "" : s->rightComment) + "]";
        for (auto &item : *s)
            d += "{" + item.key + "\x01" + item.value + "\x01" + item.comment + "\x01" + item.rightComment + "}";
    }
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemFile in("in.ini");
    static MemFile out("out.ini");
    in.set(data, size);
    inifile::IniFile ini;
    int code = ini.Load(in.path());
    if (code != 0 && (code < 2 || code > 5))
        abort();
    if (ini.sections.empty() || !ini.sections[0]->name.empty())
        abort();
    if (ini.SaveAs(out.path()) != 0)
        abort();
    inifile::IniFile again;
    if (again.Load(out.path()) != 0)
        abort();
    if (describe(again) != describe(ini))
        abort();
    return 0;
}
