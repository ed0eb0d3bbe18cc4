/*
 * A stand-in for the file-control module "md_filectrl": it lists the card's
 * recordings and photos for the album in pages and deletes the file the
 * album names.
 *
 * Categories by request id: 53 "/mnt/sd/NORMAL", 54 "/mnt/sd/EVENT",
 * 55 "/mnt/sd/PARK", 56 "/mnt/sd/TIMELAPSE", 57 "/mnt/sd/PHOTO"; in each the
 * front camera's files in "F" and the rear camera's in "R" (hidden twins in
 * ".s_F" are not listed). A list is ordered newest first by the name's date,
 * time and index ("NO20240101-120000-000001F.mp4"), a front file before its
 * rear twin.
 *
 * As a module of the recorder it answers 53 to 57 ({"Page","Count"}) with
 * 50 and 58 (a file name) with 59, the count of deleted files as a raw
 * signed 32-bit number.
 */
#ifndef KZ_PEER_FILECTRL_H
#define KZ_PEER_FILECTRL_H

#include <stdint.h>

#include "kz_root.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reply (message 50) to list request `id` with the request text:
 * {"Sum":n,"Type":"Video"|"Photo","Page":p,"List":[{"FileName","FileDele",
 * "FileType","FileTime"}...]}. A request that does not parse asks for page 1
 * of 3. NULL for an id outside 53 to 57. Allocated with malloc. */
KZ_API char *FileCtrlPeer_List(uint32_t id, const char *request);

/* Deletes the card file named (a card path "/mnt/sd/..." without ".."):
 * the number of files deleted. */
KZ_API int32_t FileCtrlPeer_Delete(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KZ_PEER_FILECTRL_H */
