#!/usr/bin/env python3
"""Draws the main program's pictures: the toolbar strip (25 images of 32 x 32, 24 bits per
pixel, background magenta, which the program replaces by the button face colour) and the
program icon "app" (32 x 32 and 16 x 16, 32 bits with alpha).

    make_art.py OUTDIR      writes OUTDIR/toolbar.bmp and OUTDIR/app.ico
"""
import math
import os
import struct
import sys

BG = (255, 0, 255)
BLUE = (30, 90, 210)
GREEN = (30, 160, 40)
ORANGE = (240, 130, 20)
YELLOW = (235, 200, 30)
VIOLET = (140, 60, 190)
DARK = (40, 40, 40)
WHITE = (250, 250, 250)
GREY = (120, 120, 120)
PAPER = (245, 245, 235)


class Canvas:
    def __init__(self, w, h, bg):
        self.w, self.h = w, h
        self.px = [[bg] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1):
            self.put(x, y0, c)
            self.put(x, y1 - 1, c)
        for y in range(y0, y1):
            self.put(x0, y, c)
            self.put(x1 - 1, y, c)

    def polygon(self, pts, c, ox=0):
        ys = [p[1] for p in pts]
        for y in range(int(min(ys)), int(math.ceil(max(ys))) + 1):
            for x in range(0, 32):
                if inside(pts, x + 0.5, y + 0.5):
                    self.put(ox + x, y, c)

    def line(self, x0, y0, x1, y1, width, c, ox=0):
        for y in range(32):
            for x in range(32):
                if seg_dist(x + 0.5, y + 0.5, x0, y0, x1, y1) <= width / 2:
                    self.put(ox + x, y, c)

    def ring(self, cx, cy, r0, r1, a0, a1, c, ox=0):
        for y in range(32):
            for x in range(32):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                d = math.hypot(dx, dy)
                a = math.degrees(math.atan2(-dy, dx)) % 360
                if r0 <= d <= r1 and angle_in(a, a0, a1):
                    self.put(ox + x, y, c)


def inside(pts, x, y):
    n, res = len(pts), False
    j = n - 1
    for i in range(n):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            res = not res
        j = i
    return res


def seg_dist(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = 0 if dx == dy == 0 else max(0, min(1, ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))


def angle_in(a, a0, a1):
    return a0 <= a <= a1 if a0 <= a1 else a >= a0 or a <= a1


DIGITS = {
    '0': ["###", "#.#", "#.#", "#.#", "###"], '1': [".#.", "##.", ".#.", ".#.", "###"],
    '2': ["###", "..#", "###", "#..", "###"], '3': ["###", "..#", "###", "..#", "###"],
    '4': ["#.#", "#.#", "###", "..#", "..#"], '5': ["###", "#..", "###", "..#", "###"],
    '6': ["###", "#..", "###", "#.#", "###"], '7': ["###", "..#", "..#", "..#", "..#"],
    '8': ["###", "#.#", "###", "#.#", "###"], '9': ["###", "#.#", "###", "..#", "###"],
}


def text(cv, ox, s, y0, c):
    width = len(s) * 8 - 2
    x = ox + (32 - width) // 2
    for ch in s:
        for r, row in enumerate(DIGITS[ch]):
            for k, on in enumerate(row):
                if on == '#':
                    cv.rect(x + 2 * k, y0 + 2 * r, x + 2 * k + 2, y0 + 2 * r + 2, c)
        x += 8


def down_arrow(cv, ox, c, top=4, bottom=28):
    mid = top + (bottom - top) * 0.45
    cv.polygon([(11, top), (21, top), (21, mid), (27, mid), (16, bottom), (5, mid), (11, mid)], c, ox)


def page(cv, ox, arrow):
    cv.rect(ox + 6, 3, ox + 24, 29, PAPER)
    cv.frame(ox + 6, 3, ox + 24, 29, GREY)
    for y in (8, 12, 16):
        cv.rect(ox + 9, y, ox + 21, y + 1, GREY)
    cv.polygon([(14, 19), (22, 19), (22, 16), (29, 22.5), (22, 29), (22, 26), (14, 26)], arrow, ox)


def braces(cv, ox, c):
    for sx, dirn in ((3, 1), (28, -1)):
        cv.line(sx + 3 * dirn, 5, sx + 1 * dirn, 7, 2, c, ox)
        cv.line(sx + 1 * dirn, 7, sx + 1 * dirn, 13, 2, c, ox)
        cv.line(sx + 1 * dirn, 13, sx - 1 * dirn, 16, 2, c, ox)
        cv.line(sx - 1 * dirn, 16, sx + 1 * dirn, 19, 2, c, ox)
        cv.line(sx + 1 * dirn, 19, sx + 1 * dirn, 25, 2, c, ox)
        cv.line(sx + 1 * dirn, 25, sx + 3 * dirn, 27, 2, c, ox)


def draw_toolbar():
    cv = Canvas(800, 32, BG)
    pics = []
    pics.append(lambda o: (cv.rect(o + 13, 4, o + 19, 28, BLUE), cv.rect(o + 4, 13, o + 28, 19, BLUE)))
    pics.append(lambda o: cv.polygon([(8, 4), (27, 16), (8, 28)], GREEN, o))
    pics.append(lambda o: cv.rect(o + 7, 7, o + 25, 25, ORANGE))
    pics.append(lambda o: (cv.line(7, 7, 25, 25, 5, ORANGE, o), cv.line(25, 7, 7, 25, 5, ORANGE, o)))
    pics.append(lambda o: (braces(cv, o, DARK), cv.polygon([(11, 9), (23, 16), (11, 23)], GREEN, o)))
    pics.append(lambda o: (braces(cv, o, DARK), cv.rect(o + 10, 10, o + 22, 22, ORANGE)))
    pics.append(lambda o: (cv.rect(o + 8, 6, o + 14, 26, YELLOW), cv.rect(o + 18, 6, o + 24, 26, YELLOW)))
    pics.append(lambda o: (cv.ring(16, 16, 7, 12, 80, 360, GREEN, o),
                           cv.polygon([(16, 0), (24, 4.5), (16, 9)], GREEN, o)))
    pics.append(lambda o: page(cv, o, GREEN))
    pics.append(lambda o: (cv.rect(o + 3, 8, o + 14, 12, YELLOW), cv.rect(o + 3, 11, o + 29, 27, YELLOW),
                           cv.frame(o + 3, 11, o + 29, 27, (180, 140, 10))))
    pics.append(lambda o: down_arrow(cv, o, BLUE))
    pics.append(lambda o: down_arrow(cv, o, VIOLET))
    pics.append(lambda o: down_arrow(cv, o, ORANGE))
    for n in range(1, 11):
        pics.append(lambda o, n=n: (text(cv, o, str(n), 1, DARK), down_arrow(cv, o, BLUE, 13, 31)))
    pics.append(lambda o: (cv.ring(16, 14, 0, 11, 0, 360, GREY, o), cv.ring(10, 12, 0, 3.5, 0, 360, WHITE, o),
                           cv.ring(22, 12, 0, 3.5, 0, 360, WHITE, o), cv.rect(o + 12, 21, o + 20, 30, DARK),
                           cv.rect(o + 13, 27, o + 19, 29, GREY)))
    pics.append(lambda o: page(cv, o, ORANGE))
    assert len(pics) == 25
    for i, p in enumerate(pics):
        p(i * 32)
    return cv


def bmp24(cv):
    row = cv.w * 3
    pad = (4 - row % 4) % 4
    data = bytearray()
    for y in range(cv.h - 1, -1, -1):
        for (r, g, b) in cv.px[y]:
            data += bytes((b, g, r))
        data += b"\0" * pad
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, cv.w, cv.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def draw_icon(size):
    s = size / 32.0
    cv = Canvas(32, 32, None)
    cv.ring(16, 16, 0, 15.5, 0, 360, GREEN)
    cv.ring(16, 16, 0, 13.5, 0, 360, (235, 250, 235))
    down_arrow(cv, 0, BLUE, 5, 27)
    if size == 32:
        return cv
    small = Canvas(size, size, None)
    for y in range(size):
        for x in range(size):
            small.px[y][x] = cv.px[int(y / s)][int(x / s)]
    return small


def ico(canvases):
    entries, images = [], []
    for cv in canvases:
        n = cv.w
        xor = bytearray()
        for y in range(n - 1, -1, -1):
            for c in cv.px[y]:
                xor += bytes((c[2], c[1], c[0], 255)) if c else b"\0\0\0\0"
        mask_row = ((n + 31) // 32) * 4
        andm = bytearray()
        for y in range(n - 1, -1, -1):
            bits = bytearray(mask_row)
            for x, c in enumerate(cv.px[y]):
                if c is None:
                    bits[x // 8] |= 0x80 >> (x % 8)
            andm += bits
        info = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(xor) + len(andm), 0, 0, 0, 0)
        images.append(info + bytes(xor) + bytes(andm))
    offset = 6 + 16 * len(canvases)
    out = struct.pack("<HHH", 0, 1, len(canvases))
    for cv, img in zip(canvases, images):
        out += struct.pack("<BBBBHHII", cv.w % 256, cv.h % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    return out + b"".join(images)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "toolbar.bmp"), "wb") as f:
        f.write(bmp24(draw_toolbar()))
    with open(os.path.join(out, "app.ico"), "wb") as f:
        f.write(ico([draw_icon(32), draw_icon(16)]))


if __name__ == "__main__":
    main()
