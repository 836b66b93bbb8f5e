#!/bin/sh
# Makes the certificates of the TLS tests with the openssl command, under
# the directory $1, for the user $2, with the client key password $3:
#   ca/, other_ca/                  two CAs (key, certificate, database)
#   server_ssl/                     ca-cert.pem, server-cert.pem (127.0.0.1,
#                                   ::1, localhost), server-key.pem
#   server_other_ca/, server_other_host/, server_expired/, server_future/
#                                   the same with a certificate of another
#                                   CA, for another host, out of its dates
#   client_ssl/<user>/              ca-cert.pem, client-cert.pem (CN user),
#                                   client-key.pem encrypted with $3
#   client_plain/                   the same with an unencrypted key
#   client_upper/                   CN in capitals, unencrypted key
#   client_mismatch/                a key of another pair
#   client_other_ca/                trusts only the other CA
set -eu
root=$1
user=$2
pwd=$3
cd "$root"

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

mkca() {
  mkdir -p "$1/new"
  : > "$1/index.txt"
  echo 1000 > "$1/serial"
  newkey "$1/ca-key.pem"
  openssl req -x509 -new -key "$1/ca-key.pem" -out "$1/ca-cert.pem" -subj "/CN=$2" -days 30 \
    -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
  cat > "$1/ca.conf" <<CONF
[ ca ]
default_ca = d
[ d ]
dir = $root/$1
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = p
unique_subject = no
copy_extensions = copy
default_days = 30
[ p ]
commonName = supplied
CONF
}

# sign CA KEYOUT CERTOUT CN SAN [ca options...]
sign() {
  ca=$1 key=$2 cert=$3 cn=$4 san=$5
  shift 5
  newkey "$key"
  if [ -n "$san" ]; then
    openssl req -new -key "$key" -subj "/CN=$cn" -addext "subjectAltName=$san" -out "$cert.csr" 2>/dev/null
  else
    openssl req -new -key "$key" -subj "/CN=$cn" -out "$cert.csr" 2>/dev/null
  fi
  openssl ca -batch -notext -config "$ca/ca.conf" -cert "$ca/ca-cert.pem" -keyfile "$ca/ca-key.pem" \
    -in "$cert.csr" -out "$cert" "$@" 2>/dev/null
  rm -f "$cert.csr"
}

mkca ca zqltestca
mkca other_ca zqlotherca
here="IP:127.0.0.1,IP:::1,DNS:localhost"

server() {
  d=$1 ca=$2 san=$3
  shift 3
  mkdir -p "$d"
  cp "ca/ca-cert.pem" "$d/ca-cert.pem"
  sign "$ca" "$d/server-key.pem" "$d/server-cert.pem" zqlserver "$san" "$@"
}
server server_ssl ca "$here"
server server_other_ca other_ca "$here"
server server_other_host ca "DNS:elsewhere.invalid"
server server_expired ca "$here" -startdate 20200101000000Z -enddate 20210101000000Z
server server_future ca "$here" -startdate 20450101000000Z -enddate 20460101000000Z

client() {
  mkdir -p "$1"
  cp "$2/ca-cert.pem" "$1/ca-cert.pem"
  sign ca "$1/key.tmp" "$1/client-cert.pem" "$3" ""
}
client "client_ssl/$user" ca "$user"
openssl pkey -in "client_ssl/$user/key.tmp" -aes256 -passout "pass:$pwd" \
  -out "client_ssl/$user/client-key.pem"
rm "client_ssl/$user/key.tmp"
client client_plain ca "$user"
mv client_plain/key.tmp client_plain/client-key.pem
client client_upper ca "$(echo "$user" | tr a-z A-Z)"
mv client_upper/key.tmp client_upper/client-key.pem
client client_mismatch ca "$user"
rm client_mismatch/key.tmp
newkey client_mismatch/client-key.pem
mkdir -p client_other_ca
cp client_plain/client-cert.pem client_plain/client-key.pem client_other_ca/
cp other_ca/ca-cert.pem client_other_ca/ca-cert.pem
chmod -R go-rwx "$root"
