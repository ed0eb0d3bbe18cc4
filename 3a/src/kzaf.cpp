// The continuous-AF library: the lens focus and zoom tables with their slot
// calls, the built-in lens description and zoom-tracking table, init, run and
// deinit, the parameter set and get, the motor plan and the debug command
// channel with its one reader thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "kz_root.h"
#include "kzaf_internal.h"

// Weak, so the library also links and loads where nothing defines it; its address is then null,
// which ISP_PRINT tests before calling.
extern "C" int kz_isp_print(int level, const char *fmt, ...) __attribute__((weak));

namespace kzaf {

// Column 0 is zoom motor 1, falling from row to row, and columns 2 on are focus positions, one for
// each entry of kDistance in the same order. zoomTrack depends on both orders; it does not read
// column 1.
const int32_t kZoomTable[kZoomRows][2 + kDistances] = {
    {1331, -428, 578, 578, 578, 578, 579, 579, 579, 581},
    {1268, -401, 573, 573, 574, 575, 577, 577, 579, 583},
    {1206, -374, 563, 564, 566, 569, 572, 574, 578, 587},
    {1144, -348, 548, 551, 555, 560, 566, 569, 576, 592},
    {1081, -321, 531, 536, 542, 550, 559, 563, 575, 598},
    {1018, -294, 511, 518, 526, 538, 551, 556, 573, 605},
    {956, -268, 488, 497, 509, 524, 541, 548, 571, 613},
    {894, -241, 463, 475, 489, 509, 530, 539, 569, 622},
    {831, -214, 436, 450, 468, 492, 519, 530, 566, 632},
    {768, -187, 406, 424, 445, 475, 506, 519, 563, 642},
    {706, -160, 375, 395, 421, 456, 493, 509, 561, 654},
    {644, -134, 342, 365, 395, 435, 479, 497, 557, 666},
    {581, -107, 306, 333, 368, 414, 464, 485, 554, 678},
    {518, -80, 269, 300, 339, 392, 448, 472, 551, 692},
    {456, -54, 230, 265, 309, 368, 431, 458, 547, 706},
    {394, -27, 190, 228, 277, 344, 414, 444, 544, 720},
    {331, 0, 147, 190, 245, 318, 396, 430, 540, 735},
    {268, 27, 103, 151, 211, 292, 377, 414, 536, 751},
    {206, 54, 58, 110, 175, 264, 358, 399, 532, 767},
    {144, 80, 11, 67, 139, 236, 338, 382, 527, 784},
    {81, 107, -38, 24, 101, 207, 318, 365, 523, 801},
    {18, 134, -87, -21, 63, 177, 296, 348, 518, 819},
    {-44, 160, -139, -68, 23, 146, 274, 330, 514, 838},
    {-106, 187, -192, -115, -18, 114, 252, 312, 509, 857},
    {-169, 214, -246, -164, -60, 81, 229, 293, 504, 876}
};
const int32_t kDistance[kDistances] = {10000, 5000, 2000, 1000, 600, 500, 300, 150};

AfState g_af[kPipes];
std::atomic<int32_t> g_afInit[kPipes];
// Number of pipes whose g_afInit flag is set. The step from 0 to 1 starts the debug channel and
// the step back to 0 stops it.
std::atomic<int32_t> g_afCount{0};
std::atomic<uint32_t> g_linesHandled{0};
std::atomic<uint32_t> g_dataReads{0};

namespace {

// Owned here: allocated by the first registration of a pipe and deleted by its unregistration.
// Null means that no lens is registered.
LensAfObj *g_lens[kPipes];
std::atomic<int32_t> g_logLevel{4};
std::atomic<int32_t> g_logTarget{2};

// The debug channel: one reader for the process.
std::mutex g_chanMu;
// On the heap: a process that ends without the last deinit must not meet a
// joinable thread object among its static destructors.
std::thread *g_reader;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
char g_fifo[512];

const char *const kHelp[] = {
    "****************help info****************",
    "-a:arg1 -b:arg2 -c:arg3 -d:arg4 -e:arg5 ",
    "Example: echo afDebug -a 1 -b 2 -c 3 -d 4 -e 5 > /cam_config/afDebug",
    "****************help end*****************",
};

void help()
{
    for (const char *l : kHelp)
        printf("%s\n", l);
}

void rangeLine(const char *fn, uint32_t pipe)
{
    printf("[CHECK_VALUE_RANGE_VALID]:%s error: value:%d beyond the range:(%d, %d)\n", fn, static_cast<int>(pipe), 0,
           7);
}

// Gives a function pointer in the form %p needs. The bytes are copied because C++ does not
// guarantee a cast between code and data pointers; the assertion checks that the sizes agree.
void *addr(int32_t (*fn)(uint32_t, int32_t, int32_t))
{
    void *p = nullptr;
    static_assert(sizeof p == sizeof fn, "code and data pointers");
    memcpy(&p, &fn, sizeof p);
    return p;
}

#define ISP_PRINT(...)                                                                                            \
    do {                                                                                                          \
        if (kz_isp_print)                                                                                         \
            kz_isp_print(3, __VA_ARGS__);                                                                         \
    } while (0)

// The checks of every slot call: 0, or the code to return.
int32_t slotCheck(uint32_t pipe, const char *name)
{
    // The range must be checked before g_lens is indexed. Each failure has its own code, so a
    // caller can tell a bad pipe from a pipe without a lens.
    if (pipe >= kPipes) {
        ISP_PRINT("[E][%32s][%4d]: [CHECK_VALUE_RANGE_VALID]:error: value:%d beyond the range:(%d, %d)\n", name,
                  __LINE__, static_cast<int>(pipe), 0, 7);
        return static_cast<int32_t>(0x8001010a);
    }
    if (!g_lens[pipe]) {
        ISP_PRINT("[E][%32s][%4d]: Error: handle is invalid\n", name, __LINE__);
        return static_cast<int32_t>(0x8001010b);
    }
    return 0;
}

// Expands to the whole body of a slot function, returns included. A slot the lens left empty
// counts as success and gives 0; any non-zero result of the lens becomes 2. The ## drops the comma
// for slots that take only the pipe.
#define SLOT_CALL(name, slot, ...)                                                                                \
    if (int32_t r_ = slotCheck(pipe, name))                                                                       \
        return r_;                                                                                                \
    if (!g_lens[pipe]->slot)                                                                                      \
        return 0;                                                                                                 \
    return g_lens[pipe]->slot(pipe, ##__VA_ARGS__) != 0 ? 2 : 0

// Unlike SLOT_CALL this hands back the lens's own status value. An empty slot gives 0, which
// differs from the values 2 and 6 that init waits to see.
#define STATUS_CALL(name, slot)                                                                                   \
    if (int32_t r_ = slotCheck(pipe, name))                                                                       \
        return r_;                                                                                                \
    if (!g_lens[pipe]->slot)                                                                                      \
        return 0;                                                                                                 \
    return g_lens[pipe]->slot(pipe)

// The checks of the parameter set and get, with their lines.
bool paramCheck(const char *fn, uint32_t pipe, const void *param)
{
    if (!param) {
        kzaf_log(3, "[KZAF]: %s Af Algo of Pipe %d Param is NULL !\n", fn, static_cast<int>(pipe));
        return false;
    }
    // The range test comes first so that g_afInit is not indexed with a bad pipe.
    if (pipe >= kPipes || g_afInit[pipe].load() == 0) {
        kzaf_log(3, "[KZAF]: %s Af Algo of Pipe %d is NOT Init Yet !\n", fn, static_cast<int>(pipe));
        return false;
    }
    return true;
}

void readLogSettings()
{
    const char *lv = getenv("KZAF_LOG_level");
    const char *tg = getenv("KZAF_LOG_target");
    // A text that is not a number gives 0. For the target that switches kzaf_log off, since it
    // accepts only 1 (stderr) and 2 (syslog).
    g_logLevel = lv ? static_cast<int32_t>(strtol(lv, nullptr, 10)) : 4;
    g_logTarget = tg ? static_cast<int32_t>(strtol(tg, nullptr, 10)) : 2;
}

} // namespace

// ---- slot calls ----

int32_t kzaf_lens_af_focus_init(uint32_t pipe, int32_t a, int32_t b)
{
    printf("kzaf_lens_af_focus_init pipe:%u max:%d\n", pipe, static_cast<int>(kPipes));
    if (pipe < kPipes && g_lens[pipe])
        printf("kzaf_lens_af_focus_init satart:%p\n", addr(g_lens[pipe]->focus_init));
    SLOT_CALL("kzaf_lens_af_focus_init", focus_init, a, b);
}
int32_t kzaf_lens_af_focus_rstb_status(uint32_t pipe, int32_t a)
{
    SLOT_CALL("kzaf_lens_af_focus_rstb_status", focus_rstb_status, a);
}
int32_t kzaf_lens_af_focus_get_status(uint32_t pipe) { STATUS_CALL("kzaf_lens_af_focus_get_status", focus_get_status); }
int32_t kzaf_lens_af_focus_to_dest_pos(uint32_t pipe, int32_t pos, int32_t b)
{
    SLOT_CALL("kzaf_lens_af_focus_to_dest_pos", focus_to_dest_pos, pos, b);
}
int32_t kzaf_lens_af_focus_to_dest_pos_direction(uint32_t pipe, int32_t steps, int32_t dir)
{
    SLOT_CALL("kzaf_lens_af_focus_to_dest_pos_direction", focus_to_dest_pos_direction, steps, dir);
}
int32_t kzaf_lens_af_focus_exit(uint32_t pipe, int32_t a) { SLOT_CALL("kzaf_lens_af_focus_exit", focus_exit, a); }
int32_t kzaf_lens_af_zoom_init(uint32_t pipe, int32_t a, int32_t b)
{
    SLOT_CALL("kzaf_lens_af_zoom_init", zoom_init, a, b);
}
int32_t kzaf_lens_af_zoom_rstb_status(uint32_t pipe, int32_t a)
{
    SLOT_CALL("kzaf_lens_af_zoom_rstb_status", zoom_rstb_status, a);
}
int32_t kzaf_lens_af_zoom1_get_status(uint32_t pipe) { STATUS_CALL("kzaf_lens_af_zoom1_get_status", zoom1_get_status); }
int32_t kzaf_lens_af_zoom2_get_status(uint32_t pipe) { STATUS_CALL("kzaf_lens_af_zoom2_get_status", zoom2_get_status); }
int32_t kzaf_lens_af_zoom1_to_dest_pos(uint32_t pipe, int32_t pos, int32_t b)
{
    SLOT_CALL("kzaf_lens_af_zoom1_to_dest_pos", zoom1_to_dest_pos, pos, b);
}
int32_t kzaf_lens_af_zoom2_to_dest_pos(uint32_t pipe, int32_t pos, int32_t b)
{
    SLOT_CALL("kzaf_lens_af_zoom2_to_dest_pos", zoom2_to_dest_pos, pos, b);
}
int32_t kzaf_lens_af_zoom1_to_dest_pos_direction(uint32_t pipe, int32_t steps, int32_t dir)
{
    SLOT_CALL("kzaf_lens_af_zoom1_to_dest_pos_direction", zoom1_to_dest_pos_direction, steps, dir);
}
int32_t kzaf_lens_af_zoom2_to_dest_pos_direction(uint32_t pipe, int32_t steps, int32_t dir)
{
    SLOT_CALL("kzaf_lens_af_zoom2_to_dest_pos_direction", zoom2_to_dest_pos_direction, steps, dir);
}
int32_t kzaf_lens_af_zoom_exit(uint32_t pipe) { SLOT_CALL("kzaf_lens_af_zoom_exit", zoom_exit); }

// ---- logger ----

void kzaf_log(int level, const char *fmt, ...)
{
    if (level > g_logLevel.load())
        return;
    int32_t target = g_logTarget.load();
    if (target != 1 && target != 2)
        return;
    // Longer messages are cut to 2047 characters. The finished text goes to syslog as an argument
    // of "%s", so a percent sign in it is not read as a format again.
    char buf[2048];
    memset(buf, 0, sizeof buf);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (target == 1)
        fputs(buf, stderr);
    else
        syslog(LOG_INFO, "%s", buf);
}

// ---- search window, zoom tracking, motor plan ----

int32_t searchWindow(AfState &s)
{
    // Sets the range to search from the current position in the direction of dir, cut at the
    // limits, and clears the old results. With pos 100 and windowStep 50, a dir of 1 gives 100 to
    // 150 and a dir of -1 gives 50 to 100. The caller holds s.lock.
    int32_t p = s.pos, d = s.windowStep;
    if (s.dir >= 0) {
        s.low = p;
        s.high = p + d < s.limitHigh ? p + d : s.limitHigh;
    } else {
        s.low = p - d > s.limitLow ? p - d : s.limitLow;
        s.high = p;
    }
    s.scanNum = 0;
    memset(&s.peak, 0, sizeof s.peak);
    return 0;
}

namespace {

// The straight line through (a, c) and (b, d), taken at x. An x outside a to b extends the line,
// and equal a and b give c in place of a division by zero.
double lin(double x, double a, double b, double c, double d) { return a == b ? c : c + (x - a) / (b - a) * (d - c); }

void resetSearch(AfState &s)
{
    s.retry = 10;
    s.limitLow = 0;
    s.limitHigh = 1023;
    s.factor = 0.25f;
    s.scanState = 0;
    s.scanNum = 0;
    memset(&s.peak, 0, sizeof s.peak);
}

} // namespace

// Interpolates the focus position first along zoom at two distances, then between those distances.
// Zoom1 331 and distance 800 use the columns for 1000 and 600, which give 318 and 396; 800 lies
// halfway, so the result is 357. Values outside the table extend its outermost pair, and the
// fraction is cut off.
int32_t zoomTrack(int32_t zoom1, int32_t distance)
{
    // Rows run with zoom motor 1 falling; find rows r, r + 1 around zoom1.
    int r = 0;
    while (r + 2 < kZoomRows && zoom1 < kZoomTable[r + 1][0])
        ++r;
    // Distances fall along the columns; find columns c, c + 1 around distance.
    int c = 0;
    while (c + 2 < kDistances && distance < kDistance[c + 1])
        ++c;
    printf("find dist range:%d-%d,curDist:%d\n", static_cast<int>(kDistance[c]), static_cast<int>(kDistance[c + 1]),
           static_cast<int>(distance));
    double f0 = lin(zoom1, kZoomTable[r][0], kZoomTable[r + 1][0], kZoomTable[r][2 + c], kZoomTable[r + 1][2 + c]);
    double f1 =
        lin(zoom1, kZoomTable[r][0], kZoomTable[r + 1][0], kZoomTable[r][3 + c], kZoomTable[r + 1][3 + c]);
    return static_cast<int32_t>(lin(distance, kDistance[c], kDistance[c + 1], f0, f1));
}

void planMotors(AfState &s)
{
    bool done = true;
    for (Motor &m : s.motor) {
        // Taken in 64 bits because the difference of two 32-bit positions can overflow. A move
        // longer than kMaxStep is cut to it, so a long way needs several plans.
        int64_t diff = static_cast<int64_t>(m.target) - m.current;
        int64_t a = diff < 0 ? -diff : diff;
        m.step = static_cast<int32_t>(a < kMaxStep ? a : kMaxStep);
        m.dir = diff > 0 ? 1 : diff < 0 ? -1 : 0;
        done = done && diff == 0;
    }
    // Reached with all motors standing on their targets; step and dir are then 0 as well.
    if (done)
        for (Motor &m : s.motor)
            m.target = 0;
}

// ---- the debug channel ----

namespace {

bool parseInt(const char *w, long *v)
{
    char *end = nullptr;
    // strtol reports overflow only through errno, so it is cleared first. The end test rejects an
    // empty word and trailing characters, as in "12x".
    errno = 0;
    *v = strtol(w, &end, 10);
    return end != w && *end == '\0' && errno == 0;
}

bool parseReal(const char *w, double *v)
{
    char *end = nullptr;
    *v = strtod(w, &end);
    return end != w && *end == '\0' && std::isfinite(*v);
}

// A real argument as a motor position, saturated to the 32-bit range.
int32_t toPosition(double v)
{
    // Converting a double outside the 32-bit range is undefined, so the ends are tested before the
    // cast.
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v);
}

// Holds the pipe's lock for the whole command, printing included. It returns 1 for an unknown
// command too, which changes nothing and is reported as a success.
int runCommand(int pipe, int cmd, double c, double d, int32_t e)
{
    AfState &s = g_af[pipe];
    std::lock_guard<std::mutex> g(s.lock);
    switch (cmd) {
    case 0:
        s.motor[0].target = toPosition(c);
        s.motor[1].target = toPosition(d);
        s.motor[2].target = e;
        planMotors(s);
        break;
    case 1: {
        printf("scan fv\n");
        s.scanNum = 0;
        memset(&s.peak, 0, sizeof s.peak);
        s.scanState = 1;
        // Motors 0 and 1 get their own position as target, so planMotors gives them no step and
        // only motor 2 moves.
        s.motor[0].target = s.motor[0].current;
        s.motor[1].target = s.motor[1].current;
        int32_t nearEnd = zoomTrack(s.motor[0].current, kNearDistance) + kMargin;
        nearEnd = nearEnd < kFocusMax ? nearEnd : kFocusMax;
        int32_t farEnd = zoomTrack(s.motor[0].current, kDistance[0]) - kMargin;
        farEnd = farEnd > kFocusMin ? farEnd : kFocusMin;
        printf("focusFarEnd:%d,focusNearEnd:%d\n", static_cast<int>(farEnd), static_cast<int>(nearEnd));
        int32_t cur = s.motor[2].current;
        int32_t dFar = cur > farEnd ? cur - farEnd : farEnd - cur;
        int32_t dNear = cur > nearEnd ? cur - nearEnd : nearEnd - cur;
        // The scan starts from the end that is closer to the current focus. At 400 with ends 300
        // and 600 the ways are 100 and 200, so it goes to 300; a tie goes to the far end.
        s.motor[2].target = dNear < dFar ? nearEnd : farEnd;
        planMotors(s);
        printf("g_tAfAlgCtx:%d\n", static_cast<int>(s.scanState));
        break;
    }
    case 2:
        printf("get_scan STATUS\n");
        printf("get_scanstatus\n");
        printf("get_scan STATU:%d\n", static_cast<int>(s.scanState));
        break;
    case 3:
        printf("CAF_AF_CTRL_GET_SCAN_FVANDFPOS\n");
        for (int i = 0; i < s.scanNum && i < kScanEntries; ++i)
            printf("FocusePose:%d,Fv:%lld\n", static_cast<int>(s.scan[i].pos), static_cast<long long>(s.scan[i].fv));
        printf("PeekFocusePose:%d,PeekFv:%lld\n", static_cast<int>(s.peak.pos), static_cast<long long>(s.peak.fv));
        break;
    default:
        break;
    }
    return 1;
}

// The option pairs after "afDebug".
int command(int argc, char **argv)
{
    if (argc == 0) {
        help();
        return -1;
    }
    // Options left out count as 0: "afDebug -b 1" starts a scan on pipe 0, and "afDebug -a 2" runs
    // command 0 on pipe 2 with all targets 0. If an option is repeated, its last value holds.
    long a = 0, b = 0;
    double c = 0, d = 0, e = 0;
    for (int i = 0; i < argc; i += 2) {
        const char *opt = argv[i];
        // Accepts exactly -a to -e. "-help" fails this test as well and returns -1, but without
        // the message about an unknown parameter.
        if (strlen(opt) != 2 || opt[0] != '-' || opt[1] < 'a' || opt[1] > 'e') {
            if (strcmp(opt, "-help") != 0)
                printf("Unknow parameter %s\n", opt);
            help();
            return -1;
        }
        if (i + 1 >= argc) {
            help();
            return -1;
        }
        const char *val = argv[i + 1];
        bool ok;
        switch (opt[1]) {
        case 'a':
            ok = parseInt(val, &a);
            break;
        case 'b':
            ok = parseInt(val, &b);
            break;
        case 'c':
            ok = parseReal(val, &c);
            break;
        case 'd':
            ok = parseReal(val, &d);
            break;
        default:
            // The range is checked here because e is cast to 32 bits further down, without
            // saturation.
            ok = parseReal(val, &e) && e >= -2147483648.0 && e <= 2147483647.0;
            break;
        }
        if (!ok) {
            help();
            return -1;
        }
    }
    if (a < 0 || a >= static_cast<long>(kPipes))
        return -1;
    // Turned into -1, which is no command, so that the cast below cannot make a valid number out
    // of it.
    if (b < INT32_MIN || b > INT32_MAX)
        b = -1;
    int32_t ei = static_cast<int32_t>(e);
    printf("arg1:%d ,arg2:%d ,arg3:%f ,arg4:%f Arg5:%d\n", static_cast<int>(a), static_cast<int>(b), c, d,
           static_cast<int>(ei));
    return runCommand(static_cast<int>(a), static_cast<int>(b), c, d, ei);
}

// Body of the reader thread. Each pass opens the FIFO, which blocks until a writer comes, reads
// once, closes it and handles the first line of what it got. An open error other than an
// interrupted call ends the thread, and the channel stays dead until it is started again.
void readerLoop()
{
    for (;;) {
        if (g_stop.load())
            break;
        int fd = open(g_fifo, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            printf("Fail to open commad fifo!\n");
            fflush(stdout);
            break;
        }
        char buf[256];
        ssize_t n;
        do
            n = read(fd, buf, 255);
        while (n < 0 && errno == EINTR);
        close(fd);
        // Tested again after the read, because the line that wakes the reader for shutdown is no
        // command.
        if (g_stop.load())
            break;
        if (n > 0) {
            buf[n] = '\0';
            // One line: its end and whatever follows it are dropped.
            char *nl = strchr(buf, '\n');
            if (nl)
                *nl = '\0';
            if (buf[0] != '\0')
                handleLine(buf);
            fflush(stdout);
            g_dataReads.fetch_add(1);
        }
        // Counts every pass, also one where the writer closed without sending anything;
        // g_dataReads counts only those with data.
        g_linesHandled.fetch_add(1);
    }
    g_running = false;
}

bool startChannel()
{
    char *p = kz_path("/cam_config/afDebug", g_fifo, sizeof g_fifo);
    if (!p)
        return false;
    // A FIFO left over from a process that ended without the last deinit would make mkfifo fail,
    // so it goes first.
    if (access(g_fifo, F_OK) == 0 && remove(g_fifo) != 0) {
        printf("Remove %s failed with errcode %d\n", g_fifo, errno);
        return false;
    }
    if (mkfifo(g_fifo, 0600) != 0) {
        printf("Fail to creat command fifo!\n");
        return false;
    }
    // Both flags are set before the thread exists. A g_stop left true by the last stopChannel
    // would end the new reader at once, and setting g_running later could overwrite the false of a
    // reader that has already left.
    g_stop = false;
    g_running = true;
    try {
        g_reader = new std::thread(readerLoop);
    } catch (...) {
        g_running = false;
        printf("create pthread failed!\n");
        unlink(g_fifo);
        return false;
    }
    return true;
}

void stopChannel()
{
    if (!g_reader)
        return;
    // Must come before the wake-up below; otherwise the reader could take the line, find g_stop
    // still false and wait again, and the join would hang.
    g_stop = true;
    // A descriptor opened for reading and writing never blocks and counts as
    // a writer: the reader's open returns, and the line end ends its read.
    int fd = open(g_fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t w = write(fd, "\n", 1);
        (void)w;
    }
    g_reader->join();
    delete g_reader;
    g_reader = nullptr;
    // Closed only after the join: while this descriptor is open the reader's open cannot block and
    // the line end stays in the pipe, even if the reader gets there late.
    if (fd >= 0)
        close(fd);
    unlink(g_fifo);
}

} // namespace

// Runs one line of text. Returns -2 if it does not start with afDebug or has too many words, -1 if
// the options are bad, and 1 if the command ran. The line is copied first because strtok_r writes
// into its input.
int handleLine(const char *line)
{
    char copy[256];
    snprintf(copy, sizeof copy, "%s", line);
    char *words[34];
    int n = 0;
    bool tooMany = false;
    char *save = nullptr;
    for (char *w = strtok_r(copy, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) {
        // Room for the command name and 32 more words. The flag is judged only after the name, so
        // a long line with a wrong name is reported as invalid.
        if (n == 33) {
            tooMany = true;
            break;
        }
        words[n++] = w;
    }
    if (n == 0 || strcmp(words[0], "afDebug") != 0) {
        printf("Input command is invalid!\n");
        return -2;
    }
    if (tooMany) {
        printf("Too many parameters!\n");
        return -2;
    }
    int r = command(n - 1, words + 1);
    printf(r >= 0 ? "Success to exec command\n" : "Fail to exec command\n");
    return r;
}

bool readerRunning() { return g_running.load(); }

} // namespace kzaf

using namespace kzaf;

extern "C" {

KZ_API int32_t KZ_ISP_ALG_CAfInit(uint32_t pipe)
{
    if (pipe >= kPipes)
        return -1;
    {
        std::lock_guard<std::mutex> g(g_chanMu);
        // exchange lets a pipe count once however often it is initialised, and the second test is
        // reached only in that case. The first pipe reads the log settings and starts the channel;
        // a channel that fails to start does not fail the init. The steps after this block run on
        // a repeated init too.
        if (g_afInit[pipe].exchange(1) == 0 && g_afCount.fetch_add(1) == 0) {
            readLogSettings();
            if (!startChannel())
                printf("debug function init failed!\n");
        }
    }
    for (const auto &row : kZoomTable) {
        printf("%d, ", static_cast<int>(row[0]));
        for (int j = 1; j < 2 + kDistances; ++j)
            printf("%d,", static_cast<int>(row[j]));
        printf("\n");
    }
    AfState &s = g_af[pipe];
    kzaf_lens_af_focus_init(0, 1, 1);
    kzaf_lens_af_zoom_init(0, 1, 0);
    if (kzaf_lens_af_zoom1_get_status(0) == 2 && kzaf_lens_af_zoom2_get_status(0) == 6 &&
        kzaf_lens_af_focus_get_status(0) == 2) {
        std::lock_guard<std::mutex> g(s.lock);
        for (Motor &m : s.motor)
            m.current = 0;
    }
    printf("AF ALG INIT Finish\n");
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.startPos = 100;
        s.pos = 100;
        s.dir = 1;
        s.windowStep = 50;
        s.coarseStep = 60;
        // Non-zero means that an earlier init or KZ_ISP_IQ_SetCafParam has already chosen a class,
        // which is kept.
        if (s.speedClass == 0) {
            s.speedClass = 8;
            s.subStep = 2;
        }
        resetSearch(s);
    }
    kzaf_lens_af_focus_to_dest_pos(pipe, 100, 0);
    kz_clock_sleep_us(1000000);
    int32_t r;
    {
        // The lock is taken anew here, so neither the lens call nor the one-second wait above
        // holds up a debug command on this pipe.
        std::lock_guard<std::mutex> g(s.lock);
        r = searchWindow(s);
    }
    if (r != 0) {
        kzaf_log(3, "[KZAF]: KzIntervalCal failed\n");
        kzaf_log(3, "[KZAF]: KZAF caf Init Failed!\n");
        return -1;
    }
    return 0;
}

KZ_API int32_t KZ_ISP_ALG_CAfRun(uint32_t pipe)
{
    (void)pipe;
    return 0;
}

KZ_API int32_t KZ_ISP_ALG_CAfDeInit(uint32_t pipe)
{
    if (pipe >= kPipes)
        return -1;
    std::lock_guard<std::mutex> g(g_chanMu);
    // A pipe that is not initialised returns 0 without touching the count, so a second deinit
    // cannot stop a channel that other pipes still use. The registered lens stays.
    if (g_afInit[pipe].exchange(0) == 0)
        return 0;
    if (g_afCount.fetch_sub(1) == 1)
        stopChannel();
    return 0;
}

KZ_API int32_t KZ_ISP_ALG_CAfRegisterLensAf(uint32_t pipe, const LensAfObj *lens)
{
    static const char *fn = "KZ_ISP_ALG_CAfRegisterLensAf";
    if (pipe >= kPipes) {
        rangeLine(fn, pipe);
        return 5;
    }
    if (!lens) {
        ISP_PRINT("[E][%32s][%4d]: Error: handle is invalid\n", fn, __LINE__);
        printf("Isp[%d]  register lens af failed!\n", static_cast<int>(pipe));
        return 8;
    }
    // The value-initialised object starts with all slots null, which SLOT_CALL and STATUS_CALL
    // test for. A later registration reuses it.
    if (!g_lens[pipe]) {
        g_lens[pipe] = new (std::nothrow) LensAfObj();
        if (!g_lens[pipe]) {
            ISP_PRINT("[E][%32s][%4d]: Isp[%d] LensAfCtx malloc memory failed!\n", fn, __LINE__,
                      static_cast<int>(pipe));
            printf("Isp[%d]  register lens af failed!\n", static_cast<int>(pipe));
            return 8;
        }
    }
    typedef void (*Slot)();
    // Treats the object as an array of function pointers, so LensAfObj may hold nothing else. Null
    // slots of the caller are passed over: registering again with only zoom_init set replaces that
    // one and keeps the others.
    const Slot *src = reinterpret_cast<const Slot *>(lens);
    Slot *dst = reinterpret_cast<Slot *>(g_lens[pipe]);
    for (size_t i = 0; i < sizeof(LensAfObj) / sizeof(Slot); ++i)
        if (src[i])
            dst[i] = src[i];
    printf("kzaf_lens_af_register_callback:%p,zoom_init%p\n", addr(g_lens[pipe]->focus_init),
           addr(g_lens[pipe]->zoom_init));
    return 0;
}

KZ_API int32_t KZ_ISP_ALG_CAfUnRegisterLensAf(uint32_t pipe)
{
    if (pipe >= kPipes) {
        rangeLine("KZ_ISP_ALG_CAfUnRegisterLensAf", pipe);
        return 5;
    }
    if (!g_lens[pipe]) {
        printf("pipe %d isp ae UnRegister lens af callback failed.\n", static_cast<int>(pipe));
        return 8;
    }
    delete g_lens[pipe];
    // Must be cleared with the delete, since the slot calls and the next registration both test
    // it.
    g_lens[pipe] = nullptr;
    return 0;
}

KZ_API int32_t KZ_ISP_IQ_SetCafParam(uint32_t pipe, const IqCafParam *param)
{
    if (!paramCheck("KZ_ISP_IQ_SetCafParam", pipe, param))
        return -1;
    AfState &s = g_af[pipe];
    int32_t start;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.startPos = param->startPos;
        s.windowStep = param->windowStep < 50 ? param->windowStep : 50;
        s.coarseStep = param->coarseStep < 60 ? param->coarseStep : 60;
        // Any value is mapped to one of three classes, each with its subStep: 5 gives 8 and 2, 20
        // gives 16 and 4, and 24 or more gives 32 and 8.
        if (param->speedClass < 12) {
            s.speedClass = 8;
            s.subStep = 2;
        } else if (param->speedClass < 24) {
            s.speedClass = 16;
            s.subStep = 4;
        } else {
            s.speedClass = 32;
            s.subStep = 8;
        }
        for (int i = 0; i < 11; ++i)
            s.fvWeight[i] = static_cast<float>(param->fvWeight[i]) / 1024.0f;
        // Copied under the lock, so that the lens move, made without it, and s.pos below use the
        // same value even if another call changes startPos in between.
        start = s.startPos;
    }
    kzaf_lens_af_focus_to_dest_pos(pipe, start, 0);
    int32_t r;
    {
        std::lock_guard<std::mutex> g(s.lock);
        resetSearch(s);
        s.pos = start; // the focus went there
        r = searchWindow(s);
    }
    if (r != 0) {
        kzaf_log(3, "[KZAF]: KzIntervalCal failed\n");
        return r;
    }
    return 0;
}

KZ_API int32_t KZ_ISP_IQ_GetCafParam(uint32_t pipe, IqCafParam *param)
{
    if (!paramCheck("KZ_ISP_IQ_GetCafParam", pipe, param))
        return -1;
    AfState &s = g_af[pipe];
    std::lock_guard<std::mutex> g(s.lock);
    // These are the values in force, not those last passed in: a windowStep of 80 comes back as 50
    // and a speedClass of 20 as 16.
    param->startPos = s.startPos;
    param->windowStep = s.windowStep;
    param->coarseStep = s.coarseStep;
    param->speedClass = s.speedClass;
    for (int i = 0; i < 11; ++i) {
        // Reverses the division by 1024 in KZ_ISP_IQ_SetCafParam: 512 is stored as 0.5 and
        // returned as 512. Values past the 32-bit range are held at its end, because the cast
        // would be undefined.
        double v = std::fabs(static_cast<double>(s.fvWeight[i])) * 1024.0;
        param->fvWeight[i] = v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    }
    return 0;
}

} // extern "C"
