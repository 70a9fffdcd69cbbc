#!/usr/bin/env bash
# Makes the team's history database on a PostgreSQL server (Debian's postgresql): the
# database, its roles, the history schema (vistrel-history-db migrate), a site and the logins
# that use it, each with its role at that site (poller, operator or viewer): a login may be an
# operator of one site and a viewer of another, and the database lets it act as each.
#   make-database.sh [--database NAME] [--clients NETWORK] [--failover-delay SECONDS] SITE ROLE:LOGIN...
#   e.g. make-database.sh --clients 10.20.0.0/16 north poller:poller-north operator:alice viewer:bob
# --clients names the network the pollers and consoles connect from (an address with its
# prefix length): the script then prints the line pg_hba.conf needs for them. It never
# edits pg_hba.conf itself. Each login's connection file is written on the machine that
# uses it with vistrel-history-db connection-file (the script prints the command).
# --failover-delay sets how long the site's pollers wait for a silent poller before they take
# its rooms over (10-3600 s; 30 when never set; docs/team-failover.md).
# Run again, it brings the schema forward, adds the site and logins that are new and sets the
# passwords of those given again; it never removes anything. It talks to the server as its
# superuser: as root, the postgres user over the local socket (runuser); otherwise as libpq's
# environment says (PGHOST, PGPORT, PGUSER...). Passwords are never taken from the command
# line (every user of the machine sees it): on a terminal the script asks for each twice
# without echo; otherwise it reads one line per login from standard input, in the order
# given. They reach psql through its environment and the server as a statement it does not
# log; the server keeps only their SCRAM verifiers.
set -euo pipefail
. "$(dirname "$(readlink -f "$0")")/version.sh" make-database.sh "$@"
umask 077

usage() { echo "usage: make-database.sh [--database NAME] [--clients NETWORK] [--failover-delay SECONDS] SITE ROLE:LOGIN... (ROLE: poller, operator, viewer)" >&2; exit 2; }
database=vistrel
clients=""
failover_delay=
failover_given=
while [ $# -gt 0 ]; do
  case "$1" in
    --database) database=${2:?$(usage)}; shift 2 ;;
    --clients) clients=${2:?$(usage)}; shift 2 ;;
    --failover-delay) failover_delay=${2:-}; failover_given=1; [ $# -ge 2 ] || usage; shift 2 ;;
    *) break ;;
  esac
done
if [ -n "$failover_given" ] && ! { [[ "$failover_delay" =~ ^[0-9]{1,4}$ ]] && [ "$failover_delay" -ge 10 ] && [ "$failover_delay" -le 3600 ]; }; then
  echo "make-database.sh: a failover delay is 10-3600 seconds ('$failover_delay' is not)" >&2; exit 2
fi
# An IPv4 or IPv6 network with its prefix length: it goes into the printed line as it stands.
if [ -n "$clients" ] && [[ ! "$clients" =~ ^([0-9]{1,3}(\.[0-9]{1,3}){3}/[0-9]{1,2}|[0-9A-Fa-f:]{2,39}/[0-9]{1,3})$ ]]; then
  echo "make-database.sh: --clients takes a network with its prefix length, as 10.20.0.0/16 ('$clients' is not)" >&2; exit 2
fi
[ $# -ge 2 ] || usage
site=$1; shift
[[ "$site" =~ ^[A-Za-z0-9._-]{1,64}$ ]] || { echo "make-database.sh: a site is 1-64 of A-Z a-z 0-9 . _ - ('$site' is not)" >&2; exit 2; }
[[ "$database" =~ ^[a-z_][a-z0-9_]{0,62}$ ]] || { echo "make-database.sh: a database name is 1-63 of a-z 0-9 _" >&2; exit 2; }

here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
tool=${VISTREL_HISTORY_DB:-}
if [ -z "$tool" ]; then
  for t in "$here/../../build/bin/vistrel-history-db" "$(command -v vistrel-history-db || true)"; do
    if [ -n "$t" ] && [ -x "$t" ]; then tool=$t; break; fi
  done
fi
[ -n "$tool" ] || { echo "make-database.sh: vistrel-history-db not found (build it, or set VISTREL_HISTORY_DB)" >&2; exit 2; }

roles=(); logins=(); passwords=()
for arg in "$@"; do
  role=${arg%%:*}; login=${arg#*:}
  case "$role" in poller|operator|viewer) ;; *) echo "make-database.sh: unknown role in '$arg'" >&2; usage ;; esac
  if [[ ! "$login" =~ ^[A-Za-z0-9._@-]{1,63}$ ]] || [[ "$login" == vistrel_* ]] || [ "$login" = postgres ]; then
    echo "make-database.sh: a login is 1-63 of A-Z a-z 0-9 . _ @ -, not postgres nor vistrel_... ('$login' is not)" >&2; exit 2
  fi
  for n in "${logins[@]}"; do [ "$n" != "$login" ] || { echo "make-database.sh: $login given twice" >&2; exit 1; }; done
  roles+=("$role"); logins+=("$login")
done

for i in "${!logins[@]}"; do
  login=${logins[$i]}
  if [ -t 0 ]; then
    read -r -s -p "Password for $login (${roles[$i]}): " pw; echo >&2
    read -r -s -p "Again: " again; echo >&2
    [ "$pw" = "$again" ] || { echo "make-database.sh: the two passwords for $login differ" >&2; exit 1; }
  else
    IFS= read -r pw || { echo "make-database.sh: no password line for $login on standard input" >&2; exit 1; }
  fi
  [ -n "$pw" ] || { echo "make-database.sh: empty password for $login" >&2; exit 1; }
  passwords+=("$pw")
done
unset pw again

# The superuser's programs: as root, as the postgres user (the cluster's owner).
as_admin() {
  if [ "$(id -u)" -eq 0 ] && [ -z "${PGUSER:-}" ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
admin_sql() { as_admin psql -X -q -v ON_ERROR_STOP=1 -d "$1" -f -; }

# Roles of the whole server: the owner, and the groups each login joins.
admin_sql postgres <<SQL
SET log_statement = 'none';
SELECT 'CREATE ROLE vistrel_owner NOLOGIN' WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vistrel_owner') \gexec
SELECT 'CREATE ROLE vistrel_poller NOLOGIN' WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vistrel_poller') \gexec
SELECT 'CREATE ROLE vistrel_viewer NOLOGIN' WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vistrel_viewer') \gexec
SELECT 'CREATE ROLE vistrel_operator NOLOGIN IN ROLE vistrel_viewer' WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'vistrel_operator') \gexec
SELECT 'CREATE DATABASE $database OWNER vistrel_owner ENCODING ''UTF8'' TEMPLATE template0' WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = '$database') \gexec
REVOKE ALL ON DATABASE $database FROM PUBLIC;
GRANT CONNECT, TEMPORARY ON DATABASE $database TO vistrel_poller, vistrel_viewer;
SQL

PGDATABASE=$database as_admin "$tool" migrate --role vistrel_owner

# The passwords go into the environment of this psql alone (a subshell's).
(
for i in "${!passwords[@]}"; do export "VISTREL_DB_PASSWORD_$i=${passwords[$i]}"; done
{
  echo "SET log_statement = 'none';"
  echo "SET log_min_error_statement = 'panic';"
  echo "\\set site '$site'"
  echo "INSERT INTO vistrel.sites (name) VALUES (:'site') ON CONFLICT (name) DO NOTHING;"
  for i in "${!logins[@]}"; do
    echo "\\getenv pw VISTREL_DB_PASSWORD_$i"
    echo "\\set login '${logins[$i]}'"
    echo "SELECT format('CREATE ROLE %I LOGIN', :'login') WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'login') \\gexec"
    echo "SELECT format('ALTER ROLE %I PASSWORD %L', :'login', :'pw') \\gexec"
    echo "SELECT format('GRANT vistrel_${roles[$i]} TO %I', :'login') \\gexec"
    echo "INSERT INTO vistrel.site_access (member, site, role) SELECT :'login', id, '${roles[$i]}' FROM vistrel.sites WHERE name = :'site' ON CONFLICT (member, site) DO UPDATE SET role = EXCLUDED.role;"
  done
} | admin_sql "$database"
)
unset passwords

# The site's failover delay, when given: kept until set again.
if [ -n "$failover_delay" ]; then
  admin_sql "$database" <<SQL
INSERT INTO vistrel.site_settings (site, failover_delay) SELECT id, $failover_delay FROM vistrel.sites WHERE name = '$site'
  ON CONFLICT (site) DO UPDATE SET failover_delay = EXCLUDED.failover_delay;
SQL
fi
if [ ${#logins[@]} -eq 1 ]; then held="1 login"; else held="${#logins[@]} logins"; fi
echo "make-database.sh: the database $database holds the site $site with $held"
# What the administrator does next, with the names given here.
if [ -n "$clients" ]; then
  echo "make-database.sh: pg_hba.conf needs this line (before any other line for $database; then reload the server):"
  echo "hostssl $database +vistrel_poller,+vistrel_viewer $clients scram-sha-256"
else
  echo "make-database.sh: give --clients NETWORK to have the line pg_hba.conf needs for the pollers and consoles printed"
fi
for i in "${!logins[@]}"; do
  echo "make-database.sh: ${roles[$i]} ${logins[$i]}: on its machine, vistrel-history-db connection-file FILE --host SERVER --user ${logins[$i]} --ca-file CA${database:+ --database $database}"
done
