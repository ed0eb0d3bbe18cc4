// Simulated sound cards behind the tinyalsa calls.
#include "tinyalsa/asoundlib.h"
#include "kz_alsa_sim.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Answers the tinyalsa calls from one simulated card whose timing is computed from the platform
// clock, with no thread behind it. pcm_open checks the fault switches, copies the capture source
// chosen through the kz_alsa_sim calls and opens the playback file. After that pcm_readi derives
// samples from a frame counter and sleeps until they are due, while pcm_writei and pcm_wait work
// out the ring's fill from a start time and a count of queued frames. Mixer values live in a state
// file that is read afresh for a get or a set. One mutex guards switches, sources and that file; a
// struct pcm has no lock of its own.
constexpr unsigned kCards = 1;

struct CtlDef {
    const char *name;
    enum mixer_ctl_type type;
    int min;
    int max;
    // loadMixer hands this out without a range check, so it has to lie within min and max.
    int def;
};

// The codec's controls (card 0), with their ranges and power-on values.
const CtlDef kCtlDefs[] = {
    {"DAC VOLUME", MIXER_CTL_TYPE_INT, 0, 255, 160},
    {"DAC SDP MUTE", MIXER_CTL_TYPE_BOOL, 0, 1, 1},
    {"ADC VOLUME", MIXER_CTL_TYPE_INT, 0, 255, 200},
    {"MIC PGA GAIN", MIXER_CTL_TYPE_INT, 0, 31, 10},
    {"ADC SDP MUTE", MIXER_CTL_TYPE_BOOL, 0, 1, 1},
    {"ADC DATA TO DAC TEST MODE", MIXER_CTL_TYPE_BOOL, 0, 1, 0},
    {"AEC MODE", MIXER_CTL_TYPE_INT, 0, 7, 0},
};
// Sizes the value arrays, which follow the table's order. The state file is matched by name
// instead, so reordering the table does not disturb a saved file.
constexpr unsigned kNumCtls = sizeof(kCtlDefs) / sizeof(kCtlDefs[0]);

// Either a WAV path or a tone, chosen by `wav`. A device that no test has configured gets these
// defaults, a 1000 Hz tone.
struct Source {
    bool wav = false;
    std::string path;
    double freq = 1000.0;
    int amplitude = 8192;
};

// Lookups with [] add a missing key as false or as a default Source, so an untouched device opens,
// accepts writes and captures the tone. Hold `mu` even for a plain lookup, since it may insert.
struct SimState {
    std::mutex mu;
    std::map<unsigned, Source> sources;  // key card*256+device
    std::map<unsigned, bool> failOpen;
    std::map<unsigned, bool> failMixer;
    std::map<unsigned, bool> failWrite;
    std::map<std::string, bool> hidden;  // "card:name"
};

SimState &sim()
{
    // Allocated on first use and kept until the process ends, so a call made from a static
    // destructor still finds a live mutex and maps.
    static SimState *s = new SimState;
    return *s;
}

std::string alsaDir()
{
    return kz::path("/.host/alsa");
}

// Creates each level in turn: "/r/.host/alsa" gives "/r/", "/r/.host/" and "/r/.host/alsa".
// Results are ignored because a level that exists already makes mkdir fail; a real failure shows
// up when the caller opens its file.
void mkdirs(const std::string &dir)
{
    std::string cur;
    for (size_t i = 0; i < dir.size(); ++i) {
        cur += dir[i];
        if ((dir[i] == '/' && i > 0) || i + 1 == dir.size())
            ::mkdir(cur.c_str(), 0755);
    }
}

std::string mixerFile(unsigned card)
{
    return alsaDir() + "/mixer" + std::to_string(card) + ".state";
}

std::string playbackFile(unsigned card, unsigned device)
{
    return alsaDir() + "/pcmC" + std::to_string(card) + "D" + std::to_string(device) + "p.raw";
}

// Reads "NAME=value" lines of the state file into `vals` (missing keys keep
// theirs); false when there is no state file.
bool loadMixer(unsigned card, int *vals)
{
    // Start from the power-on values, so that a missing file, an absent name or a rejected number
    // still leaves a usable entry in every slot.
    for (unsigned i = 0; i < kNumCtls; ++i)
        vals[i] = kCtlDefs[i].def;
    FILE *f = std::fopen(mixerFile(card).c_str(), "re");
    if (!f)
        return false;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        char *eq = std::strchr(line, '=');
        if (!eq)
            continue;
        *eq = 0;
        for (unsigned i = 0; i < kNumCtls; ++i) {
            if (std::strcmp(line, kCtlDefs[i].name) == 0) {
                char *end = nullptr;
                long v = std::strtol(eq + 1, &end, 10);
                // At least one digit must have been read and the number must fit the control;
                // otherwise the earlier value stays. Text after the number, such as the newline,
                // is ignored.
                if (end != eq + 1 && v >= kCtlDefs[i].min && v <= kCtlDefs[i].max)
                    vals[i] = (int)v;
            }
        }
    }
    std::fclose(f);
    return true;
}

void saveMixer(unsigned card, const int *vals)
{
    mkdirs(alsaDir());
    std::string path = mixerFile(card);
    // Written beside the real file and renamed over it, so a test that opens the state file
    // meanwhile gets the old set or the new one, not a file in the middle of being rewritten.
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "we");
    if (!f)
        return;
    for (unsigned i = 0; i < kNumCtls; ++i)
        std::fprintf(f, "%s=%d\n", kCtlDefs[i].name, vals[i]);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
}

// A 16-bit WAV file loaded for capture.
struct Wav {
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// The top byte is widened before its shift, because a value of 128 or more shifted by 24 would not
// fit a signed int. Bytes 44 AC 00 00 (hex) give 0xAC44, or 44100.
uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Walks the RIFF chunks until the first "data" chunk that follows an accepted "fmt ", and that
// chunk decides the result. Success guarantees 1 to 8 channels and at least one whole frame, which
// pcm_readi relies on when it divides by the channel count and wraps at the frame count.
bool loadWav(const std::string &path, Wav &out)
{
    FILE *f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return false;
    std::vector<unsigned char> data;
    unsigned char buf[65536];
    size_t n;
    // Stops collecting at 256 MiB; a longer file is cut there and handled as a truncated one.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() < (256u << 20))
        data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) || std::memcmp(data.data() + 8, "WAVE", 4))
        return false;
    size_t pos = 12;
    bool haveFmt = false;
    unsigned bits = 0;
    while (pos + 8 <= data.size()) {
        uint32_t len = le32(&data[pos + 4]);
        size_t body = pos + 8;
        // A chunk that claims more than the file holds is cut to the bytes present, so the sample
        // loop stays inside `data`.
        if (len > data.size() - body)
            len = (uint32_t)(data.size() - body);
        if (!std::memcmp(&data[pos], "fmt ", 4) && len >= 16) {
            unsigned tag = le16(&data[body]);
            out.channels = le16(&data[body + 2]);
            out.rate = le32(&data[body + 4]);
            bits = le16(&data[body + 14]);
            haveFmt = (tag == 1 || tag == 0xFFFE);
        } else if (!std::memcmp(&data[pos], "data", 4) && haveFmt) {
            if (bits != 16 || out.channels < 1 || out.channels > 8 || out.rate < 1000 || out.rate > 384000)
                return false;
            size_t count = len / 2;
            // Drops a trailing partial frame: 10 bytes of stereo are 5 samples, of which 4 are
            // kept.
            count -= count % out.channels;
            out.samples.resize(count);
            for (size_t i = 0; i < count; ++i)
                out.samples[i] = (int16_t)le16(&data[body + 2 * i]);
            return count > 0;
        }
        // Chunks are padded to an even length and the pad byte is not counted in `len`, so a
        // 5-byte chunk moves on by 6.
        pos = body + len + (len & 1);
    }
    return false;
}

} // namespace

struct pcm {
    unsigned card = 0;
    unsigned device = 0;
    unsigned flags = 0;
    struct pcm_config config {};
    bool ready = false;
    std::string error;
    // capture
    Source source;
    Wav wav;
    // Position in the capture stream, counted from the first read. Both the due time and the
    // sample content come from it.
    uint64_t framesDone = 0;
    uint64_t startUs = 0;
    bool started = false;
    // playback: the codec's ring of period_size x period_count frames,
    // drained at the PCM's rate since `playStartUs`
    FILE *out = nullptr;
    bool playing = false;
    uint64_t playStartUs = 0;
    // Goes back to 0 whenever the ring runs empty, together with `playing`.
    uint64_t playQueued = 0;  // frames written since playStartUs
};

namespace {

// Frames the codec has played of the current run by platform time `now`.
uint64_t playedBy(const pcm *p, uint64_t now)
{
    if (!p->playing || now <= p->playStartUs)
        return 0;
    // Rounds down, so a frame counts as played only when its full duration has passed. The cap
    // below keeps the result from exceeding what was written, and so keeps queuedAt's subtraction
    // from wrapping.
    uint64_t n = (now - p->playStartUs) * p->config.rate / 1000000u;
    return n < p->playQueued ? n : p->playQueued;
}

// Frames still waiting in the codec's ring at `now` (0 ends the run).
uint64_t queuedAt(pcm *p, uint64_t now)
{
    uint64_t left = p->playQueued - playedBy(p, now);
    // An empty ring ends the run, so the next write starts a new one at its own time. Without
    // this, the idle gap would count as playing time and swallow the new frames at once.
    if (left == 0) {
        p->playing = false;
        p->playQueued = 0;
    }
    return left;
}

// Platform time at which the ring holds no more than `level` frames.
uint64_t timeOfLevel(const pcm *p, uint64_t level)
{
    if (p->playQueued <= level)
        return p->playStartUs;
    // Rounded up to match playedBy's rounding down. At 48000 Hz one frame is due after 20.83 us:
    // this gives 21, when playedBy reports 1, whereas 20 would still report 0 and wake the writer
    // too early.
    uint64_t played = p->playQueued - level;
    return p->playStartUs + (played * 1000000u + p->config.rate - 1) / p->config.rate;
}

} // namespace

struct mixer_ctl {
    // Back pointer used to find the card, so a control handle must not be used after mixer_close.
    struct mixer *mixer;
    // Index into kCtlDefs, which differs from the control's id when an earlier control is hidden.
    unsigned index;
};

struct mixer {
    unsigned card = 0;
    std::vector<mixer_ctl> ctls;
};

extern "C" {

// Checks run in order: configuration, device and fault switch, hardware parameters, then the
// source or output file. The first failure leaves its text in `error` and returns the handle with
// `ready` false; the caller still has to pass it to pcm_close.
struct pcm *pcm_open(unsigned int card, unsigned int device, unsigned int flags, struct pcm_config *config)
{
    pcm *p = new (std::nothrow) pcm;
    if (!p)
        return nullptr;
    p->card = card;
    p->device = device;
    p->flags = flags;
    const bool capture = flags & PCM_IN;
    char node[64];
    std::snprintf(node, sizeof node, "/dev/snd/pcmC%uD%u%c", card, device, capture ? 'c' : 'p');
    if (!config) {
        p->error = std::string("cannot open device '") + node + "': no configuration";
        return p;
    }
    p->config = *config;
    unsigned key = card * 256 + device;
    {
        std::lock_guard<std::mutex> g(sim().mu);
        if (card >= kCards || device != 0 || sim().failOpen[key]) {
            p->error = std::string("cannot open device '") + node + "': No such device";
            return p;
        }
        // A copy, so choosing another source later affects the PCMs opened after that and leaves
        // this one alone. It also lets the WAV be loaded after the lock is released.
        p->source = sim().sources[key];
    }
    if (config->format != PCM_FORMAT_S16_LE || config->channels < 1 || config->channels > 8 ||
        config->rate < 8000 || config->rate > 192000 || config->period_size < 1 || config->period_count < 1) {
        p->error = std::string("cannot set hw params: Invalid argument");
        return p;
    }
    if (capture) {
        // Loaded again here although kz_alsa_sim_capture_wav has tried it already, so a file
        // removed or damaged since then makes this open fail.
        if (p->source.wav && !loadWav(p->source.path, p->wav)) {
            p->error = "cannot read capture source '" + p->source.path + "'";
            return p;
        }
    } else {
        mkdirs(alsaDir());
        // Mode "w" empties the file, so it holds the audio written since the latest open of this
        // device.
        p->out = std::fopen(playbackFile(card, device).c_str(), "wbe");
        if (!p->out) {
            p->error = "cannot open playback file '" + playbackFile(card, device) + "'";
            return p;
        }
    }
    p->ready = true;
    return p;
}

int pcm_close(struct pcm *pcm)
{
    if (!pcm)
        return -EFAULT;
    if (pcm->out)
        std::fclose(pcm->out);
    delete pcm;
    return 0;
}

int pcm_is_ready(struct pcm *pcm)
{
    return pcm && pcm->ready;
}

const char *pcm_get_error(struct pcm *pcm)
{
    return pcm ? pcm->error.c_str() : "no PCM";
}

unsigned int pcm_get_buffer_size(struct pcm *pcm)
{
    return pcm ? pcm->config.period_size * pcm->config.period_count : 0;
}

unsigned int pcm_format_to_bits(enum pcm_format format)
{
    switch (format) {
    case PCM_FORMAT_S32_LE:
    case PCM_FORMAT_S24_LE:
        return 32;
    case PCM_FORMAT_S24_3LE:
        return 24;
    case PCM_FORMAT_S8:
        return 8;
    case PCM_FORMAT_S16_LE:
        return 16;
    default:
        return 0;
    }
}

unsigned int pcm_frames_to_bytes(struct pcm *pcm, unsigned int frames)
{
    if (!pcm)
        return 0;
    // Two channels of 16 bits make 4 bytes a frame, so 160 frames are 640 bytes.
    return frames * pcm->config.channels * (pcm_format_to_bits(pcm->config.format) >> 3);
}

unsigned int pcm_bytes_to_frames(struct pcm *pcm, unsigned int bytes)
{
    // Zero for a null handle or one opened without a configuration, hence the guard before
    // dividing. A partial frame at the end of `bytes` is dropped.
    unsigned fb = pcm_frames_to_bytes(pcm, 1);
    return fb ? bytes / fb : 0;
}

// Sleeps until the last requested frame would have been captured, then computes the samples. At
// 16000 Hz a first read of 160 frames returns 10000 us after it began. A caller that comes late
// gets its frames at once and loses none, because content follows framesDone rather than the
// clock.
int pcm_readi(struct pcm *pcm, void *data, unsigned int frame_count)
{
    if (!pcm || !pcm->ready || !(pcm->flags & PCM_IN) || (!data && frame_count))
        return -EINVAL;
    const unsigned ch = pcm->config.channels;
    const unsigned rate = pcm->config.rate;
    // Time runs from the first read, not from pcm_open or pcm_start, so a delay before reading
    // builds up no backlog.
    if (!pcm->started) {
        pcm->started = true;
        pcm->startUs = kz_clock_us();
    }
    // The frames are there once the card has captured them.
    uint64_t due = pcm->startUs + (pcm->framesDone + frame_count) * 1000000ull / rate;
    uint64_t now = kz_clock_us();
    if (due > now)
        kz_clock_sleep_us(due - now);
    int16_t *out = static_cast<int16_t *>(data);
    for (unsigned i = 0; i < frame_count; ++i) {
        uint64_t n = pcm->framesDone + i;
        if (pcm->source.wav) {
            const Wav &w = pcm->wav;
            uint64_t frames = w.samples.size() / w.channels;
            // Picks the nearest earlier source frame, without interpolation, and loops at the end
            // of the file. With a 48000 Hz file read at 16000 Hz, frame 5 comes from source frame
            // 15.
            uint64_t src = (n * w.rate / rate) % frames;
            for (unsigned c = 0; c < ch; ++c) {
                // Extra output channels repeat the file's last channel, so a mono file fills both
                // sides of a stereo PCM; surplus file channels are ignored.
                unsigned sc = c < w.channels ? c : w.channels - 1;
                out[i * ch + c] = w.samples[src * w.channels + sc];
            }
        } else {
            // The phase comes from the absolute frame number, so the tone continues without a jump
            // from one read to the next.
            double v = pcm->source.amplitude * std::sin(2.0 * M_PI * pcm->source.freq * (double)n / rate);
            for (unsigned c = 0; c < ch; ++c)
                out[i * ch + c] = (int16_t)std::lround(v);
        }
    }
    pcm->framesDone += frame_count;
    return (int)frame_count;
}

// Copies into the ring as room allows and sleeps while it is full, so it returns once the last
// frame is queued, not once it is played; pcm_wait covers the rest. The failure switch is looked
// up once per call and also acts on PCMs that are already open.
int pcm_writei(struct pcm *pcm, const void *data, unsigned int frame_count)
{
    if (!pcm || !pcm->ready || (pcm->flags & PCM_IN) || !pcm->out || (!data && frame_count))
        return -EINVAL;
    {
        std::lock_guard<std::mutex> g(sim().mu);
        if (sim().failWrite[pcm->card * 256 + pcm->device])
            return -EIO;
    }
    const uint64_t ring = pcm_get_buffer_size(pcm);
    const unsigned frameBytes = pcm_frames_to_bytes(pcm, 1);
    const char *src = static_cast<const char *>(data);
    uint64_t left = frame_count;
    while (left > 0) {
        uint64_t now = kz_clock_us();
        // Called before the test of `playing`, because it clears that flag when the ring has
        // drained.
        uint64_t level = queuedAt(pcm, now);
        if (!pcm->playing) {
            pcm->playing = true;
            pcm->playStartUs = now;
            pcm->playQueued = 0;
        }
        uint64_t room = ring - level;
        if (room == 0) {
            // Blocks until a period (or what is left to write) fits.
            uint64_t want = left < pcm->config.period_size ? left : pcm->config.period_size;
            // With a ring of 4096 frames and a period of 1024, a long write sleeps until the level
            // is down to 3072. Waiting for a whole period avoids waking for a frame or two at a
            // time.
            uint64_t due = timeOfLevel(pcm, ring - want);
            kz_clock_sleep_us(due > now ? due - now : 1);
            continue;
        }
        uint64_t n = left < room ? left : room;
        size_t bytes = (size_t)n * frameBytes;
        if (std::fwrite(src, 1, bytes, pcm->out) != bytes)
            return -EIO;
        // Lets a test read the file while the PCM is still open. Frames appear there when they are
        // queued, ahead of their simulated playing time.
        std::fflush(pcm->out);
        pcm->playQueued += n;
        src += bytes;
        left -= n;
    }
    return (int)frame_count;
}

int pcm_read(struct pcm *pcm, void *data, unsigned int count)
{
    int r = pcm_readi(pcm, data, pcm_bytes_to_frames(pcm, count));
    return r < 0 ? r : 0;
}

int pcm_write(struct pcm *pcm, const void *data, unsigned int count)
{
    // A null handle turns into 0 frames here and is then refused by pcm_writei.
    int r = pcm_writei(pcm, data, pcm_bytes_to_frames(pcm, count));
    return r < 0 ? r : 0;
}

int pcm_wait(struct pcm *pcm, int timeout)
{
    if (!pcm || !pcm->ready)
        return -EINVAL;
    // Capture does its waiting inside pcm_readi, so there is nothing to wait for here.
    if (pcm->flags & PCM_IN)
        return 1;
    // Playback: until the codec has played everything written.
    const uint64_t start = kz_clock_us();
    for (;;) {
        uint64_t now = kz_clock_us();
        if (queuedAt(pcm, now) == 0)
            return 1;
        uint64_t due = timeOfLevel(pcm, 0);
        if (timeout >= 0) {
            uint64_t limit = start + (uint64_t)timeout * 1000u;
            // The ring is tested before the limit, so a time-out of 0 works as a poll: 1 when
            // drained, 0 when frames remain.
            if (now >= limit)
                return 0;
            if (due > limit)
                due = limit;
        }
        kz_clock_sleep_us(due > now ? due - now : 1);
    }
}

// These three check the handle and change nothing. A capture clock starts with the first pcm_readi
// and a playback run with pcm_writei; pcm_stop leaves queued frames playing.
int pcm_prepare(struct pcm *pcm) { return pcm && pcm->ready ? 0 : -EINVAL; }
int pcm_start(struct pcm *pcm) { return pcm && pcm->ready ? 0 : -EINVAL; }
int pcm_stop(struct pcm *pcm) { return pcm && pcm->ready ? 0 : -EINVAL; }

struct mixer *mixer_open(unsigned int card)
{
    std::lock_guard<std::mutex> g(sim().mu);
    if (card >= kCards || sim().failMixer[card])
        return nullptr;
    mixer *m = new (std::nothrow) mixer;
    if (!m)
        return nullptr;
    m->card = card;
    for (unsigned i = 0; i < kNumCtls; ++i) {
        // Hidden controls are left out when the mixer is opened, so later ids move down: without
        // "DAC SDP MUTE", id 1 is "ADC VOLUME". The list then stays fixed, which keeps the
        // pointers given out by mixer_get_ctl valid until mixer_close.
        if (sim().hidden[std::to_string(card) + ":" + kCtlDefs[i].name])
            continue;
        m->ctls.push_back(mixer_ctl{m, i});
    }
    return m;
}

void mixer_close(struct mixer *mixer)
{
    delete mixer;
}

const char *mixer_get_name(struct mixer *mixer)
{
    return mixer ? "kz-codec" : nullptr;
}

unsigned int mixer_get_num_ctls(struct mixer *mixer)
{
    return mixer ? (unsigned)mixer->ctls.size() : 0;
}

struct mixer_ctl *mixer_get_ctl(struct mixer *mixer, unsigned int id)
{
    if (!mixer || id >= mixer->ctls.size())
        return nullptr;
    return &mixer->ctls[id];
}

struct mixer_ctl *mixer_get_ctl_by_name(struct mixer *mixer, const char *name)
{
    if (!mixer || !name)
        return nullptr;
    for (auto &c : mixer->ctls)
        if (std::strcmp(kCtlDefs[c.index].name, name) == 0)
            return &c;
    return nullptr;
}

const char *mixer_ctl_get_name(const struct mixer_ctl *ctl)
{
    return ctl ? kCtlDefs[ctl->index].name : nullptr;
}

enum mixer_ctl_type mixer_ctl_get_type(const struct mixer_ctl *ctl)
{
    return ctl ? kCtlDefs[ctl->index].type : MIXER_CTL_TYPE_UNKNOWN;
}

unsigned int mixer_ctl_get_num_values(const struct mixer_ctl *ctl)
{
    return ctl ? 1 : 0;
}

int mixer_ctl_get_value(const struct mixer_ctl *ctl, unsigned int id)
{
    if (!ctl || id != 0)
        return -EINVAL;
    // Reads the file on each call, so a value changed through another mixer handle or by editing
    // the file is seen at once. The error code is negative and every control's range starts at 0,
    // so the two cannot be confused.
    std::lock_guard<std::mutex> g(sim().mu);
    int vals[kNumCtls];
    loadMixer(ctl->mixer->card, vals);
    return vals[ctl->index];
}

int mixer_ctl_set_value(struct mixer_ctl *ctl, unsigned int id, int value)
{
    if (!ctl || id != 0)
        return -EINVAL;
    const CtlDef &d = kCtlDefs[ctl->index];
    if (value < d.min || value > d.max)
        return -EINVAL;
    std::lock_guard<std::mutex> g(sim().mu);
    int vals[kNumCtls];
    // the state file is rewritten only for a change (a volume set again
    // to its value costs the codec nothing either)
    if (!loadMixer(ctl->mixer->card, vals) || vals[ctl->index] != value) {
        vals[ctl->index] = value;
        saveMixer(ctl->mixer->card, vals);
    }
    // Recorded for each accepted set, including one that leaves the file as it was.
    kz_record("alsa: mixer%u %s=%d", ctl->mixer->card, d.name, value);
    return 0;
}

int mixer_ctl_get_range_min(const struct mixer_ctl *ctl)
{
    return ctl ? kCtlDefs[ctl->index].min : -EINVAL;
}

int mixer_ctl_get_range_max(const struct mixer_ctl *ctl)
{
    return ctl ? kCtlDefs[ctl->index].max : -EINVAL;
}

int kz_alsa_sim_capture_wav(unsigned int card, unsigned int device, const char *path)
{
    // Loaded once as a trial, outside the lock, so a bad path is reported here and leaves the
    // previous source in place.
    Wav w;
    if (!path || !loadWav(path, w))
        return -1;
    std::lock_guard<std::mutex> g(sim().mu);
    Source &s = sim().sources[card * 256 + device];
    s.wav = true;
    s.path = path;
    return 0;
}

void kz_alsa_sim_capture_tone(unsigned int card, unsigned int device, double freq_hz, int amplitude)
{
    std::lock_guard<std::mutex> g(sim().mu);
    Source &s = sim().sources[card * 256 + device];
    s.wav = false;
    s.path.clear();
    s.freq = freq_hz;
    // Clamped so that the peak of the sine still fits a 16-bit sample.
    s.amplitude = amplitude < 0 ? 0 : amplitude > 32767 ? 32767 : amplitude;
}

void kz_alsa_sim_fail_open(unsigned int card, unsigned int device, int fail)
{
    std::lock_guard<std::mutex> g(sim().mu);
    sim().failOpen[card * 256 + device] = fail != 0;
}

void kz_alsa_sim_fail_mixer(unsigned int card, int fail)
{
    std::lock_guard<std::mutex> g(sim().mu);
    sim().failMixer[card] = fail != 0;
}

void kz_alsa_sim_fail_write(unsigned int card, unsigned int device, int fail)
{
    std::lock_guard<std::mutex> g(sim().mu);
    sim().failWrite[card * 256 + device] = fail != 0;
}

void kz_alsa_sim_hide_ctl(unsigned int card, const char *name, int missing)
{
    if (!name)
        return;
    std::lock_guard<std::mutex> g(sim().mu);
    sim().hidden[std::to_string(card) + ":" + name] = missing != 0;
}

void kz_alsa_sim_reset(void)
{
    // Removing the state file brings the mixer back to its power-on values. PCMs and mixers
    // already open keep their own copies of source and control list, and playback files stay.
    std::lock_guard<std::mutex> g(sim().mu);
    sim().sources.clear();
    sim().failOpen.clear();
    sim().failMixer.clear();
    sim().failWrite.clear();
    sim().hidden.clear();
    for (unsigned c = 0; c < kCards; ++c)
        std::remove(mixerFile(c).c_str());
}

const char *kz_alsa_sim_playback_path(unsigned int card, unsigned int device, char *buf, size_t size)
{
    std::snprintf(buf, size, "%s", playbackFile(card, device).c_str());
    return buf;
}

const char *kz_alsa_sim_mixer_path(unsigned int card, char *buf, size_t size)
{
    std::snprintf(buf, size, "%s", mixerFile(card).c_str());
    return buf;
}

} // extern "C"
