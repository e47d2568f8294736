// The page's calls into the program (xbm.js, the WebAssembly build), shared by xbm.html and
// the test page: a picture decoded once and kept in the in-memory file system, then converted
// by the program's own command line, as often as the controls change, without decoding again.
"use strict";

async function xbmStart() {
  let messages = [];
  const m = await XbmModule({
    print: (line) => messages.push(line),
    printErr: (line) => messages.push(line),
  });
  for (const folder of ["/in", "/held", "/out"]) m.FS.mkdir(folder);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // Runs `xbm ARGS...`: its exit status and what it said.
  function run(args) {
    messages = [];
    const packed = encoder.encode(args.map((a) => a + "\0").join(""));
    const at = m._malloc(Math.max(packed.length, 1));
    m.HEAPU8.set(packed, at);
    const status = m._xbm_run(at, packed.length);
    m._free(at);
    return { status, message: messages.join("\n") };
  }

  function remove(path) {
    try { m.FS.unlink(path); } catch (e) { /* not there */ }
  }

  // The browser's decoding, as RGBA: for JPEG, GIF, WebP and whatever else it reads. An
  // <img> drawn into a canvas, with no colour management, so that the pixels are the file's.
  async function browserRgba(bytes) {
    const url = URL.createObjectURL(new Blob([bytes]));
    try {
      const image = new Image();
      await new Promise((loaded, failed) => {
        image.onload = loaded;
        image.onerror = () => failed(new Error("the browser does not read this file"));
        image.src = url;
      });
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d", { willReadFrequently: true, colorSpace: "srgb" });
      context.drawImage(image, 0, 0);
      return context.getImageData(0, 0, canvas.width, canvas.height);
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  // RGBA pixels (an ImageData) kept as the picture `held`: a PAM file of them, which the
  // in-memory file system takes over as it is (canOwn), with no copy of its own.
  function holdRgba(image, held) {
    const header = encoder.encode(`P7\nWIDTH ${image.width}\nHEIGHT ${image.height}\n` +
                                  "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    const pam = new Uint8Array(header.length + image.data.length);
    pam.set(header);
    pam.set(image.data, header.length);
    m.FS.writeFile(held, pam, { canOwn: true });
    return { ok: true, message: "" };
  }

  // A file's bytes decoded once and kept as `held`: by the program's readers where it has
  // one, by the browser otherwise (`browser` true asks for the browser's in any case).
  async function holdBytes(bytes, held, browser = false) {
    const input = "/in/picture";
    let result = { ok: false, message: "" };
    if (!browser) {
      m.FS.writeFile(input, bytes);
      messages = [];
      const status = m.ccall("xbm_hold_file", "number", ["string", "string"], [input, held]);
      remove(input);
      if (status === 0) return { ok: true, message: "", by: "xbm" };
      result = { ok: false, message: messages.join("\n") };
    }
    try {
      const started = performance.now();
      const rgba = await browserRgba(bytes);
      const decoded = performance.now();
      const kept = holdRgba(rgba, held);
      const ms = { decode: decoded - started, keep: performance.now() - decoded };
      return { ...kept, by: "browser", ms };
    } catch (e) {
      return { ok: false, message: result.message || "neither xbm nor the browser reads this file" };
    }
  }

  // `xbm convert OPTIONS HELD OUT`, OUT in /out: the bytes written, or the program's words.
  function convert(options, held, out) {
    const path = "/out/" + out;
    remove(path);
    const result = run(["convert", ...options, held, path]);
    if (result.status !== 0) return { ok: false, message: result.message };
    const bytes = m.FS.readFile(path);
    remove(path);
    return { ok: true, bytes, text: decoder.decode(bytes), message: result.message };
  }

  // The one-bit pixels of XBM text, read back by the program (the module): what the text
  // holds, for the preview.
  function bitsOf(bytes, extension) {
    const input = "/out/preview" + extension;
    m.FS.writeFile(input, bytes);
    const result = run(["convert", input, "/out/preview.pbm"]);
    remove(input);
    if (result.status !== 0) return null;
    const pbm = m.FS.readFile("/out/preview.pbm");
    remove("/out/preview.pbm");
    // P4: "P4\nW H\n", then the rows.
    const header = decoder.decode(pbm.subarray(0, Math.min(pbm.length, 40))).match(/^P4\n(\d+) (\d+)\n/);
    if (!header) return null;
    const width = Number(header[1]);
    const height = Number(header[2]);
    return { width, height, rowBytes: Math.ceil(width / 8), bits: pbm.subarray(header[0].length) };
  }

  return { run, holdBytes, holdRgba, browserRgba, convert, bitsOf, remove };
}
