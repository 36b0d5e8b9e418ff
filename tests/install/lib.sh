# Shared by the install tests: failing with a reason, and a fresh scratch
# folder.
set -u
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
fresh() {
  rm -rf "$1" && mkdir -p "$1" || fail "cannot make scratch folder $1"
}
# The manual page as a terminal of 80 columns shows it, as plain text.
export MANWIDTH=80 MANPAGER=cat PAGER=cat LC_ALL=C.UTF-8
