// The recording double of the kit and of the ISP services (kit_double.h).
#include "kit_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>

namespace kitd {
namespace {

// Plays the kit and the ISP services for the tests. Creation calls build a Fake from a scripted
// description, query calls hand out pointers into it, and inference calls store copies of what
// they were given. The answers come from State, or from a package's own entry when its key is
// listed there. A handle is the address of a Fake and is valid while that address is in the live
// set. Counters, records and the return code share the one State, which reset() replaces together
// with the handles and the log.
struct Fake {
    int kind = 0; // 1 semantic, 2 generic
    HandleDesc desc;
    KZ_AI_KIT_Meta_Info_V2 meta;
    std::vector<KZ_AI_KIT_WBT_Meta> wbts;
    // A deque never moves its elements when it grows at the end, so name pointers handed out
    // earlier stay valid, even for short strings whose text lies inside the string object.
    std::deque<std::string> names;
    std::unique_ptr<KZ_AI_KIT_EntryInfo> info{new KZ_AI_KIT_EntryInfo}; // held apart, as the kit does
    std::vector<KZ_AI_KIT_EntryMeta> in, out;
    std::deque<KZ_AI_KIT_BlobMeta> attrs;
    KZ_AI_KIT_IO_Info io;
    std::vector<KZ_AI_KIT_IOMeta> ioIn, ioOut;
    std::deque<std::vector<KZ_S32>> shapes;
};

std::set<Fake *> &live()
{
    static std::set<Fake *> s;
    return s;
}

// Handles, calls and log lines may come from two threads at once.
std::recursive_mutex &mu()
{
    // Recursive because entry points lock and then call helpers that lock again, for example
    // KZ_AI_KIT_DestroyHandle through drop() into fake(); a plain mutex would deadlock there.
    static std::recursive_mutex m;
    return m;
}
using Lock = std::lock_guard<std::recursive_mutex>;

// Looks the address up before anything reads through it, so a made-up, null or already destroyed
// handle gives null instead of a bad access.
Fake *fake(void *h)
{
    Lock l(mu());
    auto *f = static_cast<Fake *>(h);
    return h && live().count(f) ? f : nullptr;
}

// Fills a list of tensor descriptions whose shapes are copied into the Fake. The pointers taken
// from f.shapes stay good as more shapes are added, because the deque does not move its inner
// vectors. An empty shape becomes a null pointer with size 0.
void fillIo(Fake &f, const std::vector<TensorDesc> &s, std::vector<KZ_AI_KIT_IOMeta> &out)
{
    out.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        std::memset(&out[i], 0, sizeof out[i]);
        f.shapes.emplace_back(s[i].shape.begin(), s[i].shape.end());
        out[i].pShape = f.shapes.back().empty() ? nullptr : f.shapes.back().data();
        out[i].nShapeSize = static_cast<KZ_U32>(s[i].shape.size());
        out[i].nSize = s[i].size;
    }
}

// The answers for a package: those of its key, else the state's.
PackageDesc answersFor(const KZ_U8 *pkg, size_t size)
{
    State &s = state();
    auto it = s.packages.find(packageKey(pkg, size));
    if (it != s.packages.end())
        return it->second;
    // Without an entry for the key, only the checker's answer, the creation code and the handle's
    // description come from the state; the other fields keep their defaults.
    PackageDesc d;
    d.checker = s.checker;
    d.createRc = s.createRc;
    d.handle = s.next;
    return d;
}

// Copies a name into the Fake, so it lives as long as the handle and not just as long as the
// description it came from. Null stays null, which lets a test script an entry without a name.
KZ_CHAR *keepName(Fake &f, const char *n)
{
    if (!n)
        return nullptr;
    f.names.emplace_back(n);
    return const_cast<KZ_CHAR *>(f.names.back().c_str());
}

// Builds an entry list in the kit's layout. An entry gets blob attributes only if its description
// asks for them; otherwise pBlobMeta stays null.
void fillList(Fake &f, const std::vector<EntryDesc> &s, std::vector<KZ_AI_KIT_EntryMeta> &out)
{
    out.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out[i].eType = static_cast<KZ_AI_KIT_EntryType>(s[i].type);
        out[i].pName = keepName(f, s[i].name);
        out[i].pBlobMeta = nullptr;
        if (s[i].attrs) {
            KZ_AI_KIT_BlobMeta m;
            std::memset(&m, 0, sizeof m);
            m.nFbcdcType = s[i].fbc;
            m.nHskType = s[i].hsk;
            m.nHaarMode = s[i].haar;
            f.attrs.push_back(m);
            out[i].pBlobMeta = &f.attrs.back();
        }
    }
}

// Builds a Fake from a description and registers it as a live handle. Given an address, it
// constructs the object in that memory instead of allocating, which is how remakeGeneric() reuses
// a handle value.
void *make(int kind, const HandleDesc &s, void *at = nullptr)
{
    auto *f = at ? new (at) Fake : new Fake;
    f->kind = kind;
    f->desc = s;
    std::memset(&f->meta, 0, sizeof f->meta);
    const MetaDesc &m = s.m;
    f->meta.pModelName = keepName(*f, m.modelName.c_str());
    f->meta.nModelType = m.modelType;
    f->meta.nNpuModeType = m.npuMode;
    f->meta.nHdrMode = m.hdrMode;
    f->meta.nWidth = m.width;
    f->meta.nHeight = m.height;
    f->meta.nRawBits = m.rawBits;
    f->meta.nFbcdc = m.fbc;
    f->meta.nHskType = m.hsk;
    f->meta.n2DLevelSize = m.l2d;
    f->meta.n3DLevelSize = m.l3d;
    f->wbts.resize(m.wbts.size());
    for (size_t u = 0; u < m.wbts.size(); ++u) {
        KZ_AI_KIT_WBT_Meta &w = f->wbts[u];
        std::memset(&w, 0, sizeof w);
        w.nIndex = m.wbts[u].index;
        w.nIsoLow = m.wbts[u].isoLow;
        w.nIsoHigh = m.wbts[u].isoHigh;
        w.nNnStrength = m.wbts[u].nn;
        w.nDarkSceneMode = m.wbts[u].dark;
        w.nHcgLcgMode = m.wbts[u].hcgLcg;
        w.pName = keepName(*f, m.wbts[u].name);
    }
    // The array's address is taken only after its final resize; growing it later would leave this
    // pointer dangling. The entry and tensor lists below follow the same order.
    f->meta.pWbtMetas = f->wbts.empty() ? nullptr : f->wbts.data();
    f->meta.nWbtSize = static_cast<KZ_U32>(f->wbts.size());
    fillList(*f, s.in, f->in);
    fillList(*f, s.out, f->out);
    f->info->pInputs = f->in.empty() ? nullptr : f->in.data();
    f->info->nInputSize = static_cast<KZ_U32>(f->in.size());
    f->info->pOutputs = f->out.empty() ? nullptr : f->out.data();
    f->info->nOutputSize = static_cast<KZ_U32>(f->out.size());
    std::memset(&f->io, 0, sizeof f->io);
    fillIo(*f, s.ioIn, f->ioIn);
    fillIo(*f, s.ioOut, f->ioOut);
    f->io.pInputs = f->ioIn.empty() ? nullptr : f->ioIn.data();
    f->io.nInputSize = static_cast<KZ_U32>(f->ioIn.size());
    f->io.pOutputs = f->ioOut.empty() ? nullptr : f->ioOut.data();
    f->io.nOutputSize = static_cast<KZ_U32>(f->ioOut.size());
    // Registered last, so that another thread's lookup cannot find a handle that is still being
    // filled in.
    Lock l(mu());
    live().insert(f);
    return f;
}

// Destroys a live handle and ignores any other value, so destroying the same handle twice does not
// free it twice.
void drop(void *h)
{
    Lock l(mu());
    Fake *f = fake(h);
    if (f) {
        live().erase(f);
        delete f;
    }
}

// Keeps the count as given but copies at most two descriptors. With a count of 3, r.count is 3
// while r.f holds 2; a null pointer is noted in r.null and nothing is read.
Frames frames(uint32_t n, const KZ_AI_KIT_Frame *p)
{
    Frames r;
    r.count = n;
    r.null = p == nullptr;
    if (p)
        for (uint32_t k = 0; k < n && k < 2; ++k)
            r.f.push_back(p[k]);
    return r;
}

// Copies the record, because the task only points at it and the caller may reuse that memory for
// the next frame.
std::shared_ptr<KZ_AI_KIT_HAAR_Params> haarCopy(const KZ_AI_KIT_HAAR_Params *h)
{
    if (!h)
        return nullptr;
    auto c = std::make_shared<KZ_AI_KIT_HAAR_Params>();
    std::memcpy(c.get(), h, sizeof *h);
    return c;
}

// Turns an optional pointer into a copy with a flag, so a test can tell a parameter that was not
// passed from one that holds zeros.
template <typename T> Opt<T> opt(const T *p)
{
    Opt<T> o;
    if (p) {
        o.has = true;
        std::memcpy(&o.v, p, sizeof(T));
    }
    return o;
}

// Gives the number of bytes to copy for an entry of this type, since the entry's data is an
// untyped pointer. A type not listed gives 0, and its data is then not read.
uint32_t dataBytes(uint32_t type)
{
    switch (type) {
    case KZ_AI_KIT_ENTRY_TYPE_BLOB: return sizeof(KZ_AI_KIT_BlobBuffer);
    case KZ_AI_KIT_ENTRY_TYPE_EXPOSURE_RATIO: return 8;
    case KZ_AI_KIT_ENTRY_TYPE_WB_GAIN: return 32;
    case KZ_AI_KIT_ENTRY_TYPE_WHITE_LEVEL: return 4;
    case KZ_AI_KIT_ENTRY_TYPE_BLACK_LEVEL: return 16;
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_CONTEXT: return sizeof(KZ_AI_KIT_RTV_YDRC_Context);
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_DITHER: return sizeof(KZ_AI_KIT_RTV_YDRC_Dither);
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_LUT: return sizeof(KZ_AI_KIT_RTV_YDRC_Lut);
    case KZ_AI_KIT_ENTRY_TYPE_YDRC_OFFSET: return sizeof(KZ_AI_KIT_RTV_YDRC_Offset);
    case KZ_AI_KIT_ENTRY_TYPE_HAAR: return sizeof(haar_entry_params_t);
    case KZ_AI_KIT_ENTRY_TYPE_OFFSET: return 4;
    default: return 0;
    }
}

// Copies an entry list with its names and data. A null list gives an empty result whatever its
// count, and hasData records that a pointer was given even when the type's size is 0.
std::vector<Entry> entries(uint32_t n, const KZ_AI_KIT_EntryBuffer *p)
{
    std::vector<Entry> r;
    for (uint32_t i = 0; p && i < n; ++i) {
        Entry e;
        e.type = p[i].eType;
        e.named = p[i].pName != nullptr;
        // The pointer is kept beside the copied text, so a test can check that the very same name
        // was passed on and not just an equal one.
        e.namePtr = p[i].pName;
        if (p[i].pName)
            e.name = p[i].pName;
        e.hasData = p[i].pData != nullptr;
        if (p[i].pData) {
            const auto *b = static_cast<const uint8_t *>(p[i].pData);
            e.data.assign(b, b + dataBytes(e.type));
        }
        e.size = p[i].nSize;
        r.push_back(std::move(e));
    }
    return r;
}

std::vector<Line> g_lines;
uint16_t g_offsets[8][2];

} // namespace

void *semantic(const HandleDesc &s) { return make(1, s); }
void *generic(const HandleDesc &s) { return make(2, s); }

// Replaces a live handle's content while its address stays the same, as when memory is freed and
// handed out again for another model. It returns null if the handle is not live.
void *remakeGeneric(void *h, const HandleDesc &s)
{
    Fake *f = fake(h);
    if (!f)
        return nullptr;
    // Taken out of the set before it is destroyed; make() enters the same address again once the
    // new object is complete.
    live().erase(f);
    f->~Fake();
    return make(2, s, f);
}

State &state()
{
    static State s;
    return s;
}

// Reads the key that a test package carries after its tag, up to a newline or the end: "PKG:abc"
// followed by a newline gives "abc". Without the tag, or with a key of more than 64 characters,
// the result is empty.
std::string packageKey(const uint8_t *pkg, size_t size)
{
    static const char kTag[] = "PKG:";
    if (!pkg || size < 5 || std::memcmp(pkg, kTag, 4) != 0)
        return "";
    std::string k;
    for (size_t i = 4; i < size && pkg[i] != '\n'; ++i) {
        // The newline is tested first, so a key of exactly 64 characters passes. The furthest byte
        // looked at is index 68, whatever size was given.
        if (k.size() == 64)
            return "";
        k.push_back(static_cast<char>(pkg[i]));
    }
    return k;
}

bool isLive(void *handle) { return fake(handle) != nullptr; }

// Frees the handles a test left behind and returns the script, records, log and offsets to their
// starting values. The Fakes are deleted before the set is cleared, as it holds the only list of
// them.
void reset()
{
    Lock l(mu());
    for (Fake *f : live())
        delete f;
    live().clear();
    state() = State();
    g_lines.clear();
    std::memset(g_offsets, 0, sizeof g_offsets);
}

uint32_t liveHandles()
{
    Lock l(mu());
    return static_cast<uint32_t>(live().size());
}

std::vector<Line> &lines() { return g_lines; }

bool logged(const std::string &text, uint32_t level) { return count(text, level) > 0; }

// Counts the log lines that contain the text. A level of 0 matches any level; another value must
// match exactly.
size_t count(const std::string &text, uint32_t level)
{
    size_t n = 0;
    for (const Line &l : g_lines)
        if ((level == 0 || l.level == level) && l.text.find(text) != std::string::npos)
            ++n;
    return n;
}

std::string dump()
{
    std::string s;
    // No line break is added here, so the output is split only where the logged text brings its
    // own.
    for (const Line &l : g_lines)
        s += std::to_string(l.level) + " " + l.text;
    return s;
}

void setOffsets(uint32_t pipe, uint16_t first, uint16_t second)
{
    // The mask limits the table to eight pipes, so pipe 9 shares the slot of pipe 1.
    g_offsets[pipe & 7][0] = first;
    g_offsets[pipe & 7][1] = second;
}

} // namespace kitd

using namespace kitd;

extern "C" {

int32_t kz_isp_print(uint32_t level, const char *format, ...)
{
    // With recording off the message is not even formatted, which spares that work in long runs.
    if (!state().keep)
        return 0;
    Lock l(mu());
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // Text beyond 2047 characters is cut by the buffer above, and lines after the first 100000 are
    // dropped, so a runaway log cannot fill the memory.
    if (g_lines.size() < 100000)
        g_lines.push_back({level, buf});
    return 0;
}

uint32_t kz_isp_pdb_get_offset(uint32_t pipe, uint16_t *first, uint16_t *second)
{
    if (first)
        *first = g_offsets[pipe & 7][0];
    if (second)
        *second = g_offsets[pipe & 7][1];
    return 0;
}

const KZ_CHAR *KZ_AI_KIT_Version(void)
{
    ++state().calls.version;
    return state().version;
}

KZ_U32 KZ_AI_KIT_PassCompatibilityChecker(const KZ_U8 *pBuffer, KZ_U32 nSize)
{
    Lock l(mu());
    ++state().calls.checker;
    return answersFor(pBuffer, nSize).checker;
}

KZ_S32 KZ_AI_KIT_Create_Semantic_Handle(void **pHandle, const KZ_U8 *pPackage, KZ_U32 nSize, int nUnused)
{
    Lock l(mu());
    State &s = state();
    ++s.calls.createSemantic;
    // For a null package both ends of the range are null, so the stored copy is simply empty.
    if (s.keep)
        s.lastPackage.assign(pPackage, pPackage + (pPackage ? nSize : 0));
    s.lastMode = nUnused;
    PackageDesc d = answersFor(pPackage, pPackage ? nSize : 0);
    // A scripted failure returns before any handle is made and leaves the caller's pointer as it
    // was.
    if (d.createRc)
        return d.createRc;
    *pHandle = semantic(d.handle);
    return 0;
}

void KZ_AI_KIT_Destroy_Semantic_Handle(KZ_AI_KIT_SemanticHandle handle)
{
    // The call is counted even if the handle is not live, so a test can compare the number of
    // calls with the handles that remain.
    Lock l(mu());
    ++state().calls.destroySemantic;
    drop(handle);
}

// Works like the semantic creation but makes a handle of kind 2, the only kind for which
// KZ_AI_KIT_GetEntryInfo answers.
KZ_S32 KZ_AI_KIT_CreateHandle(void **pHandle, const KZ_U8 *pPackage, KZ_U32 nSize)
{
    Lock l(mu());
    State &s = state();
    ++s.calls.create;
    if (s.keep)
        s.lastPackage.assign(pPackage, pPackage + (pPackage ? nSize : 0));
    PackageDesc d = answersFor(pPackage, pPackage ? nSize : 0);
    if (d.createRc)
        return d.createRc;
    *pHandle = generic(d.handle);
    return 0;
}

void KZ_AI_KIT_DestroyHandle(KZ_AI_KIT_HANDLE handle)
{
    Lock l(mu());
    ++state().calls.destroy;
    drop(handle);
}

// Returns the ISP-parameter block that follows the key line inside the package itself. Nothing is
// copied, so the result is valid only as long as the package's memory.
KZ_S32 KZ_AI_KIT_GetISPParams(const KZ_U8 *pPackage, const KZ_U8 **ppData, KZ_U32 *pSize)
{
    Lock l(mu());
    ++state().ispParams;
    if (!pPackage || !ppData || !pSize)
        return KZ_AI_KIT_ERR_INVALID_PARAM;
    // A key line is all this reads without a size.
    const size_t keyMax = 4 + 64 + 1;
    PackageDesc d = answersFor(pPackage, keyMax);
    if (d.ispRc)
        return d.ispRc;
    // The block starts after the tag, the key and the newline: for the key "abc" that is byte 4 +
    // 3 + 1 = 8. A scripted size of 0 gives a null pointer instead.
    std::string key = packageKey(pPackage, keyMax);
    *ppData = d.ispSize ? pPackage + 4 + key.size() + 1 : nullptr;
    *pSize = d.ispSize;
    return 0;
}

KZ_AI_KIT_IO_Info *KZ_AI_KIT_GetIOInfo(KZ_AI_KIT_SemanticHandle handle)
{
    Lock l(mu());
    ++state().ioInfo;
    Fake *f = fake(handle);
    // Null has three causes a test can script: a handle that is not live, a generic handle, or a
    // description with io switched off.
    return f && f->kind == 1 && f->desc.io ? &f->io : nullptr;
}

KZ_AI_KIT_Meta_Info_V2 *KZ_AI_KIT_GetMetaInfoV2(KZ_AI_KIT_SemanticHandle handle)
{
    ++state().calls.metaV2;
    Fake *f = fake(handle);
    return f && f->kind == 1 && f->desc.meta ? &f->meta : nullptr;
}

KZ_U32 KZ_AI_KIT_GetModelType(KZ_AI_KIT_SemanticHandle handle)
{
    ++state().calls.modelType;
    Fake *f = fake(handle);
    // Unlike the other queries this one accepts both kinds of handle; one that is not live gives
    // 0.
    return f ? f->desc.modelType : 0;
}

KZ_AI_KIT_EntryInfo *KZ_AI_KIT_GetEntryInfo(KZ_AI_KIT_HANDLE handle)
{
    ++state().calls.entryInfo;
    Fake *f = fake(handle);
    return f && f->kind == 2 && f->desc.entries ? f->info.get() : nullptr;
}

// Copying the task alone would keep only its pointers, so the parameters, the HAAR record and the
// frame lists are copied one by one and can be read after the caller has moved on.
KZ_S32 KZ_AI_KIT_HDRNR_Inference(KZ_AI_KIT_HDRNR_Task *t)
{
    State &s = state();
    ++s.calls.hdrnr;
    if (s.keep && t) {
        HdrnrCall c;
        c.task = *t;
        c.params = opt(t->pHdrnrParams);
        // The four YDRC parts hang off the parameters, so they can be reached only when those were
        // given; otherwise they stay marked as absent.
        if (t->pHdrnrParams) {
            c.ydrc.ctx = opt(t->pHdrnrParams->pYdrcContext);
            c.ydrc.dither = opt(t->pHdrnrParams->pYdrcDither);
            c.ydrc.lut = opt(t->pHdrnrParams->pYdrcLut);
            c.ydrc.offset = opt(t->pHdrnrParams->pYdrcOffset);
        }
        c.haar = haarCopy(t->pHaarParams);
        c.lng = frames(t->nLongNum, t->pLong);
        c.shrt = frames(t->nShortNum, t->pShort);
        c.vshort = frames(t->nVeryShortNum, t->pVeryShort);
        c.prev = frames(t->nPreviousNum, t->pPrevious);
        c.out = frames(t->nOutputNum, t->pOutput);
        s.hdrnr.push_back(std::move(c));
    }
    // A null task is still counted above but answered with an error; any other task gets the
    // scripted code, whatever it contains.
    return t ? s.rc : KZ_AI_KIT_ERR_INVALID_PARAM;
}

KZ_S32 KZ_AI_KIT_NR_Inference(KZ_AI_KIT_NR_Task *t)
{
    State &s = state();
    ++s.calls.nr;
    if (s.keep && t) {
        NrCall c;
        c.task = *t;
        c.params = opt(t->pNrParams);
        // Null here means that the caller sent no HAAR record with this frame, which is how the
        // tests recognise that nothing was renewed.
        c.haar = haarCopy(t->pHaarParams);
        c.cur = frames(t->nCurrentNum, t->pCurrent);
        c.prev = frames(t->nPreviousNum, t->pPrevious);
        c.out = frames(t->nOutputNum, t->pOutput);
        s.nr.push_back(std::move(c));
    }
    return t ? s.rc : KZ_AI_KIT_ERR_INVALID_PARAM;
}

KZ_S32 KZ_AI_KIT_HAAR_Inference(KZ_AI_KIT_HAAR_Task *t)
{
    State &s = state();
    ++s.calls.haar;
    if (s.keep && t) {
        HaarCall c;
        c.task = *t;
        c.haar = haarCopy(t->pHaarParams);
        c.in = frames(t->nInputNum, t->pInput);
        c.out = frames(t->nOutputNum, t->pOutput);
        s.haar.push_back(std::move(c));
    }
    return t ? s.rc : KZ_AI_KIT_ERR_INVALID_PARAM;
}

KZ_S32 KZ_AI_KIT_RGB_IR_Inference(KZ_AI_KIT_RGB_IR_Task *t)
{
    State &s = state();
    ++s.calls.rgbIr;
    if (s.keep && t) {
        RgbIrCall c;
        // This keeps the task's raw fields, such as the handle and the context, which tests
        // compare directly; the lists are copied separately below.
        c.task = *t;
        c.rgb = frames(t->nRgbNum, t->pRgb);
        c.ir = frames(t->nIrNum, t->pIr);
        c.prev = frames(t->nPreviousNum, t->pPrevious);
        c.out = frames(t->nOutputNum, t->pOutput);
        s.rgbIr.push_back(std::move(c));
    }
    return t ? s.rc : KZ_AI_KIT_ERR_INVALID_PARAM;
}

KZ_S32 KZ_AI_KIT_EIS_Inference(KZ_AI_KIT_EIS_Task *t)
{
    State &s = state();
    ++s.calls.eis;
    if (s.keep && t) {
        EisCall c;
        c.task = *t;
        c.cur = frames(t->nCurrentNum, t->pCurrent);
        c.prev = frames(t->nPreviousNum, t->pPrevious);
        c.out = frames(t->nOutputNum, t->pOutput);
        s.eis.push_back(std::move(c));
    }
    return t ? s.rc : KZ_AI_KIT_ERR_INVALID_PARAM;
}

KZ_S32 KZ_AI_KIT_Depurple_Inference(KZ_AI_KIT_Depurple_Task *t)
{
    State &s = state();
    ++s.calls.depurple;
    if (s.keep && t) {
        DepurpleCall c;
        c.task = *t;
        c.rgb = frames(t->nRgbNum, t->pRgb);
        c.out = frames(t->nOutputNum, t->pOutput);
        s.depurple.push_back(std::move(c));
    }
    return t ? s.rc : KZ_AI_KIT_ERR_INVALID_PARAM;
}

// Records a generic task with its inputs, its outputs and the optional run option. The entry bytes
// are copied according to their type, so a buffer shorter than its type requires would be read
// past its end.
KZ_S32 KZ_AI_KIT_Inference(KZ_AI_KIT_Task *t)
{
    State &s = state();
    ++s.calls.generic;
    if (t) {
        GenericCall c;
        c.handle = t->handle;
        // Read even when not kept: the fuzz target checks every byte given.
        c.in = entries(t->nInputSize, t->pInputs);
        c.out = entries(t->nOutputSize, t->pOutputs);
        c.runOption = opt(t->pRunOption);
        if (s.keep)
            s.generic.push_back(std::move(c));
    }
    return t ? s.rc : KZ_AI_KIT_ERR_INVALID_PARAM;
}

} // extern "C"
