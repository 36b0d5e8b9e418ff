#!/usr/bin/python3
# The bench's tables, in Markdown, from what bench/run measured:
#   table.py RESULTS WORK MAGICKNOTE WORKLOADS LINEAR TOOLS
# Ends with status 1 when a peer was missing or a run failed.
import json
import os
import sys

results, work, magicknote, workloads, linear, tools = sys.argv[1:7]
workloads = [w.split(":") for w in workloads.split()]
linear = [l.split(":") for l in linear.split()]
tools = tools.split()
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

print("\n## Conversion\n")
print("| workload | size | tool | /dev/null: median s | ratio | MP/s "
      "| file: median s | ratio | peak MiB |")
print("|---|---|---|---:|---:|---:|---:|---:|---:|")
conv = {}
for name, kind, w, h, il in workloads:
    w, h = int(w), int(h)
    mp = w * h / 1e6
    null, file = medians(name, "null"), medians(name, "file")
    conv[name] = null
    desc = f"{w} x {h} {kind}" + (" interlaced" if il else "")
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


print("\n## Targets\n")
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
sys.exit(1 if failed else 0)
