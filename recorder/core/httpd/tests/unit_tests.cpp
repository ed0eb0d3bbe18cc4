// Helpers of the server without a socket: dates, patterns, URL cleaning,
// head scanning, request parsing, content types, timers and the map cache.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "httpd_fixture.h"

namespace {

// Each want value is seconds since 1 January 1970 UTC, with -1 for text that is not accepted as a
// date. The forms that spell 6 November 1994 08:49:37 all have to give 784111777, whichever of
// date and time comes first and with or without a weekday.
TEST(TdateParse, ReadsTheHttpDateForms)
{
    struct Case {
        const char *text;
        // 64 bits wide because a year of 69 reads as 2069, and its 3124224000 does not fit a
        // signed 32-bit integer. The value -2 is a marker for this table, not a result of the
        // parser.
        int64_t want;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov 6 08:49:37 GMT 1994", 784111777},
        {"  \tSun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37", 784111777}, // GMT not looked at once all fields are read
        {"06 Nov 1994 08:49:37 GMT", 784111777},
        {"06-nov-1994 08:49:37 GMT", 784111777},
        {"08:49:37 GMT 06-Nov-1994", 784111777},
        {"Fri, 01 Mar 2024 00:00:00 GMT", 1709251200}, // after a leap day
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Wed, 01 Jan 69 00:00:00 GMT", 3124224000},     // two-digit year below 70: 20xx
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Sun, 06 11 1994 08:49:37 GMT", -1}, // no month name
        {"06 11 1994 08:49:37 GMT", -1},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", -1}, // unknown weekday
        {"Sun, 06 Foo 1994 08:49:37 GMT", -1},
        {"", -1},
        {"garbage", -1},
        {"99999999999 Nov 99999999999 99999999999:99999999999:9 GMT", -2}, // any value, no UB
    };
    for (const auto &c : cases) {
        // The call is made for the -2 row too, since completing it with oversized numbers is the
        // whole test there; the comparison below is skipped.
        int64_t got = tdate_parse(c.text);
        if (c.want != -2) {
            EXPECT_EQ(got, c.want) << c.text;
        }
    }
}

// A single star stops at a slash and a double star crosses it, so "*.html" refuses "dir/a.html"
// while "**.html" takes it. A pattern has to cover the whole text, and an alternative after a bar
// is tried when the one before it fails.
TEST(Match, PatternsAndAlternatives)
{
    struct Case {
        const char *pattern, *text;
        int want;
    } cases[] = {
        {"**MSIE**", "Mozilla/4.0 (compatible; MSIE 6.0)", 1},
        {"**MSIE**", "MSIE", 1},
        {"**MSIE**", "curl/7.88", 0},
        {"*.html", "a.html", 1},
        {"*.html", "dir/a.html", 0},
        {"**.html", "dir/a.html", 1},
        {"a?c", "abc", 1},
        {"a?c", "ac", 0},
        {"x|*.gif|*.jpg", "p.jpg", 1},
        {"x|*.gif|*.jpg", "p.png", 0},
        {"", "", 1},
        {"*", "", 1},
        {"abc", "ABC", 0}, // case counts
    };
    for (const auto &c : cases)
        EXPECT_EQ(match(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
}

// Repeated slashes and "./" go first in effect, then a component followed by "../" is dropped:
// "x/../../y" becomes "../y" and then "y", because a leading "../" is cut off. A final ".." goes
// only together with a component that has a slash before it, so "a/b/.." gives "a" but "ab/.." and
// ".." stay as they are. Callers must still be ready for a name ending in "..".
TEST(UrlCleaning, DeDotDot)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a//b/./c/../d", "a/b/d"}, {"../etc", "etc"},   {"../../x", "x"},
        {"./././x", "x"},           {"a/b/..", "a"},      {"x/../../y", "y"},
        {"ab/..", "ab/.."},         {"..", ".."},         {"a/./b/./", "a/b/"},
        {"a////b", "a/b"},          {"a/b/c/../../d", "a/d"},
    };
    for (const auto &c : cases) {
        // The cleaner writes into its argument, so it gets a writable copy instead of the literal.
        // The +1 brings the terminator along, and the buffer has no spare bytes behind it.
        std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
        de_dotdot(buf.data());
        EXPECT_STREQ(buf.data(), c.out) << c.in;
    }
}

// An escape is decoded when two hex digits of either case follow the percent sign; a cut-off or
// non-hex one stays literal, so "%4" and "%zz1" come back unchanged.
TEST(UrlCleaning, Strdecode)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"%41%4a", "AJ"}, {"%4", "%4"}, {"a%2", "a%2"}, {"%zz1", "%zz1"},
        {"%2F%2e", "/."}, {"plain", "plain"}, {"%", "%"},
    };
    for (const auto &c : cases) {
        std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
        // Source and destination are the same buffer. That works because decoding never lengthens
        // the text: three characters such as "%41" become one.
        strdecode(buf.data(), buf.data());
        EXPECT_STREQ(buf.data(), c.out) << c.in;
    }
}

// A connection record fed from a string, with a server that does not listen.
class ParseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = std::make_unique<kztest::TempRoot>();
        root_->mkdirs("/mnt/sd/up");
        root_->write("/mnt/sd/a.txt", "hello");
        log_ = std::make_unique<httpdtest::ServerLog>();
        // The web root setting lives outside the fixture, so it is cleared here before the server
        // record is built; the tree then comes from the "/mnt/sd" passed below.
        kzhttpd_set_web_root(nullptr);
        httpd_settings_load();
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        hs_ = httpd_initialize(nullptr, &sa, nullptr, 30, "UTF-8", "", -1, "/mnt/sd", 0, nullptr,
                               1, 0);
        ASSERT_NE(hs_, nullptr);
        // The record is a plain member without an initializer, so its pointers and sizes are
        // zeroed before the init call sees them.
        memset(&hc_, 0, sizeof(hc_));
        ASSERT_EQ(httpd_init_conn(hs_, &hc_), 0);
    }
    // The connection goes first because it was initialized against the server record that is
    // released after it.
    void TearDown() override
    {
        httpd_destroy_conn(&hc_);
        httpd_terminate(hs_);
    }
    // Leaves the record as if the whole request had just arrived from a socket. The reset comes
    // first so that one record can serve row after row of a table. This is a void function because
    // ASSERT_EQ cannot be used in one that returns a value, which is why parse() is separate.
    void feed(const std::string &req)
    {
        httpd_reset_conn(&hc_);
        // The size asked for leaves out the terminator; the helper has to provide one byte more,
        // as the write at index req.size() below relies on it.
        ASSERT_EQ(httpd_realloc_str(&hc_.read_buf, &hc_.read_size, req.size()), 0);
        memcpy(hc_.read_buf, req.data(), req.size());
        hc_.read_idx = req.size();
        hc_.read_buf[req.size()] = '\0';
    }
    // Goes straight to the parser without asking httpd_got_request() first, so the text passed in
    // should be a complete head. It returns 0 for an accepted request, or -1 with the HTTP status
    // in hc_.status. The parsed strings are read from hc_ before the next feed.
    int parse(const std::string &req)
    {
        feed(req);
        return httpd_parse_request(&hc_);
    }
    std::unique_ptr<kztest::TempRoot> root_;
    std::unique_ptr<httpdtest::ServerLog> log_;
    httpd_server *hs_ = nullptr;
    httpd_conn hc_;
};

// A line without a protocol ends the request at once, while one with a protocol needs an empty
// line after the headers. Until then the answer is GR_NO_REQUEST, and a first line that can no
// longer become valid is refused as soon as it ends.
TEST_F(ParseTest, HeadScannerStates)
{
    struct Case {
        const char *req;
        int want;
    } cases[] = {
        {"GET /\n", GR_GOT_REQUEST},                    // no protocol
        {"GET / HTTP/1.0\r\n\r\n", GR_GOT_REQUEST},
        {"GET / HTTP/1.0\n\n", GR_GOT_REQUEST},
        {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", GR_GOT_REQUEST},
        {"GET / HTTP/1.0\r\n", GR_NO_REQUEST},
        {"GET / HTTP/1.0\r\nHost: a\r\n", GR_NO_REQUEST},
        {"GET", GR_NO_REQUEST},
        {"GET\r\n", GR_BAD_REQUEST},
        {"\r\n", GR_BAD_REQUEST},
        {"GET  \n", GR_BAD_REQUEST},
        {"GET /x \n", GR_BAD_REQUEST}, // space after the URL, then the line ends
        {"GET / HTTP/1.0 x\r\n", GR_BAD_REQUEST},
    };
    for (const auto &c : cases) {
        feed(c.req);
        EXPECT_EQ(httpd_got_request(&hc_), c.want) << c.req;
    }
    // Fed byte by byte, the answer comes with the last byte only.
    std::string req = "GET / HTTP/1.0\r\nA: b\r\n\r\n";
    // The buffer holds all 24 bytes from the start and only read_idx moves, so the scanner must
    // not look past it: lengths 1 to 23 give GR_NO_REQUEST and 24 gives GR_GOT_REQUEST.
    feed(req);
    for (size_t n = 1; n <= req.size(); ++n) {
        hc_.read_idx = n;
        EXPECT_EQ(httpd_got_request(&hc_), n == req.size() ? GR_GOT_REQUEST : GR_NO_REQUEST) << n;
    }
}

TEST_F(ParseTest, RequestLineAndNames)
{
    // The path does not exist on the card and is still accepted, because parsing only splits off
    // what is missing. The original name is stored cleaned and without its leading slash.
    ASSERT_EQ(parse("GET /mnt/sd/a//b/./c/../d HTTP/1.0\r\n\r\n"), 0);
    EXPECT_STREQ(hc_.origfilename, "mnt/sd/a/b/d");
    ASSERT_EQ(parse("GET /a//b/./c/../d HTTP/1.0\r\n\r\n"), -1); // cleaned, but outside the tree
    EXPECT_STREQ(hc_.origfilename, "a/b/d");
    EXPECT_EQ(hc_.status, 403);

    ASSERT_EQ(parse("GET /.. HTTP/1.0\r\n\r\n"), -1);
    EXPECT_EQ(hc_.status, 400);
    // The return value is left unchecked because only the cleaned name matters here: the leading
    // "../" is cut off, whereas the bare ".." above survives cleaning and is refused with 400.
    parse("GET /../etc HTTP/1.0\r\n\r\n");
    EXPECT_STREQ(hc_.origfilename, "etc");

    // HTTP/0.9: no protocol, no mime head.
    ASSERT_EQ(parse("GET /mnt/sd/a.txt\n"), 0);
    EXPECT_STREQ(hc_.protocol, "HTTP/0.9");
    EXPECT_EQ(hc_.mime_flag, 0);
    EXPECT_STREQ(hc_.expnfilename, "a.txt");

    // Absolute URLs need HTTP/1.1; HTTP/1.1 needs a host.
    EXPECT_EQ(parse("GET http://host/mnt/sd/a.txt HTTP/1.0\r\n\r\n"), -1);
    EXPECT_EQ(hc_.status, 400);
    // The host comes out of the URL itself, which satisfies HTTP/1.1 without a Host header.
    ASSERT_EQ(parse("GET http://host/mnt/sd/a.txt HTTP/1.1\r\n\r\n"), 0);
    EXPECT_STREQ(hc_.reqhost, "host");
    EXPECT_STREQ(hc_.expnfilename, "a.txt");
    EXPECT_EQ(parse("GET /mnt/sd/a.txt HTTP/1.1\r\n\r\n"), -1);
    EXPECT_EQ(hc_.status, 400);
    EXPECT_EQ(parse("GET /mnt/sd/a.txt HTTP/1.1\r\nHost: x/y\r\n\r\n"), -1);
    EXPECT_EQ(hc_.status, 400);
    // The port is cut from the host name, and the capitals in "Keep-Alive" do not stop it from
    // setting should_linger.
    ASSERT_EQ(parse("GET /mnt/sd/a.txt HTTP/1.1\r\nHost: cam:80\r\nConnection: Keep-Alive\r\n\r\n"), 0);
    EXPECT_STREQ(hc_.hdrhost, "cam");
    EXPECT_EQ(hc_.should_linger, 1);

    EXPECT_EQ(parse("FOO /mnt/sd/a.txt HTTP/1.0\r\n\r\n"), -1);
    EXPECT_EQ(hc_.status, 501);
    EXPECT_EQ(parse("GET mnt/sd HTTP/1.0\r\n\r\n"), -1);
    EXPECT_EQ(hc_.status, 400);
}

TEST_F(ParseTest, HeadersRangesAndQueries)
{
    struct Case {
        const char *range;
        // Tells whether a range was taken. If not, the bounds stay at 0 and -1; a last of -1 also
        // stands for an open end, so the two cases differ only in this flag.
        int got;
        int64_t first, last;
    } cases[] = {
        {"bytes=100-", 1, 100, -1}, {"bytes=10-19", 1, 10, 19}, {"bytes=0-10,20-30", 0, 0, -1},
        {"bytes=-500", 0, 0, -1},   {"bytes=5", 0, 0, -1},      {"bytes=99999999999999999999-", 1, INT64_MAX, -1},
    };
    // A range that is not supported, such as a list or a suffix, does not fail the request: the
    // parse still returns 0 and the range is ignored as a whole. A first byte too large for 64
    // bits is clamped to INT64_MAX instead of wrapping.
    for (const auto &c : cases) {
        ASSERT_EQ(parse(std::string("GET /mnt/sd/a.txt HTTP/1.0\r\nRange: ") + c.range + "\r\n\r\n"), 0);
        EXPECT_EQ(hc_.got_range, c.got) << c.range;
        EXPECT_EQ(hc_.first_byte_index, c.first) << c.range;
        EXPECT_EQ(hc_.last_byte_index, c.last) << c.range;
    }
    ASSERT_EQ(parse("GET /mnt/sd/a.txt HTTP/1.0\r\nAccept: a\r\nAccept: b\r\n"
                    "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nUser-Agent: UA\r\n"
                    "Content-Length: 42\r\nReferer: r\r\n\r\n"),
              0);
    // Repeated Accept headers are joined with a comma and a space, not overwritten by the last
    // one.
    EXPECT_STREQ(hc_.accept, "a, b");
    EXPECT_EQ(hc_.if_modified_since, 784111777);
    EXPECT_STREQ(hc_.useragent, "UA");
    EXPECT_EQ(hc_.contentlength, 42);
    EXPECT_STREQ(hc_.referer, "r");

    // A query is kept apart; "action=del" expands the cleaned relative name.
    ASSERT_EQ(parse("GET /mnt/sd/a.txt?x=1 HTTP/1.0\r\n\r\n"), 0); // "a.txt?x=1" is no file
    EXPECT_STREQ(hc_.query, "x=1");
    EXPECT_STREQ(hc_.origfilename, "mnt/sd/a.txt");
    // The part that exists is the top of the tree, written ".", and everything after it moves to
    // pathinfo, just as "up/missing.mp4" is split further down.
    EXPECT_STREQ(hc_.expnfilename, ".");
    EXPECT_STREQ(hc_.pathinfo, "a.txt?x=1");
    ASSERT_EQ(parse("GET /mnt/sd/a.txt?action=del HTTP/1.0\r\n\r\n"), 0);
    EXPECT_STREQ(hc_.expnfilename, "a.txt");
    EXPECT_STREQ(hc_.pathinfo, "");

    // A missing file: the existing part and the rest as path info.
    ASSERT_EQ(parse("GET /mnt/sd/up/missing.mp4 HTTP/1.0\r\n\r\n"), 0);
    EXPECT_STREQ(hc_.expnfilename, "up");
    EXPECT_STREQ(hc_.pathinfo, "missing.mp4");
    // "cgi-bin/" names pass untouched.
    ASSERT_EQ(parse("GET /cgi-bin/Config.cgi?action=get HTTP/1.0\r\n\r\n"), 0);
    EXPECT_STREQ(hc_.expnfilename, "/cgi-bin/Config.cgi?action=get");
    // GET / expands to an empty name.
    ASSERT_EQ(parse("GET / HTTP/1.0\r\n\r\n"), 0);
    EXPECT_STREQ(hc_.expnfilename, "");
}

TEST_F(ParseTest, WebTreeBoundariesAndLinks)
{
    // The sibling folder begins with the same characters as the tree "/mnt/sd", so a bare prefix
    // comparison would let it through; the match has to end at a path separator.
    root_->mkdirs("/mnt/sdX");
    root_->write("/mnt/sdX/secret", "x");
    root_->write("/etc/passwd", "root");
    struct Case {
        const char *url;
        int status; // 0: accepted
    } cases[] = {
        {"/mnt/sd/a.txt", 0},
        {"/mnt/sd", 0},
        {"/mnt/sdX/secret", 403},
        {"/mnt/sd/../sdX/secret", 403},
        {"/mnt/sd/../../etc/passwd", 403},
        {"/mnt/sd/%2e%2e/%2e%2e/etc/passwd", 403},
        {"/etc/passwd", 403},
        {"/mnt/sd/up/../a.txt", 0},
    };
    // The decision falls on the decoded and resolved path: "/mnt/sd/../sdX/secret" counts as
    // "/mnt/sdX/secret", and "%2e%2e" is treated as "..". Dots that stay inside, as in
    // "/mnt/sd/up/../a.txt", are accepted.
    for (const auto &c : cases) {
        int r = parse(std::string("GET ") + c.url + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r, c.status == 0 ? 0 : -1) << c.url;
        if (c.status != 0) {
            EXPECT_EQ(hc_.status, c.status) << c.url;
        }
    }
    EXPECT_TRUE(log_->contains("URL \"/etc/passwd\" goes outside the web tree"));

    // A link inside the tree that leads out of it is refused too.
    ASSERT_EQ(symlink((root_->dir() + "/etc").c_str(), root_->path("/mnt/sd/out").c_str()), 0);
    EXPECT_EQ(parse("GET /mnt/sd/out/passwd HTTP/1.0\r\n\r\n"), -1);
    EXPECT_EQ(hc_.status, 403);

    // 33 links in a chain to nowhere.
    for (int i = 0; i < 33; ++i) {
        std::string from = root_->path("/mnt/sd/l" + std::to_string(i));
        std::string to = "l" + std::to_string(i + 1);
        ASSERT_EQ(symlink(to.c_str(), from.c_str()), 0);
    }
    // l0 points to l1 and so on up to l32, which points to an l33 that does not exist. A missing
    // name alone would be accepted with 0, so the 500 shows that the link limit ended the walk.
    EXPECT_EQ(parse("GET /mnt/sd/l0 HTTP/1.0\r\n\r\n"), -1);
    EXPECT_EQ(hc_.status, 500);
    EXPECT_TRUE(log_->contains("too many symlinks in /mnt/sd/l0"));
}

// Names containing "cgi-bin/" keep their full text, query and leading slash included, instead of
// becoming relative to the tree. The path before the question mark is still resolved and judged,
// so dots in a query do no harm while a link or dots leading outside give 403.
TEST_F(ParseTest, CgiNamesKeepTheirTextButNeverLeadOutOfTheTree)
{
    root_->write("/etc/passwd", "root");
    ASSERT_EQ(symlink((root_->dir() + "/etc").c_str(), root_->path("/mnt/sd/out").c_str()), 0);
    ASSERT_EQ(symlink("up", root_->path("/mnt/sd/in").c_str()), 0);
    struct Case {
        const char *url;
        const char *expn; // nullptr: refused with 403
    } cases[] = {
        {"/cgi-bin/Config.cgi?action=get&x=/../..", "/cgi-bin/Config.cgi?action=get&x=/../.."},
        {"/mnt/sd/cgi-bin/x.cgi?a=1", "/mnt/sd/cgi-bin/x.cgi?a=1"},
        {"/mnt/sd/in/cgi-bin/x.cgi", "/mnt/sd/in/cgi-bin/x.cgi"}, // a link inside the tree
        {"/mnt/sd/out/cgi-bin/x.cgi", nullptr},                   // a link out of it
        {"/mnt/sd/out/passwd?cgi-bin/x", nullptr},
        {"/mnt/sd/../../etc/cgi-bin/x.cgi", nullptr},
        {"/mnt/sd/cgi-bin/../../../etc/passwd", nullptr},
        {"/cgi-bin/../etc/passwd", nullptr},
        {"/etc/cgi-bin/x.cgi", nullptr},
    };
    for (const auto &c : cases) {
        int r = parse(std::string("GET ") + c.url + " HTTP/1.0\r\n\r\n");
        if (c.expn) {
            EXPECT_EQ(r, 0) << c.url;
            EXPECT_STREQ(hc_.expnfilename, c.expn) << c.url;
        } else {
            EXPECT_EQ(r, -1) << c.url;
            EXPECT_EQ(hc_.status, 403) << c.url;
        }
    }
}

// Suffixes are taken from the right: for "a.tar.gz.uu", uu and gz are encodings and tar gives the
// type, with the encodings listed in the order they were applied. An extension must match in full,
// so "t" does not claim "clip.ts", and names without a known type fall back to plain text. The
// "%s" is left in place for the charset.
TEST(Mime, TypesAndEncodings)
{
    httpd_conn hc;
    memset(&hc, 0, sizeof(hc));
    struct Case {
        const char *name, *type, *enc;
    } cases[] = {
        {"clip.MP4", "video/mp4", ""},
        {"clip.mp4", "video/mp4", ""},
        {"clip.ts", "text/plain; charset=%s", ""},
        {"a.tar.gz.uu", "application/x-tar", "gzip,x-uuencode"},
        {"page.html", "text/html; charset=%s", ""},
        {"noext", "text/plain; charset=%s", ""},
        {"x.gz", "text/plain; charset=%s", "gzip"},
        {"pic.JPG", "image/jpeg", ""},
        {"a.t", "application/x-troff", ""},
        {"movie.movie", "video/x-sgi-movie", ""},
        {"ice.ice", "x-conference/x-cooltalk", ""},
        {"dir.d/file", "text/plain; charset=%s", ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(httpd_realloc_str(&hc.expnfilename, &hc.maxexpnfilename, strlen(c.name)), 0);
        strcpy(hc.expnfilename, c.name);
        // A length of 0 still yields a buffer with room for a terminator. It is shared by the
        // rows, so "pic.JPG" after "x.gz" also shows that old encodings are cleared.
        ASSERT_EQ(httpd_realloc_str(&hc.encodings, &hc.maxencodings, 0), 0);
        figure_mime(&hc);
        EXPECT_STREQ(hc.type, c.type) << c.name;
        EXPECT_STREQ(hc.encodings, c.enc) << c.name;
    }
    // This record never went through httpd_init_conn(), so its two buffers are released directly.
    free(hc.expnfilename);
    free(hc.encodings);
}

// Global because a timer callback is a plain function that cannot capture a local; each timer is
// told apart by the number in its client data.
std::vector<int> g_order;
void note_timer(ClientData cd, struct timeval *) { g_order.push_back(cd.i); }

TEST(Timers, OrderPeriodsAndCounts)
{
    tmr_init();
    g_order.clear();
    struct timeval now = {1000, 999900};
    ClientData a, b, p;
    a.l = b.l = p.l = 0;
    a.i = 1;
    b.i = 2;
    p.i = 3;
    tmr_create(&now, note_timer, a, 500, 0);
    tmr_create(&now, note_timer, b, 500, 0); // same expiry: the later one runs first
    // Exactly 500 ms after now, 1000.999900 plus 0.5 s, so a timer whose expiry equals the current
    // time must already run.
    struct timeval due = {1001, 499900};
    EXPECT_EQ(tmr_mstimeout(&now), 500);
    tmr_run(&due);
    EXPECT_EQ(g_order, (std::vector<int>{2, 1}));

    g_order.clear();
    Timer *per = tmr_create(&now, note_timer, p, 200, 1);
    EXPECT_EQ(per->time.tv_sec, 1001); // microseconds carried over
    EXPECT_EQ(per->time.tv_usec, 199900);
    EXPECT_EQ(tmr_mstimeout(&now), 200);
    struct timeval later = {1001, 500000};
    // An overdue timer gives a wait of 0, never a negative number, because -1 is reserved for
    // having no timer at all.
    EXPECT_EQ(tmr_mstimeout(&later), 0);
    for (int i = 0; i < 3; ++i)
        tmr_run(&later); // due at +200 and +400, not at +600
    EXPECT_EQ(g_order, (std::vector<int>{3, 3}));
    EXPECT_EQ(per->time.tv_sec, 1001);
    // The period is added to the old expiry and not to the time of the run: 1001.199900 moves to
    // .399900 and then .599900. Counting from the run at 1001.500000 would let the timer drift.
    EXPECT_EQ(per->time.tv_usec, 599900);
    int alloc, active, fc;
    tmr_counts(&alloc, &active, &fc);
    EXPECT_EQ(alloc, 2); // the periodic timer reused a freed record
    EXPECT_EQ(active, 1);
    EXPECT_EQ(fc, 1);
    tmr_cancel(per);
    EXPECT_EQ(tmr_mstimeout(&later), -1);
    tmr_term();
    tmr_counts(&alloc, &active, &fc);
    EXPECT_EQ(alloc + active + fc, 0);
}

TEST(MapCache, SharingZeroSizeAndExpireAge)
{
    kztest::TempRoot root;
    root.write("/f.bin", std::string(1000, 'x'));
    root.write("/empty", "");
    struct timeval now = {10000, 0};
    std::string f = root.path("/f.bin");
    // Mapping the same file twice gives the same address and raises its count, so each mmc_map()
    // needs an mmc_unmap() of its own.
    void *a1 = mmc_map(f.c_str(), nullptr, &now);
    void *a2 = mmc_map(f.c_str(), nullptr, &now);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(mmc_refcount(a1), 2);
    EXPECT_EQ(memcmp(a1, std::string(1000, 'x').data(), 1000), 0);
    void *z = mmc_map(root.path("/empty").c_str(), nullptr, &now);
    // A mapping of zero length is not possible, so an empty file gets the non-null marker address
    // 1. It must not be read through, but it is counted and unmapped like the others.
    EXPECT_EQ(z, (void *)1);
    mmc_unmap(a1, nullptr, &now);
    mmc_unmap(a2, nullptr, &now);
    mmc_unmap(z, nullptr, &now);
    EXPECT_EQ(mmc_map_count(), 2);

    // Unreferenced maps survive until they are the expire age old.
    struct timeval t1 = {10000 + 599, 0};
    mmc_cleanup(&t1);
    EXPECT_EQ(mmc_map_count(), 2);
    EXPECT_EQ(mmc_expire_age(), 750); // few maps: the age grows
    struct timeval t2 = {10000 + 750, 0};
    // An age equal to the limit is enough to expire: the maps are 750 s old and the limit has just
    // become 750. The limit then grows by a quarter again, 937.5 cut to 937.
    mmc_cleanup(&t2);
    EXPECT_EQ(mmc_map_count(), 0);
    EXPECT_EQ(mmc_expire_age(), 937);
    mmc_set_expire_age(1500);
    mmc_cleanup(&t2);
    // A quarter more than 1500 would be 1875, so this shows the upper bound of 1800.
    EXPECT_EQ(mmc_expire_age(), 1800);

    // More than 1,000 maps: the age drops to two thirds.
    mmc_set_expire_age(600);
    std::vector<void *> maps;
    // Each file is distinct because equal files would share one map, and 1001 is the first count
    // above the threshold. The references are held until the end, so cleanup cannot lower the
    // count meanwhile.
    for (int i = 0; i < 1001; ++i) {
        std::string p = root.path("/m" + std::to_string(i));
        int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "abc", 3), 3);
        close(fd);
        maps.push_back(mmc_map(p.c_str(), nullptr, &t2));
        ASSERT_NE(maps.back(), nullptr);
    }
    mmc_cleanup(&t2);
    EXPECT_EQ(mmc_expire_age(), 400);
    mmc_set_expire_age(91);
    mmc_cleanup(&t2);
    // Two thirds of 91 is 60.67, cut to 60.
    EXPECT_EQ(mmc_expire_age(), 60);
    for (void *m : maps)
        mmc_unmap(m, nullptr, &t2);
    mmc_term();
    EXPECT_EQ(mmc_map_count(), 0);
}

} // namespace
