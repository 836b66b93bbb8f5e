// Tenant parameter copies: the registry, the nodes, the binding and the
// getters that read a bound tenant's copy.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ini_fixture.h"
#include "knl/rt_env.h"

namespace {

// The tests bind environments to tenant ids, change the tenant's own parameter copies and check
// which value the getters return. The registry must be initialised before a binding can succeed,
// and the fixture also switches on DPC_TENANCY and the hook that lets ini_get_value2 look at a
// tenant. Changing or clearing a copy hands a node back to the caller, who frees it. An
// environment that is unbound, or whose tenant has no node for a parameter, reads the global
// value. The registry is global, and the last test uses it from several threads at once.
sdint4 reads_tenant(void *) { return 1; }

class IniTenants : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    ASSERT_EQ(ini_tenant_sys_init(nullptr), 0);
    ini_set_value(INI_DPC_TENANCY, 1);
    global_cfg_hook.env_reads_tenant = reads_tenant;
    rt_env_init(&a_);
    rt_env_init(&b_);
  }
  // Sets an in-force integer for the tenant bound to env.
  static void set_int(rt_env *env, sdint4 para, udint8 v, udint4 selector = INI_TENANT_IN_FORCE) {
    ini_tenant *t = ini_kxenv_attr_get_tenant_ini(env);
    ASSERT_NE(t, nullptr);
    ini_tenant_node *copy = ini_tenant_mod_ini_mem(env, para, INI_TENANT_INT, selector, &v, t);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ival, v);
    // The returned node is the caller's to free. The getters still find the value afterwards, so
    // it is separate from the one the tenant keeps.
    ini_tenant_ini_node_free_low(env, copy);
  }
  rt_env a_, b_;
};

TEST_F(IniTenants, BindingTwiceMakesOneRecordAndIdZeroUnbinds) {
  ini_kxenv_attr_set_tenant_ini(&a_, 7);
  ini_tenant *t = ini_kxenv_attr_get_tenant_ini(&a_);
  ASSERT_NE(t, nullptr);
  ini_kxenv_attr_set_tenant_ini(&a_, 7);
  // 7 + 0x10000 is 65543, whose low 16 bits are 7, so b_ joins the tenant that a_ already has.
  ini_kxenv_attr_set_tenant_ini(&b_, 7 + 0x10000);  // the id is 16 bits
  EXPECT_EQ(ini_kxenv_attr_get_tenant_ini(&a_), t);
  EXPECT_EQ(ini_kxenv_attr_get_tenant_ini(&b_), t);
  EXPECT_EQ(tenant_ini_info.count, 1u);
  EXPECT_EQ(ini_find_tenant_ini(7), t);
  // The low 16 bits of 0x10000 are 0, so this counts as id 0 and unbinds.
  ini_kxenv_attr_set_tenant_ini(&a_, 0x10000);
  EXPECT_EQ(ini_kxenv_attr_get_tenant_ini(&a_), nullptr);
  EXPECT_EQ(ini_find_tenant_ini(7), t);  // unbinding keeps the record
}

TEST_F(IniTenants, ABoundTenantsCopyAnswersOnlyForItsEnvironments) {
  // The global value 0 differs from the tenant's 4 and 2, so each result shows which of the three
  // was read.
  ini_set_value(INI_COMPATIBLE_MODE, 0);
  ini_kxenv_attr_set_tenant_ini(&a_, 7);
  set_int(&a_, INI_COMPATIBLE_MODE, 4);
  EXPECT_EQ(ini_get_value2(&a_, INI_COMPATIBLE_MODE), 4);
  EXPECT_EQ(ini_get_value2(&b_, INI_COMPATIBLE_MODE), 0);  // not bound
  EXPECT_EQ(ini_get_value2(nullptr, INI_COMPATIBLE_MODE), 0);
  ini_kxenv_attr_set_tenant_ini(&b_, 8);
  EXPECT_EQ(ini_get_value2(&b_, INI_COMPATIBLE_MODE), 0);  // tenant 8 has no node
  // The file copy is apart from the copy in force.
  set_int(&a_, INI_COMPATIBLE_MODE, 2, INI_TENANT_FILE);
  EXPECT_EQ(ini_get_value2(&a_, INI_COMPATIBLE_MODE), 4);
  // ini_get_value2 asks hook slot 33 and DPC_TENANCY; without either it
  // reads the value in force.
  global_cfg_hook.env_reads_tenant = nullptr;
  EXPECT_EQ(ini_get_value2(&a_, INI_COMPATIBLE_MODE), 0);
  global_cfg_hook.env_reads_tenant = reads_tenant;
  ini_set_value(INI_DPC_TENANCY, 0);
  EXPECT_EQ(ini_get_value2(&a_, INI_COMPATIBLE_MODE), 0);
  // ini_get_value and the file getters test an MP node with DPC_TENANCY.
  ini_set_value(INI_DPC_TENANCY, 1);
  // The tenant has its copy, but the node is not yet in MP mode, so the global 0 comes back. The
  // same call gives 4 once the mode is set.
  EXPECT_EQ(ini_get_value(&a_, nullptr, INI_COMPATIBLE_MODE), 0u);
  ini_set_value(INI_DPC_MODE, INI_DPC_MODE_MP);
  EXPECT_EQ(ini_get_value(&a_, nullptr, INI_COMPATIBLE_MODE), 4u);
  EXPECT_EQ(ini_get_value_ex(&a_, INI_COMPATIBLE_MODE, 0), 4u);
  // This getter reads the file copy, hence 2 and not the 4 in force. b_ is bound to tenant 8,
  // which has no node, and gets the global 0.
  EXPECT_EQ(ini_get_tmp_ini_value(&a_, INI_COMPATIBLE_MODE), 2u);
  EXPECT_EQ(ini_get_tmp_ini_value(&b_, INI_COMPATIBLE_MODE), 0u);
}

TEST_F(IniTenants, TextsAndDoublesOfATenant) {
  ini_set_value(INI_DPC_MODE, INI_DPC_MODE_MP);
  ini_kxenv_attr_set_tenant_ini(&a_, 3);
  ini_tenant *t = ini_kxenv_attr_get_tenant_ini(&a_);
  // The two strings sit on either side of the limit: 257 bytes is the longest text accepted.
  const std::string fits(257, 'k'), over(258, 'k');
  ini_tenant_node *c = ini_tenant_mod_ini_mem(&a_, INI_TRACE_PATH, INI_TENANT_TEXT,
                                              INI_TENANT_IN_FORCE, fits.c_str(), t);
  ASSERT_NE(c, nullptr);
  ini_tenant_ini_node_free_low(&a_, c);
  EXPECT_EQ(ini_get_str_value(&a_, INI_TRACE_PATH), fits);
  // A text over 257 bytes is refused and the stored one stays.
  EXPECT_EQ(ini_tenant_mod_ini_mem(&a_, INI_TRACE_PATH, INI_TENANT_TEXT, INI_TENANT_IN_FORCE,
                                   over.c_str(), t),
            nullptr);
  // Allocating a node directly applies the same limit as changing a tenant's copy.
  EXPECT_EQ(ini_tenant_ini_node_allc(&a_, INI_TRACE_PATH, INI_TENANT_TEXT, INI_TENANT_IN_FORCE,
                                     over.c_str(), 3),
            nullptr);
  EXPECT_EQ(ini_get_str_value(&a_, INI_TRACE_PATH), fits);
  EXPECT_STREQ(ini_get_str_value(&b_, INI_TRACE_PATH), "");
  // 0.25 has an exact binary form, so it can be compared with plain equality.
  double d = 0.25;
  c = ini_tenant_mod_ini_mem(&a_, INI_CKPT_FLUSH_RATE, INI_TENANT_DOUBLE, INI_TENANT_IN_FORCE, &d,
                             t);
  ini_tenant_ini_node_free_low(&a_, c);
  EXPECT_EQ(ini_get_double_value(&a_, INI_CKPT_FLUSH_RATE), 0.25);
  EXPECT_EQ(ini_get_double_value(&b_, INI_CKPT_FLUSH_RATE), 0.0);
}

TEST_F(IniTenants, ClearingAValueTheTenantLacksChangesNothing) {
  ini_kxenv_attr_set_tenant_ini(&a_, 7);
  ini_tenant *t = ini_kxenv_attr_get_tenant_ini(&a_);
  set_int(&a_, INI_COMPATIBLE_MODE, 4);
  // The first call names a parameter with no node at all, the second one that has a node in force
  // but none for the file. Both return null and leave the count at 1.
  EXPECT_EQ(ini_tenant_clear_ini_mem(&a_, INI_SORT_FLAG, INI_TENANT_IN_FORCE, t), nullptr);
  EXPECT_EQ(ini_tenant_clear_ini_mem(&a_, INI_COMPATIBLE_MODE, INI_TENANT_FILE, t), nullptr);
  EXPECT_EQ(t->force_count, 1u);
  EXPECT_EQ(ini_get_value2(&a_, INI_COMPATIBLE_MODE), 4);
  // Clearing takes the node out of the tenant and passes it to the caller with its value, and the
  // getter then falls back to the global value.
  ini_tenant_node *c = ini_tenant_clear_ini_mem(&a_, INI_COMPATIBLE_MODE, INI_TENANT_IN_FORCE, t);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ival, 4u);
  ini_tenant_ini_node_free_low(&a_, c);
  EXPECT_EQ(t->force_count, 0u);
  EXPECT_EQ(ini_get_value2(&a_, INI_COMPATIBLE_MODE), 0);
}

TEST_F(IniTenants, TwoIdsInOneCellAreBothFound) {
  const udint4 cells = tenant_ini_info.hash->n_cells;
  const udint4 id1 = 5;
  // Searches upwards for the next id that falls into the same cell as 5, so both records have to
  // share it.
  udint4 id2 = id1 + 1;
  while (INI_TENANT_CELL(id2, cells) != INI_TENANT_CELL(id1, cells)) id2++;
  // An id above 16 bits would be cut on binding and name another tenant.
  ASSERT_LT(id2, 0x10000u);
  ini_kxenv_attr_set_tenant_ini(&a_, id1);
  ini_kxenv_attr_set_tenant_ini(&b_, id2);
  ini_tenant *t1 = ini_find_tenant_ini(id1), *t2 = ini_find_tenant_ini(id2);
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(t1->id, id1);
  EXPECT_EQ(t2->id, id2);
  // Nodes of two numbers in one cell of a tenant's table likewise.
  const udint4 ncells = t1->force_hash->n_cells;
  // Parameter numbers are hashed with the same macro, so p2 is the first number after 0 that
  // shares its cell.
  udint4 p2 = 1;
  while (INI_TENANT_CELL(p2, ncells) != INI_TENANT_CELL(0, ncells)) p2++;
  for (udint4 row : {0u, p2}) {
    // The value depends on the row, 11 for row 0 and 11 + p2 for the other, so a lookup that stops
    // at the wrong node shows up.
    udint8 v = 11 + row;
    ini_tenant_ini_node_free_low(
        &a_, ini_tenant_mod_ini_mem(&a_, row, INI_TENANT_INT, INI_TENANT_IN_FORCE, &v, t1));
  }
  for (udint4 row : {0u, p2}) {
    ini_tenant_node *n = ini_find_tenant_ini_node(&a_, row, INI_TENANT_IN_FORCE, t1);
    ASSERT_NE(n, nullptr) << row;
    EXPECT_EQ(n->ival, 11u + row);
  }
  EXPECT_EQ(ini_get_value2(&a_, 0), 11);
  // Removing the first leaves the second found.
  ini_tenant_ini_remove(t1);
  // Removal only unlinks the record. t1 stays allocated, which is why it can be added again below.
  EXPECT_EQ(ini_find_tenant_ini(id1), nullptr);
  EXPECT_EQ(ini_find_tenant_ini(id2), t2);
  ini_tenant_ini_add(t1);
  EXPECT_EQ(ini_find_tenant_ini(id1), t1);
}

TEST_F(IniTenants, ACopyIsUnregisteredWithEveryNode) {
  ini_kxenv_attr_set_tenant_ini(&a_, 9);
  ini_tenant *t = ini_kxenv_attr_get_tenant_ini(&a_);
  set_int(&a_, INI_COMPATIBLE_MODE, 4);
  set_int(&a_, INI_SORT_FLAG, 1, INI_TENANT_FILE);
  ini_tenant *c = ini_tenant_ini_cpy(&a_, t);
  ASSERT_NE(c, nullptr);
  // The copy has the same id and its own counts, but the registry still answers with the original.
  EXPECT_EQ(c->id, 9);
  EXPECT_EQ(c->force_count, 1u);
  EXPECT_EQ(c->file_count, 1u);
  EXPECT_NE(ini_find_tenant_ini_node(&a_, INI_SORT_FLAG, INI_TENANT_FILE, c), nullptr);
  EXPECT_EQ(ini_find_tenant_ini(9), t);
  ini_tenant_ini_free(&a_, c, 1);
  // The copy was never registered, so freeing it must leave the count at 1.
  EXPECT_EQ(tenant_ini_info.count, 1u);
}

TEST_F(IniTenants, TearDownFreesEveryTenantWithItsNodes) {
  for (udint4 id = 1; id <= 20; id++) {
    // The environment lives for one pass only, while the tenant bound through it stays in the
    // registry, so the count reaches 20.
    rt_env e;
    rt_env_init(&e);
    ini_kxenv_attr_set_tenant_ini(&e, id);
    set_int(&e, INI_COMPATIBLE_MODE, id);
  }
  EXPECT_EQ(tenant_ini_info.count, 20u);
  ini_tenant_sys_deinit(nullptr);
  EXPECT_EQ(tenant_ini_info.inited, 0u);
  EXPECT_EQ(ini_find_tenant_ini(3), nullptr);
  ini_kxenv_attr_set_tenant_ini(&a_, 3);
  EXPECT_EQ(ini_kxenv_attr_get_tenant_ini(&a_), nullptr);  // binding fails: unbound
  // The registry can be set up again after a teardown, and a second call on a live registry also
  // reports success.
  EXPECT_EQ(ini_tenant_sys_init(nullptr), 0);
  EXPECT_EQ(ini_tenant_sys_init(nullptr), 0);  // once
}

// Eight threads bind tenants, change their copies and unbind, while readers
// bound to other tenants (or to none) see only their own values. Threads that
// bind one new id at once end with one record.
TEST_F(IniTenants, ConcurrentBindChangeAndRead) {
  // The value ranges do not overlap: 100 is global, 200 to 203 come from writers and 10 to 13 from
  // readers, so a wrong value counts as bad.
  ini_set_value(INI_COMPATIBLE_MODE, 100);
  constexpr int k_writers = 4, k_readers = 4, k_rounds = 400;
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < k_writers; w++) {
    // w is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, w] {
      rt_env e;
      rt_env_init(&e);
      for (int i = 0; i < k_rounds; i++) {
        const udint4 id = 1000 + (udint4)(i % 8);  // shared by the writers
        ini_kxenv_attr_set_tenant_ini(&e, id);
        ini_tenant *t = ini_kxenv_attr_get_tenant_ini(&e);
        if (t == nullptr) {
          bad++;
          continue;
        }
        udint8 v = 200 + w;
        ini_tenant_node *c = ini_tenant_mod_ini_mem(&e, INI_COMPATIBLE_MODE, INI_TENANT_INT,
                                                    INI_TENANT_IN_FORCE, &v, t);
        ini_tenant_ini_node_free_low(&e, c);
        // A writer's value, or the global one when another writer sharing
        // the tenant has just cleared it.
        sdint4 got = ini_get_value2(&e, INI_COMPATIBLE_MODE);
        if (got != 100 && (got < 200 || got >= 200 + k_writers)) bad++;
        if (i % 3 == 0) {
          // Another writer may have cleared the same tenant first, in which case the clear returns
          // null and the free call receives it.
          ini_tenant_ini_node_free_low(
              &e, ini_tenant_clear_ini_mem(&e, INI_COMPATIBLE_MODE, INI_TENANT_IN_FORCE, t));
        }
        ini_kxenv_attr_set_tenant_ini(&e, 0);
        // Once unbound, the environment must read 100 whatever other writers do to the tenant.
        if (ini_get_value2(&e, INI_COMPATIBLE_MODE) != 100) bad++;
      }
    });
  }
  for (int r = 0; r < k_readers; r++) {
    threads.emplace_back([&, r] {
      rt_env e;
      rt_env_init(&e);
      const udint4 own = 1 + (udint4)r;  // a tenant no writer touches
      ini_kxenv_attr_set_tenant_ini(&e, own);
      udint8 v = 10 + r;
      ini_tenant_ini_node_free_low(
          &e, ini_tenant_mod_ini_mem(&e, INI_COMPATIBLE_MODE, INI_TENANT_INT, INI_TENANT_IN_FORCE,
                                     &v, ini_kxenv_attr_get_tenant_ini(&e)));
      rt_env none;
      rt_env_init(&none);
      while (!stop.load()) {
        if (ini_get_value2(&e, INI_COMPATIBLE_MODE) != 10 + r) bad++;
        if (ini_get_value2(&none, INI_COMPATIBLE_MODE) != 100) bad++;
        // Another writer's tenant, read through the registry.
        ini_tenant *t = ini_find_tenant_ini(1000 + (udint4)r);
        if (t != nullptr && t->id != 1000 + r) bad++;
      }
    });
  }
  // Writers are joined before stop is set, so the readers keep checking for as long as anything
  // changes.
  for (int w = 0; w < k_writers; w++) threads[w].join();
  stop = true;
  for (size_t i = k_writers; i < threads.size(); i++) threads[i].join();
  EXPECT_EQ(bad.load(), 0);
  // Eight shared ids and four reader tenants make 12. A second record for an id bound by two
  // threads at once would raise the count.
  EXPECT_EQ(tenant_ini_info.count, 8u + k_readers);
  for (udint4 id = 1000; id < 1008; id++) EXPECT_NE(ini_find_tenant_ini(id), nullptr);
}

}  // namespace
