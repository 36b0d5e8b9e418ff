# vorlant in shell pipelines: it reads standard input when no file is
# named, it ends quietly when the reader of its output goes away, it says
# so when its output cannot be written, and a successful run writes nothing
# to standard error.
source "$(dirname "$0")/lib.sh"
vorlant=$1 sample=$2 dir=$3
for tool in pgmramp pamtogif script env; do
  command -v $tool >/dev/null || fail "$tool is not installed"
done
fresh "$dir"
cd "$dir" || fail "cannot enter $dir"

# Standard input, from a file and from a pipe, gives the same documents as
# the named file, under every mode; no run writes to stderr.
for args in "" "-e" "-l" "-s -c2" "-w4 -h2.5" "-e -l -w3"; do
  # shellcheck disable=SC2086
  "$vorlant" $args "$sample" >named.ps 2>err || fail "vorlant $args sample.gif exits $?: $(cat err)"
  [ -s err ] && fail "vorlant $args sample.gif writes to stderr: $(cat err)"
  [ -s named.ps ] || fail "vorlant $args sample.gif writes nothing"
  "$vorlant" $args <"$sample" >redirected.ps 2>err || fail "vorlant $args < sample.gif exits $?: $(cat err)"
  [ -s err ] && fail "vorlant $args < sample.gif writes to stderr: $(cat err)"
  cmp -s named.ps redirected.ps || fail "vorlant $args < sample.gif differs from the named file"
  cat "$sample" | "$vorlant" $args >piped.ps 2>err || fail "cat sample.gif | vorlant $args exits $?: $(cat err)"
  [ -s err ] && fail "cat sample.gif | vorlant $args writes to stderr: $(cat err)"
  cmp -s named.ps piped.ps || fail "cat sample.gif | vorlant $args differs from the named file"
done

# A terminal on standard input is not read: the usage line, status 255.
script -qec "$vorlant" /dev/null </dev/null >tty.out 2>&1
status=$?
[ $status -eq 255 ] || fail "vorlant with a terminal on stdin exits $status"
grep -qF 'usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]' tty.out ||
  fail "vorlant with a terminal on stdin does not write the usage line: $(cat tty.out)"

# A file whose name begins with '-' is named as ./-name; named as it is,
# it reads as an option (here the letter z, which gives the usage line).
cp "$sample" ./-zebra.gif
"$vorlant" ./-zebra.gif >dash.ps 2>err || fail "vorlant ./-zebra.gif exits $?: $(cat err)"
"$vorlant" "$sample" | cmp -s - dash.ps || fail "vorlant ./-zebra.gif writes another document"
"$vorlant" -zebra.gif </dev/null >dash.ps 2>err && fail "vorlant -zebra.gif succeeds"
grep -qx 'usage: .*' err || fail "vorlant -zebra.gif does not write the usage line: $(cat err)"

# An image of 1000 by 1000 pixels makes a document of about 2.4 MB, more
# than any buffer on the way, so the reader leaves while vorlant still writes.
pgmramp -lr 1000 1000 | pamtogif -quiet >big.gif || fail "cannot make big.gif"
"$vorlant" big.gif >big.ps 2>err || fail "vorlant big.gif exits $?: $(cat err)"
[ "$(stat -c %s big.ps)" -gt 2000000 ] || fail "big.ps is smaller than it should be"

# The reader goes away: SIGPIPE ends vorlant, and nothing is said.
timeout 60 env --default-signal=PIPE "$vorlant" big.gif 2>err | head -c 100 >head.out
status=${PIPESTATUS[0]}
[ $status -eq 141 ] || fail "vorlant big.gif | head -c 100: vorlant exits $status, not by SIGPIPE (141)"
[ -s err ] && fail "vorlant big.gif | head -c 100 writes to stderr: $(cat err)"
head -c 100 big.ps | cmp -s - head.out || fail "head -c 100 did not get the document's first 100 bytes"

# With SIGPIPE ignored, as some callers leave it, the failed writes are a
# failure: the message and status 255, never a quiet success.
timeout 60 env --ignore-signal=PIPE "$vorlant" big.gif 2>err | head -c 100 >/dev/null
status=${PIPESTATUS[0]}
[ $status -eq 255 ] || fail "vorlant big.gif | head -c 100 with SIGPIPE ignored exits $status, not 255"
[ "$(cat err)" = "vorlant: error writing standard output" ] ||
  fail "with SIGPIPE ignored, stderr holds: $(cat err)"

# A full device.
"$vorlant" "$sample" >/dev/full 2>err
status=$?
[ $status -eq 255 ] || fail "vorlant sample.gif > /dev/full exits $status, not 255"
[ "$(cat err)" = "vorlant: error writing standard output" ] ||
  fail "vorlant sample.gif > /dev/full: stderr holds: $(cat err)"
echo "vorlant behaves in pipelines"
