// Library start-up and shut-down.
#pragma once

#include "base/kx_base.h"
#include "zql/zql.h"

ZQL_C_BEGIN

// zql_init and zql_deinit: counted and serialised around the steps.
sdint4 zql_init_inner(void);
void zql_deinit_inner(void);
// The steps themselves, in order.
ZQL_EXPORT sdint4 zql_init_low(void);
ZQL_EXPORT void zql_deinit_low(void);
// Nesting depth of zql_init (tests).
sdint4 zql_init_count(void);
sdint4 zql_is_inited(void);

// Start and stop of the layers above the core that keep process-wide state:
// the core cannot call them, so each stores its functions here as the
// library loads (column encryption: zql_fenc_install; the exchange's TCP
// detect thread: zql_conn_install). A slot left empty is skipped. The
// process-wide result-set cache lives in the core and is freed last.
typedef struct zql_init_upper {
  sdint4 (*fenc_init)(void);  // the column-encryption caches (step 10)
  void (*fenc_deinit)(void);
  void (*tcp_detect_stop)(void);  // stopped first at shut-down
} zql_init_upper;
zql_init_upper *zql_init_upper_table(void);

ZQL_C_END
