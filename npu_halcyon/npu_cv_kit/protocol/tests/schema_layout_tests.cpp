// The generated descriptors of both schemas against the layout table kept
// beside this test (npu_instructor_layout.txt): a schema edit that changes a
// name, number, type, label, oneof, packing, deprecation or the declaration
// order fails here.
#include "cmd.pb.h"
#include "vortex_model.pb.h"

#include "kz_test.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace pb = google::protobuf;

namespace {

const char kPackage[] = "npu_instructor";

// Strips the package and its dot, so "npu_instructor.Cmd" becomes "Cmd". A name from another
// package stays whole and therefore stands out in the rendered lines.
std::string relative(const std::string &full)
{
    std::string prefix = std::string(kPackage) + ".";
    return full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : full;
}

std::string typeOf(const pb::FieldDescriptor *f)
{
    switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        return relative(f->message_type()->full_name());
    case pb::FieldDescriptor::CPPTYPE_ENUM:
        return relative(f->enum_type()->full_name());
    default:
        // The schema's own type keyword, not the C++ type: int32 and sint32 share a C++ type but
        // differ on the wire, so they must render differently.
        return f->type_name();
    }
}

// Options other than those the table names show up as a line of their own,
// which the table never holds.
template <class Options>
void optionsLine(const Options &options, std::vector<std::string> &out)
{
    // A size of zero means no option was set. An option written out with its default value still
    // has a size and so still gives a line.
    if (options.ByteSizeLong() != 0)
        out.push_back("options " + options.ShortDebugString());
}

void renderEnum(const pb::EnumDescriptor *e, std::vector<std::string> &out)
{
    out.push_back("enum " + relative(e->full_name()));
    optionsLine(e->options(), out);
    for (int i = 0; i < e->value_count(); ++i) {
        out.push_back("value " + e->value(i)->name() + " " + std::to_string(e->value(i)->number()));
        optionsLine(e->value(i)->options(), out);
    }
}

// Appends the message's own line, its fields, then nested messages by recursion and nested enums
// last. The table has to list its entries in this same order, since the comparison is by position.
void renderMessage(const pb::Descriptor *d, std::vector<std::string> &out)
{
    out.push_back("message " + relative(d->full_name()));
    optionsLine(d->options(), out);
    for (int i = 0; i < d->field_count(); ++i) {
        const pb::FieldDescriptor *f = d->field(i);
        std::string line = "field " + f->name() + " " + std::to_string(f->number()) + " " +
                           (f->is_repeated() ? "repeated" : "singular") + " " + typeOf(f);
        // Asks for the effective packing, so a proto3 repeated number is marked even when the
        // schema does not write the option.
        if (f->is_packed())
            line += " packed";
        if (f->containing_oneof())
            line += " oneof=" + f->containing_oneof()->name();
        if (f->options().deprecated())
            line += " deprecated";
        out.push_back(line);
        // Works on a copy because the descriptor's options are const. Deprecation is already named
        // on the field line, so it is removed here and only other options produce an extra line.
        pb::FieldOptions rest = f->options();
        rest.clear_deprecated();
        optionsLine(rest, out);
    }
    for (int i = 0; i < d->nested_type_count(); ++i)
        renderMessage(d->nested_type(i), out);
    for (int i = 0; i < d->enum_type_count(); ++i)
        renderEnum(d->enum_type(i), out);
}

void renderFile(const pb::FileDescriptor *f, std::vector<std::string> &out)
{
    out.push_back("file " + f->name());
    optionsLine(f->options(), out);
    for (int i = 0; i < f->dependency_count(); ++i)
        out.push_back("import " + f->dependency(i)->name());
    for (int i = 0; i < f->message_type_count(); ++i)
        renderMessage(f->message_type(i), out);
    for (int i = 0; i < f->enum_type_count(); ++i)
        renderEnum(f->enum_type(i), out);
}

// Two parallel vectors: numbers[i] is the file line of lines[i], which lets a difference point at
// the right place although comments and blank lines are dropped.
struct Table {
    std::vector<std::string> lines;
    std::vector<int> numbers; // line numbers in the file
};

Table readTable()
{
    std::string text =
        kztest::readFile(std::string(KZ_SOURCE_DIR) + "/npu_halcyon/npu_cv_kit/protocol/tests/npu_instructor_layout.txt");
    Table t;
    std::istringstream in(text);
    std::string l;
    // Counts each line read, including the skipped ones, so the numbers match what an editor
    // shows.
    for (int number = 1; std::getline(in, l); ++number) {
        while (!l.empty() && (l.back() == ' ' || l.back() == '\r'))
            l.pop_back();
        // Only a '#' in the first column starts a comment; an indented one would be kept as an
        // entry.
        if (!l.empty() && l[0] != '#') {
            t.lines.push_back(l);
            t.numbers.push_back(number);
        }
    }
    return t;
}

// The entries only in the table ("-") and only in the descriptors ("+"),
// with the table's line where they differ.
std::string lineDiff(const Table &table, const std::vector<std::string> &generated)
{
    const std::vector<std::string> &a = table.lines;
    const std::vector<std::string> &b = generated;
    size_t n = a.size(), m = b.size();
    // lcs[i][j] is the length of the longest common subsequence of a from i on and b from j on.
    // The extra row and column stay zero as the base case, which is why the filling runs backwards
    // from the ends.
    std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::ostringstream out;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        // The line of the next table entry, or one past the last entry once the table is used up,
        // or 1 for an empty table.
        int at = i < n ? table.numbers[i] : (n ? table.numbers[n - 1] + 1 : 1);
        // Walks forward along a longest match. With table A, C and descriptors A, B, C, A matches,
        // then skipping B keeps a match of 1 against 0 for skipping C, so only "+ B" is printed.
        // On a tie the "+" goes first, so a changed line shows its new form above the old one.
        if (i < n && j < m && a[i] == b[j]) {
            ++i;
            ++j;
        } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
            out << "+ line " << at << ": " << b[j] << "\n";
            ++j;
        } else {
            out << "- line " << at << ": " << a[i] << "\n";
            ++i;
        }
    }
    return out.str();
}

} // namespace

TEST(SchemaLayout, DescriptorsMatchTheLayoutTable)
{
    Table table = readTable();
    // Stops here on an empty table; otherwise the whole schema would be printed as a difference.
    ASSERT_FALSE(table.lines.empty()) << "layout table missing or empty";

    std::vector<std::string> generated;
    // cmd.proto comes first, so its block must also come first in the table.
    renderFile(npu_instructor::Cmd::descriptor()->file(), generated);
    renderFile(npu_instructor::VortexModel::descriptor()->file(), generated);

    // The difference is computed only when the comparison fails, because the streamed message is
    // not evaluated on success.
    EXPECT_TRUE(table.lines == generated) << "npu_instructor_layout.txt (-) against the generated descriptors (+):\n"
                                    << lineDiff(table, generated);
}

TEST(SchemaLayout, BothFilesAreProto3OfOnePackageInTheGeneratedPool)
{
    const pb::DescriptorPool *pool = pb::DescriptorPool::generated_pool();
    for (const char *name : {"cmd.proto", "vortex_model.proto"}) {
        SCOPED_TRACE(name);
        const pb::FileDescriptor *f = pool->FindFileByName(name);
        // Fatal, since the checks below dereference f.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->package(), kPackage);
        EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
    }
    // The container reaches the command list through the import.
    EXPECT_EQ(npu_instructor::VortexModel::descriptor()->FindFieldByName("cmds")->message_type(),
              npu_instructor::Cmds::descriptor());
}
