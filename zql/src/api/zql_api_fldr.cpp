// Exported calls of the fast loader, XA, database links, the subscription
// log and RIO.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/stmt/zql_fldr.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

namespace {

// The exported signatures take names as unsigned bytes while the inner functions take char. The
// cast changes only the pointer type: no byte is copied or converted, so the result lives as long
// as the caller's buffer.
const char *name(const udbyte *p) { return (const char *)p; }
// Used for each schema, table and link name of the loader calls, so that they are all listed with
// the same two settings. It serves the argument list only; the inner calls get the pointer through
// name().
arg name_arg(const udbyte *p) { return text("udbyte*", p, -3, 128); }

}  // namespace

// byte1 and byte2 are inputs, while byte1_out, byte2_out and byte3_out are unrelated outputs in
// spite of the shared numbering. byte1 stands before the names and byte2 after count1, an order
// that callers depend on.
extern "C" ZQL_EXPORT DPRETURN zql_fldr_get_table_info(
    dhcon *con, udbyte byte1, udbyte *schema, udbyte *table, udint2 *count1, udbyte byte2,
    udint2 *count2, udint2 *count3, dpointer info, udint4 info_len, udint4 *info_out_len,
    udbyte *byte1_out, udbyte *byte2_out, udbyte *byte3_out, sdint2 *word_out) {
  // The counts, info_out_len and word_out are listed through their pointers because they have no
  // value until the body has run. The three single-byte outputs and the info block are listed as
  // addresses.
  return call("zql_fldr_get_table_info", on_con(con), ptr("dhcon", con), num("udbyte", byte1),
              name_arg(schema), name_arg(table), out_num("udint2*", count1), num("udbyte", byte2),
              out_num("udint2*", count2), out_num("udint2*", count3), ptr("dpointer", info),
              num("udint4", info_len), out_num("udint4*", info_out_len), ptr("udbyte*", byte1_out),
              ptr("udbyte*", byte2_out), ptr("udbyte*", byte3_out), out_num("sdint2*", word_out))
      .run([&] {
        // info is untyped in the exported signature and needs the cast, as C++ does not turn an
        // untyped pointer into udbyte * by itself. info_len goes in by value and info_out_len by
        // address, so the caller can compare the two afterwards.
        return zql_fldr_get_table_info_inner(con, byte1, name(schema), name(table), count1, byte2,
                                             count2, count3, (udbyte *)info, info_len, info_out_len,
                                             byte1_out, byte2_out, byte3_out, word_out);
      });
}

// Here both bytes follow the names, unlike in zql_fldr_get_table_info, where byte1 comes first.
// setting is an unsigned input and value a signed output of the same width.
extern "C" ZQL_EXPORT DPRETURN zql_fldr_get_index_info(dhcon *con, udbyte *schema, udbyte *table,
                                                       udbyte byte1, udbyte byte2, udint4 setting,
                                                       sdint4 *value, dpointer info,
                                                       udint4 info_len, udint4 *info_out_len) {
  return call("zql_fldr_get_index_info", on_con(con), ptr("dhcon", con), name_arg(schema),
              name_arg(table), num("udbyte", byte1), num("udbyte", byte2), num("udint4", setting),
              out_num("sdint4*", value), ptr("dpointer", info), num("udint4", info_len),
              out_num("udint4*", info_out_len))
      .run([&] {
        // byte1, byte2 and setting are all integers that convert into one another without an
        // error, so a changed order would compile and send the wrong request.
        return zql_fldr_get_index_info_inner(con, name(schema), name(table), byte1, byte2, setting,
                                             value, (udbyte *)info, info_len, info_out_len);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_fldr_get_col_info(dhcon *con, udbyte *schema, udbyte *table,
                                                     dpointer info, udint4 info_len,
                                                     udint4 *info_out_len) {
  // This has the same result triple as the other info calls: info for the block, info_len for the
  // size passed in and info_out_len for the length handed back.
  return call("zql_fldr_get_col_info", on_con(con), ptr("dhcon", con), name_arg(schema),
              name_arg(table), ptr("dpointer", info), num("udint4", info_len),
              out_num("udint4*", info_out_len))
      .run([&] {
        return zql_fldr_get_col_info_inner(con, name(schema), name(table), (udbyte *)info, info_len,
                                           info_out_len);
      });
}

// Takes a block in place of a schema and table name. block_len must come with it, since the bytes
// are not text and nothing in them is taken as an end mark here.
extern "C" ZQL_EXPORT DPRETURN zql_fldr_get_col_fun_info(dhcon *con, udbyte *block,
                                                         udint4 block_len, dpointer info,
                                                         udint4 info_len, udint4 *info_out_len) {
  return call("zql_fldr_get_col_fun_info", on_con(con), ptr("dhcon", con), ptr("udbyte*", block),
              num("udint4", block_len), ptr("dpointer", info), num("udint4", info_len),
              out_num("udint4*", info_out_len))
      .run([&] {
        // block is already a udbyte pointer and passes as it is; only info needs the cast.
        return zql_fldr_get_col_fun_info_inner(con, block, block_len, (udbyte *)info, info_len,
                                               info_out_len);
      });
}

// mode, byte1 and byte2 have the same type but different places: mode goes before the names, the
// other two after them.
extern "C" ZQL_EXPORT DPRETURN zql_fldr_get_mpp_info(dhcon *con, udbyte mode, udbyte *schema,
                                                     udbyte *table, udbyte byte1, udbyte byte2,
                                                     dpointer info, udint4 info_len,
                                                     udint4 *info_out_len) {
  return call("zql_fldr_get_mpp_info", on_con(con), ptr("dhcon", con), num("udbyte", mode),
              name_arg(schema), name_arg(table), num("udbyte", byte1), num("udbyte", byte2),
              ptr("dpointer", info), num("udint4", info_len), out_num("udint4*", info_out_len))
      .run([&] {
        // The inner function takes the arguments in the order of the exported one, which makes it
        // easy to check that mode has not been exchanged with byte1 or byte2.
        return zql_fldr_get_mpp_info_inner(con, mode, name(schema), name(table), byte1, byte2,
                                           (udbyte *)info, info_len, info_out_len);
      });
}

// set points to const settings, so the loader reads them without changing the caller's structure.
// map_n is the only length among the arguments; counts and len_block come without one, so the
// caller must supply them in the size the loader expects.
extern "C" ZQL_EXPORT DPRETURN zql_fldr_set2(dhcon *con, udbyte *schema, udbyte *table,
                                             const zql_fldr_settings *set, udbyte *third,
                                             udint2 map_n, udbyte *map, udbyte *counts,
                                             udbyte *len_block) {
  // third is listed with name_arg like the schema and table, while the settings structure and the
  // three blocks are listed as addresses, as none of them is text or a single number.
  return call("zql_fldr_set2", on_con(con), ptr("dhcon", con), name_arg(schema), name_arg(table),
              ptr("zql_fldr_settings*", set), name_arg(third), num("udint2", map_n),
              ptr("udbyte*", map), ptr("udbyte*", counts), ptr("udbyte*", len_block))
      .run([&] {
        // third goes through name() as well, because it is a name like the first two. map, counts
        // and len_block stay unsigned bytes. All three have one type, so only their position tells
        // them apart.
        return zql_fldr_set2_inner(con, name(schema), name(table), set, name(third), map_n, map,
                                   counts, len_block);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_fldr_set_huge_sub(dhcon *con, udbyte *schema, udbyte *table,
                                                     const zql_fldr_settings *set) {
  // This needs only the names and the settings, without the map and length blocks of
  // zql_fldr_set2. It has an inner function of its own, whereas the two nset calls share one.
  return call("zql_fldr_set_huge_sub", on_con(con), ptr("dhcon", con), name_arg(schema),
              name_arg(table), ptr("zql_fldr_settings*", set))
      .run([&] { return zql_fldr_set_huge_sub_inner(con, name(schema), name(table), set); });
}

extern "C" ZQL_EXPORT DPRETURN zql_fldr_fresh_identity(dhcon *con, udbyte *schema, udbyte *table,
                                                       udint8 value) {
  // num is given a signed 64-bit number, so the cast is for the argument list alone. A value of
  // 18446744073709551615 has the same bits as -1 there, while the lambda passes the untouched
  // unsigned value to the loader.
  return call("zql_fldr_fresh_identity", on_con(con), ptr("dhcon", con), name_arg(schema),
              name_arg(table), num("udint8", (sdint8)value))
      .run([&] { return zql_fldr_fresh_identity_inner(con, name(schema), name(table), value); });
}

// No table is named here: the call has just the connection, a batch number and the rows. len is a
// udint4, so one call cannot describe more than 4294967295.
extern "C" ZQL_EXPORT DPRETURN zql_fldr_insert(dhcon *con, sdint4 batch, dpointer rows,
                                               udint4 len) {
  // rows is listed by address and len beside it, which keeps row data out of the argument list
  // however large the block is.
  return call("zql_fldr_insert", on_con(con), ptr("dhcon", con), num("sdint4", batch),
              ptr("dpointer", rows), num("udint4", len))
      .run([&] { return zql_fldr_insert_inner(con, batch, rows, len); });
}

// value and value_out differ in sign: the input is udint4, the output sdint4. They are separate
// arguments, so the input is not overwritten by the result.
extern "C" ZQL_EXPORT DPRETURN zql_fldr_clear(dhcon *con, udint4 value, sdint4 *value_out,
                                              dpointer info, udint4 info_len,
                                              udint4 *info_out_len) {
  return call("zql_fldr_clear", on_con(con), ptr("dhcon", con), num("udint4", value),
              out_num("sdint4*", value_out), ptr("dpointer", info), num("udint4", info_len),
              out_num("udint4*", info_out_len))
      .run([&] {
        // There are two results, the number in value_out and the block in info with its length in
        // info_out_len. Both come on top of the return code.
        return zql_fldr_clear_inner(con, value, value_out, (udbyte *)info, info_len, info_out_len);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_fldr_nset(dhcon *con, udint2 value, dpointer block, udint4 len) {
  // The constant 0 in the inner call is what separates this from zql_fldr_nset_huge_sub, which
  // passes 1. A change in zql_fldr_nset_inner therefore affects both exported calls.
  return call("zql_fldr_nset", on_con(con), ptr("dhcon", con), num("udint2", value),
              ptr("dpointer", block), num("udint4", len))
      .run([&] { return zql_fldr_nset_inner(con, 0, value, block, len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_fldr_nset_huge_sub(dhcon *con, udint2 value, dpointer block,
                                                      udint4 len) {
  // The arguments are the same as for zql_fldr_nset, and the call name is what tells the two apart
  // in the trace. The constant 1 is not listed, since the caller did not pass it.
  return call("zql_fldr_nset_huge_sub", on_con(con), ptr("dhcon", con), num("udint2", value),
              ptr("dpointer", block), num("udint4", len))
      .run([&] { return zql_fldr_nset_inner(con, 1, value, block, len); });
}

// head is an input and head_out a separate output. Neither has a size among the arguments, so the
// caller must give head_out room for the whole result before the call; head_out_len only hands a
// length back.
extern "C" ZQL_EXPORT DPRETURN zql_fldr_put_lob(dhcon *con, udbyte *schema, udbyte *table,
                                                udint2 column, udbyte *head, udbyte flag,
                                                dpointer data, udint4 len, udbyte *head_out,
                                                udint4 *head_out_len) {
  // data and len describe the input piece, and len does not apply to either head. Both heads are
  // listed as addresses for that reason.
  return call("zql_fldr_put_lob", on_con(con), ptr("dhcon", con), name_arg(schema), name_arg(table),
              num("udint2", column), ptr("udbyte*", head), num("udbyte", flag),
              ptr("dpointer", data), num("udint4", len), ptr("udbyte*", head_out),
              out_num("udint4*", head_out_len))
      .run([&] {
        // len belongs to data and must stay beside it. head and head_out have the same type, so
        // swapping them would compile and make the loader write over the caller's input.
        return zql_fldr_put_lob_inner(con, name(schema), name(table), column, head, flag, data, len,
                                      head_out, head_out_len);
      });
}

// There are two buffers with a length each: data with len goes in, out with out_len takes the
// answer, and out_data_len receives the answer's length.
extern "C" ZQL_EXPORT DPRETURN zql_fldr_interval(dhcon *con, udint4 value1, udint4 value2,
                                                 udbyte value3, dpointer data, udint4 len,
                                                 dpointer out, udint4 out_len,
                                                 udint4 *out_data_len) {
  return call("zql_fldr_interval", on_con(con), ptr("dhcon", con), num("udint4", value1),
              num("udint4", value2), num("udbyte", value3), ptr("dpointer", data),
              num("udint4", len), ptr("dpointer", out), num("udint4", out_len),
              out_num("udint4*", out_data_len))
      .run([&] {
        // Only out is cast, since the inner function accepts data untyped. len and out_len are
        // both udint4, and exchanging them would bound one buffer by the size of the other.
        return zql_fldr_interval_inner(con, value1, value2, value3, data, len, (udbyte *)out,
                                       out_len, out_data_len);
      });
}

// ---- XA, links ---------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_xa(dhcon *con, sdint4 op, udbyte *xid, udint4 flags,
                                      sdint4 *result, udbyte *xids, udint4 max_ids, udint4 *count) {
  // There are two outcomes to look at: the return code of the call and the number in result. xid
  // is the single identifier passed in, while xids, max_ids and count belong together as the list
  // handed back.
  return call("zql_xa", on_con(con), ptr("dhcon", con), num("sdint4", op), ptr("udbyte*", xid),
              num("udint4", flags), out_num("sdint4*", result), ptr("udbyte*", xids),
              num("udint4", max_ids), out_num("udint4*", count))
      .run([&] { return zql_xa_inner(con, op, xid, flags, result, xids, max_ids, count); });
}

// The names are const here, unlike in the loader calls. name and name_arg take const pointers, so
// they serve both kinds of signature without a second version.
extern "C" ZQL_EXPORT DPRETURN zql_link_get_tv(dhcon *con, const udbyte *name1, const udbyte *name2,
                                               udint2 value, dpointer desc, udint4 desc_len,
                                               udint4 *desc_out_len) {
  return call("zql_link_get_tv", on_con(con), ptr("dhcon", con), name_arg(name1), name_arg(name2),
              num("udint2", value), ptr("dpointer", desc), num("udint4", desc_len),
              out_num("udint4*", desc_out_len))
      .run([&] {
        // desc is the caller's output block, not a descriptor handle: it is cast to bytes and
        // bounded by desc_len.
        return zql_link_get_tv_inner(con, name(name1), name(name2), value, (udbyte *)desc, desc_len,
                                     desc_out_len);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_link_get_proc(dhcon *con, const udbyte *name1,
                                                 const udbyte *name2, const udbyte *name3,
                                                 udint2 value16, udint2 value, dpointer desc,
                                                 udint4 desc_len, udint4 *desc_out_len) {
  // This takes one name more than zql_link_get_tv, and two numbers in place of one. value16 and
  // value are both udint2, so only the order keeps them apart.
  return call("zql_link_get_proc", on_con(con), ptr("dhcon", con), name_arg(name1), name_arg(name2),
              name_arg(name3), num("udint2", value16), num("udint2", value), ptr("dpointer", desc),
              num("udint4", desc_len), out_num("udint4*", desc_out_len))
      .run([&] {
        // value16 goes before value, as in the exported signature. The block and its two lengths
        // close the list just as in zql_link_get_tv_inner.
        return zql_link_get_proc_inner(con, name(name1), name(name2), name(name3), value16, value,
                                       (udbyte *)desc, desc_len, desc_out_len);
      });
}

// ---- the subscription log ----------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_set_subscribe_log(dhstmt *stmt, udint4 value1, udint2 value2,
                                                     udint8 value3, udint8 value4, udint8 value5,
                                                     udint8 value6, udint4 value7, udint4 value8) {
  // The subscription calls work on a statement, so on_stmt replaces the on_con used by the loader.
  // The four 64-bit values are cast to signed for the list only.
  return call("zql_set_subscribe_log", on_stmt(stmt), ptr("dhstmt", stmt), num("udint4", value1),
              num("udint2", value2), num("udint8", (sdint8)value3), num("udint8", (sdint8)value4),
              num("udint8", (sdint8)value5), num("udint8", (sdint8)value6), num("udint4", value7),
              num("udint4", value8))
      .run([&] {
        // The lambda captures the parameters themselves, so value3 to value6 reach the inner
        // function as unsigned numbers, without the casts used for tracing.
        return zql_set_subscribe_log_inner(stmt, value1, value2, value3, value4, value5, value6,
                                           value7, value8);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_clear_subscribe(dhstmt *stmt) {
  // Nothing but the statement is needed, so there is no count or position with which to clear just
  // a part.
  return call("zql_clear_subscribe", on_stmt(stmt), ptr("dhstmt", stmt)).run([&] {
    return zql_clear_subscribe_inner(stmt);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_subscribe_orderly(dhstmt *stmt, dpointer data,
                                                         udint4 data_len, udint4 *data_out_len,
                                                         zql_subscribe_info *info) {
  // info is a structure, not a single number, and is listed by address. data_out_len is a plain
  // number and can be shown through its pointer.
  return call("zql_get_subscribe_orderly", on_stmt(stmt), ptr("dhstmt", stmt),
              ptr("dpointer", data), num("udint4", data_len), out_num("udint4*", data_out_len),
              ptr("zql_subscribe_info*", info))
      .run([&] {
        // Both ways of reading share zql_get_subscribe_inner, and the command code picks between
        // them. This one has no value parameter and fills that place with 0.
        return zql_get_subscribe_inner(stmt, CMD_GET_SUBSCRIBE_ORDERLY, 0, (udbyte *)data, data_len,
                                       data_out_len, info);
      });
}

// Differs from zql_get_subscribe_orderly in taking a value from the caller, which appears in the
// argument list as well.
extern "C" ZQL_EXPORT DPRETURN zql_get_subscribe_singly(dhstmt *stmt, udint2 value, dpointer data,
                                                        udint4 data_len, udint4 *data_out_len,
                                                        zql_subscribe_info *info) {
  return call("zql_get_subscribe_singly", on_stmt(stmt), ptr("dhstmt", stmt), num("udint2", value),
              ptr("dpointer", data), num("udint4", data_len), out_num("udint4*", data_out_len),
              ptr("zql_subscribe_info*", info))
      .run([&] {
        // The command code and value must change together: value is passed with
        // CMD_GET_SUBSCRIBE_SINGLELY, while the orderly command gets 0 in the same place.
        return zql_get_subscribe_inner(stmt, CMD_GET_SUBSCRIBE_SINGLELY, value, (udbyte *)data,
                                       data_len, data_out_len, info);
      });
}

// ---- RIO ---------------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_rio(dhcon *con, udint2 sub, dpointer data, udint4 len,
                                       dpointer buf, udint4 buf_len, udint4 *out_len) {
  // sub is listed as a number and not interpreted here; it goes straight to zql_rio_inner. data
  // with len is the input, buf with buf_len the room for the answer and out_len its length.
  return call("zql_rio", on_con(con), ptr("dhcon", con), num("udint2", sub), ptr("dpointer", data),
              num("udint4", len), ptr("dpointer", buf), num("udint4", buf_len),
              out_num("udint4*", out_len))
      .run([&] { return zql_rio_inner(con, sub, data, len, (udbyte *)buf, buf_len, out_len); });
}
