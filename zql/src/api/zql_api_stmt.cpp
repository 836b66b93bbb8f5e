// Exported calls of statements: allocation, freeing, attributes, binding,
// prepare and execute, cursor names, cancellation, and the batch calls,
// which this library does not provide.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/rs/zql_bulk.h"
#include "zql/src/rs/zql_get_data.h"
#include "zql/src/rs/zql_more.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/rs/zql_setpos.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_bind_col.h"
#include "zql/src/stmt/zql_cancel.h"
#include "zql/src/stmt/zql_coldesc.h"
#include "zql/src/stmt/zql_cur_name.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_put_data.h"
#include "zql/src/stmt/zql_req.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

extern "C" ZQL_EXPORT DPRETURN zql_alloc_stmt(dhcon *con, dhstmt **stmt_out) {
  // The check is made on the connection because the statement does not exist yet; stmt_out is
  // merely the slot that receives it. The body captures the parameters by reference, which works
  // because run() yields its result before this function returns.
  return call("zql_alloc_stmt", on_con(con), ptr("dhcon", con),
              out_handle("dhstmt*", (void *const *)stmt_out))
      .run([&] { return zql_alloc_stmt_inner(con, stmt_out); });
}

// An unusable statement (its server is gone) can still be freed.
extern "C" ZQL_EXPORT DPRETURN zql_free_stmt(dhstmt *stmt) {
  // The pointer is passed to the trace as a value, so the line can name the statement without
  // reading through it once the body has freed it.
  return call("zql_free_stmt", on_kind(H_STMT_ANY, stmt, KEEP), ptr("dhstmt", stmt)).run([&] {
    return zql_free_stmt_inner(stmt, 1);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_set_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val,
                                                 sdint4 len) {
  // An attribute value may be a number carried in the pointer argument itself, so it is traced as
  // a number and not read through: a caller passing (dpointer)5 is traced with 5. For an attribute
  // whose value really is a pointer, the same field shows the address as a number. The inner
  // function gets val untouched.
  return call("zql_set_stmt_attr", on_stmt(stmt), ptr("dhstmt", stmt),
              code("sdint4", attr, zql_trc_get_stmt_attr_id),
              num("dpointer", (sdint8)(intptr_t)val), num("sdint4", len))
      .run([&] { return zql_set_stmt_attr_inner(stmt, attr, val, len); });
}

// Values are read back as 8-byte words.
extern "C" ZQL_EXPORT DPRETURN zql_get_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val,
                                                 sdint4 buf_len, sdint4 *len_out) {
  return call("zql_get_stmt_attr", on_stmt(stmt), ptr("dhstmt", stmt),
              code("sdint4", attr, zql_trc_get_stmt_attr_id),
              out_num("dpointer", (const sdint8 *)val), num("sdint4", buf_len),
              out_num("sdint4*", len_out))
      .run([&] { return zql_get_stmt_attr_inner(stmt, attr, val, buf_len, len_out); });
}

// ---- parameter binding ----------------------------------------------------------

// Both binding calls trace as zql_bind_param.
extern "C" ZQL_EXPORT DPRETURN zql_bind_param(dhstmt *stmt, udint2 n, sdint2 param_type,
                                              sdint2 c_type, sdint2 sql_type, ulength prec,
                                              sdint2 scale, dpointer buf, slength buf_len,
                                              slength *ind) {
  // The buffer and the indicator are both given to the trace as addresses. Unlike the lengths that
  // zql_get_data returns, the indicator is not an output of this call, so it is not passed as
  // out_num.
  return call("zql_bind_param", on_stmt(stmt), ptr("dhstmt", stmt), num("udint2", n),
              code("sdint2", param_type, zql_trc_get_param_type),
              code("sdint2", c_type, zql_trc_get_c_type),
              code("sdint2", sql_type, zql_trc_get_d_type), num("ulength", (sdint8)prec),
              num("sdint2", scale), ptr("dpointer", buf), num("slength", buf_len),
              ptr("slength*", ind))
      .run([&] {
        // The shared inner function also takes a second length pointer, which this form does not
        // have, so it passes nullptr. Both forms must keep the same argument order here.
        return zql_bind_param_inner(stmt, n, param_type, c_type, sql_type, prec, scale, buf,
                                    buf_len, ind, nullptr, 0);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_bind_param2(dhstmt *stmt, udint2 n, sdint2 param_type,
                                               sdint2 c_type, sdint2 sql_type, ulength prec,
                                               sdint2 scale, dpointer buf, slength buf_len,
                                               slength *ind, slength *second) {
  // With the name shared, the additional "slength*" at the end is what marks a trace line as
  // coming from this form. The cast of prec affects the trace alone: where ulength has 8 bytes, a
  // precision of 2^64-1 is traced as -1, while the inner function still receives the full unsigned
  // value.
  return call("zql_bind_param", on_stmt(stmt), ptr("dhstmt", stmt), num("udint2", n),
              code("sdint2", param_type, zql_trc_get_param_type),
              code("sdint2", c_type, zql_trc_get_c_type),
              code("sdint2", sql_type, zql_trc_get_d_type), num("ulength", (sdint8)prec),
              num("sdint2", scale), ptr("dpointer", buf), num("slength", buf_len),
              ptr("slength*", ind), ptr("slength*", second))
      .run([&] {
        return zql_bind_param_inner(stmt, n, param_type, c_type, sql_type, prec, scale, buf,
                                    buf_len, ind, second, 0);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_unbind_params(dhstmt *stmt) {
  return call("zql_unbind_params", on_stmt(stmt), ptr("dhstmt", stmt)).run([&] {
    return zql_unbind_params_inner(stmt);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_number_params(dhstmt *stmt, udint2 *count) {
  // The count is handed over by address, because its value exists only after the body has run. It
  // is a udint2, so the largest count it can report is 65535.
  return call("zql_number_params", on_stmt(stmt), ptr("dhstmt", stmt), out_num("udint2*", count))
      .run([&] { return zql_number_params_inner(stmt, count); });
}

// Batches of executions are not provided: both answer -1 for any argument
// and record nothing.
extern "C" ZQL_EXPORT DPRETURN zql_exec_add_batch(dhstmt *stmt) {
  (void)stmt;
  // Without call() there is no handle check either, so even a null or foreign handle gets
  // DSQL_ERROR here and not DSQL_INVALID_HANDLE. Diagnostics from an earlier call on the statement
  // stay in place and do not describe this failure.
  return DSQL_ERROR;
}

extern "C" ZQL_EXPORT DPRETURN zql_exec_batch(dhstmt *stmt) {
  (void)stmt;
  return DSQL_ERROR;
}

// ---- prepare and execute --------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_prepare(dhstmt *stmt, const sdbyte *sql) {
  // There is no length parameter, so the SQL text must end in a zero byte. The check is given KEEP
  // here, while the binding calls use the plain on_stmt(stmt); copying a wrapper from one group to
  // the other changes the check along with the name.
  return call("zql_prepare", on_stmt(stmt, KEEP), ptr("dhstmt", stmt),
              text("sdbyte*", sql, DSQL_NTS))
      .run([&] { return zql_prepare_inner(stmt, (const char *)sql, 1); });
}

extern "C" ZQL_EXPORT DPRETURN zql_prepare2(dhstmt *stmt, const sdbyte *sql) {
  // This form differs from zql_prepare in its traced name and in the last argument of the inner
  // call, 0 in place of 1. Everything else has to stay the same in both.
  return call("zql_prepare2", on_stmt(stmt, KEEP), ptr("dhstmt", stmt),
              text("sdbyte*", sql, DSQL_NTS))
      .run([&] { return zql_prepare_inner(stmt, (const char *)sql, 0); });
}

extern "C" ZQL_EXPORT DPRETURN zql_exec(dhstmt *stmt) {
  // The trace also carries exec_id(stmt), as it does for zql_exec_direct; the two catalog
  // executions leave it out.
  return call("zql_exec", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), exec_id(stmt)).run([&] {
    return zql_exec_inner(stmt);
  });
}

extern "C" ZQL_EXPORT DPRETURN zql_exec_direct(dhstmt *stmt, const sdbyte *sql) {
  return call("zql_exec_direct", on_stmt(stmt, KEEP), ptr("dhstmt", stmt),
              text("sdbyte*", sql, DSQL_NTS), exec_id(stmt))
      .run([&] {
        // The last argument is the function code the execution runs under, here the one for an
        // application's direct execution. The 0 and -1 before it are where this call parts from
        // the catalog forms, which pass 1 and 0 to the same inner function.
        return zql_exec_direct_inner(stmt, (const char *)sql, 0, -1, ZQL_ASYNC_EXEC_DIRECT);
      });
}

// The catalog calls' direct executions: internal requests to the primary,
// never answered from the result-set cache. The first runs as function code
// 0; the second with the catalog call's own code, and with an empty text it
// resumes that call's pending asynchronous execution.
extern "C" ZQL_EXPORT DPRETURN zql_exec_direct_catalog(dhstmt *stmt, const sdbyte *sql) {
  // The traced name is zql_exec_direct2, not the exported one, so a search of a trace for
  // zql_exec_direct_catalog finds nothing.
  return call("zql_exec_direct2", on_stmt(stmt, KEEP), ptr("dhstmt", stmt),
              text("sdbyte*", sql, DSQL_NTS))
      .run([&] { return zql_exec_direct_inner(stmt, (const char *)sql, 1, 0, 0); });
}

extern "C" ZQL_EXPORT DPRETURN zql_exec_direct_catalog_async(dhstmt *stmt, const sdbyte *sql,
                                                             sdint4 fcode) {
  // This call is traced as zql_exec_direct_async. The caller's fcode goes straight through as the
  // function code and is not checked here, so a resuming call has to pass the same code as the
  // call that started the execution.
  return call("zql_exec_direct_async", on_stmt(stmt, KEEP), ptr("dhstmt", stmt),
              text("sdbyte*", sql, DSQL_NTS), num("sdint4", fcode))
      .run([&] { return zql_exec_direct_inner(stmt, (const char *)sql, 1, 0, fcode); });
}

extern "C" ZQL_EXPORT DPRETURN zql_desc_param(dhstmt *stmt, udint2 n, sdint2 *sql_type,
                                              ulength *size, sdint2 *digits, sdint2 *nullable) {
  // The four results are traced through their addresses, each with a label matching its own width;
  // size is a ulength while the others are 2-byte values.
  return call("zql_desc_param", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), num("udint2", n),
              out_num("sdint2*", sql_type), out_num("ulength*", size), out_num("sdint2*", digits),
              out_num("sdint2*", nullable))
      .run([&] { return zql_desc_param_inner(stmt, n, sql_type, size, digits, nullable); });
}

extern "C" ZQL_EXPORT DPRETURN zql_fetch(dhstmt *stmt, ulength *rows_fetched) {
  // The number of rows comes back through rows_fetched, while the return value carries the status
  // alone, so the two must not be mixed up.
  return call("zql_fetch", on_stmt(stmt), ptr("dhstmt", stmt), out_num("ulength*", rows_fetched))
      .run([&] { return zql_fetch_inner(stmt, rows_fetched); });
}

extern "C" ZQL_EXPORT DPRETURN zql_fetch_scroll(dhstmt *stmt, sdint2 orientation, slength offset,
                                                ulength *rows_fetched) {
  // The offset is signed, so a caller can ask for a move backwards, such as -10. It is traced for
  // every orientation, even one that makes no use of it, and the wrapper does not test the pair.
  return call("zql_fetch_scroll", on_stmt(stmt), ptr("dhstmt", stmt),
              code("sdint2", orientation, zql_trc_get_fetch_type), num("slength", offset),
              out_num("ulength*", rows_fetched))
      .run([&] { return zql_fetch_scroll_inner(stmt, orientation, offset, rows_fetched); });
}

extern "C" ZQL_EXPORT DPRETURN zql_close_cursor(dhstmt *stmt) {
  // This closes the cursor through its own inner function and leaves the statement handle
  // allocated; zql_free_stmt is the call that ends the handle.
  return call("zql_close_cursor", on_stmt(stmt), ptr("dhstmt", stmt)).run([&] {
    return zql_close_cursor_inner(stmt);
  });
}

// ---- column description ---------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_number_columns(dhstmt *stmt, sdint2 *count) {
  // The count is a signed 2-byte value, so it can report at most 32767 columns.
  return call("zql_number_columns", on_stmt(stmt, KEEP), ptr("dhstmt", stmt),
              out_num("sdint2*", count))
      .run([&] { return zql_number_columns_inner(stmt, count); });
}

extern "C" ZQL_EXPORT DPRETURN zql_desc_column(dhstmt *stmt, sdint2 column, sdbyte *name,
                                               sdint2 name_len, sdint2 *name_out_len,
                                               sdint2 *sql_type, ulength *col_size,
                                               sdint2 *dec_digits, sdint2 *nullable) {
  // name_len is the size of the caller's buffer and name_out_len receives the length of the name.
  // out_text needs both, since the buffer holds a result only after the body has run. Both are
  // sdint2, which limits a buffer size to 32767.
  return call("zql_desc_column", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), num("sdint2", column),
              out_text("sdbyte*", name, name_len, name_out_len), num("sdint2", name_len),
              out_num("sdint2*", name_out_len), out_num("sdint2*", sql_type),
              out_num("ulength*", col_size), out_num("sdint2*", dec_digits),
              out_num("sdint2*", nullable))
      .run([&] {
        return zql_desc_column_inner(stmt, column, name, name_len, name_out_len, sql_type, col_size,
                                     dec_digits, nullable);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_col_attr(dhstmt *stmt, udint2 column, udint2 attribute,
                                            dpointer text, sdint2 text_len, sdint2 *text_out_len,
                                            slength *number) {
  // The result may come back as text or as a number depending on the attribute, so both outputs
  // are traced. The column is unsigned here but signed in zql_desc_column: 40000 arrives as itself
  // in this call, but as -25536 in that one.
  return call("zql_col_attr", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), num("udint2", column),
              code("udint2", attribute, zql_trc_get_col_attr_id),
              out_text("dpointer", text, text_len, text_out_len), num("sdint2", text_len),
              out_num("sdint2*", text_out_len), out_num("slength*", number))
      .run([&] {
        return zql_col_attr_inner(stmt, column, attribute, text, text_len, text_out_len, number);
      });
}

// ---- rows ---------------------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_row_count(dhstmt *stmt, sdint8 *rows) {
  // The count is a signed 8-byte value, unlike the ulength that the fetch calls fill, so the two
  // kinds of variable cannot be exchanged.
  return call("zql_row_count", on_stmt(stmt), ptr("dhstmt", stmt), out_num("sdint8*", rows))
      .run([&] { return zql_row_count_inner(stmt, rows); });
}

extern "C" ZQL_EXPORT DPRETURN zql_more_results(dhstmt *stmt) {
  // The body calls a lower-level function and not an _inner form, and ZQL_MORE_RESULT_BY_APP tells
  // it that the request comes through the exported call.
  return call("zql_more_results", on_stmt(stmt, KEEP), ptr("dhstmt", stmt)).run([&] {
    return zql_more_results_low(stmt, ZQL_MORE_RESULT_BY_APP);
  });
}

// ---- column binding ---------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_bind_col(dhstmt *stmt, udint2 col, sdint2 c_type, dpointer value,
                                            slength buf_len, slength *ind) {
  // The value buffer and indicator are given as addresses, as in zql_bind_param. The inner
  // function's last argument is the second indicator, which this form lacks, so it is nullptr.
  return call("zql_bind_col", on_stmt(stmt), ptr("dhstmt", stmt), num("udint2", col),
              code("sdint2", c_type, zql_trc_get_c_type), ptr("dpointer", value),
              num("slength", buf_len), ptr("slength*", ind))
      .run([&] { return zql_bind_col_inner(stmt, col, c_type, value, buf_len, ind, nullptr); });
}

extern "C" ZQL_EXPORT DPRETURN zql_bind_col2(dhstmt *stmt, udint2 col, sdint2 c_type,
                                             dpointer value, slength buf_len, slength *ind,
                                             slength *ind2) {
  // Unlike zql_bind_param2, this second form traces under its own name, so a trace shows directly
  // which of the two column binding calls was made.
  return call("zql_bind_col2", on_stmt(stmt), ptr("dhstmt", stmt), num("udint2", col),
              code("sdint2", c_type, zql_trc_get_c_type), ptr("dpointer", value),
              num("slength", buf_len), ptr("slength*", ind), ptr("slength*", ind2))
      .run([&] { return zql_bind_col_inner(stmt, col, c_type, value, buf_len, ind, ind2); });
}

extern "C" ZQL_EXPORT DPRETURN zql_unbind_columns(dhstmt *stmt) {
  // Column bindings and parameter bindings are dropped by separate calls; this one does not go
  // through zql_unbind_params_inner.
  return call("zql_unbind_columns", on_stmt(stmt), ptr("dhstmt", stmt)).run([&] {
    return zql_unbind_columns_inner(stmt);
  });
}

// ---- reading values in pieces -------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_get_data(dhstmt *stmt, udint2 column, sdint2 c_type,
                                            dpointer buf, slength buf_len, slength *ind) {
  // The wrapper remembers nothing between pieces, so any position within the value has to be kept
  // behind the statement handle. Here ind is an output of the call itself and is traced as
  // out_num, where the binding calls pass a plain address.
  return call("zql_get_data", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), num("udint2", column),
              code("sdint2", c_type, zql_trc_get_c_type), ptr("dpointer", buf),
              num("slength", buf_len), out_num("slength*", ind))
      .run([&] { return zql_get_data_inner(stmt, column, c_type, buf, buf_len, ind, nullptr, 0); });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_data2(dhstmt *stmt, udint2 column, sdint2 c_type,
                                             dpointer buf, slength buf_len, slength *ind,
                                             slength *oct) {
  // The additional output, oct, is handed to the inner function in the place where zql_get_data
  // passes nullptr; otherwise both forms take the same path.
  return call("zql_get_data2", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), num("udint2", column),
              code("sdint2", c_type, zql_trc_get_c_type), ptr("dpointer", buf),
              num("slength", buf_len), out_num("slength*", ind), out_num("slength*", oct))
      .run([&] { return zql_get_data_inner(stmt, column, c_type, buf, buf_len, ind, oct, 0); });
}

// ---- data at execution ------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_param_data(dhstmt *stmt, dpointer *value) {
  // value is the caller's slot for a pointer, and it is traced as the address of that slot, not as
  // what the slot holds after the call.
  return call("zql_param_data", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), ptr("dpointer*", value))
      .run([&] { return zql_param_data_inner(stmt, value); });
}

extern "C" ZQL_EXPORT DPRETURN zql_put_data(dhstmt *stmt, dpointer data, slength len) {
  // The data is traced as an address with its length and not as text, since the wrapper has no C
  // type that would say how to read the bytes.
  return call("zql_put_data", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), ptr("dpointer", data),
              num("slength", len))
      .run([&] { return zql_put_data_inner(stmt, data, len); });
}

// ---- bulk and positioned operations ---------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_bulk_operation(dhstmt *stmt, udint2 operation) {
  // The operation code is turned into a name for the trace alone; the inner function receives the
  // raw number, and an unknown code is not refused here.
  return call("zql_bulk_operation", on_stmt(stmt), ptr("dhstmt", stmt),
              code("udint2", operation, zql_trc_get_bulk_op))
      .run([&] { return zql_bulk_operation_inner(stmt, operation); });
}

extern "C" ZQL_EXPORT DPRETURN zql_set_pos(dhstmt *stmt, ulength row, udint2 operation,
                                           udint2 lock_type) {
  // The row is cast to a signed 8-byte number for the trace, while the inner function gets the
  // original ulength. Operation and lock type are both udint2, so the compiler would not notice if
  // they were swapped.
  return call("zql_set_pos", on_stmt(stmt), ptr("dhstmt", stmt), num("ulength", (sdint8)row),
              code("udint2", operation, zql_trc_get_setpos_op),
              code("udint2", lock_type, zql_trc_get_setpos_locktype))
      .run([&] { return zql_set_pos_inner(stmt, row, operation, lock_type); });
}

// ---- cursor names and cancellation ------------------------------------------------

// Traces show at most this many bytes of a cursor name.
constexpr sdint4 kCurNameShown = 50;

extern "C" ZQL_EXPORT DPRETURN zql_set_cursor_name(dhstmt *stmt, const sdbyte *name, sdint2 len) {
  // The limit applies to the trace alone. A name of 80 bytes is traced with at most 50 of them,
  // but the length field still shows 80 and the inner function receives the whole name.
  return call("zql_set_cursor_name", on_stmt(stmt), ptr("dhstmt", stmt),
              text("sdbyte*", name, len, kCurNameShown), num("sdint2", len))
      .run([&] { return zql_set_cursor_name_inner(stmt, (const char *)name, len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_cursor_name(dhstmt *stmt, sdbyte *buf, sdint2 buf_len,
                                                   sdint2 *name_len) {
  // The size of the buffer and the trace limit are separate: buf_len goes to the inner function
  // unchanged, and a buffer of 128 bytes can receive a name longer than the 50 bytes a trace
  // shows.
  return call("zql_get_cursor_name", on_stmt(stmt), ptr("dhstmt", stmt),
              out_text("sdbyte*", buf, buf_len, name_len, kCurNameShown), num("sdint2", buf_len),
              out_num("sdint2*", name_len))
      .run([&] { return zql_get_cursor_name_inner(stmt, (char *)buf, buf_len, name_len); });
}

// Called while another thread may be inside a call on the same statement:
// the diagnostics are left to the inner function, which clears them only
// when no exchange runs.
extern "C" ZQL_EXPORT DPRETURN zql_cancel(dhstmt *stmt) {
  // This check must not be replaced by the on_stmt used elsewhere, because the other thread may be
  // using the same diagnostics. The trace takes nothing but the handle's address, so it adds no
  // read of fields that the running call could be changing.
  return call("zql_cancel", on_stmt_from_any_thread(stmt), ptr("dhstmt", stmt)).run([&] {
    return zql_cancel_inner(stmt);
  });
}
