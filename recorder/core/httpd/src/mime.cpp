// Content encodings and types chosen from the file name.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <mutex>

#include "httpd_internal.h"

namespace {
// One row linking a file name extension to the value reported for it. The lengths start at 0 and
// hold real values only once httpd_init_mime has run; the lookups rely on them.
struct mime_entry {
    const char *ext;
    size_t ext_len;
    // A static string. For a type, figure_mime hands out this very pointer, so it must not be
    // freed or written to.
    const char *val;
    size_t val_len;
};

// Suffixes that wrap another type: figure_mime records one and goes on to the extension before it,
// whereas any other extension ends the search. Because case is ignored, "Z" also matches ".z".
mime_entry enc_tab[] = {
    {"Z", 0, "compress", 0},
    {"gz", 0, "gzip", 0},
    {"uu", 0, "x-uuencode", 0},
};

// Rows may stand in any order here, since httpd_init_mime sorts them by extension. An extension
// must appear only once, because the binary search stops at whichever equal row it meets first.
// Some values hold a literal %s for the charset; figure_mime passes it on unfilled, so the reader
// of the type has to format it.
mime_entry typ_tab[] = {
    {"ez", 0, "application/andrew-inset", 0},
    {"tsp", 0, "application/dsptype", 0},
    {"hqx", 0, "application/mac-binhex40", 0},
    {"cpt", 0, "application/mac-compactpro", 0},
    {"mathml", 0, "application/mathml+xml", 0},
    {"mml", 0, "application/mathml+xml", 0},
    {"doc", 0, "application/msword", 0},
    {"a", 0, "application/octet-stream", 0},
    {"bin", 0, "application/octet-stream", 0},
    {"dll", 0, "application/octet-stream", 0},
    {"dms", 0, "application/octet-stream", 0},
    {"dump", 0, "application/octet-stream", 0},
    {"exe", 0, "application/octet-stream", 0},
    {"lha", 0, "application/octet-stream", 0},
    {"lzh", 0, "application/octet-stream", 0},
    {"o", 0, "application/octet-stream", 0},
    {"so", 0, "application/octet-stream", 0},
    {"oda", 0, "application/oda", 0},
    {"ogg", 0, "application/ogg", 0},
    {"pdf", 0, "application/pdf", 0},
    {"ai", 0, "application/postscript", 0},
    {"eps", 0, "application/postscript", 0},
    {"ps", 0, "application/postscript", 0},
    {"rdf", 0, "application/rdf+xml", 0},
    {"rss", 0, "application/rss+xml", 0},
    {"smi", 0, "application/smil", 0},
    {"smil", 0, "application/smil", 0},
    {"kml", 0, "application/vnd.google-earth.kml+xml", 0},
    {"kmz", 0, "application/vnd.google-earth.kmz", 0},
    {"mif", 0, "application/vnd.mif", 0},
    {"xls", 0, "application/vnd.ms-excel", 0},
    {"ppt", 0, "application/vnd.ms-powerpoint", 0},
    {"sxc", 0, "application/vnd.sun.xml.calc", 0},
    {"stc", 0, "application/vnd.sun.xml.calc.template", 0},
    {"sxd", 0, "application/vnd.sun.xml.draw", 0},
    {"std", 0, "application/vnd.sun.xml.draw.template", 0},
    {"sxi", 0, "application/vnd.sun.xml.impress", 0},
    {"sti", 0, "application/vnd.sun.xml.impress.template", 0},
    {"sxm", 0, "application/vnd.sun.xml.math", 0},
    {"sxw", 0, "application/vnd.sun.xml.writer", 0},
    {"sxg", 0, "application/vnd.sun.xml.writer.global", 0},
    {"stw", 0, "application/vnd.sun.xml.writer.template", 0},
    {"wbxml", 0, "application/vnd.wap.wbxml", 0},
    {"wmlc", 0, "application/vnd.wap.wmlc", 0},
    {"wmlsc", 0, "application/vnd.wap.wmlscriptc", 0},
    {"aab", 0, "application/x-authorware-bin", 0},
    {"aam", 0, "application/x-authorware-map", 0},
    {"aas", 0, "application/x-authorware-seg", 0},
    {"bcpio", 0, "application/x-bcpio", 0},
    {"vcd", 0, "application/x-cdlink", 0},
    {"pgn", 0, "application/x-chess-pgn", 0},
    {"cpio", 0, "application/x-cpio", 0},
    {"csh", 0, "application/x-csh", 0},
    {"dcr", 0, "application/x-director", 0},
    {"dir", 0, "application/x-director", 0},
    {"dxr", 0, "application/x-director", 0},
    {"fgd", 0, "application/x-director", 0},
    {"dvi", 0, "application/x-dvi", 0},
    {"spl", 0, "application/x-futuresplash", 0},
    {"gtar", 0, "application/x-gtar", 0},
    {"hdf", 0, "application/x-hdf", 0},
    {"iv", 0, "application/x-inventor", 0},
    {"jar", 0, "application/x-java-archive", 0},
    {"class", 0, "application/x-java-vm", 0},
    {"js", 0, "application/x-javascript", 0},
    {"skd", 0, "application/x-koan", 0},
    {"skm", 0, "application/x-koan", 0},
    {"skp", 0, "application/x-koan", 0},
    {"skt", 0, "application/x-koan", 0},
    {"latex", 0, "application/x-latex", 0},
    {"wmd", 0, "application/x-ms-wmd", 0},
    {"wmz", 0, "application/x-ms-wmz", 0},
    {"cdf", 0, "application/x-netcdf", 0},
    {"nc", 0, "application/x-netcdf", 0},
    {"pac", 0, "application/x-ns-proxy-autoconfig", 0},
    {"crl", 0, "application/x-pkcs7-crl", 0},
    {"sh", 0, "application/x-sh", 0},
    {"shar", 0, "application/x-shar", 0},
    {"swf", 0, "application/x-shockwave-flash", 0},
    {"sit", 0, "application/x-stuffit", 0},
    {"sv4cpio", 0, "application/x-sv4cpio", 0},
    {"sv4crc", 0, "application/x-sv4crc", 0},
    {"tar", 0, "application/x-tar", 0},
    {"tcl", 0, "application/x-tcl", 0},
    {"tex", 0, "application/x-tex", 0},
    {"texi", 0, "application/x-texinfo", 0},
    {"texinfo", 0, "application/x-texinfo", 0},
    {"roff", 0, "application/x-troff", 0},
    {"t", 0, "application/x-troff", 0},
    {"tr", 0, "application/x-troff", 0},
    {"man", 0, "application/x-troff-man", 0},
    {"me", 0, "application/x-troff-me", 0},
    {"ms", 0, "application/x-troff-ms", 0},
    {"ustar", 0, "application/x-ustar", 0},
    {"src", 0, "application/x-wais-source", 0},
    {"wsrc", 0, "application/x-wais-source", 0},
    {"crt", 0, "application/x-x509-ca-cert", 0},
    {"xht", 0, "application/xhtml+xml; charset=%s", 0},
    {"xhtml", 0, "application/xhtml+xml; charset=%s", 0},
    {"loc", 0, "application/xml-loc", 0},
    {"zip", 0, "application/zip", 0},
    {"au", 0, "audio/basic", 0},
    {"snd", 0, "audio/basic", 0},
    {"kar", 0, "audio/midi", 0},
    {"mid", 0, "audio/midi", 0},
    {"midi", 0, "audio/midi", 0},
    {"mp2", 0, "audio/mpeg", 0},
    {"mp3", 0, "audio/mpeg", 0},
    {"mpga", 0, "audio/mpeg", 0},
    {"aif", 0, "audio/x-aiff", 0},
    {"aifc", 0, "audio/x-aiff", 0},
    {"aiff", 0, "audio/x-aiff", 0},
    {"m3u", 0, "audio/x-mpegurl", 0},
    {"wax", 0, "audio/x-ms-wax", 0},
    {"wma", 0, "audio/x-ms-wma", 0},
    {"ram", 0, "audio/x-pn-realaudio", 0},
    {"rm", 0, "audio/x-pn-realaudio", 0},
    {"rpm", 0, "audio/x-pn-realaudio-plugin", 0},
    {"ra", 0, "audio/x-realaudio", 0},
    {"wav", 0, "audio/x-wav", 0},
    {"pdb", 0, "chemical/x-pdb", 0},
    {"xyz", 0, "chemical/x-xyz", 0},
    {"bmp", 0, "image/bmp", 0},
    {"gif", 0, "image/gif", 0},
    {"ief", 0, "image/ief", 0},
    {"jfif", 0, "image/jpeg", 0},
    {"jpe", 0, "image/jpeg", 0},
    {"jpeg", 0, "image/jpeg", 0},
    {"jpg", 0, "image/jpeg", 0},
    {"png", 0, "image/png", 0},
    {"svg", 0, "image/svg+xml", 0},
    {"svgz", 0, "image/svg+xml", 0},
    {"tif", 0, "image/tiff", 0},
    {"tiff", 0, "image/tiff", 0},
    {"djv", 0, "image/vnd.djvu", 0},
    {"djvu", 0, "image/vnd.djvu", 0},
    {"wbmp", 0, "image/vnd.wap.wbmp", 0},
    {"ras", 0, "image/x-cmu-raster", 0},
    {"fh", 0, "image/x-freehand", 0},
    {"fh4", 0, "image/x-freehand", 0},
    {"fh5", 0, "image/x-freehand", 0},
    {"fh7", 0, "image/x-freehand", 0},
    {"fhc", 0, "image/x-freehand", 0},
    {"pnm", 0, "image/x-portable-anymap", 0},
    {"pbm", 0, "image/x-portable-bitmap", 0},
    {"pgm", 0, "image/x-portable-graymap", 0},
    {"ppm", 0, "image/x-portable-pixmap", 0},
    {"rgb", 0, "image/x-rgb", 0},
    {"xbm", 0, "image/x-xbitmap", 0},
    {"xpm", 0, "image/x-xpixmap", 0},
    {"xwd", 0, "image/x-xwindowdump", 0},
    {"mime", 0, "message/rfc822", 0},
    {"iges", 0, "model/iges", 0},
    {"igs", 0, "model/iges", 0},
    {"mesh", 0, "model/mesh", 0},
    {"msh", 0, "model/mesh", 0},
    {"silo", 0, "model/mesh", 0},
    {"vrml", 0, "model/vrml", 0},
    {"wrl", 0, "model/vrml", 0},
    {"css", 0, "text/css; charset=%s", 0},
    {"htm", 0, "text/html; charset=%s", 0},
    {"html", 0, "text/html; charset=%s", 0},
    {"asc", 0, "text/plain; charset=%s", 0},
    {"txt", 0, "text/plain; charset=%s", 0},
    {"rtx", 0, "text/richtext; charset=%s", 0},
    {"rtf", 0, "text/rtf; charset=%s", 0},
    {"sgm", 0, "text/sgml; charset=%s", 0},
    {"sgml", 0, "text/sgml; charset=%s", 0},
    {"tsv", 0, "text/tab-separated-values; charset=%s", 0},
    {"wml", 0, "text/vnd.wap.wml", 0},
    {"wmls", 0, "text/vnd.wap.wmlscript", 0},
    {"etx", 0, "text/x-setext", 0},
    {"dtd", 0, "text/xml; charset=%s", 0},
    {"xml", 0, "text/xml; charset=%s", 0},
    {"xsl", 0, "text/xml; charset=%s", 0},
    {"mp4", 0, "video/mp4", 0},
    {"mpe", 0, "video/mpeg", 0},
    {"mpeg", 0, "video/mpeg", 0},
    {"mpg", 0, "video/mpeg", 0},
    {"mov", 0, "video/quicktime", 0},
    {"qt", 0, "video/quicktime", 0},
    {"mxu", 0, "video/vnd.mpegurl", 0},
    {"asf", 0, "video/x-ms-asf", 0},
    {"asx", 0, "video/x-ms-asf", 0},
    {"wm", 0, "video/x-ms-wm", 0},
    {"wmv", 0, "video/x-ms-wmv", 0},
    {"wmx", 0, "video/x-ms-wmx", 0},
    {"wvx", 0, "video/x-ms-wvx", 0},
    {"avi", 0, "video/x-msvideo", 0},
    {"vx", 0, "video/x-rad-screenplay", 0},
    {"movie", 0, "video/x-sgi-movie", 0},
    {"mv", 0, "video/x-sgi-movie", 0},
    {"ice", 0, "x-conference/x-cooltalk", 0},
};
// Adding or removing a row means changing this number too, or the build stops. The search takes
// its own bound from sizeof.
static_assert(sizeof(typ_tab) / sizeof(typ_tab[0]) == 193, "type table has 193 entries");

// Compares an extension (without case), then its length.
int ext_compare(const char *ext, size_t ext_len, const mime_entry &e)
{
    // Only the shared length is compared at first, as ext may point into a longer file name with
    // no NUL at ext_len. An empty extension gives n = 0 and is settled by length alone.
    size_t n = ext_len < e.ext_len ? ext_len : e.ext_len;
    int r = strncasecmp(ext, e.ext, n);
    if (r != 0)
        return r;
    if (ext_len == e.ext_len)
        return 0;
    // With the common part equal, the shorter one sorts first: "htm" against "html" has n = 3 and
    // r = 0, then 3 < 4 gives -1.
    return ext_len < e.ext_len ? -1 : 1;
}

// Ordering for std::sort, built on the same ext_compare that the binary search uses. If the two
// differed, the search could miss rows that exist.
bool entry_less(const mime_entry &a, const mime_entry &b)
{
    return ext_compare(a.ext, a.ext_len, b) < 0;
}

std::once_flag g_mime_once;
// Size of the index array in figure_mime. Encoding suffixes past this count are dropped, but the
// scan goes on.
constexpr int kMaxEncodings = 100;
} // namespace

// Fills in the lengths and sorts both tables, once per process. figure_mime calls it itself, so an
// earlier call only moves the cost forward. Threads that arrive during the first run wait in
// call_once until it ends.
void httpd_init_mime(void)
{
    std::call_once(g_mime_once, [] {
        for (auto &e : enc_tab) {
            e.ext_len = strlen(e.ext);
            e.val_len = strlen(e.val);
        }
        for (auto &e : typ_tab) {
            e.ext_len = strlen(e.ext);
            e.val_len = strlen(e.val);
        }
        // The lengths must be in place before this: with all of them 0, ext_compare would find
        // every pair equal and the order would mean nothing.
        std::sort(std::begin(enc_tab), std::end(enc_tab), entry_less);
        std::sort(std::begin(typ_tab), std::end(typ_tab), entry_less);
    });
}

// Sets hc->type and hc->encodings by walking the extensions of hc->expnfilename from right to
// left. "a.tar.gz" yields gzip from "gz", then application/x-tar from "tar", where the walk ends.
// hc->encodings must already point to at least one writable byte, as it is cleared before any
// request to grow it.
void figure_mime(httpd_conn *hc)
{
    httpd_init_mime();
    const char *name = hc->expnfilename;
    int me_indexes[kMaxEncodings];
    int n_me_indexes = 0;
    const char *default_type = "text/plain; charset=%s";
    // Stays in force when the name has no dot or its extension isn't in the table.
    hc->type = default_type;

    // Marks the end of the extension being looked at, at first the end of the name. For "a.tar.gz"
    // it is 8, so dot stops at 6 and ext_len is 2; the next round starts from 5 and finds dot = 2
    // and ext_len = 3.
    size_t prev_dot = strlen(name);
    for (;;) {
        size_t dot = prev_dot;
        while (dot > 0 && name[dot - 1] != '.')
            --dot;
        if (dot == 0)
            break; // no (further) '.'
        const char *ext = name + dot;
        // A trailing dot gives length 0, which equals no row. Directory names aren't treated
        // apart: "x.gz/readme" gives "gz/readme", which matches nothing.
        size_t ext_len = prev_dot - dot;
        bool is_enc = false;
        for (int i = 0; i < (int)(sizeof(enc_tab) / sizeof(enc_tab[0])); ++i) {
            if (ext_len == enc_tab[i].ext_len && strncasecmp(ext, enc_tab[i].ext, ext_len) == 0) {
                // The stored index refers to the sorted table, whose order no longer changes. At
                // the limit the suffix is dropped, yet is_enc is still set so that the type can be
                // found.
                if (n_me_indexes < kMaxEncodings)
                    me_indexes[n_me_indexes++] = i;
                is_enc = true;
                break;
            }
        }
        if (!is_enc) {
            size_t lo = 0, hi = sizeof(typ_tab) / sizeof(typ_tab[0]);
            while (lo < hi) {
                size_t mid = (lo + hi) / 2;
                int r = ext_compare(ext, ext_len, typ_tab[mid]);
                if (r == 0) {
                    hc->type = typ_tab[mid].val;
                    break;
                }
                if (r < 0)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            // The first extension that is no encoding settles the matter, known or not:
            // "page.html.bak" keeps the default type and "html" isn't looked at.
            break;
        }
        prev_dot = dot - 1; // the '.' before this extension
    }

    // Encodings in the order in which they stand in the name.
    hc->encodings[0] = '\0';
    size_t len = 0;
    // The scan gathered them from the right, so they are read back in reverse: "a.txt.Z.gz" was
    // stored as gz, Z and comes out as "compress,gzip".
    for (int i = n_me_indexes - 1; i >= 0; --i) {
        const mime_entry &e = enc_tab[me_indexes[i]];
        if (httpd_realloc_str(&hc->encodings, &hc->maxencodings, len + e.val_len + 1) < 0)
            break;
        if (len > 0)
            hc->encodings[len++] = ',';
        // Copies the NUL as well, so the list is a complete string after each round; the next
        // comma overwrites that NUL.
        memcpy(hc->encodings + len, e.val, e.val_len + 1);
        len += e.val_len;
    }
}
