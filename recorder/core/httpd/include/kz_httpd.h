/*
 * kzhttpd: the recorder's small HTTP server for the phone app.
 *
 * The phone-app module starts it with kzhttpd_start_main() on a thread of its
 * own (the call returns when the server stops) and plugs into it through the
 * three YV_HTTPD_Register* hooks. Setting `terminate` asks the loop to end:
 * it stops accepting, closes idle, reading and stalled connections at once,
 * lets downloads that still move go on for one second and returns.
 *
 * Settings read at every start:
 *   web-tree root  kzhttpd_set_web_root() (device path, default "/mnt/sd",
 *                  put under the root prefix with kz_path); nothing outside it
 *                  is ever served.
 *   port           TCP port 80 on every IPv4 address, through the platform's
 *                  port seam (kz_tcp_port(80)), where a host maps it to a
 *                  port of its own.
 *
 * The server logs through the system log (syslog), one access line per
 * request at info level.
 */
#ifndef KZ_HTTPD_H
#define KZ_HTTPD_H

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request methods. */
enum {
    METHOD_UNKNOWN = 0,
    METHOD_GET = 1,
    METHOD_HEAD = 2,
    METHOD_POST = 3,
    METHOD_PUT = 4,
    METHOD_DELETE = 5,
    METHOD_TRACE = 6,
};

/* One running server: its settings and its listening socket. */
typedef struct httpd_server {
    char *binding_hostname;
    char *server_hostname;
    uint16_t port;
    char *cgi_pattern;
    int32_t cgi_limit;
    int32_t cgi_count;
    char *charset;
    char *p3p;
    int32_t max_age;
    char *cwd; /* web-tree root, a device path without trailing '/' */
    int32_t listen4_fd;
    int32_t listen6_fd;
    int32_t no_log;
    FILE *logfp;
    int32_t no_symlink_check;
    int32_t vhost;
    int32_t global_passwd;
    char *url_pattern;
    char *local_pattern;
    int32_t no_empty_referrers;
} httpd_server;

/* One connection (reused from request to request). Texts are never NULL
 * while a request is being served. Byte counts and offsets are 64-bit so
 * that files above 2 GiB are not mangled. */
typedef struct httpd_conn {
    int32_t initialized;
    httpd_server *hs;
    struct sockaddr_in client_addr;
    char *read_buf;
    size_t read_size, read_idx, checked_idx;
    int32_t checked_state;
    int32_t method;
    int32_t status;
    int64_t bytes_to_send; /* -1: no length */
    int64_t bytes_sent;
    char *encodedurl;
    char *decodedurl;
    char *protocol;
    char *origfilename;
    char *expnfilename; /* after parsing: relative to the web-tree root, or a
                           "cgi-bin/" / firmware-upload name */
    char *encodings;
    char *pathinfo;
    char *query;
    char *referer;
    char *useragent;
    char *accept;
    char *accepte;
    char *acceptl;
    char *cookie;
    char *contenttype;
    char *reqhost;
    char *hdrhost;
    char *hostdir;
    char *authorization;
    char *remoteuser;
    char *response;
    size_t maxdecodedurl, maxorigfilename, maxexpnfilename, maxencodings, maxpathinfo, maxquery,
        maxaccept, maxaccepte, maxreqhost, maxhostdir, maxremoteuser, maxresponse;
    size_t responselen;
    int64_t if_modified_since; /* -1: none */
    int64_t range_if;          /* -1: none */
    int64_t contentlength;     /* -1: none */
    const char *type;          /* response content type, "%s" takes the charset */
    char *hostname;
    int32_t mime_flag;
    int32_t one_one;
    int32_t got_range;
    int32_t tildemapped;
    int64_t first_byte_index;
    int64_t last_byte_index; /* -1: to the end */
    int32_t keep_alive;
    int32_t should_linger;
    struct stat sb;
    int32_t conn_fd;
    char *file_address;
    int32_t handed_over;
} httpd_conn;

/* Client data of the server's timers. */
typedef union {
    void *p;
    int i;
    long l;
} ClientData;

/* ---- the server ------------------------------------------------------ */

/* Runs the server on the calling thread (named "kzhttpdmain") until it
 * stops. 0 after an orderly stop, -1 when start-up or polling failed. */
KZ_API int kzhttpd_start_main(void);

/* Non-zero asks the loop to end (written by other threads; read with an
 * atomic load). The server never clears it: the starter clears it before
 * starting. */
KZ_API extern int terminate;

/* Statistics (seconds since 1970 and counters since the last report). */
KZ_API extern int64_t start_time;
KZ_API extern int64_t stats_time;
KZ_API extern int32_t stats_connections;
KZ_API extern int64_t stats_bytes;
KZ_API extern int32_t stats_simultaneous;
KZ_API extern ClientData JunkClientData;

/* Web-tree root (a device path such as "/mnt/sd"; NULL restores the
 * default). Taken at the next start. */
KZ_API void kzhttpd_set_web_root(const char *devpath);

/* ---- hooks of the phone-app interface -------------------------------- */

/* (socket, request bytes so far (NUL-terminated), their count): 200 leaves
 * the connection to the server; any other answer takes the socket over. */
typedef int (*HttpdDistribLinkFn)(int fd, char *buf, int len);
/* Called for every request whose name contains "cgi-bin/"; the response
 * head (200) is already in the response buffer: append with add_response. */
typedef void (*HttpdInternalCgiFn)(httpd_conn *hc);
/* (device path of the target, range start, data size, place for the
 * stream): above 0 means the procedure takes the upload over. */
typedef int (*HttpdUploadFileFn)(const char *path, int64_t range_start, int64_t data_size, FILE **fp);
/* (data, count, stream): -1 stops the upload. */
typedef int (*HttpdUploadDataFn)(const char *buf, int len, FILE *fp);

KZ_API int YV_HTTPD_RegisterDistribLink(HttpdDistribLinkFn fn);
KZ_API int YV_HTTPD_RegisterInternalCgiProc(HttpdInternalCgiFn fn);
KZ_API int YV_HTTPD_RegisterUploadFileProc(HttpdUploadFileFn file_fn, HttpdUploadDataFn data_fn);

/* ---- helpers for the hooks ------------------------------------------- */

/* Appends text to the response buffer. */
KZ_API void add_response(httpd_conn *hc, const char *str);
/* Prepares an error page (status, title, extra header lines, text format
 * with one %s, its argument). */
KZ_API void httpd_send_err(httpd_conn *hc, int status, const char *title, const char *extraheads,
                           const char *form, const char *arg);
KZ_API const char *httpd_method_str(int method);
KZ_API const char *httpd_ntoa(const struct sockaddr_in *sa);
KZ_API ssize_t httpd_read_fully(int fd, void *buf, size_t nbytes);
KZ_API ssize_t httpd_write_fully(int fd, const void *buf, size_t nbytes);

KZ_API extern const char *httpd_err400title;
KZ_API extern const char *httpd_err400form;
KZ_API extern const char *httpd_err408title;
KZ_API extern const char *httpd_err408form;
KZ_API extern const char *httpd_err503title;
KZ_API extern const char *httpd_err503form;

#ifdef __cplusplus
}
#endif

#endif /* KZ_HTTPD_H */
