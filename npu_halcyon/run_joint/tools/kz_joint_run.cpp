// kz_joint_run PKG INPUT DIR: loads a joint package, runs it once on the
// bytes of INPUT (the graph's single input) and writes every output to
// DIR/<output name>.bin, printing one line per output.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kz_run_joint.h"
#include "kz_sys.h"

namespace {

bool readFile(const char *path, std::vector<char> *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PKG INPUT DIR\n", argv[0]);
        return 2;
    }
    std::vector<char> pkg, input;
    if (!readFile(argv[1], &pkg) || !readFile(argv[2], &input)) {
        std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    if (KZ_SYS_Init() != 0 || KZ_NPU_SDK_EX_Init() != 0) {
        std::fprintf(stderr, "NPU initialisation failed\n");
        return 1;
    }
    KZ_JOINT_IOMETA_T *metas = nullptr;
    KZ_JOINT_IO_BUFFER_T *bufs = nullptr;
    KZ_U32 count = 0;
    KZ_S32 rc = KZ_JOINT_ShortcutRun(pkg.data(), static_cast<KZ_U32>(pkg.size()), input.data(),
                                     static_cast<KZ_U32>(input.size()), &metas, &bufs, &count);
    int status = 0;
    if (rc != 0) {
        std::fprintf(stderr, "run failed: 0x%08x\n", static_cast<unsigned>(rc));
        status = 1;
    }
    for (KZ_U32 i = 0; rc == 0 && i < count; ++i) {
        std::string shape;
        for (unsigned d = 0; d < metas[i].nShapeSize; ++d)
            shape += (d ? "x" : "") + std::to_string(metas[i].pShape[d]);
        std::string name = metas[i].pName;
        for (char &c : name)
            if (c == '/')
                c = '_';
        std::string path = std::string(argv[3]) + "/" + name + ".bin";
        std::ofstream f(path, std::ios::binary);
        f.write(static_cast<const char *>(bufs[i].pVirAddr), bufs[i].nSize);
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            status = 1;
            continue;
        }
        std::printf("output %u %s shape %s type %d bytes %u -> %s\n", i, metas[i].pName, shape.c_str(),
                    static_cast<int>(metas[i].eDataType), bufs[i].nSize, path.c_str());
    }
    if (rc == 0)
        KZ_JOINT_DestroyShortcutRunOutput(metas, bufs, count);
    KZ_NPU_SDK_EX_Deinit();
    KZ_SYS_Deinit();
    return status;
}
