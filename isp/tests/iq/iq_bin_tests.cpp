// The IQ bin registry and reader with files written by the writer under a
// root of the test, the kz_iqbin tool beside the reader, and the sensor
// driver's defaults at the ISP open.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "../vin/vin_fixture.h"
#include "kz_iqbin_writer.h"
#include "kz_npu_models.h"
#include "kz_isp_iq.h"
#include "kz_isp_pdb.h"

using namespace vintest;

namespace {

// Takes the whole memory of a record, padding included, so two records compare byte for byte
// without a comparison per type. The callers start from value-initialised records, which keeps the
// bytes they do not set at zero.
std::vector<uint8_t> bytesOf(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

// The range maximum is the one value the tests vary (1234, -77, 5 and 42), so a read-back shows
// which record was stored. It is signed, and a negative maximum is accepted too.
KZ_ISP_IQ_FPN_PARAM_T fpnRec(int32_t max)
{
    KZ_ISP_IQ_FPN_PARAM_T f{};
    f.nFpnEnable = 1;
    f.nRangeMax = max;
    f.nIirRate = 7;
    return f;
}
KZ_ISP_IQ_GBL_PARAM_T gblRec(uint8_t rate)
{
    KZ_ISP_IQ_GBL_PARAM_T g{};
    g.nGblEnable = 1;
    // Only the first rate is set; the rest of the array stays zero from the value initialisation.
    g.nGblIirRate[0] = rate;
    return g;
}
KZ_ISP_IQ_WB_GAIN_PARAM_T wbRec(uint16_t r)
{
    KZ_ISP_IQ_WB_GAIN_PARAM_T w{};
    w.nRGain = r;
    // Red alone differs between the tests. The record is four 16-bit gains, the 8 bytes that the
    // tool's listing shows for IQ_WBC.
    w.nGrGain = w.nGbGain = w.nBGain = 256;
    return w;
}

// Fixture for the registry and reader tests: a configured pipe 0, logging raised so that message
// texts can be checked, and a root directory holding /opt/iq. The getters below return the stored
// records as bytes, so a test can take them before a load and compare them after it.
class IqBin : public Vin {
protected:
    void SetUp() override
    {
        Vin::SetUp();
        // A fatal assertion, so the test body does not run on a pipe that was not configured.
        ASSERT_EQ(configure(0), 0);
        // The tests look for message texts in the captured log, and the raised levels let those
        // through. TearDown sets the system level back to 4.
        kz_isp_set_log_level(7);
        KZ_SYS_SetLogLevel(6);
        root.mkdirs("/opt/iq");
    }
    void TearDown() override
    {
        // The registry takes no pipe or context argument, so its entries outlive a test. Clearing
        // it here covers a test that stopped at a fatal assertion between registering and
        // unregistering.
        kz_isp_iq_bin_unregister_all();
        KZ_SYS_SetLogLevel(4);
        Vin::TearDown();
    }
    // What the pipe holds of the three small modules.
    std::vector<uint8_t> fpn()
    {
        // Reads pipe 0 from the parameter database and not from the registry, so the result stays
        // valid after the callbacks are unregistered.
        KZ_ISP_IQ_FPN_PARAM_T f{};
        kz_isp_pdb_get_fpn(0, &f);
        return bytesOf(&f, sizeof f);
    }
    std::vector<uint8_t> gbl()
    {
        KZ_ISP_IQ_GBL_PARAM_T g{};
        kz_isp_pdb_get_gbl(0, &g);
        return bytesOf(&g, sizeof g);
    }
    std::vector<uint8_t> wb()
    {
        KZ_ISP_IQ_WB_GAIN_PARAM_T w{};
        kz_isp_pdb_get_wb_gain(0, &w);
        return bytesOf(&w, sizeof w);
    }
    // Writes through the host path under the test's root but returns the name as the library is
    // given it, such as /opt/iq/t.bin. Each call with the default name replaces the file before
    // it. The check is not fatal because an ASSERT cannot be used in a function that returns a
    // value.
    std::string put(const std::vector<uint8_t> &b, const char *name = "/opt/iq/t.bin")
    {
        EXPECT_TRUE(kziqbin::writeFile(root.path(name), b));
        return name;
    }
    kztest::TempRoot root;
};

// Copies the record into the module, so the module does not depend on the record's lifetime.
kziqbin::Module mod(uint32_t id, const void *p, size_t n) { return kziqbin::Module{id, bytesOf(p, n)}; }

// Every code of the reader and what each leaves stored: the three good
// modules are FPN, GBL and WBC with values of their own.
TEST_F(IqBin, EveryCodeAndWhatItLeavesStored)
{
    const KZ_ISP_IQ_FPN_PARAM_T f = fpnRec(1234);
    const KZ_ISP_IQ_GBL_PARAM_T g = gblRec(99);
    const KZ_ISP_IQ_WB_GAIN_PARAM_T w = wbRec(300);
    // Builds a new list on each call, so a case can insert, lengthen or damage modules without
    // touching what the next case starts from.
    const auto good = [&] {
        return std::vector<kziqbin::Module>{mod(IQ_FPN, &f, sizeof f), mod(IQ_GBL, &g, sizeof g),
                                            mod(IQ_WBC, &w, sizeof w)};
    };
    using Bytes = std::vector<uint8_t>;
    // One row of the table: how to make the file, the code the load must return, and which of the
    // three records must have replaced the values from the reset. The code and the flags are
    // separate because a load can return 0 and skip a module, or return an error after storing
    // some.
    struct Case {
        const char *what;
        std::function<Bytes()> make; // empty: no file
        int32_t code;
        bool fpn, gbl, wb; // applied
        // A text the log must contain; null leaves the log unchecked for that row.
        const char *text;
    };
    const Case cases[] = {
        {"missing", nullptr, 244, false, false, false, "bin file not exist!"},
        {"empty", [] { return Bytes{}; }, 247, false, false, false, "bin file read error"},
        {"short header", [] { return Bytes(700, 0); }, 252, false, false, false, "file header data struct not match!"},
        {"header word 767",
         [&] {
             // The word at byte 128 is the header size and must be exactly 768. This row is one
             // below it and the next one above, so a test for a minimum or a maximum alone would
             // fail one of them. Nothing is stored in either case.
             Bytes b = kziqbin::build(good());
             kziqbin::putWord(b, 128, 767);
             return b;
         },
         252, false, false, false, "parse bindata error! errno(0xfc)"},
        {"header word 769",
         [&] {
             Bytes b = kziqbin::build(good());
             kziqbin::putWord(b, 128, 769);
             return b;
         },
         252, false, false, false, nullptr},
        {"count 0",
         [&] {
             // The word at byte 132 is the module count. Zero is a valid file with nothing in it:
             // the blocks are still there, but none is visited and the result is 0.
             Bytes b = kziqbin::build(good());
             kziqbin::putWord(b, 132, 0);
             return b;
         },
         0, false, false, false, nullptr},
        {"count 79",
         [&] {
             // The block offsets are at bytes 144, 152, 160 and so on, 8 bytes apart. Up to the
             // header's end at 768 there is room for (768 - 144) / 8 = 78 of them, so 79 is the
             // first count that cannot fit. It is refused before any block is applied.
             Bytes b = kziqbin::build(good());
             kziqbin::putWord(b, 132, 79);
             return b;
         },
         252, false, false, false, nullptr},
        {"bad sync of the second",
         [&] {
             // The word at 152 is the second block's offset, and the block starts with its sync
             // code. A wrong code costs that block alone: GBL keeps its values, the modules on
             // both sides are stored, and the load still returns 0.
             Bytes b = kziqbin::build(good());
             kziqbin::putWord(b, kziqbin::getWord(b, 152), 0xA5A5A5A4u);
             return b;
         },
         0, true, false, true, "file header sync code not match. module id = 0x1004, mod name : IQ_GBL"},
        {"unknown id among good ones",
         [&] {
             // Placed between FPN and GBL to show that the reader does not stop at an id it does
             // not know. All three good modules are stored, yet the load ends with 242, so a
             // non-zero result does not mean that nothing was applied.
             auto m = good();
             m.insert(m.begin() + 1, kziqbin::Module{0x1030, {1, 2}});
             return kziqbin::build(m);
         },
         242, true, true, true, "The module id = 0x1030, mod name : INVALID not exist"},
        {"ids without an entry and unregistered",
         [&] {
             // Each insert goes to the front, so the file's order is IQ_AE, IQ_AF, IQ_INVALID,
             // IQ_CAF and then the good three. None of the four is an error for the load, unlike
             // the id 0x1030 of the row above.
             auto m = good();
             m.insert(m.begin(), kziqbin::Module{IQ_CAF, {1}});
             m.insert(m.begin(), kziqbin::Module{IQ_INVALID, {1}});
             m.insert(m.begin(), kziqbin::Module{IQ_AF, {}});
             m.insert(m.begin(), kziqbin::Module{IQ_AE, Bytes(9944, 0)});
             return kziqbin::build(m);
         },
         0, true, true, true, "mod id = 0x1019, mod name : IQ_AF is exist, but not register!"},
        {"size one more",
         [&] {
             // The payload size must equal the registered size exactly. With 17 bytes against 16
             // the reader does not cut the record short; it skips the module, goes on, and returns
             // 0.
             auto m = good();
             m[0].payload.push_back(0);
             return kziqbin::build(m);
         },
         0, false, true, true, "struct size (bin 17-- so 16)not macth"},
        {"size one less",
         [&] {
             auto m = good();
             m[0].payload.pop_back();
             return kziqbin::build(m);
         },
         0, false, true, true, "struct size (bin 15-- so 16)not macth"},
        {"refused record",
         [&] {
             // The size still matches, so the record gets past the reader and is refused by the
             // module's own configuration function. Bytes 12 and 13 become 0 and 2, which is
             // 0x0200 = 512 in little-endian order. The refusal is logged, but the load's result
             // stays 0.
             auto m = good();
             m[0].payload[12] = 0;
             m[0].payload[13] = 2;
             return kziqbin::build(m);
         },
         0, false, true, true, "config mod IQ param fail ret = 0x8001010a!"},
        {"last block one byte past the end",
         [&] {
             // The last block is WBC, whose 8-byte payload now has 7 bytes in the file. Blocks are
             // applied as they are reached, so FPN and GBL are already stored when the load ends
             // with 249, and they are not taken back.
             Bytes b = kziqbin::build(good());
             b.pop_back();
             return b;
         },
         249, true, true, false, "The module offset position exceeds the total length of the file!"},
        {"block header past the end",
         [&] {
             // Moves the third block's offset so that 31 bytes are left before the end, one fewer
             // than the 32-byte block header. The header itself must fit before the reader can
             // look at a sync code or a size.
             Bytes b = kziqbin::build(good());
             kziqbin::putWord(b, 160, static_cast<uint32_t>(b.size() - 31));
             return b;
         },
         249, true, true, false, nullptr},
        {"blocks in any order and overlapping",
         [&] {
             // The first offset now leads to the WBC block, and the second and third both lead to
             // the FPN block. FPN and WBC are still stored correctly, so the id is taken from the
             // block reached and not from the position in the table. FPN is applied twice, and GBL
             // is untouched because no offset leads to it.
             Bytes b = kziqbin::build(good());
             const uint32_t o0 = kziqbin::getWord(b, 144), o2 = kziqbin::getWord(b, 160);
             kziqbin::putWord(b, 144, o2);
             kziqbin::putWord(b, 160, o0);
             kziqbin::putWord(b, 152, o0);
             return b;
         },
         0, true, false, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the pipe back to its defaults, so records stored by the case before cannot pass for
        // this one's. The defaults are read right after it, as the expected values of the modules
        // that are not applied.
        ASSERT_EQ(kz_isp_pdb_reset(0), 0u);
        const auto f0 = fpn(), g0 = gbl(), w0 = wb();
        // A row without a maker keeps this name, which no case creates.
        std::string path = "/opt/iq/none.bin";
        if (c.make)
            path = put(c.make());
        // The reader applies only what is registered, so this comes before the load. Unregistering
        // follows at once, and each case starts with an empty registry.
        kz_isp_iq_bin_register_all();
        log.clear();
        EXPECT_EQ(kz_isp_iq_bin_load_binfile(0, path.c_str()), c.code);
        kz_isp_iq_bin_unregister_all();
        EXPECT_EQ(fpn(), c.fpn ? bytesOf(&f, sizeof f) : f0);
        EXPECT_EQ(gbl(), c.gbl ? bytesOf(&g, sizeof g) : g0);
        EXPECT_EQ(wb(), c.wb ? bytesOf(&w, sizeof w) : w0);
        if (c.text) {
            EXPECT_TRUE(log.contains(c.text)) << c.text;
        }
        // Removes the file so that no later case can load what this one wrote.
        unlink(root.path(path).c_str());
    }
    EXPECT_EQ(kz_isp_iq_bin_load_binfile(0, nullptr), 240);
    // Root can read a file whatever its mode bits, so the case of an unreadable file only works
    // for another user. It gives 245, apart from the 244 for a file that does not exist.
    if (geteuid() != 0) {
        const std::string p = put(kziqbin::build(good()));
        chmod(root.path(p).c_str(), 0);
        EXPECT_EQ(kz_isp_iq_bin_load_binfile(0, p.c_str()), 245);
    }
}

// The ISP-side load registers, loads and unregisters: the registry is empty
// after it whatever the result, and a direct load of the same file then
// applies nothing. The 3A library's IQ_AE and IQ_AWB blocks are left alone.
TEST_F(IqBin, LoadBinParamsLeavesTheRegistryEmptyAndSkipsThe3aBlocks)
{
    const KZ_ISP_IQ_FPN_PARAM_T f = fpnRec(-77);
    const std::string p =
        put(kziqbin::build({kziqbin::Module{IQ_AE, std::vector<uint8_t>(9944, 1)}, mod(IQ_FPN, &f, sizeof f),
                            kziqbin::Module{IQ_AWB, std::vector<uint8_t>(59248, 2)}}));
    // Returns 0 although two of the three blocks are passed over: IQ_AE and IQ_AWB are registered
    // with size 0, so their 9944 and 59248 bytes do not match. Only a reader failure makes this
    // call fail.
    EXPECT_EQ(KZ_ISP_LoadBinParams(0, p.c_str()), 0);
    EXPECT_EQ(fpn(), bytesOf(&f, sizeof f));
    EXPECT_TRUE(log.contains("mod name : IQ_AE struct size (bin 9944-- so 0)not macth"));
    EXPECT_TRUE(log.contains("mod name : IQ_AWB struct size (bin 59248-- so 0)not macth"));
    IqBinRegEntry reg[IQ_BIN_REG_NUM];
    // Copies the registry out after the load. An entry counts as empty when both its size and its
    // callback are cleared.
    kz_isp_iq_bin_registry(reg);
    for (const IqBinRegEntry &e : reg) {
        EXPECT_EQ(e.nSize, 0u) << std::hex << e.nModuleId;
        EXPECT_EQ(e.pFuncCb, nullptr);
    }
    // Removes the -77 record that the first load stored; otherwise the direct load below could not
    // be told from one that applied it again.
    ASSERT_EQ(kz_isp_pdb_reset(0), 0u);
    const auto f0 = fpn();
    EXPECT_EQ(kz_isp_iq_bin_load_binfile(0, p.c_str()), 0);
    EXPECT_EQ(fpn(), f0) << "nothing registered, nothing applied";
    // The reader's own code for a missing file is 244; this call turns it into an ISP error code
    // and logs the failure. The registry must be empty after this path as well, which the check of
    // its first entry covers.
    EXPECT_EQ(KZ_ISP_LoadBinParams(0, "/opt/iq/none.bin"), static_cast<int32_t>(0x80010180u));
    EXPECT_TRUE(log.contains("isp Load Params failed"));
    kz_isp_iq_bin_registry(reg);
    EXPECT_EQ(reg[0].pFuncCb, nullptr);
}

// The registry: 32 entries in their order, ids just outside its range, an
// id without an entry, and every entry registered at once.
TEST_F(IqBin, RegistryIdsAndAFullRegistry)
{
    // The registry's order is not numeric from 0x101F on, so an entry's index cannot be worked out
    // from its id. The ids are 0x1001 to 0x101F and 0x1022.
    const uint32_t order[IQ_BIN_REG_NUM] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008,
                                            0x1009, 0x100A, 0x100B, 0x100C, 0x100D, 0x100E, 0x100F, 0x1010,
                                            0x1011, 0x1012, 0x1013, 0x1014, 0x1015, 0x1016, 0x1017, 0x101F,
                                            0x101B, 0x101D, 0x101C, 0x101E, 0x1022, 0x1018, 0x1019, 0x101A};
    IqBinRegEntry reg[IQ_BIN_REG_NUM];
    kz_isp_iq_bin_registry(reg);
    for (uint32_t i = 0; i < IQ_BIN_REG_NUM; ++i)
        EXPECT_EQ(reg[i].nModuleId, order[i]) << i;
    // 240 is for a null callback, 241 for an id outside 0x1000 to 0x1023, and 242 for an id inside
    // that range without an entry. The range has 36 ids, and the four tried here with 242 are the
    // ones the 32 entries leave out.
    const struct {
        uint32_t id;
        IqBinCfgFn fn;
        int32_t code;
    } cases[] = {
        {0x1001, nullptr, 240},
        {0x0FFF, kz_isp_iq_cfg_param_fpn, 241},
        {0x1024, kz_isp_iq_cfg_param_fpn, 241},
        {0x1000, kz_isp_iq_cfg_param_fpn, 242},
        {0x1023, kz_isp_iq_cfg_param_fpn, 242},
        {0x1020, kz_isp_iq_cfg_param_fpn, 242},
        {0x1021, kz_isp_iq_cfg_param_fpn, 242},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kz_isp_iq_bin_register(c.id, 16, c.fn), c.code) << std::hex << c.id;
    EXPECT_EQ(kz_isp_iq_bin_unregister(0x1024), 241);
    EXPECT_EQ(kz_isp_iq_bin_unregister(0x1020), 242);
    // Registers each id with the id itself as the size. All sizes then differ, so the check below
    // finds an entry that was bound to the wrong id and not only one that was missed.
    for (uint32_t id : order)
        EXPECT_EQ(kz_isp_iq_bin_register(id, id, kz_isp_iq_cfg_param_fpn), 0);
    kz_isp_iq_bin_registry(reg);
    for (const IqBinRegEntry &e : reg)
        EXPECT_EQ(e.nSize, e.nModuleId) << "every entry bound";
    // Registering an id that is already bound is no error: the new size and callback replace the
    // old ones without an unregister first.
    EXPECT_EQ(kz_isp_iq_bin_register(0x1001, 8028, kz_isp_iq_cfg_param_blc), 0) << "overwritten";
    for (uint32_t id : order)
        EXPECT_EQ(kz_isp_iq_bin_unregister(id), 0);
    EXPECT_STREQ(kz_isp_iq_bin_get_module_name(0x1020), "INVALID");
    EXPECT_STREQ(kz_isp_iq_bin_get_module_name(0x1021), "IQ_CAF");
    EXPECT_STREQ(kz_isp_iq_bin_get_module_name(0x101E), "AF_IIR_REF_LIST");
    size_t n = 0;
    // There are 29 bindings for 32 entries, so at least three entries have none. Names are kept
    // both here and in the name lookup, and the loop makes sure that the two agree for each
    // binding.
    const IqModuleBinding *b = kz_isp_iq_bindings(&n);
    ASSERT_EQ(n, 29u);
    for (size_t i = 0; i < n; ++i)
        EXPECT_STREQ(b[i].szName, kz_isp_iq_bin_get_module_name(b[i].nModuleId));
}

// kz_iqbin writes what the writer writes and lists what the reader reads;
// it refuses what the reader refuses.
TEST_F(IqBin, ToolMakesAndListsAsTheReaderReads)
{
    const KZ_ISP_IQ_FPN_PARAM_T f = fpnRec(5);
    const KZ_ISP_IQ_WB_GAIN_PARAM_T w = wbRec(400);
    ASSERT_TRUE(kziqbin::writeFile(root.path("/opt/iq/fpn.rec"), bytesOf(&f, sizeof f)));
    ASSERT_TRUE(kziqbin::writeFile(root.path("/opt/iq/wb.rec"), bytesOf(&w, sizeof w)));
    int st = -1;
    // One module is given by name and the other by its hexadecimal id, since the tool takes both
    // forms. The tool is a separate program and gets host paths under the root, while the library
    // below is given /opt/iq/t.bin.
    kztest::run(kztest::programCommand(KZ_IQBIN_TOOL,
                                       {"make", root.path("/opt/iq/t.bin"), "IQ_FPN=" + root.path("/opt/iq/fpn.rec"),
                                        "0x1017=" + root.path("/opt/iq/wb.rec")}),
                &st);
    ASSERT_EQ(st, 0);
    std::vector<uint8_t> made;
    ASSERT_TRUE(kziqbin::readFile(root.path("/opt/iq/t.bin"), &made));
    EXPECT_EQ(made, kziqbin::build({mod(IQ_FPN, &f, sizeof f), mod(IQ_WBC, &w, sizeof w)}));
    const std::string out =
        kztest::run(kztest::programCommand(KZ_IQBIN_TOOL, {"list", root.path("/opt/iq/t.bin")}), &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("header 768, modules 2"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0: id 0x1002 IQ_FPN           size 16 offset 768"), std::string::npos) << out;
    // The first block starts at 768 and takes 32 bytes of header and 16 of payload, so the second
    // starts at 768 + 32 + 16 = 816.
    EXPECT_NE(out.find(" 1: id 0x1017 IQ_WBC           size 8 offset 816"), std::string::npos) << out;
    EXPECT_EQ(KZ_ISP_LoadBinParams(0, "/opt/iq/t.bin"), 0);
    EXPECT_EQ(wb(), bytesOf(&w, sizeof w));
    // One byte short, as in the reader's own case, and the tool must report the same code 249 and
    // exit with a status other than zero.
    made.pop_back();
    put(made);
    const std::string bad =
        kztest::run(kztest::programCommand(KZ_IQBIN_TOOL, {"list", root.path("/opt/iq/t.bin")}), &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(bad.find("refused: 249"), std::string::npos) << bad;
}

// ---- the sensor driver's defaults ---------------------------------------------
SnsDefaultParams g_table;
int32_t g_defaultsResult = 0;
// Copies the table out whatever the result is, so a test chooses a failing driver through
// g_defaultsResult alone.
int32_t tableDefaults(uint8_t, void *out)
{
    *static_cast<SnsDefaultParams *>(out) = g_table;
    return g_defaultsResult;
}

// Fixture for the defaults of a sensor driver. SetUp installs the callback but does not configure
// the pipe: each test does that itself, after it has settled the sensor object, the table or the
// frame size.
class IqDefaults : public Vin {
protected:
    void SetUp() override
    {
        Vin::SetUp();
        // The table holds pointers to records that are locals of a test, so it is emptied before
        // each test and no slot refers to a record of the one before.
        g_table = SnsDefaultParams{};
        g_defaultsResult = 0;
        obj.pfn_sensor_get_default_params = tableDefaults;
    }
    void TearDown() override
    {
        KZ_SYS_SetLogLevel(4);
        Vin::TearDown();
    }
};

// A driver that fills slots 0 and 1: DPC and BLC are stored at the open,
// every other slot logs the null record, the open goes on.
TEST_F(IqDefaults, SlotsZeroAndOneStoredAtTheOpen)
{
    // A byte buffer of the record's size, zero except for its first byte, so the comparison after
    // the open covers the whole record.
    std::vector<uint8_t> dpc(sizeof(KZ_ISP_IQ_DPC_PARAM_T), 0);
    dpc[0] = 1;
    KZ_ISP_IQ_BLC_PARAM_T blc{};
    blc.nBlcEnable = 1;
    blc.tManualParam.nSblRValue[0] = 4096;
    g_table.pIspParam[0] = dpc.data();
    g_table.pIspParam[1] = &blc;
    ASSERT_EQ(configure(0), 0);
    kz_isp_set_log_level(7);
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    std::vector<uint8_t> got(dpc.size());
    kz_isp_pdb_get_dpc(0, reinterpret_cast<KZ_ISP_IQ_DPC_PARAM_T *>(got.data()));
    EXPECT_EQ(got, dpc);
    KZ_ISP_IQ_BLC_PARAM_T b{};
    kz_isp_pdb_get_blc(0, &b);
    EXPECT_EQ(bytesOf(&b, sizeof b), bytesOf(&blc, sizeof blc));
    // Two slots are filled and each of the others logs one line, so 23 lines mean that the loader
    // visits 25 slots and does not stop at the first empty one.
    EXPECT_EQ(log.count("[CHECK_PTR_VALID]:error: pointer is null!"), 23);
    EXPECT_FALSE(log.contains("No default parameters were obtained"));
    // Pipe 8 is out of range and is refused with an error code.
    EXPECT_EQ(kz_isp_iq_load_dft_params_by_snsdrv(8), static_cast<int32_t>(0x8001010Au));
}

// A refused BLC default keeps the BLC module's parameters, the others are
// stored; a failing driver or none gives the open's warning only.
TEST_F(IqDefaults, RefusedDefaultsAndMissingDriver)
{
    KZ_ISP_IQ_BLC_PARAM_T blc{};
    blc.nBlcEnable = 1;
    // In automatic mode the table is checked. One gain group and one exposure group make the first
    // gain count, and 1000 is below the lower limit of 1024, so the whole record is refused.
    blc.nAutoMode = 1;
    blc.tHcgAutoTable.nGainGrpNum = blc.tHcgAutoTable.nExposeTimeGrpNum = 1;
    blc.tHcgAutoTable.nGain[0] = 1000;
    KZ_ISP_IQ_FPN_PARAM_T f = fpnRec(42);
    // BLC is in slot 1 and FPN in slot 3. The refused record comes first, so the FPN read-back
    // below shows that the loader goes on after a refusal.
    g_table.pIspParam[1] = &blc;
    g_table.pIspParam[3] = &f;
    ASSERT_EQ(configure(0), 0);
    kz_isp_set_log_level(7);
    KZ_ISP_IQ_BLC_PARAM_T before{};
    kz_isp_pdb_get_blc(0, &before);
    // A refused record is logged but does not change the result. Only a driver that fails or is
    // not there makes the loader return an error.
    EXPECT_EQ(kz_isp_iq_load_dft_params_by_snsdrv(0), 0);
    KZ_ISP_IQ_BLC_PARAM_T after{};
    kz_isp_pdb_get_blc(0, &after);
    EXPECT_EQ(bytesOf(&after, sizeof after), bytesOf(&before, sizeof before));
    EXPECT_TRUE(log.contains("[tHcgAutoTable.nGain[0]]:1000 beyond the range:(1024, 4294967295)"));
    KZ_ISP_IQ_FPN_PARAM_T got{};
    kz_isp_pdb_get_fpn(0, &got);
    EXPECT_EQ(bytesOf(&got, sizeof got), bytesOf(&f, sizeof f));

    // The table is still filled; only the driver's result changes. The loader gives up with
    // 0x8001010B, while the open logs its warning and returns 0.
    g_defaultsResult = -1;
    log.clear();
    EXPECT_EQ(kz_isp_iq_load_dft_params_by_snsdrv(0), static_cast<int32_t>(0x8001010Bu));
    EXPECT_TRUE(log.contains("pipe [0]  sensor get default param fail "));
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    EXPECT_TRUE(log.contains("No default parameters were obtained from the sensor driver, do not return."));
}

// Without a sensor driver the open does not ask for defaults at all.
TEST_F(IqDefaults, NoDriverNoLoader)
{
    ASSERT_EQ(configure(0), 0);
    // Done after configure, so the pipe is set up and only the driver is gone.
    ASSERT_EQ(KZ_VIN_UnRegisterSensor(0), 0);
    kz_isp_set_log_level(7);
    log.clear();
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    // The log is checked before the direct call below, because that call asks for the defaults
    // itself. It returns the same code as a failing driver, so the code alone does not tell the
    // two apart.
    EXPECT_FALSE(log.contains("sensor get default param fail"));
    EXPECT_FALSE(log.contains("No default parameters were obtained"));
    EXPECT_EQ(kz_isp_iq_load_dft_params_by_snsdrv(0), static_cast<int32_t>(0x8001010Bu));
}

// The simulated sensor libraries' defaults (black level, white balance
// gains, gamma, colour space converter) pass their validators at the open
// and read back as the library gave them.
TEST_F(IqDefaults, SensorLibraryDefaultsStoredAndReadBack)
{
    // The library stays loaded for the rest of the test, because the object copied from it holds
    // pointers to its functions.
    void *h = dlopen((std::string(KZ_BINARY_DIR) + "/lib/libsns_imx415.so").c_str(), RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    const auto *o = static_cast<const KZ_SNS_OBJ_T *>(dlsym(h, "gSnsimx415Obj"));
    ASSERT_NE(o, nullptr);
    obj = *o;
    ASSERT_EQ(configure(0), 0);
    kz_isp_set_log_level(7);
    ASSERT_EQ(KZ_ISP_Open(0), 0);
    // A validator that refuses a value logs this text, so its absence shows that the library's
    // records were accepted as they are.
    EXPECT_FALSE(log.contains("beyond the range"));
    SnsDefaultParams *t = nullptr;
    // Asks the driver for its table again, as the expected values. The slots compared are 1 for
    // BLC, 10 for the white balance gains, 16 for gamma and 17 for the colour space converter.
    ASSERT_EQ(kz_isp_sns_get_default_param(0, &t), 0);
    KZ_ISP_IQ_BLC_PARAM_T blc{};
    kz_isp_pdb_get_blc(0, &blc);
    EXPECT_EQ(bytesOf(&blc, sizeof blc), bytesOf(t->pIspParam[1], sizeof blc));
    KZ_ISP_IQ_WB_GAIN_PARAM_T w{};
    kz_isp_pdb_get_wb_gain(0, &w);
    EXPECT_EQ(bytesOf(&w, sizeof w), bytesOf(t->pIspParam[10], sizeof w));
    KZ_ISP_IQ_GAMMA_PARAM_T g{};
    kz_isp_pdb_get_gamma(0, &g);
    EXPECT_EQ(bytesOf(&g, sizeof g), bytesOf(t->pIspParam[16], sizeof g));
    KZ_ISP_IQ_CSC0_PARAM_T c{};
    kz_isp_pdb_get_csc0(0, &c);
    EXPECT_EQ(bytesOf(&c, sizeof c), bytesOf(t->pIspParam[17], sizeof c));
}

} // namespace

namespace {

// The sensor library's default records written out, made into a file by
// kz_iqbin, listed block by block, and loaded into a fresh pipe.
TEST_F(IqDefaults, SensorDefaultsThroughTheToolAndTheLoad)
{
    kztest::TempRoot root;
    root.mkdirs("/opt/iq");
    void *h = dlopen((std::string(KZ_BINARY_DIR) + "/lib/libsns_os04a10.so").c_str(), RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    const auto *o = static_cast<const KZ_SNS_OBJ_T *>(dlsym(h, "gSnsos04a10Obj"));
    ASSERT_NE(o, nullptr);
    obj = *o;
    // The pipe is configured but not opened, so no open has stored these defaults. What is read
    // back at the end can only come from the file.
    ASSERT_EQ(configure(0), 0);
    SnsDefaultParams *t = nullptr;
    ASSERT_EQ(kz_isp_sns_get_default_param(0, &t), 0);
    // Ties the module name that the tool takes to the driver's slot and the record's size. The
    // black level record is called IQ_SBL in the file and BLC in its type.
    const struct {
        const char *name;
        int slot;
        size_t size;
    } recs[] = {{"IQ_SBL", 1, sizeof(KZ_ISP_IQ_BLC_PARAM_T)},
                {"IQ_WBC", 10, sizeof(KZ_ISP_IQ_WB_GAIN_PARAM_T)},
                {"IQ_GAMMA", 16, sizeof(KZ_ISP_IQ_GAMMA_PARAM_T)},
                {"IQ_CSC0", 17, sizeof(KZ_ISP_IQ_CSC0_PARAM_T)}};
    std::vector<std::string> args = {"make", root.path("/opt/iq/sensor.bin")};
    for (const auto &r : recs) {
        const std::string f = root.path(std::string("/opt/iq/") + r.name + ".rec");
        ASSERT_TRUE(kziqbin::writeFile(f, bytesOf(t->pIspParam[r.slot], r.size)));
        args.push_back(std::string(r.name) + "=" + f);
    }
    int st = -1;
    kztest::run(kztest::programCommand(KZ_IQBIN_TOOL, args), &st);
    ASSERT_EQ(st, 0);
    const std::string out =
        kztest::run(kztest::programCommand(KZ_IQBIN_TOOL, {"list", root.path("/opt/iq/sensor.bin")}), &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("modules 4"), std::string::npos) << out;
    for (const auto &r : recs) {
        char line[96];
        // Same column layout as the tool's listing: the name is padded to 16 characters, so IQ_WBC
        // is followed by 11 spaces before the word size.
        snprintf(line, sizeof line, "%-16s size %zu", r.name, r.size);
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // Puts the stored parameters back to the defaults before the load, so the comparisons below
    // depend on the file alone.
    ASSERT_EQ(kz_isp_pdb_reset(0), 0u);
    EXPECT_EQ(KZ_ISP_LoadBinParams(0, "/opt/iq/sensor.bin"), 0);
    KZ_ISP_IQ_GAMMA_PARAM_T g{};
    kz_isp_pdb_get_gamma(0, &g);
    EXPECT_EQ(bytesOf(&g, sizeof g), bytesOf(t->pIspParam[16], sizeof g));
    KZ_ISP_IQ_BLC_PARAM_T b{};
    kz_isp_pdb_get_blc(0, &b);
    EXPECT_EQ(bytesOf(&b, sizeof b), bytesOf(t->pIspParam[1], sizeof b));
}

// With the pipe started on the sensor's NPU record, a record reaches the
// noise-reduction task: the modes and the manual member on the current
// table, or a table update alone, current from the task's next run.
TEST_F(IqDefaults, NpuRecordReachesTheStartedTask)
{
    // Uses the fixture's own sensor table in place of the test's empty one, since the
    // noise-reduction task needs a table to start on.
    obj.pfn_sensor_get_default_params = snsDefaults;
    ASSERT_EQ(up(5), 0);
    const char *path = "/opt/etc/npu/nr2d.bin";
    // The model file must exist under the path that the new table names, with the geometry of the
    // pipe's frames, before the task runs on that table.
    ASSERT_EQ(kz_npu_models::write(path, kz_npu_models::rawNrModel("nr2d", kW, kz_npu_models::pipeHeight(kH), 10)), 0);
    // Zeroed, so bAutoMode and bUpdateTable start at 0: the first call is a manual one that does
    // not ask for a table update.
    std::vector<uint8_t> buf(sizeof(KZ_ISP_IQ_NPU_PARAM_T), 0);
    auto *p = reinterpret_cast<KZ_ISP_IQ_NPU_PARAM_T *>(buf.data());
    p->bNrEnable = 1;
    p->bRefMode = 1;
    strcpy(p->tManualParam.szModelName, "nr"); // a member of the sensor's table
    p->tManualParam.nSpatialMR = 10;
    // The new table's members, at the high conversion gain of the pipe's
    // frames: one automatic and one for noise reduction off.
    p->nAutoModelNum = 1;
    p->nDummyModelNum = 1;
    for (KZ_ISP_IQ_NPU_MODEL_T *m : {&p->tAutoParam.tAutoModelTable[0], &p->tDummyParam.tDummyModelTable[0]}) {
        strcpy(m->szModelName, path);
        m->nModelByte = 1;
        // One member whose upper limit is the largest value covers any ISO, so the choice of
        // member does not depend on the frames' gain.
        m->nIsoThresholdMax = UINT32_MAX;
    }
    // The two members name the same model file and differ in the second name only. After the run,
    // that name tells which of them was taken.
    strcpy(p->tAutoParam.tAutoModelTable[0].szWbtModelName, "nr2d.wbt");
    strcpy(p->tDummyParam.tDummyModelTable[0].szWbtModelName, "nr2d_off.wbt");
    EXPECT_EQ(kz_isp_iq_cfg_param_npu(0, p), 0u);
    // The modes and the manual member reach the NPU ISP manager.
    kz_isp_npu_call_t c{};
    ASSERT_EQ(kz_isp_npu_call_get("isp_npu_auto_mode_set", 0, &c), 0);
    EXPECT_EQ(c.arg[0], 2) << "manual";
    ASSERT_EQ(kz_isp_npu_call_get("isp_npu_ref_mode_set", 0, &c), 0);
    EXPECT_EQ(c.arg[0], 1);
    // The bypass is the opposite of the enable: bNrEnable 1 arrives as bypass 0.
    ASSERT_EQ(kz_isp_npu_call_get("isp_npu_bypass_set", 0, &c), 0);
    EXPECT_EQ(c.arg[0], 0);
    ASSERT_EQ(kz_isp_npu_call_get("isp_npu_cur_member_set", 0, &c), 0);
    EXPECT_STREQ(c.text, "nr");
    EXPECT_EQ(c.arg[2], 10);
    EXPECT_EQ(c.arg[4], 1) << "temporal ratio 0 made 1";
    EXPECT_EQ(kz_isp_npu_call_count("isp_npu_table_affine_param_update"), 1u) << "the affine update";
    // With this flag the same call only hands over the table. Turning bNrEnable off in the same
    // record shows that the mode is not sent on its own but arrives with the table.
    p->bUpdateTable = 1;
    p->bNrEnable = 0;
    // The first call has already set the bypass, so the count is taken here and must not change
    // across the update.
    const uint32_t bypasses = kz_isp_npu_call_count("isp_npu_bypass_set");
    EXPECT_EQ(kz_isp_iq_cfg_param_npu(0, p), 0u);
    EXPECT_EQ(kz_isp_npu_call_count("isp_npu_table_param_update"), 1u);
    EXPECT_EQ(kz_isp_npu_call_count("isp_npu_bypass_set"), bypasses) << "a table update sets nothing else";
    KZ_ISP_IQ_NPU_PARAM_T back{};
    VinGlobalCtx *g = isp_fw_vin_ctx();
    ASSERT_EQ(isp_fw_npu_hdrnr_model_table_param_get(&g->pHdrNrCtx, 0, &back), 0);
    // The update is pending: the table read back is still the old one, with noise reduction on,
    // although the call has returned success.
    EXPECT_EQ(back.bNrEnable, 1) << "the sensor's table until the next run";
    const HdrNrTaskNode n = npuNode(1);
    // The run takes over the pending table at its start. The wait for idle makes sure that this
    // has happened before the table is read again.
    ASSERT_EQ(npu_hdrnr_add_task(g->pHdrNrCtx, &n, 0), 0);
    ASSERT_EQ(kz_isp_fw_hdrnr_wait_idle(5000), 0);
    drainNpuOutputs();
    ASSERT_EQ(isp_fw_npu_hdrnr_model_table_param_get(&g->pHdrNrCtx, 0, &back), 0);
    // Taking the table over clears the update flag, and the enable is now the 0 sent with the
    // table. With noise reduction off the run picks the dummy member and not the automatic one.
    EXPECT_EQ(back.bUpdateTable, 0);
    EXPECT_EQ(back.bNrEnable, 0);
    EXPECT_EQ(back.nAutoModelNum, 1);
    EXPECT_EQ(back.nDummyModelNum, 1);
    EXPECT_STREQ(back.tManualParam.szWbtModelName, "nr2d_off.wbt") << "the run's member: noise reduction off";
    // Makes the bypass call fail, so the error path can be seen: the configuration returns an
    // error and logs the bypass value 1 that it tried to set for bNrEnable 0.
    kz_isp_fw_hdrnr_fail("isp_fw_npu_hdrnr_bypass_set", 1);
    p->bUpdateTable = 0;
    strcpy(p->tManualParam.szModelName, "nr2d_off.wbt"); // a member of the new table
    kz_isp_set_log_level(7);
    EXPECT_EQ(kz_isp_iq_cfg_param_npu(0, p), 0x80010180u);
    EXPECT_TRUE(log.contains("[PIPE:0] npu bypass[1] set failed"));
    p->bAutoMode = 1;
    EXPECT_EQ(isp_fw_npu_hdrnr_auto_mode_set(&g->pHdrNrCtx, 0, 1), 0);
    // In automatic mode a member cannot be set by hand, whatever its name.
    EXPECT_EQ(isp_fw_npu_hdrnr_cur_member_set(&g->pHdrNrCtx, 0, "x", 0, 0, 0, 0, 0, 0, 0, 0), -1)
        << "refused in automatic mode";
    EXPECT_EQ(isp_fw_npu_hdrnr_auto_mode_set(&g->pHdrNrCtx, 8, 1), -1);
}

} // namespace

namespace {

// The standard file with no part, a video decoder and an image sensor:
// written by the writer and by `kz_iqbin standard` to the same bytes, loaded
// with result 0 and no refusal, and every module read back from the
// database as the file holds it (the camera road's values among them).
TEST_F(IqDefaults, StandardFilesLoadAndReadBack)
{
    kztest::TempRoot root;
    root.mkdirs("/opt/iq");
    // Set before configure, which builds the pipe on this size.
    width = 1920;
    height = 1080;
    ASSERT_EQ(configure(0), 0);
    kz_isp_set_log_level(7);
    // Pairs a module id with a function that reads the stored record back as bytes, so the loop
    // below can treat records of different types alike.
    struct Got {
        uint32_t id;
        std::function<std::vector<uint8_t>()> read;
    };
// The buffer is filled with 0xEE before the read, so bytes that the getter does not write show up
// as a difference from the file's payload.
#define GOT(id, fn, T)                                                                                                 \
    Got                                                                                                                \
    {                                                                                                                  \
        id, [] {                                                                                                       \
            std::vector<uint8_t> b(sizeof(T), 0xEE);                                                                   \
            fn(0, reinterpret_cast<T *>(b.data()));                                                                    \
            return b;                                                                                                  \
        }                                                                                                              \
    }
    // These 14 entries and the three modules that the loop handles apart (IQ_NPU, IQ_AE and
    // IQ_AWB) make up the 17 modules of the imx415 file.
    const Got got[] = {GOT(IQ_CLC, kz_isp_pdb_get_clc, KZ_ISP_IQ_CLC_PARAM_T),
                       GOT(IQ_PFR, kz_isp_pdb_get_pfr, KZ_ISP_IQ_PFR_PARAM_T),
                       GOT(IQ_RLTM, kz_isp_pdb_get_rltm, KZ_ISP_IQ_RLTM_PARAM_T),
                       GOT(IQ_LSC, kz_isp_pdb_get_lsc, KZ_ISP_IQ_LSC_PARAM_T),
                       GOT(IQ_SBL, kz_isp_pdb_get_blc, KZ_ISP_IQ_BLC_PARAM_T),
                       GOT(IQ_WBC, kz_isp_pdb_get_wb_gain, KZ_ISP_IQ_WB_GAIN_PARAM_T),
                       GOT(IQ_GAMMA, kz_isp_pdb_get_gamma, KZ_ISP_IQ_GAMMA_PARAM_T),
                       GOT(IQ_CSC0, kz_isp_pdb_get_csc0, KZ_ISP_IQ_CSC0_PARAM_T),
                       GOT(IQ_SHARPEN, kz_isp_pdb_get_lce_shp, KZ_ISP_IQ_SHP_PARAM_T),
                       GOT(IQ_CSET, kz_isp_pdb_get_lce_cset, KZ_ISP_IQ_CSET_PARAM_T),
                       GOT(IQ_LUMA_NR, kz_isp_pdb_get_lce_luma_nr, KZ_ISP_IQ_LUMA_NR_PARAM_T),
                       GOT(IQ_YCPROC, kz_isp_pdb_get_lce_ycproc, KZ_ISP_IQ_YCPROC_PARAM_T),
                       GOT(IQ_CHROMA_NR, kz_isp_pdb_get_lce_chroma_nr, KZ_ISP_IQ_CHROMA_NR_PARAM_T),
                       GOT(IQ_YCRT, kz_isp_pdb_get_lce_ycrt, KZ_ISP_IQ_YCRT_PARAM_T)};
#undef GOT
    // The PFR record names the board's model file of the sensor size (the
    // frames the PFR stage takes), which the writers put into the root;
    // without a sensor size it names no file.
    const struct {
        const char *part;
        std::vector<uint32_t> ids; // the file's modules in order
        const char *pfrModel;
        uint32_t modelW, modelH;
    } cases[] = {
        {nullptr, {IQ_CLC, IQ_PFR, IQ_RLTM, IQ_LSC}, "pfr_wbt_default", 0, 0},
        {"tp9950", {IQ_CLC, IQ_PFR, IQ_RLTM, IQ_LSC}, "/opt/etc/npu/pfr_1920x1080.bin", 1920, 1080},
        {"imx415",
         {IQ_SBL, IQ_CSC0, IQ_GAMMA, IQ_WBC, IQ_NPU, IQ_SHARPEN, IQ_CSET, IQ_LUMA_NR, IQ_YCPROC, IQ_CHROMA_NR, IQ_YCRT,
          IQ_AE, IQ_AWB, IQ_CLC, IQ_PFR, IQ_RLTM, IQ_LSC},
         "/opt/etc/npu/pfr_3864x2164.bin", 3864, 2164},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.part ? c.part : "no part");
        const std::string file = root.path("/opt/iq/std.bin"), tool = root.path("/opt/iq/tool.bin");
        ASSERT_EQ(kz_iqbin_write_standard(file.c_str(), c.part, nullptr), 0);
        // The tool writes the model again into a root without it.
        const std::string libModel = c.modelW ? root.read(c.pfrModel) : "";
        // Without this the library's model would still be there, and the later comparison would
        // pass even if the tool had written none.
        if (c.modelW) {
            ASSERT_EQ(std::remove(root.path(c.pfrModel).c_str()), 0);
        }
        std::vector<std::string> args = {"standard", tool};
        if (c.part)
            args.push_back(c.part);
        int st = -1;
        kztest::run(kztest::programCommand(KZ_IQBIN_TOOL, args), &st);
        ASSERT_EQ(st, 0);
        std::vector<uint8_t> bytes, toolBytes;
        ASSERT_TRUE(kziqbin::readFile(file, &bytes));
        ASSERT_TRUE(kziqbin::readFile(tool, &toolBytes));
        EXPECT_EQ(bytes, toolBytes);
        const kziqbin::Listing l = kziqbin::list(bytes);
        ASSERT_EQ(l.code, 0);
        std::vector<uint32_t> ids;
        for (const auto &e : l.entries)
            ids.push_back(e.id);
        // Compares the order as well as the set of modules, since a file with the same modules in
        // another order would differ in its bytes.
        EXPECT_EQ(ids, c.ids);

        ASSERT_EQ(kz_isp_pdb_reset(0), 0u);
        log.clear();
        EXPECT_EQ(KZ_ISP_LoadBinParams(0, "/opt/iq/std.bin"), 0);
        EXPECT_FALSE(log.contains("config mod IQ param fail"));
        EXPECT_FALSE(log.contains("not macth"));
        for (const auto &e : l.entries) {
            if (e.id == IQ_AE || e.id == IQ_AWB)
                continue; // IQ_AE and IQ_AWB: the 3A library's load takes them
            // The noise-reduction record is checked in the pipe's state and not against the
            // payload. The model's path has the height 2176 of the pipe's geometry and not the
            // 2164 lines of the sensor.
            if (e.id == IQ_NPU) {
                // The sensor library's noise-reduction table: it names the
                // board's model of the pipe's geometry, which is in the root.
                const std::string path = kz_npu_models::nrModelPath(3864, 2176, 10);
                const IqPipeState *st = kz_isp_iq_pipe_state(0);
                ASSERT_NE(st, nullptr);
                EXPECT_EQ(st->tNpu.nAutoModelNum, 2);
                EXPECT_STREQ(st->tNpu.tAutoParam.tAutoModelTable[0].szModelName, path.c_str());
                EXPECT_TRUE(root.exists(path)) << path;
                continue;
            }
            const Got *g = std::find_if(std::begin(got), std::end(got), [&](const Got &x) { return x.id == e.id; });
            // Fatal when a module has no reader, so a module added to the standard file must get
            // an entry in the table above.
            ASSERT_NE(g, std::end(got));
            // The payload starts 32 bytes after the block's offset, behind the block header.
            const std::vector<uint8_t> payload(bytes.begin() + e.offset + 32, bytes.begin() + e.offset + 32 + e.size);
            EXPECT_EQ(g->read(), payload) << kziqbin::moduleName(e.id);
        }
        KZ_ISP_IQ_PFR_PARAM_T pfr{};
        kz_isp_pdb_get_pfr(0, &pfr);
        EXPECT_EQ(pfr.nPfrEn, 0);
        EXPECT_STREQ(pfr.szWbtModelName, c.pfrModel);
        EXPECT_STREQ(pfr.szModelName, "pfr_model_default");
        if (c.modelW) {
            const kz_npu_models::Bytes m = kz_npu_models::pfrModel(
                "pfr_" + std::to_string(c.modelW) + "x" + std::to_string(c.modelH), c.modelW, c.modelH);
            // A plain EXPECT_TRUE on the comparison, so a difference does not print two whole
            // binary models.
            EXPECT_TRUE(libModel == std::string(m.begin(), m.end())) << "the library's model in the root";
            EXPECT_TRUE(root.read(c.pfrModel) == libModel) << "the tool's model in the root";
        }
        KZ_ISP_IQ_RLTM_PARAM_T rltm{};
        kz_isp_pdb_get_rltm(0, &rltm);
        EXPECT_EQ(rltm.nRltmEn, 1);
        EXPECT_EQ(rltm.nAutoMode, 1);
        EXPECT_EQ(rltm.nAlgMode, 0);
        KZ_ISP_IQ_LSC_PARAM_T lsc{};
        kz_isp_pdb_get_lsc(0, &lsc);
        EXPECT_EQ(lsc.nLscEn, 1);
        KZ_ISP_IQ_CLC_PARAM_T clc{};
        kz_isp_pdb_get_clc(0, &clc);
        EXPECT_EQ(clc.nClcEn, 1);
    }
    // What the camera road changes in these records passes their validators:
    // the removal enabled (colour correction is on under it), the tone
    // mapping's modes, the lens shading and colour correction algorithms.
    KZ_ISP_IQ_PFR_PARAM_T pfr{};
    // The records tried here are those of the last case, the imx415 file, because the loop resets
    // the pipe before each load and not after it.
    ASSERT_EQ(kz_isp_pdb_get_pfr(0, &pfr), 0u);
    pfr.nPfrEn = 1;
    EXPECT_EQ(kz_isp_iq_cfg_param_pfr(0, &pfr), 0u);
    KZ_ISP_IQ_RLTM_PARAM_T rltm{};
    ASSERT_EQ(kz_isp_pdb_get_rltm(0, &rltm), 0u);
    // Both modes with each of the three algorithms, six combinations in all, must be accepted.
    for (uint8_t autoMode : {0, 1})
        for (uint8_t alg : {0, 1, 2}) {
            rltm.nAutoMode = autoMode;
            rltm.nAlgMode = alg;
            EXPECT_EQ(kz_isp_iq_cfg_param_rltm(0, &rltm), 0u) << int(autoMode) << " " << int(alg);
        }
    KZ_ISP_IQ_LSC_PARAM_T lsc{};
    ASSERT_EQ(kz_isp_pdb_get_lsc(0, &lsc), 0u);
    KZ_ISP_IQ_CLC_PARAM_T clc{};
    ASSERT_EQ(kz_isp_pdb_get_clc(0, &clc), 0u);
    for (uint8_t alg : {1, 2}) {
        lsc.nAlgMode = clc.nAlgMode = alg;
        EXPECT_EQ(kz_isp_iq_cfg_param_lsc(0, &lsc), 0u);
        EXPECT_EQ(kz_isp_iq_cfg_param_clc(0, &clc), 0u);
    }
    int st = -1;
    kztest::run(kztest::programCommand(KZ_IQBIN_TOOL, {"standard", root.path("/opt/iq/x.bin"), "imx999"}), &st);
    EXPECT_EQ(st, 1);
    // A part that is not in the catalogue must fail with status 1 and leave no file behind.
    EXPECT_FALSE(root.exists("/opt/iq/x.bin"));
}

// scripts/layout-root writes the IQ files the media configuration names
// beside the recorder's program, the standard file of each camera's part at
// the size of the frames its pipe takes (the front camera's 3840 x 2160 crop
// of the sensor, with the tuned AE setpoint 48) with the PFR model it names
// in the root, and keeps a file that is already there, unless an image
// sensor's file lacks the AE record.
TEST(IqStandard, LayoutRootWritesTheConfiguredFilesWhenAbsent)
{
    kztest::TempRoot laid;
    // The paths are in single quotes for the shell, and the script's output is thrown away; only
    // its exit status and the files it leaves are checked. The same command is run a second time
    // below on the root it has already filled.
    const std::string layout = std::string("'") + KZ_SOURCE_DIR + "/scripts/layout-root' '" + KZ_BINARY_DIR + "' '" +
                               laid.dir() + "' >/dev/null 2>&1";
    int st = -1;
    kztest::run(layout, &st);
    ASSERT_EQ(st, 0);
    EXPECT_TRUE(laid.exists("/opt/etc/npu/pfr_3840x2160.bin")) << "the front camera's PFR model in the root";
    const std::string config = laid.read("/opt/dashcam/bin/config/imx415_config.json");
    const struct {
        const char *file, *part;
        float setpoint;
        uint32_t width, height;
    } files[] = {{"imx415_sdr_day.bin", "imx415", 48, 3840, 2160},
                 {"imx415_sdr_parking.bin", "imx415", 48, 3840, 2160},
                 {"tp9950_ahd.bin", "tp9950", 0, 1920, 1080}};
    const std::string ref = laid.path("/tmp/ref.bin");
    for (const auto &f : files) {
        SCOPED_TRACE(f.file);
        EXPECT_NE(config.find(std::string("\"") + f.file + "\""), std::string::npos) << "named by the configuration";
        // The reference is made with the options that the script is expected to use, so the
        // comparison covers the frame size and the setpoint along with the modules. For the
        // decoder the setpoint stays 0.
        kziqbin::StandardOptions opts;
        opts.aeSetpoint = f.setpoint;
        opts.width = f.width;
        opts.height = f.height;
        ASSERT_EQ(kz_iqbin_write_standard(ref.c_str(), f.part, &opts), 0);
        EXPECT_TRUE(laid.read(std::string("/opt/dashcam/bin/") + f.file) == laid.read("/tmp/ref.bin"));
    }
    // A file of the decoder is kept whatever it holds; the front camera's
    // file from before the AE record (no IQ_AE module) is written again.
    laid.write("/opt/dashcam/bin/tp9950_ahd.bin", "tuned");
    std::vector<kziqbin::Module> old;
    kziqbin::StandardOptions crop;
    crop.width = 3840;
    crop.height = 2160;
    ASSERT_TRUE(kziqbin::standardModules("imx415", crop, &old));
    // Removes the AE record and keeps the rest, so the file is well formed and the missing record
    // is the one reason to write it again.
    old.erase(std::remove_if(old.begin(), old.end(), [](const kziqbin::Module &m) { return m.id == IQ_AE; }),
              old.end());
    ASSERT_TRUE(kziqbin::writeFile(laid.path("/opt/dashcam/bin/imx415_sdr_day.bin"), kziqbin::build(old)));
    // Taken before the second run, so the comparison at the end shows that a file with the AE
    // record keeps its bytes.
    const std::string parking = laid.read("/opt/dashcam/bin/imx415_sdr_parking.bin");
    kztest::run(layout, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(laid.read("/opt/dashcam/bin/tp9950_ahd.bin"), "tuned");
    kziqbin::StandardOptions tuned = crop;
    tuned.aeSetpoint = 48;
    // Replaces the reference, which still holds the decoder's file from the loop. The rewritten
    // file must have the setpoint 48 again, although the old one was built without it.
    ASSERT_EQ(kz_iqbin_write_standard(ref.c_str(), "imx415", &tuned), 0);
    EXPECT_TRUE(laid.read("/opt/dashcam/bin/imx415_sdr_day.bin") == laid.read("/tmp/ref.bin")) << "written again";
    EXPECT_TRUE(laid.read("/opt/dashcam/bin/imx415_sdr_parking.bin") == parking) << "kept";
}

// The tone-mapping window of the standard record against the validator's
// rule: one window for every part of the catalogue, another for a size the
// common one does not suit, none for a size no window suits.
TEST(IqStandard, ToneMappingWindowForEachSize)
{
    // Size 0 x 0 stands for no known size and gets the common window of 512. A width of 8192 still
    // takes 512, which is 16 windows across; 16384 takes 1024, again 16 across. The result 0 means
    // that no window suits.
    const struct {
        uint32_t w, h;
        uint16_t win;
    } cases[] = {{0, 0, 512}, {3864, 2164, 512}, {1920, 1080, 512}, {1280, 720, 512},
                 {320, 240, 192}, {8192, 6144, 512}, {16384, 8192, 1024}, {64, 64, 0}, {20000, 100, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(kziqbin::rltmWindowFor(c.w, c.h), c.win) << c.w << "x" << c.h;
    for (const char *part : {"os04a10", "imx334", "gc4653", "os08a20", "imx415", "tp9950", "xs9950", "tp9951"}) {
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(kziqbin::partSize(part, &w, &h)) << part;
        EXPECT_EQ(kziqbin::rltmWindowFor(w, h), 512) << part;
    }
    std::vector<kziqbin::Module> mods;
    std::string why;
    kziqbin::StandardOptions o;
    o.width = 64;
    o.height = 64;
    // The size error must stop the whole standard file and give its reason in the text, with the
    // size in it.
    EXPECT_FALSE(kziqbin::standardModules(nullptr, o, &mods, &why));
    EXPECT_NE(why.find("no tone-mapping window suits 64x64"), std::string::npos) << why;
    // Starts again from default options, so the refusal below comes from the 256-character model
    // name and not from the 64 x 64 size.
    o = kziqbin::StandardOptions{};
    o.pfrModel.assign(256, 'm');
    EXPECT_FALSE(kziqbin::standardModules(nullptr, o, &mods, &why));
}

} // namespace
