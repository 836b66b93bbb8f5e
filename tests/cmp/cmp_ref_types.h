// Row types of the reference vectors in cmp_ref.inc.
#pragma once

#include <vector>

struct RefSearch {
  std::vector<int> a;
  int key;
  long pos;
  int found;
};
struct RefYmd {
  int y, m, d;
};
struct RefDate {
  RefYmd lo, v, hi;
  double frac;
};
struct RefCut {
  int utf8;
  const char *bytes;
  unsigned len;
  unsigned whole, cut;
  std::vector<unsigned> ends;  // byte offset after 0, 1, ... whole characters
};
