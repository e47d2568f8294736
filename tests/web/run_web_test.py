#!/usr/bin/python3
"""The web step's test: the page's conversions in headless Chromium against the native program.

Makes a table of pictures (drawn here, the same bytes every run, and the fixtures of the tree),
writes cases.js beside the test page (a table of pictures times a table of options), runs the
page in headless Chromium, reads each output from the dumped page and compares it byte for byte
with `xbm convert` of the same picture and options. Then sets xbm.html's own controls to each
setting of a table, and compares what the page writes with `xbm convert` of the options the
page shows. With --timing the page also times a
12-megapixel photo to a dithered 128 x 64 preview; with --screenshot PNG it writes a screenshot
of xbm.html with a picture loaded.

    run_web_test.py --xbm build/release/bin/xbm --page build/web/web-test/xbm-test.html \
        --app build/web/bin/xbm.html [--timing] [--screenshot doc/web.png]
"""

import argparse
import base64
import html
import io
import json
import math
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def png(image):
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def scene(width, height):
    """A lit ball, a flat box and a ramp of light: grey levels of every kind."""
    image = Image.new("RGB", (width, height))
    px = image.load()
    for y in range(height):
        for x in range(width):
            d = math.hypot(x - width * 0.3, y - height * 0.4) / height
            if d < 0.3:
                v = int(250 - 500 * d)
                px[x, y] = (v, v, min(255, v + 20))
            elif width * 0.6 < x < width * 0.9 and height * 0.2 < y < height * 0.7:
                px[x, y] = (200, 60, 40) if x < width * 0.75 else (90, 30, 20)
            else:
                r = x * 255 // (width - 1)
                px[x, y] = (r, (r + y) % 256, 255 - r)
    return image


def photo(width, height):
    """A photo-like JPEG: soft light, a lit ball, texture and noise, the same every run."""
    light = Image.linear_gradient("L").resize((width, height))
    ball = Image.radial_gradient("L").resize((height, height))
    grain = Image.frombytes("L", (width, height), random.Random(27).randbytes(width * height))
    noise = Image.blend(Image.new("L", (width, height), 128), grain, 0.2)
    red = Image.blend(light, noise, 0.3)
    green = light.copy()
    green.paste(ball, (width // 5, 0))
    blue = Image.blend(light.transpose(Image.Transpose.FLIP_LEFT_RIGHT), noise, 0.2)
    out = io.BytesIO()
    Image.merge("RGB", (red, green, blue)).save(out, "JPEG", quality=90)
    return out.getvalue()


def pictures():
    """Name -> bytes: every reader of the program's own, and the fixtures of the tree."""
    out = {}
    rgb = scene(160, 96)
    out["scene.png"] = png(rgb)
    alpha = Image.new("RGBA", (64, 48))
    for y in range(48):
        for x in range(64):
            alpha.putpixel((x, y), (x * 4, 255 - y * 5, 128, (x * 4 + y * 3) % 256))
    out["alpha.png"] = png(alpha)
    grey16 = Image.new("I;16", (100, 60))
    for y in range(60):
        for x in range(100):
            grey16.putpixel((x, y), (x * 655 + y * 97) % 65536)
    out["grey16.png"] = png(grey16)
    palette = rgb.convert("P", palette=Image.ADAPTIVE, colors=16)
    out["palette.png"] = png(palette)
    bmp = io.BytesIO()
    scene(90, 70).save(bmp, "BMP")
    out["photo.bmp"] = bmp.getvalue()
    pam = [b"P7\nWIDTH 40\nHEIGHT 30\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"]
    pam += [bytes(v for x in range(40)
                  for v in ((x * 6) % 256, (y * 8) % 256, (x * y) % 256, 255 - x * 3))
            for y in range(30)]
    out["chart.pam"] = b"".join(pam)
    for fixture in ("samples/rings.pgm", "samples/smiley.xbm", "tests/data/cursor/arrow.xbm"):
        with open(os.path.join(ROOT, fixture), "rb") as f:
            out[os.path.basename(fixture)] = f.read()
    return out


# The options of each case, as xbm.html puts them together from its controls.
OPTIONS = {
    "fit": ["--resize", "128x64", "--extent", "128x64", "--layout", "module"],
    "fill": ["--resize", "128x64^", "--extent", "128x64", "--dither", "floyd-steinberg",
             "--layout", "x11"],
    "stretch": ["--resize", "128x64!", "--dither", "atkinson", "--invert", "--layout", "firmware"],
    "turned": ["--background", "#000000", "--resize", "96x16", "--extent", "96x16",
               "--rotate", "90", "--flip", "--threshold", "auto", "--layout", "x11"],
    "toned": ["--resize", "200x200", "--extent", "200x200", "--flop", "--normalize",
              "--gamma", "1.4", "--brightness", "10", "--contrast", "20", "--dither", "ordered",
              "--layout", "module"],
    "paper": ["--background", "#336699", "--resize", "296x128^", "--extent", "296x128",
              "--rotate", "-90", "--threshold", "90", "--layout", "firmware"],
}


def cases(table):
    out = []
    for picture, data in sorted(table.items()):
        for label, options in OPTIONS.items():
            stem = re.sub(r"\W", "_", picture.rsplit(".", 1)[0])
            name = f"{stem}_{label}"
            ext = ".h" if "firmware" in options else ".xbm"
            out.append({"id": name, "name": picture, "picture": data, "browser": False,
                        "options": options + ["--name", name], "out": name + ext})
    # The browser's decoding of opaque PNG gives the reader's pixels: the RGBA path.
    for label in ("fit", "fill"):
        name = f"scene_browser_{label}"
        out.append({"id": name, "name": "scene.png", "picture": table["scene.png"],
                    "browser": True, "options": OPTIONS[label] + ["--name", name],
                    "out": name + ".xbm"})
    return out


# Settings of xbm.html's controls, each set on the page itself, whose conversion must be what
# the native program writes with the options the page says it used.
CONTROLS = [
    {"display": "128x32", "threshold": "100"},
    {"display": "custom", "width": "50", "height": "30", "fit=stretch": True, "invert": True,
     "layout": "x11"},
    {"display": "296x128", "fit=fill": True, "background": "#000000", "rotate": "180",
     "flip": True, "flop": True, "auto": True, "layout": "firmware", "name": "board"},
    {"display": "400x300", "normalize": True, "gamma": "2.2", "brightness": "-20",
     "contrast": "30", "dither": "ordered"},
    {"display": "96x16", "fit=fill": True, "dither": "floyd-steinberg", "rotate": "-90"},
    {"display": "250x122", "dither": "atkinson", "background": "#336699"},
]


def page_cases(app, table, xbm, work):
    """The page's own controls: each setting of CONTROLS on each of three pictures."""
    names = ["scene.png", "alpha.png", "smiley.xbm"]
    loader = """<script>
const pictures = %s;
const settings = %s;
(async function wait() {
  if (!window.xbmPage) return setTimeout(wait, 20);
  const out = [];
  for (const [name, data] of Object.entries(pictures)) {
    await xbmPage.add([new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name)]);
  }
  xbmPage.files.forEach((file, index) => {
    for (const setting of settings) {
      document.getElementById("controls").reset();
      for (const [key, value] of Object.entries(setting)) {
        if (key.startsWith("fit=")) {
          document.querySelector(`input[name=fit][value=${key.slice(4)}]`).checked = true;
        } else if (key === "name") {
          file.custom = value;
        } else {
          const control = document.getElementById(key);
          if (control.type === "checkbox") control.checked = value; else control.value = value;
        }
      }
      const result = xbmPage.render(file);
      file.custom = "";
      out.push({ picture: file.label, options: result.options, ok: result.ok,
                 message: result.message || "",
                 bytes: result.ok ? btoa(String.fromCharCode.apply(null, result.bytes)) : "" });
    }
  });
  const pre = document.createElement("pre");
  pre.id = "page-results";
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
</script>
</body>""" % (json.dumps({n: base64.b64encode(table[n]).decode() for n in names}),
              json.dumps(CONTROLS))
    page = os.path.join(work, "xbm-controls.html")
    with open(app, encoding="utf-8") as f:
        text = f.read()
    with open(page, "w", encoding="utf-8") as f:
        f.write(text.replace("</body>", loader))
    dom = chromium(["--virtual-time-budget=600000", "--dump-dom", "file://" + page])
    results = json.loads(pre(dom, "page-results") or "[]")
    if len(results) != len(names) * len(CONTROLS):
        raise SystemExit(f"web: xbm.html gave {len(results)} results, not "
                         f"{len(names) * len(CONTROLS)}")
    failed = 0
    for number, r in enumerate(results):
        label = f"page {r['picture']} {number % len(CONTROLS)}"
        if not r["ok"]:
            print(f"FAIL {label}: the page: {r['message']}")
            failed += 1
            continue
        out = os.path.join(work, f"page_{number}.xbm")
        native = subprocess.run([xbm, "convert"] + r["options"] +
                                [os.path.join(work, r["picture"]), out],
                                stderr=subprocess.PIPE, check=False)
        with open(out, "rb") as f:
            expected = f.read() if native.returncode == 0 else None
        same = expected == base64.b64decode(r["bytes"])
        failed += 0 if same else 1
        print(f"{'ok  ' if same else 'FAIL'} {label:<24} xbm convert {' '.join(r['options'])}")
    print(f"web: {len(results) - failed} of {len(results)} conversions that xbm.html's controls "
          "asked for are byte for byte the native xbm convert's with the options it shows")
    return failed


def chromium(args, timeout=600):
    command = ["chromium", "--headless", "--no-sandbox", "--disable-gpu",
               "--disable-dev-shm-usage"] + args
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=timeout, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stderr.decode(errors="replace"))
        raise SystemExit(f"web: chromium failed ({run.returncode})")
    return run.stdout.decode()


def pre(dom, id_):
    found = re.search(r'<pre id="' + re.escape(id_) + r'">(.*?)</pre>', dom, re.S)
    return html.unescape(found.group(1)) if found else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xbm", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--app", required=True)
    parser.add_argument("--timing", action="store_true")
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    table = pictures()
    all_cases = cases(table)
    folder = os.path.dirname(os.path.abspath(args.page))
    with tempfile.TemporaryDirectory() as work:
        for name, data in table.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        script = "window.xbmCases = " + json.dumps(
            [{**c, "picture": base64.b64encode(c["picture"]).decode()} for c in all_cases]) + ";\n"
        if args.timing:
            script += "window.xbmPhoto = '%s';\n" % base64.b64encode(photo(4000, 3000)).decode()
        with open(os.path.join(folder, "cases.js"), "w", encoding="ascii") as f:
            f.write(script)
        dom = chromium(["--virtual-time-budget=600000", "--dump-dom",
                        "file://" + os.path.abspath(args.page)])
        if pre(dom, "done") != "done":
            raise SystemExit(f"web: the test page did not finish: {pre(dom, 'done')}")

        failed = 0
        for c in all_cases:
            got = pre(dom, "case-" + c["id"])
            native_out = os.path.join(work, "native_" + c["out"])
            native = subprocess.run([args.xbm, "convert"] + c["options"] +
                                    [os.path.join(work, c["name"]), native_out],
                                    stderr=subprocess.PIPE, check=False)
            if native.returncode != 0:
                print(f"FAIL {c['id']}: native xbm failed: {native.stderr.decode().strip()}")
                failed += 1
                continue
            with open(native_out, "rb") as f:
                expected = f.read()
            if got is None or not got.startswith("OK "):
                print(f"FAIL {c['id']}: the page: {got}")
                failed += 1
                continue
            web = base64.b64decode(got[3:])
            same = web == expected
            failed += 0 if same else 1
            via = "browser" if c["browser"] else "xbm"
            print(f"{'ok  ' if same else 'FAIL'} {c['id']:<28} {c['name']:<12} decoded by {via:<7} "
                  f"{len(web):>6} bytes{'' if same else f' (native: {len(expected)} bytes)'}")
        print(f"web: {len(all_cases) - failed} of {len(all_cases)} conversions in Chromium are "
              "byte for byte the native xbm convert's")
        failed += page_cases(args.app, table, args.xbm, work)
        if args.timing:
            timing("file://" + os.path.abspath(args.page) + "#timing")

    if args.screenshot:
        shoot(args.app, photo(640, 480), args.screenshot)
    return 1 if failed else 0


def timing(url):
    """The page's timing on the real clock, read from its console line."""
    command = ["chromium", "--headless", "--no-sandbox", "--disable-gpu",
               "--disable-dev-shm-usage", "--enable-logging=stderr", "--v=0", url]
    browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               start_new_session=True)
    # A page that never tells (a script that did not load) ends the browser, and so the wait.
    watchdog = threading.Timer(300, lambda: os.killpg(browser.pid, signal.SIGTERM))
    watchdog.start()
    found = None
    try:
        for line in browser.stderr:
            text = line.decode(errors="replace")
            at = text.find("xbm-timing: ")
            if at != -1:
                # "xbm-timing: name=value ... ." inside the console line.
                found = dict(pair.split("=", 1) for pair in
                             text[at + len("xbm-timing: "):].split(" .")[0].split())
                break
    finally:
        watchdog.cancel()
        if browser.poll() is None:
            os.killpg(browser.pid, signal.SIGTERM)
        browser.wait()
    if not found or "error" in found:
        raise SystemExit(f"web: the timing did not run: {found}")
    print("web: a 12-megapixel photo (4000 x 3000, JPEG of %d bytes) in headless Chromium:"
          % int(found["jpegBytes"]))
    print("web:   decoded by the browser and kept: %.0f ms (the browser's decoding into RGBA "
          "%.0f ms, kept as the picture %.0f ms)" % (float(found["decodeAndKeepMs"]),
                                                      float(found["browserDecodeMs"]),
                                                      float(found["keepMs"])))
    print("web:   to a dithered 128 x 64 preview, decoding included: %.0f ms"
          % float(found["firstPreviewMs"]))
    print("web:   each re-render from the kept picture (a slider's move), median of 5: %.0f ms"
          % float(found["rerenderMs"]))


def shoot(app, picture, out):
    """xbm.html with a picture loaded, the way a person would after dropping it."""
    with tempfile.TemporaryDirectory() as work:
        page = os.path.join(work, "xbm.html")
        with open(app, encoding="utf-8") as f:
            text = f.read()
        loader = ("<script>\nconst shot = Uint8Array.from(atob('%s'), (c) => c.charCodeAt(0));\n"
                  "(function wait() {\n"
                  "  if (!window.xbmPage) return setTimeout(wait, 20);\n"
                  "  document.getElementById('dither').value = 'atkinson';\n"
                  "  document.querySelector('input[name=fit][value=fill]').checked = true;\n"
                  "  document.getElementById('normalize').checked = true;\n"
                  "  document.getElementById('gamma').value = '1.8';\n"
                  "  xbmPage.add([new File([shot], 'photo.jpg')]);\n"
                  "})();\n</script>\n</body>") % base64.b64encode(picture).decode()
        with open(page, "w", encoding="utf-8") as f:
            f.write(text.replace("</body>", loader))
        chromium(["--virtual-time-budget=20000", "--hide-scrollbars", "--window-size=1100,900",
                  "--screenshot=" + os.path.abspath(out), "file://" + page])
    print(f"web: screenshot of xbm.html with a picture loaded: {out}")


if __name__ == "__main__":
    sys.exit(main())
