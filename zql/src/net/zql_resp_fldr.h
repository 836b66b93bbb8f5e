// Replies of the fast loader, XA, database-link describes, the subscription
// log, interval data and RIO. Every copy into a caller's buffer is bounded
// by that buffer's size (-70084), and every count or length the reply
// carries by the reply (-70101). A negative return code is recorded with
// the server's text and gives -1 unless said otherwise.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

ZQL_C_BEGIN

#define ZQL_XA_RECOVER 5
#define ZQL_XA_OTHER_SERVER (-9314)
#define ZQL_RPL_RIO_EMPTY 187

// Command 53: the counts at 20, 22 and 24, the bytes at 26 and 27, and the
// body (the table description) into buffer.
ZQL_EXPORT sdint4 zql_resp_fldr_get_tab_info(diag_area *diag, msgbuf *buf, udint2 *count1,
                                             udint2 *count2, udint2 *count3, udbyte *buffer,
                                             udint4 buffer_len, udint4 *len_out,
                                             const con_cnvt_info *cnvt, udbyte *byte1,
                                             udbyte *byte2);
// Commands 122 and 56: the i32 at 20 and the body.
ZQL_EXPORT sdint4 zql_resp_fldr_get_index_info(diag_area *diag, msgbuf *buf, sdint4 *value,
                                               udbyte *buffer, udint4 buffer_len, udint4 *len_out,
                                               const con_cnvt_info *cnvt);
ZQL_EXPORT sdint4 zql_resp_fldr_clear(diag_area *diag, msgbuf *buf, sdint4 *value, udbyte *buffer,
                                      udint4 buffer_len, udint4 *len_out,
                                      const con_cnvt_info *cnvt);
// Command 120: the body, its names converted by s2c_mode (copied as they
// are under mode 0); a name that does not fit is cut where the space ends.
ZQL_EXPORT sdint4 zql_resp_fldr_get_col_info(diag_area *diag, msgbuf *buf, udbyte *buffer,
                                             udint4 buffer_len, udint4 *len_out,
                                             const con_cnvt_info *cnvt);
// Command 121: a negative code's text into text (RESP_ERR_BUF_SIZE bytes),
// returned as it is; else the body.
ZQL_EXPORT sdint4 zql_resp_fldr_col_fun_info(msgbuf *buf, udbyte *buffer, udint4 buffer_len,
                                             udint4 *len_out, const con_cnvt_info *cnvt,
                                             char *text);
// Command 112: the body, then the u16 at 20.
ZQL_EXPORT sdint4 zql_resp_fldr_get_tab_mpp_info(diag_area *diag, msgbuf *buf, udbyte *buffer,
                                                 udint4 buffer_len, udint4 *len_out,
                                                 const con_cnvt_info *cnvt);
ZQL_EXPORT sdint4 zql_resp_fldr_set2(diag_area *diag, msgbuf *buf, const con_cnvt_info *cnvt);
ZQL_EXPORT sdint4 zql_resp_fldr_set(diag_area *diag, msgbuf *buf, sdint4 *value,
                                    const con_cnvt_info *cnvt);
// Command 23: accept, then (when it is not 0) the names NUL-terminated
// into schema and table (name_cap bytes each) and the column ids (ids_cap
// of them). The return code is not looked at. 0 or -70101.
ZQL_EXPORT sdint4 zql_resp_check_tab_fast_ins(msgbuf *buf, udint4 *accept, char *schema,
                                              char *table, udint4 name_cap, udint2 *count,
                                              udint2 *ids, udint4 ids_cap);
// Commands 62 and 63: the stored value's LOB head (29 or 21 bytes) into
// head (29 bytes).
ZQL_EXPORT sdint4 zql_resp_fldr_lob_put(diag_area *diag, msgbuf *buf, const con_cnvt_info *cnvt,
                                        udbyte *head, udint4 *head_len);
// Command 60: the XA result; for recover the count and an os_malloc'd array
// of count ids (null for none; -70017 unrecorded when it cannot be had);
// -9314 writes "[host]:port" into text and is returned.
ZQL_EXPORT sdint4 zql_resp_xa(msgbuf *buf, const con_cnvt_info *cnvt, char *text, sdint4 *result,
                              sdint4 op, udint4 *count, udbyte **xids);
// Commands 462 and 463: the whole message (head included).
ZQL_EXPORT sdint4 zql_resp_link_get_tv(msgbuf *buf, udbyte *buffer, udint4 buffer_len,
                                       udint4 *len_out, const con_cnvt_info *cnvt, char *text);
ZQL_EXPORT sdint4 zql_resp_link_get_proc(msgbuf *buf, udbyte *buffer, udint4 buffer_len,
                                         udint4 *len_out, const con_cnvt_info *cnvt, char *text);

typedef struct zql_subscribe_head {
  sdint8 w[4];
  sdint4 i1;
  sdint4 b;  // the byte at 56
  sdint4 i2;
  kxtime start, end;  // empty (1900-01-01) when the reply carries none
  sdint4 start_set;
} zql_subscribe_head;

// Commands 132 and 133: the header words, the two times and the data.
ZQL_EXPORT sdint4 zql_resp_get_subscribe_log(diag_area *diag, msgbuf *buf,
                                             const con_cnvt_info *cnvt, udbyte *buffer,
                                             udint4 buffer_len, udint4 *len_out,
                                             zql_subscribe_head *head);
// Command 64: the body; a negative code's text into text, returned.
ZQL_EXPORT sdint4 zql_resp_interval(msgbuf *buf, udbyte *buffer, udint4 buffer_len, udint4 *len_out,
                                    const con_cnvt_info *cnvt, char *text);
// Command 65: -70000 after recording a negative code on the connection;
// 187 copies nothing; a body larger than the buffer records -70084.
ZQL_EXPORT sdint4 zql_resp_rio(dhcon *con, msgbuf *buf, const con_cnvt_info *cnvt, udbyte *buffer,
                               udint4 buffer_len, udint4 *len_out);

ZQL_C_END
