/*
 * Builds NPU model packages in memory and puts files under the root prefix. Each model builder
 * checks its geometry and lists its tensors; the joint package then holds the graph and the
 * compiled model made from that same list, and the semantic package wraps the result. A geometry
 * that does not fit or a failed packing comes back as empty bytes, so a caller has to test for
 * that before it hands them to write(). Writing goes through a temporary file and a rename, and
 * the one state shared between calls is the counter for the temporary names.
 */
#include "kz_npu_models.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>

#include "dot_neu_generated.h"
#include "io_meta_generated.h"
#include "joint_fixture.h"
#include "kz_model_generated.h"
#include "kz_root.h"

namespace kz_npu_models {

namespace {

namespace dn = tarnwick::dot_neu;
namespace iom = vortex_iometa;

// ---- the protobuf wire format ----

void varint(Bytes &b, uint64_t v) {
    // Seven bits go out at a time, the lowest first, with the top bit set while more follow: 300
    // becomes 0xAC 0x02.
    while (v >= 0x80) {
        b.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    b.push_back(static_cast<uint8_t>(v));
}

// Wire types: 0 a varint, 2 length-delimited.
void tag(Bytes &b, uint32_t field, uint32_t wire) { varint(b, static_cast<uint64_t>(field) << 3 | wire); }

void enumField(Bytes &b, uint32_t field, uint64_t v) {
    if (v == 0)
        return; // proto3 leaves a default scalar out
    tag(b, field, 0);
    varint(b, v);
}

// The length is written even when it is 0, so an empty nested message still leaves its tag in the
// output.
void bytesField(Bytes &b, uint32_t field, const uint8_t *p, size_t n) {
    tag(b, field, 2);
    varint(b, n);
    b.insert(b.end(), p, p + n);
}

// Leaving an empty string out is what lets nodeName("", x) give a node that has the tensor field
// only.
void stringField(Bytes &b, uint32_t field, const std::string &s) {
    if (s.empty())
        return;
    bytesField(b, field, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// The length comes before the content, so a nested message must be complete before it is added to
// its parent.
void messageField(Bytes &b, uint32_t field, const Bytes &m) { bytesField(b, field, m.data(), m.size()); }

// The topology's field numbers and enum values used here.
constexpr uint32_t kGraphModelInfos = 1, kGraphInputs = 3, kGraphOutputs = 4, kGraphOriginalOutputs = 5,
                   kGraphOriginalInputs = 7;
// With wire type 2 field 9 gets the tag byte 9 * 8 + 2 = 0x4A and field 10 gets 0x52.
constexpr uint32_t kInfoModelType = 1, kInfoName = 2, kInfoPostProcess = 5, kInfoInputNodes = 9,
                   kInfoOutputNodes = 10;
constexpr uint32_t kNodeModel = 1, kNodeTensor = 2;
// Both are non-zero, or enumField would leave them out.
constexpr uint64_t kModelTypeNeu = 1, kPostProcessNone = 1;

// Used for the nodes of the graph and for the archive entry "m.neu"; the two have to agree.
const char *const kModel = "m";

Bytes nodeName(const std::string &model, const std::string &tensor) {
    Bytes n;
    stringField(n, kNodeModel, model);
    stringField(n, kNodeTensor, tensor);
    return n;
}

// "/opt/etc/npu/<kind>_<W>x<H>.bin"
std::string sizedPath(const char *kind, uint32_t width, uint32_t height) {
    return std::string("/opt/etc/npu/") + kind + "_" + std::to_string(width) + "x" + std::to_string(height) + ".bin";
}

bool rawBits(uint8_t bits) { return bits == 8 || bits == 10 || bits == 12 || bits == 14 || bits == 16; }

// Keeps the temporary names of threads in one process apart; the process id does so between
// processes.
std::atomic<unsigned> g_tempSerial{0};

// The file's bytes when it is a regular file of exactly `size` bytes.
bool sameContent(const std::string &path, const Bytes &bytes) {
    // Whatever keeps the file from being read counts as different content, so the caller then
    // simply writes it anew.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Comparing the size first spares reading a file that cannot match, and bounds the buffer by
    // the size of the new content.
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == bytes.size();
    Bytes have(same ? bytes.size() : 0);
    size_t got = 0;
    while (same && got < have.size()) {
        const ssize_t n = ::read(fd, have.data() + got, have.size() - got);
        // 0 means the file became shorter after fstat; it counts as different, like a read error.
        if (n <= 0)
            same = false;
        else
            got += static_cast<size_t>(n);
    }
    ::close(fd);
    return same && have == bytes;
}

// Makes every missing folder of `dir` (an absolute path).
int makeFolders(const std::string &dir) {
    // Starts at 1 to pass over the leading slash. For "/opt/etc" the folders made are "/opt" and
    // then "/opt/etc", the last one at the end of the string.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        // EEXIST is no failure: the folder may have been there before, or another writer may have
        // made it just now.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    struct stat st;
    // mkdir reports EEXIST for a plain file of that name too, so the last part is checked to be a
    // folder.
    if (::stat(dir.c_str(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

int writeAll(int fd, const Bytes &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write cut off by a signal before any byte went out is repeated; one that took only
        // part goes on from `done`.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

// Every tensor is named in three places: as a node of the model without a model name, as a node of
// the graph under "m", and as an original input or output of the graph.
Bytes topology(const std::vector<Tensor> &tensors) {
    // Fields go out in the order of their numbers, as protobuf writes them.
    Bytes info;
    enumField(info, kInfoModelType, kModelTypeNeu);
    stringField(info, kInfoName, kModel);
    enumField(info, kInfoPostProcess, kPostProcessNone);
    // Two passes over the list put all inputs before all outputs, whatever their order in it, and
    // keep the order within each side.
    for (int side = 0; side < 2; ++side)
        for (const Tensor &t : tensors)
            if (t.input == (side == 0))
                messageField(info, side == 0 ? kInfoInputNodes : kInfoOutputNodes, nodeName("", t.name));
    Bytes g;
    messageField(g, kGraphModelInfos, info);
    for (int side = 0; side < 2; ++side)
        for (const Tensor &t : tensors)
            if (t.input == (side == 0))
                messageField(g, side == 0 ? kGraphInputs : kGraphOutputs, nodeName(kModel, t.name));
    // The outputs come before the inputs here because their field number is the lower one, 5
    // against 7.
    for (const Tensor &t : tensors)
        if (!t.input)
            stringField(g, kGraphOriginalOutputs, t.name);
    for (const Tensor &t : tensors)
        if (t.input)
            stringField(g, kGraphOriginalInputs, t.name);
    return g;
}

// Two flatbuffers, one inside the other: the tensor descriptions are finished in a builder of
// their own, and those bytes become a plain byte field of the model.
Bytes compiledModel(const std::vector<Tensor> &tensors, uint8_t npuType) {
    iom::KZ590ATensorMetaT meta;
    for (const Tensor &t : tensors) {
        auto m = std::make_unique<iom::KZ590ALayerMetaT>();
        m->name = t.name;
        m->io_type = t.input ? iom::KZ590ALayerType_INPUT : iom::KZ590ALayerType_OUTPUT;
        m->data_format = static_cast<iom::KZ590ALayerDataFormat>(t.dataFormat);
        m->shape = t.shape;
        m->bit = t.bits;
        meta.layer_metas.push_back(std::move(m));
    }
    flatbuffers::FlatBufferBuilder mb;
    mb.Finish(iom::KZ590ATensorMeta::Pack(mb, &meta));
    dn::DotNeuT model;
    model.model_extra.assign(mb.GetBufferPointer(), mb.GetBufferPointer() + mb.GetSize());
    model.npu_codes = std::make_unique<dn::NpuCodesT>();
    model.npu_codes->code0 = npuType;
    flatbuffers::FlatBufferBuilder b;
    b.Finish(dn::DotNeu::Pack(b, &model));
    // Copied out because the memory of the builder ends with this function.
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

Bytes jointPackage(const std::vector<Tensor> &tensors, uint8_t npuType) {
    // Exceptions of the packing stop here and become the empty result the model builders test for.
    try {
        return jfix::package({jfix::Entry{"topo.bin", topology(tensors)},
                              jfix::Entry{std::string(kModel) + ".neu", compiledModel(tensors, npuType)}});
    } catch (const std::exception &) {
        return {};
    }
}

Bytes semanticPackage(const std::string &name, uint32_t modelType, const Bytes &joint) {
    kz_model::KZModelT m;
    m.name = name;
    m.model_type = static_cast<kz_model::KZModelType>(modelType);
    m.joint_model = joint;
    flatbuffers::FlatBufferBuilder b;
    b.Finish(kz_model::KZModel::Pack(b, &m));
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

Bytes rawNrModel(const std::string &name, int32_t width, int32_t height, uint8_t bits) {
    // A width of 1920 passes; 1924 leaves a rest of 4 and gives an empty result.
    if (width <= 0 || height <= 0 || width % 8 != 0 || !rawBits(bits))
        return {};
    const std::vector<int32_t> shape{1, height, width, 1};
    // The previous output and the output agree in shape, layout and bits, so one frame buffer size
    // fits both.
    const Bytes joint = jointPackage({{"img", true, shape, kBayer, bits},
                                      {"previous_output", true, shape, kBayer, 16},
                                      {"out", false, shape, kBayer, 16}});
    return joint.empty() ? Bytes() : semanticPackage(name, kModelTypeNr, joint);
}

Bytes pfrModel(const std::string &name, int32_t width, int32_t height) {
    const int32_t r = static_cast<int32_t>(kPfrMaskRatio);
    // A side of 3 would give a mask of 3 / 4 = 0 samples. Above that the division drops the rest:
    // a width of 1922 gives 480.
    if (width < r || height < r)
        return {};
    const Bytes joint = jointPackage({{"rgb", true, {1, height, width, 1}, kBayer, kPfrInputBits},
                                      {"depurple_mask", false, {1, height / r, width / r, 1}, kBayer, kPfrMaskBits}});
    return joint.empty() ? Bytes() : semanticPackage(name, kModelTypeDepurple, joint);
}

Bytes eisModel(const std::string &name, int32_t width, int32_t height) {
    if (width < 2 || height < 2)
        return {};
    const int32_t cell = static_cast<int32_t>(kEisCellPixels);
    // The halves round down while the grid below rounds up. For 1920 x 1080 the frames are 960 x
    // 540 and the grid has (1080 + 63) / 64 = 17 rows of (1920 + 63) / 64 = 30 cells.
    const std::vector<int32_t> half{1, height / 2, width / 2, 1};
    const Bytes joint =
        jointPackage({{"prev", true, half, kBayer, kEisInputBits},
                      {"cur", true, half, kBayer, kEisInputBits},
                      {"motion_grid", false, {1, (height + cell - 1) / cell, (width + cell - 1) / cell, kEisCellValues},
                       kPlain, kEisCellBits}});
    return joint.empty() ? Bytes() : semanticPackage(name, kModelTypeEis, joint);
}

// 1080 + 15 = 1095 with the low four bits cleared is 1088; a multiple of 16 stays as it is.
uint32_t pipeHeight(uint32_t deviceHeight) { return (deviceHeight + 15u) & ~15u; }

std::string nrModelPath(uint32_t width, uint32_t height, uint32_t bits) {
    return "/opt/etc/npu/nr_" + std::to_string(width) + "x" + std::to_string(height) + "_" + std::to_string(bits) +
           "bit.bin";
}

std::string pfrModelPath(uint32_t width, uint32_t height) { return sizedPath("pfr", width, height); }

std::string eisModelPath(uint32_t width, uint32_t height) { return sizedPath("eis", width, height); }

int write(const std::string &absPath, const Bytes &bytes) {
    char buf[PATH_MAX];
    const size_t slash = absPath.rfind('/');
    // The test for an empty path comes first because the next one reads its first character. A
    // path that ends in a slash names no file and is refused as well.
    if (absPath.empty() || absPath[0] != '/' || slash + 1 == absPath.size() ||
        !kz_path(absPath.c_str(), buf, sizeof buf)) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = buf;
    if (sameContent(path, bytes))
        return 0;
    const std::string dir = path.substr(0, path.rfind('/'));
    if (makeFolders(dir) != 0)
        return -1;
    // A name no other writer of this process or another one takes.
    const std::string tmp = dir + "/." + path.substr(dir.size() + 1) + "." + std::to_string(getpid()) + "." +
                            std::to_string(g_tempSerial.fetch_add(1)) + ".tmp";
    // O_EXCL makes the call fail rather than write into a file that already has this name. The
    // file lies in the target's folder because rename cannot cross file systems.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // The data is synced before the rename, so that the final name does not come to stand for
    // content that never reached the disk.
    if (writeAll(fd, bytes) != 0 || ::fsync(fd) != 0) {
        // Closing and unlinking may change errno, so the cause of the failure is kept over them.
        const int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    // close can still report a failed write, so the rename happens only after it succeeded; on
    // either failure the old file stays in place.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return -1;
    }
    return 0;
}

} // namespace kz_npu_models
