// Date format models: a format text such as "YYYY-MM-DD HH24:MI:SS.FF6"
// compiled into a dfm, a list of dfm_node records (one per element), each
// with the literal that follows its element, and the literal before the
// first element. The writer, the general format-model parser, the fast
// parsers and the separator checks (dfm_split.h) read the compiled form.
//
// Every record comes from an arena heap that the caller creates zero-filled
// and frees as a whole; nothing here is freed one by one.
#pragma once

#include "base/kx_base.h"
#include "err/kxerr.h"  // EC_OUT_OF_MEMORY

ZQL_C_BEGIN

struct mem_heap;

// A format text holds at most this many characters.
#define DFM_TEXT_MAX 75

// Result codes of the compiler (texts in the error table).
#define EC_DFM_INVALID (-6127)        // "Invalid date format"
#define EC_DFM_HH24_MERIDIAN (-6182)  // "'HH24' precludes use of meridian indicator"
#define EC_DFM_LITERAL (-6130)        // "literal does not match format string"
#define EC_DFM_TOO_SHORT (-6184)      // "Input value not long enough for date format"

// Function types: what the format is compiled for.
#define DFM_FUN_TEXT 0     // text output without a target type
#define DFM_FUN_DATE 1     // DATE
#define DFM_FUN_GENERAL 2  // general, MySQL-derived elements allowed
#define DFM_FUN_MYSQL 3    // MySQL-style format
#define DFM_FUN_TS 4       // TIMESTAMP
#define DFM_FUN_TS_TZ 5    // TIMESTAMP WITH TIME ZONE
#define DFM_FUN_TIME 6     // TIME
#define DFM_FUN_TIME_TZ 7  // TIME WITH TIME ZONE

// Origins: the kind of caller.
#define DFM_ORIGIN_TO_DATE 1     // text-to-date function, length estimator
#define DFM_ORIGIN_MB 2          // reads multibyte characters like 1
#define DFM_ORIGIN_INI_CHECK 3   // parameter-file check
#define DFM_ORIGIN_SETTINGS 5    // default formats of the settings
#define DFM_ORIGIN_CONNECTION 6  // the call interface's connection formats

// Segment kinds of a literal.
#define DFM_SEG_PLAIN 1   // separator characters, matched loosely
#define DFM_SEG_QUOTED 2  // quoted text or the decimal character, matched exactly

// Element codes.
enum {
  DFM_NONE = 0,
  DFM_AD = 1,
  DFM_AD_DOT = 2,  // A.D.
  DFM_BC = 3,
  DFM_BC_DOT = 4,  // B.C.
  DFM_CC = 5,
  DFM_SCC = 6,
  DFM_D = 7,
  DFM_DAY = 8,
  DFM_DD = 9,
  DFM_DDD = 10,
  DFM_DY = 11,
  DFM_FF1 = 12,  // FF1..FF9 are 12..20: code - 11 digits
  DFM_FF9 = 20,
  DFM_HH = 21,
  DFM_HH24 = 22,
  DFM_HH12 = 23,
  DFM_IW = 24,
  DFM_I = 25,
  DFM_IY = 26,
  DFM_IYY = 27,
  DFM_IYYY = 28,
  DFM_MI = 29,
  DFM_MM = 30,
  DFM_MONTH = 31,
  DFM_MON = 32,
  DFM_AM = 33,
  DFM_AM_DOT = 34,  // A.M.
  DFM_PM = 35,
  DFM_PM_DOT = 36,  // P.M.
  DFM_Q = 37,
  DFM_RR = 38,
  DFM_RRRR = 39,
  DFM_SS = 40,
  DFM_SSSSS = 41,
  DFM_WW = 42,
  DFM_W = 43,
  DFM_Y_YYY = 44,  // Y,YYY
  DFM_YEAR = 45,
  DFM_SYEAR = 46,
  DFM_YYYY = 47,
  DFM_SYYYY = 48,
  DFM_YYY = 49,
  DFM_YY = 50,
  DFM_Y = 51,
  DFM_DS = 52,
  DFM_DL = 53,
  DFM_STAR = 54,  // fraction of any length after "."
  DFM_TZH = 55,
  DFM_TZM = 56,
  DFM_FF0 = 57,         // FF compiled with precision 0
  DFM_FF_DEFAULT = 58,  // FF compiled with the default precision
  DFM_DDTH = 59,
  DFM_FM = 60,
  DFM_J = 61,
  DFM_FX = 62,
  DFM_W1 = 63,  // MySQL-derived: 63..74
  DFM_W2 = 64,
  DFM_D2 = 65,
  DFM_MM2 = 66,
  DFM_DD3 = 67,
  DFM_HHK = 68,
  DFM_HHL = 69,
  DFM_DD4 = 70,
  DFM_Y2 = 71,
  DFM_Y3 = 72,
  DFM_W3 = 73,
  DFM_W4 = 74,
  DFM_JSP_LOWER = 75,  // jsp
  DFM_JSP_CAP = 76,    // Jsp
  DFM_JSP_UPPER = 77,  // JSP
  DFM_ELEM_MAX = 77,
};

// Fast types: formats of common layouts read by a dedicated parser.
#define DFM_FAST_NONE (-1)
#define DFM_FAST_Y_MM_DD 1
#define DFM_FAST_Y_DD_MM 2
#define DFM_FAST_MM_DD_Y 3
#define DFM_FAST_MM_Y_DD 4
#define DFM_FAST_DD_MM_Y 5
#define DFM_FAST_DD_Y_MM 6
#define DFM_FAST_HH_MI_SS 7
#define DFM_FAST_SS_MI_HH 8
#define DFM_FAST_DATETIME 9
#define DFM_FAST_DATETIME_FRAC 10
#define DFM_FAST_YMD_PACKED 11
#define DFM_FAST_YMD_PACKED_TIME 12

typedef struct dfm_literal {
  char print[DFM_TEXT_MAX + 1];  // what the writer copies out, NUL-terminated
  udbyte print_len;
  char match[DFM_TEXT_MAX + 1];  // what the parsers compare, NUL-terminated
  udbyte match_len;
  udint4 quoted;  // a quoted segment was recorded (or, for DATE, a quotation mark was met)
  udbyte seg_count;
  udbyte seg_start[DFM_TEXT_MAX];  // in the match text
  udbyte seg_len[DFM_TEXT_MAX];
  udbyte seg_kind[DFM_TEXT_MAX];  // DFM_SEG_*
} dfm_literal;

typedef struct dfm_node {
  udint2 code;          // element code
  dfm_literal literal;  // up to the next element or the end of the format
  sdint4 exact;         // FX is in force for this element
  sdint4 fx_seen;       // FX had been read when this node's literal was scanned
  sdint4 fm;            // fill mode: on an FM node and every node after the first FM
  sdint4 rr_followed;   // RR: another element that is not FM follows
  sdint4 rr_adjacent;   // RR: the literal's match text is empty
  struct dfm_node *prev, *next;
} dfm_node;

typedef struct dfm {
  sdint2 fast_type;        // DFM_FAST_*
  dfm_literal lead;        // before the first element
  sdint4 fx;               // FX stands in the leading literal
  sdint4 lang;             // 1 English words; 0 the localised words of charset
  sdint4 charset;          // word character set: 0 GB18030, 1 UTF-8, 2 EUC-KR, 1000 Big5
  sdint2 msec;             // digits of FF without digits when used: -1 default, else 0..9
  char dec_char;           // what X stands for
  sdint4 compatible_mode;  // read when the format was made
  sdint2 fun_type;
  udbyte origin;
  sdint4 count;
  dfm_node *first, *last;
  // Fast type 9 whose canonical text "dddd-dd-dd dd:dd:dd" (these five
  // separator characters, nothing after it) is read straight by fixed
  // positions: set by the compiler; 0 for every other format.
  udbyte straight;
  udbyte straight_hh_max;  // 23 for HH24, 12 for HH and HH12
  // The canonical text's bytes 0..7, 8..15 and 11..18 (little-endian
  // words) with '0' where a digit stands and the separator characters.
  udint8 straight_tmpl[3];
} dfm;

typedef struct dfm_ctx {
  struct mem_heap *heap;
  char text[DFM_TEXT_MAX + 1];
  sdint4 len;
  sdint4 pos;
  sdint2 msec;  // -1 default, else 0..9
  sdint4 fx;    // set once FX has been met
  sdint2 fun_type;
} dfm_ctx;

// Precision words: 0xFFFF is the default (-1); otherwise the low 12 bits,
// which must be 0..9. dfm_msec_word_valid answers 1 or 0.
sdint4 dfm_msec_word_valid(udint2 msec);

// Null when the heap gives nothing or the precision word is not valid (a
// precision that the process could not honour is refused, never fatal).
ZQL_EXPORT dfm_ctx *dfm_ctx_create(void *env, struct mem_heap *heap, udint2 msec, sdint2 fun_type);
// Null when the heap gives nothing. The compatible mode is read through env.
ZQL_EXPORT dfm *dfm_create(void *env, struct mem_heap *heap, sdint2 fun_type, udbyte origin);
ZQL_EXPORT dfm_node *dfm_node_create(void *env, struct mem_heap *heap);

// Language 2 (traditional Chinese) is stored as 0: it takes the localised words.
ZQL_EXPORT void dfm_set_lang(dfm *f, sdint4 lang, sdint4 charset);
ZQL_EXPORT void dfm_set_msec(dfm *f, sdint2 msec);

// The element that begins at `at`, n characters being left to the end of the
// text; *consumed gets the characters it takes (1 when nothing matches).
// Never reads beyond the n characters. 0: no element begins there.
ZQL_EXPORT udint2 dfm_elem_match_low(void *env, const char *at, sdint4 n, sdint4 *consumed);
// Matches at the context's position and moves past it; FF without digits
// is resolved by the context's precision (58, 57 or FF1..FF9).
ZQL_EXPORT udint2 dfm_elem_match_new(void *env, dfm_ctx *ctx);

// Element classes: 1 or 0.
ZQL_EXPORT sdint4 dfm_elem_is_need_digit_param(sdint4 code);
ZQL_EXPORT sdint4 dfm_to_date_support(sdint4 code);
ZQL_EXPORT sdint4 kxtime_is_mysql_fmt(sdint4 code);
// 1 when the element may stand in a TIME format (function types 6 and 7;
// TZH and TZM are checked apart).
sdint4 dfm_elem_is_time(sdint4 code);

// ---- Compiler ----

// Compiles len characters of text (at most DFM_TEXT_MAX; a longer text is
// refused with -6127) into a format taken from heap; *out gets it on
// success. 0 or a negative code, pushed on the session error stack; *out
// is untouched on failure and the partly built format stays in the heap.
ZQL_EXPORT sdint4 parse_date_fmt_with_len(void *env, const char *text, sdint4 len,
                                          struct mem_heap *heap, udint2 msec, char dec_char,
                                          sdint2 fun_type, udbyte origin, dfm **out);
ZQL_EXPORT sdint4 parse_date_fmt_lang_with_len(void *env, const char *text, sdint4 len,
                                               struct mem_heap *heap, sdint4 lang, sdint4 charset,
                                               udint2 msec, char dec_char, sdint2 fun_type,
                                               udbyte origin, dfm **out);
// NUL-terminated text (null: empty); the function type from a date-time type
// code and scale word, which is also the precision; decimal character '.'.
ZQL_EXPORT sdint4 parse_date_fmt(void *env, const char *text, struct mem_heap *heap, sdint4 type,
                                 udint2 scale, udbyte origin, dfm **out);
ZQL_EXPORT sdint4 parse_date_fmt_prec_lang(void *env, const char *text, struct mem_heap *heap,
                                           dfm **out, sdint4 lang, sdint4 charset, udint2 msec,
                                           char dec_char, sdint2 fun_type, udbyte origin);
// The function type that parse_date_fmt takes for a type code and scale word.
sdint2 dfm_fun_type_of(sdint4 type, udint2 scale);

// The compile steps on a context holding the text.
ZQL_EXPORT sdint4 dfm_parse(void *env, dfm_ctx *ctx, dfm *f);
ZQL_EXPORT sdint4 dfm_elem_parse(void *env, dfm_ctx *ctx, dfm *f);
ZQL_EXPORT sdint4 dfm_elem_get(void *env, dfm_ctx *ctx, dfm *f, udint2 code);
// The literal scanner from the context's position; fx is the flag that FX
// sets (the format's own for the leading literal, the context's otherwise).
ZQL_EXPORT sdint4 dfm_split_parse_low(dfm_ctx *ctx, dfm *f, dfm_literal *lit, sdint4 *fx,
                                      char dec_char);
ZQL_EXPORT sdint4 dfm_split_parse(dfm_ctx *ctx, dfm *f, dfm_node *node, char dec_char);
ZQL_EXPORT sdint4 dfm_semantic_check(dfm_ctx *ctx, dfm *f);
ZQL_EXPORT sdint4 dfm_semantic_conflict(sdint4 a, sdint4 b);
// The element-combination rows, one per code 1..73, ending at the first 0.
ZQL_EXPORT extern const sdint4 global_dfm_conflict_elem_arr[73][11];

// Output length: the most bytes the writer produces for a node (element and
// literal), and for a whole text compiled with function type 0 and origin 1.
ZQL_EXPORT sdint4 dfm_get_len_by_dfm_elem(const dfm *f, const dfm_node *node);
ZQL_EXPORT sdint4 dfm_char_get_len(void *env, sdint4 lang, sdint4 charset, udint2 msec,
                                   char dec_char, const char *text, sdint4 *out_len);

ZQL_C_END
