# The Debian package: cpack builds it, lintian (where installed) finds no
# error and no warning in it, dpkg installs it, vorlant runs from the PATH,
# the filters under their three names, man shows its page, and dpkg
# removes it again.
source "$(dirname "$0")/lib.sh"
cpack=$1 build=$2 vorlant=$3 sample=$4 dir=$5
[ "$(id -u)" -eq 0 ] || fail "installing the package with dpkg -i needs root (CI runs as root)"
for tool in dpkg dpkg-deb man flock; do
  command -v $tool >/dev/null || fail "$tool is not installed"
done
fresh "$dir"

# The package goes onto the one system: runs of this test from other build
# folders wait for each other, and dpkg calls wait out a dpkg or apt-get
# that other work on the machine has running.
exec 9>/run/lock/vorlant-package-test.lock || fail "cannot open the test's lock file"
flock -w 240 9 || fail "another run of this test holds the lock"
pkg() { # log dpkg-arguments...
  log=$1
  shift
  for _ in $(seq 60); do
    dpkg "$@" >"$log" 2>&1 && return 0
    grep -q 'lock' "$log" || return 1
    sleep 2
  done
  return 1
}

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$dir" >"$dir/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$dir/cpack.log")"
deb=$(ls "$dir"/vorlant_*.deb 2>/dev/null)
[ -f "$deb" ] || fail "cpack made no vorlant_*.deb: $(cat "$dir/cpack.log")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vorlant ] || fail "package name $(field Package)"
[ "$(field Section)" = graphics ] || fail "section $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
[ -n "$(field Description)" ] || fail "no description"
for lib in libc6 libstdc++6 zlib1g libdeflate0; do
  field Depends | grep -q "\b$lib\b" || fail "Depends lacks $lib: $(field Depends)"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
grep -qx ./usr/bin/vorlant <<<"$contents" || fail "the package has no /usr/bin/vorlant"
grep -qx ./usr/share/man/man1/vorlant.1.gz <<<"$contents" || fail "the package has no compressed manual page"
grep -qx ./usr/share/doc/vorlant/copyright <<<"$contents" || fail "the package has no copyright file"
grep -qx ./usr/share/doc/vorlant/changelog.gz <<<"$contents" || fail "the package has no changelog.gz"
grep -qx ./usr/share/cups/mime/vorlant.convs <<<"$contents" || fail "the package has no vorlant.convs"
# The filter once, a program; its other names links to it beside it.
listing=$(dpkg-deb -c "$deb")
grep -q '^-rwxr-xr-x .* \./usr/lib/cups/filter/vorlant$' <<<"$listing" ||
  fail "the package has no CUPS filter program: $(grep cups/filter <<<"$listing")"
for name in vorlantpdf vorlantraster; do
  grep -q "^l.* \./usr/lib/cups/filter/$name -> vorlant\$" <<<"$listing" ||
    fail "the package's $name is not a link to vorlant: $(grep cups/filter <<<"$listing")"
done
[ "$(grep -c '^-.* \./usr/lib/cups/filter/' <<<"$listing")" -eq 1 ] ||
  fail "the package holds more than one filter program: $(grep cups/filter <<<"$listing")"
# The filters run CUPS's pstops and cups-filters' pdftopdf: the packages
# that hold them (Debian 12's names) are recommended.
for holder in cups-core-drivers cups-filters-core-drivers; do
  field Recommends | grep -q "\b$holder\b" || fail "Recommends lacks $holder: $(field Recommends)"
done

# The files Debian asks of every package, unpacked: the copyright file in
# Debian's machine-readable format naming the Apache License 2.0, a native
# changelog whose entry is this version's by the package's maintainer, and
# the manual page, compressed by gzip -9n (no name, no time: bytes 4-7 of a
# gzip header are its time, byte 3 its flags, 8 for a stored name).
dpkg-deb -x "$deb" "$dir/unpacked" || fail "dpkg-deb -x failed"
docs=$dir/unpacked/usr/share/doc/vorlant
head -1 "$docs/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's format: $(head -1 "$docs/copyright")"
[ "$(grep -c '^License: Apache-2.0$' "$docs/copyright")" -eq 2 ] ||
  fail "the copyright file does not name the Apache License 2.0 for every file: $(cat "$docs/copyright")"
grep -q '^ On Debian systems, the complete text of the Apache License, Version 2.0,$' "$docs/copyright" ||
  fail "the copyright file does not point at /usr/share/common-licenses/Apache-2.0"
for gz in "$docs/changelog.gz" "$dir/unpacked/usr/share/man/man1/vorlant.1.gz"; do
  header=$(od -An -tx1 -N10 "$gz" | tr -d ' \n')
  [[ $header == 1f8b0800000000000203 ]] || fail "$gz is not compressed by gzip -9n: header $header"
done
source_dir=$(dirname "$0")/../..
zcat "$dir/unpacked/usr/share/man/man1/vorlant.1.gz" | cmp -s - "$source_dir/vorlant.1" ||
  fail "the compressed manual page is not vorlant.1"
zcat "$docs/changelog.gz" >"$dir/changelog"
if command -v dpkg-parsechangelog >/dev/null; then
  [ "$(dpkg-parsechangelog -l "$dir/changelog" -S Version)" = "$(field Version)" ] ||
    fail "the changelog's entry is not version $(field Version): $(cat "$dir/changelog")"
  [ "$(dpkg-parsechangelog -l "$dir/changelog" -S Maintainer)" = "$(field Maintainer)" ] ||
    fail "the changelog's entry is not by $(field Maintainer): $(cat "$dir/changelog")"
fi
grep -q '@' <<<"$(field Maintainer)" && ! grep -q 'localhost' <<<"$(field Maintainer)" ||
  fail "the maintainer has no address: $(field Maintainer)"
# Debian's own checker, as every Debian package is checked: no error (E:)
# and no warning (W:).
if command -v lintian >/dev/null; then
  lintian --fail-on none "$deb" >"$dir/lintian.log" 2>"$dir/lintian.err" ||
    fail "lintian did not run: $(cat "$dir/lintian.log" "$dir/lintian.err")"
  tags=$(grep -E '^[EW]: ' "$dir/lintian.log")
  [ -z "$tags" ] || fail "lintian finds errors or warnings in the package:
$tags"
else
  echo "note: lintian is not installed; the package is not checked by it"
fi

# Its maintainer scripts ask CUPS to read its conversion rules again, where
# CUPS is installed: run on their own with an invoke-rc.d that only notes
# what it was asked, each asks cups for a force-reload and exits 0.
for script in postinst postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$script" >"$dir/$script" 2>/dev/null ||
    fail "the package has no $script"
  chmod 755 "$dir/$script"
  if [ -x /etc/init.d/cups ]; then
    mkdir -p "$dir/fakebin"
    printf '#!/bin/sh\necho "$@" >>"%s"\n' "$dir/asked" >"$dir/fakebin/invoke-rc.d"
    chmod 755 "$dir/fakebin/invoke-rc.d"
    rm -f "$dir/asked"
    PATH="$dir/fakebin:$PATH" "$dir/$script" configure >/dev/null 2>&1 || fail "$script exits non-zero"
    grep -qx -- '--quiet cups force-reload' "$dir/asked" 2>/dev/null ||
      fail "$script did not ask for cups force-reload: $(cat "$dir/asked" 2>/dev/null)"
  fi
done

# From here on the package is on the system; take it off on every way out.
pkg "$dir/dpkg-i.log" -i "$deb" || fail "dpkg -i failed: $(cat "$dir/dpkg-i.log")"
trap 'pkg "$dir/dpkg-r.log" -r vorlant' EXIT

[ "$(command -v vorlant)" = /usr/bin/vorlant ] ||
  fail "vorlant on the PATH is $(command -v vorlant), not /usr/bin/vorlant"
"$vorlant" "$sample" >"$dir/built.ps"
vorlant <"$sample" >"$dir/installed.ps" 2>"$dir/installed.err"
status=$?
[ $status -eq 0 ] || fail "the installed vorlant exits $status: $(cat "$dir/installed.err")"
[ -s "$dir/installed.err" ] && fail "the installed vorlant writes to stderr: $(cat "$dir/installed.err")"
cmp -s "$dir/built.ps" "$dir/installed.ps" || fail "the installed vorlant writes another document"
# The installed filter under each of its names is that kind of filter.
for name in vorlant vorlantpdf vorlantraster; do
  said=$(/usr/lib/cups/filter/$name 2>&1)
  [ "$said" = "Usage: $name job-id user title copies options [file]" ] ||
    fail "the installed filter $name says: $said"
done

# Minimal Debian images tell dpkg not to unpack manual pages
# (path-exclude=/usr/share/man/* in /etc/dpkg/dpkg.cfg.d/). Then the page the
# package holds is unpacked into the scratch folder and man is pointed there;
# otherwise man must find it where dpkg put it.
page=/usr/share/man/man1/vorlant.1.gz
if [ -f $page ]; then
  man=(man)
  found=$(man -w vorlant 2>&1) || fail "man -w vorlant: $found"
  [ "$found" = $page ] || fail "man vorlant finds $found, not $page"
elif grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "note: dpkg excludes /usr/share/man here; checking the packaged page from $dir/root"
  dpkg-deb -x "$deb" "$dir/root" || fail "dpkg-deb -x failed"
  man=(man -M "$dir/root/usr/share/man")
else
  fail "dpkg -i did not install $page"
fi
shown=$("${man[@]}" vorlant 2>"$dir/man.err")
status=$?
[ $status -eq 0 ] || fail "man vorlant exits $status: $(cat "$dir/man.err")"
[ -s "$dir/man.err" ] && fail "man vorlant warns: $(cat "$dir/man.err")"
grep -q '^       vorlant - convert a GIF image' <<<"$shown" || fail "man vorlant shows no NAME line"
grep -q '^EXIT STATUS$' <<<"$shown" || fail "man vorlant shows no EXIT STATUS"

trap - EXIT
pkg "$dir/dpkg-r.log" -r vorlant || fail "dpkg -r failed: $(cat "$dir/dpkg-r.log")"
[ -e /usr/bin/vorlant ] && fail "dpkg -r left /usr/bin/vorlant"
[ -e /usr/lib/cups/filter/vorlantpdf ] || [ -L /usr/lib/cups/filter/vorlantpdf ] && fail "dpkg -r left /usr/lib/cups/filter/vorlantpdf"
dpkg-query -W -f='${Status}' vorlant 2>/dev/null | grep -q 'ok installed' &&
  fail "dpkg still lists vorlant as installed"
echo "built, installed, ran and removed $(basename "$deb")"
