/*
 * Keeps the numbered event-log messages in one constant table and hands out pointers into it. A
 * caller either asks for a single id, which a binary search resolves to a row or to null, or takes
 * the whole table with its row count and walks it. Both ways give the same rows, so a pointer from
 * one can be compared with a pointer from the other. The rows have static storage and are not
 * written after start-up, so callers need no lock, free nothing and may keep a pointer for the
 * life of the program.
 */
#include "err/elog_tmpl.h"

#include <algorithm>
#include <iterator>

#include "err/elog.h"

namespace {

// Kept in ascending id order (lookup is a binary search).
constexpr elog_tmpl k_templates[] = {
    {13, ELOG_ERROR, 3,
     "Load external cipher '%s' (id:%d) in file '%s' failed. Id has been used.\n", nullptr,
     nullptr},
    {14, ELOG_ERROR, 3,
     "Load external cipher '%s' (id:%d) in file '%s' failed. Name has been used.\n", nullptr,
     nullptr},
    {15, ELOG_ERROR, 4,
     "Load external cipher '%s' (id:%d) in file '%s' failed. Extend_size must be less than or "
     "equal to %d.\n",
     nullptr, nullptr},
    {46, ELOG_FATAL, 2, "bdta coldata access row %d beyond size %d", nullptr, nullptr},
    {50, ELOG_WARNING, 5, "VTD recover offset:%llu len:%u, copy:%d read:%d, check %d err.", nullptr,
     nullptr},
    {75, ELOG_WARNING, 2, "INI[%s] from mp can not found for %s!", nullptr, nullptr},
    {77, ELOG_WARNING, 3, "INI[%s] is mismatch with mp for %s! mp_type:int, self_type:%s.", nullptr,
     nullptr},
    {79, ELOG_WARNING, 4, "INI[%s]'s value(%f) is out of range(%d - %d)", nullptr, nullptr},
    {81, ELOG_FATAL, 2, "Set ini[%s] with out of range value[%d].", nullptr, nullptr},
    {83, ELOG_FATAL, 1, "Set ini[%s] with mismatch type.", nullptr, nullptr},
    {85, ELOG_FATAL, 3, "CHECK INI[%s] is mismatch with mp! mp_val:%d, self_val:%d.", nullptr,
     nullptr},
    {86, ELOG_FATAL, 1, "CHECK INI[%s] with mismatch type.", nullptr, nullptr},
    {103, ELOG_INFO, 3, "INI parameter %s changed, the original value %d, new value %d\n",
     "INI参数%s已修改，原值为%d，新值为%d\n", "INI參數%s已修改，原值為%d，新值為%d\n"},
    {107, ELOG_INFO, 5,
     "VTD sys load disk %s with id %d. Group info updated: magic %x, version %u, copy num %d.",
     nullptr, nullptr},
    {108, ELOG_INFO, 2, "VTD sys load disk %s with id %d.", nullptr, nullptr},
    {109, ELOG_INFO, 1, "VTD sys find obsolete disk %s.", nullptr, nullptr},
    {110, ELOG_WARNING, 2, "Error %d occurred when VTD sys load disk %s.", nullptr, nullptr},
    {140, ELOG_INFO, 2,
     "The first local archive [%s]'s ARCH_HANG_FLAG %d is not 1, which may cause absence of "
     "archive log!\n",
     nullptr, nullptr},
    {197, ELOG_INFO, 1, "self instance %s has been configured\n", nullptr, nullptr},
    {200, ELOG_INFO, 1, "MAL_INST_DW_PORT has been configured in self mal %s, but arch_flag = 0\n",
     nullptr, nullptr},
    {201, ELOG_INFO, 8,
     "mal_name '%s' and mal_name '%s' have same ip and %s:%d in mal_name '%s' is same to port %d "
     "in mal_name '%s' in %s!\n",
     nullptr, nullptr},
    {233, ELOG_ERROR, 2, "OpenSSL: %s:%s\n", nullptr, nullptr},
    // Listener start-up: the same texts the listener prints on standard error.
    {324, ELOG_ERROR, 2,
     "comm_create_lsnr_sockets_low failed to create socket or listen port:%d, errno:%d.\n", nullptr,
     nullptr},
    {325, ELOG_ERROR, 2, "%s failed, error:%d\n", nullptr, nullptr},
    // Server keys that cannot be decrypted: the key's name, then 401.
    {327, ELOG_ERROR, 1, "%s decrypt failed!!\n", nullptr, nullptr},
    {363, ELOG_FATAL, 1, "ctl_read_from_file open file[%s] failed!!!", nullptr, nullptr},
    // Page 0 check word: the privilege flag and the three bytes at 59, 58 and 60.
    {364, ELOG_ERROR, 4,
     "sysinfo is invalid, page(0, 0, 4) maybe broken, privilege flag %d, bytes %d %d %d\n", nullptr,
     nullptr},
    {365, ELOG_ERROR, 2, "System information is invalid,please check %s%s\n", nullptr, nullptr},
    {401, ELOG_FATAL, 0, "Server exit!!\n", nullptr, nullptr},
    {416, ELOG_ERROR, 1, "KX Listener's unable to listen on socket, errno:%d\n", nullptr, nullptr},
    {428, ELOG_ERROR, 1, "Cannot find self[%s] in ini file.\n", nullptr, nullptr},
    {429, ELOG_ERROR, 3, "Netusr[%s:%d] config is not completed netsvr[id:%d]", nullptr, nullptr},
    {430, ELOG_ERROR, 3, "Netusr[%s:%d] cannot belongs to netcfg[id:%d]", nullptr, nullptr},
    {431, ELOG_ERROR, 3, "Netusr[%s:%d] cannot find netsvr[id:%d]", nullptr, nullptr},
    {432, ELOG_ERROR, 2, "Too many netusrs on netsvr[name:%s id:%d]", nullptr, nullptr},
    {433, ELOG_ERROR, 2, "Netsvr[%s:%d] config is not completed", nullptr, nullptr},
    {434, ELOG_ERROR, 2, "Netsvr has the same portnum, Netsvr[%s:%d] config is not completed",
     nullptr, nullptr},
    {435, ELOG_ERROR, 1, "Netcfg[%s] config is not completed", nullptr, nullptr},
    {436, ELOG_ERROR, 0, "Netcfg must be localhost when netsvr use localhost", nullptr, nullptr},
    {437, ELOG_ERROR, 0, "Localhost is not allowed when external ip exists", nullptr, nullptr},
    {438, ELOG_ERROR, 0, "Netcfg requires at least one netsvr", nullptr, nullptr},
    {439, ELOG_ERROR, 0, "Invalid netsvr subname\n", nullptr, nullptr},
    {440, ELOG_ERROR, 0, "Only one NETCFG allowed!\n", nullptr, nullptr},
    {441, ELOG_ERROR, 1, "subname [%s] is invalid, the string must begin with NETSVR or NETUSR\n",
     nullptr, nullptr},
    {442, ELOG_ERROR, 0, "Too many netsvrs in ini file\n", nullptr, nullptr},
    {443, ELOG_INFO, 0, "netsvr_cfg_sys_write_to_file refresh kxnetsvr.ini", nullptr, nullptr},
    {609, ELOG_FATAL, 2, "Group %d check %s failed", nullptr, nullptr},
    {622, ELOG_FATAL, 3, "vtd3 read off %llu len %d res %d.", nullptr, nullptr},
    {632, ELOG_INFO, 1, "Add learner failed, invalid dest name:[%s].", nullptr, nullptr},
    {637, ELOG_INFO, 3, "%s.lst_table_spaces add, TS_name[%s]TS_id=%d", nullptr, nullptr},
};

}  // namespace

// Three cases show the result. Id 77 is in the table and gives its row. Id 80 is not: the search
// stops at 81, the ids differ, and the answer is null. Id 700 lies beyond the last row, 637, so
// the search ends past the table and the answer is null again. Zero and negative ids stop at row
// 13 and also give null.
const elog_tmpl *elog_tmpl_find(sdint4 id) {
  // Finds the first row whose id is not below the wanted one. The lambda takes the row first and
  // the id second, the order lower_bound calls it in. A new row put out of order raises no error,
  // but it can hide itself or its neighbours from the search. Of two rows with the same id only
  // the first would be found.
  auto it = std::lower_bound(std::begin(k_templates), std::end(k_templates), id,
                             [](const elog_tmpl &t, sdint4 v) { return t.id < v; });
  // The end test has to come first, because the end iterator refers to no row and must not be
  // dereferenced.
  return it != std::end(k_templates) && it->id == id ? &*it : nullptr;
}

// Gives read access to the rows for a walk from index 0 to count - 1. No closing row marks the
// end, so a caller that passes null for count has to know by other means where to stop.
const elog_tmpl *elog_tmpl_all(size_t *count) {
  // The count is taken from the array itself, so it follows when rows are added or removed.
  if (count != nullptr) *count = std::size(k_templates);
  // The array turns into a pointer to its first row here and loses its length.
  return k_templates;
}
