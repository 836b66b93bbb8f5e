// Output parameter values of the execute reply: the output block is read
// and each value delivered into what the application bound to the
// parameter (its buffers, a LOB locator or a statement handle). Values of
// parameters bound as streams are not converted: the reply keeps the block
// for the stream calls.
//
// The block holds, below protocol level 12, for each row of the parameter
// set one value per IPD record whose parameter mode is not 0 (row-major);
// from level 12, per such record a u32 value count and that many values
// (column-major; from level 18 only the count's low 31 bits). A value is a
// u16 length and its bytes; 0xFFFF is followed by a u32 length, 0xFFFE is
// NULL, and from level 18 0xFFFD is NULL that also sets the row's null
// flag (column-major).
//
// Every read is bounded by the block's length: a value that runs past it
// records -70101 and fails the delivery.
#pragma once

#include "base/kx_base.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/net/zql_validate.h"

ZQL_C_BEGIN

struct dhstmt;
struct dhcon;
struct dhloblctr;
struct lob_info;

// An out-of-row LOB value (first byte 2 or 4) for a buffer-bound
// parameter: what the LOB layer needs to read it from the server.
typedef struct zql_out_lob {
  sdint4 param_no;  // 1-based, the records' column
  sdint8 row_no;    // 1-based row of the parameter set, the records' row
  udbyte lob_cap;   // login_flag43 of the results' server: heads carry row identity
  struct lob_info *info;
  sdint4 c_type;
  const dtype *type;
  zone_info *ctx;
  const udbyte *head;  // the value: the LOB head
  udint4 head_len;
  void *data_ptr;
  slength buf_len;
  slength *ind_ptr;
  slength *oct_ptr;
  slength *len_ptr;
  const ad_rec *apd;  // the parameter's application record
} zql_out_lob;

// What the delivery needs of the LOB layer, which sits above it: the LOB
// layer installs both when the library loads (zql_lob_out_install). Until
// then a locator keeps only its server and NULL flag, and an out-of-row
// value into a buffer records -70008.
typedef struct zql_resp_out_lob_calls {
  // Fills a LOB locator from an output value (value_len bytes at value,
  // DESC_FLD_NULL for NULL) of parameter ipd, fetched from server; lob_cap
  // as in zql_out_lob. 0, or a negative code.
  sdint4 (*fill_loblctr_info)(struct dhloblctr *lob, const udbyte *value, slength value_len,
                              const ipd_rec *ipd, udbyte lob_cap, sdint4 server);
  // Delivers an out-of-row LOB value into a buffer, reading it from the
  // server: 0, 1 (a warning recorded), or -1 after a record.
  sdint4 (*fill_lob_data)(struct dhstmt *stmt, const zql_out_lob *lob);
} zql_resp_out_lob_calls;
void zql_resp_out_install_lob_calls(const zql_resp_out_lob_calls *calls);
// A cursor parameter's statement moves to its next result (the cursor the
// reply named) through the result-set layer's zql_more_results_low, which
// that layer installs when the library loads: 0, 1 or 100; -2 for a handle
// that is not one; another failure with its diagnostics on bound. Until
// then bound records -70054.
typedef sdint4 (*zql_resp_out_more_fn)(struct dhstmt *bound, sdint4 from_out_param);
void zql_resp_out_install_more_results(zql_resp_out_more_fn fn);

// Parses an in-row LOB head (avail bytes at head) into info: the head's
// length, where the in-row data starts, or -1 when the head does not fit.
// The in-row head: kind, LOB id and the 32-bit length (of the in-row data,
// and the LOB's); without row identity 13 bytes, with it table id, column
// id and the rowid (12 bytes from level 9, the old rowid below) in a head
// of 47 (43 below level 9) bytes.
sdint4 zql_resp_out_read_inrow_head(const struct dhcon *con, struct lob_info *info,
                                    const udbyte *head, udint4 avail, sdint4 row_identity);

// ---- delivery ---------------------------------------------------------------------

// Delivers the output block (len bytes at block) of the last execute reply;
// counts: the reply's count array (n_counts little-endian i64, the rows
// each executed parameter row affected), or null. The row-major form
// (below level 12) and the column-major one. Each failing value is
// recorded with column = the parameter and row = the parameter-set row and
// delivery goes on; a block that runs out records -70101 and ends it, as
// does a value count above the APD's array size for a parameter bound for
// output (-70038). -1 when anything failed, 1 after a warning, else 0; the
// bytes read in *consumed_out (may be null).
sdint4 zql_fill_out_param(struct dhstmt *stmt, const udbyte *block, udint4 len,
                          const udbyte *counts, udint4 n_counts, udint4 *consumed_out);
sdint4 zql_fill_out_param2(struct dhstmt *stmt, const udbyte *block, udint4 len,
                           const udbyte *counts, udint4 n_counts, udint4 *consumed_out);
// The form of the connection's protocol level: the deliver_out default of
// zql_resp_exec_hooks.
sdint4 zql_deliver_out_params(struct dhstmt *stmt, const udbyte *block, udint4 len,
                              const udbyte *counts, udint4 n_counts);

// Converts one output value (len bytes at data + pos, or -2 for NULL) of
// parameter param_no, row row_no (both 1-based) into the application's
// buffer data_ptr of buffer_len bytes and its indicator, octet length and
// second length targets (each may be null). lob_cap as in zql_out_lob.
// 0, 1 after a warning, -1 after a record.
sdint4 zql_fill_single_out_param(struct dhstmt *stmt, sdint4 param_no, sdint8 row_no,
                                 udbyte lob_cap, const udbyte *data, udint4 pos, slength len,
                                 const ad_rec *apd, ipd_rec *ipd, void *data_ptr,
                                 slength buffer_len, slength *ind_ptr, slength *oct_ptr,
                                 slength *len_ptr);

// The parameters as the reply checks measure the output block: one entry
// per IPD record, in order, valid until the thread's next call.
udint4 zql_out_param_vparams(struct dhstmt *stmt, const zql_vparam **params_out);

ZQL_C_END
