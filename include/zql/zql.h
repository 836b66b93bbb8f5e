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

/** @name Start-up and handles */
/** @{ */

/** Starts the library. Start-up and shut-down are counted: the first call
 * starts the library, the last matching zql_deinit() tears it down.
 * @return 0 or a negative client code. */
ZQL_EXPORT sdint4 zql_init(void);
/** Ends one zql_init(); the last matching call tears the library down. */
ZQL_EXPORT void zql_deinit(void);

/** The library's version.
 * @return "major.minor.patch": ZQL_VERSION_STRING of the header the library
 *         was built with. */
ZQL_EXPORT const char *zql_version(void);

/** Allocates an environment, the handle every connection is made in.
 * @param[out] env_out the new environment.
 * @return 0, -1 with a diagnostic record, -2. */
ZQL_EXPORT DPRETURN zql_alloc_env(dhenv **env_out);
/** Frees an environment.
 * @param env an environment of zql_alloc_env().
 * @return 0, -1 with a diagnostic record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_free_env(dhenv *env);
/** Allocates a connection in an environment.
 * @param env the environment.
 * @param[out] con_out the new connection.
 * @return 0, -1 with a diagnostic record on the environment, -2. */
ZQL_EXPORT DPRETURN zql_alloc_con(dhenv *env, dhcon **con_out);
/** Frees a connection.
 * @param con a connection of zql_alloc_con().
 * @return 0, -1 with a diagnostic record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_free_con(dhcon *con);
/** Allocates a statement on a connection.
 * @param con the connection.
 * @param[out] stmt_out the new statement.
 * @return 0, -1 with a diagnostic record on the connection, -2. */
ZQL_EXPORT DPRETURN zql_alloc_stmt(dhcon *con, dhstmt **stmt_out);
/** Frees a statement with its cursor and bindings.
 * @param stmt a statement of zql_alloc_stmt().
 * @return 0, -1 with a diagnostic record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_free_stmt(dhstmt *stmt);
/** Allocates a handle of any kind.
 * @param hndl_type DSQL_HANDLE_ENV (no parent), DSQL_HANDLE_DBC (in an
 *        environment), or DSQL_HANDLE_STMT, DSQL_HANDLE_DESC (an explicit
 *        descriptor), DSQL_HANDLE_LOB_LOCATOR, DSQL_HANDLE_BFILE,
 *        DSQL_HANDLE_OBJECT (each on a connection).
 * @param hndl_in the parent handle (ignored for an environment).
 * @param[out] hndl_out the new handle.
 * @return 0, -1 with a diagnostic record on the parent (-70035 a null
 *         hndl_out; -70054 DSQL_HANDLE_OBJDESC, whose handles come from
 *         zql_desc_obj()), -2 for an invalid parent or an unknown type. */
ZQL_EXPORT DPRETURN zql_alloc_handle(sdint2 hndl_type, dhandle hndl_in, dhandle *hndl_out);
/** Frees a handle of any kind; explicit descriptors, locators, bfiles and
 * objects are records of their connection.
 * @param hndl_type the kind, as for zql_alloc_handle().
 * @param hndl the handle.
 * @return 0, -1 with a diagnostic record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_free_handle(sdint2 hndl_type, dhandle hndl);
/** @} */

/** @name Attributes
 * Text values are byte lengths (-3: NUL-terminated) in the connection's
 * code page. */
/** @{ */

/** Sets an environment attribute (RAZA_ATTR_CLIENT_KIND).
 * @param env the environment.
 * @param attr the attribute.
 * @param val a number in the pointer itself, or the text.
 * @param len the text's byte length (-3: NUL-terminated).
 * @return 0, 1 (information, e.g. a cut text), -1 with a diagnostic
 *         record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_set_env_attr(dhenv *env, sdint4 attr, dpointer val, sdint4 len);
/** Reads an environment attribute.
 * @param env the environment.
 * @param attr the attribute.
 * @param[out] val the buffer for the value.
 * @param buf_len its size in bytes.
 * @param[out] len_out the value's length (may be null).
 * @return 0, 1 (information, e.g. a cut text), -1 with a diagnostic
 *         record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_get_env_attr(dhenv *env, sdint4 attr, dpointer val, sdint4 buf_len,
                                     sdint4 *len_out);
/** Sets a connection attribute (RAZA_ATTR_AUTOCOMMIT, RAZA_ATTR_LOGIN_PORT...).
 * @param con the connection.
 * @param attr the attribute.
 * @param val a number in the pointer itself, or the text.
 * @param len the text's byte length (-3: NUL-terminated).
 * @return 0, 1 (information, e.g. a cut text), -1 with a diagnostic
 *         record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_set_con_attr(dhcon *con, sdint4 attr, dpointer val, sdint4 len);
/** Reads a connection attribute.
 * @param con the connection.
 * @param attr the attribute.
 * @param[out] val the buffer for the value.
 * @param buf_len its size in bytes.
 * @param[out] len_out the value's length (may be null).
 * @return 0, 1 (information, e.g. a cut text), -1 with a diagnostic
 *         record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_get_con_attr(dhcon *con, sdint4 attr, dpointer val, sdint4 buf_len,
                                     sdint4 *len_out);
/** Sets a statement attribute (RAZA_ATTR_PARAMSET_SIZE, RAZA_ATTR_CURSOR_TYPE...).
 * @param stmt the statement.
 * @param attr the attribute.
 * @param val a number in the pointer itself, or the text.
 * @param len the text's byte length (-3: NUL-terminated).
 * @return 0, 1 (information, e.g. a cut text), -1 with a diagnostic
 *         record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_set_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val, sdint4 len);
/** Reads a statement attribute; RAZA_ATTR_APP_ROW_DESC and the three other
 * descriptor attributes give the statement's descriptors.
 * @param stmt the statement.
 * @param attr the attribute.
 * @param[out] val the buffer for the value.
 * @param buf_len its size in bytes.
 * @param[out] len_out the value's length (may be null).
 * @return 0, 1 (information, e.g. a cut text), -1 with a diagnostic
 *         record, -2 for an invalid handle. */
ZQL_EXPORT DPRETURN zql_get_stmt_attr(dhstmt *stmt, sdint4 attr, dpointer val, sdint4 buf_len,
                                      sdint4 *len_out);
/** @} */

/** Batches of executions are not provided.
 * @param stmt any statement.
 * @return -1 for any argument, nothing recorded. */
ZQL_EXPORT DPRETURN zql_exec_add_batch(dhstmt *stmt);
/** @copydoc zql_exec_add_batch */
ZQL_EXPORT DPRETURN zql_exec_batch(dhstmt *stmt);

/** @name Parameters */
/** @{ */

/** Binds a buffer to parameter marker n. A binding lasts until
 * zql_unbind_params() or the statement is freed. The length is read for
 * every C type: a DATE, TIME or TIMESTAMP structure (RAZA_C_DATE,
 * RAZA_C_TIME, RAZA_C_TIMESTAMP) must be bound with *ind set to its size
 * (sizeof the structure); *ind 0 makes it a value shorter than its
 * structure, which the execution refuses with EC_ZQL_DATA_OUT_OF_RANGE
 * (-70012). With RAZA_ATTR_PARAMSET_SIZE above 1, buf and ind are arrays
 * of that many rows.
 * @param stmt the statement.
 * @param n the parameter, numbered from 1.
 * @param param_type a RAZA_PARAM_* code (input, output, both).
 * @param c_type a RAZA_C_* code of zql_ctypes.h: the buffer's C type.
 * @param sql_type a RAZA_* SQL type code of zql_ctypes.h.
 * @param prec the SQL type's precision or length.
 * @param scale its scale.
 * @param buf the value's buffer.
 * @param buf_len the buffer's size in bytes (one row's).
 * @param ind the length/indicator of the value (also its octet length):
 *        DSQL_NULL_DATA for NULL, DSQL_NTS for a NUL-terminated text, -2 or
 *        -100 and below for data at execution.
 * @return 0, -1 with a diagnostic record, -2. */
ZQL_EXPORT DPRETURN zql_bind_param(dhstmt *stmt, udint2 n, sdint2 param_type, sdint2 c_type,
                                   sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf,
                                   slength buf_len, slength *ind);
/** zql_bind_param() keeping a second length pointer beside ind.
 * @copydetails zql_bind_param
 * @param second the second length pointer. */
ZQL_EXPORT DPRETURN zql_bind_param2(dhstmt *stmt, udint2 n, sdint2 param_type, sdint2 c_type,
                                    sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf,
                                    slength buf_len, slength *ind, slength *second);
/** Ends every parameter binding of the statement.
 * @param stmt the statement.
 * @return 0, -1, -2. */
ZQL_EXPORT DPRETURN zql_unbind_params(dhstmt *stmt);
/** The statement's parameter markers.
 * @param stmt a prepared statement.
 * @param[out] count the number of markers (may be null).
 * @return 0, -1, -2. */
ZQL_EXPORT DPRETURN zql_number_params(dhstmt *stmt, udint2 *count);
/** @} */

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
/** Fetches the next rowset (RAZA_ATTR_ROW_ARRAY_SIZE rows) into the bound
 * columns.
 * @param stmt a statement with an open cursor.
 * @param[out] rows_fetched the rows of the new rowset (may be null).
 * @return 0, 1 (information), 100 (no rows), -1 with a diagnostic record
 *         (-70027 without an open cursor), -2. */
ZQL_EXPORT DPRETURN zql_fetch(dhstmt *stmt, ulength *rows_fetched);
/** Fetches the rowset an orientation names. Every orientation needs a
 * scrollable cursor that is not forward-only, but RAZA_FETCH_NEXT (-70055
 * otherwise). RAZA_FETCH_BY_BOOKMARK is a bulk operation, refused here
 * (-70021).
 * @param stmt a statement with an open cursor.
 * @param orientation a RAZA_FETCH_* code.
 * @param offset the row of RAZA_FETCH_ABSOLUTE, the move of
 *        RAZA_FETCH_RELATIVE, the bookmark offset of RAZA_FETCH_BOOKMARK.
 * @param[out] rows_fetched the rows of the new rowset (may be null).
 * @return 0, 1 (information: 70013 when PRIOR meets the first rows), 100
 *         (no rows), -1 with a diagnostic record (-70027 without an open
 *         cursor, -70055, -70021), -2. */
ZQL_EXPORT DPRETURN zql_fetch_scroll(dhstmt *stmt, sdint2 orientation, slength offset,
                                     ulength *rows_fetched);
/** Ends the statement's result.
 * @param stmt the statement.
 * @return 0, -1 with a diagnostic record (-70027 without an open cursor),
 *         -2. */
ZQL_EXPORT DPRETURN zql_close_cursor(dhstmt *stmt);

/** Names the statement's cursor. A statement's default name is "KX7CUR"
 * and its server statement id; the new name must be accepted by the
 * server.
 * @param stmt the statement.
 * @param name the name.
 * @param len its length in bytes, or DSQL_NTS.
 * @return 0, -1 (-70023 a null name, a name over 128 bytes, a negative
 *         length other than DSQL_NTS; -70072 an empty name or the current
 *         one, without regard to case; the server's refusal, the old name
 *         kept), -2. */
ZQL_EXPORT DPRETURN zql_set_cursor_name(dhstmt *stmt, const sdbyte *name, sdint2 len);
/** Reads the statement's cursor name (by default "KX7CUR" and its server
 * statement id).
 * @param stmt the statement.
 * @param[out] buf receives the name with a NUL, cut to buf_len - 1 bytes.
 * @param buf_len the buffer's size.
 * @param[out] name_len the name's whole length (may be null).
 * @return 0, 1 (70004: cut, or buf_len 0), -1 (-70023 a null buffer), -2. */
ZQL_EXPORT DPRETURN zql_get_cursor_name(dhstmt *stmt, sdbyte *buf, sdint2 buf_len,
                                        sdint2 *name_len);

/** Cancels the statement's work, also from another thread while a call of
 * the statement's connection waits for its server: a second session logs
 * in to that server with the connection's credentials and asks it to stop
 * the connection's current operation (the waiting call then gets the
 * server's answer). On an idle connection only the statement's cursor is
 * closed, with no message to the server.
 * @param stmt the statement.
 * @return 0, -1 (the second session's failure, with its records), -2. */
ZQL_EXPORT DPRETURN zql_cancel(dhstmt *stmt);

/** Moves to the statement's next result set.
 * @param stmt the statement.
 * @return 0 or 1 (the next result set, its cursor open), 100 when none
 *         follows (the current cursor closed), 101 when the next row of
 *         streamed output parameters can be read, 2 while an asynchronous
 *         request is out, -1, -2. */
ZQL_EXPORT DPRETURN zql_more_results(dhstmt *stmt);
/** The rows of the last execution.
 * @param stmt the statement.
 * @param[out] rows the rows the last execution inserted, updated or
 *        deleted; for a query with an open cursor its rows (a forward-only
 *        cursor knows them only once its last rows have arrived: -1
 *        before); -1 for other statements.
 * @return 0, -1 with a diagnostic record (-70026 before the statement's
 *         first execution), -2. */
ZQL_EXPORT DPRETURN zql_row_count(dhstmt *stmt, sdint8 *rows);
/** Writes the 12-byte rowid of a site, partition and row.
 * @param con the connection.
 * @param epno the site, 0..65,535 (-1 is 0).
 * @param partno the partition, 0..65,534 (-1 is 0).
 * @param rowno the row, 1..2^48 - 1.
 * @param[out] buf receives the 12 bytes.
 * @param buf_len its size.
 * @param[out] out_len the bytes written.
 * @return 0, -1 with a diagnostic record (-70084 bad argument), -2. */
ZQL_EXPORT DPRETURN zql_build_rowid(dhcon *con, sdint4 epno, sdint8 partno, udint8 rowno,
                                    sdbyte *buf, udint4 buf_len, udint4 *out_len);
/** Writes the 18-character text of a rowid and a NUL. The zero and the
 * undefined rowid have the empty text.
 * @param con the connection.
 * @param rowid the 12-byte rowid.
 * @param rowid_len its length.
 * @param[out] buf the text's buffer (null: only out_len).
 * @param buf_len its size, at least 19.
 * @param[out] out_len the text's length.
 * @return 0, -1 with a diagnostic record (-70084 bad argument), -2. */
ZQL_EXPORT DPRETURN zql_rowid_to_char(dhcon *con, const sdbyte *rowid, udint4 rowid_len,
                                      sdbyte *buf, udint4 buf_len, udint4 *out_len);
/** Writes the 12 bytes of a rowid's 18-character text (the text of
 * zql_rowid_to_char()).
 * @param con the connection.
 * @param text the text.
 * @param text_len its length.
 * @param[out] buf receives the 12 bytes.
 * @param buf_len its size.
 * @param[out] out_len the bytes written.
 * @return 0, -1 with a diagnostic record (-70084 bad argument), -2. */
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
/** Prepares an SQL statement. It may count the parameter markers on the
 * client (the service option PREPARE_OPTIMIZE) and then sends nothing until
 * the execution.
 * @param stmt the statement.
 * @param sql the SQL text, NUL-terminated, in the statement's SQL code page.
 * @return 0, 1 (information), -1, -2; 2 while an asynchronous execution
 *         (RAZA_ATTR_ASYNC_ENABLE) is not answered (call the same call
 *         again). */
ZQL_EXPORT DPRETURN zql_prepare(dhstmt *stmt, const sdbyte *sql);
/** Prepares an SQL statement on the server, always (zql_prepare() may
 * leave it to the execution).
 * @copydetails zql_prepare */
ZQL_EXPORT DPRETURN zql_prepare2(dhstmt *stmt, const sdbyte *sql);
/** Runs the prepared statement with the bound parameters,
 * RAZA_ATTR_PARAMSET_SIZE rows of them (statuses in
 * RAZA_ATTR_PARAM_STATUS_PTR, the rows done in
 * RAZA_ATTR_PARAMS_PROCESSED_PTR).
 * @param stmt a prepared statement.
 * @return 0, 1 (information), -1, -2; 2 while an asynchronous execution
 *         (RAZA_ATTR_ASYNC_ENABLE) is not answered (call the same call
 *         again); 99 when a parameter's data is sent at execution; 101 when
 *         output parameters are to be read piecewise. */
ZQL_EXPORT DPRETURN zql_exec(dhstmt *stmt);
/** Runs sql at once, with the bound parameters as zql_exec() does.
 * @param stmt the statement.
 * @param sql the SQL text, NUL-terminated, in the statement's SQL code page.
 * @return as zql_exec(). */
ZQL_EXPORT DPRETURN zql_exec_direct(dhstmt *stmt, const sdbyte *sql);
/** The direct execution of the catalog calls: on the primary server, never
 * from the result-set cache.
 * @param stmt the statement.
 * @param sql the SQL text, NUL-terminated.
 * @return as zql_exec(). */
ZQL_EXPORT DPRETURN zql_exec_direct_catalog(dhstmt *stmt, const sdbyte *sql);
/** zql_exec_direct_catalog() run asynchronously with the catalog call's
 * function code.
 * @param stmt the statement.
 * @param sql the SQL text; an empty one resumes the pending asynchronous
 *        execution.
 * @param fcode the catalog call's function code.
 * @return as zql_exec(). */
ZQL_EXPORT DPRETURN zql_exec_direct_catalog_async(dhstmt *stmt, const sdbyte *sql, sdint4 fcode);
/** How the server describes parameter n (any output may be null).
 * @param stmt a prepared statement.
 * @param n the parameter, from 1.
 * @param[out] sql_type its SQL type.
 * @param[out] size its size.
 * @param[out] digits its decimal digits.
 * @param[out] nullable its nullability.
 * @return 0, 1 (information), -1, -2. */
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
/** The result's column count. A statement prepared under PREPARE_OPTIMIZE
 * is prepared on the server first.
 * @param stmt the statement.
 * @param[out] count the count (may be null).
 * @return 0, 1, -1, -2. */
ZQL_EXPORT DPRETURN zql_number_columns(dhstmt *stmt, sdint2 *count);
/** Describes a result column (any output may be null). Columns are
 * numbered from 1; column 0 is the bookmark column (with
 * RAZA_ATTR_USE_BOOKMARKS on).
 * @param stmt the statement.
 * @param column the column.
 * @param[out] name the name's buffer.
 * @param name_len its size.
 * @param[out] name_out_len the name's full length.
 * @param[out] sql_type the SQL type.
 * @param[out] col_size the size.
 * @param[out] dec_digits the decimal digits.
 * @param[out] nullable the nullability.
 * @return 0, 1 (70004: the name was cut), -1 (-70033 above column 2048 or
 *         the count), -2. */
ZQL_EXPORT DPRETURN zql_desc_column(dhstmt *stmt, sdint2 column, sdbyte *name, sdint2 name_len,
                                    sdint2 *name_out_len, sdint2 *sql_type, ulength *col_size,
                                    sdint2 *dec_digits, sdint2 *nullable);
/** One attribute of a query's column (a RAZA_DESC_* or RAZA_COLUMN_* code).
 * @param stmt the statement.
 * @param column the column, from 1 (0: the bookmark column).
 * @param attribute the attribute.
 * @param[out] text a text attribute's buffer.
 * @param text_len its size.
 * @param[out] text_out_len the text's length.
 * @param[out] number a number attribute.
 * @return 0, 1 (70004: a text was cut), -1 (-70052 for a statement that is
 *         not a query (but RAZA_DESC_COUNT), -70045 above the count, -70071
 *         for an unknown attribute), -2. */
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

/** @name Sessions and transactions */
/** @{ */

/** Logs the connection in to a server.
 * @param con the connection.
 * @param server a service name of kx_svc.conf, a host, host:port or
 *        [IPv6]:port.
 * @param user the user; empty user and password take the wallet's
 *        credentials.
 * @param password the password.
 * @return 0, 1 with diagnostics, 99 a RADIUS challenge waits for its answer
 *         (the next zql_login() carries it as the password), -1, -2. */
ZQL_EXPORT DPRETURN zql_login(dhcon *con, const sdbyte *server, const sdbyte *user,
                              const sdbyte *password);
/** zql_login() after the options are applied to the connection.
 * @param con the connection.
 * @param server as for zql_login().
 * @param user as for zql_login().
 * @param password as for zql_login().
 * @param options the options (null: none).
 * @return as zql_login(); a connection that is logged in already answers
 *         -1 (-70024). */
ZQL_EXPORT DPRETURN zql_login2(dhcon *con, const sdbyte *server, const sdbyte *user,
                               const sdbyte *password, const zql_login_opts *options);
/** Ends the connection's session.
 * @param con the connection.
 * @return 0, 1, -1 with a diagnostic record, -2. */
ZQL_EXPORT DPRETURN zql_logout(dhcon *con);
/** Commits the connection's transaction.
 * @param con a logged-in connection.
 * @return 0, 1, -1 with a diagnostic record, -2. */
ZQL_EXPORT DPRETURN zql_commit(dhcon *con);
/** Rolls the connection's transaction back.
 * @param con a logged-in connection.
 * @return 0, 1, -1 with a diagnostic record, -2. */
ZQL_EXPORT DPRETURN zql_rollback(dhcon *con);
/** Whether the connection's session answers.
 * @param con the connection.
 * @return 1 while the connection's session answers, else 0; 0 for an
 *         invalid handle too, since callers test the answer as a truth
 *         value. */
ZQL_EXPORT sdint4 zql_con_is_active(dhcon *con);
/** Whether a server answers.
 * @param server a service name of kx_svc.conf (any of its servers), or
 *        host, host:port, [IPv6]:port.
 * @param port the default port.
 * @return 1 when a server answers at server, else 0. */
ZQL_EXPORT DPRETURN zql_server_is_alive(const char *server, udint2 port);
/** @} */

/** @name Diagnostics */
/** @{ */

/** Reads one diagnostic record of a handle: its code and its text.
 * @param hndl_type DSQL_HANDLE_ENV, DSQL_HANDLE_DBC, DSQL_HANDLE_STMT...
 * @param hndl the handle.
 * @param rec_num the record, from 1.
 * @param[out] err_code its code (may be null).
 * @param[out] err_msg its text, at most buf_sz - 1 bytes and a NUL, in the
 *        connection's code page (may be null).
 * @param buf_sz the text buffer's size.
 * @param[out] msg_len the text's whole length (may be null).
 * @return 0 found, 1 when the text was cut, 100 no such record, -1 record
 *         number below 1, -2 invalid handle. */
ZQL_EXPORT DPRETURN zql_get_diag_rec(sdint2 hndl_type, dhandle hndl, sdint2 rec_num,
                                     sdint4 *err_code, sdbyte *err_msg, sdint2 buf_sz,
                                     sdint2 *msg_len);
/** Reads one field of a handle's diagnostics. Header fields
 * (RAZA_DIAG_NUMBER, RAZA_DIAG_ROW_COUNT...) ignore rec_num; record fields
 * (RAZA_DIAG_ERROR_CODE, RAZA_DIAG_MESSAGE_TEXT, RAZA_DIAG_ROW_NUMBER,
 * RAZA_DIAG_DETAIL...) need it from 1.
 * @param hndl_type the handle's type.
 * @param hndl the handle.
 * @param rec_num the record.
 * @param diag_id a RAZA_DIAG_* field.
 * @param[out] diag_info the field's buffer.
 * @param buf_len its size.
 * @param[out] info_len the field's length.
 * @return 0, 1 cut, 100 past the last record, -1 for an unknown field, a
 *         null buffer or rec_num below 1, -2. */
ZQL_EXPORT DPRETURN zql_get_diag_field(sdint2 hndl_type, dhandle hndl, sdint2 rec_num,
                                       sdint2 diag_id, dpointer diag_info, slength buf_len,
                                       slength *info_len);
/** @} */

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

/** Sets one field of a descriptor; a record above the count raises the
 * count.
 * @param desc the descriptor.
 * @param rec_num the record (header fields: any).
 * @param field_id a RAZA_DESC_* field.
 * @param value a number in the pointer itself, or the text.
 * @param buf_len the text's byte length (-3: NUL-terminated).
 * @return 0, 1 (70004: a text was cut), -1 with a record on the
 *         descriptor, -2. */
ZQL_EXPORT DPRETURN zql_set_desc_field(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                       dpointer value, sdint4 buf_len);
/** Reads one field of a descriptor.
 * @param desc the descriptor.
 * @param rec_num the record (header fields: any).
 * @param field_id a RAZA_DESC_* field.
 * @param[out] value a number is written in the field's width, a text into
 *        buf_len bytes, terminated.
 * @param buf_len the buffer's size.
 * @param[out] string_length the width of a number; of a text the bytes
 *        copied (a literal prefix or suffix: its full length).
 * @return 0, 1 (70004: a text was cut), 100 (a record above the count), -1
 *         with a record on the descriptor, -2. */
ZQL_EXPORT DPRETURN zql_get_desc_field(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                       dpointer value, sdint4 buf_len, sdint4 *string_length);

/** Binds a buffer to a result column. The binding goes into the
 * statement's application row descriptor (RAZA_ATTR_APP_ROW_DESC: its own
 * or an explicit one).
 * @param stmt the statement.
 * @param col the column, from 1; column 0 is the bookmark column (only
 *        RAZA_C_BINARY).
 * @param c_type the buffer's RAZA_C_* type.
 * @param value the buffer (an array of RAZA_ATTR_ROW_ARRAY_SIZE values); a
 *        null value unbinds the column.
 * @param buf_len one value's buffer size.
 * @param ind the length/indicator of each fetched value (DSQL_NULL_DATA
 *        for NULL).
 * @return 0, -1 (-70033 a column above 2048, -70047 a negative buf_len,
 *         -70004 a wrong bookmark type), -2. */
ZQL_EXPORT DPRETURN zql_bind_col(dhstmt *stmt, udint2 col, sdint2 c_type, dpointer value,
                                 slength buf_len, slength *ind);
/** zql_bind_col() with a second length.
 * @copydetails zql_bind_col
 * @param ind2 the second length. */
ZQL_EXPORT DPRETURN zql_bind_col2(dhstmt *stmt, udint2 col, sdint2 c_type, dpointer value,
                                  slength buf_len, slength *ind, slength *ind2);
/** Unbinds every result column.
 * @param stmt the statement.
 * @return 0, -1, -2. */
ZQL_EXPORT DPRETURN zql_unbind_columns(dhstmt *stmt);

/** Reads a column of the row the cursor stands on without binding it, or
 * (after 101) the streamed output parameter zql_param_data() named,
 * converted to c_type; RAZA_C_CHAR writes no terminating NUL, RAZA_C_WCHAR
 * writes UTF-16. A long value comes in pieces: each call goes on after what
 * the previous one read, and the call after the last piece answers 100; a
 * fetch starts every column again.
 * @param stmt the statement.
 * @param column the column.
 * @param c_type the RAZA_C_* type to convert to.
 * @param[out] buf the buffer (null: only the length).
 * @param buf_len its size.
 * @param[out] ind the length of what was left of the value before the call
 *        (DSQL_NULL_DATA for NULL, which needs an indicator: -70032).
 * @return 0, 1 (70004: the value did not fit), 100, -1 (-70026 no open
 *         cursor, -70027 not on a row, -70033 a column the result does not
 *         have, 0 without bookmarks, -70046 a forward-only cursor with more
 *         than one row a rowset, -70045 another column than the named
 *         output parameter), -2. */
ZQL_EXPORT DPRETURN zql_get_data(dhstmt *stmt, udint2 column, sdint2 c_type, dpointer buf,
                                 slength buf_len, slength *ind);
/** zql_get_data() that also writes the bytes this call wrote into oct.
 * @copydetails zql_get_data
 * @param[out] oct the bytes this call wrote. */
ZQL_EXPORT DPRETURN zql_get_data2(dhstmt *stmt, udint2 column, sdint2 c_type, dpointer buf,
                                  slength buf_len, slength *ind, slength *oct);
/* Operations of zql_bulk_operation and zql_set_pos, and lock types. */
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
/** Runs a bulk operation on the rows of an open cursor, through the columns
 * bound to it: RAZA_ADD inserts each row of the rowset, RAZA_UPDATE_BY_BOOKMARK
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
 * @param stmt a statement with an open cursor.
 * @param operation RAZA_ADD, RAZA_UPDATE_BY_BOOKMARK,
 *        RAZA_DELETE_BY_BOOKMARK or RAZA_FETCH_BY_BOOKMARK. */
ZQL_EXPORT DPRETURN zql_bulk_operation(dhstmt *stmt, udint2 operation);
/** Acts on a row of the rowset: RAZA_POSITION makes the column calls read that row;
 * RAZA_UPDATE, RAZA_DELETE and RAZA_ADD run the bulk operations on the
 * row or the rowset (by bookmark when the bookmark column is bound, else
 * as the cursor's current row). The lock type is not used. 0, 1, 99, -1
 * (-70081 a row beyond the rowset but for RAZA_ADD, -70052 a forward-only
 * cursor, -70058 a change on a read-only result, -70079 a change under
 * read-only concurrency, -70044 RAZA_REFRESH, -70021 RAZA_POSITION of row
 * 0 or another operation, -70000 no table), -2.
 * @param stmt a statement with an open cursor.
 * @param row the row, 1-based in the rowset; 0 every row but for
 *        RAZA_POSITION.
 * @param operation RAZA_POSITION, RAZA_UPDATE, RAZA_DELETE, RAZA_ADD.
 * @param lock_type a RAZA_LOCK_* code, not used. */
ZQL_EXPORT DPRETURN zql_set_pos(dhstmt *stmt, ulength row, udint2 operation, udint2 lock_type);

/* Descriptors (zql_alloc_handle with DSQL_HANDLE_DESC makes an explicit one
 * on a connection). */
/** Sets the type fields, lengths and buffers of one descriptor record.
 * @param desc the descriptor.
 * @param rec_num the record, from 1.
 * @param type the type; RAZA_DATETIME or RAZA_INTERVAL with the sub-type as
 *        code.
 * @param sub_type the sub-type code.
 * @param length the length.
 * @param precision the precision.
 * @param scale the scale.
 * @param data the data buffer.
 * @param string_length_ptr the length pointer.
 * @param indicator_ptr the indicator pointer.
 * @return 0, -1 (-70048 a row descriptor of the implementation, -70056
 *         type fields that do not fit together), -2. */
ZQL_EXPORT DPRETURN zql_set_desc_rec(dhdesc *desc, udint2 rec_num, sdint2 type, sdint2 sub_type,
                                     slength length, sdint2 precision, sdint2 scale, dpointer data,
                                     slength *string_length_ptr, slength *indicator_ptr);
/** Reads the name and type of one descriptor record (every output may be
 * null).
 * @param desc the descriptor.
 * @param rec_num the record, from 1.
 * @param[out] name the name's buffer.
 * @param buf_len its size.
 * @param[out] name_len the name's length.
 * @param[out] type the type.
 * @param[out] sub_type the sub-type code.
 * @param[out] length the length.
 * @param[out] precision the precision.
 * @param[out] scale the scale.
 * @param[out] nullable the nullability.
 * @return 0, 1 (a cut name), 100 for a record above the count, -1, -2. */
ZQL_EXPORT DPRETURN zql_get_desc_rec(dhdesc *desc, udint2 rec_num, sdbyte *name, sdint2 buf_len,
                                     sdint2 *name_len, sdint2 *type, sdint2 *sub_type,
                                     slength *length, sdint2 *precision, sdint2 *scale,
                                     sdint2 *nullable);
/** Copies a descriptor into another, converting the types between
 * application and implementation descriptors; its diagnostics are the
 * target's.
 * @param source the descriptor copied.
 * @param target the descriptor written.
 * @return 0, -1 (-70048 a row descriptor of the implementation as target,
 *         -70056 type fields that do not fit together, -70057 a row
 *         descriptor of a statement not prepared as source), -2. */
ZQL_EXPORT DPRETURN zql_copy_desc(dhdesc *source, dhdesc *target);

/** Data at execution: a parameter whose length/indicator is -2 or -100 and
 * below is sent at execution. zql_exec() (or zql_exec_direct()) then
 * answers 99; zql_param_data() answers 99 with the buffer address bound for
 * the next such parameter at its row, zql_put_data() hands over its value
 * in pieces, and the zql_param_data() after the last piece goes on with the
 * execution: 99 again for the next parameter, or the execution's result.
 * After an execution that left streamed output parameters,
 * zql_param_data() answers 101 with each one's buffer and then 0. After a
 * failure both calls answer -70026 until the statement is executed,
 * prepared or closed again.
 * @param stmt the statement.
 * @param[out] value the buffer address bound for the parameter.
 * @return 99 (a parameter's data is asked for), 101 (a streamed output
 *         parameter), the execution's result, -1 (-70026), -2. */
ZQL_EXPORT DPRETURN zql_param_data(dhstmt *stmt, dpointer *value);
/** Hands over a piece of the value zql_param_data() asked for (see there).
 * @param stmt the statement.
 * @param data the piece (null with DSQL_NULL_DATA for NULL).
 * @param len its length in bytes, DSQL_NTS, or DSQL_NULL_DATA.
 * @return 0, 1 (-70113 a length beyond 32 bits, nothing put), -1 (-70026
 *         out of sequence or after a failure, -70085 NULL and data for one
 *         value, -70047 a length of -2 or below -3 or a length with null
 *         data, -70034 a second piece of a fixed-length C type, -70005 more
 *         than 10 MiB of a value that is not a LOB), -2. */
ZQL_EXPORT DPRETURN zql_put_data(dhstmt *stmt, dpointer data, slength len);
/** @name LOB locators
 * A locator is made by zql_alloc_handle() with DSQL_HANDLE_LOB_LOCATOR on a
 * connection and filled by a fetch into C type RAZA_C_LOB_HANDLE, or by
 * zql_lob_assign(). Positions are 1-based and count bytes of a BLOB and
 * characters of a CLOB. Every call answers -1 with -70036 for a locator
 * not filled, -70035 for a null output, -2 for an invalid handle. */
/** @{ */

/** The LOB's length: bytes of a BLOB, characters of a CLOB. A NULL LOB
 * reads as length -1.
 * @param loc a filled locator.
 * @param[out] len the length.
 * @return 0, -1 (-70036 a locator not filled, -70035 a null output), -2. */
ZQL_EXPORT DPRETURN zql_lob_get_length(dhloblctr *loc, slength *len);
/** @copydoc zql_lob_get_length */
ZQL_EXPORT DPRETURN zql_lob_get_length2(dhloblctr *loc, sdint8 *len);
/** Reads a LOB from a position. A BLOB is read as RAZA_C_BINARY, a CLOB as
 * RAZA_C_NCHAR, RAZA_C_CHAR (no terminating NUL) or RAZA_C_WCHAR (UTF-16).
 * A NULL LOB reads as length -1.
 * @param loc a filled locator.
 * @param start the first byte or character, from 1.
 * @param c_type the C type read as.
 * @param count the bytes or characters to read; 0 reads as much as fits.
 * @param[out] buf the buffer.
 * @param buf_len its size.
 * @param[out] data_len what was read (-1 for a NULL LOB).
 * @return 0, 1 (a warning: 70004 the buffer filled first), 100 (nothing at
 *         start), -1 (-70036 a locator not filled, -70035 a null output,
 *         -70045 start 0 or beyond what the server takes, -70001 no buffer,
 *         -70004 a C type the LOB is not read as), -2. */
ZQL_EXPORT DPRETURN zql_lob_read(dhloblctr *loc, ulength start, sdint2 c_type, slength count,
                                 dpointer buf, slength buf_len, slength *data_len);
/** zql_lob_read() with a 64-bit start.
 * @copydetails zql_lob_read */
ZQL_EXPORT DPRETURN zql_lob_read2(dhloblctr *loc, udint8 start, sdint2 c_type, slength count,
                                  dpointer buf, slength buf_len, slength *data_len);
/** zql_lob_read2() that also gives the bytes read.
 * @copydetails zql_lob_read
 * @param[out] bytes_len the bytes written into buf. */
ZQL_EXPORT DPRETURN zql_lob_read3(dhloblctr *loc, udint8 start, sdint2 c_type, slength count,
                                  dpointer buf, slength buf_len, slength *data_len,
                                  slength *bytes_len);
/** Writes into a LOB from a position. Writes take RAZA_C_BINARY or
 * RAZA_C_NCHAR data and send it in pieces; writing 0 bytes sends nothing.
 * @param loc a filled locator.
 * @param start the first byte or character written, from 1.
 * @param c_type RAZA_C_BINARY or RAZA_C_NCHAR.
 * @param data the data.
 * @param len its length in bytes.
 * @param[out] written the bytes or characters written.
 * @return 0, 1, -1 (-70036 a locator not filled, -70045 start 0, -70001
 *         no data, -70004 another C type, -70035 a null written), -2. */
ZQL_EXPORT DPRETURN zql_lob_write(dhloblctr *loc, ulength start, sdint2 c_type, dpointer data,
                                  ulength len, ulength *written);
/** zql_lob_write() with a 64-bit start.
 * @copydetails zql_lob_write */
ZQL_EXPORT DPRETURN zql_lob_write2(dhloblctr *loc, udint8 start, sdint2 c_type, dpointer data,
                                   ulength len, ulength *written);
/** Cuts a LOB to a length.
 * @param loc a filled locator.
 * @param len the new length (bytes of a BLOB, characters of a CLOB).
 * @param[out] new_len the length after the call.
 * @return 0, -1 (-70036 a locator not filled, -70035 a null output), -2. */
ZQL_EXPORT DPRETURN zql_lob_truncate(dhloblctr *loc, ulength len, ulength *new_len);
/** @copydoc zql_lob_truncate */
ZQL_EXPORT DPRETURN zql_lob_truncate2(dhloblctr *loc, udint8 len, udint8 *new_len);
/** Makes target name the LOB source names; nothing is exchanged.
 * @param source a filled locator.
 * @param target a locator of the same connection.
 * @return 0, -1 (-70036 source not filled), -2. */
ZQL_EXPORT DPRETURN zql_lob_assign(dhloblctr *source, dhloblctr *target);
/** Whether two locators name the same LOB.
 * @param loc1 a filled locator.
 * @param loc2 another.
 * @param[out] equal 1 when they name the same LOB, else 0.
 * @return 0, -1 (-70036 a locator not filled, -70035 a null output), -2. */
ZQL_EXPORT DPRETURN zql_lob_is_equal(dhloblctr *loc1, dhloblctr *loc2, sdint4 *equal);
/** @} */

/* Bfiles (zql_alloc_handle with DSQL_HANDLE_BFILE): a directory (at most
 * 128 bytes) and a file name (256) on the server side. */
/** Names a bfile's directory and file. A constructed bfile cannot be read
 * (-70036).
 * @param bfile a bfile handle.
 * @param dir the directory, NUL-terminated, at most 128 bytes.
 * @param file the file name, NUL-terminated, at most 256 bytes.
 * @return 0, -1, -2. */
ZQL_EXPORT DPRETURN zql_bfile_construct(dhbfile *bfile, const udbyte *dir, const udbyte *file);
/** Reads a bfile's directory and file name back, each cut to its buffer.
 * @param bfile a bfile handle.
 * @param[out] dir the directory's buffer.
 * @param dir_buf_len its size.
 * @param[out] dir_len the directory's length.
 * @param[out] file the file name's buffer.
 * @param file_buf_len its size.
 * @param[out] file_len the file name's length.
 * @return 0, 1 (the warning 70004: a name was cut), -1, -2. */
ZQL_EXPORT DPRETURN zql_bfile_get_name(dhbfile *bfile, udbyte *dir, udint4 dir_buf_len,
                                       udint4 *dir_len, udbyte *file, udint4 file_buf_len,
                                       udint4 *file_len);
/** Reads a fetched bfile in pieces, as RAZA_C_BINARY; a constructed one
 * cannot be read (-70036).
 * @param bfile a fetched bfile.
 * @param start the first byte, from 1.
 * @param c_type RAZA_C_BINARY.
 * @param count the bytes to read.
 * @param[out] buf the buffer.
 * @param buf_len its size.
 * @param[out] read_len the bytes read.
 * @return 0, 1, 100, -1 (-70036 a constructed bfile), -2. */
ZQL_EXPORT DPRETURN zql_bfile_read(dhbfile *bfile, udint8 start, sdint2 c_type, slength count,
                                   dpointer buf, slength buf_len, slength *read_len);
/** @name Catalog calls
 * Each answers with a result set over the server's system tables, fetched
 * like any query's. Every name is a text with its length (DSQL_NTS: ends
 * at its NUL), cut to 128 bytes; a null name stands for all, for the
 * connection's current schema or for no condition, by call. Names that may
 * be patterns take "%" and "_" ("\\%" and "\\_" for the characters
 * themselves) unless RAZA_ATTR_METADATA_ID is 1. The catalog must be null
 * or empty. The "2" forms report the interface's own type codes. */
/** @{ */

/** The tables a schema and table pattern name, of the types listed.
 * The catalog calls' rules: every name is a text with its length
 * (DSQL_NTS: ends at its NUL), cut to 128 bytes; a null name stands for
 * all, for the connection's current schema or for no condition, by call.
 * Names that may be patterns take "%" and "_" ("\\%" and "\\_" for the
 * characters themselves) unless RAZA_ATTR_METADATA_ID is 1. The catalog
 * must be null or empty. The answer is a result set fetched like any
 * query's.
 * @param stmt the statement the result set comes on.
 * @param cat the catalog, null or empty.
 * @param cat_len its length.
 * @param sch the schema (pattern).
 * @param sch_len its length.
 * @param tab the table (pattern).
 * @param tab_len its length.
 * @param types the table types, a comma-separated list.
 * @param types_len its length.
 * @return 0, 1, 2 (asynchronous: call again), -1 (-70054 a catalog, or an
 *         identifier type other than 1 and 2; -70035 a required name
 *         missing; -70047 a length below 0 other than DSQL_NTS; -70023 a
 *         NUL inside a name; -70030 a "2" form on an older server), -2. */
ZQL_EXPORT DPRETURN zql_tables(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                               sdint2 sch_len, const udbyte *tab, sdint2 tab_len,
                               const udbyte *types, sdint2 types_len);
/** The columns of the tables a schema and table pattern name, by column
 * pattern col. Names follow the rules of zql_tables().
 * @return as zql_tables(). */
ZQL_EXPORT DPRETURN zql_columns(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                                sdint2 sch_len, const udbyte *tab, sdint2 tab_len,
                                const udbyte *col, sdint2 col_len);
/** zql_columns() reporting the interface's own type codes (-70030 on an older
 * server).
 * @copydetails zql_columns */
ZQL_EXPORT DPRETURN zql_columns2(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                                 sdint2 sch_len, const udbyte *tab, sdint2 tab_len,
                                 const udbyte *col, sdint2 col_len);
/** The statistics and indexes of a table (unique: 0 unique indexes only,
 * 1 all). Names follow the rules of zql_tables().
 * @return as zql_tables(). */
ZQL_EXPORT DPRETURN zql_statistics(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                   const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                   sdint2 tab_len, udint2 unique, udint2 reserved);
/** The columns that identify a row of a table (id_type 1 or 2), within a
 * scope, nullable or not. Names follow the rules of zql_tables().
 * @return as zql_tables(). */
ZQL_EXPORT DPRETURN zql_specialcolumns(dhstmt *stmt, udint2 id_type, const udbyte *cat,
                                       sdint2 cat_len, const udbyte *sch, sdint2 sch_len,
                                       const udbyte *tab, sdint2 tab_len, udint2 scope,
                                       udint2 nullable);
/** zql_specialcolumns() reporting the interface's own type codes (-70030 on an older
 * server).
 * @copydetails zql_specialcolumns */
ZQL_EXPORT DPRETURN zql_specialcolumns2(dhstmt *stmt, udint2 id_type, const udbyte *cat,
                                        sdint2 cat_len, const udbyte *sch, sdint2 sch_len,
                                        const udbyte *tab, sdint2 tab_len, udint2 scope,
                                        udint2 nullable);
/** The primary key columns of a table. Names follow the rules of
 * zql_tables().
 * @return as zql_tables(). */
ZQL_EXPORT DPRETURN zql_primarykeys(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                    const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                    sdint2 tab_len);
/** The foreign keys between a primary key table (pk_*) and a foreign key
 * table (fk_*). Names follow the rules of zql_tables().
 * @return as zql_tables(). */
ZQL_EXPORT DPRETURN zql_foreignkeys(dhstmt *stmt, const udbyte *pk_cat, sdint2 pk_cat_len,
                                    const udbyte *pk_sch, sdint2 pk_sch_len, const udbyte *pk_tab,
                                    sdint2 pk_tab_len, const udbyte *fk_cat, sdint2 fk_cat_len,
                                    const udbyte *fk_sch, sdint2 fk_sch_len, const udbyte *fk_tab,
                                    sdint2 fk_tab_len);
/** The privileges on the tables a schema and table pattern name. Names
 * follow the rules of zql_tables().
 * @return as zql_tables(). */
ZQL_EXPORT DPRETURN zql_tableprivileges(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                        const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                        sdint2 tab_len);
/** The privileges on the columns of a table, by column pattern col. Names
 * follow the rules of zql_tables().
 * @return as zql_tables(). */
ZQL_EXPORT DPRETURN zql_columnprivileges(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                         const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                         sdint2 tab_len, const udbyte *col, sdint2 col_len);
/** The procedures a schema and procedure pattern name. Names follow the
 * rules of zql_tables().
 * @return as zql_tables(). */
ZQL_EXPORT DPRETURN zql_procedures(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                   const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                   sdint2 proc_len);
/** The parameters and result columns of the procedures a pattern names,
 * by column pattern col. Names follow the rules of zql_tables().
 * @return as zql_tables(). */
ZQL_EXPORT DPRETURN zql_procedurecolumns(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                         const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                         sdint2 proc_len, const udbyte *col, sdint2 col_len);
/** zql_procedurecolumns() reporting the interface's own type codes (-70030 on an older
 * server).
 * @copydetails zql_procedurecolumns */
ZQL_EXPORT DPRETURN zql_procedurecolumns2(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                          const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                          sdint2 proc_len, const udbyte *col, sdint2 col_len);
/** @} */

/** @name UTF-16 forms
 * UTF-16 forms of the calls: text arguments and results in UTF-16 units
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
/** @{ */

/** The UTF-16 form of zql_set_con_attr().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * @copydetails zql_set_con_attr */
ZQL_EXPORT DPRETURN zql_set_con_attrW(dhcon *con, sdint4 attr, dpointer val, sdint4 len);
/** The UTF-16 form of zql_get_con_attr().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * Attribute 12430 into fewer than 6 bytes: -70018.
 * @copydetails zql_get_con_attr */
ZQL_EXPORT DPRETURN zql_get_con_attrW(dhcon *con, sdint4 attr, dpointer val, sdint4 buf_len,
                                      sdint4 *len_out);
/** The UTF-16 form of zql_login().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * @copydetails zql_login */
ZQL_EXPORT DPRETURN zql_loginW(dhcon *con, const udint2 *server, const udint2 *user,
                               const udint2 *password);
/** The UTF-16 form of zql_exec_direct().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * The SQL text goes to the statement in UTF-8 (its RAZA_ATTR_SQL_CHARSET
 * is 1 for the call).
 * @param sql the SQL text in UTF-16.
 * @param sql_len its length in bytes, or DSQL_NTS.
 * @param stmt the statement.
 * @return as zql_exec_direct(). */
ZQL_EXPORT DPRETURN zql_exec_directW(dhstmt *stmt, const udint2 *sql, sdint4 sql_len);
/** The UTF-16 form of zql_prepare().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * The SQL text goes to the statement in UTF-8 (its RAZA_ATTR_SQL_CHARSET
 * is 1 for the call).
 * @param sql the SQL text in UTF-16.
 * @param sql_len its length in bytes, or DSQL_NTS.
 * @param stmt the statement.
 * @return as zql_prepare(). */
ZQL_EXPORT DPRETURN zql_prepareW(dhstmt *stmt, const udint2 *sql, sdint4 sql_len);
/** The UTF-16 form of zql_get_data().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * Delivers character data in UTF-16 whatever the character C type.
 * @copydetails zql_get_data */
ZQL_EXPORT DPRETURN zql_get_dataW(dhstmt *stmt, udint2 column, sdint2 c_type, dpointer buf,
                                  slength buf_len, slength *ind);
/** The UTF-16 form of zql_set_cursor_name().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * @copydetails zql_set_cursor_name */
ZQL_EXPORT DPRETURN zql_set_cursor_nameW(dhstmt *stmt, const udint2 *name, sdint2 len);
/** The UTF-16 form of zql_get_cursor_name().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * @copydetails zql_get_cursor_name */
ZQL_EXPORT DPRETURN zql_get_cursor_nameW(dhstmt *stmt, udint2 *buf, sdint2 buf_len,
                                         sdint2 *name_len);
/** The UTF-16 form of zql_desc_column().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * Also counts an empty name into fewer than 2 bytes as cut.
 * @copydetails zql_desc_column */
ZQL_EXPORT DPRETURN zql_desc_columnW(dhstmt *stmt, sdint2 column, udint2 *name, sdint2 name_len,
                                     sdint2 *name_out_len, sdint2 *sql_type, ulength *col_size,
                                     sdint2 *dec_digits, sdint2 *nullable);
/** The UTF-16 form of zql_col_attr().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * @copydetails zql_col_attr */
ZQL_EXPORT DPRETURN zql_col_attrW(dhstmt *stmt, udint2 column, udint2 attribute, dpointer text,
                                  sdint2 text_len, sdint2 *text_out_len, slength *number);
/** The UTF-16 form of zql_get_diag_rec().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * Records nothing and gives the twin's result (0 for a message that the
 * twin read whole).
 * @copydetails zql_get_diag_rec */
ZQL_EXPORT DPRETURN zql_get_diag_recW(sdint2 hndl_type, dhandle hndl, sdint2 rec_num,
                                      sdint4 *err_code, udint2 *err_msg, sdint2 buf_sz,
                                      sdint2 *msg_len);
/** The UTF-16 form of zql_get_diag_field().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * @copydetails zql_get_diag_field */
ZQL_EXPORT DPRETURN zql_get_diag_fieldW(sdint2 hndl_type, dhandle hndl, sdint2 rec_num,
                                        sdint2 diag_id, dpointer diag_info, slength buf_len,
                                        slength *info_len);
/** The UTF-16 form of zql_set_desc_field().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * A descriptor field text that does not convert: -70050.
 * @copydetails zql_set_desc_field */
ZQL_EXPORT DPRETURN zql_set_desc_fieldW(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                        dpointer value, sdint4 buf_len);
/** The UTF-16 form of zql_get_desc_field().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * A descriptor field text that does not convert: -70050.
 * @copydetails zql_get_desc_field */
ZQL_EXPORT DPRETURN zql_get_desc_fieldW(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                        dpointer value, sdint4 buf_len, sdint4 *string_length);
/** The UTF-16 form of zql_get_desc_rec().
 * Text arguments and results in UTF-16 units of the machine's byte order,
 * every length in bytes, DSQL_NTS for a text that ends with a zero unit; a
 * text result ends with a zero unit within the buffer length and a cut one
 * gives 1 with 70004. Besides the twin's codes: -70023 a text with no form
 * in the connection's code page, -70017, -70047 an SQL length neither
 * DSQL_NTS nor above 0 (see the UTF-16 forms).
 * Records nothing and gives the twin's result (0 for a name that the twin
 * read whole).
 * @copydetails zql_get_desc_rec */
ZQL_EXPORT DPRETURN zql_get_desc_recW(dhdesc *desc, udint2 rec_num, udint2 *name, sdint2 buf_len,
                                      sdint2 *name_len, sdint2 *type, sdint2 *sub_type,
                                      slength *length, sdint2 *precision, sdint2 *scale,
                                      sdint2 *nullable);
/** The UTF-16 form of zql_lob_read(), with its arguments.
 * Reads CLOB text into, and writes it from, UTF-16 whatever character C
 * type is named.
 * @copydetails zql_lob_read */
ZQL_EXPORT DPRETURN zql_lob_readW(dhloblctr *loc, ulength start, sdint2 c_type, slength count,
                                  dpointer buf, slength buf_len, slength *data_len);
/** The UTF-16 form of zql_lob_read2(), with its arguments.
 * Reads CLOB text into, and writes it from, UTF-16 whatever character C
 * type is named.
 * @copydetails zql_lob_read2 */
ZQL_EXPORT DPRETURN zql_lob_readW2(dhloblctr *loc, udint8 start, sdint2 c_type, slength count,
                                   dpointer buf, slength buf_len, slength *data_len);
/** The UTF-16 form of zql_lob_read3(), with its arguments.
 * Reads CLOB text into, and writes it from, UTF-16 whatever character C
 * type is named.
 * @copydetails zql_lob_read3 */
ZQL_EXPORT DPRETURN zql_lob_readW3(dhloblctr *loc, udint8 start, sdint2 c_type, slength count,
                                   dpointer buf, slength buf_len, slength *data_len,
                                   slength *bytes_len);
/** The UTF-16 form of zql_lob_write(), with its arguments.
 * Reads CLOB text into, and writes it from, UTF-16 whatever character C
 * type is named.
 * @copydetails zql_lob_write */
ZQL_EXPORT DPRETURN zql_lob_writeW(dhloblctr *loc, ulength start, sdint2 c_type, dpointer data,
                                   ulength len, ulength *written);
/** The UTF-16 form of zql_lob_write2(), with its arguments.
 * Reads CLOB text into, and writes it from, UTF-16 whatever character C
 * type is named.
 * @copydetails zql_lob_write2 */
ZQL_EXPORT DPRETURN zql_lob_writeW2(dhloblctr *loc, udint8 start, sdint2 c_type, dpointer data,
                                    ulength len, ulength *written);
/** The UTF-16 form of zql_bfile_construct().
 * Names in UTF-16, lengths in bytes, held in the server's code page (a
 * directory of at most 128 bytes there, a file of 256: -70023).
 * @param bfile a bfile handle.
 * @param dir the directory.
 * @param dir_len its length in bytes (or DSQL_NTS).
 * @param file the file name.
 * @param file_len its length in bytes (or DSQL_NTS).
 * @return 0, -1 (-70023), -2. */
ZQL_EXPORT DPRETURN zql_bfile_constructW(dhbfile *bfile, const udint2 *dir, sdint4 dir_len,
                                         const udint2 *file, sdint4 file_len);
/** The UTF-16 form of zql_bfile_get_name().
 * Names in UTF-16, lengths in bytes, held in the server's code page (a
 * directory of at most 128 bytes there, a file of 256: -70023).
 * Names out end with a zero unit (buffers of at least 2 bytes, else
 * -70023) and a cut one gives 70004.
 * @copydetails zql_bfile_get_name */
ZQL_EXPORT DPRETURN zql_bfile_get_nameW(dhbfile *bfile, udint2 *dir, sdint4 dir_buf_len,
                                        sdint4 *dir_len, udint2 *file, sdint4 file_buf_len,
                                        sdint4 *file_len);
/** @} */

/** @name Fast loader, XA, database links, the subscription log and RIO
 * Each call is one exchange on the connection (the subscription calls: on
 * the statement's); it needs a logged-in connection (-70025). The settings,
 * values and blocks belong to the loading tool and the server and are
 * placed as they are. Schema and table names of the fast-loader calls go in
 * the server's code page (-70062 a schema, -70063 a table name that does
 * not convert or passes 2,048 bytes). A reply larger than the caller's
 * buffer records -70084 (Invalid argument). Returns 0, or -1 with the
 * reason recorded on the connection (the statement). */
/** @{ */
typedef struct zql_fldr_settings {
  udint4 s[10];   /* settings 1 to 10, in their order */
  udint2 w1, w2;  /* the two 16-bit settings */
  udbyte a, b, c; /* byte settings A, B (joined to setting 6) and C */
} zql_fldr_settings;

/** The fast loader's table information. count1 goes to the server and
 * comes back as the reply's first count; byte3 and word are the reply's
 * byte at 28 and 16-bit value at 29. Schema and table are NUL-terminated.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70062 a schema, -70063 a table name that does not
 *         convert or passes 2,048 bytes, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_fldr_get_table_info(dhcon *con, udbyte byte1, udbyte *schema, udbyte *table,
                                            udint2 *count1, udbyte byte2, udint2 *count2,
                                            udint2 *count3, dpointer info, udint4 info_len,
                                            udint4 *info_out_len, udbyte *byte1_out,
                                            udbyte *byte2_out, udbyte *byte3_out, sdint2 *word_out);
/** The fast loader's index information of a table; value receives the
 * reply's value, info its body.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70062 a schema, -70063 a table name that does not
 *         convert or passes 2,048 bytes, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_fldr_get_index_info(dhcon *con, udbyte *schema, udbyte *table, udbyte byte1,
                                            udbyte byte2, udint4 setting, sdint4 *value,
                                            dpointer info, udint4 info_len, udint4 *info_out_len);
/** The fast loader's column information of a table, into info.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70062 a schema, -70063 a table name that does not
 *         convert or passes 2,048 bytes, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_fldr_get_col_info(dhcon *con, udbyte *schema, udbyte *table, dpointer info,
                                          udint4 info_len, udint4 *info_out_len);
/** The fast loader's column function information. block: u16 value,
 * u16-counted schema, u16-counted table.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70062 a schema, -70063 a table name that does not
 *         convert or passes 2,048 bytes, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_fldr_get_col_fun_info(dhcon *con, udbyte *block, udint4 block_len,
                                              dpointer info, udint4 info_len, udint4 *info_out_len);
/** The fast loader's cluster information of a table. info ends with the
 * reply's 16-bit value (2 bytes more than its body).
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70062 a schema, -70063 a table name that does not
 *         convert or passes 2,048 bytes, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_fldr_get_mpp_info(dhcon *con, udbyte mode, udbyte *schema, udbyte *table,
                                          udbyte byte1, udbyte byte2, dpointer info,
                                          udint4 info_len, udint4 *info_out_len);
/** Sets up a load of a table. map: map_n entries of 6 bytes; counts: its
 * u32 n, then 9 x n bytes; len_block: its u32 is its whole length. Without
 * counts the map and len_block are not sent.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70062 a schema, -70063 a table name that does not
 *         convert or passes 2,048 bytes, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_fldr_set2(dhcon *con, udbyte *schema, udbyte *table,
                                  const zql_fldr_settings *set, udbyte *third, udint2 map_n,
                                  udbyte *map, udbyte *counts, udbyte *len_block);
/** Sets up a load of a sub-table of a huge table: the settings of
 * zql_fldr_set2() without the byte setting B.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70062 a schema, -70063 a table name that does not
 *         convert or passes 2,048 bytes, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_fldr_set_huge_sub(dhcon *con, udbyte *schema, udbyte *table,
                                          const zql_fldr_settings *set);
/** Sends a table's new identity value to the server.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70062 a schema, -70063 a table name that does not
 *         convert or passes 2,048 bytes, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_fldr_fresh_identity(dhcon *con, udbyte *schema, udbyte *table,
                                            udint8 value);
/** Sends a batch of rows of the load; batch -1 without rows commits the
 * load.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
ZQL_EXPORT DPRETURN zql_fldr_insert(dhcon *con, sdint4 batch, dpointer rows, udint4 len);
/** Ends the load on the server; value_out receives the reply's value,
 * info its body.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
ZQL_EXPORT DPRETURN zql_fldr_clear(dhcon *con, udint4 value, sdint4 *value_out, dpointer info,
                                   udint4 info_len, udint4 *info_out_len);
/** Sends a settings block of the load, placed as it is.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
ZQL_EXPORT DPRETURN zql_fldr_nset(dhcon *con, udint2 value, dpointer block, udint4 len);
/** zql_fldr_nset() for a sub-table of a huge table.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
ZQL_EXPORT DPRETURN zql_fldr_nset_huge_sub(dhcon *con, udint2 value, dpointer block, udint4 len);
/** Sends a LOB value of the load. head: the value's LOB head (29 bytes
 * when its u32 at 9 is all ones, else 21); head_out (29 bytes) gets the
 * stored value's head. Names are sent as they are.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
ZQL_EXPORT DPRETURN zql_fldr_put_lob(dhcon *con, udbyte *schema, udbyte *table, udint2 column,
                                     udbyte *head, udbyte flag, dpointer data, udint4 len,
                                     udbyte *head_out, udint4 *head_out_len);
/** The fast loader's interval exchange: three values and data out, the
 * reply's body into out.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
ZQL_EXPORT DPRETURN zql_fldr_interval(dhcon *con, udint4 value1, udint4 value2, udbyte value3,
                                      dpointer data, udint4 len, dpointer out, udint4 out_len,
                                      udint4 *out_data_len);
/** One XA operation. xid: 140 bytes. result: the server's XA result. A
 * recover copies at most max_ids ids of 140 bytes into xids and tells
 * their number in count. A branch of another server records -9314 with
 * "[host]:port".
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
ZQL_EXPORT DPRETURN zql_xa(dhcon *con, sdint4 op, udbyte *xid, udint4 flags, sdint4 *result,
                           udbyte *xids, udint4 max_ids, udint4 *count);
/** A database link's description of a table or view: the whole reply
 * message (head included) into desc. Names are sent as they are (null:
 * none); one over 65,535 bytes is refused (-70114).
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
ZQL_EXPORT DPRETURN zql_link_get_tv(dhcon *con, const udbyte *name1, const udbyte *name2,
                                    udint2 value, dpointer desc, udint4 desc_len,
                                    udint4 *desc_out_len);
/** A database link's description of a procedure: the whole reply message
 * (head included) into desc. Names are sent as they are (null: none); one
 * over 65,535 bytes is refused (-70114).
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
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
/** Starts reading the subscription log from the server with its settings.
 * @return 0, or -1 with the reason recorded on the statement (-70025 its
 *         connection not logged in, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_set_subscribe_log(dhstmt *stmt, udint4 value1, udint2 value2, udint8 value3,
                                          udint8 value4, udint8 value5, udint8 value6,
                                          udint4 value7, udint4 value8);
/** Ends reading the subscription log.
 * @return 0, or -1 with the reason recorded on the statement (-70025 its
 *         connection not logged in, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_clear_subscribe(dhstmt *stmt);
/** The next subscription-log reply in order: its data into data, its head
 * into info (a time the reply does not carry is 1900-01-01 00:00:00).
 * @return 0, or -1 with the reason recorded on the statement (-70025 its
 *         connection not logged in, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_get_subscribe_orderly(dhstmt *stmt, dpointer data, udint4 data_len,
                                              udint4 *data_out_len, zql_subscribe_info *info);
/** One subscription-log reply of a single stream value: its data into
 * data, its head into info.
 * @return 0, or -1 with the reason recorded on the statement (-70025 its
 *         connection not logged in, -70084 a reply larger than the
 *         buffer). */
ZQL_EXPORT DPRETURN zql_get_subscribe_singly(dhstmt *stmt, udint2 value, dpointer data,
                                             udint4 data_len, udint4 *data_out_len,
                                             zql_subscribe_info *info);
/** One RIO sub-command. Sub-command 7 also sends buf behind the request.
 * A reply without data leaves out_len 0.
 * @return 0, or -1 with the reason recorded on the connection (-70025 not
 *         logged in, -70084 a reply larger than the buffer). */
ZQL_EXPORT DPRETURN zql_rio(dhcon *con, udint2 sub, dpointer data, udint4 len, dpointer buf,
                            udint4 buf_len, udint4 *out_len);
/** @} */

/** @name Object descriptors and objects (user-defined types)
 * An object is bound to a descriptor, which gives it its type; fields are
 * numbered from 1, a length of -1 sets NULL, an object-typed field takes
 * the C type of its kind (RAZA_C_CLASS, RAZA_C_RECORD, RAZA_C_ARRAY,
 * RAZA_C_SARRAY) and a dhobj. Attributes of a descriptor: 1 type, 2
 * precision, 3 scale, 4 the child descriptor of an object-typed field, 5
 * field count, 6 name, 7 schema, 8 key type of an index table, 9
 * collection kind. The calls answer 0, 1 (70004 a cut text), -1, -2. */
/** @{ */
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
/** Asks the server for the type of that name.
 * @param con a logged-in connection.
 * @param schema the schema (may be null or empty).
 * @param name the type's name; names of at most 128 bytes, -70023
 *        otherwise.
 * @param[out] obj_desc the type's descriptor.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_desc_obj(dhcon *con, const udbyte *schema, const udbyte *name,
                                 dhobjdesc **obj_desc);
/** zql_desc_obj() with a qualifier (may be null or empty) between schema
 * and name; names of at most 128 bytes, -70023 otherwise.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_desc_obj2(dhcon *con, const udbyte *schema, const udbyte *qual,
                                  const udbyte *name, dhobjdesc **obj_desc);
/** Frees an object descriptor.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_free_obj_desc(dhobjdesc *obj_desc);
/** One attribute of a descriptor's field (fld_no from 1): RAZA_ATTR_OBJ_TYPE
 * (1 type), 2 precision, 3 scale, 4 the child descriptor of an
 * object-typed field, 5 field count, 6 name, 7 schema, 8 key type of an
 * index table, 9 collection kind; len its length.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_get_obj_desc_attr(dhobjdesc *obj_desc, udint4 fld_no, udint2 attr_id,
                                          dpointer buf, udint4 buf_len, slength *len);
/** Allocates an object on a connection; a descriptor bound to it gives it
 * its type.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_alloc_obj(dhcon *con, dhobj **obj);
/** Frees an object.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_free_obj(dhobj *obj);
/** Binds an object to a descriptor, which gives it its type.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_bind_obj_desc(dhobj *obj, dhobjdesc *obj_desc);
/** Unbinds an object from its descriptor.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_unbind_obj_desc(dhobj *obj);
/** Sets field fld_no (from 1) of an object from val of c_type; a val_len
 * of -1 sets NULL; an object-typed field takes the C type of its kind
 * (RAZA_C_CLASS, RAZA_C_RECORD, RAZA_C_ARRAY, RAZA_C_SARRAY) and a dhobj.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_set_obj_val(dhobj *obj, udint4 fld_no, udint2 c_type, dpointer val,
                                    slength val_len);
/** Adds a key and value to an index-table object; a length of -1 sets
 * NULL.
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_set_indtab_node(dhobj *obj, udint2 key_c_type, dpointer key,
                                        slength key_len, udint2 val_c_type, dpointer val,
                                        slength val_len);
/** Reads field fld_no (from 1) of an object as c_type into buf; len its
 * length (-1 for NULL).
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_get_obj_val(dhobj *obj, udint4 fld_no, udint2 c_type, dpointer buf,
                                    udint4 buf_len, slength *len);
/** One attribute of an object: RAZA_ATTR_OBJ_VAL_COUNT, the count of its
 * values (any other attribute: -70041).
 * @return 0, 1 (70004 a cut text), -1, -2. */
ZQL_EXPORT DPRETURN zql_get_obj_attr(dhobj *obj, udint4 fld_no, udint2 attr_id, dpointer buf,
                                     udint4 buf_len, slength *len);
/** The UTF-16 form of zql_get_obj_desc_attr(): attributes 6 (name) and 7
 * (schema) in UTF-16 from the code page of the descriptor's connection, as
 * the other UTF-16 forms; a cut text gives 1 without a record.
 * @return 0, 1 (a cut text, no record), -1, -2. */
ZQL_EXPORT DPRETURN zql_get_obj_desc_attrW(dhobjdesc *obj_desc, udint4 fld_no, udint2 attr_id,
                                           dpointer buf, udint4 buf_len, slength *len);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
