// Parameter binding: the APD and IPD records an application's binding
// fills, the check of the bindings before every execution, the client-side
// count of parameter markers, and the type a bound parameter is described
// to the server with. See docs/statements.md, "Parameter binding".
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

// In/out kinds of an IPD record (col.param_mode), as sent to the server.
#define PARAM_KIND_UNKNOWN (-1)
#define PARAM_KIND_IN 0
#define PARAM_KIND_OUT 1
#define PARAM_KIND_INOUT 2

// Markers one text may hold.
#define BIND_MAX_MARKERS 65535u
// Bytes of a marker's name.
#define BIND_MARKER_NAME_MAX 128u
// Precision VARCHAR and VARBINARY parameters are described with at least.
#define BIND_MIN_VAR_PREC 8188
// Longest CHAR, VARCHAR, BINARY and VARBINARY precision.
#define BIND_MAX_CHAR_PREC 32767

// Statement types the first word of a text gives (stmt->diag.dyn_fcode).
#define STMT_TYPE_OTHER 0
#define STMT_TYPE_SELECT 1
#define STMT_TYPE_INSERT 2
#define STMT_TYPE_DELETE 3
#define STMT_TYPE_UPDATE 4
#define STMT_TYPE_CALL 28

// The in/out kind of a parameter type; PARAM_KIND_UNKNOWN for another code.
sdint2 zql_param_kind_of_bind_type(sdint4 param_type);

// Binds parameter n into the current APD and the IPD, or with fe 1 into
// the column-encryption pair. 0, or -1 with a diagnostic on the statement;
// the records keep what was written before a failure.
sdint4 zql_bind_param_inner(dhstmt *stmt, udint2 n, sdint2 param_type, sdint2 c_type,
                            sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf,
                            slength buf_len, slength *ind, slength *second, udbyte fe);
// Binds marker m of the text the server prepared (literals' markers
// counted) at its place in its pair; column-encryption mode. As above.
sdint4 zql_bind_marker_inner(dhstmt *stmt, udint4 m, sdint2 param_type, sdint2 c_type,
                             sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf,
                             slength buf_len, slength *ind, slength *second);

// Column-encryption mode. The server numbers every marker of the text it
// prepared, the literals' among them, and each pair of descriptors holds
// its parameters in that order; the application numbers its own markers.
// zql_fe_mark_literals reads which markers of the rewritten sql stand for
// the n_lits literals: 70000, -70104 (a text whose literal markers do not
// add up) or -70017. zql_fe_lit_marker: the marker of literal k.
sdint4 zql_fe_mark_literals(dhstmt *stmt, const char *sql, udint4 n_lits);
void zql_fe_free_marks(dhstmt *stmt);
udint4 zql_fe_lit_marker(const dhstmt *stmt, udint4 k);
// After a prepare: the application's bindings move from their numbers to
// their places in the pairs (0, or -1 with a record). Before the next
// prepare, or when a direct execution ends, they move back and the
// literals' records go. Each does nothing when done already.
sdint4 zql_fe_place_bindings(dhstmt *stmt);
void zql_fe_unplace_bindings(dhstmt *stmt);

// Fills an application record for a binding of c_type (parameters and
// columns alike): type defaults of the C type bound (text as C type 0 with
// its code page, 12 for RAZA_C_WCHAR), buffer length, data pointer, the
// indicator as both indicator and octet-length pointer, the second length
// pointer, and the connection's locale settings. The bound flag is the
// caller's.
void zql_bind_ad_rec(const dhcon *con, ad_rec *a, sdint2 c_type, dpointer buf, slength buf_len,
                     slength *ind, slength *second);
// Drops every binding of the current APD; the IPD's described records take
// the server's description again and every parameter is an input one. 0.
sdint4 zql_unbind_params_inner(dhstmt *stmt);
// The count of described IPD records into *count (may be null). 0.
sdint4 zql_number_params_inner(dhstmt *stmt, udint2 *count);

// Before every execution: every described parameter that needs a value is
// bound, and none the server sees as input is bound as output. 0, or -1
// with the first failure (-70039, -70038) on the statement.
sdint4 zql_check_bind_params(dhstmt *stmt);

// SQL type, precision and scale of a binding checked (and adjusted) for the
// connection's protocol level and client kind: 70000, -70049 or -70003.
sdint4 zql_is_valid_d_type(const dhcon *con, sdint4 sql_type, ulength *prec, sdint2 *scale);

// Counts the markers of sql on the client: 0 for a text without "?" and
// ":" (nothing changed); else 70000 with the IPD holding one described
// record per parameter (named markers carry their names) and the statement
// type in stmt->diag.dyn_fcode; or -70104 (a text the lexer or the marker
// rules refuse), -70045 (more than 65,535 markers), -70023 (a name over 128
// bytes), the descriptor's -70017. Records nothing.
sdint4 zql_get_param_nums_by_parse(dhstmt *stmt, const char *sql);

ZQL_C_END
