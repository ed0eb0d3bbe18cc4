// Internal interfaces of kzhttpd (the server loop, request layer, responses,
// map cache, descriptor watcher, timers and helpers).
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "kz_httpd.h"

// ---- logging (system log; a hook sees the formatted lines) --------------
// syslog priorities are used as levels. "%m" is expanded.
void httpd_syslog(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
typedef void (*HttpdLogHook)(int prio, const char *line, void *ctx);
// With a hook, lines go to the hook instead of the system log.
void httpd_set_log_hook(HttpdLogHook hook, void *ctx);

// The text with control characters written as "\xHH" (log lines).
std::string httpd_log_escape(const char *text);

// Current wall-clock time of the platform clock.
void httpd_now(struct timeval *tv);

// Non-zero once the server is asked to stop (long waits give up then).
int httpd_stopping(void);

// ---- settings of one run -------------------------------------------------
const char *httpd_web_root(void);      // device path, no trailing '/'
const std::string &httpd_host_root(void); // the same under the root prefix
void httpd_settings_load(void);         // takes the web-tree root for this run
// The host root with every link resolved, taken once per run (at its first
// success: the root may appear after the server started); nullptr while it
// cannot be resolved.
const char *httpd_real_host_root(void);

// ---- the one walk of a request's file name ----------------------------------
// stat() of a host path below the host root, walking its components with
// lstat() once per request: a path met again in the same request is
// answered from that walk. `linkfree` (may be null) tells that the walk
// reached the end without meeting a link, so the path's real name is the
// real host root followed by its part below the host root (and a failure
// is one realpath() would meet too). Paths the walk cannot take (outside
// the root, with "." or ".." or empty components, a trailing '/') get a
// plain stat() and are never link-free.
int httpd_path_stat(const std::string &host, struct stat *sb, bool *linkfree);
// Forgets the walk (each request starts afresh; a request that changes the
// tree forgets it too).
void httpd_path_forget(void);

// ---- descriptor watcher ----------------------------------------------------
enum { FDW_READ = 0, FDW_WRITE = 1 };
int fdwatch_get_nfiles(void);
void fdwatch_term(void);
void fdwatch_add_fd(int fd, void *client_data, int rw);
void fdwatch_del_fd(int fd);
int fdwatch(long timeout_msecs);
int fdwatch_check_fd(int fd);
void *fdwatch_get_next_client_data(void);
void fdwatch_logstats(long secs);

// ---- timers -------------------------------------------------------------------
typedef void TimerProc(ClientData client_data, struct timeval *nowP);
// (Its own name, so that no other timer type of the recorder meets it at link time.)
struct KzHttpdTimer;
using Timer = KzHttpdTimer;
struct KzHttpdTimer {
    TimerProc *timer_proc;
    ClientData client_data;
    long msecs;
    int periodic;
    struct timeval time;
    Timer *prev;
    Timer *next;
    int hash;
};
void tmr_init(void);
Timer *tmr_create(struct timeval *nowP, TimerProc *timer_proc, ClientData client_data, long msecs,
                  int periodic);
struct timeval *tmr_timeout(struct timeval *nowP);
long tmr_mstimeout(struct timeval *nowP);
void tmr_run(struct timeval *nowP);
void tmr_reset(struct timeval *nowP, Timer *timer);
void tmr_cancel(Timer *timer);
void tmr_cleanup(void);
void tmr_term(void);
void tmr_logstats(long secs);
void tmr_counts(int *alloc, int *active, int *free_count);

// ---- map cache ------------------------------------------------------------------
void *mmc_map(const char *filename, struct stat *sbP, struct timeval *nowP);
void mmc_unmap(void *addr, struct stat *sbP, struct timeval *nowP);
void mmc_cleanup(struct timeval *nowP);
void mmc_term(void);
void mmc_logstats(long secs);
// For tests: the expire age, the mapped records and a record's reference count.
long mmc_expire_age(void);
void mmc_set_expire_age(long age);
int mmc_map_count(void);
int mmc_refcount(void *addr);

// ---- patterns and dates ---------------------------------------------------------
int match(const char *pattern, const char *string);
int64_t tdate_parse(const char *str);

// ---- request layer ----------------------------------------------------------------
enum { GC_FAIL = 0, GC_OK = 1, GC_NO_MORE = 2 };
enum { GR_NO_REQUEST = 0, GR_GOT_REQUEST = 1, GR_BAD_REQUEST = 2 };

httpd_server *httpd_initialize(const char *hostname, const struct sockaddr_in *sa4P,
                               const char *cgi_pattern, int cgi_limit, const char *charset,
                               const char *p3p, int max_age, const char *cwd, int no_log,
                               FILE *logfp, int no_symlink_check, int listen);
void httpd_unlisten(httpd_server *hs);
void httpd_terminate(httpd_server *hs);
void httpd_set_logfp(httpd_server *hs, FILE *logfp);
int httpd_get_conn(httpd_server *hs, int listen_fd, httpd_conn *hc);
// Sets up a connection record without a socket (the fuzz target and tests).
int httpd_init_conn(httpd_server *hs, httpd_conn *hc);
void httpd_reset_conn(httpd_conn *hc);
int httpd_got_request(httpd_conn *hc);
int httpd_parse_request(httpd_conn *hc);
void httpd_destroy_conn(httpd_conn *hc);
void strdecode(char *to, const char *from);
// 0, or -1 when memory ran out (the text keeps its old contents).
int httpd_realloc_str(char **strP, size_t *maxsizeP, size_t size);
void httpd_set_ndelay(int fd);
void httpd_clear_ndelay(int fd);
void httpd_logstats(long secs);
// Cleans a relative file name in place ("a//b/./c/../d" -> "a/b/d").
void de_dotdot(char *file);
// Resolves symbolic links of a device path; NULL on failure. *restP gets the
// part that does not exist.
char *expand_symlinks(const char *path, char **restP, int no_symlink_check, int tildemapped);
// Host path of a device path (absolute, or relative to the device root).
std::string httpd_dev_host(const char *devname);
// Host path of a name relative to the web-tree root ("" stays "").
std::string httpd_web_host(const char *webname);
// Checks a device name against the web-tree root and strips the root from it
// (relative result, "." for the root itself). 0, or -1 when it is outside.
int httpd_web_tree_strip(const char *name, std::string *out);
// Checks a "cgi-bin/" name (query and all) for the procedures: 0 when it
// names their own "/cgi-bin/" or stays in the tree through the links of its
// existing leading components, -1 when it leads outside.
int httpd_cgi_name_check(const char *name);

// ---- responses ----------------------------------------------------------------------
int httpd_start_request(httpd_conn *hc, struct timeval *nowP);
void httpd_write_response(httpd_conn *hc);
void httpd_close_conn(httpd_conn *hc, struct timeval *nowP);
void send_mime(httpd_conn *hc, int status, const char *title, const char *encodings,
               const char *extraheads, const char *type, int64_t length, int64_t mod);
void figure_mime(httpd_conn *hc);
void httpd_init_mime(void);
// Child processes of directory listings: reaps finished ones (and cancels
// their timers); with `stop`, ends the others too.
void httpd_reap_children(httpd_server *hs, int stop);
int httpd_child_count(void);
// HTML-escapes &, <, >, " and '.
std::string httpd_html_escape(const char *s);

extern const char *ok200title;
extern const char *err404title;
extern const char *err404form;
extern const char *err500title;
extern const char *err500form;

// ---- uploads ----------------------------------------------------------------------------
int upload_file(httpd_conn *hc);
HttpdDistribLinkFn httpd_distrib_link(void);
HttpdInternalCgiFn httpd_internal_cgi(void);

// ---- fixed values ------------------------------------------------------------------------
#define SERVER_SOFTWARE "kzhttpd/1.0"
#define SERVER_ADDRESS "https://www.kz-dashcam.example/"
#define DEFAULT_CHARSET "UTF-8"
#define CGI_BYTECOUNT 25000
