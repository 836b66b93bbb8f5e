// External cipher libraries: finding the folder, loading and checking each
// library and each cipher it offers, the registry's lists. See cyt_ext.h.
//
// Plug-ins run code as they load, so they come only from an absolute
// folder that is configured (CIPHER_PATH) or KX_HOME's, never from one
// relative to the working directory; kx_dlopen2 checks each file's owner
// and mode.
#include "crypto/cyt_ext.h"

#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "err/elog.h"
#include "os/os_dir.h"
#include "os/os_dll.h"
#include "os/os_mem.h"
#include "pub/utl_path.h"

namespace {

// Longest folder-plus-name length that cyt_load_external_libs passes on, counted with the
// separating '/'. A longer path is skipped and the walk goes on.
constexpr size_t kPathMax = 256;
constexpr udint4 kNameMax = 128;
constexpr udint4 kExtMax = 256;
constexpr const char *kDirName = "external_crypto_libs";

// Guards g_cipher_path, which the setter may replace while choose_dir copies it.
std::mutex g_path_mu;
std::string g_cipher_path;
// Ends in '/' when it is not empty, because choose_dir returns it that way; the length test and
// the pop_back in cyt_load_external_libs depend on that.
std::string g_chosen;

bool is_dir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds at the tail, so a walk from first sees items in the order they were loaded. The list holds
// the bare pointer, and what frees the item is decided by the callback given to drain.
void append(cyt_ext_list *l, void *item) {
  auto *n = static_cast<cyt_ext_node *>(os_malloc(sizeof(cyt_ext_node)));
  if (n == nullptr) return;
  n->item = item;
  n->spare = nullptr;
  n->prev = l->last;
  n->next = nullptr;
  if (l->last)
    l->last->next = n;
  else
    l->first = n;
  l->last = n;
  l->count++;
}

template <typename F>
void drain(cyt_ext_list *l, F free_item) {
  for (cyt_ext_node *n = l->first; n;) {
    // The successor is read before os_free, since the node can't be touched afterwards.
    cyt_ext_node *nx = n->next;
    free_item(n->item);
    os_free(n);
    n = nx;
  }
  // Leaves an empty list, so draining it a second time does nothing.
  l->first = l->last = nullptr;
  l->count = 0;
}

// Frees the record and its copy of the file name, but not r->name, which is the plug-in's own
// pointer, nor the handle. Call crypto_engine_unload first, as it still reads the record.
void free_record(cyt_crypto *r) {
  if (r == nullptr) return;
  os_free(r->file_name);
  os_free(r);
}

// Ignores case and looks at the last three characters alone: "a.SO" passes, "a.so.1" does not.
bool ends_with_so(const char *path) {
  const size_t n = strlen(path);
  return n >= 3 && strcasecmp(path + n - 3, ".so") == 0;
}

// A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16. Zero
// needs its own test because it would pass the mask.
bool is_pow2(udint4 v) { return v != 0 && (v & (v - 1)) == 0; }

// The entry points by name, in record order.
struct entry {
  const char *name;
  size_t offset;
  bool required;
};
// One token gives both the symbol to look up and the record field to fill, so a field of
// cyt_crypto must be spelled exactly like the plug-in's export.
#define E(n, req) \
  { #n, offsetof(cyt_crypto, n), req }
const entry kEntries[] = {
    E(cipher_get_count, true),
    E(cipher_get_info, false),
    E(cipher_get_info_ex, false),
    E(cipher_get_para, false),
    E(cipher_get_key_id, false),
    E(cipher_free_key_id, false),
    E(cipher_encrypt_init, true),
    E(cipher_get_cipher_text_size, true),
    E(cipher_encrypt, true),
    E(cipher_decrypt_init, true),
    E(cipher_decrypt, true),
    E(cipher_hash_init, true),
    E(cipher_hash_update, true),
    E(cipher_hash_final, true),
    E(cipher_cleanup, true),
    E(cipher_asym_sign, false),
    E(cipher_asym_verify, false),
    E(cipher_asym_sign_ex, false),
    E(cipher_asym_verify_ex, false),
    E(crypto_login, false),
    E(crypto_logout, false),
    E(crypto_read_cert, false),
    E(cipher_gen_random, false),
    E(crypto_get_name, false),
    E(crypto_get_type, false),
    E(crypto_encrypt, false),
    E(crypto_decrypt, false),
    E(cipher_gen_respective_key, false),
    E(cipher_gen_common_key, false),
    E(cipher_trans_destroy_key, false),
    E(cipher_encrypt_update_init, false),
    E(cipher_encrypt_update, false),
    E(cipher_user_auth_gen_key, false),
    E(cipher_user_auth_destroy_key, false),
    E(cipher_user_auth_sign, false),
    E(cipher_user_auth_verify, false),
    E(cipher_user_auth_gen_digest, false),
    E(cipher_user_auth_check_digest, false),
    E(cipher_user_auth_update, false),
    E(cipher_user_auth_final, false),
    E(cipher_get_auth_type, false),
    E(cipher_hash_mac_init, false),
    E(cipher_hash_mac_update, false),
    E(cipher_hash_mac_final, false),
};
#undef E
// Adding or dropping an entry point means changing this count together with the table.
static_assert(sizeof kEntries / sizeof kEntries[0] == 44, "every entry point of a plug-in");

void **slot(cyt_crypto *r, const entry &e) {
  return reinterpret_cast<void **>(reinterpret_cast<char *>(r) + e.offset);
}

// The directory of the libraries, or "" for none.
std::string choose_dir() {
  // The configured folder is copied under the lock, so the directory checks below run without
  // holding it.
  std::string dir;
  {
    std::lock_guard<std::mutex> g(g_path_mu);
    dir = g_cipher_path;
  }
  if (!dir.empty()) {
    // One trailing '/' is removed and one put back, so "/a" and "/a/" both become "/a/". The root
    // alone is not popped, which keeps the string from becoming empty here.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += '/';
    // Only an absolute folder: a relative one would follow the working
    // directory.
    if (dir[0] != '/') {
      elog_report_ex(ELOG_WARNING, "CIPHER_PATH %s is not an absolute path: not used", dir.c_str());
      dir.clear();
    }
  }
  // Reached for an unset, relative or nonexistent configured folder alike. With a home of "/kx"
  // the result is "/kx/bin/external_crypto_libs/"; a relative home is dropped too.
  if (dir.empty() || !is_dir(dir)) {
    char home[KX_PATH_SIZE];
    dir.clear();
    if (get_env_kxhome(home)) {
      dir = home;
      if (dir.back() != '/') dir += '/';
      dir += "bin/";
      dir += kDirName;
      dir += '/';
      if (dir[0] != '/') dir.clear();
    }
  }
  if (dir.empty() || !is_dir(dir)) return "";
  return dir;
}

}  // namespace

ZQL_C_BEGIN

void cyt_ext_set_cipher_path(const char *path) {
  std::lock_guard<std::mutex> g(g_path_mu);
  g_cipher_path = path ? path : "";
}

// The pointer belongs to g_chosen and may dangle once another load assigns it, so copy the text to
// keep it.
const char *cyt_ext_chosen_dir(void) { return g_chosen.c_str(); }

kx_external_ciphers *cyp_get_external_ciphers(void) { return cyt_get_external_ciphers(); }

// Returns 1 with the handle open and the entry table filled, or 0 with no handle left open. The
// caller keeps ownership of the record in both cases.
sdint4 external_ciphers_load(cyt_crypto *r, const char *path) {
  if (r == nullptr || path == nullptr || !ends_with_so(path)) return 0;
  r->handle = kx_dlopen2(path);
  if (r->handle == nullptr) {
    elog_report_dlerror(path);
    return 0;
  }
  for (const entry &e : kEntries) {
    *slot(r, e) = kx_dlsym(r->handle, e.name);
    // An absent optional entry just leaves a null slot, which is why callers test those pointers
    // before use. An absent required one rejects the whole library.
    if (e.required && *slot(r, e) == nullptr) {
      crypto_engine_unload(r);
      return 0;
    }
  }
  // Neither info function is required in the table, yet one of them must exist, because
  // cyt_load_one_external_lib calls cipher_get_info whenever the _ex form is null.
  if (r->cipher_get_info == nullptr && r->cipher_get_info_ex == nullptr) {
    crypto_engine_unload(r);
    return 0;
  }
  return 1;
}

// Clearing the handle makes a repeated call harmless. The entry pointers and r->name are left as
// they were, and must not be used once the library is closed.
void crypto_engine_unload(cyt_crypto *r) {
  if (r == nullptr || r->handle == nullptr) return;
  kx_dlclose(r->handle);
  r->handle = nullptr;
}

// Returns 1 when the pair is free and 0 when it is taken. Name and kind must both match to clash,
// so one name may be registered under two kinds.
sdint4 cyt_check_external_crypto_info(const char *name, sdint4 kind) {
  if (name == nullptr) return 1;
  for (cyt_ext_node *n = cyt_get_external_ciphers()->libs.first; n; n = n->next) {
    auto *lib = static_cast<cyt_crypto *>(n->item);
    if (lib->name && lib->kind == kind && strcasecmp(lib->name, name) == 0) return 0;
  }
  return 1;
}

// Returns 0 just for an EXTKEY cipher whose block size is not a power of two, zero included; any
// other mode passes whatever its block size.
sdint4 cyt_check_external_work_mode(const cyt_cipher *c) {
  return (c->work_mode & 0xFF) == CYT_MODE_EXTKEY && !is_pow2(c->block_size) ? 0 : 1;
}

// Returns 1 if the cipher may be registered, 0 after reporting why not. It must run before c is
// appended to the ciphers list, or c would clash with itself.
sdint4 cyt_check_external_cipher_info(cyt_cipher *c, const char *file) {
  const char *name = c->name ? c->name : "";
  const sdint4 id = static_cast<sdint4>(c->id);
  if (c->id < CYT_EXTERNAL_ID_MIN) {
    elog_st_report(13, 3, name, id, file);
    return 0;
  }
  sdint4 n_sys = 0;
  cyt_cipher *sys = cyt_get_syscips(&n_sys);
  for (sdint4 i = 0; i < n_sys; i++) {
    if (strcasecmp(sys[i].name, name) == 0) {
      elog_report_ex(ELOG_ERROR,
                     "Load external cipher '%s' (id:%d) in file '%s' failed. Name has been used.\n",
                     name, id, file);
      return 0;
    }
  }
  // A clash of either id or name is enough. Refused ciphers sit on another list, so they don't
  // reserve their id or name.
  for (cyt_ext_node *n = cyt_get_external_ciphers()->ciphers.first; n; n = n->next) {
    auto *o = static_cast<cyt_cipher *>(n->item);
    if (o->id == c->id || (o->name && strcasecmp(o->name, name) == 0)) {
      elog_st_report(14, 3, name, id, file);
      return 0;
    }
  }
  // The limit is inclusive: an extension of 256 passes and 257 is refused.
  if (c->ext_size > kExtMax) {
    elog_st_report(15, 4, name, id, file, static_cast<sdint4>(kExtMax));
    return 0;
  }
  if (strlen(name) > kNameMax) {
    elog_report_ex(ELOG_ERROR,
                   "Load external cipher '%s' (id:%d) in file '%s' failed. Cipher's name must be "
                   "less than or equal to %d.\n",
                   name, id, file, static_cast<sdint4>(kNameMax));
    return 0;
  }
  const udint4 mode = c->work_mode & 0xFF;
  const cyt_crypto *lib = c->lib;
  // The library is looked at just for the modes that need extra entry points: TRANS needs both
  // key-agreement functions, STOREKEY and UPDATE_KEY need both update functions.
  const bool trans_missing =
      mode == CYT_MODE_TRANS && (!lib->cipher_gen_respective_key || !lib->cipher_gen_common_key);
  const bool update_missing = (mode == CYT_MODE_STOREKEY || mode == CYT_MODE_UPDATE_KEY) &&
                              (!lib->cipher_encrypt_update || !lib->cipher_encrypt_update_init);
  if (trans_missing || update_missing) {
    elog_report_ex(
        ELOG_ERROR,
        "Load external cipher '%s' (id:%d) in file '%s' failed. No necessary functions.\n", name,
        id, file);
    return 0;
  }
  return 1;
}

// Returns 1 once the library is registered, even if every cipher in it was refused, and 0 if the
// library itself was rejected. dir comes without its trailing '/'.
sdint4 cyt_load_one_external_lib(const char *dir, const char *file) {
  kx_external_ciphers *reg = cyt_get_external_ciphers();
  std::string path = std::string(dir) + "/" + file;
  auto *r = static_cast<cyt_crypto *>(os_malloc(sizeof(cyt_crypto)));
  if (r == nullptr) return 0;
  // Zeroing matters: free_record, crypto_engine_unload and the name checks all read null as "not
  // set".
  memset(r, 0, sizeof *r);
  r->file_name = static_cast<char *>(os_malloc(strlen(file) + 1));
  if (r->file_name == nullptr) {
    free_record(r);
    return 0;
  }
  memcpy(r->file_name, file, strlen(file) + 1);
  // On failure external_ciphers_load has already closed the handle, so the record is all that is
  // left to free.
  if (!external_ciphers_load(r, path.c_str())) {
    free_record(r);
    return 0;
  }
  // A library lacking either function is still accepted; its name stays null and its kind 0, and
  // dll_cyt_get_crypto_name then leaves it out.
  if (r->crypto_get_name && r->crypto_get_type) {
    char *name = nullptr;
    udint4 len = 0;
    sdint4 kind = 0;
    reinterpret_cast<cyt_plg_get_name_fn>(r->crypto_get_name)(&name, &len);
    reinterpret_cast<cyt_plg_get_type_fn>(r->crypto_get_type)(&kind);
    const char *shown = name ? name : "";
    if (len > kNameMax) {
      elog_report_ex(ELOG_ERROR, "load external crypto '%s' in file '%s' fail, name is too long.\n",
                     shown, file);
      crypto_engine_unload(r);
      free_record(r);
      return 0;
    }
    if (!cyt_check_external_crypto_info(name, kind)) {
      elog_report_ex(ELOG_ERROR,
                     "load external crypto '%s' in file '%s' fail, name or id has been used.\n",
                     shown, file);
      crypto_engine_unload(r);
      free_record(r);
      return 0;
    }
    // Keeps the plug-in's pointer without copying, so the name lasts no longer than the open
    // library.
    r->name = name;
    r->kind = kind;
  }
  append(&reg->libs, r);

  const udint4 count = reinterpret_cast<cyt_plg_get_count_fn>(r->cipher_get_count)();
  // Sequence numbers handed to the plug-in run from 1 to count, not from 0.
  for (udint4 seq = 1; seq <= count; seq++) {
    udint4 id = 0, blk = 0, kh = 0;
    char *name = nullptr;
    udbyte type = 0, mode = 0;
    sdint4 got = r->cipher_get_info_ex
                     ? reinterpret_cast<cyt_plg_get_info_ex_fn>(r->cipher_get_info_ex)(
                           seq, &id, &name, &type, &blk, &kh, &mode)
                     : reinterpret_cast<cyt_plg_get_info_fn>(r->cipher_get_info)(seq, &id, &name,
                                                                                 &type, &blk, &kh);
    if (got == 0) continue;
    udint4 ext = 0;
    // Values from cipher_get_para override the work mode from the info call and supply the
    // extension size. Separate locals keep a failed query from disturbing the earlier value.
    if (r->cipher_get_para) {
      auto para = reinterpret_cast<cyt_plg_get_para_fn>(r->cipher_get_para);
      udbyte m = 0;
      if (para(id, 0, &m) != 0) mode = m;
      udint4 e = 0;
      if (para(id, 1, &e) != 0) ext = e;
    }
    auto *c = static_cast<cyt_cipher *>(os_malloc(sizeof(cyt_cipher)));
    if (c == nullptr) continue;
    *c = cyt_cipher{id, name, type, blk, kh, ext, mode, r};
    if (!cyt_check_external_cipher_info(c, file)) {
      // Refused ciphers are kept on their own list rather than freed here;
      // cyt_unload_external_libs releases them.
      append(&reg->refused, c);
    } else if (mode == CYT_MODE_KEY_ID && (!r->cipher_get_key_id || !r->cipher_free_key_id)) {
      // KEY_ID keys are issued and released by the library, so both functions must be there.
      append(&reg->refused, c);
    } else if (!cyt_check_external_work_mode(c)) {
      elog_report_ex(ELOG_ERROR,
                     "load external cipher '%s' (id:%d) in work mode(%d) in file '%s' fail, "
                     "blk_size(%u) error.\n",
                     name ? name : "", static_cast<sdint4>(id), static_cast<sdint4>(mode), file,
                     blk);
      append(&reg->refused, c);
    } else {
      append(&reg->ciphers, c);
    }
  }
  return 1;
}

// Returns 0 whether or not anything was found; reg->loaded tells the outcome. The lists are zeroed
// without being freed, so unload before loading again.
sdint4 cyt_load_external_libs(void) {
  kx_external_ciphers *reg = cyt_get_external_ciphers();
  // The update state may hold a live mutex and its ready flag. Carrying it across the memset lets
  // cyt_update_init see that the mutex exists and not create it twice.
  const cyt_update_state keep = reg->update;
  memset(reg, 0, sizeof *reg);
  reg->update = keep;
  cyt_update_init(reg);
  g_chosen = choose_dir();
  if (g_chosen.empty()) return 0;
  char name[OS_DIR_NAME_SIZE];
  os_dir_walk *w = os_dir_get_first_file(g_chosen.c_str(), ".so", name);
  if (w != nullptr) {
    do {
      // The chosen folder ends in '/': its length counts that separator.
      if (g_chosen.size() + strlen(name) > kPathMax) continue;
      std::string dir = g_chosen;
      dir.pop_back();  // the '/' the path puts back
      cyt_load_one_external_lib(dir.c_str(), name);
    } while (os_dir_get_next_file(w, g_chosen.c_str(), ".so", name));
    os_dir_close(w);
  }
  if (reg->libs.count > 0) reg->loaded = 1;
  return 0;
}

void cyt_unload_external_libs(void *) {
  kx_external_ciphers *reg = cyt_get_external_ciphers();
  // Ciphers go before libraries because each holds a pointer to its library record and a name
  // supplied by that library.
  drain(&reg->ciphers, [](void *p) { os_free(p); });
  drain(&reg->refused, [](void *p) { os_free(p); });
  drain(&reg->libs, [](void *p) {
    auto *r = static_cast<cyt_crypto *>(p);
    crypto_engine_unload(r);
    free_record(r);
  });
  reg->loaded = 0;
  cyt_update_deinit(reg);
}

// Counts every registered library, nameless ones too, so it is an upper bound on what
// dll_cyt_get_crypto_name writes.
sdint4 dll_cyt_get_crypto_len(void) { return cyt_get_external_ciphers()->libs.count; }

// Lists libraries that have a name and offer at least one cipher. With names null it just counts;
// k moves on for listed entries alone, so the buffers fill without gaps.
void dll_cyt_get_crypto_name(sdint4 *count_out, char **names) {
  sdint4 k = 0;
  for (cyt_ext_node *n = cyt_get_external_ciphers()->libs.first; n; n = n->next) {
    auto *lib = static_cast<cyt_crypto *>(n->item);
    if (!lib->name || reinterpret_cast<cyt_plg_get_count_fn>(lib->cipher_get_count)() == 0)
      continue;
    if (names) {
      strncpy(names[k], lib->name, CYT_NAME_LIST_ITEM_SIZE - 1);
      // strncpy adds no terminator when the name fills the space, so the last byte is set by hand
      // and longer names are cut.
      names[k][CYT_NAME_LIST_ITEM_SIZE - 1] = '\0';
    }
    k++;
  }
  if (count_out) *count_out = k;
}

ZQL_C_END
