"""The goals table of bench/run.sh's goals set, from goals.tsv (bench/interleave.py's lines):
for each case, the figures measured, the goal and whether it is met, then every job's peak
memory and the commands that were timed."""
import os

# Our own jobs, whose peak memory the last goal bounds; xbm_bench's save holds its whole PBM
# input before it hands it to the module, which no conversion does.
OURS = ("xbm convert", "module load", "own layout", "0xNN", "ImageMagick's layout")
PEAK_GOAL_MIB = 8.0


def read(path):
    if not os.path.exists(path):
        return []
    rows = []
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            rows.append(dict(zip(header, line.rstrip("\n").split("\t", len(header) - 1))))
    return rows


def tables(path):
    rows = read(path)
    if not rows:
        return []
    # Lines that carry a count instead of a time: the strace totals and the inputs' sizes.
    counts = {(r["group"], r["label"]): int(r["best_s"]) for r in rows
              if r["group"] in ("calls", "size") and r["best_s"]}
    rows = [r for r in rows if r["group"] not in ("calls", "size")]
    best = {(r["group"], r["label"]): float(r["best_s"]) for r in rows
            if r["best_s"] and r["status"] == "ok"}
    passes = {r["group"]: r["passes"] for r in rows}
    calls = {label: n for (group, label), n in counts.items() if group == "calls"}

    def t(group, label):
        return best.get((group, label))

    def ratio(a, b):  # a over b, or None when either is missing
        return a / b if a is not None and b is not None and b > 0 else None

    def x(v):
        return f"{v:.2f}x" if v is not None else "n/a"

    def how(group, extra=""):
        return f"whole processes, best of {passes.get(group, '?')} interleaved passes{extra}"

    lines = ["**goals: each case's commands run side by side in interleaved passes "
             "(bench/interleave.py), best of the passes; ratios are peer time / xbm time unless "
             "said otherwise**", "",
             "| case | measured | goal | met | how |", "|---|---|---|---|---|"]

    def row(case, measured, goal, met, method):
        verdict = "n/a" if met is None else ("met" if met else "not met")
        lines.append(f"| {case} | {measured} | {goal} | {verdict} | {method} |")

    def all_met(*checks):
        return None if any(c is None for c in checks) else all(checks)

    x8 = counts.get(("size", "x8"))
    xc, xn, xp, xm, xcat = (t("decode_8000", k) for k in
                            ("xbm convert", "xbmtopbm", "prototype", "module load", "cat"))
    r1, r2 = ratio(xn, xc), ratio(xc, xp)

    def ns(v, size):
        return f"{v * 1e9 / size:.2f}" if v is not None and size else "n/a"

    row("decode 8000 x 8000 (pbmtoxbm's layout)",
        f"{x(r1)} xbmtopbm; xbm convert {ns(xc, x8)} ns/B = {x(r2)} the prototype's "
        f"{ns(xp, x8)} (module load {ns(xm, x8)}, cat {ns(xcat, x8)})",
        ">= 7x; <= 1.2x the prototype",
        all_met(r1 >= 7 if r1 else None, r2 <= 1.2 if r2 else None),
        how("decode_8000", "; ns per byte of text, file to file"))
    own = t("layouts", "own layout")
    compact, magick = ratio(t("layouts", "0xNN, without blanks"), own), \
        ratio(t("layouts", "ImageMagick's layout"), own)
    row("decode of other writers' layouts",
        f"`0xNN,`: {x(compact)}, ImageMagick's: {x(magick)} the own layout's time",
        "within 1.1x of the module's own",
        all_met(compact <= 1.1 if compact else None, magick <= 1.1 if magick else None),
        how("layouts", "; xbm convert to PBM, time / own layout's time"))
    e1 = ratio(t("encode_8000", "pbmtoxbm"), t("encode_8000", "xbm convert"))
    ecat = ratio(t("encode_8000", "xbm convert"), t("encode_8000", "cat > file"))
    row("encode 8000 x 8000", f"{x(e1)} pbmtoxbm (xbm convert takes {x(ecat)} `cat` to a new file)",
        ">= 8x", e1 >= 8 if e1 else None, how("encode_8000"))
    s1 = ratio(t("strip_decode", "xbmtopbm"), t("strip_decode", "xbm convert"))
    s2 = ratio(t("strip_decode", "xbm convert"), t("strip_decode", "prototype"))
    s3 = ratio(t("strip_encode", "pbmtoxbm"), t("strip_encode", "xbm convert"))
    sc = t("strip_decode", "xbm convert")
    per_row = f"{sc * 1e9 / 64e6:.1f} ns a row" if sc else "n/a"
    row("1 x 64,000,000 strip",
        f"decode {x(s1)} xbmtopbm, {x(s2)} the prototype ({per_row}); encode {x(s3)} pbmtoxbm",
        "decode >= 4x, <= 2.5x the prototype; encode >= 3x",
        all_met(s1 >= 4 if s1 else None, s2 <= 2.5 if s2 else None, s3 >= 3 if s3 else None),
        how("strip_decode"))
    i1 = ratio(t("icons_j1", "libX11, one process"), t("icons_j1", "xbm convert -j 1"))
    per_file = (f"; {calls['xbm'] / 10000:.1f} system calls a file against libX11's "
                f"{calls['x11'] / 10000:.1f} (strace -f -c, whole run / 10,000)"
                if "xbm" in calls and "x11" in calls else "")
    row("10,000 icons XBM -> PBM, -j 1", f"{x(i1)} libX11 in one process{per_file}",
        ">= 1x (<= 10 calls a file)",
        all_met(i1 >= 1 if i1 else None,
                calls["xbm"] / 10000 <= 10 if "xbm" in calls else None),
        how("icons_j1", "; into an empty folder on the disk"))
    jobs = [r for r in rows if r["group"] == "pbm_to_xbm_jobs" and r["best_s"]]
    j1 = t("pbm_to_xbm_jobs", "xbm convert -j 1")
    jn = next((float(r["best_s"]) for r in jobs if r["label"] != "xbm convert -j 1"), None)
    jn_label = next((r["label"].replace("xbm convert ", "") for r in jobs
                     if r["label"] != "xbm convert -j 1"), "-j all")
    sj = ratio(j1, jn)
    row("10,000 PBM -> XBM, -j all cores vs -j 1", f"{x(sj)} ({jn_label} against -j 1)", ">= 3x",
        sj >= 3 if sj else None, how("pbm_to_xbm_jobs", "; into an empty folder on the disk"))
    memory = {r["label"]: float(r["best_s"]) for r in rows if r["group"] == "icons_memory"
              and r["best_s"]}
    ours = {k: v for k, v in memory.items() if k.startswith("xbm convert")}
    peer = next((v for k, v in memory.items() if k.startswith("libX11")), None)
    peer_label = next((k for k in memory if k.startswith("libX11")), "libX11 processes")
    many = max((k for k in ours if k != "xbm convert (default -j)"),
               key=lambda k: int(k.rsplit(" ", 1)[1]), default=None)
    m1 = ratio(peer, ours.get(many)) if many else None
    default = ours.get("xbm convert (default -j)")
    fastest = min(ours, key=ours.get) if ours else None
    # The machine's noise: the default counts as the fastest within 5 %.
    default_ok = default <= 1.05 * ours[fastest] if default and fastest else None
    row(f"icons into memory (/dev/shm), {many.replace('xbm convert ', '') if many else '-j all'}",
        f"{x(m1)} {peer_label}; fastest setting {fastest.replace('xbm convert ', '') if fastest else 'n/a'}"
        f", default -j at {x(ratio(default, ours.get(fastest)) if fastest else None)} its time",
        ">= 1x the processes; the default -j is the fastest setting (within 5 %)",
        all_met(m1 >= 1 if m1 else None, default_ok), how("icons_memory"))
    p1 = ratio(t("png", "Pillow"), t("png", "xbm convert"))
    row("10000 x 10000 PNG -> XBM", f"{x(p1)} Pillow (grey, threshold 128)", ">= 1.3x Pillow",
        p1 >= 1.3 if p1 else None, how("png"))
    jp = ratio(t("jpeg", "netpbm's pipe"), t("jpeg", "xbm convert"))
    row("6000 x 4000 JPEG -> XBM full size", f"{x(jp)} netpbm's pipe", ">= 1.5x",
        jp >= 1.5 if jp else None,
        how("jpeg", "; the pipe: jpegtopnm, ppmtopgm, pamditherbw -threshold, pamtopnm, pbmtoxbm"))
    g4 = ratio(t("g4", "netpbm's pipe"), t("g4", "xbm convert"))
    row("G4 TIFF page 2480 x 3508 -> XBM", f"{x(g4)} netpbm's pipe", ">= 5x", g4 >= 5 if g4 else None,
        how("g4", "; the pipe: tifftopnm, pbmtoxbm"))
    st, sn = t("start", "xbm convert"), t("start", "xbmtopbm")
    sr = ratio(st, sn)
    row("start: a 16 x 16 XBM to PBM",
        f"{st * 1000:.2f} ms, {x(sr)} xbmtopbm's {sn * 1000:.2f} ms" if st and sn else "n/a",
        "within 1.5x of xbmtopbm", sr <= 1.5 if sr else None, how("start", "; time / xbmtopbm's"))
    peaks = [(r["group"], r["label"], int(r["peak_kib"])) for r in rows
             if r["peak_kib"] and r["label"].startswith(OURS)]
    if peaks:
        low, high = min(p[2] for p in peaks) / 1024, max(p[2] for p in peaks) / 1024
        top = max(peaks, key=lambda p: p[2])
        row("peak memory", f"{low:.1f} to {high:.1f} MiB over our {len(peaks)} jobs (largest: "
            f"{top[0]}, {top[1]}; xbm_bench's save, which holds its input, left out)",
            f"< {PEAK_GOAL_MIB:.0f} MiB, flat", high < PEAK_GOAL_MIB,
            "largest maximum resident set of the child over its passes (wait4's rusage, bench/timed_run.c)")
    lines.append("")
    lines += ["**peak memory of every job of the goals set (maximum resident set, wait4's rusage "
              "of the child; for a pipe or xargs, its largest process)**", "",
              "| case | job | peak MiB |", "|---|---|---:|"]
    for r in rows:
        if r["peak_kib"]:
            lines.append(f"| {r['group']} | {r['label']} | {int(r['peak_kib']) / 1024:.1f} |")
    lines.append("")
    lines += ["**the goals' commands (each timed as a whole process)**", "",
              "| case | job | best s | median s | passes | command |", "|---|---|---:|---:|---:|---|"]
    for r in rows:
        shown = r["best_s"] or r["status"]
        lines.append(f"| {r['group']} | {r['label']} | {shown} | {r['median_s']} | {r['passes']} "
                     f"| `{r['command'].replace('|', '&#124;')}` |")
    lines.append("")
    return lines
