// The topology half of the package fixture, apart from the archive half so
// that programs which load libkz_run_joint (whose own copy of the topology
// classes registers the schema) can pack archives without a second copy.
#include <google/protobuf/text_format.h>

#include <stdexcept>

#include "joint_fixture.h"
#include "model_topo.pb.h"

namespace jfix {

Bytes topoBin(const joint::ModelGraph &graph) {
    std::string s;
    if (!graph.SerializeToString(&s))
        throw std::runtime_error("topology does not serialise");
    return bytesOf(s);
}

bool parseTopoText(const std::string &text, joint::ModelGraph *graph) {
    return google::protobuf::TextFormat::ParseFromString(text, graph);
}

} // namespace jfix
