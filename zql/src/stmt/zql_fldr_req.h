// Requests of the fast loader (table, index, column and MPP information,
// settings, row batches, LOB and interval data, the end of a load), of XA,
// database-link describes, the subscription log, the release of a
// statement's LOB data and RIO. No fast-loader, XA, link or RIO request
// names a statement. Names of the fast-loader requests go by the
// connection's outgoing conversion (c2s_mode), u16-counted without a
// terminator. See docs/requests.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

ZQL_C_BEGIN

// The converted length a name may take (a u16 count) and the work buffer
// the conversion writes into.
#define ZQL_FLDR_NAME_WORK 2048u
#define ZQL_XA_XID_LEN 140u

// Settings of the load-settings request (command 111), zql_fldr_settings of
// zql/zql.h, in their header order; b is the byte setting shifted into
// setting 6.

// Builders that convert names return 0, or -1 after recording -70062 (the
// schema or third name) or -70063 (the table name) on the connection: a
// name that does not convert whole or does not fit; nothing may be sent.
ZQL_EXPORT sdint4 zql_req_fldr_get_tab_info(dhcon *con, msgbuf *buf, udbyte byte1,
                                            const char *schema, const char *table, udint2 inout,
                                            udbyte byte2);
ZQL_EXPORT sdint4 zql_req_fldr_get_index_info(dhcon *con, msgbuf *buf, const char *schema,
                                              const char *table, udbyte byte1, udbyte byte2,
                                              udint4 setting);
ZQL_EXPORT sdint4 zql_req_fldr_get_col_info(dhcon *con, msgbuf *buf, const char *schema,
                                            const char *table);
// block: u16 value, u16-counted schema, u16-counted table, block_len bytes
// in all (a block whose counts pass its length is refused with -70062).
ZQL_EXPORT sdint4 zql_req_fldr_col_fun_info(dhcon *con, msgbuf *buf, const udbyte *block,
                                            udint4 block_len);
ZQL_EXPORT sdint4 zql_req_fldr_get_mpp_info(dhcon *con, msgbuf *buf, udbyte mode,
                                            const char *schema, const char *table, udbyte byte1,
                                            udbyte byte2);
// The column map is map_n entries of 6 bytes; the count block its first
// u32 n then 9 x n bytes; the length-prefixed block its first u32 its
// length. Without the count block (null) the body ends after byte c.
ZQL_EXPORT sdint4 zql_req_fldr_set2(dhcon *con, msgbuf *buf, const char *schema, const char *table,
                                    const zql_fldr_settings *set, const char *third, udint2 map_n,
                                    const udbyte *map, const udbyte *counts,
                                    const udbyte *lenblock);
ZQL_EXPORT sdint4 zql_req_fldr_set_huge_sub(dhcon *con, msgbuf *buf, const char *schema,
                                            const char *table, const zql_fldr_settings *set);
ZQL_EXPORT sdint4 zql_req_fldr_fresh_identity(dhcon *con, msgbuf *buf, const char *schema,
                                              const char *table, udint8 value);

// Builders of the caller's bytes: 0, or -70114 when they cannot fit a
// message.
ZQL_EXPORT sdint4 zql_req_fldr_insert(dhcon *con, msgbuf *buf, udint4 batch, const void *rows,
                                      udint4 len);
ZQL_EXPORT sdint4 zql_req_fldr_clear(dhcon *con, msgbuf *buf, udint4 value);
ZQL_EXPORT sdint4 zql_req_fldr_nset(dhcon *con, msgbuf *buf, udint2 value, const void *block,
                                    udint4 len);
ZQL_EXPORT sdint4 zql_req_fldr_nset_huge_sub(dhcon *con, msgbuf *buf, udint2 value,
                                             const void *block, udint4 len);
// head: the value's LOB head (at least 29 bytes when its u32 at 9 is all
// ones, else 21). Command 63 when that word is all ones or the data would
// take the value past 2,147,483,647 bytes, else 62.
ZQL_EXPORT sdint4 zql_req_fldr_lob_put(msgbuf *buf, const char *schema, const char *table,
                                       udint2 col, const udbyte *head, udbyte flag,
                                       const void *data, udint4 len);
ZQL_EXPORT sdint4 zql_req_interval(dhcon *con, msgbuf *buf, udint4 v1, udint4 v2, udbyte b,
                                   const void *data, udint4 len);

// ---- XA, links, subscription, LOB release, RIO -----------------------------------

ZQL_EXPORT sdint4 zql_req_xa(msgbuf *buf, udint4 op, udint4 flags, const udbyte *xid);
// Names as the caller gives them (null: none, a zero count); a name over
// 65,535 bytes is refused with -70114.
ZQL_EXPORT sdint4 zql_req_link_get_tv(dhcon *con, msgbuf *buf, const char *name1, const char *name2,
                                      udint2 value);
ZQL_EXPORT sdint4 zql_req_link_get_proc(dhcon *con, msgbuf *buf, const char *name1,
                                        const char *name2, const char *name3, udint2 value16,
                                        udint2 value);
ZQL_EXPORT sdint4 zql_req_set_subscribe_log(dhstmt *stmt, msgbuf *buf, udint4 v1, udint2 v2,
                                            udint8 v3, udint8 v4, udint8 v5, udint8 v6, udint4 v7,
                                            udint4 v8);
// command 131, 132 or 133; size the caller's result buffer (ignored for
// 131); value 133's first value.
ZQL_EXPORT sdint4 zql_req_subscribe_log_cmd(dhstmt *stmt, msgbuf *buf, udint2 command, udint4 size,
                                            udint2 value);
ZQL_EXPORT sdint4 zql_req_clear_blob(msgbuf *buf, dhstmt *stmt);
// The side block travels behind the message and is counted in the body
// length, not written into the buffer's chunks.
ZQL_EXPORT sdint4 zql_req_rio(msgbuf *buf, udint2 sub, const void *data, udint4 len, void *side,
                              udint4 side_len);

ZQL_C_END
