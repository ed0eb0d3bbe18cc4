/*
 * Gives algorithm tests their models, frames and buffer checks. A Model can be used in two ways:
 * FakeHandle lays it out directly as a handle record over a fake joint handle, while package
 * serializes it as a first-version kit package through the akfix writers. Frames supplies
 * allocated, patterned memory to bind to tensors. FakeHandle and Frames own the memory behind the
 * pointers they hand out, so they must outlive the calls that use them.
 */
#include "algo_test_util.h"

#include <cstring>
#include <map>

namespace at {

uint32_t rtvSize(int32_t rtv) {
    switch (rtv) {
    case KZ_JOINT_RTV_AFFINE: return 96;
    case KZ_JOINT_RTV_WB_SRC_RATIO: return 80;
    case KZ_JOINT_RTV_WARP: return 36;
    case KZ_JOINT_RTV_YDRC_CONTEXT: return 88;
    case KZ_JOINT_RTV_YDRC_OFFSET: return 8;
    case KZ_JOINT_RTV_YDRC_DITHER: return 144;
    case KZ_JOINT_RTV_YDRC_LUT: return 1028;
    case KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF:
    case KZ_JOINT_RTV_HAAR_BLEND_COEFF: return 16;
    case KZ_JOINT_RTV_HAAR_STRENGTH_LUT:
    case KZ_JOINT_RTV_HAAR_BLEND_WEIGHT:
    case KZ_JOINT_RTV_HAAR_SHRINKAGE_WEIGHT: return 256;
    case KZ_JOINT_RTV_HAAR_OFFSET: return 4;
    default: return 0;
    }
}

namespace {

// The topology's name and data type of a kind.
std::pair<const char *, const char *> topoKind(int32_t rtv) {
    // The sizes in rtvSize are whole elements of these types: AFFINE is 96 / 8 = 12 doubles,
    // YDRC_LUT 1028 / 4 = 257 words. Empty strings make jointPackage take the tensor for an
    // ordinary one.
    switch (rtv) {
    case KZ_JOINT_RTV_AFFINE: return {"AFFINE", "FLOAT64"};
    case KZ_JOINT_RTV_WB_SRC_RATIO: return {"WB_SRC_RATIO", "FLOAT64"};
    case KZ_JOINT_RTV_WARP: return {"WARP", "FLOAT32"};
    case KZ_JOINT_RTV_YDRC_CONTEXT: return {"YDRC_CONTEXT", "FLOAT64"};
    case KZ_JOINT_RTV_YDRC_OFFSET: return {"YDRC_OFFSET", "INT32"};
    case KZ_JOINT_RTV_YDRC_DITHER: return {"YDRC_DITHER", "FLOAT64"};
    case KZ_JOINT_RTV_YDRC_LUT: return {"YDRC_LUT", "UINT32"};
    case KZ_JOINT_RTV_HAAR_SHRINKAGE_COEFF: return {"HAAR_SHRINKAGE_COEFF", "UINT16"};
    case KZ_JOINT_RTV_HAAR_BLEND_COEFF: return {"HAAR_BLEND_COEFF", "UINT16"};
    case KZ_JOINT_RTV_HAAR_STRENGTH_LUT: return {"HAAR_STRENGTH_LUT", "UINT16"};
    case KZ_JOINT_RTV_HAAR_BLEND_WEIGHT: return {"HAAR_BLEND_WEIGHT", "UINT8"};
    case KZ_JOINT_RTV_HAAR_SHRINKAGE_WEIGHT: return {"HAAR_SHRINKAGE_WEIGHT", "UINT8"};
    case KZ_JOINT_RTV_HAAR_OFFSET: return {"HAAR_OFFSET", "UINT32"};
    case KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS: return {"HSK_OCM_WAIT_ITP_EUS", "FLOAT32"};
    default: return {"", ""};
    }
}

// The cache key of package. A weight block or a level's data counts by its length and first byte
// alone (a 4-byte block starting with 7 adds "w4:7"), so models meant to differ must differ in
// something the key holds.
std::string key(const Model &m) {
    std::string k = std::to_string(m.type) + "|";
    for (int side = 0; side < 2; ++side)
        for (const T &t : side ? m.outputs : m.inputs) {
            k += t.name + "/" + std::to_string(t.size) + "/" + std::to_string(t.rtv) + "/";
            for (int32_t d : t.shape)
                k += std::to_string(d) + "x";
            k += side ? "o;" : "i;";
        }
    for (const Bytes &w : m.weights)
        k += "w" + std::to_string(w.size()) + ":" + std::to_string(w.empty() ? 0 : w[0]);
    for (int d = 0; d < 2; ++d)
        for (const akfix::Level &l : d ? m.levels.l3d : m.levels.l2d)
            k += "l" + std::to_string(d) + ":" + std::to_string(l.level) + ":" + std::to_string(l.data.size()) + ":" +
                 std::to_string(l.data.empty() ? 0 : l.data[0]);
    return k;
}

} // namespace

// Both vectors get their full size before fill runs and data() is taken, because later growth
// would leave info pointing at freed memory. rec points to info and kit_ inside this object, so it
// holds only while the object stays in place.
FakeHandle::FakeHandle(const Model &m) {
    std::memset(&info, 0, sizeof info);
    std::memset(&kit_, 0, sizeof kit_);
    ins_.resize(m.inputs.size());
    outs_.resize(m.outputs.size());
    for (size_t i = 0; i < m.inputs.size(); ++i)
        fill(m.inputs[i], true, ins_[i]);
    for (size_t i = 0; i < m.outputs.size(); ++i)
        fill(m.outputs[i], false, outs_[i]);
    info.pInputs = ins_.data();
    info.nInputSize = static_cast<KZ_U32>(ins_.size());
    info.pOutputs = outs_.data();
    info.nOutputSize = static_cast<KZ_U32>(outs_.size());
    info.nMaxBatchSize = 1;
    rec.kind = kz_ai_kit::KIND_SEMANTIC;
    rec.joint = spy::kFakeJoint;
    rec.io_info = &info;
    rec.model_type = m.type;
    rec.io_info_kit = &kit_;
}

void FakeHandle::fill(const T &t, bool input, KZ_JOINT_IOMETA_T &m) {
    std::memset(&m, 0, sizeof m);
    // Allocated on its own because a short string may keep its characters inside the object, and a
    // growing vector of plain strings would move them away from pName.
    names_.push_back(std::make_unique<std::string>(t.name));
    m.pName = const_cast<char *>(names_.back()->c_str());
    std::vector<int32_t> shape = t.shape;
    uint32_t size = t.size;
    if (t.rtv > 0) {
        // A kind's fixed size overrides t.size unless the test sets ownSize: AFFINE with size 50
        // becomes 96 bytes, or stays 50 with ownSize.
        if (!t.ownSize && t.rtv != KZ_JOINT_RTV_HSK_OCM_WAIT_ITP_EUS)
            size = rtvSize(t.rtv);
        shape = {1, static_cast<int32_t>(size)};
    } else if (shape.empty()) {
        shape = {1, static_cast<int32_t>(size)};
    }
    shapes_.push_back(std::make_unique<std::vector<int32_t>>(shape));
    m.pShape = shapes_.back()->data();
    m.nShapeSize = static_cast<KZ_U8>(shape.size());
    m.nSize = size;
    m.eMemoryType = t.rtv > 0 ? KZ_JOINT_MT_VIRTUAL : KZ_JOINT_MT_PHYSICAL;
    // Above 0 is a runtime variable, 0 an ordinary tensor with extra meta, and below 0 leaves
    // pExtraMeta null, the case superpoint refuses for an input.
    if (t.rtv >= 0) {
        extras_.push_back(std::make_unique<KZ_JOINT_EXTRA_META_T>());
        std::memset(extras_.back().get(), 0, sizeof(KZ_JOINT_EXTRA_META_T));
        extras_.back()->eRtvType = static_cast<KZ_JOINT_RTV_TYPE_T>(t.rtv);
        m.pExtraMeta = extras_.back().get();
    }
    (void)input;
}

Bytes package(const Model &m) {
    // Kept for the whole process, so models with the same key are packed once; callers get copies
    // and may change them.
    static std::map<std::string, Bytes> cache;
    std::string k = key(m);
    auto it = cache.find(k);
    if (it != cache.end())
        return it->second;
    akfix::JointModel j;
    j.weights = m.weights;
    for (int side = 0; side < 2; ++side)
        for (const T &t : side ? m.outputs : m.inputs) {
            akfix::Tensor x;
            x.name = t.name;
            x.input = side == 0;
            if (t.rtv > 0) {
                auto k2 = topoKind(t.rtv);
                x.rtv = k2.first;
                x.dataType = k2.second;
                x.size = static_cast<int>(t.size);
            } else {
                x.shape = t.shape.empty() ? std::vector<int32_t>{1, static_cast<int32_t>(t.size)} : t.shape;
            }
            j.tensors.push_back(x);
        }
    akfix::V1Package p;
    p.name = "algo";
    p.modelType = m.type;
    p.joint = akfix::jointPackage(j);
    p.levels = m.levels;
    Bytes b = akfix::v1(p);
    cache[k] = b;
    return b;
}

Frames::Frames(const std::vector<uint32_t> &sizes, uint32_t seed) {
    for (size_t k = 0; k < sizes.size(); ++k) {
        KZ_AI_KIT_Frame fr;
        std::memset(&fr, 0, sizeof fr);
        fr.id = 100 + static_cast<uint32_t>(k);
        uint64_t phy = 0;
        void *vir = nullptr;
        // A size of 0 still asks for 1 byte, so an empty frame has an address while nSize stays 0.
        // A failed allocation does not stop the constructor, hence the null check below.
        EXPECT_EQ(KZ_SYS_MemAlloc(&phy, &vir, sizes[k] ? sizes[k] : 1, 0, "test"), 0);
        // Frames of one set start from different seeds: with seed 5, frame 2 has id 102 and
        // pattern seed 27.
        Bytes p = jt::pattern(sizes[k], seed + 11 * static_cast<uint32_t>(k));
        if (vir && !p.empty())
            std::memcpy(vir, p.data(), p.size());
        fr.pVir = vir;
        fr.pPhy = phy;
        fr.nSize = sizes[k];
        f.push_back(fr);
    }
}

Frames::~Frames() {
    for (const KZ_AI_KIT_Frame &fr : f)
        if (fr.pVir)
            KZ_SYS_MemFree(fr.pPhy, fr.pVir);
}

Bytes Frames::bytes(size_t k) const {
    const uint8_t *p = static_cast<const uint8_t *>(f[k].pVir);
    return Bytes(p, p + f[k].nSize);
}

KZ_JOINT_IO_BUFFER_T Frames::buffer(size_t k) const {
    KZ_JOINT_IO_BUFFER_T b;
    std::memset(&b, 0, sizeof b);
    b.phyAddr = static_cast<KZ_U32>(f[k].pPhy);
    b.pVirAddr = f[k].pVir;
    b.nSize = f[k].nSize;
    return b;
}

// Tells whether two buffers name the same memory, not the same content: the bytes are not read.
bool sameBuffer(const KZ_JOINT_IO_BUFFER_T &a, const KZ_JOINT_IO_BUFFER_T &b) {
    return a.phyAddr == b.phyAddr && a.pVirAddr == b.pVirAddr && a.nSize == b.nSize;
}

std::string describe(const KZ_JOINT_IO_BUFFER_T &b) {
    char s[96];
    snprintf(s, sizeof s, "{0x%x, %p, %u}", static_cast<unsigned>(b.phyAddr), b.pVirAddr,
             static_cast<unsigned>(b.nSize));
    return s;
}

// The form the assignYdrc functions give for a null record: no addresses, but the tensor's size.
KZ_JOINT_IO_BUFFER_T nullBuffer(uint32_t size) {
    KZ_JOINT_IO_BUFFER_T b;
    std::memset(&b, 0, sizeof b);
    b.nSize = size;
    return b;
}

// Makes text match literally in a regular expression: "a (b)" becomes "a \(b\)". A hyphen needs no
// escape, as the brackets that would give it a meaning are escaped.
std::string quote(const std::string &text) {
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string r;
    for (char c : text) {
        if (special.find(c) != std::string::npos)
            r += '\\';
        r += c;
    }
    return r;
}

bool hasError(const std::string &out, const std::string &func, const std::string &message) {
    return kt::matches(out, kt::errorLinePattern(func, quote(message)));
}

} // namespace at
