// Reads the date formats found in HTTP headers.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "httpd_internal.h"

namespace {
// Turns an HTTP date into seconds since 1970, or -1 when none of seven layouts fits. tdate_parse
// tries the layouts in turn with sscanf and accepts one when its fields are read and lookup knows
// its names. The name tables are sorted on first use, in the case-insensitive order that lookup's
// bisection depends on. The year is then brought to years since 1900 and tm_to_time does the
// arithmetic, with no time zone involved.
struct strlong {
    const char *s;
    int l;
};

bool less_name(const strlong &a, const strlong &b) { return strcasecmp(a.s, b.s) < 0; }

std::vector<strlong> sorted(std::initializer_list<strlong> items)
{
    std::vector<strlong> v(items);
    std::sort(v.begin(), v.end(), less_name);
    return v;
}

const std::vector<strlong> &month_tab()
{
    static const std::vector<strlong> tab = sorted({
        {"jan", 0}, {"january", 0}, {"feb", 1}, {"february", 1}, {"mar", 2}, {"march", 2},
        {"apr", 3}, {"april", 3}, {"may", 4}, {"jun", 5}, {"june", 5}, {"jul", 6},
        {"july", 6}, {"aug", 7}, {"august", 7}, {"sep", 8}, {"september", 8}, {"oct", 9},
        {"october", 9}, {"nov", 10}, {"november", 10}, {"dec", 11}, {"december", 11},
    });
    return tab;
}

const std::vector<strlong> &wday_tab()
{
    static const std::vector<strlong> tab = sorted({
        {"sun", 0}, {"sunday", 0}, {"mon", 1}, {"monday", 1}, {"tue", 2}, {"tuesday", 2},
        {"wed", 3}, {"wednesday", 3}, {"thu", 4}, {"thursday", 4}, {"fri", 5}, {"friday", 5},
        {"sat", 6}, {"saturday", 6},
    });
    return tab;
}

// Bisection over a sorted table; -1 when the name is missing.
int lookup(const std::vector<strlong> &tab, const char *name)
{
    // The name can only be in [lo, hi), which shrinks until it is empty. For "Nov" among the 23
    // sorted month names, index 11 is "july", so lo becomes 12; index 17 is "nov", which gives 10.
    size_t lo = 0, hi = tab.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = strcasecmp(name, tab[mid].s);
        if (c == 0)
            return tab[mid].l;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return -1;
}

bool is_leap(int64_t year) { return year % 400 == 0 || (year % 100 != 0 && year % 4 == 0); }

const int monthtab[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The division by 4 counts leap days of earlier years: 0 for 1972, 1 for 1973. For 6 Nov 1994
// 08:49:37 the days are 24 * 365 + 6 + 304 + 5 = 9075, and the result is 784111777.
int64_t tm_to_time(int64_t year, int mon, int64_t mday, int64_t hour, int64_t min, int64_t sec)
{
    // year is years since 1900, mon from 0.
    int64_t t = (year - 70) * 365 + (year - 69) / 4;
    // monthtab holds the offsets of a common year, so from March on a leap year needs the extra
    // day added below.
    t += monthtab[mon] + mday - 1;
    if (mon >= 2 && is_leap(year + 1900))
        ++t;
    t = t * 24 + hour;
    t = t * 60 + min;
    t = t * 60 + sec;
    return t;
}
} // namespace

int64_t tdate_parse(const char *str)
{
    // The limit of 400 letters in the patterns keeps a name and its NUL inside these buffers.
    char str_mon[500], str_wday[500];
    int tm_mday = 0, tm_year = 0, tm_hour = 0, tm_min = 0, tm_sec = 0;
    int mon = -1;

    for (const char *p = str; *p == ' ' || *p == '\t'; ++p)
        str = p + 1;

    str_mon[0] = str_wday[0] = '\0';
    // A failed attempt may leave some fields set, but a branch is taken only with its full count,
    // which rewrites them all. The month is looked up after that count, so str_mon comes from the
    // same attempt.
    if (sscanf(str, "%d-%400[a-zA-Z]-%d %d:%d:%d GMT", &tm_mday, str_mon, &tm_year, &tm_hour,
               &tm_min, &tm_sec) == 6 &&
        (mon = lookup(month_tab(), str_mon)) >= 0) {
    } else if (sscanf(str, "%d %400[a-zA-Z] %d %d:%d:%d GMT", &tm_mday, str_mon, &tm_year,
                      &tm_hour, &tm_min, &tm_sec) == 6 &&
               (mon = lookup(month_tab(), str_mon)) >= 0) {
    } else if (sscanf(str, "%d:%d:%d GMT %d-%400[a-zA-Z]-%d", &tm_hour, &tm_min, &tm_sec,
                      &tm_mday, str_mon, &tm_year) == 6 &&
               (mon = lookup(month_tab(), str_mon)) >= 0) {
    } else if (sscanf(str, "%d:%d:%d GMT %d %400[a-zA-Z] %d", &tm_hour, &tm_min, &tm_sec,
                      &tm_mday, str_mon, &tm_year) == 6 &&
               (mon = lookup(month_tab(), str_mon)) >= 0) {
    } else if (sscanf(str, "%400[a-zA-Z], %d-%400[a-zA-Z]-%d %d:%d:%d GMT", str_wday, &tm_mday,
                      str_mon, &tm_year, &tm_hour, &tm_min, &tm_sec) == 7 &&
               lookup(wday_tab(), str_wday) >= 0 && (mon = lookup(month_tab(), str_mon)) >= 0) {
    } else if (sscanf(str, "%400[a-zA-Z], %d %400[a-zA-Z] %d %d:%d:%d GMT", str_wday, &tm_mday,
                      str_mon, &tm_year, &tm_hour, &tm_min, &tm_sec) == 7 &&
               lookup(wday_tab(), str_wday) >= 0 && (mon = lookup(month_tab(), str_mon)) >= 0) {
    } else if (sscanf(str, "%400[a-zA-Z] %400[a-zA-Z] %d %d:%d:%d GMT %d", str_wday, str_mon,
                      &tm_mday, &tm_hour, &tm_min, &tm_sec, &tm_year) == 7 &&
               lookup(wday_tab(), str_wday) >= 0 && (mon = lookup(month_tab(), str_mon)) >= 0) {
    } else {
        return -1;
    }

    int64_t year = tm_year;
    // 24 becomes 124 (2024), 94 stays 94 (1994) and 1994 becomes 94.
    if (year < 1901) {
        if (year < 70)
            year += 100; // 2000 + year, as years since 1900
        // 70 .. 1900 means 1900 + year: already years since 1900
    } else {
        year -= 1900;
    }
    return tm_to_time(year, mon, tm_mday, tm_hour, tm_min, tm_sec);
}
