/*
 * Firmware packages (PAC files): a 136-byte header, a table of 464-byte
 * file entries and the images, all little-endian, optionally protected by an
 * MD5 digest or a CRC-16 over everything from the table to the end. The
 * unpacker validates a package and turns it into a project record; the
 * images stay in the file and are read by the download job.
 */
#ifndef KZDL20_BM_PAC_H
#define KZDL20_BM_PAC_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#define PAC_MAGIC 0x5C6D8E9Fu
#define PAC_HEAD_SIZE 136u
#define PAC_FILE_SIZE 464u
#define PAC_PATH_MAX 256u
/* The digest is read in pieces of this size. */
#define PAC_AUTH_PIECE 0xA00000u

/* Results of CBMUnpacker::Unpack. */
#define PAC_OK 0
#define PAC_ERR_NO_PATH 1
#define PAC_ERR_MEMORY 3
#define PAC_ERR_OPEN 5
#define PAC_ERR_READ 6
#define PAC_ERR_EMPTY 7
#define PAC_ERR_AUTH 8
#define PAC_ERR_FORMAT 9

/* The header at offset 0 (its bytes are read field by field). */
typedef struct _PAC_HEAD_T {
    uint32_t magic;
    uint32_t reserved0;
    uint64_t pacSize;
    char projectName[64];
    uint32_t tableOffset;
    uint32_t fileCount;
    uint32_t checkMode; /* 0 none, 1 MD5, any other CRC-16 */
    uint32_t crc;       /* the CRC-16 in the low half, compared whole */
    char md5[32];       /* 32 hexadecimal characters, either case */
    uint32_t resetAddr;
    uint32_t reserved1;
} _PAC_HEAD_T;
static_assert(sizeof(_PAC_HEAD_T) == PAC_HEAD_SIZE, "package header");
static_assert(offsetof(_PAC_HEAD_T, pacSize) == 0x08, "header size field");
static_assert(offsetof(_PAC_HEAD_T, projectName) == 0x10, "header project name");
static_assert(offsetof(_PAC_HEAD_T, tableOffset) == 0x50, "header table offset");
static_assert(offsetof(_PAC_HEAD_T, fileCount) == 0x54, "header entry count");
static_assert(offsetof(_PAC_HEAD_T, checkMode) == 0x58, "header check mode");
static_assert(offsetof(_PAC_HEAD_T, crc) == 0x5C, "header CRC");
static_assert(offsetof(_PAC_HEAD_T, md5) == 0x60, "header MD5 text");
static_assert(offsetof(_PAC_HEAD_T, resetAddr) == 0x80, "header reset address");
static_assert(offsetof(_PAC_HEAD_T, reserved1) == 0x84, "header tail");

/* One entry of the table. */
typedef struct _PAC_FILE_T {
    char fileId[32];
    char fileType[32];
    char fileName[256];
    uint64_t dataOffset;
    uint64_t dataSize;
    uint64_t loadAddr;
    uint64_t reserved0;
    char note[72];
    uint32_t flags; /* bit 0: the image is in the package */
    uint32_t selected;
    uint8_t reserved1[32];
} _PAC_FILE_T;
static_assert(sizeof(_PAC_FILE_T) == PAC_FILE_SIZE, "package entry");
static_assert(offsetof(_PAC_FILE_T, fileType) == 0x020, "entry type");
static_assert(offsetof(_PAC_FILE_T, fileName) == 0x040, "entry name");
static_assert(offsetof(_PAC_FILE_T, dataOffset) == 0x140, "entry data offset");
static_assert(offsetof(_PAC_FILE_T, dataSize) == 0x148, "entry data size");
static_assert(offsetof(_PAC_FILE_T, loadAddr) == 0x150, "entry load address");
static_assert(offsetof(_PAC_FILE_T, reserved0) == 0x158, "entry reserved");
static_assert(offsetof(_PAC_FILE_T, note) == 0x160, "entry note");
static_assert(offsetof(_PAC_FILE_T, flags) == 0x1A8, "entry flags");
static_assert(offsetof(_PAC_FILE_T, selected) == 0x1AC, "entry selected");
static_assert(offsetof(_PAC_FILE_T, reserved1) == 0x1B0, "entry tail");

/* The record forms of the header and an entry, from the file's bytes. */
void PacParseHead(const uint8_t *bytes, _PAC_HEAD_T *out);
void PacParseFile(const uint8_t *bytes, _PAC_FILE_T *out);
/* ... and back (the package builder's side). */
void PacWriteHead(const _PAC_HEAD_T &head, uint8_t *bytes);
void PacWriteFile(const _PAC_FILE_T &file, uint8_t *bytes);

/* An entry in memory: its path is the package's, where every image lives. */
typedef struct _DL_FILE_INFO_T {
    char fileId[32];
    char fileType[32];
    char path[PAC_PATH_MAX];
    uint64_t dataOffset;
    uint64_t dataSize;
    uint64_t loadAddr;
    int64_t reserved;
    char note[72];
    uint32_t flags;
    uint32_t selected;
} _DL_FILE_INFO_T;

typedef struct _PROJECT_INFO_T {
    char projectName[32];
    uint32_t resetAddr;
    std::vector<_DL_FILE_INFO_T> files;
} _PROJECT_INFO_T;

class CBMUnpacker {
public:
    /* 0 with the project filled, or a PAC_ERR_* code (the project is then
     * not to be used). The file is closed again on every path. */
    static int32_t Unpack(const char *path, _PROJECT_INFO_T *project);
    /* The check the header's mode selects (true for mode 0); the file
     * position is moved. */
    static bool CheckAuth(FILE *file, const _PAC_HEAD_T &head);
};

#endif /* KZDL20_BM_PAC_H */
