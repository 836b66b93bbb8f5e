// Settings of the value library and its table of host callbacks. A host
// sets both once at start, before other threads handle values; afterwards
// they are only read, without a lock. In the call interface nothing sets
// them: the settings keep their defaults and every hook slot stays null.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

typedef struct dta_var {
  sdint4 bdta_size;           // rows per batch (1000)
  sdint4 aux_size;            // a length of the host's; this library never reads it (8912)
  sdint4 blank_pad_mode;      // 1: VARCHAR values compare blank-padded (0)
  sdint4 rec_len_limit;       // longest data of a record built from a batch row (1024)
  sdint4 str_len_limit;       // rec_len_limit capped at 8187: longest declared string (1024)
  sdint4 str_case_sensitive;  // nonzero: hashing and sameness are case-sensitive (1)
  udbyte use_new_hash;        // 1: the hash functions use their FNV-1a forms (0)
  sdint4 coldata_pool_size;   // column-data pool in megabytes (0)
  sdint2 time_zone;           // database time zone in minutes (0)
  sdint4 compatible_mode;     // 0 none, 1 SQL92, 2 Oracle, 3 SQL Server, 4 MySQL, ... 8 DB2 (0)
  sdint4 double_mode;         // doubles folded for hashing: 0 all 8 bytes, 1 six bytes (0)
  sdint4 space_compare_mode;  // 1: trailing spaces count in comparisons (0)
  sdint4 my_fault_tolerant;   // 1: too-long values are cut instead of refused (0)
  sdint4 float_mode;          // 0 the system's own float handling, 1 Oracle's (0)
} dta_var;

#define DTA_STR_LEN_LIMIT_MAX 8187

// The host callback table; what each slot serves and is given belongs to the
// callers. Every slot is null until a host fills it.
#define DTA_HOOK_N_SLOTS 39
typedef struct dta_hook {
  void *slot[DTA_HOOK_N_SLOTS];
} dta_hook;

ZQL_EXPORT extern dta_var global_dta_var;
ZQL_EXPORT extern dta_hook global_dta_hook;

// Sets the fields of the same names; use_new_hash keeps the low byte of its
// argument and time_zone the low 16 bits. str_len_limit becomes
// rec_len_limit, or 8187 when that is above 8187 as an unsigned number.
ZQL_EXPORT void dta_dll_var_init(sdint4 bdta_size, sdint4 aux_size, sdint4 blank_pad_mode,
                                 sdint4 rec_len_limit, sdint4 str_case_sensitive,
                                 sdint4 use_new_hash, sdint4 coldata_pool_size, sdint4 time_zone,
                                 sdint4 compatible_mode, sdint4 double_mode,
                                 sdint4 space_compare_mode, sdint4 my_fault_tolerant,
                                 sdint4 float_mode);

// The server's form: 23 callbacks into slots 0-13, 15-18, 22 and 26-29;
// every other slot keeps what it held.
ZQL_EXPORT void dta_dll_hook_init(void *s0, void *s1, void *s2, void *s3, void *s4, void *s5,
                                  void *s6, void *s7, void *s8, void *s9, void *s10, void *s11,
                                  void *s12, void *s13, void *s15, void *s16, void *s17, void *s18,
                                  void *s22, void *s26, void *s27, void *s28, void *s29);

// The tools' form: 38 callbacks into slots 0-25 and 27-38; slot 26 keeps
// what it held.
ZQL_EXPORT void dta_dll_hook_init_for_exe(void *s0, void *s1, void *s2, void *s3, void *s4,
                                          void *s5, void *s6, void *s7, void *s8, void *s9,
                                          void *s10, void *s11, void *s12, void *s13, void *s14,
                                          void *s15, void *s16, void *s17, void *s18, void *s19,
                                          void *s20, void *s21, void *s22, void *s23, void *s24,
                                          void *s25, void *s27, void *s28, void *s29, void *s30,
                                          void *s31, void *s32, void *s33, void *s34, void *s35,
                                          void *s36, void *s37, void *s38);

// Tenant-aware getters: with a session on a multi-tenant MP node (DPC_MODE
// 1 and DPC_TENANCY on, tested in that order) the tenant's parameter;
// otherwise the field of global_dta_var. A null session always reads the
// field.
ZQL_EXPORT sdint4 dta_var_get_bdta_size(void *session);
ZQL_EXPORT sdint4 dta_var_get_colbdta_pool_size(void *session);
ZQL_EXPORT sdint4 dta_var_get_compatible_mode(void *session);
ZQL_EXPORT sdint4 dta_var_get_double_mode(void *session);
ZQL_EXPORT sdint4 dta_var_get_space_compare_mode(void *session);
ZQL_EXPORT sdint4 dta_var_get_float_mode(void *session);
// The tenant's MySQL fault-tolerant answer, else my_fault_tolerant.
ZQL_EXPORT sdint4 dta_var_get_my_fault_tolerant(void *session);

ZQL_C_END
