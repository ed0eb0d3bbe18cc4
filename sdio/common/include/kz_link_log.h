/*
 * The companion-link layer's log and memory manager, compiled into each of
 * the two companion-chip libraries (the downloader's variant when
 * KZ_LINK_CHANNEL is 0, the channel's when it is 1); each library keeps its
 * own copy, hidden from the other.
 *
 * Lines: "<time prefix> <text>\r\n", written when their level is at most the
 * configured one (1 errors, 2 warnings, 3 events, 4 progress, 5 retries, 6
 * data dumps; level 0 writes nothing). Each line is composed in the calling
 * thread's own storage and written with one write call, so lines of
 * concurrent threads never mix.
 */
#ifndef KZ_LINK_LOG_H
#define KZ_LINK_LOG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifndef KZ_LINK_CHANNEL
#error "KZ_LINK_CHANNEL selects the library variant (0 downloader, 1 channel)"
#endif

typedef int32_t KZ_BOOL;
#ifndef KZ_TRUE
#define KZ_TRUE 1
#define KZ_FALSE 0
#endif

/* One instance of T, built once under concurrent first calls, destroyed at
 * process exit. */
template <typename T> class CSingleton {
public:
    static T *GetInstance()
    {
        static T instance;
        return &instance;
    }

protected:
    CSingleton() = default;
    virtual ~CSingleton() = default;
    CSingleton(const CSingleton &) = delete;
    CSingleton &operator=(const CSingleton &) = delete;
};

/* Size of a composed line (prefix, blank, message, CR LF). */
#define KZ_LOG_LINE_MAX 4096
/* "[YYYY-MM-DD hh:mm:ss:mmm]" */
#define KZ_LOG_PREFIX_LEN 25
/* A hex-dump line: 26 blanks, offset, 16 cells, blank, 16 characters, CR LF. */
#define KZ_LOG_DUMP_LINE_LEN 104

class CKzLog : public CSingleton<CKzLog> {
    friend class CSingleton<CKzLog>;

public:
    ~CKzLog() override {}

    /* 1 on success, 0 on failure (see the variants in the source). */
    int Open(const char *path, const char *mode, unsigned level);
    void Close();
    void ActivePrint2Console(KZ_BOOL on) { m_bEcho = on; }
    /* The prefix of the present time, in the calling thread's buffer. */
    const char *GetTimePrefix();
    void LogRawStrA(unsigned level, const char *text);
    void LogFmtStrA(unsigned level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    /* Header "<dir> <n>(0x<n>) Bytes" and the hex dump of data. */
    void LogBufData(unsigned level, const void *data, unsigned size, unsigned direction);

    unsigned GetLevel() const { return m_level; }
    void SetLevel(unsigned level) { m_level = level; }
    unsigned GetMaxDumpLines() const { return m_maxDumpLines; }
    void SetMaxDumpLines(unsigned lines) { m_maxDumpLines = lines; }
    KZ_BOOL GetEcho() const { return m_bEcho; }

    /* The dump line of `len` (1 to 16) bytes at `offset`, 104 characters
     * and a terminating zero in out (105 bytes). */
    static void FormatDumpLine(char *out, const uint8_t *bytes, unsigned len, unsigned offset);

private:
    CKzLog() = default;
    bool Enabled(unsigned level) const;
    void WriteLine(const char *line, size_t len);
    void EmitMessage(const char *msg);

    FILE *m_pFile = nullptr;
    unsigned m_level = 4;
    char m_timePrefix[32] = {};
    KZ_BOOL m_bEcho = KZ_TRUE;
    unsigned m_maxDumpLines = 16;
};

/* The libraries' large buffers: from the process heap, given back only
 * through Free. */
class CMemMgr {
public:
    static void *Malloc(unsigned size);
    static void *Calloc(unsigned size);
    static void Free(void *p);
};

#define KZ_LOG() CSingleton<CKzLog>::GetInstance()

#endif /* KZ_LINK_LOG_H */
