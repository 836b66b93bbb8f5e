// Random SQL text through the lexer (every option), writing the words back,
// the backquote rewrite and the literal-to-parameter rewrite. The first byte
// picks the options, the rest is the text, in a heap block of exactly its
// size; outputs are blocks of exactly the size they are documented to need.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/kx_cp_id.h"
#include "zql/src/sql/clex.h"
#include "zql/src/sql/zql_sql_rw.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void walk(const sqlword_lst *l, sdint4 n_const) {
  sdint4 n = 0, consts = 0;
  const sqlword *prev = nullptr;
  for (const sqlword *w = l->first; w; prev = w, w = w->next) {
    check(w->prev == prev && w->type <= SQLWORD_COMMENT && w->text[w->len] == '\0');
    n++;
    consts += w->type >= SQLWORD_INT && w->type <= SQLWORD_STR;
  }
  check(l->last == prev && n == l->count);
  if (n_const >= 0) check(consts == n_const);
  const size_t need = clex_word_lst_text_len(l) + 1;
  std::unique_ptr<char[]> out(new char[need]);
  check(clex_get_sql_by_word_lst(l, out.get()) == 1 && strlen(out.get()) <= need - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t opt = data[0];
  std::string s(reinterpret_cast<const char *>(data + 1), size - 1);
  s.resize(strlen(s.c_str()));
  std::unique_ptr<char[]> sql(new char[s.size() + 1]);
  memcpy(sql.get(), s.c_str(), s.size() + 1);

  mem_heap *heap = clex_mem_heap_create(nullptr);
  sqlword_lst *l = nullptr;
  sdint4 n = -1;
  if (clex_get_word_lst_low(nullptr, heap, sql.get(), opt & 1, (opt & 2) ? PG_GB18030 : PG_UTF8,
                            (opt >> 2) & 1, (opt >> 3) & 1, &l, &n))
    walk(l, n);
  sdint4 ce = 0, failed = 0, se = 0, ie = 0;
  l = clex_get_word_lst_ex(nullptr, heap, sql.get(), &ce, &failed, (opt >> 4) & 1, &se, &ie);
  check(l != nullptr && ce + se + ie <= failed);
  walk(l, -1);
  clex_mem_heap_free(nullptr, heap);

  size_t dq = 0;
  for (char c : s) dq += c == '"';
  std::unique_ptr<char[]> bq(new char[s.size() + dq + 1]);
  if (clex_get_word_lst_with_bquote(sql.get(), bq.get())) check(strlen(bq.get()) <= s.size() + dq);

  c2p_info c;
  memset(&c, 0, sizeof c);
  c.code_page = c.lex_code_page = PG_UTF8;
  c.svr_code_page = (opt & 0x20) ? PG_GBK : PG_UTF8;
  c.escape = opt & 1;
  c.fe_mode = (opt >> 6) & 1;
  c.num_lit = (opt >> 7) & 1;
  c.rebuild_mode = (opt >> 3) % 3 - 1;
  const sdint4 rc = zql_gen_c2p_sql(&c, sql.get());
  check(rc == 0 || rc == -1 || rc == -2);
  if (rc == 0) {
    check(c.sql == c.text && strlen(c.sql) == c.sql_len && c.desc_len == 13 * c.n_params);
    check(c.n_params > 0 && c.val_len >= 2 * c.n_params);
  }
  zql_free_c2p_ptrs(&c);
  return 0;
}
