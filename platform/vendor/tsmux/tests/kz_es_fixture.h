// Test fixtures: elementary streams made by ffmpeg (once per test run, see
// kz_test_inputs.h), cut into access units (video) and ADTS frames (audio).
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/wait.h>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>

#include "kz_test_inputs.h"

namespace kzfix {

// Runs a shell command; returns its standard output, *status its exit status.
inline std::string sh(const std::string &cmd, int *status = nullptr)
{
    // The output collected so far; it stays empty when the shell cannot be started.
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    // Appending by length rather than as a C string keeps zero bytes in the output. The loop reads
    // to end of file, so the command is not left blocked on a full pipe when pclose waits for it.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    // A command ended by a signal has no exit code and is reported as -1, the same value as a
    // failed popen.
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A file that cannot be opened gives an empty string, not an error.
inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline bool haveFfmpeg()
{
    int st = 0;
    // The && chain exits with 0 when both programs are found.
    sh("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1", &st);
    return st == 0;
}

inline std::vector<uint8_t> readBytes(const std::string &path)
{
    std::string s = slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct Nal {
    size_t start; // offset of the start code
    size_t hdr;   // offset of the header byte
};

// Scans for 00 00 01 and records where each unit starts; the unit's end is left to the caller,
// which takes the next unit's start.
inline std::vector<Nal> splitNals(const std::vector<uint8_t> &b)
{
    std::vector<Nal> out;
    for (size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // A zero just before the three bytes makes it a four-byte start code. For 00 00 00 01
            // 65 the match is at i = 1, so start is 0 and hdr is 4.
            size_t s = (i > 0 && b[i - 1] == 0) ? i - 1 : i;
            out.push_back({s, i + 3});
            i += 2;
        }
    }
    return out;
}

// The bytes of one picture, start codes included, with the parameter sets that precede it.
struct AccessUnit {
    std::vector<uint8_t> data;
    bool key = false;
};

// Cuts an Annex B stream into access units.
inline std::vector<AccessUnit> accessUnits(const std::vector<uint8_t> &b, bool hevc)
{
    std::vector<AccessUnit> aus;
    auto nals = splitNals(b);
    bool haveVcl = false;
    AccessUnit cur;
    for (size_t k = 0; k < nals.size(); ++k) {
        size_t end = k + 1 < nals.size() ? nals[k + 1].start : b.size();
        uint8_t h = b[nals[k].hdr];
        // H.265 keeps the type in six bits above the lowest bit, H.264 in the low five: 0x26 gives
        // 19 and 0x65 gives 5, both IDR slices.
        int type = hevc ? (h >> 1) & 0x3F : h & 0x1F;
        bool vcl = hevc ? type < 32 : (type >= 1 && type <= 5);
        bool firstSlice = false;
        if (vcl) {
            // The slice header follows a two-byte unit header in H.265 and a one-byte one in
            // H.264. Its top bit is set on a picture's first slice: a flag in H.265, and in H.264
            // the one-bit code for macroblock 0.
            size_t p = nals[k].hdr + (hevc ? 2 : 1);
            firstSlice = p < b.size() && (b[p] & 0x80);
        }
        // Once a slice has been collected, a non-slice unit or another first slice opens the next
        // picture. Further slices of the same picture stay with it.
        bool startsAu = haveVcl && (!vcl || firstSlice);
        if (startsAu) {
            aus.push_back(cur);
            cur = AccessUnit();
            haveVcl = false;
        }
        cur.data.insert(cur.data.end(), b.begin() + nals[k].start, b.begin() + end);
        if (vcl) {
            haveVcl = true;
            // H.265 types 16 to 21 are the random-access pictures (BLA, IDR, CRA).
            if (hevc ? (type >= 16 && type <= 21) : type == 5)
                cur.key = true;
        }
    }
    // Nothing follows the last picture to push it out, so it is added here; trailing units without
    // a slice are dropped.
    if (haveVcl)
        aus.push_back(cur);
    return aus;
}

inline std::vector<std::vector<uint8_t>> adtsFrames(const std::vector<uint8_t> &b)
{
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    while (i + 7 <= b.size()) {
        if (b[i] != 0xFF || (b[i + 1] & 0xF0) != 0xF0)
            break;
        // The 13-bit frame length counts the header too and is spread over three bytes: 0x80,
        // 0x2E, 0x7F give 0 + 368 + 3 = 371.
        size_t len = ((b[i + 3] & 0x03) << 11) | (b[i + 4] << 3) | (b[i + 5] >> 5);
        // A length below the 7-byte header could stall the loop at zero, and a cut-off last frame
        // is left out.
        if (len < 7 || i + len > b.size())
            break;
        out.emplace_back(b.begin() + i, b.begin() + i + len);
        i += len;
    }
    return out;
}

// Makes a 320x240 video of `secs` seconds at `fps` in `dir`; returns its path.
inline std::string makeVideo(const std::string &dir, bool hevc, int secs, int fps = 30,
                             int gop = 30, const std::string &x264extra = "")
{
    std::string out = dir + (hevc ? "/v.h265" : "/v.h264");
    std::string args = "-f lavfi -i testsrc=size=320x240:rate=" + std::to_string(fps) + " -t " +
                       std::to_string(secs) + " -pix_fmt yuv420p ";
    // Without B-frames the decoding order is the display order, so a picture's index gives its
    // time. Repeated headers put the parameter sets in front of the key frames.
    if (hevc)
        args += "-c:v libx265 -x265-params log-level=none:info=0:repeat-headers=1:bframes=0:"
                "keyint=" + std::to_string(gop) + " -bsf:v hevc_mp4toannexb -f hevc";
    else
        args += "-c:v libx264 -bf 0 -g " + std::to_string(gop) + " -x264-params repeat-headers=1" +
                x264extra + " -bsf:v h264_mp4toannexb -f h264";
    // An empty path tells the caller that ffmpeg failed.
    return kztest::ffmpegInput(args, out) ? out : std::string();
}

inline std::string makeAudio(const std::string &dir, int rate, int channels, int secs)
{
    std::string out = dir + "/a.aac";
    std::string args = "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + " -t " +
                       std::to_string(secs) + " -ac " + std::to_string(channels) + " -c:a aac -b:a 64k -f adts";
    return kztest::ffmpegInput(args, out) ? out : std::string();
}

} // namespace kzfix
