#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: XBM files of both element types and their odd
forms for the probe and the load, encoded save requests for the save, and EXIF blocks (a JPEG's
APP1 payload) for the Orientation.

Run from anywhere: python3 fuzz/make_corpus.py. The output is deterministic; the files are
committed, so rerun it only when the seeds should change."""

import os
import random
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def rev8(b):
    return int(f"{b:08b}"[::-1], 2)


def xbm(name, width, height, rows, short=False, hot=None, per_line=12, eol="\n",
        brace_next_line=False, value_fmt="0x{:02x}", sep=", ", decl=None, tail="};\n"):
    """An XBM file of the given rows (host order: first pixel in bit 7)."""
    lines = [f"#define {name}_width {width}", f"#define {name}_height {height}"]
    if hot:
        lines += [f"#define {name}_x_hot {hot[0]}", f"#define {name}_y_hot {hot[1]}"]
    kind = "unsigned short" if short else "unsigned char"
    head = decl or f"static {kind} {name}_bits[] ="
    values = []
    for row in rows:
        if short:
            padded = list(row) + ([0] if len(row) % 2 else [])
            for i in range(0, len(padded), 2):
                values.append(rev8(padded[i]) | (rev8(padded[i + 1]) << 8))
        else:
            values += [rev8(b) for b in row]
    fmt = "0x{:04x}" if short and value_fmt == "0x{:02x}" else value_fmt
    body = []
    for i in range(0, len(values), per_line):
        body.append("   " + sep.join(fmt.format(v) for v in values[i:i + per_line]))
    text = eol.join(lines) + eol
    if brace_next_line:
        text += head + eol + "{" + eol
    else:
        text += head + " {" + eol
    text += ("," + eol).join(body) + tail.replace("\n", eol)
    return text.encode("latin-1")


def rows_of(width, height, seed):
    rnd = random.Random(seed)
    n = (width + 7) // 8
    return [bytes(rnd.randrange(256) for _ in range(n)) for _ in range(height)]


def file_seeds():
    s = {}
    s["char_10x2"] = b"#define a_width 10\n#define a_height 2\nstatic char a_bits[] = {\n 0x01, 0x80,\n 0xff, 0x03 };\n"
    s["short_10x2"] = b"#define b_width 10\n#define b_height 2\nstatic unsigned short b_bits[] = { 0x0102, 0x8000 };\n"
    for w, h in [(1, 1), (7, 3), (8, 8), (9, 2), (16, 4), (17, 5), (33, 3), (64, 2)]:
        s[f"char_{w}x{h}"] = xbm("img", w, h, rows_of(w, h, w * 100 + h))
        s[f"short_{w}x{h}"] = xbm("img", w, h, rows_of(w, h, w * 100 + h), short=True)
    s["hot_spot"] = xbm("cursor", 16, 16, rows_of(16, 16, 7), hot=(3, 4))
    s["crlf"] = xbm("crlf", 12, 3, rows_of(12, 3, 8), eol="\r\n")
    s["cr_only"] = xbm("cr", 12, 3, rows_of(12, 3, 9), eol="\r")
    s["brace_next_line"] = xbm("brace", 9, 2, rows_of(9, 2, 10), brace_next_line=True)
    s["decimal_values"] = xbm("dec", 8, 4, rows_of(8, 4, 11), value_fmt="{:d}")
    s["octal_values"] = xbm("oct", 8, 4, rows_of(8, 4, 12), value_fmt="0{:o}")
    s["long_line_blanks"] = xbm("long", 400, 2, rows_of(400, 2, 13), per_line=200)
    s["long_line_no_blanks"] = xbm("tight", 400, 2, rows_of(400, 2, 14), per_line=200, sep=",")
    s["shortcut_prefix"] = xbm("shortcut", 8, 2, rows_of(8, 2, 15))
    s["x11_style"] = xbm("x11", 16, 2, rows_of(16, 2, 16), decl="static char x11_bits[] =")
    s["module_written"] = (b"#define my_pic_xbm_width 10 \n#define my_pic_xbm_height 2 \n"
                           b"static unsigned char my_pic_xbm_bits[] = { \n 0x01 , 0x80 ,\n 0xff , 0x03 }; \n")
    s["comment_define"] = b"/* #define c_width 99 */\n#define c_width 8\n#define c_height 1\nstatic char c_bits[] = { 0x5a };\n"
    s["junk_values"] = b"#define j_width 12\n#define j_height 2\nstatic char j_bits[] = { 0x01, junk, 0x02, 0x03 };\n"
    s["no_commas"] = b"#define n_width 16\n#define n_height 1\nstatic char n_bits[] = { 0x01 0x02, 0x03, 0x04 };\n"
    s["negative_width"] = b"#define neg_width -8\n#define neg_height 2\nstatic char neg_bits[] = { 0x01, 0x02 };\n"
    s["zero_height"] = b"#define z_width 8\n#define z_height 0\nstatic char z_bits[] = { };\n"
    s["huge_width"] = b"#define big_width 2147483647\n#define big_height 1\nstatic char big_bits[] = { 0xff };\n"
    s["overflow_values"] = b"#define o_width 8\n#define o_height 3\nstatic char o_bits[] = { 0xFFFFFF00, -0x80000001, 4294967296 };\n"
    s["truncated"] = xbm("cut", 16, 8, rows_of(16, 8, 17))[:-60]
    s["no_height"] = b"#define nh_width 8\nstatic char nh_bits[] = { 0x01 };\n"
    s["other_prefix"] = b"#define bar_width 8\n#define foo_height 2\nstatic char foo_bits[] = { 1, 2 };\n"
    s["int_elements"] = b"#define i_width 8\n#define i_height 1\nstatic int i_bits[] = { 1 };\n"
    s["blank_run"] = b"#define r_width 8\n#define r_height 1\n" + b" \n" * 140 + b"static char r_bits[] = { 1 };\n"
    s["high_byte"] = b"#define h_width 8\n#define h_height 1\n/* caf\xe9 */\nstatic char h_bits[] = { 1 };\n"
    s["dxf_section"] = b"  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  0\nENDSEC\n  0\nEOF\n"
    s["dxf_comment_then_xbm"] = b"999\n" + s["char_10x2"]
    s["dxf_lower_section"] = b"0\nsection\n" + s["char_10x2"]
    s["dxf_header_only"] = b"0\nHEADER\n" + s["char_10x2"]
    s["empty"] = b""
    s["nul_in_probe"] = b"\x00999\n" + s["char_10x2"]
    return s


# The save target's request encoding (fuzz/cases.cpp, fuzzedName and fuzzedPlan).
NAME_UNITS = ("abcxyzABCXYZ0189_ .-\\/{}#\"'*?:;,~\t"
              "\u00e9\u00ff\u0080\u0001\u007f\u0100\u20ac\ud800\udc00\ufffe")


def unit_index(c):
    return NAME_UNITS.index(c)


def encode_name(text):
    out = bytearray()
    units = []
    for c in text:
        if c in NAME_UNITS:
            units.append(bytes([unit_index(c)]))
        else:
            units.append(bytes([0xF0]) + struct.pack("<H", ord(c)))
    n = len(units)
    out.append(min(n, 255))
    if n >= 255:
        out.append(n - 255)
    for u in units:
        out += u
    return bytes(out)


def encode_save(name, width, height, work_orientation_index=0, source_orientation_index=0,
                grey=255, quirk=0, value_index=0, fail_at=0, depth=0, pixels=b""):
    out = bytearray(encode_name(name))
    out.append(depth)
    out += struct.pack("<H", (width + 8) % 1216)
    out.append((height + 2) % 40)
    out.append(work_orientation_index)
    out.append(source_orientation_index)
    out.append(grey)
    out += struct.pack("<H", 0x8123)
    out += bytes([7, 9, quirk, value_index])
    if quirk >= 225:
        out.append(fail_at)
    return bytes(out) + pixels


def save_seeds():
    rnd = random.Random(42)
    px = bytes(rnd.randrange(256) for _ in range(4096))
    s = {}
    s["plain_10x2"] = encode_save("my pic.xbm", 10, 2, pixels=bytes([0x80, 0x40, 0xFF, 0xC0]))
    s["inverted"] = encode_save("inv.xbm", 10, 2, grey=0, pixels=bytes([0x80, 0x40, 0xFF, 0xC0]))
    s["backward"] = encode_save("back.xbm", 16, 5, source_orientation_index=2, pixels=px[:10])
    s["rows_along_width"] = encode_save("along.xbm", 12, 3, work_orientation_index=4, pixels=px[:24])
    s["wide_row"] = encode_save("wide.xbm", 1200, 2, pixels=px[:300])
    s["width_zero"] = encode_save("zero.xbm", 0, 3)
    s["height_zero"] = encode_save("flat.xbm", 8, 0)
    s["negative"] = encode_save("neg.xbm", -3, 2)
    s["depth_8"] = encode_save("deep.xbm", 8, 2, depth=0xFC)
    s["prepare_fails"] = encode_save("p.xbm", 8, 2, quirk=200, value_index=3)
    s["null_work"] = encode_save("w.xbm", 8, 2, quirk=210)
    s["null_row"] = encode_save("r.xbm", 8, 2, quirk=215)
    s["null_colour"] = encode_save("c.xbm", 8, 2, quirk=220)
    s["getrow_fails"] = encode_save("g.xbm", 8, 6, quirk=230, value_index=2, fail_at=3, pixels=px[:6])
    s["folder_slash"] = encode_save("d/sub.xbm", 9, 2, pixels=px[:4])
    s["folder_backslash"] = encode_save("dir\\pic.old.xbm", 9, 2, pixels=px[:4])
    s["missing_folder"] = encode_save("nowhere/x.xbm", 8, 1)
    s["trailing_slash"] = encode_save("d/", 8, 1)
    s["wide_unit"] = encode_save("pic\u20ac.xbm", 8, 2, pixels=px[:2])
    s["latin1_unit"] = encode_save("caf\u00e9.xbm", 8, 2, pixels=px[:2])
    s["lone_surrogate"] = encode_save("a\ud800b.xbm", 8, 2)
    s["braces_hash"] = encode_save("{#define}.xbm", 8, 2, pixels=px[:2])
    s["name_221"] = encode_save("n" * 221, 8, 2, pixels=px[:2])
    s["name_222"] = encode_save("n" * 222, 8, 2)
    s["name_300_wide"] = encode_save("n" * 299 + "\u0100", 8, 2)
    s["shortcut"] = encode_save("shortcut", 8, 2, pixels=px[:2])
    s["odd_16x16"] = encode_save("cursor.xbm", 16, 16, grey=100, pixels=px[:32])
    return s


def diagnosis_seeds():
    """The refusals the diagnosis names, each of its kinds once, beside the files above."""
    defines = b"#define t_width 8\n#define t_height 2\n"
    decl = b"static unsigned char t_bits[] = {\n"
    values = b"   0x01, 0x80 };\n"
    plain = defines + decl + values
    s = {}
    s["refused_high_byte_before_defines"] = b"/* \xe9t\xe9 */\n" + plain
    s["refused_high_byte_among_values"] = defines + decl + b"   0x01, /* \xe9t\xe9 */ 0x80 };\n"
    s["refused_nul_in_comment"] = b"/* \x00 */\n" + plain
    s["refused_form_feed"] = defines + b"\f" + decl + values
    s["refused_vertical_tab"] = defines + b"\v" + decl + values
    s["refused_long_comment"] = b"/* " + b"0" * 300 + b" */\n" + plain
    s["refused_blanks_before_values"] = defines + decl + b" " * 300 + b"0x01, 0x80 };\n"
    s["refused_blank_first_line"] = b" " * 300 + b"\n" + plain
    s["refused_other_array"] = defines + b"static unsigned char u_bits[] = {\n" + values
    s["refused_dotted_array"] = (b"#define gs_m_width 8\n#define gs_m_height 2\n"
                                 b"static char gs.m.bm_bits[] = {\n" + values)
    s["refused_other_prefixes"] = b"#define bar_width 8\n#define t_height 2\n" + decl + values
    s["refused_hot_spot_first"] = b"#define t_x_hot 3\n#define t_y_hot 1\n" + plain
    s["refused_define_in_comment"] = defines + b"/* #define t_width 99 */\n" + decl + values
    s["refused_second_width"] = defines + b"#define t_width 16\n" + decl + values
    s["refused_comment_among_values"] = defines + decl + b"   0x01, /* c */ 0x80 };\n"
    s["refused_values_end"] = defines + decl + b"   0x01 };\n"
    s["refused_width_0"] = b"#define t_width 0\n#define t_height 2\n" + decl + values
    s["refused_height_negative"] = b"#define t_width 8\n#define t_height -2\n" + decl + values
    s["refused_int_elements"] = defines + b"static unsigned int t_bits[] = {\n" + values
    s["refused_no_brace"] = defines + b"static char t_bits[] =\n"
    s["refused_long_data_line"] = defines + decl + b"0x01," + b"a" * 300 + b"\n"
    s["refused_short_rows_cr"] = (b"#define t_width 40\r#define t_height 48\r"
                                  b"static short t_bits[] = {\r 0x01, 0x02, 0x03,\r0x04 };\r")
    return s


def exif_block(order, entries, ifd=8, count=None):
    """An APP1 payload: the prefix, a TIFF header in `order` ("<" II, ">" MM), IFD0 at `ifd`
    with `entries` (tag, type, count, 4 value bytes as given)."""
    mark = b"II" if order == "<" else b"MM"
    head = mark + struct.pack(order + "HI", 42, ifd) + b"\0" * (ifd - 8)
    n = len(entries) if count is None else count
    body = struct.pack(order + "H", n)
    for tag, kind, number, value in entries:
        body += struct.pack(order + "HHI", tag, kind, number) + value
    return b"Exif\0\0" + head + body + struct.pack(order + "I", 0)


def exif_seeds():
    s = {}
    for order, name in (("<", "ii"), (">", "mm")):
        short = lambda v: struct.pack(order + "HH", v, 0)
        for v in range(0, 10):
            s[f"{name}_orientation_{v}"] = exif_block(
                order, [(0x010F, 2, 4, b"cam\0"), (0x0112, 3, 1, short(v))])
        s[f"{name}_orientation_long"] = exif_block(order, [(0x0112, 4, 1, struct.pack(order + "I", 6))])
        s[f"{name}_orientation_two"] = exif_block(order, [(0x0112, 3, 2, short(6))])
        s[f"{name}_ifd_later"] = exif_block(order, [(0x0112, 3, 1, short(8))], ifd=20)
        s[f"{name}_count_past_end"] = exif_block(order, [(0x0112, 3, 1, short(6))], count=900)
        s[f"{name}_ifd_past_end"] = exif_block(order, [(0x0112, 3, 1, short(6))])[:-20]
    s["no_prefix"] = b"Exig\0\0II*\0\x08\0\0\0"
    s["bad_magic"] = b"Exif\0\0II+\0\x08\0\0\0\0\0"
    s["prefix_only"] = b"Exif\0\0"
    return s


def write(folder, seeds):
    path = os.path.join(OUT, folder)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def main():
    files = file_seeds()
    write("probe", files)
    write("load", files)
    write("save", save_seeds())
    write("diagnosis", {**files, **diagnosis_seeds()})
    write("exif", exif_seeds())


if __name__ == "__main__":
    main()
