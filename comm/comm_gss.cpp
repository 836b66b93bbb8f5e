// Kerberos authentication over the GSS-API. See comm_gss.h.
#include "comm/comm_gss.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>

#include <type_traits>

#include "err/elog.h"
#include "os/os_dll.h"

namespace {

using OM_uint32 = unsigned int;
// These structs are handed to the library by address, so their layout must stay that of the
// GSS-API C binding.
struct gss_buffer_desc {
  size_t length;
  void *value;
};
struct gss_OID_desc {
  OM_uint32 length;
  void *elements;
};
using gss_OID = gss_OID_desc *;

// GSS_S_COMPLETE, GSS_C_INDEFINITE and GSS_C_ACCEPT of the GSS-API, defined here because its
// header is not included.
constexpr OM_uint32 kComplete = 0;
constexpr OM_uint32 kIndefinite = 0xffffffffu;
constexpr int kAccept = 2;

// Entry points found at run time. A non-null handle means that every pointer below is set, which
// is what ready() tests before the others call through the table.
struct g_krb_lib_t {
  void *handle;
  // A data symbol, not a function: it is the address of the library's variable, hence the extra
  // dereference in import_service.
  gss_OID *gss_nt_service_name;
  OM_uint32 (*gss_import_name)(OM_uint32 *, gss_buffer_desc *, gss_OID, void **);
  OM_uint32 (*gss_display_name)(OM_uint32 *, void *, gss_buffer_desc *, gss_OID *);
  OM_uint32 (*gss_release_name)(OM_uint32 *, void **);
  OM_uint32 (*gss_acquire_cred)(OM_uint32 *, void *, OM_uint32, void *, int, void **, void **,
                                OM_uint32 *);
  OM_uint32 (*gss_accept_sec_context)(OM_uint32 *, void **, void *, gss_buffer_desc *, void *,
                                      void **, gss_OID *, gss_buffer_desc *, OM_uint32 *,
                                      OM_uint32 *, void **);
  OM_uint32 (*gss_release_cred)(OM_uint32 *, void **);
  OM_uint32 (*gss_delete_sec_context)(OM_uint32 *, void **, gss_buffer_desc *);
  OM_uint32 (*gss_release_buffer)(OM_uint32 *, gss_buffer_desc *);
  OM_uint32 (*gss_init_sec_context)(OM_uint32 *, void *, void **, void *, gss_OID, OM_uint32,
                                    OM_uint32, void *, gss_buffer_desc *, gss_OID *,
                                    gss_buffer_desc *, OM_uint32 *, OM_uint32 *);
  OM_uint32 (*gss_inquire_cred)(OM_uint32 *, void *, void **, OM_uint32 *, int *, void **);
};

g_krb_lib_t *g_krb_lib = nullptr;

bool ready() { return g_krb_lib != nullptr && g_krb_lib->handle != nullptr; }

const char *const kNames[] = {"libgssapi_krb5.so", "libgssapi_krb5.so.2"};

// On success the caller owns *name and must give it back with gss_release_name.
bool import_service(const char *text, void **name) {
  OM_uint32 minor = 0;
  gss_buffer_desc b{strlen(text), const_cast<char *>(text)};
  return g_krb_lib->gss_import_name(&minor, &b, *g_krb_lib->gss_nt_service_name, name) == kComplete;
}

}  // namespace

ZQL_C_BEGIN

sdint4 kx_auth_init(void) {
  if (ready()) return 1;
  if (g_krb_lib == nullptr) {
    g_krb_lib = static_cast<g_krb_lib_t *>(calloc(1, sizeof(g_krb_lib_t)));
    if (g_krb_lib == nullptr) return 0;
  }
  // Outlives the table that kx_auth_destroy frees, so a later start finds the library here and
  // skips the open loop.
  static void *kept = nullptr;
  void *h = kept;
  for (const char *n : kNames)
    if (h == nullptr && (h = kx_dlopen2(n)) != nullptr) break;
  if (h == nullptr) {
    elog_report_dlerror("libgssapi_krb5.so");
    return 0;
  }
  g_krb_lib_t &t = *g_krb_lib;
  // Stores one symbol's address in a slot, cast to the slot's own type, and reports whether it was
  // found; the && chain stops at the first that is missing.
  auto take = [&](auto &slot, const char *name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(kx_dlsym(h, name));
    return slot != nullptr;
  };
  bool ok = take(t.gss_nt_service_name, "gss_nt_service_name") &&
            take(t.gss_import_name, "gss_import_name") &&
            take(t.gss_display_name, "gss_display_name") &&
            take(t.gss_release_name, "gss_release_name") &&
            take(t.gss_acquire_cred, "gss_acquire_cred") &&
            take(t.gss_accept_sec_context, "gss_accept_sec_context") &&
            take(t.gss_release_cred, "gss_release_cred") &&
            take(t.gss_delete_sec_context, "gss_delete_sec_context") &&
            take(t.gss_release_buffer, "gss_release_buffer") &&
            take(t.gss_init_sec_context, "gss_init_sec_context") &&
            take(t.gss_inquire_cred, "gss_inquire_cred");
  if (!ok) {
    kx_dlclose(h);
    // A half-filled table must not look usable. The zeroed block stays allocated, and the next
    // call fills it again.
    memset(g_krb_lib, 0, sizeof *g_krb_lib);
    return 0;
  }
  // Set last, because from here on ready() is true and the pointers get called.
  t.handle = h;
  kept = h;
  return 1;
}

void kx_auth_destroy(void) {
  if (g_krb_lib == nullptr) return;
  // The library is not unloaded: its mechanisms keep state that an unload
  // leaves behind. The next start-up takes the same handle again.
  free(g_krb_lib);
  g_krb_lib = nullptr;
}

sdint4 auth_get_service_name(const char *host, char *name_out) {
  if (host == nullptr || name_out == nullptr || host[0] == '\0') return 0;
  // The name the caller gave is the one used: a service principal chosen by
  // an address-to-name lookup would be whoever controls that lookup's.
  if (strlen(host) > AUTH_HOST_NAME_MAX) return 0;
  // The prefix has 9 characters, so a host of 256 and the NUL fill the 266 bytes exactly.
  snprintf(name_out, AUTH_HOST_NAME_MAX + 10, "zedazazu@%s", host);
  return 1;
}

// Builds the one token a client login sends. Returns null for another method, an unloaded library
// or a failure on the way; otherwise the caller owns the result and ends it with auth_info_free.
auth_info *auth_gen_client_auth_info(sdint4 method, const char *host) {
  if (method != AUTH_METHOD_KERBEROS || !ready()) return nullptr;
  auto *info = static_cast<auth_info *>(calloc(1, sizeof(auth_info)));
  if (info == nullptr) return nullptr;
  char svc[AUTH_HOST_NAME_MAX + 10];
  void *name = nullptr;
  if (!auth_get_service_name(host, svc) || !import_service(svc, &name)) {
    free(info);
    return nullptr;
  }
  OM_uint32 minor = 0, flags = 0;
  gss_buffer_desc out{0, nullptr};
  // The null credential selects the user's default one and the null mechanism the library's
  // default. No flags are requested, mutual authentication included, so no reply from the server
  // is needed to finish the context.
  OM_uint32 major =
      g_krb_lib->gss_init_sec_context(&minor, nullptr, &info->ctx, name, nullptr, 0, 0, nullptr,
                                      nullptr, nullptr, &out, &flags, nullptr);
  g_krb_lib->gss_release_name(&minor, &name);
  // A context may exist even when the call did not complete, so it is marked by its handle, not by
  // major, and auth_info_free deletes it.
  if (info->ctx != nullptr) info->ctx_held = 1;
  // Only a finished context counts: the login carries one token and no
  // answer to it.
  if (major == kComplete && out.length > 0 && out.length <= 0xffffffffu) {
    // Copied because the library's buffer has to go back through gss_release_buffer, while
    // auth_info_free uses free on the token.
    info->token = static_cast<udbyte *>(malloc(out.length));
    if (info->token != nullptr) {
      memcpy(info->token, out.value, out.length);
      info->token_len = static_cast<udint4>(out.length);
    }
  }
  if (out.value != nullptr) g_krb_lib->gss_release_buffer(&minor, &out);
  // Covers an unfinished context, an empty token and a failed malloc alike.
  if (info->token == nullptr) {
    auth_info_free(info);
    return nullptr;
  }
  return info;
}

// The principal need not end in a NUL; len bounds the scan. name_out must hold max_len + 1 bytes
// and stays untouched when the name is too long.
sdint4 auth_short_name(const char *principal, size_t len, udint4 max_len, char *name_out) {
  size_t n = 0;
  while (n < len && principal[n] != '/' && principal[n] != '@') n++;
  if (n > max_len) return 0;
  memcpy(name_out, principal, n);
  name_out[n] = '\0';
  return 1;
}

sdint4 auth_get_cred_user_name(auth_info *info, udint4 max_len, char *name_out) {
  if (info == nullptr || !ready()) return 0;
  OM_uint32 minor = 0;
  void *name = nullptr;
  // On the client side cred is still null from calloc, which asks about the default credential,
  // the same one that made the token.
  if (g_krb_lib->gss_inquire_cred(&minor, info->cred, &name, nullptr, nullptr, nullptr) !=
      kComplete)
    return 0;
  gss_buffer_desc text{0, nullptr};
  OM_uint32 major = g_krb_lib->gss_display_name(&minor, name, &text, nullptr);
  // The text is a separate buffer, so the name can go before major is looked at, and neither path
  // leaks it.
  g_krb_lib->gss_release_name(&minor, &name);
  if (major != kComplete) return 0;
  sdint4 ok =
      auth_short_name(static_cast<const char *>(text.value), text.length, max_len, name_out);
  g_krb_lib->gss_release_buffer(&minor, &text);
  return ok;
}

// Takes null and half-built attempts. Free attempts before kx_auth_destroy: without the table the
// context and the credential cannot be handed back to the library.
void auth_info_free(auth_info *info) {
  if (info == nullptr) return;
  free(info->token);
  if (ready()) {
    OM_uint32 minor = 0;
    if (info->ctx_held) g_krb_lib->gss_delete_sec_context(&minor, &info->ctx, nullptr);
    if (info->cred_held) g_krb_lib->gss_release_cred(&minor, &info->cred);
  }
  free(info);
}

// Mirrors the client side: it acquires this machine's accept credential, feeds the token to it and
// keeps the client's principal. The caller owns the result and must release it with
// auth_info_free.
auth_info *auth_gen_server_auth_info(sdint4 method, udint4 token_len, const udbyte *token) {
  if (method != AUTH_METHOD_KERBEROS || !ready() || token == nullptr || token_len == 0)
    return nullptr;
  utsname u;
  char svc[AUTH_HOST_NAME_MAX + 10];
  void *name = nullptr;
  if (uname(&u) != 0 || !auth_get_service_name(u.nodename, svc) || !import_service(svc, &name))
    return nullptr;
  auto *info = static_cast<auth_info *>(calloc(1, sizeof(auth_info)));
  OM_uint32 minor = 0;
  if (info == nullptr) {
    g_krb_lib->gss_release_name(&minor, &name);
    return nullptr;
  }
  // Asks for the service's accept credential with the longest lifetime. cred_held is set only
  // after success, so that auth_info_free releases nothing it does not own.
  OM_uint32 major = g_krb_lib->gss_acquire_cred(&minor, name, kIndefinite, nullptr, kAccept,
                                                &info->cred, nullptr, nullptr);
  g_krb_lib->gss_release_name(&minor, &name);
  if (major != kComplete) {
    auth_info_free(info);
    return nullptr;
  }
  info->cred_held = 1;
  gss_buffer_desc in{token_len, const_cast<udbyte *>(token)};
  gss_buffer_desc out{0, nullptr};
  void *src = nullptr;
  major = g_krb_lib->gss_accept_sec_context(&minor, &info->ctx, info->cred, &in, nullptr, &src,
                                            nullptr, &out, nullptr, nullptr, nullptr);
  // A reply token is dropped unsent, as the login has no step that would carry it.
  if (out.value != nullptr) g_krb_lib->gss_release_buffer(&minor, &out);
  if (info->ctx != nullptr) info->ctx_held = 1;
  // A context that wants another round counts as refused too.
  if (major != kComplete) {
    if (src) g_krb_lib->gss_release_name(&minor, &src);
    auth_info_free(info);
    return nullptr;
  }
  gss_buffer_desc text{0, nullptr};
  if (src != nullptr && g_krb_lib->gss_display_name(&minor, src, &text, nullptr) == kComplete) {
    // The length is given because the buffer need not end in a NUL. Without a name client_name
    // stays the empty string from calloc.
    snprintf(info->client_name, sizeof info->client_name, "%.*s", static_cast<int>(text.length),
             static_cast<const char *>(text.value));
    g_krb_lib->gss_release_buffer(&minor, &text);
  }
  if (src) g_krb_lib->gss_release_name(&minor, &src);
  return info;
}

ZQL_C_END
