// The sensor interface, its test pattern generator and the IFE and ITP top
// units, written straight into the ISP window.
#include "kz_isp_sif.h"

namespace {

constexpr uint32_t kSif = ISP_SIF_BASE, kTpg = ISP_TPG_BASE;
// Offsets from kSif, indexed by port, in this table and the ones below. The ports are not evenly
// spaced, because port 0 has one more line word than the others: its block runs from 0x14 to 0x2C,
// while port 1 starts at 0x30 and ends at 0x44. A computed stride would therefore hit wrong words.
constexpr uint32_t kData[4] = {0x14, 0x30, 0x48, 0x60};
constexpr uint32_t kReso[4] = {0x18, 0x34, 0x4C, 0x64};
constexpr uint32_t kStart[4] = {0x1C, 0x38, 0x50, 0x68};
constexpr uint32_t kHdr[4] = {0x20, 0x3C, 0x54, 0x6C};
// Only port 0 has three line words. The zeros are fillers and must not be used: added to kSif they
// would address the word that holds the port bits. The loops over this table stop at 2 for the
// other ports for that reason.
constexpr uint32_t kLi[4][3] = {{0x24, 0x28, 0x2C}, {0x40, 0x44, 0}, {0x58, 0x5C, 0}, {0x70, 0x74, 0}};
// Bits of the width and the height field per port. Port 0 can hold a width up to 16383 and a
// height up to 8191; ports 2 and 3 stop at 4095 for both.
constexpr uint32_t kResoBits[4][2] = {{14, 13}, {13, 13}, {12, 12}, {12, 12}};
// Ports 0 and 1 share this word: port 0 uses bits 1 to 4, port 1 bits 5 and 6, so each setup
// clears just its own part.
constexpr uint32_t kLinkWord = 0x168;

// The test for 32 is needed because shifting a 32-bit value by its full width is undefined in C++.
// bits(13) gives 0x1FFF.
uint32_t bits(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }
uint32_t fieldMask(uint32_t shift, uint32_t width) { return bits(width) << shift; }

// A read-modify-write in the window: the bits of `m` take those of `v`
// (one update at a time: the ports share words).
void rmw(uint32_t off, uint32_t m, uint32_t v) { REG_IO_UPDATE32(off, m, v); }
// The value is shifted without being trimmed, so callers pass one that fits the width.
void put(uint32_t off, uint32_t shift, uint32_t width, uint32_t v) {
    rmw(off, fieldMask(shift, width), v << shift);
}
// Keeps only the bits of `keep`, then sets `v` (outside `keep`).
void keepOnly(uint32_t off, uint32_t keep, uint32_t v) { rmw(off, ~keep, v); }

// Turns bits per pixel into the two-bit code of the data words: 8, 10, 12 and 14 give 0, 1, 2 and
// 3.
uint32_t dataType(uint32_t bitWidth) { return ((bitWidth - 8) / 2) & 3u; }

// Clears the port's bit in the first word before its other words are changed; closePort sets it
// again as the last step of a setup.
void openPort(uint32_t port) { put(kSif, port, 1, 0); }

// Ends a setup, so it must come after the size, data and group words. It first sets the port's bit
// in the word at 0x04, the one a capture stop clears, then raises two bits of the first word in a
// single update: for port 2 these are bits 2 and 24.
void closePort(uint32_t port) {
    put(kSif + 0x04, port, 1, 1);
    KZ_ISP_LOG_DBG("data:%d\n", 1);
    rmw(kSif, (1u << (16 + 4 * port)) | (1u << port), (1u << (16 + 4 * port)) | (1u << port));
    KZ_ISP_LOG_DBG("0x%x sns_id %d\n", REG_IO_READ32(kSif), static_cast<int>(port));
}

// Width and x go in the low half of their words, height and y in the high half, so 1920 by 1080 is
// stored as 0x04380780. Values too large for the port are cut, not refused: a width of 5000 on
// port 2 would be stored as 904. Callers must check sizes beforehand.
void sizeWords(uint32_t port, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    const uint32_t wb = kResoBits[port][0], hb = kResoBits[port][1];
    rmw(kSif + kReso[port], bits(wb) | (bits(hb) << 16), (w & bits(wb)) | ((h & bits(hb)) << 16));
    rmw(kSif + kStart[port], bits(wb) | (bits(hb) << 16), (x & bits(wb)) | ((y & bits(hb)) << 16));
}

// Both arguments are data, 12 bits each: `mask` is stored in bits 16 to 27 and does not choose
// which bits are updated.
void lineInfo(uint32_t off, uint16_t set, uint16_t mask) {
    rmw(kSif + off, 0xFFFu | (0xFFFu << 16), (set & 0xFFFu) | ((mask & 0xFFFu) << 16));
}

// Group words are 8 bytes apart and alternate with the non-image words, which lie 4 bytes further
// on. Port p owns groups 2p and 2p + 1.
void imgGroup(uint32_t g, const sif_grp &e) {
    uint32_t m = 0xFu | (0x3Fu << 8) | (0x3Fu << 16), v = (e.v[0] & 0xFu) | ((e.v[1] & 0x3Fu) << 8) |
                                                        ((e.v[2] & 0x3Fu) << 16);
    // Only groups 0 to 3, those of ports 0 and 1, have a fourth field. For higher groups v[3] is
    // ignored and bits 24 to 29 keep their value.
    if (g < 4) {
        m |= 0x3Fu << 24;
        v |= (e.v[3] & 0x3Fu) << 24;
    }
    rmw(kSif + 0x78 + 8 * g, m, v);
}

// Same numbering as imgGroup, but the fields are laid out differently: v[0] and v[3] are single
// bits, v[1] has four bits and v[2] six, so one sif_grp cannot serve both words unchanged.
void nonImgGroup(uint32_t g, const sif_grp &e) {
    rmw(kSif + 0x7C + 8 * g, 1u | (0xFu << 4) | (0x3Fu << 8) | (1u << 16),
        (e.v[0] & 1u) | ((e.v[1] & 0xFu) << 4) | ((e.v[2] & 0x3Fu) << 8) | ((e.v[3] & 1u) << 16));
}

// Only a flag of exactly 1 passes the delay on. Otherwise the result is 0, and since the callers'
// masks include bits 22 to 31, a delay from an earlier setup is erased.
uint32_t delayBits(uint8_t flag, uint32_t value) { return flag == 1 ? (value & 0x3FFu) << 22 : 0u; }

// The data word of a MIPI-style port: type, mode, delay, and each port's
// own interface bits.
void dataWord(uint32_t port, uint32_t bitWidth, uint8_t mode, uint8_t split, uint8_t delayEn, uint32_t delay) {
    uint32_t off = kSif + kData[port];
    // These three fields sit at the same place for all four ports. With 12 bits per pixel, mode 1
    // and no delay the value is 0x20 | 0x40 = 0x60.
    rmw(off, (3u << 4) | (3u << 6) | (0x3FFu << 22),
        (dataType(bitWidth) << 4) | ((mode & 3u) << 6) | delayBits(delayEn, delay));
    switch (port) {
    case 0:
        // Only the split bit gets a value; the rest of the mask is there to be zeroed. lvdsSetup
        // and dvpSetup leave nonzero bits in this word, and these would survive a change of
        // interface if the mask were narrower.
        rmw(off, 3u | (1u << 15) | (3u << 2) | (7u << 8) | (1u << 12) | (1u << 13) | (1u << 18) | (1u << 20) | (1u << 21),
            (split & 1u) << 15);
        break;
    case 1:
        // Port 1 has narrower fields than port 0: bits 0 and 2 stand alone, and bits 8 to 10 and
        // 21 are left as they are.
        rmw(off, 1u | (1u << 2) | (1u << 15) | (1u << 12) | (1u << 13) | (1u << 18) | (1u << 20), (split & 1u) << 15);
        break;
    case 3: put(off, 18, 1, 0); break;
    default: break;
    }
}

// Port 0 takes every argument. The other ports have a one-bit hdrMode and no room for dolBit or
// s2vs, which are dropped without notice. Only the low six bits of s2vs fit here even on port 0;
// mipiSetup puts the higher ones in the link word.
void hdrWord(uint32_t port, uint32_t hdrMode, uint32_t dolBit, uint32_t lineMode, uint32_t l2s, uint32_t s2vs,
             uint32_t delayMode) {
    if (port == 0)
        rmw(kSif + kHdr[0], 0xFu | (1u << 4) | (3u << 6) | (0xFFu << 16) | (0x3Fu << 24) | (3u << 30),
            (hdrMode & 0xFu) | ((dolBit & 1u) << 4) | ((lineMode & 3u) << 6) | ((l2s & 0xFFu) << 16) |
                ((s2vs & 0x3Fu) << 24) | ((delayMode & 3u) << 30));
    else
        rmw(kSif + kHdr[port], 1u | (3u << 6) | (0xFFu << 16) | (3u << 30),
            (hdrMode & 1u) | ((lineMode & 3u) << 6) | ((l2s & 0xFFu) << 16) | ((delayMode & 3u) << 30));
}

// Programs one port from a record: it opens the port, writes size, data, HDR and line words, then
// the groups that match dol_num and split, and closes the port. The record pointer is not tested
// here, since kz_isp_sif_setup has already refused null.
uint32_t mipiSetup(const sif_mipi_attr *r) {
    // A port above 3 is refused before any write.
    if (r->port > 3) {
        KZ_ISP_LOG_ERR("Error: sensor[%d] is invalid\n", static_cast<int>(r->port));
        return ISP_DRV_ERR_RANGE;
    }
    const uint32_t p = r->port;
    openPort(p);
    put(kSif + 0x04, 4 + p, 1, 0);
    KZ_ISP_LOG_DBG("sns_id:%d, data:%d\n", static_cast<int>(p), 0);
    sizeWords(p, r->width, r->height, r->start_x, r->start_y);
    dataWord(p, r->bit_width, r->data_mode, r->split, r->delay_en, r->delay_value);
    bool dol = r->dol_num > 1;
    // The record's l2s and s2vs count only when dol_num is 2 or more; otherwise the fixed 32 and 8
    // are written, the same pair the pattern generator uses on port 0.
    uint32_t l2s = dol ? r->hdr_l2s : 32, s2vs = dol ? r->hdr_s2vs : 8;
    hdrWord(p, r->hdr_mode, r->dol_num, r->li_en, l2s, s2vs, r->delay_en == 1 ? 1 : 0);
    if (p == 0) {
        put(kSif + kLinkWord, 1, 4, 0);
        // Carries the part of s2vs that did not fit in the HDR word, starting at bit 3. An s2vs of
        // 70 leaves 6 in the HDR word and gives 70 >> 6 = 1, so 8 is set here. The field must be
        // cleared first, because this update can only set bits. Values up to 255 stay within port
        // 0's bits.
        rmw(kSif + kLinkWord, (s2vs >> 6) * 8u, (s2vs >> 6) * 8u);
    } else if (p == 1) {
        put(kSif + kLinkWord, 5, 2, 0);
    }
    // Entries of `li` are taken in pairs, one pair per word, so port 0 needs six filled entries
    // and the other ports four. With li_en at 0 the line words keep their old contents.
    if (r->li_en)
        for (uint32_t i = 0; i < (p == 0 ? 3u : 2u); ++i)
            lineInfo(kLi[p][i], r->li[2 * i], r->li[2 * i + 1]);

    // First of the port's two groups: port 1 starts at group 2.
    const uint32_t g0 = 2 * p;
    if (r->split) {
        if (p > 1) {
            KZ_ISP_LOG_ERR("Sif can not support sen2/sen3 split mode!\n");
            return 0;
        }
        for (uint32_t i = 0; i < 2; ++i) {
            imgGroup(g0 + i, r->img[i]);
            nonImgGroup(g0 + i, r->non_img[i]);
        }
        // The third exposure goes to group 3, which is otherwise port 1's second group. Port 0
        // then uses groups 0, 1 and 3, so port 1 cannot use its second group for itself at the
        // same time.
        if (r->dol_num == 3) {
            imgGroup(3, r->img[2]);
            nonImgGroup(3, r->non_img[2]);
        }
    } else {
        // At most two groups are written by the loop, as the port owns no more; a dol_num of 3 is
        // completed below. A dol_num of 0 writes no group here.
        uint32_t n = r->dol_num < 2 ? r->dol_num : 2;
        if (r->dol_num >= 3 && p != 0)
            KZ_ISP_LOG_ERR("only sens 0 support 3dol, sns_id:%d!\n", static_cast<int>(p));
        for (uint32_t i = 0; i < n; ++i) {
            imgGroup(g0 + i, r->img[i]);
            if (!r->skip_non_img)
                nonImgGroup(g0 + i, r->non_img[i]);
        }
        if (r->dol_num == 3) {
            imgGroup(3, r->img[2]);
            nonImgGroup(3, r->non_img[2]);
        }
        // On an odd port with share_phy the second group is written even if dol_num is 1 and the
        // loop filled only the first. For port 3 this is group 7, taken from img[1] and
        // non_img[1].
        if (r->share_phy == 1 && (p & 1u)) {
            imgGroup(g0 + 1, r->img[1]);
            nonImgGroup(g0 + 1, r->non_img[1]);
        }
    }
    closePort(p);
    return 0;
}

// Serves ports 0 and 1, and each also takes over words of a second port, two higher. Setting up
// port 0 therefore overwrites the size and line words of port 2, and port 1 those of port 3.
uint32_t lvdsSetup(const sif_lvds_attr *r) {
    if (r->port == 2) {
        KZ_ISP_LOG_ERR("sns_id is error!\n");
        return 0;
    }
    if (r->port > 2) {
        KZ_ISP_LOG_ERR("Error: sensor[%d] is invalid\n", static_cast<int>(r->port));
        return ISP_DRV_ERR_RANGE;
    }
    const uint32_t p = r->port, sec = p + 2;
    openPort(p);
    sizeWords(p, r->width, r->height, r->start_x, r->start_y);
    // The fields that ports 0 and 1 have in common; commonMask must cover each of them, and both
    // are extended with the port's own bits below.
    const uint32_t common = (dataType(r->bit_width) << 4) | ((r->data_mode & 3u) << 6) | ((r->opt12 & 1u) << 12) |
                            ((r->split & 1u) << 15) | delayBits(r->delay_en, r->delay_value);
    const uint32_t commonMask = (3u << 4) | (3u << 6) | (1u << 12) | (1u << 15) | (0x3FFu << 22);
    bool dol = r->dol_num >= 2;
    uint32_t delayMode = r->delay_en == 1 ? 1 : 0;
    if (p == 0) {
        // The low field is set to 1 here, where dataWord writes 0 and dvpSetup writes 2. opt23 is
        // two bits wide on port 0 and one bit on port 1.
        rmw(kSif + kData[0], commonMask | 3u | (3u << 2) | (7u << 8) | (1u << 13) | (1u << 18) | (1u << 20) | (1u << 21),
            common | 1u | ((r->opt23 & 3u) << 2));
        hdrWord(0, r->hdr_mode, dol ? (r->dol_num - 1) : 0, 0, dol ? r->hdr_l2s : 32, dol ? 0 : 8, delayMode);
        put(kSif + kLinkWord, 1, 4, 0);
    } else {
        rmw(kSif + kData[1], commonMask | 1u | (1u << 2) | (1u << 13) | (1u << 18) | (1u << 20),
            common | 1u | ((r->opt23 & 1u) << 2));
        // For port 1 hdrWord ignores the dolBit and s2vs arguments, so the zeros passed for them
        // have no effect.
        hdrWord(1, r->hdr_mode, 0, 0, dol ? r->hdr_l2s : 32, 0, delayMode);
        put(kSif + kLinkWord, 5, 2, 0);
    }
    // The value has nothing in its upper half, so the second port's width field becomes 100 and
    // its height field 0.
    rmw(kSif + kReso[sec], bits(kResoBits[sec][0]) | (bits(kResoBits[sec][1]) << 16), 100);
    // Written whatever li_en says: that flag governs only the line words of the main port below.
    lineInfo(kLi[sec][0], r->li_sec[0], r->li_sec[1]);
    lineInfo(kLi[sec][1], r->li_sec[2], r->li_sec[3]);
    if (r->li_en)
        for (uint32_t i = 0; i < (p == 0 ? 3u : 2u); ++i)
            lineInfo(kLi[p][i], r->li[2 * i], r->li[2 * i + 1]);
    imgGroup(2 * p, r->img[0]);
    nonImgGroup(2 * p, r->non_img[0]);
    // The port's second group is used only in split mode; otherwise it keeps what an earlier setup
    // left there.
    if (r->split) {
        imgGroup(2 * p + 1, r->img[1]);
        nonImgGroup(2 * p + 1, r->non_img[1]);
    }
    closePort(p);
    return 0;
}

// The port number only selects which port is opened and closed. Size, data, HDR and group words
// are those of port 0 in both cases, so setting up port 1 replaces whatever port 0 had been given.
uint32_t dvpSetup(const sif_dvp_attr *r) {
    if (r->port > 1) {
        KZ_ISP_LOG_ERR("Error: sensor[%d] is invalid\n", static_cast<int>(r->port));
        return ISP_DRV_ERR_RANGE;
    }
    isp_gbl_dvp_enable_set(1);
    openPort(r->port);
    // Port 0's words, for either port.
    sizeWords(0, r->width, r->height, r->start_x, r->start_y);
    // Fields that are in the mask but not in the value, such as bits 2, 3, 8 to 10, 12 and 13, are
    // cleared, which removes what an LVDS or MIPI setup left in the word.
    rmw(kSif + kData[0],
        3u | (3u << 2) | (3u << 4) | (3u << 6) | (7u << 8) | (3u << 12) | (1u << 15) | (1u << 18) | (3u << 20) |
            (0x3FFu << 22),
        2u | (dataType(r->bit_width) << 4) | ((r->data_mode & 3u) << 6) | ((r->split & 1u) << 15) |
            delayBits(r->delay_en, r->delay_value));
    // Clears the same fields that hdrWord covers on port 0, and sets only bit 30 when the delay is
    // on.
    rmw(kSif + kHdr[0], 0x1Fu | (3u << 6) | (0x3FFFu << 16) | (3u << 30), (r->delay_en == 1 ? 1u : 0u) << 30);
    put(kSif + kLinkWord, 1, 4, 0);
    imgGroup(0, r->img);
    nonImgGroup(0, r->non_img);
    closePort(r->port);
    return 0;
}

// Works like dvpSetup, with the configuration in port 0's words for either port, and in addition
// fills two words of its own at 0x148 and 0x14C.
uint32_t btSetup(const sif_bt_attr *r) {
    if (r->port > 1) {
        KZ_ISP_LOG_ERR("Error: sensor[%d] is invalid\n", static_cast<int>(r->port));
        return 0;
    }
    openPort(r->port);
    isp_gbl_bt_enable_set(1);
    // The mask is wider than the value: bits 2, 3 and 8 to 10 are always zeroed.
    rmw(kSif + 0x148, 1u | (3u << 2) | (1u << 4) | (1u << 5) | (7u << 8) | (1u << 16) | (1u << 17),
        (r->bt0 & 1u) | ((r->bt4 & 1u) << 4) | ((r->bt5 & 1u) << 5) | ((r->bt16 & 1u) << 16) | ((r->bt17 & 1u) << 17));
    KZ_ISP_LOG_DBG("data:0x%x\n", REG_IO_READ32(kSif + 0x148));
    // The frame size is stored a second time here, with 13 bits for each side, so a width above
    // 8191 is cut here although port 0's size word could hold it.
    rmw(kSif + 0x14C, 0x1FFFu | (0x1FFFu << 16), (r->width & 0x1FFFu) | ((r->height & 0x1FFFu) << 16));
    KZ_ISP_LOG_DBG("width:0x%x, height:0x%x\n", r->width, r->height);
    sizeWords(0, r->width, r->height, r->start_x, r->start_y);
    dataWord(0, r->bit_width, r->data_mode, r->split, r->delay_en, r->delay_value);
    hdrWord(0, 0, 0, 0, 0, 0, r->delay_en == 1 ? 1 : 0);
    put(kSif + kLinkWord, 1, 4, 0);
    imgGroup(0, r->img);
    nonImgGroup(0, r->non_img);
    closePort(r->port);
    return 0;
}

// Touches one shared word and opens no port. Bit 4 is set on every call, whatever `enable` holds.
uint32_t vbusSetup(const sif_vbus_attr *r) {
    rmw(kSif + 0x08, (1u << 4) | (3u << 8) | (3u << 10) | (3u << 24) | (3u << 26),
        (1u << 4) | ((r->enable & 3u) << 8) | ((r->sel & 3u) << 10) | ((r->port_sel0 & 3u) << 24) |
            ((r->port_sel1 & 3u) << 26));
    return 0;
}

uint32_t qosSetup(const sif_qos_attr *r) {
    const uint8_t *q = r->q;
    // The whole word is replaced, so all fields must be supplied on each call. The last two
    // entries share a six-bit field: q[4] is its low three bits and q[5] the high three, so 3 and
    // 2 give 3 | 16 = 19. A q[4] above 7 would run into q[5].
    IFE_REG_IO_WRITE32(kSif + 0x150, (q[0] & 0xFu) | ((q[1] & 0xFu) << 4) | ((q[2] & 0xFu) << 8) |
                                         ((q[3] & 0xFu) << 12) | (((q[4] | q[5] * 8u) & 0x3Fu) << 16));
    KZ_ISP_LOG_DBG("\n");
    return 0;
}

} // namespace

extern "C" {

// Feeds a port from the pattern generator. The port's words are set first, then the generator's
// timing and levels, and the generator is started last.
uint32_t tpg_bar_setup(const sif_tpg_attr *r) {
    if (!r) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    // Handled before the range checks, so a record that only stops the generator needs no valid
    // port, fps or height.
    if (r->stop) {
        put(kTpg, 1, 1, 1);
        return 0;
    }
    // The blanking divides by both: refused before any write.
    if (r->fps == 0 || r->height == 0 || r->port > 3) {
        KZ_ISP_LOG_ERR("Error: tpg port %d, fps %d, height %d is invalid\n", static_cast<int>(r->port),
                       static_cast<int>(r->fps), static_cast<int>(r->height));
        return ISP_DRV_ERR_RANGE;
    }
    const uint32_t p = r->port, dt = dataType(r->bit_width);
    openPort(p);
    // Unlike the masks elsewhere, these name the bits to preserve: keepOnly zeroes the rest of the
    // data word. Bits 4 and 5 must stay out of every entry, as the data type is written there.
    const uint32_t keep[4] = {
        (1u << 11) | (1u << 14) | (3u << 16) | (1u << 19),
        (1u << 1) | (1u << 3) | (0xFu << 8) | (1u << 14) | (3u << 16) | (1u << 19) | (1u << 21),
        0xFu | (0x3FFFu << 8),
        0xFu | (0x3FFu << 8) | (7u << 19),
    };
    sizeWords(p, r->width, r->height, 0, 0);
    keepOnly(kSif + kData[p], keep[p], dt << 4);
    if (p == 0) {
        // Writes 32 and 8 into the l2s and s2vs fields, the values mipiSetup uses when dol_num is
        // below 2.
        keepOnly(kSif + kHdr[0], (1u << 5) | (0xFFu << 8), (32u << 16) | (8u << 24));
        put(kSif + kLinkWord, 1, 4, 0);
    } else if (p == 1) {
        keepOnly(kSif + kHdr[1], (0x1Fu << 1) | (0xFFu << 8) | (0x3Fu << 24), 32u << 16);
        put(kSif + kLinkWord, 5, 2, 0);
    }
    // The type code runs from 42 for 8 bits per pixel to 45 for 14. It lands in bits 8 to 13 of
    // both group words, though it is v[1] in one record and v[2] in the other, because the layouts
    // differ.
    imgGroup(2 * p, sif_grp{{0, static_cast<uint16_t>(dt + 42), 63, 63}});
    nonImgGroup(2 * p, sif_grp{{0, 1, static_cast<uint16_t>(dt + 42), 0}});
    closePort(p);

    IFE_REG_IO_WRITE32(kTpg + 0x04, ((r->value12 & 0xFFFu) << 20) | (dt << 4) | (r->mode2 & 3u));
    IFE_REG_IO_WRITE32(kTpg + 0x14, (r->flag0 & 1u) | ((r->value12b & 0xFFFu) << 4) | ((r->flag16 & 1u) << 16) |
                                        (static_cast<uint32_t>(r->value) << 20));
    KZ_ISP_LOG_ERR("tpg_raw_img_start mode: %d\n", r->pattern_mode);
    // v[] holds four levels; d01 is the step for the first two and d23 for the last two. They
    // start at zero, so a pattern sets only what it needs: the flat one leaves both steps at 0.
    uint32_t first = 0, v[4] = {0, 0, 0, 0}, d01 = 0, d23 = 0;
    switch (r->pattern_mode) {
    case 0:
        first = 1;
        v[0] = 16336, v[1] = 15376, v[2] = 12624, v[3] = 14800;
        break;
    case 1:
        v[0] = v[1] = 64, v[2] = v[3] = 32;
        d01 = 16, d23 = 8;
        break;
    case 2: {
        // One level for all four entries, chosen by bit depth; a depth outside this list gives 0.
        uint32_t flat = r->bit_width == 8    ? 128
                        : r->bit_width == 10 ? 768
                        : r->bit_width == 12 ? 2048
                        : r->bit_width == 14 ? 4080
                        : r->bit_width == 16 ? 8176
                                             : 0;
        v[0] = v[1] = v[2] = v[3] = flat;
        break;
    }
    default: KZ_ISP_LOG_ERR("mode[%d] is not supported!\n", r->pattern_mode); break;
    }
    put(kTpg + 0x18, 0, 1, first);
    put(kTpg + 0x18, 16, 4, 15);
    // The even entry of each pair goes in the high half of the word and the odd one in the low
    // half.
    rmw(kTpg + 0x1C, 0x3FFFu | (0x3FFFu << 16), (v[1] & 0x3FFFu) | ((v[0] & 0x3FFFu) << 16));
    rmw(kTpg + 0x20, 0x3FFFu | (0x3FFFu << 16), (v[3] & 0x3FFFu) | ((v[2] & 0x3FFFu) << 16));
    rmw(kTpg + 0x24, 0x7FFu | (0x7FFu << 16), (d01 & 0x7FFu) | ((d01 & 0x7FFu) << 16));
    rmw(kTpg + 0x28, 0x7FFu | (0x7FFu << 16), (d23 & 0x7FFu) | ((d23 & 0x7FFu) << 16));
    uint32_t k = r->ppc_mode == 0 ? 2 : r->ppc_mode == 1 ? 4 : 8;
    // Clocks per frame less vblank, shared among the lines, less the clocks a line's pixels take.
    // With pclk 150000000, fps 30, vblank 140000 and 1080 lines, a line has 4860000 / 1080 = 4500
    // clocks; at ppc_mode 0, 12 bits and width 1920 the pixels take 46080 >> 5 = 1440, leaving
    // 3060. The record must leave a result from 0 to 4095: a negative one wraps, and the field has
    // 12 bits.
    uint32_t hblank = ((r->pclk / r->fps - r->vblank) / r->height) - ((k * r->bit_width * r->width) >> 5);
    IFE_REG_IO_WRITE32(kTpg + 0x0C, (r->vblank & 0xFFFFFu) | ((hblank & 0xFFFu) << 20));
    IFE_REG_IO_WRITE32(kTpg + 0x08, (r->width & 0x3FFFu) | ((r->height & 0x1FFFu) << 16) |
                                        ((static_cast<uint32_t>(r->ppc_mode) & 3u) << 30));
    // The start bit comes last, once all the generator's words hold the new pattern. Bit 1 of the
    // same word is the stop.
    put(kTpg, 0, 1, 1);
    return 0;
}

// Checks the id, then the pointer, and passes the record to the setup for that id. `rec` is cast
// without any check of its type, so the caller must pair each id with its own struct.
uint32_t kz_isp_sif_setup(uint32_t ctrl, const void *rec) {
    if (ctrl > SIF_CTRL_MAX) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the max[%x]\n", ctrl, SIF_CTRL_MAX);
        return ISP_DRV_ERR_RANGE;
    }
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    // Refusals of a record come back; a record taken returns 0.
    switch (ctrl) {
    case SIF_CTRL_MIPI: return mipiSetup(static_cast<const sif_mipi_attr *>(rec));
    case SIF_CTRL_LVDS: return lvdsSetup(static_cast<const sif_lvds_attr *>(rec));
    case SIF_CTRL_DVP: return dvpSetup(static_cast<const sif_dvp_attr *>(rec));
    case SIF_CTRL_BT: return btSetup(static_cast<const sif_bt_attr *>(rec));
    case SIF_CTRL_TPG: return tpg_bar_setup(static_cast<const sif_tpg_attr *>(rec));
    case SIF_CTRL_VBUS: return vbusSetup(static_cast<const sif_vbus_attr *>(rec));
    case SIF_CTRL_QOS: return qosSetup(static_cast<const sif_qos_attr *>(rec));
    // An id within the limit that has no setup here writes nothing and still returns 0.
    default: KZ_ISP_LOG_DBG("can not find ctrl_id\n"); return 0;
    }
}

// `port` matters only for a capture stop, which clears the bit closePort set at 0x04; the port's
// bits in the first word stay set. Other ids, or a port above 3, change nothing and return 0.
uint32_t kz_isp_sif_stop(uint32_t ctrl, uint32_t port) {
    if (ctrl > SIF_CTRL_MAX) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the max[%x]\n", ctrl, SIF_CTRL_MAX);
        return ISP_DRV_ERR_RANGE;
    }
    if (ctrl == SIF_CTRL_CAP_STOP && port < 4) {
        put(kSif + 0x04, port, 1, 0);
        KZ_ISP_LOG_DBG("data:%d\n", 0);
    } else if (ctrl == SIF_CTRL_TPG_STOP) {
        put(kTpg, 1, 1, 1);
    }
    return 0;
}

// DVP and BT have separate bits in the same global word, 0 and 1. Each setter's mask covers only
// its own, so enabling one does not disable the other.
uint32_t isp_gbl_dvp_enable_set(uint32_t value) {
    REG_GBL_UPDATE32(0x14, 1u, value & 1u);
    return 0;
}

uint32_t isp_gbl_bt_enable_set(uint32_t value) {
    REG_GBL_UPDATE32(0x14, 2u, (value & 1u) << 1);
    return 0;
}

uint32_t isp_set_ife_sub_pipe_sel(uint32_t pipe, const uint8_t f[10]) {
    (void)pipe;
    if (!f) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_DRV_ERR_NULL;
    }
    // Entries are cut to their field width, except f[9], which counts only when it is exactly 1.
    uint32_t v = ((f[0] & 1u) << 13) | ((f[1] & 1u) << 12) | ((f[2] & 1u) << 10) | ((f[3] & 1u) << 9) |
                 ((f[4] & 1u) << 8) | ((f[5] & 0xFu) << 4) | ((f[6] & 1u) << 2) | ((f[7] & 1u) << 3) |
                 ((f[8] & 1u) << 1) | (f[9] == 1 ? 1u : 0u);
    KZ_ISP_LOG_DBG("0x%x\n", v);
    const uint32_t m = 0x7333F9u;
    REG_IO_UPDATE32(0x0C, m, v);
    return 0;
}

// Unpacks one word shared by all pipes, hence the unused `pipe`. The bit order does not follow the
// index throughout: f[6] comes from bit 2 and f[7] from bit 3. The caller must provide ten
// entries, as the array size in the signature is not enforced.
uint32_t isp_get_ife_sub_pipe_sel(uint32_t pipe, uint8_t f[10]) {
    (void)pipe;
    if (!f) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return ISP_DRV_ERR_NULL;
    }
    uint32_t v = REG_IO_READ32(0x0C);
    f[0] = (v >> 13) & 1u;
    f[1] = (v >> 12) & 1u;
    f[2] = (v >> 10) & 1u;
    f[3] = (v >> 9) & 1u;
    f[4] = (v >> 8) & 1u;
    f[5] = (v >> 4) & 0xFu;
    f[6] = (v >> 2) & 1u;
    f[7] = (v >> 3) & 1u;
    f[8] = (v >> 1) & 1u;
    f[9] = v & 1u;
    return 0;
}

// Replaces all nine fields at once, so a caller who wants to change one should read the rest first
// with isp_ife_top_csitx_mux_get. Entries too large for their field are cut.
uint32_t isp_ife_top_csitx_mux_set(uint32_t pipe, const uint8_t f[9]) {
    (void)pipe;
    if (!f)
        return ISP_DRV_ERR_NULL;
    const uint32_t m = 7u | (7u << 4) | (3u << 8) | (3u << 10) | (3u << 12) | (1u << 15) | (1u << 16) | (3u << 20) |
                       (3u << 22);
    uint32_t v = (f[0] & 7u) | ((f[1] & 7u) << 4) | ((f[2] & 3u) << 8) | ((f[3] & 3u) << 10) | ((f[4] & 3u) << 12) |
                 ((f[5] & 1u) << 15) | ((f[6] & 1u) << 16) | ((f[7] & 3u) << 20) | ((f[8] & 3u) << 22);
    KZ_ISP_LOG_DBG("csitx_en:0x%x, cg_bypass:0x%x, mux0:0x%x,mux1:0x%x,mux2:0x%x,shadow_en:0x%x,bypass:0x%x,src_sel:0x%"
                   "x,data_type:0x%x\n",
                   f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    REG_IO_UPDATE32(0x6C, m, v);
    return 0;
}

// Selects the source of one path and enables it in the same update, leaving the other two paths
// alone. For n = 1 and value 2 it writes 0x802: enable bit 1, and 2 in bits 10 and 11. `n` must be
// 0 to 2, or the shifts would reach other fields.
static uint32_t muxSet(uint32_t n, uint32_t value) {
    const uint32_t m = (1u << n) | (3u << (8 + 2 * n));
    REG_IO_UPDATE32(0x6C, m, (1u << n) | ((value & 3u) << (8 + 2 * n)));
    return 0;
}

uint32_t isp_ife_top_csitx_mux0_set(uint32_t pipe, uint32_t value) { return (void)pipe, muxSet(0, value); }
uint32_t isp_ife_top_csitx_mux1_set(uint32_t pipe, uint32_t value) { return (void)pipe, muxSet(1, value); }
uint32_t isp_ife_top_csitx_mux2_set(uint32_t pipe, uint32_t value) { return (void)pipe, muxSet(2, value); }

uint32_t isp_ife_top_csitx_mux_get(uint32_t pipe, uint8_t f[9]) {
    (void)pipe;
    if (!f)
        return ISP_DRV_ERR_NULL;
    uint32_t v = REG_IO_READ32(0x6C);
    // Shift and width of each entry. They must stay in step with the shifts in
    // isp_ife_top_csitx_mux_set, or a value read and written back would change.
    const uint8_t at[9][2] = {{0, 3}, {4, 3}, {8, 2}, {10, 2}, {12, 2}, {15, 1}, {16, 1}, {20, 2}, {22, 2}};
    for (int i = 0; i < 9; ++i)
        f[i] = static_cast<uint8_t>((v >> at[i][0]) & bits(at[i][1]));
    return 0;
}

uint32_t isp_itp_top_csitx_ctrl_set(uint32_t pipe, const itp_csitx_attr *r) {
    (void)pipe;
    if (!r)
        return ISP_DRV_ERR_NULL;
    const uint32_t m = 1u | 2u | (3u << 4) | (1u << 8) | (0xFFu << 16);
    uint32_t v = (r->enable & 1u) | ((r->info_en & 1u) << 1) | ((r->data_type & 3u) << 4) | ((r->info_trig & 1u) << 8) |
                 (static_cast<uint32_t>(r->info_hblank) << 16);
    KZ_ISP_LOG_DBG("itp_csitx_en:0x%x,itp_csitx_info_en:0x%x,itp_csitx_data_type:0x%x,itp_csitx_info_trig:0x%x,itp_"
                   "csitx_info_hblank:0x%x\n",
                   r->enable, r->info_en, r->data_type, r->info_trig, r->info_hblank);
    REG_IO_UPDATE32(0x80060, m, v);
    KZ_ISP_LOG_DBG("height:0x%x,width:0x%x\n", r->height1, r->width1);
    // This size and the next replace whole words, and their limits differ: 11 bits a side for the
    // first pair, 13 for the second.
    REG_IO_WRITE32(0x80064, (r->width1 & 0x7FFu) | ((r->height1 & 0x7FFu) << 16));
    REG_IO_WRITE32(0x80068, (r->width2 & 0x1FFFu) | ((r->height2 & 0x1FFFu) << 16));
    KZ_ISP_LOG_DBG("itp_monitor_en:0x%x,itp_mux_sel:0x%x\n", 1, 3);
    // A fixed value, written on every call whatever the record holds, even when `enable` is 0.
    REG_IO_WRITE32(0x8007C, 0x13);
    return 0;
}

// Here `pipe` does count: the word is reached through the per-pipe access macros, with a zero tile
// index. The update is done by hand as a read and a write, so two callers on the same pipe must
// not overlap or one change is lost.
uint32_t isp_itp_top_cfg_set(uint32_t pipe, const uint8_t f[7]) {
    if (!f)
        return ISP_DRV_ERR_NULL;
    IspTileIdx t0 = {0, 0};
    const uint32_t m = (7u << 1) | (0x1Fu << 4) | (3u << 16);
    uint32_t v = ((f[0] & 7u) << 1) | ((f[1] & 1u) << 4) | ((f[2] & 1u) << 5) | ((f[3] & 1u) << 6) |
                 ((f[4] & 1u) << 7) | ((f[5] & 1u) << 8) | ((f[6] & 3u) << 16);
    KZ_ISP_LOG_DBG("check_mode:0x%x,lce_src_sel:0x%x,rgb_wdma_src_sel:0x%x,clc_src_sel:0x%x,wbc_src_sel:0x%x,ife_itp_"
                   "connect_en:0x%x\n",
                   f[6], f[4], f[3], f[2], f[1], f[0]);
    ITP_VREG_IO_WRITE32(pipe, t0, 0x8000C, (ITP_VREG_IO_READ32(pipe, t0, 0x8000C) & ~m) | v);
    return 0;
}

// Saves ten words in the order of the list that itp_top_write_int_reg also uses, so entry i
// returns to the register it came from. `out` is not checked and must have room for ten.
uint32_t itp_top_read_int_reg(uint32_t out[10]) {
    const uint32_t words[10] = ITP_TOP_SAVED_WORDS;
    for (int i = 0; i < 10; ++i) {
        out[i] = REG_IO_READ32(words[i]);
        KZ_ISP_LOG_INFO("itp_top_reg_value[%d] %x  \n", i, out[i]);
    }
    return 0;
}

// Puts back whole words without merging, so the array should come from itp_top_read_int_reg; a
// partly filled one would overwrite live settings.
uint32_t itp_top_write_int_reg(const uint32_t in[10]) {
    const uint32_t words[10] = ITP_TOP_SAVED_WORDS;
    for (int i = 0; i < 10; ++i) {
        REG_IO_WRITE32(words[i], in[i]);
        KZ_ISP_LOG_INFO("itp_top_reg_value[%d] %x\n", i, in[i]);
    }
    return 0;
}

// The IFE counterpart, with nine words and its own list; its array cannot be exchanged with the
// ITP one.
uint32_t ife_top_read_int_reg(uint32_t out[9]) {
    const uint32_t words[9] = IFE_TOP_SAVED_WORDS;
    for (int i = 0; i < 9; ++i) {
        out[i] = REG_IO_READ32(words[i]);
        KZ_ISP_LOG_INFO("ife_top_reg_value[%d] %x \n", i, out[i]);
    }
    return 0;
}

uint32_t ife_top_write_int_reg(const uint32_t in[9]) {
    const uint32_t words[9] = IFE_TOP_SAVED_WORDS;
    for (int i = 0; i < 9; ++i) {
        IFE_REG_IO_WRITE32(words[i], in[i]);
        KZ_ISP_LOG_INFO("ife_top_reg_value[%d] %x\n", i, in[i]);
    }
    return 0;
}

// The record is only tested for null and its contents are not read: every call writes the same
// constants.
uint32_t top_itp_hsk_setup(uint32_t pipe, const void *rec) {
    (void)pipe;
    if (!rec) {
        KZ_ISP_LOG_ERR("Error: handle is invalid\n");
        return ISP_DRV_ERR_NULL;
    }
    REG_IO_WRITE32_BY_CPU(0x84, 0xFFFFFFFFu);
    REG_IO_WRITE32_BY_CPU(0x88, 0xFFFFFFFFu);
    KZ_ISP_LOG_DBG("0x%x,0x%x,0x%x\n", 8, 4, 4);
    // Packs the three logged numbers from the low byte up: 8, then 4, then 4.
    REG_IO_WRITE32_BY_CPU(0x8C, 0x00040408u);
    REG_IO_WRITE32_BY_CPU(0x90, 0xFFFFFFFFu);
    REG_IO_WRITE32_BY_CPU(0x94, 0xFFFFFFFFu);
    REG_IO_WRITE32_BY_CPU(0x98, 8);
    return 0;
}

} // extern "C"
