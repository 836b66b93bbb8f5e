// The wallet reader: file head, wallet header, decryption of the body under
// a key built from the header, the RSA key and the credentials.
#include "zql/src/net/zql_wallet.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "base/kx_le.h"
#include "base/utl_crc.h"
#include "calc/kxtime.h"
#include "crypto/cyt.h"
#include "crypto/cyt_rsa.h"
#include "err/elog.h"
#include "os/os_file.h"
#include "pub/kxfile.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/mout.h"
#include "pub/utl_path.h"
#include "zql/src/core/zql_log.h"

namespace {

// The rows are found by comparing the code, so a row's position carries no meaning to the lookups
// here. The second column says whether the texts take one string argument: it decides if a text is
// used as a format, so it must agree with the %s in all three languages. The texts are simplified
// Chinese, traditional Chinese and English, in that order.
const mkstore_err_row mkstore_err_info[] = {
    {-86500, 0, "未指定钱包位置。", "未指定錢包位置。", "No wallet location specified."},
    {-86501, 1, "无效的命令：%s", "無效的命令：%s", "Invalid command: %s"},
    {-86502, 1, "命令缺少参数：%s", "命令缺少參數：%s", "Missing arguments in the command: %s"},
    {-86503, 1, "无法创建目录。%s", "無法建立目錄。%s", "Unable to create directory.%s"},
    {-86504, 1, "%s（目录不存在）", "%s（目錄不存在）", "%s (No such directory)"},
    {-86505, 1, "%s（目录过长）", "%s（目錄過長）", "%s (Directory is too long)"},
    {-86506, 1, "%s（文件不存在）", "%s（檔案不存在）", "%s (No such file)"},
    {-86507, 1, "钱包已存在于：%s", "錢包已存在於：%s", "A wallet already exists at: %s"},
    {-86508, 0,
     "无效的密码：密码长度为 [8, 48]，且须由大写字母、小写字母、数字和特殊字符组合而成。",
     "無效的密碼：密碼長度為 [8, 48]，且須由大寫字母、小寫字母、數字和特殊字元組合而成。",
     "Invalid password: Passwords length [8, 48], and contain uppercase and lowercase characters "
     "combined with numbers and special characters."},
    {-86509, 0, "两次输入的密码不一致。", "兩次輸入的密碼不一致。", "Passwords did not match."},
    {-86510, 0, "请输入密码：", "請輸入密碼：", "Enter password:"},
    {-86511, 0, "请再次输入密码：", "請再次輸入密碼：", "Enter password again:"},
    {-86512, 0, "请输入钱包密码：", "請輸入錢包密碼：", "Enter wallet password:"},
    {-86513, 0, "内存不足", "記憶體不足", "Out of memory"},
    {-86514, 1, "%s（写文件失败）", "%s（寫入檔案失敗）", "%s (Failed to write file)"},
    {-86515, 1, "无法创建文件。%s", "無法建立檔案。%s", "Unable to create file.%s"},
    {-86516, 1, "无法打开文件。%s", "無法開啟檔案。%s", "Unable to open file.%s"},
    {-86517, 1, "无法删除文件。%s", "無法刪除檔案。%s", "Unable to delete file.%s"},
    {-86518, 1, "无法复制文件。%s", "無法複製檔案。%s", "Unable to copy file.%s"},
    {-86519, 1, "无法截断文件。%s", "無法截斷檔案。%s", "Unable to truncate file.%s"},
    {-86520, 0, "加密模块加载失败。", "加密模組載入失敗。", "Encryption module failed to load."},
    {-86521, 0, "生成摘要失败。", "產生摘要失敗。", "Failed to generate digest."},
    {-86522, 0, "校验摘要失败。", "驗證摘要失敗。", "Failed to check digest."},
    {-86523, 0, "加密失败。", "加密失敗。", "Failed to encrypt."},
    {-86524, 0, "解密失败。", "解密失敗。", "Failed to decrypt."},
    {-86525, 1, "命令中的参数无效：%s。", "命令中的參數無效：%s。",
     "Invalid arguments in the command: %s."},
    {-86526, 1, "请设置命令：%s。", "請設定命令：%s。", "Please set command: %s."},
    {-86527, 1, "命令重复：%s。", "命令重複：%s。", "Duplicate command: %s."},
    {-86528, 1, "无法关闭文件。%s", "無法關閉檔案。%s", "Unable to close file.%s"},
    {-86529, 0, "文件校验失败。", "檔案驗證失敗。", "Failed to check file."},
    {-86530, 0, "请检查加密模块。", "請檢查加密模組。", "Please check encryption module."},
    {-86531, 0, "钱包 MAC 无效，钱包验证失败。", "錢包 MAC 無效，錢包驗證失敗。",
     "Invalid MAC for Wallet. Wallet verification failed."},
    {-86532, 1, "凭据已存在：%s。", "憑證已存在：%s。", "Credential already exists: %s."},
    {-86533, 1, "凭据不存在：%s。", "憑證不存在：%s。", "Credential does not exist: %s."},
    {-86534, 1, "%s（只能在 [-create] 之前使用）", "%s（只能在 [-create] 之前使用）",
     "%s (Can only be used before [-create])"},
    {-86535, 1, "文件大小最大为 64M。%s", "檔案大小上限為 64M。%s", "File size up to 64M.%s"},
    {-86536, 0, "钱包条目：", "錢包項目：", "DI Dudere Zaruz entries: "},
    {-86537, 0, "未找到该别名的条目：", "找不到該別名的項目：", "No entry found for the alias: "},
    {-86538, 0, "编码转换失败", "編碼轉換失敗", "Failed to convert coding"},
    {-86539, 0, "长度不一致。", "長度不一致。", "Lengths did not match."},
    {-86540, 1, "文件版本过高。版本：%s。", "檔案版本過高。版本：%s。",
     "File version too high. Version: %s."},
    {-86541, 0, "缺少密码。", "缺少密碼。", "Password missing."},
};
constexpr sdint4 kErrRows = sizeof mkstore_err_info / sizeof mkstore_err_info[0];
// Codes run without a gap from -86500 to -86541, which makes 42 rows. A row added or dropped stops
// the build until this number is changed as well.
static_assert(kErrRows == 42, "the message table has 42 rows");

constexpr udint4 kBodyKeyHash = 0x900;  // SHA-256
constexpr int kPkcs1Padding = 1;

// Reads a u32 at *off within len; false when it runs past.
bool take_u32(const udbyte *p, udint4 len, udint4 *off, udint4 *v) {
  // The offset is compared first because len - *off is unsigned and would wrap if the offset were
  // past the end. With len 10 and *off 7, 3 bytes remain and the read is refused.
  if (*off > len || len - *off < 4) return false;
  *v = kx_le_get_u32(p + *off);
  *off += 4;
  return true;
}

// Reads a u32-counted field of at most max bytes; false when it runs past.
bool take_field(const udbyte *p, udint4 len, udint4 *off, udint4 max, const udbyte **data,
                udint4 *n) {
  udint4 save = *off;
  // Once take_u32 succeeds, *off is at most len, so the subtraction cannot wrap. A count of 0 is
  // accepted and gives an empty field. On failure the offset returns to the count, although *n may
  // already have been overwritten.
  if (!take_u32(p, len, off, n) || *n > max || len - *off < *n) {
    *off = save;
    return false;
  }
  *data = p + *off;
  *off += *n;
  return true;
}

// The 12-byte stored time as a kxtime, then the date-time check.
bool org_time_valid(void *env, const udbyte *t) {
  // Layout of the 12 bytes: year in 0-1, month, day, hour, minute and second in 2 to 6,
  // microseconds in 7-9, time zone in 10-11, with multi-byte values little-endian.
  kxtime v;
  memset(&v, 0, sizeof v);
  v.year = kx_le_get_i16(t);
  v.month = t[2];
  v.day = t[3];
  v.hour = t[4];
  v.minute = t[5];
  v.second = t[6];
  udint4 usec =
      static_cast<udint4>(t[7]) | static_cast<udint4>(t[8]) << 8 | static_cast<udint4>(t[9]) << 16;
  // Three bytes can hold up to 16777215, so the range needs its own check. It also keeps the
  // multiplication below within 32 bits, at most 999999000.
  if (usec >= 1000000) return false;
  udint4 ns = usec * 1000;
  // The nanoseconds are split into three low bytes and one high byte. 500000 microseconds become
  // 500000000 ns, 0x1DCD6500, stored as 00 65 CD in frac_lo and 1D in frac_hi.
  v.frac_lo[0] = static_cast<udbyte>(ns);
  v.frac_lo[1] = static_cast<udbyte>(ns >> 8);
  v.frac_lo[2] = static_cast<udbyte>(ns >> 16);
  v.frac_hi = static_cast<udbyte>(ns >> 24);
  v.tz = kx_le_get_i16(t + 10);
  return kxtime_datetime_validate(env, v) >= 0;
}

// Only the low byte of the type tells the kind of algorithm. An unknown id leaves t at 0, and a
// digest id is refused, so the header cannot name a hash as its body cipher.
bool is_cipher_id(udint4 id) {
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  udint4 t = c ? (c->type & 0xFF) : 0;
  return t == CYT_TYPE_BLOCK || t == CYT_TYPE_STREAM;
}

// Digest length in bytes, taken from key_size of a hash entry. It is 0 for an unknown id or one
// that is not a hash, so callers also use it to test whether an id is a digest.
udint4 hash_len(udint4 id) {
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  return c && (c->type & 0xFF) == CYT_TYPE_HASH ? c->key_size : 0;
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores
// ahead of the free. n must not exceed the allocated size; a null p is accepted whatever n is.
void wipe_free(void *p, size_t n) {
  if (!p) return;
  volatile udbyte *v = static_cast<volatile udbyte *>(p);
  for (size_t i = 0; i < n; i++) v[i] = 0;
  mkstore_mem_free(p);
}

// The crypto library's functions are held as generic pointers and are cast to the signatures below
// at each call, so these must match the library's own declarations.
struct rsa_st;
// 16384-bit moduli, the largest the crypto library works with.
constexpr size_t kRsaMaxBytes = 2048;
using rsa_new_fn = rsa_st *(*)(void);
using rsa_free_fn = void (*)(rsa_st *);
using rsa_crypt_fn = int (*)(int, const udbyte *, udbyte *, rsa_st *, int);

// The reader's failures outside the tool go to the event log, naming the
// file and why (never a password or key byte: the texts are the table's,
// the arguments paths and numbers). why, when given, says more than the
// table's text.
sdint4 wallet_fail(mkstore_ctl_info *info, sdint4 code, const char *argument, const char *why) {
  // This prints only in tool mode and returns at once otherwise, so a failure reaches either the
  // terminal or the event log, not both. The tool's user sees the table's text; why goes to the
  // log alone.
  mkstore_set_errinfo(info, code, argument, 1, 1);
  if (!info || info->tool_mode) return code;
  // The most exact location known is named: the file, then the directory, then the argument, which
  // matters when the path was refused before it was stored.
  const char *where = info->file_path[0]        ? info->file_path
                      : info->wallet_dir[0]     ? info->wallet_dir
                      : argument && argument[0] ? argument
                                                : "(no location)";
  // Starting empty means that a code without a row still logs a line, with only the number to
  // explain it.
  char text[512];
  text[0] = 0;
  if (why) {
    kx_snprintf(text, sizeof text, "%s", why);
  } else {
    for (const auto &r : mkstore_err_info) {
      if (r.code != code) continue;
      // An argument that is the file named already is not said twice.
      const char *arg = argument && strcmp(argument, where) != 0 ? argument : "";
      // A text without an argument is printed through "%s", so it is not interpreted as a format.
      if (r.has_arg)
        kx_snprintf(text, sizeof text, r.text_en, arg);
      else
        kx_snprintf(text, sizeof text, "%s", r.text_en);
    }
  }
  // Dropping the argument can leave a leading blank: "%s (No such file)" with an empty argument
  // becomes " (No such file)".
  const char *t = text;
  while (*t == ' ') t++;
  elog_report_ex(ELOG_WARNING, "wallet %s: %s (mkstore%d), no credential read", where, t, code);
  return code;
}

}  // namespace

ZQL_C_BEGIN

void *mkstore_mem_alloc(size_t size) { return calloc(1, size ? size : 1); }
// Only releases the memory. Buffers that held passwords or keys go through wipe_free, which zeroes
// them first.
void mkstore_mem_free(void *p) { free(p); }

// The table is static and stays owned by this module; callers must not free it. count_out may be
// null.
const mkstore_err_row *mkstore_get_err_info(sdint4 *count_out) {
  if (count_out) *count_out = kErrRows;
  return mkstore_err_info;
}

// Messages go to stderr, leaving stdout to other output. A null text with newline set prints just
// the line end.
void mkstore_print(const char *text, sdint4 newline) {
  if (text) fputs(text, stderr);
  if (newline) fputc('\n', stderr);
}

// Returns the code it was given on every path, so a caller can report and return in one statement.
// Outside tool mode, or for a code without a row, nothing is printed.
sdint4 mkstore_set_errinfo(mkstore_ctl_info *info, sdint4 code, const char *argument,
                           sdint4 is_error, sdint4 newline) {
  if (!info || !info->tool_mode) return code;
  const mkstore_err_row *row = nullptr;
  for (const auto &r : mkstore_err_info)
    if (r.code == code) row = &r;
  if (!row) return code;
  const char *fmt = info->language == KX_LANG_CN   ? row->text_cn
                    : info->language == KX_LANG_TW ? row->text_tw
                                                   : row->text_en;
  char text[1024];
  char *p = text;
  size_t cap = sizeof text;
  // Errors get a prefix such as "mkstore-86506: ", 15 characters, after which 1009 of the 1024
  // bytes remain for the text. If the prefix did not fit, p and cap stay put and the text
  // overwrites it.
  if (is_error) {
    int n = kx_snprintf(p, cap, "mkstore%d: ", code);
    if (n > 0 && static_cast<size_t>(n) < cap) {
      p += n;
      cap -= static_cast<size_t>(n);
    }
  }
  if (row->has_arg)
    kx_snprintf(p, cap, fmt, argument ? argument : "");
  else
    kx_snprintf(p, cap, "%s", fmt);
  // The texts are kept in UTF-8; a GBK or GB18030 terminal gets GB18030,
  // any other non-UTF-8 terminal Big5.
  sdint4 target = PG_UTF8;
  // English texts are printed as they are, whatever the terminal's code page.
  if (info->language != KX_LANG_EN) {
    if (info->local_code == PG_GBK || info->local_code == PG_GB18030)
      target = PG_GB18030;
    else if (info->local_code != PG_UTF8)
      target = PG_BIG5;
  }
  // If the conversion fails, the UTF-8 text is printed instead, so the message still appears.
  char out[2048];
  if (target != PG_UTF8 &&
      mkstore_ctl_data_cvt(PG_UTF8, target, text, static_cast<udint4>(strlen(text)), out,
                           sizeof out) == 0)
    mkstore_print(out, newline);
  else
    mkstore_print(text, newline);
  return code;
}

// Despite its name this also serves readers outside the tool: wallet_fail sends the message to the
// event log when tool_mode is 0.
sdint4 mkstore_report_error(mkstore_ctl_info *info, sdint4 code, const char *argument) {
  return wallet_fail(info, code, argument, nullptr);
}

sdint4 mkstore_report_info(mkstore_ctl_info *info, sdint4 code, sdint4 newline) {
  return mkstore_set_errinfo(info, code, nullptr, 0, newline);
}

// Converts all of the input or nothing. On success out is terminated by a zero byte; on failure it
// is the empty string, provided out is given and cap is not 0. in_len counts bytes without a
// terminator.
sdint4 mkstore_ctl_data_cvt(sdint4 from_code, sdint4 to_code, const char *in, udint4 in_len,
                            char *out, udint4 cap) {
  if (!in || !out || cap == 0) return MKSTORE_ERR_CVT;
  out[0] = 0;
  // One byte of cap is kept back for the terminator, so a cap of 97 takes at most 96 converted
  // bytes.
  const slength room = static_cast<slength>(cap) - 1;
  slength chars = 0, used = 0, written = 0;
  sdint4 rc = MBS_OK;
  if (from_code == to_code) {
    if (in_len > static_cast<udint4>(room)) return MKSTORE_ERR_CVT;
    memcpy(out, in, in_len);
    used = written = in_len;
  } else if (from_code == PG_UTF8) {
    rc = kx_UtfToLocal(in, in_len, to_code, out, room, &chars, &used, &written);
  } else if (to_code == PG_UTF8) {
    rc = kx_LocalToUtf(in, in_len, from_code, out, room, &chars, &used, &written);
  } else {
    // Between two local code pages through UTF-8.
    const slength mid_cap = static_cast<slength>(in_len) * 4 + 4;
    char *mid = static_cast<char *>(mkstore_mem_alloc(static_cast<size_t>(mid_cap)));
    if (!mid) return MKSTORE_ERR_NOMEM;
    slength mid_len = 0;
    rc = kx_LocalToUtf(in, in_len, from_code, mid, mid_cap, &chars, &used, &mid_len);
    // The second leg runs only when the first consumed the whole input. Otherwise used falls short
    // of in_len and the common check below refuses the result.
    if (rc == MBS_OK && used == static_cast<slength>(in_len)) {
      slength mid_used = 0;
      rc = kx_UtfToLocal(mid, mid_len, to_code, out, room, &chars, &mid_used, &written);
      // used describes the first leg only, so an unfinished second leg has to be turned into an
      // error here; otherwise a truncated text would pass the final check.
      if (mid_used != mid_len) rc = MBS_DST_FULL;
    }
    mkstore_mem_free(mid);
  }
  // Success needs both a good return code and a fully consumed input. If 8 of 10 bytes were
  // converted, the partial output is cut back to an empty string.
  if (rc != MBS_OK || used != static_cast<slength>(in_len) || written > room) {
    out[0] = 0;
    return MKSTORE_ERR_CVT;
  }
  out[written] = 0;
  return 0;
}

// Must run before the other calls on info: the zeroed pointers are what lets the destroy function
// run after a read that stopped anywhere. Tool mode is the default, and a library caller switches
// it off afterwards.
sdint4 mkstore_ctl_info_init(void *env, mkstore_ctl_info *info) {
  if (!info) return MKSTORE_ERR_NOMEM;
  memset(info, 0, sizeof *info);
  info->env = env;
  mout_get_os_code(&info->local_code, &info->language);
  // -1 marks the wallet's code page as not known until the header has been read.
  info->wallet_code = -1;
  info->tool_mode = 1;
  info->version = MKSTORE_VERSION;
  info->cipher_id = MKSTORE_DEF_CIPHER;
  info->hash_id = cyt_get_user_passwd_def_hash_id(nullptr, MKSTORE_DEF_HASH);
  // If the id obtained is not a digest the crypto layer knows, the built-in default takes its
  // place, so that hash_len does not yield 0 for it.
  if (!hash_len(info->hash_id)) info->hash_id = MKSTORE_DEF_HASH;
  return 0;
}

// Wipes the whole structure as well as the protected field, because the structure holds the
// decrypted password. It does not unlink the entry: the caller must hold one that is in no list,
// or be discarding the list.
void mkstore_ctl_destroy_service(mkstore_service *svc) {
  if (!svc) return;
  wipe_free(svc->enc_pwd, svc->enc_pwd_len);
  wipe_free(svc, sizeof *svc);
}

void mkstore_ctl_destroy_service_lst(mkstore_ctl_info *info) {
  if (!info) return;
  mkstore_service *s = info->svc_first;
  while (s) {
    // The link is read before the entry is wiped and freed.
    mkstore_service *next = s->next;
    mkstore_ctl_destroy_service(s);
    s = next;
  }
  info->svc_first = info->svc_last = nullptr;
  info->svc_count = 0;
}

// Releases everything the reader collected and wipes the structure itself, which holds key
// material and paths. Afterwards only env and the unknown code page are set, so info needs
// mkstore_ctl_info_init before it is used again.
void mkstore_ctl_info_destroy(mkstore_ctl_info *info) {
  if (!info) return;
  mkstore_ctl_destroy_service_lst(info);
  // The password is measured by its terminator and released with free, so it must be a heap string
  // owned by info.
  if (info->wallet_pwd) wipe_free(info->wallet_pwd, strlen(info->wallet_pwd));
  wipe_free(info->pwd_digest, info->pwd_digest_len);
  wipe_free(info->rsa_key, info->rsa_key_len);
  wipe_free(info->rsa_pem, info->rsa_pem_len);
  cyt_lib_t *l = cyt_get_ssl_lib();
  // The key object was created by the crypto library and has to be released by it, not by
  // wipe_free.
  if (info->rsa && l->RSA_free)
    reinterpret_cast<rsa_free_fn>(l->RSA_free)(static_cast<rsa_st *>(info->rsa));
  void *env = info->env;
  volatile udbyte *v = reinterpret_cast<volatile udbyte *>(info);
  for (size_t i = 0; i < sizeof *info; i++) v[i] = 0;
  info->env = env;
  info->wallet_code = -1;
}

sdint4 mkstore_parse_cmd_wrl(mkstore_ctl_info *info, const char *dir) {
  if (!info) return MKSTORE_ERR_NO_DIR;
  // A non-empty directory means the location was already given; a second one is an error, not a
  // replacement.
  if (info->wallet_dir[0]) return mkstore_report_error(info, MKSTORE_ERR_DUP_CMD, "-wrl");
  size_t n = dir ? strlen(dir) : 0;
  // The length is tested before the path checks look at dir, so a null or empty name stops at n <
  // 1.
  if (n < 1 || n > MKSTORE_DIR_MAX || !is_valid_pathname(dir, 0) ||
      (is_absolute_dir(dir) && !is_valid_absolute_path(dir)))
    return mkstore_report_error(info, MKSTORE_ERR_NO_DIR, dir ? dir : "");
  // 20 bytes are kept for the separator and file name appended below. A directory within 20 bytes
  // of the limit gets the "too long" error, while one beyond the limit was already refused above.
  if (n + 20 > MKSTORE_DIR_MAX) return mkstore_report_error(info, MKSTORE_ERR_DIR_LONG, dir);
  memcpy(info->wallet_dir, dir, n + 1);
  cut_path_end_dir(info->wallet_dir);
  kx_snprintf(info->file_path, sizeof info->file_path, "%s%s%s", info->wallet_dir, "/",
              MKSTORE_FILE_NAME);
  // The backup path is built for the tool only; a reader leaves it empty.
  if (info->tool_mode)
    kx_snprintf(info->bak_path, sizeof info->bak_path, "%s%s%s", info->wallet_dir, "/",
                MKSTORE_BAK_NAME);
  return 0;
}

// Checks the fixed-size header and copies it into info. head must hold the full
// MKSTORE_HEADER_SIZE bytes. The lengths and CRCs are only stored here; mkstore_ctl_read_from_file
// compares them with the file before they are relied on.
sdint4 mkstore_ctl_read_header(mkstore_ctl_info *info, const udbyte *head) {
  if (!kxf_file_is_valid(head, KXF_TYPE_WALLET))
    return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr, "not a wallet file (file head)");
  const udbyte *h = head + KXF_HEAD_SIZE;
  udint4 version = kx_le_get_u32(h);
  // The version is tested before the other fields, whose meaning a later format could change.
  if (version > MKSTORE_VERSION) {
    char text[16];
    kx_snprintf(text, sizeof text, "%u", version);
    return mkstore_report_error(info, MKSTORE_ERR_VERSION, text);
  }
  if (!org_time_valid(info->env, h + 8) || !org_time_valid(info->env, h + 20))
    return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr, "header times are not valid");
  udint4 cipher = kx_le_get_u32(h + 32), hash = kx_le_get_u32(h + 36);
  if (!is_cipher_id(cipher) || !hash_len(hash))
    return wallet_fail(info, MKSTORE_ERR_CRYPTO, nullptr, "unknown body cipher or digest");
  // info is filled only after the checks above have passed, so a refused header leaves the
  // defaults in place.
  info->version = version;
  info->plain_len = kx_le_get_u32(h + 4);
  memcpy(info->create_time, h + 8, 12);
  memcpy(info->key_stamp, h + 20, 12);
  info->cipher_id = cipher;
  info->hash_id = hash;
  info->plain_crc = kx_le_get_u32(h + 40);
  info->stored_len = kx_le_get_u32(h + 44);
  info->stored_crc = kx_le_get_u32(h + 48);
  info->wallet_code = static_cast<sdint4>(kx_le_get_u32(h + 52));
  // GB18030 extends GBK, so a GBK wallet is handled as GB18030. The local code must be normalised
  // the same way, or the comparison below would ask for a needless conversion.
  if (info->wallet_code == PG_GBK) info->wallet_code = PG_GB18030;
  bool same = info->wallet_code == info->local_code;
  // 0 means no conversion. Otherwise each field holds the target code page for its direction:
  // cvt_to_wallet for names and passwords compared with the file, cvt_to_local for what is handed
  // back.
  info->cvt_to_wallet = same ? 0 : info->wallet_code;
  info->cvt_to_local = same ? 0 : info->local_code;
  return 0;
}

// Reads the first field of the body, a counted digest that is stored unencrypted. It depends on
// hash_id from the header and leaves *off just behind the field, at 4 plus the digest length.
sdint4 mkstore_ctl_read_wallet_pwd(mkstore_ctl_info *info, const udbyte *body, udint4 len,
                                   udint4 *off) {
  const udbyte *d = nullptr;
  udint4 n = 0;
  udint4 want = hash_len(info->hash_id);
  // The maximum stops a longer field and the second test a shorter one, so the digest has exactly
  // the length of the header's algorithm.
  if (!take_field(body, len, off, want, &d, &n) || n != want)
    return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr,
                       "password digest field has the wrong length");
  info->pwd_digest = static_cast<udbyte *>(mkstore_mem_alloc(n));
  if (!info->pwd_digest) return mkstore_report_error(info, MKSTORE_ERR_NOMEM, nullptr);
  memcpy(info->pwd_digest, d, n);
  info->pwd_digest_len = n;
  return 0;
}

sdint4 mkstore_check_wallet_pwd(mkstore_ctl_info *info) {
  if (!info->wallet_pwd) return mkstore_report_error(info, -86541, nullptr);
  char pwd[MKSTORE_PWD_MAX + 1];
  const char *text = info->wallet_pwd;
  // The password is hashed as bytes, so it must first be in the wallet's code page: the same
  // characters in another encoding would give another digest.
  if (info->cvt_to_wallet) {
    if (mkstore_ctl_data_cvt(info->local_code, info->cvt_to_wallet, info->wallet_pwd,
                             static_cast<udint4>(strlen(info->wallet_pwd)), pwd, sizeof pwd) != 0)
      return mkstore_report_error(info, MKSTORE_ERR_CVT, nullptr);
    text = pwd;
  }
  size_t n = strlen(text);
  if (n > MKSTORE_PWD_MAX) n = MKSTORE_PWD_MAX;
  sdint4 ok = cyt_hash_check_digest(info->hash_id, reinterpret_cast<const udbyte *>(text),
                                    static_cast<udint4>(n), info->pwd_digest, info->pwd_digest_len);
  memset(pwd, 0, sizeof pwd);
  // Only a result of 1 counts as a match; every other value is reported as a bad password.
  return ok == 1 ? 0 : mkstore_report_error(info, MKSTORE_ERR_BAD_MAC, nullptr);
}

// The body key is the digest of the 12-byte key stamp followed by the stored password digest; with
// a 32-byte digest that is 44 bytes of input. The header and the password field must therefore
// have been read, but the password itself is not needed.
sdint4 mkstore_create_encrypt_key(mkstore_ctl_info *info) {
  udint4 n = 12 + info->pwd_digest_len;
  udbyte *in = static_cast<udbyte *>(mkstore_mem_alloc(n));
  if (!in) return mkstore_report_error(info, MKSTORE_ERR_NOMEM, nullptr);
  memcpy(in, info->key_stamp, 12);
  memcpy(in + 12, info->pwd_digest, info->pwd_digest_len);
  sdint4 rc = cyt_hash_gen_digest(kBodyKeyHash, in, n, info->body_key, sizeof info->body_key);
  wipe_free(in, n);
  // The digest must fill the key exactly; an error code or another length is a failure.
  return rc == static_cast<sdint4>(sizeof info->body_key)
             ? 0
             : mkstore_report_error(info, MKSTORE_ERR_DIGEST, nullptr);
}

// Rebuilds the plain body in plain_out, which must have room for plain_len bytes. The password
// field at the front is copied unchanged, so offsets found in the stored body stay valid in the
// plain one.
sdint4 mkstore_ctl_decrypt_buf(mkstore_ctl_info *info, const udbyte *body, udbyte *plain_out) {
  udint4 head = 4 + info->pwd_digest_len;
  // Both lengths include the unencrypted head. Without this test the subtractions below would wrap
  // to huge values.
  if (info->plain_len < head || info->stored_len < head)
    return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr, "body shorter than its head");
  memcpy(plain_out, body, head);
  udint4 want = info->plain_len - head, in_len = info->stored_len - head;
  // The crypto layer decrypts into room for the whole cipher text and strips
  // the padding of the ECB and CBC modes itself: a padded body goes through a
  // buffer of that size, and what is left must be the plain length.
  udbyte *out = plain_out + head;
  // Example: with a 32-byte digest the head is 36 bytes. A plain length of 1000 leaves 964 bytes,
  // which 16-byte block padding turns into 976, so the stored length is 1012 and the larger buffer
  // is used.
  if (in_len > want) {
    out = static_cast<udbyte *>(mkstore_mem_alloc(in_len));
    if (!out) return mkstore_report_error(info, MKSTORE_ERR_NOMEM, nullptr);
  }
  sdint4 got = cyt_do_decrypt(nullptr, info->cipher_id, info->body_key, sizeof info->body_key,
                              body + head, in_len, out, in_len > want ? in_len : want);
  bool good = got >= 0 && static_cast<udint4>(got) == want;
  if (out != plain_out + head) {
    if (good) memcpy(plain_out + head, out, want);
    wipe_free(out, in_len);
  }
  if (!good) return wallet_fail(info, MKSTORE_ERR_DECRYPT, nullptr, "body cannot be decrypted");
  // The CRC covers the whole plain body, head included. A wrong key can still produce output of
  // the right length, and this is where it shows.
  if (utl_calc_crc32(plain_out, info->plain_len) != info->plain_crc)
    return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr,
                       "plain body CRC does not match (another key time stamp?)");
  return 0;
}

sdint4 mkstore_ctl_read_rsa(mkstore_ctl_info *info, const udbyte *plain, udint4 len, udint4 *off) {
  const udbyte *d = nullptr;
  udint4 n = 0;
  if (!take_field(plain, len, off, len, &d, &n))
    return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr, "RSA key field runs past the body");
  cyt_lib_t *l = cyt_get_ssl_lib();
  // Tested before anything is allocated, since RSA_new is called through this table.
  if (l->status < 0 || !l->RSA_new)
    return wallet_fail(info, MKSTORE_ERR_CRYPTO, nullptr, "the crypto library is not loaded");
  info->rsa_key = static_cast<udbyte *>(mkstore_mem_alloc(n));
  if (!info->rsa_key) return mkstore_report_error(info, MKSTORE_ERR_NOMEM, nullptr);
  memcpy(info->rsa_key, d, n);
  info->rsa_key_len = n;
  // The object is stored in info at once, so mkstore_ctl_info_destroy releases it even when
  // reading the key fails.
  info->rsa = reinterpret_cast<rsa_new_fn>(l->RSA_new)();
  if (!info->rsa || !cyt_rsa_read_private_key(info->rsa, d, n))
    return wallet_fail(info, MKSTORE_ERR_CRYPTO, nullptr, "RSA key cannot be read");
  return 0;
}

// The protected field is one RSA block followed by the digest of the clear password. The clear
// text goes to svc->pwd only when the digest matches, and mkstore_ctl_read_rsa must have loaded
// the key before.
sdint4 mkstore_ctl_rsa_decrypt_service_pwd(mkstore_ctl_info *info, mkstore_service *svc) {
  udint4 dlen = hash_len(info->hash_id);
  if (svc->enc_pwd_len != MKSTORE_RSA_CIPHER_LEN + dlen)
    return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr,
                       "protected password field has the wrong length");
  cyt_lib_t *l = cyt_get_ssl_lib();
  if (!info->rsa || !l->RSA_private_decrypt)
    return mkstore_report_error(info, MKSTORE_ERR_DECRYPT, nullptr);
  // The decryption writes up to the size of the key the file brings, not of
  // the field: room for the largest modulus the library takes.
  udbyte out[kRsaMaxBytes];
  int n = reinterpret_cast<rsa_crypt_fn>(l->RSA_private_decrypt)(
      MKSTORE_RSA_CIPHER_LEN, svc->enc_pwd, out, static_cast<rsa_st *>(info->rsa), kPkcs1Padding);
  sdint4 rc = 0;
  // n is the clear length, or negative on failure. The upper bound keeps the copy and its
  // terminator within svc->pwd.
  if (n < 0 || n > MKSTORE_PWD_MAX) {
    rc = wallet_fail(info, MKSTORE_ERR_DECRYPT, nullptr,
                     n < 0 ? "a service password cannot be decrypted"
                           : "a service password is longer than 96 bytes");
  } else if (cyt_hash_check_digest(info->hash_id, out, static_cast<udint4>(n),
                                   svc->enc_pwd + MKSTORE_RSA_CIPHER_LEN, dlen) != 1) {
    rc = wallet_fail(info, MKSTORE_ERR_CHECK_DIGEST, nullptr,
                     "a service password does not match its digest");
  } else {
    memcpy(svc->pwd, out, static_cast<size_t>(n));
    svc->pwd[n] = 0;
  }
  // The clear password must not stay on the stack, whether or not it was accepted.
  memset(out, 0, sizeof out);
  return rc;
}

// Reads one record: id, service name, user name, protected password. On success the caller owns
// *out; on failure it is null and the partial record has been wiped and freed.
sdint4 mkstore_ctl_read_service(mkstore_ctl_info *info, const udbyte *plain, udint4 len,
                                udint4 *off, mkstore_service **out) {
  *out = nullptr;
  auto *svc = static_cast<mkstore_service *>(mkstore_mem_alloc(sizeof(mkstore_service)));
  if (!svc) return mkstore_report_error(info, MKSTORE_ERR_NOMEM, nullptr);
  const udbyte *d = nullptr;
  udint4 n = 0;
  // good carries the first failure through the chain: once it is false, no later field is read and
  // the offset stays where it was.
  bool good = take_u32(plain, len, off, &svc->id);
  // No terminator is written, because the structure was allocated zeroed and the field is limited
  // to MKSTORE_NAME_MAX bytes.
  if (good && (good = take_field(plain, len, off, MKSTORE_NAME_MAX, &d, &n)))
    memcpy(svc->service, d, n);
  if (good && (good = take_field(plain, len, off, MKSTORE_NAME_MAX, &d, &n)))
    memcpy(svc->user, d, n);
  if (good && (good = take_field(plain, len, off, len, &d, &n))) {
    svc->enc_pwd = static_cast<udbyte *>(mkstore_mem_alloc(n));
    if (!svc->enc_pwd) {
      mkstore_ctl_destroy_service(svc);
      return mkstore_report_error(info, MKSTORE_ERR_NOMEM, nullptr);
    }
    memcpy(svc->enc_pwd, d, n);
    svc->enc_pwd_len = n;
  }
  sdint4 rc =
      good ? mkstore_ctl_rsa_decrypt_service_pwd(info, svc)
           : wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr, "a credential runs past the body");
  if (rc < 0) {
    mkstore_ctl_destroy_service(svc);
    return rc;
  }
  *out = svc;
  return 0;
}

sdint4 mkstore_ctl_read_credential(mkstore_ctl_info *info, const udbyte *plain, udint4 len,
                                   udint4 *off) {
  udint4 count = 0;
  if (!take_u32(plain, len, off, &count))
    return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr,
                       "credential count runs past the body");
  // The count is not checked by itself. A record takes at least 16 bytes for its id and three
  // lengths, so an excessive count ends with an error once the body runs out.
  for (udint4 i = 0; i < count; i++) {
    mkstore_service *svc = nullptr;
    sdint4 rc = mkstore_ctl_read_service(info, plain, len, off, &svc);
    // Records already linked stay in info; mkstore_ctl_read_from_file drops the list when the read
    // fails.
    if (rc < 0) return rc;
    // Appending at the tail keeps file order, so a lookup finds the earliest of several entries
    // with equal names.
    svc->prev = info->svc_last;
    if (info->svc_last)
      info->svc_last->next = svc;
    else
      info->svc_first = svc;
    info->svc_last = svc;
    info->svc_count++;
  }
  return 0;
}

sdint4 mkstore_ctl_read_rsa_pem(mkstore_ctl_info *info, const udbyte *plain, udint4 len,
                                udint4 *off) {
  const udbyte *d = nullptr;
  udint4 n = 0;
  if (!take_field(plain, len, off, len, &d, &n))
    return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr, "PEM key field runs past the body");
  // The extra byte, already zero, ends the text. rsa_pem_len does not count it.
  info->rsa_pem = static_cast<char *>(mkstore_mem_alloc(n + 1));
  if (!info->rsa_pem) return mkstore_report_error(info, MKSTORE_ERR_NOMEM, nullptr);
  memcpy(info->rsa_pem, d, n);
  info->rsa_pem_len = n;
  return 0;
}

// Reads the whole wallet in a fixed order: header, stored body, password field, body key,
// decryption, then the fields of the plain body. The first error is kept in rc and skips the later
// steps, while the clean-up at the end runs on every path once the file is open.
sdint4 mkstore_ctl_read_from_file(mkstore_ctl_info *info) {
  if (!info) return MKSTORE_ERR_CHECK_FILE;
  // Set only after a complete read, so a repeated call keeps the data already loaded.
  if (info->header_read) return 0;
  struct stat st;
  if (stat(info->wallet_dir, &st) != 0 || !S_ISDIR(st.st_mode))
    return mkstore_report_error(info, MKSTORE_ERR_NO_DIR, info->wallet_dir);
  // Never waits on a FIFO or reads a device: only a regular file of the
  // largest size a wallet has is opened.
  char why[160];
  // Absence, failure to open and other refusals come back as separate negative values, which the
  // next lines map to different error codes.
  int fd = os_file_open_regular(info->file_path, MKSTORE_HEADER_SIZE + MKSTORE_BODY_MAX, &st, why,
                                sizeof why);
  if (fd == OS_FREG_ABSENT) return wallet_fail(info, MKSTORE_ERR_NO_FILE, info->file_path, why);
  if (fd == OS_FREG_OPEN) return wallet_fail(info, MKSTORE_ERR_OPEN, info->file_path, why);
  if (fd < 0) return wallet_fail(info, MKSTORE_ERR_CHECK_FILE, nullptr, why);

  udbyte *head = nullptr, *body = nullptr, *plain = nullptr;
  sdint4 rc = 0;
  // Records the error instead of returning, so that control still reaches the close and the wipes
  // below.
  auto fail = [&](sdint4 code, const char *reason) {
    rc = wallet_fail(info, code, nullptr, reason);
  };
  if (st.st_size < MKSTORE_HEADER_SIZE + 1) {
    fail(MKSTORE_ERR_CHECK_FILE, "file shorter than a wallet");
  } else {
    // The body key comes from the file itself, so only the file's rights
    // keep the credentials: say so when others can read it.
    if (st.st_mode & (S_IRGRP | S_IROTH))
      zql_log_warn("wallet file %s is readable by group or others", info->file_path);
    head = static_cast<udbyte *>(mkstore_mem_alloc(MKSTORE_HEADER_SIZE));
    if (!head)
      fail(MKSTORE_ERR_NOMEM, nullptr);
    else if (pread(fd, head, MKSTORE_HEADER_SIZE, 0) != MKSTORE_HEADER_SIZE)
      fail(MKSTORE_ERR_CHECK_FILE, "header cannot be read");
    else
      rc = mkstore_ctl_read_header(info, head);
  }
  // The file must be exactly header plus stored body; a shorter or longer file is refused. The sum
  // is formed in 64 bits, and the length is bounded before it sizes the allocation.
  if (rc == 0 && (info->stored_len < 1 || info->stored_len > MKSTORE_BODY_MAX ||
                  static_cast<udint8>(st.st_size) !=
                      MKSTORE_HEADER_SIZE + static_cast<udint8>(info->stored_len)))
    fail(MKSTORE_ERR_CHECK_FILE, "stored body length does not match the file's size");
  if (rc == 0) {
    body = static_cast<udbyte *>(mkstore_mem_alloc(info->stored_len));
    if (!body)
      fail(MKSTORE_ERR_NOMEM, nullptr);
    else if (pread(fd, body, info->stored_len, MKSTORE_HEADER_SIZE) !=
             static_cast<ssize_t>(info->stored_len))
      fail(MKSTORE_ERR_CHECK_FILE, "body cannot be read");
  }
  // The descriptor is closed on failure too, but a close error does not replace an earlier one.
  if (close(fd) != 0 && rc == 0) fail(MKSTORE_ERR_CLOSE, info->file_path);
  // Checked before the body is parsed, so damage to the stored bytes is reported as such and not
  // as a decryption failure.
  if (rc == 0 && utl_calc_crc32(body, info->stored_len) != info->stored_crc)
    fail(MKSTORE_ERR_CHECK_FILE, "stored body CRC does not match");
  udint4 off = 0;
  if (rc == 0) rc = mkstore_ctl_read_wallet_pwd(info, body, info->stored_len, &off);
  // Only the tool asks for the wallet password. Other readers go on with the digest from the file,
  // which is enough to derive the body key.
  if (rc == 0 && info->tool_mode) rc = mkstore_check_wallet_pwd(info);
  if (rc == 0) rc = mkstore_create_encrypt_key(info);
  // Bounds the allocation below; off is the end of the password field, which the plain body must
  // at least contain.
  if (rc == 0 && (info->plain_len > MKSTORE_BODY_MAX || info->plain_len < off))
    fail(MKSTORE_ERR_CHECK_FILE, "plain body length out of range");
  if (rc == 0) {
    plain = static_cast<udbyte *>(mkstore_mem_alloc(info->plain_len));
    if (!plain)
      fail(MKSTORE_ERR_NOMEM, nullptr);
    else
      rc = mkstore_ctl_decrypt_buf(info, body, plain);
  }
  // off still points just behind the password field, which the plain body repeats, so parsing
  // continues there. The RSA key comes first because each credential is decrypted while it is
  // read.
  if (rc == 0) rc = mkstore_ctl_read_rsa(info, plain, info->plain_len, &off);
  if (rc == 0) rc = mkstore_ctl_read_credential(info, plain, info->plain_len, &off);
  // The PEM field is read for version 2 alone; for other accepted versions the credentials must
  // end the body.
  if (rc == 0 && info->version == 2)
    rc = mkstore_ctl_read_rsa_pem(info, plain, info->plain_len, &off);
  if (rc == 0 && off != info->plain_len) fail(MKSTORE_ERR_CHECK_FILE, "bytes after the last field");
  // wipe_free skips buffers that were never allocated, in which case the lengths beside them do
  // not matter.
  wipe_free(head, MKSTORE_HEADER_SIZE);
  wipe_free(body, info->stored_len);
  wipe_free(plain, info->plain_len);
  memset(info->body_key, 0, sizeof info->body_key);
  // After a failure no credential remains to be looked up. The digest and key copies stay in info
  // until mkstore_ctl_info_destroy.
  if (rc == 0)
    info->header_read = 1;
  else
    mkstore_ctl_destroy_service_lst(info);
  return rc;
}

// Compares names without regard to case and returns the first match, which the list still owns.
// The name must already be in the wallet's code page.
mkstore_service *mkstore_find_service_by_name(mkstore_ctl_info *info, const char *name) {
  if (!info || !name) return nullptr;
  for (mkstore_service *s = info->svc_first; s; s = s->next)
    if (strcasecmp(s->service, name) == 0) return s;
  return nullptr;
}

// Looks up one service for a connection. 1 means the wallet was read and the name could be
// converted, not that a credential was found: for an unknown service both outputs are empty. Each
// output needs room for MKSTORE_NAME_MAX + 1 bytes and for the matching field of mkstore_service.
sdint4 mkstore_file_find_service(void *env, sdint4 local_code, const char *wallet_dir,
                                 const char *service, char *user_out, char *password_out) {
  if (user_out) user_out[0] = 0;
  if (password_out) password_out[0] = 0;
  if (!user_out || !password_out || !service) return 0;
  mkstore_ctl_info info;
  mkstore_ctl_info_init(env, &info);
  // Matches the mapping mkstore_ctl_read_header applies to the wallet's code page, so a GBK client
  // with a GBK wallet needs no conversion.
  info.local_code = local_code == PG_GBK ? PG_GB18030 : local_code;
  // Failures now go to the event log, no wallet password is asked for and no backup path is built.
  info.tool_mode = 0;
  sdint4 rc = mkstore_parse_cmd_wrl(&info, wallet_dir);
  if (rc == 0) rc = mkstore_ctl_read_from_file(&info);
  char name[MKSTORE_NAME_MAX + 1];
  const char *key = service;
  if (rc == 0 && info.cvt_to_wallet) {
    // At most MKSTORE_NAME_MAX bytes of the name are converted.
    rc = mkstore_ctl_data_cvt(info.local_code, info.cvt_to_wallet, service,
                              static_cast<udint4>(strnlen(service, MKSTORE_NAME_MAX)), name,
                              sizeof name);
    if (rc != 0)
      wallet_fail(&info, rc, nullptr,
                  "the service name cannot be converted to the wallet's code page");
    key = name;
  }
  if (rc == 0) {
    mkstore_service *s = mkstore_find_service_by_name(&info, key);
    if (!s)
      elog_report_ex(ELOG_WARNING, "wallet %s holds no credential for service %s", info.file_path,
                     service);
    if (s) {
      if (info.cvt_to_local) {
        if (mkstore_ctl_data_cvt(info.wallet_code, info.cvt_to_local, s->user,
                                 static_cast<udint4>(strlen(s->user)), user_out,
                                 MKSTORE_NAME_MAX + 1) != 0 ||
            mkstore_ctl_data_cvt(info.wallet_code, info.cvt_to_local, s->pwd,
                                 static_cast<udint4>(strlen(s->pwd)), password_out,
                                 MKSTORE_NAME_MAX + 1) != 0) {
          // Both outputs are cleared together, since the user name may have been converted before
          // the password failed; the caller gets a complete pair or nothing.
          memset(user_out, 0, MKSTORE_NAME_MAX + 1);
          memset(password_out, 0, MKSTORE_NAME_MAX + 1);
          elog_report_ex(ELOG_WARNING,
                         "wallet %s: the credential of service %s cannot be converted to the "
                         "local code page, no credential read",
                         info.file_path, service);
        }
      } else {
        // Whole fields are copied, their zero terminators included.
        memcpy(user_out, s->user, sizeof s->user);
        memcpy(password_out, s->pwd, sizeof s->pwd);
      }
    }
  }
  // Runs on every path after initialisation and wipes the decrypted passwords, so the caller's
  // buffers hold the only copy handed on.
  mkstore_ctl_info_destroy(&info);
  return rc == 0 ? 1 : 0;
}

ZQL_C_END
