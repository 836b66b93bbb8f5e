// RAFT peers, learners and data centres of the archive configuration, the
// configuration-changing flags of a shared-storage cluster, and the encoded
// paths the nodes of that cluster compare. See arch_cfg.h.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/arch_edit.h"
#include "cfg_dll/cfg_upper.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/kxini_gen.h"
#include "err/elog.h"
#include "err/kxerr.h"
#include "knl/mem2_pool.h"
#include "os/os_interlock.h"
#include "os/os_time.h"
#include "pub/utl_str.h"

namespace {

// The one record the code below works on: the destination list from dest_first, and beside it this
// server's own RAFT settings. This server is not looked up in the list, so a function that takes
// an instance name tests is_self first and then uses the fields of S. The helpers in this
// namespace take no mutex; a caller that needs the list to stand still holds it around them.
arch_cfg_sys_t &S = arch_cfg_sys;

constexpr udint4 kRaftIds = 32;
// Both limits serve own_entries, which cuts to them, and read_peer, which refuses anything longer.
// They have to stay equal on the two sides, or a node would send entries its peer rejects.
constexpr udint4 kEncPathMax = ARCH_DEST_MAX;       // a path of the encoded form
constexpr udint4 kEncInstMax = ARCH_NAME_READ_MAX;  // an instance name of it

// Holds the archive mutex for a scope, so that each early return releases it. Copying is deleted
// because the destructor of a copy would release the mutex a second time.
struct Hold {
  Hold() { arch_cfg_sys_enter(); }
  ~Hold() { arch_cfg_sys_exit(); }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
};

// Instance names, subnames and IP texts compare without regard to case. A null on either side
// matches nothing, not even another null, so is_self is false for a null name.
bool same(const char *a, const char *b) {
  return a != nullptr && b != nullptr && !strcasecmp(a, b);
}

bool is_self(const char *name) { return same(name, ini_get_instance_name()); }

bool is_peer(const arch_cfg *d) {
  return d->arch_type == ARCH_TYPE_RAFT || d->arch_type == ARCH_TYPE_LEARNER;
}

// The first RAFT or LEARNER destination of a peer instance.
arch_cfg *find_peer(const char *name) {
  // The pointer is into the live list and stays good only while nobody can remove the entry, so a
  // caller that writes through it keeps the mutex meanwhile.
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    if (is_peer(d) && same(d->arch_dest, name)) return d;
  return nullptr;
}

// Counts RAFT destinations only: neither learners nor this server are in the number. The sum is
// built in a local and stored in one interlocked write, so raft_cnt never shows a partial count.
// The caller holds the mutex.
void set_raft_cnt_low() {
  udint4 n = 0;
  for (const arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    n += d->arch_type == ARCH_TYPE_RAFT;
  os_interlock_set((volatile sdint4 *)&S.raft_cnt, (sdint4)n);
}

struct Entry {
  std::string path, inst;
};

// The own paths (and instances) of the encoded form, in list order.
std::vector<Entry> own_entries(bool with_inst) {
  std::vector<Entry> v;
  const char *self = ini_get_instance_name();
  for (const arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    // Only LOCAL and REMOTE destinations have a path to compare; RAFT and LEARNER entries hold an
    // instance name in arch_dest.
    if (d->arch_type != ARCH_TYPE_LOCAL && d->arch_type != ARCH_TYPE_REMOTE) continue;
    Entry e;
    // The bounded length keeps the read inside kEncPathMax bytes even if no terminator comes
    // before that.
    e.path.assign(d->arch_dest, strnlen(d->arch_dest, kEncPathMax));
    if (with_inst) {
      // A LOCAL path belongs to this server, so it goes out under its own instance name, or an
      // empty one if there is none. For a REMOTE path the instance name is taken from timer_name.
      const char *inst = d->arch_type == ARCH_TYPE_LOCAL ? (self ? self : "") : d->timer_name;
      // strlen, not strnlen: the "" case is one byte, shorter than the bound.
      e.inst.assign(inst, std::min(strlen(inst), (size_t)kEncInstMax));
    }
    v.push_back(std::move(e));
  }
  return v;
}

// Reads a peer's entries: every length and entry inside body_len, paths of
// at most 256 bytes and names of at most 128. 0, -804 for a malformed body,
// -503 when mem runs short.
sdint4 read_peer(void *mem, const udbyte *body, udint4 body_len, bool with_inst,
                 arch_dest_list *out) {
  udint4 at = 0;
  while (at < body_len) {
    // Reads one field, a 2-byte little-endian length and then that many bytes, into dst, which
    // needs max + 1 bytes for the terminator. Since at never passes body_len, body_len - at cannot
    // wrap. With body_len 10 and at 7, a length of 2 would end at 11: after the length is read 1
    // byte is left, so the field is refused.
    auto take = [&](udint4 max, char *dst) {
      if (body_len - at < 2) return false;
      udint4 n = kx_le_get_u16(body + at);
      at += 2;
      if (n > max || body_len - at < n) return false;
      memcpy(dst, body + at, n);
      dst[n] = '\0';
      at += n;
      return true;
    };
    arch_dest_item *it = (arch_dest_item *)mem_malloc_ex(mem, sizeof *it, KX_FLINE);
    if (it == nullptr) return ARCH_EC_OUT_OF_MEMORY;
    memset(it, 0, sizeof *it);
    // The item is linked before its texts are read, so that on a malformed field the caller still
    // reaches it through the list and frees it with the rest. The memset above leaves inst_name
    // empty when names are not read.
    it->prev = out->last;
    if (out->last != nullptr)
      out->last->next = it;
    else
      out->first = it;
    out->last = it;
    out->count++;
    if (!take(kEncPathMax, it->path)) return ARCH_EC_DEFINITION;
    if (with_inst && !take(kEncInstMax, it->inst_name)) return ARCH_EC_DEFINITION;
  }
  return 0;
}

// Paths must match byte for byte, instance names without regard to case. A null inst compares
// paths only.
bool peer_has(const arch_dest_list &l, const char *path, const char *inst) {
  for (const arch_dest_item *p = l.first; p != nullptr; p = p->next)
    if (strcmp(p->path, path) == 0 && (inst == nullptr || same(p->inst_name, inst))) return true;
  return false;
}

}  // namespace

extern "C" {

// ---- peers ----

sdint4 arch_cfg_validate_raft_info(const char *name, const char *dest, const char *ip, udint2 port,
                                   udint2 dest_id) {
  // Checks a new peer against this server's own settings and the whole list, and stops at the
  // first clash. It reads S without taking the mutex, so the caller holds it, as
  // arch_cfg_add_learner_or_raft does. dest must not be null.
  if (strlen(dest) > ARCH_NAME_READ_MAX) {
    elog_report_ex(ELOG_ERROR, "Add learner failed, arch_dest[%s] is too long.\n", dest);
    return ARCH_EC_DEST_TOO_LONG;
  }
  if (is_self(dest)) {
    elog_report_ex(ELOG_ERROR, "Add learner failed, arch_dest[%s] can not be self instance.\n",
                   dest);
    return ARCH_EC_SELF_INSTANCE;
  }
  auto ip_taken = [&]() {
    elog_report_ex(ELOG_ERROR,
                   "Add learner[%s] failed, has same ARCH_DEST_IP(%s) and ARCH_DEST_PORT(%d) in "
                   "kxarch.ini\n",
                   dest, ip, (int)port);
    return ARCH_EC_INVALID_VALUE;
  };
  auto id_taken = [&]() {
    elog_report_ex(ELOG_ERROR, "Add learner[%s] failed, has same ARCH_DEST_ID(%d) in kxarch.ini\n",
                   dest, (int)dest_id);
    return ARCH_EC_INVALID_VALUE;
  };
  // This server is not in the list, so its address and id are compared here, before the loop. An
  // address clashes only when IP and port are both equal: two nodes may share a host on different
  // ports.
  if (same(ip, S.XMAL_IP) && port == S.XMAL_PORT) return ip_taken();
  if (dest_id == S.RAFT_SELF_ID) return id_taken();
  for (const arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    // The subname must be unique among all destinations, whatever their type; the destination
    // name, address and id are compared with other peers only.
    if (same(d->name, name)) {
      elog_report_ex(ELOG_ERROR, "Add learner[%s] failed, has same subname(%s) in kxarch.ini\n",
                     dest, name);
      return ARCH_EC_DUPLICATE_OPTION;
    }
    if (is_peer(d)) {
      if (same(d->arch_dest, dest)) {
        elog_report_ex(ELOG_ERROR, "Add learner[%s] failed, has same ARCH_DEST(%s) in kxarch.ini\n",
                       dest, dest);
        return ARCH_EC_DUPLICATE_DEST;
      }
      if (same(d->dest_ip, ip) && d->dest_port == port) return ip_taken();
      if (d->dest_id == dest_id) return id_taken();
    } else if (d->arch_type != ARCH_TYPE_LOCAL) {
      // Beside peers only LOCAL destinations may be present: a destination of another type, such
      // as REMOTE, refuses the new peer.
      return ARCH_EC_INVALID_VALUE;
    }
  }
  return 0;
}

// Builds a RAFT or LEARNER destination, checks it and appends it to the list. On success *out
// points to the entry, which the list owns, so the caller must not free it; on failure *out is
// null and text, if given, is empty. out itself must not be null.
sdint4 arch_cfg_add_learner_or_raft(void *ctx, const char *dest, const char *ip, udint2 port,
                                    udint2 dest_id, udint2 center_id, sdint4 district_id,
                                    sdint4 center_commit, sdint4 vote_priority, udint2 type,
                                    arch_cfg **out, char *text) {
  *out = nullptr;
  if (text != nullptr) text[0] = '\0';
  if (dest == nullptr || utl_is_valid_db_or_ins_name(dest) == 0) {
    elog_st_report(632, 1, dest != nullptr ? dest : "");
    return ARCH_EC_INVALID_DEST;
  }
  if (type != ARCH_TYPE_RAFT && type != ARCH_TYPE_LEARNER) return ARCH_EC_INVALID_TYPE;
  if (ip == nullptr) ip = "";
  Hold h;
  udint4 n = arch_cfg_get_cnt_by_type(type);
  bool learner = os_interlock_read((volatile sdint4 *)&S.raft_learner) == 1;
  // The limit is nine servers of a kind with this one included. If this server is a learner, 8
  // more learners or 9 RAFT destinations are allowed; if not, 9 learners or 8 RAFT destinations.
  // So with 8 RAFT destinations on a RAFT server, n >= limit refuses the next.
  udint4 limit = type == ARCH_TYPE_LEARNER ? (learner ? 8 : 9) : (learner ? 9 : 8);
  if (n >= limit) {
    if (type == ARCH_TYPE_LEARNER)
      elog_report_ex(ELOG_ERROR,
                     "Add learner failed, the number of Learner archive is over %d, please check "
                     "kxarch.ini configuration!",
                     (int)limit);
    else
      elog_report_ex(ELOG_ERROR,
                     "Add RAFT failed, the number of raft archive is over %d, please check "
                     "kxarch.ini configuration!",
                     (int)limit);
    return type == ARCH_TYPE_LEARNER ? ARCH_EC_TOO_MANY_LEARNER : ARCH_EC_TOO_MANY_RAFT;
  }
  char name[ARCH_NAME_MAX + 1];
  // The subname is derived from the destination, N2 giving ARCHIVE_N2. It is built before the
  // length of dest is checked, so the bound of snprintf is what keeps a long name inside the
  // buffer.
  snprintf(name, sizeof name, "ARCHIVE_%s", dest);
  sdint4 rc = arch_cfg_validate_raft_info(name, dest, ip, port, dest_id);
  if (rc < 0) return rc;
  // Until arch_cfg_list_append the entry belongs to this function and each failure has to free it.
  // Before arch_init a plain free is enough; after it arch_cfg_destroy comes first.
  arch_cfg *d = (arch_cfg *)calloc(1, sizeof(arch_cfg));
  if (d == nullptr) {
    elog_report_ex(ELOG_ERROR, "Add learner failed, out of memory!");
    return ARCH_EC_OUT_OF_MEMORY;
  }
  if (strlen(ip) > ARCH_IP_MAX) {
    free(d);
    elog_report_ex(ELOG_ERROR, "IP length invalid!");
    return ARCH_EC_IP_LENGTH;
  }
  arch_init(d, name);
  d->arch_type = type;
  arch_copy_text(d->arch_dest, sizeof d->arch_dest, dest);
  arch_copy_text(d->dest_ip, sizeof d->dest_ip, ip);
  d->dest_port = port;
  d->dest_id = dest_id;
  d->center_id = center_id;
  d->district_id = district_id;
  d->center_commit = center_commit;
  d->vote_priority = vote_priority;
  if ((rc = arch_cfg_validate(ctx, d, 0, 0)) < 0) {
    arch_cfg_destroy(d);
    free(d);
    return rc;
  }
  // The entry is linked only after it has passed arch_cfg_validate, so a refused one never shows
  // in the list. The rendering follows because it reads the live list, and the text then includes
  // the new peer.
  arch_cfg_list_append(d);
  arch_cfg_render_to_text(text);
  *out = d;
  return 0;
}

// Checks that name is a node of the RAFT configuration with the wanted type. Type 0 accepts a RAFT
// or a LEARNER destination; any other value must equal the type found. This server's own name
// passes for every type but LEARNER, without a look at the list.
sdint4 arch_cfg_check_raft_dest_validate(const char *name, udint2 type) {
  // Shared by both type reports below. The format reaches them through a variable, not as a
  // literal, which is why -Wformat-nonliteral is switched off around the two calls.
  const char *mismatch =
      "arch_cfg_check_raft_dest_validate, arch[%s]'s type[%s] mismatch, code:%d!";
  if (name == nullptr || strlen(name) > ARCH_NAME_READ_MAX) {
    elog_report_ex(ELOG_ERROR,
                   "arch_cfg_check_raft_dest_validate, check dest[%s] too long, code:%d!",
                   name != nullptr ? name : "", ARCH_EC_RAFT_NAME_LONG);
    return ARCH_EC_RAFT_NAME_LONG;
  }
  if (is_self(name)) {
    if (type != ARCH_TYPE_LEARNER) return 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    elog_report_ex(ELOG_ERROR, mismatch, name, "LEARNER", ARCH_EC_NOT_RAFT);
#pragma GCC diagnostic pop
    return ARCH_EC_NOT_RAFT;
  }
  Hold h;
  const arch_cfg *d = arch_cfg_find_by_dest_low_without_enter(nullptr, name);
  if (d == nullptr) {
    elog_report_ex(ELOG_ERROR,
                   "arch_cfg_check_raft_dest_validate, arch_dest[%s] not exist, code:%d!", name,
                   ARCH_EC_RAFT_NODE);
    return ARCH_EC_RAFT_NODE;
  }
  if (type != 0 && d->arch_type != type) {
    // The code names the type that was asked for, while the message shows the type the destination
    // really has.
    sdint4 code = type == ARCH_TYPE_LEARNER ? ARCH_EC_NOT_LEARNER : ARCH_EC_NOT_RAFT;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    elog_report_ex(ELOG_ERROR, mismatch, d->name, arch_cfg_get_arch_name_by_type(d->arch_type),
                   code);
#pragma GCC diagnostic pop
    return code;
  }
  if (type == 0 && !is_peer(d)) {
    elog_report_ex(ELOG_ERROR,
                   "arch_cfg_check_raft_dest_validate, arch[%s]'s arch_type[%s] is invalid, "
                   "code:%d!",
                   d->name, arch_cfg_get_arch_name_by_type(d->arch_type), ARCH_EC_NOT_PEER);
    return ARCH_EC_NOT_PEER;
  }
  return 0;
}

// Switches the named learners to RAFT. ids, if given, needs room for count entries and gets the
// dest_id of each destination switched here; one that is RAFT already is passed over. When a later
// name is unknown the function ends with an error, and n_changed and ids still tell which nodes
// were switched before it.
sdint4 arch_cfg_change_learner_to_raft(udint4 count, char (*names)[ARCH_NAME_READ_MAX + 1],
                                       char *text, udint4 *n_changed, udint2 *ids) {
  if (n_changed != nullptr) *n_changed = 0;
  if (text != nullptr) text[0] = '\0';
  Hold h;
  for (udint4 k = 0; k < count; k++) {
    const char *name = names[k];
    if (is_self(name)) {
      // For this server the role is the raft_learner flag, not a list entry, so only the flag is
      // cleared, and neither n_changed nor ids mentions it.
      if (os_interlock_read((volatile sdint4 *)&S.raft_learner) == 1) {
        os_interlock_set((volatile sdint4 *)&S.raft_learner, 0);
        elog_report_ex(ELOG_INFO, "arch_cfg_change_learner_to_raft, set raft_learner to FALSE.");
      }
      continue;
    }
    arch_cfg *d = S.dest_first;
    while (d != nullptr && !same(d->arch_dest, name)) d = d->next;
    if (d == nullptr) {
      elog_report_ex(ELOG_ERROR,
                     "arch_cfg_change_learner_to_raft, new node[%s] not found in arch cfg sys.",
                     name);
      return ARCH_EC_RAFT_NODE;
    }
    if (d->arch_type == ARCH_TYPE_LEARNER) {
      d->arch_type = ARCH_TYPE_RAFT;
      elog_report_ex(ELOG_INFO,
                     "arch_cfg_change_learner_to_raft, set dest[%s]'s arch_type from LEARNER to "
                     "RAFT.",
                     d->arch_dest);
      // Counted only when the caller gave both pointers, as n_changed is also the next free index
      // of ids.
      if (n_changed != nullptr && ids != nullptr) ids[(*n_changed)++] = d->dest_id;
    }
  }
  arch_cfg_render_to_text(text);
  return 0;
}

// raft_cnt is recounted: count - 1 would be off by one when the list lacks
// this server, and wrap for an empty list.
sdint4 arch_cfg_change_to_new(udint4 count, char (*names)[ARCH_NAME_READ_MAX + 1], char *text) {
  if (text != nullptr) text[0] = '\0';
  Hold h;
  // names lists the RAFT peers to keep. With peers N2, N3 and N4 and names N1, N2, N3, only N4 is
  // removed; a count of 0 removes every RAFT destination. Learners and the other types stay.
  for (arch_cfg *d = S.dest_first, *next; d != nullptr; d = next) {
    // Read before the removal, which frees d.
    next = d->next;
    if (d->arch_type != ARCH_TYPE_RAFT) continue;
    bool kept = false;
    for (udint4 k = 0; k < count && !kept; k++) kept = same(d->arch_dest, names[k]);
    if (kept) continue;
    elog_report_ex(ELOG_INFO, "arch_cfg_change_to_new, delete arch dest[%s]", d->arch_dest);
    arch_cfg_list_remove(d);
  }
  set_raft_cnt_low();
  arch_cfg_render_to_text(text);
  return 0;
}

// Removes the first learner of that name. An unknown name is no error: the list stays as it is,
// text is rendered all the same and 0 is returned.
sdint4 arch_cfg_delete_learner(const char *name, sdint4 reserved, char *text) {
  (void)reserved;
  if (text != nullptr) text[0] = '\0';
  Hold h;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_LEARNER && same(d->arch_dest, name)) {
      elog_report_ex(ELOG_INFO, "arch_cfg_delete_learner, delete arch dest[%s]", d->arch_dest);
      arch_cfg_list_remove(d);
      // The loop must end here: d has been freed, and the loop step would read d->next.
      break;
    }
  arch_cfg_render_to_text(text);
  return 0;
}

// Works like arch_cfg_delete_learner but for a RAFT destination, and renders no text. Here too the
// loop has to stop after the removal, and an unknown name returns 0.
sdint4 arch_cfg_delete_raft(const char *name) {
  Hold h;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_RAFT && same(d->arch_dest, name)) {
      elog_report_ex(ELOG_INFO, "arch_cfg_delete_raft, delete arch dest[%s]", d->arch_dest);
      arch_cfg_list_remove(d);
      break;
    }
  return 0;
}

// Under the archive mutex (the readers of the destinations hold it), and an
// unknown node is an error.
sdint4 arch_cfg_update_raft_info(const char *name, const char *ip, udint2 port) {
  if (ip == nullptr) ip = "";
  Hold h;
  if (is_self(name)) {
    arch_copy_text(S.XMAL_IP, sizeof S.XMAL_IP, ip);
    S.XMAL_PORT = port;
    return 0;
  }
  arch_cfg *d = find_peer(name);
  if (d == nullptr) return ARCH_EC_RAFT_NODE;
  if (strlen(ip) > ARCH_IP_MAX) return ARCH_EC_IP_LENGTH;
  // addr_tick moves only when the address really changes, so repeating the same IP and port leaves
  // the tick of the last change in place.
  if (strcmp(d->dest_ip, ip) != 0 || d->dest_port != port) {
    arch_copy_text(d->dest_ip, sizeof d->dest_ip, ip);
    d->dest_port = port;
    d->addr_tick = kx_get_tick_count();
  }
  return 0;
}

// Returns -1 for an unknown node. The cast keeps the own id within 0 to 65535, so it cannot be
// mistaken for that -1. Takes no mutex itself.
sdint4 arch_cfg_find_dest_id_by_name(const char *name) {
  if (is_self(name)) return (udint2)S.RAFT_SELF_ID;
  const arch_cfg *d = find_peer(name);
  return d != nullptr ? d->dest_id : -1;
}

udint4 arch_cfg_check_self_is_learner(void) {
  return (udint4)os_interlock_read((volatile sdint4 *)&S.raft_learner);
}

// Recounts for callers outside this namespace. arch_cfg_change_learner_to_raft, for one, changes
// types without recounting.
void arch_cfg_set_raft_cnt(void) {
  Hold h;
  set_raft_cnt_low();
}

void arch_cfg_sys_set_raft_vote_interval(sdint4 value) {
  Hold h;
  os_interlock_set(&S.RAFT_VOTE_INTERVAL, value);
}

udint4 arch_cfg_sys_get_raft_hb_interval(void) { return S.RAFT_HB_INTERVAL; }

// Stores the new values first and checks them afterwards, because arch_cfg_sys_validate is given
// no values and has to find them in the record. If the check fails the RAFT settings are dropped
// through arch_cfg_sys_delete_raft_info; the former values are not kept for a way back.
sdint4 arch_cfg_sys_update_raft_info(void *ctx, udint4 hb_interval, sdint4 vote_interval,
                                     sdint4 xmal_hb_interval, const char *xmal_ip, udint2 xmal_port,
                                     udint4 self_id, udint2 self_center_id) {
  {
    // The inner scope ends the hold before the validation starts.
    Hold h;
    os_interlock_set(&S.RAFT_VOTE_INTERVAL, vote_interval);
    S.RAFT_HB_INTERVAL = hb_interval;
    S.XMAL_HB_INTERVAL = xmal_hb_interval;
    arch_copy_text(S.XMAL_IP, sizeof S.XMAL_IP, xmal_ip);
    S.RAFT_SELF_ID = self_id;
    S.XMAL_PORT = xmal_port;
    S.SELF_CENTER_ID = self_center_id;
  }
  sdint4 rc = arch_cfg_sys_validate(ctx, 0, 0);
  if (rc < 0) {
    arch_cfg_sys_delete_raft_info();
    return rc;
  }
  return 0;
}

// ---- centres ----

void arch_cfg_get_raft_center_arr(udint2 *centers) {
  // Fills centers by node id: a RAFT destination with dest_id 3 sets centers[3]. The array needs
  // 32 entries, and ids from 32 up are skipped to stay inside it. Nodes without a centre or with a
  // commit other than 1 leave their slot untouched, so the caller presets the array.
  Hold h;
  if (S.SELF_CENTER_COMMIT == 1 && S.SELF_CENTER_ID != ARCH_NOT_SET_U16 &&
      S.RAFT_SELF_ID < kRaftIds)
    centers[S.RAFT_SELF_ID] = S.SELF_CENTER_ID;
  for (const arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
    if (d->arch_type == ARCH_TYPE_RAFT && d->center_commit == 1 &&
        d->center_id != ARCH_NOT_SET_U16 && d->dest_id < kRaftIds)
      centers[d->dest_id] = d->center_id;
}

// The file is written after the mutex is released, and its result returned.
sdint4 arch_cfg_update_raft_center_info(void *ctx, const char *name, udint2 center_id,
                                        sdint4 district_id, sdint4 center_commit,
                                        sdint4 vote_priority) {
  (void)ctx;
  {
    Hold h;
    // The pointers let one set of assignments serve both this server and a destination. They point
    // into the shared record, so they are used only inside this scope, under the mutex.
    udint2 *cid;
    sdint4 *did, *commit, *prio;
    if (is_self(name)) {
      cid = &S.SELF_CENTER_ID;
      did = &S.SELF_DISTRICT_ID;
      commit = &S.SELF_CENTER_COMMIT;
      prio = &S.SELF_VOTE_PRIORITY;
    } else {
      arch_cfg *d = S.dest_first;
      while (d != nullptr && !same(d->arch_dest, name)) d = d->next;
      if (d == nullptr) return ARCH_EC_CENTER_NODE;
      cid = &d->center_id;
      did = &d->district_id;
      commit = &d->center_commit;
      prio = &d->vote_priority;
    }
    // A not-set value means leave the field alone, so a caller can change the vote priority, say,
    // without knowing the other three.
    if (center_id != ARCH_NOT_SET_U16) *cid = center_id;
    if (district_id != ARCH_NOT_SET_I32) *did = district_id;
    if (center_commit != ARCH_NOT_SET_I32) *commit = center_commit;
    if (vote_priority != ARCH_NOT_SET_I32) *prio = vote_priority;
  }
  // The mutex is taken anew for the writing. Another thread may edit the record between the two
  // holds, and the file then gets the record as it stands at this moment.
  Hold h;
  return arch_cfg_sys_write_to_file();
}

// Sets the commit value of a whole centre: this server, if it belongs to it, and each RAFT or
// LEARNER destination with that center_id. An unknown centre is an error.
sdint4 arch_cfg_update_raft_center_commit(sdint4 reserved, udint2 center_id, sdint4 commit) {
  (void)reserved;
  bool found = false, changed = false;
  {
    Hold h;
    if (center_id == S.SELF_CENTER_ID) {
      found = true;
      changed |= S.SELF_CENTER_COMMIT != commit;
      S.SELF_CENTER_COMMIT = commit;
    }
    for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next)
      if (is_peer(d) && d->center_id == center_id) {
        found = true;
        changed |= d->center_commit != commit;
        d->center_commit = commit;
      }
  }
  if (!found) return ARCH_EC_CENTER_COMMIT;
  // If all members had the value already, the file is not rewritten.
  if (!changed) return 0;
  Hold h;
  return arch_cfg_sys_write_to_file();
}

udint2 arch_cfg_get_self_center_id(void) {
  Hold h;
  return S.SELF_CENTER_ID;
}

// ---- changing flags ----

sdint4 arch_set_cfg_changing(udint4 seqno) {
  // The flag word holds ARCH_CHANGING_BIT for a change in progress, and one bit for each node
  // taking part. The new word is built in f and stored only on success, so a refusal changes
  // nothing.
  Hold h;
  udint2 f = S.arch_cfg_changing;
  bool ok;
  if (seqno == ARCH_CHANGING_ALL) {
    // A change of the whole cluster needs the word free of any change in progress.
    ok = (f & ARCH_CHANGING_BIT) == 0;
    if (ok) f |= ARCH_CHANGING_BIT;
  } else {
    // A node may start a change or join one that other nodes have marked, but not one set through
    // ARCH_CHANGING_ALL, which leaves the low byte at 0. Nodes 1 and then 3 give a low byte of
    // 0x02 and then 0x0A.
    ok = (f & ARCH_CHANGING_BIT) == 0 || (f & 0xFF) != 0;
    if (ok) f |= ARCH_CHANGING_BIT | (seqno < 16 ? (udint2)(1u << seqno) : 0);
  }
  if (!ok) {
    elog_report_ex(ELOG_INFO, "arch_set_cfg_changing failed, vlx_seqno:%d, arch_cfg_changing:%d",
                   (int)seqno, (int)S.arch_cfg_changing);
    return ARCH_EC_CHANGING;
  }
  S.arch_cfg_changing = f;
  return 0;
}

void arch_reset_cfg_changing(udint4 seqno) {
  Hold h;
  if (seqno == ARCH_CHANGING_ALL) {
    S.arch_cfg_changing = 0;
    return;
  }
  udint2 f = S.arch_cfg_changing;
  if (seqno < 16) f &= (udint2) ~(1u << seqno);
  // When the last node bit of the low byte goes, ARCH_CHANGING_BIT goes too and a new change can
  // start. From a low byte of 0x0A, resetting node 1 leaves 0x08 and the change goes on; resetting
  // node 3 then clears the word.
  if ((f & 0xFF) == 0) f = 0;
  S.arch_cfg_changing = f;
}

// ---- the encoded paths ----

udint4 arch_cfg_info_len_calc(sdint4 with_inst) {
  // Four bytes for the leading length, then per entry 2 bytes of length and the text. One path /a
  // with instance N1 takes 4 + (2 + 2) + (2 + 2) = 12. arch_cfg_info_encode writes just as much if
  // with_inst is the same and the list has not changed in between.
  udint4 n = 4;
  for (const Entry &e : own_entries(with_inst != 0))
    n += 2 + (udint4)e.path.size() + (with_inst ? 2 + (udint4)e.inst.size() : 0);
  return n;
}

// Writes the own paths at buf + offset, where the caller must have room for arch_cfg_info_len_calc
// bytes. The result is the number of bytes written, without offset.
udint4 arch_cfg_info_encode(udbyte *buf, udint4 offset, sdint4 reserved, sdint4 with_inst) {
  (void)reserved;
  udbyte *p = buf + offset;
  udint4 at = 4;
  for (const Entry &e : own_entries(with_inst != 0)) {
    kx_le_put_u16(p + at, (udint2)e.path.size());
    memcpy(p + at + 2, e.path.data(), e.path.size());
    at += 2 + (udint4)e.path.size();
    if (with_inst) {
      kx_le_put_u16(p + at, (udint2)e.inst.size());
      memcpy(p + at + 2, e.inst.data(), e.inst.size());
      at += 2 + (udint4)e.inst.size();
    }
  }
  // The length goes in last, once the entries are known, and leaves out its own 4 bytes: 8 for a
  // text of 12 bytes. read_peer expects the first entry at the start of its body, so a reader
  // passes the part behind this field.
  kx_le_put_u32(p, at - 4);
  return at;
}

// Compares a peer's paths with the own ones in two opposite ways: with instance names the two
// nodes must agree on the paths, without them they must have none in common. with_inst must be the
// one used for encoding, or the fields are read out of step.
sdint4 arch_cfg_info_decode_and_check(void *mem, const udbyte *body, udint4 body_len,
                                      sdint4 *reported, sdint4 with_inst) {
  arch_dest_list peer{}, own{};
  sdint4 rc = body == nullptr && body_len != 0 ? ARCH_EC_DEFINITION
                                               : read_peer(mem, body, body_len, with_inst, &peer);
  sdint4 vlx = ini_get_value2(nullptr, INI_VLX_NODE);
  if (rc == 0 && with_inst) {
    rc = arch_cfg_get_all_local_and_remote_dest(mem, &own, 1, 0);
    // Without REMOTE destinations there is nothing to hold against the peer, and the check passes.
    if (rc == 0 && arch_cfg_get_remote_cnt() != 0) {
      udbyte rep = reported != nullptr ? (udbyte)*reported : 0;
      sdint4 n = (sdint4)own.count;
      // Unless the peer reported at least vlx, the own list must hold the local paths and one path
      // for each other node: with 2 nodes and 1 local path, 1 + 2 - 1 = 2 entries. A null reported
      // counts as 0.
      if (rep < vlx && (sdint4)arch_cfg_get_local_cnt() + vlx - 1 != n) rc = ARCH_EC_PATH_MISMATCH;
      bool self_seen = false;
      for (const arch_dest_item *it = own.first; rc == 0 && it != nullptr; it = it->next) {
        // A path of another node must be known to the peer under the same instance. Of this
        // server's own paths one match is enough, as the peer need not list them all.
        if (!is_self(it->inst_name)) {
          if (!peer_has(peer, it->path, it->inst_name)) rc = ARCH_EC_PATH_MISMATCH;
        } else if (peer_has(peer, it->path, it->inst_name)) {
          self_seen = true;
        }
      }
      if (rc == 0 && !self_seen) rc = ARCH_EC_PATH_MISMATCH;
    }
  } else if (rc == 0) {
    if (vlx > 1) {
      rc = ARCH_EC_PATH_MISMATCH;
    } else {
      rc = arch_cfg_get_all_local_and_remote_dest(mem, &own, 0, 0);
      for (const arch_dest_item *it = own.first; rc == 0 && it != nullptr; it = it->next)
        if (peer_has(peer, it->path, nullptr)) rc = ARCH_EC_SAME_PATH;
    }
  }
  // Reached on errors as well: either list may be empty or only partly filled by then.
  arch_cfg_dest_list_free(mem, &peer);
  arch_cfg_dest_list_free(mem, &own);
  return rc;
}

// Checks that each other node of this server's group has a REMOTE destination here. On failure
// buf, if given, gets the message in the language lang; it is empty on success.
sdint4 arch_cfg_remote_all_other_ep_check(void *ctx, sdint4 lang, char *buf, udint4 buf_len) {
  if (buf != nullptr && buf_len > 0) buf[0] = '\0';
  if (ini_get_value2(ctx, INI_VLX_NODE) < 2 || ini_get_value2(ctx, INI_DFS_INI) == 1) return 0;
  const cfg_upper *up = cfg_upper_get();
  // Puts the message into buf and hands the code back, so each failure below is a single return.
  auto text_of = [&](sdint4 code, const char *arg) {
    if (buf != nullptr && buf_len > 0)
      kxerr_get_err_desc_with_langage(code, lang, buf, (sdint4)buf_len, arg ? 1 : 0, arg);
    return code;
  };
  // The services are reached through function pointers that may be unset, so all three are tested
  // before the first call.
  if (up->dcr_get_group_seq_by_type == nullptr || up->dcr_group_get_ep_arr == nullptr ||
      up->dcr_get_ep_name_by_type == nullptr)
    return text_of(ARCH_EC_DCR_NO_SERVICE, nullptr);
  udint2 own = 0xFFFF, grp = 0;
  sdint4 rc = up->dcr_get_group_seq_by_type(4, ini_get_instance_name(), &own, &grp);
  if (rc < 0) return text_of(rc, nullptr);
  for (sdint4 which = 0; which < 2; which++) {
    udbyte slots[16];
    udint4 n = 0;
    if ((rc = up->dcr_group_get_ep_arr(grp, which, &n, slots)) < 0) return text_of(rc, nullptr);
    // The second bound keeps the loop inside slots should n come back above 16.
    for (udint4 k = 0; k < n && k < 16; k++) {
      if (slots[k] == own) continue;
      char name[ARCH_NAME_READ_MAX + 1];
      udint2 seqno = 0;
      if ((rc = up->dcr_get_ep_name_by_type(4, slots[k], name, sizeof name, &seqno)) < 0)
        return text_of(rc, nullptr);
      if (arch_cfg_find_remote_by_inst_name(name) == nullptr) {
        // num holds the digits of seqno for the message and has to live until text_of has used
        // them.
        char num[KXERR_INT_BUF_LEN];
        return text_of(ARCH_EC_NO_REMOTE_FOR_EP, kxerr_set_int(num, seqno));
      }
    }
  }
  return 0;
}

}  // extern "C"
