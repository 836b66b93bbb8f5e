// Services of other layers that the call interface core calls at start-up
// and shut-down. A slot starts at the library's own function where the layer
// is there (transport, Kerberos, TLS and TLCP, crypto, column encryption,
// the TCP detect thread, code-page conversion, the word tables of the date
// formats) and at a stand-in that does nothing and succeeds where it is not
// (the reliable-UDP record); such a layer stores its own
// function in the slot. A Kerberos, TLS or TLCP library that does not load
// does not fail the start-up: only its logins fail.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// One word of an SQL text as the client SQL lexer cuts it. Types: 0 normal
// (names, keywords, operators, markers, the contents of quoted names), 1
// integer, 2 hexadecimal, 3 floating, 4 decimal, 5 string contents, 6 a
// quote or bracket around a string or name, 7 a blank or comment.
typedef struct zql_sql_word {
  const char *text;  // not terminated
  udint4 len;
  udbyte type;
} zql_sql_word;
// Receives the words in order; non-zero stops the cut.
typedef sdint4 (*zql_sql_word_fn)(void *ctx, const zql_sql_word *w);

typedef struct zql_seams {
  // transport and authentication (start-up step 5)
  sdint4 (*comm_init)(void *mem, sdint4 check, sdint4 zid_flag, const char *zone_setting,
                      sdint4 ipv6_lsnr, sdint4 max_send_wr, sdint4 max_recv_wr, sdint4 cq_mod);
  void (*comm_destroy)(void);
  sdint4 (*kx_auth_init)(void);
  void (*kx_auth_destroy)(void);
  // TLS, TLCP and the crypto layer (step 10)
  sdint4 (*vio_ssl_client_init)(const char *libssl_path);
  void (*vio_ssl_client_destroy)(void);
  sdint4 (*vio_gmssl_client_init)(void);
  void (*vio_gmssl_client_destroy)(void);
  sdint4 (*cyt_sys_init)(void *mem);
  void (*cyt_sys_destroy)(void *mem);
  // column encryption caches
  sdint4 (*zql_fenc_init)(void);
  void (*zql_fenc_deinit)(void);
  // month and day names of the date formats: fills the locale word tables
  // (kxtime_init_date_str); nothing to release
  sdint4 (*dt_names_init)(void);
  void (*dt_names_deinit)(void);
  // reliable-UDP process record (side 1: client) and its teardown
  sdint4 (*vioudp_init_sys)(void *udp_sys, sdint4 side);
  void (*vioudp_deinit_sys)(void *udp_sys);
  // the TCP detect thread; stopped first at shut-down
  void (*tcp_detect_stop)(void);
  // UTF-8 text to a code page: 0, the text cut at a whole character to
  // cap - 1 bytes with a NUL, and the whole text's length in out_len; or a
  // negative client code. Goes through the character-set module.
  sdint4 (*utf8_to_local)(const char *src, sdint4 len, sdint4 code_page, char *dst, sdint4 cap,
                          sdint4 *out_len);
  // The client SQL lexer: cuts the NUL-terminated sql into words and hands
  // each to fn. 1 when the whole text was cut (also when fn stopped it), 0
  // when the text cannot be lexed (an open quote or comment). Starts at
  // zql_sql_words (zql/src/sql/zql_sql_rw.h); tests put their own words in.
  sdint4 (*sql_words)(const char *sql, zql_sql_word_fn fn, void *ctx);
  // The composite part of the type an object descriptor (tag 7) describes;
  // starts at zql_obj_desc_comp (zql/src/obj/zql_type.h).
  void *(*obj_desc_comp)(const void *obj_desc);
} zql_seams;

// The table; later layers assign their slots before the first zql_init.
zql_seams *zql_seam_table(void);
// Puts every slot back to its stand-in (tests).
void zql_seam_reset(void);

// Through the seam; dst may be null with cap 0 to learn the length.
sdint4 zql_utf8_to_local(const char *src, sdint4 len, sdint4 code_page, char *dst, sdint4 cap,
                         sdint4 *out_len);

ZQL_C_END
