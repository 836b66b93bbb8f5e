// Substring search in database text. The byte matches come from a vector
// scan of the pattern's first and last bytes; the Boyer-Moore entry points
// (kx_strbm*) take those that start a character, the Shift-Or ones
// (kx_mbshiftor*) every one. The tables that the entry points still take
// are those of the pattern and are not needed.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Patterns below this many bytes use Shift-Or.
#define KX_SHIFTOR_MAX 32
#define KX_BM_MAX_PATTERN 32767

ZQL_EXPORT void preprocess_bmbc(const char *pattern, sdint4 m, sdint4 *bmBc);
ZQL_EXPORT void preprocess_bm_suffix(const char *pattern, sdint2 m, sdint4 *suff);
ZQL_EXPORT void preprocess_bmgs(const char *pattern, sdint4 m, sdint4 *bmGs);
ZQL_EXPORT udint4 preshiftorprocess(const char *pattern, sdint4 m, udint4 *S);

ZQL_EXPORT sdint4 kx_strbmncmp(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                               sdint4 *pos_out, sdint4 nth, sdint4 case_sensitive);
ZQL_EXPORT sdint4 kx_strbmncmp_arr_ex(const char *text, sdint4 n, const char *pattern, sdint4 m,
                                      sdint4 nth, sdint4 *pos_out, const sdint4 *bmBc,
                                      const sdint4 *bmGs);
ZQL_EXPORT sdint4 kx_strbmncmp_arr(void *ctx, const char *text, sdint4 n, const char *pattern,
                                   sdint4 m, const sdint4 *positions, sdint4 nth, sdint4 *pos_out,
                                   sdint4 offset, sdint4 case_sensitive);
ZQL_EXPORT sdint4 kx_strbmncmp_arrex(void *ctx, const char *text, sdint4 n, const char *pattern,
                                     sdint4 m, sdint4 *positions_out, sdint4 max,
                                     sdint4 case_sensitive);
// positions_out needs room for n entries.
ZQL_EXPORT sdint4 kx_strbmncmp_arrex2(const char *text, sdint4 n, const char *pattern, sdint4 m,
                                      sdint4 *positions_out, sdint4 *count_out, const sdint4 *bmBc,
                                      const sdint4 *bmGs);
ZQL_EXPORT sdint4 kx_mbshiftor_ncmp(void *ctx, const char *text, sdint4 n, const char *pattern,
                                    sdint4 m, sdint4 *pos_out, sdint4 nth, sdint4 case_sensitive);
ZQL_EXPORT sdint4 kx_mbshiftor_ncmp_arr(void *ctx, const char *text, sdint4 n, const char *pattern,
                                        sdint4 m, const sdint4 *positions, sdint4 nth,
                                        sdint4 *pos_out, sdint4 offset, sdint4 case_sensitive);
ZQL_EXPORT sdint4 kx_mbshiftor_ncmp_arr_ex(const char *text, sdint4 n, const char *pattern,
                                           sdint4 m, const sdint4 *positions, sdint4 nth,
                                           sdint4 *pos_out, const udint4 *S, udint4 lim,
                                           sdint4 offset);
ZQL_EXPORT sdint4 kx_get_occur_num(void *ctx, const char *text, sdint4 n, const char *pattern,
                                   sdint4 m);
ZQL_EXPORT const char *kx_mbsstr_low(void *ctx, const char *text, udint4 n_chars,
                                     const char *pattern, udint4 m_chars);
ZQL_EXPORT const char *kx_mbsstr(void *ctx, const char *text, const char *pattern);
ZQL_EXPORT const char *kx_mbsrstr_low(const char *text, udint4 n_chars, const char *pattern,
                                      udint4 m_chars);

ZQL_EXPORT sdint4 kx_char_start(const char *text, sdint4 len, sdint4 pos, sdint4 *base);
ZQL_EXPORT sdint4 kx_next_char_start_ex(const char *text, sdint4 len, sdint4 pos, sdint4 *next_out);
ZQL_EXPORT sdint4 kx_findnumber(sdint4 value, const sdint4 *list);
ZQL_EXPORT sdint4 kx_memrcmp(const char *a, const char *b, udint4 len, udint4 a_len);
ZQL_EXPORT sdint4 nlike_get_movelen(const char *text);

ZQL_C_END
