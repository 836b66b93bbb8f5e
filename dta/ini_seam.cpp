#include "dta/ini_seam.h"

namespace {

ini_seam g_seam = {};

sdint4 global(sdint4 para) {
  return g_seam.global_value ? g_seam.global_value(para) : ini_default_value(para);
}

}  // namespace

void ini_seam_set(const ini_seam *seam) {
  if (seam)
    g_seam = *seam;
  else
    g_seam = ini_seam{};
}

sdint4 ini_default_value(sdint4 para) {
  switch (para) {
    case INI_BDTA_SIZE:
      return 1000;
    case INI_GLOBAL_STR_CASE_SENSITIVE:
      return 1;
    default:
      return 0;
  }
}

sdint4 ini_get_dpc_mode(void) { return g_seam.dpc_mode ? g_seam.dpc_mode() : INI_DPC_MODE_NONE; }

sdint4 is_dpc_mp(void) { return ini_get_dpc_mode() == INI_DPC_MODE_MP ? 1 : 0; }

sdint4 ini_get_dpc_tenancy(void) { return g_seam.dpc_tenancy && g_seam.dpc_tenancy() != 0 ? 1 : 0; }

sdint4 ini_get_value2(void *session, sdint4 para) {
  if (session != nullptr && g_seam.is_tenant_para && g_seam.is_tenant_para(para) == 1 &&
      ini_get_dpc_tenancy() && g_seam.tenant_value)
    return g_seam.tenant_value(session, para);
  return global(para);
}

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
  return global(INI_COMPATIBLE_MODE) == 2 && global(INI_ORA_DATE_FMT) == 1 ? 1 : 0;
}

sdint4 is_dpc_sys(void) { return ini_get_dpc_mode() != INI_DPC_MODE_NONE ? 1 : 0; }

sdint4 ini_mbstr_get_incmp_flag(void *session) {
  if (ini_get_value2(session, INI_CHAR_CHECK_INTEGRATED) == 0) return INI_INCMP_KEEP;
  return ini_get_value2(session, INI_COMPATIBLE_MODE) == 7 ? INI_INCMP_REFUSE : INI_INCMP_DROP;
}
