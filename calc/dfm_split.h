// Reading text by a compiled format: the parse state that the general
// format-model parser, the fast parsers and the field readers share, the
// separator checks that find a node's literal in the text (the Oracle rules
// for every function type but 3, the MySQL rule for 3), the look-ahead
// that hands a sign back to the next element, and the end-of-text test.
//
// Texts are byte strings with a byte length; positions are in and out.
// Results are 0 or a negative code (EC_DFM_LITERAL, EC_DFM_TOO_SHORT).
#pragma once

#include "base/kx_base.h"
#include "calc/dfm.h"
#include "calc/kxtime_parse.h"

ZQL_C_BEGIN

// Step types of the parse state.
#define DFM_SPLIT_CONSUMED 1
#define DFM_SPLIT_NOTHING 2

typedef struct kxtime_parse_info {
  const struct dfm *dfm;  // the format in use
  const dfm_node *node;   // the element being read; null before the first
  udbyte split_count;
  udbyte split_types[DFM_TEXT_MAX];  // DFM_SPLIT_* per recorded step
  sdint2 word;                       // kept for the general parser
} kxtime_parse_info;

ZQL_EXPORT void kxtime_parse_info_init(kxtime_parse_info *state, const dfm *f);
ZQL_EXPORT void kxtime_parse_info_clear_n_split(kxtime_parse_info *state);
ZQL_EXPORT void kxtime_parse_info_set_dfm_node(kxtime_parse_info *state, const dfm_node *node);
// Appends one step; a step beyond the 75 a format can have is dropped.
ZQL_EXPORT void kxtime_parse_info_set_split_check_type(kxtime_parse_info *state, sdint4 type);

// The first position at or after start that is not a blank, or len.
ZQL_EXPORT udint4 dfm_split_jump_ignore(const char *text, udint4 len, udint4 start);

// The separator check of lit (owned by a node whose exact flag is given) at
// *pos, followed by the look-ahead when next is not null.
ZQL_EXPORT sdint4 dfm_date_check_split(const kxtime_info *info, const kxtime_parse_info *state,
                                       const dfm_literal *lit, sdint4 exact, const char *text,
                                       udint4 len, const dfm_node *next, udint4 *pos);
ZQL_EXPORT sdint4 dfm_date_check_split_for_ora(const kxtime_info *info,
                                               const kxtime_parse_info *state,
                                               const dfm_literal *lit, sdint4 exact,
                                               const char *text, udint4 len, udint4 *pos);
ZQL_EXPORT sdint4 dfm_date_check_split_same_for_mysql(const char *match, udint4 match_len,
                                                      const char *text, udint4 len, udint4 *pos);
// The pieces of the Oracle rule.
ZQL_EXPORT sdint4 dfm_date_check_split_same_for_ora(const char *chars, udint4 n, const char *text,
                                                    udint4 len, udint4 *pos);
ZQL_EXPORT sdint4 dfm_date_check_split_lax_for_ora(const char *chars, udint4 n, const char *text,
                                                   udint4 len, udint4 *pos);
ZQL_EXPORT sdint4 dfm_date_check_split_one_seg_for_ora(const kxtime_info *info,
                                                       const kxtime_parse_info *state,
                                                       const dfm_literal *lit, sdint4 i,
                                                       sdint4 exact, const char *text, udint4 len,
                                                       udint4 *pos);
ZQL_EXPORT sdint4 dfm_split_one_seg_reg_prefix_ignore_for_ora(const dfm_literal *lit,
                                                              sdint4 fun_type);
// own 1: is segment i exact; own 0: is the segment before i exact.
ZQL_EXPORT sdint4 dfm_split_one_seg_need_same_for_ora(const dfm_literal *lit, sdint4 fun_type,
                                                      sdint4 i, sdint4 own);
ZQL_EXPORT sdint4 dfm_split_one_seg_normal_need_cmp_for_ora(const kxtime_info *info,
                                                            const dfm_literal *lit, sdint4 fun_type,
                                                            sdint4 i);
ZQL_EXPORT sdint4 dfm_date_str_split_jump_prefix_ignore_for_ora(const dfm_literal *lit,
                                                                sdint4 fun_type,
                                                                sdint4 compatible_mode);
// After a successful check that took consumed characters; never fails.
ZQL_EXPORT void dfm_date_check_split_before_next_node(
    const kxtime_info *info, const kxtime_parse_info *state, const dfm_literal *lit, sdint4 exact,
    const char *text, udint4 len, const dfm_node *next, udint4 consumed, udint4 *pos);

// End of text: node is the first node the text did not reach.
ZQL_EXPORT sdint4 dfm_node_can_ignore(const dfm_node *node, const kxtime_info *info);
ZQL_EXPORT sdint4 dfm_date_check_remain_node(const dfm_node *node, const kxtime_info *info);

ZQL_C_END
