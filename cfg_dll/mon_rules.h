// What kxmonitor.ini and kxgrpmon.ini share: the number ranges of their
// global MON_ keys, so the two monitors refuse the same values with the same
// words, and the address lookup of a group. Internal to cfg_dll.
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/cfg_text_util.h"

namespace cfg_text {

// nullptr when v is taken for key (or key is none of these), else the
// refusal to print.
inline const char *mon_number_refusal(const char *key, udint8 v) {
  if (is(key, "MON_LOG_INTERVAL"))
    return v > 1 && (v < 5 || v > 3600)
               ? "MON_LOG_INTERVAL value is invalid(must be 0 or 1 or 5~3600)!\n"
               : nullptr;
  if (is(key, "MON_LOG_FILE_SIZE"))
    return v < 16 || v > 2048 ? "MON_LOG_FILE_SIZE value is invalid(must between 16~2048)!\n"
                              : nullptr;
  if (is(key, "MON_LOG_SPACE_LIMIT"))
    return v != 0 && (v < 256 || v > 4096)
               ? "MON_LOG_SPACE_LIMIT value is invalid(must be 0 or 256~4096)!\n"
               : nullptr;
  if (is(key, "MON_TAKEOVER_SHUTDOWN"))
    return v > 86400 ? "MON_TAKEOVER_SHUTDOWN is invalid(must between 0~86400)!\n" : nullptr;
  if (is(key, "MON_HB_INTERVAL"))
    return v < 5 || v > 600 ? "MON_HB_INTERVAL is invalid(must between 5~600)!\n" : nullptr;
  if (is(key, "MON_BRO_INTERVAL"))
    return v < 5 || v > 600 ? "MON_BRO_INTERVAL is invalid(must between 5~600)!\n" : nullptr;
  if (is(key, "MON_VOTE_INTERVAL"))
    return v < 10 || v > 3600000 ? "MON_VOTE_INTERVAL is invalid(must between 10~3600000)!\n"
                                 : nullptr;
  if (is(key, "MON_INST_NUM")) {
    if (v < 1 || v > 5) return "MON_INST_NUM is invalid(must between 1~5)!\n";
    return v % 2 == 0 ? "MON_INST_NUM must be odd!\n" : nullptr;
  }
  if (is(key, "MON_ID")) return v < 1 || v > 9 ? "MON_ID is invalid(must between 1~9)!\n" : nullptr;
  if (is(key, "MON_MESSAGE_CHECK")) return v > 1 ? "MON_MESSAGE_CHECK must be 0 or 1!\n" : nullptr;
  if (is(key, "MON_MID"))
    return v < 1 || v > 2147483647 ? "MON_MID must between 1 and 2147483647!\n" : nullptr;
  if (is(key, "MON_INST_OGUID"))
    return v > 2147483647 ? "MON_INST_OGUID must between 0 and 2147483647!\n" : nullptr;
  return nullptr;
}

// host:port among the MON_DW_IP addresses of group g; host case ignored.
template <class G>
bool dw_addr_in(const G *g, const char *host, udint2 port) {
  for (udint4 d = 0; d < g->n_dw; d++)
    for (udint4 a = 0; a < g->dw[d].n_addr; a++)
      if (g->dw[d].port[a] == port && strcasecmp(g->dw[d].host[a], host) == 0) return true;
  return false;
}

}  // namespace cfg_text
