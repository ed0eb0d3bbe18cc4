// Helpers of the downloader's tests: frames built on the test's side, the
// log in a file, a fake device, a scripted chip thread on the SDIO
// simulator, and the built programs.
#pragma once

#include "bm_drv.h"
#include "kz_link_log.h"

#include "kz_sdio_sim.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dltest {

typedef std::vector<uint8_t> Bytes;

// A 64-byte frame as the chip sends it, built here byte by byte: `sumDelta`
// spoils the checksum.
Bytes frame(uint16_t cmd, const Bytes &payload = {}, uint16_t sumDelta = 0);
// The reference checksum: ones'-complement sum of little-endian words.
uint16_t refChecksum(const uint8_t *p, size_t n);
uint32_t le32(const uint8_t *p);
uint64_t le64(const uint8_t *p);
Bytes le32Bytes(uint32_t v);
// Deterministic bytes: byte i is i * 13 + seed (a piece of it never reads
// as the dummy device's dump command).
Bytes pattern(size_t n, uint8_t seed);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const Bytes &bytes);
bool exists(const std::string &path);
// Occurrences of `text` in the file.
int countIn(const std::string &path, const std::string &text);

// A program of this build.
std::string bin(const std::string &name);
// Runs `words` (the first a program of this build) through the shell in
// `dir` with the environment settings `env` ("A=1 B=2"); its standard
// output and error together; the exit status in *status.
std::string runIn(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                  int *status, const std::string &env = "");
// kz_pac_build on a list text in `dir`: its exit status; its output in *out.
int buildPac(const std::string &dir, const std::string &list, const std::string &pac,
             const std::vector<std::string> &opts = {}, std::string *out = nullptr);

// The downloader's log into `path` at `level` (no echo) while it lives.
class LogFile {
public:
    LogFile(const std::string &path, unsigned level = 4);
    ~LogFile();
    std::string text() const { return readFile(path_); }
    bool has(const std::string &t) const { return text().find(t) != std::string::npos; }
    int count(const std::string &t) const { return countIn(path_, t); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A device whose reads hand out scripted answers (a short one with fewer
// bytes) and whose writes take `writeTake` bytes (-1: all of them).
class FakeDrv : public IDrv {
public:
    void SetObserver(IDrvObserver *) override {}
    int Open(const CHANNEL_ATTRIBUTE_T &) override { return 0; }
    int Close() override { return 0; }
    int Write(uint8_t *buf, unsigned len, unsigned) override;
    int Read(uint8_t *buf, unsigned len, unsigned) override;
    int IoCtl(unsigned op, unsigned *) override
    {
        ioctls.push_back(op);
        return 0;
    }
    int SetProperty(unsigned, unsigned, void *) override { return -1; }
    int GetProperty(unsigned, unsigned, void *) override { return -1; }
    void Listening() override {}

    std::deque<Bytes> answers;
    std::vector<Bytes> written;
    std::vector<unsigned> ioctls;
    int writeTake = -1;
};

// The chip's half in a thread of the test: every block from the host goes
// to the handler, which answers through reply(). The thread waits in
// kz_sdio_chip_read, which returns as soon as a block comes; its time-out
// only bounds how long the thread takes to see that it is to stop. The
// thread's answers take real time, which the scheduler of a loaded host
// can stretch past the bus's time-out (100 ms of platform time): a case
// whose chip answers every block runs with the platform clock standing
// (kz_clock_set_manual), so that only the case moves it past a time-out.
class ChipThread {
public:
    typedef std::function<void(ChipThread &, const Bytes &)> Handler;
    // `lagMs`: real milliseconds the thread waits before it hands each block
    // to the handler (a chip slower than the bus's time-out).
    ChipThread(kz_sdio_chip *chip, Handler handler, int lagMs = 0);
    ~ChipThread();
    void reply(const Bytes &block);
    std::vector<Bytes> blocks() const;
    size_t count() const;
    // Waits (real time, up to `ms`) until `n` blocks came.
    bool waitBlocks(size_t n, int ms = 20000) const;

private:
    kz_sdio_chip *chip_;
    Handler handler_;
    int lagMs_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Bytes> blocks_;
    bool stop_ = false;
    std::thread thread_;
};

// A cooperative boot side: an acknowledge for every frame, and for the raw
// block that follows a piece header. `corruptData` spoils the checksum of
// that many data answers, `corruptHeaders` of that many header answers.
struct AckingChip {
    int corruptData = 0;
    int corruptHeaders = 0;
    bool rawNext = false;
    void operator()(ChipThread &chip, const Bytes &block);
};

// The host's blocks as the chip saw them: frames, and the raw block behind
// each piece header.
struct Traffic {
    explicit Traffic(const std::vector<Bytes> &blocks);
    std::vector<Bytes> frames;  // every request frame
    std::vector<Bytes> headers; // the 12-byte payloads of the piece headers
    std::vector<Bytes> raws;    // the raw blocks
    std::vector<uint16_t> commands() const;
};

} // namespace dltest
