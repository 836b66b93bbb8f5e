/*
 * Drives the client's result-set store directly with hand-built entries, without a server or a
 * statement. Adding an entry hands it over to the store: the add returns 1 when it is kept and 0
 * when it was freed instead. A lookup that finds an entry takes a reference, which zql_dec_cr_ref
 * gives back, its last argument telling whether to invalidate the entry as well. The tests watch
 * frees through a callback that logs SQL texts in g_freed, and move time through a fake clock, so
 * eviction order and refresh periods are checked exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os_mem.h"
#include "zql/src/core/zql_rscache.h"
#include "zql/src/stmt/zql_rs_cache_stmt.h"
#include "zql/src/types/zql_types_int.h"

namespace {

// Time moves only when a test assigns g_now; the fixture puts it back to 100, so times in the
// tests count from there.
sdint8 g_now = 100;
sdint8 fake_clock() { return g_now; }

std::vector<std::string> g_freed;  // SQL texts of freed entries, in order
std::mutex g_freed_mu;             // the store frees outside its mutex

// Registered with the store in place of the statements layer's free function. The SQL text is
// copied into g_freed before it is released, under a lock because the threads of the concurrent
// test can free entries at the same time.
void counting_free(cr_node *n) {
  sql_info_node *k = n->key;
  {
    std::lock_guard<std::mutex> g(g_freed_mu);
    g_freed.push_back(k->sql);
  }
  os_free(k->sql);
  for (udint2 i = 0; i < k->n_params; ++i) os_free(k->params[i].val);
  os_free(k->params);
  os_free(k);
  os_free(n->rows);
  os_free(n);
}

// An entry as the statements layer builds it; one INT parameter when param
// is not negative.
cr_node *make_node(const char *sql, udint4 rows_len, sdint4 param = -1, const char *user = "U",
                   const char *schema = "S") {
  // Each block comes from os_malloc because counting_free returns it with os_free. Zeroing the key
  // and the node leaves server 0, transaction tag 0 and no parameters unless set later.
  auto *k = (sql_info_node *)os_malloc(sizeof(sql_info_node));
  memset(k, 0, sizeof(*k));
  strcpy(k->user, user);
  strcpy(k->schema, schema);
  k->sql = (char *)os_malloc(strlen(sql) + 1);
  strcpy(k->sql, sql);
  k->hash = zql_cr_key_hash(user, schema, sql);
  auto *n = (cr_node *)os_malloc(sizeof(cr_node));
  memset(n, 0, sizeof(*n));
  n->key = k;
  k->cr = n;
  n->hash = k->hash;
  if (param >= 0) {
    k->n_params = 1;
    k->params = (cr_param_val *)os_malloc(sizeof(cr_param_val));
    // The value is a heap copy, as counting_free releases params[i].val on its own.
    k->params[0] = {RAZA_C_SLONG, RAZA_INT, 4, os_malloc(4)};
    memcpy(k->params[0].val, &param, 4);
    // The node's hash adds both type codes and the fold of the value to the hash of the texts,
    // while k->hash stays that of the texts alone. param_hash must form the same sum, or a lookup
    // by key would miss the entry.
    n->hash += RAZA_INT + RAZA_C_SLONG + zql_get_param_val_fold(RAZA_C_SLONG, &param, 4);
  }
  // The row bytes are left unset: the tests look only at the length, which counts against the
  // budget.
  n->rows = os_malloc(rows_len);
  n->rows_len = rows_len;
  return n;
}

udint4 param_hash(const char *sql, sdint4 param) {
  return zql_cr_key_hash("U", "S", sql) + RAZA_INT + RAZA_C_SLONG +
         zql_get_param_val_fold(RAZA_C_SLONG, &param, 4);
}

// Lookup callback; ctx points to the caller's 4-byte value. The parameter count is tested first
// because an entry without parameters has a null params array.
sdint4 match_int(const sql_info_node *k, void *ctx) {
  return k->n_params == 1 && memcmp(k->params[0].val, ctx, 4) == 0;
}

class RsCache : public testing::Test {
 protected:
  void SetUp() override {
    zql_rs_cache_set_node_ops(counting_free, nullptr);
    g_freed.clear();
    g_now = 100;
    // A budget of 1 MB and a refresh period of 10 seconds on the fake clock.
    ASSERT_EQ(zql_init_rs_cache_info(&c_, 1, 10), 70000);  // 1 MB
    c_.clock_sec = fake_clock;
  }
  void TearDown() override {
    // Runs while counting_free is still registered, so what a test left in the store is freed by
    // the function that matches make_node.
    zql_free_cached_rs_low(&c_);
    // The statement layer's, which it registers once a process: the road's
    // caches of later tests free their entries with them.
    zql_rs_cache_set_node_ops(zql_free_cr_node, zql_cr_params_is_same);
  }
  // a third of the budget: three fit, a fourth evicts
  static constexpr udint4 kThird = (1u << 20) / 3 - 4096;
  rs_cache_info c_;
};

TEST_F(RsCache, EntryLargerThanTheCacheIsFreed) {
  EXPECT_EQ(zql_add_cr_node(&c_, make_node("big", 2u << 20)), 0);
  EXPECT_EQ(g_freed, std::vector<std::string>{"big"});
  EXPECT_EQ(c_.n_nodes, 0u);
  EXPECT_EQ(zql_chk_sql_exists(&c_, 0, "U", "S", "big"), nullptr);
}

TEST_F(RsCache, EvictsLeastRecentlyUsedFirst) {
  // kThird is 349525 - 4096 = 345429 bytes. Three entries take 1036287 of 1048576, leaving 12289
  // for their overhead; a fourth cannot fit.
  for (const char *s : {"A", "B", "C"}) ASSERT_EQ(zql_add_cr_node(&c_, make_node(s, kThird)), 1);
  cr_node *a = zql_chk_sql_exists(&c_, 0, "U", "S", "A");  // A becomes the most recent
  ASSERT_NE(a, nullptr);
  // The reference is given back so that A can still be evicted in the last step.
  zql_dec_cr_ref(&c_, a, 0);
  struct Step {
    const char *add;
    std::vector<std::string> freed;
  } steps[] = {{"D", {"B"}}, {"E", {"B", "C"}}, {"F", {"B", "C", "A"}}};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.add);
    ASSERT_EQ(zql_add_cr_node(&c_, make_node(s.add, kThird)), 1);
    EXPECT_EQ(g_freed, s.freed);
    EXPECT_EQ(c_.n_nodes, 3u);
    EXPECT_LE(c_.used_bytes, c_.max_bytes);
  }
}

TEST_F(RsCache, EntryInUseIsNeverFreed) {
  for (const char *s : {"A", "B", "C"}) ASSERT_EQ(zql_add_cr_node(&c_, make_node(s, kThird)), 1);
  cr_node *held[3];
  for (int i = 0; i < 3; ++i)
    held[i] = zql_chk_sql_exists(&c_, 0, "U", "S", std::string(1, (char)('A' + i)).c_str());
  // every entry is held: the new one cannot get room and is freed instead
  EXPECT_EQ(zql_add_cr_node(&c_, make_node("D", kThird)), 0);
  EXPECT_EQ(g_freed, std::vector<std::string>{"D"});
  // released without invalidation they stay and are found again
  zql_dec_cr_ref(&c_, held[1], 0);
  EXPECT_EQ(g_freed.size(), 1u);
  ASSERT_EQ(zql_add_cr_node(&c_, make_node("E", kThird)), 1);  // B is the only one free to go
  EXPECT_EQ(g_freed, (std::vector<std::string>{"D", "B"}));
  // the last reference of an invalidated entry frees it, not an earlier one
  cr_node *again = zql_chk_sql_exists(&c_, 0, "U", "S", "A");
  ASSERT_EQ(again, held[0]);
  // One reference from held[0] and one from this lookup.
  EXPECT_EQ(again->ref, 2u);
  zql_dec_cr_ref(&c_, again, 1);
  EXPECT_EQ(g_freed.size(), 2u);
  EXPECT_EQ(zql_chk_sql_exists(&c_, 0, "U", "S", "A"), nullptr);  // never found again
  zql_dec_cr_ref(&c_, held[0], 0);
  EXPECT_EQ(g_freed.back(), "A");
  zql_dec_cr_ref(&c_, held[2], 0);
}

TEST_F(RsCache, ReplacesAnOlderEntryOfTheSameTextsAndValues) {
  ASSERT_EQ(zql_add_cr_node(&c_, make_node("Q", 100, 1)), 1);
  ASSERT_EQ(zql_add_cr_node(&c_, make_node("Q", 100, 2)), 1);  // other value: both stay
  EXPECT_EQ(c_.n_nodes, 2u);
  sdint4 one = 1, two = 2, three = 3, nv = -1;
  // Held across the replacement below, to show that a replaced entry stays readable until its
  // holder lets go. nv receives the needs-validation flag, which this test ignores.
  cr_node *held = zql_chk_cr_node_exists_with_key(&c_, 0, "U", "S", "Q", param_hash("Q", 1),
                                                  match_int, &one, &nv);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(zql_add_cr_node(&c_, make_node("Q", 200, 1)),
            1);  // same values: the held one gives way
  EXPECT_EQ(c_.n_nodes, 2u);
  EXPECT_TRUE(g_freed.empty());  // still held
  cr_node *now = zql_chk_cr_node_exists_with_key(&c_, 0, "U", "S", "Q", param_hash("Q", 1),
                                                 match_int, &one, &nv);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, held);
  EXPECT_EQ(now->rows_len, 200u);
  // Released without invalidation, yet freed: the replacement had already taken it out of the
  // store.
  zql_dec_cr_ref(&c_, held, 0);
  EXPECT_EQ(g_freed, std::vector<std::string>{"Q"});
  zql_dec_cr_ref(&c_, now, 0);
  cr_node *n2 = zql_chk_cr_node_exists_with_key(&c_, 0, "U", "S", "Q", param_hash("Q", 2),
                                                match_int, &two, &nv);
  ASSERT_NE(n2, nullptr);
  zql_dec_cr_ref(&c_, n2, 0);
  EXPECT_EQ(zql_chk_cr_node_exists_with_key(&c_, 0, "U", "S", "Q", param_hash("Q", 3), match_int,
                                            &three, &nv),
            nullptr);
  // the server, the user and the schema belong to the key
  EXPECT_EQ(zql_chk_sql_exists(&c_, 7, "U", "S", "Q"), nullptr);
  EXPECT_EQ(zql_chk_cr_node_exists_with_key(&c_, 7, "U", "S", "Q", param_hash("Q", 2), match_int,
                                            &two, &nv),
            nullptr);
  EXPECT_EQ(zql_chk_sql_exists(&c_, 0, "V", "S", "Q"), nullptr);
  EXPECT_EQ(zql_chk_sql_exists(&c_, 0, "U", "T", "Q"), nullptr);
}

TEST_F(RsCache, ValidationFollowsTheRefreshPeriod) {
  ASSERT_EQ(zql_add_cr_node(&c_, make_node("Q", 100, 1)), 1);
  sdint4 one = 1;
  struct Step {
    sdint8 at;
    bool validate_first;
    sdint4 needs;
  } steps[] = {{105, false, 0}, {110, false, 1}, {110, true, 0}, {119, false, 0}, {120, false, 1}};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.at);
    g_now = s.at;
    sdint4 needs = -1;
    cr_node *n = zql_chk_cr_node_exists_with_key(&c_, 0, "U", "S", "Q", param_hash("Q", 1),
                                                 match_int, &one, &needs);
    ASSERT_NE(n, nullptr);
    if (s.validate_first) {
      zql_cr_mark_validated(&c_, n);
      // The first reference goes back before n is overwritten, or the entry would stay held.
      zql_dec_cr_ref(&c_, n, 0);
      n = zql_chk_cr_node_exists_with_key(&c_, 0, "U", "S", "Q", param_hash("Q", 1), match_int,
                                          &one, &needs);
    }
    EXPECT_EQ(needs, s.needs);
    zql_dec_cr_ref(&c_, n, 0);
  }
  // With a period of 0 a check is due on the first use, however soon after the add. This cache is
  // local, so the test frees it itself.
  rs_cache_info every;
  ASSERT_EQ(zql_init_rs_cache_info(&every, 1, 0), 70000);
  ASSERT_EQ(zql_add_cr_node(&every, make_node("Q", 100, 1)), 1);
  sdint4 needs = -1;
  cr_node *n = zql_chk_cr_node_exists_with_key(&every, 0, "U", "S", "Q", param_hash("Q", 1),
                                               match_int, &one, &needs);
  EXPECT_EQ(needs, 1);
  zql_dec_cr_ref(&every, n, 0);
  zql_free_cached_rs_low(&every);
}

TEST_F(RsCache, AChangeOfAServerChecksItsEntriesAtTheirNextUse) {
  cr_node *of7 = make_node("Q", 100, 1);
  // Both entries have the same texts, value and hash; only the server number keeps them apart.
  of7->key->svr = 7;
  ASSERT_EQ(zql_add_cr_node(&c_, of7), 1);
  ASSERT_EQ(zql_add_cr_node(&c_, make_node("Q", 100, 1)), 1);  // of server 0
  sdint4 one = 1;
  auto needs = [&](udint8 svr) {
    sdint4 n = -1;
    cr_node *e = zql_chk_cr_node_exists_with_key(&c_, svr, "U", "S", "Q", param_hash("Q", 1),
                                                 match_int, &one, &n);
    EXPECT_NE(e, nullptr);
    // Marks the entry validated when a check was due, so the next call shows whether the period
    // holds again. The clock stays at 100, so only the noted change can make a check due.
    if (e && n) zql_cr_mark_validated(&c_, e);
    zql_dec_cr_ref(&c_, e, 0);
    return n;
  };
  zql_cr_note_change(&c_, 7);
  EXPECT_EQ(needs(7), 1) << "within the period, after a change of its server";
  EXPECT_EQ(needs(7), 0) << "checked: the period holds again";
  EXPECT_EQ(needs(0), 0) << "another server's entry";
}

TEST_F(RsCache, RollbackDropsTheEntriesBuiltInsideIt) {
  for (const char *s : {"A", "B", "C"}) {
    cr_node *n = make_node(s, 10);
    // A and C carry tag 5, B carries 0 and must survive the drop.
    n->trx_tag = s[0] == 'B' ? 0 : 5;
    ASSERT_EQ(zql_add_cr_node(&c_, n), 1);
  }
  cr_node *held = zql_chk_sql_exists(&c_, 0, "U", "S", "C");
  ASSERT_NE(held, nullptr);
  zql_cr_drop_tagged(&c_, 5);
  EXPECT_EQ(g_freed, std::vector<std::string>{"A"}) << "C is still held";
  // C no longer counts as an entry, though its memory lives until the holder releases it.
  EXPECT_EQ(c_.n_nodes, 1u);
  EXPECT_EQ(zql_chk_sql_exists(&c_, 0, "U", "S", "C"), nullptr);
  zql_dec_cr_ref(&c_, held, 0);
  EXPECT_EQ(g_freed, (std::vector<std::string>{"A", "C"}));
  cr_node *b = zql_chk_sql_exists(&c_, 0, "U", "S", "B");
  EXPECT_NE(b, nullptr);
  zql_dec_cr_ref(&c_, b, 0);
}

TEST_F(RsCache, ParameterValueFolds) {
  sdint4 v = 7;
  EXPECT_EQ(zql_get_param_val_fold(RAZA_C_SLONG, nullptr, 4), 0u);
  EXPECT_EQ(zql_get_param_val_fold(RAZA_C_NCHAR, "abc", -1), 0u);
  // The length given for an integer type is ignored: 99 folds like 4 and reads nothing past v.
  EXPECT_EQ(zql_get_param_val_fold(RAZA_C_SLONG, &v, 99),
            zql_get_param_val_fold(RAZA_C_SLONG, &v, 4));
  // Both sides must fold the bytes a, b, c; the d in the second text would show a read beyond the
  // third byte.
  EXPECT_EQ(zql_get_param_val_fold(RAZA_C_NCHAR, "abc", -3),
            zql_get_param_val_fold(RAZA_C_NCHAR, "abcd", 3));
  EXPECT_NE(zql_get_param_val_fold(RAZA_C_NCHAR, "abc", 3),
            zql_get_param_val_fold(RAZA_C_NCHAR, "abd", 3));
}

TEST_F(RsCache, ConcurrentLookupsAndAdds) {
  ASSERT_EQ(zql_add_cr_node(&c_, make_node("HOT", 64)), 1);
  std::atomic<int> hits{0}, started{0};
  auto reader = [&] {
    for (int i = 0; i < 3000; ++i) {
      cr_node *n = zql_chk_sql_exists(&c_, 0, "U", "S", "HOT");
      if (n != nullptr) {
        ++hits;
        EXPECT_EQ(std::string(n->key->sql), "HOT");  // a held entry stays whole
        // Every 97th pass also invalidates HOT, so the other reader may be holding it at that
        // moment and later lookups can miss.
        zql_dec_cr_ref(&c_, n, i % 97 == 0);
      }
      // Counted after the first lookup whether it hit or not, so the writer's wait always ends.
      if (i == 0) ++started;
    }
  };
  auto writer = [&] {
    // The first lookups find the entry; without this a fast writer could
    // evict it before any reader ran.
    while (started.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
      // Each is 86357 bytes, so at most 12 fit in 1 MB and the 300 adds keep evicting. HOT is put
      // back every 50 adds, as eviction or a reader may have removed it.
      zql_add_cr_node(&c_, make_node(("W" + std::to_string(i)).c_str(), kThird / 4));
      if (i % 50 == 0) zql_add_cr_node(&c_, make_node("HOT", 64));
    }
  };
  std::thread r1(reader), r2(reader), w(writer);
  // The joins come before the checks because the fields and the LRU list are read below without
  // the store's mutex.
  r1.join();
  r2.join();
  w.join();
  EXPECT_GT(hits.load(), 0);
  EXPECT_LE(c_.used_bytes, c_.max_bytes);
  // nothing is left held
  for (cr_node *n = c_.lru_head; n != nullptr; n = n->lru_next) EXPECT_EQ(n->ref, 0u);
}

TEST_F(RsCache, FreeingTheCacheFreesWhatNoOneHolds) {
  for (const char *s : {"A", "B"}) ASSERT_EQ(zql_add_cr_node(&c_, make_node(s, 10)), 1);
  zql_free_cached_rs_low(&c_);
  EXPECT_EQ(g_freed.size(), 2u);
  EXPECT_EQ(zql_add_cr_node(&c_, make_node("C", 10)), 0);  // a freed cache takes nothing
  // The refused entry was freed by the add, so the caller has nothing to release.
  EXPECT_EQ(g_freed.size(), 3u);
  ASSERT_EQ(zql_init_rs_cache_info(&c_, 0, 10), 70000);  // a cache of 0 MB keeps nothing
  EXPECT_EQ(zql_add_cr_node(&c_, make_node("D", 1)), 0);
}

}  // namespace
