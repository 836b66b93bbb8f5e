// Date formats and number separators of a connection (con->dtfmt), and the
// format slots of texts compiled by the date format model: the connection's
// five (kinds 0..4: DATE, TIME, TIMESTAMP, TIMESTAMP WITH TIME ZONE, TIME
// WITH TIME ZONE) and those of application descriptor records.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define ZQL_DTFMT_KINDS 5

typedef struct con_dtfmt {
  udbyte dt_fmt_source;     // 0 own, 1 fixed set, 2 sent by the server
  char dt_fmt_text[5][64];  // kinds 0..4 as stored by the login
  udint2 num_decimal_sep;
  udint2 num_group_sep;
  void *parsed[ZQL_DTFMT_KINDS];  // owned: the compiled texts (zql_parse_dtfmt), or null
  // ---- the formats statements convert with ----
  // The published set (zql_fmt_set): its address, with the pins taken on
  // it since it was published in the top 16 bits; 0 before the first
  // store. Atomic; the setters replace it under set_lock.
  udint8 published;
  udint4 set_lock;
} con_dtfmt;

// The connection's compiled formats as one conversion reads them: never
// changed once published, so that a statement converting on one thread
// keeps its formats while another thread stores new ones. The set holds a
// reference to each slot; the one replaced is freed by its last unpin.
typedef struct zql_fmt_set {
  sdint8 refs;                  // atomic: pins moved off the word, less the unpins since
  void *slot[ZQL_DTFMT_KINDS];  // as parsed[] was at publishing
  udbyte ts_default;            // kind 2 was "YYYY-MM-DD HH24:MI:SS.FF"
  udbyte date_default;          // kind 0 was "YYYY-MM-DD"
} zql_fmt_set;

// A new connection's formats: the five texts empty, no slot, no set
// published (the separators are the caller's).
void zql_init_dtfmt(con_dtfmt *d);
// Forgets the five formats of a login: texts emptied, slots dropped and
// the empty set published; statements converting meanwhile keep the set
// they pinned. 70000, or -70017 (the previous set stays published).
sdint4 zql_clear_dtfmt(con_dtfmt *d);

// A store of the connection's formats: begin takes the setters' lock, the
// caller changes dt_fmt_text and parsed[] (dropping its slots with
// zql_deinit_dtfmt: a published set keeps its own), and publish puts them
// out as the new set and releases the lock. 70000, or -70017 (the
// previous set stays published).
void zql_con_dtfmt_begin(con_dtfmt *d);
// The setters' lock free (a new connection); and waited for, so that a
// store still under way on another thread ends before the formats go.
void zql_init_rw_lock(con_dtfmt *d);
void zql_deinit_rw_lock(con_dtfmt *d);
sdint4 zql_con_dtfmt_publish(con_dtfmt *d);
// Pins the published set for one conversion: one atomic step here and one
// in unpin, whatever the values converted. Null before the first store (a
// connection filled by hand: parsed[] are read as they are).
const zql_fmt_set *zql_con_dtfmt_pin(const con_dtfmt *d);
void zql_con_dtfmt_unpin(const con_dtfmt *d, const zql_fmt_set *set);

// Compiles text as a format of kind 0..4 with the decimal character dec
// into a new slot (*parsed; its own heap holds the compiled form). 70000, or
// -70015 for a format the model refuses (*parsed left null), -70017.
// max_items is the caller's bound on elements; the model has its own.
sdint4 zql_parse_dtfmt_dec(const char *text, void **parsed, sdint4 max_items, sdint4 kind,
                           char dec);
// The same with '.' (the parser slot of descriptor records).
sdint4 zql_parse_dtfmt(const char *text, void **parsed, sdint4 max_items, sdint4 kind);
// Drops a reference to a slot (the compiler's, or a set's), freeing it
// with the last; null is ignored.
void zql_deinit_dtfmt(void *parsed);
// The compiled format of a slot (a struct dfm *), or null.
const void *zql_dtfmt_compiled(const void *parsed);

struct dfm;
// Prepares a compiled format the caller owns for one conversion: the word
// language from lang_id, the word character set from the client code page
// code_page (1 UTF-8, 3 Big5 and 6 EUC-KR have words of their own; every
// other page takes the first table), and the precision of FF without
// digits unless msec is -1. The decimal character is the one the format
// was compiled with. Null is ignored.
void zql_set_dfm_info(struct dfm *fmt, sdint4 lang_id, sdint4 code_page, sdint4 msec);

struct zql_dt_fields;
// The formatter of the C-structure writers (zql_dt_format_fn of
// zql_numtxt.h): the fields of kind 0 DATE, 1 TIME or 2 TIMESTAMP written
// by the compiled format fmt (a struct dfm *) into buf of cap bytes. 70000,
// the format's code, or -70018 when the text does not fit.
sdint4 zql_dfm_format(const void *fmt, sdint4 kind, const struct zql_dt_fields *f, char *buf,
                      slength cap);

struct zone_info;
// The conversion context's compiled format of kind 0..4 (ZQL_FMT_*) for
// one conversion, with the connection's server language, the application's
// code page and the precision msec (-1: the compiled one; a scale word's
// digit count, above 9 taken as 9): the slot's copy
// prepared once for these (see dt_fmt_slot), else the format itself when it
// already reads so, else *local, a copy prepared for this call. The shared
// format is only read: statements of a connection convert on several
// threads at once. Null without one.
const struct dfm *zql_zone_dfm(const struct zone_info *ctx, sdint4 kind, sdint4 msec,
                               struct dfm *local);

// Releases the connection's five slots and its published set; nothing
// may have it pinned.
void zql_con_dtfmt_free(con_dtfmt *d);

ZQL_C_END
