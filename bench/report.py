#!/usr/bin/python3
"""Tables and the throughput plot from the raw figures of bench/run.sh.

    report.py RESULTS-DIR

Reads raw.tsv, instructions.tsv, agreement.tsv and meta.txt there; writes results.md (and
prints it) and throughput.png. Tables appear for the sets that were run.
"""
import csv
import os
import sys

import goals

OURS = ("module load", "module load, before", "module load, thin kernel", "module save",
        "module save, before", "module save, thin kernel", "xbm convert")
THIN = {"module load": "module load, thin kernel", "module save": "module save, thin kernel"}
# Formats whose files the readers take row by row, as they were made by bench/photo.py.
STREAMED = {"jpg": "baseline", "gif": "not interlaced", "tif": "strips", "bmp": "yes",
            "pam": "yes", "png": "not interlaced", "webp": "no: decoded whole"}
FORMAT_NAMES = {"jpg": "JPEG", "gif": "GIF", "tif": "TIFF", "webp": "WebP", "bmp": "BMP",
                "pam": "PAM", "png": "PNG"}
FLOORS = ("cat (floor)", "cat > file (floor)")
# bench/create_floor.c: the output files of a batch made and nothing else, in either way.
FILE_FLOOR = "floor: tmpfile+linkat"


def is_floor(tool):
    return tool in FLOORS or tool.startswith("floor: ")


def read_tsv(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def is_peer(row):
    """A peer that did the whole job: a library that only read is shown, not compared with."""
    return (row["tool"] not in OURS and not is_floor(row["tool"]) and
            not row["tool"].endswith(", read only"))


def timed(row):
    return row["median_s"] not in ("", None)


def fmt(value, digits):
    return f"{value:.{digits}f}"


def table(rows, title):
    lines = [f"**{title}**", "",
             "| tool | median s | ns per byte | speed vs fastest peer | time vs cat (floor) | peak MiB | output |",
             "|---|---:|---:|---:|---:|---:|---|"]
    peers = [r for r in rows if is_peer(r) and timed(r) and r["check"] != "wrong"]
    fastest = min((float(r["median_s"]) for r in peers), default=None)
    floor = next((float(r["median_s"]) for r in rows if r["tool"] == "cat (floor)" and timed(r)), None)
    for r in rows:
        if not timed(r):
            lines.append(f"| {r['tool']} | {r['check']} | | | | | |")
            continue
        t = float(r["median_s"])
        ns = t * 1e9 / float(r["bytes"])
        vs_peer = fmt(fastest / t, 2) if fastest else ""
        vs_floor = fmt(t / floor, 1) if floor else ""
        peak = fmt(float(r["peak_kib"]) / 1024, 1) if r["peak_kib"] else ""
        check = {"ok": "right", "wrong": "WRONG", "unchecked": ""}.get(r["check"], r["check"])
        lines.append(f"| {r['tool']} | {t:.4f} | {ns:.2f} | {vs_peer} | {vs_floor} | {peak} | {check} |")
    return lines


def summary(raw):
    """One line per image and direction: ns per byte of every tool, and the module's speed
    against the fastest peer."""
    columns = ["module", "xbm convert", "xbmtopbm / pbmtoxbm", "libX11", "Pillow", "ImageMagick",
               "cat (floor)"]
    if any(r["tool"] in THIN.values() and r["set"] == "main" for r in raw):
        columns.insert(1, "module, thin kernel")
    names = {"module load": "module", "module save": "module", "xbm convert": "xbm convert",
             "module load, thin kernel": "module, thin kernel",
             "module save, thin kernel": "module, thin kernel",
             "xbmtopbm": "xbmtopbm / pbmtoxbm", "pbmtoxbm": "xbmtopbm / pbmtoxbm",
             "libX11 XReadBitmapFileData": "libX11", "Pillow": "Pillow", "ImageMagick": "ImageMagick",
             "cat (floor)": "cat (floor)"}
    lines = ["**summary: nanoseconds per byte of XBM text (whole process, median); last columns: the "
             "module's and xbm convert's speed over the fastest peer's**", "",
             "| image | direction | " + " | ".join(columns) +
             " | module vs fastest peer | xbm convert vs fastest peer |",
             "|---|---|" + "---:|" * (len(columns) + 2)]
    keys = []
    for r in raw:
        if r["set"] == "main" and (r["image"], r["direction"]) not in keys:
            keys.append((r["image"], r["direction"]))
    for image, direction in keys:
        rows = [r for r in raw if (r["image"], r["direction"]) == (image, direction) and r["set"] == "main"]
        cells = {}
        for r in rows:
            column = names.get(r["tool"])
            if column is None:
                continue
            if timed(r):
                text = f"{float(r['median_s']) * 1e9 / float(r['bytes']):.2f}"
                if r["check"] == "wrong":
                    text += " (wrong pixels)"
            else:
                text = r["check"]
            cells[column] = text
        peers = [float(r["median_s"]) for r in rows if is_peer(r) and timed(r) and r["check"] != "wrong"]
        ours = next((float(r["median_s"]) for r in rows if r["tool"] in ("module load", "module save")
                     and timed(r)), None)
        ratio = f"{min(peers) / ours:.2f}" if peers and ours else ""
        program = next((float(r["median_s"]) for r in rows if r["tool"] == "xbm convert"
                        and timed(r) and r["check"] != "wrong"), None)
        program_ratio = f"{min(peers) / program:.2f}" if peers and program else ""
        lines.append(f"| {image} | {direction} | " + " | ".join(cells.get(c, "") for c in columns) +
                     f" | {ratio} | {program_ratio} |")
    lines.append("")
    return lines


def thin_table(raw):
    """The module over the real kernel and over one that passes every call to the system."""
    pairs = []
    for r in raw:
        if r["tool"] in THIN and timed(r):
            thin = next((t for t in raw if (t["set"], t["image"], t["direction"]) ==
                         (r["set"], r["image"], r["direction"]) and t["tool"] == THIN[r["tool"]]),
                        None)
            if thin is not None:
                pairs.append((r, thin))
    if not pairs:
        return []
    lines = ["**the module over the real kernel and over a thin one (reads, writes and seeks straight "
             "to the system); nanoseconds per byte of XBM text**", "",
             "| image | direction | real kernel | thin kernel | thin / real | thin output |",
             "|---|---|---:|---:|---:|---|"]
    for real, thin in pairs:
        ns = float(real["median_s"]) * 1e9 / float(real["bytes"])
        if timed(thin):
            ns_thin = float(thin["median_s"]) * 1e9 / float(thin["bytes"])
            cells = f"{ns_thin:.2f} | {ns_thin / ns:.2f}"
        else:
            cells = f"{thin['check']} |"
        check = {"ok": "right", "wrong": "WRONG", "unchecked": ""}.get(thin["check"], thin["check"])
        lines.append(f"| {real['image']} | {real['direction']} | {ns:.2f} | {cells} | {check} |")
    lines.append("")
    return lines


def jobs_table(raw):
    rows = [r for r in raw if r["set"] == "jobs"]
    if not rows:
        return []
    lines = []
    images = []
    for r in rows:
        if r["image"] not in images:
            images.append(r["image"])

    def split(tool):  # "xbm convert -j 4" -> ("xbm convert", "4")
        name, _, n = tool.rpartition(" -j ")
        return name, n

    for image in images:
        group = [r for r in rows if r["image"] == image]
        seconds = {split(r["tool"]): float(r["median_s"]) for r in group if timed(r)}
        where = "into memory (/dev/shm)" if "memory" in image else "onto the disk"
        lines += [f"**xbm convert over the folder of 10,000 icons to PBM {where}, by jobs at a time "
                  f"({int(group[0]['bytes']) / 1e6:.1f} MB of XBM text); the floor rows make its "
                  "output files and nothing else, on as many threads**", "",
                  "| tool | -j | median s | ns per byte | speed-up over its -j 1 "
                  "| time vs floor: tmpfile+linkat | peak MiB |",
                  "|---|---:|---:|---:|---:|---:|---:|"]
        for r in group:
            name, n = split(r["tool"])
            if not timed(r):
                lines.append(f"| {name} | {n} | {r['check']} | | | | |")
                continue
            t = float(r["median_s"])
            first = seconds.get((name, "1"))
            speed = f"{first / t:.2f}" if first else ""
            floor = seconds.get((FILE_FLOOR, n))
            vs_floor = f"{t / floor:.2f}" if floor else ""
            peak = fmt(float(r["peak_kib"]) / 1024, 1) if r["peak_kib"] else ""
            lines.append(f"| {name} | {n} | {t:.4f} | {t * 1e9 / float(r['bytes']):.2f} | {speed} | "
                         f"{vs_floor} | {peak} |")
        lines.append("")
    return lines


def readers_tables(raw, agreement):
    rows = [r for r in raw if r["set"] == "readers"]
    if not rows:
        return []
    images, formats = [], []
    for r in rows:
        if r["image"] not in images:
            images.append(r["image"])
        if r["direction"] not in formats:
            formats.append(r["direction"])
    agree = {(a["image"], a["format"]): a["agree_percent"] for a in agreement}

    def find(image, ext, tool):
        return next((r for r in rows if (r["image"], r["direction"], r["tool"]) == (image, ext, tool)),
                    None)

    def seconds(r):
        return float(r["median_s"]) if r is not None and timed(r) else None

    def peak(r):
        return float(r["peak_kib"]) / 1024 if r is not None and r["peak_kib"] else None

    lines = ["**each reader to XBM: `xbm convert IN OUT.xbm` against ImageMagick's `convert IN "
             "-intensity Rec601Luma -threshold 50% OUT.xbm` (same luma weights, black below half); "
             "whole process, median**", "",
             "| format | image | file MB | xbm convert s | ImageMagick s | xbm vs ImageMagick "
             "| xbm peak MiB | ImageMagick peak MiB | pixels that agree |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    for ext in formats:
        for image in images:
            ours, theirs = find(image, ext, "xbm convert"), find(image, ext, "ImageMagick")
            if ours is None:
                continue
            a, b = seconds(ours), seconds(theirs)
            cell_a = f"{a:.4f}" if a is not None else ours["check"]
            cell_b = f"{b:.4f}" if b is not None else (theirs["check"] if theirs else "")
            ratio = f"{b / a:.2f}" if a and b else ""
            pa, pb = peak(ours), peak(theirs)
            share = agree.get((image, ext), "")
            if theirs is not None and theirs["check"] == "wrong":
                share = f"{share} % (below 99 %)" if share else "WRONG"
            elif share:
                share += " %"
            lines.append(f"| {FORMAT_NAMES.get(ext, ext)} | {image} | {int(ours['bytes']) / 1e6:.1f} | "
                         f"{cell_a} | {cell_b} | {ratio} | {'' if pa is None else f'{pa:.1f}'} | "
                         f"{'' if pb is None else f'{pb:.1f}'} | {share} |")
    lines.append("")

    if len(images) >= 2:
        small, tall = images[0], images[-1]

        def pixels(image):
            w, h = image.rsplit("_", 1)[-1].split("x")
            return int(w) * int(h)

        lines += [f"**peak memory (/usr/bin/time %M, MiB) in the height: {small} against {tall} "
                  f"({pixels(tall) / pixels(small):.1f} times the pixels)**", "",
                  f"| format | read row by row | xbm {small} | xbm {tall} | xbm tall / small | "
                  f"ImageMagick {small} | ImageMagick {tall} | ImageMagick tall / small |",
                  "|---|---|---:|---:|---:|---:|---:|---:|"]
        for ext in formats:
            cells = []
            for tool in ("xbm convert", "ImageMagick"):
                p_small, p_tall = peak(find(small, ext, tool)), peak(find(tall, ext, tool))
                cells += ["" if p_small is None else f"{p_small:.1f}",
                          "" if p_tall is None else f"{p_tall:.1f}",
                          f"{p_tall / p_small:.2f}" if p_small and p_tall else ""]
            lines.append(f"| {FORMAT_NAMES.get(ext, ext)} | {STREAMED.get(ext, '')} | " +
                         " | ".join(cells) + " |")
        lines.append("")
    return lines


def main(results):
    raw = read_tsv(os.path.join(results, "raw.tsv"))
    instructions = read_tsv(os.path.join(results, "instructions.tsv"))
    meta = open(os.path.join(results, "meta.txt")).read().strip().splitlines()
    out = [f"- {line}" for line in meta]
    out.append("")
    if any(r["set"] == "main" for r in raw):
        out += summary(raw)
    groups = []
    for r in raw:
        key = (r["set"], r["image"], r["direction"])
        if key not in groups:
            groups.append(key)
    for key in groups:
        if key[0] != "main":
            continue
        rows = [r for r in raw if (r["set"], r["image"], r["direction"]) == key]
        size = int(rows[0]["bytes"])
        out += table(rows, f"{key[2]}: {key[1]} ({size / 1e6:.1f} MB of XBM text)")
        out.append("")

    out += thin_table(raw)
    out += jobs_table(raw)
    out += readers_tables(raw, read_tsv(os.path.join(results, "agreement.tsv")))

    if instructions:
        out += ["**instructions inside the module's entry points (callgrind), per MiB of XBM text read or written**",
                "", "| image | direction | now | before | before / now |", "|---|---|---:|---:|---:|"]
        seen = []
        for r in instructions:
            if (r["image"], r["direction"]) not in seen:
                seen.append((r["image"], r["direction"]))
        for image, direction in seen:
            per = {}
            for r in instructions:
                if (r["image"], r["direction"]) == (image, direction):
                    per[r["build"]] = int(r["instructions"]) * 1048576 / int(r["bytes"])
            now = per.get("now")
            before = per.get("before")
            ratio = f"{before / now:.1f}" if now and before else ""
            out.append(f"| {image} | {direction} | {now:,.0f} | {before:,.0f} | {ratio} |" if before
                       else f"| {image} | {direction} | {now:,.0f} | | |")
        out.append("")

    memory = [r for r in raw if r["tool"] in OURS and r["peak_kib"]]
    if memory:
        out += ["**peak memory of every job of ours (/usr/bin/time %M of its first run)**", "",
                "| set | image | direction | tool | peak MiB |", "|---|---|---|---|---:|"]
        for r in memory:
            out.append(f"| {r['set']} | {r['image']} | {r['direction']} | {r['tool']} "
                       f"| {float(r['peak_kib']) / 1024:.1f} |")
        out.append("")

    out += goals.tables(os.path.join(results, "goals.tsv"))

    text = "\n".join(out) + "\n"
    with open(os.path.join(results, "results.md"), "w") as f:
        f.write(text)
    print(text)
    plot(raw, os.path.join(results, "throughput.png"))


def plot(raw, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("no matplotlib: no plot", file=sys.stderr)
        return

    def wanted(r):
        # A library that only read is in the tables; the plot compares whole conversions.
        if (not r["image"].startswith("random_") or not timed(r) or "before" in r["tool"] or
                r["tool"].endswith(", read only")):
            return False
        return r["image"].endswith("_8") if r["direction"] == "decode" else True

    # One colour per program in both panels.
    colours = {"module load": "C0", "module save": "C0", "xbm convert": "C1", "xbmtopbm": "C2",
               "pbmtoxbm": "C2", "libX11 XReadBitmapFileData": "C3", "Pillow": "C4",
               "ImageMagick": "C5", "cat (floor)": "C7", "cat > file (floor)": "C8"}
    rows = [r for r in raw if wanted(r)]
    if not rows:
        return  # a run without the random images has nothing to plot
    figure, axes = plt.subplots(1, 2, figsize=(12, 5), sharey=True)
    for ax, direction in zip(axes, ("decode", "encode")):
        tools = []
        for r in rows:
            if r["direction"] == direction and r["tool"] not in tools:
                tools.append(r["tool"])
        for tool in tools:
            points = sorted((int(r["bytes"]), int(r["bytes"]) / float(r["median_s"]) / 1e6)
                            for r in rows if r["direction"] == direction and r["tool"] == tool)
            if len(points) < 2:
                continue
            style = "-" if tool in OURS else ("--" if tool in FLOORS else ":")
            width = 2.5 if tool in OURS else 1.5
            ax.plot([p[0] / 1e6 for p in points], [p[1] for p in points], style, marker="o",
                    linewidth=width, markersize=4, label=tool, color=colours.get(tool))
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("MB of XBM text (random images 256 x 256 to 8000 x 16000)")
        ax.set_title("decode: XBM to PBM (8-bit elements)" if direction == "decode"
                     else "encode: PBM to XBM")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    axes[0].set_ylabel("MB of XBM text per second, whole process")
    figure.tight_layout()
    figure.savefig(path, dpi=110)


if __name__ == "__main__":
    main(sys.argv[1])
