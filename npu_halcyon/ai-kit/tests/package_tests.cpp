// Kit packages: which buffers the verifiers pass, the readers of single
// fields and the meta info built from a first-version package.
#include <cstring>
#include <functional>

#include "kit_internal.h"
#include "kit_test_util.h"
#include "kz_test_validators.h"

namespace {

using kt::Bytes;

// The offset of `marker` in the package (its length word is just before).
size_t find(const Bytes &b, const std::string &marker) {
    // The first match wins, so a marker has to be unique in the package. A missing marker fails
    // the test but does not stop it, and the offset returned is then b.size().
    auto it = std::search(b.begin(), b.end(), marker.begin(), marker.end());
    EXPECT_NE(it, b.end()) << marker;
    return static_cast<size_t>(it - b.begin());
}

// The string or byte vector `marker` made longer than the buffer.
Bytes breakAt(Bytes b, const std::string &marker) {
    // The four bytes before the data are the FlatBuffers length word. Only that word changes; the
    // data and the offsets of other fields stay as they were, so the damage is limited to the
    // bounds of one field.
    size_t at = find(b, marker);
    // 0x00FFFFFF is 16777215 elements, far past the end of these small packages.
    uint32_t huge = 0x00FFFFFF;
    std::memcpy(&b[at - 4], &huge, 4);
    return b;
}

// The bytes of the text without a terminating zero, so they compare equal to what a reader returns
// with an explicit length.
Bytes mark(const std::string &m) { return Bytes(m.begin(), m.end()); }

// A second-version package with a different text in each field the table breaks, so that breakAt
// can hit one field by searching for its text.
akfix::V2Package fullV2() {
    akfix::V2Package p = akfix::simpleV2(mark("JOINTBYTES"));
    p.specs[0].name = "SPECNAME";
    p.specs[0].entries[0].name = "ENTRYNAME";
    p.meta = true;
    p.modelName = "MODELNAME";
    p.levels.present = true;
    // The condition data sits in the 2D list here and in the 3D list in fullV1, so between them
    // the two packages take both lists past the verifiers.
    p.levels.l2d = {{0, mark("LEVELDATA")}};
    p.wbts = {{1, {100, 800}, 2, true, 1, "WBTNAME"}};
    p.userData = mark("USERDATA");
    return p;
}

// The first-version counterpart, which is also the starting point of the meta info cases.
// JOINTBYTES is not a real joint model, which is why the unedited package makes the meta info
// builder print a model type error there.
akfix::V1Package fullV1() {
    akfix::V1Package p;
    p.name = "MODELNAME";
    p.modelType = 16;
    p.joint = mark("JOINTBYTES");
    p.isp = mark("ISPBYTES");
    p.meta = true;
    p.metaInfo.wbts = {{1, {100, 800}, 2, false, 2, "WBTNAME"}};
    p.metaInfo.text12 = "TEXTTWELVE";
    p.detectPost = true;
    p.userData = mark("USERDATA");
    p.levels.present = true;
    p.levels.l3d = {{0, mark("LEVELDATA")}};
    return p;
}

// Returns a copy of the user data, or an empty vector both when the call fails and when it answers
// null; the caller tells these apart by rc.
Bytes userData(const Bytes &pkg, KZ_S32 *rc, std::string *out = nullptr) {
    // Neither 0x1 nor 77 is a valid answer, so a call that reports success without writing its
    // outputs cannot pass for an empty field.
    const KZ_U8 *d = reinterpret_cast<const KZ_U8 *>(0x1);
    KZ_U32 n = 77;
    std::string o = jt::stdoutOf([&] { *rc = KZ_AI_KIT_GetUserData(pkg.data(), static_cast<KZ_U32>(pkg.size()), &d, &n); });
    if (out)
        *out = o;
    if (*rc != 0 || !d)
        return {};
    return Bytes(d, d + n);
}

// Which buffers pass which verifier; what the user-data reader answers.
TEST(KitPackage, VerificationTable) {
    Bytes v2 = akfix::v2(fullV2());
    Bytes v1 = akfix::v1(fullV1());
    // The first four bytes hold the offset of the root table. Adding 2 puts the table off its
    // four-byte alignment while the rest of the bytes stay intact, so only an alignment check can
    // be expected to notice it first.
    Bytes misaligned = v2;
    uint32_t root;
    std::memcpy(&root, misaligned.data(), 4);
    root += 2;
    std::memcpy(misaligned.data(), &root, 4);
    struct Case {
        const char *what;
        Bytes pkg;
        bool isV2;
        int v1;    // the first-version verifier: 1 passes, 0 fails, -1 either
        int user;  // 0 answers USERDATA, 1 refused, 2 not USERDATA (a broken
                   // package of one version may still read as the other)
    } cases[] = {
        {"second version", v2, true, -1, 0},
        {"first version", v1, false, 1, 0},
        {"misaligned root", misaligned, false, 0, 1},
        {"cut in half", akfix::v2(fullV2()).size() > 8 ? Bytes(v2.begin(), v2.begin() + v2.size() / 2) : v2, false, 0, 1},
        {"4 bytes", Bytes(v2.begin(), v2.begin() + 4), false, 0, 1},
        {"1 byte", Bytes{8}, false, 0, 1},
        {"v2 root vector", breakAt(v2, "USERDATA"), false, -1, 2},
        {"v2 spec name", breakAt(v2, "SPECNAME"), false, -1, 2},
        {"v2 entry name", breakAt(v2, "ENTRYNAME"), false, -1, 2},
        {"v2 meta model name", breakAt(v2, "MODELNAME"), false, -1, 2},
        {"v2 WBT name", breakAt(v2, "WBTNAME"), false, -1, 2},
        {"v2 condition data", breakAt(v2, "LEVELDATA"), false, -1, 2},
        {"v1 name", breakAt(v1, "MODELNAME"), false, 0, 2},
        {"v1 meta text", breakAt(v1, "TEXTTWELVE"), false, 0, 2},
        {"v1 WBT name", breakAt(v1, "WBTNAME"), false, 0, 2},
        {"v1 detection item", breakAt(v1, "person"), false, 0, 2},
        {"v1 condition data", breakAt(v1, "LEVELDATA"), false, 0, 2},
    };
    // The size is passed along with the bytes, as the verifiers need it to find lengths and
    // offsets that leave the buffer.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KZ_AI_KIT_PassCompatibilityChecker(c.pkg.data(), static_cast<KZ_U32>(c.pkg.size())), c.isV2 ? 1u : 0u);
        // A negative value skips this check, because the bytes of a second-version package may or
        // may not also read as a first-version one.
        if (c.v1 >= 0) {
            EXPECT_EQ(kz_ai_kit::verify_v1(c.pkg.data(), static_cast<uint32_t>(c.pkg.size())), c.v1 == 1);
        }
        KZ_S32 rc;
        std::string out;
        Bytes u = userData(c.pkg, &rc, &out);
        if (c.user == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(u, mark("USERDATA"));
            EXPECT_EQ(out, "");
        } else if (c.user == 2) {
            // The return code is left open here: a refusal gives an empty vector and a reading as
            // the other version gives other bytes, and both differ from USERDATA.
            EXPECT_NE(u, mark("USERDATA"));
        } else {
            // A buffer that neither version accepts is refused with a printed error line.
            EXPECT_EQ(rc, KZ_AI_KIT_ERR_INVALID_PARAM);
            EXPECT_TRUE(kt::matches(out, kt::errorLinePattern("KZ_AI_KIT_GetUserData", "Unsupported dot-pro Model")))
                << out;
        }
    }
    EXPECT_EQ(KZ_AI_KIT_PassCompatibilityChecker(nullptr, 100), 0u);
    EXPECT_EQ(KZ_AI_KIT_PassCompatibilityChecker(v2.data(), 0), 0u);
    const KZ_U8 *d;
    KZ_U32 n;
    // One argument is bad in each of these four calls and the rest are usable, so every refusal
    // comes from a different check. d and n may stay uninitialised because their values are not
    // read afterwards.
    EXPECT_EQ(KZ_AI_KIT_GetUserData(nullptr, 10, &d, &n), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_EQ(KZ_AI_KIT_GetUserData(v2.data(), 0, &d, &n), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_EQ(KZ_AI_KIT_GetUserData(v2.data(), static_cast<KZ_U32>(v2.size()), nullptr, &n), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_EQ(KZ_AI_KIT_GetUserData(v2.data(), static_cast<KZ_U32>(v2.size()), &d, nullptr), KZ_AI_KIT_ERR_INVALID_PARAM);
}

// Field 3 of either root; an empty or absent field answers null and 0 (the
// empty vector written by flatc from readable JSON).
TEST(KitPackage, IspParamsAndEmptyFields) {
    const KZ_U8 *d = nullptr;
    KZ_U32 n = 0;
    Bytes v1 = akfix::v1(fullV1());
    // This reader takes no size, so it has nothing to check the package bounds against; the caller
    // must pass a complete package.
    ASSERT_EQ(KZ_AI_KIT_GetISPParams(v1.data(), &d, &n), 0);
    EXPECT_EQ(Bytes(d, d + n), mark("ISPBYTES"));
    Bytes v2 = akfix::v2(fullV2());
    ASSERT_EQ(KZ_AI_KIT_GetISPParams(v2.data(), &d, &n), 0);
    EXPECT_EQ(Bytes(d, d + n), mark("USERDATA")) << "the v2 slot 3 is the user data";
    EXPECT_EQ(KZ_AI_KIT_GetISPParams(nullptr, &d, &n), KZ_AI_KIT_ERR_INVALID_PARAM);
    EXPECT_EQ(KZ_AI_KIT_GetISPParams(v1.data(), nullptr, &n), KZ_AI_KIT_ERR_INVALID_PARAM);

    Bytes json = kztest::flatcBinary(std::string(KZ_SOURCE_DIR) + "/npu_halcyon/schemas/kz_model_v2.fbs",
                                     R"({"joint_model": [1, 2, 3], "user_data": [],
                                         "io_specs": [{"name": "img", "entries": [{"type": 1, "name": "img"}]}]})");
    ASSERT_EQ(KZ_AI_KIT_PassCompatibilityChecker(json.data(), static_cast<KZ_U32>(json.size())), 1u);
    // Values other than null and 0 are put in first, so the expectations below hold only if the
    // call writes both outputs.
    d = reinterpret_cast<const KZ_U8 *>(0x1);
    n = 5;
    ASSERT_EQ(KZ_AI_KIT_GetUserData(json.data(), static_cast<KZ_U32>(json.size()), &d, &n), 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(n, 0u);
    // Here the field is absent, while the JSON above had it present with length 0. The temporary
    // package dies at the end of this statement, and the null answer leaves no pointer into it.
    ASSERT_EQ(KZ_AI_KIT_GetISPParams(akfix::v1({}).data(), &d, &n), 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(n, 0u);
}

using MetaInfoV2 = jt::JointTest;

// The v2 meta info of first-version packages with and without meta info,
// ISP parameters, joint model and WBT infos.
TEST_F(MetaInfoV2, FromProData) {
    EXPECT_EQ(KZ_AI_KIT_CreateMetaInfoV2FromProData(nullptr), nullptr);
    // The model whose type 4 has to come back in nNpuModeType, unlike the 999999 of the cases
    // where no type can be read.
    Bytes joint = akfix::simpleJoint(16, 8, 4);
    struct Case {
        const char *what;
        std::function<void(akfix::V1Package &)> edit;
        uint32_t npu, hsk, wbts;
        bool made;
        std::string line;  // a pattern of what is printed
    } cases[] = {
        {"full", [](akfix::V1Package &) {}, 999999, 0xFFFFFFFFu, 1, true, "\\[F\\]kz_ai_kit_create_meta_info_v2: "
                                                                 "KZ_JOINT_GetJointModelType failed, error code 8006108[0-9a-f]"},
        {"real joint model of type 4", [&](akfix::V1Package &p) { p.joint = joint; }, 4, 0xFFFFFFFFu, 1, true, "^$"},
        {"no joint model", [](akfix::V1Package &p) { p.joint.clear(); }, 999999, 0xFFFFFFFFu, 1, true, "^$"},
        {"no meta, ISP parameters",
         [](akfix::V1Package &p) {
             // Without joint bytes no type is looked up, so 999999 comes back and nothing is
             // printed. Without meta info the WBT list is empty too.
             p.joint.clear();
             p.meta = false;
         },
         999999, 0xFFFFFFFFu, 0, true, "^$"},
        {"no meta, no ISP parameters",
         [](akfix::V1Package &p) {
             // When the meta info gives no HSK type, the ISP parameters decide it: 0xFFFFFFFF with
             // them, as in the case above, and 0 without them.
             p.joint.clear();
             p.meta = false;
             p.isp.clear();
         },
         999999, 0, 0, true, "^$"},
        {"HSK type given",
         [](akfix::V1Package &p) {
             // The ISP parameters are still present, so the result 0 shows that a given type wins
             // over the 0xFFFFFFFF they would lead to.
             p.joint.clear();
             p.metaInfo.hasHsk = true;
             p.metaInfo.hskType = 0;
         },
         999999, 0, 1, true, "^$"},
        {"ISO range of 3",
         [](akfix::V1Package &p) {
             // The WBT info from fullV1 is still good, but one range with three values instead of
             // two makes the whole call answer null.
             p.joint.clear();
             p.metaInfo.wbts.push_back({2, {1, 2, 3}, 0, false, 0, "x"});
         },
         0, 0, 0, false, kt::reportPattern("ai_kit", "kz_ai_kit_create_meta_info_v2")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh package per case keeps the edits from adding up, and the edit runs after the
        // common values are set so that it has the last word.
        akfix::V1Package p = fullV1();
        p.metaInfo.hdrMode = 2;
        p.metaInfo.width = 1920;
        p.metaInfo.height = 1080;
        p.metaInfo.rawBits = 12;
        p.metaInfo.fbcdc = true;
        p.metaInfo.text13 = "thirteen";
        c.edit(p);
        Bytes pkg = akfix::v1(p);
        KZ_AI_KIT_Meta_Info_V2 *m = nullptr;
        std::string out = jt::stdoutOf([&] { m = KZ_AI_KIT_CreateMetaInfoV2FromProData(pkg.data()); });
        EXPECT_TRUE(kt::matches(out, c.line)) << out;
        ASSERT_EQ(m != nullptr, c.made);
        if (!m)
            continue;
        // Model name, model type and level counts are expected in the cases without meta info too,
        // so they must not depend on it.
        EXPECT_STREQ(m->pModelName, "MODELNAME");
        EXPECT_EQ(m->nModelType, 16u);
        EXPECT_EQ(m->nNpuModeType, c.npu);
        EXPECT_EQ(m->nHskType, c.hsk);
        EXPECT_EQ(m->n2DLevelSize, 0u);
        EXPECT_EQ(m->n3DLevelSize, 1u);
        // Fatal on a mismatch, because pWbtMetas[0] is read below.
        ASSERT_EQ(m->nWbtSize, c.wbts);
        if (c.wbts) {
            EXPECT_EQ(m->nHdrMode, 2u);
            EXPECT_EQ(m->nWidth, 1920u);
            EXPECT_EQ(m->nHeight, 1080u);
            EXPECT_EQ(m->nRawBits, 12u);
            EXPECT_EQ(m->nFbcdc, 1u);
            EXPECT_STREQ(m->pMetaText12, "TEXTTWELVE");
            EXPECT_STREQ(m->pMetaText13, "thirteen");
            const KZ_AI_KIT_WBT_Meta &w = m->pWbtMetas[0];
            EXPECT_EQ(w.nIndex, 1u);
            EXPECT_EQ(w.nIsoLow, 100u);
            EXPECT_EQ(w.nIsoHigh, 800u);
            EXPECT_EQ(w.nNnStrength, 2u);
            EXPECT_EQ(w.nHcgLcgMode, 2u);
            EXPECT_STREQ(w.pName, "WBTNAME");
        } else {
            // Without meta info the numbers stay 0 and the texts null, although the package itself
            // was accepted.
            EXPECT_EQ(m->nWidth, 0u);
            EXPECT_EQ(m->pMetaText12, nullptr);
        }
        KZ_AI_KIT_DestroyMetaInfoV2(m);
    }
    KZ_AI_KIT_DestroyMetaInfoV2(nullptr);
}

} // namespace
