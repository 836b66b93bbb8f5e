/* The exported calls of the zql call interface.
 * Compiles as C99 and as C++. */
#ifndef ZQL_H
#define ZQL_H

#include "zql/zql_codes.h"
#include "zql/zql_ctypes.h"
#include "zql/zql_types.h"
#include "zql/zql_version.h"

#ifndef ZQL_EXPORT
#define ZQL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle records; applications hold them only as pointers (opaque). */
typedef struct dhenv dhenv;
typedef struct dhcon dhcon;
typedef struct dhstmt dhstmt;
typedef struct dhdesc dhdesc;
typedef struct dhloblctr dhloblctr;
typedef struct dhbfile dhbfile;
typedef struct dhobj dhobj;
typedef struct dhobjdesc dhobjdesc;

/* Client return codes carried in diagnostic records: success here, the
 * others by name in zql_codes.h. */
#define EC_ZQL_SUCCESS 70000

/* Environment attribute: the client kind (1 unless set). */
#define RAZA_ATTR_CLIENT_KIND 88888

/* Connection attributes. */
#define RAZA_ATTR_ACCESS_MODE 101
#define RAZA_ATTR_AUTOCOMMIT 102
#define RAZA_ATTR_LOGIN_TIMEOUT 103
#define RAZA_ATTR_TXN_ISOLATION 108
#define RAZA_ATTR_CURRENT_CATALOG 109
#define RAZA_ATTR_CONNECTION_TIMEOUT 113
#define RAZA_ATTR_LOGIN_PORT 12350
#define RAZA_ATTR_LOGIN_USER 12352
#define RAZA_ATTR_MAX_ROW_SIZE 12353
#define RAZA_ATTR_CURRENT_SCHEMA 12354
#define RAZA_ATTR_INSTANCE_NAME 12355
#define RAZA_ATTR_LOGIN_SERVER 12356
#define RAZA_ATTR_APP_NAME 12357
#define RAZA_ATTR_STMT_POOL 12359
#define RAZA_ATTR_SERVER_VERSION 12400
#define RAZA_ATTR_SSL_PATH 12401
#define RAZA_ATTR_SSL_PWD 12402
#define RAZA_ATTR_MPP_LOGIN 12403
#define RAZA_ATTR_UKEY_NAME 12405
#define RAZA_ATTR_UKEY_PIN 12406
#define RAZA_ATTR_OS_AUTH_TYPE 12412
#define RAZA_ATTR_DDL_AUTOCOMMIT 12414
#define RAZA_ATTR_LOGIN_CERTIFICATE 12415
#define RAZA_ATTR_LAST_LOGIN_IP 12416
#define RAZA_ATTR_LAST_LOGIN_DT 12417
#define RAZA_ATTR_PWD_LIFE_REMAINING 12421
#define RAZA_ATTR_ORA_DATE_FMT 12423
#define RAZA_ATTR_FE_MODE 12428

/* Statement attributes. */
#define RAZA_ATTR_QUERY_TIMEOUT 0
#define RAZA_ATTR_MAX_ROWS 1
#define RAZA_ATTR_NOSCAN 2
#define RAZA_ATTR_MAX_LENGTH 3
#define RAZA_ATTR_ASYNC_ENABLE 4
#define RAZA_ATTR_ROW_BIND_TYPE 5
#define RAZA_ATTR_CURSOR_TYPE 6
#define RAZA_ATTR_CONCURRENCY 7
#define RAZA_ATTR_RETRIEVE_DATA 11
#define RAZA_ATTR_USE_BOOKMARKS 12
#define RAZA_ATTR_ENABLE_AUTO_IPD 15
#define RAZA_ATTR_FETCH_BOOKMARK_PTR 16
#define RAZA_ATTR_PARAM_BIND_OFFSET_PTR 17
#define RAZA_ATTR_PARAM_BIND_TYPE 18
#define RAZA_ATTR_PARAM_OPERATION_PTR 19
#define RAZA_ATTR_PARAM_STATUS_PTR 20
#define RAZA_ATTR_PARAMS_PROCESSED_PTR 21
#define RAZA_ATTR_PARAMSET_SIZE 22
#define RAZA_ATTR_ROW_BIND_OFFSET_PTR 23
#define RAZA_ATTR_ROW_OPERATION_PTR 24
#define RAZA_ATTR_ROW_STATUS_PTR 25
#define RAZA_ATTR_ROWS_FETCHED_PTR 26
#define RAZA_ATTR_ROW_ARRAY_SIZE 27
#define RAZA_ATTR_CURSOR_SCROLLABLE (-1)
#define RAZA_ATTR_CURSOR_SENSITIVITY (-2)
#define RAZA_ATTR_APP_ROW_DESC 10010
#define RAZA_ATTR_APP_PARAM_DESC 10011
#define RAZA_ATTR_IMP_ROW_DESC 10012
#define RAZA_ATTR_IMP_PARAM_DESC 10013
#define RAZA_ATTR_METADATA_ID 10014
#define RAZA_ATTR_LOB_CNVT 87654
/* The system's own statement attributes. */
#define RAZA_ATTR_FETCH_PACKAGE_SIZE 12501 /* KiB a fetch reply may carry, 32..65536 */
#define RAZA_ATTR_SQL_CHARSET 12502        /* code page of the SQL text and text parameters */
#define RAZA_ATTR_QUOTE_REPLACE 12503      /* 1: double-quoted texts become single-quoted */
#define RAZA_ATTR_IGN_BP_ERR 12504         /* 1: failing parameter rows do not stop a batch */
#define RAZA_ATTR_BP_MAX_ERRS 12505        /* failing parameter rows a batch tolerates */

/* Diagnostic fields: header (record 0) and record fields. */
#define RAZA_DIAG_DYNAMIC_FUNCTION_CODE 1
#define RAZA_DIAG_NUMBER 2
#define RAZA_DIAG_ROW_COUNT 3
#define RAZA_DIAG_PRINT_INFO 4
#define RAZA_DIAG_EXPLAIN 5
#define RAZA_DIAG_ROWID 6
#define RAZA_DIAG_EXECID 7
#define RAZA_DIAG_SERVER_STAT 8
#define RAZA_DIAG_ERROR_CODE 101
#define RAZA_DIAG_MESSAGE_TEXT 102
#define RAZA_DIAG_COLUMN_NUMBER 103
#define RAZA_DIAG_ROW_NUMBER 104
/* Record field, text: what failed beneath the record's code, in the
 * library's words (empty when nothing is known). A failed login gives one
 * line a server tried ("host:port: reason"); a library that did not load,
 * every name tried with the loader's text. Never holds a password. */
#define RAZA_DIAG_DETAIL 105

/* Library start-up and shut-down: counted; the first call starts the
 * library, the last matching zql_deinit tears it down. 0 or a negative
 * client code. */
ZQL_EXPORT sdint4 zql_init(void);
ZQL_EXPORT void zql_deinit(void);

/* The library's version, "major.minor.patch" (ZQL_VERSION_STRING of the
 * header the library was built with). */
ZQL_EXPORT const char *zql_version(void);

/* Handles. */
ZQL_EXPORT DPRETURN zql_alloc_env(dhenv **env_out);
ZQL_EXPORT DPRETURN zql_free_env(dhenv *env);
ZQL_EXPORT DPRETURN zql_alloc_con(dhenv *env, dhcon **con_out);
ZQL_EXPORT DPRETURN zql_free_con(dhcon *con);
ZQL_EXPORT DPRETURN zql_alloc_stmt(dhcon *con, dhstmt **stmt_out);
ZQL_EXPORT DPRETURN zql_free_stmt(dhstmt *stmt);
ZQL_EXPORT DPRETURN zql_alloc_handle(sdint2 hndl_type, dhandle hndl_in, dhandle *hndl_out);
ZQL_EXPORT DPRETURN zql_free_handle(sdint2 hndl_type, dhandle hndl);

/* Attributes. Text values are byte lengths (-3: NUL-terminated) in the
 * connection's code page. 0, 1 (information, e.g. a cut text), -1 with a
 * diagnostic record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_set_env_attr(dhenv *env, sdint4 attr, dpointer val, sdint4 len);
ZQL_EXPORT DPRETURN zql_get_env_attr(dhenv *env, sdint4 attr, dpointer val, sdint4 buf_len,
                                     sdint4 *len_out);
ZQL_EXPORT DPRETURN zql_set_con_attr(dhcon *con, sdint4 attr, dpointer val, sdint4 len);
ZQL_EXPORT DPRETURN zql_get_con_attr(dhcon *con, sdint4 attr, dpointer val, sdint4 buf_len,
                                     sdint4 *len_out);
ZQL_EXPORT DPRETURN zql_set_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val, sdint4 len);
ZQL_EXPORT DPRETURN zql_get_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val, sdint4 buf_len,
                                      sdint4 *len_out);
/* Batches of executions are not provided: -1 for any argument, nothing
 * recorded. */
ZQL_EXPORT DPRETURN zql_exec_add_batch(dhstmt *stmt);
ZQL_EXPORT DPRETURN zql_exec_batch(dhstmt *stmt);

/* Parameters, numbered from 1. param_type is a RAZA_PARAM_* code, c_type a
 * RAZA_C_* and sql_type a RAZA_* code of zql_ctypes.h; ind is the
 * length/indicator of the value (also its octet length); zql_bind_param2
 * keeps a second length pointer beside it. A binding lasts until
 * zql_unbind_params or the statement is freed. The length is read for
 * every C type: a DATE, TIME or TIMESTAMP structure (RAZA_C_DATE,
 * RAZA_C_TIME, RAZA_C_TIMESTAMP) must be bound with *ind set to its size
 * (sizeof the structure); *ind 0 makes it a value shorter than its
 * structure, which the execution refuses with EC_ZQL_DATA_OUT_OF_RANGE
 * (-70012). zql_number_params: the statement's parameter markers (count
 * may be null). 0, -1, -2. */
ZQL_EXPORT DPRETURN zql_bind_param(dhstmt *stmt, udint2 n, sdint2 param_type, sdint2 c_type,
                                   sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf,
                                   slength buf_len, slength *ind);
ZQL_EXPORT DPRETURN zql_bind_param2(dhstmt *stmt, udint2 n, sdint2 param_type, sdint2 c_type,
                                    sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf,
                                    slength buf_len, slength *ind, slength *second);
ZQL_EXPORT DPRETURN zql_unbind_params(dhstmt *stmt);
ZQL_EXPORT DPRETURN zql_number_params(dhstmt *stmt, udint2 *count);

/* Fetching. The orientations of zql_fetch_scroll; every one needs a
 * scrollable cursor that is not forward-only, but RAZA_FETCH_NEXT (-70055
 * otherwise). RAZA_FETCH_BY_BOOKMARK is a bulk operation, refused here
 * (-70021). rows_fetched (may be null) receives the rows of the new rowset.
 * zql_close_cursor ends the statement's result. 0, 1 (information: 70013
 * when PRIOR meets the first rows), 100 (no rows), -1 with a diagnostic
 * record (-70027 without an open cursor), -2. */
#define RAZA_FETCH_NEXT 1
#define RAZA_FETCH_FIRST 2
#define RAZA_FETCH_LAST 3
#define RAZA_FETCH_PRIOR 4
#define RAZA_FETCH_ABSOLUTE 5
#define RAZA_FETCH_RELATIVE 6
#define RAZA_FETCH_BY_BOOKMARK 7
#define RAZA_FETCH_BOOKMARK 8
ZQL_EXPORT DPRETURN zql_fetch(dhstmt *stmt, ulength *rows_fetched);
ZQL_EXPORT DPRETURN zql_fetch_scroll(dhstmt *stmt, sdint2 orientation, slength offset,
                                     ulength *rows_fetched);
ZQL_EXPORT DPRETURN zql_close_cursor(dhstmt *stmt);

/* Cursor names. A statement's default name is "KX7CUR" and its server
 * statement id. zql_set_cursor_name gives it the name of len bytes (or
 * DSQL_NTS), which the server must accept; zql_get_cursor_name writes it
 * with a NUL into buf, cut to buf_len - 1 bytes, and its whole length into
 * name_len (may be null). 0, 1 (70004: cut, or buf_len 0), -1 (-70023 a
 * null name or buffer, a name over 128 bytes, a negative length other than
 * DSQL_NTS; -70072 an empty name or the current one, without regard to
 * case; the server's refusal, the old name kept), -2. */
ZQL_EXPORT DPRETURN zql_set_cursor_name(dhstmt *stmt, const sdbyte *name, sdint2 len);
ZQL_EXPORT DPRETURN zql_get_cursor_name(dhstmt *stmt, sdbyte *buf, sdint2 buf_len,
                                        sdint2 *name_len);

/* Cancellation, also from another thread while a call of the statement's
 * connection waits for its server: a second session logs in to that server
 * with the connection's credentials and asks it to stop the connection's
 * current operation (the waiting call then gets the server's answer). On an
 * idle connection only the statement's cursor is closed, with no message to
 * the server. 0, -1 (the second session's failure, with its records), -2. */
ZQL_EXPORT DPRETURN zql_cancel(dhstmt *stmt);

/* Rows. zql_row_count: the rows the last execution inserted, updated or
 * deleted; for a query with an open cursor its rows (a forward-only
 * cursor knows them only once its last rows have arrived: -1 before); -1
 * for other statements. -70026 before the statement's first execution.
 * Rowids: zql_build_rowid writes the 12-byte rowid of (site 0..65,535,
 * partition 0..65,534, row 1..2^48 - 1; -1 for site or partition is 0);
 * zql_rowid_to_char writes its 18-character text and a NUL (buf_len at
 * least 19; the zero and the undefined rowid have the empty text; without
 * a buffer only out_len); zql_char_to_rowid the 12 bytes of such a text.
 * 0, -1 with a diagnostic record (-70084 bad argument), -2. */
/* zql_more_results: the statement's next result set (0 or 1; its cursor
 * open), 100 when none follows (the current cursor closed), 101 when the
 * next row of streamed output parameters can be read, 2 while an
 * asynchronous request is out, -1, -2. */
ZQL_EXPORT DPRETURN zql_more_results(dhstmt *stmt);
ZQL_EXPORT DPRETURN zql_row_count(dhstmt *stmt, sdint8 *rows);
ZQL_EXPORT DPRETURN zql_build_rowid(dhcon *con, sdint4 epno, sdint8 partno, udint8 rowno,
                                    sdbyte *buf, udint4 buf_len, udint4 *out_len);
ZQL_EXPORT DPRETURN zql_rowid_to_char(dhcon *con, const sdbyte *rowid, udint4 rowid_len,
                                      sdbyte *buf, udint4 buf_len, udint4 *out_len);
ZQL_EXPORT DPRETURN zql_char_to_rowid(dhcon *con, const sdbyte *text, udint4 text_len, sdbyte *buf,
                                      udint4 buf_len, udint4 *out_len);

/* Prepare and execute. sql is NUL-terminated, in the statement's SQL code
 * page. zql_prepare may count the parameter markers on the client (the
 * service option PREPARE_OPTIMIZE) and then sends nothing until the
 * execution; zql_prepare2 always has the server prepare it. zql_exec runs
 * the prepared statement with the bound parameters, RAZA_ATTR_PARAMSET_SIZE
 * rows of them (statuses in RAZA_ATTR_PARAM_STATUS_PTR, the rows done in
 * RAZA_ATTR_PARAMS_PROCESSED_PTR); zql_exec_direct runs sql at once.
 * zql_desc_param: how the server describes parameter n (any output may be
 * null). 0, 1 (information), -1, -2; 2 while an asynchronous execution
 * (RAZA_ATTR_ASYNC_ENABLE) is not answered (call the same call again); 99
 * when a parameter's data is sent at execution; 101 when output
 * parameters are to be read piecewise. */
#define DSQL_STILL_EXECUTING 2
#define DSQL_PARAM_DATA_AVAILABLE 101
ZQL_EXPORT DPRETURN zql_prepare(dhstmt *stmt, const sdbyte *sql);
ZQL_EXPORT DPRETURN zql_prepare2(dhstmt *stmt, const sdbyte *sql);
ZQL_EXPORT DPRETURN zql_exec(dhstmt *stmt);
ZQL_EXPORT DPRETURN zql_exec_direct(dhstmt *stmt, const sdbyte *sql);
/* The direct executions of the catalog calls: on the primary server, never
 * from the result-set cache; _async with the catalog call's function code
 * (an empty sql resumes its pending asynchronous execution). */
ZQL_EXPORT DPRETURN zql_exec_direct_catalog(dhstmt *stmt, const sdbyte *sql);
ZQL_EXPORT DPRETURN zql_exec_direct_catalog_async(dhstmt *stmt, const sdbyte *sql, sdint4 fcode);
ZQL_EXPORT DPRETURN zql_desc_param(dhstmt *stmt, udint2 n, sdint2 *sql_type, ulength *size,
                                   sdint2 *digits, sdint2 *nullable);

/* Result columns, numbered from 1; column 0 is the bookmark column (with
 * RAZA_ATTR_USE_BOOKMARKS on). A statement prepared under PREPARE_OPTIMIZE
 * is prepared on the server first. zql_number_columns: the count (may be
 * null). zql_desc_column: the name (its full length in name_out_len), the
 * SQL type, size, decimal digits and nullability (any output may be null);
 * -70033 above column 2048 or the count. zql_col_attr: one attribute of a
 * query's column, a text into text or a number into number; -70052 for a
 * statement that is not a query (but RAZA_DESC_COUNT), -70045 above the
 * count, -70071 for an unknown attribute. 0, 1 (70004: a text was cut),
 * -1, -2. */
#define RAZA_DESC_CONCISE_TYPE 2
#define RAZA_COLUMN_LENGTH 3
#define RAZA_COLUMN_PRECISION 4
#define RAZA_COLUMN_SCALE 5
#define RAZA_DESC_DISPLAY_SIZE 6
#define RAZA_DESC_UNSIGNED 8
#define RAZA_DESC_FIXED_PREC_SCALE 9
#define RAZA_DESC_UPDATABLE 10
#define RAZA_DESC_AUTO_UNIQUE_VALUE 11
#define RAZA_DESC_CASE_SENSITIVE 12
#define RAZA_DESC_SEARCHABLE 13
#define RAZA_DESC_TYPE_NAME 14
#define RAZA_DESC_TABLE_NAME 15
#define RAZA_DESC_SCHEMA_NAME 16
#define RAZA_DESC_CATALOG_NAME 17
#define RAZA_DESC_LABEL 18
#define RAZA_DESC_BASE_COLUMN_NAME 22
#define RAZA_DESC_BASE_TABLE_NAME 23
#define RAZA_DESC_LITERAL_PREFIX 27
#define RAZA_DESC_LITERAL_SUFFIX 28
#define RAZA_DESC_LOCAL_TYPE_NAME 29
#define RAZA_DESC_NUM_PREC_RADIX 32
#define RAZA_DESC_COUNT 1001
#define RAZA_DESC_TYPE 1002
#define RAZA_DESC_LENGTH 1003
#define RAZA_DESC_PRECISION 1005
#define RAZA_DESC_SCALE 1006
#define RAZA_DESC_NULLABLE 1008
#define RAZA_DESC_NAME 1011
#define RAZA_DESC_UNNAMED 1012
#define RAZA_DESC_OCTET_LENGTH 1013
ZQL_EXPORT DPRETURN zql_number_columns(dhstmt *stmt, sdint2 *count);
ZQL_EXPORT DPRETURN zql_desc_column(dhstmt *stmt, sdint2 column, sdbyte *name, sdint2 name_len,
                                    sdint2 *name_out_len, sdint2 *sql_type, ulength *col_size,
                                    sdint2 *dec_digits, sdint2 *nullable);
ZQL_EXPORT DPRETURN zql_col_attr(dhstmt *stmt, udint2 column, udint2 attribute, dpointer text,
                                 sdint2 text_len, sdint2 *text_out_len, slength *number);

/* Options of zql_login2, packed byte for byte (34,448 bytes). Texts are
 * NUL-terminated within their fields; an empty text leaves the connection's
 * setting, a longer one than the connection keeps is refused.
 *   mpp_login     0 or 65535: off; any other value: on
 *   transport     1 UDP, 2 IPC, 3 RDMA, 4; 0 and 65535 TCP; others leave it
 *   os_auth_type  1 to 5 set it, -1 clears it, others leave it
 *   new_pwd       the password becomes this once logged in
 *   fe_mode       non-zero: column encryption on
 *   svr_opt       server option text of svr_opt_len bytes */
#if defined(__GNUC__) || defined(_MSC_VER)
#pragma pack(push, 1)
#endif
typedef struct zql_login_opts {
  udint2 mpp_login;
  udint2 transport;
  sdint2 os_auth_type;
  char ssl_dir[257];
  char ssl_pwd[513];
  char ukey_name[129];
  char ukey_pin[513];
  char shake_crypto[129];
  char new_pwd[129];
  udbyte fe_mode;
  char svr_opt[32767];
  udint4 svr_opt_len;
} zql_login_opts;
#if defined(__GNUC__) || defined(_MSC_VER)
#pragma pack(pop)
#endif
/* The build stops here when the record is not laid out as the login reads it. */
typedef char zql_login_opts_size_check[sizeof(zql_login_opts) == 34448 ? 1 : -1];

/* Sessions. server is a service name of kx_svc.conf, a host, host:port or
 * [IPv6]:port; empty user and password take the wallet's credentials.
 * 0, 1 with diagnostics, 99 a RADIUS challenge waits for its answer (the
 * next zql_login carries it as the password), -1, -2. */
ZQL_EXPORT DPRETURN zql_login(dhcon *con, const sdbyte *server, const sdbyte *user,
                              const sdbyte *password);
/* zql_login after the options (null: none) are applied to the connection;
 * a connection that is logged in already answers -1 (-70024). */
ZQL_EXPORT DPRETURN zql_login2(dhcon *con, const sdbyte *server, const sdbyte *user,
                               const sdbyte *password, const zql_login_opts *options);
ZQL_EXPORT DPRETURN zql_logout(dhcon *con);
ZQL_EXPORT DPRETURN zql_commit(dhcon *con);
ZQL_EXPORT DPRETURN zql_rollback(dhcon *con);
/* 1 while the connection's session answers, else 0; 0 for an invalid
 * handle too, since callers test the answer as a truth value. */
ZQL_EXPORT sdint4 zql_con_is_active(dhcon *con);
/* 1 when a server answers at server (a service name of kx_svc.conf: any of
 * its servers; or host, host:port, [IPv6]:port, with port as the default),
 * else 0. */
ZQL_EXPORT DPRETURN zql_server_is_alive(const char *server, udint2 port);

/* Diagnostics. zql_get_diag_rec: 0 found, 100 no such record, -1 record
 * number below 1, -2 invalid handle; 1 when the text was cut. */
ZQL_EXPORT DPRETURN zql_get_diag_rec(sdint2 hndl_type, dhandle hndl, sdint2 rec_num,
                                     sdint4 *err_code, sdbyte *err_msg, sdint2 buf_sz,
                                     sdint2 *msg_len);
ZQL_EXPORT DPRETURN zql_get_diag_field(sdint2 hndl_type, dhandle hndl, sdint2 rec_num,
                                       sdint2 diag_id, dpointer diag_info, slength buf_len,
                                       slength *info_len);

/* Descriptors: the four of a statement (RAZA_ATTR_APP_ROW_DESC and the
 * three others of zql_get_stmt_attr) and those allocated on a connection.
 * Header fields take any record number; record fields number records from
 * 1 (0 is the bookmark column). */
#define RAZA_DESC_ARRAY_SIZE 20
#define RAZA_DESC_ARRAY_STATUS_PTR 21
#define RAZA_DESC_BIND_OFFSET_PTR 24
#define RAZA_DESC_BIND_TYPE 25
#define RAZA_DESC_DATETIME_INTERVAL_PRECISION 26
#define RAZA_DESC_PARAMETER_TYPE 33
#define RAZA_DESC_ROWS_PROCESSED_PTR 34
#define RAZA_DESC_ROWVER 35
#define RAZA_DESC_DATETIME_FORMAT 1000
#define RAZA_DESC_OCTET_LENGTH_PTR 1004
#define RAZA_DESC_DATETIME_INTERVAL_CODE 1007
#define RAZA_DESC_INDICATOR_PTR 1009
#define RAZA_DESC_DATA_PTR 1010
#define RAZA_DESC_ALLOC_TYPE 1099
#define RAZA_DESC_OBJ_DESCRIPTOR 10001
#define RAZA_DESC_CHARSET 10002
#define RAZA_DESC_BIND_PARAMETER_TYPE 10003
#define RAZA_DESC_IND_BIND_TYPE 10004
#define RAZA_DESC_OBJ_CLASSID 10005
#define RAZA_DESC_FENC 10006
#define RAZA_DESC_PARAM_AFFECT_ROWS_PTR 10007
#define RAZA_DESC_CHAR_FLAG 10008
#define RAZA_DESC_CHAR_SIZE 10009
#define RAZA_DESC_PARAM_ROWS_IS_NULL_PTR 10011
#define RAZA_DESC_OBJ_DESCRIPTOR2 30001

/* One field of a descriptor. set: numbers travel in value itself, texts
 * are value with buf_len bytes (-3: NUL-terminated); a record above the
 * count raises the count. get: numbers are written in the field's width
 * (string_length the width), texts into buf_len bytes, terminated, and
 * string_length the bytes copied (a literal prefix or suffix: its full
 * length). 0, 1 (70004: a text was cut), 100 (get: a record above the
 * count), -1 with a record on the descriptor, -2. */
ZQL_EXPORT DPRETURN zql_set_desc_field(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                       dpointer value, sdint4 buf_len);
ZQL_EXPORT DPRETURN zql_get_desc_field(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                       dpointer value, sdint4 buf_len, sdint4 *string_length);

/* Result columns, numbered from 1; column 0 is the bookmark column (only
 * RAZA_C_BINARY). The binding goes into the statement's application row
 * descriptor (RAZA_ATTR_APP_ROW_DESC: its own or an explicit one); ind is
 * the length/indicator of each fetched value, ind2 a second length. A
 * null value unbinds the column; zql_unbind_columns unbinds all. 0, -1
 * (-70033 a column above 2048, -70047 a negative buf_len, -70004 a wrong
 * bookmark type), -2. */
ZQL_EXPORT DPRETURN zql_bind_col(dhstmt *stmt, udint2 col, sdint2 c_type, dpointer value,
                                 slength buf_len, slength *ind);
ZQL_EXPORT DPRETURN zql_bind_col2(dhstmt *stmt, udint2 col, sdint2 c_type, dpointer value,
                                  slength buf_len, slength *ind, slength *ind2);
ZQL_EXPORT DPRETURN zql_unbind_columns(dhstmt *stmt);

/* Reading a column of the row the cursor stands on without binding it, or
 * (after 101) the streamed output parameter zql_param_data named, converted
 * to c_type; RAZA_C_CHAR writes no terminating NUL, RAZA_C_WCHAR writes
 * UTF-16. A long value comes in pieces: each call goes on after what the
 * previous one read, and the call after the last piece answers 100; a fetch
 * starts every column again. ind receives the length of what was left of
 * the value before the call (DSQL_NULL_DATA for NULL, which needs an
 * indicator: -70032); with a null buffer only the length. zql_get_data2
 * also writes the bytes this call wrote into oct. 0, 1 (70004: the value
 * did not fit), 100, -1 (-70026 no open cursor, -70027 not on a row, -70033
 * a column the result does not have, 0 without bookmarks, -70046 a
 * forward-only cursor with more than one row a rowset, -70045 another
 * column than the named output parameter), -2. */
ZQL_EXPORT DPRETURN zql_get_data(dhstmt *stmt, udint2 column, sdint2 c_type, dpointer buf,
                                 slength buf_len, slength *ind);
ZQL_EXPORT DPRETURN zql_get_data2(dhstmt *stmt, udint2 column, sdint2 c_type, dpointer buf,
                                  slength buf_len, slength *ind, slength *oct);
/* Bulk operations on the rows of an open cursor, through the columns bound
 * to it: RAZA_ADD inserts each row of the rowset, RAZA_UPDATE_BY_BOOKMARK
 * and RAZA_DELETE_BY_BOOKMARK change the row each bound bookmark names
 * (the bookmark column, 0, bound), RAZA_FETCH_BY_BOOKMARK fetches it
 * again. The first three need a result the server marked updatable and
 * take the table of its first column; each row runs its own INSERT,
 * UPDATE or DELETE. A row whose value in the row operation array
 * (RAZA_DESC_ARRAY_STATUS_PTR of the row descriptor) is 1 is left alone;
 * a column whose length/indicator of the row is -6 is left out of it. The
 * row status array (RAZA_ATTR_ROW_STATUS_PTR) receives 1 (left alone,
 * deleted or fetched), 2 updated, 4 added or 5 failed; rows processed
 * the rows done. 0, 1 (a row failed: -70080), 99 (data at execution), -1
 * (-70021 another operation, -70027 no open cursor, -70058 a read-only
 * result, -70080 every row failed), -2.
 *
 * zql_set_pos: on row (1-based in the rowset; 0 every row but for
 * RAZA_POSITION) RAZA_POSITION makes the column calls read that row;
 * RAZA_UPDATE, RAZA_DELETE and RAZA_ADD run the bulk operations on the
 * row or the rowset (by bookmark when the bookmark column is bound, else
 * as the cursor's current row). The lock type is not used. 0, 1, 99, -1
 * (-70081 a row beyond the rowset but for RAZA_ADD, -70052 a forward-only
 * cursor, -70058 a change on a read-only result, -70079 a change under
 * read-only concurrency, -70044 RAZA_REFRESH, -70021 RAZA_POSITION of row
 * 0 or another operation, -70000 no table), -2. */
#define RAZA_ADD 4
#define RAZA_UPDATE_BY_BOOKMARK 5
#define RAZA_DELETE_BY_BOOKMARK 6
#define RAZA_POSITION 0
#define RAZA_REFRESH 1
#define RAZA_UPDATE 2
#define RAZA_DELETE 3
#define RAZA_LOCK_NO_CHANGE 0
#define RAZA_LOCK_EXCLUSIVE 1
#define RAZA_LOCK_UNLOCK 2
ZQL_EXPORT DPRETURN zql_bulk_operation(dhstmt *stmt, udint2 operation);
ZQL_EXPORT DPRETURN zql_set_pos(dhstmt *stmt, ulength row, udint2 operation, udint2 lock_type);

/* Descriptors (zql_alloc_handle with DSQL_HANDLE_DESC makes an explicit one
 * on a connection). zql_set_desc_rec sets the type fields, lengths and
 * buffers of one record (type RAZA_DATETIME or RAZA_INTERVAL with the
 * sub-type as code); zql_get_desc_rec reads its name and type (every
 * output may be null; 100 for a record above the count). zql_copy_desc
 * copies source into target, converting the types between application and
 * implementation descriptors; its diagnostics are the target's. 0, 1 (a
 * cut name), -1 (-70048 a row descriptor of the implementation as target,
 * -70056 type fields that do not fit together, -70057 a row descriptor of
 * a statement not prepared as source), -2. */
ZQL_EXPORT DPRETURN zql_set_desc_rec(dhdesc *desc, udint2 rec_num, sdint2 type, sdint2 sub_type,
                                     slength length, sdint2 precision, sdint2 scale, dpointer data,
                                     slength *string_length_ptr, slength *indicator_ptr);
ZQL_EXPORT DPRETURN zql_get_desc_rec(dhdesc *desc, udint2 rec_num, sdbyte *name, sdint2 buf_len,
                                     sdint2 *name_len, sdint2 *type, sdint2 *sub_type,
                                     slength *length, sdint2 *precision, sdint2 *scale,
                                     sdint2 *nullable);
ZQL_EXPORT DPRETURN zql_copy_desc(dhdesc *source, dhdesc *target);

/* Data at execution: a parameter whose length/indicator is -2 or -100 and
 * below is sent at execution. zql_exec (or zql_exec_direct) then answers
 * 99; zql_param_data answers 99 with the buffer address bound for the next
 * such parameter at its row, zql_put_data hands over its value in pieces
 * (len bytes, DSQL_NTS, or DSQL_NULL_DATA with a null data for NULL), and
 * the zql_param_data after the last piece goes on with the execution: 99
 * again for the next parameter, or the execution's result. After an
 * execution that left streamed output parameters, zql_param_data answers
 * 101 with each one's buffer and then 0. zql_put_data: 0, 1 (-70113 a
 * length beyond 32 bits, nothing put), -1 (-70026 out of sequence or after
 * a failure, -70085 NULL and data for one value, -70047 a length of -2 or
 * below -3 or a length with null data, -70034 a second piece of a
 * fixed-length C type, -70005 more than 10 MiB of a value that is not a
 * LOB), -2. After a failure both calls answer -70026 until the statement is
 * executed, prepared or closed again. */
ZQL_EXPORT DPRETURN zql_param_data(dhstmt *stmt, dpointer *value);
ZQL_EXPORT DPRETURN zql_put_data(dhstmt *stmt, dpointer data, slength len);
/* LOB locators (zql_alloc_handle with DSQL_HANDLE_LOB_LOCATOR on a
 * connection; filled by a fetch into C type RAZA_C_LOB_HANDLE, or by
 * zql_lob_assign). Positions are 1-based and count bytes of a BLOB and
 * characters of a CLOB. A BLOB is read as RAZA_C_BINARY, a CLOB as
 * RAZA_C_NCHAR, RAZA_C_CHAR (no terminating NUL) or RAZA_C_WCHAR (UTF-16);
 * count 0 reads as much as fits. A NULL LOB reads as length -1. 0, 1 (a
 * warning: 70004 the buffer filled first), 100 (nothing at start), -1
 * (-70036 a locator not filled, -70035 a null output, -70045 start 0 or
 * beyond what the server takes, -70001 no buffer, -70004 a C type the LOB
 * is not read as), -2. Writes take RAZA_C_BINARY or RAZA_C_NCHAR data and
 * send it in pieces; writing 0 bytes sends nothing. */
ZQL_EXPORT DPRETURN zql_lob_get_length(dhloblctr *loc, slength *len);
ZQL_EXPORT DPRETURN zql_lob_get_length2(dhloblctr *loc, sdint8 *len);
ZQL_EXPORT DPRETURN zql_lob_read(dhloblctr *loc, ulength start, sdint2 c_type, slength count,
                                 dpointer buf, slength buf_len, slength *data_len);
ZQL_EXPORT DPRETURN zql_lob_read2(dhloblctr *loc, udint8 start, sdint2 c_type, slength count,
                                  dpointer buf, slength buf_len, slength *data_len);
ZQL_EXPORT DPRETURN zql_lob_read3(dhloblctr *loc, udint8 start, sdint2 c_type, slength count,
                                  dpointer buf, slength buf_len, slength *data_len,
                                  slength *bytes_len);
ZQL_EXPORT DPRETURN zql_lob_write(dhloblctr *loc, ulength start, sdint2 c_type, dpointer data,
                                  ulength len, ulength *written);
ZQL_EXPORT DPRETURN zql_lob_write2(dhloblctr *loc, udint8 start, sdint2 c_type, dpointer data,
                                   ulength len, ulength *written);
ZQL_EXPORT DPRETURN zql_lob_truncate(dhloblctr *loc, ulength len, ulength *new_len);
ZQL_EXPORT DPRETURN zql_lob_truncate2(dhloblctr *loc, udint8 len, udint8 *new_len);
/* Both locators then name the same LOB; nothing is exchanged. */
ZQL_EXPORT DPRETURN zql_lob_assign(dhloblctr *source, dhloblctr *target);
ZQL_EXPORT DPRETURN zql_lob_is_equal(dhloblctr *loc1, dhloblctr *loc2, sdint4 *equal);

/* Bfiles (zql_alloc_handle with DSQL_HANDLE_BFILE): a directory (at most
 * 128 bytes) and a file name (256) on the server side. A constructed bfile
 * cannot be read (-70036); a fetched one can, from start (1-based) in
 * pieces, as RAZA_C_BINARY. Names are read back cut to their buffers with
 * the warning 70004. */
ZQL_EXPORT DPRETURN zql_bfile_construct(dhbfile *bfile, const udbyte *dir, const udbyte *file);
ZQL_EXPORT DPRETURN zql_bfile_get_name(dhbfile *bfile, udbyte *dir, udint4 dir_buf_len,
                                       udint4 *dir_len, udbyte *file, udint4 file_buf_len,
                                       udint4 *file_len);
ZQL_EXPORT DPRETURN zql_bfile_read(dhbfile *bfile, udint8 start, sdint2 c_type, slength count,
                                   dpointer buf, slength buf_len, slength *read_len);
/* Catalog calls: each answers with a result set over the server's system
 * tables, fetched like any query's. Every name is a text with its length
 * (DSQL_NTS: ends at its NUL), cut to 128 bytes; a null name stands for
 * all, for the connection's current schema or for no condition, by call.
 * Names that may be patterns take "%" and "_" ("\%" and "\_" for the
 * characters themselves) unless RAZA_ATTR_METADATA_ID is 1. The catalog
 * must be null or empty. The "2" forms report the interface's own type
 * codes. 0, 1, 2 (asynchronous: call again), -1 (-70054 a catalog, or an
 * identifier type other than 1 and 2; -70035 a required name missing;
 * -70047 a length below 0 other than DSQL_NTS; -70023 a NUL inside a
 * name; -70030 a "2" form on an older server), -2. */
ZQL_EXPORT DPRETURN zql_tables(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                               sdint2 sch_len, const udbyte *tab, sdint2 tab_len,
                               const udbyte *types, sdint2 types_len);
ZQL_EXPORT DPRETURN zql_columns(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                                sdint2 sch_len, const udbyte *tab, sdint2 tab_len,
                                const udbyte *col, sdint2 col_len);
ZQL_EXPORT DPRETURN zql_columns2(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                                 sdint2 sch_len, const udbyte *tab, sdint2 tab_len,
                                 const udbyte *col, sdint2 col_len);
ZQL_EXPORT DPRETURN zql_statistics(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                   const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                   sdint2 tab_len, udint2 unique, udint2 reserved);
ZQL_EXPORT DPRETURN zql_specialcolumns(dhstmt *stmt, udint2 id_type, const udbyte *cat,
                                       sdint2 cat_len, const udbyte *sch, sdint2 sch_len,
                                       const udbyte *tab, sdint2 tab_len, udint2 scope,
                                       udint2 nullable);
ZQL_EXPORT DPRETURN zql_specialcolumns2(dhstmt *stmt, udint2 id_type, const udbyte *cat,
                                        sdint2 cat_len, const udbyte *sch, sdint2 sch_len,
                                        const udbyte *tab, sdint2 tab_len, udint2 scope,
                                        udint2 nullable);
ZQL_EXPORT DPRETURN zql_primarykeys(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                    const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                    sdint2 tab_len);
ZQL_EXPORT DPRETURN zql_foreignkeys(dhstmt *stmt, const udbyte *pk_cat, sdint2 pk_cat_len,
                                    const udbyte *pk_sch, sdint2 pk_sch_len, const udbyte *pk_tab,
                                    sdint2 pk_tab_len, const udbyte *fk_cat, sdint2 fk_cat_len,
                                    const udbyte *fk_sch, sdint2 fk_sch_len, const udbyte *fk_tab,
                                    sdint2 fk_tab_len);
ZQL_EXPORT DPRETURN zql_tableprivileges(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                        const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                        sdint2 tab_len);
ZQL_EXPORT DPRETURN zql_columnprivileges(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                         const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                         sdint2 tab_len, const udbyte *col, sdint2 col_len);
ZQL_EXPORT DPRETURN zql_procedures(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                   const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                   sdint2 proc_len);
ZQL_EXPORT DPRETURN zql_procedurecolumns(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                         const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                         sdint2 proc_len, const udbyte *col, sdint2 col_len);
ZQL_EXPORT DPRETURN zql_procedurecolumns2(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                          const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                          sdint2 proc_len, const udbyte *col, sdint2 col_len);

/* UTF-16 forms of the calls: text arguments and results in UTF-16 units
 * of the machine's byte order, every length in bytes, DSQL_NTS for a text
 * that ends with a zero unit. A text result always ends with a zero unit
 * (when the buffer has 2 bytes for it), within the buffer length; the
 * length reported is that of the whole text without the terminator. A cut
 * result gives 1 with 70004 recorded; zql_get_diag_recW and
 * zql_get_desc_recW record nothing and give the twin's result (0 for a
 * name or message that the twin read whole); zql_desc_columnW also counts
 * an empty name into fewer than 2 bytes as cut. SQL texts go to the statement
 * in UTF-8 (its RAZA_ATTR_SQL_CHARSET is 1 for the call); other texts are
 * converted from and to the connection's code page. Besides the twin's:
 * -70023 a text with no form in that code page, -70017, -70047 an SQL
 * length neither DSQL_NTS nor above 0, -70018 attribute 12430 into fewer
 * than 6 bytes, -70050 a descriptor field text that does not convert.
 * zql_get_dataW delivers character data in UTF-16 whatever the character
 * C type. */
ZQL_EXPORT DPRETURN zql_set_con_attrW(dhcon *con, sdint4 attr, dpointer val, sdint4 len);
ZQL_EXPORT DPRETURN zql_get_con_attrW(dhcon *con, sdint4 attr, dpointer val, sdint4 buf_len,
                                      sdint4 *len_out);
ZQL_EXPORT DPRETURN zql_loginW(dhcon *con, const udint2 *server, const udint2 *user,
                               const udint2 *password);
ZQL_EXPORT DPRETURN zql_exec_directW(dhstmt *stmt, const udint2 *sql, sdint4 sql_len);
ZQL_EXPORT DPRETURN zql_prepareW(dhstmt *stmt, const udint2 *sql, sdint4 sql_len);
ZQL_EXPORT DPRETURN zql_get_dataW(dhstmt *stmt, udint2 column, sdint2 c_type, dpointer buf,
                                  slength buf_len, slength *ind);
ZQL_EXPORT DPRETURN zql_set_cursor_nameW(dhstmt *stmt, const udint2 *name, sdint2 len);
ZQL_EXPORT DPRETURN zql_get_cursor_nameW(dhstmt *stmt, udint2 *buf, sdint2 buf_len,
                                         sdint2 *name_len);
ZQL_EXPORT DPRETURN zql_desc_columnW(dhstmt *stmt, sdint2 column, udint2 *name, sdint2 name_len,
                                     sdint2 *name_out_len, sdint2 *sql_type, ulength *col_size,
                                     sdint2 *dec_digits, sdint2 *nullable);
ZQL_EXPORT DPRETURN zql_col_attrW(dhstmt *stmt, udint2 column, udint2 attribute, dpointer text,
                                  sdint2 text_len, sdint2 *text_out_len, slength *number);
ZQL_EXPORT DPRETURN zql_get_diag_recW(sdint2 hndl_type, dhandle hndl, sdint2 rec_num,
                                      sdint4 *err_code, udint2 *err_msg, sdint2 buf_sz,
                                      sdint2 *msg_len);
ZQL_EXPORT DPRETURN zql_get_diag_fieldW(sdint2 hndl_type, dhandle hndl, sdint2 rec_num,
                                        sdint2 diag_id, dpointer diag_info, slength buf_len,
                                        slength *info_len);
ZQL_EXPORT DPRETURN zql_set_desc_fieldW(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                        dpointer value, sdint4 buf_len);
ZQL_EXPORT DPRETURN zql_get_desc_fieldW(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                        dpointer value, sdint4 buf_len, sdint4 *string_length);
ZQL_EXPORT DPRETURN zql_get_desc_recW(dhdesc *desc, udint2 rec_num, udint2 *name, sdint2 buf_len,
                                      sdint2 *name_len, sdint2 *type, sdint2 *sub_type,
                                      slength *length, sdint2 *precision, sdint2 *scale,
                                      sdint2 *nullable);
/* The LOB forms read CLOB text into, and write it from, UTF-16 whatever
 * character C type is named; their arguments are those of zql_lob_read,
 * zql_lob_read2, zql_lob_read3, zql_lob_write and zql_lob_write2. The
 * bfile forms take and give names in UTF-16, lengths in bytes, held in the
 * server's code page (a directory of at most 128 bytes there, a file of
 * 256: -70023); names out end with a zero unit (buffers of at least 2
 * bytes, else -70023) and a cut one gives 70004. */
ZQL_EXPORT DPRETURN zql_lob_readW(dhloblctr *loc, ulength start, sdint2 c_type, slength count,
                                  dpointer buf, slength buf_len, slength *data_len);
ZQL_EXPORT DPRETURN zql_lob_readW2(dhloblctr *loc, udint8 start, sdint2 c_type, slength count,
                                   dpointer buf, slength buf_len, slength *data_len);
ZQL_EXPORT DPRETURN zql_lob_readW3(dhloblctr *loc, udint8 start, sdint2 c_type, slength count,
                                   dpointer buf, slength buf_len, slength *data_len,
                                   slength *bytes_len);
ZQL_EXPORT DPRETURN zql_lob_writeW(dhloblctr *loc, ulength start, sdint2 c_type, dpointer data,
                                   ulength len, ulength *written);
ZQL_EXPORT DPRETURN zql_lob_writeW2(dhloblctr *loc, udint8 start, sdint2 c_type, dpointer data,
                                    ulength len, ulength *written);
ZQL_EXPORT DPRETURN zql_bfile_constructW(dhbfile *bfile, const udint2 *dir, sdint4 dir_len,
                                         const udint2 *file, sdint4 file_len);
ZQL_EXPORT DPRETURN zql_bfile_get_nameW(dhbfile *bfile, udint2 *dir, sdint4 dir_buf_len,
                                        sdint4 *dir_len, udint2 *file, sdint4 file_buf_len,
                                        sdint4 *file_len);

/* Fast loader, XA, database links, the subscription log and RIO. Each call
 * is one exchange on the connection (the subscription calls: on the
 * statement's); it needs a logged-in connection (-70025). The settings,
 * values and blocks belong to the loading tool and the server and are
 * placed as they are. Schema and table names of the fast-loader calls go in
 * the server's code page (-70062 a schema, -70063 a table name that does
 * not convert or passes 2,048 bytes). A reply larger than the caller's
 * buffer records -70084 (Invalid argument). Returns 0, or -1 with the
 * reason recorded on the connection (the statement). */
typedef struct zql_fldr_settings {
  udint4 s[10];   /* settings 1 to 10, in their order */
  udint2 w1, w2;  /* the two 16-bit settings */
  udbyte a, b, c; /* byte settings A, B (joined to setting 6) and C */
} zql_fldr_settings;

/* count1 goes to the server and comes back as the reply's first count;
 * byte3 and word are the reply's byte at 28 and 16-bit value at 29. */
ZQL_EXPORT DPRETURN zql_fldr_get_table_info(dhcon *con, udbyte byte1, udbyte *schema, udbyte *table,
                                            udint2 *count1, udbyte byte2, udint2 *count2,
                                            udint2 *count3, dpointer info, udint4 info_len,
                                            udint4 *info_out_len, udbyte *byte1_out,
                                            udbyte *byte2_out, udbyte *byte3_out, sdint2 *word_out);
ZQL_EXPORT DPRETURN zql_fldr_get_index_info(dhcon *con, udbyte *schema, udbyte *table, udbyte byte1,
                                            udbyte byte2, udint4 setting, sdint4 *value,
                                            dpointer info, udint4 info_len, udint4 *info_out_len);
ZQL_EXPORT DPRETURN zql_fldr_get_col_info(dhcon *con, udbyte *schema, udbyte *table, dpointer info,
                                          udint4 info_len, udint4 *info_out_len);
/* block: u16 value, u16-counted schema, u16-counted table. */
ZQL_EXPORT DPRETURN zql_fldr_get_col_fun_info(dhcon *con, udbyte *block, udint4 block_len,
                                              dpointer info, udint4 info_len, udint4 *info_out_len);
/* info ends with the reply's 16-bit value (2 bytes more than its body). */
ZQL_EXPORT DPRETURN zql_fldr_get_mpp_info(dhcon *con, udbyte mode, udbyte *schema, udbyte *table,
                                          udbyte byte1, udbyte byte2, dpointer info,
                                          udint4 info_len, udint4 *info_out_len);
/* map: map_n entries of 6 bytes; counts: its u32 n, then 9 x n bytes;
 * len_block: its u32 is its whole length. Without counts the map and
 * len_block are not sent. */
ZQL_EXPORT DPRETURN zql_fldr_set2(dhcon *con, udbyte *schema, udbyte *table,
                                  const zql_fldr_settings *set, udbyte *third, udint2 map_n,
                                  udbyte *map, udbyte *counts, udbyte *len_block);
/* A sub-table of a huge table: set without the byte setting B. */
ZQL_EXPORT DPRETURN zql_fldr_set_huge_sub(dhcon *con, udbyte *schema, udbyte *table,
                                          const zql_fldr_settings *set);
ZQL_EXPORT DPRETURN zql_fldr_fresh_identity(dhcon *con, udbyte *schema, udbyte *table,
                                            udint8 value);
/* A batch of rows; batch -1 without rows commits the load. */
ZQL_EXPORT DPRETURN zql_fldr_insert(dhcon *con, sdint4 batch, dpointer rows, udint4 len);
ZQL_EXPORT DPRETURN zql_fldr_clear(dhcon *con, udint4 value, sdint4 *value_out, dpointer info,
                                   udint4 info_len, udint4 *info_out_len);
ZQL_EXPORT DPRETURN zql_fldr_nset(dhcon *con, udint2 value, dpointer block, udint4 len);
ZQL_EXPORT DPRETURN zql_fldr_nset_huge_sub(dhcon *con, udint2 value, dpointer block, udint4 len);
/* head: the value's LOB head (29 bytes when its u32 at 9 is all ones, else
 * 21); head_out (29 bytes) gets the stored value's head. Names are sent as
 * they are. */
ZQL_EXPORT DPRETURN zql_fldr_put_lob(dhcon *con, udbyte *schema, udbyte *table, udint2 column,
                                     udbyte *head, udbyte flag, dpointer data, udint4 len,
                                     udbyte *head_out, udint4 *head_out_len);
ZQL_EXPORT DPRETURN zql_fldr_interval(dhcon *con, udint4 value1, udint4 value2, udbyte value3,
                                      dpointer data, udint4 len, dpointer out, udint4 out_len,
                                      udint4 *out_data_len);
/* xid: 140 bytes. result: the server's XA result. A recover copies at most
 * max_ids ids of 140 bytes into xids and tells their number in count. A
 * branch of another server records -9314 with "[host]:port". */
ZQL_EXPORT DPRETURN zql_xa(dhcon *con, sdint4 op, udbyte *xid, udint4 flags, sdint4 *result,
                           udbyte *xids, udint4 max_ids, udint4 *count);
/* The whole reply message (head included) into desc. Names are sent as
 * they are (null: none); one over 65,535 bytes is refused (-70114). */
ZQL_EXPORT DPRETURN zql_link_get_tv(dhcon *con, const udbyte *name1, const udbyte *name2,
                                    udint2 value, dpointer desc, udint4 desc_len,
                                    udint4 *desc_out_len);
ZQL_EXPORT DPRETURN zql_link_get_proc(dhcon *con, const udbyte *name1, const udbyte *name2,
                                      const udbyte *name3, udint2 value16, udint2 value,
                                      dpointer desc, udint4 desc_len, udint4 *desc_out_len);

typedef struct zql_subscribe_time {
  sdint2 year;
  udbyte month, day, hour, minute, second;
} zql_subscribe_time;
/* The head of a subscription-log reply; a time the reply does not carry is
 * 1900-01-01 00:00:00. */
typedef struct zql_subscribe_info {
  sdint8 word[4];
  sdint4 value1;
  sdint4 flag;
  sdint4 value2;
  zql_subscribe_time start, end;
  sdint4 start_set; /* 1 when the reply carries a start time */
} zql_subscribe_info;
ZQL_EXPORT DPRETURN zql_set_subscribe_log(dhstmt *stmt, udint4 value1, udint2 value2, udint8 value3,
                                          udint8 value4, udint8 value5, udint8 value6,
                                          udint4 value7, udint4 value8);
ZQL_EXPORT DPRETURN zql_clear_subscribe(dhstmt *stmt);
ZQL_EXPORT DPRETURN zql_get_subscribe_orderly(dhstmt *stmt, dpointer data, udint4 data_len,
                                              udint4 *data_out_len, zql_subscribe_info *info);
ZQL_EXPORT DPRETURN zql_get_subscribe_singly(dhstmt *stmt, udint2 value, dpointer data,
                                             udint4 data_len, udint4 *data_out_len,
                                             zql_subscribe_info *info);
/* Sub-command 7 also sends buf behind the request. A reply without data
 * leaves out_len 0. */
ZQL_EXPORT DPRETURN zql_rio(dhcon *con, udint2 sub, dpointer data, udint4 len, dpointer buf,
                            udint4 buf_len, udint4 *out_len);
/* Object descriptors and objects (user-defined types). zql_desc_obj asks
 * the server for the type of that name (schema, qualifier may be null or
 * empty; names of at most 128 bytes, -70023 otherwise). An object is
 * bound to a descriptor, which gives it its type; fields are numbered from
 * 1, a length of -1 sets NULL, an object-typed field takes the C type of
 * its kind (RAZA_C_CLASS, RAZA_C_RECORD, RAZA_C_ARRAY, RAZA_C_SARRAY) and
 * a dhobj. Attributes of a descriptor: 1 type, 2 precision, 3 scale, 4 the
 * child descriptor of an object-typed field, 5 field count, 6 name, 7
 * schema, 8 key type of an index table, 9 collection kind. 0, 1 (70004 a
 * cut text), -1, -2. */
#define RAZA_ATTR_OBJ_TYPE 1
#define RAZA_ATTR_OBJ_PREC 2
#define RAZA_ATTR_OBJ_SCALE 3
#define RAZA_ATTR_OBJ_DESC 4
#define RAZA_ATTR_OBJ_FIELD_COUNT 5
#define RAZA_ATTR_OBJ_NAME 6
#define RAZA_ATTR_OBJ_SCHAME 7
#define RAZA_ATTR_OBJ_KEY_TYPE 8
#define RAZA_ATTR_OBJ_CLNT_TYPE 9
#define RAZA_ATTR_OBJ_VAL_COUNT 1
ZQL_EXPORT DPRETURN zql_desc_obj(dhcon *con, const udbyte *schema, const udbyte *name,
                                 dhobjdesc **obj_desc);
ZQL_EXPORT DPRETURN zql_desc_obj2(dhcon *con, const udbyte *schema, const udbyte *qual,
                                  const udbyte *name, dhobjdesc **obj_desc);
ZQL_EXPORT DPRETURN zql_free_obj_desc(dhobjdesc *obj_desc);
ZQL_EXPORT DPRETURN zql_get_obj_desc_attr(dhobjdesc *obj_desc, udint4 fld_no, udint2 attr_id,
                                          dpointer buf, udint4 buf_len, slength *len);
ZQL_EXPORT DPRETURN zql_alloc_obj(dhcon *con, dhobj **obj);
ZQL_EXPORT DPRETURN zql_free_obj(dhobj *obj);
ZQL_EXPORT DPRETURN zql_bind_obj_desc(dhobj *obj, dhobjdesc *obj_desc);
ZQL_EXPORT DPRETURN zql_unbind_obj_desc(dhobj *obj);
ZQL_EXPORT DPRETURN zql_set_obj_val(dhobj *obj, udint4 fld_no, udint2 c_type, dpointer val,
                                    slength val_len);
ZQL_EXPORT DPRETURN zql_set_indtab_node(dhobj *obj, udint2 key_c_type, dpointer key,
                                        slength key_len, udint2 val_c_type, dpointer val,
                                        slength val_len);
ZQL_EXPORT DPRETURN zql_get_obj_val(dhobj *obj, udint4 fld_no, udint2 c_type, dpointer buf,
                                    udint4 buf_len, slength *len);
ZQL_EXPORT DPRETURN zql_get_obj_attr(dhobj *obj, udint4 fld_no, udint2 attr_id, dpointer buf,
                                     udint4 buf_len, slength *len);
/* The UTF-16 form of zql_get_obj_desc_attr: attributes 6 (name) and 7
 * (schema) in UTF-16 from the code page of the descriptor's connection, as
 * the other UTF-16 forms; a cut text gives 1 without a record. */
ZQL_EXPORT DPRETURN zql_get_obj_desc_attrW(dhobjdesc *obj_desc, udint4 fld_no, udint2 attr_id,
                                           dpointer buf, udint4 buf_len, slength *len);

#ifdef __cplusplus
}
#endif

#endif
