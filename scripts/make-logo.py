#!/usr/bin/env python3
"""Writes sources/LogoImage.cpp: the built-in logo, a 384 x 384 picture of our own (rings on a
gradient, a border, and the face numbers 0 to 5 in a grid), in the logo source's run-length
encoding. The rows are stored top-down with the bytes of each pixel in R, G, B order; the source
turns the decoded picture upside down and reverses each pixel into a bottom-up BGR bitmap.

    python3 scripts/make-logo.py > sources/LogoImage.cpp
"""
import math
import sys

W = H = 384

FONT = {  # 5 x 7
    '0': ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    '1': ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    '2': ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    '3': ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    '4': ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    '5': ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
}


def picture():
    px = [[(0, 0, 0)] * W for _ in range(H)]
    for y in range(H):
        for x in range(W):
            r = math.hypot(x - W / 2 + 0.5, y - H / 2 + 0.5)
            ring = (int(r) // 24) % 2
            base = (40 + 15 * (x // 48), 60 + 12 * (y // 48), 150)
            px[y][x] = (base[0] // 2, base[1] // 2, base[2] // 2) if ring else base
            if x < 8 or y < 8 or x >= W - 8 or y >= H - 8:
                px[y][x] = (250, 200, 40)
    # Digits 0-5 in a 3 x 2 grid, each 5 x 7 cells of 12 pixels.
    scale = 12
    for i, ch in enumerate("012345"):
        gx, gy = i % 3, i // 3
        ox = 24 + gx * 120 + (120 - 5 * scale) // 2 - 12
        oy = 60 + gy * 150
        for row, bits in enumerate(FONT[ch]):
            for col, b in enumerate(bits):
                if b == "1":
                    for yy in range(oy + row * scale, oy + (row + 1) * scale):
                        for xx in range(ox + col * scale, ox + (col + 1) * scale):
                            px[yy][xx] = (255, 255, 255)
    return [p for row in px for p in row]


def encode(pixels):
    out = bytearray()
    records = 0
    i, n = 0, len(pixels)
    literal = []

    def flush():
        nonlocal records
        while literal:
            chunk = literal[:127]
            del literal[:127]
            out.append(len(chunk))
            for p in chunk:
                out.extend(p)
            records += 1

    while i < n:
        run = 1
        while i + run < n and run < 127 and pixels[i + run] == pixels[i]:
            run += 1
        if run >= 2:
            flush()
            out.append(0x80 + run)
            out.extend(pixels[i])
            records += 1
            i += run
        else:
            literal.append(pixels[i])
            i += 1
    flush()
    return bytes(out), records


def main():
    data, records = encode(picture())
    w = sys.stdout.write
    w("// Made by scripts/make-logo.py; do not edit.\n")
    w('#include "sources/LogoImage.h"\n\n')
    w("namespace local {\n\nnamespace {\n")
    w("const unsigned char kPixels[%d] = {\n" % len(data))
    for k in range(0, len(data), 20):
        w("    " + ", ".join("0x%02x" % b for b in data[k:k + 20]) + ",\n")
    w("};\n")
    w('const char kComment[] = "Qelta 360 built-in logo: %d records";\n' % records)
    w("}  // namespace\n\n")
    w("const LogoImage kLogoImage = {%d, %d, 3, kComment, kPixels, sizeof kPixels};\n\n" % (W, H))
    w("}  // namespace local\n")


if __name__ == "__main__":
    main()
