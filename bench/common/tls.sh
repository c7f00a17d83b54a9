# A certificate authority of the benchmark's own for HTTPS rows, sourced by the download and install
# benchmarks' run.sh. Made for one run under its work folder and never kept.
#
#   tls_authority DIR   writes DIR/ca.pem (the authority the clients are handed), DIR/server.pem and
#                       DIR/server.key (a certificate for 127.0.0.1 and localhost signed by it)

tls_authority() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 2 \
    -subj "/CN=Kavrel bench authority" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$dir/ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -out "$dir/server.pem" \
    -days 1 -extfile "$dir/ext" 2>/dev/null
}
