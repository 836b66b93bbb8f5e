// The synchronisation messages: the values a node's peers (the other DPC
// nodes, the nodes of a shared-storage cluster, a standby) must hold, each
// entry with the value in force and the file value. Entries lie back to back
// without a count; an entry starts with u16 name length, the name without
// NUL and the i32 length of its value part, or (without names) with the u32
// parameter number. Value part: i32 in force and i32 file value; f64 and
// f64; or u32 length and the text in force, u32 length and the file text.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define INI_SYNC_NONE 100  // code: nothing to send

sdint4 ini_need_sync_for_all(void *env, sdint4 n);
sdint4 ini_is_necessary_for_vlx(void *env, sdint4 n);
// 2: the peers must hold the same value, 1: sent to all, 0: never sent.
sdint4 ini_get_sync_level(void *env, sdint4 n);
// 8, 16 or 8 plus both text lengths; 0 for a number without a descriptor.
udint4 ini_calc_msg_len_by_index(void *env, sdint4 n);

udint4 ini_sync_msg_len_calc_for_all(void *env, sdint4 names);
udint4 ini_sync_calc_necessary_vlx(void *env, sdint4 names);
udint4 ini_sync_calc_necessary_dpc(void *env, sdint4 names);
udint4 ini_sync_calc_necessary_dw(void *env, sdint4 names);

// Writes the entries of every parameter sent to all into buf of size bytes.
void ini_sync_msg_build_for_all_low(void *env, udint4 size, sdint4 names, udbyte *buf, udint4 *len);
// The builders allocate the message with mem_malloc_ex(env); it is the
// caller's (mem_free). Memory short halts the server.
void ini_sync_msg_build_for_all(void *env, sdint4 names, udint4 *len, udbyte **buf);
void ini_sync_msg_build_vlx(void *env, sdint4 names, udint4 *len, udbyte **buf);
void ini_sync_msg_build_dpc(void *env, sdint4 names, udint4 *len, udbyte **buf);
// The check list on a DPC node; the shared-storage list (hook slot 28) on a
// cluster node (VLX_NODE 2 or more); else no message and code 100.
void ini_sync_msg_build_for_necessary(void *env, sdint4 names, udint4 *len, udbyte **buf,
                                      sdint4 *code);
// Builds (under the parameter mutex) when the file value of ARCH_INI is set
// and one of MAL_INI's file value, the RAFT archive count or NETSVR_SHM_KEY
// is; else code 100 and no message. *code 0 or 100, also returned.
ZQL_EXPORT sdint4 ini_sync_msg_build(void *env, sdint4 all, sdint4 names, udbyte **buf, udint4 *len,
                                     sdint4 *code);

ZQL_C_END
