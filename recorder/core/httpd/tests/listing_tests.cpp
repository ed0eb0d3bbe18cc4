// Directory listings written by child processes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "httpd_fixture.h"

namespace {
using httpdtest::HttpdTest;
using httpdtest::Reply;

class ListingTest : public HttpdTest {
protected:
    void SetUp() override
    {
        HttpdTest::SetUp();
        root_->write("/mnt/sd/DCIM/b.mp4", "0123456789");
        root_->write("/mnt/sd/DCIM/a.jpg", "x");
        root_->write("/mnt/sd/DCIM/<b>&\"x'.txt", "evil");
        root_->mkdirs("/mnt/sd/DCIM/sub");
        symlink("a.jpg", root_->path("/mnt/sd/DCIM/link<i>").c_str());
        root_->write("/mnt/sd/web/index.html", "<p>index</p>");
        root_->mkdirs("/mnt/sd/closed");
        chmod(root_->path("/mnt/sd/closed").c_str(), 0750);
        startServer();
    }
};

TEST_F(ListingTest, ListingRowsAndEscapes)
{
    Reply r = curl("/mnt/sd/DCIM/");
    ASSERT_EQ(r.code, 200);
    EXPECT_TRUE(r.hasHeader("Content-Type: text/html; charset=UTF-8"));
    const std::string &b = r.body;
    EXPECT_NE(b.find("<title>Index of /mnt/sd/DCIM/</title>"), std::string::npos) << b;
    EXPECT_NE(b.find("mode  links    bytes  last-changed  name"), std::string::npos);
    EXPECT_NE(b.find("<a href=\"/mnt/sd/DCIM/b.mp4\">b.mp4</a>"), std::string::npos) << b;
    EXPECT_NE(b.find("<a href=\"/mnt/sd/DCIM/sub/\">sub</a>/"), std::string::npos) << b;
    EXPECT_NE(b.find("-r--"), std::string::npos);
    EXPECT_NE(b.find("        10  "), std::string::npos); // the size column
    // Names are escaped in the text and encoded in the link.
    EXPECT_NE(b.find("<a href=\"/mnt/sd/DCIM/%3cb%3e%26%22x%27.txt\">&lt;b&gt;&amp;&quot;x&#39;.txt</a>"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("&lt;i&gt;</a> -&gt; a.jpg"), std::string::npos) << b;
    EXPECT_EQ(b.find("<b>"), std::string::npos);
    EXPECT_EQ(b.find("<i>"), std::string::npos);
    // Sorted bytewise: "<b>..." before "a.jpg" before "b.mp4".
    EXPECT_LT(b.find("&lt;b&gt;"), b.find(">a.jpg<"));
    EXPECT_LT(b.find(">a.jpg<"), b.find(">b.mp4<"));
    EXPECT_NE(b.find("</pre>\n  </body>\n</html>\n"), std::string::npos);
    EXPECT_TRUE(log_->waitFor("\"GET /mnt/sd/DCIM/ HTTP/1.1\" 200 25000", 3000));

    // The web root itself (and the URL in the heading is escaped).
    Reply top = curl("/mnt/sd/");
    EXPECT_EQ(top.code, 200);
    EXPECT_NE(top.body.find("<a href=\"/mnt/sd/DCIM/\">DCIM</a>/"), std::string::npos) << top.body;
}

TEST_F(ListingTest, IndexFilesHeadAndRefusals)
{
    Reply idx = curl("/mnt/sd/web/");
    EXPECT_EQ(idx.code, 200);
    EXPECT_EQ(idx.body, "<p>index</p>");
    EXPECT_TRUE(idx.hasHeader("Content-Type: text/html; charset=UTF-8"));
    EXPECT_EQ(curl("/mnt/sd/closed/").code, 403); // others may not read it
    Reply head = curl("/mnt/sd/DCIM/", "-I");
    EXPECT_EQ(head.code, 200);
    EXPECT_EQ(head.body.find("Index of"), std::string::npos); // the head only
    EXPECT_EQ(curl("/mnt/sd/DCIM/", "-X PUT").code, 501);
}

TEST_F(ListingTest, FinishedChildrenAreReaped)
{
    // Far more listings than the limit of 30 children: none is refused.
    for (int i = 0; i < 45; ++i) {
        Reply r = curl("/mnt/sd/DCIM/");
        ASSERT_EQ(r.code, 200) << "listing " << i;
        ASSERT_NE(r.body.find("b.mp4"), std::string::npos);
    }
    EXPECT_FALSE(log_->contains("temporarily overloaded"));
    EXPECT_EQ(stopServer(), 0);
    EXPECT_EQ(httpd_child_count(), 0);
}

} // namespace

namespace {

// Waits that end on their event and have no time limit of their own (ctest's
// time-out ends a run that hangs): a slow machine only takes longer.
constexpr int kUntilDone = std::numeric_limits<int>::max();

// Clients that ask for a long listing and never read it keep their children
// busy. The platform clock stands still, so that the children's kill timer
// (30 s) fires only when a test advances the clock.
class BusyListingTest : public ListingTest {
protected:
    void TearDown() override
    {
        kz_clock_set_speed(1.0);
        ListingTest::TearDown();
    }
    void SetUp() override
    {
        ListingTest::SetUp();
        root_->mkdirs("/mnt/sd/many");
        std::string dir = root_->path("/mnt/sd/many");
        // Small socket buffers on the server side too, so that a page blocks
        // its writer (the distribution link sees every socket first).
        YV_HTTPD_RegisterDistribLink([](int fd, char *, int) -> int {
            int small = 4096;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
            return 200;
        });
        for (int i = 0; i < 1000; ++i) {
            std::string p = dir + "/recording_with_a_long_name_" + std::to_string(i) + ".mp4";
            FILE *f = fopen(p.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fclose(f);
        }
        kz_clock_set_manual(0);
    }
    int stalledClient()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int small = 2048;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        struct sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port_);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
            close(fd);
            return -1;
        }
        std::string req = "GET /mnt/sd/many/ HTTP/1.0\r\n\r\n";
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        return fd;
    }
    int spawned() const
    {
        int n = 0;
        for (auto &l : log_->lines())
            if (l.find("spawned indexing process") != std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(BusyListingTest, ThirtyBusyChildrenThenRefusalThenRecovery)
{
    std::vector<int> fds;
    for (int i = 0; i < 30; ++i) {
        int fd = stalledClient();
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    // Thirty pages of a thousand rows, each built and forked: the server logs
    // each child as it starts it.
    ASSERT_TRUE(kztest::waitUntil([&] { return spawned() == 30; }, kUntilDone)) << spawned();
    Reply r = curl("/mnt/sd/DCIM/");
    EXPECT_EQ(r.code, 503);
    EXPECT_NE(r.body.find("The requested URL '/mnt/sd/DCIM/' is temporarily overloaded.  Please "
                          "try again later."),
              std::string::npos)
        << r.body;
    // The clients go away, their children end and are counted down.
    for (int fd : fds)
        close(fd);
    EXPECT_TRUE(kztest::waitUntil([&] { return curl("/mnt/sd/DCIM/").code == 200; }, kUntilDone));
    EXPECT_FALSE(log_->contains("killed CGI process"));
}

TEST_F(BusyListingTest, KillTimerStopsAStuckChild)
{
    int fd = stalledClient();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(kztest::waitUntil([&] { return spawned() == 1; }, kUntilDone));
    kz_clock_advance_us(29000000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // three turns of the server's loop
    EXPECT_FALSE(log_->contains("killed CGI process"));
    kz_clock_advance_us(1000000);
    EXPECT_TRUE(log_->waitFor("killed CGI process", kUntilDone));
    // The killed child is reaped: its slot is free again.
    EXPECT_TRUE(kztest::waitUntil([&] { return curl("/mnt/sd/DCIM/").code == 200; }, kUntilDone));
    EXPECT_FALSE(log_->contains("hard-killed CGI process"));
    close(fd);
}

} // namespace
