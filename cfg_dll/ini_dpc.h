// The rules that follow from the node's role: the list of error codes the
// event log watches (ELOG_ERR_ARR, which parameter messages may carry) and
// the parallel-policy adjustments.
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/ini_pha.h"

ZQL_C_BEGIN

#define INI_ELOG_ERR_ARR_MAX_LEN 75
#define INI_ELOG_ERR_ARR_MAX_ITEMS 10

// Parses a comma-separated list of error codes and installs it as the event
// log's watched list. -843 for a null text, one over 75 characters, more
// than 9 commas, an empty item or a number outside 32 bits; a negative answer
// of hook slot 24 (-6 while it is empty) is returned as it is. The length and
// comma checks come before the list is emptied; a later failure leaves the
// codes before the failing item installed. An empty text changes nothing.
ZQL_EXPORT sdint4 ini_elog_err_arr_init(void *env, const char *text);
// The same checks without installing anything or pushing a code.
sdint4 ini_elog_err_arr_check(const char *text);

// The LPQ bit of PARALLEL_POLICY.
#define INI_PARALLEL_POLICY_LPQ 4u

sdint4 ini_parallel_policy_need_adjust(void);
// On a parameter record the reader filled; 0.
ZQL_EXPORT sdint4 ini_adjust_parallel_policy_value(void *record);
sdint4 is_new_lpq(udint4 policy);
// PARALLEL_POLICY for an environment: the copy in its second record (host2,
// an ini_host_rec head) when it has one, else its session's own, else the
// value in force.
udint4 ini_get_parallel_policy_by_env(void *env);
sdint4 is_new_lpq_by_env(void *env);
// 1 in a DPC system; else 0 when hook slot 30 says parallel transactions are
// off for env; else is_new_lpq_by_env.
sdint4 is_trx_pll_validate_by_env(void *env);
// The optimizer record after it was filled.
void ini_reset_pha_ini_for_dpc(ini_pha_para *pha);

ZQL_C_END
