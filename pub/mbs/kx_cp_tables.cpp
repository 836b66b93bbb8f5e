// Expands the generated code-page blob into the sorted pair tables and their
// direct indexes, once per code page, on first use.
#include "pub/mbs/kx_cp_tables.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

extern const unsigned char mbs_cp_blob[];
extern const size_t mbs_cp_blob_len;

namespace mbs {

namespace {

// Owns the storage behind one published cp_set. The pointers in pub lead into these vectors, so a
// set must not be copied or have its vectors resized once build has filled pub.
struct built_set {
  cp_set pub;
  std::vector<kx_map_pair> lu, ul, lu16, u16l;
  std::vector<udint4> lu1, lu2, ubmp, gb4;
  std::vector<udint2> lu2c, ubmp2;
};

// Code point of a packed UTF-8 value of one to three bytes, 0 for any other.
udint4 bmp_of_packed(udint4 v) {
  // Packed values hold the UTF-8 bytes with the first one highest: 0xC3A9 gives 3 * 64 + 0x29 =
  // 0xE9.
  udint4 cp = v > 0xFFFF ? ((v >> 16) & 0x0F) << 12 | ((v >> 8) & 0x3F) << 6 | (v & 0x3F)
              : v > 0xFF ? ((v >> 8) & 0x1F) << 6 | (v & 0x3F)
                         : v;
  // Packing the result again exposes malformed and overlong input: 0xC181 decodes to 0x41, which
  // packs to 0x41 and not to 0xC181, so the answer is 0.
  return v <= 0xFFFFFF && utf8_pack(cp) == v ? cp : 0;
}

// The 16-bit two-byte table of GBK or GB18030 from lu2; empty when some
// entry has no code point of two or three UTF-8 bytes (the block path
// writes no other).
std::vector<udint2> build_lu2c(const std::vector<udint4> &lu2) {
  std::vector<udint2> c(0x10000, 0);
  for (udint4 lead = 0x81; lead <= 0xFE; ++lead)
    for (udint4 trail = 0; trail <= 0xFF; ++trail) {
      udint4 v = lu2[((lead << 8) | trail) - 0x8000];
      // Codes without a mapping get the filler 0xFF1F, so a 0 from bmp_of_packed can only mean an
      // entry that does not fit, which the next test turns into an empty table.
      udint4 cp = v ? bmp_of_packed(v) : 0xFF1F;
      if (cp < 0x80) return {};
      // The index is the two bytes as a little-endian load sees them, less the lead's top bit: 81
      // 40 goes to 0x4001.
      c[(trail << 8) | (lead & 0x7F)] = udint2(cp);
    }
  return c;
}

struct reader {
  const unsigned char *p;
  const unsigned char *end;
  // Reads seven bits per byte, lowest group first, while the top bit is set: AC 02 gives 0x2C + 2
  // * 128 = 300. The end of the blob also stops it.
  udint8 var() {
    udint8 v = 0;
    int shift = 0;
    while (p < end) {
      unsigned char b = *p++;
      v |= udint8(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
      shift += 7;
    }
    return v;
  }
  // Undoes zigzag coding, in which 0, 1, 2, 3 stand for 0, -1, 1, -2.
  sdint8 zig() {
    udint8 v = var();
    return (v & 1) ? -sdint8(v >> 1) - 1 : sdint8(v >> 1);
  }
};

struct run_pair {
  udint4 a, b;
};

// Expands runs in which both codes rise by one per step. Starts are stored relative to the last
// pair of the previous run: after (10,20) with length 3, which ends at (12,22), steps of 2 and -5
// start the next run at (14,17). The first code only moves forward, so the pairs come out sorted
// by it.
void read_runs(reader &r, std::vector<run_pair> &out) {
  udint8 nruns = r.var();
  sdint8 pa = 0, pb = 0;
  for (udint8 k = 0; k < nruns; ++k) {
    sdint8 a = pa + sdint8(r.var());
    sdint8 b = pb + r.zig();
    udint8 n = r.var();
    for (udint8 i = 0; i < n; ++i) out.push_back({udint4(a + i), udint4(b + i)});
    pa = a + sdint8(n) - 1;
    pb = b + sdint8(n) - 1;
  }
}

bool has_u16(sdint4 id) {
  return id == PG_GBK || id == PG_ISO_8859_9 || id == PG_EUC_KR || id == PG_GB18030;
}

// Locates the record of one id in the blob and builds its tables.
built_set *build(sdint4 id) {
  reader r{mbs_cp_blob, mbs_cp_blob + mbs_cp_blob_len};
  while (r.p < r.end) {
    sdint4 rid = *r.p++;
    int flags = *r.p++;
    std::vector<run_pair> fwd, rev;
    read_runs(r, fwd);
    udint8 nraw = r.var();
    std::vector<kx_map_pair> raw;
    for (udint8 i = 0; i < nraw; ++i) {
      udint4 k = udint4(r.var());
      udint4 v = udint4(r.var());
      raw.push_back({k, v});
    }
    if (flags & 1) read_runs(r, rev);
    // Records carry no length, so one of another id has to be decoded in full just to find where
    // the next begins.
    if (rid != id) continue;

    auto *s = new built_set;
    // Local to UTF-8 (and UTF-16): sorted by local code.
    s->lu.reserve(fwd.size() + raw.size());
    for (auto &p : fwd) s->lu.push_back({p.a, utf8_pack(p.b)});
    // These values are taken as stored, without utf8_pack, so the blob must hold them in packed
    // form already.
    for (auto &p : raw) s->lu.push_back(p);
    std::stable_sort(s->lu.begin(), s->lu.end(),
                     [](const kx_map_pair &x, const kx_map_pair &y) { return x.key < y.key; });
    // UTF-8 to local: the explicit reverse list, or the inverse; UTF-8 order
    // is code-point order, so the stable sort keeps the listed order of
    // equal keys.
    if (!(flags & 1)) {
      for (auto &p : fwd) rev.push_back({p.b, p.a});
      std::stable_sort(rev.begin(), rev.end(),
                       [](const run_pair &x, const run_pair &y) { return x.a < y.a; });
    }
    s->ul.reserve(rev.size());
    for (auto &p : rev) s->ul.push_back({utf8_pack(p.a), p.b});
    if (has_u16(id)) {
      for (auto &p : fwd) s->lu16.push_back({p.a, p.b});
      std::sort(s->lu16.begin(), s->lu16.end(),
                [](const kx_map_pair &x, const kx_map_pair &y) { return x.key < y.key; });
      for (auto &p : rev) s->u16l.push_back({p.a, p.b});
    }

    // Direct indexes, filled through the binary search itself so that they
    // answer as it does (duplicate keys included).
    s->lu1.assign(128, 0);
    // Single bytes from 0x80 up; the search may return a neighbour, hence the comparison of keys,
    // and 0 stands for no mapping.
    for (udint4 b = 0x80; b < 0x100; ++b) {
      sdint4 i = bin_search2(b, s->lu.data(), sdint4(s->lu.size()));
      if (i >= 0 && s->lu[i].key == b) s->lu1[b - 0x80] = s->lu[i].val;
    }
    bool multibyte = id != PG_ISO_8859_9 && id != PG_KOI8R && id != PG_ISO_8859_11;
    if (multibyte) {
      s->lu2.assign(0x8000, 0);
      for (auto &p : s->lu)
        if (p.key >= 0x8000 && p.key <= 0xFFFF) {
          sdint4 i = bin_search2(p.key, s->lu.data(), sdint4(s->lu.size()));
          s->lu2[p.key - 0x8000] = s->lu[i].val;
        }
    }
    s->ubmp.assign(0x10000, 0);
    for (auto &p : rev)
      if (p.a < 0x10000 && !s->ubmp[p.a]) {
        udint4 key = utf8_pack(p.a);
        sdint4 i = bin_search2(key, s->ul.data(), sdint4(s->ul.size()));
        if (i >= 0 && s->ul[i].key == key) s->ubmp[p.a] = s->ul[i].val;
      }
    if (id == PG_GB18030) {
      // The size is the linear index of the last accepted code plus one: 0x8431A439 gives ((3 * 10
      // + 1) * 126 + 35) * 10 + 9 = 39419, and 0x81308130 gives 0. Entries hold code points, not
      // packed UTF-8.
      s->gb4.assign(39420, 0);
      for (auto &p : fwd)
        if (p.a >= 0x81308130 && p.a <= 0x8431A439) {
          udint4 c = p.a;
          udint4 lin = ((((c >> 24) - 0x81) * 10 + (((c >> 16) & 0xFF) - 0x30)) * 126 +
                        (((c >> 8) & 0xFF) - 0x81)) *
                           10 +
                       ((c & 0xFF) - 0x30);
          s->gb4[lin] = p.b;
        }
    }

    if (id == PG_GBK || id == PG_GB18030) s->lu2c = build_lu2c(s->lu2);
    if (multibyte) {
      s->ubmp2.assign(0x10000, 0);
      // Two-byte codes are stored with their bytes swapped, so a little-endian 16-bit store puts
      // the lead byte first: 0x8140 becomes 0x4081. Zero marks code points from 0x80 up that have
      // no such code.
      for (udint4 cp = 0; cp < 0x10000; ++cp) {
        udint4 v = s->ubmp[cp];
        if (cp < 0x80)
          s->ubmp2[cp] = udint2(cp);
        else if (v >= 0x100 && v <= 0xFFFF && (v & 0xFF))
          s->ubmp2[cp] = udint2((v >> 8) | ((v & 0xFF) << 8));
      }
    }

    // Pointers are taken only now that the vectors have reached their final size; growing one
    // afterwards would leave its pointer dangling.
    cp_set &t = s->pub;
    t.id = id;
    t.lu = s->lu.data();
    t.n_lu = sdint4(s->lu.size());
    t.ul = s->ul.data();
    t.n_ul = sdint4(s->ul.size());
    if (has_u16(id)) {
      t.lu16 = s->lu16.data();
      t.n_lu16 = sdint4(s->lu16.size());
      t.u16l = s->u16l.data();
      t.n_u16l = sdint4(s->u16l.size());
    }
    t.lu1 = s->lu1.data();
    t.lu2 = multibyte ? s->lu2.data() : nullptr;
    t.ubmp = s->ubmp.data();
    t.gb4 = id == PG_GB18030 ? s->gb4.data() : nullptr;
    t.lu2c = s->lu2c.empty() ? nullptr : s->lu2c.data();
    t.ubmp2 = s->ubmp2.empty() ? nullptr : s->ubmp2.data();
    return s;
  }
  return nullptr;
}

// Numbers the supported ids for g_once and g_sets; a new id needs a new number and both arrays
// enlarged.
int slot(sdint4 id) {
  switch (id) {
    case PG_GBK:
      return 0;
    case PG_BIG5:
      return 1;
    case PG_ISO_8859_9:
      return 2;
    case PG_EUC_JP:
      return 3;
    case PG_EUC_KR:
      return 4;
    case PG_KOI8R:
      return 5;
    case PG_GB18030:
      return 6;
    case PG_ISO_8859_11:
      return 7;
    default:
      return -1;
  }
}

std::once_flag g_once[8];
built_set *g_sets[8];

}  // namespace

const cp_set *cp_tables(sdint4 id) {
  int k = slot(id);
  if (k < 0) return nullptr;
  // Concurrent first callers wait here until one of them has built the set. A null result is
  // remembered as well, so an id absent from the blob is not searched for again.
  std::call_once(g_once[k], [&] { g_sets[k] = build(id); });
  return g_sets[k] ? &g_sets[k]->pub : nullptr;
}

// GBK codes FE50-FEA0 (FE7F excepted) and their GB18030 codes: fourteen keep
// their two bytes, the other 66 move to 0x8336C934-0x8336CF39 in order.
namespace {
struct gbk_maps {
  kx_map_pair fwd[80];
  kx_map_pair back[66];
  // Both arrays are filled in ascending key order, as bin_search2 requires. The 81 codes less FE7F
  // make 80 forward pairs, and without the fourteen unchanged ones 66 backward pairs.
  gbk_maps() {
    static const udint4 same[] = {0xFE51, 0xFE52, 0xFE53, 0xFE59, 0xFE61, 0xFE66, 0xFE67,
                                  0xFE6C, 0xFE6D, 0xFE76, 0xFE7E, 0xFE90, 0xFE91, 0xFEA0};
    int n = 0, m = 0;
    udint4 four = 0x8336C934;
    for (udint4 c = 0xFE50; c <= 0xFEA0; ++c) {
      if (c == 0xFE7F) continue;
      if (std::find(std::begin(same), std::end(same), c) != std::end(same)) {
        fwd[n++] = {c, c};
        continue;
      }
      fwd[n++] = {c, four};
      back[m++] = {four, c};
      // The last byte runs from 0x30 to 0x39 and then carries into the third: 0x8336C939 is
      // followed by 0x8336CA30.
      if ((four & 0xFF) == 0x39)
        four = (four & 0xFFFF0000) | ((((four >> 8) & 0xFF) + 1) << 8) | 0x30;
      else
        ++four;
    }
  }
};
const gbk_maps g_gbk_maps;
}  // namespace

const kx_map_pair (&GBKmapGB18030)[80] = g_gbk_maps.fwd;
const kx_map_pair (&GB18030mapGBK)[66] = g_gbk_maps.back;

}  // namespace mbs

using namespace mbs;

// Needs a table sorted by key. On a miss it returns the last index probed, not -1, so callers must
// compare the key there: looking for 25 among 10, 20, 30 returns 2. Among duplicate keys it
// returns whichever it meets first.
ZQL_EXTERN_C ZQL_EXPORT sdint4 bin_search2(udint4 key, const kx_map_pair *table, sdint4 count) {
  if (!table || count <= 0) return -1;
  sdint4 lo = 0, hi = count - 1;
  sdint4 mid = hi >> 1;
  while (table[mid].key != key) {
    if (key < table[mid].key)
      hi = mid - 1;
    else
      lo = mid + 1;
    if (hi < lo) break;
    mid = (lo + hi) / 2;
  }
  return mid;
}

ZQL_EXTERN_C ZQL_EXPORT const kx_map_pair *choose_map(sdint4 from, sdint4 to, sdint4 *count_out) {
  if (from == PG_GBK && to == PG_GB18030) {
    if (count_out) *count_out = 80;
    return GBKmapGB18030;
  }
  if (from == PG_GB18030 && to == PG_GBK) {
    if (count_out) *count_out = 66;
    return GB18030mapGBK;
  }
  if (from == PG_UTF8) {
    const cp_set *t = cp_tables(to);
    if (!t) return nullptr;
    if (count_out) *count_out = t->n_ul;
    return t->ul;
  }
  // Any other pair gets the source page's table to UTF-8, whatever to is. A null result leaves
  // count_out unset.
  const cp_set *t = cp_tables(from);
  if (!t) return nullptr;
  if (count_out) *count_out = t->n_lu;
  return t->lu;
}

ZQL_EXTERN_C ZQL_EXPORT const kx_map_pair *choose_map2(sdint4 from, sdint4 to, sdint4 *count_out) {
  if (to == PG_UTF16) {
    const cp_set *t = cp_tables(from);
    // Pages outside has_u16 have no UTF-16 table, and that too ends in null.
    if (!t || !t->lu16) return nullptr;
    if (count_out) *count_out = t->n_lu16;
    return t->lu16;
  }
  if (from == PG_UTF16) {
    const cp_set *t = cp_tables(to);
    if (!t || !t->u16l) return nullptr;
    if (count_out) *count_out = t->n_u16l;
    return t->u16l;
  }
  return nullptr;
}
