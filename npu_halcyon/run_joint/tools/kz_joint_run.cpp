// kz_joint_run PKG INPUT OUTDIR: loads a joint package, runs it once on the
// bytes of INPUT (the graph's single input) and writes output i to
// OUTDIR/out<i>_<name>.bin, printing one line per output: name, shape, data
// type, layout and size.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kz_run_joint.h"
#include "kz_sys.h"

namespace {

// An empty file succeeds and gives an empty vector, so a wrong input size is left for the shortcut
// run to refuse.
bool readFile(const char *path, std::vector<char> *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// The tensor name as a file name part: every byte other than a letter, a
// digit, '.', '-' or '_' becomes '_', so no name reaches outside OUTDIR.
std::string fileNamePart(const char *name) {
    // A null name becomes an empty part. Different names can end up equal, as "a b" and "a_b" do,
    // but the caller puts the output index in front, so the files stay apart.
    std::string s = name ? name : "";
    for (char &c : s) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        if (!keep)
            c = '_';
    }
    return s;
}

// A value without a name here is printed as "type" and its number, so an unfamiliar output is
// still written and listed.
std::string typeName(KZ_JOINT_DATA_TYPE_T t) {
    switch (t) {
    case KZ_JOINT_DT_UINT8: return "uint8";
    case KZ_JOINT_DT_UINT16: return "uint16";
    case KZ_JOINT_DT_FLOAT32: return "float32";
    case KZ_JOINT_DT_INT16: return "int16";
    case KZ_JOINT_DT_INT8: return "int8";
    case KZ_JOINT_DT_INT32: return "int32";
    case KZ_JOINT_DT_UINT32: return "uint32";
    case KZ_JOINT_DT_FLOAT64: return "float64";
    case KZ_JOINT_DT_INT64: return "int64";
    case KZ_JOINT_DT_UINT64: return "uint64";
    case KZ_JOINT_DT_UINT10_PACKED: return "uint10_packed";
    case KZ_JOINT_DT_UINT12_PACKED: return "uint12_packed";
    case KZ_JOINT_DT_UINT14_PACKED: return "uint14_packed";
    case KZ_JOINT_DT_UINT16_PACKED: return "uint16_packed";
    default: return "type" + std::to_string(static_cast<int>(t));
    }
}

std::string layoutName(KZ_JOINT_TENSOR_LAYOUT_T l) {
    switch (l) {
    case JOINT_TENSOR_LAYOUT_NHWC: return "NHWC";
    case JOINT_TENSOR_LAYOUT_NCHW: return "NCHW";
    case JOINT_TENSOR_LAYOUT_UNKNOWN: return "unknown";
    default: return "layout" + std::to_string(static_cast<int>(l));
    }
}

} // namespace

int main(int argc, char **argv) {
    // As the arguments are used by position, exactly three are required; anything else gives
    // status 2, while failures at work give 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PKG INPUT OUTDIR\n", argv[0]);
        return 2;
    }
    std::vector<char> pkg, input;
    if (!readFile(argv[1], &pkg)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (!readFile(argv[2], &input)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    // The system layer comes up before the joint runtime and goes down after it. If the runtime
    // does not start, only the system layer is taken down again.
    int32_t rc = KZ_SYS_Init();
    if (rc != 0) {
        std::fprintf(stderr, "KZ_SYS_Init failed 0x%08x\n", static_cast<unsigned>(rc));
        return 1;
    }
    KZ_NPU_SDK_EX_ATTR_T attr;
    // Clears the whole structure so that the fields not set below are zero and not stack garbage.
    std::memset(&attr, 0, sizeof attr);
    attr.eHardMode = KZ_NPU_VIRTUAL_DISABLE;
    rc = KZ_JOINT_Adv_Init(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "KZ_JOINT_Adv_Init failed 0x%08x\n", static_cast<unsigned>(rc));
        KZ_SYS_Deinit();
        return 1;
    }
    KZ_JOINT_IOMETA_T *metas = nullptr;
    KZ_JOINT_IO_BUFFER_T *bufs = nullptr;
    KZ_U32 count = 0;
    rc = KZ_JOINT_ShortcutRun(pkg.data(), static_cast<KZ_U32>(pkg.size()), input.data(),
                              static_cast<KZ_U32>(input.size()), &metas, &bufs, &count);
    // Kept apart from rc: rc tells whether there are outputs to read and release, while status
    // also turns to 1 when writing one of them fails.
    int status = 0;
    if (rc != 0) {
        std::fprintf(stderr, "KZ_JOINT_ShortcutRun failed 0x%08x\n", static_cast<unsigned>(rc));
        status = 1;
    }
    for (KZ_U32 i = 0; rc == 0 && i < count; ++i) {
        const KZ_JOINT_IOMETA_T &m = metas[i];
        std::string shape;
        // Joins the dimensions with "x" between them and none in front, so the sizes 1 and 6 give
        // "1x6".
        for (unsigned d = 0; d < m.nShapeSize; ++d)
            shape += (d ? "x" : "") + std::to_string(m.pShape[d]);
        // The folder must already exist, since opening the file does not create it.
        std::string path = std::string(argv[3]) + "/out" + std::to_string(i) + "_" + fileNamePart(m.pName) + ".bin";
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(static_cast<const char *>(bufs[i].pVirAddr), static_cast<std::streamsize>(bufs[i].nSize));
        f.close();
        // Tested after the close so that a failed flush counts. The remaining outputs are still
        // written, but this one gets no line on standard output.
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            status = 1;
            continue;
        }
        // Prints the tensor name unreduced, so it can differ from the name in the file's path.
        std::printf("%s %s %s %s %u\n", m.pName ? m.pName : "", shape.c_str(), typeName(m.eDataType).c_str(),
                    layoutName(m.eLayout).c_str(), static_cast<unsigned>(bufs[i].nSize));
    }
    if (rc == 0)
        KZ_JOINT_DestroyShortcutRunOutput(metas, bufs, count);
    KZ_JOINT_Adv_Deinit();
    KZ_SYS_Deinit();
    return status;
}
