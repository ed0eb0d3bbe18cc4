// 64-bit times beside a time_t that may be 32 bits: spans and deadlines held
// at time_t's end, and calendar conversions done on 64-bit days.
#include "kz_root.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>
#include <type_traits>

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kTimeMax = int64_t(std::numeric_limits<time_t>::max());
constexpr int64_t kTimeMin = int64_t(std::numeric_limits<time_t>::min());

// An unsigned type would make kTimeMin 0 and shut out times before 1970.
static_assert(std::is_signed<time_t>::value, "time_t is signed");

// Division in C++ truncates towards zero, which would put second -1 on day 0. Rounding down gives
// day -1 and leaves 86399 seconds, 23:59:59 of the day before.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are counted from March, so that a leap day comes last; January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // Days before the month, counted from March: 0 for March, 31 for April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, which
    // therefore gives 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t *y, int *m, int *d)
{
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365. On the era's last day, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; a plain division would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// Years of int's range (tm_year) in seconds, well inside int64.
constexpr int64_t kSecondsLimit = int64_t(1) << 55;

int breakDown(int64_t t, struct tm *out)
{
    if (!out || t > kSecondsLimit || t < -kSecondsLimit)
        return -1;
    const int64_t days = floorDiv(t, kDay);
    const int64_t secs = t - days * kDay;
    int64_t y;
    int m, d;
    civilFromDays(days, &y, &m, &d);
    if (y - 1900 > INT_MAX || y - 1900 < INT_MIN)
        return -1;
    // Also leaves the offset and daylight flag at 0, as fits UTC; kz_localtime64() sets the zone's
    // values afterwards.
    std::memset(out, 0, sizeof *out);
    out->tm_year = int(y - 1900);
    out->tm_mon = m - 1;
    out->tm_mday = d;
    out->tm_hour = int(secs / 3600);
    out->tm_min = int(secs / 60 % 60);
    out->tm_sec = int(secs % 60);
    // The floored remainder keeps days before 1970 in 0-6: day -10 gives -6, hence 1, a Monday.
    out->tm_wday = int(floorMod(days + 4, 7)); // 1970-01-01 was a Thursday
    out->tm_yday = int(days - daysFromCivil(y, 1, 1));
    return 0;
}

bool fitsTime(int64_t t) { return t >= kTimeMin && t <= kTimeMax; }

// The zone of the end of time_t's range nearest to `t`.
bool zoneAtEnd(int64_t t, struct tm *zone)
{
    // With a 32-bit time_t, times past the end all get the offset in force on 18 January 2038.
    time_t end = time_t(t > 0 ? kTimeMax - kDay : kTimeMin + kDay);
    return localtime_r(&end, zone) != nullptr;
}

} // namespace

extern "C" {

struct timespec kz_timespec_of_ns(uint64_t ns)
{
    struct timespec ts;
    const uint64_t secs = ns / 1000000000ull;
    // UINT64_MAX nanoseconds are about 18.4 billion seconds: too many for a 32-bit time_t, but not
    // for a 64-bit one.
    if (secs > uint64_t(kTimeMax)) {
        ts.tv_sec = time_t(kTimeMax);
        ts.tv_nsec = 999999999L;
    } else {
        ts.tv_sec = time_t(secs);
        ts.tv_nsec = long(ns % 1000000000ull);
    }
    return ts;
}

// The result is a point on CLOCK_MONOTONIC, so a condition variable that waits on it must use that
// clock.
struct timespec kz_deadline_after_ns(uint64_t ns)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec span = kz_timespec_of_ns(ns);
    long nsec = now.tv_nsec + span.tv_nsec;
    // Both nanosecond parts are below one second, so one carry is enough and the sum fits even a
    // 32-bit long.
    int64_t sec = int64_t(now.tv_sec) + int64_t(span.tv_sec) + (nsec >= 1000000000L);
    if (nsec >= 1000000000L)
        nsec -= 1000000000L;
    struct timespec ts;
    if (sec > kTimeMax) {
        ts.tv_sec = time_t(kTimeMax);
        ts.tv_nsec = 999999999L;
    } else {
        ts.tv_sec = time_t(sec);
        ts.tv_nsec = nsec;
    }
    return ts;
}

int kz_gmtime64(int64_t t, struct tm *out)
{
    if (breakDown(t, out) != 0)
        return -1;
    out->tm_zone = "GMT";
    return 0;
}

int kz_localtime64(int64_t t, struct tm *out)
{
    if (!out)
        return -1;
    if (fitsTime(t)) {
        time_t tt = time_t(t);
        if (localtime_r(&tt, out) != nullptr)
            return 0;
    }
    struct tm zone;
    if (!zoneAtEnd(t, &zone))
        return -1;
    // Shifting by the offset and splitting as UTC gives local fields: at +9 hours, midnight UTC
    // reads 09:00.
    if (breakDown(t + zone.tm_gmtoff, out) != 0)
        return -1;
    out->tm_isdst = zone.tm_isdst;
    out->tm_gmtoff = zone.tm_gmtoff;
    out->tm_zone = zone.tm_zone;
    return 0;
}

int64_t kz_mktime64(struct tm *tm)
{
    if (!tm)
        return -1;
    // The fields as UTC, normalised on 64 bits.
    const int64_t mon = tm->tm_mon;
    // Month 12 is January of the next year, and month -1 is December of the one before.
    const int64_t y = int64_t(tm->tm_year) + 1900 + floorDiv(mon, 12);
    const int64_t m = floorMod(mon, 12) + 1;
    const int64_t days = daysFromCivil(y, m, 1) + int64_t(tm->tm_mday) - 1;
    const int64_t utc = days * kDay + int64_t(tm->tm_hour) * 3600 + int64_t(tm->tm_min) * 60 + tm->tm_sec;
    // Within time_t's range (a day of margin for the zone) libc knows the
    // zone's rules.
    if (fitsTime(utc - kDay) && fitsTime(utc + kDay)) {
        struct tm copy = *tm;
        // mktime() also answers -1 for the last second of 1969; errno still at 0 marks that as a
        // real time.
        errno = 0;
        time_t r = mktime(&copy);
        if (r != time_t(-1) || errno == 0) {
            *tm = copy;
            return int64_t(r);
        }
    }
    struct tm zone;
    if (!zoneAtEnd(utc, &zone))
        return -1;
    const int64_t t = utc - zone.tm_gmtoff;
    // Writes the normalised fields back, with weekday, day of the year and zone, as mktime() does.
    if (kz_localtime64(t, tm) != 0)
        return -1;
    return t;
}

} // extern "C"
