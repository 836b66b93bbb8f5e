// The optimizer's parameter record: the planner parameters of a session (or
// of the values in force) with a few folded into bit words, and the
// adjustment of dependent parameters to the compatibility mode that follows
// every applied parameter message from the MP node. Neither locks: the
// record belongs to one thread, and the adjustment runs after its caller
// released the parameter mutex.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define PHA_T_U4 udint4
#define PHA_T_Z4 udint4
#define PHA_T_D8 double
#define PHA_T_C8 double
#define PHA_T_Z8 double

typedef struct ini_pha_para {
#define PHA_FIELD(name, w, src) PHA_T_##w name;
#include "cfg_dll/ini_pha.inc"
#undef PHA_FIELD
} ini_pha_para;

// Bits of the computed words.
#define INI_PHA_JOIN_INDEX 2u
#define INI_PHA_JOIN_HASH 4u
#define INI_PHA_JOIN_MERGE 8u
#define INI_PHA_SUBQ_RQ_TO_SPL 1u
#define INI_PHA_SUBQ_DBLINK_TO_INV 2u
#define INI_PHA_SUBQ_MULTI_IN_EXISTS 4u
#define INI_PHA_SUBQ_ALWAYS 8u
#define INI_PHA_SUBQ_RQ_TO_INV 16u

// record: a session's parameter record, or null for the global record. The
// fields the record has no source for (MERGE_OPT_FLAG while MPP_INI is set)
// keep what the caller put there.
ZQL_EXPORT void ini_init_pha_para_value(void *env, const void *record, ini_pha_para *pha);
void ini_dpc_adjust_related_param_value(void *env);

ZQL_C_END
