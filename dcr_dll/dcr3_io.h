// Moving records between the in-memory area of the version-3 layer and the
// copies of its set, and keeping the set's slot table as disks come and go.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define DCR3_LOAD_MAX 0x10000u  // one record read per copy at most
#define DCR3_KIND_PLAIN 0
#define DCR3_KIND_GRP 1
#define DCR3_KIND_EP 2

#define DCR3_EC_TRUNC (-6108)
#define DCR3_EC_OPEN (-4546)
#define DCR3_EC_NOT_EXIST (-11013)

// One round, the state mutex held: reads [off, off + len) of the area from
// every copy into dst. Groups and endpoints go by their timestamps: 1 when
// more than half of the copies carry the winning one, 0 when the newest copy
// was taken without such a majority. Halts when half or fewer copies read
// (unless the command flag is set and one did).
sdint4 dcr3_load_from_disk_low(udbyte *dst, udint4 off, udint4 len, sdint4 kind);
// Rounds until 1, or once with the command flag; halts at the load time-out.
sdint4 dcr3_load_from_disk(udbyte *dst, udint4 off, udint4 len, sdint4 kind);
// Writes the area bytes [off, off + len) to every copy, the state mutex
// held; halts unless more than half of the copies were written.
void dcr3_flush_to_disk(udint4 off, udint4 len);

// remove 0 adds the disk at path, else removes it. 0, -6108, -11055,
// -4546, -13218, -11013 or a code of the set check.
ZQL_EXPORT sdint4 dcr3_sys_mod_disk(udbyte remove, const char *path, udint2 *count_before,
                                    udint2 *count_after);
// A handle of path when it checks alone as a copy of the set with the
// layer's set counter, else -1.
ZQL_EXPORT sdint4 dcr3_sys_reopen_disk(const char *path);
ZQL_EXPORT sdint4 dcr3_sys_close_handle(udint2 disk_index);
// Fails the copies of the mirrored set whose I/O has hung past the read
// time-out plus a minute, and hands a fresh handle to each failed copy whose
// disk still checks with the set counter. The handed-over paths go to
// paths_out (optional, five slots); the result is their number.
ZQL_EXPORT sdint4 dcr3_dcrv_disk_auto_open(char (*paths_out)[257]);

// 1 when path is a copy of a set (a device, or a file of at least 32 MiB,
// whose header and AU descriptor say so), with its generation and copy
// count; else 0.
ZQL_EXPORT sdint4 dcr3_dll_is_dcrv_asmdisk(const char *path, udint4 *gen_out, udint2 *n_copy_out);

ZQL_C_END
