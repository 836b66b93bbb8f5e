// What the value operations read of the host's session: the session record
// rt_env.sess points at starts with the zone of calc/kxtime.h, then the
// decimal character of number texts and the current statement, whose two
// words forbid truncation even when fault tolerance allows it. Both the
// session and its statement may be absent.
#pragma once

#include "base/kx_base.h"
#include "calc/kxtime.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

typedef struct dop_stmt_rec {
  udint4 trunc_veto1;  // nonzero: a VARCHAR's data is never cut
  udint4 trunc_veto2;  // nonzero: VARBINARY data and character-length texts are never cut
} dop_stmt_rec;

typedef struct dop_sess_rec {
  calc_sess_rec calc;  // first: the zone the date-time code reads
  char dec_char;       // 0 stands for '.'
  dop_stmt_rec *cur_stmt;
} dop_sess_rec;

static inline const dop_sess_rec *dop_sess_of(const rt_env *env) {
  return env != NULL ? (const dop_sess_rec *)env->sess : NULL;
}

static inline char dop_sess_dec_char(const rt_env *env) {
  const dop_sess_rec *s = dop_sess_of(env);
  return s != NULL && s->dec_char != 0 ? s->dec_char : '.';
}

ZQL_C_END
