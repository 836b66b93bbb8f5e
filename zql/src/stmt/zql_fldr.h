// The fast-loader, XA, link, subscription-log and RIO calls behind the
// exported ones: each borrows a message buffer of the connection, builds
// one request (zql_fldr_req), exchanges it and reads the reply
// (zql_resp_fldr). Each returns 0, or -1 with the reason recorded on the
// connection (the statement for the subscription calls).
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

// Declares calls that each complete a whole exchange before returning, so no request is left
// pending between them. The caller owns the memory on both sides: inputs are read during the call
// and results are copied into the buffers it passes. The subscription calls take a statement and
// reach the connection through it; the others take the connection itself.
ZQL_C_BEGIN

sdint4 zql_fldr_get_table_info_inner(dhcon *con, udbyte byte1, const char *schema,
                                     const char *table, udint2 *count1, udbyte byte2,
                                     udint2 *count2, udint2 *count3, udbyte *info, udint4 info_len,
                                     udint4 *info_out_len, udbyte *b1, udbyte *b2, udbyte *b3,
                                     sdint2 *word);
// setting is sent after the two bytes, at the end of the request's body.
sdint4 zql_fldr_get_index_info_inner(dhcon *con, const char *schema, const char *table,
                                     udbyte byte1, udbyte byte2, udint4 setting, sdint4 *value,
                                     udbyte *info, udint4 info_len, udint4 *info_out_len);
sdint4 zql_fldr_get_col_info_inner(dhcon *con, const char *schema, const char *table, udbyte *info,
                                   udint4 info_len, udint4 *info_out_len);
// block holds a u16 value and then two u16-counted names, schema first, all within block_len. A
// null or short block fails before anything is sent.
sdint4 zql_fldr_get_col_fun_info_inner(dhcon *con, const udbyte *block, udint4 block_len,
                                       udbyte *info, udint4 info_len, udint4 *info_out_len);
// byte1 and byte2 travel in the message head, while mode follows the names in the body.
sdint4 zql_fldr_get_mpp_info_inner(dhcon *con, udbyte mode, const char *schema, const char *table,
                                   udbyte byte1, udbyte byte2, udbyte *info, udint4 info_len,
                                   udint4 *info_out_len);
// set must not be null. map, counts and len_block go out only when counts is given, so a call
// without counts sends none of them.
sdint4 zql_fldr_set2_inner(dhcon *con, const char *schema, const char *table,
                           const zql_fldr_settings *set, const char *third, udint2 map_n,
                           const udbyte *map, const udbyte *counts, const udbyte *len_block);
// Takes the same settings as zql_fldr_set2_inner, but b, a and c are not sent.
sdint4 zql_fldr_set_huge_sub_inner(dhcon *con, const char *schema, const char *table,
                                   const zql_fldr_settings *set);
sdint4 zql_fldr_fresh_identity_inner(dhcon *con, const char *schema, const char *table,
                                     udint8 value);
// Batch -1 with len 0 ends the load with a commit.
sdint4 zql_fldr_insert_inner(dhcon *con, sdint4 batch, const void *rows, udint4 len);
sdint4 zql_fldr_clear_inner(dhcon *con, udint4 value, sdint4 *value_out, udbyte *info,
                            udint4 info_len, udint4 *info_out_len);
// A nonzero huge_sub picks the sub-table form of the command.
sdint4 zql_fldr_nset_inner(dhcon *con, sdint4 huge_sub, udint2 value, const void *block,
                           udint4 len);
// head and head_out are required. schema and table are sent as they stand, without conversion.
sdint4 zql_fldr_put_lob_inner(dhcon *con, const char *schema, const char *table, udint2 column,
                              const udbyte *head, udbyte flag, const void *data, udint4 len,
                              udbyte *head_out, udint4 *head_out_len);
sdint4 zql_fldr_interval_inner(dhcon *con, udint4 v1, udint4 v2, udbyte v3, const void *data,
                               udint4 len, udbyte *out, udint4 out_len, udint4 *out_data_len);
// xids must have room for max_ids entries of ZQL_XA_XID_LEN bytes. count may come back above
// max_ids, which means that some ids were left out. A null xid is sent as zero bytes.
sdint4 zql_xa_inner(dhcon *con, sdint4 op, const udbyte *xid, udint4 flags, sdint4 *result,
                    udbyte *xids, udint4 max_ids, udint4 *count);
sdint4 zql_link_get_tv_inner(dhcon *con, const char *name1, const char *name2, udint2 value,
                             udbyte *desc, udint4 desc_len, udint4 *desc_out_len);
sdint4 zql_link_get_proc_inner(dhcon *con, const char *name1, const char *name2, const char *name3,
                               udint2 value16, udint2 value, udbyte *desc, udint4 desc_len,
                               udint4 *desc_out_len);
sdint4 zql_set_subscribe_log_inner(dhstmt *stmt, udint4 v1, udint2 v2, udint8 v3, udint8 v4,
                                   udint8 v5, udint8 v6, udint4 v7, udint4 v8);
sdint4 zql_clear_subscribe_inner(dhstmt *stmt);
// command: 132 (orderly) or 133 (singly, with value).
sdint4 zql_get_subscribe_inner(dhstmt *stmt, udint2 command, udint2 value, udbyte *data,
                               udint4 data_len, udint4 *data_out_len, zql_subscribe_info *info);
// For sub 7, buf is also input: it is sent after data and then overwritten by the reply.
sdint4 zql_rio_inner(dhcon *con, udint2 sub, const void *data, udint4 len, udbyte *buf,
                     udint4 buf_len, udint4 *out_len);

ZQL_C_END
