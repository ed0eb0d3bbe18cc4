// Wildcard patterns: '?' one character, '*' a run without '/', "**" any run,
// alternatives separated by '|'.
#include <string.h>

#include "httpd_internal.h"

// Tests a whole string against patterns separated by '|', from left to right, until one fits. For
// '*' or "**" the longest allowed run is tried first, then one character fewer each time, with a
// recursive call for the rest. "*.c" rejects "a/b.c" because its run stops at '/', while "**.c"
// accepts it.
static int match_one(const char *pattern, size_t patternlen, const char *string)
{
    size_t pi = 0;
    for (; pi < patternlen; ++pi, ++string) {
        char pc = pattern[pi];
        if (pc == '?' && *string != '\0')
            continue;
        if (pc == '*') {
            size_t i;
            ++pi;
            if (pi < patternlen && pattern[pi] == '*') {
                ++pi;
                i = strlen(string);
            } else {
                i = strcspn(string, "/");
            }
            size_t rest = patternlen - pi;
            for (;;) {
                if (match_one(pattern + pi, rest, string + i))
                    return 1;
                if (i == 0)
                    break;
                --i;
            }
            return 0;
        }
        if (pc != *string)
            return 0;
    }
    return *string == '\0' ? 1 : 0;
}

int match(const char *pattern, const char *string)
{
    for (;;) {
        const char *or_ = strchr(pattern, '|');
        if (or_ == nullptr)
            return match_one(pattern, strlen(pattern), string);
        // The length is passed because this alternative ends at '|' and not at a NUL.
        if (match_one(pattern, (size_t)(or_ - pattern), string))
            return 1;
        pattern = or_ + 1;
    }
}
