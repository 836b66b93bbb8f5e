/*
 * Sizes, writes and reads the entries of the parameter view message. The size functions and the
 * writer take their three texts from the same helper, which picks the value in force, the session
 * value and the file value of one parameter. The writer returns the position after its triple, so
 * entries can be chained, and the parser walks the same layout back into three buffers. Nothing is
 * kept between calls: a size holds only while the values it was measured from stay the same.
 */
#include "cfg_dll/ini_view.h"

#include <string.h>

#include "base/kx_le.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_get.h"
#include "cfg_dll/ini_msg.h"
#include "cfg_dll/ini_sess.h"
#include "knl/rt_env.h"

namespace {

bool valid(sdint4 n) { return n >= 0 && n < KXINI_COUNT; }

bool is_text(sdint4 n) {
  const udbyte t = kxini_extra_array[n].type;
  return t == INI_TYPE_STR || t == INI_TYPE_LIST;
}

// The session's parameter record when n is a session row of kind 4 and the
// environment has a session that leads to one.
const void *sess_rec(void *env, sdint4 n) {
  // A null result makes texts() repeat the value in force as the session value. n indexes the
  // table unchecked, so it must already be in range.
  if (env == nullptr || kxini_alter_array_1[n].kind != INI_KIND_SESSION) return nullptr;
  const ini_host_sess *s = (const ini_host_sess *)((rt_env *)env)->sess;
  return s != nullptr ? s->ini_rec : nullptr;
}

// The three texts of n: in force, session, file. HA_OTHER_INST_IP and
// HA_INST_CHECK_IP in force are the joined instance-check addresses.
struct triple {
  // t[0] may point into ha, so a copied triple would still refer to the buffer of the original.
  char ha[5 * 65 + 8];
  const char *t[3];
  udint4 l[3];
};

// Slots are filled in order because slot 1 can fall back to tr.t[0]. A given path replaces slots 0
// and 1; slot 2 still comes from the file record.
void texts(void *env, sdint4 n, const char *path, triple &tr) {
  const void *rec = sess_rec(env, n);
  for (int i = 0; i < 3; ++i) {
    const char *t;
    if (i < 2 && path != nullptr) {
      t = path;
    } else if (i == 0 && (n == INI_HA_OTHER_INST_IP || n == INI_HA_INST_CHECK_IP)) {
      ini_ha_inst_check_ip_to_str(tr.ha);
      t = tr.ha;
    } else if (i == 1) {
      // The session's own value, or the value in force again.
      t = rec != nullptr ? ini_get_sess_value_string(rec, n) : tr.t[0];
    } else if (i == 2) {
      t = ini_get_tmp_ini_str_value(env, n);
    } else {
      t = ini_get_str_value(env, n);
    }
    tr.t[i] = t != nullptr ? t : "";
    // Measured now: a tenant's texts come in one per-thread buffer.
    tr.l[i] = (udint4)strlen(tr.t[i]);
  }
}

}  // namespace

sdint4 ini_msg_is_shown(sdint4 n) {
  if (!valid(n) || !ini_is_visible(n)) return 0;
  const udbyte v = kxini_alter_array_1[n].visibility;
  if (v == 1 || (v == 2 && !ini_get_test_mode())) return 0;
  return n == INI_CTL_PATH && is_dpc_sp() ? 0 : 1;
}

udint4 ini_msg_len_calc_by_index(void *env, sdint4 n) {
  if (!valid(n)) return 0;
  // Each path is sized as one triple in which it stands for the first two texts. Paths of 10 and
  // 12 characters with a file text of 10 give 4 + (20 + 10 + 12) + (24 + 10 + 12) = 92.
  if (n == INI_CTL_PATH) {
    const char *f = ini_get_tmp_ini_str_value(env, n);
    const udint4 fl = f ? (udint4)strlen(f) : 0;
    udint4 len = 4;
    for (const ctl_path_node *p = ctl_sys_get()->head; p != nullptr; p = p->next)
      len += 2 * (udint4)strlen(p->path) + fl + 12;
    return len;
  }
  if (is_text(n)) {
    triple tr;
    texts(env, n, nullptr, tr);
    return 12 + tr.l[0] + tr.l[1] + tr.l[2];
  }
  return kxini_extra_array[n].type == INI_TYPE_DOUBLE ? 24 : 12;
}

udint4 ini_msg_len_calc(void *env) {
  udint4 len = 0;
  for (sdint4 n = 0; n < KXINI_COUNT; ++n)
    if (ini_msg_is_shown(n)) len += 2 + ini_msg_len_calc_by_index(env, n);
  return len;
}

udint4 ini_msg_build_string(void *env, sdint4 n, udint4 pos, udint4 cap, const char *path,
                            udbyte *buf) {
  if (!valid(n) || buf == nullptr || pos > cap) return pos;
  triple tr;
  texts(env, n, path, tr);
  // Summed in 64 bits so that large lengths cannot wrap; pos <= cap keeps cap - pos from wrapping.
  // Texts of 3, 0 and 5 bytes need 20: from pos 10 a cap of 30 returns 30, a cap of 29 returns 10.
  const udint8 need = 12ull + tr.l[0] + tr.l[1] + tr.l[2];
  if (need > cap - pos) return pos;
  udint4 at = pos;
  for (int i = 0; i < 3; ++i) {
    kx_le_put_u32(buf + at, tr.l[i]);
    memcpy(buf + at + 4, tr.t[i], tr.l[i]);
    at += 4 + tr.l[i];
  }
  return at;
}

sdint4 ini_msg_parse_string(const udbyte *buf, udint4 len, udint4 pos, char *first, char *second,
                            char *third, udint4 size) {
  char *out[3] = {first, second, third};
  if (buf == nullptr || pos > len) return INI_EC_BAD_MSG;
  udint4 at = pos;
  // Checked whole before any buffer is written.
  for (int i = 0; i < 3; ++i) {
    // at never passes len and this test comes first, so the subtractions cannot wrap. With 20
    // bytes left a length of 16 passes and 17 is refused; l must also stay below size to leave
    // room for the NUL.
    if (len - at < 4) return INI_EC_BAD_MSG;
    const udint4 l = kx_le_get_u32(buf + at);
    if (l > len - at - 4 || out[i] == nullptr || l >= size) return INI_EC_BAD_MSG;
    at += 4 + l;
  }
  at = pos;
  for (int i = 0; i < 3; ++i) {
    const udint4 l = kx_le_get_u32(buf + at);
    memcpy(out[i], buf + at + 4, l);
    out[i][l] = '\0';
    at += 4 + l;
  }
  return (sdint4)at;
}
