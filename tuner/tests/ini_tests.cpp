// The ini reader and writer: parsing, lookups, edits, saving, and the saved
// text read back by Python's configparser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "inifile.h"
#include "kz_test.h"
#include "tuner_test_util.h"

using inifile::IniFile;
using inifile::IniSection;

namespace {

// One row of the parser table: the text is written to a file and loaded, then the returned code,
// the message and the model are compared. The model is compared for failing rows too, so it also
// pins what Load keeps of the lines above the bad one.
struct ParseCase {
    const char *what;
    std::string text;
    int code;
    const char *errMsg; // checked when code != 0
    const char *model;
};

// Each section as [name|comment|rightComment] and its items as
// {key=value|comment|rightComment}, line breaks shown as "\n".
std::string describe(IniFile &ini)
{
    // Escaping lets the expected models be plain literals: the model field is a char pointer, so a
    // raw NUL in it would end the expected text early.
    auto esc = [](const std::string &s) {
        std::string out;
        for (char c : s) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\0')
                out += "\\0";
            else
                out += c;
        }
        return out;
    };
    std::string d;
    // The unnamed section is printed like the others, which is why the model of a loaded file
    // begins with [||] even when no key stands above the first header.
    for (auto &s : ini.sections) {
        d += "[" + esc(s->name) + "|" + esc(s->comment) + "|" + esc(s->rightComment) + "]";
        for (auto &item : *s)
            d += "{" + esc(item.key) + "=" + esc(item.value) + "|" + esc(item.comment) + "|" + esc(item.rightComment) + "}";
    }
    return d;
}

// In the second row the value ends at the first '#': "k = a #b# c " gives the value "a" and the
// right comment "b# c", trimmed at its ends. A failing row stops at the bad line: after "[b" the
// key y=2 is not read and the model ends with x=1. A header of blanks trims to the empty name and
// collides with the unnamed section (4), while "[]" has its own code 3. The NUL row passes its
// length, 10, because a literal alone would be cut at the NUL.
const ParseCase kParse[] = {
    {"a value keeps a second '='", "[s]\nurl = a=b=c\n", 0, "", "[||][s||]{url=a=b=c||}"},
    {"the first delimiter starts the right comment", "[s]\nk = a #b# c \n", 0, "", "[||][s||]{k=a||b# c}"},
    {"a bare delimiter gives an empty right comment", "[s]\nk=v #\n", 0, "", "[||][s||]{k=v||}"},
    {"indented comment lines and blank lines are kept above the key", "[s]\n   # one\n\n\t#two\nk=v\n", 0, "",
     "[||][s||]{k=v|# one\\n\\n#two\\n|}"},
    {"comments above a header and on it", "# top\n\n[s] # about s\nk=v\n", 0, "", "[||][s|# top\\n\\n|about s]{k=v||}"},
    {"text behind ']' is ignored", "[s] tail ] more\nk=v\n", 0, "", "[||][s||]{k=v||}"},
    {"a header of blanks meets the unnamed section", "[a]\n[   ]\n", 4, "section already exist", "[||][a||]"},
    {"an empty header", "k=v\n[]\n", 3, "section name is empty", "[||]{k=v||}"},
    {"a header without ']'", "[a]\nx=1\n[b\ny=2\n", 2, "no matched ] found", "[||][a||]{x=1||}"},
    {"a second header of one name", "[a]\nx=1\n[b]\n[a]\ny=2\n", 4, "section aalready exist",
     "[||][a||]{x=1||}[b||]"},
    {"a line without '='", "[a]\nx=1\njunk line\n", 5, "parse line failed:junk line", "[||][a||]{x=1||}"},
    {"a duplicate key gives two items", "[a]\nk=1\nk=2\n", 0, "", "[||][a||]{k=1||}{k=2||}"},
    {"keys above the first header", "k=v\n[a]\nx=1\n", 0, "", "[||]{k=v||}[a||]{x=1||}"},
    {"a line starting with '=' gives the empty key", "[a]\n= v\n", 0, "", "[||][a||]{=v||}"},
    {"CR LF lines and a last line without a line feed", "[a]\r\nk = v\r\n\r\nz=1", 0, "",
     "[||][a||]{k=v||}{z=1|\\n|}"},
    {"NUL bytes stay in the value", std::string("[a]\nk=x\0y\n", 10), 0, "", "[||][a||]{k=x\\0y||}"},
    {"comments behind the last key are not kept", "[a]\nk=v\n# end\n\n", 0, "", "[||][a||]{k=v||}"},
    {"a header's name is trimmed, case kept", "[  Sensor Name ]\nK=V\n", 0, "", "[||][Sensor Name||]{K=V||}"},
};

} // namespace

// The rows share one path that is overwritten each time, but each gets a fresh IniFile, so no row
// sees the sections of another.
TEST(IniParse, FixturesGiveTheirModelCodeAndMessage)
{
    kztest::TempRoot root;
    for (const ParseCase &c : kParse) {
        SCOPED_TRACE(c.what);
        std::string path = root.dir() + "/f.ini";
        tunertest::writeFile(path, c.text);
        IniFile ini;
        // The seeded message shows that a successful Load leaves errMsg untouched, while a failing
        // one replaces it.
        ini.errMsg = "before";
        EXPECT_EQ(ini.Load(path), c.code);
        EXPECT_EQ(ini.GetErrMsg(), c.code != 0 ? std::string(c.errMsg) : std::string("before"));
        EXPECT_EQ(describe(ini), c.model);
        // The path is remembered for failing rows as well.
        EXPECT_EQ(ini.filePath, path);
    }
}

// One object goes through a good file, a missing one, a folder and the good one again, so anything
// left over from an earlier load would show.
TEST(IniParse, MissingFileAndReloadReplacesContent)
{
    kztest::TempRoot root;
    IniFile ini;
    std::string path = root.dir() + "/f.ini";
    tunertest::writeFile(path, "[a]\nk=v\n");
    ASSERT_EQ(ini.Load(path), 0);
    std::string missing = root.dir() + "/none.ini";
    EXPECT_EQ(ini.Load(missing), inifile::ERR_OPEN_FILE_FAILED);
    EXPECT_EQ(ini.GetErrMsg(), "open" + missing + " file failed");
    // A failed open still drops the old content, the unnamed section included, so the count is 0
    // and not 1. The path already names the missing file.
    EXPECT_EQ(ini.GetSectionNum(), 0);
    EXPECT_EQ(ini.filePath, missing);
    // A folder (a path joined with an empty file name) is no file either.
    EXPECT_EQ(ini.Load(root.dir() + "/"), inifile::ERR_OPEN_FILE_FAILED);
    EXPECT_EQ(ini.GetSectionNum(), 0);
    ASSERT_EQ(ini.Load(path), 0);
    // The second load in a row matters: if Load added to the sections it holds, [a] would meet
    // itself and end with code 4.
    ASSERT_EQ(ini.Load(path), 0);
    EXPECT_EQ(describe(ini), "[||][a||]{k=v||}");
}

// With ';' as the delimiter a '#' is ordinary value text. The delimiter has to be set before Load,
// since parsing depends on it.
TEST(IniParse, OtherCommentDelimiter)
{
    kztest::TempRoot root;
    std::string path = root.dir() + "/f.ini";
    tunertest::writeFile(path, "; c\n[a]\nk=1 # not a comment ; right\n");
    IniFile ini;
    ini.SetCommentDelimiter(";");
    ASSERT_EQ(ini.Load(path), 0);
    EXPECT_EQ(describe(ini), "[||][a|; c\\n|]{k=1 # not a comment||right}");
    ASSERT_EQ(ini.SaveAs(path), 0);
    // Saving puts one space before the delimiter and none after it, so "; right" comes back as
    // ";right". The comment line above the header keeps its own text.
    EXPECT_EQ(kztest::readFile(path), "; c\n[a]\nk=1 # not a comment ;right\n");
}

// The same object takes many sections, one very long line and arbitrary bytes in turn. What counts
// is that Load returns a known code and that the content stays usable.
TEST(IniParse, HostileInputEndsWithACodeOrAModel)
{
    kztest::TempRoot root;
    std::string path = root.dir() + "/f.ini";
    IniFile ini;

    std::string many;
    for (int i = 0; i < 10000; i++)
        many += "[s" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
    tunertest::writeFile(path, many);
    ASSERT_EQ(ini.Load(path), 0);
    // The 10000 written sections plus the unnamed one.
    EXPECT_EQ(ini.GetSectionNum(), 10001);
    int v = 0;
    EXPECT_EQ(ini.GetIntValue("s9999", "k", &v), 0);
    EXPECT_EQ(v, 9999);

    // A value of 1 MiB is followed by a header that is never closed. Load reports the header, yet
    // the long value read before it can still be fetched in full.
    std::string longLine = "[a]\nk=" + std::string(1 << 20, 'x') + "\n[b";
    tunertest::writeFile(path, longLine);
    EXPECT_EQ(ini.Load(path), inifile::ERR_UNMATCHED_BRACKETS);
    std::string value;
    EXPECT_EQ(ini.GetStringValue("a", "k", &value), 0);
    EXPECT_EQ(value.size(), 1u << 20);

    // 37 is odd, so i * 37 runs through all 256 byte values before it repeats. The 4096 bytes hold
    // that cycle 16 times and are the same in each run.
    std::string bytes;
    for (int i = 0; i < 4096; i++)
        bytes += static_cast<char>((i * 37) & 0xFF);
    tunertest::writeFile(path, bytes);
    int code = ini.Load(path);
    // Codes 2 to 5 are the parse errors that the table above provokes.
    EXPECT_TRUE(code == 0 || (code >= 2 && code <= 5)) << code;
}

// Pins how text turns into numbers and flags, and what the output variable holds after a lookup
// that fails. Callers may rely on the differences between the getters, so a change to one of them
// shows here.
TEST(IniGet, ConversionsCodesAndDefaults)
{
    kztest::TempRoot root;
    std::string path = root.dir() + "/f.ini";
    tunertest::writeFile(path, "[n]\nhex=0x10\nmixed=12abc\nneg= -7\nbig=99999999999\nsmall=-99999999999\n"
                               "empty=\nreal=2.5x\n"
                               "[b]\nT=TRUE\none=1\nf=False\nzero=0\nyes=yes\n");
    IniFile ini;
    ASSERT_EQ(ini.Load(path), 0);

    // Integers are read as decimal up to the first character that does not fit: "0x10" gives 0 and
    // "12abc" gives 12. Values out of range are clamped to the int limits, and empty text counts
    // as 0. The code is 0 throughout, so a caller cannot tell bad text from a real zero.
    const struct {
        const char *key;
        int expected;
    } ints[] = {{"hex", 0}, {"mixed", 12}, {"neg", -7}, {"big", INT_MAX}, {"small", INT_MIN}, {"empty", 0}};
    for (const auto &c : ints) {
        // A start value that no row expects proves that the getter writes its output.
        int v = 42;
        EXPECT_EQ(ini.GetIntValue("n", c.key, &v), 0) << c.key;
        EXPECT_EQ(v, c.expected) << c.key;
    }
    double d = 0;
    EXPECT_EQ(ini.GetDoubleValue("n", "real", &d), 0);
    EXPECT_DOUBLE_EQ(d, 2.5);

    // The start value is the opposite of the expected one where the text is understood. "yes" is
    // not understood: it is tried from both starts and leaves the variable alone, although the
    // code is 0.
    const struct {
        const char *key;
        bool start;
        bool expected;
    } bools[] = {{"T", false, true},  {"one", false, true},  {"f", true, false},
                 {"zero", true, false}, {"yes", true, true}, {"yes", false, false}};
    for (const auto &c : bools) {
        bool v = c.start;
        EXPECT_EQ(ini.GetBoolValue("b", c.key, &v), 0) << c.key;
        EXPECT_EQ(v, c.expected) << c.key;
    }

    // A failed lookup zeroes the output of the int and double getters, but the bool and string
    // getters below leave theirs as it was.
    int v = 42;
    EXPECT_EQ(ini.GetIntValue("n", "none", &v), inifile::ERR_NOT_FOUND_KEY);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(ini.GetErrMsg(), "not find the key none");
    d = 1;
    EXPECT_EQ(ini.GetDoubleValue("x", "k", &d), inifile::ERR_NOT_FOUND_SECTION);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(ini.GetErrMsg(), "not find the section x");
    bool b = true;
    EXPECT_EQ(ini.GetBoolValue("b", "none", &b), inifile::ERR_NOT_FOUND_KEY);
    EXPECT_TRUE(b);
    std::string s = "kept";
    EXPECT_EQ(ini.GetStringValue("b", "none", &s), inifile::ERR_NOT_FOUND_KEY);
    EXPECT_EQ(s, "kept");

    // The default is used when the key or the section is missing; a value that is present wins, so
    // neg gives -7 and not 17.
    ini.GetIntValueOrDefault("n", "none", &v, 17);
    EXPECT_EQ(v, 17);
    ini.GetIntValueOrDefault("n", "neg", &v, 17);
    EXPECT_EQ(v, -7);
    ini.GetDoubleValueOrDefault("n", "none", &d, 1.5);
    EXPECT_EQ(d, 1.5);
    ini.GetBoolValueOrDefault("x", "T", &b, false);
    EXPECT_FALSE(b);
    ini.GetStringValueOrDefault("b", "none", &s, "dflt");
    EXPECT_EQ(s, "dflt");
    ini.GetStringValueOrDefault("b", "yes", &s, "dflt");
    EXPECT_EQ(s, "yes");
}

// Duplicate keys, output vectors and comments in one small file. The key k stands twice in [a]
// with different comments, which tells getters that take the first item from those that take them
// all.
TEST(IniGet, ValuesSectionsAndComments)
{
    kztest::TempRoot root;
    std::string path = root.dir() + "/f.ini";
    tunertest::writeFile(path, "top=1\n# about a\n[a] # ra\n# c1\nk=1 # r1\nx=0\n# c2\nk=2\n");
    IniFile ini;
    ASSERT_EQ(ini.Load(path), 0);

    // The stale entries show that GetValues clears both vectors before it fills them; a missing
    // key leaves the values empty.
    std::vector<std::string> values{"stale"}, comments{"stale"};
    EXPECT_EQ(ini.GetValues("a", "k", &values, &comments), 0);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(comments, (std::vector<std::string>{"# c1\n", "# c2\n"}));
    EXPECT_EQ(ini.GetValues("a", "none", &values), inifile::ERR_NOT_FOUND_KEY);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(ini.GetValues("none", "k", &values), inifile::ERR_NOT_FOUND_SECTION);

    std::vector<std::string> names{"before"};
    // Unlike GetValues, GetSections appends. The result is the size of the vector afterwards, so
    // the entry already there makes it 3 while the file has 2 sections.
    EXPECT_EQ(ini.GetSections(&names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"before", "", "a"}));
    EXPECT_EQ(ini.GetSectionNum(), 2);
    EXPECT_TRUE(ini.HasSection(""));
    EXPECT_TRUE(ini.HasKey("", "top"));
    EXPECT_FALSE(ini.HasKey("a", "top"));
    EXPECT_FALSE(ini.HasSection("A"));

    std::string value, comment;
    // With duplicates the first item wins. Its comment is the whole line above it, delimiter and
    // line feed included.
    EXPECT_EQ(ini.getValue("a", "k", &value, &comment), 0);
    EXPECT_EQ(value + "|" + comment, "1|# c1\n");
    // An empty key addresses the section itself, here the comment line above its header.
    EXPECT_EQ(ini.GetComment("a", "", &comment), 0);
    EXPECT_EQ(comment, "# about a\n");
    EXPECT_EQ(ini.GetRightComment("a", "", &comment), 0);
    EXPECT_EQ(comment, "ra");
    EXPECT_EQ(ini.GetRightComment("a", "k", &comment), 0);
    EXPECT_EQ(comment, "r1");
    EXPECT_EQ(ini.GetComment("a", "none", &comment), inifile::ERR_NOT_FOUND_KEY);
    EXPECT_EQ(ini.GetRightComment("none", "k", &comment), inifile::ERR_NOT_FOUND_SECTION);
    EXPECT_EQ(ini.GetErrMsg(), "not find the section none");
}

// Saving normalizes spacing but keeps the content: "top =  1" becomes "top=1", the indented "# c1"
// loses its indent, and blank lines stay where they were because they belong to the comment of the
// next key or header. The reloaded model must equal the first one.
TEST(IniSave, CommentsComeBackInPlaceAndTheModelReloads)
{
    kztest::TempRoot root;
    std::string in = root.dir() + "/in.ini";
    std::string out = root.dir() + "/out.ini";
    tunertest::writeFile(in, "# lead\ntop =  1\n\n# about a\n[a]   # ra\n  # c1\n\nk = a=b # r1\n=e\n"
                             "[b]\nz=\n");
    IniFile ini;
    ASSERT_EQ(ini.Load(in), 0);
    ASSERT_EQ(ini.SaveAs(out), 0);
    EXPECT_EQ(kztest::readFile(out), "# lead\ntop=1\n\n# about a\n[a] #ra\n# c1\n\nk=a=b #r1\n=e\n[b]\nz=\n");
    IniFile again;
    ASSERT_EQ(again.Load(out), 0);
    EXPECT_EQ(describe(again), describe(ini));

    // Save writes to filePath, so pointing it at the output keeps the input file as it was.
    ini.filePath = out;
    ASSERT_EQ(ini.SetStringValue("b", "z", "9"), 0);
    ASSERT_EQ(ini.Save(), 0);
    // The last 8 characters are exactly "[b]\nz=9\n".
    EXPECT_EQ(kztest::readFile(out).substr(kztest::readFile(out).size() - 8), "[b]\nz=9\n");
}

TEST(IniSave, UnwritablePathIsReported)
{
    kztest::TempRoot root;
    IniFile ini;
    ini.SetIntValue("a", "k", 1);
    std::string bad = root.dir() + "/no/such/dir/f.ini";
    EXPECT_EQ(ini.SaveAs(bad), inifile::ERR_OPEN_FILE_FAILED);
    EXPECT_EQ(ini.GetErrMsg(), "open" + bad + " file failed");
    // Opening /dev/full works and the writes to it fail, so this reaches the check after writing
    // and not the one at the open. Both give the same code.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(ini.SaveAs("/dev/full"), inifile::ERR_OPEN_FILE_FAILED);
    }
}

// The edits pile up on one model and are checked together in the saved text, so a new step in the
// middle changes the expectations below it.
TEST(IniEdit, SettersDeletesAndRelease)
{
    kztest::TempRoot root;
    std::string path = root.dir() + "/f.ini";
    tunertest::writeFile(path, "u=0\n[a]\n# about k\nk=1\n# about j\nj=2\n[b]\nx=1\n");
    IniFile ini;
    ASSERT_EQ(ini.Load(path), 0);

    // Typed setters drop the comment lines above the key.
    ASSERT_EQ(ini.SetIntValue("a", "k", -5), 0);
    ASSERT_EQ(ini.SetDoubleValue("a", "d", 0.25), 0);
    ASSERT_EQ(ini.SetBoolValue("a", "j", true), 0);
    // The comment is passed without a delimiter and is saved as "#note" on the line above the key.
    ASSERT_EQ(ini.setValue("a", "n", "v", "note"), 0);
    // Setting a value in a section that does not exist creates the section.
    ASSERT_EQ(ini.setValue("c", "k", "new"), 0);
    ASSERT_EQ(ini.SetDoubleValue("c", "huge", 1e300), 0);
    std::string huge;
    ASSERT_EQ(ini.GetStringValue("c", "huge", &huge), 0);
    // 1e300 with six decimals would need 308 characters; the stored text stops at 63.
    EXPECT_EQ(huge.size(), 63u);

    EXPECT_EQ(ini.SetComment("a", "", "# set\n"), 0);
    EXPECT_EQ(ini.SetRightComment("a", "k", "rk"), 0);
    EXPECT_EQ(ini.SetComment("none", "k", "#"), inifile::ERR_NOT_FOUND_SECTION);
    EXPECT_EQ(ini.GetErrMsg(), "Not find the section none");
    EXPECT_EQ(ini.SetRightComment("a", "none", "x"), inifile::ERR_NOT_FOUND_KEY);
    EXPECT_EQ(ini.GetErrMsg(), "not find the key none");

    // Deleting something that is not there must change nothing, not even the error message checked
    // at the end.
    ini.DeleteKey("b", "x");
    ini.DeleteKey("b", "missing");
    ini.DeleteKey("missing", "x");
    ini.DeleteSection("missing");
    ini.DeleteSection("c");
    ASSERT_EQ(ini.SaveAs(path), 0);
    // Changed keys keep their place and new ones go to the end of the section. [b] lost its last
    // key but keeps its header.
    EXPECT_EQ(kztest::readFile(path), "u=0\n# set\n[a]\nk=-5 #rk\nj=true\nd=0.250000\n#note\nn=v\n[b]\n");

    // The unnamed section comes back at the front; its right comment has no line.
    ini.DeleteSection("");
    ASSERT_EQ(ini.setValue("", "first", "1"), 0);
    ASSERT_EQ(ini.SetRightComment("", "", "lost"), 0);
    std::vector<std::string> names;
    ini.GetSections(&names);
    EXPECT_EQ(names, (std::vector<std::string>{"", "a", "b"}));
    ASSERT_EQ(ini.SaveAs(path), 0);
    // 17 characters cover "first=1\n", "# set\n" and "[a]", so text from "lost" ahead of the first
    // header would show.
    EXPECT_EQ(kztest::readFile(path).substr(0, 17), "first=1\n# set\n[a]");

    ini.SetCommentDelimiter(";");
    // Release drops the sections and the path but keeps the delimiter and the last message, which
    // still comes from the failed SetRightComment above.
    ini.release();
    EXPECT_EQ(ini.GetSectionNum(), 0);
    EXPECT_EQ(ini.filePath, "");
    EXPECT_EQ(ini.commentDelimiter, ";");
    EXPECT_EQ(ini.GetErrMsg(), "not find the key none");
}

// Copies must be deep: a change in b or c may not reach a, and the sections c held before the
// assignment have to go.
TEST(IniEdit, CopiesOwnTheirSections)
{
    IniFile a;
    a.SetStringValue("s", "k", "1");
    IniFile b(a);
    IniFile c;
    c.SetStringValue("other", "x", "y");
    c = a;
    b.SetStringValue("s", "k", "2");
    c.DeleteSection("s");
    std::string v;
    EXPECT_EQ(a.GetStringValue("s", "k", &v), 0);
    EXPECT_EQ(v, "1");
    EXPECT_EQ(b.GetStringValue("s", "k", &v), 0);
    EXPECT_EQ(v, "2");
    // Zero proves that "other" went with the assignment. It also shows that setters do not add an
    // unnamed section as Load does.
    EXPECT_EQ(c.GetSectionNum(), 0);
    EXPECT_NE(a.getSection("s"), b.getSection("s"));
    c = c;
    EXPECT_EQ(c.GetSectionNum(), 0);
}

// The trim functions work in place. The two-argument forms strip one given character, the plain
// one strips the usual white space.
TEST(IniText, StringFunctions)
{
    std::string s = " \t\v\f\r\n x y \r\n";
    IniFile::trim(s);
    EXPECT_EQ(s, "x y");
    s = "..a.";
    IniFile::trimleft(s, '.');
    EXPECT_EQ(s, "a.");
    IniFile::trimright(s, '.');
    EXPECT_EQ(s, "a");
    std::string l, r;
    EXPECT_EQ(IniFile::split(" a :: b ", "::", &l, &r), 1);
    EXPECT_EQ(l + "|" + r, "a|b");
    // Without the separator the whole text goes to the left part and the right part is emptied: r
    // held "b" from the call before.
    EXPECT_EQ(IniFile::split(" a ", "::", &l, &r), 0);
    EXPECT_EQ(l + "|" + r, "a|");
    EXPECT_EQ(IniFile::parse("k = v = w", &l, &r), 1);
    EXPECT_EQ(l + "|" + r, "k|v = w");
    EXPECT_TRUE(IniFile::StartWith("#x", "#"));
    EXPECT_FALSE(IniFile::StartWith("", "#"));
    EXPECT_TRUE(IniFile::StringCmpIgnoreCase("TrUe", "true"));
    EXPECT_FALSE(IniFile::StringCmpIgnoreCase("true", "true "));
    IniFile ini;
    EXPECT_TRUE(ini.IsCommentLine("# x"));
    // The test looks at the very start of the text, so a caller has to trim an indented line
    // first.
    EXPECT_FALSE(ini.IsCommentLine(" # x"));
}

// Pins the dump character by character. The unnamed section is printed first, and no line feed
// follows the right comment of a section, so "ra" runs into the next item.
TEST(IniText, PrintDumpsTheModel)
{
    kztest::TempRoot root;
    std::string path = root.dir() + "/f.ini";
    tunertest::writeFile(path, "[a] # ra\n# c\nk=v # r\n");
    IniFile ini;
    ASSERT_EQ(ini.Load(path), 0);
    testing::internal::CaptureStdout();
    ini.print();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "############ print start ############\nfilePath:[" + path + "]\ncommentDelimiter:[#]\n"
                   "comment :[\n]\nsection :\n[]\n"
                   "comment :[\n]\nsection :\n[a]\nrightComment:\nra"
                   "    comment :[\n# c\n]\n    parm    :k=v\n    rcomment:[\nr]\n"
                   "############ print end ############\n");
}

// What SaveAs writes reads back the same in Python's configparser, set up
// for this format: "=" the only delimiter, "#" inline comments, no
// interpolation, keys keeping their case.
TEST(IniSave, ConfigparserReadsTheSavedSectionsKeysAndValues)
{
    kztest::TempRoot root;
    // The texts mix what two parsers could easily read differently: '=' in a value, a colon inside
    // a key, a percent sign, CR LF line ends, text behind ']' and spaces inside a key.
    const char *fixtures[] = {
        "[path]\ntuning_bin_path = /opt/etc/\n# blank next\n\nurl = http://x/?a=b # where\n",
        "# head\n[Dewarp]\nk = 1, 2,, 3\nd=\n[Dewarp LDC] # the LDC\nMixedCase=Yes\nkey.with.dots = 5\n"
        "colon: here = x\npct = 100%\n",
        "[a]\r\nk=v\r\n[b]   trailing\n  # indented\n spaced key  =  spaced value  \n",
    };
    int n = 0;
    for (const char *text : fixtures) {
        SCOPED_TRACE(text);
        std::string in = root.dir() + "/in" + std::to_string(n) + ".ini";
        std::string saved = root.dir() + "/saved" + std::to_string(n) + ".ini";
        std::string expected = root.dir() + "/expected" + std::to_string(n) + ".txt";
        n++;
        tunertest::writeFile(in, text);
        IniFile ini;
        ASSERT_EQ(ini.Load(in), 0);
        ASSERT_EQ(ini.SaveAs(saved), 0);
        // One line per key: section, key and value split by the unit separator.
        std::string lines;
        // Keys and values may hold '=', ':' and spaces, so a visible separator would be ambiguous.
        for (auto &s : ini.sections)
            for (auto &item : *s)
                lines += s->name + "\x1f" + item.key + "\x1f" + item.value + "\n";
        tunertest::writeFile(expected, lines);
        // Starting at -1 makes the check fail if the command never reports a status.
        int status = -1;
        std::string out = kztest::run(std::string(KZ_PYTHON3) + " " + KZ_SOURCE_DIR +
                                          "/tuner/tests/configparser_check.py " + saved + " " + expected + " 2>&1",
                                      &status);
        EXPECT_EQ(status, 0) << out;
    }
}
