// The download records built from a package, the file list, and the job
// with its observers, over the dummy device and the SDIO simulator.
#include "bm_proxy.h"
#include "dl_test_util.h"

#include "kz_sdio_host_ioctl.h"
#include "kz_test.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dltest;

namespace {

// Follows a download from package to wire: package entries become records, records are checked
// against their files, and a job runs each record's operations in order while telling its
// observers. The record tests look at the lists directly. The job tests compare the full sequence
// of notifications, first over the dummy device and then over the SDIO simulator, where a chip
// thread answers and the traffic is examined. The operation map and the data-sum switch are shared
// configuration, so tests that change them put them back.
_BMFILE_INFO_T record(const char *id, const char *type)
{
    _BMFILE_INFO_T r = {};
    snprintf(r.fileId, sizeof r.fileId, "%s", id);
    snprintf(r.fileType, sizeof r.fileType, "%s", type);
    return r;
}

// Every notification of a job as a line; `refuse` names the one refused.
struct Recorder : IBMJobObserver {
    std::string refuse;
    std::vector<std::string> seen;
    // Keeps the line before deciding, so a refused notification appears in the list too. A return
    // of 1 refuses and 0 lets the job go on; with refuse left empty nothing matches and all are
    // accepted.
    uint32_t answer(const std::string &what, const std::string &line)
    {
        seen.push_back(line);
        return what == refuse ? 1 : 0;
    }
    uint32_t OnJobStart(uint32_t, uintptr_t) override { return answer("JobStart", "job start"); }
    uint32_t OnJobEnd(uint32_t, uint32_t code) override { return answer("JobEnd", "job end " + hex(code)); }
    uint32_t OnOperationStart(uint32_t, const char *id, const char *, const char *opr, void *) override
    {
        return answer("OperationStart", std::string("op start ") + id + " " + opr);
    }
    uint32_t OnOperationEnd(uint32_t, const char *id, const char *, const char *opr, uint32_t code, void *) override
    {
        return answer("OperationEnd", std::string("op end ") + id + " " + opr + " " + hex(code));
    }
    uint32_t OnFileOprStart(uint32_t, const char *id, const char *type, void *) override
    {
        return answer("FileOprStart", std::string("file start ") + id + " " + type);
    }
    uint32_t OnFileOprEnd(uint32_t, const char *id, const char *, uint32_t failed) override
    {
        return answer("FileOprEnd", std::string("file end ") + id + " " + std::to_string(failed));
    }
    // Not recorded, so a skipped file or a prepare call would leave no line in the expected lists.
    uint32_t OnFileSkipped(uint32_t, const char *, const char *, void *) override { return 0; }
    uint32_t OnFilePrepare(uint32_t, const char *, const char *, const _DL_FILE_INFO_T *, _BMFILE_INFO_T *,
                           uint32_t &, uint32_t &) override
    {
        return 0;
    }
    static std::string hex(uint32_t v)
    {
        char b[16];
        snprintf(b, sizeof b, "0x%x", v);
        return b;
    }
};

struct Progress : IBMProcObserver {
    std::vector<std::pair<uint32_t, uintptr_t>> got;
    // Drops the middle argument; the tests compare the message number and its value.
    uint32_t OnMessage(uint32_t message, uint64_t, uintptr_t value) override
    {
        got.emplace_back(message, value);
        return 0;
    }
};

// Mode 1 is the one in which the dummy answers frames; in other modes a handshake would get
// nothing back.
const CHANNEL_ATTRIBUTE_T kDummy = {CHANNEL_DUMMY, reinterpret_cast<void *>(uintptr_t(1))};

// Base of both job fixtures as well: it supplies the temporary directory, the two images and the
// log.
class Records : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = root.dir();
        writeFile(dir + "/fdl.bin", pattern(3000, 1));
        writeFile(dir + "/code.bin", pattern(20000, 2));
    }
    // The records of a package as "id:type:file" words.
    std::vector<std::string> records(const std::string &list, bool dump, std::unique_ptr<CBMProxy> *keep = nullptr)
    {
        std::string pac = dir + "/fw.pac";
        std::string out;
        // The reset address goes into the package header, from where the RESET record must pick it
        // up.
        EXPECT_EQ(buildPac(dir, list, pac, {"--reset", "0x40002000"}, &out), 0) << out;
        std::unique_ptr<CBMProxy> proxy(new CBMProxy);
        EXPECT_EQ(proxy->LoadPac(pac.c_str()), 0);
        // The dump switch and directory have to be set before InitBMFiles, which decides there
        // whether a DUMP record is made.
        proxy->m_dump = dump;
        proxy->SetDumpPath("dumps");
        EXPECT_TRUE(proxy->InitBMFiles());
        std::vector<std::string> words;
        for (const _BMFILE_INFO_T &r : proxy->m_records) {
            // A path equal to the package becomes the word pac, which keeps the expected lists
            // free of temporary names; a dash stands for a record without a file.
            std::string file = r.hasFile ? (std::string(r.path) == pac ? "pac" : r.path) : "-";
            // The path of a DUMP record is the directory for its output, so it is shown whatever
            // hasFile says.
            if (!strcmp(r.fileId, "DUMP"))
                file = r.path;
            words.push_back(std::string(r.fileId) + ":" + r.fileType + ":" + file);
        }
        // Hands the proxy over so that the caller can inspect its records, or change its settings
        // and build them again.
        if (keep)
            *keep = std::move(proxy);
        return words;
    }
    kztest::TempRoot root;
    std::string dir;
    LogFile log{root.path("/dl.log"), 4};
};

TEST_F(Records, BuiltInTheFrontEndsOrder)
{
    const std::string fdlInit = "INIT INIT none 0 0 1\nFDL FDL fdl.bin 0x40000000 1 1\n";
    typedef std::vector<std::string> W;
    // INIT turns into INIT_UF because the raise-the-clock switch is on by default, and RESET is
    // added although the package has no such entry.
    EXPECT_EQ(records(fdlInit, false), (W{"INIT:INIT_UF:-", "FDL:FDL:pac", "RESET:RESET:-"}));
    // DUMP goes in just before RESET, and the directory name gets its closing slash.
    EXPECT_EQ(records(fdlInit, true), (W{"INIT:INIT_UF:-", "FDL:FDL:pac", "DUMP:DUMP:dumps/", "RESET:RESET:-"}));
    // An FDL is read from the package whatever its flags; other entries by
    // bit 0; unselected ones are left out.
    EXPECT_EQ(records("FDL FDL fdl.bin 0x40000000 0 1\nCODE CODE code.bin 0x80000000 1 1\n"
                      "NV NV code.bin 0x90000000 0 1\nOFF CODE code.bin 0 1 0\n",
                      false),
              (W{"FDL:FDL:pac", "CODE:CODE:pac", "NV:NV:-", "RESET:RESET:-"}));
    std::unique_ptr<CBMProxy> proxy;
    // With nothing selected the list is not empty: RESET is still added.
    EXPECT_EQ(records("A CODE code.bin 0 1 0\nB CODE code.bin 0 1 0\n", false, &proxy), (W{"RESET:RESET:-"}));
    const _BMFILE_INFO_T &reset = proxy->m_records[0];
    // RESET carries the 4-byte address itself as its data instead of a file.
    ASSERT_NE(reset.pAddr, nullptr);
    EXPECT_EQ(*reset.pAddr, 0x40002000u);
    EXPECT_EQ(reset.size, 4u);
    // Without the raise-the-clock switch INIT keeps its own type.
    proxy->m_upgradeFreq = 0;
    // Edits the loaded project in place: the first entry, unselected until now, is selected and
    // renamed. The second InitBMFiles builds the records from the edited project, so the first one
    // must be INIT.
    proxy->m_project.files[0].selected = 1;
    snprintf(proxy->m_project.files[0].fileId, 32, "INIT");
    snprintf(proxy->m_project.files[0].fileType, 32, "INIT");
    ASSERT_TRUE(proxy->InitBMFiles());
    EXPECT_STREQ(proxy->m_records[0].fileType, "INIT");
    // A directory that ends in "/" keeps it.
    proxy->SetDumpPath("/tmp/d/");
    EXPECT_EQ(proxy->m_dumpDir, "/tmp/d/");
}

TEST_F(Records, TheFileListKeepsImagesInsideTheirFile)
{
    std::string path = dir + "/code.bin"; // 20000 bytes
    // Captures path by reference, so assigning a new path further down changes the file that later
    // calls open.
    auto load = [&](uint64_t offset, uint64_t size, uint64_t *sizeAfter = nullptr) {
        _BMFILE_INFO_T r = record("CODE", "CODE");
        snprintf(r.path, sizeof r.path, "%s", path.c_str());
        r.hasFile = 1;
        r.dataOffset = offset;
        r.size = size;
        CBMFile files;
        bool ok = files.Init(&r, 1);
        if (ok && sizeAfter)
            *sizeAfter = files.m_files[0].size;
        if (ok) {
            EXPECT_NE(files.m_files[0].pFile, nullptr);
        }
        return ok;
    };
    // 100 + 19900 is exactly the file size of 20000.
    EXPECT_TRUE(load(100, 19900));
    EXPECT_FALSE(load(100, 19901)); // one byte past the end
    // An empty image right at the end is still inside the file; one byte further is not.
    EXPECT_TRUE(load(20000, 0));
    EXPECT_FALSE(load(20001, 0));
    // Offset and size that wrap past the file size as a sum.
    EXPECT_FALSE(load(UINT64_MAX - 5, 10));
    EXPECT_FALSE(load(100, UINT64_MAX - 50));
    uint64_t whole = 0;
    // The given size of 5 is replaced by the size of the file.
    EXPECT_TRUE(load(0, 5, &whole));
    EXPECT_EQ(whole, 20000u); // offset 0: the whole file is the image
    // A missing file, an empty one; no records at all.
    path = dir + "/none.bin";
    EXPECT_FALSE(load(0, 1));
    writeFile(dir + "/empty.bin", {});
    path = dir + "/empty.bin";
    // An empty file is refused even though a size of 0 at offset 0 would fit in it.
    EXPECT_FALSE(load(0, 0));
    CBMFile files;
    EXPECT_FALSE(files.Init(nullptr, 0));
    // The job is not made over a file that is too short.
    path = dir + "/code.bin";
    _BMFILE_INFO_T r = record("CODE", "CODE");
    snprintf(r.path, sizeof r.path, "%s", path.c_str());
    r.hasFile = 1;
    // 10 + 20000 is 10 bytes past the end; the list's refusal has to make the job's Init fail too.
    r.dataOffset = 10;
    r.size = 20000;
    CBMJob job;
    EXPECT_FALSE(job.Init(&r, 1, kDummy, 1, nullptr));
    EXPECT_TRUE(log.has("Init BMFiles(File Count: 1) fail\r\n"));
}

class Jobs : public Records {
protected:
    // Runs `recs` over the dummy device with the recorder.
    void runDummy(std::vector<_BMFILE_INFO_T> recs, Recorder *rec)
    {
        CBMJob job;
        // The observer is set before the job starts, so it gets the first notification. The
        // recorder may be read once WaitJobDone has returned, which is why the tests look at it
        // after this helper.
        job.SetObserver(rec);
        // A failed assertion here leaves the helper but not the calling test, which then goes on
        // with an empty recorder.
        ASSERT_TRUE(job.Init(recs.data(), uint32_t(recs.size()), kDummy, 1, nullptr));
        ASSERT_TRUE(job.Start());
        job.WaitJobDone();
        job.DeInit();
    }
};

TEST_F(Jobs, ATypeWithoutOperationsEndsTheJobThere)
{
    Recorder rec;
    runDummy({record("INIT", "INIT"), record("ODD", "BOGUS"), record("RESET", "RESET")}, &rec);
    // ODD is announced but gets no end line, unlike a record whose operation fails, and the job
    // ends with code 1. RESET behind it is not started.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"job start", "file start INIT INIT", "op start INIT Handshake",
                                                  "op end INIT Handshake 0x0", "file end INIT 0", "file start ODD BOGUS",
                                                  "job end 0x1"}));
    EXPECT_TRUE(log.has("can not read file operations for file type BOGUS\r\n"));
}

TEST_F(Jobs, OperationsThatDoNotExistAreSkipped)
{
    // Changes the map that all jobs share. Two of the names are unknown; handSHAKE differs from
    // Handshake in case alone.
    BM_CONFIG()->m_fileOprs["ODD"] = {"Nope", "handSHAKE", "Zip"};
    Recorder rec;
    runDummy({record("ODD", "ODD")}, &rec);
    // Rebuilds the shared map after the run, so the made-up entry is not left for later jobs.
    BM_CONFIG()->CreateFileOprConfigMap();
    // The known operation runs despite its odd case and is reported as it was spelled in the map.
    // The unknown ones leave a log line and no notification, and do not spoil the result.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"job start", "file start ODD ODD", "op start ODD handSHAKE",
                                                  "op end ODD handSHAKE 0x0", "file end ODD 0", "job end 0x0"}));
    EXPECT_TRUE(log.has("ODD---Nope operation is not implemented\r\n"));
    EXPECT_TRUE(log.has("ODD---Zip operation is not implemented\r\n"));
    // Names match without regard to case but in full: Download is not taken for Download32 and
    // gives -1.
    EXPECT_EQ(CBMHAL::GetIDsOfNames("download32"), 2);
    EXPECT_EQ(CBMHAL::GetIDsOfNames("DoNothing"), 8);
    EXPECT_EQ(CBMHAL::GetIDsOfNames("Download"), -1);
    CBMHAL hal;
    _BMFILE_INFO_T r = record("X", "X");
    // 8 is the id of DoNothing; 9 lies beyond the ids, and -1 is what a failed name lookup
    // returns. Invoke turns both down.
    EXPECT_FALSE(hal.Invoke(9, &r));
    EXPECT_FALSE(hal.Invoke(-1, &r));

    // Nothing that could be run at all counts as a success too.
    BM_CONFIG()->m_fileOprs["NONE"] = {"Nope"};
    Recorder rec2;
    runDummy({record("N", "NONE")}, &rec2);
    BM_CONFIG()->CreateFileOprConfigMap();
    EXPECT_EQ(rec2.seen.back(), "job end 0x0");
}

TEST_F(Jobs, EveryRefusalEndsTheJobAsAFailure)
{
    const std::string head = "job start";
    // Whatever has been started is also ended, from the inside out: a refused operation start is
    // followed by op end, file end and job end. A refused end is not told again; it fails the
    // levels around it, so after a refused op end that said 0x0 the file ends with 1 and the job
    // with 0x1. Apart from the JobEnd row, the second record is not reached.
    struct {
        const char *refuse;
        std::vector<std::string> seen;
        const char *line;
    } rows[] = {
        {"JobStart", {"job start", "job end 0x1"}, "fail at start notification."},
        {"FileOprStart",
         {"job start", "file start INIT INIT", "file end INIT 1", "job end 0x1"},
         "fail at start [ID: INIT, type: INIT] notification"},
        {"OperationStart",
         {"job start", "file start INIT INIT", "op start INIT Handshake", "op end INIT Handshake 0x1",
          "file end INIT 1", "job end 0x1"},
         "fail at start [ID: INIT type: INIT]---Handshake operation"},
        {"OperationEnd",
         {"job start", "file start INIT INIT", "op start INIT Handshake", "op end INIT Handshake 0x0",
          "file end INIT 1", "job end 0x1"},
         "fail at end INIT---Handshake notification"},
        {"FileOprEnd",
         {"job start", "file start INIT INIT", "op start INIT Handshake", "op end INIT Handshake 0x0",
          "file end INIT 0", "job end 0x1"},
         "fail at end INIT file notification"},
        // The end of the job is told once, refused or not.
        {"JobEnd",
         {"job start", "file start INIT INIT", "op start INIT Handshake", "op end INIT Handshake 0x0",
          "file end INIT 0", "file start R DONOTHING", "op start R DoNothing", "op end R DoNothing 0x0",
          "file end R 0", "job end 0x0"},
         nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.refuse);
        Recorder rec;
        rec.refuse = r.refuse;
        runDummy({record("INIT", "INIT"), record("R", "DONOTHING")}, &rec);
        EXPECT_EQ(rec.seen, r.seen);
        // Refusing the end of the job has no message to look for.
        if (r.line) {
            EXPECT_TRUE(log.has(std::string(r.line) + "\r\n")) << r.line;
        }
    }
}

// The job over the simulator with an acknowledging chip thread.
class SimJobs : public Records {
protected:
    // The chip has to be listening before a job opens the SDIO channel.
    void SetUp() override
    {
        Records::SetUp();
        chip = kz_sdio_chip_listen();
        ASSERT_NE(chip, nullptr);
    }
    void TearDown() override
    {
        // The chip thread uses the chip handle, so it goes first, then the simulator, and the
        // handle is closed after both.
        script.reset();
        kz_sdio_sim_unload();
        kz_sdio_chip_close(chip);
        // Data sums are shared configuration and a test may have left them off; the next one
        // expects them on.
        BM_CONFIG()->SetDataSum(1);
    }
    void run(std::vector<_BMFILE_INFO_T> recs, ChipThread::Handler h, Recorder *rec, Progress *progress)
    {
        // The thread runs before the job opens its channel, so the first frame finds someone to
        // answer it. It is kept in the fixture after run returns, because the tests read the
        // recorded blocks from it.
        script.reset(new ChipThread(chip, std::move(h)));
        CBMJob job;
        job.SetObserver(rec);
        CHANNEL_ATTRIBUTE_T attr = {CHANNEL_SDIO, const_cast<char *>(KZ_SDIO_HOST_NODE)};
        ASSERT_TRUE(job.Init(recs.data(), uint32_t(recs.size()), attr, 1, progress));
        ASSERT_TRUE(job.Start());
        job.WaitJobDone();
        job.DeInit();
    }
    kz_sdio_chip *chip = nullptr;
    std::unique_ptr<ChipThread> script;
};

TEST_F(SimJobs, ACodeImageOfOnePieceAndOneByte)
{
    // One byte more than a piece of 65536, which forces a second piece of the smallest size.
    Bytes image = pattern(65537, 4);
    Bytes file = pattern(100, 9);
    // 100 bytes of another pattern lie in front of the image, so reading from the wrong offset
    // would change the data sent.
    file.insert(file.end(), image.begin(), image.end());
    writeFile(dir + "/image.bin", file);
    for (uint32_t sums : {1u, 0u}) {
        SCOPED_TRACE(sums);
        BM_CONFIG()->SetDataSum(sums);
        _BMFILE_INFO_T r = record("CODE", "CODE");
        snprintf(r.path, sizeof r.path, "%s/image.bin", dir.c_str());
        r.hasFile = 1;
        r.dataOffset = 100;
        r.size = image.size();
        r.loadAddr = 0x80000000;
        Recorder rec;
        Progress progress;
        run({r}, AckingChip(), &rec, &progress);
        EXPECT_EQ(rec.seen.back(), "job end 0x0");
        // Sorts the recorded blocks into command frames, piece headers and raw data.
        Traffic t(script->blocks());
        ASSERT_EQ(t.headers.size(), 2u);
        EXPECT_EQ(le32(t.headers[0].data()), 65536u);
        EXPECT_EQ(le32(t.headers[1].data()), 1u);
        // Sums the 16384 little-endian words of the first piece, wrapping at 32 bits.
        uint32_t sum0 = 0;
        for (size_t i = 0; i < 65536; i += 4)
            sum0 += le32(&image[i]);
        // The second word of the header tells whether sums are in use and the third holds the sum,
        // or 0 when they are off.
        EXPECT_EQ(le32(&t.headers[0][4]), sums);
        EXPECT_EQ(le32(&t.headers[0][8]), sums ? sum0 : 0u);
        // The single byte counts as the low byte of a word, so the sum equals the byte.
        EXPECT_EQ(le32(&t.headers[1][8]), sums ? uint32_t(image[65536]) : 0u);
        ASSERT_EQ(t.raws.size(), 2u);
        EXPECT_EQ(t.raws[0], Bytes(image.begin(), image.begin() + 65536));
        // The 1-byte piece travels as a block of 1024 bytes; the header's length says how much of
        // it belongs to the image.
        EXPECT_EQ(t.raws[1].size(), 1024u);
        EXPECT_EQ(t.raws[1][0], image[65536]);
        // One start, one command 2 for each piece, one end.
        EXPECT_EQ(t.commands(), (std::vector<uint16_t>{1, 2, 2, 3}));
        EXPECT_EQ(le64(&t.frames[0][8]), 0x80000000u); // the wide form
        // Address and size take 8 bytes each, and the size is the 65537 of the image without the
        // 100 bytes in front.
        EXPECT_EQ(le64(&t.frames[0][16]), 65537u);
        // Message 207 carries whole percent rounded down: after the first piece 65536 * 100 /
        // 65537 gives 99, after the second 100.
        std::vector<std::pair<uint32_t, uintptr_t>> want = {{206, 100}, {207, 99}, {207, 100}};
        EXPECT_EQ(progress.got, want);
    }
}

TEST_F(SimJobs, AFailingSecondOperationStillEndsItsRecord)
{
    _BMFILE_INFO_T r = record("FDL", "FDL");
    snprintf(r.path, sizeof r.path, "%s/fdl.bin", dir.c_str());
    r.hasFile = 1;
    // Offset 0 makes the whole file of 3000 bytes the image, so the size can stay 0.
    r.dataOffset = 0;
    r.loadAddr = 0x40000000;
    AckingChip acking;
    Recorder rec;
    run({r, record("RESET", "RESET")},
        [acking](ChipThread &c, const Bytes &b) mutable {
            // The size test keeps raw data blocks, whose byte 6 may hold any value, from being
            // taken for command 4.
            if (b.size() == 64 && b[6] == 4)
                c.reply(frame(0x84)); // the execute is refused
            else
                acking(c, b);
        },
        &rec, nullptr);
    // The finished Download32 keeps its 0x0. The job ends with the operation's own 0x82, not a
    // general 1, and RESET is not started.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"job start", "file start FDL FDL", "op start FDL Download32",
                                                  "op end FDL Download32 0x0", "op start FDL Execute",
                                                  "op end FDL Execute 0x82", "file end FDL 1", "job end 0x82"}));
    EXPECT_TRUE(log.has("fail at FDL---Execute operation\r\n"));
    Traffic t(script->blocks());
    EXPECT_EQ(t.commands(), (std::vector<uint16_t>{1, 2, 3, 4})); // narrow start, one piece, end, execute
    // Length 8 leaves 4 bytes each for address and size, against 16 in the wide form used for
    // CODE.
    EXPECT_EQ(t.frames[0][4], 8);
}

} // namespace
