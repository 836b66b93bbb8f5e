// Server parameters as the value library reads them: the getters of
// cfg_dll/ini.h (ini_get_value2, is_dpc_mp, ini_get_dpc_mode,
// ini_get_dpc_tenancy, is_dpc_sys, ini_seam_set for a lent source) and the
// tests below built on them. The getters never fail.
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_get.h"

ZQL_C_BEGIN

// Parameter numbers read by the value library and the batches (the same
// as cfg_dll/kxini_gen.h).
#define INI_SORT_FLAG 41
#define INI_COLDATA_POOL_SIZE 67
#define INI_SORT_OPT_SIZE 72
#define INI_ORDER_BY_NULLS_FLAG 158
#define INI_BDTA_SIZE 304
#define INI_NTYPE_MAX_OBJ_NUM 355
#define INI_MAX_SEC_INDEX_SIZE 395
#define INI_DATA_VALIDATE 500
#define INI_COMPATIBLE_MODE 508
#define INI_ORA_DATE_FMT 509
#define INI_JSON_MODE 510
#define INI_DOUBLE_MODE 512
#define INI_CMP_AS_DECIMAL 520
#define INI_CAST_VARCHAR_MODE 521
#define INI_BINARY_TO_LOB_FLAG 525
#define INI_SPACE_COMPARE_MODE 540
#define INI_MY_STRICT_TABLES 543
#define INI_NUMBER_MODE 546
#define INI_GLOBAL_STR_CASE_SENSITIVE 621
#define INI_GLOBAL_PAGE_SIZE 623
#define INI_BLANK_PAD_MODE 634
#define INI_GLOBAL_CHARSET 635
#define INI_CHAR_FIX_STORAGE 641
#define INI_PAGE_TAIL_SIZE 647
#define INI_LENGTH_IN_CHAR 651
#define INI_CAST_DIGIT_MODE 796
#define INI_BP_ITEM_MAXSIZE 837
#define INI_FLOAT_MODE 872
#define INI_DEC_BIN_CVT_MODE 965
#define INI_RECORD_COMPARE_MODE 967
#define INI_CHAR_CHECK_INTEGRATED 1009
#define INI_CLOB_MAX_CALC_LEN 1036
#define INI_CASE_TYPE_MODE 1052
#define INI_SHOW_ENCRYPT 1058

// The compatibility tests (ini_is_mysql_fault_tolerant, ini_enable_oracle_date_fmt,
// ini_mbstr_get_incmp_flag, ...) are those of cfg_dll/ini_get.h.

ZQL_C_END
