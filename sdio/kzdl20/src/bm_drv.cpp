// The boot-download command layer (see bm_drv.h).
#include "bm_drv.h"

#include "bm_config.h"
#include "kz_root.h"

#include <cstring>

namespace {

// Rounds up to whole blocks: 0 stays 0, 1 gives 1024, 1500 gives 2048. The sum is made in 64 bits
// so that adding 1023 to a large length does not wrap.
uint32_t round_block(uint32_t len)
{
    return uint32_t((uint64_t(len) + BM_BLOCK_ALIGN - 1) / BM_BLOCK_ALIGN * BM_BLOCK_ALIGN);
}

// The 32-bit wrapping sum of the piece's little-endian words, its last 1 to
// 3 bytes added one by one.
uint32_t word_sum(const uint8_t *p, uint32_t len)
{
    uint32_t sum = 0, i = 0;
    // For the bytes 01 00 00 00 02 03 this loop adds 1 and the next adds 2 and 3, so the sum is 6.
    // The tail bytes are not shifted into a word.
    for (; i + 4 <= len; i += 4)
        sum += BmGet32(p + i);
    for (; i < len; i++)
        sum += p[i];
    return sum;
}

} // namespace

CBMDrv::~CBMDrv()
{
    DeInit();
}

// A failed open returns false with the device object still held, so the caller must call DeInit,
// as CBMHAL::Init does.
bool CBMDrv::Init(const CHANNEL_ATTRIBUTE_T &attr)
{
    m_attr = attr;
    m_pDrv = CDrvFactory::CreateObject(attr.eType);
    if (!m_pDrv) {
        KZ_LOG()->LogFmtStrA(1, "Create channel %d fail", int(attr.eType));
        return false;
    }
    return m_pDrv->Open(m_attr) != -1;
}

void CBMDrv::DeInit()
{
    if (m_pDrv) {
        m_pDrv->Close();
        CDrvFactory::DestoryObject(m_pDrv);
    }
}

bool CBMDrv::Start()
{
    m_result = 0;
    return true;
}

// The other two forms end here. The write is over before the read starts, so out and in may be the
// same buffer, which is how m_frame serves for both request and answer.
bool CBMDrv::SendAndRecv(const uint8_t *out, uint32_t nout, uint8_t *in, uint32_t nin, uint32_t timeout)
{
    m_result = 0;
    if (!m_pDrv) {
        m_result = BM_ERR_WRITE;
        return false;
    }
    int n = m_pDrv->Write(const_cast<uint8_t *>(out), nout, timeout);
    // A short write counts as a failure, and no answer is then waited for.
    if (n < 0 || uint32_t(n) < nout) {
        m_result = BM_ERR_WRITE;
        return false;
    }
    n = m_pDrv->Read(in, nin, timeout);
    // Part of an answer is as useless as none: any count below nin is reported as a time-out.
    if (n < 0 || uint32_t(n) < nin) {
        m_result = BM_ERR_TIMEOUT;
        return false;
    }
    return true;
}

// The answer replaces the request in m_frame and stays there until the next exchange, which is how
// StartDump can still read its payload.
bool CBMDrv::SendAndRecv(const uint8_t *out, uint32_t nout, uint32_t timeout, uint16_t expected)
{
    return SendAndRecv(out, nout, m_frame, BM_PKG_SIZE, timeout) && CheckPackage(m_frame, expected);
}

bool CBMDrv::SendAndRecv(uint16_t command, const void *payload, uint32_t len, uint32_t timeout, uint16_t expected)
{
    if (!CBMPkg::Package(command, payload, len, m_frame)) {
        KZ_LOG()->LogFmtStrA(1, "make bm package (cmd: %d) fail", int(command));
        return false;
    }
    return SendAndRecv(m_frame, BM_PKG_SIZE, timeout, expected);
}

bool CBMDrv::CheckPackage(const uint8_t *frame, uint16_t expected)
{
    CKzLog *log = KZ_LOG();
    uint32_t magic = BmGet32(frame);
    if (magic != BM_PKG_MAGIC) {
        m_result = BM_ERR_DECODE;
        log->LogFmtStrA(1, "invalid package magic 0x%x", magic);
        return false;
    }
    // A longer payload could not keep its checksum inside the 64 bytes:
    // refused before anything past the frame is looked at.
    uint16_t len = BmGet16(frame + 4);
    if (len > BM_PKG_MAX_PAYLOAD) {
        m_result = BM_ERR_DECODE;
        log->LogFmtStrA(1, "invalid package length %d", int(len));
        return false;
    }
    // The sum covers the length, the command and the payload, but not the magic. With a 4-byte
    // payload it runs over the 8 bytes at offsets 4 to 11 and is compared with the 16 bits at
    // offset 12.
    uint16_t sum = CBMPkg::CheckSum16(frame + 4, int32_t(len) + 4);
    uint16_t got = BmGet16(frame + BM_PKG_HEAD_SIZE + len);
    if (sum != got) {
        m_result = BM_ERR_CHECKSUM;
        log->LogFmtStrA(1, "checksum verify fail, 0x%x != 0x%x", unsigned(sum), unsigned(got));
        return false;
    }
    uint16_t command = BmGet16(frame + 6);
    if (command != expected) {
        // A watchdog report is a valid frame that can arrive in place of the expected answer. It
        // gets its own code and no error line, because CBMHAL::Connect turns it into a success.
        if (command == BSL_CMD_WATCHDOG) {
            m_result = BM_ERR_WATCHDOG;
        } else {
            m_result = BM_ERR_INVALID_CMD;
            log->LogFmtStrA(1, "invalid package, type: 0x%x != 0x%x", unsigned(command), unsigned(expected));
        }
        return false;
    }
    return true;
}

// Here the chip speaks first: the host reads until a valid handshake frame arrives, answers with
// an ACK and expects an ACK back. A bad frame is dropped and reading goes on, but a failure in the
// ACK exchange ends the call at once. Without a device it loops until the time is up.
bool CBMDrv::Handshake(uint32_t timeout)
{
    uint64_t start = kz_clock_ms();
    for (;;) {
        int n = m_pDrv ? m_pDrv->Read(m_frame, BM_PKG_SIZE, timeout) : -1;
        if (n >= int(BM_PKG_SIZE)) {
            if (CheckPackage(m_frame, BSL_CMD_HANDSHAKE))
                return SendAndRecv(BSL_CMD_ACK, nullptr, 0, timeout, BSL_CMD_ACK);
        } else {
            // Waits 10 ms so that a read which fails at once does not turn the loop into a busy
            // spin.
            kz_clock_sleep_us(10000);
        }
        // The time is tested only after an attempt, and each read is given the full timeout again,
        // so the call can last longer than timeout. The code set here replaces that of an earlier
        // bad frame.
        if (kz_clock_ms() - start > timeout) {
            m_result = BM_ERR_TIMEOUT;
            return false;
        }
    }
}

bool CBMDrv::UpgradeFreq(uint32_t timeout)
{
    return SendAndRecv(BSL_CMD_UPGRADE_FREQ, nullptr, 0, timeout, BSL_CMD_ACK);
}

// The answer may be a watchdog report instead of an ACK; this then returns false with
// BM_ERR_WATCHDOG as the result.
bool CBMDrv::Connect(uint32_t timeout)
{
    uint8_t zero[4] = {};
    return SendAndRecv(BSL_CMD_CONNECT, zero, sizeof zero, timeout, BSL_CMD_ACK);
}

bool CBMDrv::Reset(uint32_t address, uint32_t timeout)
{
    // The result is ignored on purpose of going on: a failure to clear the interrupt does not keep
    // the reset request from being sent.
    if (m_pDrv)
        (void)m_pDrv->IoCtl(SDIO_OP_CLEAR_GPIO_IRQ, nullptr);
    uint8_t payload[4];
    BmPut32(payload, address);
    return SendAndRecv(BSL_CMD_RESET, payload, sizeof payload, timeout, BSL_CMD_ACK);
}

bool CBMDrv::StartData(uint64_t address, uint64_t size, uint32_t extra, uint32_t timeout, KZ_BOOL wide)
{
    if (size == 0) {
        m_result = BM_ERR_SIZE_ZERO;
        KZ_LOG()->LogFmtStrA(1, "%s: base: 0x%llx, size is 0", "StartData", static_cast<unsigned long long>(address));
        return false;
    }
    uint8_t payload[20];
    uint32_t len;
    // The wide form sends two 64-bit values, the narrow one only the low 32 bits of each, so
    // address and size must fit in 32 bits there.
    if (wide) {
        BmPut64(payload, address);
        BmPut64(payload + 8, size);
        len = 16;
    } else {
        BmPut32(payload, uint32_t(address));
        BmPut32(payload + 4, uint32_t(size));
        len = 8;
    }
    // A zero extra is left out of the payload altogether. With it, the wide form takes 16 + 4
    // bytes and fills the payload array exactly.
    if (extra) {
        BmPut32(payload + len, extra);
        len += 4;
    }
    return SendAndRecv(BSL_CMD_START_DATA, payload, len, timeout, BSL_CMD_ACK);
}

// Each piece takes two exchanges: a 12-byte head with length, sum flag and sum, then the raw
// block, each answered by an ACK. The head carries the true length, so the padding is neither
// counted nor summed.
bool CBMDrv::MidstData(uint8_t *data, uint32_t len, uint32_t timeout, uint64_t offset)
{
    for (int attempt = 0;; attempt++) {
        uint8_t head[12];
        bool sums = BM_CONFIG()->GetDataSum() != 0;
        BmPut32(head, len);
        BmPut32(head + 4, sums ? 1 : 0);
        BmPut32(head + 8, sums ? word_sum(data, len) : 0);
        if (!SendAndRecv(BSL_CMD_MIDST_DATA, head, sizeof head, timeout, BSL_CMD_ACK))
            return false;
        uint32_t block = round_block(len);
        // Clears what an earlier, longer piece left in the buffer, as it would be sent too. For
        // len 1500 the block is 2048 and bytes 1500 to 2047 are zeroed.
        if (block > len)
            memset(data + len, 0, block - len);
        if (SendAndRecv(data, block, timeout, BSL_CMD_ACK))
            return true;
        // Only a checksum result earns a second try, and only one. That try begins again with the
        // head, not with the block alone.
        if (m_result != BM_ERR_CHECKSUM || attempt > 0)
            return false;
        KZ_LOG()->LogFmtStrA(2, "%s: retry to download (0x%llx)", "MidstData", static_cast<unsigned long long>(offset));
    }
}

bool CBMDrv::EndData(uint32_t timeout)
{
    return SendAndRecv(BSL_CMD_END_DATA, nullptr, 0, timeout, BSL_CMD_ACK);
}

bool CBMDrv::Execute(uint32_t timeout)
{
    return SendAndRecv(BSL_CMD_EXECUTE, nullptr, 0, timeout, BSL_CMD_ACK);
}

bool CBMDrv::StartDump(uint32_t region, uint32_t &size, uint32_t timeout)
{
    // Cleared first, so that the caller sees 0 on each failing path.
    size = 0;
    uint8_t payload[4];
    BmPut32(payload, region);
    if (!SendAndRecv(BSL_CMD_START_DUMP, payload, sizeof payload, timeout, BSL_CMD_DUMP_SIZE))
        return false;
    uint16_t len = BmGet16(m_frame + 4);
    if (len != 4) {
        KZ_LOG()->LogFmtStrA(1, "%s: invalid start dump package, len: %d", "StartDump", int(len));
        return false;
    }
    size = BmGet32(m_frame + BM_PKG_HEAD_SIZE);
    return true;
}

// The answer is raw memory, not a frame, so the raw form is used and CheckPackage does not run.
// The buffer must have room for len bytes, which the caller has already rounded up to whole
// blocks.
bool CBMDrv::MidstDump(uint8_t *buf, uint32_t len, uint32_t timeout)
{
    uint8_t payload[4];
    BmPut32(payload, len);
    if (!CBMPkg::Package(BSL_CMD_MIDST_DUMP, payload, sizeof payload, m_frame)) {
        KZ_LOG()->LogFmtStrA(1, "%s: make midst dump package fail", "MidstDump");
        return false;
    }
    return SendAndRecv(m_frame, BM_PKG_SIZE, buf, len, timeout);
}

bool CBMDrv::EndDump(uint32_t timeout)
{
    return SendAndRecv(BSL_CMD_END_DUMP, nullptr, 0, timeout, BSL_CMD_ACK);
}
