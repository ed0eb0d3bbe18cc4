/*
 * kz_ives: the motion-detection (MD) and occlusion-detection (OD) channels
 * the detection library creates, each list under its own spin lock, and
 * "/proc/kz_proc/ives" showing them. No hardware: records only.
 *
 * User copies and allocations happen outside the locks; a node taken off
 * a list is freed after the unlock.
 */
#include "kz_ives.h"

#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <string.h>
#endif

/* Keeps detection channels as fixed-size raw records in two linked lists, one for MD and one for
   OD, both inside a single device structure. Device init builds that structure, registers the
   device node, prepares the lists and adds the proc file; deinit takes them down again. Each ioctl
   copies one record from user space, takes the channel number from its first bytes and creates,
   overwrites or removes the matching node under that list's lock. The proc file and
   kz_ives_channels walk the same lists under the same locks. The ioctl reaches a list through
   g_md_dev or g_od_dev, and a null pointer there means the command is refused. */
#define IVES_VERSION "ZIDIDAD_O0.21.0_20230425192440"
#ifndef KZ_IVES_BUILD_DATE
#define KZ_IVES_BUILD_DATE "Apr 25 2023"
#endif
#ifndef KZ_IVES_BUILD_TIME
#define KZ_IVES_BUILD_TIME "19:33:48"
#endif

/* A macro rather than a function, so that __func__ and __LINE__ name the place that logs. The line
   feed is added here, so callers leave it out of fmt. */
#define IVES_ERR(fmt, ...) kz_printk(KERN_ERR "[E][%32s][%4d]: " fmt "\n", __func__, __LINE__, ##__VA_ARGS__)
#define IVES_INFO(fmt, ...) kz_printk(KERN_INFO "[I][%32s][%4d]: " fmt "\n", __func__, __LINE__, ##__VA_ARGS__)

#define KZ_EFAULT 14
#define KZ_EINVAL 22

/* The record stays raw bytes, so the same create, set and destroy code serves both MD and OD; only
   the show functions copy it into a typed structure. */
struct ives_node {
    unsigned char rec[KZ_IVES_RECORD_SIZE];
    struct ives_node *next;
};

/* The lock guards head and the records of the linked nodes. A nonzero ready means the lock is
   initialised, which list_deinit checks before touching it. */
struct ives_list {
    kz_osal_spinlock_t lock;
    struct ives_node *head;
    int ready;
};

/* Allocated zeroed, so both lists start with ready at 0 and an empty head until list_init runs. */
struct ives_device {
    struct platform_device *pdev;
    kz_osal_dev_t *dev;
    struct ives_list md;
    struct ives_list od;
};

static struct ives_device *g_ives;
/* The MD and OD code's own pointers, set when their list is made. */
static struct ives_device *g_md_dev;
static struct ives_device *g_od_dev;

/* The channel number is the first s32 of either record type, so the two attribute structures must
   keep chn as their first member. memcpy reads it without relying on the alignment or type of the
   byte buffer. */
static s32 rec_chn(const unsigned char *rec)
{
    s32 chn;
    memcpy(&chn, rec, sizeof chn);
    return chn;
}

static void list_init(struct ives_list *l)
{
    KZ_OSAL_SYNC_spin_lock_init(&l->lock);
    l->head = 0;
    l->ready = 1;
}

/* Detaches the whole chain under the lock and frees it after the unlock, when the nodes can no
   longer be reached through head. Clearing ready at the end turns a second call into a no-op. */
static void list_deinit(struct ives_list *l)
{
    struct ives_node *n, *next;
    if (!l->ready)
        return;
    KZ_OSAL_SYNC_spin_lock(&l->lock);
    n = l->head;
    l->head = 0;
    KZ_OSAL_SYNC_spin_unlock(&l->lock);
    for (; n; n = next) {
        /* Read the link before the node holding it is freed. */
        next = n->next;
        KZ_OSAL_MEM_kfree(n);
    }
    KZ_OSAL_SYNC_spin_lock_destroy(&l->lock);
    l->ready = 0;
}

/* Create or overwrite. */
static long chn_create(struct ives_list *l, const void __user *uarg, int od)
{
    struct ives_node *node, **pp, *spare = 0;
    unsigned long left;
    s32 chn;
    if (!uarg) {
        IVES_ERR("nil pointer");
        return -KZ_EINVAL;
    }
    /* Allocated before the search, since a GFP_KERNEL allocation may sleep and must not happen
       under a spin lock. If the channel turns out to exist, this node becomes the spare and is
       freed after the unlock. */
    node = (struct ives_node *)KZ_OSAL_MEM_kzalloc(sizeof *node, GFP_KERNEL);
    if (!node) {
        if (od)
            IVES_ERR("allocate od chn node memory fail");
        else
            IVES_ERR("allocate md chn node memory fail");
        return -KZ_EFAULT;
    }
    /* The return value is the number of bytes left uncopied, so it is logged but turned into
       -KZ_EFAULT rather than passed on as a result. */
    left = KZ_OSAL_DEV_copy_from_user(node->rec, uarg, KZ_IVES_RECORD_SIZE);
    if (left) {
        KZ_OSAL_MEM_kfree(node);
        if (od)
            IVES_ERR("copy od chn from user fail, ret = %d", (int)left);
        else
            IVES_ERR("copy chn from user fail, ret = %d", (int)left);
        return -KZ_EFAULT;
    }
    chn = rec_chn(node->rec);
    KZ_OSAL_SYNC_spin_lock(&l->lock);
    /* pp points at the link rather than the node, so it ends either on the link to the matching
       node or on the final null link, where the new node is appended. Creating 3, 1, 7 and then 3
       again leaves the order 3, 1, 7, with the first record replaced. */
    for (pp = &l->head; *pp; pp = &(*pp)->next)
        if (rec_chn((*pp)->rec) == chn)
            break;
    if (*pp) {
        memcpy((*pp)->rec, node->rec, KZ_IVES_RECORD_SIZE);
        spare = node;
    } else {
        *pp = node;
    }
    KZ_OSAL_SYNC_spin_unlock(&l->lock);
    if (spare)
        KZ_OSAL_MEM_kfree(spare);
    return 0;
}

static long copy_record(unsigned char *rec, const void __user *uarg, int od)
{
    unsigned long left = KZ_OSAL_DEV_copy_from_user(rec, uarg, KZ_IVES_RECORD_SIZE);
    if (!left)
        return 0;
    if (od)
        IVES_ERR("copy od chn from user fail, ret = %d", (int)left);
    else
        IVES_ERR("copy md chn from user fail, ret = %d", (int)left);
    return -KZ_EFAULT;
}

/* Overwrites the whole record of an existing channel and never adds one; an unknown channel gives
   -KZ_EINVAL. */
static long chn_set(struct ives_list *l, const void __user *uarg, int od)
{
    unsigned char rec[KZ_IVES_RECORD_SIZE];
    struct ives_node *n;
    long rc;
    s32 chn;
    if (!uarg) {
        IVES_ERR("nil pointer");
        return -KZ_EINVAL;
    }
    rc = copy_record(rec, uarg, od);
    if (rc)
        return rc;
    chn = rec_chn(rec);
    KZ_OSAL_SYNC_spin_lock(&l->lock);
    for (n = l->head; n; n = n->next)
        if (rec_chn(n->rec) == chn) {
            memcpy(n->rec, rec, sizeof rec);
            break;
        }
    KZ_OSAL_SYNC_spin_unlock(&l->lock);
    /* After the unlock n serves only as a found flag. It must not be dereferenced here, because
       another caller may already have destroyed the node. */
    if (n)
        return 0;
    if (od)
        IVES_ERR("od chn %d not exist", chn);
    else
        IVES_ERR("md chn %d not exist", chn);
    return -KZ_EINVAL;
}

/* Only the channel number of the passed record matters, yet the full record is copied, so the
   caller must supply a readable buffer of KZ_IVES_RECORD_SIZE bytes. */
static long chn_destroy(struct ives_list *l, const void __user *uarg, int od)
{
    unsigned char rec[KZ_IVES_RECORD_SIZE];
    struct ives_node **pp, *gone = 0;
    long rc;
    s32 chn;
    if (!uarg) {
        IVES_ERR("nil pointer");
        return -KZ_EINVAL;
    }
    rc = copy_record(rec, uarg, od);
    if (rc)
        return rc;
    chn = rec_chn(rec);
    KZ_OSAL_SYNC_spin_lock(&l->lock);
    for (pp = &l->head; *pp; pp = &(*pp)->next)
        if (rec_chn((*pp)->rec) == chn) {
            /* Unlinking through pp handles the head and later nodes alike. Once off the list, the
               node belongs to this call alone and can be freed after the unlock. */
            gone = *pp;
            *pp = gone->next;
            break;
        }
    KZ_OSAL_SYNC_spin_unlock(&l->lock);
    if (!gone) {
        if (od)
            IVES_ERR("od chn %d not exist", chn);
        else
            IVES_ERR("md chn %d not exist", chn);
        return -KZ_EINVAL;
    }
    KZ_OSAL_MEM_kfree(gone);
    if (od)
        IVES_INFO("od chn: %d is deleted", chn);
    else
        IVES_INFO("md chn: %d is deleted", chn);
    return 0;
}

/* Ignores the file and picks the list from the command. The last argument of the helpers, 1 for OD
   and 0 for MD, only selects the log wording. A null device pointer gives -KZ_EINVAL without a log
   line. */
long kz_ives_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
    const void __user *uarg = (const void __user *)arg;
    (void)file;
    switch (cmd) {
    case KZ_IVES_OD_CREATE_CHN:
        return g_od_dev ? chn_create(&g_od_dev->od, uarg, 1) : -KZ_EINVAL;
    case KZ_IVES_OD_SET_CHN_ATTR:
        return g_od_dev ? chn_set(&g_od_dev->od, uarg, 1) : -KZ_EINVAL;
    case KZ_IVES_OD_DESTROY_CHN:
        return g_od_dev ? chn_destroy(&g_od_dev->od, uarg, 1) : -KZ_EINVAL;
    case KZ_IVES_MD_CREATE_CHN:
        return g_md_dev ? chn_create(&g_md_dev->md, uarg, 0) : -KZ_EINVAL;
    case KZ_IVES_MD_SET_CHN_ATTR:
        return g_md_dev ? chn_set(&g_md_dev->md, uarg, 0) : -KZ_EINVAL;
    case KZ_IVES_MD_DESTROY_CHN:
        return g_md_dev ? chn_destroy(&g_md_dev->md, uarg, 0) : -KZ_EINVAL;
    default:
        IVES_ERR("unknown cmd: %d", (int)cmd);
        return -KZ_EINVAL;
    }
}

int kz_ives_channels(int od, s32 *chn, int max)
{
    struct ives_device *d = od ? g_od_dev : g_md_dev;
    struct ives_list *l;
    struct ives_node *n;
    int count = 0;
    if (!d)
        return -1;
    l = od ? &d->od : &d->md;
    KZ_OSAL_SYNC_spin_lock(&l->lock);
    for (n = l->head; n; n = n->next) {
        /* Counting goes on past max, so the result is the full list length and may exceed the
           number of entries written to chn. */
        if (count < max)
            chn[count] = rec_chn(n->rec);
        count++;
    }
    KZ_OSAL_SYNC_spin_unlock(&l->lock);
    return count;
}

/* ---- the proc file ----------------------------------------------------------- */

static void md_show(struct seq_file *s)
{
    struct ives_list *l = &g_md_dev->md;
    struct ives_node *n;
    KZ_OSAL_DBG_seq_printf(s, "-------------------------- MD CHN ATTR --------------------------\n");
    KZ_OSAL_DBG_seq_printf(s, "CHN\tAlgo\t  MB\t\t  Area\t\t\tThrdY\n");
    KZ_OSAL_SYNC_spin_lock(&l->lock);
    for (n = l->head; n; n = n->next) {
        ives_md_chn_attr a;
        /* Copies the raw bytes into the typed structure, which relies on the structure being no
           larger than KZ_IVES_RECORD_SIZE. */
        memcpy(&a, n->rec, sizeof a);
        KZ_OSAL_DBG_seq_printf(s, "%2d\t%2d\t%dx%d\t[x:%4d,y:%4d,w:%4d,h:%4d]\t%3d\n", a.chn, a.algo, a.mb_width,
                               a.mb_height, a.area_x, a.area_y, a.area_w, a.area_h, a.thrd_y);
    }
    KZ_OSAL_SYNC_spin_unlock(&l->lock);
    KZ_OSAL_DBG_seq_printf(s, "\n");
}

static void od_show(struct seq_file *s)
{
    struct ives_list *l = &g_od_dev->od;
    struct ives_node *n;
    KZ_OSAL_DBG_seq_printf(s, "-------------------------- OD CHN ATTR --------------------------\n");
    /* The text is a printf format, so the doubled percent sign prints as one. */
    KZ_OSAL_DBG_seq_printf(s, "CHN               Area               rate    ThrdY(%%)    Lux(Thrd, diff)\n");
    KZ_OSAL_SYNC_spin_lock(&l->lock);
    for (n = l->head; n; n = n->next) {
        ives_od_chn_attr a;
        memcpy(&a, n->rec, sizeof a);
        KZ_OSAL_DBG_seq_printf(s, "%2d  [x:%4d,y:%4d,w:%4d,h:%4d]    %2d     %3d(%2d%%)     %d,%d\n", a.chn, a.area_x,
                               a.area_y, a.area_w, a.area_h, a.rate, a.thrd_y, a.thrd_ratio, a.lux_thrd,
                               a.lux_diff);
    }
    KZ_OSAL_SYNC_spin_unlock(&l->lock);
    KZ_OSAL_DBG_seq_printf(s, "\n");
}

static int ives_proc_show(struct seq_file *s, void *private_data)
{
    (void)private_data;
    KZ_OSAL_DBG_seq_printf(s, "-------------------------- IVES VERSION --------------------------\n"
                              "version: %s\tbuild: %s %s\n\n",
                           IVES_VERSION, KZ_IVES_BUILD_DATE, KZ_IVES_BUILD_TIME);
    /* Together with the two line feeds ending the banner this gives three in a row, which the
       tests search for to find where the channel sections begin. */
    KZ_OSAL_DBG_seq_printf(s, "\n");
    if (g_md_dev)
        md_show(s);
    if (g_od_dev)
        od_show(s);
    return 0;
}

/* ---- the device ------------------------------------------------------------------ */

static int kz_ives_open(struct inode *inode, struct file *file)
{
    (void)inode;
    file->private_data = g_ives;
    return 0;
}

static int kz_ives_release(struct inode *inode, struct file *file)
{
    (void)inode;
    file->private_data = 0;
    return 0;
}

/* Returning 0 reads as end of file, so a reader gets no data. */
static ssize_t kz_ives_read(struct file *file, char __user *buf, size_t n, long long *pos)
{
    (void)file;
    (void)buf;
    (void)n;
    (void)pos;
    return 0;
}

static ssize_t kz_ives_write(struct file *file, const char __user *buf, size_t n, long long *pos)
{
    (void)file;
    (void)buf;
    (void)n;
    (void)pos;
    return 0;
}

static const struct file_operations kz_ives_fops = {
    .owner = THIS_MODULE,
    .open = kz_ives_open,
    .release = kz_ives_release,
    .read = kz_ives_read,
    .write = kz_ives_write,
    .unlocked_ioctl = kz_ives_ioctl,
};

int kz_ives_dev_init(struct platform_device *pdev)
{
    struct ives_device *d;
    kz_osal_proc_entry_t *proc;
    d = (struct ives_device *)KZ_OSAL_MEM_kzalloc(sizeof *d, GFP_KERNEL);
    if (!d) {
        IVES_ERR("kmalloc ives device structure fail");
        return -KZ_EFAULT;
    }
    /* From here each failure undoes the steps already taken and returns -KZ_EFAULT. */
    d->pdev = pdev;
    d->dev = KZ_OSAL_DEV_createdev(KZ_IVES_NAME);
    if (!d->dev) {
        IVES_ERR("create ives device fail");
        KZ_OSAL_MEM_kfree(d);
        return -KZ_EFAULT;
    }
    strncpy(d->dev->name, KZ_IVES_NAME, sizeof d->dev->name);
    d->dev->fops = &kz_ives_fops;
    d->dev->private_data = d;
    /* Set before registration, because open hands out g_ives and may be called as soon as the
       device is registered. */
    g_ives = d;
    if (KZ_OSAL_DEV_device_register(d->dev) != 0) {
        IVES_ERR("register ives device fail, ret = %d", -1);
        KZ_OSAL_DEV_destroydev(d->dev);
        KZ_OSAL_MEM_kfree(d);
        g_ives = 0;
        return -KZ_EFAULT;
    }
    list_init(&d->md);
    /* Each pointer is set only after its list is initialised. Until then an ioctl on the
       registered device finds null and is refused, instead of using a lock that is not ready. */
    g_md_dev = d;
    list_init(&d->od);
    g_od_dev = d;
    proc = KZ_OSAL_DBG_create_proc_entry("kz_proc/ives");
    if (!proc) {
        kz_printk(KERN_ERR "proc_create %s failed!\n", "kz_proc/ives");
        /* Cleared before the lists are emptied, so that later ioctls are refused. */
        g_md_dev = 0;
        g_od_dev = 0;
        list_deinit(&d->od);
        list_deinit(&d->md);
        KZ_OSAL_DEV_device_unregister(d->dev);
        KZ_OSAL_DEV_destroydev(d->dev);
        KZ_OSAL_MEM_kfree(d);
        g_ives = 0;
        return -KZ_EFAULT;
    }
    proc->read = ives_proc_show;
    proc->private_data = d;
    IVES_INFO("ives device init ok");
    return 0;
}

int kz_ives_dev_deinit(struct platform_device *pdev)
{
    struct ives_device *d = g_ives;
    int rc;
    (void)pdev;
    /* Without a device, as after a failed init, there is nothing to undo and the call succeeds. */
    if (!d)
        return 0;
    KZ_OSAL_DEV_device_unregister(d->dev);
    rc = KZ_OSAL_DEV_destroydev(d->dev);
    if (rc != 0) {
        IVES_ERR("destory ives device fail, ret = %d", rc);
        return rc;
    }
    KZ_OSAL_DBG_remove_proc_entry("kz_proc/ives");
    /* From here new ioctls get -KZ_EINVAL and kz_ives_channels gives -1, before the nodes and then
       the device structure are freed. */
    g_md_dev = 0;
    g_od_dev = 0;
    list_deinit(&d->md);
    list_deinit(&d->od);
    KZ_OSAL_MEM_kfree(d);
    g_ives = 0;
    return 0;
}

void kz_ives_load(void)
{
}

/* The initialisers are positional, so their order must follow the members of struct
   kz_kapi_driver. */
const struct kz_kapi_driver kz_ives_driver_logic = {
    KZ_IVES_NAME, KZ_IVES_COMPATIBLE, kz_ives_load, kz_ives_dev_init, kz_ives_dev_deinit,
};
