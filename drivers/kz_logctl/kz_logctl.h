/* The log control driver's logic, as its kernel glue and the user-space
 * tests reach it. */
#ifndef KZ_LOGCTL_H
#define KZ_LOGCTL_H

#include "kz_kapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KZ_LOGCTL_PROC "kz_proc/logctl"
#define KZ_LOGCTL_SOCKET "/dev/kzlog"

/* Load and unload: the proc entry made and removed. Load returns 0 even
 * when the entry cannot be made. */
int kz_logctl_init(void);
void kz_logctl_exit(void);

int logctl_proc_read(struct seq_file *s, void *private_data);
ssize_t logctl_proc_write(struct file *file, const char __user *buf, size_t count, long long *pos);

#ifdef __cplusplus
}
#endif

#endif /* KZ_LOGCTL_H */
