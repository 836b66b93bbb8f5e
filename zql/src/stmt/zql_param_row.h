// Parameter descriptions and parameter rows of the execute messages: the
// type each parameter is described with, and each application value as a
// row entry (a signed 16-bit length word and its bytes): converted, NULL, a
// LOB locator reference, a result-set statement id, a LOB sent ahead, or a
// column-encrypted value. See docs/requests.md.
#pragma once

#include "base/kx_base.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// Length words of a row entry other than a value's byte count.
#define PARAM_LEN_NULL (-2)
#define PARAM_LEN_LOB_REF (-5)
#define PARAM_LEN_LOB_EMPTY (-6)
#define PARAM_VALUE_MAX 32767
// Values of a BLOB or CLOB parameter longer than this go ahead of the message.
#define PARAM_LOB_INROW_MAX 16384
// Described type of a column-encrypted parameter.
#define PARAM_FE_PREC 32767
// Described type of an unbound, undescribed parameter.
#define PARAM_DEFAULT_VARCHAR_PREC 8188

// Results of zql_fill_1row_param and zql_fill_1row_param_low.
#define PARAM_ROW_OK 0
#define PARAM_ROW_FAILED 1  // a diagnostic names the parameter and the row
#define PARAM_ROW_NEED_DATA 99

// Primary server versions the locator form depends on.
#define SVR_VER_LOB_HANDLE 0x701032Bu  // locators are accepted above it
#define SVR_VER_LOB_EMPTY 0x7010590u   // a never-filled locator is -6 from it on
#define SVR_VER_EXECUTE2 0x7010280u    // CMD_EXECUTE2 above it
// Protocol levels the descriptions and locator references depend on.
#define PROTO_LEVEL_FLOAT_SCALE 2  // below: FLOAT (9 with scale 129) as 0/0
#define PROTO_LEVEL_ROWID 9        // below: ROWID as BIGINT, 8-byte rowids, LOBs by put-data

// What a LOB locator passed as a value holds (zql_param_lob_locator fills
// it from the locator's LOB information).
typedef struct param_lob_src {
  udbyte filled;   // 0: the locator never held a value
  udbyte is_null;  // it holds NULL
  sdint4 type;     // DT_BLOB or DT_CLOB
  udbyte kind;     // 1 in-row, 2 out-of-row, other: out-of-row with a 64-bit length
  udint8 lob_id;
  udint8 length;  // bytes
  udint2 group;   // first storage position
  udint2 file;
  udint4 page;
  udint4 table_id;
  udint2 col_id;
  udbyte rowid[12];     // the row's rowid, binary form
  const udbyte *inrow;  // kind 1: the in-row data
  udint4 inrow_len;
} param_lob_src;
// Bytes of a LOB reference before the in-row data.
#define PARAM_LOB_REF_LEN 47u
#define PARAM_LOB_REF_LEN_OLD 43u

// Off, every value goes through zql_param_cvt_conv one call at a time and no
// row takes the runs of copies (zql_fill_rows_copied): the general path the
// runs must match. On by default; the tests compare both.
void zql_param_set_runs(udbyte on);

// The state of a LOB locator handle passed as a value: 0, or -70001 (not a
// locator).
sdint4 zql_param_lob_locator(void *handle, param_lob_src *out);
// Drops the LOB data sent ahead of a message: 0, or -1 after a diagnostic.
sdint4 zql_clear_svr_blob(dhstmt *stmt, sdint4 server, udint8 login_gen);
// A converted value of a column-encrypted parameter that data at execution
// collected, encrypted in place (at value, room bytes there): the new
// length, or a negative code (-70111 when the cipher text passes what a row
// value holds).
sdint4 zql_param_fe_encrypt(dhstmt *stmt, const ipd_rec *ipd, udbyte *value, udint8 len,
                            udint8 room);
// Current row of a statement's cursor: absolute, -1 before the first or
// while it has none, -2 after the last.
sdint8 zql_param_cursor_pos(dhstmt *stmt);

// One application value into the database form of t, at dst of cap bytes:
// 70000, 70001 (an empty string that is NULL), a warning code, or a
// negative code; *written the bytes. apd gives the record's code page and
// conversion context: zql_ctype2dtype with a context of
// the statement's connection (the record's code page for its text) for the
// pairs the conversion layer has built, zql_param_cvt_builtin for the
// others. The row encoders do not call it per value: they resolve the same
// choice once per execution.
sdint4 zql_param_cvt_conv(dhstmt *stmt, const ad_rec *apd, const void *src, slength src_len,
                          sdint2 c_type, void *dst, ulength cap, const dtype *t, slength *written);
// The conversions that came before the conversion layer (same-type integers,
// FLOAT, DOUBLE, text in the server's code page, binary bytes); -70008 for
// the other pairs.
sdint4 zql_param_cvt_builtin(dhstmt *stmt, const ad_rec *apd, const void *src, slength src_len,
                             sdint2 c_type, void *dst, ulength cap, const dtype *t,
                             slength *written);

// The parameters of one execution resolved once (records, C and database
// types, bound arrays, conversions, the conversion context), so that a row
// costs only its values. The row loop opens it before its first row and
// closes it when it returns; zql_fill_1row_param and _low called outside it
// resolve for their own call. The descriptors must not change while it is
// open. 0, or -70017.
sdint4 zql_param_plan_begin(dhstmt *stmt);
void zql_param_plan_end(dhstmt *stmt);
// Within an open plan whose values all have their copies (a C number into
// the database type of its own width, text already in the server's page
// into VARCHAR): the bytes one row of them can take, else 0.
udint8 zql_param_plan_row_max(const dhstmt *stmt);
// Within such a plan: encodes rows row..end - 1 as complete rows while every
// value of a row takes its copy, and returns how many; it stops at the first
// row that needs the general path (zql_fill_1row_param). The rows go
// straight into the message's chunks, behind the complete rows of the row
// buffer; rows of more than 4,064 bytes go through the row buffer and stop
// where it must grow. *fatal is set after a diagnostic when the row buffer
// or the message buffer could not be had.
udint8 zql_fill_rows_copied(dhstmt *stmt, msgbuf *buf, udint8 row, udint8 end, udint8 row_offset,
                            sdint4 *fatal);
// Frees the plan's memory (the statement's free).
void zql_param_plan_free(dhstmt *stmt);

// Appends the descriptions of all parameters: 70000 (also with none), or the
// negative code of a failed type derivation or description, no diagnostic.
sdint4 zql_fill_param_info_if_necessary(msgbuf *buf, dhstmt *stmt);

// Appends the values of row `row` into the statement's row buffer from
// parameter first_param on, rec_index and fe_rec_index records of the two
// APD/IPD pairs already consumed; the arrays are addressed at row +
// row_offset. PARAM_ROW_OK, PARAM_ROW_FAILED (*code_out its code),
// PARAM_ROW_NEED_DATA, -1 (fatal, with a diagnostic) or a code of the LOB
// layer.
sdint4 zql_fill_1row_param(dhstmt *stmt, msgbuf *buf, udint8 row, udint4 first_param,
                           udint4 rec_index, udint4 fe_rec_index, udint8 row_offset,
                           sdint4 *code_out);
// One value of parameter param_no (apd and ipd its records); same results.
sdint4 zql_fill_1row_param_low(dhstmt *stmt, msgbuf *buf, udint8 row, udint4 param_no, ad_rec *apd,
                               ipd_rec *ipd, udbyte fe, udint4 rec_index, udint4 fe_rec_index,
                               udint8 row_offset, sdint4 *code_out);

ZQL_C_END
