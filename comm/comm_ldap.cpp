/*
 * Loads libldap at run time into a table of function pointers, opens one connection through it and
 * checks passwords by binding on that connection. The table g_ldap_lib and the connection ld are
 * shared state, and nothing here locks them. vio_ldap_init loads the library itself and must
 * succeed before kx_ldap_auth_ssl can do anything but refuse. vio_ldap_destroy drops both, after
 * which a new vio_ldap_init starts from nothing.
 */
#include "comm/comm_ldap.h"

#include <string.h>

#include "base/aq_print.h"
#include "err/elog.h"
#include "os/os_dll.h"
#include "os/os_mem.h"

namespace {

// libldap's berval, for the credentials of a simple bind.
struct ldap_berval {
  unsigned long bv_len;
  char *bv_val;
};

const int kOptProtocolVersion = 17;
const int kVersion3 = 3;

kx_ldap_lib *g_ldap_lib = nullptr;
void *ld = nullptr;

// The documented name first, then the Debian soname (no -dev package).
const char *const kNames[] = {"libldap.so", "libldap-2.5.so.0"};

// Stores null when the symbol is missing, so the chain of calls in the loader stops at the first
// absent entry. The slot's declared type is taken on trust; dlsym cannot check it.
template <typename F>
bool bind_entry(void *h, const char *name, F *slot) {
  *slot = reinterpret_cast<F>(kx_dlsym(h, name));
  return *slot != nullptr;
}

}  // namespace

extern "C" {

kx_ldap_lib *kx_ldap_get_lib(void) { return g_ldap_lib; }

sdint4 vio_load_ldap_lib(const char *) {
  // A table without a handle is left by a failed load; it is reused, so a later call can try
  // again.
  if (g_ldap_lib != nullptr && g_ldap_lib->handle != nullptr) return 1;
  if (g_ldap_lib == nullptr) {
    g_ldap_lib = static_cast<kx_ldap_lib *>(os_malloc(sizeof(kx_ldap_lib)));
    if (g_ldap_lib == nullptr) return 0;
    memset(g_ldap_lib, 0, sizeof *g_ldap_lib);
  }
  void *h = nullptr;
  for (const char *name : kNames)
    if ((h = kx_dlopen2(name)) != nullptr) break;
  if (h == nullptr) {
    elog_report_dlerror(kNames[0]);
    return 0;
  }
  kx_ldap_lib *t = g_ldap_lib;
  bool ok = bind_entry(h, "ldap_init", &t->ldap_init) &&
            bind_entry(h, "ldap_open", &t->ldap_open) &&
            bind_entry(h, "ldap_bind_s", &t->ldap_bind_s) &&
            bind_entry(h, "ldap_simple_bind_s", &t->ldap_simple_bind_s) &&
            bind_entry(h, "ldap_sasl_bind_s", &t->ldap_sasl_bind_s) &&
            bind_entry(h, "ldap_unbind", &t->ldap_unbind) &&
            bind_entry(h, "ldap_set_option", &t->ldap_set_option) &&
            bind_entry(h, "ldap_start_tls_s", &t->ldap_start_tls_s);
  // All entries or none: clearing the table keeps the handle null, so no later call takes a
  // half-filled table for a loaded one.
  if (!ok) {
    kx_dlclose(h);
    memset(t, 0, sizeof *t);
    return 0;
  }
  t->handle = h;
  return 1;
}

sdint4 vio_ldap_init(const char *server) {
  if (server == nullptr || server[0] == 0) return 0;
  if (!vio_load_ldap_lib(nullptr)) {
    aq_printf_inner("kx ldap load library failed.\n");
    return KX_EC_LDAP_AUTH_FAILED;
  }
  if (ld != nullptr) {
    g_ldap_lib->ldap_unbind(ld);
    ld = nullptr;
  }
  // A "host:port" text names its own port; 389 otherwise.
  ld = g_ldap_lib->ldap_open(server, KX_LDAP_PORT);
  if (ld == nullptr) {
    aq_printf_inner("kx ldap open failed.\n");
    return KX_EC_LDAP_AUTH_FAILED;
  }
  // StartTLS is an extended operation of protocol version 3, so the version has to be set first.
  int rc = g_ldap_lib->ldap_set_option(ld, kOptProtocolVersion, &kVersion3);
  if (rc != 0) {
    aq_printf_inner("ldap set option of protocol version3 failed with 0x%x./n", rc);
    g_ldap_lib->ldap_unbind(ld);
    ld = nullptr;
    return KX_EC_LDAP_AUTH_FAILED;
  }
  aq_printf_inner("Please input the password of LDAP key file.\n");
  rc = g_ldap_lib->ldap_start_tls_s(ld, nullptr, nullptr);
  if (rc != 0) {
    aq_printf_inner("ldap start tls failed with 0x%x.\n", rc);
    // No bind may go over a connection that is not protected.
    g_ldap_lib->ldap_unbind(ld);
    ld = nullptr;
    return KX_EC_LDAP_AUTH_FAILED;
  }
  return 0;
}

sdint4 kx_ldap_auth_ssl(const char *dn, const char *password) {
  // Every failure in vio_ldap_init after the open leaves ld null, so this test also stops binds
  // without TLS.
  if (ld == nullptr || g_ldap_lib == nullptr) return KX_EC_LDAP_AUTH_FAILED;
  if (dn == nullptr || dn[0] == 0 || password == nullptr || password[0] == 0)
    return KX_EC_LDAP_AUTH_FAILED;
  // The length leaves out the terminating NUL: "abc" gives 3.
  ldap_berval cred{strlen(password), const_cast<char *>(password)};
  // A null mechanism is the simple bind.
  int rc = g_ldap_lib->ldap_sasl_bind_s(ld, dn, nullptr, &cred, nullptr, nullptr, nullptr);
  if (rc == 0) return 0;
  aq_printf_inner("ldap bind failed with 0x%x.\n", rc);
  return KX_EC_LDAP_AUTH_FAILED;
}

void vio_ldap_destroy(void) {
  if (g_ldap_lib != nullptr) {
    if (g_ldap_lib->handle != nullptr) {
      // The unbind must come before the library is closed, because its code lives there.
      if (ld != nullptr) g_ldap_lib->ldap_unbind(ld);
      kx_dlclose(g_ldap_lib->handle);
    }
    os_free(g_ldap_lib);
  }
  g_ldap_lib = nullptr;
  ld = nullptr;
}

}  // extern "C"
