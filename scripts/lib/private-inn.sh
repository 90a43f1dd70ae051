# A private INN news server on loopback for scripts (the demo, the fetch benchmark): innd and
# its reader nnrpd run as the news user with every file in a directory of the caller's. Needs
# root and inn2. Source this file, then:
#   inn_start DIR GROUP...   lays out DIR, starts both, creates the groups; sets INN_PORT
#   inn_post GROUP SUBJECT TEXT [HEADERS]   posts one article through the reader
#   inn_stop                 stops both (also call it from the caller's EXIT trap)
# inn_why_not prints why a private INN cannot run here (empty when it can).

inn_why_not() {
  [[ $(id -u) -eq 0 ]] || { echo "needs root to run INN as the news user"; return; }
  local p
  for p in /usr/lib/news/bin/innd /usr/lib/news/bin/nnrpd /usr/lib/news/bin/makedbz /usr/sbin/ctlinnd; do
    [[ -x $p ]] || { echo "$p missing (package inn2)"; return; }
  done
  command -v python3 >/dev/null || echo "python3 missing"
}

_inn_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

inn_start() {
  local d=$1; shift
  _INN_DIR=$d _INN_INND= _INN_NNRPD=
  _INN_AS_NEWS=(setpriv --reuid=news --regid=news --clear-groups env INNCONF="$d/etc/inn.conf" TZ=UTC)
  local innd_port
  innd_port=$(_inn_free_port)
  INN_PORT=$(_inn_free_port)
  while [[ $INN_PORT == "$innd_port" ]]; do INN_PORT=$(_inn_free_port); done
  mkdir -p "$d"/{etc,db,run,log,http} "$d"/spool/{articles,overview,incoming/tmp,outgoing,archive}
  chmod 755 "$d" "$(dirname "$d")"
  cp -r /etc/news/. "$d/etc/"
  sed -E -i \
    -e "s|^(pathetc):.*|\1: $d/etc|" -e "s|^(pathdb):.*|\1: $d/db|" -e "s|^(pathspool):.*|\1: $d/spool|" \
    -e "s|^(patharticles):.*|\1: $d/spool/articles|" -e "s|^(pathoverview):.*|\1: $d/spool/overview|" \
    -e "s|^(pathincoming):.*|\1: $d/spool/incoming|" -e "s|^(pathtmp):.*|\1: $d/spool/incoming/tmp|" \
    -e "s|^(pathoutgoing):.*|\1: $d/spool/outgoing|" -e "s|^(patharchive):.*|\1: $d/spool/archive|" \
    -e "s|^(pathrun):.*|\1: $d/run|" -e "s|^(pathlog):.*|\1: $d/log|" -e "s|^(pathhttp):.*|\1: $d/http|" \
    -e "s|^(pathfilter):.*|\1: $d/etc/filter|" \
    -e '/^(port|bindaddress|domain|doinnwatch|pathhost|nnrpdloadlimit|artcutoff):/d' "$d/etc/inn.conf"
  # nnrpdloadlimit 0: a busy machine must not get "400 load too high".
  printf 'port: %s\nbindaddress: 127.0.0.1\ndomain: example.test\npathhost: inn.example.test\ndoinnwatch: false\nnnrpdloadlimit: 0\n' \
    "$innd_port" >>"$d/etc/inn.conf"
  cat >"$d/etc/readers.conf" <<'EOF'
auth "local" {
  hosts: "127.0.0.1, localhost, ::1, stdin"
  default: "<local>"
}
access "local" {
  users: "<local>"
  newsgroups: "*"
  access: RPA
}
EOF
  {
    printf 'control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\njunk 0000000000 0000000001 n\n'
    local g
    for g in "$@"; do printf '%s 0000000000 0000000001 y\n' "$g"; done
  } >"$d/db/active"
  : >"$d/db/active.times"; : >"$d/db/newsgroups"; : >"$d/db/history"
  chown -R news:news "$d"
  (cd "$d/db" && "${_INN_AS_NEWS[@]}" /usr/lib/news/bin/makedbz -i -o -s 10000 -f "$d/db/history") >/dev/null
  "${_INN_AS_NEWS[@]}" /usr/lib/news/bin/innd -f >"$d/innd.out" 2>&1 &
  _INN_INND=$!
  local i
  for i in $(seq 200); do "${_INN_AS_NEWS[@]}" /usr/sbin/ctlinnd -t 1 mode >/dev/null 2>&1 && break; sleep 0.05; done
  "${_INN_AS_NEWS[@]}" /usr/lib/news/bin/nnrpd -D -f -b 127.0.0.1 -p "$INN_PORT" >"$d/nnrpd.out" 2>&1 &
  _INN_NNRPD=$!
  for i in $(seq 200); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$INN_PORT),1)" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

inn_post() {  # inn_post GROUP SUBJECT TEXT [EXTRA_HEADER_LINES]
  python3 - "$INN_PORT" "$@" <<'PY'
import socket, sys
port, group, subject, text = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
extra = sys.argv[5] if len(sys.argv) > 5 else ""
s = socket.create_connection(("127.0.0.1", port)); f = s.makefile("rb")
assert f.readline().startswith(b"20")
s.sendall(b"POST\r\n"); assert f.readline().startswith(b"340")
lines = [f"From: Demo Poster <poster@example.org>", f"Newsgroups: {group}", f"Subject: {subject}"]
lines += [l for l in extra.split("\n") if l] + [""]
lines += [("." + l if l.startswith(".") else l) for l in text.split("\n")]
s.sendall(("\r\n".join(lines) + "\r\n.\r\n").encode())
r = f.readline(); assert r.startswith(b"240"), r
s.sendall(b"QUIT\r\n")
PY
}

inn_stop() {
  [[ -n ${_INN_NNRPD:-} ]] && kill "$_INN_NNRPD" 2>/dev/null || true
  if [[ -n ${_INN_INND:-} ]]; then
    "${_INN_AS_NEWS[@]}" /usr/sbin/ctlinnd -t 5 shutdown done >/dev/null 2>&1 || true
    local i
    for i in $(seq 100); do kill -0 "$_INN_INND" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$_INN_INND" 2>/dev/null || true
  fi
  _INN_NNRPD= _INN_INND=
}
