// Shared by the database and its readers.
#ifndef KZ_INSTRACT_INNER_H
#define KZ_INSTRACT_INNER_H

#include "kz_instract_pdb.h"

// The pipe's record, or null (no table, pipe above 7, no record).
InstractPipeParam *instract_record(uint32_t pipe);
// Frees what the record owns (the machine code and the name copies) and
// clears those fields; the rest of the record is left as it is.
void instract_release_owned(uint32_t pipe, InstractPipeParam *rec);
// Byte count of the pipe's decoded machine code (0 without code).
uint32_t instract_mcode_size(uint32_t pipe);
void instract_set_mcode_size(uint32_t pipe, uint32_t size);

#endif
