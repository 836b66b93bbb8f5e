// The connection's side of the result-set cache. See zql_rs_cache_con.h.
#include "zql/src/net/zql_rs_cache_con.h"

#include <string.h>

#include "base/kx_le.h"
#include "pub/utl_hash.h"
#include "zql/src/net/zql_svr_addr.h"
#include "zql/src/zql_handles.h"

extern "C" sdint4 zql_mdl_get_enable_rs_cache(dhcon *con, rs_cache_info **cache_out) {
  *cache_out = nullptr;
  if (con == nullptr || !con->svc_conf.enable_rs_cache) return 0;
  const con_svc_rec *rec = con->addr.con_svc;
  // A cache on the connection's own service record wins over the process-wide one, so size and
  // refresh settings of that service hold.
  if (rec != nullptr && rec->rs_cache != nullptr) {
    *cache_out = static_cast<rs_cache_info *>(rec->rs_cache);
    return 1;
  }
  *cache_out = zql_rs_cache_global(con->svc_conf.rs_cache_size, con->svc_conf.rs_refresh_freq);
  return *cache_out != nullptr;
}

// The host bytes, two port bytes and the instance name are laid end to end without terminators and
// hashed with a fixed seed, so equal texts give equal keys in every connection. The spare 8 bytes
// of the buffer leave room for the port.
extern "C" udint8 zql_cr_svr_key(const dhcon *con) {
  const con_svr_info &p = con->svr_info[0];
  char id[sizeof p.host + sizeof p.instance_name + 8];
  const size_t h = strnlen(p.host, sizeof p.host);
  const size_t i = strnlen(p.instance_name, sizeof p.instance_name);
  memcpy(id, p.host, h);
  kx_le_put_u16(reinterpret_cast<udbyte *>(id + h), p.svr_port);
  memcpy(id + h + 2, p.instance_name, i);
  return utl_murmurhash64a(id, static_cast<udint4>(h + 2 + i), 0x5bd1e995u);
}

extern "C" void zql_set_after_commit_rollback(dhcon *con, sdint4 rollback) {
  con_rs_cache_state &st = con->rs_cache;
  // Both fields are swapped to zero before the early returns, so the next transaction starts with
  // a clear flag and tag even when caching is off.
  const bool had = __atomic_exchange_n(&st.changed, 0, __ATOMIC_ACQ_REL) != 0;
  const udint8 tag = __atomic_exchange_n(&st.trx_tag, 0, __ATOMIC_ACQ_REL);
  // A transaction that only read leaves its entries.
  if (!had) return;
  rs_cache_info *cache;
  if (!zql_mdl_get_enable_rs_cache(con, &cache)) return;
  if (rollback) zql_cr_drop_tagged(cache, tag);
  zql_cr_note_change(cache, zql_cr_svr_key(con));
}
