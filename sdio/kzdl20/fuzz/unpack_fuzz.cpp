// CBMUnpacker::Unpack over package bytes from the fuzz input, written to a
// memory file. The first byte chooses what the harness sets right so that
// the checks behind it are reached: bit 0 the magic, bit 1 the size field,
// bit 2 the CRC-16 check mode (else no check). A package that is accepted
// lists every entry of its table, each with the package's path.
#define KZ_LINK_CHANNEL 0 // the downloader's variant of the link layer
#include "bm_pac.h"
#include "kz_link_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {
int g_fd = -1;
std::string g_path;

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_fd < 0) {
        g_fd = memfd_create("pac", 0);
        if (g_fd < 0)
            abort();
        g_path = "/proc/self/fd/" + std::to_string(g_fd);
        KZ_LOG()->ActivePrint2Console(KZ_FALSE);
        KZ_LOG()->Open("/dev/null", "w", 1);
    }
    if (size < 1)
        return 0;
    const uint8_t ctl = data[0];
    std::vector<uint8_t> pac(data + 1, data + size);
    if (pac.size() >= PAC_HEAD_SIZE) {
        if (ctl & 1)
            put32(pac, 0x00, PAC_MAGIC);
        if (ctl & 2) {
            put32(pac, 0x08, uint32_t(pac.size()));
            put32(pac, 0x0C, 0);
        }
        put32(pac, 0x58, (ctl & 4) ? 2 : 0);
    }
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, pac.data(), pac.size(), 0) != ssize_t(pac.size()))
        abort();
    _PROJECT_INFO_T project;
    int32_t r = CBMUnpacker::Unpack(g_path.c_str(), &project);
    switch (r) {
    case 0: {
        _PAC_HEAD_T head;
        PacParseHead(pac.data(), &head);
        if (project.files.size() != head.fileCount ||
            uint64_t(head.tableOffset) + uint64_t(head.fileCount) * PAC_FILE_SIZE > pac.size())
            abort();
        for (const auto &f : project.files)
            if (g_path != f.path)
                abort();
        break;
    }
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        break;
    default:
        abort();
    }
    return 0;
}
