// Firmware packages and their integrity check (see bm_pac.h), and the
// exported CRC-16.
#include "bm_pac.h"

#include "kz_link_log.h"
#include "kzdl20.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <md5.h>
#include <strings.h>

namespace {

// Little-endian, put together from single bytes, so neither the host's byte order nor the
// alignment of p matters: 88 00 00 00 gives 0x88, or 136. The casts come before the shifts, since
// a byte shifted by 24 as an int could reach the sign bit.
uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t *p)
{
    return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
}
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}
// Low word first, the order in which get64 reads it back.
void put64(uint8_t *p, uint64_t v)
{
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

// A NUL-terminated copy of a text field (cut to fit).
void copy_text(char *out, size_t outSize, const char *in, size_t inSize)
{
    // A field filled to its last byte has no NUL, so the search stops at inSize. outSize must be
    // at least 1. A 64-byte project name copied into 32 bytes keeps at most 31 characters.
    size_t n = strnlen(in, inSize);
    if (n >= outSize)
        n = outSize - 1;
    memcpy(out, in, n);
    out[n] = '\0';
}

// The CRC-16/ARC table: entry i is the reflected CRC of byte i.
struct Crc16Table {
    uint16_t t[256];
    // Evaluated at compile time, so the table needs no set-up at run time. Before C++20 a
    // constexpr constructor has to initialise each member, hence t().
    constexpr Crc16Table() : t()
    {
        for (unsigned i = 0; i < 256; i++) {
            unsigned crc = i;
            // One step per bit, lowest first, with the reflected polynomial. Entry 1 runs through
            // 0xA001, 0xF001, 0xD801, 0xCC01, 0xC601, 0xC301 and 0xC181 to 0xC0C1.
            for (int b = 0; b < 8; b++)
                crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
            t[i] = uint16_t(crc);
        }
    }
};
constexpr Crc16Table kCrc16{};

// Closes the file on each way out of the scope, which is what lets Unpack return from the middle.
// It must not be copied, or the file would be closed twice.
struct FileCloser {
    FILE *f;
    ~FileCloser()
    {
        if (f)
            fclose(f);
    }
};

// The same for a block from CMemMgr, which has to go back through CMemMgr::Free.
struct MemFree {
    void *p;
    ~MemFree() { CMemMgr::Free(p); }
};

} // namespace

extern "C" {

// These macros spell the 256 entries out as initialisers, because a plain array cannot be
// initialised from another array. The arguments are used without parentheses, so pass only numbers
// or sums.
#define KZ_CRC_ROW(i) kCrc16.t[i]
#define KZ_CRC_ROW8(i)                                                                                         \
    KZ_CRC_ROW(i), KZ_CRC_ROW(i + 1), KZ_CRC_ROW(i + 2), KZ_CRC_ROW(i + 3), KZ_CRC_ROW(i + 4), KZ_CRC_ROW(i + 5), \
        KZ_CRC_ROW(i + 6), KZ_CRC_ROW(i + 7)
#define KZ_CRC_ROW64(i) KZ_CRC_ROW8(i), KZ_CRC_ROW8(i + 8), KZ_CRC_ROW8(i + 16), KZ_CRC_ROW8(i + 24), \
        KZ_CRC_ROW8(i + 32), KZ_CRC_ROW8(i + 40), KZ_CRC_ROW8(i + 48), KZ_CRC_ROW8(i + 56)
const uint16_t crc16_table[256] = {KZ_CRC_ROW64(0), KZ_CRC_ROW64(64), KZ_CRC_ROW64(128), KZ_CRC_ROW64(192)};

// Can be fed in pieces: start with 0 and pass each result into the next call. A start value within
// 16 bits keeps the result within 16 bits. A null buffer returns crc unchanged. From 0, the single
// byte 01 gives entry 1, 0xC0C1.
uint32_t crc16(uint32_t crc, const uint8_t *buf, size_t len)
{
    if (!buf)
        return crc;
    for (size_t i = 0; i < len; i++)
        crc = crc16_table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

} // extern "C"

// Needs PAC_HEAD_SIZE readable bytes and checks none of the values; that is left to Unpack. The
// name and the digest are copied raw and may lack a NUL.
void PacParseHead(const uint8_t *b, _PAC_HEAD_T *h)
{
    memset(h, 0, sizeof *h);
    h->magic = get32(b + 0x00);
    h->reserved0 = get32(b + 0x04);
    h->pacSize = get64(b + 0x08);
    memcpy(h->projectName, b + 0x10, sizeof h->projectName);
    h->tableOffset = get32(b + 0x50);
    h->fileCount = get32(b + 0x54);
    h->checkMode = get32(b + 0x58);
    h->crc = get32(b + 0x5C);
    memcpy(h->md5, b + 0x60, sizeof h->md5);
    h->resetAddr = get32(b + 0x80);
    h->reserved1 = get32(b + 0x84);
}

void PacParseFile(const uint8_t *b, _PAC_FILE_T *f)
{
    memset(f, 0, sizeof *f);
    memcpy(f->fileId, b + 0x000, sizeof f->fileId);
    memcpy(f->fileType, b + 0x020, sizeof f->fileType);
    memcpy(f->fileName, b + 0x040, sizeof f->fileName);
    f->dataOffset = get64(b + 0x140);
    f->dataSize = get64(b + 0x148);
    f->loadAddr = get64(b + 0x150);
    f->reserved0 = get64(b + 0x158);
    memcpy(f->note, b + 0x160, sizeof f->note);
    f->flags = get32(b + 0x1A8);
    f->selected = get32(b + 0x1AC);
    memcpy(f->reserved1, b + 0x1B0, sizeof f->reserved1);
}

// The inverse of PacParseHead, for a buffer of PAC_HEAD_SIZE bytes. pacSize, crc and md5 are
// written as given, so the caller has to work them out beforehand.
void PacWriteHead(const _PAC_HEAD_T &h, uint8_t *b)
{
    memset(b, 0, PAC_HEAD_SIZE);
    put32(b + 0x00, h.magic);
    put32(b + 0x04, h.reserved0);
    put64(b + 0x08, h.pacSize);
    memcpy(b + 0x10, h.projectName, sizeof h.projectName);
    put32(b + 0x50, h.tableOffset);
    put32(b + 0x54, h.fileCount);
    put32(b + 0x58, h.checkMode);
    put32(b + 0x5C, h.crc);
    memcpy(b + 0x60, h.md5, sizeof h.md5);
    put32(b + 0x80, h.resetAddr);
    put32(b + 0x84, h.reserved1);
}

// The inverse of PacParseFile. The last field starts at 0x1B0 and is 32 bytes long, which ends
// exactly at PAC_FILE_SIZE, 464.
void PacWriteFile(const _PAC_FILE_T &f, uint8_t *b)
{
    memset(b, 0, PAC_FILE_SIZE);
    memcpy(b + 0x000, f.fileId, sizeof f.fileId);
    memcpy(b + 0x020, f.fileType, sizeof f.fileType);
    memcpy(b + 0x040, f.fileName, sizeof f.fileName);
    put64(b + 0x140, f.dataOffset);
    put64(b + 0x148, f.dataSize);
    put64(b + 0x150, f.loadAddr);
    put64(b + 0x158, f.reserved0);
    memcpy(b + 0x160, f.note, sizeof f.note);
    put32(b + 0x1A8, f.flags);
    put32(b + 0x1AC, f.selected);
    memcpy(b + 0x1B0, f.reserved1, sizeof f.reserved1);
}

// Reads from the table offset up to pacSize. Unpack has already matched pacSize with the real file
// size; another caller has to do so itself, or the reads may come up short and fail the check.
bool CBMUnpacker::CheckAuth(FILE *file, const _PAC_HEAD_T &head)
{
    if (head.checkMode == 0)
        return true;
    // The size is compared first, because the unsigned subtraction below would otherwise wrap to a
    // huge length.
    if (head.pacSize < head.tableOffset || fseeko(file, off_t(head.tableOffset), SEEK_SET) != 0)
        return false;
    uint64_t left = head.pacSize - head.tableOffset;
    uint8_t *buf = static_cast<uint8_t *>(CMemMgr::Malloc(PAC_AUTH_PIECE));
    if (!buf)
        return false;
    MemFree release{buf};
    MD5_CTX md5;
    MD5Init(&md5);
    uint32_t crc = 0;
    while (left > 0) {
        // With 10 MiB pieces, 25 MiB are read as 10, 10 and 5, so memory use does not grow with
        // the package.
        size_t n = left < PAC_AUTH_PIECE ? size_t(left) : size_t(PAC_AUTH_PIECE);
        if (fread(buf, 1, n, file) != n)
            return false;
        if (head.checkMode == 1)
            MD5Update(&md5, buf, n);
        else
            crc = crc16(crc, buf, n);
        left -= n;
    }
    if (head.checkMode != 1)
        return head.crc == crc;
    uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &md5);
    // Each snprintf writes two digits and a NUL that the next one overwrites; the last NUL takes
    // the extra byte. The header's text has no room for a NUL, so the comparison is limited to 32
    // characters.
    char text[2 * MD5_DIGEST_LENGTH + 1];
    for (int i = 0; i < MD5_DIGEST_LENGTH; i++)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return strncasecmp(text, head.md5, 2 * MD5_DIGEST_LENGTH) == 0;
}

// Checks go from cheap to costly: path, size, header, table bounds, then the digest. The project
// is written only after all of them, so a failed call leaves it as it was.
int32_t CBMUnpacker::Unpack(const char *path, _PROJECT_INFO_T *project)
{
    CKzLog *log = KZ_LOG();
    if (!path) {
        log->LogRawStrA(1, "pac file is nil");
        return PAC_ERR_NO_PATH;
    }
    // Every entry keeps the package path in a 256-byte field.
    if (strlen(path) >= PAC_PATH_MAX) {
        log->LogFmtStrA(1, "open pac file fail, %s", strerror(ENAMETOOLONG));
        return PAC_ERR_OPEN;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        log->LogFmtStrA(1, "open pac file fail, %s", strerror(errno));
        return PAC_ERR_OPEN;
    }
    FileCloser closer{f};
    off_t end = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : off_t(-1);
    if (end <= 0 || fseeko(f, 0, SEEK_SET) != 0) {
        log->LogRawStrA(1, "pac file size is 0");
        return PAC_ERR_EMPTY;
    }
    uint64_t fileSize = uint64_t(end);
    uint8_t headBytes[PAC_HEAD_SIZE];
    // fread does not set errno when it merely meets the end of the file. Clearing it first lets
    // the message tell a read error from a short file.
    errno = 0;
    if (fread(headBytes, 1, sizeof headBytes, f) != sizeof headBytes) {
        log->LogFmtStrA(1, "load pac head fail, %s", errno ? strerror(errno) : "the file ends inside the header");
        return PAC_ERR_READ;
    }
    _PAC_HEAD_T head;
    PacParseHead(headBytes, &head);
    if (head.magic != PAC_MAGIC) {
        log->LogFmtStrA(1, "pac magic 0x%x is not dismatched 0x%x", head.magic, PAC_MAGIC);
        return PAC_ERR_FORMAT;
    }
    // Catches a package that was cut short or has grown, even one with check mode 0.
    if (head.pacSize != fileSize) {
        log->LogFmtStrA(1, "pac file size %lld is not dismatched %lld", static_cast<long long>(head.pacSize),
                        static_cast<long long>(fileSize));
        return PAC_ERR_FORMAT;
    }
    if (head.fileCount == 0) {
        log->LogRawStrA(1, "no files in pac file");
        return PAC_ERR_FORMAT;
    }
    // The count comes from the file: the table it announces must lie inside
    // the file before anything is allocated for it (64-bit sum, no wrap).
    uint64_t tableBytes = uint64_t(head.fileCount) * PAC_FILE_SIZE;
    if (uint64_t(head.tableOffset) + tableBytes > fileSize) {
        log->LogFmtStrA(1,
                        "load files in pac fail, a table of %u entries at offset %u reaches past the end of "
                        "the file (%" PRIu64 " bytes)",
                        head.fileCount, head.tableOffset, fileSize);
        return PAC_ERR_READ;
    }
    // The allocation size is cast to 32 bits. A larger table, from 9256396 entries up, is treated
    // as out of memory instead of getting a block that is too small.
    uint8_t *table = tableBytes <= UINT32_MAX ? static_cast<uint8_t *>(CMemMgr::Malloc(uint32_t(tableBytes))) : nullptr;
    if (!table) {
        log->LogFmtStrA(1, "malloc size: %d memory fail", int(tableBytes));
        return PAC_ERR_MEMORY;
    }
    MemFree release{table};
    if (fseeko(f, off_t(head.tableOffset), SEEK_SET) != 0) {
        log->LogFmtStrA(1, "seek pac file fail, %s", strerror(errno));
        return PAC_ERR_FORMAT;
    }
    errno = 0;
    if (fread(table, 1, size_t(tableBytes), f) != size_t(tableBytes)) {
        log->LogFmtStrA(1, "load files in pac fail, %s", errno ? strerror(errno) : "the file ends inside the table");
        return PAC_ERR_READ;
    }
    // The table is already in memory, so it does not matter that CheckAuth moves the file
    // position.
    if (head.checkMode != 0 && !CheckAuth(f, head)) {
        log->LogRawStrA(1, "check pac auth fail");
        return PAC_ERR_AUTH;
    }
    copy_text(project->projectName, sizeof project->projectName, head.projectName, sizeof head.projectName);
    project->resetAddr = head.resetAddr;
    project->files.assign(head.fileCount, _DL_FILE_INFO_T());
    for (uint32_t i = 0; i < head.fileCount; i++) {
        _PAC_FILE_T e;
        PacParseFile(table + uint64_t(i) * PAC_FILE_SIZE, &e);
        _DL_FILE_INFO_T &d = project->files[i];
        memset(&d, 0, sizeof d);
        copy_text(d.fileId, sizeof d.fileId, e.fileId, sizeof e.fileId);
        copy_text(d.fileType, sizeof d.fileType, e.fileType, sizeof e.fileType);
        // Each entry gets the package's own path, because the images are read from there; the
        // entry's fileName is not carried over.
        copy_text(d.path, sizeof d.path, path, PAC_PATH_MAX);
        // Offset and size are taken over as stored. CBMFile::LoadFile tests a non-zero offset and
        // its size against the file when the job is set up.
        d.dataOffset = e.dataOffset;
        d.dataSize = e.dataSize;
        d.loadAddr = e.loadAddr;
        d.reserved = int64_t(e.reserved0);
        copy_text(d.note, sizeof d.note, e.note, sizeof e.note);
        d.flags = e.flags;
        d.selected = e.selected;
    }
    return PAC_OK;
}
