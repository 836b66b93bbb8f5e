// The DPC parameter message, with which the MP node imposes its values on
// the other DPC nodes, and the parameter references it names parameters by.
// Little-endian, unaligned, no padding. Every reader takes the message length
// and checks each read against it; a message is validated whole before any
// value in it is applied, and a bad one is refused (INI_EC_BAD_MSG, event 81)
// with nothing applied.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define INI_EC_BAD_MSG -128
#define INI_MPP_CHECK_CNT 57
#define INI_KIND_NONE 255  // a reference without its kind byte

// One row of the DPC check list: the code a host reports when a peer differs.
typedef struct mpp_kxini_check {
  udint4 para;
  udbyte kind;  // 0 integer, 1 double, 2 text
  sdint4 code;
} mpp_kxini_check;

extern const mpp_kxini_check mpp_kxini_check_arr[INI_MPP_CHECK_CNT];
sdint4 ini_get_mpp_check_cnt(void);
const mpp_kxini_check *ini_get_mpp_check_arr(void);
sdint4 ini_check_para_need_sync_for_dpc(sdint4 n);

// A reference: u32 number, the name and a NUL, the kind byte (none for
// INI_KIND_NONE). Both return its length.
// The kind byte of parameter n (a valid number): 0 integer, 1 double, 2 text.
udbyte ini_msg_kind(sdint4 n);
udint4 ini_index_encode_len(sdint4 n, udbyte kind);
udint4 ini_index_encode(udbyte *dst, sdint4 n, udbyte kind);
// Reads a reference of at most len bytes: its length, or INI_EC_BAD_MSG when
// it does not end inside them. *number -1 for a name this table lacks;
// *kind (when kind is not null) the agreed kind or 255 on a disagreement.
sdint4 ini_index_decode_ex(const udbyte *src, udint4 len, sdint4 *number, udbyte *kind,
                           const char *caller);

// 1 when v lies within the row's min..max (unsigned), else 0 after event 79.
sdint4 ini_check_value(sdint4 n, double v);

udint4 ini_dpc_encode_len(void *env);
// Writes the message (ini_dpc_encode_len bytes); the bytes written.
ZQL_EXPORT udint4 ini_dpc_encode(void *env, udbyte *buf);
// Applies a message of len bytes to the values in force, then adjusts the
// dependent parameters: the bytes read, or INI_EC_BAD_MSG with nothing applied.
ZQL_EXPORT sdint4 ini_dpc_decode(void *env, const udbyte *msg, udint4 len);
// Compares a message of len bytes with the values in force (doubles exactly,
// texts byte by byte; a DPC_2PC that equals ours with only its low three bits
// kept matches): the bytes read; INI_EC_BAD_MSG after event 81 for a bad
// message, after event 85 for a value that differs or 86 for a kind that
// differs. Parameters this table lacks are skipped.
ZQL_EXPORT sdint4 ini_dpc_decode_and_check(void *env, const udbyte *msg, udint4 len);

// The MPP check message: u16 row count, then per row of the check list its
// u16 number and its value by the parameter's own type. buf holds
// ini_get_mpp_check_build_msg_len bytes; the bytes written.
ZQL_EXPORT udint4 ini_get_mpp_check_build_msg_len(void *env);
ZQL_EXPORT udint4 ini_get_mpp_check_build_msg(void *env, udbyte *buf);

ZQL_C_END
