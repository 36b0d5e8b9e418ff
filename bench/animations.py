#!/usr/bin/python3
"""The helper of bench/animations: the frames its animations are made of,
the comparison of rendered pages with ImageMagick's frames, and the tables.

    animations.py term OUT W H TEXT LINES STEP
        a terminal's page of text typed STEP characters at a time, with a
        block cursor after the last character typed: OUT/page.ps (the whole
        page), which Ghostscript renders to OUT/full.ppm and OUT/blank.ppm
        (the same page without text; made by the caller), then
        OUT/f-NNNNN.ppm once those two exist (called again with `cut`)
    animations.py cut OUT W H TEXT LINES STEP
    animations.py shapes OUT SRC W H N
        the photograph SRC scaled and cropped to W x H, a disc and a square
        moving over it, N frames
    animations.py pan OUT SRC W H N
        a W x H window moving across SRC scaled to 1.5 times its size
    animations.py fade OUT SRC1 SRC2 W H N
        SRC1 dissolving into SRC2, both scaled and cropped to W x H
    animations.py compare RGB W H PAGES...
        RGB: ImageMagick's coalesced frames, each W x H, 8-bit RGB, the
        transparent pixels white; PAGES: the PPM files of the rendered
        pages. Prints "EQUAL TOTAL PAGES" (frames equal pixel for pixel,
        frames, pages rendered).
    animations.py table RESULTS
        the Markdown tables of a run's results folder

Pillow draws the frames, always the same pixels for the same inputs.
"""

import json
import os
import sys

LEAD, MARGIN, CELL = 14, 8, 7.2  # the terminal's line height, margin, Courier 12's advance


def text_lines(path, lines, cols):
    with open(path, encoding="latin-1") as f:
        rows = [r.rstrip("\n").expandtabs(8).rstrip() for r in f]
    return [r[:cols] for r in rows[:lines]]


def term(out, w, h, text, lines, step, cut):
    from PIL import Image, ImageDraw
    cols = int((w - 2 * MARGIN) / CELL)
    rows = text_lines(text, min(lines, (h - 2 * MARGIN) // LEAD), cols)
    if not cut:
        def esc(s):
            return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        for name, body in (("page.ps", rows), ("blank.ps", [])):
            with open(os.path.join(out, name), "w", encoding="latin-1") as f:
                f.write("%%!PS\n<< /PageSize [%d %d] >> setpagedevice\n" % (w, h))
                f.write("0.07 0.09 0.12 setrgbcolor 0 0 %d %d rectfill\n" % (w, h))
                f.write("/Courier findfont 12 scalefont setfont 0.75 0.9 0.75 setrgbcolor\n")
                for i, r in enumerate(body):
                    f.write("%d %d moveto (%s) show\n" % (MARGIN, h - MARGIN - 10 - i * LEAD, esc(r)))
                f.write("showpage\n")
        return
    full = Image.open(os.path.join(out, "full.ppm")).convert("RGB")
    blank = Image.open(os.path.join(out, "blank.ppm")).convert("RGB")
    cursor = (190, 230, 190)
    n = 0
    for i, r in enumerate(rows):
        stops = list(range(0, len(r), step)) + [len(r)]
        for c in stops:
            img = blank.copy()
            top = MARGIN + i * LEAD
            if top > 0:
                img.paste(full.crop((0, 0, w, top)), (0, 0))
            x = MARGIN + round(c * CELL)
            img.paste(full.crop((0, top, x, top + LEAD)), (0, top))
            ImageDraw.Draw(img).rectangle((x, top + 1, x + round(CELL) - 1, top + LEAD - 2), fill=cursor)
            img.save(os.path.join(out, "f-%05d.ppm" % n))
            n += 1


def fit(src, w, h):
    """SRC scaled to cover W x H, then its middle cropped to it."""
    from PIL import Image
    img = Image.open(src).convert("RGB")
    s = max(w / img.width, h / img.height)
    img = img.resize((max(w, round(img.width * s)), max(h, round(img.height * s))), Image.LANCZOS)
    x, y = (img.width - w) // 2, (img.height - h) // 2
    return img.crop((x, y, x + w, y + h))


def shapes(out, src, w, h, n):
    import math
    from PIL import ImageDraw
    base = fit(src, w, h)
    for k in range(n):
        img = base.copy()
        d = ImageDraw.Draw(img)
        a = 2 * math.pi * k / n
        r = min(w, h) // 10
        cx, cy = w // 2 + round(w / 3 * math.cos(a)), h // 2 + round(h / 3 * math.sin(a))
        d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=(230, 40, 40), outline=(255, 255, 255), width=3)
        sx = round((w - 2 * r) * k / max(1, n - 1))
        d.rectangle((sx, h - 2 * r - 4, sx + r, h - r - 4), fill=(40, 90, 230))
        img.save(os.path.join(out, "f-%05d.ppm" % k))


def pan(out, src, w, h, n):
    from PIL import Image
    img = Image.open(src).convert("RGB")
    s = 1.5 * max(w / img.width, h / img.height)
    img = img.resize((round(img.width * s), round(img.height * s)), Image.LANCZOS)
    for k in range(n):
        t = k / max(1, n - 1)
        x, y = round((img.width - w) * t), round((img.height - h) * (0.5 - 0.5 * t))
        img.crop((x, y, x + w, y + h)).save(os.path.join(out, "f-%05d.ppm" % k))


def fade(out, src1, src2, w, h, n):
    from PIL import Image
    a, b = fit(src1, w, h), fit(src2, w, h)
    for k in range(n):
        Image.blend(a, b, k / max(1, n - 1)).save(os.path.join(out, "f-%05d.ppm" % k))


def ppm(path):
    """A binary PPM's width, height and samples."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("%s: not an 8-bit P6 file" % path)
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def compare(rgb, w, h, pages):
    with open(rgb, "rb") as f:
        frames = f.read()
    size = w * h * 3
    total = len(frames) // size
    equal = 0
    for k, p in enumerate(pages[:total]):
        pw, ph, px = ppm(p)
        if (pw, ph) == (w, h) and px[:size] == frames[k * size:(k + 1) * size]:
            equal += 1
    print(equal, total, len(pages))


def mib(kib):
    return "%.1f MiB" % (int(kib) / 1024)


def size(n):
    n = int(n)
    if n >= 10**6:
        return "%.2f MB" % (n / 1e6)
    if n >= 10**3:
        return "%.1f KB" % (n / 1e3)
    return "%d B" % n


def table(results):
    def read(name, default=None):
        try:
            with open(os.path.join(results, name)) as f:
                return f.read().strip()
        except OSError:
            return default

    files = read("files").split()
    tools = read("tools").split()
    cpusets = read("cpusets").split()
    labels = {
        "vorlant-pdf": "`vorlant -a -fpdf`", "vorlant-rpdf": "`vorlant -a -fpdf -r`",
        "vorlant-3m": "`vorlant -a -3 -m`", "img2pdf": "img2pdf",
        "im-pdf": "ImageMagick `-coalesce pdf:-`", "im-png": "ImageMagick `-coalesce` to PNG frames",
    }
    med = {}
    for s in cpusets:
        for f in files:
            j = read("%s.%s.json" % (f, s))
            for r in (json.loads(j)["results"] if j else []):
                med[(s, f, r["command"])] = r["median"]
    out = []
    p = out.append
    p("### The animations\n")
    p("| file | made by | screen | frames | GIF bytes |")
    p("|---|---|---|---:|---:|")
    for f in files:
        w, h, n = read(f + ".screen").split()
        p("| %s | %s | %s x %s | %s | %s |" % (f, read(f + ".how"), w, h, n, "{:,}".format(int(read(f + ".gif.size")))))
    p("\n### Sizes and memory (peak resident on all CPUs, `/usr/bin/time -f %M`)\n")
    p("| file | " + " | ".join(labels[t] for t in tools if t != "im-png") + " |")
    p("|---|" + "---:|" * (len(tools) - 1))
    totals = {t: 0 for t in tools}
    gifs = 0
    for f in files:
        g = int(read(f + ".gif.size"))
        gifs += g
        cells = []
        for t in tools:
            if t == "im-png":
                continue
            b = read("%s.%s.size" % (f, t), "failed")
            m = read("%s.%s.peak" % (f, t), "")
            if b in ("failed", "missing", "denied"):
                cells.append(b)
                totals[t] = None
                continue
            if totals[t] is not None:
                totals[t] += int(b)
            cells.append("%s (%.2f), %s" % (size(b), int(b) / g, mib(m) if m else "?"))
        p("| %s | %s |" % (f, " | ".join(cells)))
    p("| total (× GIF bytes) | " + " | ".join(
        "failed" if totals[t] is None else "%s (%.2f)" % (size(totals[t]), totals[t] / gifs)
        for t in tools if t != "im-png") + " |")
    for s in cpusets:
        where = "all %s CPUs" % read("ncpu") if s == "all" else "two CPUs (`taskset -c 0,1`, the peers too)"
        p("\n### Time on %s (median of %s rounds, the commands taking turns)\n" % (where, read("rounds")))
        p("| file | " + " | ".join(labels[t] for t in tools) + " |")
        p("|---|" + "---:|" * len(tools))
        tt = {t: 0.0 for t in tools}
        for f in files:
            cells = []
            for t in tools:
                v = med.get((s, f, t))
                if v is None:
                    cells.append(read("%s.%s.size" % (f, t), "failed") if t != "im-png" else "failed")
                    tt[t] = None
                    continue
                if tt[t] is not None:
                    tt[t] += v
                cells.append("%.3f s" % v)
            p("| %s | %s |" % (f, " | ".join(cells)))
        p("| total | " + " | ".join("—" if tt[t] is None else "%.3f s" % tt[t] for t in tools) + " |")
        base = tt.get("vorlant-pdf")
        if base:
            p("| total / `vorlant -a -fpdf`'s | " + " | ".join(
                "—" if tt[t] is None else "%.2f" % (tt[t] / base) for t in tools) + " |")
    p("\n### Frames as a viewer shows them (pages equal to ImageMagick's `-coalesce` frames pixel for pixel)\n")
    p("| file | `vorlant -a -fpdf -r -e`, Ghostscript 72 dpi | img2pdf, Ghostscript at its own size |")
    p("|---|---:|---:|")
    sums = {"vorlant": [0, 0], "img2pdf": [0, 0]}
    for f in files:
        cells = []
        for t in ("vorlant", "img2pdf"):
            v = read("%s.frames.%s" % (f, t), "failed")
            parts = v.split()
            if len(parts) == 3:
                e, n, pages = map(int, parts)
                sums[t][0] += e
                sums[t][1] += n
                cells.append("%d / %d" % (e, n) + ("" if pages == n else " (%d pages)" % pages))
            else:
                cells.append(v)
        p("| %s | %s |" % (f, " | ".join(cells)))
    p("| total | %d / %d | %d / %d |" % (sums["vorlant"][0], sums["vorlant"][1], sums["img2pdf"][0], sums["img2pdf"][1]))
    p("\n### Memory\n")
    p("| workload | peak resident | beside |")
    p("|---|---:|---|")
    still = read("still")
    if still:
        w, h, kib = still.split()
        p("| `vorlant -a -fpdf`, one-color still %s x %s | %s | the raster %s; README's default mode 4099 MiB |"
          % (w, h, mib(kib), mib(int(w) * int(h) / 1024)))
    big = read("largest")
    if big:
        f, w, h, kib = big.split()
        p("| `vorlant -a -fpdf`, %s (%s x %s) | %s | the canvas %s |" % (f, w, h, mib(kib), mib(int(w) * int(h) / 1024)))
    note = read("magick")
    if note:
        p("\n" + note)
    print("\n".join(out))


def main(a):
    cmd = a[0]
    if cmd in ("term", "cut"):
        term(a[1], int(a[2]), int(a[3]), a[4], int(a[5]), int(a[6]), cmd == "cut")
    elif cmd == "shapes":
        shapes(a[1], a[2], int(a[3]), int(a[4]), int(a[5]))
    elif cmd == "pan":
        pan(a[1], a[2], int(a[3]), int(a[4]), int(a[5]))
    elif cmd == "fade":
        fade(a[1], a[2], a[3], int(a[4]), int(a[5]), int(a[6]))
    elif cmd == "compare":
        compare(a[1], int(a[2]), int(a[3]), a[4:])
    elif cmd == "table":
        table(a[1])
    else:
        sys.exit("animations.py: unknown command %s" % cmd)


if __name__ == "__main__":
    main(sys.argv[1:])
