// Helpers of the downloader's tests (see dl_test_util.h).
#include "dl_test_util.h"

#include "kz_test.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace dltest {

uint16_t refChecksum(const uint8_t *p, size_t n)
{
    uint64_t sum = 0;
    // An odd last byte counts as the low half of a word whose high half is 0.
    for (size_t i = 0; i < n; i += 2)
        sum += p[i] + (i + 1 < n ? unsigned(p[i + 1]) << 8 : 0u);
    // One fold can carry again: 0x1FFFE gives 0x10000, which a second pass turns into 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum & 0xFFFF);
}

Bytes frame(uint16_t cmd, const Bytes &payload, uint16_t sumDelta)
{
    // Magic, length, command and checksum take 10 bytes, so a payload must not exceed 54; the rest
    // of the block stays zero.
    Bytes f(64, 0);
    const uint8_t magic[4] = {0x9F, 0x8E, 0x6D, 0x5C};
    std::copy(magic, magic + 4, f.begin());
    f[4] = uint8_t(payload.size());
    f[5] = uint8_t(payload.size() >> 8);
    f[6] = uint8_t(cmd);
    f[7] = uint8_t(cmd >> 8);
    std::copy(payload.begin(), payload.end(), f.begin() + 8);
    // The sum covers length, command and payload but not the magic. For frame(0x80) the words are
    // 0 and 0x0080, so the checksum is 0xFF7F, stored as 7F FF. The delta is added modulo 0x10000,
    // so a nonzero one changes the result.
    uint16_t sum = uint16_t(refChecksum(&f[4], payload.size() + 4) + sumDelta);
    f[8 + payload.size()] = uint8_t(sum);
    f[9 + payload.size()] = uint8_t(sum >> 8);
    return f;
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const uint8_t *p)
{
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

Bytes le32Bytes(uint32_t v)
{
    return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 13 + seed);
    return b;
}

std::string readFile(const std::string &path)
{
    return kztest::readFile(path);
}

void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int countIn(const std::string &path, const std::string &text)
{
    std::string all = readFile(path);
    int n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        n++;
    return n;
}

std::string bin(const std::string &name)
{
    return std::string(KZ_BINARY_DIR) + "/bin/" + name;
}

std::string runIn(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                  int *status, const std::string &env)
{
    // The directory stands in single quotes, so its name must not contain one. After a failed cd
    // the program does not run.
    std::string cmd = "cd '" + dir + "' && " + (env.empty() ? "" : "env " + env + " ") +
                      kztest::programCommand(program, args) + " 2>&1";
    return kztest::run(cmd, status);
}

int buildPac(const std::string &dir, const std::string &list, const std::string &pac,
             const std::vector<std::string> &opts, std::string *out)
{
    // The temporary stream closes at the end of this statement, so the list is on disk before the
    // program reads it.
    std::ofstream(dir + "/list.txt") << list;
    std::vector<std::string> args = {dir + "/list.txt", pac};
    args.insert(args.end(), opts.begin(), opts.end());
    int status = -1;
    std::string text = runIn(dir, bin("kz_pac_build"), args, &status);
    if (out)
        *out = text;
    return status;
}

LogFile::LogFile(const std::string &path, unsigned level) : path_(path)
{
    CKzLog *log = KZ_LOG();
    log->ActivePrint2Console(KZ_FALSE);
    log->Open(path.c_str(), "w", level);
}

LogFile::~LogFile()
{
    // The log object is shared by the whole process, so echo and level are put back for the next
    // test; the level becomes 4, whatever it was before.
    CKzLog *log = KZ_LOG();
    log->Close();
    log->SetLevel(4);
    log->ActivePrint2Console(KZ_TRUE);
}

int FakeDrv::Write(uint8_t *buf, unsigned len, unsigned)
{
    // The whole buffer is recorded even when writeTake reports a shorter write.
    written.emplace_back(buf, buf + len);
    return writeTake < 0 ? int(len) : writeTake;
}

int FakeDrv::Read(uint8_t *buf, unsigned len, unsigned)
{
    if (answers.empty())
        return -1;
    // Each read uses up one answer; bytes beyond len are lost, not kept for the next read.
    Bytes a = answers.front();
    answers.pop_front();
    size_t n = a.size() < len ? a.size() : len;
    std::copy(a.begin(), a.begin() + long(n), buf);
    return int(n);
}

ChipThread::ChipThread(kz_sdio_chip *chip, Handler handler, int lagMs)
    : chip_(chip), handler_(std::move(handler)), lagMs_(lagMs)
{
    thread_ = std::thread([this] {
        Bytes buf(1 << 20);
        for (;;) {
            {
                std::lock_guard<std::mutex> g(mu_);
                if (stop_)
                    return;
            }
            ssize_t n = kz_sdio_chip_read(chip_, buf.data(), buf.size(), 20);
            if (n < 0)
                continue;
            // The block is copied because buf is reused, and recorded before the lag and the
            // handler. waitBlocks can therefore return while the answer is still held back.
            Bytes block(buf.begin(), buf.begin() + n);
            {
                std::lock_guard<std::mutex> g(mu_);
                blocks_.push_back(block);
            }
            cv_.notify_all();
            if (lagMs_ > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(lagMs_));
            // The handler runs without mu_ held, so it can call blocks() or count() without
            // deadlock.
            if (handler_)
                handler_(*this, block);
        }
    });
}

ChipThread::~ChipThread()
{
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = true;
    }
    // The join waits for a handler still running, so whatever blocks that handler must be released
    // first.
    thread_.join();
}

void ChipThread::reply(const Bytes &block)
{
    kz_sdio_chip_reply(chip_, block.data(), block.size(), 0);
}

std::vector<Bytes> ChipThread::blocks() const
{
    std::lock_guard<std::mutex> g(mu_);
    return blocks_;
}

size_t ChipThread::count() const
{
    std::lock_guard<std::mutex> g(mu_);
    return blocks_.size();
}

bool ChipThread::waitBlocks(size_t n, int ms) const
{
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return blocks_.size() >= n; });
}

void AckingChip::operator()(ChipThread &chip, const Bytes &block)
{
    // After an accepted header the next block is data whatever its bytes are, even if they look
    // like a frame.
    if (rawNext) {
        rawNext = false;
        chip.reply(frame(0x80, {}, corruptData > 0 ? 0x1111 : 0));
        if (corruptData > 0)
            corruptData--;
        return;
    }
    uint16_t cmd = block.size() >= 8 ? uint16_t(block[6] | block[7] << 8) : 0;
    if (cmd == 2) {
        rawNext = true;
        chip.reply(frame(0x80, {}, corruptHeaders > 0 ? 0x1111 : 0));
        if (corruptHeaders > 0) {
            corruptHeaders--;
            // The host sends no data after a bad header answer, so the next block must be read as
            // a frame again.
            rawNext = false;
        }
        return;
    }
    chip.reply(frame(0x80));
}

Traffic::Traffic(const std::vector<Bytes> &blocks)
{
    // Every header is assumed to have a raw block behind it. After a refused header the next frame
    // would land in raws.
    bool rawNext = false;
    for (const Bytes &b : blocks) {
        if (rawNext) {
            raws.push_back(b);
            rawNext = false;
            continue;
        }
        frames.push_back(b);
        if (b.size() == 64 && b[6] == 2 && b[7] == 0) {
            // Bytes 8 to 19 hold three little-endian words: piece length, sum flag and data sum.
            headers.emplace_back(b.begin() + 8, b.begin() + 20);
            rawNext = true;
        }
    }
}

std::vector<uint16_t> Traffic::commands() const
{
    std::vector<uint16_t> out;
    for (const Bytes &f : frames)
        out.push_back(uint16_t(f[6] | f[7] << 8));
    return out;
}

} // namespace dltest
