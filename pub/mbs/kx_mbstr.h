// Multibyte string operations in the database character set (GB18030, UTF-8
// or EUC-KR), chosen once at start-up by kx_init_mb_char_fun.
#pragma once

#include "base/kx_base.h"
#include "pub/utl_str.h"  // kx_strncmp_ncs

// Declares a C interface for walking, counting, cutting, comparing, case-mapping, reversing,
// trimming and padding text whose characters take one or more bytes. Callers that do not know the
// character set use the general functions, while the functions named for one set share the
// signatures of the pointer types that can hold them. Pointers, byte tables and parameter settings
// are process-wide state, whereas ctx is handed in with a call. The substring search builds on
// this layer: it folds case with kx_mbsupper_ex and finds character boundaries with
// kx_mb_char_get_len_ex. Some lengths count bytes and others characters, so check the unit before
// passing one on.
ZQL_C_BEGIN

#define MBS_CHARSET_GB18030 0
#define MBS_CHARSET_UTF8 1
#define MBS_CHARSET_EUCKR 2

#define MBS_EC_STR_TRUNCATED (-6108)
#define MBS_EC_CLOB_TOO_LONG (-6181)
#define MBS_EC_STR_NOT_INTEGRATED2 (-6819)
#define MBS_EC_INVALID_PARAM (-6803)

// The leading fields of the calculation settings that these functions read:
// the character set (0 GB18030, 1 UTF-8, other EUC-KR) and the library-wide
// case-sensitivity flag (non-zero: case-sensitive).
typedef struct kx_mb_calc_var {
  // Must stay the first field, followed by case_sensitive: ctx arrives as an untyped pointer, and
  // its record is read through this layout. Reordering here without the full settings record would
  // make the functions read other fields.
  sdint4 charset;
  // When the flag is zero, kx_mbsstr_low and kx_get_occur_num in kx_search.cpp search without
  // regard to case; they obtain it through kx_mb_case_sensitive, not from ctx.
  sdint4 case_sensitive;
} kx_mb_calc_var;

// Settings of the server parameter file that these functions read
// (CASE_CONVERSION_ENHANCED, COMPATIBLE_MODE, ORA_REVERSE_MODE).
typedef struct kx_mb_ini {
  sdint4 case_conversion_enhanced;
  sdint4 compatible_mode;
  sdint4 ora_reverse_mode;
} kx_mb_ini;
// No ctx is passed, so the settings hold for the whole process and cannot differ between sessions.
ZQL_EXPORT void kx_mb_set_ini(const kx_mb_ini *ini);

// Takes no length, so the caller must know that the whole character is present in the buffer.
typedef sdint4 (*kx_mb_len_fn)(const char *text);
// len is the number of bytes left from text, not the length of the whole string. A walk at offset
// i in a text of n bytes passes n - i.
typedef sdint4 (*kx_mb_len_ex_fn)(const char *text, udint4 len);
typedef sdint4 (*kx_mb_strlen_end_fn)(const char *text, sdint4 len, sdint4 *cut_out);
typedef sdint4 (*kx_mb_strlen_ex_fn)(const char *text, sdint4 len);
typedef sdint4 (*kx_mb_rev_fn)(const char *text, sdint4 pos);
// The wider signature serves character sets that cannot be read backwards from the bytes alone:
// starts lists where characters begin, and index picks one of them.
typedef sdint4 (*kx_mb_rev23_fn)(const char *text, sdint4 pos, const sdint4 *starts, sdint4 index);
// Comparisons take ctx first so that one pointer type fits variants that need settings and
// variants that do not. kx_mbs_memcmp, kx_mbsncmp_ncs and kx_mbsncmp_ncs_ex have this signature.
typedef sdint4 (*kx_mb_cmp_fn)(void *ctx, const char *a, const char *b, udint4 len);

ZQL_EXPORT extern kx_mb_len_fn kx_mb_char_len_f;
// Null until start-up has run. sync_point in kx_search.cpp tests this pointer and treats every
// byte as a character while it is null, so it must not be given a default value without changing
// that test.
ZQL_EXPORT extern kx_mb_len_ex_fn kx_mb_char_len_f_ex;
ZQL_EXPORT extern kx_mb_strlen_end_fn kx_mbstrlen_end_f;
ZQL_EXPORT extern kx_mb_strlen_ex_fn kx_mbstrlen_ex_f;
ZQL_EXPORT extern kx_mb_cmp_fn kx_mbsncmp_fun;

// These tables have one entry for each byte value. Cast a char to udbyte before indexing: where
// char is signed, a byte from 0x80 up would otherwise give a negative index.
ZQL_EXPORT extern udbyte mbs_ncs_map[256];
ZQL_EXPORT extern udbyte mbs_ul_mark_gb18030[256];
ZQL_EXPORT extern udbyte mbs_upper_mark_utf8[256];
ZQL_EXPORT extern udbyte mbs_lower_mark_utf8[256];

// ctx points to the calculation settings (kx_mb_calc_var leads them).
ZQL_EXPORT void kx_init_mb_char_fun(const void *ctx);
ZQL_EXPORT void kx_init_mb_char_fun_ex(void);
ZQL_EXPORT void kx_mbs_ncs_map_init(void);

// The three functions without a length match kx_mb_len_fn. Changing one signature means changing
// the type and the other two as well, or they can no longer share a pointer.
ZQL_EXPORT sdint4 kx_utf8_char_len(const char *text);
ZQL_EXPORT sdint4 kx_gb18030_char_len(const char *text);
ZQL_EXPORT sdint4 kx_korean_char_len(const char *text);
// The bounded variants match kx_mb_len_ex_fn and are the ones to use near the end of a buffer,
// where a lead byte may stand without its remaining bytes.
ZQL_EXPORT sdint4 kx_utf8_char_len_ex(const char *text, udint4 len);
ZQL_EXPORT sdint4 kx_gb18030_char_len_ex(const char *text, udint4 len);
ZQL_EXPORT sdint4 kx_korean_char_len_ex(const char *text, udint4 len);
ZQL_EXPORT sdint4 kx_utf8_mbstrlen_end(const char *text, sdint4 len, sdint4 *cut_out);
ZQL_EXPORT sdint4 kx_gb18030_mbstrlen_end(const char *text, sdint4 len, sdint4 *cut_out);
ZQL_EXPORT sdint4 kx_korean_mbstrlen_end(const char *text, sdint4 len, sdint4 *cut_out);
ZQL_EXPORT sdint4 kx_utf8_mbstrlen_ex(const char *text, sdint4 len);
ZQL_EXPORT sdint4 kx_gb18030_mbstrlen_ex(const char *text, sdint4 len);
ZQL_EXPORT sdint4 kx_korean_mbstrlen_ex(const char *text, sdint4 len);
// UTF-8 can be read backwards because continuation bytes (0x80 to 0xBF) never start a character.
// The text and a position are therefore enough, and no list of starts is needed.
ZQL_EXPORT sdint4 char_utf8_get_alen_reverse(const char *text, sdint4 pos);
ZQL_EXPORT sdint4 char_utf8_get_alen_reverse2(const char *text, sdint4 pos);
ZQL_EXPORT sdint4 char_utf8_get_alen_reverse3(const char *text, sdint4 pos);
ZQL_EXPORT sdint4 char_none_unicode_get_alen_reverse(const char *text, sdint4 pos);
// In GB18030 and EUC-KR a byte such as 0xB0 can be a lead or a trail byte, so looking backwards is
// ambiguous. The list of starts settles it: with starts 1, 3, 4 the first character takes 3 - 1 =
// 2 bytes.
ZQL_EXPORT sdint4 char_none_unicode_get_alen_reverse2(const char *unused, sdint4 pos,
                                                      const sdint4 *starts, sdint4 index);
ZQL_EXPORT sdint4 char_none_unicode_get_alen_reverse3(const char *unused, sdint4 pos,
                                                      const sdint4 *starts, sdint4 index);

// nlike_get_movelen returns this value unchanged as the distance to move, so it has to be a byte
// count.
ZQL_EXPORT sdint4 kx_mb_char_get_len(const char *text);
// The search code reads a negative result as a character cut off by the end of the text. Test the
// sign before adding the result to an offset, or a walk would go backwards.
ZQL_EXPORT sdint4 kx_mb_char_get_len_ex(const char *text, udint4 len);
ZQL_EXPORT sdint4 kx_mbstrlen_end(const char *text, sdint4 len, sdint4 *cut_out);
ZQL_EXPORT sdint4 kx_mbstrlen_ex(const char *text, sdint4 len);
ZQL_EXPORT sdint4 char_get_alen_reverse(const char *text, sdint4 pos);
// UTF-8 reads the text; GB18030 and EUC-KR read the list of 1-based
// character starts and the index of the character.
ZQL_EXPORT sdint4 char_get_alen_reverse2(const char *text, sdint4 pos, const sdint4 *starts,
                                         sdint4 index);
// Takes the arguments of both families, since the UTF-8 function needs text and pos while the
// others need starts and index. A caller that does not know the character set must supply all
// four.
ZQL_EXPORT sdint4 char_get_alen_reverse3(const char *text, sdint4 pos, const sdint4 *starts,
                                         sdint4 index);

// Counting, offsets, copying.
ZQL_EXPORT udint4 kx_mbstrlen(const char *text);
ZQL_EXPORT udint4 kx_mbsnccnt(const char *text, udint4 nbytes);
ZQL_EXPORT sdint4 kx_mbget_byte_offset(const char *text, udint4 len, udint4 n);
ZQL_EXPORT udint4 kx_mbget_bytelen(const char *text, udint4 max, sdint4 n);
// The result points into the string passed in but has lost its const, so do not write through it
// when the source is read-only.
ZQL_EXPORT char *kx_mbsinc(const char *p);
ZQL_EXPORT char *kx_mbsinc_ex(const char *p, udint4 remaining);
// n counts characters, and subtracting the start from the result gives their size in bytes. In
// UTF-8, stepping 2 characters over the bytes 61 C3 A9 moves 3 bytes. kx_mbsstr_low sizes its
// copies this way.
ZQL_EXPORT char *kx_mbsninc(const char *p, udint4 n);
ZQL_EXPORT char *kx_mbsninc_ex(const char *p, udint4 len, udint4 n, udint4 *rest_out);
ZQL_EXPORT char *kx_mbsninc_count_ex(const char *text, udint4 len, sdint4 skip, udint4 count,
                                     udint4 *out_len);
ZQL_EXPORT udint4 kx_mbstrlen_cposition_ex(const char *text, udint4 len, sdint4 *starts_out,
                                           udint4 *count_out);
ZQL_EXPORT udint4 kx_mbstrlen_cposition_ex2(const char *text, udint4 len, sdint4 *starts_out,
                                            udint4 *count_out);
ZQL_EXPORT udint4 kx_mbstrlen_cflag_arr(const char *text, udint4 len, udbyte *flags);
ZQL_EXPORT sdint4 kx_mbget_valid_chars(const char *text, udint4 len, udint4 *chars_out,
                                       udint4 *bytes_out);
ZQL_EXPORT sdint4 kx_translate_from_str_has_mb(const char *text, udint4 len);
// There is no capacity argument, so the caller has to know that dst can hold all of src and its
// NUL.
ZQL_EXPORT char *kx_mbscpy(char *dst, const char *src);
// Copies whole characters while they fit in n bytes, then a NUL: dst needs
// n + 1 bytes.
ZQL_EXPORT char *kx_mbsncpy(char *dst, const char *src, udint4 n);
ZQL_EXPORT sdint4 kx_mbcpy_chars(const char *src, udint4 src_len, udint4 n, char *dst,
                                 udint4 dst_cap, udint4 *len_out, udint4 *count_out);
// buf comes without a capacity, so the caller must size it from the other arguments before the
// call.
ZQL_EXPORT udint4 kx_mbsubstr_end(const char *src, udint4 src_len, udint4 start, udint4 count,
                                  char *buf, udint4 *buf_len_out, sdint4 *cut_out);
ZQL_EXPORT udint4 kx_mbgetstr_end(const char *text, udint4 len, udint4 n, char *buf,
                                  udint4 *copied_out, sdint4 *rest_out);

// Comparison.
ZQL_EXPORT sdint4 kx_mbs_memcmp(void *ctx, const char *a, const char *b, udint4 len);
// n is a number of characters, as kx_mbsstr passes counts from kx_mbstrlen, and 0 means equal. A
// byte count here would compare too far in multibyte text.
ZQL_EXPORT sdint4 kx_mbsncmp(const char *a, const char *b, udint4 n);
// Has a length for each side besides n, for strings that are not ended by a NUL.
ZQL_EXPORT sdint4 kx_mbsncmp_ex(const char *a, udint4 a_len, const char *b, udint4 b_len, udint4 n);
ZQL_EXPORT sdint4 kx_mbsncmp_ncs(void *ctx, const char *a, const char *b, udint4 len);
ZQL_EXPORT sdint4 kx_mbsncmp_ncs_ex(void *ctx, const char *a, const char *b, udint4 len);
ZQL_EXPORT sdint4 kx_mbsncmp_f(void *ctx, const char *a, const char *b, udint4 len, udint4 flags);
ZQL_EXPORT sdint4 kx_mbsncmp_with_flag_f(void *ctx, const char *a, const char *b, udint4 len,
                                         udint4 flags);

// Case.
ZQL_EXPORT void kx_mbsupper_low(void *ctx, char *text, udint4 len, udint4 *done_out);
// Converts in place, and done_out may be null. The search looks in an upper-cased copy and reports
// the offsets as offsets into the original text, so it relies on characters keeping their byte
// positions.
ZQL_EXPORT void kx_mbsupper_ex(void *ctx, char *text, udint4 len, udint4 *done_out);
// Takes no length, so text must end with a NUL. kx_mbsstr_low also maps a match in the converted
// copy back to the original by its byte offset, which needs the conversion to keep lengths.
ZQL_EXPORT char *kx_mbsupr(void *ctx, char *text);
ZQL_EXPORT void kx_mbslower_low(void *ctx, char *text, udint4 len, udint4 *done_out);
ZQL_EXPORT void kx_mbslower_ex(void *ctx, char *text, udint4 len, udint4 *done_out);
ZQL_EXPORT char *kx_mbslwr(void *ctx, char *text);
ZQL_EXPORT sdint4 kx_is_mbsupper_charactor(void *ctx, const char *text, udint4 len);
ZQL_EXPORT sdint4 kx_mbsupper_with_blank(void *ctx, sdint4 mode, char *text, udint4 len,
                                         udint4 blanks, udint4 *len_out, udint4 *blanks_out);
ZQL_EXPORT sdint4 kx_mbslower_with_blank(void *ctx, sdint4 mode, char *text, udint4 len,
                                         udint4 blanks, udint4 *len_out, udint4 *blanks_out);
// Has the parameters of kx_mbslower_with_blank_ex plus upper, so keep the two lists in step when
// adding an output.
ZQL_EXPORT sdint4 kx_mbslower_with_blank_low(void *ctx, sdint4 mode, char *text, udint4 len,
                                             udint4 blanks, udint4 *done_out, udint4 *len_out,
                                             udint4 *blanks_out, sdint4 upper);
ZQL_EXPORT sdint4 kx_mbslower_with_blank_ex(void *ctx, sdint4 mode, char *text, udint4 len,
                                            udint4 blanks, udint4 *done_out, udint4 *len_out,
                                            udint4 *blanks_out);

// Reversal, trimming, padding.
ZQL_EXPORT char *kx_mbsrev(char *text);
ZQL_EXPORT char *kx_mbsrev_ex(char *text, udint4 len);
ZQL_EXPORT sdint4 kx_mbsrev_with_compatible_mode(void *ctx, char *text, udint4 len);
// Takes the address of the text pointer because removing leading blanks moves the start. The
// caller's pointer changes, so keep a copy if the buffer must be freed later.
ZQL_EXPORT void trim_left_space(const char **text, udint4 *len);
// Takes the text pointer by value: the start stays where it is, and only the length can change.
ZQL_EXPORT udint4 trim_right_space(const char *text, udint4 *len);
ZQL_EXPORT void trim_left(void *ctx, const char *set, udint4 set_len, const char **text,
                          udint4 *len);

// The padding functions append to a growable string, through the memory
// object it was made with, and push every failure on the error stack of the
// session record ctx (an rt_env, or null).
struct kxstr;

ZQL_EXPORT sdint4 kx_lpad_calc_str_display_len(void *ctx, const char *text, udint4 len,
                                               sdint4 single_width, udint4 target,
                                               udint4 *width_out, udint4 *bytes_out,
                                               sdint4 *half_out);
// kxstr is only declared in this header, so a caller can pass a pointer to one but needs its full
// definition to create one. The two functions below take the same parameters without left.
ZQL_EXPORT sdint4 kx_get_lpad_str_low(void *ctx, struct kxstr *result, const char *text,
                                      udint4 text_len, udint4 target, sdint4 single_width,
                                      sdint4 may_cut, const char *pad, udint4 pad_len,
                                      sdint4 clob_mode, ulength capacity, sdint4 left,
                                      sdint4 option);
ZQL_EXPORT sdint4 kx_get_lpad_str(void *ctx, struct kxstr *result, const char *text,
                                  udint4 text_len, udint4 target, sdint4 single_width,
                                  sdint4 may_cut, const char *pad, udint4 pad_len, sdint4 clob_mode,
                                  ulength capacity, sdint4 option);
ZQL_EXPORT sdint4 kx_get_rpad_str(void *ctx, struct kxstr *result, const char *text,
                                  udint4 text_len, udint4 target, sdint4 single_width,
                                  sdint4 may_cut, const char *pad, udint4 pad_len, sdint4 clob_mode,
                                  ulength capacity, sdint4 option);

// NLS values and names.
ZQL_EXPORT sdint4 nls_str_char_is_valid(char ch);
ZQL_EXPORT sdint4 nls_numeric_character_is_valid_low(const char *ch, sdint4 lenient);
ZQL_EXPORT sdint4 nls_numeric_character_is_valid(const char *text, udint4 len, sdint4 lenient);
// The text is const and the length is not, so a call can shorten or extend the range it describes
// but cannot alter the bytes.
ZQL_EXPORT sdint4 nls_get_l_currency_with_check(const char *text, udint4 *len_inout,
                                                sdint4 lenient);
ZQL_EXPORT sdint4 label_check_compose_name_valid(const char *name);

// Values with pad blanks (mode 2: strict).
ZQL_EXPORT sdint4 kx_mbstr_get_pad_blank(const char *tail, udint4 tail_len);
// Works from numbers alone, without the text. The length and the blank count come back separately,
// so a caller has to carry both forward.
ZQL_EXPORT void kx_mbstr_calc_integrated_alen_blank(udint4 pos, udint4 len, udint4 blanks,
                                                    udint4 *len_out, udint4 *blanks_out);
ZQL_EXPORT sdint4 kx_mbstr_get_valid_bytes_with_blank(const char *text, udint4 len, udint4 blanks,
                                                      udint4 *len_out, udint4 *blanks_out,
                                                      sdint4 mode);
ZQL_EXPORT sdint4 kx_mbstr_get_valid_chars_with_blank(const char *text, udint4 len, udint4 blanks,
                                                      udint4 *pos_out, udint4 *blanks_out,
                                                      udint4 *chars_out, sdint4 mode);
// The returned pointer is not the error channel: failures are reported through err_out, which the
// caller should check before using the result.
ZQL_EXPORT const char *kx_mbstr_get_valid_chars_with_blank_copy(
    const char *text, udint4 len, udint4 blanks, udint4 *pos_out, udint4 *blanks_out,
    udint4 *chars_out, char *dst, udint4 dst_cap, sdint4 mode, sdint4 *err_out);
// Unlike the function above, it has no blanks_out, so a caller that needs the number of blanks has
// to use the other one.
ZQL_EXPORT const char *kx_mbstr_get_valid_chars_with_blank_copy_all(const char *text, udint4 len,
                                                                    udint4 blanks, udint4 *pos_out,
                                                                    udint4 *chars_out, char *dst,
                                                                    udint4 dst_cap, sdint4 mode,
                                                                    sdint4 *err_out);

// Internal: the selected character set and settings.
sdint4 kx_mb_charset(void);
// Takes no ctx, so the answer is the same for all callers. At 0, kx_mbsstr_low upper-cases copies
// of both strings before comparing.
sdint4 kx_mb_case_sensitive(void);
// Gives read-only access to the settings; changes go through kx_mb_set_ini.
const kx_mb_ini *kx_mb_get_ini(void);

ZQL_C_END
