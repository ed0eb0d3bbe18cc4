// The device object: construction, destruction and the per-EU operations,
// each dispatching on the EU index (0/1 convolution, 2 warp, 3/4 DMA).
#include <cstdio>

#include "npu_backend/kz_npu.h"
#include "npu_backend/npu_errors.h"

namespace Tarnwick {

namespace {

const char *const kModule = "hal/kz580/npu_init_interface";

// Prints and returns, so the operations below turn an unknown index into a logged no-op; the
// caller gets no error back.
void wrong_eu(const char *func, uint8_t id) { std::printf("[%s]%s:  EU_ID[%d] is Wrong\r\n", "Error", func, id); }

template <class D> void free_queue(D &dev)
{
    dev.cmd_queue.entries.clear();
    dev.cmd_queue.entries.shrink_to_fit();
}

} // namespace

// Each queue is initialised before its unit's address goes into the table, and both calls must
// name the same index, because on_unit picks the pointer type from the index alone. The table
// points at members of this object, so its entries hold only while the object lives and stays
// where it is.
KZ_NPU::KZ_NPU()
    : eu_used(), intr_count(0), mcode(), cmd_positions(), model_param(), rtv_en(), potato_dev(), warp_dev(), dma_dev(),
      eu_table()
{
    potato_queue_init(&potato_dev[0], 0, QUEUE_INIT_SIZE);
    npu_set_eu_ptr(*this, &potato_dev[0], 0);
    potato_queue_init(&potato_dev[1], 1, QUEUE_INIT_SIZE);
    npu_set_eu_ptr(*this, &potato_dev[1], 1);
    warp_queue_init(&warp_dev, 2, QUEUE_INIT_SIZE);
    npu_set_eu_ptr(*this, &warp_dev, 2);
    dma_queue_init(&dma_dev[0], 3, QUEUE_INIT_SIZE);
    npu_set_eu_ptr(*this, &dma_dev[0], 3);
    dma_queue_init(&dma_dev[1], 4, QUEUE_INIT_SIZE);
    npu_set_eu_ptr(*this, &dma_dev[1], 4);
}

KZ_NPU::~KZ_NPU()
{
    for (auto &d : potato_dev)
        d.cmd_queue.entries.clear();
    warp_dev.cmd_queue.entries.clear();
    for (auto &d : dma_dev)
        d.cmd_queue.entries.clear();
    for (auto &e : eu_table)
        e = nullptr;
    for (auto &u : eu_used)
        u = 0;
    intr_count = 0;
    for (auto &b : rtv_en)
        b = 0;
    model_param = model_mcode_param_t();
    for (auto &m : cmd_positions)
        m.clear();
    for (auto &d : potato_dev)
        free_queue(d);
    free_queue(warp_dev);
    for (auto &d : dma_dev)
        free_queue(d);
    mcode.clear();
    mcode.shrink_to_fit();
}

// Returns an untyped pointer; the caller must cast it to the type the constructor stored under
// that index. An index of EU_NUM_END or more is reported before the table is read.
void *npu_get_eu_ptr(KZ_NPU &npu, uint8_t id)
{
    if (!(id < EU_NUM_END))
        throw_assertion(kModule, __LINE__, "npu_get_eu_ptr", "id < EU_NUM_END");
    return npu.eu_table[id];
}

void npu_set_eu_ptr(KZ_NPU &npu, void *dev, uint8_t id)
{
    if (!(id < EU_NUM_END))
        throw_assertion(kModule, __LINE__, "npu_set_eu_ptr", "id < EU_NUM_END");
    npu.eu_table[id] = dev;
}

// Calls the form of the unit `id` names; false for an index outside 0 to 4.
template <class FP, class FW, class FD> static bool on_unit(KZ_NPU &npu, uint8_t id, FP p, FW w, FD d)
{
    // These ranges mirror the constructor: 0 and 1 were stored as potato_dev_t, 2 as warp_dev_t, 3
    // and 4 as dma_dev_t. A cast to another type would read the wrong layout, so both places have
    // to change together.
    if (id <= 1)
        p(static_cast<potato_dev_t *>(npu_get_eu_ptr(npu, id)));
    else if (id == 2)
        w(static_cast<warp_dev_t *>(npu_get_eu_ptr(npu, id)));
    else if (id <= 4)
        d(static_cast<dma_dev_t *>(npu_get_eu_ptr(npu, id)));
    else
        return false;
    return true;
}

// The prefix is pasted onto the first trailing token: write_reg(dev, cmd, value) becomes
// potato_write_reg(dev, cmd, value), likewise with warp_ and dma_. Each family needs a function of
// that name taking the same arguments. The expansion is an open if, so it should stand as its own
// statement.
#define KZ_ON_UNIT(npu, id, func, ...)                                                                                 \
    if (!on_unit(                                                                                                      \
            npu, id, [&](potato_dev_t *dev) { potato_##__VA_ARGS__; }, [&](warp_dev_t *dev) { warp_##__VA_ARGS__; },   \
            [&](dma_dev_t *dev) { dma_##__VA_ARGS__; }))                                                               \
    wrong_eu(func, id)

void npu_gen_intr(KZ_NPU &npu, uint8_t id) { KZ_ON_UNIT(npu, id, "npu_gen_intr", write_intr(dev)); }

void npu_set_eu_idle(KZ_NPU &npu, uint8_t id)
{
    // The flag is read once before the dispatch; where it is set, the job reset is written ahead
    // of the idle command, whichever kind of unit is addressed.
    const bool reset = npu.job_reset_en() != 0;
    if (!on_unit(
            npu, id,
            [&](potato_dev_t *dev) {
                if (reset)
                    potato_write_job_reset(dev);
                potato_write_idle(dev);
            },
            [&](warp_dev_t *dev) {
                if (reset)
                    warp_write_job_reset(dev);
                warp_write_idle(dev);
            },
            [&](dma_dev_t *dev) {
                if (reset)
                    dma_write_job_reset(dev);
                dma_write_idle(dev);
            }))
        wrong_eu("npu_set_eu_idle", id);
}

void npu_enable_stat(KZ_NPU &npu, uint8_t id, uint32_t en)
{
    // Collapses any non-zero value to 1. The register number sits from bit 20 up, as in 0x054 <<
    // 20 = 0x05400000, with CMD_REG_WRITE merged in; it differs for each kind of unit.
    const uint32_t v = en != 0 ? 1u : 0u;
    if (!on_unit(
            npu, id, [&](potato_dev_t *dev) { potato_write_reg(dev, 0x054u << 20 | CMD_REG_WRITE, v); },
            [&](warp_dev_t *dev) { warp_write_reg(dev, 0x12eu << 20 | CMD_REG_WRITE, v); },
            [&](dma_dev_t *dev) { dma_write_reg(dev, 0x092u << 20 | CMD_REG_WRITE, v); }))
        wrong_eu("npu_enable_stat", id);
}

void npu_instruction_write(KZ_NPU &npu, uint8_t id, uint32_t cmd, uint32_t value)
{
    KZ_ON_UNIT(npu, id, "npu_instruction_write", write_reg(dev, cmd, value));
}

void npu_list_jump(KZ_NPU &npu, uint8_t id, bool open) { KZ_ON_UNIT(npu, id, "npu_list_jump", list_jump(dev, open)); }

// Stores the pointer without opening or closing the file, so the caller must keep it open while
// the unit may use it.
void npu_set_dev_file(KZ_NPU &npu, uint8_t id, FILE *file)
{
    if (!on_unit(
            npu, id, [&](potato_dev_t *dev) { dev->dev_file = file; }, [&](warp_dev_t *dev) { dev->dev_file = file; },
            [&](dma_dev_t *dev) { dev->dev_file = file; }))
        wrong_eu("npu_set_dev_file", id);
}

} // namespace Tarnwick
