// Stand-ins for the services of layers not yet built. See zql_seam.h.
#include "pub/kx_base.h"

#include "zql/src/zql_seam.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <string>
#include <string_view>

#include "pub/mout.h"

namespace {

sdint4 s_comm_init(void *, sdint4, sdint4, const char *, sdint4, sdint4, sdint4, sdint4) { return 0; }
void s_void(void) {}
sdint4 s_zero(void) { return 0; }
sdint4 s_ssl_init(const char *) { return 0; }
sdint4 s_cyt_init(void *) { return 0; }
void s_cyt_destroy(void *) {}
// The block must have at least two writable bytes. Byte 0 keeps the side, narrowed to one byte,
// and s_udp_deinit clears byte 1 while leaving byte 0 alone.
sdint4 s_udp_init(void *udp_sys, sdint4 side) {
  ((udbyte *)udp_sys)[0] = (udbyte)side;
  return 0;
}
void s_udp_deinit(void *udp_sys) { ((udbyte *)udp_sys)[1] = 0; }

// Whole UTF-8 characters of at most n bytes.
size_t utf8_cut(const char *s, size_t len, size_t n) {
  if (len <= n) return len;
  // Reading s[n] is in bounds because n < len here. For bytes 61 C3 A9 and n = 2, s[2] is a
  // continuation byte, so i steps back to 1 and the split character is dropped whole.
  size_t i = n;
  while (i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80) i--;
  return i;
}

const char *iconv_name(sdint4 cp) {
  switch (cp) {
    case PG_GBK: return "GBK";
    case PG_BIG5: return "BIG5";
    case PG_ISO_8859_9: return "ISO-8859-9";
    case PG_EUC_JP: return "EUC-JP";
    case PG_EUC_KR: return "EUC-KR";
    case PG_KOI8R: return "KOI8-R";
    case PG_ISO_8859_1: return "ISO-8859-1";
    case PG_SQL_ASCII: return "ASCII";
    case PG_GB18030: return "GB18030";
    case PG_ISO_8859_11: return "ISO-8859-11";
    default: return nullptr;
  }
}

// Stand-in for the character-set layer's UTF-8 to local conversion.
sdint4 s_utf8_to_local(const char *src, sdint4 len, sdint4 cp, char *dst, sdint4 cap,
                       sdint4 *out_len) {
  // A negative len means src is NUL-terminated.
  size_t n = len < 0 ? strlen(src) : (size_t)len;
  bool ascii = true;
  for (size_t i = 0; i < n && ascii; i++) ascii = (unsigned char)src[i] < 0x80;
  size_t whole = n;  // bytes of the whole text in the target page
  std::string conv;
  std::string_view out_text(src, n);
  // Pure ASCII text skips iconv, so it succeeds even for a code page that iconv_name does not
  // know.
  if (!ascii && cp != PG_UTF8 && cp != PG_UTF16) {
    const char *name = iconv_name(cp);
    if (name == nullptr) return -70013;
    iconv_t cd = iconv_open(name, "UTF-8");
    if (cd == (iconv_t)-1) return -70013;
    // One character at a time, so a cut text ends on a whole character.
    size_t room = dst && cap > 0 ? (size_t)cap - 1 : 0, kept = 0;
    bool full = false;
    conv.reserve(n * 2);
    size_t i = 0;
    while (i < n) {
      size_t clen = 1;
      while (i + clen < n && ((unsigned char)src[i + clen] & 0xC0) == 0x80) clen++;
      char buf[16];
      char *in = const_cast<char *>(src + i), *out = buf;
      size_t il = clen, ol = sizeof buf;
      // One character that cannot be converted fails the whole call, before dst or out_len is
      // touched.
      if (iconv(cd, &in, &il, &out, &ol) == (size_t)-1) {
        iconv_close(cd);
        return -70013;
      }
      size_t w = sizeof buf - ol;
      // Once a character does not fit, full stops later, shorter ones from being kept, so the
      // result stays a prefix. With cap 4, room is 3: of two 2-byte characters the first gives
      // kept = 2, and the second would need 4.
      if (!full && conv.size() + w <= room) kept = conv.size() + w;
      else full = true;
      // Appending goes on after full, so whole counts the complete text.
      conv.append(buf, w);
      i += clen;
    }
    iconv_close(cd);
    whole = conv.size();
    out_text = std::string_view(conv.data(), kept);
  } else if (dst && cap > 0) {
    out_text = std::string_view(src, utf8_cut(src, n, (size_t)cap - 1));
  }
  // This length excludes the terminator and can exceed what is copied, so a caller can detect a
  // cut or measure with a null dst.
  if (out_len) *out_len = (sdint4)whole;
  if (dst == nullptr || cap <= 0) return 0;
  // out_text holds at most cap - 1 bytes here, which leaves room for the terminator.
  memcpy(dst, out_text.data(), out_text.size());
  dst[out_text.size()] = '\0';
  return 0;
}

// Entries bind to the fields of zql_seams by position, so their order must follow that struct.
const zql_seams kStandIns = {
    s_comm_init, s_void,       s_zero,        s_void,        s_ssl_init,    s_void,
    s_zero,      s_void,       s_cyt_init,    s_cyt_destroy, s_zero,        s_void,
    s_zero,      s_void,       s_udp_init,    s_udp_deinit,  s_void,        s_utf8_to_local,
};

zql_seams g_seams = kStandIns;

}  // namespace

// Callers get the live table, so replacing its utf8_to_local entry redirects zql_utf8_to_local.
extern "C" zql_seams *zql_seam_table(void) { return &g_seams; }
// The table is overwritten in place, so pointers already handed out stay valid.
extern "C" void zql_seam_reset(void) { g_seams = kStandIns; }

extern "C" sdint4 zql_utf8_to_local(const char *src, sdint4 len, sdint4 code_page, char *dst,
                                    sdint4 cap, sdint4 *out_len) {
  // Null text becomes an empty result here, without reaching the installed converter.
  if (src == nullptr) {
    if (out_len) *out_len = 0;
    if (dst && cap > 0) dst[0] = '\0';
    return 0;
  }
  return g_seams.utf8_to_local(src, len, code_page, dst, cap, out_len);
}
