/*
 * The simulated physical memory "/dev/mem" (host only).
 *
 * Linked into a program or library, it registers the node with the device
 * seam when it loads, so a host never reaches the real /dev/mem, with or
 * without a root. The register space is sparse: every page reads as zero
 * until written, and reads give back what was written. A mapping is a copy
 * of its pages that goes back into the space when it is unmapped.
 *
 * Live windows: a simulated device declares the physical range of its
 * registers with its own storage (kz_mem_window). A mapping that lies inside
 * a window is that storage itself, so the device sees every store at once
 * and the mapper every register the device updates; kz_mem_read32 and
 * kz_mem_write32 reach the same words. Mappings into a window, and a
 * descriptor once it has made one, are counted apart from the ordinary ones
 * (kz_mem_window_mappings), and kz_mem_reset leaves windows alone.
 */
#ifndef KZ_MEM_H
#define KZ_MEM_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "/dev/mem" (done at load; again after kz_mem_unregister). */
KZ_API int kz_mem_register(void);
KZ_API void kz_mem_unregister(void);

/* The register space as the device sees it. */
KZ_API uint32_t kz_mem_read32(uint64_t phys);
KZ_API void kz_mem_write32(uint64_t phys, uint32_t value);
/* Forgets every written page and every injected failure; declared windows,
 * their storage and the mappings into them stay. */
KZ_API void kz_mem_reset(void);

/* Failures for tests: the next opens, mappings or unmappings fail (-1 for
 * every one from now on, 0 for none). */
KZ_API void kz_mem_fail_open(int times);
KZ_API void kz_mem_fail_mmap(int times);
KZ_API void kz_mem_fail_munmap(int times);

/* Ordinary mappings made and not yet undone, ordinary descriptors open. */
KZ_API int kz_mem_mappings(void);
KZ_API int kz_mem_open_count(void);

/* Declares [phys, phys + len) (phys page-aligned) as a live window over
 * `storage` (len bytes, kept by the caller while declared). 0, or -1 for an
 * overlap or a bad argument. Removing it drops the mappings into it. */
KZ_API int kz_mem_window(uint64_t phys, uint64_t len, void *storage);
KZ_API int kz_mem_window_remove(uint64_t phys);
/* Mappings into live windows not yet undone. */
KZ_API int kz_mem_window_mappings(void);

#ifdef __cplusplus
}
#endif

#endif /* KZ_MEM_H */
