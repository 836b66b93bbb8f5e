// The test server's secured steps, with the library's own server side: the
// TLS or TLCP accept after the start-up reply, and the acceptance of a
// Kerberos login's token.
#pragma once

#include <string>
#include <vector>

#include "base/kx_base.h"

struct comm_port;

namespace zqltestsrv {

// The process-wide TLS server context from dir (ca-cert.pem,
// server-cert.pem, server-key.pem); false when it cannot be made. Stop
// frees it, so that another directory can follow.
bool tls_server_start(const std::string &dir);
void tls_server_stop();
// The process-wide TLCP server context from dir.
bool tlcp_server_start(const std::string &dir, const std::string &sign_pwd,
                       const std::string &enc_pwd);
void tlcp_server_stop();
// After the start-up reply of a connection: for TLS modes 1, 2 and 4 the
// TLS accept, for mode 3 the TLCP accept, when a server context of that
// kind was started. False when the handshake failed (the connection ends).
bool secure_accept(comm_port *port, udint4 tls_mode);

// Kerberos: accepts the token of a login request whose user begins with
// "///" (off: the offset after the application name); true with the
// client's principal, false when the token is missing or refused. Needs
// kx_auth_init (the library's start-up does it).
bool gss_accept_login(const std::vector<udbyte> &login_req, size_t off, std::string *principal);

}  // namespace zqltestsrv
