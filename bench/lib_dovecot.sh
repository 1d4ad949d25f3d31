# lib_dovecot.sh - a private Dovecot POP3 server on 127.0.0.1 for the bench
# scripts (sourced, not run).
#
#   dovecot_prepare ROOT PASSWORD ACCOUNT...   config and passwd file under ROOT
#   dovecot_start                               starts it, waits for the greeting
#   dovecot_stop                                stops it (also fine when not started)
#
# Each ACCOUNT gets the Maildir ROOT/m/ACCOUNT (cur, new, tmp), where the
# caller puts the messages before dovecot_start.  As root the mailboxes
# belong to "mail" (Dovecot refuses root as mail user), else to the caller.
# Sets dovecot_port (a free port found by binding port 0), dovecot_root,
# dovecot_mail_user, dovecot_mail_uid and dovecot_mail_gid.  The socket
# paths under ROOT must stay short: keep ROOT below /tmp.  The master runs
# in a session of its own, so dovecot_stop ends it and its children by
# their process group.  On failure the functions print the log and return 1.

dovecot_pid=
dovecot_root=
dovecot_port=

dovecot_prepare() {
  dovecot_root=$1
  local password=$2 account
  shift 2
  if [ "$(id -u)" -eq 0 ]; then dovecot_mail_user=mail; else dovecot_mail_user=$(id -un); fi
  dovecot_mail_uid=$(id -u "$dovecot_mail_user")
  dovecot_mail_gid=$(id -g "$dovecot_mail_user")
  : >"$dovecot_root/passwd"
  for account in "$@"; do
    mkdir -p "$dovecot_root/m/$account/cur" "$dovecot_root/m/$account/new" "$dovecot_root/m/$account/tmp"
    printf '%s:{PLAIN}%s:%s:%s::%s::\n' "$account" "$password" "$dovecot_mail_uid" "$dovecot_mail_gid" \
      "$dovecot_root/m/$account" >>"$dovecot_root/passwd"
  done
  dovecot_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  {
    echo "protocols = pop3"
    echo "listen = 127.0.0.1"
    echo "base_dir = $dovecot_root/b"
    echo "state_dir = $dovecot_root/s"
    echo "log_path = $dovecot_root/dovecot.log"
    echo "info_log_path = $dovecot_root/dovecot.log"
    echo "ssl = no"
    echo "disable_plaintext_auth = no"
    echo "auth_mechanisms = plain apop"
    echo "first_valid_uid = $dovecot_mail_uid"
    echo "first_valid_gid = $dovecot_mail_gid"
    echo "mail_location = maildir:$dovecot_root/m/%u"
    echo "pop3_uidl_format = %08Xu%08Xv"
    echo "passdb {"
    echo "  driver = passwd-file"
    echo "  args = scheme=PLAIN username_format=%u $dovecot_root/passwd"
    echo "}"
    echo "userdb {"
    echo "  driver = passwd-file"
    echo "  args = username_format=%u $dovecot_root/passwd"
    echo "}"
    echo "service pop3-login {"
    echo "  inet_listener pop3 {"
    echo "    address = 127.0.0.1"
    echo "    port = $dovecot_port"
    echo "  }"
    echo "  inet_listener pop3s {"
    echo "    port = 0"
    echo "  }"
    echo "}"
    if [ "$(id -u)" -ne 0 ]; then
      echo "default_internal_user = $dovecot_mail_user"
      echo "default_internal_group = $(id -gn)"
      echo "default_login_user = $dovecot_mail_user"
      echo "service anvil {"
      echo "  chroot ="
      echo "}"
      echo "service pop3-login {"
      echo "  chroot ="
      echo "}"
    fi
  } >"$dovecot_root/dovecot.conf"
}

dovecot_start() {
  chown -R "$dovecot_mail_uid:$dovecot_mail_gid" "$dovecot_root/m"
  setsid /usr/sbin/dovecot -F -c "$dovecot_root/dovecot.conf" </dev/null >/dev/null 2>&1 &
  dovecot_pid=$!
  if ! /usr/bin/python3 - "$dovecot_port" <<'PY'
import socket, sys, time
end = time.time() + 20
while time.time() < end:
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
            if s.recv(512).startswith(b"+OK"):
                s.sendall(b"QUIT\r\n")
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.1)
sys.exit(1)
PY
  then
    echo "Dovecot did not start" >&2
    cat "$dovecot_root/dovecot.log" >&2 2>/dev/null || true
    return 1
  fi
}

dovecot_stop() {
  if [ -n "$dovecot_pid" ]; then
    kill -TERM -- "-$dovecot_pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$dovecot_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$dovecot_pid" 2>/dev/null || true
    wait "$dovecot_pid" 2>/dev/null || true
    dovecot_pid=
  fi
}
