// Row orders, distinct counts and group ends against the vectors of
// tools/pgref/bsort_ref.py (Python's stable sort, checked against
// PostgreSQL 15): exact rows on the stable paths, the key order on the others.
#include <cmath>
#include <cstdlib>

#include "batch_fixture.h"

using namespace bsort;

namespace {

// Runs each reference set through three sorting methods in both directions, then checks its
// distinct count and group ends. A RefSet holds the values as text, a null pointer meaning NULL,
// together with the expected row order each way. Ref::make turns it into a one-column batch; the
// test splits off the NULLs, sorts the rest and compares each position with the expected row.
// Group ends are read last, with the ascending order attached as a row selector.
struct RefSet {
  const char *name;
  udint2 type;
  std::vector<const char *> vals;
  std::vector<udint4> asc, desc;
  udint4 distinct;
  std::vector<udint4> ends;
};
#include "bsort_ref.inc"

// Integers become a 0 that merely marks the cell as not NULL; make overwrites it with the parsed
// number.
Cell cell_of(udint2 type, const char *v) {
  if (!v) return std::monostate{};
  if (type == 2) return std::string(v);
  if (type == 11) return std::strtod(v, nullptr);  // "nan", "inf", "-0.0" as strtod reads them
  return (sdint4)0;                                // set below at full width
}

struct Ref : Sorts {
  std::unique_ptr<Batch> make(const RefSet &s) {
    std::vector<std::vector<Cell>> rows;
    for (auto *v : s.vals) rows.push_back({cell_of(s.type, v)});
    auto b = std::make_unique<Batch>(ctx(), mem, std::vector<udint2>{s.type}, rows);
    for (udint4 r = 0; r < s.vals.size(); r++) {
      // NULL cells, strings and doubles are already complete, so what is left is written into the
      // value array, 8 bytes wide for type 8 and 4 otherwise.
      if (!s.vals[r] || s.type == 2 || s.type == 11) continue;
      void *p = b->b->cols[0].coldata->values;
      if (s.type == 8)
        ((sdint8 *)p)[r] = std::strtoll(s.vals[r], nullptr, 10);
      else
        ((sdint4 *)p)[r] = (sdint4)std::strtol(s.vals[r], nullptr, 10);
    }
    return b;
  }
  sort2_cmp_fun cmp(udint2 t) { return sort2_simple_fun_search_ex(t); }
};

enum Method { kSortCol, kHeap, kBucket };

TEST_F(Ref, OrdersDistinctCountsAndGroups) {
  for (const RefSet &s : kRefSets) {
    auto b = make(s);
    bdta3_col *col = &b->b->cols[0];
    udint4 n = (udint4)s.vals.size();
    sort2_cmp_fun c = cmp(s.type);
    udint2 flags = s.type == 2 ? 0x100 : 0;
    for (Method m : {kSortCol, kHeap, kBucket}) {
      for (bool asc : {true, false}) {
        SCOPED_TRACE(testing::Message() << s.name << " method " << m << (asc ? " asc" : " desc"));
        // kHeap and kSortCol make the same bdta3_sort_col call below; this size setting is the
        // only thing that sends them down different paths.
        host.ini.set(INI_SORT_OPT_SIZE, m == kHeap ? 0 : 16);
        std::vector<udint4> rows(n);
        for (udint4 i = 0; i < n; i++) rows[i] = i;
        std::vector<bdta3_sort_item> it(n);
        udint4 nn = 0, ns = 0;
        if (asc)
          bdta3_split_null(it.data(), col, rows.data(), n, &nn, &ns, 0, 0);
        else
          bdta3_split_null_null_last(it.data(), col, rows.data(), n, &nn, &ns, 0, 0);
        // Ascending puts NULLs in front, descending behind. With 6 rows and 2 NULLs the values are
        // items 2 to 5 ascending and 0 to 3 descending; base further down applies the same shift
        // to the expected rows.
        bdta3_sort_item *vals = asc ? it.data() + nn : it.data();
        udint4 nv = n - nn;
        char dir = asc ? 'A' : 'D';
        bool stable;
        if (m == kBucket) {
          udint2 key = 0;
          bdta3_sort_args a{};
          bdta3_sort_args_init(&a, b->b, &key, nullptr, c, &dir, flags, 1);
          std::vector<udint4> out(nv);
          ASSERT_EQ(bdta3_bucket_sort_col(ctx(), mem, &a, nv, vals, 0, out.data(), 0), 0);
          // The bucket sort delivers row numbers instead of sorted items, so the items are rebuilt
          // from them and the checks below serve all methods.
          for (udint4 i = 0; i < nv; i++)
            vals[i] = {col->coldata->funs->ptr(col, out[i]), out[i], 0};
          stable = s.type != 2;
        } else {
          bdta3_sort_col(ctx(), mem, s.type, nv, vals, col, c, dir, flags);
          // The counting sort takes INTEGER keys of a narrow range.
          stable = m == kSortCol && s.type == 7 && std::string(s.name) == "int32";
        }
        const std::vector<udint4> &want = asc ? s.asc : s.desc;
        udint4 base = asc ? nn : 0;
        for (udint4 i = 0; i < nv; i++) {
          udint4 w = want[base + i];
          // Every method must put an equal value at each position; the exact row is demanded only
          // where ties keep their input order.
          ASSERT_EQ(c(ctx(), vals[i].cell, col->coldata->funs->ptr(col, w), flags), 0) << i;
          if (stable) {
            ASSERT_EQ(vals[i].row, w) << i;
          }
        }
        // The distinct step called next expects the NULL rows in front, which holds for the
        // ascending split alone.
        if (!asc) continue;
        // Distinct count: duplicates of the values dropped, NULL rows kept.
        for (udint4 i = 0; i < n; i++) rows[i] = it[i].row;
        udint4 count = n;
        ASSERT_EQ(bdta3_last_col_distinct_process(ctx(), mem, rows.data(), nullptr, n, nn, nullptr,
                                                  it.data(), nullptr, c, 2, &count, 0, flags),
                  0);
        // NULL rows all stay in the count, so they are subtracted before comparing with the number
        // of different values.
        EXPECT_EQ(count - nn, s.distinct);
      }
    }
    // Group ends over the ascending order, read through a row selector.
    std::vector<udint2> sel(s.asc.begin(), s.asc.end());
    col->row_sel = sel.data();
    udint2 key = 0;
    sort2_equ_fun e[1] = {sort2_equ_fun_search_ex(s.type)};
    std::vector<udint4> ends(n);
    udint4 ne = 0;
    ASSERT_EQ(bdta3_gen_group_fast(ctx(), b->b, e, &key, 1, ends.data(), &ne), 0);
    std::vector<udint4> want = s.ends;
    // The grouping call marks the end of the last group with a constant instead of its row number.
    want.back() = BDTA3_GROUP_END;
    EXPECT_EQ(std::vector<udint4>(ends.begin(), ends.begin() + ne), want) << s.name;
    // sel ends with this iteration, so the column must not keep pointing at it.
    col->row_sel = nullptr;
  }
}

}  // namespace
