#!/usr/bin/env python3
"""Writes the robustness fixtures beside this script; see README.md for what each one shows.
Deterministic: rerun it only when the fixtures should change."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def rev8(b):
    return int(f"{b:08b}"[::-1], 2)


def pattern(width, height, seed):
    """Rows in host order (first pixel in bit 7), a fixed mix of bits."""
    n = (width + 7) // 8
    return [bytes((seed * 31 + r * 17 + i * 7 + (r * i) % 5) & 0xFF for i in range(n))
            for r in range(height)]


def char_values(rows):
    return [rev8(b) for row in rows for b in row]


def short_values(rows):
    values = []
    for row in rows:
        padded = list(row) + ([0] if len(row) % 2 else [])
        for i in range(0, len(padded), 2):
            values.append(rev8(padded[i]) | (rev8(padded[i + 1]) << 8))
    return values


def lines_of(values, fmt, per_line, sep=", "):
    return [sep.join(fmt.format(v) for v in values[i:i + per_line])
            for i in range(0, len(values), per_line)]


def module_text(name, width, height, rows):
    """The text the module's writer lays out."""
    text = (f"#define {name}_width {width} \n#define {name}_height {height} \n"
            f"static unsigned char {name}_bits[] = {{ ")
    for k, row in enumerate(rows):
        text += "\n" + "".join(f" 0x{rev8(b):02x} ," for b in row)
        if k == len(rows) - 1:
            text = text[:-1] + "}; \n"
    return text


def main():
    files = {}
    rows = pattern(10, 3, 1)
    files["char_10x3_hotspot.xbm"] = (
        "#define arrow_width 10\n#define arrow_height 3\n"
        "#define arrow_x_hot 4\n#define arrow_y_hot 1\n"
        "static unsigned char arrow_bits[] = {\n   "
        + ",\n   ".join(lines_of(char_values(rows), "0x{:02x}", 4)) + "};\n")

    rows = pattern(20, 3, 2)
    files["short_20x3.xbm"] = (
        "#define wide_width 20\n#define wide_height 3\n"
        "static unsigned short wide_bits[] = {\n   "
        + ",\n   ".join(lines_of(short_values(rows), "0x{:04x}", 3)) + " };\n")

    rows = pattern(12, 2, 3)
    files["crlf_brace_next_line.xbm"] = (
        "#define crlf_width 12\r\n#define crlf_height 2\r\n"
        "static char crlf_bits[] =\r\n{\r\n   "
        + ",\r\n   ".join(lines_of(char_values(rows), "0x{:02x}", 2)) + " };\r\n")

    rows = pattern(300, 3, 4)
    files["long_line_no_blanks.xbm"] = (
        "#define tight_width 300\n#define tight_height 3\n"
        "static unsigned char tight_bits[] = {"
        + ",".join(f"0x{v:02x}" for v in char_values(rows)) + "};\n")

    rows = pattern(1200, 2, 5)
    files["wide_1200x2.xbm"] = module_text("wide_1200x2_xbm", 1200, 2, rows)

    rows = pattern(16, 4, 6)
    body = ",\n   ".join(lines_of(char_values(rows), "0x{:02x}", 4))
    files["truncated.xbm"] = (
        "#define cut_width 16\n#define cut_height 4\n"
        "static char cut_bits[] = {\n   " + body + " };\n")[:-40]

    files["dxf_section.dxf"] = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  0\nENDSEC\n  0\nEOF\n"
    xbm_8x2 = ("#define small_width 8\n#define small_height 2\n"
               "static char small_bits[] = { 0x81, 0x3c };\n")
    files["dxf_comment_then_xbm.xbm"] = "999\n" + xbm_8x2
    files["zero_header_then_xbm.xbm"] = "0\nHEADER\n" + xbm_8x2

    for name, text in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(text.encode("ascii"))


if __name__ == "__main__":
    main()
