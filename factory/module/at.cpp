// The AT command channel: the AT task on the USB serial gadget, the line
// assembly of its poll loop, the command handler and the flag writes.
#include "internal.h"
#include "md_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

const char kRecordFile[] = "/mnt/sd/OTV_Factory.res";

std::mutex g_portMu;   // the descriptor and every write to it
std::mutex g_recordMu; // each flag change with its save, and the record read
int g_fd = -1;
volatile int g_atExit = 1;
volatile int g_atReady = 0;
int g_resetSent = 0; // the factory reset request went out (once per load)
pthread_t g_atThread;
bool g_atStarted = false;
std::mutex g_atThreadMu;

// The unfinished line between reads; while `dropping` the rest of an
// over-long line is discarded up to its line end.
char g_store[OTV_AT_LINE_STORE];
size_t g_storeLen = 0;
bool g_dropping = false;

kzfactory::SleepGate g_atSleeps;

int reply(const char *text) { return serialSendBuffer(text, (int)strlen(text)); }

struct FlagQuery {
    const char *word;
    const char *format;
    char FACTORY_TEST_INFO::*flag;
};
const FlagQuery kQueries[] = {
    {"SMTWIFI?", "SMT WIFI FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cSmtWifiPass},
    {"SMTMMI?", "SMT MMI FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cSmtMMIPass},
    {"SMTCURRENT?", "SMT CURRENT FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cSmtCurrentPass},
    {"ASSYWIFI?", "ASSY WIFI FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cAssyWifiPass},
    {"ASSYMMI?", "ASSY MMI FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cAssyMMIPass},
    {"ASSYCURRENT?", "ASSY CURRENT FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cAssyCurrentPass},
    {"ASSYRUNIN?", "ASSY RUNIN FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cAssyAgingPass},
    {"ASSYLIGHTBOX?", "ASSY LIGHTBOX FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cAssyFocusPass},
    {"ASSYAUDIO?", "ASSY AUDIO FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cAssyAudioPass},
    {"ASSYVOLTAGE?", "ASSY VOLTAGE FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cAssyVoltagePass},
    {"ASSYGPSTEST?", "ASSY GPS FLAG:%c\n%s\n", &FACTORY_TEST_INFO::cAssyGpsPass},
};

struct FlagName {
    const char *name;
    char FACTORY_TEST_INFO::*flag;
};
const FlagName kNames[] = {
    {"SMTWIFI=", &FACTORY_TEST_INFO::cSmtWifiPass},
    {"SMTCURRENT=", &FACTORY_TEST_INFO::cSmtCurrentPass},
    {"SMT89=", &FACTORY_TEST_INFO::cSmtMMIPass},
    {"SMTMMI=", &FACTORY_TEST_INFO::cSmtMMIPass},
    {"ASSYCURRENT=", &FACTORY_TEST_INFO::cAssyCurrentPass},
    {"ASSY87=", &FACTORY_TEST_INFO::cAssyMMIPass},
    {"ASSYMMI=", &FACTORY_TEST_INFO::cAssyMMIPass},
    {"ASSYWIFI=", &FACTORY_TEST_INFO::cAssyWifiPass},
    {"ASSYRUNIN=", &FACTORY_TEST_INFO::cAssyAgingPass},
    {"ASSYLIGHTBOX=", &FACTORY_TEST_INFO::cAssyFocusPass},
    {"ASSYAUDIO=", &FACTORY_TEST_INFO::cAssyAudioPass},
    {"ASSYVOLTAGE=", &FACTORY_TEST_INFO::cAssyVoltagePass},
    {"ASSYGPSTEST=", &FACTORY_TEST_INFO::cAssyGpsPass},
    {"ASSYCURRENTTEST=", &FACTORY_TEST_INFO::cAssyCurrentPass},
};

bool startsWith(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// One whole line (without its "\n") to the handler.
void handleLine(const char *data, size_t n)
{
    char line[OTV_AT_LINE_STORE + 2];
    memcpy(line, data, n);
    line[n] = '\n';
    line[n + 1] = '\0';
    OtvFactoryAtCmdHandle(line);
}

void configurePort(int fd)
{
    struct termios tio;
    memset(&tio, 0, sizeof tio);
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 1;
    tcflush(fd, TCIOFLUSH);
    tcsetattr(fd, TCSANOW, &tio);
}

void closePort()
{
    std::lock_guard<std::mutex> g(g_portMu);
    if (g_fd < 0)
        return;
    tcdrain(g_fd);
    tcflush(g_fd, TCIOFLUSH);
    kz_dev_close(g_fd);
    g_fd = -1;
}

} // namespace

namespace kzfactory {

SleepGate &atSleeps() { return g_atSleeps; }

void atSetPort(int fd)
{
    std::lock_guard<std::mutex> g(g_portMu);
    g_fd = fd;
}

int atPort()
{
    std::lock_guard<std::mutex> g(g_portMu);
    return g_fd;
}

void atInput(const char *data, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const char *nl = static_cast<const char *>(memchr(data + i, '\n', n - i));
        size_t end = nl ? size_t(nl - data) : n;
        size_t part = end - i;
        if (g_dropping) {
            // The rest of an over-long line, up to its line end.
            if (nl)
                g_dropping = false;
        } else if (g_storeLen + part > OTV_AT_LINE_STORE) {
            FT_LOG("line too long, dropped");
            g_storeLen = 0;
            g_dropping = nl == nullptr;
        } else if (nl) {
            char line[OTV_AT_LINE_STORE];
            memcpy(line, g_store, g_storeLen);
            memcpy(line + g_storeLen, data + i, part);
            size_t len = g_storeLen + part;
            g_storeLen = 0;
            handleLine(line, len);
        } else {
            memcpy(g_store + g_storeLen, data + i, part);
            g_storeLen += part;
            FT_LOG("resv=[%.*s]", (int)g_storeLen, g_store);
        }
        i = nl ? end + 1 : n;
    }
}

void atTimeout()
{
    g_storeLen = 0;
    g_dropping = false;
}

size_t atStoredLength() { return g_storeLen; }

void atResetForTest()
{
    atTimeout();
    g_resetSent = 0;
    storeFlag(&g_atReady, 0);
    storeFlag(&g_atExit, 1);
    atSetPort(-1);
}

} // namespace kzfactory

extern "C" {

int serialSendBuffer(const void *data, int len)
{
    if (!data || len <= 0)
        return 0;
    std::lock_guard<std::mutex> g(g_portMu);
    if (g_fd < 0)
        return -1;
    const char *p = static_cast<const char *>(data);
    int left = len;
    while (left > 0) {
        ssize_t n = kz_dev_write(g_fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // A station that does not read: the rest of the reply waits at
            // most a second (and not past the stop), so no writer of the
            // port (the factory task's flag writes) hangs on it.
            struct pollfd w;
            w.fd = g_fd;
            w.events = POLLOUT;
            w.revents = 0;
            if (!kzfactory::loadFlag(&g_atExit) && kz_dev_poll(&w, 1, 1000) > 0)
                continue;
            FT_LOG("serial port not writable, %d bytes dropped", left);
            break;
        }
        if (n <= 0)
            break;
        p += n;
        left -= int(n);
    }
    sync();
    return len - left;
}

int OtvWaitAtReady(void) { return kzfactory::loadFlag(&g_atReady); }
int AtSendGPS(void) { return 0; }

int HandlerAutoTest(void)
{
    char buf[FACTORY_REPORT_STATION];
    int n = OtvFactoryBuildReport(buf, sizeof buf, 0);
    serialSendBuffer(buf, n);
    return 0;
}

int Otv_AT_HandlerSetFlag(const char *line)
{
    if (!line)
        return -1;
    FT_LOG("%s", line);
    int ret;
    {
        std::lock_guard<std::mutex> g(g_recordMu);
        FACTORY_TEST_INFO *info = Otv_Factory_GetTestInfo();
        for (const FlagName &f : kNames) {
            if (strstr(line, f.name)) {
                info->*f.flag = strstr(line, "=P") ? 'P' : 'F';
                break;
            }
        }
        ret = Otv_SaveFactoryTestInfo() != 0 ? -1 : 0;
    }
    reply(ret == 0 ? "OK\n" : "ERROR\n");
    return ret;
}

int OtvFactoryAtCmdHandle(const char *line)
{
    if (!line)
        return -1;
    FT_LOG("serial_receive=%s", line);
    if (line[0] == '\n')
        return 0;
    if (startsWith(line, "AT") && strlen(line) <= 4) {
        reply("OK\n");
        return 0;
    }
    if (!startsWith(line, "AT^") && !startsWith(line, "AT ")) {
        reply("#errcmd\r\n");
        return -1;
    }
    if (strstr(line, "AUDIO_SPKVOL="))
        return 0;
    if (strstr(line, "AT^cmd^")) {
        // The station's shell command, from the eighth character.
        std::string cmd(line + 7);
        size_t cut = cmd.find_first_of("\r\n");
        if (cut != std::string::npos)
            cmd.erase(cut);
        int status = kz_run_command(cmd.c_str());
        reply(status == 0 ? "OK\n" : "ERROR\n");
        FT_LOG("run cmd:%s %d", cmd.c_str(), status);
    }
    const char *word = line + 3;
    if (startsWith(word, "AUTO_TEST_INFO?"))
        HandlerAutoTest();
    if (startsWith(word, "MAC?")) {
        char text[sizeof macstr + 1];
        snprintf(text, sizeof text, "%.*s", (int)sizeof macstr, macstr);
        reply(text[0] ? text : "ERROR\n");
        return 0;
    }
    if (strstr(line, "=F") || strstr(line, "=P"))
        return Otv_AT_HandlerSetFlag(line);
    for (const FlagQuery &q : kQueries) {
        if (startsWith(word, q.word)) {
            char buf[OTV_AT_REPLY_SIZE];
            char flag;
            {
                std::lock_guard<std::mutex> g(g_recordMu);
                flag = Otv_Factory_GetTestInfo()->*q.flag;
            }
            snprintf(buf, sizeof buf, q.format, flag, "OK");
            reply(buf); // a flag never set (0) ends the text after "FLAG:"
            return 0;
        }
    }
    if (startsWith(word, "GPS?")) {
        char buf[OTV_AT_REPLY_SIZE];
        bool pass = (Otv_Factory_GetBits(FT_BYTE_FUNC) & FT_FUNC_GPS) != 0;
        char gps[FACTORY_GPS_RESULT_SIZE];
        kzfactory::gpsResultCopy(gps, sizeof gps);
        snprintf(buf, sizeof buf, pass ? "%sGPS:PASS\n" : "%sGPS:FAIL\n", gps);
        reply(buf);
        return 0;
    }
    if (startsWith(word, "FACORY_RESET_ONLY")) {
        if (__atomic_exchange_n(&g_resetSent, 1, __ATOMIC_SEQ_CST) == 0)
            kzfactory::send("md_config", MD_FACTORY_CONFIG_RESET, nullptr, 0);
        reply("OK\n");
        return 0;
    }
    return 0;
}

void *OtvAtTask(void *)
{
    FT_LOG("attask running.");
    const std::string port = kz::path(OTV_AT_PORT);
    bool first = true;
    while (!kzfactory::loadFlag(&g_atExit)) {
        while (access(port.c_str(), F_OK) != 0) {
            if (!kzfactory::sleepMs(g_atSleeps, 100, &g_atExit)) {
                FT_LOG("exit Otv_AT_Start");
                return nullptr;
            }
        }
        if (first)
            kz_run_command("insmod /ko/kz_hwinfo.ko");
        int fd = kz_dev_open(OTV_AT_PORT, O_RDWR | O_NOCTTY);
        if (fd < 0) {
            printf("open serial dev fail\n");
            kzfactory::storeFlag(&g_atExit, 1);
        } else {
            configurePort(fd);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            printf("opening serial port :%s %dbps ok\n", OTV_AT_PORT, 115200);
            kzfactory::atSetPort(fd);
            reply("#\n");
        }
        FT_LOG("running Otv_AT_Start serial_poll.fffd %d", fd);
        if (fd >= 0 && first && kzfactory::sleepMs(g_atSleeps, 5000, &g_atExit)) {
            kzfactory::storeFlag(&g_atReady, 1);
            FACTORY_TEST_INFO scratch;
            memset(&scratch, 0, sizeof scratch);
            std::lock_guard<std::mutex> g(g_recordMu);
            if (Otv_FactoryInfo_Read(kRecordFile, 0, &scratch, (int)sizeof scratch) < (int)sizeof scratch)
                AddAppLog(APP_LOG_ERROR, "[%10s][%20s] %d 32WriteBytes!=(size_t)sizeof(FACTORY_TEST_INFO)\n",
                          "factory", __FUNCTION__, __LINE__);
            else
                *Otv_Factory_GetTestInfo() = scratch;
        }
        first = false;
        bool hungUp = false;
        while (!kzfactory::loadFlag(&g_atExit) && !hungUp) {
            struct pollfd p;
            p.fd = fd;
            p.events = POLLIN;
            p.revents = 0;
            int r = kz_dev_poll(&p, 1, 300);
            if (r < 0) {
                if (errno != EINTR)
                    FT_LOG("poll error.");
                continue;
            }
            if (r == 0) {
                kzfactory::atTimeout();
                continue;
            }
            char buf[OTV_AT_READ_SIZE];
            ssize_t n = kz_dev_read(fd, buf, OTV_AT_READ_SIZE - 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                // The station's side is gone (the gadget's cable pulled, a
                // terminal's master closed): back to waiting for the device.
                FT_LOG("serial port hung up");
                hungUp = true;
                break;
            }
            kzfactory::atInput(buf, size_t(n));
        }
        kzfactory::atTimeout();
        closePort();
    }
    FT_LOG("exit Otv_AT_Start");
    return nullptr;
}

int Otv_AT_Start(void)
{
    printf("Enter tid=%s! ERR\r\n", "factory Otv_AT_Start");
    std::lock_guard<std::mutex> g(g_atThreadMu);
    kzfactory::storeFlag(&g_atExit, 0);
    if (g_atStarted)
        return 0;
    if (pthread_create(&g_atThread, nullptr, OtvAtTask, nullptr) != 0)
        printf("Enter tid=%s! ERR\r\n", "factory s_OtvAtThread");
    else
        g_atStarted = true;
    return 0;
}

int Otv_AT_Stop(void)
{
    std::lock_guard<std::mutex> g(g_atThreadMu);
    kzfactory::storeFlag(&g_atExit, 1);
    if (g_atStarted) {
        pthread_join(g_atThread, nullptr);
        g_atStarted = false;
    }
    return 0;
}

} // extern "C"
