/*
 * Reads an ini file into an ordered list of sections, answers and changes values in memory, and
 * writes the list back as text. Load feeds each line through trim and split to UpdateSection or
 * AddKeyValuePair, carrying the blank and comment lines seen so far so that they attach to the
 * next section or key. Getters and setters go through getSection and findItem, where the first
 * match wins. Changes stay in memory until Save or SaveAs. Functions that return a code also leave
 * a text in errMsg on failure, and success does not clear it.
 */
#include "inifile.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <climits>
#include <new>

namespace inifile {

/* A leading decimal integer as atoi reads it, held at the 32-bit limits
 * instead of overflowing. */
static int toInt(const char *s)
{
    // The cast matters because isspace is undefined for a negative char, which bytes above 127 are
    // where char is signed.
    while (std::isspace(static_cast<unsigned char>(*s)))
        s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        // Capping v at 2147483648 after each digit keeps the next multiplication far inside long
        // long, however many digits follow. One above INT_MAX is needed because it is the
        // magnitude of INT_MIN: "-99999999999" gives -2147483648, while "99999999999" ends at
        // 2147483647 below. Reading stops at the first non-digit, so "12ab" gives 12 and "ab"
        // gives 0.
        v = v * 10 + (*s - '0');
        if (v > (long long)INT_MAX + 1)
            v = (long long)INT_MAX + 1;
    }
    if (negative)
        return static_cast<int>(-v);
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

const char *const delim = "\n";

IniFile::IniFile() : commentDelimiter("#") {}

IniFile::~IniFile() { release(); }

IniFile::IniFile(const IniFile &other)
    : filePath(other.filePath), commentDelimiter(other.commentDelimiter), errMsg(other.errMsg)
{
    // The list holds unique_ptr, so each section is cloned and the two objects share nothing
    // afterwards.
    for (const auto &s : other.sections)
        sections.emplace_back(new IniSection(*s));
}

IniFile &IniFile::operator=(const IniFile &other)
{
    if (this == &other)
        return *this;
    // The clones are built aside first: if an allocation throws here, this object still has its
    // old sections. After the swap the old ones are freed with the local list.
    vector<std::unique_ptr<IniSection>> copy;
    for (const auto &s : other.sections)
        copy.emplace_back(new IniSection(*s));
    sections.swap(copy);
    filePath = other.filePath;
    commentDelimiter = other.commentDelimiter;
    errMsg = other.errMsg;
    return *this;
}

// Leaves commentDelimiter and errMsg alone, so a delimiter set before Load still applies to that
// Load.
void IniFile::release()
{
    filePath.clear();
    sections.clear();
}

// Replaces everything held before, even when the file cannot be opened: the sections are then
// empty and filePath is already the new path. A bad line stops the reading, and the sections and
// keys read up to it stay in the object.
int IniFile::Load(const string &path)
{
    release();
    filePath = path;
    // Binary mode leaves a carriage return at the end of CRLF lines, which trim in loadLines
    // removes as white space.
    std::ifstream in(path, std::ios::in | std::ios::binary);
    // A folder opens but holds no file to read.
    struct stat st;
    if (!in.is_open() || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        errMsg = "open" + path + " file failed";
        return ERR_OPEN_FILE_FAILED;
    }
    // The unnamed section comes first and takes the keys that stand before any header. It exists
    // even if the file has no such keys.
    sections.emplace_back(new IniSection());
    IniSection *current = sections.back().get();
    loadNames_.clear();
    // The unnamed section is already there, so its empty name counts as taken: a header such as "[
    // ]", which trims to nothing, is refused as a duplicate.
    loadNames_.insert("");
    // While this is set, UpdateSection checks for duplicates in loadNames_ instead of scanning the
    // sections for each header. It must be reset on failure too, hence the single return after
    // loadLines.
    loading_ = true;
    int ret = loadLines(in, &current);
    loading_ = false;
    loadNames_.clear();
    return ret;
}

int IniFile::loadLines(std::istream &in, IniSection **current)
{
    string comment;
    string rightComment;
    string line;
    while (std::getline(in, line)) {
        trim(line);
        if (line.empty()) {
            // A blank line is kept as a bare newline in the pending comment, so SaveAs can
            // reproduce the spacing.
            comment += delim;
            continue;
        }
        if (IsCommentLine(line)) {
            // Comments above a line keep their delimiter in the stored text, whereas right
            // comments are stored without it.
            comment += line;
            comment += delim;
            continue;
        }
        string clean;
        // The cut is at the first delimiter wherever it stands, even inside a value: "a=x#y" gives
        // the value "x" and the right comment "y".
        split(line, commentDelimiter, &clean, &rightComment);
        int ret;
        if (StartWith(clean, "["))
            ret = UpdateSection(clean, comment, rightComment, current);
        else
            ret = AddKeyValuePair(clean, comment, rightComment, *current);
        if (ret != RET_OK)
            return ret;
        // Cleared only once the line has been stored, so that the next section or key starts with
        // no comment of its predecessor.
        comment.clear();
        rightComment.clear();
    }
    return RET_OK;
}

// Adds a section and points *section at it, which makes the key lines that follow land there. On
// an error *section keeps its old target. Text between the closing bracket and a right comment is
// ignored.
int IniFile::UpdateSection(const string &cleanLine, const string &comment, const string &rightComment,
                           IniSection **section)
{
    size_t close = cleanLine.find(']');
    if (close == string::npos) {
        errMsg = "no matched ] found";
        return ERR_UNMATCHED_BRACKETS;
    }
    // For "[abc]" open is 1 and close is 4, so the name is the 3 characters from index 1. For "[]"
    // both are 1, which is the empty case.
    size_t open = StartWith(cleanLine, "[") ? 1 : 0;
    if (close < open || close == open) {
        errMsg = "section name is empty";
        return ERR_SECTION_EMPTY;
    }
    string name = cleanLine.substr(open, close - open);
    trim(name);
    // Outside a load loadNames_ is empty, so the section list itself has to be searched.
    bool exists = loading_ ? loadNames_.count(name) != 0 : getSection(name) != nullptr;
    if (exists) {
        errMsg = "section " + name + "already exist";
        return ERR_SECTION_ALREADY_EXISTS;
    }
    if (loading_)
        loadNames_.insert(name);
    std::unique_ptr<IniSection> s(new IniSection());
    s->name = name;
    s->comment = comment;
    s->rightComment = rightComment;
    sections.push_back(std::move(s));
    *section = sections.back().get();
    return RET_OK;
}

// Accepts repeated keys and appends each one. findItem then sees the first, and GetValues returns
// them all in file order.
int IniFile::AddKeyValuePair(const string &cleanLine, const string &comment, const string &rightComment,
                             IniSection *section)
{
    IniItem item;
    // Fails only when the line has no "="; an empty key or an empty value is accepted.
    if (!parse(cleanLine, &item.key, &item.value)) {
        errMsg = "parse line failed:" + cleanLine;
        return ERR_PARSE_KEY_VALUE_FAILED;
    }
    item.comment = comment;
    item.rightComment = rightComment;
    section->items.push_back(std::move(item));
    return RET_OK;
}

int IniFile::Save() { return SaveAs(filePath); }

static void endLine(string &text)
{
    // Comments that came from Load already end in a newline, but those given through the setters
    // may not. Testing the end avoids both a doubled newline and a key glued to its comment.
    if (text.empty() || text.back() != '\n')
        text += delim;
}

// Builds the whole text before the file is opened, since opening with "wb" empties the old
// contents. Spacing around "=" and after the delimiter is normalised: "a = 1 # note" is written
// back as "a=1 #note".
int IniFile::SaveAs(const string &path)
{
    string text;
    for (const auto &s : sections) {
        if (!s->comment.empty()) {
            text += s->comment;
            endLine(text);
        }
        /* The unnamed section has no header: its right comment has no line. */
        if (!s->name.empty()) {
            text += "[" + s->name + "]";
            if (!s->rightComment.empty())
                text += " " + commentDelimiter + s->rightComment;
            text += delim;
        }
        for (const IniItem &item : s->items) {
            if (!item.comment.empty()) {
                text += item.comment;
                endLine(text);
            }
            text += item.key + "=" + item.value;
            if (!item.rightComment.empty())
                text += " " + commentDelimiter + item.rightComment;
            endLine(text);
        }
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // Buffered bytes may reach the disk only at fclose, so its result counts as well. It comes
        // first in the expression so that the file is closed even after a short write.
        ok = (std::fclose(f) == 0) && ok;
    }
    if (!ok) {
        errMsg = "open" + path + " file failed";
        return ERR_OPEN_FILE_FAILED;
    }
    return RET_OK;
}

// The section stays owned by the list. Its address survives the adding of other sections, because
// the list moves only the pointers, but it ends with DeleteSection, Load or an assignment.
IniSection *IniFile::getSection(const string &section)
{
    for (auto &s : sections)
        if (s->name == section)
            return s.get();
    return nullptr;
}

bool IniFile::HasSection(const string &section) { return getSection(section) != nullptr; }

// The result points into the section's own items, so do not keep it across adding or deleting
// keys.
IniItem *IniFile::findItem(IniSection *sect, const string &key)
{
    for (IniItem &item : sect->items)
        if (item.key == key)
            return &item;
    return nullptr;
}

bool IniFile::HasKey(const string &section, const string &key)
{
    IniSection *s = getSection(section);
    return s != nullptr && findItem(s, key) != nullptr;
}

// Appends without clearing, and the returned size includes whatever the list held before. The
// unnamed section is listed as an empty string.
int IniFile::GetSections(vector<string> *list)
{
    for (const auto &s : sections)
        list->push_back(s->name);
    return static_cast<int>(list->size());
}

// Counts the unnamed section too: a loaded file with [a] and [b] gives 3.
int IniFile::GetSectionNum() { return static_cast<int>(sections.size()); }

// *item is not written when the section is missing, so callers start it at null.
int IniFile::lookup(const string &section, const string &key, IniItem **item)
{
    IniSection *s = getSection(section);
    if (s == nullptr) {
        errMsg = "not find the section " + section;
        return ERR_NOT_FOUND_SECTION;
    }
    *item = findItem(s, key);
    if (*item == nullptr) {
        errMsg = "not find the key " + key;
        return ERR_NOT_FOUND_KEY;
    }
    return RET_OK;
}

// *value is written only on success; GetStringValue passes this on to its callers.
int IniFile::getValue(const string &section, const string &key, string *value)
{
    IniItem *item = nullptr;
    int ret = lookup(section, key, &item);
    if (ret == RET_OK)
        *value = item->value;
    return ret;
}

int IniFile::getValue(const string &section, const string &key, string *value, string *comment)
{
    IniItem *item = nullptr;
    int ret = lookup(section, key, &item);
    if (ret == RET_OK) {
        *value = item->value;
        *comment = item->comment;
    }
    return ret;
}

int IniFile::GetStringValue(const string &section, const string &key, string *value)
{
    return getValue(section, key, value);
}

// Unlike the string getter, this writes *value on failure too, as 0. Text that is not a number
// also reads as 0, but with RET_OK, so only the return code tells a missing key from a bad one.
int IniFile::GetIntValue(const string &section, const string &key, int *value)
{
    string text;
    int ret = getValue(section, key, &text);
    *value = ret == RET_OK ? toInt(text.c_str()) : 0;
    return ret;
}

int IniFile::GetDoubleValue(const string &section, const string &key, double *value)
{
    string text;
    int ret = getValue(section, key, &text);
    *value = ret == RET_OK ? std::strtod(text.c_str(), nullptr) : 0.0;
    return ret;
}

// Letter case is ignored, so "TRUE" is true. Other text leaves *value as the caller set it, and so
// does a failed lookup, where text stays empty; set *value beforehand.
int IniFile::GetBoolValue(const string &section, const string &key, bool *value)
{
    string text;
    int ret = getValue(section, key, &text);
    if (StringCmpIgnoreCase(text, "true") || text == "1")
        *value = true;
    else if (StringCmpIgnoreCase(text, "false") || text == "0")
        *value = false;
    return ret;
}

void IniFile::GetStringValueOrDefault(const string &section, const string &key, string *value,
                                      const string &defaultValue)
{
    if (GetStringValue(section, key, value) != RET_OK)
        *value = defaultValue;
}

void IniFile::GetIntValueOrDefault(const string &section, const string &key, int *value, int defaultValue)
{
    if (GetIntValue(section, key, value) != RET_OK)
        *value = defaultValue;
}

void IniFile::GetDoubleValueOrDefault(const string &section, const string &key, double *value,
                                      double defaultValue)
{
    if (GetDoubleValue(section, key, value) != RET_OK)
        *value = defaultValue;
}

void IniFile::GetBoolValueOrDefault(const string &section, const string &key, bool *value, bool defaultValue)
{
    // The default replaces *value only when the section or key is missing, not when the text is
    // unrecognised.
    if (GetBoolValue(section, key, value) != RET_OK)
        *value = defaultValue;
}

int IniFile::GetValues(const string &section, const string &key, vector<string> *values)
{
    return GetValues(section, key, values, nullptr);
}

// Collects the values of a repeated key. When comments is given it runs parallel to values: entry
// i of both comes from the same line. Both lists are emptied first, so after an error they are
// empty.
int IniFile::GetValues(const string &section, const string &key, vector<string> *values,
                       vector<string> *comments)
{
    values->clear();
    if (comments != nullptr)
        comments->clear();
    IniSection *s = getSection(section);
    if (s == nullptr) {
        errMsg = "not find the section " + section;
        return ERR_NOT_FOUND_SECTION;
    }
    for (const IniItem &item : s->items) {
        if (item.key != key)
            continue;
        values->push_back(item.value);
        if (comments != nullptr)
            comments->push_back(item.comment);
    }
    if (values->empty()) {
        errMsg = "not find the key " + key;
        return ERR_NOT_FOUND_KEY;
    }
    return RET_OK;
}

// Finds the one string that the four comment functions read or write. An empty key selects the
// section's own comment. *ret is set on every path, which is why callers can leave it
// uninitialised, and null is returned exactly when it is an error.
string *IniFile::commentField(const string &section, const string &key, bool right, const char *noSection,
                              int *ret)
{
    IniSection *s = getSection(section);
    if (s == nullptr) {
        errMsg = noSection + section;
        *ret = ERR_NOT_FOUND_SECTION;
        return nullptr;
    }
    if (key.empty()) {
        *ret = RET_OK;
        return right ? &s->rightComment : &s->comment;
    }
    IniItem *item = findItem(s, key);
    if (item == nullptr) {
        errMsg = "not find the key " + key;
        *ret = ERR_NOT_FOUND_KEY;
        return nullptr;
    }
    *ret = RET_OK;
    return right ? &item->rightComment : &item->comment;
}

int IniFile::GetComment(const string &section, const string &key, string *comment)
{
    int ret;
    if (string *field = commentField(section, key, false, "not find the section ", &ret))
        *comment = *field;
    return ret;
}

int IniFile::GetRightComment(const string &section, const string &key, string *comment)
{
    int ret;
    if (string *field = commentField(section, key, true, "not find the section ", &ret))
        *comment = *field;
    return ret;
}

// Creates the section or key if it is missing. For an existing key the comment is replaced along
// with the value, so the typed setters, which pass an empty one, clear the comment above it; the
// right comment is kept.
int IniFile::setValue(const string &section, const string &key, const string &value, const string &comment)
{
    // The delimiter goes in front so that the saved comment is read as one by the next Load.
    string text = comment.empty() ? comment : commentDelimiter + comment;
    try {
        IniSection *s = getSection(section);
        if (s == nullptr) {
            std::unique_ptr<IniSection> made(new IniSection());
            made->name = section;
            // Taken before the move, which leaves made empty while the section itself stays at the
            // same address.
            s = made.get();
            // The unnamed section is saved without a header, so it must be first; anywhere else
            // its keys would join the preceding section when the file is read again.
            if (section.empty())
                sections.insert(sections.begin(), std::move(made));
            else
                sections.push_back(std::move(made));
        }
        IniItem *item = findItem(s, key);
        if (item != nullptr) {
            item->value = value;
            item->comment = text;
            return RET_OK;
        }
        IniItem added;
        added.key = key;
        added.value = value;
        added.comment = text;
        s->items.push_back(std::move(added));
    } catch (const std::bad_alloc &) {
        errMsg = "no enough memory!";
        return ERR_NO_ENOUGH_MEMORY;
    }
    return RET_OK;
}

int IniFile::SetStringValue(const string &section, const string &key, const string &value)
{
    return setValue(section, key, value, "");
}

int IniFile::SetIntValue(const string &section, const string &key, int value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d", value);
    return setValue(section, key, buf, "");
}

int IniFile::SetDoubleValue(const string &section, const string &key, double value)
{
    char buf[64]; /* a longer text is cut to 63 characters */
    // Always six decimals: 1.5 is stored as "1.500000", and 0.0000001 becomes "0.000000".
    std::snprintf(buf, sizeof buf, "%f", value);
    return setValue(section, key, buf, "");
}

int IniFile::SetBoolValue(const string &section, const string &key, bool value)
{
    return setValue(section, key, value ? "true" : "false", "");
}

// Stores the text as given, so it must bring its own delimiter on each line; setValue is the one
// that adds it.
int IniFile::SetComment(const string &section, const string &key, const string &comment)
{
    int ret;
    if (string *field = commentField(section, key, false, "Not find the section ", &ret))
        *field = comment;
    return ret;
}

// Give the text without a delimiter, since SaveAs writes one before it.
int IniFile::SetRightComment(const string &section, const string &key, const string &rightComment)
{
    int ret;
    if (string *field = commentField(section, key, true, "Not find the section ", &ret))
        *field = rightComment;
    return ret;
}

// Applies to later loads and to the right comments written by SaveAs. Comments above lines keep
// the delimiter they were stored with.
void IniFile::SetCommentDelimiter(const string &delimiter) { commentDelimiter = delimiter; }

void IniFile::DeleteSection(const string &section)
{
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        if ((*it)->name == section) {
            sections.erase(it);
            // The erase has made the iterator invalid, so the loop must not go on.
            return;
        }
    }
}

// Removes only the first match. With "a=1" and "a=2" in a section, the getters find 2 after one
// call.
void IniFile::DeleteKey(const string &section, const string &key)
{
    IniSection *s = getSection(section);
    if (s == nullptr)
        return;
    for (auto it = s->items.begin(); it != s->items.end(); ++it) {
        if (it->key == key) {
            s->items.erase(it);
            return;
        }
    }
}

void IniFile::print()
{
    std::printf("############ print start ############\n");
    std::printf("filePath:[%s]\n", filePath.c_str());
    std::printf("commentDelimiter:[%s]\n", commentDelimiter.c_str());
    for (const auto &s : sections) {
        std::printf("comment :[\n%s]\n", s->comment.c_str());
        std::printf("section :\n[%s]\n", s->name.c_str());
        if (!s->rightComment.empty())
            std::printf("rightComment:\n%s", s->rightComment.c_str());
        for (const IniItem &item : s->items) {
            std::printf("    comment :[\n%s]\n", item.comment.c_str());
            std::printf("    parm    :%s=%s\n", item.key.c_str(), item.value.c_str());
            if (!item.rightComment.empty())
                std::printf("    rcomment:[\n%s]\n", item.rightComment.c_str());
        }
    }
    std::printf("############ print end ############\n");
}

bool IniFile::IsCommentLine(const string &str) { return StartWith(str, commentDelimiter); }

bool IniFile::StartWith(const string &str, const string &prefix)
{
    // The size test comes first so that a string shorter than the prefix is simply no match.
    return str.size() >= prefix.size() && str.compare(0, prefix.size(), prefix) == 0;
}

// A string of nothing but white space ends with b equal to e and becomes empty.
void IniFile::trim(string &str)
{
    size_t b = 0;
    size_t e = str.size();
    while (b < e && std::isspace(static_cast<unsigned char>(str[b])))
        b++;
    while (e > b && std::isspace(static_cast<unsigned char>(str[e - 1])))
        e--;
    str = str.substr(b, e - b);
}

// Strips just the given character, not white space in general; the same goes for trimright.
void IniFile::trimleft(string &str, char c)
{
    size_t b = 0;
    while (b < str.size() && str[b] == c)
        b++;
    str.erase(0, b);
}

void IniFile::trimright(string &str, char c)
{
    size_t e = str.size();
    while (e > 0 && str[e - 1] == c)
        e--;
    str.erase(e);
}

// Cuts at the first separator and trims both halves: "a = b=c" with "=" gives "a" and "b=c".
// Returns 1 if the separator was found; otherwise 0, with the whole text in left and right empty.
int IniFile::split(const string &str, const string &sep, string *left, string *right)
{
    size_t at = str.find(sep);
    if (at == string::npos) {
        *left = str;
        trim(*left);
        right->clear();
        return 0;
    }
    // Both halves are copied before either output is written, so str may be the same object as an
    // output.
    string l = str.substr(0, at);
    string r = str.substr(at + sep.size());
    trim(l);
    trim(r);
    *left = std::move(l);
    *right = std::move(r);
    return 1;
}

int IniFile::parse(const string &content, string *key, string *value)
{
    return split(content, "=", key, value);
}

// True means equal, the reverse of strcmp's zero. The length check also keeps b[i] in range.
bool IniFile::StringCmpIgnoreCase(const string &a, const string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace inifile
