// kz_joint_pack OUT.tgz --topo TOPO.txt [--gzip-name N] [--comment C] [--extra] [--hcrc] NAME=FILE ...
// Writes a joint model package: the topology (protobuf text format) stored
// as "topo.bin" first, then the named files in order, as a gzip-compressed
// ustar archive.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "joint_fixture.h"
#include "model_topo.pb.h"

namespace {

// Status 2 marks a wrong command line; files that cannot be read, parsed or written give 1.
int usage() {
    fprintf(stderr, "usage: kz_joint_pack OUT.tgz --topo TOPO.txt [--gzip-name N] [--comment C] [--extra] "
                    "[--hcrc] NAME=FILE ...\n");
    return 2;
}

// Reads the raw bytes, whitespace included. An empty file is a success with empty content; one
// that cannot be opened gives false and leaves out untouched.
bool readFile(const std::string &path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    std::string outPath = argv[1], topoPath;
    jfix::GzipOptions gz;
    // Slot 0 is reserved for the topology before any argument is read, so it comes first in the
    // archive even when --topo follows the named files. Its data is filled in after the loop.
    std::vector<jfix::Entry> entries(1);
    entries[0].name = "topo.bin";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but is the last word fails the bounds test, matches no
        // later branch and ends in the usage message.
        if (a == "--topo" && i + 1 < argc) {
            topoPath = argv[++i];
        } else if (a == "--gzip-name" && i + 1 < argc) {
            gz.name = true;
            gz.fileName = argv[++i];
        } else if (a == "--comment" && i + 1 < argc) {
            gz.comment = true;
            gz.commentText = argv[++i];
        } else if (a == "--extra") {
            gz.extra = true;
        } else if (a == "--hcrc") {
            gz.hcrc = true;
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            // The first '=' splits the argument, so "a=b=c" stores the file "b=c" under the name
            // "a".
            size_t eq = a.find('=');
            jfix::Entry e;
            e.name = a.substr(0, eq);
            std::string content;
            // A ustar header has 100 bytes for the name, which sets the limit.
            if (e.name.empty() || e.name.size() > 100 || !readFile(a.substr(eq + 1), &content)) {
                fprintf(stderr, "kz_joint_pack: cannot read %s (or its name is empty or over 100 bytes)\n",
                        a.c_str());
                return 1;
            }
            e.data = jfix::bytesOf(content);
            entries.push_back(std::move(e));
        } else {
            return usage();
        }
    }
    if (topoPath.empty())
        return usage();
    std::string text;
    joint::ModelGraph graph;
    if (!readFile(topoPath, &text) || !jfix::parseTopoText(text, &graph)) {
        fprintf(stderr, "kz_joint_pack: %s is no topology in text format\n", topoPath.c_str());
        return 1;
    }
    entries[0].data = jfix::topoBin(graph);
    jfix::Bytes pkg = jfix::package(entries, gz);
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(pkg.data()), static_cast<std::streamsize>(pkg.size()));
    out.close();
    // Checked after the close, so that an error while flushing the last bytes is noticed too.
    if (!out) {
        fprintf(stderr, "kz_joint_pack: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}
