// A host's hash operator node for the key-hashing and key-batch tests: the
// records of bop/hc_node.h filled from vectors the fake owns, batches of
// INTEGER columns built from value lists (nullopt: null), bloom filters that
// record what they get, and folds that record which column they were given.
#pragma once

#include <optional>
#include <vector>

#include "bop/hc_node.h"
#include "test_host.h"

namespace testsupport {

// An INTEGER column's rows; nullopt is null.
using IntRows = std::vector<std::optional<sdint4>>;

class HcNodeFake {
 public:
  explicit HcNodeFake(udint2 kind, TestMem::Kind mem = TestMem::kPool);
  ~HcNodeFake();
  HcNodeFake(const HcNodeFake &) = delete;
  HcNodeFake &operator=(const HcNodeFake &) = delete;

  // A batch of INTEGER columns, owned by the fake; all_not_null is set on
  // the columns without a null.
  bdta3 *batch(const std::vector<IntRows> &cols);
  // Key lists (both the same length); the folds default to bfd_ge4.
  void keys(std::vector<hc_key_desc> left, std::vector<hc_key_desc> right = {});
  void folds(std::vector<bfd_fold_fun> f) { folds_ = std::move(f), sync(); }
  void fnv1a_folds(std::vector<bfd_fold_fun> f) { fnv_ = std::move(f), sync(); }
  void null_equ(std::vector<udint2> f) { equ_ = std::move(f), sync(); }
  void bloom(std::vector<hc_bf_desc> b) { bfs_ = std::move(b), sync(); }

  hc_node node{};
  hc_node_env env{};
  hc_hash_desc desc{};
  TestHost host;
  TestMem mem;

 private:
  void sync();
  std::vector<bdta3 *> batches_;
  std::vector<hc_key_desc> left_, right_;
  std::vector<udint2> types_, equ_;
  std::vector<bfd_fold_fun> folds_, fnv_;
  std::vector<hc_bf_desc> bfs_;
};

// Folds that record the column slot of every call (and then fold as
// bfd_ge4 or fail with the code set).
struct FoldLog {
  static std::vector<const bdta3_col *> &cols();
  static sdint4 &fail_code();  // 0: none
  static int &fail_at();       // the call number (0-based) that fails
  static sdint4 fold(void *session, const bdta3_col *col, udint4 n, udint4 *out);
  static void reset();
};

// Bloom filters the host finds by (id1, id2): each records its hashes and
// the timing calls; installed in global_hc_bf_hook while it lives.
struct FakeBlooms {
  struct Filter {
    hc_bf bf{};
    udint4 id1 = 0, id2 = 0;
    std::vector<udint4> hashes;
    int time_calls = 0, done_calls = 0;
    bool guard_held_on_add = true;
  };
  FakeBlooms();
  ~FakeBlooms();
  Filter &add(udint4 id1, udint4 id2, bool active);
  std::vector<Filter *> filters;
  static FakeBlooms *current;
  hc_bf_hooks saved;
};

// The column append of the batch module, from the destination family's copy
// (rows 0 .. n - 1 of src to dst rows from start), installed in the seam of
// bop/hc_keys.h while it lives; the library's append comes back after.
struct ColAppend {
  ColAppend();
  ~ColAppend();
  static sdint4 append(rt_env *env, rt_memobj *memobj, bdta3_col *dst, bdta3_col *src, udint4 n,
                       udint4 start);
};

}  // namespace testsupport
