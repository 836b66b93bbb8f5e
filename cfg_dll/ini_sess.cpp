/*
 * Reads and writes the session copies of parameters, each found by adding its row's offset to the
 * base of the caller's record. The by-name functions take the parameter mutex, turn the name into
 * a row, check type and (for numbers) range, then hand over to the by-row functions, which lock
 * nothing themselves. A failure is pushed on the error stack only after the mutex is released. The
 * last functions bind a session to an environment and decide whether joining a text with a null
 * gives null.
 */
#include "cfg_dll/ini_sess.h"

#include <string.h>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_tenant.h"
#include "knl/rt_env.h"

namespace {

bool valid(sdint4 n) { return n >= 0 && n < KXINI_COUNT; }

// Indexes the table unchecked, so n must already have passed valid() or come from a successful
// name lookup.
udbyte type_of(sdint4 n) { return kxini_extra_array[n].type; }

char *field(void *buf, sdint4 n) { return (char *)buf + kxini_alter_array_1[n].offset; }

// The common guard of the by-row setters. The row number is tested before type_of uses it as an
// index, and a mismatch makes the setter do nothing rather than report an error.
bool sess_row(void *buf, sdint4 n, udbyte type) {
  return buf != nullptr && valid(n) && ini_is_sess_para(n) && type_of(n) == type;
}

sdint4 fail(void *env, sdint4 code, const char *fn) {
  kxerr_stk_push((rt_env *)env, code, fn, KXERR_TYPE_DEFAULT);
  return code;
}

// The row of a session parameter named name, under the mutex; or a code.
sdint4 sess_row_by_name(const char *name, sdint4 *row) {
  // A null name takes the same path as an unknown one and ends in INI_EC_NO_PARA.
  const sdint4 n = name != nullptr ? ini_get_kxini_array_index(name) : -1;
  if (n < 0) return INI_EC_NO_PARA;
  if (!ini_is_sess_para(n)) return INI_EC_NOT_SESS;
  *row = n;
  return 0;
}

}  // namespace

sdint4 ini_is_sess_para(sdint4 n) {
  if (!valid(n)) return 0;
  const udbyte k = kxini_alter_array_1[n].kind;
  return k == 3 || k == INI_KIND_SESSION;
}

void ini_set_sess_value_ex(void *, void *buf, sdint4 n, udint4 v, sdint4 keep_file) {
  if (!sess_row(buf, n, INI_TYPE_INT)) return;
  memcpy(field(buf, n), &v, sizeof v);
  if (keep_file == 0) memcpy(kxini_alter_array_1[n].file_value, &v, sizeof v);
}

void ini_set_sess_value(void *env, void *buf, sdint4 n, udint4 v) {
  ini_set_sess_value_ex(env, buf, n, v, 1);
}

void ini_set_sess_value_double_ex(void *, void *buf, sdint4 n, sdint4 keep_file, double v) {
  if (!sess_row(buf, n, INI_TYPE_DOUBLE)) return;
  memcpy(field(buf, n), &v, sizeof v);
  if (keep_file == 0) memcpy(kxini_alter_array_1[n].file_value, &v, sizeof v);
  ini_dynamic_version_inc();
}

void ini_set_sess_value_double(void *env, void *buf, sdint4 n, double v) {
  ini_set_sess_value_double_ex(env, buf, n, 1, v);
}

// A null text is stored as an empty one. A result of 0 does not prove a store, since a row refused
// by sess_row also gives 0.
sdint4 ini_set_sess_value_string_ex(void *buf, sdint4 n, const char *text, sdint4 keep_file) {
  if (!sess_row(buf, n, INI_TYPE_STR)) return 0;
  const udint4 width = kxini_extra_array[n].width;
  const size_t len = text != nullptr ? strnlen(text, width) : 0;
  // The width includes the terminating zero. With a width of 129, a text of 128 characters fits
  // (128 + 1 = 129), while for a longer one strnlen stops at 129 and 130 > 129 refuses it before
  // anything is changed.
  if (len + 1 > width) return INI_EC_BAD_VALUE;
  char *f = field(buf, n);
  // Clearing the full width supplies the terminator, which the memcpy below does not copy, and
  // removes the tail of a longer earlier text.
  memset(f, 0, width);
  if (len) memcpy(f, text, len);
  if (keep_file == 0) {
    char *t = (char *)kxini_alter_array_1[n].file_value;
    memset(t, 0, width);
    if (len) memcpy(t, text, len);
  }
  ini_dynamic_version_inc();
  return 0;
}

sdint4 ini_set_sess_value_string(void *buf, sdint4 n, const char *text) {
  return ini_set_sess_value_string_ex(buf, n, text, 1);
}

sdint4 ini_set_sess_ini_para_value(void *env, void *session, void *buf, const char *name,
                                   udint4 value, sdint4 keep_file) {
  static const char fn[] = "ini_set_sess_ini_para_value";
  sdint4 hook_rc = 0;
  const ini_host_sess *s = (const ini_host_sess *)session;
  // The hook is called before the mutex is taken and before the name is looked up. It gets the
  // address of value, so the range check below tests what value holds after the call. A negative
  // answer ends the call with nothing stored; another answer is returned on success.
  if (s != nullptr && s->link != nullptr && s->link->host_skip == 0) {
    if (global_cfg_hook.sess_para_apply == nullptr) return fail(env, INI_EC_NO_SESS_HOOK, fn);
    hook_rc = global_cfg_hook.sess_para_apply(session, name, &value);
    if (hook_rc < 0) return fail(env, hook_rc, fn);
  }
  ini_enter();
  sdint4 n = -1;
  sdint4 rc = sess_row_by_name(name, &n);
  if (rc == 0 && type_of(n) != INI_TYPE_INT) rc = INI_EC_BAD_VALUE;
  if (rc == 0) {
    const kxini_alterable &r = kxini_alter_array_1[n];
    // A value outside the bounds still passes when ini_maybe_zero accepts it for this row: with
    // bounds 10 to 100, a 0 fails the range test and depends on that call alone.
    if ((value < r.min || value > r.max) && !ini_maybe_zero(n, value)) rc = INI_EC_BAD_VALUE;
  }
  if (rc == 0) ini_set_sess_value_ex(env, buf, n, value, keep_file);
  ini_leave();
  return rc < 0 ? fail(env, rc, fn) : hook_rc;
}

sdint4 ini_set_sess_ini_para_value_string(void *env, void *buf, const char *name, const char *text,
                                          sdint4 keep_file) {
  static const char fn[] = "ini_set_sess_ini_para_value_string";
  ini_enter();
  sdint4 n = -1;
  sdint4 rc = sess_row_by_name(name, &n);
  if (rc == 0 && type_of(n) != INI_TYPE_STR) rc = INI_EC_BAD_VALUE;
  // The mutex must still be held here, because keep_file 0 also writes the shared file value.
  if (rc == 0) rc = ini_set_sess_value_string_ex(buf, n, text, keep_file);
  ini_leave();
  return rc < 0 ? fail(env, rc, fn) : 0;
}

sdint4 ini_set_sess_ini_para_value_double(void *env, void *buf, const char *name, sdint4 keep_file,
                                          double value) {
  static const char fn[] = "ini_set_sess_ini_para_value_double";
  ini_enter();
  sdint4 n = -1;
  sdint4 rc = sess_row_by_name(name, &n);
  if (rc == 0 && type_of(n) != INI_TYPE_DOUBLE) rc = INI_EC_NOT_DOUBLE;
  if (rc == 0) {
    const kxini_alterable &r = kxini_alter_array_1[n];
    // A NaN lies within no bounds.
    if (!(value >= (double)r.min && value <= (double)r.max)) rc = INI_EC_BAD_DOUBLE;
  }
  if (rc == 0) ini_set_sess_value_double_ex(env, buf, n, keep_file, value);
  ini_leave();
  return rc < 0 ? fail(env, rc, fn) : 0;
}

sdint4 ini_get_sess_ini_para_value(void *env, void *buf, const char *name, udint4 *out) {
  ini_enter();
  sdint4 n = -1;
  sdint4 rc = sess_row_by_name(name, &n);
  if (rc == 0 && type_of(n) != INI_TYPE_INT) rc = INI_EC_BAD_VALUE;
  // A null out still checks the name and type, so the call can serve as a test. On an error *out
  // is left untouched.
  if (rc == 0 && out != nullptr) *out = ini_get_sess_value(buf, n);
  ini_leave();
  return rc < 0 ? fail(env, rc, "ini_get_sess_ini_para_value") : 0;
}

sdint4 ini_get_sess_ini_para_value_double(void *env, void *buf, const char *name, double *out) {
  ini_enter();
  sdint4 n = -1;
  sdint4 rc = sess_row_by_name(name, &n);
  if (rc == 0 && type_of(n) != INI_TYPE_DOUBLE) rc = INI_EC_BAD_VALUE;
  if (rc == 0 && out != nullptr) *out = ini_get_sess_value_double(buf, n);
  ini_leave();
  return rc < 0 ? fail(env, rc, "ini_get_sess_ini_para_value_double") : 0;
}

sdint4 ini_get_sess_ini_para_value_string(void *env, void *buf, const char *name,
                                          const char **out) {
  ini_enter();
  sdint4 n = -1;
  sdint4 rc = sess_row_by_name(name, &n);
  if (rc == 0 && type_of(n) != INI_TYPE_STR) rc = INI_EC_BAD_VALUE;
  // Only the pointer is handed out, not a copy. When it points into buf, a later string set of the
  // same row overwrites the text in place, so a caller that needs the old text must copy it first.
  if (rc == 0 && out != nullptr) *out = ini_get_sess_value_string(buf, n);
  ini_leave();
  return rc < 0 ? fail(env, rc, "ini_get_sess_ini_para_value_string") : 0;
}

sdint4 ini_reset_sess_ini_para_value(void *env, void *buf, const char *name) {
  ini_enter();
  sdint4 n = -1;
  const sdint4 rc = sess_row_by_name(name, &n);
  if (rc == 0) {
    // The value in force has to be read with the getter of the row's own type. Passing 1 as
    // keep_file leaves the value for the next file write unchanged.
    switch (type_of(n)) {
      case INI_TYPE_DOUBLE:
        ini_set_sess_value_double_ex(env, buf, n, 1, ini_get_double_value(env, n));
        break;
      case INI_TYPE_STR:
        ini_set_sess_value_string_ex(buf, n, ini_get_str_value(env, n), 1);
        break;
      default:
        ini_set_sess_value_ex(env, buf, n, (udint4)ini_get_value2(env, n), 1);
    }
  }
  ini_leave();
  return rc < 0 ? fail(env, rc, "ini_reset_sess_ini_para_value") : 0;
}

// Writes to the caller's variable, not to a session record; a null out returns before the mutex is
// taken.
void ini_set_sess_para_value(udint4 *out) {
  if (out == nullptr) return;
  ini_enter();
  *out = (udint4)ini_get_value2(nullptr, INI_DDL_AUTO_COMMIT);
  ini_leave();
}

void ini_kxenv_attr_set_sess(rt_env *env, void *session) {
  if (env == nullptr) return;
  env->sess = session;
  if (ini_get_dpc_tenancy() && is_dpc_mp()) {
    const ini_host_sess *s = (const ini_host_sess *)session;
    // A null session counts as tenant 0, which unbinds the tenant copy left by an earlier session.
    ini_kxenv_attr_set_tenant_ini(env, s != nullptr ? s->tenant_id : 0);
  }
}

void ini_kxenv_attr_reset_sess(rt_env *env) {
  if (env == nullptr) return;
  env->sess = nullptr;
  // Goes by what is bound, not by the tenancy mode, so a bound copy is released whatever the mode
  // is now.
  if (env->tenant_ini != nullptr) ini_kxenv_attr_set_tenant_ini(env, 0);
}

// The first source found decides: rec, then the environment's host2, and only without either the
// session and the values in force. The one-argument calls go to the overload that tests a
// compatible mode, so this is no recursion.
sdint4 ini_get_str_add_as_null(const void *rec, void *env) {
  const rt_env *e = (const rt_env *)env;
  if (rec == nullptr && e != nullptr) rec = e->host2;
  if (rec != nullptr) {
    const ini_host_rec *r = (const ini_host_rec *)rec;
    // Either flag overrides the record's own settings: with flag1 set and str_null_ops 1 the
    // answer is still 0.
    if (r->link != nullptr && (r->link->flag1 || r->link->flag2)) return 0;
    return r->str_null_ops ? 1 : ini_get_str_add_as_null(r->compatible_mode);
  }
  const ini_host_sess *s = e != nullptr ? (const ini_host_sess *)e->sess : nullptr;
  // A session without a parameter record falls back to the value in force. A nonzero setting gives
  // 1 at once; only a zero lets COMPATIBLE_MODE decide.
  const udint4 ops = s != nullptr && s->ini_rec != nullptr
                         ? ini_get_sess_value(s->ini_rec, INI_STR_NULL_OPS_COMPATIBLE)
                         : (udint4)ini_get_value2(env, INI_STR_NULL_OPS_COMPATIBLE);
  if (ops != 0) return 1;
  return ini_get_str_add_as_null((sdint4)ini_get_value2(env, INI_COMPATIBLE_MODE));
}
