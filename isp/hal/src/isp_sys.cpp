// The ISP_SYS_* wrappers of the ISP device's commands.
#include <errno.h>
#include <string.h>

#include "kz_isp_hal.h"
#include "kz_sys.h"

namespace {

// One command on the hardware layer's ISP descriptor.
int sysIoctl(uint32_t nr, void *arg) {
    int fd = kz_hal_io_ctx()->isp_fd;
    // Descriptor 0 counts as not open, just like a negative one.
    if (fd < 1) {
        KZ_ISP_LOG_ERR("Error: [%x] beyond the min[%x]\n", fd, 1);
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    }
    return kz_dev_ioctl(fd, ISP_IOC(nr), arg);
}

// 0, or -1 after printing `fmt` with the pipe or id when the driver fails.
int32_t checked(uint32_t nr, void *arg, const char *fmt, uint32_t id) {
    int r = sysIoctl(nr, arg);
    // sysIoctl has already printed this case, so the code is passed on without a second message,
    // and callers can tell a closed device from a refused command.
    if (r == static_cast<int32_t>(KZ_ISP_ERR_RANGE))
        return r;
    // Positive driver results are folded into 0. Wrappers whose callers need the number use
    // statGet or waitDone instead.
    if (r < 0) {
        kz_isp_print(3, fmt, __func__, __LINE__, static_cast<int>(id));
        return -1;
    }
    return 0;
}

// The prefix consumes the function name and line that checked passes, so the text itself must hold
// exactly one integer conversion, for the id.
#define ERR_FMT(text) "[E][%32s][%4d]: " text

// Returns from the function that uses it, so it fits only functions whose result is an int32_t
// code. The do-while makes it a single statement that takes a semicolon.
#define CHECK_NULL(p)                                                                                        \
    do {                                                                                                     \
        if (!(p)) {                                                                                          \
            KZ_ISP_LOG_ERR("Error: handle is invalid\n");                                                    \
            return static_cast<int32_t>(KZ_ISP_ERR_NULL);                                                    \
        }                                                                                                    \
    } while (0)

// Copies the bytes, so the offset into the node need not be aligned for a 32-bit read.
uint32_t nodeBlk(const void *node) {
    uint32_t blk;
    memcpy(&blk, static_cast<const uint8_t *>(node) + ISP_NODE_BLK_OFF, 4);
    return blk;
}

uint8_t nodeKind(const void *node) { return static_cast<const uint8_t *>(node)[ISP_NODE_KIND_OFF]; }

// The frame node of a block: its metadata area, or null for a block id
// without one.
void *nodeOf(uint32_t blk) { return KZ_POOL_GetMetaVirAddr(static_cast<KZ_BLK>(blk)); }

int32_t pipeline(uint32_t nr, const uint32_t w[10], uint32_t id) {
    isp_frame_ppl_arg rec;
    memset(&rec, 0, sizeof(rec));
    // Takes all ten words from the caller's array, so a shorter array would be read past its end.
    memcpy(rec.w, w, sizeof(rec.w));
    int r = sysIoctl(nr, &rec);
    // Any non-zero result counts as failure here, positive ones included, unlike in checked.
    if (r != 0) {
        if (nr == ISP_IRQ_CMD_FRAME_PPL_CREATE)
            KZ_ISP_LOG_ERR("ISP ioctl(ISP_IRQ_CMD_FRAME_PPL_CREATE) return error %d\n", r);
        else
            KZ_ISP_LOG_ERR("ISP ioctl(ISP_IRQ_CMD_FRAME_PPL_DESTORY) return error %d\n", r);
        return -1;
    }
    return 0;
}

// Create and destroy send the same ten words for an id; only the command differs.
int32_t sifPipeline(uint32_t nr, uint32_t id) {
    const uint32_t w[10] = {1, id, 0, 1, id, 2, 2, id, 2, 1};
    return pipeline(nr, w, id);
}

// Sends one record for each queue the pipe's attributes call for. The attributes are read again on
// destroy, so nFrameNum and nRslMode must still be what they were on create, or a different set of
// queues is addressed.
int32_t ife2npu(uint32_t nr, uint32_t pipe) {
    isp_pipe_pdb_t *attr = nullptr;
    if (kz_cam_pdb_get_pipe_attr_inner(pipe, &attr) != 0 || !attr) {
        KZ_ISP_LOG_ERR("Get dev attr failed.\n");
        return 4109;
    }
    // Queues [first, last) of the pipe's four, one record each.
    auto queues = [&](uint32_t first, uint32_t last) {
        for (uint32_t k = first; k < last; ++k) {
            // Each pipe owns four consecutive queue numbers, so pipe 1 has 4 to 7.
            uint32_t q = pipe * 4 + k;
            const uint32_t w[10] = {1, q, 0, 2, q, 1, 3, q, 0, 4};
            // Stops at the first refused record; those already accepted stay in force.
            if (pipeline(nr, w, pipe) != 0)
                return -1;
        }
        return 0;
    };
    uint32_t n = attr->nFrameNum;
    if (queues(0, n) != 0)
        return -1;
    // A non-zero nRslMode adds as many queues again, starting at the pipe's third. For pipe 1 with
    // nFrameNum 1 the first call covers queue 4 and this one queue 6; with nFrameNum 2 they cover
    // 4, 5 and 6, 7.
    return attr->nRslMode != 0 ? queues(2, n + 2) : 0;
}

int32_t npu2itp(uint32_t nr, uint32_t pipe) {
    const uint32_t w[10] = {0, pipe, 0, 3, pipe, 0, 5, pipe, 0, 6};
    return pipeline(nr, w, pipe);
}

int32_t itp(uint32_t nr, uint32_t pipe) {
    // The sixth word of the second and third records is 3 on destroy and 0 on create, while the
    // first record carries 3 both times. This is the only difference between the two directions.
    uint32_t later = nr == ISP_IRQ_CMD_FRAME_PPL_DESTORY ? 3 : 0;
    const uint32_t recs[3][10] = {
        {0, pipe, 0, 4, pipe, 3, 8, 0, 0, 0},
        {0, pipe, 1, 5, pipe, later, 10, 0, 0, 0},
        {0, pipe, 2, 6, pipe, later, 12, 0, 0, 0},
    };
    for (const auto &w : recs)
        if (pipeline(nr, w, pipe) != 0)
            return -1;
    return 0;
}

// Sends the block id and kind found in the node, not the node's address, so both must be filled in
// before the call.
int32_t sendFrame(uint32_t nr, uint32_t pipe, uint32_t src, const void *node) {
    CHECK_NULL(node);
    isp_buf_arg a = {pipe, nodeKind(node), 0, 0, src, nodeBlk(node)};
    return checked(nr, &a, ERR_FMT(" pipe [%d] send frame buf fail \n"), pipe);
}

// Returns the driver's non-negative result unchanged, so callers must test for a negative value
// and not for non-zero.
int32_t statGet(isp_stat_get_arg *rec) {
    int r = sysIoctl(ISP_IRQ_CMD_STAT_GET, rec);
    if (r < 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] get stats buf fail \n", static_cast<int>(rec->pipe));
        return -1;
    }
    return r;
}

int32_t waitDone(uint32_t nr, uint32_t pipe, uint32_t timeout) {
    // The record starts with the time-out and then the pipe, the reverse of the argument order.
    isp_wait_done_arg a = {timeout, pipe};
    int r = sysIoctl(nr, &a);
    if (r < 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] wait frame done failed \n", static_cast<int>(pipe));
        return -1;
    }
    return r;
}

} // namespace

extern "C" {

int32_t ISP_SYS_SIF_DISPATCHER_CREATE(uint32_t id) { return sifPipeline(ISP_IRQ_CMD_FRAME_PPL_CREATE, id); }
int32_t ISP_SYS_SIF_DISPATCHER_DESTORY(uint32_t id) { return sifPipeline(ISP_IRQ_CMD_FRAME_PPL_DESTORY, id); }
// The pipe's attributes must be available first, as ife2npu takes the number of queues from them.
int32_t ISP_SYS_IFE2NPU_DISPATCHER_CREATE(uint32_t pipe) { return ife2npu(ISP_IRQ_CMD_FRAME_PPL_CREATE, pipe); }
int32_t ISP_SYS_IFE2NPU_DISPATCHER_DESTORY(uint32_t pipe) { return ife2npu(ISP_IRQ_CMD_FRAME_PPL_DESTORY, pipe); }
int32_t ISP_SYS_NPU2ITP_DISPATCHER_CREATE(uint32_t pipe) { return npu2itp(ISP_IRQ_CMD_FRAME_PPL_CREATE, pipe); }
int32_t ISP_SYS_NPU2ITP_DISPATCHER_DESTORY(uint32_t pipe) { return npu2itp(ISP_IRQ_CMD_FRAME_PPL_DESTORY, pipe); }
int32_t ISP_SYS_ITP_DISPATCHER_CREATE(uint32_t pipe) { return itp(ISP_IRQ_CMD_FRAME_PPL_CREATE, pipe); }
int32_t ISP_SYS_ITP_DISPATCHER_DESTORY(uint32_t pipe) { return itp(ISP_IRQ_CMD_FRAME_PPL_DESTORY, pipe); }

// The driver writes the block id into the record, and the node returned is that block's metadata
// area. Null means either that the driver gave no block or that the block has no such area.
void *ISP_SYS_BUF_GET(uint32_t pipe, uint32_t src) {
    isp_buf_arg a = {pipe, 0, 0, 0, src, 0};
    if (sysIoctl(ISP_CMD_BUF_GET, &a) != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] get buf fail \n", static_cast<int>(pipe));
        return nullptr;
    }
    void *node = nodeOf(a.blk);
    if (!node)
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
    return node;
}

int32_t ISP_SYS_BUF_RELEASE(uint32_t pipe, uint32_t src, const void *node) {
    CHECK_NULL(node);
    // The block id read from the node is what tells the driver which buffer comes back.
    isp_buf_arg a = {pipe, 0, 0, 0, src, nodeBlk(node)};
    return checked(ISP_CMD_BUF_RELEASE, &a, ERR_FMT(" pipe [%d] release buf fail \n"), pipe);
}

int32_t ISP_SYS_FRAME_GET(uint32_t queue, uint32_t src, void **node, uint32_t timeout_ms, uint32_t flag) {
    CHECK_NULL(node);
    // The record orders its words differently from the arguments.
    isp_buf_arg a = {queue, 0, flag, timeout_ms, src, 0};
    int r = sysIoctl(ISP_CMD_FRAME_GET, &a);
    if (r != 0) {
        KZ_ISP_LOG_ERR(" pipe [%d] get frame fail \n", static_cast<int>(queue));
        // The driver's own code is returned here instead of -1, so the caller can tell its reasons
        // apart. *node is left untouched on each failure path.
        return r;
    }
    void *n = nodeOf(a.blk);
    if (!n) {
        KZ_ISP_LOG_ERR("[CHECK_PTR_VALID]:error: pointer is null!\n");
        return static_cast<int32_t>(KZ_ISP_ERR_NULL);
    }
    KZ_ISP_LOG_INFO("frame get buffer_node for source : %d, u32BlkId:0x%x\n", static_cast<int>(src), a.blk);
    *node = n;
    return 0;
}

int32_t ISP_SYS_FRAME_RELEASE(uint32_t queue, uint32_t src, const void *node) {
    CHECK_NULL(node);
    // Takes the block id out of the node now, so the later log line can print a.blk without
    // touching the node again.
    isp_buf_arg a = {queue, 0, 0, 0, src, nodeBlk(node)};
    // The node is the block's: read before the release, which may hand the
    // block (and, for a pool marked for destruction, its mapping) back.
    uint32_t phys;
    memcpy(&phys, static_cast<const uint8_t *>(node) + ISP_NODE_PHYS_OFF, 4);
    int32_t r = checked(ISP_CMD_FRAME_RELEASE, &a, ERR_FMT(" pipe [%d] release frame fail \n"), queue);
    if (r == 0) {
        KZ_ISP_LOG_DBG("release buffer_node phy_addr: 0x%x for source : %d, u32BlkId: 0x%x\n", phys,
                       static_cast<int>(src), a.blk);
    }
    return r;
}

// Differs from ISP_SYS_SEND_FRAME only in the command number; both take the same record from
// sendFrame.
int32_t ISP_SYS_FRAME_SEND(uint32_t pipe, uint32_t src, const void *node) {
    return sendFrame(ISP_CMD_FRAME_SEND, pipe, src, node);
}
int32_t ISP_SYS_SEND_FRAME(uint32_t pipe, uint32_t src, const void *node) {
    return sendFrame(ISP_CMD_SEND_FRAME, pipe, src, node);
}

int32_t ISP_SYS_SEND_FRAME_TX(uint32_t pipe, const void *node, uint32_t value) {
    CHECK_NULL(node);
    isp_send_tx_arg a = {pipe, value, nodeBlk(node)};
    return checked(ISP_CMD_SEND_FRAME_TX, &a, ERR_FMT(" pipe [%d] send frame tx fail \n"), pipe);
}

int32_t ISP_SYS_NPU_FRAME_DISPATCH(uint32_t pipe, const void *node) {
    CHECK_NULL(node);
    // Only the pipe and the block id are filled in. Kind and source stay 0, unlike in sendFrame,
    // which takes both from its caller or the node.
    isp_buf_arg a = {pipe, 0, 0, 0, 0, nodeBlk(node)};
    return checked(ISP_CMD_NPU_FRAME_DISPATCH, &a, ERR_FMT(" pipe [%d] send frame buf fail \n"), pipe);
}

int32_t ISP_SYS_ADD_ITP_TASK(const isp_itp_task_arg *task) {
    CHECK_NULL(task);
    // The driver gets a private copy, so the caller's const record cannot be changed through the
    // ioctl pointer.
    isp_itp_task_arg a = *task;
    KZ_ISP_LOG_INFO("ISP TASK[%d]: add task itp_data_src:%d\n", static_cast<int>(a.pipe), static_cast<int>(a.data_src));
    return checked(ISP_CMD_ADD_ITP_TASK, &a, ERR_FMT(" pipe [%d] insert itp work queue fail \n"), a.pipe);
}

int32_t ISP_SYS_3A_STATS_CREATE(uint32_t pipe, const isp_stat_create_arg *rec) {
    CHECK_NULL(rec);
    isp_stat_create_arg a = *rec;
    // The kind is forced to 2, whatever the caller's record holds. ISP_SYS_RLTM_HIST_BUF_CREAT
    // uses the same command with kind 3.
    a.kind = 2;
    if (sysIoctl(ISP_IRQ_CMD_STAT_CREATE, &a) != 0) {
        KZ_ISP_LOG_ERR("ISP ioctl(ISP_IRQ_CMD_STAT_CREATE) return error %d\n", -1);
        return -1;
    }
    return 0;
}

int32_t ISP_SYS_RLTM_HIST_BUF_CREAT(const isp_stat_create_arg *rec) {
    CHECK_NULL(rec);
    isp_stat_create_arg a = *rec;
    // Kind 3 marks this record as the histogram's and must match the one used in the get and
    // destroy wrappers.
    a.kind = 3;
    return checked(ISP_IRQ_CMD_STAT_CREATE, &a, ERR_FMT(" pipe [%d] rltm create hist stat fail \n"), a.pipe);
}

int32_t ISP_SYS_3A_STATS_DESTORY(uint32_t pipe, uint32_t kind, uint32_t addr_lo, uint32_t addr_hi) {
    // Joins the two address halves: high 0x1 and low 0x80000000 give 0x180000000. The cast must
    // come before the shift, since shifting a 32-bit value by 32 is undefined. The last two
    // fields, block size and count in the histogram variant, stay 0.
    isp_stat_destroy_arg a = {pipe, kind, (static_cast<uint64_t>(addr_hi) << 32) | addr_lo, 0, 0};
    return checked(ISP_IRQ_CMD_STAT_DESTROY, &a, ERR_FMT(" pipe [%d] 3a stats destroy fail \n"), pipe);
}

int32_t ISP_SYS_RLTM_HIST_BUF_DESTROY(const isp_stat_create_arg *rec) {
    CHECK_NULL(rec);
    // Names the buffer by the same address, block size and count that the create call was given,
    // so the caller has to keep that record until now.
    isp_stat_destroy_arg a = {rec->pipe, 3, rec->addr, rec->blk_size, rec->blk_cnt};
    return checked(ISP_IRQ_CMD_STAT_DESTROY, &a, ERR_FMT(" pipe [%d] rltm destroy hist stat fail \n"), rec->pipe);
}

// The record is both request and answer: the caller fills in what it wants, and the driver gets
// this very record, not a copy.
int32_t ISP_SYS_3A_STATS_GET(uint32_t unused, isp_stat_get_arg *rec) {
    CHECK_NULL(rec);
    return statGet(rec);
}

int32_t ISP_SYS_3A_STATS_RELEASE(uint32_t unused, const isp_stat_get_arg *rec) {
    CHECK_NULL(rec);
    // Sends back the record as the get call left it, so the caller should keep it unchanged
    // between the two.
    isp_stat_get_arg a = *rec;
    return checked(ISP_IRQ_CMD_STAT_RELEASE, &a, ERR_FMT(" pipe [%d] release stats buf fail \n"), a.pipe);
}

int32_t ISP_SYS_RLTM_HIST_BUF_GET(uint32_t pipe, isp_stat_get_arg *rec) {
    CHECK_NULL(rec);
    // Clears whatever the caller had in the record, so only the pipe, the 200 ms time-out and the
    // kind set below reach the driver.
    memset(rec, 0, sizeof(*rec));
    rec->pipe = pipe;
    rec->timeout_ms = 200;
    rec->kind = 3;
    int32_t r = statGet(rec);
    if (r < 0)
        KZ_ISP_LOG_ERR(" pipe [%d] get rltm hist buffer failed \n", static_cast<int>(pipe));
    // A non-negative driver result passes through unchanged, as in ISP_SYS_3A_STATS_GET.
    return r;
}

int32_t ISP_SYS_RLTM_HIST_BUF_RELEASE(uint32_t pipe, const isp_stat_get_arg *rec) {
    CHECK_NULL(rec);
    // Neither kind nor pipe is filled in here, so the record must be the one that
    // ISP_SYS_RLTM_HIST_BUF_GET completed; the pipe argument serves only the error message.
    isp_stat_get_arg a = *rec;
    return checked(ISP_IRQ_CMD_STAT_RELEASE, &a, ERR_FMT(" pipe [%d] release rltm hist buffer failed \n"), pipe);
}

int32_t ISP_SYS_3A_STATS_CONFIG(uint32_t pipe, const uint32_t cfg[3]) {
    CHECK_NULL(cfg);
    // Only the low 8 bits of the pipe are sent, so 0x102 would address pipe 2. The settings come
    // from cfg[1] and cfg[2]; cfg[0] is not read.
    isp_3a_cfg_arg a = {pipe & 0xFFu, {cfg[1], cfg[2]}};
    return checked(ISP_CMD_3A_STATS_CONFIG, &a, ERR_FMT(" pipe [%d] 3a stats config fail \n"), pipe);
}

// Returns -1 on failure and otherwise the driver's non-negative result, which need not be 0.
int32_t ISP_SYS_WAIT_IFE_DONE(uint32_t pipe, uint32_t timeout_ms) {
    return waitDone(ISP_CMD_WAIT_IFE_DONE, pipe, timeout_ms);
}
int32_t ISP_SYS_WAIT_ITP_DONE(uint32_t pipe, uint32_t timeout_ms) {
    return waitDone(ISP_CMD_WAIT_ITP_DONE, pipe, timeout_ms);
}

int32_t ISP_SYS_DEV_STATUE_QUEUE(uint32_t dev, isp_dev_state_arg *rec) {
    CHECK_NULL(rec);
    // The caller's own record goes to the driver, so its dev and zero fields are overwritten and
    // anything the driver writes back is visible to the caller. The device number is cut to 8
    // bits.
    rec->dev = static_cast<uint8_t>(dev);
    rec->zero = 0;
    return checked(ISP_CMD_DEV_STATUE_QUEUE, rec, ERR_FMT(" dev statue queue [%d] failed\n"), dev);
}

int32_t ISP_IO_SIF_IMG_WDMA_CAP(uint32_t dev, isp_wdma_cap_arg *rec) {
    CHECK_NULL(rec);
    // Only the device number is set here; the other fields go out as the caller filled them. The
    // record is not copied, so the driver's answer lands in it.
    rec->dev = static_cast<uint8_t>(dev);
    return checked(ISP_CMD_SIF_IMG_WDMA_CAP, rec, ERR_FMT(" wdma pipe [%d] failed\n"), dev);
}

int32_t ISP_IO_SIF_NON_IMG_WDMA_CAP(uint32_t dev, isp_wdma_cap_arg *rec) {
    CHECK_NULL(rec);
    rec->dev = static_cast<uint8_t>(dev);
    return checked(ISP_CMD_SIF_NON_IMG_WDMA_CAP, rec, ERR_FMT(" wdma pipe [%d] failed\n"), dev);
}

// Generates a setter that sends a private copy of the record. The text is joined to the format at
// compile time, so it has to be a string literal and must not contain a conversion of its own.
#define ATTR_SETTER(name, type, nr, text)                                                                    \
    int32_t name(uint32_t pipe, const type *rec) {                                                           \
        CHECK_NULL(rec);                                                                                     \
        type a = *rec;                                                                                       \
        return checked(nr, &a, ERR_FMT(" pipe [%d] " text " failed\n"), pipe);                               \
    }

// The pipe argument of these four setters only labels the error message, so the record itself must
// already name its target.
ATTR_SETTER(ISP_SYS_PIPE_ATTR_SET, isp_pipe_pdb_t, ISP_CMD_PIPE_ATTR_SET, "set pipe attr")
ATTR_SETTER(ISP_SYS_DEV_ATTR_SET, isp_dev_pdb_t, ISP_CMD_DEV_ATTR_SET, "set dev attr")
ATTR_SETTER(ISP_SYS_VOUT_DEV_ATTR_SET, isp_vout_pdb_t, ISP_CMD_VOUT_DEV_ATTR_SET, "set vout dev attr")
ATTR_SETTER(ISP_SYS_VIN_PROC_BUF_SET, isp_proc_buf_arg, ISP_CMD_VIN_PROC_BUF_SET, "set proc buf")

namespace {

// The sender's channel record whole, zeros behind a shorter one.
int32_t chnAttr(uint32_t nr, uint32_t pipe, const void *rec, uint32_t size, const char *fmt) {
    CHECK_NULL(rec);
    // The upper bound keeps the copy below inside a.bytes, and a record of no bytes is refused as
    // well.
    if (size == 0 || size > ISP_CHN_ATTR_RECORD_SIZE) {
        KZ_ISP_LOG_ERR("pipe [%d] channel record of %u bytes, at most %u\n", static_cast<int>(pipe), size,
                       ISP_CHN_ATTR_RECORD_SIZE);
        return static_cast<int32_t>(KZ_ISP_ERR_RANGE);
    }
    isp_chn_attr_arg a;
    // Clears the whole argument first, so a record shorter than ISP_CHN_ATTR_RECORD_SIZE is
    // followed by zeros and not by leftover stack bytes.
    memset(&a, 0, sizeof a);
    memcpy(a.bytes, rec, size);
    return checked(nr, &a, fmt, pipe);
}

} // namespace

// The size is that of the caller's own record type and may be smaller than the driver's, as
// chnAttr pads the rest.
int32_t ISP_SYS_CHN_ATTR_SET(uint32_t pipe, const void *rec, uint32_t size) {
    return chnAttr(ISP_CMD_CHN_ATTR_SET, pipe, rec, size, ERR_FMT(" pipe [%d] set chn attr failed\n"));
}
int32_t ISP_SYS_CHN_ATTR_UPDATE(uint32_t pipe, const void *rec, uint32_t size) {
    return chnAttr(ISP_CMD_CHN_ATTR_UPDATE, pipe, rec, size, ERR_FMT(" pipe [%d] update chn attr failed\n"));
}

int32_t ISP_SYS_SYNC_CFG_BUF_SET(uint32_t pipe, const isp_sync_cfg_arg *rec) {
    CHECK_NULL(rec);
    isp_sync_cfg_arg a = *rec;
    // Marks the copy as valid and overrides its pipe with the argument, so the caller need not set
    // either field.
    a.valid = 1;
    a.pipe = pipe;
    KZ_ISP_LOG_DBG("ISP_SYNC_CFG_SET pipe[%d] bValid=%d\n", static_cast<int>(pipe), static_cast<int>(a.valid));
    return checked(ISP_CMD_SYNC_CFG_BUF_SET, &a, ERR_FMT(" pipe [%d] sync cfg set failed\n"), pipe);
}

// Sets the level inside the driver only. The library's own printer keeps the level given to
// kz_isp_set_log_level.
int32_t ISP_SYS_LOG_LEVEL_SET(uint32_t level) {
    uint32_t v = level;
    if (sysIoctl(ISP_CMD_LOG_LEVEL_SET, &v) != 0) {
        KZ_ISP_LOG_ERR("Set log level failed.[%s]\n", strerror(errno));
        return -1;
    }
    return 0;
}

// As with the level, this reaches the driver alone; kz_isp_set_log_target holds the library's
// separate target.
int32_t ISP_SYS_LOG_TARGET_SET(uint32_t target) {
    uint32_t v = target;
    if (sysIoctl(ISP_CMD_LOG_TARGET_SET, &v) != 0) {
        KZ_ISP_LOG_ERR("Set log target failed.[%s]\n", strerror(errno));
        return -1;
    }
    return 0;
}

int32_t ISP_SYS_RUN_MODE_SET(uint32_t pipe, uint32_t mode) {
    // The record has 16 bits for the pipe, so the argument is cut to that width, while the error
    // message prints it whole.
    isp_run_mode_arg a = {static_cast<uint16_t>(pipe), 0, mode};
    return checked(ISP_CMD_RUN_MODE_SET, &a, ERR_FMT(" pipe [%d] set pipe runmode failed.\n"), pipe);
}

int32_t ISP_SYS_PIPE_SOURCE_SET(uint32_t pipe, uint32_t sel, uint32_t src) {
    isp_pipe_source_arg a = {static_cast<uint16_t>(pipe), 0, sel, src};
    return checked(ISP_CMD_PIPE_SOURCE_SET, &a, ERR_FMT(" pipe [%d] set ife source failed.\n"), pipe);
}

int32_t ISP_SYS_DAYNIGHT_MODE_SET(uint32_t pipe, uint32_t chn, uint32_t mode) {
    // Pipe and channel share the first word as two 16-bit halves, so larger values of either would
    // be cut.
    isp_daynight_arg a = {static_cast<uint16_t>(pipe), static_cast<uint16_t>(chn), mode};
    return checked(ISP_CMD_DAYNIGHT_MODE_SET, &a, ERR_FMT(" pipe [%d] set day night mode failed.\n"), pipe);
}

int32_t ISP_SYS_SNS_MCLK_SET(uint32_t clk, uint32_t freq) {
    isp_mclk_arg a = {clk, 0, freq};
    return checked(ISP_CMD_SNS_MCLK_SET, &a, ERR_FMT(" nClkIdx [%d] set sensor mclk failed.\n"), clk);
}

int32_t ISP_SYS_DEV_BIND_PIPE_SET(const isp_dev_bind_pdb_t *rec) {
    CHECK_NULL(rec);
    isp_dev_bind_pdb_t a = *rec;
    // The record carries the binding itself and there is no single pipe to name, so the message
    // gets a fixed 0.
    return checked(ISP_CMD_DEV_BIND_PIPE_SET, &a, ERR_FMT("set dev bind pipe failed.%d\n"), 0);
}

int32_t ISP_SYS_DUMP_ATTR_SET(const isp_fifo_depth_arg *rec) {
    CHECK_NULL(rec);
    isp_fifo_depth_arg a = *rec;
    // The queue number comes from the record and is used for the message too.
    return checked(ISP_CMD_FIFO_DEPTH_SET, &a, ERR_FMT(" queue [%d] set dump attr failed.\n"), a.queue);
}

int32_t ISP_SYS_ENTER_SLEEP(uint8_t value) {
    uint8_t v = value;
    // The driver's result is not looked at, so the 0 returned does not tell whether the command
    // was accepted.
    sysIoctl(ISP_CMD_ENTER_SLEEP, &v);
    return 0;
}

int32_t ISP_SYS_EXIT_SLEEP(uint8_t pipe) {
    uint8_t v = pipe;
    sysIoctl(ISP_CMD_EXIT_SLEEP, &v);
    return 0;
}

int32_t ISP_SYS_PRIV_POOL_SET(uint32_t pipe, uint32_t pool) {
    // Keeps only the low 8 bits of the pipe, as ISP_SYS_3A_STATS_CONFIG does; the pool id goes out
    // whole.
    isp_priv_pool_arg a = {pipe & 0xFFu, pool};
    return checked(ISP_CMD_PRIV_POOL_SET, &a, ERR_FMT(" pipe [%d] set priv pool failed.\n"), pipe);
}

int32_t ISP_SYS_I2C_PAD_SEL_SET(uint32_t value) {
    volatile uint32_t *pin = kz_hal_io_ctx()->pinctl_base;
    // Only 1 selects anything. Other values return 0 without touching the register, even when the
    // register block is not mapped.
    if (value != 1)
        return 0;
    if (!pin) {
        KZ_ISP_LOG_ERR("dev fd is invalid.[%d]\n", kz_hal_io_ctx()->mem_fd);
        return -1;
    }
    // PINCTL_I2C_SEL_REG is a byte offset, divided by 4 to index 32-bit words. Reading first keeps
    // the other bits: 0x10 becomes 0x11, and a register with bit 0 already set is written back
    // unchanged.
    uint32_t v = kz_reg_load(&pin[PINCTL_I2C_SEL_REG / 4]) | 1u;
    kz_reg_store(&pin[PINCTL_I2C_SEL_REG / 4], v);
    KZ_ISP_LOG_INFO("i2c pad sel %d\n", static_cast<int>(v));
    return 0;
}

} // extern "C"
