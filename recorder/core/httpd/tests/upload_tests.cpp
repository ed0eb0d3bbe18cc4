// Multipart uploads: curl -F, raw requests, refusals and the procedures.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "httpd_fixture.h"

namespace {
using httpdtest::HttpdTest;
using httpdtest::Reply;

// Builds a body with one file part. extra is pasted in between the Content-Disposition and
// Content-Type lines, so it must be whole header lines, each ending in CR LF. With boundary "bb"
// the body ends in the 10 bytes CR LF, "--bb--", CR LF; the tests below cut bodies short by
// counting back from that end.
std::string multipart(const std::string &boundary, const std::string &filename,
                      const std::string &data, const std::string &extra = "")
{
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                       filename + "\"\r\n" + extra + "Content-Type: application/octet-stream\r\n\r\n" +
                       data + "\r\n--" + boundary + "--\r\n";
    return body;
}

// Puts a request head in front of body and declares the body's exact size. Passing false for
// with_length leaves the Content-Length line out altogether; ctype goes in as given, so a caller
// can also omit the boundary.
std::string post(const std::string &path, const std::string &body, const std::string &ctype,
                 bool with_length = true)
{
    std::string req = "POST " + path + " HTTP/1.0\r\nContent-Type: " + ctype + "\r\n";
    if (with_length)
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return req + "\r\n" + body;
}

class UploadTest : public HttpdTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the lines below already work on root_.
        HttpdTest::SetUp();
        root_->mkdirs("/mnt/sd/up");
        src_ = root_->dir() + "/payload.bin";
        // Random bytes, so that a lost, repeated or misplaced block shows up when the MD5 sums are
        // compared.
        kztest::run("head -c 300000 /dev/urandom > '" + src_ + "'");
        startServer();
    }
    std::string src_;
};

TEST_F(UploadTest, CurlUploadsAreStoredInTheCheckedDirectory)
{
    // The process's working directory never receives anything.
    std::string cwd = root_->dir() + "/cwd";
    mkdir(cwd.c_str(), 0755);
    char old[4096];
    // The old directory is kept because chdir changes the whole test process; the loop below uses
    // EXPECT, not ASSERT, so a failing row still reaches the chdir back at the end.
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    struct Case {
        const char *path, *filename, *stored;
    } cases[] = {
        {"/mnt/sd/up", "f.bin", "/mnt/sd/up/f.bin"},          // directory without '/'
        {"/mnt/sd/up", "a/b/c.bin", "/mnt/sd/up/c.bin"},      // last component only
        {"/mnt/sd/up/", "g.bin", "/mnt/sd/up/g.bin"},         // POST to a listing
        {"/cgi-bin/FWupload.cgi", "fw.bin", "/mnt/sd/fw.bin"}, // firmware: top of the card
        {"/FWupload.cgi", "fw2.bin", "/mnt/sd/fw2.bin"},
    };
    for (const auto &c : cases) {
        // The empty 'Expect:' stops curl from asking for a 100 Continue before it sends the body.
        // filename= replaces the name curl would send, so one payload serves every row.
        Reply r = curl(c.path, std::string("-H 'Expect:' -F 'file=@") + src_ + ";filename=" +
                                   c.filename + "'");
        EXPECT_EQ(r.code, 200) << c.path;
        EXPECT_TRUE(r.body.empty()) << r.body;
        EXPECT_EQ(md5(root_->path(c.stored)), md5(src_)) << c.stored;
    }
    // ls -A lists dot files too, so a hidden temporary file would also fail this.
    EXPECT_EQ(kztest::run("ls -A '" + cwd + "'"), "");
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(UploadTest, BadUploadsAre500WithoutReadingABody)
{
    const std::string b = "XyZ";
    const std::string ct = "multipart/form-data; boundary=" + b;
    // For the negative size, 20 bytes end inside the part head: "--XyZ" and its CR LF take 7, and
    // the Content-Disposition line is longer than the remaining 13. "a/" has nothing after its
    // last slash, so no name is left to store under.
    struct Case {
        const char *what;
        std::string request;
    } cases[] = {
        {"no content length", post("/mnt/sd/up", multipart(b, "f.bin", "data"), ct, false)},
        {"no boundary", post("/mnt/sd/up", multipart(b, "f.bin", "data"), "multipart/form-data")},
        {"negative data size",
         "POST /mnt/sd/up HTTP/1.0\r\nContent-Type: " + ct + "\r\nContent-Length: 20\r\n\r\n" +
             multipart(b, "f.bin", "data")},
        {"no file name", post("/mnt/sd/up", "--XyZ\r\nContent-Disposition: form-data\r\n\r\ndata\r\n--XyZ--\r\n", ct)},
        {"dot-dot name", post("/mnt/sd/up", multipart(b, "..", "data"), ct)},
        {"empty name", post("/mnt/sd/up", multipart(b, "a/", "data"), ct)},
        {"no directory", post("/mnt/sd/nodir/x", multipart(b, "f.bin", "data"), ct)},
    };
    for (const auto &c : cases) {
        std::string a = raw(c.request);
        EXPECT_EQ(a.compare(0, 9, "HTTP/1.0 "), 0) << c.what;
        // Either refusal passes for any row; which of the two a row gets is not pinned down here.
        EXPECT_TRUE(a.find(" 500 Internal Error") != std::string::npos ||
                    a.find(" 404 ") != std::string::npos)
            << c.what << ": " << a;
    }
    // The first three rows name f.bin in this folder, so one check after the loop covers them.
    EXPECT_FALSE(root_->exists("/mnt/sd/up/f.bin"));

    // Without a length the answer comes at once, although no body was sent.
    auto t0 = std::chrono::steady_clock::now();
    std::string a = raw("POST /mnt/sd/up HTTP/1.0\r\nContent-Type: " + ct + "\r\n\r\n");
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // 28 characters take in the CR after "Error", so the status line must end there.
    EXPECT_EQ(a.compare(0, 28, "HTTP/1.0 500 Internal Error\r"), 0) << a;
    // The limit lies well below the roughly 2.6 s the server waits for a silent client (see
    // PausingClientGets500), so an answer that came only after waiting for a body would fail.
    EXPECT_LT(secs, 1.5);
}

TEST_F(UploadTest, BodyInTheSamePacketAsTheHead)
{
    // 5000 bytes keep the whole request small. File bytes that arrive along with the head must be
    // stored once and in order, which the comparison with data checks.
    std::string data = kztest::readFile(src_).substr(0, 5000);
    std::string a = raw(post("/mnt/sd/up", multipart("bb", "one.bin", data), "multipart/form-data; boundary=bb"));
    EXPECT_EQ(a.compare(0, 15, "HTTP/1.0 200 OK"), 0) << a;
    EXPECT_EQ(root_->read("/mnt/sd/up/one.bin"), data);
}

TEST_F(UploadTest, ExistingLinkAtTheTargetIsNotFollowed)
{
    root_->write("/outside.txt", "keep");
    // The link holds the full host path, so following it would really reach outside.txt; the
    // unchanged "keep" below shows that nothing was written through it.
    ASSERT_EQ(symlink(root_->path("/outside.txt").c_str(), root_->path("/mnt/sd/up/l.bin").c_str()), 0);
    std::string a = raw(post("/mnt/sd/up", multipart("bb", "l.bin", "evil"), "multipart/form-data; boundary=bb"));
    EXPECT_NE(a.find(" 500 Internal Error"), std::string::npos) << a;
    EXPECT_EQ(root_->read("/outside.txt"), "keep");
}

// What the upload procedures saw. The lambdas capture nothing, so they report through the global
// g_ps. The -1 defaults differ from the values expected below, so a procedure that was never
// called is noticed.
struct ProcState {
    std::string path;
    int64_t range = -1, size = -1;
    int data_calls = 0;
    std::string tmp;
};
ProcState g_ps;

TEST_F(UploadTest, UploadProcedures)
{
    // Clears what an earlier run in the same process may have left.
    g_ps = ProcState();
    // A file procedure that takes the upload over gets no data.
    YV_HTTPD_RegisterUploadFileProc(
        [](const char *path, int64_t range, int64_t size, FILE **fp) -> int {
            g_ps.path = path;
            g_ps.range = range;
            g_ps.size = size;
            // A 1 means the procedure has dealt with the upload itself: the client still gets 200,
            // but no f.bin appears.
            return 1;
        },
        nullptr);
    std::string data(1000, 'q');
    std::string a = raw(post("/mnt/sd/up", multipart("bb", "f.bin", data, "Range: bytes 4096\r\n"),
                             "multipart/form-data; boundary=bb"));
    EXPECT_EQ(a.compare(0, 15, "HTTP/1.0 200 OK"), 0) << a;
    EXPECT_EQ(g_ps.path, "/mnt/sd/up/f.bin");
    // The number comes from the part's own Range line, handed to multipart() as extra, not from
    // the request head.
    EXPECT_EQ(g_ps.range, 4096);
    // The size counts the file data alone, without the part head and the closing boundary.
    EXPECT_EQ(g_ps.size, 1000);
    EXPECT_FALSE(root_->exists("/mnt/sd/up/f.bin"));

    // A data procedure that answers -1 stops the upload (the stream is closed).
    g_ps.tmp = root_->dir() + "/proc.out";
    YV_HTTPD_RegisterUploadFileProc(
        [](const char *path, int64_t, int64_t, FILE **fp) -> int {
            *fp = fopen(g_ps.tmp.c_str(), "wb");
            // A 0 together with a stream in *fp lets the upload go on, with the data passed to the
            // second procedure.
            return 0;
        },
        [](const char *buf, int len, FILE *fp) -> int {
            ++g_ps.data_calls;
            return -1;
        });
    a = raw(post("/mnt/sd/up", multipart("bb", "f.bin", data), "multipart/form-data; boundary=bb"));
    // Stopping from the data procedure is not reported as an error: the client still reads 200.
    EXPECT_EQ(a.compare(0, 15, "HTTP/1.0 200 OK"), 0) << a;
    // Exactly one call: after the -1 no further data is offered.
    EXPECT_EQ(g_ps.data_calls, 1);
    EXPECT_EQ(root_->read("/proc.out"), "");

    // A data procedure that keeps the bytes.
    g_ps.data_calls = 0;
    YV_HTTPD_RegisterUploadFileProc(
        [](const char *path, int64_t, int64_t, FILE **fp) -> int {
            *fp = fopen(g_ps.tmp.c_str(), "wb");
            return 0;
        },
        [](const char *buf, int len, FILE *fp) -> int {
            ++g_ps.data_calls;
            // A short write is turned into -1, the same answer that stopped the upload above.
            return fwrite(buf, 1, (size_t)len, fp) == (size_t)len ? 0 : -1;
        });
    a = raw(post("/mnt/sd/up", multipart("bb", "f.bin", data), "multipart/form-data; boundary=bb"));
    EXPECT_EQ(a.compare(0, 15, "HTTP/1.0 200 OK"), 0) << a;
    // The procedures never close or flush the stream, and 1000 bytes can sit in its buffer, so
    // finding them in the file relies on the server having closed it before it answered.
    EXPECT_EQ(root_->read("/proc.out"), data);
    // A file procedure that gives no stream: 500.
    YV_HTTPD_RegisterUploadFileProc([](const char *, int64_t, int64_t, FILE **) -> int { return 0; },
                                    nullptr);
    a = raw(post("/mnt/sd/up", multipart("bb", "f.bin", data), "multipart/form-data; boundary=bb"));
    EXPECT_NE(a.find(" 500 Internal Error"), std::string::npos) << a;
    // Takes the lambdas out again so that they do not stay registered after this test.
    YV_HTTPD_RegisterUploadFileProc(nullptr, nullptr);
}

TEST_F(UploadTest, PausingClientGets500)
{
    std::string data(10000, 'z');
    std::string req = post("/mnt/sd/up", multipart("bb", "slow.bin", data), "multipart/form-data; boundary=bb");
    int fd = connectClient();
    ASSERT_GE(fd, 0);
    // The 5000 bytes held back are the 10-byte closing and 4990 bytes of data, so 5010 of the
    // 10000 data bytes are sent.
    size_t first = req.size() - 5000; // the head, the part head and half the data
    ASSERT_EQ(send(fd, req.data(), first, MSG_NOSIGNAL), (ssize_t)first);
    // The 6000 limit leaves ample room beyond the server's own wait, so the answer read is the
    // server's and not a timeout here.
    std::string a = readAll(fd, 6000); // the server gives up after about 2.6 s
    close(fd);
    EXPECT_EQ(a.compare(0, 28, "HTTP/1.0 500 Internal Error\r"), 0) << a;
    // Meanwhile nobody else was served (an upload blocks the loop); now it
    // is, and the half of the file never became the file.
    EXPECT_EQ(curl("/mnt/sd/up/slow.bin").code, 404);
    // The folder must be wholly empty, hidden temporary files included.
    EXPECT_EQ(kztest::run("ls -A '" + root_->path("/mnt/sd/up") + "'"), "");
}

// Files of the upload folder besides `keep` (temporary files left behind).
std::string others(kztest::TempRoot &root, const std::string &keep)
{
    std::string out;
    std::string ls = kztest::run("ls -A '" + root.path("/mnt/sd/up") + "'");
    size_t at = 0;
    // Takes one name per line. For "t.bin\nab\n" with keep "t.bin", the first newline at 5 gives
    // the name to skip, at becomes 6, the next newline at 8 gives "ab", and at 9 the loop ends.
    while (at < ls.size()) {
        size_t nl = ls.find('\n', at);
        // Without a final newline nl is npos; the length is then huge and substr stops at the end
        // of the string.
        std::string name = ls.substr(at, nl - at);
        if (name != keep)
            out += name + " ";
        at = nl == std::string::npos ? ls.size() : nl + 1;
    }
    return out;
}

TEST_F(UploadTest, DataMustEndWithTheClosingBoundaryElseTheOldFileStays)
{
    const std::string ct = "multipart/form-data; boundary=bb";
    const std::string data = "new-data";
    const std::string good = multipart("bb", "t.bin", data);
    const std::string two = "--bb\r\nContent-Disposition: form-data; name=\"file\"; filename=\"t.bin\"\r\n\r\n" +
                            data + "\r\n--bb\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--bb--\r\n";
    // Declares a length that is off by delta. With -6 the declared body ends after the CR LF and
    // "--" of the closing, in the middle of the boundary; with 100 it promises bytes that never
    // come.
    auto with_length = [&](const std::string &body, long delta) {
        return "POST /mnt/sd/up HTTP/1.0\r\nContent-Type: " + ct + "\r\nContent-Length: " +
               std::to_string((long)body.size() + delta) + "\r\n\r\n" + body;
    };
    struct Case {
        const char *what;
        std::string request;
        // Handed to raw(); set just for the row whose declared length exceeds what is sent.
        bool end_input;
        // Decides both the expected status and whether t.bin holds the new or the old contents
        // afterwards.
        bool stored;
    } cases[] = {
        {"well formed", post("/mnt/sd/up", good, ct), false, true},
        {"no CR LF after the closing", post("/mnt/sd/up", good.substr(0, good.size() - 2), ct), false, true},
        {"a second form field", post("/mnt/sd/up", two, ct), false, false},
        {"another closing boundary", post("/mnt/sd/up", multipart("bc", "t.bin", data).replace(0, 4, "--bb"), ct), false, false},
        {"no closing boundary", post("/mnt/sd/up", good.substr(0, good.size() - 10), ct), false, false},
        {"closing without its dashes", post("/mnt/sd/up", good.substr(0, good.size() - 4) + "\r\n", ct), false, false},
        {"bytes after the closing", post("/mnt/sd/up", good + "junk", ct), false, false},
        {"length smaller than the body", with_length(good, -6), false, false},
        {"length larger than the body", with_length(good, 100), true, false},
        {"opening line of another boundary", post("/mnt/sd/up", "--bc" + good.substr(4), ct), false, false},
    };
    for (const auto &c : cases) {
        // Written anew for each row, so a row that stored its data cannot influence the next.
        root_->write("/mnt/sd/up/t.bin", "old contents");
        std::string a = raw(c.request, 5000, c.end_input);
        EXPECT_EQ(a.compare(0, 12, c.stored ? "HTTP/1.0 200" : "HTTP/1.0 500"), 0) << c.what << ": " << a;
        EXPECT_EQ(root_->read("/mnt/sd/up/t.bin"), c.stored ? data : "old contents") << c.what;
        // Refused or stored, an upload must leave no temporary file beside t.bin.
        EXPECT_EQ(others(*root_, "t.bin"), "") << c.what;
    }

    // As curl sends a second field: nothing is stored.
    Reply r = curl("/mnt/sd/up", "-H 'Expect:' -F 'file=@" + src_ + ";filename=two.bin' -F 'other=x'");
    // The second field follows the file, so the server meets it only after all 300000 bytes of
    // data.
    EXPECT_EQ(r.code, 500);
    EXPECT_FALSE(root_->exists("/mnt/sd/up/two.bin"));

    // A client whose connection breaks half-way leaves the old file alone.
    const std::string refused = "\"POST /mnt/sd/up HTTP/1.0\" 500";
    // The refused rows above may have logged this same line, so the wait below looks for a count
    // higher than this one.
    int before = log_->count(refused);
    int fd = connectClient();
    ASSERT_GE(fd, 0);
    std::string big = post("/mnt/sd/up", multipart("bb", "t.bin", std::string(200000, 'n')), ct);
    // Half of the 200000 data bytes at most, so the server is still waiting for more when the
    // connection breaks.
    ASSERT_EQ(send(fd, big.data(), 100000, MSG_NOSIGNAL), 100000);
    // The break comes once the server is storing the data (its temporary
    // file is there); a reset before it read the request would drop the
    // request unread.
    EXPECT_TRUE(kztest::waitUntil([&] { return others(*root_, "t.bin") != ""; }, 10000));
    // Lingering switched on with a time of zero makes close() drop the connection with a reset
    // instead of an orderly end.
    struct linger lg = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(fd); // reset
    // After the reset no answer can be read, so the log line is the sign that the server is done;
    // the files are checked only then.
    EXPECT_TRUE(kztest::waitUntil([&] { return log_->count(refused) > before; }, 10000));
    EXPECT_EQ(root_->read("/mnt/sd/up/t.bin"), "old contents");
    EXPECT_EQ(others(*root_, "t.bin"), "");
}

TEST_F(UploadTest, CardIndexAndOddFilesAreNeverTargets)
{
    // Known contents, so that any overwriting shows at the end.
    root_->write("/mnt/sd/file.db", "index");
    ASSERT_EQ(symlink(root_->path("/mnt/sd").c_str(), root_->path("/mnt/sd/up/card").c_str()), 0);
    // Opening a pipe for writing blocks until a reader comes, and there is none here, so a server
    // that opened it plainly would hang.
    ASSERT_EQ(mkfifo(root_->path("/mnt/sd/up/p.bin").c_str(), 0644), 0);
    root_->mkdirs("/mnt/sd/up/d.bin");
    const std::string ct = "multipart/form-data; boundary=bb";
    struct Case {
        const char *dir, *name;
        int code;
    } cases[] = {
        {"/mnt/sd", "file.db", 500},         {"/mnt/sd", "FILE.DB", 500},
        {"/mnt/sd", "file.db-journal", 500}, {"/mnt/sd", "file.db-wal", 500},
        {"/mnt/sd", "file.db-shm", 500},     {"/mnt/sd", "file.db.", 500},
        {"/mnt/sd/up/card", "file.db", 500}, // the card's top through a link
        {"/mnt/sd/up", "p.bin", 500},        // a pipe: never opened
        {"/mnt/sd/up", "d.bin", 500},        // a folder
        {"/mnt/sd/up", "file.db", 200},      // only the card's own index is kept apart
    };
    for (const auto &c : cases) {
        std::string a = raw(post(c.dir, multipart("bb", c.name, "data"), ct));
        // 12 characters are "HTTP/1.0 " and the three digits of the code.
        EXPECT_EQ(a.compare(0, 12, "HTTP/1.0 " + std::to_string(c.code)), 0) << c.dir << " " << c.name << ": " << a;
    }
    EXPECT_EQ(root_->read("/mnt/sd/file.db"), "index");
    EXPECT_FALSE(root_->exists("/mnt/sd/file.db-journal"));
    EXPECT_EQ(root_->read("/mnt/sd/up/file.db"), "data");
    struct stat st;
    // lstat looks at the entry itself, so this proves that p.bin is still the pipe and was not
    // replaced by a file.
    ASSERT_EQ(lstat(root_->path("/mnt/sd/up/p.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The index is closed to uploads alone; a download still gets it, with its contents unchanged.
    EXPECT_EQ(curl("/mnt/sd/file.db").body, "index");
}

} // namespace
