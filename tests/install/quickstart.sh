# The README as a new user reads it: its first screen says that GIF 89a
# files need -a, and every command of its quick start works as it stands
# on a GIF 89a file, each name it uses being such a file (printing to a
# file in place of lpr, Ghostscript without a window, CUPS left out).
source "$(dirname "$0")/lib.sh"
readme=$1 vorlant=$2 gif89=$3 dir=$4
for tool in gs gifsicle gzip qpdf; do
  command -v $tool >/dev/null || fail "$tool is not installed"
done
fresh "$dir"
cd "$dir" || fail "cannot enter $dir"

# The first screen: the lines before the first section.
first=$(sed '/^## /,$d' "$readme")
[ "$(wc -l <<<"$first")" -le 40 ] || fail "the README's first screen is longer than 40 lines"
grep -qF 'unknown GIF version number' <<<"$first" || fail "the README's first screen does not show the message an 89a file gets"
grep -qF 'vorlant -a' <<<"$first" || fail "the README's first screen has no command with -a"
grep -qF 'vorlant --help' <<<"$first" || fail "the README's first screen does not name --help"

# The quick start's commands, without their comments.
commands=$(sed -n '/^## Quick start$/,/^## /p' "$readme" | sed -n 's/^    //p' | sed 's/  *# .*$//')
[ "$(wc -l <<<"$commands")" -ge 10 ] || fail "the quick start has $(wc -l <<<"$commands") commands"

# The names they use, each a GIF 89a file; the animation has two frames.
head -c 6 "$gif89" | grep -qx GIF89a || fail "$gif89 is not a GIF 89a file"
for name in picture figure wide photo drawing scan; do
  cp "$gif89" $name.gif
done
gzip -c "$gif89" >scan.gif.gz
gifsicle "$gif89" "$gif89" >anim.gif || fail "gifsicle cannot make anim.gif"
images=$(ls ./*.gif | wc -l)
mkdir bin
ln -s "$vorlant" bin/vorlant
export PATH="$dir/bin:$PATH"

ran=0
while IFS= read -r command; do
  case "$command" in
    lp\ *) continue ;; # needs a CUPS queue
  esac
  run=${command//| lpr/> printed.ps}
  run=${run//gs picture.ps/gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage picture.ps}
  rm -f printed.ps
  bash -o pipefail -c "$run" >out 2>err || fail "$command: exits $?: $(cat err)"
  [ -s err ] && fail "$command: writes to stderr: $(cat err)"
  case "$command" in
    *"| lpr") [ -s printed.ps ] || fail "$command: prints nothing"
      gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage printed.ps >/dev/null 2>err ||
        fail "$command: Ghostscript cannot print it: $(cat err)" ;;
    *--help) grep -q '^  -a ' out || fail "$command: lists no -a" ;;
  esac
  ran=$((ran + 1))
done <<<"$commands"

# What the figures and PDFs hold.
for f in picture.ps figure.eps drawing.eps; do
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$f" >/dev/null 2>err || fail "Ghostscript cannot render $f: $(cat err)"
done
for f in figure.pdf scan.pdf all.pdf; do
  qpdf --check "$f" >/dev/null 2>err || fail "qpdf finds $f broken: $(cat err)"
done
# anim.gif has two images: one page for every image of every file.
[ "$(qpdf --show-npages all.pdf)" -eq $((images + 1)) ] || fail "all.pdf has $(qpdf --show-npages all.pdf) pages, not $((images + 1))"
echo "the README's quick start works on GIF 89a files: $ran commands"
