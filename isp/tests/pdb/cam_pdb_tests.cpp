// The camera parameter database: records through set and get, the internal
// offsets the driver reads, bindings, control flags and refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "kz_cam_pdb.h"
#include "kz_isp_comm.h"
#include "kz_sys.h"
#include "kz_test.h"

namespace {

// Copies the four bytes out with memcpy, so any offset may be read whatever its alignment and
// without breaking the aliasing rules. The value comes out in the host's byte order, and the
// caller must keep off + 4 inside the record.
uint32_t word(const void *rec, size_t off) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(rec) + off, 4);
    return v;
}
uint8_t byte(const void *rec, size_t off) { return static_cast<const uint8_t *>(rec)[off]; }
uint16_t half(const void *rec, size_t off) {
    uint16_t v;
    memcpy(&v, static_cast<const uint8_t *>(rec) + off, 2);
    return v;
}

// Gives each test a fresh database in which only pipe record 3 and channel record 3 exist. Sensor,
// device, binding and video-out entries need no create call, while pipe and channel 4 stay absent,
// which the refusal test depends on.
class CamPdb : public ::testing::Test {
protected:
    // The system layer comes up first because the database takes its memory blocks from it. A
    // failed ASSERT here makes gtest skip the test body but still run TearDown.
    void SetUp() override {
        KZ_SYS_SetLogLevel(7);
        kz_isp_set_log_level(7);
        ASSERT_EQ(KZ_SYS_Init(), 0);
        ASSERT_EQ(kz_cam_pdb_init(), 0u);
        ASSERT_EQ(kz_cam_pdb_pipe_create(3), 0u);
        ASSERT_EQ(kz_cam_pdb_chn_create(3), 0u);
    }
    void TearDown() override {
        // This also has to succeed when the test body has already taken the database down, as
        // Refusals does, so a repeated deinit must return 0.
        EXPECT_EQ(kz_cam_pdb_deinit(), 0u);
        KZ_SYS_USAGE_T u{};
        // The usage is read between the two deinit calls: after the database has released its
        // records and while the system layer can still report them. A pipe or channel block left
        // behind shows up here as a non-zero count.
        KZ_SYS_GetUsage(&u);
        EXPECT_EQ(u.u32MemBlocks, 0u); // database, pipe and channel records freed
        KZ_SYS_Deinit();
        kz_isp_set_log_level(0);
    }
    kztest::LogCapture log;
};

TEST_F(CamPdb, RecordsLiveInContiguousMemory) {
    uint64_t pa = 0, pipePa = 0, chnPa = 0;
    ASSERT_EQ(kz_cam_pdb_get_paddr(&pa), 0u);
    ASSERT_EQ(kz_cam_pdb_get_pipe_paddr(3, &pipePa), 0u);
    ASSERT_EQ(kz_cam_pdb_get_chn_paddr(3, &chnPa), 0u);
    // The channel record's physical address must fit in 32 bits, so its upper half has to be zero.
    EXPECT_EQ(chnPa >> 32, 0u);
    // The driver's view through the physical address is the record itself.
    isp_pipe_pdb_t *pipe = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(3, &pipe), 0u);
    // Maps the same physical memory a second time. The setter below runs after the mapping exists,
    // so the new value can only be seen at byte 124 if both views share the memory; a copy handed
    // out by the getter would fail.
    void *seen = KZ_SYS_Mmap(pipePa, sizeof(isp_pipe_pdb_t));
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(kz_cam_pdb_set_pipe_run_mode(3, 0x1234), 0u);
    EXPECT_EQ(word(seen, 124), 0x1234u);
    KZ_SYS_Munmap(seen, sizeof(isp_pipe_pdb_t));
    isp_chn_pdb_t *chn = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_chn_attr_inner(3, &chn), 0u);
    seen = KZ_SYS_Mmap(chnPa, sizeof(isp_chn_pdb_t));
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(kz_cam_pdb_set_daynight_mode(3, 2, 7), 0u);
    // The day/night modes are one word per channel: channel 2 is at 84 here and channel 1 at 80 in
    // the channel test, which is 76 + 4 * channel.
    EXPECT_EQ(word(seen, 84), 7u);
    KZ_SYS_Munmap(seen, sizeof(isp_chn_pdb_t));
    // The database is held whole.
    void *db = KZ_SYS_Mmap(pa, sizeof(cam_pdb_t));
    EXPECT_NE(db, nullptr);
    KZ_SYS_Munmap(db, sizeof(cam_pdb_t));
    // Reset zeroes, destroy frees and forgets the address.
    ASSERT_EQ(kz_cam_pdb_pipe_reset(3), 0u);
    // Reset clears the record in place, so the pointer fetched before it is still good. After the
    // destroy that no longer holds: pipe may be passed as an output below but must not be read
    // through.
    EXPECT_EQ(pipe->nRunMode, 0u);
    ASSERT_EQ(kz_cam_pdb_pipe_destory(3), 0u);
    // The two getters report a destroyed pipe differently: the address getter with the null error,
    // the record getter with the database's own get error.
    EXPECT_EQ(kz_cam_pdb_get_pipe_paddr(3, &pipePa), KZ_ISP_ERR_NULL);
    EXPECT_EQ(kz_cam_pdb_get_pipe_attr_inner(3, &pipe), KZ_CAM_PDB_ERR_GET);
}

TEST_F(CamPdb, SensorRoundTrip) {
    KZ_VIN_SNS_ATTR_T in{1920, 1080, 30, 2, 12, 3, 1, 1, 2}, out{};
    ASSERT_EQ(kz_cam_pdb_set_sns_attr(5, &in), 0u);
    // The clock is stored by its own call into bytes 44 and 48 of the same record. It runs between
    // set and get, so the comparison below also shows that it leaves the public attributes alone.
    ASSERT_EQ(kz_cam_pdb_set_mclk(5, 2, 24000000), 0u);
    ASSERT_EQ(kz_cam_pdb_get_sns_attr(5, &out), 0u);
    EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0);
    isp_sns_pdb_t *r = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_sns_attr_inner(5, &r), 0u);
    // Public words 0, 1, 2, 4, 3, 6, 5, 7, 8 from byte 8.
    const uint32_t want[] = {1, 0, 1920, 1080, 30, 12, 2, 1, 3, 1, 2};
    // Words 0 and 1 do not come from the caller and are expected as 1 and 0 after a store. From
    // there the order differs from the public one: word 5 holds public word 4 (12) and word 6
    // holds public word 3 (2). Eleven words end at byte 44, where the clock fields begin.
    for (size_t k = 0; k < 11; ++k)
        EXPECT_EQ(word(r, 4 * k), want[k]) << k;
    EXPECT_EQ(byte(r, 44), 2);
    EXPECT_EQ(word(r, 48), 24000000u);
}

// Starts from an all-zero structure and gives most fields a non-zero value, so a field dropped on
// the way in or out makes a comparison fail. Callers change single fields of the returned copy for
// their own case.
KZ_VIN_DEV_ATTR_T sampleDev() {
    KZ_VIN_DEV_ATTR_T d{};
    d.eDevWorkMode = 1;
    d.bImgDataEnable = 1;
    d.eSnsType = 6;
    d.eSnsMode = 2;
    d.eSnsGainMode = 3;
    d.eBayerPattern = 2;
    d.ePixelFmt = 17; // raw 10
    d.tDevImgRgn = {8, 4, 1920, 1080};
    d.bHMirror = 1;
    d.bDolSplit = 1;
    d.eSkipFrame = 2;
    d.eSnsOutputMode = 1;
    d.tIntfAttr.eLineInfoMode = 1;
    for (int k = 0; k < 4; ++k) {
        d.tIntfAttr.nLineInfoMask[k] = 0x100u + k;
        d.tIntfAttr.nLineInfoSet[k] = 0x200u + k;
    }
    // Has no entry in the offset table of the device test; its round trip is covered by the
    // comparison of the whole structure.
    d.tIntfAttr.nReserved[6] = 0xABCD;
    d.bNonImgEnable = 1;
    d.nNonImgWidth = 1920;
    d.nNonImgHeight = 2;
    d.eNonPixelFmt = 16; // raw 8
    d.nNonImgDT = 0x12;
    d.nNonImgVC = 3;
    return d;
}

TEST_F(CamPdb, DeviceNamedFieldsReachInternalOffsets) {
    KZ_VIN_DEV_ATTR_T in = sampleDev(), out{};
    ASSERT_EQ(kz_cam_pdb_set_dev_attr(2, &in), 0u);
    isp_dev_pdb_t *r = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_dev_attr_inner(2, &r), 0u);
    // Each entry is a byte offset, a width of 1, 2 or 4 bytes and the value expected there. Pixel
    // formats are stored as bit counts: 17 becomes 10 at byte 36 and 16 becomes 8 at byte 72. Line
    // masks and sets alternate as 16-bit values, mask k at 86 + 4k and set k at 88 + 4k, so k = 3
    // gives bytes 98 and 100.
    struct Field {
        size_t off;
        int size;
        uint32_t want;
    } fields[] = {
        {0, 1, 1},     {2, 1, 1},      {3, 1, 2},     {4, 1, 1},     {5, 1, 1},     {8, 4, 2},
        {12, 4, 6},    {16, 4, 1},     {20, 4, 8},    {24, 4, 4},    {28, 4, 1920}, {32, 4, 1080},
        {36, 4, 10},   {40, 4, 2},     {44, 4, 2},    {48, 4, 3},    {52, 4, 1},    {60, 4, 1},
        {64, 4, 1920}, {68, 4, 2},     {72, 4, 8},    {76, 1, 0x12}, {77, 1, 3},    {80, 4, 0},
        {84, 1, 1},    {86, 2, 0x100}, {88, 2, 0x200}, {98, 2, 0x103}, {100, 2, 0x203},
    };
    for (const Field &f : fields) {
        uint32_t got = f.size == 1 ? byte(r, f.off) : f.size == 2 ? half(r, f.off) : word(r, f.off);
        EXPECT_EQ(got, f.want) << "byte " << f.off;
    }
    ASSERT_EQ(kz_cam_get_dev_pdb_handle(2, &r), 0u);
    // Returns the mode itself and not a status, so the 1 here is the eDevWorkMode stored above.
    ASSERT_EQ(kz_cam_pdb_get_work_mode(2), 1u);
    ASSERT_EQ(kz_cam_pdb_get_dev_attr(2, &out), 0u);
    in.nReserved0[0] = in.nReserved0[1] = 0; // not kept
    EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0);

    // Work mode 1 sets the receive/transmit record first: 10-bit lines of
    // 1920 pixels go out as 1080 x 2 updates of 160 half-units.
    isp_rxtx_pdb_t rx{};
    // A line of 1920 pixels at 10 bits is 19200 bits, or 2400 bytes. Two updates of 1280 eight-bit
    // samples hold 2560 bytes, so the line fits, and two updates per line turn 1080 lines into
    // 2160.
    ASSERT_EQ(kz_cam_pdb_get_rxtx_attr(2, &rx), 0u);
    EXPECT_EQ(rx.nWidth, 1280u);
    EXPECT_EQ(rx.nHeight, 2160u);
    EXPECT_EQ(rx.nDataBits, 8u);
    // With the ISP bypassed it keeps the full geometry and the type's bits.
    in.bIspBypass = 1;
    // Stores to the same device again, so the packed geometry from the first store has to be
    // replaced and not merely left in place.
    ASSERT_EQ(kz_cam_pdb_set_dev_attr(2, &in), 0u);
    ASSERT_EQ(kz_cam_pdb_get_rxtx_attr(2, &rx), 0u);
    EXPECT_EQ(rx.nWidth, 1920u);
    EXPECT_EQ(rx.nHeight, 1080u);
    EXPECT_EQ(rx.nDataBits, 10u);

    // Non-image geometry is taken only while enabled; work mode 0 leaves
    // the receive/transmit record alone.
    KZ_VIN_DEV_ATTR_T off = sampleDev();
    // Uses device 0, which nothing has written yet. The zeros checked below therefore mean that
    // the store skipped those fields; on device 2 the earlier values would still be there.
    off.eDevWorkMode = 0;
    off.bNonImgEnable = 0;
    off.nNonImgWidth = 77;
    ASSERT_EQ(kz_cam_pdb_set_dev_attr(0, &off), 0u);
    ASSERT_EQ(kz_cam_pdb_get_dev_attr_inner(0, &r), 0u);
    EXPECT_EQ(r->nNonImgWidth, 0u);
    ASSERT_EQ(kz_cam_pdb_get_rxtx_attr(0, &rx), 0u);
    EXPECT_EQ(rx.nWidth, 0u);
}

TEST_F(CamPdb, PipeRoundTripAndSetters) {
    KZ_VIN_PIPE_ATTR_T in{};
    in.nWidth = 2560;
    in.nHeight = 1440;
    in.nWidthStride = 2560;
    in.eBayerPattern = 1;
    in.ePxlFmt = 18; // raw 12
    in.eSnsMode = 2;
    in.nReserved = 0x55;
    in.ePipeDataSrc = 1;
    in.eDataFlowType = 2;
    in.eDevSource = 3;
    in.ePreOutput = 1;
    in.tBypass = 0xFF; // six mode bits are kept
    in.nSrcFrameRate = 30;
    // The destination rate is kept in a single byte, so -1 reads as 0xFF at offset 121 and must
    // still come back as -1 through the public getter.
    in.nDstFrameRate = -1;
    ASSERT_EQ(kz_cam_pdb_set_pipe_attr(3, &in), 0u);
    isp_pipe_pdb_t *r = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr_inner(3, &r), 0u);
    // Here too the format is stored as its bit count, 18 becoming 12 at byte 16. The bypass value
    // 0xFF is cut to its low six bits, 0x3F, at byte 64. Entries are one or four bytes wide only.
    struct Field {
        size_t off;
        int size;
        uint32_t want;
    } fields[] = {
        {0, 4, 1},  {4, 4, 2560}, {8, 4, 1440}, {12, 4, 1},   {16, 4, 12},   {20, 4, 2}, {24, 1, 1},
        {25, 1, 2}, {26, 1, 3},   {27, 1, 1},   {52, 4, 1},   {56, 1, 1},    {60, 4, 0x55},
        {64, 1, 0x3F}, {120, 1, 30}, {121, 1, 0xFF},
    };
    for (const Field &f : fields)
        EXPECT_EQ(f.size == 1 ? byte(r, f.off) : word(r, f.off), f.want) << "byte " << f.off;
    KZ_VIN_PIPE_ATTR_T out{};
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr(3, &out), 0u);
    // Applies the two known differences to the input, so the comparison can cover all the other
    // bytes of the structure at once.
    in.nWidthStride = 0; // the stride is not stored
    in.tBypass = 0x3F;
    EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0);

    uint32_t pipe = 9;
    // This lookup answers 0 or -1 as a signed result, unlike the unsigned error codes of the other
    // calls. Pipe 3 is the only pipe in the database, so its record is the one that must match
    // device 1 and must not match device 0.
    EXPECT_EQ(kz_cam_pdb_get_pipeid_by_ife_dev(1, &pipe), 0);
    EXPECT_EQ(pipe, 3u);
    EXPECT_EQ(kz_cam_pdb_get_pipeid_by_ife_dev(0, &pipe), -1);

    // Five setters fill the neighbouring bytes 28 to 32 in this order, and the values 1 to 5 make
    // byte 28 + k equal k + 1. They are checked only after the last store, so a setter writing
    // wider than its byte would be caught.
    ASSERT_EQ(kz_cam_pdb_set_pipe_attr_fbcdc(3, 1), 0u);
    ASSERT_EQ(kz_cam_pdb_set_pipe_attr_hsk(3, 2), 0u);
    ASSERT_EQ(kz_cam_pdb_set_pipe_attr_eis(3, 3), 0u);
    ASSERT_EQ(kz_cam_pdb_set_pipe_attr_pfr(3, 4), 0u);
    ASSERT_EQ(kz_cam_pdb_set_pipe_attr_merge(3, 5), 0u);
    ASSERT_EQ(kz_cam_pdb_set_pipe_attr_rsl(3, 2), 0u);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(byte(r, 28 + k), k + 1);
    EXPECT_EQ(word(r, 36), 2u);
    uint8_t pfr = 0;
    ASSERT_EQ(kz_cam_pdb_get_pipe_attr_pfr(3, &pfr), 0u);
    EXPECT_EQ(pfr, 4);

    // All five kinds are stored before any is read back, so overlapping entries would show. An
    // entry takes 8 bytes with its depth at 84 + 8 * kind; kind 4 lands at 116, just below the
    // frame rates at 120.
    for (uint32_t kind = 0; kind < 5; ++kind) {
        KZ_VIN_DUMP_ATTR_T d{1, 10 + kind};
        ASSERT_EQ(kz_cam_pdb_set_pipe_dump_attr(3, kind, &d), 0u);
    }
    for (uint32_t kind = 0; kind < 5; ++kind) {
        EXPECT_EQ(word(r, 84 + 8 * kind), 10 + kind);
        KZ_VIN_DUMP_ATTR_T d{};
        ASSERT_EQ(kz_cam_pdb_get_pipe_dump_attr(3, kind, &d), 0u);
        EXPECT_EQ(d.nDepth, 10 + kind);
    }
    const uint32_t ife[3] = {7, 8, 9};
    ASSERT_EQ(kz_cam_pdb_set_pipe_ife_img_dump_attr(3, ife), 0u);
    // Only the last of the three words is looked at: finding 9 at byte 76 shows that the whole
    // array was taken over.
    EXPECT_EQ(word(r, 76), 9u);
}

// A stored entry is 24 bytes long. Entry 0 keeps its last word at byte 24, directly before entry 1
// at 28, while the matching word of entry 1, at byte 48, stays 0 although the caller supplied 99.
TEST_F(CamPdb, ChannelsKeepTheSeventhWordOfChannelZeroOnly) {
    KZ_VIN_CHN_ATTR_T in{}, out{};
    // The shifts halve the size per channel, giving 1920x1080, 960x540 and 480x270, and 3 + c and
    // 4 + c keep the entries apart. The 99 goes into the last word of all three.
    for (int c = 0; c < 3; ++c)
        in.tChnAttr[c] = {1, 1920u >> c, 1080u >> c, 1920u >> c, 3u + c, 4u + c, 99};
    ASSERT_EQ(kz_cam_pdb_set_chn_attr(3, &in), 0u);
    isp_chn_pdb_t *r = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_chn_attr_inner(3, &r), 0u);
    EXPECT_EQ(word(r, 0), 1u);
    // Entry 1 from byte 28: stride, width, height, reserved, enable, format, depth, word 6.
    EXPECT_EQ(half(r, 28), 960);
    EXPECT_EQ(half(r, 30), 960);
    EXPECT_EQ(half(r, 32), 540);
    EXPECT_EQ(word(r, 36), 1u);
    EXPECT_EQ(word(r, 40), 4u);
    EXPECT_EQ(word(r, 44), 5u);
    EXPECT_EQ(word(r, 24), 99u);
    EXPECT_EQ(word(r, 48), 0u);
    ASSERT_EQ(kz_cam_pdb_get_chn_attr(3, &out), 0u);
    // The expected loss is written into the input first, so the comparison still proves the rest
    // of the three entries, including channel 0's 99.
    in.tChnAttr[1].nReserved = in.tChnAttr[2].nReserved = 0;
    EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0);
    uint32_t mode = 9;
    ASSERT_EQ(kz_cam_pdb_set_daynight_mode(3, 1, 1), 0u);
    ASSERT_EQ(kz_cam_pdb_get_daynight_mode(3, 1, &mode), 0u);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(word(r, 80), 1u);
}

TEST_F(CamPdb, PipeControlFlags) {
    // Public byte and bit against the pipe record word, both ways.
    struct Bit {
        // Word n of the record is at byte 4n. The mapping is not a plain run: bits 1.0 and 1.1 go
        // to words 81 and 80, in swapped order. Bit 1.6 has no entry because it reads back as 1
        // whatever was stored.
        int byte, bit, word;
    } bits[] = {
        {0, 0, 60}, {0, 1, 62}, {0, 2, 63}, {0, 3, 64}, {0, 4, 65}, {0, 5, 67}, {0, 6, 78}, {0, 7, 79},
        {1, 0, 81}, {1, 1, 80}, {1, 2, 82}, {1, 3, 83}, {1, 4, 85}, {1, 5, 86}, {1, 7, 89}, {2, 0, 90},
        {2, 1, 91}, {2, 2, 92}, {2, 3, 93}, {2, 4, 94}, {2, 5, 95}, {2, 6, 97}, {2, 7, 96}, {3, 0, 100},
        {3, 1, 99}, {3, 2, 98},
    };
    uint32_t *words = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_pipe_ctrl_inner(3, &words), 0u);
    isp_pipe_pdb_t *r = nullptr;
    kz_cam_pdb_get_pipe_attr_inner(3, &r);
    // The control words begin at record word 60, hence 4 * 60 = 240 bytes. The helper below
    // subtracts 60 so the table can use record word numbers.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(words) - reinterpret_cast<uint8_t *>(r), 240);
    auto w = [&](int n) { return words[n - 60]; };
    for (const Bit &b : bits) {
        SCOPED_TRACE(testing::Message() << b.byte << "." << b.bit);
        uint8_t in[4] = {0, 0, 0, 0};
        in[b.byte] = static_cast<uint8_t>(1u << b.bit);
        ASSERT_EQ(kz_cam_pdb_set_pipe_ctrl(3, in), 0u);
        EXPECT_EQ(w(b.word), 1u);
        uint32_t ones = 0;
        // Adding up all 46 words, 60 to 105, catches a flag that reaches two words as well as one
        // left over from the previous round. Only the tested flag and the seven fixed words may
        // contribute, so the sum is 8.
        for (int n = 60; n <= 105; ++n)
            ones += w(n);
        EXPECT_EQ(ones, 1u + 7u); // the flag and the seven words set to 1
        // The upper four bits of byte 3 start out set to show that the getter leaves them as the
        // caller had them. In byte 1, bit 6 is added to the expectation since the getter reports
        // it even when it was not stored.
        uint8_t out[4] = {0, 0, 0, 0xF0};
        ASSERT_EQ(kz_cam_pdb_get_pipe_ctrl(3, out), 0u);
        uint8_t want[4] = {in[0], static_cast<uint8_t>(in[1] | 0x40), in[2], static_cast<uint8_t>(0xF0 | in[3])};
        EXPECT_EQ(memcmp(out, want, 4), 0);
    }
    // Every flag on: the set-only words of byte 3 and the fixed words.
    uint8_t all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Prefills the words with a value that is neither 0 nor 1, so a word that the setter does not
    // write would keep the 7 and fail the checks below.
    for (int n = 60; n <= 105; ++n)
        words[n - 60] = 7;
    ASSERT_EQ(kz_cam_pdb_set_pipe_ctrl(3, all), 0u);
    // The first five words follow bits 3 to 7 of byte 3 and the last seven are the fixed ones.
    // With the 26 words of the table and the eight zero words below, that accounts for all 46.
    for (int n : {72, 73, 75, 104, 105, 68, 77, 84, 87, 101, 102, 103})
        EXPECT_EQ(w(n), 1u) << n;
    for (int n : {61, 66, 69, 70, 71, 74, 76, 88})
        EXPECT_EQ(w(n), 0u) << n;
    uint8_t out[4] = {0, 0, 0, 0};
    ASSERT_EQ(kz_cam_pdb_get_pipe_ctrl(3, out), 0u);
    const uint8_t want[4] = {0xFF, 0xFF, 0xFF, 0x07}; // byte 3 bits 3 to 7 do not come back
    EXPECT_EQ(memcmp(out, want, 4), 0);
}

TEST_F(CamPdb, IdrcIsDeliveredOnce) {
    kz_cam_idrc_attr_t in{}, out{};
    for (int k = 0; k < 10; ++k)
        in.nWords[k] = 100u + k;
    in.nParams[0] = 1;
    // Marks the first and the last parameter, so a copy that stops short or starts late cannot
    // pass.
    in.nParams[KZ_CAM_IDRC_PARAM_LEN - 1] = 2;
    EXPECT_EQ(kz_cam_pdb_get_idrc_attr(6, &out), static_cast<uint32_t>(-1));
    ASSERT_EQ(kz_cam_pdb_set_idrc_attr(6, &in), 0u);
    ASSERT_EQ(kz_cam_pdb_get_idrc_attr(6, &out), 0u);
    EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0);
    // Reading takes the stored attributes away: the same call that just succeeded now answers -1,
    // as it did before anything was stored.
    EXPECT_EQ(kz_cam_pdb_get_idrc_attr(6, &out), static_cast<uint32_t>(-1));
}

TEST_F(CamPdb, Bindings) {
    KZ_VIN_DEV_BIND_PIPE_T bind{2, {2, 5}}, out{};
    EXPECT_EQ(kz_cam_pdb_get_dev_bind_attr(1, &out), KZ_CAM_PDB_ERR_DEV_UNBOUND);
    EXPECT_TRUE(log.contains("dev id 1 is not enable"));
    ASSERT_EQ(kz_cam_pdb_set_dev_bind_attr(1, &bind), 0u);
    ASSERT_EQ(kz_cam_pdb_get_dev_bind_attr(1, &out), 0u);
    EXPECT_EQ(out.nNum, 2u);
    EXPECT_EQ(out.nPipeId[1], 5u);
    // Only two ids were bound. The remaining slots read back as all ones and not as the caller's
    // zeros, because 0 is itself a pipe number.
    EXPECT_EQ(out.nPipeId[2], 0xFFFFFFFFu);
    EXPECT_EQ(out.nPipeId[7], 0xFFFFFFFFu);
    uint32_t dev = 9, pipe = 9;
    ASSERT_EQ(kz_cam_pdb_get_devid_by_pipeid(5, &dev), 0u);
    EXPECT_EQ(dev, 1u);
    // Pipe 3 is a legal number, so the range error here means that no device is bound to it. In
    // the other direction, a device with several pipes answers with the first one, 2.
    EXPECT_EQ(kz_cam_pdb_get_devid_by_pipeid(3, &dev), KZ_ISP_ERR_RANGE);
    ASSERT_EQ(kz_cam_pdb_get_pipeid_by_devid(1, &pipe), 0u);
    EXPECT_EQ(pipe, 2u);

    // A count above 8 is refused before anything is stored.
    KZ_VIN_DEV_BIND_PIPE_T tooMany{9, {0, 1, 2, 3, 4, 5, 6, 7}};
    EXPECT_EQ(kz_cam_pdb_set_dev_bind_attr(1, &tooMany), KZ_ISP_ERR_RANGE);
    EXPECT_TRUE(log.contains("pipe num 9 is out of range"));
    ASSERT_EQ(kz_cam_pdb_get_dev_bind_attr(1, &out), 0u);
    EXPECT_EQ(out.nNum, 2u);
    EXPECT_EQ(out.nPipeId[0], 2u);
    // The same refusal on a device that was never bound: it must stay unbound, so the enable state
    // may not be raised before the count has been checked.
    EXPECT_EQ(kz_cam_pdb_set_dev_bind_attr(3, &tooMany), KZ_ISP_ERR_RANGE);
    EXPECT_EQ(kz_cam_pdb_get_dev_bind_attr(3, &out), KZ_CAM_PDB_ERR_DEV_UNBOUND);

    // The interrupt bits sit in words 2, 3 and 12. The 0xEE in word 0 does not reach the first
    // byte of the record, which holds 1 after the store.
    uint32_t words[14] = {0xEE, 0x1, 0x2, 0x30};
    words[12] = 0x8000;
    ASSERT_EQ(kz_cam_pdb_set_ife_dev_bind_attr(1, words), 0u);
    isp_ife_bind_pdb_t *ife = nullptr;
    ASSERT_EQ(kz_cam_get_ife_bind_handle(1, &ife), 0u);
    EXPECT_EQ(byte(ife, 0), 1);
    uint32_t found = 9;
    // A bit matches when it overlaps one of the stored masks: 0x10 is found inside 0x30. Bit 0x4
    // is in no mask and 0 overlaps nothing, so both answer -1 and leave the output at its preset
    // 9.
    struct Lookup {
        uint32_t bit;
        int32_t ret;
        uint32_t ife;
    } lookups[] = {{0x2, 0, 1}, {0x10, 0, 1}, {0x8000, 0, 1}, {0x4, -1, 9}, {0, -1, 9}};
    for (const Lookup &l : lookups) {
        found = 9;
        EXPECT_EQ(kz_cam_pdb_get_ife_dev_by_irq_bit(l.bit, &found), l.ret) << l.bit;
        EXPECT_EQ(found, l.ife) << l.bit;
    }
}

TEST_F(CamPdb, ThreeAStatisticsAndVideoOut) {
    isp_3a_stat_pdb_t cfg{2, 77}, got{};
    ASSERT_EQ(kz_cam_pdb_set_3a_stat_cfg(7, &cfg), 0u);
    ASSERT_EQ(kz_cam_pdb_get_3a_stat_cfg(7, &got), 0u);
    EXPECT_EQ(got.nWord1, 77u);
    // The mode comes back as the return value, in the same place as an error. Slot 8 therefore
    // yields the get error where slot 7 yields the stored 2, and a caller has to compare with that
    // code before using the result.
    EXPECT_EQ(kz_cam_pdb_get_3a_stat_mode(7), 2u);
    EXPECT_EQ(kz_cam_pdb_get_3a_stat_mode(8), KZ_CAM_PDB_ERR_GET);
    EXPECT_TRUE(log.contains("cam 3a stat pdb get failed"));

    kz_cam_vout_attr_t v{5, {0, 0, 0}, 11, 22}, vo{};
    ASSERT_EQ(kz_cam_pdb_set_vout_attr(1, &v), 0u);
    isp_vout_pdb_t *r = nullptr;
    ASSERT_EQ(kz_cam_pdb_get_vout_attr_inner(1, &r), 0u);
    // The record has another order than the public structure: the first member goes to byte 12, 11
    // to byte 0 and 22 to byte 16. The round trip below must undo this.
    EXPECT_EQ(byte(r, 12), 5);
    EXPECT_EQ(word(r, 0), 11u);
    EXPECT_EQ(word(r, 16), 22u);
    ASSERT_EQ(kz_cam_pdb_get_vout_attr(1, &vo), 0u);
    EXPECT_EQ(memcmp(&v, &vo, sizeof(v)), 0);

    KZ_VIN_DUMP_ATTR_T d{1, 4}, dout{};
    ASSERT_EQ(kz_cam_pdb_set_sns_dump_attr(3, &d), 0u);
    ASSERT_EQ(kz_cam_pdb_get_sns_dump_attr(3, &dout), 0u);
    EXPECT_EQ(dout.nDepth, 4u);
    isp_dev_pdb_t *dev = nullptr;
    kz_cam_pdb_get_dev_attr_inner(3, &dev);
    // Both sensor dump settings live in the device record, 8 bytes apart, with the depths at 656
    // and 664.
    EXPECT_EQ(word(dev, 656), 4u);
    d.nDepth = 6;
    ASSERT_EQ(kz_cam_pdb_set_sns_non_img_attr(3, &d), 0u);
    EXPECT_EQ(word(dev, 664), 6u);
}

TEST_F(CamPdb, Refusals) {
    KZ_VIN_SNS_ATTR_T sns{};
    KZ_VIN_DEV_ATTR_T dev{};
    KZ_VIN_PIPE_ATTR_T pipe{};
    KZ_VIN_CHN_ATTR_T chn{};
    KZ_VIN_DEV_BIND_PIPE_T bind{};
    KZ_VIN_DUMP_ATTR_T dump{};
    isp_pipe_pdb_t *pp = nullptr;
    isp_3a_stat_pdb_t st{};
    uint32_t ifeWords[14] = {};
    uint64_t pa = 0;
    // The calls run while the table is being initialised, from top to bottom, and the results are
    // compared afterwards. Video-out 2 is passed a null pointer together with its bad index and
    // must answer with the null error, so the pointer outranks the range there.
    struct Case {
        const char *what;
        uint32_t got, want;
    } cases[] = {
        {"sensor 8", kz_cam_pdb_set_sns_attr(8, &sns), KZ_ISP_ERR_RANGE},
        {"device 4", kz_cam_pdb_set_dev_attr(4, &dev), KZ_ISP_ERR_RANGE},
        {"pipe 8 inner", kz_cam_pdb_get_pipe_attr_inner(8, &pp), KZ_ISP_ERR_RANGE},
        {"pipe 8 create", kz_cam_pdb_pipe_create(8), KZ_ISP_ERR_RANGE},
        {"pipe 8 address", kz_cam_pdb_get_pipe_paddr(8, &pa), KZ_ISP_ERR_RANGE},
        {"channel 3", kz_cam_pdb_set_daynight_mode(3, 3, 1), KZ_ISP_ERR_RANGE},
        {"dump kind 5", kz_cam_pdb_set_pipe_dump_attr(3, 5, &dump), KZ_ISP_ERR_RANGE},
        {"video-out 2", kz_cam_pdb_get_vout_attr(2, nullptr), KZ_ISP_ERR_NULL},
        {"binding 4", kz_cam_pdb_set_dev_bind_attr(4, &bind), KZ_ISP_ERR_RANGE},
        {"IFE 2", kz_cam_pdb_set_ife_dev_bind_attr(2, ifeWords), KZ_ISP_ERR_RANGE},
        {"3A slot 8", kz_cam_pdb_set_3a_stat_cfg(8, &st), KZ_ISP_ERR_RANGE},
        {"null sensor", kz_cam_pdb_set_sns_attr(0, nullptr), KZ_ISP_ERR_NULL},
        {"null pipe", kz_cam_pdb_get_pipe_attr(3, nullptr), KZ_ISP_ERR_NULL},
        {"null bind", kz_cam_pdb_get_devid_by_pipeid(0, nullptr), KZ_ISP_ERR_NULL},
        {"pipe not created", kz_cam_pdb_set_pipe_attr(4, &pipe), KZ_CAM_PDB_ERR_GET},
        {"channel not created", kz_cam_pdb_set_chn_attr(4, &chn), KZ_CAM_PDB_ERR_GET},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_TRUE(log.contains("[CHECK_VALUE_RANGE_VALID]:error: value:8 beyond the range:(0, 7)"));
    EXPECT_TRUE(log.contains("Error [1010]: cam pdb get failed"));
    EXPECT_TRUE(log.contains("Error: handle is invalid"));

    // Without the database every slot is unreachable.
    ASSERT_EQ(kz_cam_pdb_deinit(), 0u);
    // With the database gone the errors depend on the path: looking up an entry gives the get
    // error, whereas creating a pipe or asking for the database address gives the null error.
    EXPECT_EQ(kz_cam_pdb_set_sns_attr(0, &sns), KZ_CAM_PDB_ERR_GET);
    EXPECT_EQ(kz_cam_pdb_get_pipe_attr_inner(3, &pp), KZ_CAM_PDB_ERR_GET);
    EXPECT_EQ(kz_cam_pdb_pipe_create(3), KZ_ISP_ERR_NULL);
    EXPECT_EQ(kz_cam_pdb_get_paddr(&pa), KZ_ISP_ERR_NULL);
    EXPECT_TRUE(log.contains("[CHECK_PTR_VALID]:error: pointer is null!"));
    EXPECT_EQ(kz_cam_pdb_deinit(), 0u);
}

} // namespace
