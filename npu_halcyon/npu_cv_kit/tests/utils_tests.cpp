// The exported utilities: matrices and images in contiguous memory and
// their files, comparisons and statistics against plain loops, printing,
// names, text, the file helpers and the work cycles.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "cv_test_util.h"
#include "file_utils.h"
#include "kz_interpreter_host.h"
#include "kz_npu_cv_utils.h"

using namespace cvtest;

namespace {

// Fixture that gives a test its own temporary folder. file() turns a bare name into a path in that
// folder and write() puts raw bytes there. The folder is made after the base SetUp and removed
// before the base TearDown, so the base fixture is up for as long as the folder exists.
class UtilsTest : public CvTest {
protected:
    void SetUp() override
    {
        CvTest::SetUp();
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/kzcvXXXXXX";
        // A fatal failure here leaves dir empty; googletest then skips the test body but still
        // runs TearDown.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // The single quotes keep the path one shell word. rm removes a symbolic link without
        // following it, which matters because FileHelpers leaves a link pointing back at this
        // folder.
        kztest::run("rm -rf '" + dir + "'");
        CvTest::TearDown();
    }
    std::string file(const std::string &name) const { return dir + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const
    {
        // The stream is a temporary, so it is closed and flushed at the end of this statement and
        // the next call can read the complete file.
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string dir;
};

std::string bytes_of(const KZ_NPU_CV_Matrix2D &m, size_t n)
{
    // The length is passed explicitly, so zero bytes inside the data are kept. The caller must not
    // ask for more than the matrix holds.
    return std::string(static_cast<const char *>(m.pVir), n);
}

// Use it with supported types alone: get_data_bit_width gives -1 for an unknown one, and the cast
// would turn that into a huge size.
size_t element_bytes(KZ_NPU_CV_DataType t) { return size_t(get_data_bit_width(t)) / 8; }

TEST_F(UtilsTest, MatricesDumpedAndLoadedBack)
{
    // The fixed seed makes rand() give the same sequence in each run, so a failure that depends on
    // it can be repeated.
    srand(5);
    for (auto type : {KZ_NPU_CV_DT_UINT8, KZ_NPU_CV_DT_INT8, KZ_NPU_CV_DT_UINT16, KZ_NPU_CV_DT_INT16,
                      KZ_NPU_CV_DT_FLOAT32}) {
        SCOPED_TRACE(get_data_type_name(type));
        KZ_NPU_CV_Matrix2D m = create_random_matrix(5, 7, type, -2.0f, 3.0f);
        ASSERT_NE(m.pVir, nullptr);
        EXPECT_NE(m.pPhy, 0u);
        EXPECT_EQ(m.pPhy % 128, 0u);
        EXPECT_EQ(m.nRows, 5u);
        EXPECT_EQ(m.nColumns, 7u);
        EXPECT_EQ(m.eDataType, type);
        // 5 x 7 = 35 elements; that is 35 bytes for UINT8, 70 for INT16 and 140 for FLOAT32.
        const size_t n = 35 * element_bytes(type);
        // The type test sits in the loop condition, so the bounds -2 and 3 are checked for floats
        // and the loop does not run for the integer types.
        for (size_t i = 0; type == KZ_NPU_CV_DT_FLOAT32 && i < 35; ++i) {
            const float v = static_cast<float *>(m.pVir)[i];
            EXPECT_TRUE(v >= -2.0f && v <= 3.0f) << v;
        }
        // The capture starts right before the dump and is read right after it, so the expected
        // text must be all that the dump prints, misspelling included.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(dump_matrix_to_file(file("a.bin"), m));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "dumpped matrix as '" + file("a.bin") + "'\n");
        EXPECT_EQ(kztest::readFile(file("a.bin")), bytes_of(m, n));

        // The range 0 to 1 differs from the -2 to 3 used for m, so equality with m shows that the
        // values came from the file and not from a generator.
        KZ_NPU_CV_Matrix2D back = create_matrix_universal(file("a.bin"), 5, 7, type, 0.0f, 1.0f);
        ASSERT_NE(back.pVir, nullptr);
        EXPECT_TRUE(matrix_cmp(m, back));
        // matrix_cmp lets floats differ slightly, so the matrix is dumped again and the two files
        // are compared byte for byte.
        ASSERT_TRUE(dump_matrix_to_file(file("b.bin"), back));
        // Starts at a failing value, so a run that never sets it cannot pass as success.
        int status = -1;
        kztest::run("cmp '" + file("a.bin") + "' '" + file("b.bin") + "'", &status);
        EXPECT_EQ(status, 0);
        // The release also clears the structure: pointer, row count and type go back to zero. That
        // is what makes the second release below a harmless call that still returns true.
        EXPECT_TRUE(release_matrix_memory(back));
        EXPECT_EQ(back.pVir, nullptr);
        EXPECT_EQ(back.nRows, 0u);
        EXPECT_EQ(int(back.eDataType), 0);
        EXPECT_TRUE(release_matrix_memory(back)); // nothing left to free
        release_matrix_memory(m);
    }
    // A file shorter than the matrix fills its start.
    write("short.bin", std::string("\x01\x02\x03", 3));
    // Three bytes go into a matrix of four. The load is accepted, and the fourth element is left
    // out of the comparison below because the file does not define it.
    KZ_NPU_CV_Matrix2D s = create_matrix_from_file(file("short.bin"), 2, 2, KZ_NPU_CV_DT_UINT8);
    ASSERT_NE(s.pVir, nullptr);
    EXPECT_EQ(bytes_of(s, 3), std::string("\x01\x02\x03", 3));
    release_matrix_memory(s);
    // A random matrix of a type without a generator is refused.
    testing::internal::CaptureStdout();
    // The refusal comes back as a matrix with a null pVir, so there is nothing to release
    // afterwards.
    KZ_NPU_CV_Matrix2D none = create_random_matrix(2, 2, KZ_NPU_CV_DT_INT32, 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unsupported data type 6\n");
    EXPECT_EQ(none.pVir, nullptr);
}

TEST_F(UtilsTest, ImagesInContiguousMemory)
{
    // Twelve bytes make a 4 x 2 NV12 picture: 8 of luma and 4 of interleaved chroma. None of them
    // is zero, so building the string from a literal keeps them all.
    const std::string bytes = "\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0";
    write("img.yuv", bytes);
    void *vir = nullptr;
    uint64_t phy = 0;
    uint32_t size = 0;
    testing::internal::CaptureStdout();
    // This load_file is the exported one that fills a memory block and reports both its addresses;
    // npu_cv::load_file, used further down, returns a string.
    ASSERT_TRUE(load_file(file("img.yuv"), &vir, &phy, &size));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "load input image file :" + file("img.yuv") + "\n");
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(std::string(static_cast<char *>(vir), size), bytes);

    // The structure is made with new and handed over with its block: after the release call the
    // test neither deletes nor touches it.
    auto *img = new KZ_NPU_CV_Image{};
    img->pVir = static_cast<uint8_t *>(vir);
    img->pPhy = phy;
    img->nSize = size;
    img->nWidth = 4;
    img->nHeight = 2;
    img->eDtype = KZ_NPU_CV_FDT_NV12;
    // 4 x 2 x 3 / 2 = 12, the size of the file.
    EXPECT_EQ(get_image_data_size(img), 12);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dump_image_to_file(file("out.yuv"), img));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dumpped image as '" + file("out.yuv") + "'\n");
    int status = -1;
    kztest::run("cmp '" + file("img.yuv") + "' '" + file("out.yuv") + "'", &status);
    EXPECT_EQ(status, 0);
    release_image_buffer(img);
    // The block that load_file took is gone once the image has been released.
    EXPECT_EQ(heldBlocks(), 0u);

    // No path: the given number of bytes, nothing read.
    size = 4096;
    testing::internal::CaptureStdout();
    // With an empty path, size is an input: it must hold the wanted byte count before the call,
    // and it comes back unchanged.
    ASSERT_TRUE(load_file("", &vir, &phy, &size));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no input image file!\n");
    EXPECT_EQ(size, 4096u);
    img = new KZ_NPU_CV_Image{};
    img->pVir = static_cast<uint8_t *>(vir);
    img->pPhy = phy;
    // The other release function takes over the same kind of image. Both accept a null pointer, as
    // the next two calls check.
    release_image_memory(img);
    release_image_memory(nullptr);
    release_image_buffer(nullptr);
}

// Memory the system library never gave (pPhy 0) is not handed to it.
TEST_F(UtilsTest, ReleasingAnImageWithoutPhysicalAddressFreesNothing)
{
    // The block belongs to the test. Its real physical address stays in phy and is never copied
    // into the images, whose pPhy remains 0.
    uint64_t phy = 0;
    void *vir = nullptr;
    ASSERT_EQ(KZ_SYS_MemAlloc(&phy, &vir, 256, 128, "test"), 0);
    // The two functions share one signature, so the same steps run for both. The block must
    // survive each of them, hence one held block after either call.
    for (auto release : {release_image_memory, release_image_buffer}) {
        auto *img = new KZ_NPU_CV_Image{};
        img->pVir = static_cast<uint8_t *>(vir);
        release(img);
        EXPECT_EQ(heldBlocks(), 1u);
    }
    // Freed here with the true address pair; a result of 0 also shows that neither release had
    // already given the block back.
    EXPECT_EQ(KZ_SYS_MemFree(phy, vir), 0);
}

TEST_F(UtilsTest, LoaderFailures)
{
    write("empty.bin", "");
    // A folder can exist under the given name and still not be loadable as a file, which is a
    // different failure from a missing name.
    ASSERT_EQ(mkdir(file("sub").c_str(), 0755), 0);
    for (const std::string name : {"missing.bin", "empty.bin", "sub"}) {
        SCOPED_TRACE(name);
        void *vir = nullptr;
        uint64_t phy = 0;
        // 77 is a marker: finding it again after the failed load shows that the size was not
        // written.
        uint32_t size = 77;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(load_file(file(name), &vir, &phy, &size));
        const std::string out = testing::internal::GetCapturedStdout();
        // rfind with position 0 is a prefix test. The announcement must come first, while the text
        // that may follow it is left open.
        EXPECT_EQ(out.rfind("load input image file :" + file(name) + "\n", 0), 0u) << out;
        EXPECT_EQ(vir, nullptr);
        EXPECT_EQ(size, 77u);
        EXPECT_EQ(heldBlocks(), 0u);

        kztest::LogCapture log;
        // An empty file splits the two families: the exported loader above refuses it, while the
        // npu_cv helpers take it as valid content of length 0. The rest of the loop expects
        // failures, so this case leaves early.
        if (name == "empty.bin") {
            EXPECT_TRUE(npu_cv::load_binary_file(file(name)).empty());
            EXPECT_EQ(npu_cv::load_file(file(name), false), "");
            EXPECT_EQ(npu_cv::get_file_size(file(name)), 0);
            continue;
        }
        KZ_NPU_CV_Matrix2D m = create_matrix_from_file(file(name), 2, 2, KZ_NPU_CV_DT_UINT8);
        EXPECT_EQ(m.pVir, nullptr);
        EXPECT_TRUE(matchesLine(onlyLine(log), "create_matrix_from_file",
                                "parameter error in \\[npu_cv_kit/utils/npu_cv_utils\\.cpp:[0-9]+ "
                                "create_matrix_from_file\\]\n\n"))
            << onlyLine(log);
        // onlyLine looks at a log with a single line, so the earlier message is cleared before the
        // next call.
        log.clear();
        EXPECT_TRUE(throwsInternal([&] { npu_cv::load_binary_file(file(name)); }));
        EXPECT_TRUE(matchesThrow(onlyLine(log), "load_binary_file", "utils/file_utils.cpp",
                                 lit("cannot load file \"" + file(name) + "\"")))
            << onlyLine(log);
        log.clear();
        EXPECT_TRUE(throwsInternal([&] { npu_cv::load_file(file(name), true); }));
        EXPECT_TRUE(matchesThrow(onlyLine(log), "load_file", "utils/file_utils.cpp",
                                 lit("cannot load file \"" + file(name) + "\"")));
    }
    // A missing file gives -1, which keeps it apart from the 0 of an empty one.
    EXPECT_EQ(npu_cv::get_file_size(file("missing.bin")), -1);
    // The null arguments and a file that cannot be made.
    EXPECT_FALSE(load_file("x", nullptr, nullptr, nullptr));
    EXPECT_FALSE(dump_image_to_file(file("x"), nullptr));
    // The target is a folder, so opening it for writing fails. This function reports that by
    // returning false, whereas dump_binary_file below throws for the same path.
    EXPECT_FALSE(dump_mem_to_file(file("sub"), "ab", 2));
    kztest::LogCapture log;
    EXPECT_TRUE(throwsInternal([&] { npu_cv::dump_binary_file(file("sub"), std::vector<uint8_t>{1, 2}); }));
    EXPECT_TRUE(matchesThrow(onlyLine(log), "dump_binary_file", "utils/file_utils.cpp",
                             lit("cannot open file \"" + file("sub") + "\" for writing")));
}

TEST_F(UtilsTest, FileHelpers)
{
    // The zero in the middle shows that the length comes from the vector and not from a
    // terminator.
    npu_cv::dump_binary_file(file("f.bin"), std::vector<uint8_t>{1, 2, 3, 0, 5});
    EXPECT_EQ(npu_cv::load_binary_file(file("f.bin")), (std::vector<uint8_t>{1, 2, 3, 0, 5}));
    npu_cv::dump_binary_file(file("f.bin"), "xy", 2); // truncates
    EXPECT_EQ(npu_cv::load_file(file("f.bin"), false), "xy");
    EXPECT_EQ(npu_cv::get_file_size(file("f.bin")), 2);
    EXPECT_EQ(npu_cv::get_file_size(file("none")), -1);
    // The link points at the test folder itself, so a check that followed it would see a folder.
    // is_dir must say no, while file_exists accepts the link.
    ASSERT_EQ(symlink(dir.c_str(), file("link").c_str()), 0);
    EXPECT_TRUE(npu_cv::is_dir(dir));
    EXPECT_FALSE(npu_cv::is_dir(file("link"))); // the link itself
    EXPECT_FALSE(npu_cv::is_dir(file("f.bin")));
    EXPECT_FALSE(npu_cv::is_dir(""));
    EXPECT_TRUE(npu_cv::file_exists(file("f.bin")));
    EXPECT_TRUE(npu_cv::file_exists(file("link")));
    EXPECT_FALSE(npu_cv::file_exists(file("none")));

    // The rows run in order on one folder. The second repeats the first, so folders that already
    // exist must be accepted, and the last two need the f.bin written above to stand where a
    // folder is wanted.
    const struct {
        std::string path;
        bool ok;
        const char *made; // a folder that exists afterwards, or null
        const char *line; // the log line's text after the prefix, or null
    } kCases[] = {
        {file("a/b/c"), true, "a/b/c", nullptr},
        {file("a/b/c"), true, "a/b/c", nullptr},
        {file("a//d/"), true, "a/d", nullptr},
        {"", true, nullptr, nullptr},
        {file("f.bin/x"), false, nullptr, "path \\[/" "{DIR}/f\\.bin\\] not a dir: Not a directory\n"},
        {file("f.bin/x/y"), false, nullptr, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.path);
        kztest::LogCapture log;
        EXPECT_EQ(npu_cv::mkdir_p(c.path), c.ok);
        if (c.made) {
            EXPECT_TRUE(npu_cv::is_dir(file(c.made)));
        }
        if (c.line) {
            std::string text = c.line;
            // The folder name is known only at run time, so it replaces the placeholder here.
            // lit() escapes it because the text is used as a pattern.
            text.replace(text.find("{DIR}"), 5, lit(dir));
            EXPECT_TRUE(matchesLine(onlyLine(log), "mkdir_p", text)) << onlyLine(log);
        }
        // One line for a failure and none for a success; this also covers the failing row that
        // gives no text.
        EXPECT_EQ(log.lines().size(), c.ok ? 0u : 1u);
    }
    // A relative path is made under the working folder.
    char cwd[4096];
    // The working folder belongs to the whole process, so it is saved here and put back below. The
    // check between the two changes is an EXPECT, which lets the test carry on to the restoring
    // chdir even if mkdir_p fails.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_TRUE(npu_cv::mkdir_p("r/s"));
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(npu_cv::is_dir(file("r/s")));
}

TEST_F(UtilsTest, ComparisonsAndTheirTolerance)
{
    // Multiples of 0.25 are exact in a float, so the two matrices start bit for bit equal.
    KZ_NPU_CV_Matrix2D a = create_matrix_by_size(2, 3, KZ_NPU_CV_DT_FLOAT32);
    KZ_NPU_CV_Matrix2D b = create_matrix_by_size(2, 3, KZ_NPU_CV_DT_FLOAT32);
    for (int i = 0; i < 6; ++i)
        static_cast<float *>(a.pVir)[i] = static_cast<float *>(b.pVir)[i] = 0.25f * i;
    EXPECT_TRUE(matrix_cmp(a, b));
    // Element 4 is 1.0. A difference of 0.0009 still counts as equal; the next step raises it to
    // 0.002, which does not. The tolerance therefore lies between these two values.
    static_cast<float *>(b.pVir)[4] += 0.0009f;
    EXPECT_TRUE(matrix_cmp(a, b));
    static_cast<float *>(b.pVir)[4] += 0.0011f;
    EXPECT_FALSE(matrix_cmp(a, b));
    // 3 x 2 holds the same 24 bytes as 2 x 3, so the shape is all that differs.
    KZ_NPU_CV_Matrix2D c = create_matrix_by_size(3, 2, KZ_NPU_CV_DT_FLOAT32);
    memcpy(c.pVir, a.pVir, 24);
    EXPECT_FALSE(matrix_cmp(a, c)); // shape
    KZ_NPU_CV_Matrix2D d = create_matrix_by_size(2, 3, KZ_NPU_CV_DT_INT16);
    KZ_NPU_CV_Matrix2D e = create_matrix_by_size(2, 3, KZ_NPU_CV_DT_INT16);
    memset(d.pVir, 7, 12);
    memset(e.pVir, 7, 12);
    EXPECT_FALSE(matrix_cmp(a, d)); // type
    EXPECT_TRUE(matrix_cmp(d, e));
    // Byte 11 is the last of the 6 x 2 bytes, so the comparison has to reach the end of the data.
    // Integers get no tolerance here.
    static_cast<uint8_t *>(e.pVir)[11] = 8;
    EXPECT_FALSE(matrix_cmp(d, e));
    // The list holds pointers because the release clears the structure it is given; a list of
    // matrices would hold copies.
    for (auto *m : {&a, &b, &c, &d, &e})
        release_matrix_memory(*m);

    // Packs a number into the raw value bytes in the layout of its type. memcpy avoids alignment
    // and aliasing trouble. INT32 falls into the default branch and gets float bytes, which does
    // no harm because its comparison is expected to give 0 whatever the values.
    auto var = [](KZ_NPU_CV_DataType t, double v) {
        variable_t x{};
        x.type = t;
        switch (t) {
        case KZ_NPU_CV_DT_UINT8: x.value[0] = static_cast<uint8_t>(v); break;
        // A negative double must not be cast straight to an unsigned type, so it passes through
        // int8_t: -100 is stored as 156.
        case KZ_NPU_CV_DT_INT8: x.value[0] = static_cast<uint8_t>(static_cast<int8_t>(v)); break;
        case KZ_NPU_CV_DT_UINT16: { const uint16_t u = static_cast<uint16_t>(v); memcpy(x.value, &u, 2); } break;
        case KZ_NPU_CV_DT_INT16: { const int16_t s = static_cast<int16_t>(v); memcpy(x.value, &s, 2); } break;
        default: { const float f = static_cast<float>(v); memcpy(x.value, &f, 4); } break;
        }
        return x;
    };
    // The values expose a wrong signedness: 200 read as INT8 would be -56 and sort below 100, and
    // -100 read as UINT8 would be 156 and sort above it. Floats have a tolerance too: 1.000005
    // equals 1.0, while 1.0001 is greater.
    const struct {
        KZ_NPU_CV_DataType t;
        double a, b;
        int want;
    } kCmp[] = {{KZ_NPU_CV_DT_UINT8, 200, 100, 1},  {KZ_NPU_CV_DT_INT8, -100, 100, -1},
                {KZ_NPU_CV_DT_UINT16, 60000, 60000, 0}, {KZ_NPU_CV_DT_INT16, -30000, 30000, -1},
                {KZ_NPU_CV_DT_FLOAT32, 1.0, 1.000005, 0}, {KZ_NPU_CV_DT_FLOAT32, 1.0, 1.0001, -1},
                {KZ_NPU_CV_DT_INT32, 5, 3, 0}};
    for (const auto &c : kCmp)
        EXPECT_EQ(variable_cmp(var(c.t, c.a), var(c.t, c.b)), c.want) << c.t << " " << c.a << " " << c.b;
    // Operands of different types give 2, a value apart from the -1, 0 and 1 of a real comparison.
    EXPECT_EQ(variable_cmp(var(KZ_NPU_CV_DT_UINT8, 1), var(KZ_NPU_CV_DT_INT8, 1)), 2);
    // 1.5, 2.25 and 3.75 are exact in binary, so the sum can be compared without a tolerance.
    const variable_t sum = variable_sum(var(KZ_NPU_CV_DT_FLOAT32, 1.5), var(KZ_NPU_CV_DT_FLOAT32, 2.25));
    float s;
    memcpy(&s, sum.value, 4);
    EXPECT_EQ(s, 3.75f);
    EXPECT_EQ(sum.type, KZ_NPU_CV_DT_FLOAT32);
    // A sum of a type that is not handled is marked by type 0 in the result.
    EXPECT_EQ(int(variable_sum(var(KZ_NPU_CV_DT_INT16, 1), var(KZ_NPU_CV_DT_INT16, 2)).type), 0);
}

template <typename T> T at(const KZ_NPU_CV_Matrix2D &m, size_t i)
{
    // The index counts elements, not bytes. Copying the bytes out avoids reading the buffer
    // through a pointer of the wrong type.
    T v;
    memcpy(&v, static_cast<const uint8_t *>(m.pVir) + i * sizeof(T), sizeof(T));
    return v;
}

// Row statistics and the transpose against plain loops, per type.
template <typename T> void check_stats_and_transpose(KZ_NPU_CV_DataType type)
{
    // Rows and columns differ, so an exchange of the two shows up both in the statistics and in
    // the transpose.
    const uint32_t rows = 6, cols = 9;
    KZ_NPU_CV_Matrix2D src = create_random_matrix(rows, cols, type, -4.0f, 4.0f);
    // Repeated values, so that the first occurrence must win.
    memcpy(static_cast<uint8_t *>(src.pVir) + 5 * sizeof(T), static_cast<uint8_t *>(src.pVir) + 2 * sizeof(T),
           sizeof(T));
    // val has the source type and takes the values; idx is UINT16 and takes the positions of the
    // arg methods.
    KZ_NPU_CV_Matrix2D val = create_matrix_by_size(rows, 1, type);
    KZ_NPU_CV_Matrix2D idx = create_matrix_by_size(rows, 1, KZ_NPU_CV_DT_UINT16);
    for (const char *method : {"max", "min", "argmax", "argmin", "sum"}) {
        // The first letter tells the methods apart: a for argmax and argmin, s for sum.
        const bool arg = method[0] == 'a', sum = method[0] == 's';
        // A sum is accepted for FLOAT32 alone; the integer types must be refused.
        if (sum && type != KZ_NPU_CV_DT_FLOAT32) {
            EXPECT_FALSE(matrx_stats(src, val, method));
            continue;
        }
        ASSERT_TRUE(matrx_stats(src, arg ? idx : val, method)) << method;
        for (uint32_t r = 0; r < rows; ++r) {
            size_t best = 0;
            // Float addition depends on its order and the result is compared exactly, so the total
            // is built in type T from the first column to the last.
            T total = 0;
            for (size_t c = 0; c < cols; ++c) {
                const T v = at<T>(src, r * cols + c), b = at<T>(src, r * cols + best);
                total += v;
                // strstr finds max in both max and argmax. The strict comparisons keep the
                // earliest of equal values, such as elements 2 and 5 of row 0, made equal above.
                if (strstr(method, "max") ? v > b : v < b)
                    best = c;
            }
            if (sum)
                EXPECT_EQ(at<T>(val, r), total);
            else if (arg)
                EXPECT_EQ(at<uint16_t>(idx, r), best) << method << " row " << r;
            else
                EXPECT_EQ(at<T>(val, r), at<T>(src, r * cols + best)) << method << " row " << r;
        }
    }
    // transposeMat changes src itself, so its old contents are copied first.
    std::vector<T> before(rows * cols);
    memcpy(before.data(), src.pVir, before.size() * sizeof(T));
    ASSERT_TRUE(transposeMat(src));
    EXPECT_EQ(src.nRows, cols);
    EXPECT_EQ(src.nColumns, rows);
    // Element (r, c) moves from r * 9 + c to c * 6 + r; for example (1, 2) moves from index 11 to
    // index 13.
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            EXPECT_EQ(at<T>(src, c * rows + r), before[r * cols + c]);
    release_matrix_memory(src);
    release_matrix_memory(val);
    release_matrix_memory(idx);
}

TEST_F(UtilsTest, RowStatisticsAndTransposeAgainstPlainLoops)
{
    srand(11);
    check_stats_and_transpose<uint8_t>(KZ_NPU_CV_DT_UINT8);
    check_stats_and_transpose<int8_t>(KZ_NPU_CV_DT_INT8);
    check_stats_and_transpose<uint16_t>(KZ_NPU_CV_DT_UINT16);
    check_stats_and_transpose<int16_t>(KZ_NPU_CV_DT_INT16);
    check_stats_and_transpose<float>(KZ_NPU_CV_DT_FLOAT32);

    // The worked row, and destinations that cannot take the result.
    KZ_NPU_CV_Matrix2D row = create_matrix_by_size(1, 4, KZ_NPU_CV_DT_UINT8);
    // The maximum 7 stands at columns 1 and 2, so argmax must give 1.
    const uint8_t v[4] = {3, 7, 7, 1};
    memcpy(row.pVir, v, 4);
    KZ_NPU_CV_Matrix2D idx = create_matrix_by_size(1, 1, KZ_NPU_CV_DT_UINT16);
    ASSERT_TRUE(matrx_stats(row, idx, "argmax"));
    EXPECT_EQ(at<uint16_t>(idx, 0), 1);
    // An unknown method name still returns true and writes nothing, so idx keeps the 1 of the call
    // before it.
    ASSERT_TRUE(matrx_stats(row, idx, "median")); // left as it was
    EXPECT_EQ(at<uint16_t>(idx, 0), 1);
    KZ_NPU_CV_Matrix2D bytes = create_matrix_by_size(1, 1, KZ_NPU_CV_DT_UINT8);
    EXPECT_FALSE(matrx_stats(row, bytes, "argmin"));     // not UINT16
    EXPECT_FALSE(matrx_stats(row, idx, "max"));          // element size
    KZ_NPU_CV_Matrix2D tall = create_matrix_by_size(3, 4, KZ_NPU_CV_DT_UINT8);
    EXPECT_FALSE(matrx_stats(tall, idx, "argmax"));      // fewer elements than rows
    for (auto *m : {&row, &idx, &bytes, &tall})
        release_matrix_memory(*m);
}

TEST_F(UtilsTest, PrintMatrix)
{
    KZ_NPU_CV_Matrix2D m = create_matrix_by_size(2, 3, KZ_NPU_CV_DT_INT16);
    // Includes negative numbers and the lowest INT16, to check sign and column width.
    const int16_t v[6] = {1, -2, 300, 4, 5, -32768};
    memcpy(m.pVir, v, sizeof v);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(print_matrix(m));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n       1       -2      300 \n\n       4        5   -32768 \n");
    release_matrix_memory(m);

    // Seventeen columns are one more than fit on a printed line.
    m = create_matrix_by_size(1, 17, KZ_NPU_CV_DT_FLOAT32);
    for (int i = 0; i < 17; ++i)
        static_cast<float *>(m.pVir)[i] = i * 0.5f;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(print_matrix(m));
    std::string want = "\n";
    for (int i = 0; i < 17; ++i) {
        char cell[32];
        snprintf(cell, sizeof cell, "%8.3f ", i * 0.5);
        // The line breaks after 16 cells, so the cell with index 16 is preceded by a newline. The
        // row itself ends with the newline added in the comparison.
        want += (i == 16 ? "\n" : "") + std::string(cell);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want + "\n");
    // Only the label changes; the memory still holds 17 floats, too little for 17 doubles. The
    // refusal must therefore come before the elements are read, and the true type is put back
    // before the release.
    m.eDataType = KZ_NPU_CV_DT_FLOAT64;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(print_matrix(m));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unsupported data type 10\n");
    m.eDataType = KZ_NPU_CV_DT_FLOAT32;
    release_matrix_memory(m);
}

// A size beyond 32 bits would under-allocate: refused, nothing held.
TEST_F(UtilsTest, OversizedMatricesAreRefused)
{
    // The first size is 2^32 bytes and would wrap to 0 in 32 bits. In the second the 2^30 elements
    // fit, but at 4 bytes each they reach 2^32 again. The third, times 8 bytes, overflows even 64
    // bits.
    const struct {
        uint32_t rows, cols;
        KZ_NPU_CV_DataType type;
    } kCases[] = {{65536, 65536, KZ_NPU_CV_DT_UINT8},
                  {0x10000, 0x4000, KZ_NPU_CV_DT_FLOAT32},
                  {0xFFFFFFFFu, 0xFFFFFFFFu, KZ_NPU_CV_DT_FLOAT64}};
    for (const auto &c : kCases) {
        kztest::LogCapture log;
        const KZ_NPU_CV_Matrix2D m = create_matrix_by_size(c.rows, c.cols, c.type);
        EXPECT_EQ(m.pVir, nullptr);
        EXPECT_EQ(m.pPhy, 0u);
        EXPECT_EQ(m.nRows, 0u);
        EXPECT_EQ(heldBlocks(), 0u);
        // Counted before the second creation call below, so it covers the first refusal alone.
        EXPECT_EQ(log.lines().size(), 1u);
        // FLOAT64 is exchanged for UINT8, a type the random generator takes, so the refusal is due
        // to the size.
        EXPECT_EQ(create_random_matrix(c.rows, c.cols, c.type == KZ_NPU_CV_DT_FLOAT64 ? KZ_NPU_CV_DT_UINT8 : c.type,
                                       0, 1)
                      .pVir,
                  nullptr);
    }
    testing::internal::CaptureStdout();
    // 11 is one past the last type that has a bit width.
    EXPECT_EQ(create_matrix_by_size(2, 2, static_cast<KZ_NPU_CV_DataType>(11)).pVir, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unsupported data type 11 to get data bit width\n");
}

TEST_F(UtilsTest, NamesAndFormats)
{
    // Names are matched in all capitals or all small letters; the mixed Nv12 is refused. Type 0
    // stands for an unsupported name, which is also printed.
    const struct {
        const char *name;
        int type;
    } kSpaces[] = {{"RAW10", 1}, {"raw12", 2}, {"RAW16", 3}, {"NV12", 4}, {"nv12", 4}, {"NV21", 5},
                   {"rgb", 6}, {"BGR", 7}, {"rgba", 8}, {"GRAY", 9}, {"yuv444", 10}, {"YUV422", 12},
                   {"uyvy", 17}, {"YUYV", 18}, {"yuv420_legacy", 19}, {"YUV420_LEGACY", 19}, {"lab", 20},
                   {"Nv12", 0}, {"UV", 0}, {"uv", 0}, {"", 0}};
    for (const auto &c : kSpaces) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(int(get_color_space(c.name)), c.type) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.type ? "" : "unsupported color space:" + std::string(c.name) + "\n");
    }
    // The mapping is not symmetric: float is read as type 9, whose name is float32, and float32
    // itself is refused as an input below.
    const struct {
        const char *in;
        int type;
        const char *out;
    } kTypes[] = {{"uint8", 1, "uint8"}, {"int8", 2, "int8"}, {"uint16", 3, "uint16"}, {"int16", 4, "int16"},
                  {"float", 9, "float32"}};
    for (const auto &t : kTypes) {
        EXPECT_EQ(int(get_data_type(t.in)), t.type);
        EXPECT_EQ(get_data_type_name(static_cast<KZ_NPU_CV_DataType>(t.type)), t.out);
    }
    // One capture spans the three failing calls, so their messages must appear in the order of the
    // calls.
    testing::internal::CaptureStdout();
    EXPECT_EQ(int(get_data_type("float32")), 0);
    EXPECT_EQ(get_data_type_name(KZ_NPU_CV_DT_INT32), "");
    EXPECT_EQ(get_data_bit_width(static_cast<KZ_NPU_CV_DataType>(0)), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "unsupported data type float32\nunsupported data type 6\n"
              "unsupported data type 0 to get data bit width\n");
    // Indexed by type number; entry 0 is a filler, as the loop starts at 1.
    const int kBits[] = {0, 8, 8, 16, 16, 32, 32, 64, 64, 32, 64};
    for (int t = 1; t <= 10; ++t)
        EXPECT_EQ(get_data_bit_width(static_cast<KZ_NPU_CV_DataType>(t)), kBits[t]);

    // Each text goes through both parsers. A name that one of them knows counts as disabled for
    // the other: 1_1 gives hard mode 3 but model type 0.
    const struct {
        const char *text;
        int hard, model;
        const char *hard_out, *model_out;
    } kModes[] = {
        {"1_1", 3, 0, "\nVirtual npu mode is 1_1\n", "\nVirtual npu mode type is disable!\n"},
        {"1_1_1", 0, 5, "\nVirtual npu disable!\n", "\nVirtual npu mode type is 1_1_1\n"},
        {"1_1_2", 0, 6, "\nVirtual npu disable!\n", "\nVirtual npu mode type is 1_1_2\n"},
        {"", 0, 0, "\nVirtual npu disable!\n", "\nVirtual npu mode type is disable!\n"},
    };
    for (const auto &m : kModes) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(int(get_npu_hard_mode(m.text)), m.hard);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), m.hard_out);
        testing::internal::CaptureStdout();
        EXPECT_EQ(int(get_npu_mode_type(m.text)), m.model);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), m.model_out);
    }
}

TEST_F(UtilsTest, SplitString)
{
    using V = std::vector<std::string>;
    // Empty pieces at the start and in the middle are kept, while a delimiter at the very end adds
    // none. An empty text gives one empty piece, and an empty delimiter returns the text whole.
    const struct {
        std::string text, delim;
        V pieces;
    } kCases[] = {
        {"a,,b,", ",", {"a", "", "b"}}, {",a", ",", {"", "a"}},       {"a,b", "", {"a,b"}},
        {"", ",", {""}},                {"abc", ",", {"abc"}},        {"a::b::::c", "::", {"a", "b", "", "c"}},
        {",", ",", {""}},               {"x--", "--", {"x"}},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(split_string(c.text, c.delim), c.pieces) << "'" << c.text << "' at '" << c.delim << "'";
}

TEST_F(UtilsTest, ScalarCurves)
{
    EXPECT_FLOAT_EQ(sigmoid(0.0f), 0.5f);
    EXPECT_NEAR(sigmoid(4.0f), 1.0 / (std::exp(-4.0) + 1.0), 1e-6);
    // 0.04045 is where the straight part of the sRGB curve meets its power part; 0.5 and 1.0 lie
    // on the power part.
    EXPECT_FLOAT_EQ(gamma_call_back(0.04045f), float(0.04045 / 12.92));
    EXPECT_FLOAT_EQ(gamma_call_back(0.5f), float(std::pow((0.5 + 0.055) / 1.055, 2.4)));
    EXPECT_FLOAT_EQ(gamma_call_back(1.0f), 1.0f);
    // 0.008 lies on the straight part near zero. 0.125 lies on the cube root part, whose result is
    // exactly 0.5.
    EXPECT_FLOAT_EQ(rgb2lab_call_back(0.008f), float(7.787 * double(0.008f) + 16.0 / 116.0));
    EXPECT_FLOAT_EQ(rgb2lab_call_back(0.125f), 0.5f);
}

TEST_F(UtilsTest, WorkCycles)
{
    // The simulated device reports three units, so the count must be 3 and the cycle entries from
    // index 3 on must be 0.
    KZ_NPU_HOST_SetValidEuNum(3);
    const KZ_NPU_SDK_EX_WORK_CYCLE_T now = get_current_work_cycle();
    EXPECT_EQ(now.nValidEuNum, 3u);
    for (int i = 3; i < 9; ++i)
        EXPECT_EQ(now.nEuCycles[i], 0u) << i;

    KZ_NPU_SDK_EX_WORK_CYCLE_T c{};
    // More than 32 bits can hold, so a truncated print would show.
    c.nTotalCycle = 5000000000ull;
    for (int i = 0; i < 9; ++i)
        c.nEuCycles[i] = 100u + i;
    // The count is printed as given, but the unit lines stop at the nine array entries: a count of
    // 12 gives 9 lines.
    const struct {
        uint32_t count;
        int lines;
    } kCounts[] = {{0, 0}, {2, 2}, {9, 9}, {12, 9}};
    for (const auto &k : kCounts) {
        c.nValidEuNum = k.count;
        std::string want = "valide eu count: " + std::to_string(k.count) + "\ntotal cycle took: 5000000000\n";
        for (int i = 0; i < k.lines; ++i)
            want += "eu-id: " + std::to_string(i) + ", took cycles: " + std::to_string(100 + i) + "\n";
        testing::internal::CaptureStdout();
        print_work_cycle(c);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), want) << k.count;
    }
}

} // namespace
