// The former substring search, under test-only names (search_old.cpp).
#pragma once

#include "base/kx_base.h"

namespace search_old {

// The caller supplies bmBc and bmGs ready-made and read-only, so one pair of tables can serve
// several calls with the same pattern. There is no case flag here, unlike in old_strbmncmp.
sdint4 old_strbmncmp_arr_ex(const char *text, sdint4 n, const char *pattern, sdint4 m, sdint4 nth,
                            sdint4 *pos_out, const sdint4 *bmBc, const sdint4 *bmGs);
sdint4 old_strbmncmp(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                     sdint4 *pos_out, sdint4 nth, sdint4 case_sensitive);
sdint4 old_strbmncmp_arr(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                         const sdint4 *positions, sdint4 nth, sdint4 *pos_out, sdint4 offset,
                         sdint4 case_sensitive);
// The signature carries no capacity for positions_out, where old_strbmncmp_arrex has max, so the
// caller must size the array for the matches the text can hold.
sdint4 old_strbmncmp_arrex2(const char *text, sdint4 n, const char *pattern, sdint4 m,
                            sdint4 *positions_out, sdint4 *count_out, const sdint4 *bmBc,
                            const sdint4 *bmGs);
sdint4 old_strbmncmp_arrex(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                           sdint4 *positions_out, sdint4 max, sdint4 case_sensitive);
// S and lim are also prepared by the caller and belong to one pattern, so they must not be mixed
// between patterns.
sdint4 old_mbshiftor_ncmp_arr_ex(const char *text, sdint4 n, const char *pattern, sdint4 m,
                                 const sdint4 *positions, sdint4 nth, sdint4 *pos_out,
                                 const udint4 *S, udint4 lim, sdint4 offset);
sdint4 old_mbshiftor_ncmp_arr(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                              const sdint4 *positions, sdint4 nth, sdint4 *pos_out, sdint4 offset,
                              sdint4 case_sensitive);
sdint4 old_mbshiftor_ncmp(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m,
                          sdint4 *pos_out, sdint4 nth, sdint4 case_sensitive);
// Takes no case flag and has no output pointer, so the count comes back as the return value.
sdint4 old_get_occur_num(void *ctx, const char *text, sdint4 n, const char *pattern, sdint4 m);

}  // namespace search_old
