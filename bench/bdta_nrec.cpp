// Batch rows as record images: bdta3_convert_to_nrec per row, plain and
// with every column compressed, against building a tuple of the same row
// from the batch and writing it with tuple4_convert_to_nrec (the tuple
// building counted); and bdta3_calc_rec_len_arr over 10,000 rows against
// writing them. Counters: ours_ns, ref_ns and ratio (reference / ours).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bdta/bdta3.h"
#include "bdta/bdta3_nrec.h"
#include "bench/time_paired.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "knl/rt_memobj.h"
#include "op/nstr.h"
#include "rec/nrec_write.h"
#include "rec/tuple4.h"

namespace {

// INTEGER, BIGINT, DATE, DOUBLE, VARCHAR 20, 60 and 8, DEC(10,2), and a
// VARCHAR 30 and an INTEGER that are NULL in every other row.
const udint2 kCodes[10] = {7, 8, 14, 11, 2, 2, 2, 9, 2, 7};
// For the strings this is the longest length in bytes, for the DEC its precision of 10. The 0
// entries belong to types that need no length.
const udint2 kLens[10] = {0, 0, 0, 0, 20, 60, 8, 10, 30, 0};
constexpr udint4 kRows = 10000;

// Owns one batch of kRows rows, the record description and a tuple for the reference writer. Both
// writers put their record at the start of the same buf, so a returned pointer is good only until
// the next write. The description points into flds and pos of this object, and the destructor
// destroys mo, so a Mixed must not be copied.
struct Mixed {
  explicit Mixed(bool cpr) {
    mo = rt_memobj_heap_create_fast_ex(nullptr, nullptr, 1 << 20, nullptr, 0, "bench", 1);
    for (int i = 0; i < 10; i++) {
      flds[i].type.type = kCodes[i];
      flds[i].type.len = kLens[i];
      // The DEC's scale goes into prec, its precision into len: DEC(10,2) is len 10, prec 2.
      flds[i].type.prec = kCodes[i] == 9 ? 2 : 0;
      flds[i].dflt_len = NREC_NO_DEFAULT;
      flds[i].rec_pos = static_cast<udint2>(i);
      flds[i].cpr = cpr ? 1 : 0;
      flds[i].fixed_off = NREC_NO_FIXED_OFF;
      pos[i] = static_cast<udint2>(i);
      // 1 for a column whose type has a fixed width, 0 where nrec_fixed_width returns a negative
      // number; write hands this array to the record writer.
      fixed[i] = nrec_fixed_width(&flds[i].type) >= 0 ? 1 : 0;
    }
    d.n_flds = d.n_main_flds = 10;
    // Without compression the first four columns (INTEGER, BIGINT, DATE, DOUBLE) form the fixed
    // part and the variable ones start at position 4. With every column compressed there is no
    // fixed part.
    d.first_var_pos = cpr ? 0 : 4;
    d.flds = flds;
    d.pos_to_fld = pos;
    std::vector<udint2> types(kCodes, kCodes + 10);
    // The two added types make batch columns 10 and 11, filled below with a bdta3_mvcc record and
    // the rowid. They are not in the record description, which counts 10 fields.
    types.push_back(53);
    types.push_back(28);
    batch = bdta3_create_with_col_data(nullptr, mo, 12, types.data(), kRows);
    // A constant seed gives the plain and the compressed runs the same rows.
    std::mt19937 rng(116);
    const char *words[] = {"ALMOND ", "supplier ", "blue ", "#0001 ", "12.50 ", "Pt "};
    for (udint4 r = 0; r < kRows; r++) {
      for (udint2 c = 0; c < 10; c++) {
        dop_data v{};
        v.state = DOP_STATE_VALUE;
        switch (kCodes[c]) {
          case 7:
            v.i.v = static_cast<sdint4>(rng() % 100000);
            break;
          case 8:
            v.i8.v = static_cast<sdint8>(rng() % 10000000);
            break;
          case 14:
            v.dt.v.year = static_cast<sdint2>(1990 + rng() % 40);
            v.dt.v.month = static_cast<udbyte>(1 + rng() % 12);
            // Days stop at 28, so that every month drawn makes a valid date.
            v.dt.v.day = static_cast<udbyte>(1 + rng() % 28);
            break;
          case 11:
            v.d.v = static_cast<double>(rng() % 100000) / 100;
            break;
          case 9: {
            const std::string t = std::to_string(rng() % 1000000) + ".25";
            xdec_from_char(&v.dec.v, t.data(), static_cast<sdint4>(t.size()));
            break;
          }
          default: {
            std::string s;
            while (s.size() < kLens[c]) s += words[rng() % 6];
            // The loop above made s at least as long as the column, so this only cuts. It drops 0
            // to 3 bytes: a VARCHAR 20 gets 17 to 20.
            s.resize(kLens[c] - rng() % 4);
            nstr_assign_const_ex(nullptr, mo, &v.s, static_cast<udint4>(s.size()), s.data());
          }
        }
        // Columns 8 and 9 are NULL in odd rows. The value is drawn first all the same; only the
        // state changes.
        if (c >= 8 && r % 2) v.state = DOP_STATE_NULL;
        bdta3_col_put_fld_data(nullptr, &batch->cols[c], &v, mo, r);
      }
      bdta3_mvcc mv{};
      // The row number fills the first four bytes, which makes each row's record different; the
      // rest stay zero.
      std::memcpy(mv.b, &r, sizeof r);
      bdta3_col_put_fld_data(nullptr, &batch->cols[10], reinterpret_cast<const dop_data *>(&mv), mo,
                             r);
      dop_data rd{};
      rd.rd.state = DOP_STATE_VALUE;
      rd.rd.v = kxrd{1, 2, static_cast<sdint8>(r)};
      bdta3_col_put_fld_data(nullptr, &batch->cols[11], &rd, mo, r);
    }
    batch->n_rows = kRows;
    tp = tuple4_space_create_org(nullptr, mo, &d);
    buf.resize(NREC_MAX_LEN + BDTA3_NREC_BUF_EXTRA);
    // Tries both writers on row 0 before anything is timed. Each returns null on failure, which is
    // reported on stderr.
    if (!write(0) || !tuple_write(0)) std::fprintf(stderr, "the row is not written\n");
  }
  ~Mixed() { rt_memobj_destroy(nullptr, mo); }
  udbyte *write(udint4 r) {
    sdint4 code = 0;
    return bdta3_convert_to_nrec(nullptr, mo, batch, r, 0, &d, buf.data(), fixed, r, &code, 5, 0, 1,
                                 0, nullptr);
  }
  // A tuple of the row from the batch (string values keep their cells'
  // bytes), then the tuple writer.
  udbyte *tuple_write(udint4 r) {
    for (udint2 c = 0; c < 10; c++) bdta3_get_fld_data2(nullptr, batch, mo, tp->flds[c], r, c);
    // The rowid's slot comes after the ten columns, so the loop above does not reach it; only its
    // row part is set here.
    tp->flds[tp->n_slots - 1]->rd.v.row = r;
    sdint4 code = 0;
    return tuple4_convert_to_nrec(nullptr, mo, tp, &d, buf.data(), &code);
  }
  rt_memobj *mo;
  rec_fld_desc flds[10]{};
  udint2 pos[10];
  udint4 fixed[10];
  rec_desc d{};
  bdta3 *batch;
  tuple4 *tp;
  std::vector<udbyte> buf;
};

void BM_convert_to_nrec(benchmark::State &st) {
  Mixed m(st.range(0) != 0);
  timebench::run_paired(
      st, [&](size_t k) { benchmark::DoNotOptimize(m.write(static_cast<udint4>(k % kRows))); },
      [&](size_t k) { benchmark::DoNotOptimize(m.tuple_write(static_cast<udint4>(k % kRows))); });
}
BENCHMARK(BM_convert_to_nrec)->Arg(0)->Arg(1)->ArgName("cpr");

// Chunks of 1,000 rows: the measure of a chunk against writing its rows.
void BM_calc_rec_len_arr(benchmark::State &st) {
  Mixed m(st.range(0) != 0);
  constexpr udint4 kChunk = 1000;
  // Columns that need a length and an offset array: 10 - 4 = 6 plain, 10 - 0 = 10 compressed.
  const udint4 nv = m.d.n_flds - m.d.first_var_pos;
  std::vector<std::vector<udint4>> lens(nv, std::vector<udint4>(kChunk)), offs = lens;
  std::vector<udint4 *> lp, op;
  for (udint4 k = 0; k < nv; k++) {
    // The inner vectors are not resized after this, so the pointers stay good for the whole run.
    lp.push_back(lens[k].data());
    op.push_back(offs[k].data());
  }
  std::vector<udint4> row_lens(kChunk);
  const bdta3_rec_holder holder{&m.d};
  // Widths of the four fixed columns: INTEGER 4, BIGINT 8, DATE 3, DOUBLE 8, 23 bytes in all.
  // Compressed, nothing is fixed and the part is 0.
  const udint4 fixed_part = m.d.first_var_pos ? 4 + 8 + 3 + 8 : 0;
  const udint4 start = tuple4_get_header_size_for_nrec(10) + fixed_part;
  timebench::run_paired(
      st,
      [&](size_t k) {
        // Walks the ten chunks in turn: k = 13 gives chunk 3, rows 3000 to 3999. The reference
        // uses the same formula, so both sides work on the same rows.
        const udint4 first = static_cast<udint4>(k % (kRows / kChunk)) * kChunk;
        // Set again before every call, so that no call starts from what the last one left. The
        // fill is timed along with the measure.
        std::fill(row_lens.begin(), row_lens.end(), start + 12);
        benchmark::DoNotOptimize(bdta3_calc_rec_len_arr(nullptr, m.batch, first, first + kChunk,
                                                        &holder, row_lens.data(), nullptr, nullptr,
                                                        lp.data(), op.data(), start, 0));
      },
      [&](size_t k) {
        const udint4 first = static_cast<udint4>(k % (kRows / kChunk)) * kChunk;
        for (udint4 r = first; r < first + kChunk; r++) benchmark::DoNotOptimize(m.write(r));
      });
}
BENCHMARK(BM_calc_rec_len_arr)->Arg(0)->Arg(1)->ArgName("cpr");

}  // namespace
