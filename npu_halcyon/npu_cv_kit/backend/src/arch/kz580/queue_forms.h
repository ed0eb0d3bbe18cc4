// The register command queue forms, alike for the three device types; each
// unit's module instantiates them for its own device under its own name.
#pragma once

#include <cstring>

#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"

namespace Tarnwick {
namespace qforms {

// The unit's own bit: index 2 gives 0x400. An index of 24 or more would shift past bit 31, so it
// gives 0 instead.
inline uint32_t eu_bit(uint8_t eu_index) { return 8u + eu_index < 32u ? 1u << (8u + eu_index) : 0u; }

// What a unit's queue initialisation sets beside the queue.
inline void init_unit(dma_dev_t *) {}
inline void init_unit(warp_dev_t *) {}
// Overload resolution on the device pointer picks this one for potato, the only type here that has
// limits to set.
inline void init_unit(potato_dev_t *dev) { potato_init_limits(dev); }

// Starts the queue over with no entries and with both counters and the segment base at 0. The unit
// index must be set here before the first write_reg, which takes the unit's bit from it.
template <class D> void queue_init(D *dev, uint8_t eu_index, uint32_t size)
{
    init_unit(dev);
    dev->eu_index = eu_index;
    // Four times the size asked for, so 256 gives 1024. It is only recorded: write_reg grows the
    // vector without comparing against it.
    dev->cmd_queue.q_size = size * 4u;
    dev->q_total = 0;
    dev->cmd_queue.q_base = 0;
    dev->cmd_queue.q_tail = 0;
    dev->cmd_queue.jump_index = 0;
    dev->cmd_queue.entries.clear();
}

// The single place where entries are appended. q_tail counts within the current segment and
// q_total over the whole queue, so q_base + q_tail, q_total and entries.size() stay equal until
// list_jump closes the queue. Code that adds entries by another way would break the positions that
// skips and jumps store.
template <class D> void write_reg(D *dev, uint32_t cmd_l, uint32_t value)
{
    dev->cmd_queue.entries.push_back(cmd_entry_t{cmd_l | eu_bit(dev->eu_index), value});
    dev->cmd_queue.q_tail++;
    dev->q_total++;
}

template <class D> void write_nop(D *dev) { write_reg(dev, CMD_NOP, 0); }

template <class D> void write_intr(D *dev)
{
    write_nop(dev);
    write_reg(dev, CMD_SYNC, 0);
}

// Writes eight entries, a nop and a sync for each of tasks 0 to 3. The task number sits in the top
// two bits, so task 2 gives 0x80000000.
template <class D> void write_job_reset(D *dev)
{
    for (uint32_t task = 0; task < 4; ++task) {
        write_nop(dev);
        write_reg(dev, task << 30 | CMD_SYNC, 0x40000000u);
    }
}

template <class D> void write_job_update(D *dev, uint32_t task, uint32_t job)
{
    // On a change of task, a sync with job 0xffff goes out first for the task before the new one,
    // modulo four: task 0 names task 3. It is worked out from the new task and not from
    // cur_task_id, so it names the task being left when tasks advance one at a time.
    if (task != dev->cur_task_id) {
        write_nop(dev);
        write_reg(dev, ((task - 1u) & 3u) << 30 | CMD_SYNC, 0x4000ffffu);
        dev->cur_task_id = static_cast<uint8_t>(task);
    }
    write_nop(dev);
    // With task 1 and job 5 this writes 0x40000000 | CMD_SYNC and the value 0x40000005. Jobs keep
    // only their low 16 bits.
    write_reg(dev, (task & 3u) << 30 | CMD_SYNC, (job & 0xffffu) | 0x40000000u);
}

template <class D> void write_job_wait(D *dev, uint32_t task, uint32_t job, uint32_t eu, uint32_t f29, uint32_t f30)
{
    write_nop(dev);
    // Task takes bits 30 and 31 of the command, eu bits 26 to 29. In the value, bit 31 sets a wait
    // apart from the updates above, and a non-zero f30 adds bit 30: job 5 with f29 and f30 at 0
    // gives 0x80000005.
    write_reg(dev, (task & 3u) << 30 | (eu & 0xfu) << 26 | CMD_SYNC,
              (job & 0xffffu) | (f29 & 1u) << 29 | (f30 != 0 ? 0xc0000000u : 0x80000000u));
}

template <class D> void write_idle(D *dev)
{
    // Pads so that the last write fills the fourth slot of a group. With q_tail at 5, nops go to 5
    // and 6, the write to 7, and q_tail ends at 8, the multiple of four that list_jump asks for
    // when it closes the queue.
    while (dev->cmd_queue.q_tail % 4 != 3)
        write_nop(dev);
    write_reg(dev, 0x1ffu << 20 | CMD_REG_WRITE, 0x00af00afu);
}

template <class D> void write_fence(D *dev) { write_reg(dev, 0x7000a3u, 0); }

template <class D> void write_delay(D *dev, uint32_t value) { write_reg(dev, CMD_DELAY, value); }

// Packs a skip over count entries. The field holds count - 1 in 16 bits, split between the two
// words: 200 gives 199, so 0x47 goes to the top of cmd_l and 1 to the bottom of value. A count of
// 0 wraps and reads as 65536. The address is stored in units of 32 bytes in 18 bits, so its low
// five bits and those from bit 23 up are dropped.
inline cmd_entry_t skip_entry(uint64_t addr, uint32_t offset, uint32_t count)
{
    const uint32_t n = count - 1u;
    return cmd_entry_t{CON_SKIP | (n & 0x7fu) << 25,
                       ((n >> 7) & 0x1ffu) | (static_cast<uint8_t>(offset) & 0x1fu) << 9 |
                           static_cast<uint32_t>((addr / 32u) & 0x3ffffu) << 14};
}

template <class D> void write_skip(D *dev, uint64_t addr, uint32_t offset, uint32_t count)
{
    const cmd_entry_t e = skip_entry(addr, offset, count);
    write_reg(dev, e.cmd_l, e.value);
}

// Fills in the length of the open skip once the entries it covers are written. The fields are ORed
// in, which works because the placeholder was written with count 1 and so holds zeros there; a
// second call on the same entry would mix two lengths.
template <class D> void update_skip(D *dev, const char *module)
{
    cmd_queue_t &q = dev->cmd_queue;
    skip_state_t *skip_cfg = &dev->skip_cfg;
    cmd_queue_t *cmd_queue = &q;
    // At least one entry must follow the skip, or the length below would wrap under zero.
    if (!((cmd_queue->q_tail - skip_cfg->skip_index) >= 2))
        throw_assertion(module, __LINE__, "update_skip", "(cmd_queue->q_tail - skip_cfg->skip_index) >= 2");
    // skip_index counts from the start of the segment, so q_base turns it into a vector position.
    const size_t at = static_cast<size_t>(q.q_base) + skip_cfg->skip_index;
    if (!(at < q.entries.size() && CMD_TYPE_GET(q.entries[at].cmd_l) == CON_SKIP))
        throw_assertion(module, __LINE__, "update_skip", "CMD_TYPE_GET(cmd_l) == CON_SKIP");
    // Entries covered, less one: a skip at 10 with q_tail at 15 covers 11 to 14, so n is 3.
    const uint32_t n = q.q_tail - skip_cfg->skip_index - 2u;
    q.entries[at].cmd_l |= (n & 0x7fu) << 25;
    q.entries[at].value |= (n >> 7) & 0x1ffu;
}

template <class D> void open_skip(D *dev, const skip_cfg_t *cfg)
{
    dev->skip_cfg.skip_addr = cfg->skip_addr;
    dev->skip_cfg.skip_offset = cfg->skip_offset;
    dev->skip_cfg.bridle_id = cfg->bridle_id;
    dev->skip_cfg.active = 1;
    // Must be taken before write_skip, which moves q_tail past the placeholder.
    dev->skip_cfg.skip_index = dev->cmd_queue.q_tail;
    write_skip(dev, cfg->skip_addr, cfg->skip_offset, 1);
}

// Opens, extends or closes a skip as jobs arrive. Jobs in a row with the same bridle_id share one
// skip; another id closes the old one and opens the next. With skip_en at 0 an open skip is closed
// and its state cleared, and without one nothing happens.
template <class D> void set_skip(D *dev, const skip_cfg_t *cfg, const char *module)
{
    if (cfg->skip_en == 0) {
        if (dev->skip_cfg.active == 1) {
            update_skip(dev, module);
            dev->skip_cfg = skip_state_t{};
        }
        return;
    }
    if (dev->skip_cfg.active) {
        if (cfg->bridle_id == dev->skip_cfg.bridle_id)
            return;
        update_skip(dev, module);
    }
    open_skip(dev, cfg);
}

// With open false, ends a full segment by a jump and starts the next; with open true, closes the
// queue by writing the last segment's length into the latest jump. Earlier jumps keep their
// 0x2000.
template <class D> void list_jump(D *dev, bool open, const char *module)
{
    cmd_queue_t *cmd_queue = &dev->cmd_queue;
    // jump_pending has eight bits, so an index of 8 or more gets no bit and its closing call
    // returns at once.
    const uint32_t bit = dev->eu_index < 8 ? 1u << dev->eu_index : 0u;
    if (!open) {
        // Exactly two slots must be left, as the jump takes two entries.
        if (!(cmd_queue->q_tail == QUEUE_JUMP_MAX_SIZE - 2))
            throw_assertion(module, __LINE__, "list_jump", "cmd_queue->q_tail == QUEUE_JUMP_MAX_SIZE - 2");
        const bool skipping = dev->skip_cfg.active != 0;
        if (skipping) {
            // A skip with nothing after it has no length to fill in, and update_skip would throw.
            // Its entry is overwritten with just the unit's bit and value 0.
            if (cmd_queue->q_tail - dev->skip_cfg.skip_index == 1)
                cmd_queue->entries[cmd_queue->q_base + dev->skip_cfg.skip_index] =
                    cmd_entry_t{eu_bit(dev->eu_index), 0};
            else
                update_skip(dev, module);
        }
        write_reg(dev, 0x800000a5u, 0x08000003u);
        // q_total is the position that the next entry will take, so this must stay between the two
        // writes.
        cmd_queue->jump_index = dev->q_total;
        write_reg(dev, 0x801000a5u, 0x2000u);
        cmd_queue->q_tail = 0;
        dev->jump_pending = static_cast<uint8_t>(dev->jump_pending | bit);
        cmd_queue->q_base += QUEUE_JUMP_MAX_SIZE;
        if (skipping) {
            // The open skip goes on in the new segment as a fresh placeholder in its first slot;
            // q_tail has to be 0 by now.
            dev->skip_cfg.skip_index = 0;
            write_skip(dev, dev->skip_cfg.skip_addr, dev->skip_cfg.skip_offset, 1);
        }
        return;
    }
    if (!(dev->jump_pending & bit))
        return;
    if (!(cmd_queue->q_tail % 4 == 0))
        throw_assertion(module, __LINE__, "list_jump", "cmd_queue->q_tail % 4 == 0");
    dev->jump_pending = static_cast<uint8_t>(dev->jump_pending & ~bit);
    // Replaces the whole entry without write_reg, so the unit's bit is added again. The length is
    // in groups of four: q_tail 40 gives 10.
    cmd_queue->entries[cmd_queue->jump_index] =
        cmd_entry_t{0x801000a5u + eu_bit(dev->eu_index), (cmd_queue->q_tail >> 2) & 0x3fffu};
    // From here q_tail no longer marks where to append, so this has to be the last step on the
    // queue.
    cmd_queue->q_tail = QUEUE_JUMP_MAX_SIZE;
}

} // namespace qforms
} // namespace Tarnwick

// The named forms of one unit (dma_write_nop, warp_write_nop, ...).
#define KZ_NPU_DEFINE_QUEUE_FORMS(P, DEV, MODULE)                                                                      \
    void P##_queue_init(DEV *dev, uint8_t eu_index, uint32_t size) { qforms::queue_init(dev, eu_index, size); }        \
    void P##_write_reg(DEV *dev, uint32_t cmd_l, uint32_t value) { qforms::write_reg(dev, cmd_l, value); }             \
    void P##_write_nop(DEV *dev) { qforms::write_nop(dev); }                                                           \
    void P##_write_intr(DEV *dev) { qforms::write_intr(dev); }                                                         \
    void P##_write_job_reset(DEV *dev) { qforms::write_job_reset(dev); }                                               \
    void P##_write_job_update(DEV *dev, uint32_t task, uint32_t job) { qforms::write_job_update(dev, task, job); }     \
    void P##_write_job_wait(DEV *dev, uint32_t task, uint32_t job, uint32_t eu, uint32_t f29, uint32_t f30)            \
    {                                                                                                                  \
        qforms::write_job_wait(dev, task, job, eu, f29, f30);                                                          \
    }                                                                                                                  \
    void P##_write_idle(DEV *dev) { qforms::write_idle(dev); }                                                         \
    void P##_write_fence(DEV *dev) { qforms::write_fence(dev); }                                                       \
    void P##_write_delay(DEV *dev, uint32_t value) { qforms::write_delay(dev, value); }                                \
    void P##_write_skip(DEV *dev, uint64_t addr, uint32_t offset, uint32_t count)                                      \
    {                                                                                                                  \
        qforms::write_skip(dev, addr, offset, count);                                                                  \
    }                                                                                                                  \
    void P##_set_skip(DEV *dev, const skip_cfg_t *cfg) { qforms::set_skip(dev, cfg, MODULE); }                         \
    void P##_update_skip(DEV *dev) { qforms::update_skip(dev, MODULE); }                                               \
    void P##_list_jump(DEV *dev, bool open) { qforms::list_jump(dev, open, MODULE); }
