#!/usr/bin/env bash
# Makes a private certificate authority and the broker's certificate for a Vistrel team (or a
# throw-away one for the demo and the tests), and client certificates where asked.
#   make-certs.sh [--days N] [--client NAME]... [--owner USER] DIR NAME_OR_ADDRESS...
# The broker's certificate names every host name and address given (subjectAltName), since
# pollers and consoles check the name they connect to. Writes DIR/ca.crt (give it to every
# poller and console as their CA file), DIR/ca.key, DIR/server.crt, DIR/server.key and
# DIR/NAME.crt, DIR/NAME.key per client; the keys readable by their owner only. The broker
# reads its key after dropping to its user: as root, server.key belongs to that user
# (mosquitto) when it exists, or to the one --owner names. A CA key already in DIR is used
# again, so new certificates keep the one the team trusts.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/version.sh" make-certs.sh "$@"
umask 077
usage() { echo "usage: make-certs.sh [--days N] [--client NAME]... [--owner USER] DIR NAME_OR_ADDRESS..." >&2; exit 2; }
days=825
owner=""
clients=()
while [ $# -gt 0 ]; do
  case "$1" in
    --days) days=${2:?$(usage)}; shift 2 ;;
    --client) clients+=("${2:?$(usage)}"); shift 2 ;;
    --owner) owner=${2:?$(usage)}; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || usage
dir=$1; shift
[ -d "$dir" ] || { echo "make-certs.sh: no folder $dir" >&2; exit 2; }
if [ -z "$owner" ] && [ "$(id -u)" -eq 0 ] && id mosquitto >/dev/null 2>&1; then owner=mosquitto; fi

san=""
for n in "$@"; do
  if [[ "$n" =~ ^[0-9.]+$ || "$n" == *:* ]]; then san+="${san:+,}IP:$n"
  elif [[ "$n" =~ ^[A-Za-z0-9.-]{1,253}$ ]]; then san+="${san:+,}DNS:$n"
  else echo "make-certs.sh: '$n' is neither a host name nor an address" >&2; exit 2; fi
done
for c in "${clients[@]}"; do
  [[ "$c" =~ ^[A-Za-z0-9._@-]{1,64}$ ]] || { echo "make-certs.sh: client name '$c' is not 1-64 of A-Z a-z 0-9 . _ @ -" >&2; exit 2; }
done

if [ ! -f "$dir/ca.key" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days "$days" \
    -subj "/CN=Vistrel team CA" -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
fi
# sign NAME SUBJECT EXTENSIONS: a key and a certificate signed by the CA.
sign() {
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "$2" \
    -keyout "$dir/$1.key" -out "$dir/$1.csr" 2>/dev/null
  openssl x509 -req -in "$dir/$1.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial -days "$days" \
    -extfile <(printf '%s\n' "$3") -out "$dir/$1.crt" 2>/dev/null
  rm -f "$dir/$1.csr"
}
sign server "/CN=$1" "subjectAltName=$san
extendedKeyUsage=serverAuth"
for c in "${clients[@]}"; do sign "$c" "/CN=$c" "extendedKeyUsage=clientAuth"; done
chmod 644 "$dir/ca.crt" "$dir/server.crt"
for c in "${clients[@]}"; do chmod 644 "$dir/$c.crt"; done
if [ -n "$owner" ]; then chown "$owner" "$dir/server.key"; fi
echo "make-certs.sh: wrote $dir/ca.crt and $dir/server.crt for $san${clients:+ and ${#clients[@]} client certificates}"
