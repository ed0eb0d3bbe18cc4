// The companion-link log and memory manager (see kz_link_log.h).
#include "kz_link_log.h"

#include "kz_root.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// Writes time-stamped messages and hex dumps to a file, to standard output or to both. A message
// passes a level check, is composed with prefix and CR LF in a stack buffer and goes out in one
// write call if the system takes it whole, which keeps lines of several threads apart. A dump is a
// message followed by lines without a prefix, and lines of other threads may fall between them.
const char *direction_text(unsigned direction)
{
    switch (direction) {
    case 1:
    case 2:
        return "<--";
    case 3:
        return "<<-";
    default:
        return "-->";
    }
}

// One whole write of a composed line (a short write is continued).
void write_all(int fd, const char *p, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // Other errors drop the rest of the line; the logging calls return nothing that could
        // report them.
        if (n <= 0)
            return;
        p += n;
        len -= size_t(n);
    }
}

} // namespace

bool CKzLog::Enabled(unsigned level) const
{
    // With m_level 3, level 3 passes and 4 is dropped; m_level 0 turns off even messages of level
    // 0.
    if (m_level == 0 || level > m_level)
        return false;
#if !KZ_LINK_CHANNEL
    if (!m_pFile)
        return false;
#endif
    return true;
}

const char *CKzLog::GetTimePrefix()
{
    // One buffer per thread; the returned text is overwritten by the same thread's next call.
    static thread_local char prefix[32];
    int64_t us = kz_clock_wall_us();
    int64_t s = us / 1000000;
    int64_t frac = us % 1000000;
    // Division truncates toward zero, so times before the epoch are adjusted: -1 us becomes second
    // -1 with a fraction of 999999.
    if (frac < 0) {
        frac += 1000000;
        s -= 1;
    }
    struct tm tm;
    if (kz_localtime64(s, &tm) != 0)
        memset(&tm, 0, sizeof tm);
    snprintf(prefix, sizeof prefix, "[%04d-%02d-%02d %02d:%02d:%02d:%03d]", (tm.tm_year + 1900) % 10000,
             (tm.tm_mon + 1) % 100, tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100,
             int(frac / 1000));
    return prefix;
}

void CKzLog::WriteLine(const char *line, size_t len)
{
    // Writing through fileno bypasses the stdio buffer, so a line reaches the system at once and
    // doesn't wait for fclose.
    FILE *f = m_pFile;
    if (f)
        write_all(fileno(f), line, len);
    if (m_bEcho)
        write_all(STDOUT_FILENO, line, len);
}

void CKzLog::EmitMessage(const char *msg)
{
    // Prefix, blank, message and CR LF in one buffer of its own; an overlong
    // message is cut so that the line ends whole.
    char line[KZ_LOG_LINE_MAX];
    const char *prefix = GetTimePrefix();
    size_t plen = strlen(prefix);
    size_t room = sizeof line - 1 - plen - 1 - 2;
    size_t mlen = strnlen(msg, room);
    memcpy(line, prefix, plen);
    line[plen] = ' ';
    memcpy(line + plen + 1, msg, mlen);
    size_t len = plen + 1 + mlen;
    line[len++] = '\r';
    line[len++] = '\n';
    line[len] = 0;
    WriteLine(line, len);
}

// Requires an open file in both builds, even with the echo on. The text isn't used as a format, so
// a percent sign is written as it is.
void CKzLog::LogRawStrA(unsigned level, const char *text)
{
    if (!text || !m_pFile || m_level == 0 || level > m_level)
        return;
    EmitMessage(text);
}

void CKzLog::LogFmtStrA(unsigned level, const char *fmt, ...)
{
    if (!fmt || !Enabled(level))
        return;
    char msg[KZ_LOG_LINE_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    EmitMessage(msg);
}

// Fills fixed columns: offset from 26, hex cells from 37, characters from 86, CR LF at 102. The
// buffer needs one byte more than KZ_LOG_DUMP_LINE_LEN for the final zero.
void CKzLog::FormatDumpLine(char *out, const uint8_t *bytes, unsigned len, unsigned offset)
{
    static const char hex[] = "0123456789ABCDEF";
    memset(out, ' ', KZ_LOG_DUMP_LINE_LEN);
    char off[16];
    snprintf(off, sizeof off, "%08xh: ", offset);
    memcpy(out + 26, off, 11);
    for (unsigned i = 0; i < 16; i++) {
        char *cell = out + 37 + 3 * i;
        char *ch = out + 86 + i;
        if (i < len) {
            cell[0] = hex[bytes[i] >> 4];
            cell[1] = hex[bytes[i] & 15];
            *ch = (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? char(bytes[i]) : '.';
        } else {
            *ch = '.';
        }
    }
    out[102] = '\r';
    out[103] = '\n';
    out[104] = 0;
}

void CKzLog::LogBufData(unsigned level, const void *data, unsigned size, unsigned direction)
{
    if (size == 0 || !data || !Enabled(level))
        return;
    LogFmtStrA(level, "%s %d(0x%08x) Bytes", direction_text(direction), int(size), size);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    unsigned lines = size / 16 + (size % 16 ? 1 : 0);
    unsigned shown = lines;
    unsigned max = m_maxDumpLines;
    if (max != 0 && lines > max)
        shown = max;
    char line[KZ_LOG_DUMP_LINE_LEN + 1];
    for (unsigned i = 0; i < shown; i++) {
        unsigned off = i * 16;
        unsigned n = size - off < 16 ? size - off : 16;
        FormatDumpLine(line, p + off, n, off);
        WriteLine(line, KZ_LOG_DUMP_LINE_LEN);
    }
    // The tail names the offset of the last line, not of the first omitted one: 1024 bytes with a
    // limit of 16 give 000003f0h and 48 omitted lines.
    if (shown < lines) {
        char tail[128];
        int n = snprintf(tail, sizeof tail, "%26s%08xh: ... omitted %d lines ...\r\n", "", (lines - 1) * 16,
                         int(lines - shown));
        WriteLine(tail, size_t(n));
    }
}

#if KZ_LINK_CHANNEL

int CKzLog::Open(const char *path, const char *mode, unsigned level)
{
    // Taken before the file is tried, so the level also holds for echoed messages when no file
    // gets opened.
    m_level = level;
    char banner[256];
    int blen = snprintf(banner, sizeof banner, "%s Build time: %s, %s\r\n", GetTimePrefix(), __DATE__, __TIME__);
    write_all(STDOUT_FILENO, banner, size_t(blen));
    if (!path)
        return 0;
    if (level == 0)
        return 1;
    FILE *f = fopen(path, mode ? mode : "w");
    if (!f) {
        printf("open log file failed, err: %s\n", strerror(errno));
        fflush(stdout);
        return 0;
    }
    // Closed only after the new file is open, so a failed open leaves the earlier log in use.
    Close();
    m_pFile = f;
    write_all(fileno(f), banner, size_t(blen));
    return 1;
}

#else

int CKzLog::Open(const char *path, const char *mode, unsigned level)
{
    if (!path)
        return 0;
    if (level == 0)
        return 1;
    FILE *f = fopen(path, mode ? mode : "w");
    if (!f)
        return 0;
    Close();
    m_pFile = f;
    m_level = level;
    return 1;
}

#endif

void CKzLog::Close()
{
    if (m_pFile) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}

void *CMemMgr::Malloc(unsigned size)
{
    // Size 0 gives null by rule; plain malloc may return either null or a unique pointer for it.
    return size == 0 ? nullptr : malloc(size);
}

void *CMemMgr::Calloc(unsigned size)
{
    void *p = Malloc(size);
    if (p)
        memset(p, 0, size);
    return p;
}

void CMemMgr::Free(void *p)
{
    if (p)
        free(p);
}
