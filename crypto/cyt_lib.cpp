// Start-up of the crypto layer and the run-time binding of libcrypto.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "crypto/cyt_priv.h"
#include "err/elog.h"
#include "os/os_dll.h"
#include "os/os_mem.h"
#include "os/os_sync.h"
#include "os/os_thread.h"

namespace {

// Finds libcrypto at run time, binds its functions into one table and starts and stops the crypto
// layer around it. cyt_sys_init creates the key cache and loads the library; the last matching
// cyt_sys_destroy undoes this. Loading walks kSlots, which ties entry names to places in the
// table, and a check then decides whether the library is usable and whether EVP is chosen. A
// failed load leaves a text for cyt_get_ssl_lib_error. For a libcrypto that relies on its host for
// locks, cyt_multi_thread_setup installs callbacks over an array of mutexes.
cyt_lib_t g_lib;
// 1 selects EVP, 0 the low-level functions. A successful load sets it anew, so a value from
// cyt_set_enc_type lasts until then.
sdint4 g_enc_type = 1;
// Number of successful cyt_sys_init calls not yet undone by cyt_sys_destroy.
sdint4 g_cyt_inited = 0;
// One mutex for each lock number of libcrypto; non-null also tells cyt_multi_thread_setup that it
// has already run.
os_mutex2 *cyt_rand_mutex_arr = nullptr;
int g_rand_mutex_count = 0;

const char *const kDefaultNames[] = {"libcrypto.so", "libcrypto.so.3", "libcrypto.so.1.1"};
std::vector<std::string> *g_name_override = nullptr;

// The reason of the last failed load, read by the login's -70089.
std::mutex g_err_mu;
std::string g_load_error;
const char *g_missing_entry = nullptr;  // first entry check_funaddr found absent

void set_load_error(const std::string &text) {
  std::lock_guard<std::mutex> g(g_err_mu);
  g_load_error = text;
}

struct slot_info {
  const char *name;
  // R must be present, C must be present when the entry named by lead is, a missing E turns EVP
  // off, and N is not looked up during the load.
  char group;
  const char *lead;
  size_t offset;
};

// #g[0] takes the first letter of the group as text; the offset lets one loop fill and test the
// whole struct.
#define CYT_SLOT_INFO(n, g, l) {#n, #g[0], #l, offsetof(cyt_lib_t, n)},
const slot_info kSlots[] = {CYT_LIB_ENTRIES(CYT_SLOT_INFO)};
#undef CYT_SLOT_INFO
constexpr int kSlotCount = sizeof(kSlots) / sizeof(kSlots[0]);

void *&slot_at(const slot_info &s) {
  return *reinterpret_cast<void **>(reinterpret_cast<char *>(&g_lib) + s.offset);
}

// Null means either an unknown name or an entry that was not bound.
void *slot_by_name(const char *name) {
  for (const auto &s : kSlots) {
    if (strcmp(s.name, name) == 0) return slot_at(s);
  }
  return nullptr;
}

// A site's own libcrypto is taken from $KX_HOME/bin, otherwise the system
// loader's path decides; the working directory is never searched. Each
// failure is logged by the loader.
void *open_libcrypto(std::string *taken) {
  std::vector<std::string> names;
  if (g_name_override) {
    names = *g_name_override;
  } else {
    for (const char *n : kDefaultNames) names.emplace_back(n);
  }
  std::string why;
  for (const auto &n : names) {
    if (void *h = kx_dlopen2(n.c_str())) {
      *taken = n;
      return h;
    }
    if (!why.empty()) why += "; ";
    // Read at once for this name, so the final text gives a reason for each attempt, joined by
    // semicolons.
    const char *e = kx_dlopen_last_error();
    if (e[0] != '\0')
      why += e;
    else
      why += n + ": not loaded";
  }
  std::string text = "libcrypto not loaded, tried " + why;
  elog_report_ex(ELOG_WARNING, "%s", text.c_str());
  set_load_error(text);
  return nullptr;
}

// Zeroes handle and status as well, so a status must be set after this call.
void clear_table() { memset(&g_lib, 0, sizeof g_lib); }

using lock_cb_t = void (*)(int, int, const char *, int);
using id_cb_t = unsigned long (*)(void);
using threadid_cb_t = void (*)(void *);

void mutex_array_free(int count) {
  for (int i = 0; i < count; i++) os_mutex2_free(&cyt_rand_mutex_arr[i]);
  os_free(cyt_rand_mutex_arr);
  cyt_rand_mutex_arr = nullptr;
  g_rand_mutex_count = 0;
}

}  // namespace

namespace cyt_internal {

// The names are copied, so the caller's array may go away afterwards. Null brings back the default
// names.
void set_lib_names(const char *const *names, int count) {
  delete g_name_override;
  g_name_override = nullptr;
  if (!names) return;
  g_name_override = new std::vector<std::string>(names, names + count);
}

// Gives null past the end, so a caller can list the table by counting i up from 0.
const char *lib_slot_name(int i, char *group_out, const char **lead_out) {
  if (i < 0 || i >= kSlotCount) return nullptr;
  if (group_out) *group_out = kSlots[i].group;
  if (lead_out) *lead_out = kSlots[i].lead;
  return kSlots[i].name;
}

}  // namespace cyt_internal

ZQL_C_BEGIN

cyt_lib_t *cyt_get_ssl_lib(void) { return &g_lib; }
sdint4 cyt_get_enc_type(void) { return g_enc_type; }
void cyt_set_enc_type(sdint4 value) { g_enc_type = value; }
sdint4 cyt_get_g_cyt_inited(void) { return g_cyt_inited; }

sdint4 cyt_load_ssl_lib_check_funaddr(void) {
  bool evp = true;
  for (const auto &s : kSlots) {
    void *p = slot_at(s);
    switch (s.group) {
      case 'R':
        if (!p) {
          g_missing_entry = s.name;
          return 0;
        }
        break;
      case 'C':
        // A library that lacks the lead passes without this entry; one that has the lead must have
        // both.
        if (slot_by_name(s.lead) && !p) {
          g_missing_entry = s.name;
          return 0;
        }
        break;
      case 'E':
        if (!p) evp = false;
        break;
      default:
        break;
    }
  }
  // A single absent E entry is enough to fall back to the low-level functions, and the load still
  // succeeds.
  g_enc_type = evp ? 1 : 0;
  return 1;
}

sdint4 cyt_load_ssl_lib(void) {
  if (g_lib.handle) return 1;
  std::string taken;
  void *h = open_libcrypto(&taken);
  if (!h) {
    g_lib.status = CYT_LIB_NOT_LOADED;
    return 0;
  }
  g_lib.handle = h;
  for (const auto &s : kSlots) {
    if (s.group == 'N') continue;
    slot_at(s) = kx_dlsym(h, s.name);
  }
  // OpenSSL 3 renamed this function, so the newer name is tried before the check runs.
  if (!g_lib.EVP_PKEY_id) g_lib.EVP_PKEY_id = kx_dlsym(h, "EVP_PKEY_get_id");
  g_missing_entry = nullptr;
  if (!cyt_load_ssl_lib_check_funaddr()) {
    std::string text = "libcrypto " + taken + " lacks the entry " +
                       (g_missing_entry ? g_missing_entry : "?") + " (another version?)";
    elog_report_ex(ELOG_WARNING, "%s", text.c_str());
    set_load_error(text);
    // Once the library is closed the bound pointers are stale, so the table is cleared, and the
    // status is written only after that.
    kx_dlclose(h);
    clear_table();
    g_lib.status = CYT_LIB_MISSING_ENTRY;
    return 0;
  }
  set_load_error("");
  g_lib.status = 0;
  return 1;
}

// Copies under the lock, cut to cap bytes; the text is empty after a successful load.
char *cyt_get_ssl_lib_error(char *out, size_t cap) {
  if (out == nullptr || cap == 0) return out;
  std::lock_guard<std::mutex> g(g_err_mu);
  kx_snprintf(out, cap, "%s", g_load_error.c_str());
  return out;
}

void cyt_ssl_lib_destroy(void) {
  kx_dlclose(g_lib.handle);
  clear_table();
}

void cyt_threadid_fun_callback(void *id_record) {
  using set_numeric_t = void (*)(void *, unsigned long);
  if (g_lib.CRYPTO_THREADID_set_numeric)
    reinterpret_cast<set_numeric_t>(g_lib.CRYPTO_THREADID_set_numeric)(
        id_record, static_cast<unsigned long>(os_thread_self_id()));
}

unsigned long cyt_threadid_fun_callback_deprecated(void) {
  return static_cast<unsigned long>(os_thread_self_id());
}

void cyt_set_locking_fun_callback(int mode, int index, const char *file, int line) {
  if (!cyt_rand_mutex_arr || index < 0 || index >= g_rand_mutex_count) return;
  // Bit 0 is CRYPTO_LOCK; a call without it releases the mutex.
  if (mode & 1) {
    os_mutex2_enter(&cyt_rand_mutex_arr[index]);
  } else {
    os_mutex2_exit(&cyt_rand_mutex_arr[index]);
  }
}

sdint4 cyt_multi_thread_setup(void) {
  // A libcrypto without these entries does its own locking, so there is nothing to install and
  // this counts as success.
  if (!g_lib.CRYPTO_num_locks || !g_lib.CRYPTO_set_locking_callback ||
      (!g_lib.CRYPTO_THREADID_set_callback && !g_lib.CRYPTO_set_id_callback))
    return 0;
  if (cyt_rand_mutex_arr) return 0;  // already installed by an earlier start
  int n = reinterpret_cast<int (*)(void)>(g_lib.CRYPTO_num_locks)();
  if (n < 0) n = 0;
  cyt_rand_mutex_arr = static_cast<os_mutex2 *>(os_malloc(sizeof(os_mutex2) * (n ? n : 1)));
  if (!cyt_rand_mutex_arr) return -503;
  for (int i = 0; i < n; i++) {
    os_mutex2_create(&cyt_rand_mutex_arr[i]);
    os_mutex2_set_level(&cyt_rand_mutex_arr[i], -9);
  }
  // Mutexes and count must be ready before the locking callback is installed, as libcrypto may ask
  // for a lock right away.
  g_rand_mutex_count = n;
  if (g_lib.CRYPTO_THREADID_set_callback) {
    reinterpret_cast<int (*)(threadid_cb_t)>(g_lib.CRYPTO_THREADID_set_callback)(
        cyt_threadid_fun_callback);
  } else {
    reinterpret_cast<void (*)(id_cb_t)>(g_lib.CRYPTO_set_id_callback)(
        cyt_threadid_fun_callback_deprecated);
  }
  reinterpret_cast<void (*)(lock_cb_t)>(g_lib.CRYPTO_set_locking_callback)(
      cyt_set_locking_fun_callback);
  return 0;
}

// The callbacks are withdrawn before the mutexes are freed. This must run before
// cyt_ssl_lib_destroy, which clears the entries used to withdraw them.
void cyt_multi_thread_cleanup(void *mem_ctx) {
  if (!cyt_rand_mutex_arr) return;
  if (g_lib.CRYPTO_set_locking_callback)
    reinterpret_cast<void (*)(lock_cb_t)>(g_lib.CRYPTO_set_locking_callback)(nullptr);
  if (g_lib.CRYPTO_THREADID_set_callback)
    reinterpret_cast<int (*)(threadid_cb_t)>(g_lib.CRYPTO_THREADID_set_callback)(nullptr);
  if (g_lib.CRYPTO_set_id_callback)
    reinterpret_cast<void (*)(id_cb_t)>(g_lib.CRYPTO_set_id_callback)(nullptr);
  mutex_array_free(g_rand_mutex_count);
}

sdint4 cyt_sys_init(void *mem_ctx) {
  // Only the first call does the work; later ones raise the count. A failed load removes the cache
  // again and leaves the count at 0, so another call starts afresh.
  if (g_cyt_inited == 0) {
    cyt_cache_init(mem_ctx);
    if (!cyt_load_ssl_lib()) {
      sdint4 status = g_lib.status;
      cyt_cache_deinit(mem_ctx);
      return status;
    }
    cyt_rand_init();
    cyt_load_external_libs();
  }
  g_cyt_inited++;
  return 0;
}

void cyt_sys_destroy(void *mem_ctx) {
  if (g_cyt_inited == 0) return;
  // The last user tears down the libraries while the count is still 1; the cache goes once it has
  // reached 0.
  if (g_cyt_inited == 1) {
    cyt_rand_destroy(mem_ctx);
    cyt_ssl_lib_destroy();
    cyt_unload_external_libs(mem_ctx);
  }
  g_cyt_inited--;
  if (g_cyt_inited == 0) cyt_cache_deinit(mem_ctx);
}

ZQL_C_END
