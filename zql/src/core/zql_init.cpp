// Library start-up and shut-down. zql_init and zql_deinit (their exported
// forms are in zql/src/api/) are counted and serialised by a spin on an interlocked word: only the
// first of nested starts works, only the last matching shut-down tears down.
#include "zql/src/core/zql_init.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "base/kx_base.h"
#include "calc/dfm_locale.h"
#include "comm/comm_gss.h"
#include "comm/comm_rdma.h"
#include "comm/comm_rudp.h"
#include "comm/comm_tlcp.h"
#include "comm/comm_tls.h"
#include "comm/comm_zid.h"
#include "crypto/cyt.h"
#include "crypto/cyt_ext.h"
#include "err/elog.h"
#include "knl/di_mem.h"
#include "os/os_interlock.h"
#include "os/os_mem.h"
#include "os/os_thread.h"
#include "os/os_time.h"
#include "pub/cpr.h"
#include "pub/mout.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_log.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_rscache.h"
#include "zql/src/core/zql_trace.h"

namespace {

// The transport layer takes the zone-id setting itself; the flag only says
// whether it is set.
sdint4 s_comm_init(void *mem, sdint4 check, sdint4, const char *zone_setting, sdint4 ipv6_lsnr,
                   sdint4 a, sdint4 b, sdint4 c) {
  comm_init(mem, check, zone_setting, ipv6_lsnr, a, b, c);
  return 0;
}
void s_comm_destroy(void) { comm_destroy(zql_mdl_get_env()); }
// A library that does not load only disables its logins (-70070, -70073).
sdint4 s_auth_init(void) {
  kx_auth_init();
  return 0;
}
sdint4 s_ssl_init(const char *path) {
  vio_ssl_client_init(path);
  return 0;
}
sdint4 s_gmssl_init(void) {
  vio_gmssl_client_init();
  return 0;
}
sdint4 s_cyt_init(void *mem) { return cyt_sys_init(mem); }
void s_cyt_destroy(void *mem) { cyt_sys_destroy(mem); }

zql_init_upper g_upper = {};

volatile sdint4 g_spin = 0;
sdint4 g_count = 0;

void spin_enter() {
  while (os_interlock_write(&g_spin, 1) != 0) os_thread_sleep(1);
}
void spin_exit() { os_interlock_set(&g_spin, 0); }

// How far the start-up got, so a failed start undoes only what it did.
enum stage { ST_NONE, ST_LOCKS, ST_COMM, ST_AUTH, ST_CONF, ST_ALL };

void undo(stage reached) {
  if (reached >= ST_ALL) {
    if (g_upper.tcp_detect_stop) g_upper.tcp_detect_stop();
    // The threads the transports started on the way: the reliable-UDP
    // liveness thread (of the process record the logins use) and the RDMA
    // connection thread and listeners. None may outlive the library.
    vioudp_detect_thread_stop(vioudp_get_sys());
    comm_rdma_destroy(nullptr);
    zql_mdl_deinit_udp_info();
    // The locale word tables of the date names have nothing to release.
    if (g_upper.fenc_deinit) g_upper.fenc_deinit();
    vio_ssl_client_destroy();
    vio_gmssl_client_destroy();
    s_cyt_destroy(zql_mdl_get_env());
  }
  if (reached >= ST_CONF) {
    zql_msg_trc_close();
    zql_trc_close();
    zql_mdl_free();
  }
  if (reached >= ST_LOCKS) zql_log_reset();
  if (reached >= ST_AUTH) kx_auth_destroy();
  if (reached >= ST_COMM) s_comm_destroy();
  if (reached >= ST_LOCKS) {
    zql_module *m = zql_mdl();
    zql_svc_state_attach(nullptr);
    zql_svc_state_deinit(&m->svc);
    os_rwlock_free(&m->cfg_lock);
  }
}

// Where the interface's warnings go: ZQL_LOG of the environment when set,
// else of the file; the held ones follow.
void start_log(const global_conf *conf) {
  const char *env = getenv(ZQL_LOG_ENV);
  if (env != nullptr && env[0] != '\0' && strlen(env) > ZQL_PATH_MAX) {
    zql_log_set(conf->g.log);
    zql_log_warn("environment %s longer than %d characters; ignored, warnings go to %s",
                 ZQL_LOG_ENV, ZQL_PATH_MAX, zql_log_where());
    return;
  }
  zql_log_set(env != nullptr && env[0] != '\0' ? env : conf->g.log);
}

}  // namespace

extern "C" ZQL_EXPORT sdint4 zql_init_low(void) {
  zql_module *m = zql_mdl();

  // 1. A peer closing a socket must not end the application.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);

  // 2. The interface's memory manager, tracking off.
  di_mem_mgr_init(di_mem_mgr_sys(), 0);

  // 3. Locks of the module.
  os_rwlock_create(&m->cfg_lock);
  if (zql_svc_state_init(&m->svc) != EC_ZQL_SUCCESS) {
    os_rwlock_free(&m->cfg_lock);
    return EC_ZQL_OUT_OF_MEMORY;
  }
  zql_svc_state_attach(&m->svc);

  // 4. Defaults.
  zql_mdl_set_default();

  // 5. The service file, read once: the transport needs its IPv6 zone-id
  // settings, the module takes the rest after the process's own values.
  // Its warnings wait for the destination it names itself.
  zql_log_hold();
  global_conf conf;
  conf_get_global_conf_value(CONF_FLAG_CIPHER_PATH, &conf);
  cyt_ext_set_cipher_path(conf.cipher_path);  // the plug-in folder of the crypto layer
  start_log(&conf);

  // 6. Transport and authentication.
  if (s_comm_init(zql_mdl_get_env(), 0, conf.s.ipv6_zid_flag, conf.g.ipv6_zid, 1, 128, 512, 100) !=
      0) {
    conf_destroy_global_conf(&conf);
    undo(ST_LOCKS);
    return EC_ZQL_INTERNAL_ERROR;
  }
  if (s_auth_init() != 0) {
    conf_destroy_global_conf(&conf);
    undo(ST_COMM);
    return EC_ZQL_INTERNAL_ERROR;
  }

  // 7. Code page, language and time zone of the process; the file's options.
  mout_get_os_code(&m->local_code, &m->lang_id);
  m->local_tz = utl_get_local_tz();
  zql_mdl_load_conf(&conf);

  // 8. Traces when configured.
  if (m->g.trace) zql_trc_open(m->g.trace_file);
  if (m->g.msg_trace) zql_msg_trc_open(m->g.msg_trace_file);

  // 9. Compression: zlib gives method 0; snappy only beside zlib.
  m->msgcpr_fun_id = 255;
  if (cpr_zlib_load() == 1) {
    m->msgcpr_fun_id = 0;
    if (cpr_snpy_load() == 1) m->msgcpr_fun_id = 1;
  }

  // 10. TLS, TLCP, crypto, column encryption, date names, reliable UDP.
  s_ssl_init(zql_mdl_get_libssl_path());
  s_gmssl_init();
  (void)s_cyt_init(nullptr);
  if (g_upper.fenc_init) g_upper.fenc_init();
  kxtime_init_date_str();
  zql_mdl_init_udp_info();

  // 11. Ready.
  __atomic_store_n(&m->inited, 1, __ATOMIC_RELEASE);
  return 0;
}

extern "C" ZQL_EXPORT void zql_deinit_low(void) {
  zql_module *m = zql_mdl();
  __atomic_store_n(&m->inited, 0, __ATOMIC_RELEASE);
  undo(ST_ALL);
  zql_rs_cache_global_free();
  os_mem_keep_release();
}

extern "C" sdint4 zql_init_inner(void) {
  sdint4 rc = 0;
  spin_enter();
  if (g_count == 0) {
    rc = zql_init_low();
    if (rc == 0) g_count = 1;
  } else {
    g_count++;
  }
  spin_exit();
  return rc;
}

extern "C" void zql_deinit_inner(void) {
  spin_enter();
  if (g_count > 0 && --g_count == 0) zql_deinit_low();
  spin_exit();
}

extern "C" sdint4 zql_init_count(void) {
  spin_enter();
  sdint4 n = g_count;
  spin_exit();
  return n;
}

extern "C" zql_init_upper *zql_init_upper_table(void) { return &g_upper; }

extern "C" sdint4 zql_is_inited(void) {
  return __atomic_load_n(&zql_mdl()->inited, __ATOMIC_ACQUIRE);
}

// Loaded: nothing runs (no file, no thread, no signal change) until the
// first zql_init or zql_alloc_env. Unloaded: whatever is still started is
// torn down once, threads first, and the allocator's kept blocks are freed.
class ZQLInit {
 public:
  ZQLInit() = default;
  ~ZQLInit() {
    spin_enter();
    if (g_count > 0) {
      g_count = 0;
      zql_deinit_low();
    }
    spin_exit();
    os_mem_keep_release();
  }
};

static ZQLInit g_zql_init_obj;
