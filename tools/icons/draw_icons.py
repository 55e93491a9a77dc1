#!/usr/bin/env python3
"""Draws the agent's icons into config/icons/: a dark navy cloud in front of a blue folder
outline on a transparent background, at every size the window, the desktop entry and the
Windows icon group use, plus the tray picture (the same motif, drawn slightly differently).

Run by hand when the artwork changes; the PNGs are committed."""
import os
import struct
import sys
import zlib

NAVY = (0x16, 0x28, 0x3D)
BLUE = (0x3B, 0x82, 0xF6)
SS = 4  # samples per pixel and axis


def in_rrect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_folder(x, y, d):
    body = in_rrect(x, y, 0.06 + d, 0.24 + d, 0.94 - d, 0.84 - d, max(0.07 - d, 0.01))
    tab = in_rrect(x, y, 0.06 + d, 0.14 + d, 0.46 - d, 0.30 - d, max(0.05 - d, 0.01))
    return body or tab


def in_cloud(x, y, d, tray):
    dx = 0.03 if tray else 0.0
    circles = [(0.44 + dx, 0.66, 0.15), (0.62 + dx, 0.56, 0.19), (0.79 + dx, 0.68, 0.13)]
    for cx, cy, r in circles:
        if (x - cx) ** 2 + (y - cy) ** 2 <= (r + d) ** 2:
            return True
    return in_rrect(x, y, 0.30 + dx - d, 0.66 - d, 0.92 + dx + d, 0.86 + d, 0.10 + d)


def sample(x, y, tray):
    stroke = 0.085 if tray else 0.07
    if in_cloud(x, y, 0.0, tray):
        return NAVY
    if not tray and in_cloud(x, y, 0.035, tray):
        return None  # a thin clear gap sets the cloud off the folder
    if in_folder(x, y, 0.0) and not in_folder(x, y, stroke):
        return BLUE
    return None


def render(size, tray=False):
    pixels = bytearray()
    for py in range(size):
        for px in range(size):
            r = g = b = n = 0
            for sy in range(SS):
                for sx in range(SS):
                    c = sample((px + (sx + 0.5) / SS) / size, (py + (sy + 0.5) / SS) / size, tray)
                    if c:
                        r, g, b, n = r + c[0], g + c[1], b + c[2], n + 1
            if n:
                pixels += bytes((r // n, g // n, b // n, 255 * n // (SS * SS)))
            else:
                pixels += bytes(4)
    return bytes(pixels)


def write_png(path, size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../config/icons")
    for size in (16, 24, 32, 48, 64, 128, 256):
        write_png(os.path.join(out, f"{size}x{size}.png"), size, render(size))
    write_png(os.path.join(out, "128x128@2x.png"), 256, render(256))
    write_png(os.path.join(out, "tray.png"), 32, render(32, tray=True))
    a, b = render(32), render(32, tray=True)
    differ = sum(1 for i in range(0, len(a), 4) if a[i:i + 4] != b[i:i + 4])
    print(f"tray differs from the window icon in {differ} of 1024 pixels")


if __name__ == "__main__":
    main()
