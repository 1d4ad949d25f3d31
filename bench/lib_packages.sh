# lib_packages.sh - Debian packages for the bench scripts: installs what is
# missing with apt-get, as root or with sudo (one "apt-get update" per run).
#
# Sourced; the script sets bench_name (for its messages) first.
#   installed PACKAGE          0 when the package is installed
#   install_packages PKG...    0 when all are installed afterwards
if [ "$(id -u)" -eq 0 ]; then as_root=()
elif command -v sudo >/dev/null 2>&1; then as_root=(sudo)
else as_root=(false)
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
updated=no
install_packages() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "${bench_name:-bench}: installing ${missing[*]}" >&2
  if [ "$updated" = no ]; then "${as_root[@]}" apt-get update -q >/dev/null || true; updated=yes; fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >/dev/null || return 1
}
