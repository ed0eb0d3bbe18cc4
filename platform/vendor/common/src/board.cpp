// The simulated board: a key=value state file under the root, read on every
// query, and the board helpers that act on it and record their calls.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "internal.h"

namespace {

// Keeps the board's values as text lines that are parsed afresh for every query, so a change made
// by another process shows at the next call. Queries go through lookup() and fall back to a
// default or an error when the key is absent. Changes go through kz_board_set(), which rewrites
// the whole file under a mutex and a file lock. Actions such as power-off leave only a record, and
// some also store a value that a later query returns. The share area is separate: a small binary
// file addressed by offset.
std::mutex g_mu; // in-process writers; flock covers other processes

std::string host_dir() { return std::string(kz_root()) + "/.host"; }

std::map<std::string, std::string> read_state()
{
    // A file that cannot be opened gives an empty map, so callers treat a board with no state yet
    // like one with no keys set.
    std::map<std::string, std::string> kv;
    FILE *f = fopen(kz_board_state_path(), "re");
    if (!f)
        return kv;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        // strcspn stops at the first CR or LF, or at the end of the text, so a last line without a
        // line break is kept whole.
        line[strcspn(line, "\r\n")] = 0;
        // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines with no
        // '=' or an empty key are skipped.
        char *eq = strchr(line, '=');
        if (!eq || eq == line)
            continue;
        *eq = 0;
        // A key that occurs twice keeps the value of its later line.
        kv[line] = eq + 1;
    }
    fclose(f);
    return kv;
}

// Leaves *out untouched when it returns false, so callers must test the result before using the
// text.
bool lookup(const char *key, std::string *out)
{
    if (!key)
        return false;
    auto kv = read_state();
    auto it = kv.find(key);
    if (it == kv.end())
        return false;
    *out = it->second;
    return true;
}

std::string share_path() { return host_dir() + "/share_info"; }

constexpr int kShareSize = 48;

// Accepts 0 to 4095; the pin functions below return -1 for anything else before they record or
// store.
int gpio_ok(int gpio) { return gpio >= 0 && gpio < 4096; }

std::string gpio_key(int gpio) { return "gpio" + std::to_string(gpio); }

} // namespace

extern "C" {

/* ---- board state ---------------------------------------------------- */

const char *kz_board_state_path(void)
{
    static std::mutex mu;
    static std::string root;
    static const char *path = nullptr;
    std::lock_guard<std::mutex> g(mu);
    // The path is rebuilt only when the root has changed since the last call; otherwise the same
    // pointer is returned again.
    if (!path || root != kz_root()) {
        root = kz_root();
        static auto *kept = new std::vector<std::string *>; // old strings stay valid (and reachable)
        kept->push_back(new std::string(root + "/.host/board_state"));
        path = kept->back()->c_str();
    }
    return path;
}

int kz_board_set(const char *key, const char *value)
{
    // A '=' in the key would move the split point when the line is read back, and a line break in
    // either part would start a new line. A '=' inside the value is fine, and so is an empty
    // value.
    if (!key || !*key || !value || strpbrk(key, "=\r\n") || strpbrk(value, "\r\n"))
        return -1;
    std::lock_guard<std::mutex> g(g_mu);
    if (!kzc::make_dirs(host_dir()))
        return -1;
    std::string path = kz_board_state_path();
    // The lock sits on its own file because the rename below replaces the state file: a lock on
    // the state file itself would stay with the old one while the next writer locked the new one.
    std::string lock = path + ".lock";
    int lfd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lfd < 0)
        return -1;
    flock(lfd, LOCK_EX);
    // Read only after both locks are held, and kept locked until the rename, so two writers
    // changing different keys do not lose each other's update.
    auto kv = read_state();
    kv[key] = value;
    // Written aside and renamed, so a reader never sees half a file.
    std::string tmp = path + ".tmp";
    int rc = -1;
    FILE *f = fopen(tmp.c_str(), "we");
    if (f) {
        for (auto &e : kv)
            fprintf(f, "%s=%s\n", e.first.c_str(), e.second.c_str());
        // fclose flushes the buffered text and can fail, for example on a full disk, so it comes
        // before the rename; on failure the previous state file stays in place.
        if (fclose(f) == 0 && rename(tmp.c_str(), path.c_str()) == 0)
            rc = 0;
    }
    flock(lfd, LOCK_UN);
    close(lfd);
    return rc;
}

int kz_board_set_int(const char *key, long value) { return kz_board_set(key, std::to_string(value).c_str()); }

long kz_board_get_int(const char *key, long def)
{
    std::string v;
    // A key stored with an empty value counts as unset here, while kz_board_get() reports it as
    // found.
    if (!lookup(key, &v) || v.empty())
        return def;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would look
    // like a failure.
    errno = 0;
    // Base 0 lets the prefix choose: "0x10" reads as 16 and "010" as 8. Text after the digits is
    // ignored, so "12ab" reads as 12.
    long r = strtol(v.c_str(), &end, 0);
    if (errno || end == v.c_str())
        return def;
    return r;
}

// Returns 0 when the key exists, even if the value had to be cut to fit `size`. A null `out` makes
// it a plain test for the key.
int kz_board_get(const char *key, char *out, size_t size)
{
    std::string v;
    if (!lookup(key, &v))
        return -1;
    if (out && size > 0)
        snprintf(out, size, "%s", v.c_str());
    return 0;
}

/* ---- shared record area --------------------------------------------- */

int Otv_ShareInfo_Open(void)
{
    if (!kzc::make_dirs(host_dir()))
        return -1;
    int fd = open(share_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    int rc = 0;
    // Only a file that is too short is resized, and the added bytes read as zero; existing records
    // are left as they are.
    if (fstat(fd, &st) != 0 || (st.st_size < kShareSize && ftruncate(fd, kShareSize) != 0))
        rc = -1;
    close(fd);
    return rc;
}

int Otv_ShareInfo_Read_PartInfo(void *rec, int size, int offset)
{
    // Written as a subtraction so that large arguments cannot overflow a sum. With offset 40, size
    // 8 passes and 9 fails; with offset 50 the limit is -2, so every size fails.
    if (!rec || size < 0 || offset < 0 || size > kShareSize - offset)
        return -1;
    // Cleared first, so a read that returns fewer bytes than asked leaves the rest zero and still
    // succeeds.
    memset(rec, 0, size_t(size));
    int fd = open(share_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1; // never written: all zero
    ssize_t n = pread(fd, rec, size_t(size), offset);
    close(fd);
    return n < 0 ? -1 : 0;
}

int Otv_ShareInfo_Write_PartInfo(const void *rec, int size, int offset)
{
    if (!rec || size < 0 || offset < 0 || size > kShareSize - offset)
        return -1;
    // Creates the file and brings it to full size, since the open below does not create it.
    if (Otv_ShareInfo_Open() != 0)
        return -1;
    int fd = open(share_path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = pwrite(fd, rec, size_t(size), offset);
    close(fd);
    // A short write counts as a failure.
    return n == size ? 0 : -1;
}

const char *OtvGetDashcamVer(void)
{
    static std::mutex mu;
    static char ver[64];
    std::lock_guard<std::mutex> g(mu);
    // The text sits in one static buffer that each call refills, so the returned pointer stays the
    // same while its content follows the "version" key.
    if (kz_board_get("version", ver, sizeof ver) != 0)
        snprintf(ver, sizeof ver, "%s", "KZ580_DC_V1.0.0");
    return ver;
}

void OtvFacotryResetTestTime(void) { kz_record("board: OtvFacotryResetTestTime"); }

/* ---- GPIO and power ------------------------------------------------- */

int kz_gpio_init(void) { return 0; }
int kz_gpio_uninit(void) { return 0; }

int kz_gpio_export(int gpio)
{
    if (!gpio_ok(gpio))
        return -1;
    kz_record("board: kz_gpio_export %d", gpio);
    return 0;
}

int kz_gpio_unexport(int gpio)
{
    if (!gpio_ok(gpio))
        return -1;
    kz_record("board: kz_gpio_unexport %d", gpio);
    return 0;
}

int kz_gpio_set_direction(int gpio, int out)
{
    if (!gpio_ok(gpio))
        return -1;
    kz_record("board: kz_gpio_set_direction %d %d", gpio, out ? 1 : 0);
    return 0;
}

int kz_gpio_get_val(int gpio)
{
    if (!gpio_ok(gpio))
        return -1;
    // A pin that was never set reads 0, and any nonzero stored number reads 1.
    return kz_board_get_int(gpio_key(gpio).c_str(), 0) ? 1 : 0;
}

int kz_gpio_set_val(int gpio, int val)
{
    if (!gpio_ok(gpio))
        return -1;
    kz_record("board: kz_gpio_set_val %d %d", gpio, val ? 1 : 0);
    // Stored under the same key that kz_gpio_get_val() reads, so pin 5 set to 7 becomes "gpio5=1"
    // and reads back as 1.
    return kz_board_set_int(gpio_key(gpio).c_str(), val ? 1 : 0);
}

// The sense is inverted: a nonzero or absent "acc" returns 0, and only a stored 0 returns 1. The
// next function treats "vbus" the same way, but the one after it returns its value as stored.
int kz_gpio_ChkACCPower(void) { return kz_board_get_int("acc", 1) ? 0 : 1; }
int kz_gpio_ChkVBusPower(void) { return kz_board_get_int("vbus", 1) ? 0 : 1; }
int GetACCStatusFromUboot(void) { return int(kz_board_get_int("acc_uboot", 1)); }

int OtvPmuSetCap(void)
{
    kz_record("board: OtvPmuSetCap");
    return 0;
}

int ScreenPower_Off(void)
{
    kz_record("board: ScreenPower_Off");
    kz_board_set_int("screen", 0);
    return 0;
}

int ScreenPower_On(void)
{
    kz_record("board: ScreenPower_On");
    kz_board_set_int("screen", 1);
    return 0;
}

int KZ_PowerOff(void)
{
    kz_record("board: KZ_PowerOff");
    return 0;
}

int KZ_AutoReboot(void)
{
    kz_record("board: KZ_AutoReboot");
    return 0;
}

int SetPowerOffReason(int reason)
{
    kz_record("board: SetPowerOffReason %d", reason);
    kz_board_set_int("poweroff_reason", reason);
    return 0;
}

int KZ_MoveConfigDBFromParam(const char *path)
{
    kz_record("board: KZ_MoveConfigDBFromParam %s", path ? path : "");
    return 1;
}

/* ---- clock ---------------------------------------------------------- */

int get_rtc_year(void) { return int(kz_board_get_int("rtc_year", 126)); }

int set_ui_time(void)
{
    kz_record("board: set_ui_time");
    return 0;
}

void *set_rtc_time(void *arg)
{
    kz_record("board: set_rtc_time");
    return nullptr;
}

/* ---- boot reason ---------------------------------------------------- */

int GetBootReason(void) { return int(kz_board_get_int("boot_reason", 0)); }

int ClearGSensorBootReason(void)
{
    kz_record("board: ClearGSensorBootReason");
    // Writes 0, the same value GetBootReason() gives when the key is absent.
    return kz_board_set_int("boot_reason", 0);
}

int SetPowerOnByGsensor(int level)
{
    kz_record("board: SetPowerOnByGsensor %d", level);
    return kz_board_set_int("gsensor_wake", level);
}

/* ---- debug mode ----------------------------------------------------- */

int DebugMode_CheckMode(void)
{
    const char *e = getenv("KZ_DASHCAM_DEBUG");
    // A variable that is set and not empty overrides the state file; text that is not a number
    // makes atoi return 0, which means debug off.
    if (e && *e)
        return atoi(e);
    return int(kz_board_get_int("debug", 0));
}

int DebugMode_IsDebug(void) { return DebugMode_CheckMode() != 0 ? 1 : 0; }

void DebugMode_DumpInfo(void)
{
    KZ_LOGI(KZC_TAG, "debug mode %d, version %s, root \"%s\"", DebugMode_CheckMode(), OtvGetDashcamVer(), kz_root());
}

/* ---- settings store ------------------------------------------------- */

int getSqlConfigValue(const char *name)
{
    if (!name)
        return 0;
    // Settings share the state file with the board keys, kept apart by a prefix: name "x" reads
    // key "cfg.x". A missing or non-numeric setting gives 0.
    return int(kz_board_get_int((std::string("cfg.") + name).c_str(), 0));
}

int getSqlConfigStrValue(const char *name, char *out, int size)
{
    if (!name || !out || size <= 0)
        return -1;
    // Cleared before the lookup, so a missing setting leaves an empty string along with the -1.
    out[0] = 0;
    return kz_board_get((std::string("cfg.") + name).c_str(), out, size_t(size));
}

int getWiFiSqlConfigValue(char *ssid, char *password)
{
    if (!ssid || !password)
        return -1;
    // Both buffers must hold at least 64 bytes, the size passed below.
    ssid[0] = password[0] = 0;
    int a = kz_board_get("wifi.ssid", ssid, 64);
    int b = kz_board_get("wifi.password", password, 64);
    // One of the two keys is enough for success; the missing one is left as an empty string.
    return (a == 0 || b == 0) ? 0 : -1;
}

} // extern "C"
