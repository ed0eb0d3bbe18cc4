/*
 * kz_logctl: a line "<command> <level>" written to /proc/kz_proc/logctl
 * becomes the datagram "{KZ_LOG_CTL}: <command> <level>" for the log
 * daemon's local socket /dev/kzlog.
 */
#include "kz_logctl.h"

#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#endif

/* Turns a line written to a proc file into a message for a local daemon. The write handler copies
   the user text, splits off two tokens, parses both as decimal numbers and checks that the second
   is a level from 0 to 7. It then opens a datagram socket, sends one message and closes the socket
   again, so no connection is kept between writes. */
#define LOGCTL_TOKEN_SIZE 128
#define LOGCTL_MSG_SIZE 128
/* Family field and the 108-byte path. */
#define LOGCTL_ADDR_LEN 110

/* User level 0 to 7 to the daemon's level. */
static const int logctl_level_map[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };

/* Skips leading blanks of *text, copies the characters up to the next
 * blank, the end or 127 characters into token and leaves *text after
 * them. */
static void get_token(const char **text, char *token)
{
    const char *p = *text;
    int n = 0;
    while (*p == ' ' || *p == '\t')
        p++;
    /* Stops at 127 characters to leave room for the terminator. A longer word is split, and its
       remainder becomes the start of the next token. */
    while (*p && *p != ' ' && *p != '\t' && n < LOGCTL_TOKEN_SIZE - 1)
        token[n++] = *p++;
    token[n] = 0;
    *text = p;
}

int logctl_proc_read(struct seq_file *s, void *private_data)
{
    return 0;
}

static void logctl_send(long cmd, int level)
{
    struct socket *sock = NULL;
    struct sockaddr_un addr;
    char msg[LOGCTL_MSG_SIZE];
    int len;
    int ret;

    ret = kz_kapi_unix_dgram_create(&sock);
    if (ret < 0) {
        kz_printk(KERN_ERR "sock_create failed @%s \n", "logctl_proc_write");
        return;
    }
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, KZ_LOGCTL_SOCKET);
    ret = kz_kapi_sock_connect(sock, &addr, LOGCTL_ADDR_LEN);
    if (ret < 0) {
        kz_printk(KERN_ERR "sock connect failed @%s \n", "logctl_proc_write");
        kz_kapi_sock_shutdown(sock);
        kz_kapi_sock_release(sock);
        return;
    }
    /* At most 14 characters of prefix, 20 for a 64-bit long, a blank and one digit make 36, well
       within the buffer. The length excludes the terminator, so the datagram carries none. */
    len = snprintf(msg, sizeof(msg), "{KZ_LOG_CTL}: %ld %d", cmd, level);
    ret = kz_kapi_sock_send(sock, msg, (size_t)len);
    if (ret < 0)
        kz_printk(KERN_ERR "client: kernel_sendmsg error: %d\n", ret);
    kz_kapi_sock_shutdown(sock);
    kz_kapi_sock_release(sock);
}

ssize_t logctl_proc_write(struct file *file, const char __user *buf, size_t count, long long *pos)
{
    char token[LOGCTL_TOKEN_SIZE];
    const char *rest;
    char *text;
    long cmd;
    long level;
    int valid;

    /* The extra zeroed byte terminates the text, which user space need not do. */
    text = (char *)KZ_OSAL_MEM_kzalloc(count + 1, GFP_KERNEL);
    if (!text)
        return -12;
    if (KZ_OSAL_DEV_copy_from_user(text, buf, count)) {
        KZ_OSAL_MEM_kfree(text);
        return -14;
    }
    /* Drops the one line feed that echo appends. */
    if (count > 0 && text[count - 1] == '\n')
        text[count - 1] = 0;
    kz_printk(KERN_INFO "[kzlogctl]: %s\n", text);

    rest = text;
    get_token(&rest, token);
    /* Needs text after the first token, so "5" alone is rejected while "5 3" goes on to parse the
       level. */
    valid = count > 0 && token[0] && *rest && kz_kapi_kstrtol(token, 10, &cmd) == 0;
    if (valid) {
        get_token(&rest, token);
        valid = token[0] && kz_kapi_kstrtol(token, 10, &level) == 0;
    }
    if (!valid) {
        kz_printk(KERN_ERR "cmd: %s is not valid\n", text);
        goto out;
    }
    /* The cast turns a negative level into a huge value, so -1 is rejected by the same comparison
       as 8. This must come before level indexes the map. */
    if ((unsigned long)level > 7) {
        kz_printk(KERN_ERR "cmd: %s [level=%ld] is out of range[0-7]\n", text, level);
        goto out;
    }
    kz_printk(KERN_INFO "user level:%ld, kzsyslog level:%d\n", level, logctl_level_map[level]);
    logctl_send(cmd, logctl_level_map[level]);
out:
    KZ_OSAL_MEM_kfree(text);
    /* The full count is returned for rejected lines too, so the writer sees the input as consumed
       and learns of a refusal only from the log. */
    return (ssize_t)count;
}

int kz_logctl_init(void)
{
    kz_osal_proc_entry_t *entry = KZ_OSAL_DBG_create_proc_entry(KZ_LOGCTL_PROC);
    if (!entry) {
        kz_printk(KERN_ERR "%s proc_create %s failed!\n", "logctl_proc_init", KZ_LOGCTL_PROC);
        return 0;
    }
    entry->read = logctl_proc_read;
    entry->write = logctl_proc_write;
    return 0;
}

void kz_logctl_exit(void)
{
    KZ_OSAL_DBG_remove_proc_entry(KZ_LOGCTL_PROC);
    kz_printk(KERN_INFO "logctl_proc_exit!\n");
}
