/*
 * Turns text into one single-quoted shell word and sets shortened thread names.
 */
#include "app_util.h"

#include <cstring>

namespace kzapp {

std::string shellQuote(const std::string &s)
{
    std::string out = "'";
    // Each quote closes, escapes and reopens: it's becomes 'it'\''s'.
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

void nameThread(pthread_t thread, const char *name)
{
    char cut[16];
    strncpy(cut, name, sizeof(cut) - 1);
    cut[sizeof(cut) - 1] = '\0';
    pthread_setname_np(thread, cut);
}

} // namespace kzapp
