// Responses of kzhttpd: dispatch, response heads, error pages, files,
// redirects, index files and directory listings in child processes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <new>
#include <vector>

#include "httpd_internal.h"

namespace {
const char *err403title = "Forbidden";
const char *err501title = "Not Implemented";
const char *err501form = "The requested method '%.80s' is not implemented by this server.\n";

// Tried in this order by really_start_request; the first name that exists in the directory wins,
// so moving an entry changes which page is served.
const char *index_names[] = {"index.html", "index.htm", "index.xhtml",
                             "index.xht",  "Default.htm", "index.cgi"};

// 1 in a child process of a directory listing.
int sub_process = 0;

// Listing children of this server: their ids and their stop timers.
struct Child {
    pid_t pid;
    // Null when no timer is pending. The callbacks clear it as they fire, so that
    // httpd_reap_children does not cancel a timer that has already gone off.
    Timer *timer;
};
// ls adds entries and httpd_reap_children removes them. The server's cgi_count goes up and down
// along with this list.
std::vector<Child> g_children;

// The result points into g_children, so it is good only until the next push_back, erase or clear.
// Null means the process has already been reaped.
Child *find_child(pid_t pid)
{
    for (auto &c : g_children)
        if (c.pid == pid)
            return &c;
    return nullptr;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The cap counts the terminating null: at most cap - 1 bytes come back, and longer text is cut
// without notice. Callers with variable text therefore add its length to the cap. The cap must be
// at least 1.
std::string vformat(size_t cap, const char *fmt, ...)
{
    std::vector<char> buf(cap);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf.data(), cap, fmt, ap);
    va_end(ap);
    return buf.data();
}
#pragma GCC diagnostic pop

void format_gmt(char *buf, size_t n, int64_t t)
{
    struct tm tm;
    // A time that cannot be converted becomes an all-zero tm, so the header still gets a
    // well-formed date, in the year 1900.
    if (kz_gmtime64(t, &tm) != 0)
        memset(&tm, 0, sizeof(tm));
    strftime(buf, n, "%a, %d %b %Y %H:%M:%S GMT", &tm);
}

// '<' and '>' made harmless for an error page; stops at 995 output bytes.
// The start of every generated page, up to its title.
#define HTML_PAGE_HEAD                                                                       \
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "                      \
    "\"http://www.w3.org/TR/html4/loose.dtd\">\n"                                             \
    "\n"                                                                                     \
    "<html>\n"                                                                               \
    "\n"                                                                                     \
    "  <head>\n"                                                                             \
    "    <meta http-equiv=\"Content-type\" content=\"text/html;charset=UTF-8\">\n"

// The limit is tested before each character, so the last one may pass it: at 994 bytes a '<' is
// still added and gives 998.
std::string defang(const char *str)
{
    std::string out;
    for (const char *p = str; *p != '\0' && out.size() < 995; ++p) {
        if (*p == '<')
            out += "&lt;";
        else if (*p == '>')
            out += "&gt;";
        else
            out += *p;
    }
    return out;
}

// Puts an entire error page into hc->response and writes nothing to the socket. The form is used
// as a printf format with a single string argument, so it may hold at most one %s. The head is
// made with length -1, which means no Content-Length: the client takes the end of the connection
// as the end of the page.
void send_response(httpd_conn *hc, int status, const char *title, const char *extraheads,
                   const char *form, const char *arg)
{
    send_mime(hc, status, title, "", extraheads, "text/html; charset=%s", (int64_t)-1, 0);
    std::string head = vformat(
        2000,
        HTML_PAGE_HEAD
        "    <title>%d %s</title>\n"
        "  </head>\n"
        "\n"
        "  <body bgcolor=\"#cc9999\" text=\"#000000\" link=\"#2020ff\" vlink=\"#4040cc\">\n"
        "\n"
        "    <h2>%d %s</h2>\n",
        status, title, status, title);
    add_response(hc, head.c_str());
    std::string defanged = defang(arg ? arg : "");
    std::string text = vformat(2000, form, defanged.c_str());
    add_response(hc, text.c_str());
    // Internet Explorer replaces short error pages with its own, so the page is made longer by a
    // block inside an HTML comment, which is not displayed.
    if (match("**MSIE**", hc->useragent)) {
        add_response(hc, "<!--\n");
        for (int n = 0; n < 6; ++n)
            add_response(hc,
                         "Padding so that MSIE deigns to show this error instead of its own "
                         "canned one.\n");
        add_response(hc, "-->\n");
    }
    std::string tail = vformat(1000,
                               "    <hr>\n\n    <address><a href=\"%s\">%s</a></address>\n\n  "
                               "</body>\n\n</html>\n",
                               SERVER_ADDRESS, SERVER_SOFTWARE);
    add_response(hc, tail.c_str());
}

// Adds the slash before the query: "/pics?x=1" becomes "/pics/?x=1". The encodedurl is cut at the
// '?' in place, so the query is gone from it afterwards, in the log entry too.
void send_dirredirect(httpd_conn *hc)
{
    std::string location;
    char *cp = strchr(hc->encodedurl, '?');
    if (cp != nullptr) {
        *cp = '\0';
        // Only the '?' was overwritten, so the query text after it can still be read from the same
        // buffer.
        location = std::string(hc->encodedurl) + "/?" + (cp + 1);
    } else {
        location = std::string(hc->encodedurl) + "/";
    }
    std::string header = "Location: " + location + "\r\n";
    httpd_send_err(hc, 302, "Found", header.c_str(), "The actual URL is '%.80s'.\n",
                   location.c_str());
}

// URL encoding of a link name: letters, digits and "/_.-~" stay.
std::string strencode(const std::string &from)
{
    static const char hex[] = "0123456789abcdef";
    std::string to;
    // Unsigned bytes are needed here: isalnum takes no negative values, and c >> 4 has to stay
    // within 0 to 15 as an index into hex.
    for (unsigned char c : from) {
        if (isalnum(c) || strchr("/_.-~", c) != nullptr) {
            to += (char)c;
        } else {
            // A space (0x20) becomes "%20" and the byte 0xE9 becomes "%e9".
            to += '%';
            to += hex[c >> 4];
            to += hex[c & 15];
        }
    }
    return to;
}

// Sends the signal but does not wait for the process. Its entry stays in g_children until
// httpd_reap_children collects it.
void hard_kill(pid_t pid)
{
    if (kill(pid, SIGKILL) == 0)
        httpd_syslog(LOG_WARNING, "hard-killed CGI process %d", (int)pid);
}

// Second stage of stopping a listing child, started by cgi_kill when SIGINT was sent. Looking the
// pid up first keeps the signal from a process that took over the number after the child was
// reaped.
void cgi_kill2(ClientData client_data, struct timeval *nowP)
{
    pid_t pid = (pid_t)client_data.i;
    Child *c = find_child(pid);
    if (c == nullptr)
        return; // already reaped
    c->timer = nullptr;
    hard_kill(pid);
}

// First stage, set up by ls for a child that runs too long: SIGINT now, and SIGKILL from cgi_kill2
// if the child is still listed when the next timer fires.
void cgi_kill(ClientData client_data, struct timeval *nowP)
{
    pid_t pid = (pid_t)client_data.i;
    Child *c = find_child(pid);
    if (c == nullptr)
        return;
    // Cleared before anything else, because this timer has fired. If SIGINT cannot be sent, no new
    // timer is made and the entry just waits for the reaper.
    c->timer = nullptr;
    if (kill(pid, SIGINT) == 0) {
        httpd_syslog(LOG_WARNING, "killed CGI process %d", (int)pid);
        c->timer = tmr_create(nowP, cgi_kill2, client_data, 5000L, 0);
        if (c->timer == nullptr) {
            // Without the second timer the child is stopped at once.
            httpd_syslog(LOG_CRIT, "tmr_create(cgi_kill2) failed");
            hard_kill(pid);
        }
    }
}

// The listing page of a directory (built before the child is forked, so that
// the child of this multi-threaded process only writes and exits).
bool build_listing(httpd_conn *hc, DIR *dirp, struct timeval *nowP, std::string *page)
{
    // Cut to 80 bytes before escaping, so that an entity such as "&lt;" cannot be split. The text
    // is used twice in the page, hence 2 * url.size() in the cap: 80 double quotes escape to 480
    // bytes and add 960.
    std::string url = httpd_html_escape(std::string(hc->encodedurl).substr(0, 80).c_str());
    *page = vformat(4000 + 2 * url.size(),
                    HTML_PAGE_HEAD
                    "    <title>Index of %s</title>\n"
                    "  </head>\n"
                    "\n"
                    "  <body bgcolor=\"#99cc99\" text=\"#000000\" link=\"#2020ff\" "
                    "vlink=\"#4040cc\">\n"
                    "    <h2>Index of %s</h2>\n"
                    "    <pre>\n"
                    "mode  links    bytes  last-changed  name\n"
                    "    <hr>",
                    url.c_str(), url.c_str());

    // Every name, sorted bytewise.
    std::vector<std::string> names;
    names.reserve(100);
    struct dirent *de;
    // Names are not filtered here, so "." and ".." are collected like the others.
    while ((de = readdir(dirp)) != nullptr)
        names.emplace_back(de->d_name);
    std::sort(names.begin(), names.end());

    const char *expn = hc->expnfilename;
    // An empty name or "." stands for the top of the tree, where entries go without a prefix.
    // Otherwise "docs" and "a.txt" give "docs/a.txt".
    bool bare = expn[0] == '\0' || strcmp(expn, ".") == 0;
    for (const std::string &nm : names) {
        std::string name = bare ? nm : std::string(expn) + "/" + nm;
        std::string host = httpd_web_host(name.c_str());
        // Joined without a slash: really_start_request redirects a directory name that lacks the
        // final one before it gets to ls, so origfilename reads like "docs/" here.
        std::string rname =
            strcmp(hc->origfilename, ".") == 0 ? nm : std::string(hc->origfilename) + nm;
        std::string encrname = strencode(rname);
        struct stat sb, lsb;
        // Both calls are needed. stat follows a link and tells what it leads to, for the trailing
        // slash and the class mark; lstat describes the entry itself, for mode, link count, size
        // and date. A link with no target fails stat and is left out of the page.
        if (stat(host.c_str(), &sb) < 0)
            continue;
        if (lstat(host.c_str(), &lsb) < 0)
            continue;

        // One type letter, three permission letters and the null.
        char modestr[5];
        switch (lsb.st_mode & S_IFMT) {
        case S_IFIFO: modestr[0] = 'p'; break;
        case S_IFCHR: modestr[0] = 'c'; break;
        case S_IFDIR: modestr[0] = 'd'; break;
        case S_IFBLK: modestr[0] = 'b'; break;
        case S_IFREG: modestr[0] = '-'; break;
        case S_IFLNK: modestr[0] = 'l'; break;
        case S_IFSOCK: modestr[0] = 's'; break;
        default: modestr[0] = '?'; break;
        }
        // Just the permissions for others are shown: a regular file with mode 0644 gives "-r--".
        modestr[1] = (lsb.st_mode & S_IROTH) ? 'r' : '-';
        modestr[2] = (lsb.st_mode & S_IWOTH) ? 'w' : '-';
        modestr[3] = (lsb.st_mode & S_IXOTH) ? 'x' : '-';
        modestr[4] = '\0';

        std::string linkprefix, lnk;
        if (S_ISLNK(lsb.st_mode)) {
            // One byte more than readlink may fill, because readlink does not add a terminating
            // null.
            std::vector<char> lbuf(4097);
            ssize_t n = readlink(host.c_str(), lbuf.data(), 4096);
            // If the link cannot be read, both strings stay empty and the row appears without a
            // target.
            if (n >= 0) {
                lbuf[(size_t)n] = '\0';
                linkprefix = " -&gt; ";
                lnk = httpd_html_escape(lbuf.data());
            }
        }

        const char *fileclass = "";
        switch (sb.st_mode & S_IFMT) {
        case S_IFLNK: fileclass = "@"; break;
        case S_IFSOCK: fileclass = "="; break;
        case S_IFDIR: fileclass = "/"; break;
        case S_IFREG:
            // An asterisk marks a regular file that others may execute.
            if (sb.st_mode & S_IXOTH)
                fileclass = "*";
            break;
        default: break;
        }

        // Month, day and either the time (within 182 days) or the year.
        char timestr[32];
        time_t mt = lsb.st_mtime;
        struct tm tm;
        if (localtime_r(&mt, &tm) == nullptr)
            memset(&tm, 0, sizeof(tm));
        // 182 * 86400 = 15724800 seconds. A time in the future gives a negative difference and so
        // is shown with the hour, not the year.
        if ((int64_t)nowP->tv_sec - (int64_t)mt > 15724800)
            strftime(timestr, sizeof(timestr), "%b %e  %Y", &tm);
        else
            strftime(timestr, sizeof(timestr), "%b %e %H:%M", &tm);

        // The visible name is cut to 80 bytes before it is escaped, again to keep entities intact;
        // the link below is made from the longer encoded name.
        std::string shown = httpd_html_escape(nm.substr(0, 80).c_str());
        std::string href = httpd_html_escape(encrname.substr(0, 500).c_str());
        *page += vformat(1000 + shown.size() + href.size() + lnk.size(),
                         "%s %3ld  %10lld  %s  <a href=\"/%s%s\">%s</a>%s%s%s\n", modestr,
                         (long)lsb.st_nlink, (long long)lsb.st_size, timestr, href.c_str(),
                         S_ISDIR(sb.st_mode) ? "/" : "", shown.c_str(), linkprefix.c_str(),
                         lnk.c_str(), fileclass);
    }
    *page += "    </pre>\n  </body>\n</html>\n";
    return true;
}

// Closes the descriptors from 3 up except keep, and leaves 0 to 2 open. With keep = 7 the two
// ranges are 3 to 6 and 8 to the end. keep must be a real descriptor, not a negative number.
void close_others(int keep)
{
    unsigned int k = (unsigned int)keep;
    // With keep = 3 the first range would run from 3 to 2, which close_range refuses, so it is
    // skipped when nothing lies below keep.
    bool ok = (k <= 3 || close_range(3, k - 1, 0) == 0) && close_range(k + 1, ~0U, 0) == 0;
    // Where close_range fails, for example on a kernel without it, descriptors are closed one at a
    // time. The bound of 65536 keeps a huge or unknown limit from making this loop very long;
    // closing an unused number merely returns an error.
    if (!ok) {
        long max = sysconf(_SC_OPEN_MAX);
        if (max < 0 || max > 65536)
            max = 65536;
        for (int fd = 3; fd < (int)max; ++fd)
            if (fd != keep)
                close(fd);
    }
}

// The child: writes the head and the page, then ends. Only system calls
// here (the parent may have had other threads holding locks at the fork).
[[noreturn]] void ls_child(httpd_conn *hc, const std::string &page)
{
    // Has to be set before httpd_write_response, which then turns off non-blocking mode: the child
    // has no event loop to come back to when the socket is full.
    sub_process = 1;
    // A client that has gone away makes the writes fail instead of ending the process by a signal.
    signal(SIGPIPE, SIG_IGN);
    httpd_unlisten(hc->hs);
    // Nothing else of the recorder is held open by the child (files on the
    // card, device nodes, other clients).
    close_others(hc->conn_fd);
    // Lowers the priority of the child. A failure does not matter, and the empty branch just uses
    // up the result.
    if (nice(10) == -1) {
    }
    // The head was put into hc->response before the fork, so the child has its own copy; it must
    // go out before the page.
    httpd_write_response(hc);
    (void)httpd_write_fully(hc->conn_fd, page.data(), page.size());
    // _exit rather than exit: exit handlers and stdio buffers copied from the parent must not run
    // or be flushed a second time here.
    _exit(0);
}

// Answers a request for a directory without an index file. HEAD is answered from here and POST
// goes to upload_file; a GET builds the page in this process and leaves the sending to a forked
// child. Returns 0 when the child is running under its timer, and -1 after an error.
int ls(httpd_conn *hc, struct timeval *nowP)
{
    std::string host = httpd_web_host(hc->expnfilename);
    DIR *dirp = opendir(host.c_str());
    if (dirp == nullptr) {
        httpd_syslog(LOG_ERR, "opendir %.80s - %m", hc->expnfilename);
        httpd_send_err(hc, 404, err404title, "", err404form, hc->encodedurl);
        return -1;
    }
    if (hc->method == METHOD_HEAD) {
        closedir(dirp);
        send_mime(hc, 200, ok200title, "", "", "text/html; charset=%s", (int64_t)-1,
                  (int64_t)hc->sb.st_mtime);
        return 0;
    }
    if (hc->method == METHOD_POST) {
        closedir(dirp);
        return upload_file(hc);
    }
    if (hc->method != METHOD_GET) {
        closedir(dirp);
        httpd_send_err(hc, 501, err501title, "", err501form, httpd_method_str(hc->method));
        return -1;
    }

    // Finished children are collected first, so that they do not use up places under the limit. A
    // cgi_limit of 0 means no limit.
    httpd_reap_children(hc->hs, 0);
    if (hc->hs->cgi_limit != 0 && hc->hs->cgi_count >= hc->hs->cgi_limit) {
        closedir(dirp);
        httpd_send_err(hc, 503, httpd_err503title, "", httpd_err503form, hc->encodedurl);
        return -1;
    }

    std::string page;
    bool built;
    // build_listing reports lack of memory by an exception; catching it here lets the directory be
    // closed and a 500 page be sent.
    try {
        built = build_listing(hc, dirp, nowP, &page);
    } catch (const std::bad_alloc &) {
        httpd_syslog(LOG_ERR, "out of memory reallocating directory names");
        built = false;
    }
    closedir(dirp);
    if (!built) {
        httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
        return -1;
    }
    send_mime(hc, 200, ok200title, "", "", "text/html; charset=%s", (int64_t)-1,
              (int64_t)hc->sb.st_mtime);

    // Counted before the fork and taken back if it fails. For a running child, httpd_reap_children
    // lowers the count later.
    ++hc->hs->cgi_count;
    // Empties the stdout buffer, so that the child does not start with a copy of unwritten text.
    fflush(stdout);
    pid_t r = fork();
    if (r < 0) {
        --hc->hs->cgi_count;
        // The 200 head is already in the buffer and has to be dropped, or the error page would
        // follow it.
        hc->responselen = 0;
        httpd_syslog(LOG_ERR, "fork - %m");
        httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
        return -1;
    }
    if (r == 0)
        ls_child(hc, page);

    // The child writes the page; the parent sends nothing itself.
    hc->responselen = 0;
    httpd_syslog(LOG_DEBUG, "spawned indexing process %d for directory '%.200s'", (int)r,
                 hc->expnfilename);
    ClientData cd;
    cd.l = 0;
    cd.i = (int)r;
    Child child{r, nullptr};
    child.timer = tmr_create(nowP, cgi_kill, cd, 30000L, 0);
    // Listed even when the timer could not be made, so that the child is still reaped and the
    // count comes down again.
    g_children.push_back(child);
    if (child.timer == nullptr) {
        httpd_syslog(LOG_CRIT, "tmr_create(cgi_kill ls) failed");
        return -1;
    }
    hc->should_linger = 0;
    hc->status = 200;
    // The real number of bytes is known to the child alone, so the log entry gets this fixed
    // value.
    hc->bytes_sent = CGI_BYTECOUNT;
    return 0;
}

// Picks the handler by name first, then by what the path is on disk. A return of 0 means the
// response is ready or under way; -1 is returned for errors and also for a redirect.
int really_start_request(httpd_conn *hc, struct timeval *nowP)
{
    printf("\n%s %d hc->expnfilename =  %s\n", "really_start_request", __LINE__, hc->expnfilename);

    // This test must stay ahead of the general "cgi-bin/" test below, which would match the same
    // name.
    if (strstr(hc->expnfilename, "cgi-bin/FWupload") != nullptr) {
        printf("%s %d firmware upload %s\n", "really_start_request", __LINE__, hc->expnfilename);
        return upload_file(hc);
    }
    if (strcmp(hc->expnfilename, "FWupload.cgi") == 0) {
        upload_file(hc);
        return 0;
    }
    if (strstr(hc->expnfilename, "cgi-bin/") != nullptr) {
        HttpdInternalCgiFn proc = httpd_internal_cgi();
        if (proc == nullptr) {
            httpd_send_err(hc, 404, err404title, "", err404form, hc->encodedurl);
            return -1;
        }
        figure_mime(hc);
        // The head goes into the buffer before the handler runs, so the handler's output follows
        // it. Its length is not known yet, hence -1.
        send_mime(hc, 200, ok200title, hc->encodings, "", hc->type, (int64_t)-1, 0);
        proc(hc);
        return 0;
    }

    // The request's name was walked while it was parsed: its status comes
    // from that walk. What the request does next starts a fresh one.
    std::string host = httpd_web_host(hc->expnfilename);
    int st = host.empty() ? -1 : httpd_path_stat(host, &hc->sb, nullptr);
    // Done before st is tested, so that the stored walk is dropped on the error path as well.
    httpd_path_forget();
    if (st < 0) {
        httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
        return -1;
    }

    if (S_ISDIR(hc->sb.st_mode)) {
        if (hc->pathinfo[0] != '\0') {
            httpd_send_err(hc, 404, err404title, "", err404form, hc->encodedurl);
            return -1;
        }
        size_t ol = strlen(hc->origfilename);
        // Without the final slash a browser would resolve relative links against the parent
        // directory, so the client is sent to the name with the slash. A POST goes to upload_file
        // instead of being redirected.
        if (ol > 0 && strcmp(hc->origfilename, ".") != 0 && hc->origfilename[ol - 1] != '/') {
            if (hc->method == METHOD_POST)
                return upload_file(hc);
            send_dirredirect(hc);
            return -1;
        }

        bool found_index = false;
        for (const char *idx : index_names) {
            // "docs" gives "docs/index.html". For "." the name becomes "./" and is then cleared,
            // which leaves plain "index.html".
            std::string name = hc->expnfilename;
            if (name.empty() || name.back() != '/')
                name += '/';
            if (name == "./")
                name.clear();
            name += idx;
            struct stat isb;
            if (stat(httpd_web_host(name.c_str()).c_str(), &isb) < 0)
                continue;
            // An index file: resolve it again, inside the tree.
            std::string dev = std::string(httpd_web_root()) + "/" + name;
            char *pi = nullptr;
            char *cp = expand_symlinks(dev.c_str(), &pi, hc->hs->no_symlink_check, hc->tildemapped);
            std::string stripped;
            // The null test comes first because pi may not have been set when the call fails. Text
            // left in pi means that the path did not resolve completely. The buffer is enlarged
            // before the strcpy below.
            if (cp == nullptr || pi[0] != '\0' || httpd_web_tree_strip(cp, &stripped) < 0 ||
                httpd_realloc_str(&hc->expnfilename, &hc->maxexpnfilename, stripped.size()) < 0) {
                httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
                return -1;
            }
            strcpy(hc->expnfilename, stripped.c_str());
            host = httpd_web_host(hc->expnfilename);
            // From here on the index file's own size, date and mode are used, and host names that
            // file for the mapping.
            hc->sb = isb;
            // Either bit is enough: a file that others may execute but not read passes this test.
            if (!(hc->sb.st_mode & (S_IROTH | S_IXOTH))) {
                httpd_syslog(LOG_INFO,
                             "%.80s URL \"%.80s\" resolves to a non-world-readable index file",
                             httpd_ntoa(&hc->client_addr), hc->encodedurl);
                httpd_send_err(hc, 403, err403title, "",
                               "The requested URL '%.80s' resolves to an index file that is not "
                               "world-readable.\n",
                               hc->encodedurl);
                return -1;
            }
            found_index = true;
            break;
        }
        if (!found_index) {
            // No index file replaced hc->sb, so this is still the directory's mode. Listing needs
            // the read bit for others.
            if (!(hc->sb.st_mode & S_IROTH)) {
                httpd_syslog(LOG_INFO,
                             "%.80s URL \"%.80s\" tried to index a directory with indexing "
                             "disabled",
                             httpd_ntoa(&hc->client_addr), hc->encodedurl);
                httpd_send_err(hc, 403, err403title, "",
                               "The requested URL '%.80s' resolves to a directory that has "
                               "indexing disabled.\n",
                               hc->encodedurl);
                return -1;
            }
            return ls(hc, nowP);
        }
    }

    // A file.
    if (hc->pathinfo[0] != '\0') {
        httpd_syslog(LOG_INFO, "%.80s URL \"%.80s\" has pathinfo but isn't CGI",
                     httpd_ntoa(&hc->client_addr), hc->encodedurl);
        httpd_send_err(hc, 403, err403title, "",
                       "The requested URL '%.80s' resolves to a file plus CGI-style pathinfo, "
                       "but the file is not a valid CGI file.\n",
                       hc->encodedurl);
        return -1;
    }
    if (hc->method != METHOD_GET && hc->method != METHOD_HEAD) {
        httpd_send_err(hc, 501, err501title, "", err501form, httpd_method_str(hc->method));
        return -1;
    }
    if (!S_ISREG(hc->sb.st_mode)) {
        // Devices, pipes and sockets are never mapped or read.
        httpd_send_err(hc, 403, err403title, "",
                       "The requested URL '%.80s' resolves to a file that is not a regular "
                       "file.\n",
                       hc->encodedurl);
        return -1;
    }
    int64_t size = (int64_t)hc->sb.st_size;
    // An open or overlong range ends at the last byte: with a size of 1000, a last index of -1 or
    // 5000 becomes 999. An empty file gives -1, which send_mime does not accept as a range.
    if (hc->got_range && (hc->last_byte_index == -1 || hc->last_byte_index >= size))
        hc->last_byte_index = size - 1;

    figure_mime(hc);

    // HEAD is tested before If-Modified-Since, so it does not get a 304.
    if (hc->method == METHOD_HEAD) {
        send_mime(hc, 200, ok200title, hc->encodings, "", hc->type, size,
                  (int64_t)hc->sb.st_mtime);
    } else if (hc->if_modified_since != (int64_t)-1 &&
               hc->if_modified_since >= (int64_t)hc->sb.st_mtime) {
        send_mime(hc, 304, "Not Modified", hc->encodings, "", hc->type, (int64_t)-1,
                  (int64_t)hc->sb.st_mtime);
    } else {
        // Mapped before the head is made, so that a failure can still be answered with a clean 500
        // page. httpd_close_conn releases the mapping and needs the same hc->sb for it.
        hc->file_address = (char *)mmc_map(host.c_str(), &hc->sb, nowP);
        if (hc->file_address == nullptr) {
            httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
            return -1;
        }
        send_mime(hc, 200, ok200title, hc->encodings, "", hc->type, size,
                  (int64_t)hc->sb.st_mtime);
    }
    return 0;
}

void make_log_entry(httpd_conn *hc)
{
    if (hc->hs == nullptr || hc->hs->no_log)
        return;
    const char *ru = hc->remoteuser[0] != '\0' ? hc->remoteuser : "-";
    char bytes[40];
    // A negative count means that no number is known and is logged as "-".
    if (hc->bytes_sent >= 0)
        snprintf(bytes, sizeof(bytes), "%lld", (long long)hc->bytes_sent);
    else
        strcpy(bytes, "-");
    char line[2048];
    // The widths keep long client text from crowding out the later fields; together they stay well
    // below the size of line.
    snprintf(line, sizeof(line), "%.80s - %.80s \"%.80s %.200s %.80s\" %d %s \"%.200s\" \"%.200s\"",
             httpd_ntoa(&hc->client_addr), ru, httpd_method_str(hc->method), hc->encodedurl,
             hc->protocol, hc->status, bytes, hc->referer, hc->useragent);
    if (hc->hs->logfp != nullptr) {
        fprintf(hc->hs->logfp, "%s\n", httpd_log_escape(line).c_str());
        fflush(hc->hs->logfp);
    } else {
        httpd_syslog(LOG_INFO, "%s", line);
    }
}
} // namespace

// Both kinds of quote are replaced, so the result also fits inside an attribute value. Apply it
// once: a second pass turns "&lt;" into "&amp;lt;".
std::string httpd_html_escape(const char *s)
{
    std::string out;
    for (const char *p = s; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p; break;
        }
    }
    return out;
}

// Appends to the buffer, which stays null-terminated; responselen does not count the null. If the
// buffer cannot grow, the whole string is dropped and the earlier content is kept.
extern "C" void add_response(httpd_conn *hc, const char *str)
{
    size_t len = strlen(str);
    if (httpd_realloc_str(&hc->response, &hc->maxresponse, hc->responselen + len) < 0)
        return;
    memcpy(&hc->response[hc->responselen], str, len);
    hc->responselen += len;
    hc->response[hc->responselen] = '\0';
}

// The type is a printf format that may take the charset as its one %s. A length of -1 means
// unknown, and a mod of 0 means the current time.
void send_mime(httpd_conn *hc, int status, const char *title, const char *encodings,
               const char *extraheads, const char *type, int64_t length, int64_t mod)
{
    // Set before the early return, so that the log has a status even for a request that gets no
    // head.
    hc->status = status;
    hc->bytes_to_send = length;
    if (!hc->mime_flag)
        return;
    int partial_content = 0;
    // A range leads to 206 when it is not empty, is not the whole file and any If-Range date
    // equals the file's. With a length of 1000, 0-999 stays a plain 200 while 500-999 becomes
    // partial.
    if (status == 200 && hc->got_range && hc->last_byte_index >= hc->first_byte_index &&
        (hc->last_byte_index != length - 1 || hc->first_byte_index != 0) &&
        (hc->range_if == (int64_t)-1 || hc->range_if == (int64_t)hc->sb.st_mtime)) {
        partial_content = 1;
        hc->status = status = 206;
        title = "Partial Content";
    } else {
        // Cleared so that later code sees a request for the whole body.
        hc->got_range = 0;
    }

    struct timeval now;
    httpd_now(&now);
    if (mod == 0)
        mod = now.tv_sec;
    char nowbuf[100], modbuf[100];
    format_gmt(nowbuf, sizeof(nowbuf), now.tv_sec);
    format_gmt(modbuf, sizeof(modbuf), mod);
    const char *charset = hc->hs && hc->hs->charset ? hc->hs->charset : DEFAULT_CHARSET;
    std::string fixed_type = vformat(500, type, charset);

    // A request refused before its line was read says no protocol: the
    // answer is HTTP/1.0 then.
    const char *protocol = strcmp(hc->protocol, "UNKNOWN") == 0 ? "HTTP/1.0" : hc->protocol;
    add_response(hc, vformat(1000,
                             "%.20s %d %s\r\nServer: %s\r\nContent-Type: %s\r\nDate: %s\r\n"
                             "Last-Modified: %s\r\nAccept-Ranges: bytes\r\nConnection: close\r\n",
                             protocol, status, title, SERVER_SOFTWARE, fixed_type.c_str(),
                             nowbuf, modbuf)
                         .c_str());
    if (status >= 400)
        add_response(hc, "Cache-Control: no-cache,no-store\r\n");
    if (encodings[0] != '\0')
        add_response(hc, vformat(1000, "Content-Encoding: %s\r\n", encodings).c_str());
    if (partial_content) {
        // Both ends are inclusive, hence the + 1: 500-999 of 1000 has a Content-Length of 500.
        add_response(hc, vformat(1000, "Content-Range: bytes %lld-%lld/%lld\r\nContent-Length: %lld\r\n",
                                 (long long)hc->first_byte_index, (long long)hc->last_byte_index,
                                 (long long)length,
                                 (long long)(hc->last_byte_index - hc->first_byte_index + 1))
                             .c_str());
    } else if (length >= 0) {
        add_response(hc, vformat(1000, "Content-Length: %lld\r\n", (long long)length).c_str());
    }
    if (hc->hs && hc->hs->p3p && hc->hs->p3p[0] != '\0')
        add_response(hc, vformat(1000, "P3P: %s\r\n", hc->hs->p3p).c_str());
    // A negative max_age turns these two headers off; 0 still sends them.
    if (hc->hs && hc->hs->max_age >= 0) {
        char expbuf[100];
        format_gmt(expbuf, sizeof(expbuf), (int64_t)now.tv_sec + hc->hs->max_age);
        add_response(hc, vformat(1000, "Cache-Control: max-age=%d\r\nExpires: %s\r\n",
                                 (int)hc->hs->max_age, expbuf)
                             .c_str());
    }
    // Added as it is, so the caller must end each header line with "\r\n". The empty line after it
    // closes the head.
    if (extraheads[0] != '\0')
        add_response(hc, extraheads);
    add_response(hc, "\r\n");
}

extern "C" void httpd_send_err(httpd_conn *hc, int status, const char *title,
                               const char *extraheads, const char *form, const char *arg)
{
    send_response(hc, status, title, extraheads, form, arg);
}

int httpd_start_request(httpd_conn *hc, struct timeval *nowP)
{
    return really_start_request(hc, nowP);
}

void httpd_write_response(httpd_conn *hc)
{
    if (sub_process)
        httpd_clear_ndelay(hc->conn_fd);
    if (hc->responselen > 0) {
        (void)httpd_write_fully(hc->conn_fd, hc->response, hc->responselen);
        // Emptied even if the write failed, so a second call does not send the same bytes again.
        hc->responselen = 0;
    }
}

// The log entry comes first, while the request's fields are still in place. Clearing file_address
// and conn_fd keeps a later call from releasing them twice.
void httpd_close_conn(httpd_conn *hc, struct timeval *nowP)
{
    make_log_entry(hc);
    if (hc->file_address != nullptr) {
        mmc_unmap(hc->file_address, &hc->sb, nowP);
        hc->file_address = nullptr;
    }
    if (hc->conn_fd >= 0) {
        // After a hand-over the descriptor belongs to someone else; here it is just forgotten.
        if (!hc->handed_over)
            close(hc->conn_fd);
        hc->conn_fd = -1;
    }
}

// With stop = 0 it collects finished children without waiting. With stop set it does that first,
// then kills the remaining ones and waits for each, so that no zombies or pending timers are left.
void httpd_reap_children(httpd_server *hs, int stop)
{
    if (stop) {
        // The server loop gave them their time already: the rest end now.
        httpd_reap_children(hs, 0);
        for (auto &c : g_children) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, nullptr, 0);
            if (c.timer != nullptr)
                tmr_cancel(c.timer);
            if (hs != nullptr && hs->cgi_count > 0)
                --hs->cgi_count;
        }
        g_children.clear();
        return;
    }
    for (size_t i = 0; i < g_children.size();) {
        Child &c = g_children[i];
        int st;
        pid_t r = waitpid(c.pid, &st, WNOHANG);
        // ECHILD means there is no such child to wait for any more, so the entry is dropped as if
        // it had ended. A result of 0 means it is still running.
        if (r == c.pid || (r < 0 && errno == ECHILD)) {
            // The timer must be cancelled before the erase below, after which c no longer refers
            // to this entry.
            if (c.timer != nullptr)
                tmr_cancel(c.timer);
            if (hs != nullptr && hs->cgi_count > 0)
                --hs->cgi_count;
            // i is not advanced here, because the next entry moves into this place.
            g_children.erase(g_children.begin() + (long)i);
        } else {
            ++i;
        }
    }
}

// Children that have ended but were not yet reaped are still counted.
int httpd_child_count(void) { return (int)g_children.size(); }
