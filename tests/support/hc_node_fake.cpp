#include "hc_node_fake.h"

#include <gtest/gtest.h>

#include "bdta/bdta3_fill.h"
#include "bop/hc_keys.h"
#include "dta/ntype.h"

namespace testsupport {

HcNodeFake::HcNodeFake(udint2 kind, TestMem::Kind mem_kind) : mem(mem_kind) {
  env.session = host.env();
  env.memobj = mem.get();
  env.batch_rows = 1000;
  node.kind = kind;
  node.env = &env;
  node.desc = &desc;
}

HcNodeFake::~HcNodeFake() = default;  // batches go with the memory object

bdta3 *HcNodeFake::batch(const std::vector<IntRows> &cols) {
  std::vector<udint2> types(cols.size(), NTYPE_INT);
  udint4 rows = cols.empty() ? 0 : (udint4)cols[0].size();
  // Room for at least one row is requested even when the batch is empty; n_rows then says 0.
  bdta3 *b = bdta3_create_with_col_data(host.env(), mem.get(), (udint2)cols.size(), types.data(),
                                        rows ? rows : 1);
  EXPECT_NE(b, nullptr);
  b->n_rows = rows;
  for (size_t c = 0; c < cols.size(); c++) {
    bdta3_col &col = b->cols[c];
    col.all_not_null = 1;
    // The rows 5, null, 7 give states 1, 0, 1, values 5, 0, 7 and all_not_null 0. Each column
    // needs at least as many rows as the first, which sets the count.
    for (udint4 r = 0; r < rows; r++) {
      const auto &v = cols[c][r];
      col.coldata->states[r] = v ? 1 : 0;
      static_cast<sdint4 *>(col.coldata->values)[r] = v ? *v : 0;
      if (!v) col.all_not_null = 0;
    }
  }
  batches_.push_back(b);
  return b;
}

void HcNodeFake::keys(std::vector<hc_key_desc> left, std::vector<hc_key_desc> right) {
  left_ = std::move(left);
  right_ = right.empty() ? left_ : std::move(right);
  types_.assign(left_.size(), NTYPE_INT);
  // Only missing entries are filled in, so folds a test has set beforehand stay.
  if (folds_.size() < left_.size()) folds_.resize(left_.size(), &bfd_ge4);
  sync();
}

// desc holds bare pointers into the vectors, so this must run again after a change to any of them.
// Empty fnv_ and equ_ are passed as null.
void HcNodeFake::sync() {
  desc.n_keys = (udint2)left_.size();
  desc.key_types = types_.data();
  desc.left_keys = left_.data();
  desc.right_keys = right_.data();
  desc.folds = folds_.data();
  desc.fnv1a_folds = fnv_.empty() ? nullptr : fnv_.data();
  desc.null_equ = equ_.empty() ? nullptr : equ_.data();
  desc.n_bf = (sdint4)bfs_.size();
  desc.bfs = bfs_.data();
}

std::vector<const bdta3_col *> &FoldLog::cols() {
  static std::vector<const bdta3_col *> v;
  return v;
}
sdint4 &FoldLog::fail_code() {
  static sdint4 c = 0;
  return c;
}
int &FoldLog::fail_at() {
  static int n = 0;
  return n;
}
sdint4 FoldLog::fold(void *session, const bdta3_col *col, udint4 n, udint4 *out) {
  // The index counts from 0: fail_at() = 2 fails the third call since reset(), and that call is
  // logged too. Later calls succeed again.
  int call = (int)cols().size();
  cols().push_back(col);
  if (fail_code() != 0 && call == fail_at()) return fail_code();
  return bfd_ge4(session, col, n, out);
}
void FoldLog::reset() {
  cols().clear();
  fail_code() = 0;
  fail_at() = 0;
}

FakeBlooms *FakeBlooms::current = nullptr;

// The old hooks are saved before any is replaced, and the destructor restores them.
FakeBlooms::FakeBlooms() : saved(global_hc_bf_hook) {
  current = this;
  global_hc_bf_hook.find = [](hc_node_env *, udint4 id1, udint4 id2) -> hc_bf * {
    for (Filter *f : current->filters)
      if (f->id1 == id1 && f->id2 == id2) return &f->bf;
    return nullptr;
  };
  global_hc_bf_hook.add = [](void *handle, udint4 h) {
    auto *f = static_cast<Filter *>(handle);
    // The guard is held: a try-lock from here must fail.
    if (pthread_mutex_trylock(&f->bf.guard.mutex) == 0) {
      f->guard_held_on_add = false;
      pthread_mutex_unlock(&f->bf.guard.mutex);
    }
    f->hashes.push_back(h);
  };
  global_hc_bf_hook.time = [](hc_bf *bf, sdint8 us) {
    EXPECT_GT(us, 0);
    static_cast<Filter *>(bf->handle)->time_calls++;
  };
  global_hc_bf_hook.done = [](hc_bf *bf, udint8) {
    static_cast<Filter *>(bf->handle)->done_calls++;
  };
}

FakeBlooms::~FakeBlooms() {
  for (Filter *f : filters) {
    os_mutex2_free(&f->bf.guard);
    delete f;
  }
  global_hc_bf_hook = saved;
  current = nullptr;
}

FakeBlooms::Filter &FakeBlooms::add(udint4 id1, udint4 id2, bool active) {
  auto *f = new Filter;
  f->id1 = id1;
  f->id2 = id2;
  // The hooks get back from bf.handle to the Filter. Each Filter is allocated by itself, so this
  // pointer and the returned reference stay valid as filters grows, until the destructor deletes
  // it.
  f->bf.handle = f;
  f->bf.active = active ? 1 : 0;
  os_mutex2_create(&f->bf.guard);
  filters.push_back(f);
  return *f;
}

ColAppend::ColAppend() { hc_seam_set_col_append(&append); }
ColAppend::~ColAppend() { hc_seam_set_col_append(&bdta3_col_append); }
sdint4 ColAppend::append(rt_env *env, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src, udint4 n,
                         udint4 start) {
  // At start 0 the flag is taken from src, whatever dst held; later pieces can only clear it. A
  // piece without nulls followed by one with a null ends at 0.
  dst->all_not_null = start == 0 ? src->all_not_null : (dst->all_not_null && src->all_not_null);
  return dst->coldata->funs->cpy(env, memobj, src, 0, dst, start, nullptr, n);
}

}  // namespace testsupport
