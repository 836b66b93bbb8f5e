// The cell of a fold in a host-made hash table, the cell hash_calc_cell_id
// gives, without a division and without going through the table record per
// look-up: the table's cells and a multiplier for the remainder (exact for
// every 32-bit fold and cell count) are taken when the table is made. The
// tables of this system never change their cell count. Set once at start-up
// and only read after, so look-ups may run side by side. Used by the
// per-table questions of the logical logs and of replication.
#pragma once

#include "base/kx_base.h"
#include "pub/hash_table.h"

struct llog_cell_mod {
  const hash_table *t = nullptr;
  hash_cell *array = nullptr;
  udint4 d = 0;
  udint8 m = 0;
  void set(const hash_table *table) {
    t = table;
    array = table != nullptr ? table->array : nullptr;
    d = table != nullptr ? table->n_cells : 0;
    m = d > 1 ? ~(udint8)0 / d + 1 : 0;
  }
  hash_cell *cell(hash_table *table, udint4 fold) const {
    if (KX_UNLIKELY(table != t || d <= 1))
      return table->array + hash_calc_cell_id(fold, table->n_cells);
    udint8 low = m * (udint8)(fold ^ HASH_RANDOM_MASK);
    return array + (udint4)(((unsigned __int128)low * d) >> 64);
  }
};
