// Fold selection by type code, collation flags and the library settings,
// read at each call.
#include "bop/bfd.h"
#include "dta/dta_var.h"

namespace {

// Only the value 1 selects FNV-1a in the first family; the second family takes the opposite hash.
bool fnv_flag() { return global_dta_var.use_new_hash == 1; }

// Character strings: binary collation wins; otherwise the global flag unless
// the collation asks for case-insensitivity.
bool string_cs(udint4 coll) {
  // The binary bit is tested first, so it gives a case-sensitive fold even when BFD_COLL_NCS is
  // also set or the global flag is 0.
  if (coll & BFD_COLL_BINARY) return true;
  return global_dta_var.str_case_sensitive != 0 && (coll & BFD_COLL_NCS) == 0;
}

bool sqlserver(void *session) { return dta_var_get_compatible_mode(session) == 3; }

// The four folds for one LOB kind. The tables below fill it by position and all members have the
// same type, so a swapped pair would still compile and silently change the hash.
struct Lob {
  bfd_fold_fun cs, ncs, cs_fnv, ncs_fnv;
};
constexpr Lob kBlob{bfd_blob_cs, bfd_blob_ncs, bfd_blob_cs_fnv1a, bfd_blob_ncs_fnv1a};
constexpr Lob kClob{bfd_clob_cs, bfd_clob_ncs, bfd_clob_cs_fnv1a, bfd_clob_ncs_fnv1a};

// Takes no collation: for LOB columns the global case flag alone decides between the cs and ncs
// folds.
bfd_fold_fun lob(const Lob &l, bool fnv) {
  bool cs = global_dta_var.str_case_sensitive != 0;
  if (fnv) return cs ? l.cs_fnv : l.ncs_fnv;
  return cs ? l.cs : l.ncs;
}

// The first family's fixed-width folds; with_len folds DATE by its first
// four bytes and the zone types by their local fields.
bfd_fold_fun first_fixed(void *session, udint2 type, bool with_len) {
  // Types without a fixed-width fold, including those that first handles before coming here, give
  // nullptr, so callers must be ready for a null result.
  switch (type) {
    case 3:
    case 5:
    case 6:
    case 29:
      return bfd_l4;
    case 7:
    case 10:
      return bfd_ge4;
    case 8:
      return bfd_int64;
    case 9:
    case 24:
    case 25:
      return bfd_dec;
    case 11:
      // The session's double mode matters only without a length; the with_len variant takes
      // bfd_double whatever the mode.
      if (with_len) return bfd_double;
      return dta_var_get_double_mode(session) != 0 ? bfd_double_lpq : bfd_double;
    case 13:
      return with_len ? nullptr : bfd_ge4;
    case 14:
      return with_len ? bfd_ge4 : bfd_date;
    case 15:
      return bfd_time;
    case 16:
    case 26:
      return bfd_datetime;
    case 20:
      return bfd_ivym;
    case 21:
      return bfd_ivdt;
    case 22:
      return with_len ? bfd_time : bfd_time_with_tz;
    case 23:
    case 27:
      return with_len ? bfd_datetime : bfd_datetime_with_tz;
    case 28:
      return bfd_rowid;
    default:
      return nullptr;
  }
}

// Fixed-width folds of the second family. They are FNV-1a whatever use_new_hash says, just as
// first_fixed ignores that flag, so the two families differ for these types under either setting.
bfd_fold_fun second_fixed(udint2 type) {
  switch (type) {
    case 3:
    case 5:
    case 6:
    case 29:
      return bfd_l4_fnv1a;
    case 7:
    case 10:
      return bfd_ge4_fnv1a;
    case 8:
      return bfd_int64_fnv1a;
    case 9:
    case 24:
    case 25:
      return bfd_dec_fnv1a;
    case 11:
      return bfd_double_fnv1a;
    case 14:
      return bfd_date_fnv1a;
    case 15:
      return bfd_time_fnv1a;
    case 16:
    case 26:
      return bfd_datetime_fnv1a;
    case 20:
      return bfd_ivym_fnv1a;
    case 21:
      return bfd_ivdt_fnv1a;
    case 22:
      return bfd_time_with_tz_fnv1a;
    case 23:
    case 27:
      return bfd_datetime_with_tz_fnv1a;
    case 28:
      return bfd_rowid_fnv1a;
    default:
      return nullptr;
  }
}

// Shared by the first family's two entry points. The hash flag matters for strings, binaries and
// LOBs; the remaining types go to first_fixed.
bfd_fold_fun first(void *session, udint2 type, udint4 coll, bool with_len) {
  bool f = fnv_flag();
  switch (type) {
    case 0:
    case 1:
    case 2:
      if (string_cs(coll)) return f ? bfd_varlen_cs_fnv1a : bfd_varlen_cs;
      return f ? bfd_varlen_ncs_fnv1a : bfd_varlen_ncs;
    case 17:
    case 18:
      // Compatible mode 3 is tested before the hash flag, because its fold also drops trailing
      // 0x00 bytes, which the other binary folds keep.
      if (sqlserver(session)) return bfd_get_binary_fold_in_sqlserver_mode;
      return f ? bfd_varlen_cs_fnv1a : bfd_varlen_cs;
    case 12:
      return lob(kBlob, f);
    case 19:
      return lob(kClob, f);
    default:
      return first_fixed(session, type, with_len);
  }
}

}  // namespace

extern "C" {

bfd_fold_fun bfd_get_fold_fun(void *session, udint2 type, udint4 coll) {
  return first(session, type, coll, false);
}

bfd_fold_fun bfd_get_fold_fun_with_len(void *session, const ntype *type, udint4 coll) {
  // Length 1 of type 0 is settled before the collation or any global setting is looked at. type is
  // dereferenced unchecked, so it must not be null.
  if (type->type == 0 && type->len == 1) return bfd_char1;
  return first(session, type->type, coll, true);
}

// The second family mirrors the first: with use_new_hash at 1, a case-sensitive string gets
// bfd_varlen_cs_fnv1a from bfd_get_fold_fun and bfd_varlen_cs from here. Any other value swaps the
// two.
bfd_fold_fun bfd_get_fold_fun2(void *session, udint2 type, udint4 coll) {
  bool f = fnv_flag();
  switch (type) {
    case 0:
    case 1:
    case 2: {
      bool cs = string_cs(coll);
      // Blank padding counts only for type 2 and only while blank_pad_mode is 1.
      bool b = type == 2 && global_dta_var.blank_pad_mode == 1;
      if (f) {
        if (b) return cs ? bfd_varlen_with_blank_cs : bfd_varlen_with_blank_ncs;
        return cs ? bfd_varlen_cs : bfd_varlen_ncs;
      }
      if (b) return cs ? bfd_varlen_cs_with_blank_fnv1a : bfd_varlen_ncs_with_blank_fnv1a;
      return cs ? bfd_varlen_cs_fnv1a : bfd_varlen_ncs_fnv1a;
    }
    case 17:
    case 18:
      if (sqlserver(session)) return bfd_get_binary_fold_in_sqlserver_mode;
      return f ? bfd_varlen_cs : bfd_varlen_cs_fnv1a;
    case 12:
      // The flag is negated to keep LOBs on the opposite hash from the one first picks.
      return lob(kBlob, !f);
    case 19:
      return lob(kClob, !f);
    default:
      return second_fixed(type);
  }
}

// Strings and binaries always take a with-blank fold here, without asking blank_pad_mode; the hash
// choice follows the second family. Other types are passed on to bfd_get_fold_fun2.
bfd_fold_fun bfd_get_fold_fun3(void *session, udint2 type, udint4 coll) {
  bool f = fnv_flag();
  switch (type) {
    case 0:
    case 1:
    case 2:
      if (string_cs(coll)) return f ? bfd_varlen_with_blank_cs : bfd_varlen_cs_with_blank_fnv1a;
      return f ? bfd_varlen_with_blank_ncs : bfd_varlen_ncs_with_blank_fnv1a;
    case 17:
    case 18:
      if (sqlserver(session)) return bfd_get_binary_fold_in_sqlserver_mode;
      return f ? bfd_varlen_with_blank_cs : bfd_varlen_cs_with_blank_fnv1a;
    default:
      return bfd_get_fold_fun2(session, type, coll & 0xFFFF);
  }
}

}  // extern "C"
