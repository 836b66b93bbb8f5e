// Parameter binding. See zql_bind.h and docs/statements.md.
#include "zql/src/stmt/zql_bind.h"

#include <string.h>
#include <strings.h>

#include <vector>

#include "base/kx_cp_id.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/sql/zql_sql_rw.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/stmt/zql_stmt_prep.h"
#include "zql/src/types/zql_util.h"

namespace {

// Prepared on a server (the primary or the standby): the server described
// the parameters and their in/out kinds.
bool svr_prepared(const dhstmt *s) { return s->prep.prepared[0] || s->prep.prepared[1]; }

// The start every binding call shares after the guard: no binding while an
// asynchronous call is pending on the statement (-70026).
sdint4 begin(dhstmt *s) {
  return zql_check_async(s, ZQL_ASYNC_NONE) == EC_ZQL_SUCCESS ? DSQL_SUCCESS : DSQL_ERROR;
}

bool valid_bind_type(sdint4 t) {
  return t == RAZA_PARAM_INPUT || t == RAZA_PARAM_INPUT_OUTPUT || t == RAZA_PARAM_OUTPUT ||
         t == RAZA_PARAM_INPUT_OUTPUT_STREAM || t == RAZA_PARAM_OUTPUT_STREAM;
}

bool is_interval(sdint4 sql) {
  return sql >= RAZA_INTERVAL_YEAR && sql <= RAZA_INTERVAL_MINUTE_TO_SECOND;
}
bool interval_with_seconds(sdint4 sql) {
  return sql == RAZA_INTERVAL_SECOND || sql == RAZA_INTERVAL_DAY_TO_SECOND ||
         sql == RAZA_INTERVAL_HOUR_TO_SECOND || sql == RAZA_INTERVAL_MINUTE_TO_SECOND;
}
// Types whose length field carries the precision and whose precision field
// the fractional digits.
bool time_like(sdint4 sql) {
  return sql == RAZA_TIME || sql == RAZA_TIMESTAMP || sql == RAZA_TIME_TZ ||
         sql == RAZA_TIMESTAMP_TZ || interval_with_seconds(sql);
}

// The character settings the prepare reply describes parameters with.
constexpr sdint4 kCharInChars = 0;
constexpr sdint4 kMaxCharBytes = 1;

sdint2 clamp16(ulength v) { return v > 32767u ? (sdint2)32767 : (sdint2)v; }

}  // namespace

extern "C" sdint2 zql_param_kind_of_bind_type(sdint4 t) {
  switch (t) {
    case RAZA_PARAM_INPUT:
      return PARAM_KIND_IN;
    case RAZA_PARAM_INPUT_OUTPUT:
    case RAZA_PARAM_INPUT_OUTPUT_STREAM:
      return PARAM_KIND_INOUT;
    case RAZA_PARAM_OUTPUT:
    case RAZA_PARAM_OUTPUT_STREAM:
      return PARAM_KIND_OUT;
    default:
      return PARAM_KIND_UNKNOWN;
  }
}

// ---- the type check ------------------------------------------------------------

extern "C" sdint4 zql_is_valid_d_type(const dhcon *con, sdint4 sql, ulength *prec, sdint2 *scale) {
  const udint2 level = con->login.protocol_level;
  switch (sql) {
    case RAZA_CHAR:
    case RAZA_VARCHAR:
    case RAZA_BINARY:
    case RAZA_VARBINARY:
      // From level 20 a CHAR of precision 0 is the server's to size.
      if (*prec == 0 && (sql != RAZA_CHAR || level <= 19)) *prec = 1;
      if (*prec > BIND_MAX_CHAR_PREC) *prec = BIND_MAX_CHAR_PREC;
      return EC_ZQL_SUCCESS;
    case RAZA_DEC:
      if (*scale == 129) return *prec <= 126 ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_PRECISION_SCALE;
      if (*prec <= 38 && *scale >= 0 && (ulength)*scale <= *prec) return EC_ZQL_SUCCESS;
      return EC_ZQL_INVALID_PRECISION_SCALE;
    case RAZA_TIME:
    case RAZA_TIME_TZ:
    case RAZA_INTERVAL_SECOND:
    case RAZA_INTERVAL_DAY_TO_SECOND:
    case RAZA_INTERVAL_HOUR_TO_SECOND:
    case RAZA_INTERVAL_MINUTE_TO_SECOND:
      return *scale >= 0 && *scale <= 6 ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_PRECISION_SCALE;
    case RAZA_TIMESTAMP:
    case RAZA_TIMESTAMP_TZ: {
      // Servers up to level 7 keep microseconds; clients that truncate get
      // them without a refusal.
      const sdint4 kind = con->env ? con->env->client_kind : 1;
      if (zql_is_oracle_client(kind) && level <= 7) {
        *scale = 6;
        return EC_ZQL_SUCCESS;
      }
      const sdint2 max = level <= 7 ? 6 : 9;
      return *scale >= 0 && *scale <= max ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_PRECISION_SCALE;
    }
    case RAZA_BIT:
    case RAZA_TINYINT:
    case RAZA_SMALLINT:
    case RAZA_INT:
    case RAZA_BIGINT:
    case RAZA_FLOAT:
    case RAZA_DOUBLE:
    case RAZA_BLOB:
    case RAZA_BOOLEAN:
    case RAZA_DATE:
    case RAZA_CLOB:
    case RAZA_CLASS:
    case RAZA_RECORD:
    case RAZA_ARRAY:
    case RAZA_SARRAY:
    case RAZA_ROWID:
    case RAZA_INTERVAL_YEAR:
    case RAZA_INTERVAL_MONTH:
    case RAZA_INTERVAL_DAY:
    case RAZA_INTERVAL_HOUR:
    case RAZA_INTERVAL_MINUTE:
    case RAZA_INTERVAL_YEAR_TO_MONTH:
    case RAZA_INTERVAL_DAY_TO_HOUR:
    case RAZA_INTERVAL_DAY_TO_MINUTE:
    case RAZA_INTERVAL_HOUR_TO_MINUTE:
    case RAZA_RSET:
    case RAZA_BFILE:
      return EC_ZQL_SUCCESS;
    default:
      return EC_ZQL_INVALID_DB_TYPE;
  }
}

// ---- column-encryption places --------------------------------------------------------

namespace {

bool one_byte(const zql_sql_word *w, char c) { return w->len == 1 && w->text[0] == c; }

bool lit_at(const dhstmt *s, udint4 m) {
  return m >= 1 && m <= s->prep.n_marks && s->prep.lit_marks[m - 1] != 0;
}

// The marker (from 1) of the application's parameter j: past the text's
// markers the numbers go on after them.
udint4 app_marker(const dhstmt *s, udint4 j) {
  const stmt_prep_state &p = s->prep;
  if (p.lit_marks == nullptr) return j;
  udint4 seen = 0;
  for (udint4 m = 1; m <= p.n_marks; m++)
    if (!p.lit_marks[m - 1] && ++seen == j) return m;
  return p.n_marks + (j - seen);
}

struct fe_slot {
  bool fe;       // in the column-encryption pair
  udint4 place;  // from 1
};

// Marker m's pair and its place there: the markers up to m in that pair.
fe_slot slot_of(const dhstmt *s, udint4 m) {
  const sdint4 mine = zql_stmt_get_fe_flag(s, m);
  udint4 same = 0;
  for (udint4 k = 1; k <= m; k++)
    if (zql_stmt_get_fe_flag(s, k) == mine) same++;
  return {mine != 0, same};
}

// The slots of markers 1..n in one pass; lits[m - 1] whether marker m is
// a literal's.
std::vector<fe_slot> slots_of(const dhstmt *s, udint4 n) {
  std::vector<fe_slot> out(n);
  udint4 plain = 0, enc = 0;
  for (udint4 m = 1; m <= n; m++) {
    const bool f = zql_stmt_get_fe_flag(s, m) != 0;
    out[m - 1] = {f, f ? ++enc : ++plain};
  }
  return out;
}

// Markers of the application's parameters 1..n_app, in order.
std::vector<udint4> app_markers(const dhstmt *s, udint4 n_app) {
  std::vector<udint4> out;
  out.reserve(n_app);
  for (udint4 m = 1; out.size() < n_app; m++)
    if (!lit_at(s, m)) out.push_back(m);
  return out;
}

dhdesc *apd_of(dhstmt *s, bool fe) { return fe ? s->desc.fe_apd : s->desc.cur_apd; }

// Record k of d taken out, the slot left as a new record. Records move,
// never copy: they own their parsed formats.
ad_rec take_rec(dhdesc *d, udint4 k) {
  ad_rec *r = zql_desc_ad_rec(d, k);
  ad_rec out = *r;
  r->dt_fmt_parsed = r->dt_fmt2_parsed = nullptr;
  zql_init_ad_rec(d, r);
  return out;
}

sdint4 put_rec(dhdesc *d, udint4 k, const ad_rec &a) {
  if (zql_get_desc_count(d) < k) {
    const sdint4 rc = zql_set_desc_count(d, k);
    if (rc != EC_ZQL_SUCCESS) return rc;
  }
  ad_rec *r = zql_desc_ad_rec(d, k);
  zql_init_ad_rec(d, r);
  *r = a;
  return EC_ZQL_SUCCESS;
}

// What a binding writes into its IPD record: it moves with the binding.
struct ipd_part {
  sdint2 bind_param_type;
  udbyte derived;
  desc_type type;
};

bool ipd_room(dhdesc *d, udint4 k) {
  return k <= d->hdr.cap || zql_realloc_desc_recs(d, k) == EC_ZQL_SUCCESS;
}

// Record k's part taken out, the record left as one nobody bound.
ipd_part take_part(dhdesc *d, udint4 k) {
  ipd_part out{1, 1, {}};
  out.type.verbose_type = out.type.concise_type = DT_UNKNOWN;
  out.type.interval_precision = 9;
  if (k > d->hdr.cap) return out;
  ipd_rec *r = zql_desc_ipd_rec(d, k);
  const ipd_part none = out;
  out = {r->bind_param_type, r->derived, r->type};
  r->bind_param_type = none.bind_param_type;
  r->derived = none.derived;
  r->type = none.type;
  return out;
}

void put_part(dhdesc *d, udint4 k, const ipd_part &p) {
  if (!ipd_room(d, k)) return;
  ipd_rec *r = zql_desc_ipd_rec(d, k);
  r->bind_param_type = p.bind_param_type;
  r->derived = p.derived;
  r->type = p.type;
}

dhdesc *ipd_of(dhstmt *s, bool fe) { return fe ? s->desc.fe_ipd : s->desc.ipd; }

// How many application parameters the placed records hold: those placed,
// those the text has markers for, and those bound past the plain places.
udint4 placed_apps(dhstmt *s) {
  const stmt_prep_state &p = s->prep;
  const udint4 n_all = zql_get_all_param_count(s);
  const udint4 n_marks = p.n_marks > n_all ? p.n_marks : n_all;
  udint4 lits = 0, plain = 0;
  const std::vector<fe_slot> slots = slots_of(s, n_marks);
  for (udint4 m = 1; m <= n_marks; m++) {
    if (lit_at(s, m)) lits++;
    if (!slots[m - 1].fe) plain++;
  }
  udint4 n = n_marks - lits;
  const udint4 count = zql_get_desc_count(s->desc.cur_apd);
  if (count > plain) n += count - plain;
  return n > p.n_placed ? n : p.n_placed;
}

// The walk over the rewritten text: "?" and ":name" are the application's
// markers, ":<?>" a literal's.
struct lit_walk {
  enum state : udbyte { ANY, COLON, LT, MARK, SKIP, BRACKET };
  std::vector<udbyte> marks;
  state st = ANY;

  sdint4 word(const zql_sql_word *w) {
    if (w->type == 7) return 0;
    const bool quote = w->type == 6;
    switch (st) {
      case ANY:
        if (quote) {
          st = one_byte(w, '[') ? BRACKET : SKIP;
        } else if (w->type == 0 && one_byte(w, '?')) {
          marks.push_back(0);
        } else if (w->type == 0 && one_byte(w, ':')) {
          st = COLON;
        }
        return 0;
      case COLON:
        st = ANY;
        if (!quote && w->type == 0 && one_byte(w, '<')) {
          st = LT;
        } else if (!quote && (w->type == 0 || w->type == 1)) {
          marks.push_back(0);
        } else if (quote && one_byte(w, '"')) {
          marks.push_back(0);
          st = SKIP;
        }
        return 0;
      case LT:
        st = w->type == 0 && one_byte(w, '?') ? MARK : ANY;
        return 0;
      case MARK:
        if (w->type == 0 && one_byte(w, '>')) marks.push_back(1);
        st = ANY;
        return 0;
      case BRACKET:
        if (!quote && one_byte(w, '?')) marks.push_back(0);
        st = SKIP;
        return 0;
      case SKIP:
        if (quote) st = ANY;
        return 0;
    }
    return 0;
  }
  static sdint4 on_word(void *ctx, const zql_sql_word *w) {
    return static_cast<lit_walk *>(ctx)->word(w);
  }
};

}  // namespace

extern "C" sdint4 zql_fe_mark_literals(dhstmt *s, const char *sql, udint4 n_lits) {
  zql_fe_free_marks(s);
  lit_walk walk;
  if (!zql_sql_words(sql, lit_walk::on_word, &walk)) return EC_ZQL_SQL_LEXICAL_ERROR;
  udint4 lits = 0;
  for (udbyte b : walk.marks) lits += b;
  if (lits != n_lits) return EC_ZQL_SQL_LEXICAL_ERROR;
  if (walk.marks.empty()) return EC_ZQL_SUCCESS;
  auto *m = static_cast<udbyte *>(di_malloc(nullptr, walk.marks.size(), KX_FLINE));
  if (m == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  memcpy(m, walk.marks.data(), walk.marks.size());
  s->prep.lit_marks = m;
  s->prep.n_marks = static_cast<udint4>(walk.marks.size());
  return EC_ZQL_SUCCESS;
}

extern "C" void zql_fe_free_marks(dhstmt *s) {
  di_free(nullptr, s->prep.lit_marks);
  s->prep.lit_marks = nullptr;
  s->prep.n_marks = 0;
}

extern "C" udint4 zql_fe_lit_marker(const dhstmt *s, udint4 k) {
  udint4 seen = 0;
  for (udint4 m = 1; m <= s->prep.n_marks; m++)
    if (s->prep.lit_marks[m - 1] && ++seen == k) return m;
  return k;
}

extern "C" sdint4 zql_fe_place_bindings(dhstmt *s) {
  stmt_prep_state &p = s->prep;
  if (!s->con->attr.fe_mode || p.fe_placed) return DSQL_SUCCESS;
  dhdesc *apd = s->desc.cur_apd;
  const udint4 n = zql_get_desc_count(apd);
  const std::vector<udint4> marks = app_markers(s, n);
  const std::vector<fe_slot> slots = slots_of(s, n ? marks.back() : 0);
  bool same = true;
  for (udint4 j = 1; j <= n && same; j++)
    same = !slots[marks[j - 1] - 1].fe && slots[marks[j - 1] - 1].place == j;
  if (!same) {
    std::vector<ad_rec> recs;
    std::vector<ipd_part> parts;
    recs.reserve(n);
    parts.reserve(n);
    for (udint4 j = 1; j <= n; j++) {
      recs.push_back(take_rec(apd, j));
      parts.push_back(recs.back().bound ? take_part(s->desc.ipd, j) : ipd_part{});
    }
    for (udint4 j = 1; j <= n; j++) {
      const fe_slot at = slots[marks[j - 1] - 1];
      const sdint4 rc = put_rec(apd_of(s, at.fe), at.place, recs[j - 1]);
      if (rc != EC_ZQL_SUCCESS) {
        // Only a record past every block fails; the others stay placed.
        for (udint4 k = j; k <= n; k++) zql_init_ad_rec(apd, &recs[k - 1]);
        p.fe_placed = 1;
        p.n_placed = n;
        return zql_diag(s, rc);
      }
      if (recs[j - 1].bound) put_part(ipd_of(s, at.fe), at.place, parts[j - 1]);
    }
  }
  p.fe_placed = 1;
  p.n_placed = n;
  return DSQL_SUCCESS;
}

extern "C" void zql_fe_unplace_bindings(dhstmt *s) {
  stmt_prep_state &p = s->prep;
  p.fe_direct = 0;
  if (!p.fe_placed) return;
  p.fe_placed = 0;
  const udint4 n = placed_apps(s);
  p.n_placed = 0;
  const std::vector<udint4> marks = app_markers(s, n);
  const std::vector<fe_slot> slots = slots_of(s, n ? marks.back() : 0);
  std::vector<ad_rec> recs;
  std::vector<ipd_part> parts;
  recs.reserve(n);
  parts.reserve(n);
  for (udint4 j = 1; j <= n; j++) {
    const fe_slot at = slots[marks[j - 1] - 1];
    dhdesc *d = apd_of(s, at.fe);
    if (at.place <= zql_get_desc_count(d)) {
      recs.push_back(take_rec(d, at.place));
    } else {
      recs.emplace_back();
      zql_init_ad_rec(s->desc.cur_apd, &recs.back());
    }
    parts.push_back(recs.back().bound ? take_part(ipd_of(s, at.fe), at.place) : ipd_part{});
  }
  // What stays is the literals' records: they go.
  zql_reset_desc(s->desc.cur_apd);
  zql_reset_desc(s->desc.fe_apd);
  while (!recs.empty() && !recs.back().bound) recs.pop_back();
  for (udint4 j = 1; j <= recs.size(); j++) {
    put_rec(s->desc.cur_apd, j, recs[j - 1]);
    if (recs[j - 1].bound) put_part(s->desc.ipd, j, parts[j - 1]);
  }
}

// ---- binding ---------------------------------------------------------------------

extern "C" void zql_bind_ad_rec(const dhcon *con, ad_rec *a, sdint2 c_type, dpointer buf,
                                slength buf_len, slength *ind, slength *second) {
  // Text is bound as C type 0 with the code page it is in.
  sdint4 mapped = c_type;
  sdint4 charset = con->cnvt_info.local_code;
  if (c_type == RAZA_C_CHAR) {
    mapped = RAZA_C_NCHAR;
  } else if (c_type == RAZA_C_WCHAR) {
    mapped = RAZA_C_NCHAR;
    charset = PG_UTF16;
  }
  zql_set_ad_rec_type_info(a, mapped);
  a->type.octet_length = buf_len;
  a->data_ptr = buf;
  a->ind_ptr = ind;
  a->oct_len_ptr = ind;
  a->second_ptr = second;
  a->not_char = c_type != RAZA_C_CHAR;
  a->charset = charset;
  a->loc_info = (void *)&con->cnvt_info;
  a->con_word[0] = (sdint2)con->svc_conf.time_zone;
  a->con_word[1] = con->login.svr_tz;
}

namespace {

sdint4 bind_param(dhstmt *s, udint4 n, bool marker, sdint2 param_type, sdint2 c_type,
                  sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf, slength buf_len,
                  slength *ind, slength *second, udbyte fe);

}  // namespace

extern "C" sdint4 zql_bind_param_inner(dhstmt *s, udint2 n, sdint2 param_type, sdint2 c_type,
                                       sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf,
                                       slength buf_len, slength *ind, slength *second, udbyte fe) {
  return bind_param(s, n, false, param_type, c_type, sql_type, prec, scale, buf, buf_len, ind,
                    second, fe);
}

extern "C" sdint4 zql_bind_marker_inner(dhstmt *s, udint4 m, sdint2 param_type, sdint2 c_type,
                                        sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf,
                                        slength buf_len, slength *ind, slength *second) {
  return bind_param(s, m, true, param_type, c_type, sql_type, prec, scale, buf, buf_len, ind,
                    second, 0);
}

namespace {

sdint4 bind_param(dhstmt *s, udint4 n, bool marker, sdint2 param_type, sdint2 c_type,
                  sdint2 sql_type, ulength prec, sdint2 scale, dpointer buf, slength buf_len,
                  slength *ind, slength *second, udbyte fe) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  sdint4 rc = begin(s);
  if (rc != DSQL_SUCCESS) return rc;
  dhcon *con = s->con;

  if (n == 0) return zql_diag(s, EC_ZQL_INVALID_DESC_INDEX);
  if (!valid_bind_type(param_type)) return zql_diag(s, EC_ZQL_INVALID_PARAM_BIND_TYPE);
  if (buf == nullptr) {
    // An output value needs room unless its C type has a size of its own;
    // an input value without data comes from its indicator.
    if (param_type == RAZA_PARAM_OUTPUT) {
      if (!zql_ctype_is_fix_len(c_type) && buf_len > 0) return zql_diag(s, EC_ZQL_INVALID_ARG);
    } else if (ind == nullptr) {
      return zql_diag(s, EC_ZQL_INVALID_ARG);
    }
  }
  sdint4 sql = sql_type;
  rc = zql_is_valid_d_type(con, sql, &prec, &scale);
  if (rc < 0) return zql_diag(s, rc);
  if (buf_len < 0) return zql_diag(s, EC_ZQL_INVALID_STR_OR_BUF_LEN);
  if (c_type == RAZA_C_LOB_HANDLE && sql != RAZA_BLOB && sql != RAZA_CLOB)
    return zql_diag(s, EC_ZQL_INVALID_DB_TYPE);

  // Once the server has marked column-encrypted parameters, each pair of
  // descriptors holds its parameters in their own order (the parameter
  // rows read them so): the marker of parameter n goes to its place in its
  // pair. Before the statement is prepared the marks are an earlier
  // statement's: the binding stays at n, and the prepare moves it.
  if (!fe && con->attr.fe_mode && (marker || s->prep.fe_placed)) {
    const fe_slot at = slot_of(s, marker ? n : app_marker(s, n));
    fe = at.fe ? 1 : 0;
    n = at.place;
  }
  dhdesc *apd = fe ? s->desc.fe_apd : s->desc.cur_apd;
  dhdesc *ipd = fe ? s->desc.fe_ipd : s->desc.ipd;
  if (zql_get_desc_count(apd) < n && (rc = zql_set_desc_count(apd, n)) < 0) return zql_diag(s, rc);
  if (zql_get_desc_count(ipd) < n && (rc = zql_set_desc_count(ipd, n)) < 0) return zql_diag(s, rc);
  ad_rec *a = zql_desc_ad_rec(apd, n);
  ipd_rec *p = zql_desc_ipd_rec(ipd, n);

  p->bind_param_type = param_type;
  zql_bind_ad_rec(con, a, c_type, buf, buf_len, ind, second);
  if (!svr_prepared(s)) p->col.param_mode = zql_param_kind_of_bind_type(param_type);
  if (a->type.datetime_code != 0) p->type.datetime_code = a->type.datetime_code;

  if (a->widen) {
    if (sql == RAZA_CHAR) {
      if (con->login.protocol_level < 20)
        sql = RAZA_VARCHAR;
      else
        prec = 0;
    } else if (sql == RAZA_BINARY) {
      sql = RAZA_VARBINARY;
    }
  }
  // The server sizes its buffers by the precision: short variable texts
  // share one size, so re-binding a longer value needs no new prepare.
  if ((sql == RAZA_VARCHAR || sql == RAZA_VARBINARY) && prec < BIND_MIN_VAR_PREC)
    prec = BIND_MIN_VAR_PREC;
  desc_type &t = p->type;
  if (sql == RAZA_BFILE) {
    t.verbose_type = t.concise_type = RAZA_BFILE;
    t.length = DT_BFILE_LEN;
    t.precision = DT_BFILE_LEN;
    t.scale = DT_BFILE_SCALE;
    t.octet_length = buf_len;
    p->derived = 0;
    a->bound = 1;
    return DSQL_SUCCESS;
  }
  if (is_interval(sql)) t.interval_precision = prec < 9 ? (sdint4)prec : 9;

  p->derived = 0;
  t.octet_length = buf_len;
  t.verbose_type = t.concise_type = (sdint2)sql;
  if (sql == RAZA_DEC || sql == RAZA_FLOAT || sql == RAZA_DOUBLE) {
    t.precision = clamp16(prec);
    t.scale = scale;
  } else if (time_like(sql)) {
    t.length = (sdint8)prec;
    t.precision = t.scale = scale;
  } else {
    t.length = (sdint8)prec;
    t.precision = clamp16(prec);
    t.scale = scale;
  }
  a->bound = 1;
  return DSQL_SUCCESS;
}

}  // namespace

extern "C" sdint4 zql_unbind_params_inner(dhstmt *s) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  sdint4 rc = begin(s);
  if (rc != DSQL_SUCCESS) return rc;
  // Placed bindings first go back to their numbers (the literals' records
  // go; the next execution binds them again).
  zql_fe_unplace_bindings(s);
  zql_reset_desc(s->desc.cur_apd);
  zql_reset_ipd_for_unbind(s->desc.ipd, kCharInChars, kMaxCharBytes);
  // Kinds the binding set go with it; a server's description keeps its own.
  if (!svr_prepared(s)) {
    const udint4 n = zql_get_desc_count(s->desc.ipd);
    for (udint4 k = 1; k <= n; k++)
      zql_desc_ipd_rec(s->desc.ipd, k)->col.param_mode = PARAM_KIND_IN;
  }
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_number_params_inner(dhstmt *s, udint2 *count) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  sdint4 rc = begin(s);
  if (rc != DSQL_SUCCESS) return rc;
  if (count) *count = (udint2)zql_get_param_count(s->desc.ipd);
  return DSQL_SUCCESS;
}

// ---- the check before execution ------------------------------------------------------

namespace {

sdint4 check_pair(dhdesc *ipd, dhdesc *apd) {
  const udint4 n = zql_get_desc_count(ipd);
  const udint4 bound_n = zql_get_desc_count(apd);
  for (udint4 k = 1; k <= n; k++) {
    ipd_rec *p = zql_desc_ipd_rec(ipd, k);
    if (p->col.param_mode == PARAM_KIND_UNKNOWN)
      p->col.param_mode = zql_param_kind_of_bind_type(p->bind_param_type);
    if (!p->described || p->col.param_mode == PARAM_KIND_OUT) continue;
    const ad_rec *a = k <= bound_n ? zql_desc_ad_rec(apd, k) : nullptr;
    if (a == nullptr || !a->bound) return EC_ZQL_PARAM_COUNT_INCORRECT;
    if (p->bind_param_type == RAZA_PARAM_OUTPUT || p->bind_param_type == RAZA_PARAM_OUTPUT_STREAM)
      return EC_ZQL_INVALID_PARAM_BIND_TYPE;
  }
  return EC_ZQL_SUCCESS;
}

}  // namespace

extern "C" sdint4 zql_check_bind_params(dhstmt *s) {
  sdint4 rc = check_pair(s->desc.ipd, s->desc.cur_apd);
  if (rc == EC_ZQL_SUCCESS && s->con->attr.fe_mode) rc = check_pair(s->desc.fe_ipd, s->desc.fe_apd);
  return rc == EC_ZQL_SUCCESS ? DSQL_SUCCESS : zql_diag(s, rc);
}

// ---- the client-side marker count -------------------------------------------------------

namespace {

bool word_is(const zql_sql_word *w, const char *s) {
  const size_t n = strlen(s);
  return w->len == n && strncasecmp(w->text, s, n) == 0;
}
bool is_byte(const zql_sql_word *w, char c) { return w->len == 1 && w->text[0] == c; }

// The walk over the words of one text. Each state says what the next word
// that is not a blank or comment must be.
struct marker_walk {
  enum state : udbyte {
    ANY,          // any word
    NAME,         // after ":": the parameter's name
    QNAME,        // after ":" and a double quote: the quoted name
    QNAME_END,    // its closing quote
    BRACKET,      // after "[": "?" is a marker
    BRACKET_END,  // its closing bracket
    SKIP,         // inside a quoted text, up to its closing quote
  };

  dhstmt *stmt;
  dhdesc *ipd;
  udint4 n = 0;  // parameters so far
  bool first = true;
  bool block = false;
  state st = ANY;
  sdint4 rc = EC_ZQL_SUCCESS;

  sdint4 stop(sdint4 code) {
    rc = code;
    return 1;
  }

  // A new parameter, or with a name inside a block an earlier one of the
  // same name.
  sdint4 add(const char *name, udint4 len) {
    if (len > BIND_MARKER_NAME_MAX) return stop(EC_ZQL_INVALID_PARAM_VALUE);
    if (block && len > 0) {
      for (udint4 k = 1; k <= n; k++) {
        const char *prev = zql_desc_ipd_rec(ipd, k)->col.name;
        if (strlen(prev) == len && strncasecmp(prev, name, len) == 0) return 0;
      }
    }
    if (n == BIND_MAX_MARKERS) return stop(EC_ZQL_INVALID_DESC_INDEX);
    if (zql_get_desc_count(ipd) < n + 1) {
      // Capacity doubles, so that a long list of markers makes few blocks
      // for the lookups to walk.
      const udint4 cap = ipd->hdr.cap;
      if (n + 1 > cap) {
        udint4 want = cap * 2 > n + 1 + DESC_GROW_AHEAD ? cap * 2 : n + 1 + DESC_GROW_AHEAD;
        sdint4 r = zql_realloc_desc_recs(ipd, want < DESC_MAX_RECS ? want : DESC_MAX_RECS);
        if (r < 0) return stop(r);
      }
      sdint4 r = zql_set_desc_count(ipd, n + 1);
      if (r < 0) return stop(r);
    }
    n++;
    col_desc &c = zql_desc_ipd_rec(ipd, n)->col;
    memcpy(c.name, name, len);
    c.name[len] = '\0';
    c.unnamed = len == 0;
    return 0;
  }

  void first_word(const zql_sql_word *w) {
    first = false;
    udint2 type = STMT_TYPE_OTHER;
    if (word_is(w, "INSERT"))
      type = STMT_TYPE_INSERT;
    else if (word_is(w, "SELECT"))
      type = STMT_TYPE_SELECT;
    else if (word_is(w, "DELETE"))
      type = STMT_TYPE_DELETE;
    else if (word_is(w, "UPDATE"))
      type = STMT_TYPE_UPDATE;
    else if (word_is(w, "CALL"))
      type = STMT_TYPE_CALL;
    stmt->diag.dyn_fcode = type;
    block = word_is(w, "begin") || word_is(w, "declare");
  }

  sdint4 word(const zql_sql_word *w) {
    if (w->type == 7) return 0;
    if (first) first_word(w);
    const bool quote = w->type == 6;
    switch (st) {
      case ANY:
        if (quote) {
          st = is_byte(w, '[') ? BRACKET : SKIP;
          return 0;
        }
        if (w->type == 0 && is_byte(w, '?')) return add("", 0);
        if (w->type == 0 && is_byte(w, ':')) st = NAME;
        return 0;
      case NAME:
        if (quote) {
          if (!is_byte(w, '"')) return stop(EC_ZQL_SQL_LEXICAL_ERROR);
          st = QNAME;
          return 0;
        }
        if (w->type == 0 && (is_byte(w, '?') || is_byte(w, ':')))
          return stop(EC_ZQL_SQL_LEXICAL_ERROR);
        if (w->type != 0 && w->type != 1) return stop(EC_ZQL_SQL_LEXICAL_ERROR);
        st = ANY;
        return add(w->text, w->len);
      case QNAME:
        if (quote || w->len == 0) return stop(EC_ZQL_SQL_LEXICAL_ERROR);  // an empty name
        st = QNAME_END;
        return add(w->text, w->len);
      case BRACKET:
        if (quote || !is_byte(w, '?')) return stop(EC_ZQL_SQL_LEXICAL_ERROR);
        st = BRACKET_END;
        return add("", 0);
      case QNAME_END:
      case BRACKET_END:
      case SKIP:
        if (quote) st = ANY;
        return 0;
    }
    return 0;
  }

  static sdint4 on_word(void *ctx, const zql_sql_word *w) {
    return static_cast<marker_walk *>(ctx)->word(w);
  }
};

}  // namespace

extern "C" sdint4 zql_get_param_nums_by_parse(dhstmt *s, const char *sql) {
  if (strchr(sql, '?') == nullptr && strchr(sql, ':') == nullptr) return 0;
  marker_walk walk{s, s->desc.ipd};
  if (!zql_sql_words(sql, marker_walk::on_word, &walk)) return EC_ZQL_SQL_LEXICAL_ERROR;
  if (walk.rc != EC_ZQL_SUCCESS) return walk.rc;
  // Lowering never fails; records above the count keep their contents.
  zql_set_desc_count(s->desc.ipd, walk.n);
  for (udint4 k = 1; k <= walk.n; k++) zql_desc_ipd_rec(s->desc.ipd, k)->described = 1;
  return EC_ZQL_SUCCESS;
}
