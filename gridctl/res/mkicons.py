#!/usr/bin/python3
"""Writes the grid's four 13 x 13 state icons (24-bit, 8-bit and 4-bit images in each file):
icnplus.ico (collapsed button), icnminus.ico (expanded button), icnoff.ico (check box off),
icnon.ico (check box on). Run from this folder; the .ico files are kept in the tree."""
import struct

N = 13
BLACK, GREY, WHITE, DARK = (0, 0, 0), (128, 128, 128), (255, 255, 255), (0, 0, 128)
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
       (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
       (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def button(plus):
    px = {}
    for y in range(2, 11):
        for x in range(2, 11):
            edge = x in (2, 10) or y in (2, 10)
            px[x, y] = GREY if edge else WHITE
    for x in range(4, 9):
        px[x, 6] = BLACK
    if plus:
        for y in range(4, 9):
            px[6, y] = BLACK
    return px


def checkbox(on):
    px = {}
    for y in range(N):
        for x in range(N):
            edge = x in (0, 12) or y in (0, 12)
            px[x, y] = DARK if edge else WHITE
    if on:
        for x, y in [(3, 6), (4, 7), (5, 8), (6, 7), (7, 6), (8, 5), (9, 4),
                     (3, 5), (4, 6), (5, 7), (6, 6), (7, 5), (8, 4), (9, 3)]:
            px[x, y] = BLACK
    return px


def image(px, bpp):
    stride = ((N * bpp + 31) // 32) * 4
    mstride = ((N + 31) // 32) * 4
    pal = [] if bpp == 24 else (VGA if bpp == 4 else VGA + [(0, 0, 0)] * 240)
    rows, mask = b'', b''
    for y in reversed(range(N)):
        bits, mbits = [], 0
        for x in range(N):
            c = px.get((x, y))
            if c is None:
                mbits |= 1 << (31 - x)
                c = BLACK
            bits.append(c if bpp == 24 else pal.index(c))
        if bpp == 24:
            row = b''.join(bytes((c[2], c[1], c[0])) for c in bits)
        elif bpp == 8:
            row = bytes(bits)
        else:
            bits += [0]
            row = bytes((bits[i] << 4) | bits[i + 1] for i in range(0, N, 2))
        rows += row.ljust(stride, b'\0')
        mask += struct.pack('>I', mbits)[:mstride].ljust(mstride, b'\0')
    head = struct.pack('<IiiHHIIiiII', 40, N, 2 * N, 1, bpp, 0, len(rows) + len(mask), 0, 0, len(pal), 0)
    return head + b''.join(bytes((c[2], c[1], c[0], 0)) for c in pal) + rows + mask


def ico(px):
    imgs = [(bpp, image(px, bpp)) for bpp in (24, 8, 4)]
    out = struct.pack('<HHH', 0, 1, len(imgs))
    off = 6 + 16 * len(imgs)
    for bpp, data in imgs:
        out += struct.pack('<BBBBHHII', N, N, 16 if bpp == 4 else 0, 0, 1, bpp, len(data), off)
        off += len(data)
    return out + b''.join(d for _, d in imgs)


for name, px in [('icnplus', button(True)), ('icnminus', button(False)),
                 ('icnoff', checkbox(False)), ('icnon', checkbox(True))]:
    with open(name + '.ico', 'wb') as f:
        f.write(ico(px))
