// The control link's request parser and answers.
#include "nt_ctrl_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kz_3a.h"
#include "kz_nt.h"
#include "kz_velarn_iq.h"

namespace kznt {

namespace {

// Serves one control client, moving parameter records between it and the family's get and set
// functions. serveSession takes a line from readLine, splits it with words(), resolves the family
// through Families and sends the answer through Transport, so it depends on neither sockets nor
// symbol lookup. An overlong line, or a SET whose length does not match a known family, ends the
// session because the start of the next request would be unknown. A failed read or write ends it
// too.
struct Size {
    const char *name;
    size_t size;
};

// The name is both the word in the request and the part that ProcessFamilies puts into the
// function names, so its case matters.
const Size kFamilies[] = {
    {"Ae", sizeof(KZ_ISP_IQ_AE_PARAM_T)},     {"Awb", sizeof(KZ_ISP_IQ_AWB_PARAM_T)},
    {"Pfr", sizeof(KZ_ISP_IQ_PFR_PARAM_T)},   {"Rltm", sizeof(KZ_ISP_IQ_RLTM_PARAM_T)},
    {"Lsc", sizeof(KZ_ISP_IQ_LSC_PARAM_T)},   {"Clc", sizeof(KZ_ISP_IQ_CLC_PARAM_T)},
};

bool answer(Transport &t, const std::string &line)
{
    std::string l = line + "\n";
    return t.write(l.data(), l.size());
}

bool err(Transport &t, int code) { return answer(t, "ERR " + std::to_string(code)); }

// A decimal number of the whole word; false otherwise.
bool number(const std::string &w, long &out)
{
    // Nine digits give at most 999999999, which fits a 32-bit long, so strtol cannot overflow.
    // Signs are refused below, so the result is never negative.
    if (w.empty() || w.size() > 9)
        return false;
    for (char c : w)
        if (c < '0' || c > '9')
            return false;
    out = strtol(w.c_str(), nullptr, 10);
    return true;
}

// Splits at runs of blanks. A carriage return counts as a blank, so lines ending in CR LF work:
// "GET 0  Ae\r" gives three words, and a blank line gives none.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > b)
            out.push_back(line.substr(b, i - b));
    }
    return out;
}

// Reads one line of at most KZ_NT_LINE_MAX bytes: 1 a line, 0 the peer went,
// -1 too long.
int readLine(Transport &t, std::string &line)
{
    line.clear();
    char c;
    // Reading byte by byte stops exactly behind the newline, leaving a SET record's bytes for the
    // later read.
    while (t.read(&c, 1)) {
        if (c == '\n')
            return 1;
        // The newline is tested first, so 256 bytes plus the newline pass and a 257th other byte
        // fails.
        if (line.size() >= KZ_NT_LINE_MAX)
            return -1;
        line.push_back(c);
    }
    return 0;
}

} // namespace

size_t familySize(const std::string &name)
{
    for (const Size &s : kFamilies)
        if (name == s.name)
            return s.size;
    return 0;
}

void serveSession(Transport &t, Families &f)
{
    std::string line;
    for (;;) {
        int r = readLine(t, line);
        if (r == 0)
            return;
        if (r < 0) {
            err(t, 2);
            return;
        }
        std::vector<std::string> w = words(line);
        if (w.empty()) {
            if (!err(t, 1))
                return;
            continue;
        }
        const std::string &cmd = w[0];
        // The word count is part of the match: "HELLO x" falls through to ERR 1.
        if (cmd == "HELLO" && w.size() == 1) {
            if (!answer(t, "OK " + f.hello()))
                return;
            continue;
        }
        if (cmd == "QUIT" && w.size() == 1) {
            answer(t, "OK");
            return;
        }
        const bool get = cmd == "GET" && w.size() == 3;
        const bool set = cmd == "SET" && w.size() == 4;
        long pipe = 0, len = 0;
        // The order protects the indexing: w[1] is read only once GET or SET has matched with its
        // word count, and w[3] only for SET.
        if ((!get && !set) || !number(w[1], pipe) || (set && !number(w[3], len))) {
            if (!err(t, 1))
                return;
            continue;
        }
        Family fam;
        const bool known = f.find(w[2], fam) && fam.size > 0 && fam.get && fam.set;
        if (set && (!known || static_cast<size_t>(len) != fam.size)) {
            // The payload cannot be framed without a record size it matches.
            err(t, known ? 3 : 4);
            return;
        }
        if (!known) {
            if (!err(t, 4))
                return;
            continue;
        }
        if (pipe > 7) {
            if (!err(t, 5))
                return;
            continue;
        }
        std::vector<uint8_t> rec(fam.size);
        if (get) {
            // The record is fetched before anything is sent, so a failure can still be answered
            // with an ERR line alone; code 16 becomes "ERR 0x10".
            uint32_t code = fam.get(static_cast<uint32_t>(pipe), rec.data());
            if (code) {
                char b[32];
                snprintf(b, sizeof b, "ERR 0x%x", code);
                if (!answer(t, b))
                    return;
                continue;
            }
            if (!answer(t, "OK " + std::to_string(fam.size)) || !t.write(rec.data(), rec.size()))
                return;
            continue;
        }
        // The set function runs only after the whole record has arrived, so a partial one is never
        // applied.
        if (!t.read(rec.data(), rec.size()))
            return; // gone in the middle of the record
        uint32_t code = fam.set(static_cast<uint32_t>(pipe), rec.data());
        char b[32];
        // With code 0 the format is "OK" and the surplus argument is ignored, as C allows.
        snprintf(b, sizeof b, code ? "ERR 0x%x" : "OK", code);
        if (!answer(t, b))
            return;
    }
}

} // namespace kznt
