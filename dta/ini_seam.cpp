/*
 * Each test combines the compatibility mode with a second server parameter, reading both through
 * ini_get_value2 on the call itself, so no answer is kept here.
 */
#include "dta/ini_seam.h"

sdint4 ini_is_mysql_fault_tolerant_tenant(void *session) {
  return ini_get_value2(session, INI_COMPATIBLE_MODE) == 4 &&
                 (ini_get_value2(session, INI_MY_STRICT_TABLES) & 1) == 0
             ? 1
             : 0;
}

sdint4 ini_is_mysql_fault_tolerant(void *session) {
  return ini_is_mysql_fault_tolerant_tenant(session);
}

sdint4 ini_enable_oracle_date_fmt(void) {
  return ini_get_value2(nullptr, INI_COMPATIBLE_MODE) == 2 &&
                 ini_get_value2(nullptr, INI_ORA_DATE_FMT) == 1
             ? 1
             : 0;
}

sdint4 ini_mbstr_get_incmp_flag(void *session) {
  // A zero here settles the answer, so the mode matters just for nonzero settings.
  if (ini_get_value2(session, INI_CHAR_CHECK_INTEGRATED) == 0) return INI_INCMP_KEEP;
  return ini_get_value2(session, INI_COMPATIBLE_MODE) == 7 ? INI_INCMP_REFUSE : INI_INCMP_DROP;
}
