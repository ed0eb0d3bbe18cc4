// The phone-app module stand-in runs the server on its own thread.
#include <unistd.h>

#include "httpd_fixture.h"
#include "kz_apcgi.h"

namespace {
using httpdtest::HttpdTest;
using httpdtest::Reply;

TEST_F(HttpdTest, ApCgiModuleStartsAnswersAndStops)
{
    root_->write("/mnt/sd/a.txt", "card");
    ASSERT_EQ(InitApCgi(nullptr), 0);
    // The log line and the connect probe below each have their own deadline, so a slow start fails
    // here and not inside a request.
    ASSERT_TRUE(log_->waitFor("kzhttpd/1.0 starting on port " + std::to_string(port_), 10000));
    ASSERT_TRUE(kztest::waitUntil(
        [&] {
            int fd = connectClient();
            if (fd < 0)
                return false;
            close(fd);
            return true;
        },
        5000));
    Reply st = curl("/cgi-bin/status.cgi");
    EXPECT_EQ(st.code, 200);
    EXPECT_NE(st.body.find("\"status\":\"ok\""), std::string::npos) << st.body;
    EXPECT_NE(st.body.find("\"server\":\"kzhttpd/1.0\""), std::string::npos);
    Reply echo = curl("/cgi-bin/echo.cgi?a=1&b=%22x%22");
    // The query comes back as it was sent: %22 stays encoded and is not turned into a quote.
    EXPECT_NE(echo.body.find("\"query\":\"a=1&b=%22x%22\""), std::string::npos) << echo.body;
    EXPECT_NE(curl("/cgi-bin/other.cgi").body.find("\"status\":\"error\""), std::string::npos);
    EXPECT_EQ(curl("/mnt/sd/a.txt").body, "card");
    ASSERT_EQ(UnInitApCgi(), 0);
    // There is no wait here, so the listening socket must already be closed when UnInitApCgi
    // returns. The startServer call below also needs the port free again.
    EXPECT_LT(connectClient(), 0);
    // Without the module's procedure "cgi-bin/" names are not found.
    startServer();
    EXPECT_EQ(curl("/cgi-bin/status.cgi").code, 404);
}

} // namespace
