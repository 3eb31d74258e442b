#!/usr/bin/env python3
"""Rewrites an 8-bit RGB or RGBA PNG (as rsvg-convert writes it) in the form a picture is stored in.

  pngform.py rgba|rgb|palette IN.png OUT.png

rgba     8-bit RGBA, metadata dropped
rgb      8-bit RGB; the picture must be fully opaque
palette  8-bit palette with a tRNS chunk for the entries that are not opaque (placed first);
         the picture must have at most 256 distinct colours
The output depends only on the pixels, so re-rendering an unchanged source changes nothing."""
import struct
import sys
import zlib


def read_rgba(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit(f"{path}: expected 8-bit RGB or RGBA without interlacing")
    bpp = 4 if colour == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if bpp == 3:
            line = b"".join(line[i:i + 3] + b"\xff" for i in range(0, stride, 3))
        rows.append(bytes(line))
    return width, height, rows


def filtered(rows, bpp):
    """Each row with the filter that gives the smallest sum of absolute values."""
    out, prev = bytearray(), bytes(len(rows[0]))
    for row in rows:
        best = None
        for kind in range(5):
            line = bytearray(len(row))
            for i in range(len(row)):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                if kind == 0:
                    pred = 0
                elif kind == 1:
                    pred = a
                elif kind == 2:
                    pred = b
                elif kind == 3:
                    pred = (a + b) // 2
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (row[i] - pred) & 255
            cost = sum(v if v < 128 else 256 - v for v in line)
            if best is None or cost < best[0]:
                best = (cost, kind, line)
        out += bytes([best[1]]) + best[2]
        prev = row
    return bytes(out)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write(path, width, height, colour, image, extra=b""):
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
    png += extra + chunk(b"IDAT", zlib.compress(image, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def main():
    form, src, dst = sys.argv[1:4]
    width, height, rows = read_rgba(src)
    if form == "rgba":
        write(dst, width, height, 6, filtered(rows, 4))
    elif form == "rgb":
        if any(row[i] != 255 for row in rows for i in range(3, len(row), 4)):
            sys.exit(f"{src}: not opaque, cannot be stored as RGB")
        write(dst, width, height, 2, filtered([bytes(b for i, b in enumerate(r) if i % 4 != 3) for r in rows], 3))
    elif form == "palette":
        colours = sorted({row[i:i + 4] for row in rows for i in range(0, len(row), 4)},
                         key=lambda c: (c[3] == 255, c))
        if len(colours) > 256:
            sys.exit(f"{src}: {len(colours)} colours do not fit a palette")
        index = {c: i for i, c in enumerate(colours)}
        image = b"".join(b"\0" + bytes(index[r[i:i + 4]] for i in range(0, len(r), 4)) for r in rows)
        extra = chunk(b"PLTE", b"".join(c[:3] for c in colours))
        alphas = bytes(c[3] for c in colours if c[3] != 255)
        if alphas:
            extra += chunk(b"tRNS", alphas)
        write(dst, width, height, 3, image, extra)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
