// Keyword replacement while a statement's SQL text is copied into its
// buffer. See zql_stmt_sql.h and docs/sql.md.
#include "zql/src/stmt/zql_stmt_sql.h"

#include <string.h>

#include "knl/di_mem.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/stmt/zql_stmt.h"

// The new buffer is obtained before the old one is given up, so a failure leaves st.sql and
// st.sql_cap as they were. After success, pointers into the old buffer are stale, which is why
// zql_stmt_cache_sql keeps offsets.
extern "C" sdint4 zql_extend_stmt_sql_buf(dhstmt *s, udint4 cap, sdint4 keep) {
  stmt_state &st = s->st;
  // cap + 1 would wrap to 0 in 32 bits.
  if (cap == 0xFFFFFFFFu) return EC_ZQL_OUT_OF_MEMORY;
  auto *p = static_cast<char *>(di_malloc(nullptr, (size_t)cap + 1, __FILE__, __LINE__));
  if (p == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  if (keep) memcpy(p, st.sql, st.sql_cap < cap + 1 ? st.sql_cap : cap + 1);
  // The inline buffer is not a heap block and must not reach di_free.
  if (st.sql != st.sql_inline) di_free(nullptr, st.sql);
  st.sql = p;
  st.sql_cap = cap + 1;
  return EC_ZQL_SUCCESS;
}

extern "C" sdint4 zql_key_word_get(hash_table *hash, char *word, udint4 len) {
  // Only ASCII a to z change, and they stay upper-cased even when the lookup fails, so end_word
  // passes a copy.
  for (udint4 i = 0; i < len; i++)
    if (word[i] >= 'a' && word[i] <= 'z') word[i] = (char)(word[i] - 32);
  return zql_mdl_key_word_exists(hash, word, (sdint4)len) == 1;
}

extern "C" sdint4 zql_stmt_cache_sql(dhstmt *s, const char *sql) {
  stmt_state &st = s->st;
  const size_t len = strlen(sql);
  if (len >= 0xFFFFFFF0u) return EC_ZQL_OUT_OF_MEMORY;
  const udint4 need = (udint4)((double)len * 1.3);
  if (st.sql_cap < (size_t)need + 1 || st.sql_cap < len + 1) {
    sdint4 rc = zql_extend_stmt_sql_buf(s, need > len ? need : (udint4)len, 0);
    if (rc < 0) return rc;
  }
  hash_table *hash = nullptr;
  if (!zql_mdl_get_enable_keyword_replace(s->con, &hash) || hash == nullptr) {
    memcpy(st.sql, sql, len + 1);
    return EC_ZQL_SUCCESS;
  }
  const udbyte *mark = zql_mdl_get_key_mark_array();
  size_t o = 0;  // write position
  // Room for n more bytes and the NUL, growing by 256.
  auto room = [&](size_t n) -> bool {
    while (o + n + 1 > st.sql_cap) {
      // Keeps the new cap, sql_cap - 1 + 256, within 32 bits.
      if (st.sql_cap - 1 >= 4294967040u) return false;
      if (zql_extend_stmt_sql_buf(s, st.sql_cap - 1 + 256, 1) < 0) return false;
    }
    return true;
  };
  size_t word = 0;  // output offset of the current word
  auto end_word = [&]() -> bool {
    const size_t n = o - word;
    if (n < 1 || n > 32) return true;
    char up[33];
    memcpy(up, st.sql + word, n);
    if (!zql_key_word_get(hash, up, (udint4)n)) return true;
    // A listed word select at offset 0 grows from 6 bytes to 8 with its quotes, so o moves from 6
    // to 8.
    if (!room(2)) return false;
    st.sql[word] = '"';
    memcpy(st.sql + word + 1, up, n);
    st.sql[word + n + 1] = '"';
    o += 2;
    return true;
  };
  for (size_t i = 0; i < len;) {
    const udbyte c = (udbyte)sql[i];
    if (mark[c] == 1) {
      if (!room(1)) return EC_ZQL_OUT_OF_MEMORY;
      st.sql[o++] = (char)c;
      i++;
      continue;
    }
    if (mark[c] == 2 || mark[c] == 3) {  // a quoted text through its closing quote
      size_t j = i + 1;
      for (;;) {
        if (j >= len) break;
        if ((udbyte)sql[j] == c) {
          // A doubled quote stays inside the text, so 'it''s' is copied as one run; an unclosed
          // quote runs to the end of the input.
          if (j + 1 < len && (udbyte)sql[j + 1] == c) {
            j += 2;
            continue;
          }
          j++;
          break;
        }
        j++;
      }
      if (!room(j - i)) return EC_ZQL_OUT_OF_MEMORY;
      memcpy(st.sql + o, sql + i, j - i);
      o += j - i;
      i = j;
      word = o;
      continue;
    }
    // The word is finished before c is written, because its quotes take up the two bytes after it.
    if (!end_word() || !room(1)) return EC_ZQL_OUT_OF_MEMORY;
    st.sql[o++] = (char)c;
    i++;
    word = o;
  }
  // A word that ends with the input has no following byte to close it.
  if (!end_word()) return EC_ZQL_OUT_OF_MEMORY;
  st.sql[o] = '\0';
  return EC_ZQL_SUCCESS;
}
