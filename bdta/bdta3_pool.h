// The column-data pool of a worker group: released column data are kept on
// one list per kind while memory is plentiful, ready to be taken again, and
// given back once the caller's memory runs short. Taking column data out of
// the lists is the host's; nothing here does it, and nothing here locks (the
// pool's mutex is for callers that share a pool between threads).
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

// Pool sizes: the default when none is given, the floor of the halving and
// the cap. The byte size of a pool is 32-bit, so megabyte counts of 4,096 and
// more are capped at 4,095 MB instead of wrapping.
#define BDTA3_POOL_DEFAULT_SIZE 8192u
#define BDTA3_POOL_MIN_HALVED (1024u * 1024u)
#define BDTA3_POOL_MAX_MB 4095u
// Caching stops when the caller's memory object cannot take this much more.
#define BDTA3_POOL_SPARE_BYTES 1024u

// One list node; the register's overflow list uses the same nodes.
typedef bdta3_reg_node bdta3_coldata_node;

typedef struct bdta3_coldata_list {
  udint4 count;
  bdta3_coldata_node *first;
  bdta3_coldata_node *last;
} bdta3_coldata_list;

// Kind lists, in this order (rowid last, unlike the rows of g_coldata_funs).
enum bdta3_pool_kind {
  BDTA3_POOL_INT = 0,
  BDTA3_POOL_INT64,
  BDTA3_POOL_STR,
  BDTA3_POOL_DEC,
  BDTA3_POOL_FLOAT,
  BDTA3_POOL_DOUBLE,
  BDTA3_POOL_DATETIME,
  BDTA3_POOL_IVYM,
  BDTA3_POOL_IVDT,
  BDTA3_POOL_BT_P,
  BDTA3_POOL_MVCC,
  BDTA3_POOL_ROWID,
  BDTA3_POOL_N_KINDS
};

// Lives inside the pool it describes, zero-filled when made.
typedef struct bdta3_coldata_pool {
  rt_memobj *memobj;  // pool kind, owned; this record is one of its blocks
  os_mutex2 mutex;
  udint4 has_mutex;
  udint4 sized;  // 1: made with the caller's size, 0: the default size
  bdta3_coldata_list spare;
  bdta3_coldata_list kinds[BDTA3_POOL_N_KINDS];
} bdta3_coldata_pool;

// A pool of mb megabytes ("BDTA COLDATA POOL"); 0 takes the default size.
// A creation that fails is tried again at half the size while the size is
// above 1 MiB. None when no pool can be had or its record cannot be
// allocated (nothing pushed).
ZQL_EXPORT bdta3_coldata_pool *bdta3_coldata_pool_create(rt_env *env, udint4 no_mutex, udint4 mb);
// One attempt at exactly bytes, owned by owner when given; sized stays 0.
ZQL_EXPORT bdta3_coldata_pool *bdta3_coldata_pool_create_low(rt_env *env, rt_memobj *owner,
                                                             udint4 no_mutex, udint4 bytes);
// Ends the pool and everything cached in it at once. None is ignored.
ZQL_EXPORT void bdta3_coldata_pool_free(rt_env *env, bdta3_coldata_pool *pool);
// Releases column data that came from the pool's memory object: a str
// column's strings go back to memobj first (rows: 0 = all); then the column
// data is cached on its kind list while memobj can still take 1,024 bytes,
// else freed. Column data that cannot be cached (no node to be had, no
// kind) is freed too. Always 0.
ZQL_EXPORT sdint4 bdta3_coldata_dealloc_low(rt_env *env, bdta3_coldata_pool *pool,
                                            rt_memobj *memobj, bdta3_coldata *cd, udint4 rows);
// Frees the value array and the block of the column data through memobj;
// its strings are the caller's. Always 0.
ZQL_EXPORT sdint4 bdta3_coldata_dealloc(rt_env *env, rt_memobj *memobj, bdta3_coldata *cd);

// The kind list of a column data, or -1 when it has no kind.
sdint4 bdta3_coldata_pool_kind(const bdta3_coldata *cd);

// Test seam: the creation of the pool's mem2 pool (by default
// rt_memobj_mem2_pool_create_low). Null puts the default back.
typedef rt_memobj *(*bdta3_pool_creator_fn)(void *ctx, rt_memobj *owner, const char *name,
                                            size_t initial, size_t extension, size_t target,
                                            udint4 mode, udint4 w1, udint4 w2, void *buf,
                                            size_t buf_size, const char *file, sdint4 line);
void bdta3_coldata_pool_set_creator(bdta3_pool_creator_fn fn);

ZQL_C_END
