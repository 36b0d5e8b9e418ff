# The manual page formats without a single warning, in groff with every
# warning on and in man, and holds the sections and lines users look for.
source "$(dirname "$0")/lib.sh"
page=$1
command -v groff >/dev/null || fail "groff is not installed"
command -v man >/dev/null || fail "man is not installed"

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff -man -ww warns: $warnings"

warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l failed: $warnings"
[ -z "$warnings" ] || fail "man -l warns: $warnings"
text=$(man -l "$page" 2>/dev/null) || fail "man -l failed"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" DIAGNOSTICS EXAMPLES BUGS; do
  grep -qx "$section" <<<"$text" || fail "no section $section"
done
# The synopsis is the program's usage line with -a, -k, -2, -3, -r, -m, -p, -f,
# -o and -d with -t and -q, which the usage line leaves out, and several files (read with its line
# breaks and filling spaces as single spaces), then --help and --version;
# every message is listed.
synopsis=$(sed -n '/^SYNOPSIS$/,/^$/p' <<<"$text" | sed '1d;$d' | tr -s ' \n' '  ' | sed 's/^ //;s/ $//')
[ "$synopsis" = "vorlant [-a] [-k] [-2|-3] [-r] [-m] [-p{paper}] [-f{format}] [-o{out}] [-d{dest} [-t{sides}] [-q{quality}]] [-els] [-c{copies}] [-w{width}] [-h{height}] [file ...]" ] ||
  fail "the synopsis reads: $synopsis"
grep -qx "       vorlant --help | --version" <<<"$text" || fail "the synopsis lacks --help and --version"
for line in \
  "usage: vorlant [-els] [-c{copies}] [-w{width}] [-h{height}] [file]" \
  "vorlant: #copies must be > 0" \
  "vorlant: unknown paper size" \
  "vorlant: unknown output format" \
  "vorlant: negative image width" \
  "vorlant: negative image height" \
  "vorlant: file is not a GIF file" \
  "vorlant: unknown GIF version number" \
  "vorlant: illegal GIF block type" \
  "vorlant: no colormap present for image" \
  "vorlant: not enough memory for image" \
  "vorlant: not enough memory for interleave table" \
  "vorlant: illegal code in raster data" \
  "vorlant: raster has the wrong size" \
  "vorlant: error writing standard output" \
  "vorlant: the file holds no image" \
  "vorlant: PDF page size must be 3 to 14400 points"; do
  grep -qxF "       $line" <<<"$text" || fail "the page lacks the line: $line"
done
echo "manual page formats cleanly"
