// The session parameter message: a session's values carried to a node that
// opens a session on its behalf. A 12-byte head (i32 total length with the
// head, i32 full flag, i32 item count), then the items. Full form: u16 item
// length, the parameter reference with its kind, the value as in the DPC
// message. Compact form: only the values that differ from the default, u16
// item length, u32 number and the value (i32, f64, or the text and a NUL).
#pragma once

#include "base/kx_base.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define INI_ESESS_HEAD 12
#define INI_EC_OLD_MSG -3923  // "The old version message is mismatched"

// The session parameters (kinds 3 and 4, numbers 0 to 1,079) in order, in a
// block of 1,080 numbers from mem; null and *count 0 when it has none.
sdint4 *ini_esess_arr_init(void *env, rt_memobj *mem, udint4 *count);

// sess is the session's parameter record (laid out like ini_info) or null for
// the values in force; the compact form needs one (0 without).
ZQL_EXPORT udint4 ini_esess_alloc_msg_encode_len(void *env, const void *sess, const sdint4 *list,
                                                 udint4 count, sdint4 full);
// Appends the message at buf + *pos (ini_esess_alloc_msg_encode_len bytes)
// and advances *pos by it: 0, or INI_EC_BAD_MSG for the compact form without
// a session (nothing written).
ZQL_EXPORT sdint4 ini_esess_alloc_msg_encode(void *env, udbyte *buf, udint4 *pos, const void *sess,
                                             const sdint4 *list, udint4 count, sdint4 full);
// Puts the defaults back into the record from SORT_BUF_SIZE's field to its
// end; the record's long-list text pointers stay its own.
void ini_esess_alloc_msg_decode_reinit(void *env, void *sess);
// Reads the message at buf + *pos of a buffer of len bytes into the session.
// A message cut short, or with an item that overruns it, is refused whole
// (INI_EC_BAD_MSG, event 81): the session and *pos are untouched. Otherwise
// the session is reset first and *pos advances by the total length; a compact
// message where only full ones are accepted gives INI_EC_OLD_MSG, an empty one
// 0. Items out of range, of parameters this table lacks or of another kind are
// skipped: the session keeps the default.
ZQL_EXPORT sdint4 ini_esess_alloc_msg_decode(void *env, const udbyte *buf, udint4 len, udint4 *pos,
                                             void *sess, sdint4 accept_compact);

ZQL_C_END
