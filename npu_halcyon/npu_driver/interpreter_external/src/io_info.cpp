// Tensor descriptions from the IO meta's layers, and IO buffers in
// contiguous memory.
#include <cstdlib>
#include <cstring>

#include "kz_sys.h"
#include "npu_sdk_internal.h"

namespace kz_npu {

// Allocates with new[] to match the delete[] in freeMetaContents. The + 1 carries the terminator
// along, and a null string stays null.
char *dupString(const char *s) {
    if (!s)
        return nullptr;
    size_t n = strlen(s) + 1;
    char *d = new char[n];
    memcpy(d, s, n);
    return d;
}

// Frees what the meta points to, not the meta itself, which may be an array element. Clearing the
// pointers makes a second call harmless.
void freeMetaContents(KZ_NPU_SDK_EX_TENSOR_META_T *meta) {
    delete[] meta->pName;
    delete[] meta->pShape;
    meta->pName = nullptr;
    meta->pShape = nullptr;
    meta->nShapeNDim = 0;
}

// A deep copy: the plain assignment first puts the source's pointers into dst, and the next lines
// replace them so the two never share memory. Whatever dst pointed to before is overwritten
// without being freed, so it must not own a name or shape.
void copyMeta(KZ_NPU_SDK_EX_TENSOR_META_T *dst, const KZ_NPU_SDK_EX_TENSOR_META_T &src) {
    *dst = src;
    dst->pName = dupString(src.pName);
    // At least one element is allocated, so a tensor without dimensions still has a non-null
    // pShape.
    dst->pShape = new int32_t[src.nShapeNDim ? src.nShapeNDim : 1];
    if (src.nShapeNDim)
        memcpy(dst->pShape, src.pShape, src.nShapeNDim * sizeof(int32_t));
}

void IoInfoDeleter::operator()(KZ_NPU_SDK_EX_IO_INFO_T *info) const {
    if (!info)
        return;
    // Also runs on infos that were only partly built. The arrays start zeroed, so metas not
    // reached yet hold null pointers, which delete[] accepts.
    for (uint32_t i = 0; info->pInputs && i < info->nInputSize; ++i)
        freeMetaContents(&info->pInputs[i]);
    for (uint32_t i = 0; info->pOutputs && i < info->nOutputSize; ++i)
        freeMetaContents(&info->pOutputs[i]);
    delete[] info->pInputs;
    delete[] info->pOutputs;
    delete info;
}

void AdvIoInfoDeleter::operator()(KZ_NPU_SDK_EX_ADV_IO_INFO_T *info) const {
    if (!info)
        return;
    // Unlike in the plain info, the metas here are separate allocations, so both the contents and
    // the meta are released. Entries that were not reached before a failed build have a null
    // pTensorMeta.
    auto drop = [](KZ_NPU_SDK_EX_ADV_TENSOR_INFO_T *list, uint32_t n) {
        for (uint32_t i = 0; list && i < n; ++i) {
            if (list[i].pTensorMeta) {
                freeMetaContents(list[i].pTensorMeta);
                delete list[i].pTensorMeta;
            }
        }
        delete[] list;
    };
    drop(info->pInputs, info->nInputSize);
    drop(info->pOutputs, info->nOutputSize);
    delete info;
}

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;

// The product of a tensor's dimensions; false (after the message) for a
// negative dimension or a product beyond what any size could hold.
bool elementCount(const std::vector<int32_t> &shape, const char *name, uint64_t *count) {
    // An empty shape gives 1, and a dimension of 0 makes the product 0.
    uint64_t p = 1;
    for (int32_t d : shape) {
        if (d < 0) {
            NPU_LOGE("invalid dimension %d in tensor %s\n", d, name);
            return false;
        }
        // Dividing the limit keeps the product itself from overflowing. For {65536, 65536, 16} p
        // is 4294967296 before the last step, while the limit 34359738360 / 16 is 2147483647, so
        // the shape is refused. The limit equals 32 bits of bytes at one bit per element; the
        // exact byte size is checked by fits32 afterwards.
        if (d != 0 && p > (kMax32 * 8) / static_cast<uint64_t>(d)) {
            NPU_LOGE("size of tensor %s exceeds 32 bits\n", name);
            return false;
        }
        p *= static_cast<uint64_t>(d);
    }
    *count = p;
    return true;
}

bool fits32(uint64_t bytes, const char *name) {
    if (bytes > kMax32) {
        NPU_LOGE("size of tensor %s exceeds 32 bits\n", name);
        return false;
    }
    return true;
}

// Bytes of a tensor in NPU memory.
bool innerSize(int format, const std::vector<int32_t> &shape, uint32_t innerBit, const char *name,
               uint32_t *size) {
    uint64_t p = 0;
    if (!elementCount(shape, name, &p))
        return false;
    bool four = shape.size() == 4;
    auto unfit = [&]() {
        NPU_LOGE("tensor %s of %zu dimensions, %ubit does not fit format %d\n", name, shape.size(),
                 innerBit, format);
        return false;
    };
    uint64_t bytes = 0;
    switch (format) {
    case iom::KZ590ALayerDataFormat_TENSOR:
        // Elements are packed without padding: [1,224,224,3] at 8 bits takes 150528 bytes.
        bytes = innerBit * p / 8;
        break;
    case iom::KZ590ALayerDataFormat_BAYER_1:
    case iom::KZ590ALayerDataFormat_BAYER_2:
    case iom::KZ590ALayerDataFormat_BAYER_3:
    case iom::KZ590ALayerDataFormat_BAYER_4: {
        if (!four || shape[3] != 1)
            return unfit();
        uint64_t n = static_cast<uint64_t>(shape[0]), h = static_cast<uint64_t>(shape[1]);
        int64_t w = shape[2];
        // k is how many pixels go into one group of 16 bytes: 12 pixels of 10 bits fill 120 of the
        // 128 bits, 9 of 14 bits fill 126. The value 0 marks 16-bit data, which takes two bytes
        // per pixel without row padding.
        int64_t k;
        switch (innerBit) {
        case 8: k = 16; break;
        case 10: k = 12; break;
        case 12: k = 10; break;
        case 14: k = 9; break;
        case 16: k = 0; break;
        default:
            NPU_LOGE("unsupport %ubit bayer data\n", innerBit);
            return false;
        }
        if (k == 0)
            bytes = n * h * static_cast<uint64_t>(w) * 2;
        else
            bytes = n * h * static_cast<uint64_t>((w - 1) / k + 1) * 16;
        break;
    }
    case iom::KZ590ALayerDataFormat_THREE_CHANNEL:
        if (!four || shape[3] != 3)
            return unfit();
        bytes = innerBit * p / 8;
        break;
    case iom::KZ590ALayerDataFormat_PLANAR_X3:
        if (!four || shape[3] != 1 || innerBit != 8)
            return unfit();
        // The shape describes a single plane, so three of them are counted: [1,1080,1920,1] gives
        // 6220800 bytes.
        bytes = p * 3;
        break;
    case iom::KZ590ALayerDataFormat_SEMI_PLANAR_420_A:
    case iom::KZ590ALayerDataFormat_SEMI_PLANAR_420_B:
        if (!four || shape[3] != 1 || innerBit != 8)
            return unfit();
        // One full plane plus half as much again: [1,1080,1920,1] gives 3110400 bytes.
        bytes = p * 3 / 2;
        break;
    default:
        NPU_LOGE("unknown format %d\n", format);
        return false;
    }
    if (!fits32(bytes, name))
        return false;
    *size = static_cast<uint32_t>(bytes);
    return true;
}

// How the layers split into inputs and outputs (unknown directions logged
// and skipped).
bool countLayers(const LayerVector *layers, uint32_t *inputs, uint32_t *outputs) {
    *inputs = *outputs = 0;
    // Missing layers count as none and fail below, so callers may dereference layers once this has
    // returned true. The builders size their arrays by these counts and must use the same two type
    // tests when filling them.
    if (layers) {
        for (const iom::KZ590ALayerMeta *l : *layers) {
            int t = l->io_type();
            if (t == iom::KZ590ALayerType_INPUT)
                ++*inputs;
            else if (t == iom::KZ590ALayerType_OUTPUT)
                ++*outputs;
            else
                NPU_LOGW("unknown io type %d, ignore\n", t);
        }
    }
    if (*inputs == 0 || *outputs == 0) {
        NPU_LOGE("model has %u inputs and %u outputs, at least one of each needed\n", *inputs,
                 *outputs);
        return false;
    }
    return true;
}

// One tensor meta from a layer, as the model declares it.
bool fillMeta(const iom::KZ590ALayerMeta &l, KZ_NPU_SDK_EX_TENSOR_META_T *m) {
    const flatbuffers::String *name = l.name();
    if (!name || name->size() == 0) {
        NPU_LOGE("tensor without a name\n");
        return false;
    }
    std::vector<int32_t> shape;
    if (l.shape())
        shape.assign(l.shape()->begin(), l.shape()->end());
    // The size is worked out before anything is allocated, so a refused layer leaves the meta
    // empty. The name is checked even earlier because the messages print it.
    uint32_t bit = l.bit();
    uint32_t size = 0;
    if (!innerSize(l.data_format(), shape, bit, name->c_str(), &size))
        return false;
    m->pName = dupString(name->c_str());
    m->pShape = new int32_t[shape.empty() ? 1 : shape.size()];
    if (!shape.empty())
        memcpy(m->pShape, shape.data(), shape.size() * sizeof(int32_t));
    m->nShapeNDim = static_cast<uint8_t>(shape.size());
    // Outer and inner values start out equal; npuLayout may later change the bit width and shape
    // in advanced metas, but not the sizes.
    m->nBit = m->nInnerBit = bit;
    m->nSize = m->nInnerSize = size;
    m->eMemoryType = KZ_NPU_MT_PHYSICAL;
    const iom::PreallocOCM *ocm = l.prealloc_ocm();
    m->nOcmBeginAddr = ocm ? ocm->start_addr() : 0;
    m->nOcmEndAddr = ocm ? ocm->end_addr() : 0;
    return true;
}

// Picks the data type code from the bit width and direction. 4 bits are accepted for inputs only,
// and 16 bits are the one width whose code differs between input and output.
bool dataType(uint32_t bit, bool input, uint32_t *code) {
    switch (bit) {
    case 4:
        if (!input)
            break;
        *code = KZ_NPU_SDK_EX_DT_8BIT;
        return true;
    case 8: *code = KZ_NPU_SDK_EX_DT_8BIT; return true;
    case 10:
    case 12:
    case 14: *code = KZ_NPU_SDK_EX_DT_16BIT; return true;
    case 16: *code = input ? KZ_NPU_SDK_EX_DT_16BIT : KZ_NPU_SDK_EX_DT_U16; return true;
    case 32: *code = KZ_NPU_SDK_EX_DT_32BIT; return true;
    default: break;
    }
    if (input)
        NPU_LOGE("unsupport input bit %u\n", bit);
    else
        NPU_LOGE("unsupport output bit %u\n", bit);
    return false;
}

// Takes 64 bits so that a dimension grown by rounding or by a factor of 3 can be tested before it
// is narrowed.
bool setDim(int32_t *dim, int64_t value, const char *name) {
    if (value > INT32_MAX) {
        NPU_LOGE("size of tensor %s exceeds 32 bits\n", name);
        return false;
    }
    *dim = static_cast<int32_t>(value);
    return true;
}

// Rewrites an advanced meta to the layout the NPU reads or writes.
bool npuLayout(int format, KZ_NPU_SDK_EX_TENSOR_META_T *m) {
    uint64_t p = 1;
    for (uint32_t i = 0; i < m->nShapeNDim; ++i)
        p *= static_cast<uint64_t>(m->pShape[i]);
    // If the tightly packed size already equals the NPU size there is no padding or extra plane to
    // express, and the shape stays as declared.
    if (static_cast<uint64_t>(m->nInnerSize) == m->nBit * p / 8)
        return true;
    switch (format) {
    case iom::KZ590ALayerDataFormat_BAYER_1:
    case iom::KZ590ALayerDataFormat_BAYER_2:
    case iom::KZ590ALayerDataFormat_BAYER_3:
    case iom::KZ590ALayerDataFormat_BAYER_4: {
        if (m->nShapeNDim != 4 || m->pShape[3] != 1)
            return false;
        int64_t w = m->pShape[2];
        switch (m->nBit) {
        // 8-bit rows are padded to a multiple of 16 pixels: a width of 100 becomes 16 * (99 / 16 +
        // 1) = 112.
        case 8: return setDim(&m->pShape[2], 16 * ((w - 1) / 16 + 1), m->pName);
        // Each 16-byte group is presented as 8 pixels of 16 bits. A width of 1920 at 10 bits
        // becomes 8 * 160 = 1280, and 1280 * 2 bytes is the same 2560 that innerSize computed. The
        // divisors 12, 10 and 9 must therefore stay equal to k there.
        case 10: w = 8 * ((w - 1) / 12 + 1); break;
        case 12: w = 8 * ((w - 1) / 10 + 1); break;
        case 14: w = 8 * ((w - 1) / 9 + 1); break;
        case 16: return true;
        default:
            NPU_LOGE("unsupport bayer bit %d\n", static_cast<int>(m->nBit));
            return false;
        }
        if (!setDim(&m->pShape[2], w, m->pName))
            return false;
        m->nBit = m->nInnerBit = 16;
        return true;
    }
    case iom::KZ590ALayerDataFormat_PLANAR_X3:
        // The three planes are shown as one image of triple height, so 1080 rows become 3240.
        return setDim(&m->pShape[1], 3 * static_cast<int64_t>(m->pShape[1]), m->pName);
    case iom::KZ590ALayerDataFormat_SEMI_PLANAR_420_A:
    case iom::KZ590ALayerDataFormat_SEMI_PLANAR_420_B:
        // The extra half plane is added to the height: 1080 rows become 1620, which at 1920 bytes
        // per row matches the 3110400 bytes of innerSize.
        return setDim(&m->pShape[1], 3 * static_cast<int64_t>(m->pShape[1]) / 2, m->pName);
    default:
        return true;
    }
}

} // namespace

bool buildIoInfo(const LayerVector *layers, IoInfoPtr *plain) {
    uint32_t nin = 0, nout = 0;
    if (!countLayers(layers, &nin, &nout))
        return false;
    // Held by the smart pointer from the start, so the early returns below release what was
    // already filled. The caller's pointer is replaced only after success.
    IoInfoPtr info(new KZ_NPU_SDK_EX_IO_INFO_T{});
    info->pInputs = new KZ_NPU_SDK_EX_TENSOR_META_T[nin]();
    info->nInputSize = nin;
    info->pOutputs = new KZ_NPU_SDK_EX_TENSOR_META_T[nout]();
    info->nOutputSize = nout;
    uint32_t i = 0, o = 0;
    // Inputs and outputs keep the relative order of their layers; layers of another type leave m
    // null and are skipped.
    for (const iom::KZ590ALayerMeta *l : *layers) {
        KZ_NPU_SDK_EX_TENSOR_META_T *m = nullptr;
        if (l->io_type() == iom::KZ590ALayerType_INPUT)
            m = &info->pInputs[i++];
        else if (l->io_type() == iom::KZ590ALayerType_OUTPUT)
            m = &info->pOutputs[o++];
        if (m && !fillMeta(*l, m))
            return false;
    }
    *plain = std::move(info);
    return true;
}

bool buildAdvIoInfo(const LayerVector *layers, uint32_t wbtNum, bool needRtv, AdvIoInfoPtr *adv) {
    uint32_t nin = 0, nout = 0;
    if (!countLayers(layers, &nin, &nout))
        return false;
    AdvIoInfoPtr info(new KZ_NPU_SDK_EX_ADV_IO_INFO_T{});
    info->nWbtNum = wbtNum;
    info->bNeedRuntimeVar = needRtv ? 1 : 0;
    info->pInputs = new KZ_NPU_SDK_EX_ADV_TENSOR_INFO_T[nin]();
    info->nInputSize = nin;
    info->pOutputs = new KZ_NPU_SDK_EX_ADV_TENSOR_INFO_T[nout]();
    info->nOutputSize = nout;
    uint32_t i = 0, o = 0;
    for (const iom::KZ590ALayerMeta *l : *layers) {
        bool input = l->io_type() == iom::KZ590ALayerType_INPUT;
        KZ_NPU_SDK_EX_ADV_TENSOR_INFO_T *t = nullptr;
        if (input)
            t = &info->pInputs[i++];
        else if (l->io_type() == iom::KZ590ALayerType_OUTPUT)
            t = &info->pOutputs[o++];
        if (!t)
            continue;
        t->pTensorMeta = new KZ_NPU_SDK_EX_TENSOR_META_T{};
        if (!fillMeta(*l, t->pTensorMeta))
            return false;
        t->pTensorMeta->nOcmBeginAddr = t->pTensorMeta->nOcmEndAddr = 0;
        // Has to run before npuLayout, which can turn 10, 12 or 14 bits into 16. An output of 10
        // bits gets the 16BIT code here, but would get U16 if the rewritten width were looked up.
        if (!dataType(t->pTensorMeta->nBit, input, &t->eDataType))
            return false;
        if (!npuLayout(l->data_format(), t->pTensorMeta))
            return false;
    }
    *adv = std::move(info);
    return true;
}

} // namespace kz_npu

using namespace kz_npu;

extern "C" {

int32_t KZ_NPU_SDK_EX_Alloc_buffer(const KZ_NPU_SDK_EX_TENSOR_META_T *meta, KZ_NPU_SDK_EX_BUF_T *buf,
                                   KZ_NPU_SDK_EX_ALLOC_BUFFER_STRATEGY_T strategy) {
    if (!meta || !buf)
        return kInvalidArg;
    uint32_t how = enumWord(strategy);
    if (how > 1) {
        NPU_LOGE("strategy %d not supported\n", static_cast<int>(how));
        return kInvalidArg;
    }
    uint32_t type = enumWord(meta->eMemoryType);
    if (type != KZ_NPU_MT_PHYSICAL && type != KZ_NPU_MT_VIRTUAL)
        return kInvalidArg;
    uint64_t phy = 0;
    void *vir = nullptr;
    // Both strategies allocate nInnerSize bytes aligned to 128; they differ only in the cached
    // mapping.
    int32_t rc = how == KZ_NPU_AB_STRATEGY_CACHED
                     ? KZ_SYS_MemAllocCached(&phy, &vir, meta->nInnerSize, 128, "npu_io_buf")
                     : KZ_SYS_MemAlloc(&phy, &vir, meta->nInnerSize, 128, "npu_io_buf");
    if (rc != 0)
        return rc;
    if (phy > 0xFFFFFFFFull) { // the record holds 32-bit physical addresses
        KZ_SYS_MemFree(phy, vir);
        return kInvalidArg;
    }
    KZ_NPU_SDK_EX_BUF_T b{};
    b.innerPhyAddr = static_cast<uint32_t>(phy);
    b.pInnerVirAddr = vir;
    b.nInnerSize = meta->nInnerSize;
    // For physical memory the outer and inner fields describe the same block. For virtual memory
    // the caller gets a separate heap block of nSize bytes next to the contiguous one.
    if (type == KZ_NPU_MT_PHYSICAL) {
        b.phyAddr = b.innerPhyAddr;
        b.pVirAddr = b.pInnerVirAddr;
        b.nSize = b.nInnerSize;
    } else {
        // A phyAddr of 0 is the mark by which KZ_NPU_SDK_EX_Free_buffer knows that pVirAddr came
        // from malloc.
        b.phyAddr = 0;
        b.nSize = meta->nSize;
        // malloc may return null for size 0, which would be mistaken for a lack of memory, hence
        // at least one byte.
        b.pVirAddr = malloc(meta->nSize ? meta->nSize : 1);
        if (!b.pVirAddr) {
            KZ_SYS_MemFree(phy, vir);
            return static_cast<int32_t>(KZ_ERR_SYS_NOMEM);
        }
    }
    *buf = b;
    return 0;
}

int32_t KZ_NPU_SDK_EX_Free_buffer(KZ_NPU_SDK_EX_BUF_T *buf) {
    if (!buf)
        return kInvalidArg;
    if (buf->pInnerVirAddr)
        KZ_SYS_MemFree(static_cast<uint64_t>(buf->innerPhyAddr), buf->pInnerVirAddr);
    // With a nonzero phyAddr, pVirAddr is the inner block released just above and must not be
    // freed again. The record is cleared afterwards, so a repeated call finds only null pointers
    // and does nothing.
    if (buf->phyAddr == 0)
        free(buf->pVirAddr);
    *buf = KZ_NPU_SDK_EX_BUF_T{};
    return 0;
}

// Only records the given addresses; nothing is allocated or checked. If such a record is passed to
// KZ_NPU_SDK_EX_Free_buffer, a phyAddr of 0 sends pVirAddr to free(), so in that case it must be
// null or come from malloc.
int32_t KZ_NPU_SDK_EX_ADV_Make_io_buffer(uint32_t phyAddr, void *pVirAddr, uint32_t nSize,
                                         uint32_t innerPhyAddr, void *pInnerVirAddr,
                                         uint32_t nInnerSize, KZ_NPU_SDK_EX_BUF_T *buf) {
    if (!buf)
        return kInvalidArg;
    buf->phyAddr = phyAddr;
    buf->pVirAddr = pVirAddr;
    buf->nSize = nSize;
    buf->innerPhyAddr = innerPhyAddr;
    buf->pInnerVirAddr = pInnerVirAddr;
    buf->nInnerSize = nInnerSize;
    return 0;
}

} // extern "C"
