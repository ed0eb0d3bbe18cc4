/*
 * inifile: an in-memory model of an ini text file (sections, key/value lines
 * and the comments around them) that is loaded, queried, changed and saved
 * again with its comments in place. One IniFile per file, one thread at a
 * time.
 */
#ifndef KZ_TUNER_INIFILE_H
#define KZ_TUNER_INIFILE_H

#include <istream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace inifile {

using std::string;
using std::vector;

/* The line break used everywhere. */
extern const char *const delim;

/* Result codes of the operations. */
enum {
    RET_OK = 0,
    ERR_UNMATCHED_BRACKETS = 2, /* header without "]" */
    ERR_SECTION_EMPTY = 3,      /* "[]" */
    ERR_SECTION_ALREADY_EXISTS = 4,
    ERR_PARSE_KEY_VALUE_FAILED = 5,
    ERR_OPEN_FILE_FAILED = 6,
    ERR_NO_ENOUGH_MEMORY = 7,
    ERR_NOT_FOUND_KEY = 8,
    ERR_NOT_FOUND_SECTION = 9,
};

/* One key line. */
struct IniItem {
    string key;
    string value;
    string comment;      /* the lines above the key, each with its line break */
    string rightComment; /* behind the delimiter on the key's line, trimmed */
};

struct IniSection {
    typedef vector<IniItem>::iterator IniItem_it;
    IniItem_it begin() { return items.begin(); }
    IniItem_it end() { return items.end(); }

    string name; /* "" for the keys above the first header */
    string comment;
    string rightComment;
    vector<IniItem> items;
};

class IniFile {
public:
    IniFile();
    ~IniFile();
    IniFile(const IniFile &other);
    IniFile &operator=(const IniFile &other);

    int Load(const string &path);
    int Save();
    int SaveAs(const string &path);

    IniSection *getSection(const string &section = "");
    bool HasSection(const string &section);
    bool HasKey(const string &section, const string &key);
    int GetSections(vector<string> *sections);
    int GetSectionNum();

    int getValue(const string &section, const string &key, string *value);
    int getValue(const string &section, const string &key, string *value, string *comment);
    int GetStringValue(const string &section, const string &key, string *value);
    int GetIntValue(const string &section, const string &key, int *value);
    int GetDoubleValue(const string &section, const string &key, double *value);
    int GetBoolValue(const string &section, const string &key, bool *value);

    void GetStringValueOrDefault(const string &section, const string &key, string *value,
                                 const string &defaultValue);
    void GetIntValueOrDefault(const string &section, const string &key, int *value, int defaultValue);
    void GetDoubleValueOrDefault(const string &section, const string &key, double *value,
                                 double defaultValue);
    void GetBoolValueOrDefault(const string &section, const string &key, bool *value, bool defaultValue);

    int GetValues(const string &section, const string &key, vector<string> *values);
    int GetValues(const string &section, const string &key, vector<string> *values,
                  vector<string> *comments);

    int GetComment(const string &section, const string &key, string *comment);
    int GetRightComment(const string &section, const string &key, string *comment);

    int setValue(const string &section, const string &key, const string &value, const string &comment = "");
    int SetStringValue(const string &section, const string &key, const string &value);
    int SetIntValue(const string &section, const string &key, int value);
    int SetDoubleValue(const string &section, const string &key, double value);
    int SetBoolValue(const string &section, const string &key, bool value);
    int SetComment(const string &section, const string &key, const string &comment);
    int SetRightComment(const string &section, const string &key, const string &rightComment);
    void SetCommentDelimiter(const string &delimiter);

    void DeleteSection(const string &section);
    void DeleteKey(const string &section, const string &key);
    void release();

    const string &GetErrMsg() const { return errMsg; }
    void print();

    bool IsCommentLine(const string &str);
    static bool StartWith(const string &str, const string &prefix);
    static void trim(string &str);
    static void trimleft(string &str, char c = ' ');
    static void trimright(string &str, char c = ' ');
    static int split(const string &str, const string &sep, string *left, string *right);
    static int parse(const string &content, string *key, string *value);
    static bool StringCmpIgnoreCase(const string &a, const string &b);

    int UpdateSection(const string &cleanLine, const string &comment, const string &rightComment,
                      IniSection **section);
    int AddKeyValuePair(const string &cleanLine, const string &comment, const string &rightComment,
                        IniSection *section);

    vector<std::unique_ptr<IniSection>> sections;
    string filePath;
    string commentDelimiter;
    string errMsg;

private:
    /* The names of the sections read so far while a Load runs, so that a
     * file of many sections is checked for duplicates in linear time. */
    std::unordered_set<string> loadNames_;
    bool loading_ = false;

    int loadLines(std::istream &in, IniSection **current);
    /* The comment (or right comment) of the section, key "", or of the
     * key's first item; null with 9 or 8 and the message. */
    string *commentField(const string &section, const string &key, bool right, const char *noSection, int *ret);
    IniItem *findItem(IniSection *sect, const string &key);
    /* The section, or 9 with its message; the item, or 8 with its message. */
    int lookup(const string &section, const string &key, IniItem **item);
};

} // namespace inifile

#endif /* KZ_TUNER_INIFILE_H */
