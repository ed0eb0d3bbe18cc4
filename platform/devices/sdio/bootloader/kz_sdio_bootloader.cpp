// kz_sdio_bootloader --store DIR [options]: the companion chip's boot loader
// on the SDIO simulator (a chip program: start it first, under the same
// KZ_ROOT as the host). Prints "listening" once it listens.
//
// When a host connects, and whenever the host has pulled the chip's reset
// line low and released it, the loader (its clock on) presents the greeting
// frame (command 5) until the host answers it with an acknowledge. It then takes the boot
// ROM's commands: UPGRADE_FREQ, START_DATA (32-bit address and size),
// MIDST_DATA, END_DATA, EXECUTE (once an image is stored: the first-stage
// loader runs) and RESET. The first-stage loader takes CONNECT (answered
// 0x80, or 0x90 with --watchdog), then START_DATA (64-bit address and size),
// MIDST_DATA, END_DATA, START_DUMP, MIDST_DUMP, END_DUMP and RESET.
//
// Every frame is checked strictly (64 bytes, magic, length up to 54,
// checksum, a command the stage takes, its payload length); a bad one is
// answered with an error frame whose command is the boot loader's code
// (0x82 command not taken now, 0x83 unknown command, 0x84 bad magic or no
// image to run, 0x8A bad length or size, 0x8B checksum or piece sum), and
// during the greeting with the greeting again. A piece is its 12-byte header
// (length, sum flag, sum), then a raw block of the length rounded up to
// 1024 bytes; with the flag set the 32-bit sum of its little-endian words
// (a last 1 to 3 bytes added one by one) must match. Each image is stored
// byte for byte (the announced size) as "DIR/<load address in hex>.bin",
// written piece by piece as it comes, with a line "<address in hex> <size>
// <md5>" in "DIR/images.txt" once END_DATA is answered; an image that is not
// finished leaves no file.
// START_DUMP serves region 1 and region 3 from --region1 and --region3
// (size 0 when not given), MIDST_DUMP the next raw block of it (zeros past
// its end). RESET writes the restart address to "DIR/reset.txt" and holds
// the chip until the next reset or host (with --once the program then ends
// with status 0).
//
// Failure injection: --corrupt-ack N sends the N-th data answer (counted
// over the run) with a wrong checksum, and takes the host's repeat of that
// piece in its place; --silent-connect never answers CONNECT (it prints
// "connect left unanswered"); --bad-sum takes every piece that carries a
// sum as failed. No SDIO interrupts are asked for (the downloader waits for
// none).
#include "kz_sdio_sim.h"

#include <md5.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const uint32_t kMagic = 0x5C6D8E9Fu;
const size_t kFrame = 64;
const size_t kMaxPayload = 54;
const size_t kXferMax = 1048576;
const uint32_t kClockOn = 0x130u;

enum : uint16_t {
    kStartData = 1,
    kMidstData = 2,
    kEndData = 3,
    kExecute = 4,
    kHandshake = 5,
    kReset = 6,
    kUpgradeFreq = 8,
    kConnect = 10,
    kStartDump = 11,
    kMidstDump = 12,
    kEndDump = 13,
    kAck = 0x80,
    kWatchdog = 0x90,
    kDumpSize = 0x91,
    // the loader's error answers
    kErrStage = 0x82,
    kErrUnknown = 0x83,
    kErrFailed = 0x84,
    kErrSize = 0x8A,
    kErrChecksum = 0x8B,
};

volatile sig_atomic_t g_stop = 0;
void on_signal(int)
{
    g_stop = 1;
}

uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t *p)
{
    return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
}
void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// The ones'-complement sum of little-endian words, folded, inverted.
uint16_t checksum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) | uint32_t(p[i + 1]) << 8;
    if (i < n)
        sum += p[i];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

struct Options {
    std::string store;
    std::string region1, region3;
    bool once = false, watchdog = false, silentConnect = false, badSum = false;
    long corruptAck = 0;
};

enum Stage { kHeld, kGreeting, kRom, kFdl };

class Loader {
public:
    Loader(kz_sdio_chip *chip, const Options &opt) : chip_(chip), opt_(opt) {}
    ~Loader() { dropImage(); }

    bool loadRegions()
    {
        return loadFile(opt_.region1, &regions_[1]) && loadFile(opt_.region3, &regions_[3]);
    }

    // One turn: follows the host and the reset line, greets after a
    // release, takes the next block. false once the program is to end.
    bool turn(std::vector<uint8_t> &buf)
    {
        follow(true);
        ssize_t n = kz_sdio_chip_read(chip_, buf.data(), buf.size(), 5);
        if (n < 0)
            return true;
        // A reset or a new host that the last look missed comes first (the
        // block was taken, so the chip runs); the block itself replaced what
        // was presented, so no greeting goes out ahead of its answer.
        follow(false);
        presented_ = false;
        return take(buf.data(), size_t(n));
    }

private:
    static bool loadFile(const std::string &path, std::vector<uint8_t> *out)
    {
        if (path.empty())
            return true;
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            fprintf(stderr, "kz_sdio_bootloader: cannot read %s\n", path.c_str());
            return false;
        }
        out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    }

    // A new host (its connection drops what was presented) or a fall of
    // the reset line holds the chip; once it runs again with its clock on it
    // greets, unless its greeting is still presented to the host.
    void follow(bool mayGreet)
    {
        unsigned h = kz_sdio_chip_hosts(chip_);
        if (h != hosts_) {
            hosts_ = h;
            presented_ = false;
            hold();
            woken_ = true;
        }
        unsigned r = kz_sdio_chip_resets(chip_);
        if (r != resets_) {
            resets_ = r;
            hold();
            woken_ = true;
        }
        if (stage_ == kHeld && woken_ && kz_sdio_chip_connected(chip_) && kz_sdio_chip_reset_level(chip_) == 1 &&
            kz_sdio_chip_clock(chip_) == kClockOn) {
            woken_ = false;
            stage_ = kGreeting;
            if (mayGreet && !presented_) {
                say("greeting");
                answer(kHandshake);
            }
        }
    }

    void hold()
    {
        stage_ = kHeld;
        connected_ = false;
        expectRaw_ = false;
        dropImage();
        romImages_ = 0;
    }

    void say(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        vprintf(fmt, ap);
        va_end(ap);
        printf("\n");
        fflush(stdout);
    }

    void answer(uint16_t command, const uint8_t *payload = nullptr, size_t len = 0, bool corrupt = false)
    {
        uint8_t f[kFrame] = {};
        put32(f, kMagic);
        put16(f + 4, uint16_t(len));
        put16(f + 6, command);
        if (len)
            memcpy(f + 8, payload, len);
        uint16_t sum = checksum(f + 4, len + 4);
        put16(f + 8 + len, corrupt ? uint16_t(sum ^ 0x5A5A) : sum);
        kz_sdio_chip_reply(chip_, f, sizeof f, 0);
        presented_ = command == kHandshake && !corrupt;
    }

    void refuse(uint16_t code)
    {
        if (stage_ == kGreeting)
            answer(kHandshake); // the greeting stays until the host answers it
        else
            answer(code);
    }

    bool take(const uint8_t *b, size_t n)
    {
        if (stage_ == kHeld)
            return true; // not released yet: nothing is answered
        if (expectRaw_)
            return takePiece(b, n);
        if (n != kFrame) {
            refuse(kErrSize);
            return true;
        }
        if (get32(b) != kMagic) {
            refuse(kErrFailed);
            return true;
        }
        size_t len = b[4] | size_t(b[5]) << 8;
        if (len > kMaxPayload) {
            refuse(kErrSize);
            return true;
        }
        uint16_t sum = uint16_t(b[8 + len] | b[9 + len] << 8);
        if (sum != checksum(b + 4, len + 4)) {
            refuse(kErrChecksum);
            return true;
        }
        return command(uint16_t(b[6] | b[7] << 8), b + 8, len);
    }

    bool command(uint16_t cmd, const uint8_t *p, size_t len)
    {
        switch (stage_) {
        case kGreeting:
            if (cmd == kAck && len == 0) {
                stage_ = kRom;
                say("handshake");
                answer(kAck);
                return true;
            }
            if (cmd == kReset)
                return reset(p, len);
            refuse(kErrStage);
            return true;
        case kRom:
            switch (cmd) {
            case kAck:
            case kUpgradeFreq:
                if (len != 0)
                    break;
                answer(kAck);
                return true;
            case kStartData:
                return startData(p, len, false);
            case kMidstData:
                return midstData(p, len);
            case kEndData:
                return endData(len);
            case kExecute:
                if (len != 0)
                    break;
                if (romImages_ == 0 || inImage_) {
                    answer(kErrFailed);
                    return true;
                }
                stage_ = kFdl;
                connected_ = false;
                say("executing the first-stage loader");
                answer(kAck);
                return true;
            case kReset:
                return reset(p, len);
            case kConnect:
            case kStartDump:
            case kMidstDump:
            case kEndDump:
                answer(kErrStage);
                return true;
            default:
                answer(kErrUnknown);
                return true;
            }
            answer(kErrSize);
            return true;
        case kFdl:
            if (cmd == kConnect) {
                if (len != 4)
                    break;
                if (opt_.silentConnect) {
                    say("connect left unanswered");
                    return true;
                }
                connected_ = true;
                answer(opt_.watchdog ? kWatchdog : kAck);
                return true;
            }
            if (cmd == kReset)
                return reset(p, len);
            if (!connected_) {
                answer(kErrStage);
                return true;
            }
            switch (cmd) {
            case kStartData:
                return startData(p, len, true);
            case kMidstData:
                return midstData(p, len);
            case kEndData:
                return endData(len);
            case kStartDump:
                return startDump(p, len);
            case kMidstDump:
                return midstDump(p, len);
            case kEndDump:
                if (len != 0)
                    break;
                answer(kAck);
                return true;
            case kAck:
            case kUpgradeFreq:
            case kExecute:
                answer(kErrStage);
                return true;
            default:
                answer(kErrUnknown);
                return true;
            }
            answer(kErrSize);
            return true;
        case kHeld:
            return true;
        }
        answer(kErrSize);
        return true;
    }

    bool startData(const uint8_t *p, size_t len, bool wide)
    {
        uint64_t addr, size;
        if (wide && (len == 16 || len == 20)) {
            addr = get64(p);
            size = get64(p + 8);
        } else if (!wide && (len == 8 || len == 12)) {
            addr = get32(p);
            size = get32(p + 4);
        } else {
            answer(kErrSize);
            return true;
        }
        if (size == 0 || size > (uint64_t(1) << 30)) { // images up to 1 GiB
            answer(kErrSize);
            return true;
        }
        dropImage();
        std::string path = imagePath(addr);
        file_ = fopen(path.c_str(), "wb");
        if (!file_) {
            fprintf(stderr, "kz_sdio_bootloader: cannot write %s: %s\n", path.c_str(), strerror(errno));
            answer(kErrFailed);
            return true;
        }
        inImage_ = true;
        addr_ = addr;
        size_ = size;
        received_ = 0;
        MD5Init(&md5_);
        answer(kAck);
        return true;
    }

    bool midstData(const uint8_t *p, size_t len)
    {
        if (!inImage_) {
            answer(kErrStage);
            return true;
        }
        if (len != 12 || get32(p) == 0 || get32(p) > size_ - received_) {
            answer(kErrSize);
            return true;
        }
        pieceLen_ = get32(p);
        pieceFlag_ = get32(p + 4);
        pieceSum_ = get32(p + 8);
        expectRaw_ = true;
        answer(kAck);
        return true;
    }

    bool takePiece(const uint8_t *b, size_t n)
    {
        expectRaw_ = false;
        size_t block = (size_t(pieceLen_) + 1023) / 1024 * 1024;
        if (n != block) {
            answer(kErrSize);
            return true;
        }
        if (pieceFlag_) {
            uint32_t sum = 0, i = 0;
            for (; i + 4 <= pieceLen_; i += 4)
                sum += get32(b + i);
            for (; i < pieceLen_; i++)
                sum += b[i];
            if (sum != pieceSum_ || opt_.badSum) {
                say("piece sum 0x%08x, announced 0x%08x%s", sum, pieceSum_, opt_.badSum ? " (taken as failed)" : "");
                answer(kErrChecksum);
                return true;
            }
        }
        // Written as it comes: the image is never held whole.
        const MD5_CTX before = md5_;
        const uint64_t start = received_;
        if (fseeko(file_, off_t(start), SEEK_SET) != 0 || fwrite(b, 1, pieceLen_, file_) != pieceLen_) {
            answer(kErrFailed);
            return true;
        }
        MD5Update(&md5_, b, pieceLen_);
        received_ += pieceLen_;
        dataAnswers_++;
        if (opt_.corruptAck > 0 && dataAnswers_ == opt_.corruptAck) {
            // The host repeats a piece whose answer it cannot trust: that
            // repeat replaces this one.
            md5_ = before;
            received_ = start;
            say("data answer %ld corrupted", dataAnswers_);
            answer(kAck, nullptr, 0, true);
            return true;
        }
        answer(kAck);
        return true;
    }

    bool endData(size_t len)
    {
        if (len != 0) {
            answer(kErrSize);
            return true;
        }
        if (!inImage_ || received_ != size_) {
            answer(kErrSize);
            return true;
        }
        inImage_ = false;
        if (stage_ == kRom)
            romImages_++;
        answer(kAck);
        store();
        return true;
    }

    std::string imagePath(uint64_t addr) const
    {
        char name[64];
        snprintf(name, sizeof name, "/%" PRIx64 ".bin", addr);
        return opt_.store + name;
    }

    // An image that was not finished leaves no file behind.
    void dropImage()
    {
        if (file_) {
            fclose(file_);
            file_ = nullptr;
            unlink(imagePath(addr_).c_str());
        }
        inImage_ = false;
    }

    bool store()
    {
        bool ok = fflush(file_) == 0 && ftruncate(fileno(file_), off_t(size_)) == 0;
        ok = fclose(file_) == 0 && ok;
        file_ = nullptr;
        uint8_t d[MD5_DIGEST_LENGTH];
        MD5Final(d, &md5_);
        char md5[2 * MD5_DIGEST_LENGTH + 1];
        for (int i = 0; i < MD5_DIGEST_LENGTH; i++)
            snprintf(md5 + 2 * i, 3, "%02x", d[i]);
        FILE *list = fopen((opt_.store + "/images.txt").c_str(), "a");
        if (list) {
            fprintf(list, "%" PRIx64 " %" PRIu64 " %s\n", addr_, size_, md5);
            ok = fclose(list) == 0 && ok;
        } else {
            ok = false;
        }
        if (!ok)
            fprintf(stderr, "kz_sdio_bootloader: cannot store the image at %" PRIx64 "\n", addr_);
        say("stored %" PRIx64 " %" PRIu64 " %s", addr_, size_, md5);
        return ok;
    }

    bool startDump(const uint8_t *p, size_t len)
    {
        if (len != 4) {
            answer(kErrSize);
            return true;
        }
        region_ = get32(p);
        dumpPos_ = 0;
        auto it = regions_.find(region_);
        uint8_t size[4];
        put32(size, it == regions_.end() ? 0 : uint32_t(it->second.size()));
        answer(kDumpSize, size, sizeof size);
        return true;
    }

    bool midstDump(const uint8_t *p, size_t len)
    {
        if (len != 4 || get32(p) == 0 || get32(p) > kXferMax) {
            answer(kErrSize);
            return true;
        }
        std::vector<uint8_t> block(get32(p), 0);
        auto it = regions_.find(region_);
        if (it != regions_.end() && dumpPos_ < it->second.size()) {
            size_t n = it->second.size() - dumpPos_ < block.size() ? it->second.size() - dumpPos_ : block.size();
            memcpy(block.data(), it->second.data() + dumpPos_, n);
        }
        dumpPos_ += block.size();
        kz_sdio_chip_reply(chip_, block.data(), block.size(), 0);
        return true;
    }

    bool reset(const uint8_t *p, size_t len)
    {
        if (len != 4) {
            answer(kErrSize);
            return true;
        }
        uint32_t addr = get32(p);
        FILE *f = fopen((opt_.store + "/reset.txt").c_str(), "w");
        if (f) {
            fprintf(f, "0x%08x\n", addr);
            fclose(f);
        }
        say("reset to 0x%08x", addr);
        answer(kAck);
        hold();
        return !opt_.once;
    }

    kz_sdio_chip *chip_;
    const Options &opt_;
    Stage stage_ = kHeld;
    unsigned resets_ = 0;
    unsigned hosts_ = 0;
    bool woken_ = false;     // held by a reset or a new host, not yet greeted
    bool presented_ = false; // the greeting is what the host reads now
    bool connected_ = false;
    bool inImage_ = false;
    bool expectRaw_ = false;
    uint64_t addr_ = 0, size_ = 0;
    FILE *file_ = nullptr;
    uint64_t received_ = 0;
    MD5_CTX md5_;
    uint32_t pieceLen_ = 0, pieceFlag_ = 0, pieceSum_ = 0;
    long dataAnswers_ = 0;
    unsigned romImages_ = 0;
    std::map<uint32_t, std::vector<uint8_t>> regions_;
    uint32_t region_ = 0;
    size_t dumpPos_ = 0;
};

int usage(const char *why)
{
    fprintf(stderr,
            "kz_sdio_bootloader: %s\nusage: kz_sdio_bootloader --store DIR [--once] [--watchdog] [--region1 FILE] "
            "[--region3 FILE] [--corrupt-ack N] [--silent-connect] [--bad-sum]\n",
            why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--store" && more)
            opt.store = argv[++i];
        else if (a == "--region1" && more)
            opt.region1 = argv[++i];
        else if (a == "--region3" && more)
            opt.region3 = argv[++i];
        else if (a == "--corrupt-ack" && more) {
            char *end = nullptr;
            opt.corruptAck = strtol(argv[++i], &end, 0);
            if (!end || *end || opt.corruptAck <= 0)
                return usage("--corrupt-ack needs a count from 1");
        } else if (a == "--once")
            opt.once = true;
        else if (a == "--watchdog")
            opt.watchdog = true;
        else if (a == "--silent-connect")
            opt.silentConnect = true;
        else if (a == "--bad-sum")
            opt.badSum = true;
        else
            return usage(("unknown option " + a).c_str());
    }
    if (opt.store.empty())
        return usage("--store DIR is needed");
    if (mkdir(opt.store.c_str(), 0755) != 0 && errno != EEXIST)
        return usage(("cannot make " + opt.store + ": " + strerror(errno)).c_str());
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    kz_sdio_chip *chip = kz_sdio_chip_listen();
    if (!chip)
        return 1;
    Loader loader(chip, opt);
    if (!loader.loadRegions()) {
        kz_sdio_chip_close(chip);
        return 2;
    }
    printf("listening\n");
    fflush(stdout);
    std::vector<uint8_t> buf(kXferMax + kFrame);
    while (!g_stop && loader.turn(buf)) {
    }
    kz_sdio_chip_close(chip);
    return 0;
}
