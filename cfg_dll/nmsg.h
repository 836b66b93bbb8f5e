// Inter-server control messages: the 64-byte header, the envelope with its
// one-byte sum and XOR step, the command names, and the builders and readers
// of the server, watcher, archive, apply and monitor messages.
//
// Every message lives in a buffer the caller owns; nothing here allocates or
// keeps state. Integers are little-endian at unaligned offsets. Builders do
// not check sizes: the caller's buffer holds the largest message it builds.
// Readers take the number of bytes they may read (the received length for a
// message with a header, the bytes left from the segment's start for a segment
// without one) and the number of slots of every output array, and answer
// NMSG_EC_BAD_MSG for any count or length that runs past either; they never
// read or write beyond them. Output pointers may be null unless a comment
// says otherwise.
//
// The envelope is a corruption check, not an authentication: anyone who can
// reach a receiver's port can build a valid frame. A host's receive loop
// drops every datagram whose source is not one of its configured peers
// (nmsg_udp_sender_check) before un-enveloping it.
#pragma once

#include <sys/socket.h>

#include "base/kx_base.h"

ZQL_C_BEGIN

#define NMSG_EC_BAD_MSG (-6006)
#define NMSG_HDR_LEN 64
#define NMSG_NAME_LEN 16  // sender, instance and short names on the wire
#define NMSG_BLOCK_LEN 64

// ---- frame ----

// Zeroes the 64 header bytes and stores the command code, the sender word
// and the first 16 bytes of name (null: zeros). Returns 64.
ZQL_EXPORT udint4 nmsg_udp_fill_msg_header(udbyte *msg, udint2 cmd, udint4 word, const char *name);
// name receives 17 bytes, the 16 name bytes and a zero.
ZQL_EXPORT void nmsg_udp_get_msg_header(const udbyte *msg, udint2 *cmd, udint4 *word, char *name,
                                        sdint4 *env_word, udint2 *env_off);
ZQL_EXPORT void nmsg_udp_set_len(udbyte *msg, udint4 len);
ZQL_EXPORT udint4 nmsg_udp_get_len(const udbyte *msg);
// Appends the envelope at body end offset end (the optional 64-byte block,
// then the two length-prefixed blobs), stores the total length and the sum
// of bytes 5 to the end at 4, then XORs bytes 5 to the end with that sum.
// Returns the total length.
ZQL_EXPORT udint4 nmsg_udp_envelope(udbyte *msg, udint4 end, sdint4 env_word, const void *blob1,
                                    const void *blob2, udint2 len1, udint2 len2, const void *block);
// Undoes the XOR step over the len received bytes and checks the sum: 0, or
// -1 on a mismatch (the bytes are restored either way). A receive shorter
// than 5 bytes has no sum: -1, and the buffer is left alone.
ZQL_EXPORT sdint4 nmsg_udp_unenvelope(udbyte *msg, udint4 len);
// "UNKNOWN" for a code without a name.
ZQL_EXPORT const char *nmsg_udp_get_cmd_str(udint4 cmd);

// The envelope of an un-enveloped message of len bytes, found through the
// envelope offset: block (when carried) and blobs point into msg. 0, or
// NMSG_EC_BAD_MSG when it does not fit in len.
typedef struct nmsg_envelope {
  udint2 block_len;  // 64 or 0
  const udbyte *block;
  udint2 len1, len2;
  const udbyte *blob1, *blob2;
} nmsg_envelope;
ZQL_EXPORT sdint4 nmsg_udp_get_envelope(const udbyte *msg, udint4 len, nmsg_envelope *env);

// The sender check of a receive loop: 0 when from (family, address and port)
// equals one of the n configured peers, else -1: the datagram is dropped.
ZQL_EXPORT sdint4 nmsg_udp_sender_check(const struct sockaddr *from, socklen_t from_len,
                                        const struct sockaddr_storage *peers, udint4 n);

// ---- server and watcher messages ----

// Server information, first form: 161 bytes; the fields in the reader's order.
ZQL_EXPORT sdint4 nmsg_udp_get_svr_info(const udbyte *msg, udint4 len, udint2 *cmd, udint4 *word,
                                        char *name, udint8 *v1, udint8 *v2, udint8 *v3, udint8 *v4,
                                        udint8 *v6, udint8 *v5, udbyte *b1, udbyte *b2, udbyte *b3,
                                        udint4 *w1, udbyte *b4, udint4 *w2, udbyte *b5, char *name1,
                                        udint4 *w3, char *name2);
// Server information, second form: always 512 bytes (total length set).
ZQL_EXPORT udint4 nmsg_udp_fill_svr_info_new(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                             udint8 v1, udint8 v7, udint8 v2, udint8 v8, udint8 v3,
                                             udbyte b1, udbyte b2, udbyte b4, udint4 w4, udbyte b6,
                                             udbyte b7, udbyte b8, udint4 w5, const char *text,
                                             udbyte b9);
// text receives 65 bytes.
ZQL_EXPORT sdint4 nmsg_udp_get_svr_info_new(const udbyte *msg, udint4 len, udint2 *cmd,
                                            udint4 *word, char *name, udint8 *v1, udint8 *v7,
                                            udint8 *v2, udint8 *v8, udint8 *v3, udbyte *b1,
                                            udbyte *b2, udbyte *b4, udint4 *w4, udbyte *b6,
                                            udbyte *b7, udbyte *b8, udint4 *w5, char *text,
                                            udbyte *b9);

// Detach information (no header). n 255: all instances, no names. names are
// n items of 16 bytes; the reader fills slots items of 17 bytes.
#define NMSG_DETACH_ALL 255
ZQL_EXPORT udint4 nmsg_udp_detach_info_len_calc(udint2 n);
ZQL_EXPORT udint4 nmsg_udp_fill_detach_info(udbyte *p, udint2 n, const char *names);
ZQL_EXPORT sdint4 nmsg_udp_get_detach_info(const udbyte *p, udint4 len, udint2 *n, char *names,
                                           udint4 slots);

// VLX information (no header): texts of at most 255 bytes; the reader copies
// them without a zero into buffers of cap1 and cap2 bytes.
ZQL_EXPORT udint4 nmsg_udp_vlx_info_len_calc(const char *t1, const char *t2);
ZQL_EXPORT udint4 nmsg_udp_fill_vlx_info(udbyte *p, udbyte b1, udbyte b2, udbyte b3, const char *t1,
                                         const char *t2, udbyte b4);
ZQL_EXPORT sdint4 nmsg_udp_get_vlx_info(const udbyte *p, udint4 len, udbyte *b1, udbyte *b2,
                                        udbyte *b3, char *t1, udint4 cap1, char *t2, udint4 cap2,
                                        udbyte *b4);
ZQL_EXPORT udint4 nmsg_udp_fill_primary_vlx_info(udbyte *p, udbyte b1, udbyte b2, udbyte b3,
                                                 const char *t);
ZQL_EXPORT sdint4 nmsg_udp_get_primary_vlx_info(const udbyte *p, udint4 len, udbyte *b1, udbyte *b2,
                                                udbyte *b3, char *t, udint4 cap);

// Public key information: inst is a short name; key is 64 bytes.
ZQL_EXPORT udint4 nmsg_udp_fill_pub_key_info(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                             const char *inst, const udbyte *key);
ZQL_EXPORT sdint4 nmsg_udp_get_pub_key_info(const udbyte *msg, udint4 len, char *inst, udbyte *key);

// MPP control information: the caller places n bytes of data at 70.
ZQL_EXPORT udint4 nmsg_udp_fill_mpp_ctl_info(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                             udint4 n, udint2 value);
ZQL_EXPORT sdint4 nmsg_udp_get_mpp_ctl_info_len(const udbyte *msg, udint4 len, udint4 *n,
                                                udint2 *value);
ZQL_EXPORT udint4 nmsg_udp_fill_mppctl_update_msg(udbyte *msg, udint2 cmd, udint4 word,
                                                  const char *name, sdint4 value, udint4 n,
                                                  const void *data);
ZQL_EXPORT sdint4 nmsg_udp_get_mppctl_update_msg(const udbyte *msg, udint4 len, sdint4 *value,
                                                 udint4 *n, udint4 *data_off);

// Watcher global message; item24 is a 24-byte field (the reader's f24 holds
// 25 bytes). Every text output is (buffer, capacity with its zero).
ZQL_EXPORT udint4 nmsg_udp_fill_watch_global_msg(
    udbyte *msg, udint2 cmd, udint4 word, const char *name, const char *t0, const char *item24,
    udbyte b1, udbyte b2, udint8 v1, udint4 w1, udint4 w2, udint2 h1, udint2 h2, udint2 h3,
    udint4 w3, udint2 h4, udbyte b3, udbyte b4, const char *t1, const char *t2, const char *t3,
    udint4 w4, udint4 w5, udint4 w6, const char *t4, const char *t5, udint2 h5);
ZQL_EXPORT sdint4 nmsg_udp_get_watch_global_msg(
    const udbyte *msg, udint4 len, char *t0, udint4 cap0, char *f24, udbyte *b1, udbyte *b2,
    udint8 *v1, udint4 *w1, udint4 *w2, udint2 *h1, udint2 *h2, udint2 *h3, udint4 *w3, udint2 *h4,
    udbyte *b3, udbyte *b4, char *t1, udint4 cap1, char *t2, udint4 cap2, char *t3, udint4 cap3,
    udint4 *w4, udint4 *w5, udint4 *w6, char *t4, udint4 cap4, char *t5, udint4 cap5, udint2 *h5);
ZQL_EXPORT udint4 nmsg_udp_fill_primary_global_msg(udbyte *p, udint4 w, const char *t, udbyte b,
                                                   udint2 h1, udint2 h2, udint2 h3);
ZQL_EXPORT sdint4 nmsg_udp_get_primary_global_msg(const udbyte *p, udint4 len, udint4 *w, char *t,
                                                  udint4 cap, udbyte *b, udint2 *h1, udint2 *h2,
                                                  udint2 *h3);
ZQL_EXPORT udint4 nmsg_udp_fill_watch_ep_msg(udbyte *p, const char *ep, udbyte b1, udbyte b2,
                                             udbyte b3, udint4 w1, udbyte b4, udbyte b5, udbyte b6,
                                             udint8 v1, udint8 v2, udint8 v3, udint8 v4, udint4 w2,
                                             udint4 w3, udint4 w4, const char *text);
ZQL_EXPORT sdint4 nmsg_udp_get_watch_ep_msg(const udbyte *p, udint4 len, char *ep, udint4 ep_cap,
                                            udbyte *b1, udbyte *b2, udbyte *b3, udint4 *w1,
                                            udbyte *b4, udbyte *b5, udbyte *b6, udint8 *v1,
                                            udint8 *v2, udint8 *v3, udint8 *v4, udint4 *w2,
                                            udint4 *w3, udint4 *w4, char *text, udint4 text_cap);
ZQL_EXPORT udint4 nmsg_udp_fill_primary_ep_msg(udbyte *p, const char *ep, udbyte b1, udbyte b2,
                                               udbyte b3, udbyte b4, udint8 v1, udint8 v2,
                                               udint8 v3, udint8 v4);
ZQL_EXPORT sdint4 nmsg_udp_get_primary_ep_msg(const udbyte *p, udint4 len, char *ep, udint4 ep_cap,
                                              udbyte *b1, udbyte *b2, udbyte *b3, udbyte *b4,
                                              udint8 *v1, udint8 *v2, udint8 *v3, udint8 *v4);

// SQL message: the reader's sql holds 513 bytes; a text above 512 is refused.
#define NMSG_SQL_MAX 512
ZQL_EXPORT udint4 nmsg_udp_fill_sql_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                        sdint4 value, const char *sql);
ZQL_EXPORT sdint4 nmsg_udp_get_dw_sql_msg(const udbyte *msg, udint4 len, sdint4 *value, char *sql);

ZQL_EXPORT udint4 nmsg_udp_fill_set_dw_stat_msg(udbyte *msg, udint2 cmd, udint4 word,
                                                const char *name, sdint4 a, sdint4 b, sdint4 c);
ZQL_EXPORT sdint4 nmsg_udp_get_dw_stat_msg(const udbyte *msg, udint4 len, sdint4 *a, sdint4 *b,
                                           sdint4 *c);
ZQL_EXPORT udint4 nmsg_udp_fill_inst_shutdown_msg(udbyte *msg, udint2 cmd, udint4 word,
                                                  const char *name, sdint4 v);
ZQL_EXPORT sdint4 nmsg_udp_get_inst_shutdown_msg(const udbyte *msg, udint4 len, sdint4 *v);
ZQL_EXPORT udint4 nmsg_udp_fill_chk_login_msg(udbyte *msg, udint2 cmd, udint4 word,
                                              const char *name, sdint4 v);
ZQL_EXPORT sdint4 nmsg_udp_get_chk_login_msg(const udbyte *msg, udint4 len, sdint4 *v);
ZQL_EXPORT udint4 nmsg_udp_fill_hfs_data_send_msg(udbyte *msg, udint2 cmd, udint4 word,
                                                  const char *name, sdint4 v);
ZQL_EXPORT udint4 nmsg_udp_fill_clear_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                          sdint4 a, sdint4 b);
ZQL_EXPORT sdint4 nmsg_udp_get_clear_msg(const udbyte *msg, udint4 len, sdint4 *a, sdint4 *b);
ZQL_EXPORT udint4 nmsg_udp_fill_rarch_send_msg(udbyte *msg, udint2 cmd, udint4 word,
                                               const char *name, sdint4 a, udint8 b);
// The sender word comes before the command code.
ZQL_EXPORT udint4 nmsg_upd_fill_svr_bro_msg(udbyte *msg, udint4 word, udint2 cmd, const char *name,
                                            sdint4 a, udint2 b);

// Archive-mode change: names are n slots of 17 bytes, cut to 16 on the wire.
ZQL_EXPORT udint4 nmsg_udp_fill_chg_march_msg(udbyte *msg, udint2 cmd, udint4 word,
                                              const char *name, sdint4 a, udbyte b, sdint4 c,
                                              udint2 n, const char *names);
ZQL_EXPORT sdint4 nmsg_udp_get_chg_march_msg(const udbyte *msg, udint4 len, sdint4 *a, udbyte *b,
                                             sdint4 *c, udint2 *n, char *names, udint4 slots);

// Last log buffer of the MPP watcher: inst is a short name (17-byte output).
ZQL_EXPORT udint4 nmsg_udp_mdw_fill_last_log_buf_msg(udbyte *msg, udint2 cmd, udint4 word,
                                                     const char *name, sdint4 value, udint2 half,
                                                     const char *inst, udint2 n,
                                                     const udbyte *flags, const udint8 *a,
                                                     const udint8 *b);
ZQL_EXPORT sdint4 nmsg_udp_mdw_get_last_log_buf_msg(const udbyte *msg, udint4 len, sdint4 *value,
                                                    udint2 *half, char *inst, udint2 *n,
                                                    udbyte *flags, udint8 *a, udint8 *b,
                                                    udint4 slots);

// Server broadcast. The builder takes the sender word before the command
// code. Entries: m items of each array; item24 and item64 hold m fields of
// 24 and 64 bytes; texts may be null (null entries give length 0). The
// reader fills entry_slots slots: texts of 129, f25 of 25 and f65 of 65 bytes.
#define NMSG_BRO_TEXT_MAX 128
ZQL_EXPORT udint4 nmsg_upd_fill_svr2_bro_msg(udbyte *msg, udint4 word, udint2 cmd, const char *name,
                                             sdint4 w1, udint2 h1, udint2 h2, sdint4 w2, udint2 h3,
                                             udint2 h4, udint2 h5, sdint4 w3, udint2 h6, udint2 h7,
                                             udint2 h8, udint2 n, const sdint4 *vals, udint2 m,
                                             const sdint4 *ebyte, const udint8 *ea,
                                             const sdint4 *ew, const udint8 *eb, const char *item24,
                                             const char *item64, const char *const *texts,
                                             const udint2 *halves, sdint4 w4);
ZQL_EXPORT sdint4 nmsg_upd_get_svr2_bro_msg(const udbyte *msg, udint4 len, udint4 *word,
                                            udint2 *cmd, char *name, sdint4 *w1, udint2 *h1,
                                            udint2 *h2, sdint4 *w2, udint2 *h3, udint2 *h4,
                                            udint2 *h5, sdint4 *w3, sdint2 *h6, sdint2 *h7,
                                            sdint2 *h8, udint2 *n, sdint4 *vals, udint4 val_slots,
                                            udint2 *m, udbyte *ebyte, udint8 *ea, sdint4 *ew,
                                            udint8 *eb, char *f25, char *f65, char *texts,
                                            udint4 entry_slots, udint2 *halves, sdint4 *w4);

// Log information: inst is a short name (17-byte output); log has log_cap bytes.
ZQL_EXPORT udint4 nmsg_udp_fill_log_info(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                         const char *inst, const char *log);
ZQL_EXPORT sdint4 nmsg_udp_get_log_info(const udbyte *msg, udint4 len, char *inst, char *log,
                                        udint4 log_cap, udint2 *log_len);

// Suspension check. The parser returns the consumed length with status 0;
// a name above 16 sets status NMSG_EC_BAD_MSG and returns 70; any other fault
// sets that status and returns NMSG_EC_BAD_MSG.
ZQL_EXPORT udint4 nmsg_udp_fill_check_suspend_msg(udbyte *msg, udint2 cmd, udint4 word,
                                                  const char *name, sdint4 value, const char *inst,
                                                  sdint4 w, udint2 n, const udint8 *a,
                                                  const udint8 *b);
ZQL_EXPORT sdint4 nmsg_udp_parse_check_suspend_msg(const udbyte *msg, udint4 len, sdint4 *value,
                                                   char *inst, sdint4 *w, udint2 *n, udint8 *a,
                                                   udint8 *b, udint4 slots, sdint4 *status);

// Error text of a reply: out holds 2049 bytes. 0 or NMSG_EC_BAD_MSG.
#define NMSG_ERR_TEXT_CAP 2049
ZQL_EXPORT sdint4 nmsg_resp_get_err_msg(const udbyte *msg, udint4 len, char *out);

// ---- archive and apply messages ----

#define NMSG_ARCH_MEMBERS 16

typedef struct nmsg_arch_state {
  udbyte n_member;  // at most 16
  char member[NMSG_ARCH_MEMBERS][17];
  udbyte member_stat[NMSG_ARCH_MEMBERS];
  char name[17];
  udint8 value;
  udbyte byte1;
  udbyte byte2;
  sdint4 word;
} nmsg_arch_state;

typedef struct nmsg_arch_send_info {
  udbyte f1;
  sdint4 f2;
  char f3[520];
  udint8 f4, f5, f6, f7, f8, f9;
  sdint4 f10, f11;
  udint8 f12;
  sdint4 f13;
  udint8 f14, f15, f16;
  sdint4 f17, f18;
  udint8 f19, f20, f21, f22, f23;
} nmsg_arch_send_info;

ZQL_EXPORT udint4 nmsg_udp_arch_send_info_fill(udbyte *p, udbyte f1, sdint4 f2, const char *f3,
                                               sdint4 f13, udint8 f4, udint8 f5, udint8 f6,
                                               udint8 f7, udint8 f8, udint8 f9, sdint4 f10,
                                               sdint4 f11, udint8 f12, udint8 f14, udint8 f15,
                                               udint8 f16, sdint4 f17, sdint4 f18, udint8 f19,
                                               udint8 f20, udint8 f21, udint8 f22, udint8 f23);
ZQL_EXPORT sdint4 nmsg_udp_arch_send_info_get(const udbyte *p, udint4 len,
                                              nmsg_arch_send_info *out);

ZQL_EXPORT udint4 nmsg_udp_arch_info_len_calc_ex(udint4 n);
ZQL_EXPORT udint4 nmsg_udp_fill_arch_info_ex(udbyte *p, udint2 value, udint2 a, udint2 b,
                                             const udbyte *kinds, const nmsg_arch_state *st,
                                             udint4 mode);
ZQL_EXPORT sdint4 nmsg_udp_get_arch_info_ex(const udbyte *p, udint4 len, udint2 *value, udint2 *a,
                                            udint2 *b, udbyte *kinds, nmsg_arch_state *st,
                                            udint4 slots, udint4 mode);
ZQL_EXPORT udint4 nmsg_udp_arch_info_len_calc(udint4 a, udint4 b, udint4 c, udint4 d);
ZQL_EXPORT udint4 nmsg_udp_fill_arch_info(udbyte *p, udint2 value, udint2 a, const udbyte *kinds,
                                          const nmsg_arch_state *st1,
                                          const nmsg_arch_send_info *si1, udint2 b,
                                          const nmsg_arch_state *st2,
                                          const nmsg_arch_send_info *si2);
ZQL_EXPORT sdint4 nmsg_udp_get_arch_info(const udbyte *p, udint4 len, udint2 *value, udint2 *a,
                                         udbyte *kinds, nmsg_arch_state *st1,
                                         nmsg_arch_send_info *si1, udint4 slots1, udint2 *b,
                                         nmsg_arch_state *st2, nmsg_arch_send_info *si2,
                                         udint4 slots2);
ZQL_EXPORT udint4 nmsg_udp_fill_sync_arch_info(udbyte *p, udint2 n, const udbyte *kinds,
                                               const nmsg_arch_state *st,
                                               const nmsg_arch_send_info *si);
ZQL_EXPORT sdint4 nmsg_udp_get_sync_arch_info(const udbyte *p, udint4 len, udint2 *n, udbyte *kinds,
                                              nmsg_arch_state *st, nmsg_arch_send_info *si,
                                              udint4 slots);
ZQL_EXPORT udint4 nmsg_udp_fill_subscb_arch_info(udbyte *p, udint2 n, const nmsg_arch_state *st,
                                                 const nmsg_arch_send_info *si, udint2 value,
                                                 udint2 np, const udint8 *pa, const udint8 *pb);
ZQL_EXPORT sdint4 nmsg_udp_get_subscb_arch_info(const udbyte *p, udint4 len, udint2 *n,
                                                nmsg_arch_state *st, nmsg_arch_send_info *si,
                                                udint4 slots, udint2 *value, udint2 *np, udint8 *pa,
                                                udint8 *pb, udint4 pair_slots);

// Archive array message (reader only): names fill 8 slots of 17 bytes; one
// status byte per entry goes to each status array given (stat1 first).
#define NMSG_ARCH_ARR_MAX 8
ZQL_EXPORT sdint4 nmsg_udp_get_arch_arr_info(const udbyte *msg, udint4 len, udint2 *cmd, udbyte *n,
                                             char *names, udbyte *stat1, udbyte *stat2);

// Last recovery information: texts are slots of 513 bytes.
#define NMSG_RECOV_TEXT 513
ZQL_EXPORT udint4 nmsg_udp_fill_last_recov_info(udbyte *p, udint2 n, const udint8 *v,
                                                const sdint4 *a, const sdint4 *b, const sdint4 *c,
                                                const char *texts);
ZQL_EXPORT sdint4 nmsg_udp_get_last_recov_info(const udbyte *p, udint4 len, udint2 *n, udint8 *v,
                                               sdint4 *a, sdint4 *b, sdint4 *c, char *texts,
                                               udint4 slots);

ZQL_EXPORT udint4 nmsg_udp_fill_arch_send_pll_msg(udbyte *msg, udint2 cmd, udint4 word,
                                                  const char *name, sdint4 value, const char *inst);
ZQL_EXPORT sdint4 nmsg_udp_get_arch_send_pll_msg(const udbyte *msg, udint4 len, sdint4 *value,
                                                 char *inst);
ZQL_EXPORT udint4 nmsg_udp_fill_recovery_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                             sdint4 value, const char *inst);
ZQL_EXPORT sdint4 nmsg_udp_get_recovery_msg(const udbyte *msg, udint4 len, sdint4 *value,
                                            char *inst);

// Redo-log apply information, standby and primary forms: n pairs (a[i], b[i]).
ZQL_EXPORT udint4 nmsg_rlog_apply_info_calc(udint2 n);
ZQL_EXPORT udint4 nmsg_rlog_apply_info_fill(udbyte *p, sdint4 v1, sdint4 v2, udint2 n, sdint4 v3,
                                            udint2 v4, const udint8 *a, const udint8 *b);
ZQL_EXPORT sdint4 nmsg_rlog_apply_info_parse(const udbyte *p, udint4 len, sdint4 *v1, sdint4 *v2,
                                             udbyte *n, sdint4 *v3, udbyte *v4, udint8 *a,
                                             udint8 *b, udint4 slots);
ZQL_EXPORT udint4 nmsg_primary_rlog_apply_info_calc(udint2 n);
ZQL_EXPORT udint4 nmsg_primary_rlog_apply_info_fill(udbyte *p, udint2 n, sdint4 v1, udint2 v2,
                                                    const udint8 *a, const udint8 *b);
ZQL_EXPORT sdint4 nmsg_primary_rlog_apply_info_parse(const udbyte *p, udint4 len, udbyte *n,
                                                     sdint4 *v1, udbyte *v2, udint8 *a, udint8 *b,
                                                     udint4 slots);

// Redo-apply statistics.
#define NMSG_RAPPLY_VALUES 320
typedef struct nmsg_rapply_stat {
  sdint4 n_sample;
  char inst[17];
  udbyte g1;
  udint8 g2, g3, g4, g5;
  sdint4 g6;
  udint8 g7;
  udint8 r1, r2, a1, a2, r3, a3, w1, r4, w2, a4;
  sdint4 a5;
  const sdint4 *res_ring_i;  // rings hold at least n_sample values, or are null
  const udint8 *res_ring_u;
  udint8 r5, r6;
  const udint8 *wait_ring_u;
  udint8 w3;
  sdint4 ring_pos;  // where the next sample goes
  const sdint4 *apply_ring_i;
  const udint8 *apply_ring_u;
  udint8 a6, a7;
  sdint4 a8;
  sdint4 last_res_i;
  udint8 last_res_u;
  udint8 last_wait_u;
  sdint4 last_apply_i;
  udint8 last_apply_u;
  udint4 n_val;
  udint8 val[NMSG_RAPPLY_VALUES];
  udint8 g8, g9;
} nmsg_rapply_stat;

ZQL_EXPORT udint4 nmsg_udp_apply_stat_calc(udint4 n);
ZQL_EXPORT udint4 nmsg_udp_apply_stat_fill(
    udbyte *p, sdint4 n_sample, udint8 r1, udint8 r2, udint8 a1, udint8 a2, udint8 r3, udint8 w1,
    udint8 a3, udint8 r4, udint8 w2, udint8 a4, sdint4 a5, sdint4 last_res_i, udint8 last_res_u,
    udint8 last_wait_u, udint8 last_apply_u, sdint4 last_apply_i, sdint4 a8, udint8 r5, udint8 r6,
    udint8 w3, udint8 a7, udint8 a6, const char *inst, udbyte g1, udint8 g2, udint8 g3, udint8 g4,
    udint8 g5, sdint4 g6, udint8 g7, udint4 n, const udint8 *vals, udint8 g8, udint8 g9);
// inst receives 17 bytes; vals has slots values.
ZQL_EXPORT sdint4 nmsg_udp_apply_stat_get(
    const udbyte *p, udint4 len, sdint4 *n_sample, udint8 *r1, udint8 *r2, udint8 *a1, udint8 *a2,
    udint8 *r3, udint8 *w1, udint8 *a3, udint8 *r4, udint8 *w2, udint8 *a4, sdint4 *a5,
    sdint4 *last_res_i, udint8 *last_res_u, udint8 *last_wait_u, udint8 *last_apply_u,
    sdint4 *last_apply_i, sdint4 *a8, udint8 *r5, udint8 *r6, udint8 *w3, udint8 *a7, udint8 *a6,
    char *inst, udbyte *g1, udint8 *g2, udint8 *g3, udint8 *g4, udint8 *g5, sdint4 *g6, udint8 *g7,
    udint4 *n, udint8 *vals, udint4 slots, udint8 *g8, udint8 *g9);
ZQL_EXPORT void rapply_stat_res_time_get(const nmsg_rapply_stat *s, udint8 *r1, udint8 *r2,
                                         udint8 *r3, udint8 *r4, udint8 *r5, udint8 *r6,
                                         sdint4 *last_i, udint8 *last_u);
ZQL_EXPORT void rapply_stat_wait_time_get(const nmsg_rapply_stat *s, udint8 *w1, udint8 *w2,
                                          udint8 *w3, udint8 *last_u);
ZQL_EXPORT void rapply_stat_apply_time_get(const nmsg_rapply_stat *s, udint8 *a1, udint8 *a2,
                                           udint8 *a3, udint8 *a4, sdint4 *a5, udint8 *a6,
                                           udint8 *a7, sdint4 *a8, sdint4 *last_i, udint8 *last_u);
ZQL_EXPORT void rapply_stat_get(const nmsg_rapply_stat *s, char *inst, udbyte *g1, udint8 *g2,
                                udint8 *g3, udint8 *g4, udint8 *g5, sdint4 *g6, udint8 *g7,
                                udint4 *n, udint8 *vals, udint8 *g8, udint8 *g9);
ZQL_EXPORT udint4 nmsg_apply_stat_fill(udbyte *p, const nmsg_rapply_stat *s);
// A uint16 count and that many segments into recs (slots records); the rings
// of a parsed record are null, its latest-value fields hold the ring values.
ZQL_EXPORT sdint4 nmsg_rapply_stat_parse(const udbyte *p, udint4 len, nmsg_rapply_stat *recs,
                                         udint4 slots, udint2 *count);

// RAFT information: names are 17-byte slots, texts 65-byte slots.
ZQL_EXPORT udint4 nmsg_udp_fill_mraft_info(udbyte *p, udint4 n, const char *names, const sdint4 *a,
                                           const sdint4 *b, const sdint4 *c, const char *texts,
                                           const sdint4 *d, sdint4 e, sdint4 f, udbyte g);
ZQL_EXPORT sdint4 nmsg_udp_get_mraft_info(const udbyte *p, udint4 len, udint4 *n, char *names,
                                          sdint4 *a, sdint4 *b, sdint4 *c, char *texts, sdint4 *d,
                                          udint4 slots, sdint4 *e, sdint4 *f, udbyte *g);

// ---- monitor messages ----

#define NMSG_CMD_MON_STARTUP2 212
// Builds, sets the total length 192 + L + G and envelopes: ready to send.
ZQL_EXPORT udint4 nmsg_udp_fill_monitor_msg(udbyte *msg, const void *blob1, const void *blob2,
                                            udint2 len1, udint2 len2, const void *block, udint8 v1,
                                            sdint4 w3, udint8 v2, udint4 word, sdint4 w1,
                                            udint2 cmd, const char *name, const char *mname,
                                            sdint4 w2, udint2 h1, udint8 pval, udint2 h2,
                                            const char *t1, const char *t2, udint4 glen,
                                            const void *data, sdint4 env_word);
// Blobs get a zero after their bytes (caps count it); the block gets its
// stored length; name and mname 17 bytes, t1 65; data (data_cap bytes) is
// copied when given.
ZQL_EXPORT sdint4 nmsg_udp_get_monitor_msg(const udbyte *msg, udint4 len, char *blob1, udint4 cap1,
                                           udint2 *len1, char *blob2, udint4 cap2, udint2 *len2,
                                           udbyte *block, udint2 *block_len, udint8 *v1, sdint4 *w3,
                                           udint8 *v2, sdint4 *env_word, udint4 *word, sdint4 *w1,
                                           udint2 *cmd, char *name, char *mname, sdint4 *w2,
                                           udint2 *h1, udint8 *pval, udint2 *h2, char *t1, char *t2,
                                           udint4 t2_cap, udint4 *glen, udint4 *data_off,
                                           udbyte *data, udint4 data_cap);
// 128 bytes, all written (bytes 84 to 127 zero); the total length is not set.
ZQL_EXPORT udint4 nmsg_udp_fill_monitor_confirm_msg(udbyte *msg, udint4 word, udint2 cmd,
                                                    const char *name, const char *text,
                                                    sdint4 value);
ZQL_EXPORT sdint4 nmsg_udp_get_monitor_confirm_msg(const udbyte *msg, udint4 len,
                                                   const void *unused, udint4 *word, udint2 *cmd,
                                                   char *name, sdint4 *env_word, char *text,
                                                   sdint4 *value);
// Enveloped with word -1 and nothing else: 138 + n bytes.
ZQL_EXPORT udint4 nmsg_udp_fill_gmon_msg(udbyte *msg, udint2 cmd, udint4 word, sdint4 value,
                                         sdint4 flag1, sdint4 flag2, const char *item16,
                                         const char *data, udint4 n);
// With data and n given, copies n bytes and a zero into data (data_cap
// bytes) and returns 132 + n; else 128.
ZQL_EXPORT sdint4 nmsg_udp_get_gmon_msg(const udbyte *msg, udint4 len, udint4 *word, sdint4 *value,
                                        udbyte *flag1, udbyte *flag2, char *name, char *data,
                                        udint4 *n, udint4 data_cap);

ZQL_C_END
