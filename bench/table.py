#!/usr/bin/python3
# The bench's tables, in Markdown, from what bench/run measured:
#   table.py RESULTS WORK MAGICKNOTE WORKLOADS LINEAR TOOLS COMPACT CPU CUPS
#            CORPUS TIMED IMAGETOPDF
#   table.py --corpus RESULTS CORPUS     the corpus's table of sizes alone
# Ends with status 1 when a peer was missing or a run failed.
import glob
import json
import os
import sys

# The corpus of real files: each tool's document, its name in the table.
corpustools = (
    ("vorlant-3", "`-a -3`"),
    ("vorlant-r3", "`-a -r -3`"),
    ("vorlant-2", "`-a -2`"),
    ("netpbm-3", "pnmtops L3 gray"),
    ("netpbm-r3", "pnmtops L3 color"),
    ("netpbm-2", "pnmtops L2 gray"),
)
# And the PDF's.
pdftools = (
    ("vorlant-pdf", "`-a -fpdf`"),
    ("vorlant-rpdf", "`-a -fpdf -r`"),
    ("img2pdf-gray", "img2pdf gray"),
    ("img2pdf", "img2pdf GIF"),
)


def mark(ok):
    return "met" if ok else "missed"


def gifsize(file):
    """The logical screen of a GIF file."""
    with open(file, "rb") as f:
        head = f.read(10)
    return head[6] | head[7] << 8, head[8] | head[9] << 8


def corpussizes(results, corpus):
    """The table of sizes of the corpus and its targets; returns whether
    every document was made."""
    ok = True
    names = sorted(os.path.basename(f)[:-4] for f in glob.glob(os.path.join(corpus, "*.gif")))
    size = {}
    for n in names:
        for t in ("gif",) + tuple(t for t, _ in corpustools + pdftools):
            try:
                with open(os.path.join(results, "corpus", f"{n}.{t}.size")) as f:
                    v = f.read().strip()
            except OSError:
                v = "missing"
            if v.isdigit():
                size[n, t] = int(v)
            else:
                ok = False
    print(f"\n## Sizes on the corpus of real files ({len(names)} files)\n")
    print("The corpus is made by `scripts/corpus` (the files' names say what they "
          "are and what made them: scikit-image's and MATE's photographs, pages "
          "and drawings rendered by Ghostscript; ImageMagick `im`, Pillow `pil`, "
          "netpbm's `pnmquant` and `pamtogif`, `gifsicle`). Bytes of each document. "
          "vorlant runs with `-a`, which every 89a file needs (ImageMagick writes "
          "89a); the peers are `giftopnm F | ppmtopgm | pnmtops -level 3 -psfilter "
          "-flate -ascii85` (L3 gray), `giftopnm F | pnmtops -level 3 -psfilter "
          "-flate -ascii85` (L3 color) and `giftopnm F | ppmtopgm | pnmtops -level 2 "
          "-psfilter -rle -ascii85` (L2 gray, RunLengthDecode). Each ratio is "
          "marked with its target: `-3` no larger than L3 gray, `-r -3` no larger "
          "than L3 color, `-2` at most 1.3 times the GIF and no larger than L2 gray.\n")
    print("| file | pixels | GIF | " + " | ".join(l for _, l in corpustools)
          + " | -3 / L3 gray | -r -3 / L3 color | -2 / GIF | -2 / L2 gray |")
    print("|---|---|" + "---:|" * (1 + len(corpustools) + 4))
    tally = {k: [] for k in ("3", "r3", "2gif", "2l2")}
    totals = {}

    def ratio(key, n, a, b, factor):
        if (n, a) not in size or (n, b) not in size:
            return "?"
        r = size[n, a] / size[n, b]
        met = r <= factor
        tally[key].append((n, r, met))
        return f"{r:.3f} {mark(met)}"

    for n in names:
        w, h = gifsize(os.path.join(corpus, n + ".gif"))
        cells = [f"{size[n, t]}" if (n, t) in size else "failed"
                 for t in ("gif",) + tuple(t for t, _ in corpustools)]
        for t in ("gif",) + tuple(t for t, _ in corpustools):
            if (n, t) in size:
                totals[t] = totals.get(t, 0) + size[n, t]
        cells += [ratio("3", n, "vorlant-3", "netpbm-3", 1),
                  ratio("r3", n, "vorlant-r3", "netpbm-r3", 1),
                  ratio("2gif", n, "vorlant-2", "gif", 1.3),
                  ratio("2l2", n, "vorlant-2", "netpbm-2", 1)]
        print(f"| {n} | {w} x {h} | " + " | ".join(cells) + " |")
    tot = [str(totals.get(t, "?")) for t in ("gif",) + tuple(t for t, _ in corpustools)]

    def tr(a, b):
        return f"{totals[a] / totals[b]:.3f}" if a in totals and b in totals else "?"
    print("| total | | " + " | ".join(tot) + f" | {tr('vorlant-3', 'netpbm-3')} | "
          f"{tr('vorlant-r3', 'netpbm-r3')} | {tr('vorlant-2', 'gif')} | {tr('vorlant-2', 'netpbm-2')} |")

    print("\nTargets on the corpus:\n")
    for key, what in (("3", "`-a -3` no larger than pnmtops L3 gray, every file"),
                      ("r3", "`-a -r -3` no larger than pnmtops L3 color, every file"),
                      ("2gif", "`-a -2` at most 1.3 times the GIF, every file"),
                      ("2l2", "`-a -2` no larger than pnmtops L2 gray, every file")):
        targetline(what, tally[key], len(names))
    if "vorlant-3" in totals and "netpbm-3" in totals:
        r = totals["vorlant-3"] / totals["netpbm-3"]
        print(f"- `-a -3`, the whole corpus, at most 0.95 times pnmtops L3 gray's total: "
              f"{totals['vorlant-3']} against {totals['netpbm-3']} bytes, {r:.3f}: "
              f"{mark(r <= 0.95 and ok)}.")
    else:
        print(f"- `-a -3`, the whole corpus, at most 0.95 times pnmtops L3 gray's total: "
              f"not measured: {mark(False)}.")
    pdfsizes(names, size, corpus)
    return ok


def targetline(what, rows, files, named=False):
    """A target's line: the files within of (name, ratio, within) ROWS,
    the ratios' range and the largest, with NAMED the files missed; met
    when every one of FILES is within."""
    if not rows:
        print(f"- {what}: not measured: {mark(False)}.")
        return
    missed = [r for r in rows if not r[2]]
    lo, hi = min(r[1] for r in rows), max(r[1] for r in rows)
    worst = max(rows, key=lambda r: r[1])
    larger = ", ".join(f"{r[0]} {r[1]:.3f}" for r in missed)
    print(f"- {what}: {len(rows) - len(missed)} of {len(rows)} files within; ratios "
          f"{lo:.3f} to {hi:.3f}, the largest on {worst[0]}"
          + (f" (larger: {larger})" if named and missed else "")
          + f": {mark(not missed and len(rows) == files)}.")


def pdfsizes(names, size, corpus):
    """The table of the PDF's sizes on the corpus and its targets."""
    print(f"\n## Sizes of the PDF on the corpus of real files ({len(names)} files)\n")
    print("Bytes of each PDF file. vorlant runs with `-a`; the peers are img2pdf "
          "(Debian's 0.4.4) of the same grays, `giftopnm F | ppmtopgm | pnmtopng | "
          "img2pdf` (img2pdf gray: it keeps the PNG's compressed data as it is), "
          "and `img2pdf F` of the GIF itself (img2pdf GIF: the GIF's palette at 8 "
          "or 1 bits, Flate with the PNG predictors). Each ratio is marked with "
          "its target: `-fpdf` no larger than img2pdf gray, `-fpdf -r` no larger "
          "than img2pdf GIF; the totals' ratios of `-fpdf` at most 0.8 and of `-fpdf -r` at most 0.95.\n")
    print("| file | pixels | GIF | " + " | ".join(l for _, l in pdftools)
          + " | -fpdf / img2pdf gray | -fpdf -r / img2pdf GIF |")
    print("|---|---|" + "---:|" * (1 + len(pdftools) + 2))
    tally = {"pdf": [], "rpdf": []}
    totals = {}

    def ratio(key, n, a, b):
        if (n, a) not in size or (n, b) not in size:
            return "?"
        r = size[n, a] / size[n, b]
        tally[key].append((n, r, r <= 1))
        return f"{r:.3f} {mark(r <= 1)}"

    tools = ("gif",) + tuple(t for t, _ in pdftools)
    for n in names:
        w, h = gifsize(os.path.join(corpus, n + ".gif"))
        cells = [f"{size[n, t]}" if (n, t) in size else "failed" for t in tools]
        cells += [ratio("pdf", n, "vorlant-pdf", "img2pdf-gray"),
                  ratio("rpdf", n, "vorlant-rpdf", "img2pdf")]
        print(f"| {n} | {w} x {h} | " + " | ".join(cells) + " |")
    # The totals over the files every tool made.
    whole = [n for n in names if all((n, t) in size for t in tools)]
    for t in tools:
        totals[t] = sum(size[n, t] for n in whole)

    def tr(a, b):
        return f"{totals[a] / totals[b]:.3f}" if totals.get(b) else "?"
    print(f"| total ({len(whole)} files) | | " + " | ".join(str(totals[t]) for t in tools)
          + f" | {tr('vorlant-pdf', 'img2pdf-gray')} | {tr('vorlant-rpdf', 'img2pdf')} |")
    print("\nTargets on the corpus:\n")
    for key, what in (("pdf", "`-a -fpdf` no larger than img2pdf of the same grays, every file"),
                      ("rpdf", "`-a -fpdf -r` no larger than img2pdf of the GIF, every file")):
        targetline(what, tally[key], len(names), named=True)
    # The totals' targets: -fpdf at most 0.8 of img2pdf of the same grays,
    # -fpdf -r at most 0.95 of img2pdf of the GIF.
    for tool, peer, factor, what in (("vorlant-pdf", "img2pdf-gray", 0.8,
                                      "`-a -fpdf`, the whole corpus, at most 0.8 times img2pdf of the same grays' total"),
                                     ("vorlant-rpdf", "img2pdf", 0.95,
                                      "`-a -fpdf -r`, the whole corpus, at most 0.95 times img2pdf of the GIF's total")):
        if whole and totals.get(peer):
            r = totals[tool] / totals[peer]
            print(f"- {what}: {totals[tool]} against {totals[peer]} bytes, {r:.3f}: "
                  f"{mark(r <= factor and len(whole) == len(names))}.")
        else:
            print(f"- {what}: not measured: {mark(False)}.")


def timetable(results, corpus, timed, kind, base, labels):
    """The table of the commands timed taking turns on each file
    (corpus.FILE.KIND.json), their ratios to BASE; returns each file's
    medians and runs by command, and whether every file was timed."""
    ok = True
    print("| file | pixels | command | runs | median s | ratio |")
    print("|---|---|---|---:|---:|---:|")
    got = {}
    for n in timed:
        try:
            with open(os.path.join(results, f"corpus.{n}.{kind}.json")) as f:
                runs = json.load(f)["results"]
        except (OSError, ValueError):
            ok = False
            print(f"| {n} | | failed | | | |")
            continue
        w, h = gifsize(os.path.join(corpus, n + ".gif"))
        t = {r["command"]: (r["median"], len(r["times"])) for r in runs}
        got[n] = t
        b = t.get(base, (None,))[0]
        for c, (s, k) in t.items():
            ratio = f"{s / b:.2f}" if b else ""
            print(f"| {n} | {w} x {h} | {labels.get(c, c)} | {k} | {s:.3f} | {ratio} |")
    return got, ok


def corpustimes(results, corpus, timed, cpu):
    """The times of -3 on the corpus's real photograph and drawing beside
    the peers, and their targets; returns whether all were measured."""
    labels = {"vorlant-3": "`vorlant -a -3`, all CPUs",
              "vorlant-3-1cpu": f"`taskset -c {cpu} vorlant -a -3`, one CPU",
              "netpbm-3": "pnmtops L3 gray",
              "imagemagick-3": "ImageMagick `convert F -colorspace gray ps3:-`",
              "vorlant-pdf": "`vorlant -a -fpdf`, all CPUs"}
    print("\n## Times on the corpus's real photograph and drawing (-3)\n")
    print("Medians of wall time with output to /dev/null, the commands taking turns "
          "(bench/alternate.py: a warm-up round, then each round runs every "
          "command once, in the order shown); ratio is the time over that of "
          "`vorlant -a -3` on all CPUs.\n")
    got, ok = timetable(results, corpus, timed, "time", "vorlant-3", labels)
    print("\nTargets on them:\n")
    for n in timed:
        t = got.get(n, {})
        head = (f"- {n}: `-a -3` on all CPUs at least 10 times faster than the faster "
                f"of pnmtops L3 and ImageMagick ps3")
        if "vorlant-3" in t and "netpbm-3" in t and "imagemagick-3" in t:
            peer = min(("netpbm-3", "imagemagick-3"), key=lambda p: t[p][0])
            r = t[peer][0] / t["vorlant-3"][0]
            print(f"{head}: {t['vorlant-3'][0]:.3f} s against {t[peer][0]:.3f} s "
                  f"({labels[peer]}), {r:.1f}x: {mark(r >= 10)}.")
        else:
            ok = False
            print(f"{head}: not measured: {mark(False)}.")
        head = (f"- {n}: `-a -fpdf` (level 3's samples) on all CPUs at least 10 times faster "
                f"than pnmtops L3")
        if not n.startswith("drawing-"):
            pass  # a target on drawings of flat shapes alone
        elif "vorlant-pdf" in t and "netpbm-3" in t:
            r = t["netpbm-3"][0] / t["vorlant-pdf"][0]
            print(f"{head}: {t['vorlant-pdf'][0]:.3f} s against {t['netpbm-3'][0]:.3f} s, "
                  f"{r:.1f}x: {mark(r >= 10)}.")
        else:
            ok = False
            print(f"{head}: not measured: {mark(False)}.")
        head = f"- {n}: `-a -3` on one CPU at least 2 times faster than pnmtops L3"
        if "vorlant-3-1cpu" in t and "netpbm-3" in t:
            r = t["netpbm-3"][0] / t["vorlant-3-1cpu"][0]
            print(f"{head}: {t['vorlant-3-1cpu'][0]:.3f} s against {t['netpbm-3'][0]:.3f} s, "
                  f"{r:.1f}x: {mark(r >= 2)}.")
        else:
            ok = False
            print(f"{head}: not measured: {mark(False)}.")
    return ok


def rastermib(corpus, n):
    w, h = gifsize(os.path.join(corpus, n + ".gif"))
    return w * h / 2**20


def pdftimes(results, corpus, timed):
    """The PDF's times on the corpus's real photograph and drawing beside
    the peers, its peak memory and its sameness on one CPU, and their
    targets; returns whether all were measured."""
    labels = {"vorlant-pdf": "`vorlant -a -fpdf`, all CPUs",
              "vorlant-rpdf": "`vorlant -a -fpdf -r`, all CPUs",
              "img2pdf": "img2pdf, `img2pdf F`",
              "imagemagick-pdf": "ImageMagick, `convert F pdf:-`",
              "imagetopdf": "CUPS's imagetopdf, `imagetopdf 1 user title 1 '' F`"}
    peers = ("img2pdf", "imagemagick-pdf", "imagetopdf")
    print("\n## Times of the PDF on the corpus's real photograph and drawing\n")
    print("Medians of wall time with output to /dev/null, the commands taking turns "
          "(bench/alternate.py, as above); ratio is the time over that of "
          "`vorlant -a -fpdf`. ImageMagick runs with the bench's policy file, which "
          "allows it to write PDF; imagetopdf runs as a CUPS filter on its own, "
          "with no PPD (its default letter page).\n")
    got, ok = timetable(results, corpus, timed, "pdf", "vorlant-pdf", labels)
    print("\n| file | raster MiB | `-a -fpdf` peak MiB | `-a -fpdf -r` peak MiB | limit MiB (raster + 32) |")
    print("|---|---:|---:|---:|---:|")
    peaks = []
    for n in timed:
        r = rastermib(corpus, n)
        cells = []
        for v in ("vorlant-pdf", "vorlant-rpdf"):
            kib = None
            try:
                with open(os.path.join(results, f"corpus.{n}.{v}.peak")) as f:
                    kib = f.read().strip()
            except OSError:
                pass
            if kib and kib.isdigit():
                peaks.append((f"{n} {v}", int(kib) / 1024, r + 32))
                cells.append(f"{int(kib) / 1024:.1f}")
            else:
                ok = False
                cells.append("?")
        print(f"| {n} | {r:.1f} | " + " | ".join(cells) + f" | {r + 32:.1f} |")
    print("\nTargets on them:\n")
    for n in timed:
        t = got.get(n, {})
        for v in ("vorlant-pdf", "vorlant-rpdf"):
            flags = "-a -fpdf" + (" -r" if v == "vorlant-rpdf" else "")
            head = (f"- {n}: `{flags}` on all CPUs at least 10 times faster than the fastest "
                    f"of img2pdf, ImageMagick pdf: and imagetopdf")
            have = [p for p in peers if p in t]
            if v in t and len(have) == len(peers):
                peer = min(have, key=lambda p: t[p][0])
                r = t[peer][0] / t[v][0]
                print(f"{head}: {t[v][0]:.3f} s against {t[peer][0]:.3f} s ({labels[peer]}), "
                      f"{r:.1f}x: {mark(r >= 10)}.")
            else:
                ok = False
                lack = ", ".join(p for p in peers if p not in t)
                print(f"{head}: not measured{' (missing: ' + lack + ')' if lack else ''}: "
                      f"{mark(False)}.")
    if peaks:
        over = [p for p in peaks if p[1] > p[2]]
        worst = max(peaks, key=lambda p: p[1] - p[2])
        print(f"- Peak memory of the PDF at most the raster + 32 MiB: {len(peaks) - len(over)} "
              f"of {len(peaks)} runs within; closest: {worst[0]} {worst[1]:.1f} MiB against "
              f"{worst[2]:.1f}: {mark(not over)}.")
    same = []
    for n in timed:
        for v in ("vorlant-pdf", "vorlant-rpdf"):
            try:
                with open(os.path.join(results, f"corpus.{n}.{v}.cpus")) as f:
                    same.append((f"{n} {v}", f.read().strip() == "same"))
            except OSError:
                ok = False
    if same:
        print("- The same PDF on one CPU as on all: "
              + ", ".join(f"{n} {'same' if s else 'DIFFERENT'}" for n, s in same)
              + f": {mark(all(s for _, s in same))}.")
        ok = ok and all(s for _, s in same)
    return ok


if sys.argv[1] == "--corpus":
    sys.exit(0 if corpussizes(sys.argv[2], sys.argv[3]) else 1)

results, work, magicknote, workloads, linear, tools, compact, cpu, cupsbench, corpus, timed = \
    sys.argv[1:12]
workloads = [w.split(":") for w in workloads.split()]
linear = [l.split(":") for l in linear.split()]
tools = tools.split()
compact = compact.split()
cupsbench = cupsbench.split()
failed = False


def path(*parts):
    return os.path.join(results, *parts)


def read(name):
    try:
        with open(path(name)) as f:
            return f.read().strip()
    except OSError:
        return None


def medians(name, out):
    """Median seconds of each tool timed for a workload and an output."""
    names = read(f"{name}.{out}.names")
    data = read(f"{name}.{out}.json")
    if names is None or data is None:
        return {}
    runs = json.loads(data)["results"]
    return dict(zip(names.split("\n"), (r["median"] for r in runs)))


def peakmib(name):
    kib = read(f"{name}.peak")
    return int(kib) / 1024 if kib else None


def limitmib(width, height):
    return (width * height) / 2**20 + 4


print("## Machine\n")
for line in (read("machine") or "").split("\n"):
    print(f"- {line}")
print(f"\nNotes: {magicknote} Times are hyperfine medians of wall time. "
      "MP/s is the workload's megapixels over that time. Peak memory is the "
      "maximum resident set size from /usr/bin/time -v, with output to "
      "/dev/null; for the netpbm pipeline it is the largest of its three "
      "processes. Ratio is the tool's time over vorlant's in the same run.")

print("\n## Conversion (synthetic workloads)\n")
print("The workloads that bench/gifmake makes (synthetic): a photograph-like "
      "image of gradients under noise, a drawing of flat rectangles and discs, a "
      "two-color scan, the first interlaced, one color.\n")
print("| workload | size | tool | /dev/null: median s | ratio | MP/s "
      "| file: median s | ratio | peak MiB |")
print("|---|---|---|---:|---:|---:|---:|---:|---:|")
conv = {}
for name, kind, w, h, il in workloads:
    w, h = int(w), int(h)
    mp = w * h / 1e6
    null, file = medians(name, "null"), medians(name, "file")
    conv[name] = null
    desc = f"{w} x {h} synthetic {kind}" + (" interlaced" if il else "")
    for t in tools:
        state = read(f"{name}.null.{t}")
        if state == "missing":
            failed = True
            print(f"| {name} | {desc} | {t} | missing (not installed) | | | | | |")
            continue
        if state == "notrun":
            print(f"| {name} | {desc} | {t} | not run: too large for it | | | | | |")
            continue
        if t not in null:
            failed = True
            print(f"| {name} | {desc} | {t} | failed | | | | | |")
            continue
        s = null[t]
        ratio = s / null["vorlant"] if "vorlant" in null else float("nan")
        cells = [f"{s:.3f}", f"{ratio:.2f}", f"{mp / s:.1f}"]
        if t in file:
            fr = file[t] / file["vorlant"] if "vorlant" in file else float("nan")
            cells += [f"{file[t]:.3f}", f"{fr:.2f}"]
        else:
            cells += ["not run", ""]
        pk = peakmib(f"{name}.{t}")
        cells.append(f"{pk:.1f}" if pk is not None else "?")
        print(f"| {name} | {desc} | {t} | " + " | ".join(cells) + " |")

# The compact documents: each tool's level, and its name in the table.
ctools = (
    ("vorlant-3", 3, "`vorlant -3`"),
    ("vorlant-r3", 3, "`vorlant -r -3` (color)"),
    ("vorlant-pdf", 3, "`vorlant -fpdf` (level 3's samples, a PDF)"),
    ("vorlant-3-1cpu", 3, f"`taskset -c {cpu} vorlant -3`"),
    ("netpbm-3", 3, "netpbm, `pnmtops -level 3 -psfilter -flate -ascii85`"),
    ("imagemagick-3", 3, "ImageMagick, `ps3:-`"),
    ("vorlant-2", 2, "`vorlant -2`"),
    ("vorlant-2-1cpu", 2, f"`taskset -c {cpu} vorlant -2`"),
    ("netpbm-2", 2, "netpbm, `pnmtops -level 2 -psfilter -rle -ascii85`"),
    ("imagemagick-2", 2, "ImageMagick, `ps2:-`"),
)
print("\n## Compact documents (-2, -3, -r -3) on the synthetic workloads\n")
print("The synthetic photograph and drawing as Level 3 and Level 2 documents: "
      f"vorlant -3 and -2, and the same pinned to one CPU (taskset -c {cpu}), "
      "vorlant -r -3 in the image's colors (the same samples through an "
      "indexed RGB color space), "
      "beside the netpbm pipeline `giftopnm F | ppmtopgm | pnmtops ...` with "
      "the options shown and ImageMagick's `convert F -colorspace gray ps3:-` "
      "and `ps2:-`. Bytes are the size of the document written to a file; "
      "x GIF is that over the size of the GIF file. Times are hyperfine "
      "medians of wall time with output to /dev/null; ratio is the tool's "
      "time over that of vorlant at the same level on all CPUs. Peak memory "
      "as above, with output to /dev/null.\n")
print("| workload | level | tool | bytes | x GIF | median s | ratio | peak MiB |")
print("|---|---:|---|---:|---:|---:|---:|---:|")
dims = {n: (int(w), int(h)) for n, k, w, h, il in workloads}
csize, ctime, cpeak, cgif = {}, {}, {}, {}
for name in compact:
    try:
        gif = os.path.getsize(os.path.join(work, f"{name}.gif"))
    except OSError:
        failed = True
        print(f"| {name} | | GIF file | missing | | | | |")
        continue
    cgif[name] = gif
    w, h = dims[name]
    print(f"| {name} | | GIF file, {w} x {h} synthetic | {gif} | 1.00 | | | |")
    times = medians(name, "compact")
    for t, level, label in ctools:
        state = read(f"{name}.compact.{t}")
        if state == "missing":
            failed = True
            print(f"| {name} | {level} | {label} | missing (not installed) | | | | |")
            continue
        size = read(f"{name}.compact.{t}.size")
        if state == "failed" or size is None or t not in times:
            failed = True
            print(f"| {name} | {level} | {label} | failed | | | | |")
            continue
        size, s = int(size), times[t]
        csize[name, t], ctime[name, t] = size, s
        base = times.get(f"vorlant-{level}")
        ratio = f"{s / base:.2f}" if base else ""
        pk = peakmib(f"{name}.compact.{t}")
        if pk is not None:
            cpeak[name, t] = pk
        pk = f"{pk:.1f}" if pk is not None else "?"
        print(f"| {name} | {level} | {label} | {size} | {size / gif:.2f} | {s:.3f} "
              f"| {ratio} | {pk} |")

# The corpus of real files.
if not corpussizes(results, corpus):
    failed = True
if not corpustimes(results, corpus, timed.split(), cpu):
    failed = True
if not pdftimes(results, corpus, timed.split()):
    failed = True

# The CUPS filter's chain against CUPS's own, on the bench's PPD.
def ppdlines(keys):
    """The bench PPD's lines that start with one of these keywords."""
    try:
        with open(os.path.join(work, "cups", "bench.ppd")) as f:
            return [l.strip() for l in f if l.split(":")[0].split(" ")[0] in keys]
    except OSError:
        return []


def timed(name):
    """The median seconds and the number of runs of a command timed alone."""
    data = read(f"{name}.json")
    if data is None:
        return None
    r = json.loads(data)["results"][0]
    return r["median"], len(r["times"])


def gsoptions(line):
    """The options of CUPS's Ghostscript run that say what it writes."""
    keep = ("-sDEVICE=", "-dLanguageLevel=", "-r")
    return " ".join(o for o in line.split() if o.startswith(keep))


print("\n## CUPS filter (cupsfilter)\n")
options = read("cups.options") or "?"
ppd = "; ".join(f"`{l}`" for l in ppdlines(("*LanguageLevel", "*ColorDevice", "*DefaultPageSize",
                                              "*ImageableArea", "*PaperDimension")))
print("Print jobs of the synthetic photograph and drawing for a color Level 3 "
      "PostScript printer on A4 whose margins differ from side to side (28 "
      "points left, 20 right, 30 bottom, 42 top), described by the bench's "
      f"PPD (work/cups/bench.ppd: {ppd or 'missing'}), run without a CUPS server as "
      f"`cupsfilter -c CONF -p bench.ppd {options} F`, with no job options "
      "(the PPD's A4 and one copy). vorlant's chain: CONF points ServerRoot, "
      "DataDir and ServerBin at a folder of the bench's own holding the "
      "system's MIME files and filters, vorlant's vorlant.convs and the built "
      "filter; CUPS's own chain: the same folder without those two, so that "
      "CUPS picks its own image path. Chain is what `cupsfilter --list-filters` "
      "named; what ran is the converter's options the filter chose (the "
      "filter then runs pstops itself, inside the time), or the "
      "programs CUPS's filters started. Bytes are the size of what the chain "
      "wrote; x GIF is that over the size of the GIF file. Times are hyperfine "
      "medians of wall time with output to /dev/null, over the runs shown "
      "(CUPS's chain takes seconds and runs fewer times); ratio is the time "
      "over that of vorlant's chain.\n")
print("| workload | chain | what ran | bytes | x GIF | runs | median s | ratio |")
print("|---|---|---|---:|---:|---:|---:|---:|")
cupstime, cupssize, cupschain = {}, {}, {}
for name in cupsbench:
    try:
        gif = os.path.getsize(os.path.join(work, f"{name}.gif"))
    except OSError:
        failed = True
        print(f"| {name} | GIF file | | missing | | | | |")
        continue
    w, h = dims[name]
    print(f"| {name} | GIF file, {w} x {h} | | {gif} | 1.00 | | | |")
    base = None
    for chain, who in (("vorlant", "vorlant's filter"), ("cups", "CUPS's own")):
        r = f"{name}.cups.{chain}"
        state = read(r)
        filters = ", ".join(f"`{f}`" for f in (read(f"{r}.filters") or "").split())
        cupschain[name, chain] = filters or "?"
        label = f"{who}: {filters}" if filters else who
        if state is not None:
            failed = True
            why = {"missing": "missing (cupsfilter, or the filter not built)",
                   "wrongchain": f"{filters} ran, not vorlant's filter alone: failed",
                   "notcolor3": "not a color Level 3 document: failed",
                   "nopstops": "no PAGE: line from pstops: failed"}.get(
                       state, f"failed (results/{r}.log)")
            print(f"| {name} | {label} | {why} | | | | | |")
            continue
        size, t = read(f"{r}.size"), timed(r)
        if size is None or t is None:
            failed = True
            print(f"| {name} | {label} | failed | | | | | |")
            continue
        size, (s, n) = int(size), t
        cupssize[name, chain], cupstime[name, chain] = size, s
        if chain == "vorlant":
            base = s
            ran = f"`vorlant {read(f'{r}.command') or '?'} F`, then pstops"
        else:
            started = ", ".join(read(f"{r}.started").split()) if read(f"{r}.started") else "nothing"
            gs = read(f"{r}.gs")
            ran = f"its filters started {started}" + (f"; gs `{gsoptions(gs)}`" if gs else "")
        ratio = f"{s / base:.2f}" if base else ""
        print(f"| {name} | {label} | {ran} | {size} | {size / gif:.2f} | {n} "
              f"| {s:.3f} | {ratio} |")

print("\n## Time per megapixel (vorlant, output to /dev/null)\n")
print("| kind | size | megapixels | median s | ns per pixel | vs smallest "
      "| peak MiB | limit MiB (w x h + 4) |")
print("|---|---|---:|---:|---:|---:|---:|---:|")
perpixel = {}
linpeaks = []
for kind, size in linear:
    size = int(size)
    data = read(f"lin-{kind}-{size}.json")
    if data is None:
        failed = True
        print(f"| {kind} | {size} x {size} | | failed | | | | |")
        continue
    s = json.loads(data)["results"][0]["median"]
    px = size * size
    ns = s / px * 1e9
    perpixel.setdefault(kind, []).append((size, ns))
    base = perpixel[kind][0][1]
    pk = peakmib(f"lin-{kind}-{size}")
    linpeaks.append((f"{size} x {size} {kind}", pk, limitmib(size, size)))
    print(f"| {kind} | {size} x {size} | {px / 1e6:.0f} | {s:.3f} | {ns:.2f} "
          f"| {ns / base:.2f} | {pk:.1f} | {limitmib(size, size):.1f} |")

print("\n## Micro-benchmarks (Google Benchmark)\n")
micro = read("micro.json")
bench = {}
if micro:
    for b in json.loads(micro)["benchmarks"]:
        name = b["name"]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
            name = name[: -len("_median")]
        bench[name] = b
else:
    failed = True
print("Decoder: readraster on the image data, against giflib on the same "
      "data from memory (DGifGetLine row by row, and once for the whole image).\n")
print("| workload | vorlant MP/s | giflib rows MP/s | giflib once MP/s | vorlant / best giflib |")
print("|---|---:|---:|---:|---:|")
decode = {}
for name, *_ in workloads:
    v = bench.get(f"decode/vorlant/{name}.gif")
    if not v:
        continue
    g1 = bench[f"decode/giflib_rows/{name}.gif"]["items_per_second"]
    g2 = bench[f"decode/giflib_once/{name}.gif"]["items_per_second"]
    vv = v["items_per_second"]
    decode[name] = vv / max(g1, g2)
    print(f"| {name} | {vv / 1e6:.0f} | {g1 / 1e6:.0f} | {g2 / 1e6:.0f} | {decode[name]:.2f} |")
print("\nRows: rasterize on every row into standard output (/dev/null, 1 MiB "
      "buffer), against memcpy of the same number of bytes between two buffers "
      "of that size, and row by row into a 1 MiB buffer.\n")
print("| workload | output MB | rasterize GB/s | memcpy GB/s | rasterize / memcpy time | memcpy by rows GB/s |")
print("|---|---:|---:|---:|---:|---:|")
rast = {}
for name, *_ in workloads:
    v = bench.get(f"rasterize/vorlant/{name}.gif")
    if not v:
        continue
    m = bench[f"rasterize/memcpy/{name}.gif"]["bytes_per_second"]
    mr = bench[f"rasterize/memcpy_rows/{name}.gif"]["bytes_per_second"]
    vb = v["bytes_per_second"]
    mb = vb * v["real_time"] / {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1}[v["time_unit"]] / 1e6
    rast[name] = m / vb
    print(f"| {name} | {mb:.0f} | {vb / 1e9:.2f} | {m / 1e9:.2f} | {rast[name]:.2f} | {mr / 1e9:.2f} |")


def verdict(ok):
    return "met" if ok else "NOT met"


def faster(name, level, peers, factor, what, tool=None):
    """A speed target: vorlant at LEVEL (or TOOL) at least FACTOR times
    faster than the fastest of PEERS."""
    tool = tool or f"vorlant-{level}"
    v = ctime.get((name, tool))
    have = [(ctime[name, p], p) for p in peers if (name, p) in ctime]
    head = f"- {name}, {'level ' + str(level) if tool == f'vorlant-{level}' else '-fpdf'}: at least {factor} times faster than {what}"
    if v is None or len(have) < len(peers):
        print(f"{head}: not measured: {verdict(False)}.")
        return
    s, p = min(have)
    one = ctime.get((name, f"{tool}-1cpu"))
    onecpu = f"; vorlant on one CPU {one:.3f} s, {s / one:.1f}x" if one else ""
    r = s / v
    print(f"{head}: {v:.3f} s against {s:.3f} s ({labels[p]}), {r:.1f}x"
          f"{onecpu}: {verdict(r >= factor)}.")


def smaller(name, t, limit, factor, what):
    """A size target: tool T's document at most FACTOR times LIMIT bytes."""
    head = f"- {name}, {'-fpdf' if t == 'vorlant-pdf' else 'level ' + t[-1]}: document no larger than {what}"
    size = csize.get((name, t))
    if size is None or limit is None:
        print(f"{head}: not measured: {verdict(False)}.")
        return
    print(f"{head}: {size} bytes, {size / limit:.3f} times {limit}: "
          f"{verdict(size <= factor * limit)}.")


labels = {"netpbm-3": "pnmtops level 3", "imagemagick-3": "ImageMagick ps3",
          "netpbm-2": "pnmtops level 2", "imagemagick-2": "ImageMagick ps2"}

print("\n## Targets on the synthetic workloads\n")
print("The targets on the corpus of real files are listed under its tables above.\n")
# Each tool's time over vorlant's, at least this, per workload.
for name, factors in (("photo", (("pillow", 6), ("netpbm", 8), ("gif2rgb", 3))),
                      ("flat", (("pillow", 12), ("netpbm", 30), ("gif2rgb", 10)))):
    t = conv.get(name, {})
    for peer, factor in factors:
        if peer in t and "vorlant" in t:
            r = t[peer] / t["vorlant"]
            print(f"- {name}: at least {factor} times faster than {peer}: {r:.1f}x: {verdict(r >= factor)}.")
        else:
            print(f"- {name}: at least {factor} times faster than {peer}: not measured: {verdict(False)}.")
for name, factor in (("photo", 3), ("flat", 20)):
    if name in decode:
        print(f"- {name}: decoder at least {factor} times faster than giflib: "
              f"{decode[name]:.2f}x: {verdict(decode[name] >= factor)}.")
big = [n for n, k, w, h, il in workloads if k == "onecolor" and w == h == "65535"]
if big and "vorlant" in conv.get(big[0], {}):
    s = conv[big[0]]["vorlant"]
    print(f"- onecolor 65535 x 65535 at least 2 times faster than 14.1 s (the "
          f"decoder that walked prefix links): {s:.2f} s, {14.1 / s:.1f}x: {verdict(14.1 / s >= 2)}.")
if rast:
    ok = all(r <= 1.5 for r in rast.values())
    print("- rasterize within 1.5 times of memcpy: "
          + ", ".join(f"{n} {r:.2f}x" for n, r in rast.items()) + f": {verdict(ok)}.")
peaks = []
for name, kind, w, h, il in workloads:
    pk = peakmib(f"{name}.vorlant")
    if pk is not None:
        peaks.append((name, pk, limitmib(int(w), int(h))))
peaks += linpeaks
if peaks:
    over = [p for p in peaks if p[1] > p[2]]
    worst = max(peaks, key=lambda p: p[1] - p[2])
    print(f"- Peak memory at most width x height + 4 MiB: {len(peaks) - len(over)} of "
          f"{len(peaks)} workloads within; closest: {worst[0]} {worst[1]:.1f} MiB "
          f"against {worst[2]:.1f}: {verdict(not over)}.")

for kind, rows in perpixel.items():
    if len(rows) < 2:
        continue
    base = rows[0][1]
    last = rows[-1]
    spread = max(ns for _, ns in rows) / min(ns for _, ns in rows)
    print(f"- {kind}: {last[0]} x {last[0]} at {last[1]:.2f} ns per pixel, "
          f"{last[1] / base:.2f} times the {rows[0][0]} x {rows[0][0]} image "
          f"(target at most 1.3): {verdict(last[1] / base <= 1.3)}; slowest over "
          f"fastest size {spread:.2f}.")
# The compact documents' targets.
for name in compact:
    gif = cgif.get(name)
    if name == "photo":
        smaller(name, "vorlant-3", gif, 1, "the GIF file")
    elif name == "flat":
        smaller(name, "vorlant-3", csize.get((name, "netpbm-3")), 1, "pnmtops level 3")
    faster(name, 3, ("netpbm-3", "imagemagick-3"), 10,
           "the faster of pnmtops level 3 and ImageMagick ps3")
    if name == "flat":
        faster(name, 3, ("netpbm-3",), 10, "pnmtops level 3", tool="vorlant-pdf")
    smaller(name, "vorlant-2", gif, 1.3, "1.3 times the GIF file")
    faster(name, 2, ("netpbm-2",), 5, "pnmtops level 2 -rle")
    faster(name, 2, ("imagemagick-2",), 10, "ImageMagick ps2")
for name in compact:
    v, r = ctime.get((name, "vorlant-3")), ctime.get((name, "vorlant-r3"))
    head = f"- {name}, color: `vorlant -r -3` within 1.1 times of `vorlant -3`'s time"
    if v is None or r is None:
        print(f"{head}: not measured: {verdict(False)}.")
    else:
        print(f"{head}: {r:.3f} s against {v:.3f} s, {r / v:.2f}x: {verdict(r <= 1.1 * v)}.")
cpeaks = []
for name in compact:
    if name not in dims:
        continue
    w, h = dims[name]
    for t, level, label in ctools:
        if t.startswith("vorlant") and (name, t) in cpeak:
            cpeaks.append((f"{name} {label}", cpeak[name, t], w * h / 2**20 + 32))
if cpeaks:
    over = [p for p in cpeaks if p[1] > p[2]]
    worst = max(cpeaks, key=lambda p: p[1] - p[2])
    print(f"- Peak memory at levels 2 and 3 at most width x height + 32 MiB: "
          f"{len(cpeaks) - len(over)} of {len(cpeaks)} runs within; closest: "
          f"{worst[0]} {worst[1]:.1f} MiB against {worst[2]:.1f}: {verdict(not over)}.")
else:
    print("- Peak memory at levels 2 and 3 at most width x height + 32 MiB: "
          f"not measured: {verdict(False)}.")
same = []
for name in compact:
    for level in (3, 2):
        state = read(f"{name}.compact.cpus{level}")
        if state is not None:
            same.append((f"{name} -{level}", state == "same"))
if same:
    ok = all(s for _, s in same)
    failed = failed or not ok
    print("- The same document on one CPU as on all: "
          + ", ".join(f"{n} {'same' if s else 'DIFFERENT'}" for n, s in same)
          + f": {verdict(ok)}.")
# The CUPS filter's targets.
for name in cupsbench:
    v, c = cupstime.get((name, "vorlant")), cupstime.get((name, "cups"))
    head = (f"- {name}, CUPS: vorlant's chain at least 20 times faster than CUPS's "
            f"own ({cupschain.get((name, 'cups'), '?')})")
    if v is None or c is None:
        print(f"{head}: not measured: {verdict(False)}.")
    else:
        print(f"{head}: {v:.3f} s against {c:.3f} s, {c / v:.1f}x: {verdict(c >= 20 * v)}.")
    v, c = cupssize.get((name, "vorlant")), cupssize.get((name, "cups"))
    head = f"- {name}, CUPS: vorlant's chain's output no larger than CUPS's"
    if v is None or c is None:
        print(f"{head}: not measured: {verdict(False)}.")
    else:
        print(f"{head}: {v} bytes against {c}, {v / c:.3f} times: {verdict(v <= c)}.")

# The default mode right after a memory-hungry process, and alone.
hungry = {}
for name, kind, w, h, il in workloads:
    data = read(f"{name}.hungry.json")
    if data is not None:
        hungry[name] = {r["command"]: r for r in json.loads(data)["results"]}
if hungry:
    print("\n## The default mode right after a memory-hungry process\n")
    print("Before each run ImageMagick converts the drawing to gray "
          "(`convert flat.gif -colorspace gray pgm:-`; at 8000 x 8000 about 1.1 GB, "
          "freed as it ends), as on a print server or in a batch; quiet is the same runs with "
          "nothing before them. Wall is hyperfine's median and mean, user and "
          "system its means (over every thread of the process); system / wall "
          "is of the means.\n")
    print("| workload | condition | runs | median s | mean s | user s | system s | system / wall |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for name, rs in hungry.items():
        for cond in ("quiet", "hungry"):
            r = rs[cond]
            print(f"| {name} | {'right after ImageMagick' if cond == 'hungry' else cond} "
                  f"| {len(r['times'])} | {r['median']:.3f} | {r['mean']:.3f} | {r['user']:.3f} "
                  f"| {r['system']:.3f} | {r['system'] / r['mean']:.2f} |")
    print()
    if "flat" in hungry:
        q, h = hungry["flat"]["quiet"]["median"], hungry["flat"]["hungry"]["median"]
        print(f"- flat, right after a memory-hungry process: within 1.3 times its quiet "
              f"time: {h:.3f} s against {q:.3f} s, {h / q:.2f}x: {verdict(h <= 1.3 * q)}.")
    for name, rs in hungry.items():
        r = rs["hungry"]
        k = r["system"] / r["mean"]
        print(f"- {name}, right after a memory-hungry process: kernel time at most a third "
              f"of the wall time: {r['system']:.3f} s of {r['mean']:.3f} s, {k:.2f}: "
              f"{verdict(k <= 1 / 3)}.")
sys.exit(1 if failed else 0)
