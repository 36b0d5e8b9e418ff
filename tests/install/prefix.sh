# cmake --install into a scratch prefix puts the program in bin, the
# manual page (compressed) in share/man/man1, the copyright and changelog
# in share/doc/vorlant, and the CUPS filter, once with links for its two
# other names, with its conversion rules in lib/cups/filter and
# share/cups/mime, and the sender of -d in lib/vorlant; the installed program converts the sample exactly as the
# built one does, and man finds the installed page.
source "$(dirname "$0")/lib.sh"
cmake=$1 build=$2 vorlant=$3 sample=$4 dir=$5
fresh "$dir"
prefix=$dir/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$dir/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$dir/install.log")"
[ -x "$prefix/bin/vorlant" ] || fail "no executable $prefix/bin/vorlant"
[ -f "$prefix/share/man/man1/vorlant.1.gz" ] || fail "no $prefix/share/man/man1/vorlant.1.gz"
[ -f "$prefix/share/doc/vorlant/copyright" ] || fail "no $prefix/share/doc/vorlant/copyright"
[ -f "$prefix/share/doc/vorlant/changelog.gz" ] || fail "no $prefix/share/doc/vorlant/changelog.gz"
[ -x "$prefix/lib/vorlant/vorlant-send" ] || fail "no $prefix/lib/vorlant/vorlant-send"
filters=$prefix/lib/cups/filter
[ -x "$filters/vorlant" ] && [ ! -L "$filters/vorlant" ] || fail "no CUPS filter program $filters/vorlant"
for filter in vorlantpdf vorlantraster; do
  [ "$(readlink "$filters/$filter")" = vorlant ] ||
    fail "$filters/$filter is not a link to vorlant beside it: $(ls -l "$filters/$filter" 2>&1)"
done
grep -q '^image/gif[[:space:]]*application/vnd.cups-postscript[[:space:]]*30[[:space:]]*vorlant$' \
  "$prefix/share/cups/mime/vorlant.convs" || fail "no PostScript rule in $prefix/share/cups/mime/vorlant.convs"
grep -q '^image/gif[[:space:]]*application/vnd.cups-pdf[[:space:]]*60[[:space:]]*vorlantpdf$' \
  "$prefix/share/cups/mime/vorlant.convs" || fail "no PDF rule in $prefix/share/cups/mime/vorlant.convs"
for to in image/pwg-raster image/urf; do
  grep -q "^image/gif[[:space:]]*$to[[:space:]]*150[[:space:]]*vorlantraster\$" \
    "$prefix/share/cups/mime/vorlant.convs" || fail "no $to rule in $prefix/share/cups/mime/vorlant.convs"
done
extra=$(cd "$prefix" && find . ! -type d ! -path ./bin/vorlant ! -path ./share/man/man1/vorlant.1.gz \
  ! -path ./share/doc/vorlant/copyright ! -path ./share/doc/vorlant/changelog.gz \
  ! -path ./lib/cups/filter/vorlant ! -path ./lib/cups/filter/vorlantpdf ! -path ./lib/cups/filter/vorlantraster \
  ! -path ./share/cups/mime/vorlant.convs ! -path ./lib/vorlant/vorlant-send)
[ -z "$extra" ] || fail "the install puts more in the prefix: $extra"

"$vorlant" "$sample" >"$dir/built.ps" 2>"$dir/built.err" || fail "the built program fails on the sample"
for args in "" "-e" "-l -s -c2 -w4 -h3"; do
  # shellcheck disable=SC2086
  "$prefix/bin/vorlant" $args "$sample" >"$dir/installed.ps" 2>"$dir/installed.err"
  status=$?
  [ $status -eq 0 ] || fail "installed vorlant $args exits $status: $(cat "$dir/installed.err")"
  [ -s "$dir/installed.err" ] && fail "installed vorlant $args writes to stderr: $(cat "$dir/installed.err")"
  "$vorlant" $args "$sample" >"$dir/built.ps"
  cmp -s "$dir/built.ps" "$dir/installed.ps" || fail "installed vorlant $args writes another document"
done
head -c 2 "$dir/installed.ps" | grep -q '%!' || fail "the output is not PostScript"

# man looks up the page in the prefix's share/man, by name.
found=$(man -M "$prefix/share/man" -w vorlant 2>&1) || fail "man -M finds no page: $found"
[ "$found" = "$prefix/share/man/man1/vorlant.1.gz" ] || fail "man finds $found"
man -M "$prefix/share/man" vorlant 2>&1 | grep -q '^       vorlant - convert a GIF image' ||
  fail "man does not show the installed page"
echo "installed into $prefix and ran it"
