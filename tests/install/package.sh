# The Debian package: cpack builds it, dpkg installs it, vorlant runs from
# the PATH and man shows its page, and dpkg removes it again.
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
grep -qx ./usr/share/man/man1/vorlant.1 <<<"$contents" || fail "the package has no manual page"
grep -qx ./usr/lib/cups/filter/vorlant <<<"$contents" || fail "the package has no CUPS filter"
grep -qx ./usr/lib/cups/filter/vorlantpdf <<<"$contents" || fail "the package has no CUPS filter for PDF queues"
grep -qx ./usr/lib/cups/filter/vorlantraster <<<"$contents" || fail "the package has no CUPS filter for raster queues"
grep -qx ./usr/share/cups/mime/vorlant.convs <<<"$contents" || fail "the package has no vorlant.convs"
# The filters run CUPS's pstops and cups-filters' pdftopdf: the packages
# that hold them (Debian 12's names) are recommended.
for holder in cups-core-drivers cups-filters-core-drivers; do
  field Recommends | grep -q "\b$holder\b" || fail "Recommends lacks $holder: $(field Recommends)"
done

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

# Minimal Debian images tell dpkg not to unpack manual pages
# (path-exclude=/usr/share/man/* in /etc/dpkg/dpkg.cfg.d/). Then the page the
# package holds is unpacked into the scratch folder and man is pointed there;
# otherwise man must find it where dpkg put it.
page=/usr/share/man/man1/vorlant.1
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
dpkg-query -W -f='${Status}' vorlant 2>/dev/null | grep -q 'ok installed' &&
  fail "dpkg still lists vorlant as installed"
echo "built, installed, ran and removed $(basename "$deb")"
