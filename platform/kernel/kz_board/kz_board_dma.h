/* The board's simulated DMA controller (kz_board_dma.c). */
#ifndef KZ_BOARD_DMA_H
#define KZ_BOARD_DMA_H

int kz_board_dma_init(void);
void kz_board_dma_exit(void);

#endif /* KZ_BOARD_DMA_H */
