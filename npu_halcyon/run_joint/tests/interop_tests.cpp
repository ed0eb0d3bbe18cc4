// Packages across the boundary with the standard tools: what GNU tar and
// gzip write the reader reads, what the fixture and kz_joint_pack write tar
// lists and extracts, and protoc decodes the topology they store.
#include <gtest/gtest.h>

#include "archive_helper.h"
#include "cmd.pb.h"
#include "joint_fixture.h"
#include "kz_test.h"
#include "kz_test_validators.h"
#include "model_topo.pb.h"
#include "topo_proxy.h"

namespace {

using jfix::Bytes;
using jfix::Entry;
using kz590a::joint::archive_extract_tgz_by_filename;

const std::string kProto = std::string(KZ_SOURCE_DIR) + "/npu_halcyon/run_joint/topo/model_topo.proto";

// A scratch folder with the shell and file helpers of these cases.
struct Scratch : kztest::ScratchDir {
    std::string write(const std::string &name, const Bytes &b) const {
        return ScratchDir::write(name, b.data(), b.size());
    }
    Bytes read(const std::string &name) const { return jfix::bytesOf(kztest::readFile(dir() + "/" + name)); }
    std::string sh(const std::string &cmd, int want = 0) const {
        int status = -1;
        std::string out = kztest::run("cd '" + dir() + "' && " + cmd, &status);
        EXPECT_EQ(status, want) << cmd << ": " << out;
        return out;
    }
};

std::vector<Entry> sampleEntries() {
    return {Entry{"topo.bin", jfix::mixedData(300, 1)}, Entry{"a.neu", jfix::mixedData(70000, 2)},
            Entry{"sub/b.neu", jfix::mixedData(513, 3)}, Entry{"empty", {}}};
}

// A folder packed by GNU tar (its gzip header with and without the file
// name) reads the same entries as the fixture's package of the same files.
TEST(Interop, GnuTarPackagesReadAsTheFixtureOnes) {
    Scratch s;
    s.sh("mkdir -p src/sub");
    for (const Entry &e : sampleEntries())
        s.write("src/" + e.name, e.data);
    s.sh("tar -C src -czf plain.tgz topo.bin a.neu sub/b.neu empty");
    s.sh("tar -C src -cf - topo.bin a.neu sub/b.neu empty | gzip -n > n.tgz");
    s.sh("tar -C src -cf - topo.bin a.neu sub/b.neu empty > p.tar && gzip -N -c p.tar > named.tgz");
    const Bytes fixture = jfix::package(sampleEntries());
    for (const char *pkgName : {"plain.tgz", "n.tgz", "named.tgz"}) {
        Bytes pkg = s.read(pkgName);
        ASSERT_GT(pkg.size(), 18u) << pkgName;
        for (const Entry &e : sampleEntries()) {
            EXPECT_EQ(archive_extract_tgz_by_filename(pkg.data(), pkg.size(), e.name.c_str()), e.data)
                << pkgName << " " << e.name;
            EXPECT_EQ(archive_extract_tgz_by_filename(fixture.data(), fixture.size(), e.name.c_str()), e.data);
        }
    }
    // gzip -N stores the file name: FNAME is set there and not in gzip -n's.
    EXPECT_TRUE(s.read("named.tgz")[3] & 0x08);
    EXPECT_FALSE(s.read("n.tgz")[3] & 0x08);
}

// tar lists and extracts, byte for byte, the fixture's packages with every
// gzip header option.
TEST(Interop, TarReadsFixturePackages) {
    Scratch s;
    for (int flags = 0; flags < 16; flags += 5) {
        jfix::GzipOptions o;
        o.extra = flags & 1;
        o.name = flags & 2;
        o.comment = flags & 4;
        o.hcrc = flags & 8;
        s.write("f.tgz", jfix::package(sampleEntries(), o));
        EXPECT_EQ(s.sh("tar -tzf f.tgz"), "topo.bin\na.neu\nsub/b.neu\nempty\n") << flags;
        EXPECT_EQ(s.sh("gzip -t f.tgz"), "") << flags;
        for (const Entry &e : sampleEntries())
            EXPECT_EQ(jfix::bytesOf(s.sh("tar -xOzf f.tgz '" + e.name + "'")), e.data) << flags << " " << e.name;
    }
}

// kz_joint_pack: the text topology stored as "topo.bin" first, then the
// files in order; tar lists it and protoc decodes its topology to the text.
TEST(Interop, PackToolWritesWhatTarAndProtocRead) {
    Scratch s;
    const std::string topoText = kztest::readFile(std::string(KZ_SOURCE_DIR) +
                                                  "/npu_halcyon/run_joint/tests/fixtures/full_graph.txt");
    s.write("topo.txt", jfix::bytesOf(topoText));
    const Bytes model = jfix::mixedData(100000, 4);
    s.write("m.bin", model);
    s.write("w.bin", jfix::mixedData(10, 5));
    std::string cmd = kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_joint_pack",
                                             {s.dir() + "/out.tgz", "--topo", s.dir() + "/topo.txt", "--gzip-name",
                                              "pkg.tar", "--comment", "made by a test", "--extra", "--hcrc",
                                              "backbone.neu=" + s.dir() + "/m.bin", "w/x.bin=" + s.dir() + "/w.bin"});
    s.sh(cmd);
    EXPECT_EQ(s.sh("tar -tzf out.tgz"), "topo.bin\nbackbone.neu\nw/x.bin\n");
    EXPECT_EQ(jfix::bytesOf(s.sh("tar -xOzf out.tgz backbone.neu")), model);
    Bytes pkg = s.read("out.tgz");
    EXPECT_EQ(pkg[3] & 0x1e, 0x1e);

    Bytes topoBin = archive_extract_tgz_by_filename(pkg.data(), pkg.size(), "topo.bin");
    joint::ModelGraph fromText;
    ASSERT_TRUE(jfix::parseTopoText(topoText, &fromText));
    std::string decoded = kztest::protocDecode(kProto, "joint.ModelGraph", topoBin.data(), topoBin.size());
    joint::ModelGraph fromProtoc;
    ASSERT_TRUE(jfix::parseTopoText(decoded, &fromProtoc)) << decoded;
    EXPECT_EQ(fromProtoc.SerializeAsString(), fromText.SerializeAsString());
    EXPECT_NE(decoded.find("slim_neu_path: \"backbone_slim.neu\""), std::string::npos) << decoded;
    EXPECT_EQ(topo::decode_topology(topoBin.data(), topoBin.size())->model_infos.at(0).name, "backbone");

    // A topology that is not text format, and a missing file, are refused.
    s.write("bad.txt", jfix::bytesOf("model_infos { nonsense: 1 }"));
    s.sh(kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_joint_pack",
                                {s.dir() + "/bad.tgz", "--topo", s.dir() + "/bad.txt"}) + " 2>/dev/null", 1);
    s.sh(kztest::programCommand(std::string(KZ_BINARY_DIR) + "/bin/kz_joint_pack",
                                {s.dir() + "/bad.tgz", "--topo", s.dir() + "/topo.txt", "x=" + s.dir() + "/missing"}) +
             " 2>/dev/null",
         1);
}

// The topology classes and the command schemas live in one process: their
// files register under their own names.
TEST(Interop, TopologyAndCommandSchemasTogether) {
    const auto *pool = google::protobuf::DescriptorPool::generated_pool();
    EXPECT_EQ(joint::ModelGraph::descriptor()->file()->name(), "model_topo.proto");
    EXPECT_EQ(npu_instructor::Cmd::descriptor()->file()->name(), "cmd.proto");
    EXPECT_NE(pool->FindMessageTypeByName("joint.ModelGraph"), nullptr);
    EXPECT_NE(pool->FindMessageTypeByName("npu_instructor.Cmd"), nullptr);
}

} // namespace
