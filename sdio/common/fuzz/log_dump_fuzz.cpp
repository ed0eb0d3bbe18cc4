// LogBufData with sizes, directions and line limits from the fuzz bytes:
// the header and every dump line written whole, each dump line 104
// characters ending in CR LF, the omitted line where the limit cuts.
#include "kz_link_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// Turns the fuzz bytes into one buffer dump, then reads the log file back and aborts when its
// shape is wrong. The path is made once per process and reused: opening with mode "w" empties the
// file, so each input sees only its own lines. The log is a process-wide singleton, so the line
// limit is set anew for each input.
std::string g_path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_path.empty()) {
        char name[] = "/tmp/kz_log_fuzzXXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            abort();
        close(fd);
        g_path = name;
    }
    if (size < 4)
        return 0;
    unsigned dir = data[0];
    // Gives 0 to 39, where 0 means no limit.
    unsigned max = data[1] % 40;
    // Bytes 34 12 (hex) give 0x1234 = 4660, and modulo 4096 a size of 564.
    unsigned n = (unsigned(data[2]) | unsigned(data[3]) << 8) % 4096;
    std::vector<uint8_t> bytes(n);
    for (unsigned i = 0; i < n; i++)
        bytes[i] = uint8_t((size > 4 ? data[4 + i % (size - 4)] : 0x5a) ^ i);
    CKzLog *log = KZ_LOG();
    log->ActivePrint2Console(KZ_FALSE);
    if (log->Open(g_path.c_str(), "w", 6) != 1)
        abort();
    log->SetMaxDumpLines(max);
    log->LogBufData(6, bytes.data(), n, dir);
    log->Close();
    FILE *f = fopen(g_path.c_str(), "rb");
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, got);
    fclose(f);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t e = text.find("\r\n", at);
        if (e == std::string::npos)
            abort(); // a line without its end
        lines.push_back(text.substr(at, e + 2 - at));
        at = e + 2;
    }
#if KZ_LINK_CHANNEL
    // Dropped before counting, since this variant's log can begin with a line that is not part of
    // the dump.
    if (!lines.empty() && lines[0].find(" Build time: ") != std::string::npos)
        lines.erase(lines.begin());
#endif
    unsigned total = (n + 15) / 16;
    unsigned shown = max && total > max ? max : total;
    if (n == 0) {
        if (!lines.empty())
            abort();
        return 0;
    }
    // With n = 100 and max = 3, total is 7 and shown 3, so 1 header + 3 dump lines + 1 omitted
    // line = 5.
    if (lines.size() != 1 + shown + (shown < total ? 1 : 0))
        abort();
    for (unsigned i = 0; i < shown; i++)
        if (lines[1 + i].size() != KZ_LOG_DUMP_LINE_LEN)
            abort();
    if (shown < total && lines.back().find(" omitted ") == std::string::npos)
        abort();
    return 0;
}
