// A recording double of libkz_ai_kit's entry points for the AI-ISP unit
// tests and the fuzz target: deep copies of every task and parameter record
// it is handed (the frames, the entry buffers and the YDRC and HAAR data they
// point to), scripted results, fake handles with scripted meta information,
// model types and entry lists, and a count of live handles. Also the
// doubles of the ISP services the AI-ISP calls: kz_isp_print (captured) and
// kz_isp_pdb_get_offset (scripted). Packages that begin with a key line
// ("PKG:<key>\n") get the answers scripted for that key (version, handle
// refusal, meta information, IO description, ISP parameters), so that the
// files of one model table can differ. Handle creation, destruction and the
// log are safe to call from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kz_ai_kit.h"

namespace kitd {

using Bytes = std::vector<uint8_t>;

struct Frames {
    uint32_t count = 0;
    bool null = true;               // the pointer was null
    std::vector<KZ_AI_KIT_Frame> f; // frames 0 and 1 (the kit reads no more)
};

template <typename T> struct Opt {
    bool has = false;
    T v{};
};

struct Ydrc {
    Opt<KZ_AI_KIT_RTV_YDRC_Context> ctx;
    Opt<KZ_AI_KIT_RTV_YDRC_Dither> dither;
    Opt<KZ_AI_KIT_RTV_YDRC_Lut> lut;
    Opt<KZ_AI_KIT_RTV_YDRC_Offset> offset;
};

struct HdrnrCall {
    KZ_AI_KIT_HDRNR_Task task;
    Opt<KZ_AI_KIT_HDRNR_Params> params;
    Ydrc ydrc;
    std::shared_ptr<KZ_AI_KIT_HAAR_Params> haar; // null: none handed
    Frames lng, shrt, vshort, prev, out;
};

struct NrCall {
    KZ_AI_KIT_NR_Task task;
    Opt<KZ_AI_KIT_NR_Params> params;
    std::shared_ptr<KZ_AI_KIT_HAAR_Params> haar;
    Frames cur, prev, out;
};

struct HaarCall {
    KZ_AI_KIT_HAAR_Task task;
    std::shared_ptr<KZ_AI_KIT_HAAR_Params> haar;
    Frames in, out;
};

struct RgbIrCall {
    KZ_AI_KIT_RGB_IR_Task task;
    Frames rgb, ir, prev, out;
};

struct EisCall {
    KZ_AI_KIT_EIS_Task task;
    Frames cur, prev, out;
};

struct DepurpleCall {
    KZ_AI_KIT_Depurple_Task task;
    Frames rgb, out;
};

struct Entry {
    uint32_t type = 0;
    std::string name;
    bool named = false;
    const char *namePtr = nullptr;
    bool hasData = false;
    Bytes data; // the bytes the entry's type gives
    uint32_t size = 0;
};

struct GenericCall {
    void *handle = nullptr;
    std::vector<Entry> in, out;
    Opt<uint32_t> runOption;
};

// An entry of a fake generic handle's lists.
struct EntryDesc {
    uint32_t type = 0;
    const char *name = nullptr; // null: no name
    bool attrs = false;
    uint32_t fbc = 0, hsk = 0, haar = 0;
};

struct WbtDesc {
    uint32_t index = 0;
    const char *name = nullptr;
    uint32_t isoLow = 0, isoHigh = 0, nn = 0, dark = 0, hcgLcg = 0;
};

struct MetaDesc {
    std::string modelName = "model";
    uint32_t modelType = 0, npuMode = 0, hdrMode = 0, width = 0, height = 0, rawBits = 0;
    uint32_t fbc = 0, hsk = 0, l2d = 0, l3d = 0;
    std::vector<WbtDesc> wbts;
};

struct TensorDesc {
    std::vector<int32_t> shape;
    uint32_t size = 0;
};

struct HandleDesc {
    uint32_t modelType = 0;
    bool meta = false;
    MetaDesc m;
    bool entries = true; // false: the kit answers no entry info
    std::vector<EntryDesc> in, out;
    bool io = false; // an IO description of the tensors below
    std::vector<TensorDesc> ioIn, ioOut;
};

// What the kit answers for the packages of one key.
struct PackageDesc {
    uint32_t checker = 0; // PassCompatibilityChecker (nonzero: second version)
    KZ_S32 createRc = 0;  // both handle creations
    HandleDesc handle;
    KZ_S32 ispRc = 0;     // GetISPParams
    uint32_t ispSize = 0; // ISP parameters: this many bytes after the key line
};

// The key of a package of `size` bytes ("" when it has no key line).
std::string packageKey(const uint8_t *pkg, size_t size);

// Creates a fake handle (counted live until destroyed through the kit).
void *semantic(const HandleDesc &s);
void *generic(const HandleDesc &s);
// Destroys a generic handle and makes a new one where it was (the same
// address, new lists): a kit handle created after another was destroyed.
void *remakeGeneric(void *h, const HandleDesc &s);

struct Calls {
    uint32_t createSemantic = 0, destroySemantic = 0, create = 0, destroy = 0, checker = 0, version = 0;
    uint32_t metaV2 = 0, modelType = 0, entryInfo = 0;
    uint32_t hdrnr = 0, nr = 0, haar = 0, rgbIr = 0, eis = 0, depurple = 0, generic = 0;
    uint32_t inferences() const { return hdrnr + nr + haar + rgbIr + eis + depurple + generic; }
};

struct State {
    // scripted answers
    KZ_S32 rc = 0;        // every inference
    KZ_S32 createRc = 0;  // both handle creations
    uint32_t checker = 0; // PassCompatibilityChecker
    const char *version = "KZ_AI_KIT_v3.14.6";
    HandleDesc next; // what the next created handle declares
    // what the kit was handed
    Calls calls;
    std::vector<HdrnrCall> hdrnr;
    std::vector<NrCall> nr;
    std::vector<HaarCall> haar;
    std::vector<RgbIrCall> rgbIr;
    std::vector<EisCall> eis;
    std::vector<DepurpleCall> depurple;
    std::vector<GenericCall> generic;
    Bytes lastPackage;
    int lastMode = -1;
    bool keep = true; // false: count only (fuzzing)
    std::map<std::string, PackageDesc> packages; // by key
    uint32_t ispParams = 0, ioInfo = 0;           // calls
};

State &state();
// Back to the start: no calls, no handles (live handles are freed), no lines.
void reset();
uint32_t liveHandles();
bool isLive(void *handle);

// ---- the ISP services ---------------------------------------------------

struct Line {
    uint32_t level;
    std::string text;
};
std::vector<Line> &lines();
// Whether a line of `level` (0: any) contains `text`.
bool logged(const std::string &text, uint32_t level = 0);
size_t count(const std::string &text, uint32_t level = 0);
std::string dump();
void setOffsets(uint32_t pipe, uint16_t first, uint16_t second);

} // namespace kitd
