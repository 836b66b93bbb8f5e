// Diagnostic areas of the handles.
#pragma once

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

#define ZQL_DIAG_LAST_EXEC_INIT (-99)

ZQL_EXPORT void zql_init_diag(diag_area *area, sdint2 htype, void *owner);
ZQL_EXPORT void zql_deinit_diag(diag_area *area);
ZQL_EXPORT void zql_diag_clear(diag_area *area);
// Appends a record. With a null text the record shows the table text of
// code in the language and code page given. Out of memory drops the record.
ZQL_EXPORT void zql_diag_add_rec(diag_area *area, sdint4 code, sdint8 column, sdint8 row,
                                 const char *text, sdint4 language, sdint4 code_page);
// Sets the detail text of record n (from 1; -1 the last record), replacing
// any detail it had; null clears it. Out of memory leaves it as it was.
void zql_diag_set_detail(diag_area *area, sdint4 n, const char *text);
ZQL_EXPORT void zql_copy_diag_info(const diag_area *from, diag_area *to);
// Record n counted from 1; null past the end. The record stays valid only
// while no other thread clears the area: a thread sharing the handle reads
// through the calls below or the two readers of the call interface.
ZQL_EXPORT diag_rec *zql_get_diag_nth_rec(const diag_area *area, sdint4 n);
// The number of records.
sdint4 zql_diag_count(const diag_area *area);
// Drops the last record (nothing when there is none).
void zql_diag_del_last_rec(diag_area *area);
// The code of the first record (0 when there is none) and its own text
// into text (empty for a table text), cut to cap bytes.
sdint4 zql_diag_first_code(const diag_area *area, char *text, size_t cap);

// Records a client code with its table text in the language and code page
// of the handle that owns the area.
void zql_diag_add_code(diag_area *area, sdint4 code, sdint4 lang, sdint4 code_page);

// The area of a handle of a type (1..5), or null when the handle is not
// valid for that type.
diag_area *zql_diag_of_handle(sdint2 htype, void *hndl, sdint4 *lang, sdint4 *code_page);
// Object and object-descriptor handles belong to the object layer, above
// the core: as the library loads it installs the call that gives the area
// of such a handle and the connection above it (null for a handle that is
// not valid for htype). Until then those handles have no area here.
typedef diag_area *(*zql_diag_obj_area_fn)(sdint2 htype, void *hndl, const struct dhcon **con_out);
void zql_diag_install_obj_area(zql_diag_obj_area_fn fn);
// Records a client code on a handle of any kind, by its tag, in the language
// and code page of that handle; nothing for a null or untagged handle.
void zql_handle_diag(const void *hndl, sdint4 code);

sdint4 zql_get_diag_rec_inner(sdint2 htype, dhandle hndl, sdint2 rec_num, sdint4 *err_code,
                              sdbyte *err_msg, sdint2 buf_sz, sdint2 *msg_len);
sdint4 zql_get_diag_field_inner(sdint2 htype, dhandle hndl, sdint2 rec_num, sdint2 diag_id,
                                dpointer diag_info, slength buf_len, slength *info_len);

ZQL_C_END

// One record on a handle, in the language and code page of that handle
// (the environment's own, the connection's for its children, the module's
// for an object without a connection); column and row -1 concern the whole
// call, a null text shows the table text of code. Gives the return code of
// the call that stops on it: 1 for a warning code, -1 for any other.
struct dhobj;
struct dhobjdesc;
sdint4 zql_diag(dhenv *env, sdint4 code, const char *text = nullptr);
sdint4 zql_diag(dhcon *con, sdint4 code, const char *text = nullptr);
sdint4 zql_diag(dhstmt *stmt, sdint4 code, const char *text = nullptr, sdint8 column = -1,
                sdint8 row = -1);
sdint4 zql_diag(dhdesc *desc, sdint4 code, const char *text = nullptr);
sdint4 zql_diag(dhloblctr *lob, sdint4 code, const char *text = nullptr, sdint8 column = -1,
                sdint8 row = -1);
sdint4 zql_diag(dhbfile *bfile, sdint4 code, const char *text = nullptr);
// These two with the object handles (obj/zql_obj.cpp).
sdint4 zql_diag(dhobj *obj, sdint4 code, const char *text = nullptr);
sdint4 zql_diag(dhobjdesc *obj_desc, sdint4 code, const char *text = nullptr);
// The same on an area a caller names (a statement's call recording on the
// connection or the reverse, a reply parser's), in the language and code
// page of the connection that owns it or of its conversion settings.
sdint4 zql_diag(diag_area *area, const dhcon *con, sdint4 code, const char *text = nullptr,
                sdint8 column = -1, sdint8 row = -1);
sdint4 zql_diag(diag_area *area, const con_cnvt_info *cnvt, sdint4 code, const char *text = nullptr,
                sdint8 column = -1, sdint8 row = -1);
