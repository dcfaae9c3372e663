#!/usr/bin/env bash
# INN2 on 127.0.0.1 for the integration tests.
#   inn.sh start    start innd and a reader daemon (nnrpd) on free ports,
#                   create the test groups, record both addresses
#   inn.sh stop     stop both
#   inn.sh status   print the recorded address when the server answers
# The reader's address ("127.0.0.1:PORT") goes to $QOR_INN_ADDR_FILE, by
# default /tmp/qor-inn.addr, where the tests look for it; innd's own (a port
# that serves readers only after MODE READER) to $QOR_INN_INND_ADDR_FILE, by
# default /tmp/qor-inn-innd.addr. Starting again while it runs only checks
# it. Needs root (or sudo) and the inn2 package, which
# scripts/install-deps.sh installs.
set -euo pipefail

ADDR_FILE=${QOR_INN_ADDR_FILE:-/tmp/qor-inn.addr}
INND_ADDR_FILE=${QOR_INN_INND_ADDR_FILE:-/tmp/qor-inn-innd.addr}
TEST_GROUPS=(qor.test qor.test.binaries)
BIN=/usr/lib/news/bin
CONF=/etc/news/inn.conf
RUN=/run/news
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

say() { echo "inn: $*"; }

as_news() { $SUDO runuser -u news -- "$@"; }

# True when something accepts connections on 127.0.0.1:$1.
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# True when an NNTP server greets with 200 or 201 on 127.0.0.1:$1.
greets() {
  local line
  line=$( (exec 3<>"/dev/tcp/127.0.0.1/$1" && timeout 5 head -n1 <&3 && printf 'QUIT\r\n' >&3) 2>/dev/null) || return 1
  [[ $line == 200* || $line == 201* ]]
}

free_port() {
  local p
  for p in $(seq "$1" "$(($1 + 200))"); do
    port_busy "$p" || { echo "$p"; return 0; }
  done
  return 1
}

conf_value() { sed -n "s/^$1:[[:space:]]*//p" "$CONF" | head -n1; }

set_conf() {
  if grep -q "^$1:" "$CONF"; then
    $SUDO sed -i "s|^$1:.*|$1: $2|" "$CONF"
  else
    echo "$1: $2" | $SUDO tee -a "$CONF" >/dev/null
  fi
}

innd_running() { [ -f "$RUN/innd.pid" ] && $SUDO kill -0 "$(cat "$RUN/innd.pid")" 2>/dev/null; }

reader_port() { [ -f "$ADDR_FILE" ] && sed -n 's/^127\.0\.0\.1://p' "$ADDR_FILE"; }

record_innd() {
  local innd_port
  innd_port=$(conf_value port)
  [ -n "$innd_port" ] || return 0
  echo "127.0.0.1:$innd_port" >"$INND_ADDR_FILE"
  chmod 644 "$INND_ADDR_FILE"
}

ensure_groups() {
  local g
  for g in "${TEST_GROUPS[@]}"; do
    grep -q "^$g " /var/lib/news/active || as_news "$BIN/ctlinnd" -s newgroup "$g" y qor-tests
  done
}

wait_for() {  # command... ; up to 30 s
  local i
  for i in $(seq 1 150); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

start() {
  if ! dpkg-query -W -f='${Status}' inn2 2>/dev/null | grep -q "ok installed"; then
    say "the inn2 package is not installed (scripts/install-deps.sh installs it)"
    exit 1
  fi
  local port
  port=$(reader_port || true)
  if [ -n "$port" ] && innd_running && greets "$port"; then
    ensure_groups
    record_innd
    say "running, readers at 127.0.0.1:$port"
    return 0
  fi
  stop >/dev/null 2>&1 || true

  # The package's own set-up needs these, and the tests need posting from
  # localhost with any article date.
  "$(dirname "$0")/../inn-preseed.sh"
  local innd_port
  innd_port=$(conf_value port)
  if [ -z "$innd_port" ] || [ "$innd_port" = 119 ] || port_busy "$innd_port"; then
    innd_port=$(free_port 11119)
    set_conf port "$innd_port"
  fi
  # A test server must not pause itself when a busy machine's load climbs:
  # innwatch would stop storing posts while still accepting them.
  set_conf doinnwatch false
  $SUDO mkdir -p "$RUN"
  $SUDO chown news:news "$RUN"
  $SUDO chmod 775 "$RUN"
  $SUDO mkdir -p /var/log/news
  as_news "$BIN/rc.news" >/tmp/qor-inn-start.log 2>&1 || true
  if ! wait_for greets "$innd_port"; then
    say "innd did not come up on port $innd_port:"
    tail -n 20 /tmp/qor-inn-start.log /var/log/news/news.err 2>/dev/null || true
    exit 1
  fi
  # innd counts connections from localhost as a feed; readers get their own
  # daemon so that clients talk to nnrpd from the first command on.
  port=$(free_port $((innd_port + 1)))
  as_news "$BIN/nnrpd" -D -b 127.0.0.1 -p "$port" -n
  if ! wait_for greets "$port"; then
    say "nnrpd did not come up on port $port"
    exit 1
  fi
  ensure_groups
  echo "127.0.0.1:$port" >"$ADDR_FILE"
  chmod 644 "$ADDR_FILE"
  record_innd
  say "started, readers at 127.0.0.1:$port, innd at 127.0.0.1:$innd_port"
}

stop() {
  local port pid
  port=$(reader_port || true)
  if [ -n "$port" ] && [ -f "$RUN/nnrpd-$port.pid" ]; then
    pid=$(cat "$RUN/nnrpd-$port.pid")
    $SUDO kill "$pid" 2>/dev/null || true
    $SUDO rm -f "$RUN/nnrpd-$port.pid"
  fi
  if innd_running; then
    as_news "$BIN/rc.news" stop >/dev/null 2>&1 || true
    wait_for bash -c "! { [ -f '$RUN/innd.pid' ] && kill -0 \$(cat '$RUN/innd.pid') 2>/dev/null; }" || true
  fi
  rm -f "$ADDR_FILE" "$INND_ADDR_FILE"
  say "stopped"
}

status() {
  local port
  port=$(reader_port || true)
  if [ -n "$port" ] && greets "$port"; then
    echo "127.0.0.1:$port"
  else
    say "not running"
    return 1
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
