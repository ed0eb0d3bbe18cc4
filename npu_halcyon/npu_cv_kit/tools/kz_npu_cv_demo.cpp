// Runs a vision operator of libkz_npu_cv_kit on raw files through the
// simulated NPU:
//   kz_npu_cv_demo [OPTIONS] csc SRC_FMT DST_FMT W H IN OUT
//   kz_npu_cv_demo [OPTIONS] crop-resize FMT W H IN OUT DW DH [x y w h]... [--align H V]
// OPTIONS: --hard N (the NPU's hard mode, default 0), --type T (model type
// 0, 5 or 6, default 0), --model FILE (the command model of the last task),
// --mcode FILE (its machine code). Prints one line per NPU task.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kz_interpreter_host.h"
#include "kz_npu_cv.h"
#include "kz_npu_cv_host.h"
#include "kz_npu_cv_utils.h"
#include "kz_sys.h"

namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormatLite;

// The returned 2 becomes the exit status, so a wrong command line can be told from a run that
// failed, which exits with 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: kz_npu_cv_demo [--hard N] [--type T] [--model FILE] [--mcode FILE]\n"
                 "         csc SRC_FMT DST_FMT W H IN OUT\n"
                 "       kz_npu_cv_demo [...] crop-resize FMT W H IN OUT DW DH [x y w h]... [--align H V]\n");
    return 2;
}

// Commands per unit of a serialised command model, read from the wire:
// model field 1 (the list), its field 1 (each command), whose field 2 is
// the unit.
bool countCommands(const void *model, uint32_t len, int perUnit[5])
{
    // The wire format is walked directly, one loop per nesting level. ReadTag gives 0 at the end
    // of the input or of the current limit, and that ends each loop.
    CodedInputStream in(static_cast<const uint8_t *>(model), static_cast<int>(len));
    uint32_t tag;
    while ((tag = in.ReadTag()) != 0) {
        if (WireFormatLite::GetTagFieldNumber(tag) != 1 ||
            WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            if (!WireFormatLite::SkipField(&in, tag))
                return false;
            continue;
        }
        uint32_t listLen;
        if (!in.ReadVarint32(&listLen))
            return false;
        // The limit makes the end of this list look like the end of input to the inner loop.
        // PopLimit then restores the outer bound, so the pushes and pops have to stay paired.
        auto list = in.PushLimit(static_cast<int>(listLen));
        while ((tag = in.ReadTag()) != 0) {
            if (WireFormatLite::GetTagFieldNumber(tag) != 1) {
                if (!WireFormatLite::SkipField(&in, tag))
                    return false;
                continue;
            }
            uint32_t cmdLen;
            if (!in.ReadVarint32(&cmdLen))
                return false;
            auto cmd = in.PushLimit(static_cast<int>(cmdLen));
            // A command that carries no unit field keeps 0 and is counted for unit 0. For example,
            // the bytes 0x10 0x02 are tag (2 << 3) | 0, a varint in field 2, and set eu to 2.
            uint32_t eu = 0;
            while ((tag = in.ReadTag()) != 0) {
                if (WireFormatLite::GetTagFieldNumber(tag) == 2 &&
                    WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_VARINT) {
                    if (!in.ReadVarint32(&eu))
                        return false;
                } else if (!WireFormatLite::SkipField(&in, tag)) {
                    return false;
                }
            }
            in.PopLimit(cmd);
            // perUnit has five elements, so a command of a higher unit is parsed but not counted.
            if (eu < 5)
                ++perUnit[eu];
        }
        in.PopLimit(list);
    }
    return true;
}

// A failed open leaves the stream in its error state and the write then does nothing, so the one
// test at the end reports it too.
bool writeFile(const std::string &path, const void *data, size_t len)
{
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char *>(data), static_cast<std::streamsize>(len));
    return static_cast<bool>(f);
}

// Owns one block of system memory and the image description that points into it. The destructor
// frees the block, so a Buffer must not be copied once alloc has succeeded, or both copies would
// free the same memory.
struct Buffer {
    KZ_NPU_CV_Image img{};
    void *vir = nullptr;
    uint64_t phy = 0;
    uint32_t size = 0;
    // nStrideW stays 0, so the size is computed with the width as stride. A 640 x 480 image at one
    // and a half bytes per pixel gets 460800 bytes.
    bool alloc(KZ_NPU_CV_FrameDataType fmt, uint32_t w, uint32_t h)
    {
        img.eDtype = fmt;
        img.nWidth = w;
        img.nHeight = h;
        const int n = get_image_data_size(&img);
        // The size is tested as a signed number before the cast, which stops both the -1 of an
        // unsupported image and an empty image.
        if (n <= 0 || KZ_SYS_MemAlloc(&phy, &vir, static_cast<uint32_t>(n), 128, "kz_npu_cv_demo") != 0)
            return false;
        size = static_cast<uint32_t>(n);
        // Bytes of a destination that the operator doesn't write then reach the output file as 0,
        // not as leftovers of earlier memory use.
        std::memset(vir, 0, size);
        img.pVir = static_cast<uint8_t *>(vir);
        img.pPhy = phy;
        img.nSize = size;
        return true;
    }
    // Needs a successful alloc, since size says how much to read. A longer file is accepted and
    // its rest ignored. A file that can't be opened is reported as 0 bytes.
    bool load(const std::string &path)
    {
        std::ifstream f(path, std::ios::binary);
        f.read(static_cast<char *>(vir), size);
        if (f.gcount() != static_cast<std::streamsize>(size)) {
            std::fprintf(stderr, "%s: %ld bytes, %u expected\n", path.c_str(), static_cast<long>(f.gcount()), size);
            return false;
        }
        return true;
    }
    ~Buffer()
    {
        if (vir)
            KZ_SYS_MemFree(phy, vir);
    }
};

// An unknown name gives 0, which main tests before it allocates anything.
KZ_NPU_CV_FrameDataType format(const char *name)
{
    return get_color_space(name);
}

} // namespace

int main(int argc, char **argv)
{
    int hard = 0, type = 0;
    std::string modelOut, mcodeOut;
    std::vector<std::string> args;
    int alignH = 0, alignV = 0;
    // Options may stand anywhere between the operands. One whose value is missing falls through to
    // args, where it upsets the operand count and normally leads to the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hard" && i + 1 < argc)
            hard = std::atoi(argv[++i]);
        else if (a == "--type" && i + 1 < argc)
            type = std::atoi(argv[++i]);
        else if (a == "--model" && i + 1 < argc)
            modelOut = argv[++i];
        else if (a == "--mcode" && i + 1 < argc)
            mcodeOut = argv[++i];
        else if (a == "--align" && i + 2 < argc) {
            alignH = std::atoi(argv[++i]);
            alignV = std::atoi(argv[++i]);
        } else
            args.push_back(a);
    }
    if (args.empty())
        return usage();
    // Has to come before the first Buffer::alloc, which takes its memory from this system library.
    if (KZ_SYS_Init() != 0) {
        std::fprintf(stderr, "KZ_SYS_Init failed\n");
        return 1;
    }
    KZ_NPU_CV_SetHardMode(hard);
    const auto modelType = static_cast<KZ_NPU_SDK_EX_MODEL_TYPE_T>(type);
    // The count taken here marks where this run's tasks begin, so tasks recorded earlier are left
    // out of the report.
    const uint32_t before = KZ_NPU_HOST_CvTaskCount();
    int rc = 0;
    std::string outPath;
    Buffer src, dst;
    std::vector<Buffer> dsts;
    if (args[0] == "csc" && args.size() == 7) {
        const KZ_NPU_CV_FrameDataType sf = format(args[1].c_str()), df = format(args[2].c_str());
        const uint32_t w = static_cast<uint32_t>(std::atoi(args[3].c_str()));
        const uint32_t h = static_cast<uint32_t>(std::atoi(args[4].c_str()));
        // The order matters: the formats are checked before memory is taken for them, and src must
        // be allocated before load can read into it.
        if (!sf || !df || !src.alloc(sf, w, h) || !dst.alloc(df, w, h) || !src.load(args[5]))
            return 1;
        rc = KZ_NPU_CV_CSC(modelType, &src.img, &dst.img);
        if (rc == 0 && !writeFile(args[6], dst.vir, dst.size))
            return 1;
    } else if (args[0] == "crop-resize" && args.size() >= 8 && (args.size() - 8) % 4 == 0) {
        // Eight operands are fixed and each box adds four, so 16 operands mean two boxes.
        const KZ_NPU_CV_FrameDataType f = format(args[1].c_str());
        const uint32_t w = static_cast<uint32_t>(std::atoi(args[2].c_str()));
        const uint32_t h = static_cast<uint32_t>(std::atoi(args[3].c_str()));
        const uint32_t dw = static_cast<uint32_t>(std::atoi(args[6].c_str()));
        const uint32_t dh = static_cast<uint32_t>(std::atoi(args[7].c_str()));
        if (!f || !src.alloc(f, w, h) || !src.load(args[4]))
            return 1;
        std::vector<KZ_NPU_CV_Box> boxes;
        for (size_t i = 8; i + 3 < args.size(); i += 4)
            boxes.push_back({std::strtof(args[i].c_str(), nullptr), std::strtof(args[i + 1].c_str(), nullptr),
                             std::strtof(args[i + 2].c_str(), nullptr), std::strtof(args[i + 3].c_str(), nullptr)});
        // Without a box there is still one destination, and its box pointer is null.
        const size_t n = boxes.empty() ? 1 : boxes.size();
        // The vector gets its final size while its elements are still empty. Growing it later
        // would copy buffers that own memory and leave the image pointers in dp dangling.
        dsts.resize(n);
        std::vector<KZ_NPU_CV_Image *> dp;
        std::vector<KZ_NPU_CV_Box *> bp;
        for (size_t i = 0; i < n; ++i) {
            if (!dsts[i].alloc(f, dw, dh))
                return 1;
            dp.push_back(&dsts[i].img);
            bp.push_back(boxes.empty() ? nullptr : &boxes[i]);
        }
        KZ_NPU_CV_Color color = {{0, 128, 0}};
        KZ_NPU_CV_ImageResizeAlignParam ah, av;
        // The bytes are copied instead of converted, so a number that matches no named alignment
        // still reaches the operator as typed.
        std::memcpy(&ah, &alignH, sizeof ah);
        std::memcpy(&av, &alignV, sizeof av);
        rc = KZ_NPU_CV_CropResizeImage(modelType, &src.img, static_cast<uint32_t>(n), dp.data(), bp.data(), ah, av,
                                       color);
        if (rc == 0) {
            // The destinations one after the other.
            std::ofstream out(args[5], std::ios::binary);
            for (const Buffer &d : dsts)
                out.write(static_cast<const char *>(d.vir), d.size);
            if (!out)
                return 1;
        }
    } else {
        return usage();
    }
    // The tasks are listed even when the operator returned an error.
    const uint32_t after = KZ_NPU_HOST_CvTaskCount();
    for (uint32_t i = before; i < after; ++i) {
        KZ_NPU_HOST_CV_TASK_T t{};
        if (KZ_NPU_HOST_GetCvTask(i, &t) != 0)
            continue;
        int perUnit[5] = {};
        if (t.pModel)
            countCommands(t.pModel, t.nModelLen, perUnit);
        // Tasks are numbered from 0 within this run: with before 3 and after 5, the records 3 and
        // 4 print as task 0 and task 1.
        std::printf("task %u:", i - before);
        uint32_t codeBytes = 0;
        for (uint32_t e = 0; e < t.nEntries; ++e) {
            std::printf(" unit %u (%d commands, %u code bytes)", t.pEntries[e].eu_idx, perUnit[t.pEntries[e].eu_idx % 5],
                        t.pEntries[e].mcode_size);
            codeBytes += t.pEntries[e].mcode_size;
        }
        std::printf("; %u code bytes; result %#x\n", codeBytes, static_cast<unsigned>(t.nResult));
        // Just the last record is written out, here record 4, so an operator that runs several
        // tasks leaves the model and code of its final one.
        if (i + 1 == after) {
            if (!modelOut.empty() && t.pModel && !writeFile(modelOut, t.pModel, t.nModelLen))
                return 1;
            if (!mcodeOut.empty() && t.pCode && !writeFile(mcodeOut, t.pCode, t.nCodeLen))
                return 1;
        }
    }
    std::printf("result %#x\n", static_cast<unsigned>(rc));
    KZ_NPU_CV_SetHardMode(-1);
    KZ_SYS_Deinit();
    return rc == 0 ? 0 : 1;
}
