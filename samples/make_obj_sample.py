#!/usr/bin/env python3
"""Writes the sample Wavefront OBJ model hut.obj, its material library hut.mtl
and its picture hut_planks.tga next to this script.

OBJ is text: "v x y z" vertices, "vt u v" texture coordinates (v up the
picture), "f" faces whose corners are "vertex/texcoord" indices counted from
1, in counter-clockwise order seen from the front, with +Y up. "usemtl" picks
a material of the library that "mtllib" names, "s" a smoothing group.
MTL gives each "newmtl" its colour "Kd" and its picture "map_Kd".

The hut is a box with plank walls (textured quads), a roof of two flat red
slopes and two gables (triangles), a round chimney (an octagonal prism, its
sides in a smoothing group and its top an eight-cornered polygon), and a
line for an aerial.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def planks_tga(size=64):
    """A 24-bit uncompressed TGA of horizontal planks, top row first."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            board = y // 8
            seam = y % 8 == 0 or (x + 24 * board) % 48 == 0
            grain = int(12 * math.sin(x * 0.4 + board * 1.7))
            r, g, b = (70, 45, 25) if seam else (150 + grain, 100 + grain, 55 + grain // 2)
            row += bytes((b, g, r))
        rows.append(bytes(row))
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, size, size, 24, 0x20)
    return header + b"".join(rows)


def main():
    lines = ["# hut: made by make_obj_sample.py", "mtllib hut.mtl", "o Hut"]
    v = []

    def vertex(x, y, z):
        v.append((x, y, z))
        lines.append("v %g %g %g" % (x, y, z))
        return len(v)

    # the box: 2 wide, 1.2 high, 1.6 deep, standing on y = 0
    w, h, d = 1.0, 1.2, 0.8
    box = [vertex(x, y, z) for y in (0, h) for z in (d, -d) for x in (-w, w)]
    # box: 1..4 at y 0 (front left, front right, back left, back right), 5..8 at y h
    for uv in ((0, 0), (1, 0), (1, 1), (0, 1)):
        lines.append("vt %g %g" % uv)
    lines += ["usemtl Planks", "s off"]
    fl, fr, bl, br = box[0], box[1], box[2], box[3]
    tfl, tfr, tbl, tbr = box[4], box[5], box[6], box[7]
    for a, b, c, e in ((fl, fr, tfr, tfl), (fr, br, tbr, tfr), (br, bl, tbl, tbr), (bl, fl, tfl, tbl)):
        lines.append("f %d/1 %d/2 %d/3 %d/4" % (a, b, c, e))
    lines.append("f %d %d %d %d" % (fl, bl, br, fr))  # the floor, seen from below
    # the roof: a ridge along z
    ridge_f = vertex(0, h + 0.7, d + 0.1)
    ridge_b = vertex(0, h + 0.7, -d - 0.1)
    eave = [vertex(x, h - 0.1, z) for x, z in ((-w - 0.15, d + 0.1), (w + 0.15, d + 0.1), (w + 0.15, -d - 0.1), (-w - 0.15, -d - 0.1))]
    lines += ["usemtl Roof"]
    lines.append("f %d %d %d %d" % (eave[0], ridge_f, ridge_b, eave[3]))
    lines.append("f %d %d %d %d" % (eave[1], eave[2], ridge_b, ridge_f))
    lines.append("f %d %d %d" % (eave[0], eave[1], ridge_f))
    lines.append("f %d %d %d" % (eave[2], eave[3], ridge_b))
    # the chimney: an octagonal prism, smooth sides
    cx, cz, r = 0.5, -0.3, 0.12
    bottom = [vertex(cx + r * math.cos(a * math.pi / 4), h + 0.2, cz + r * math.sin(a * math.pi / 4)) for a in range(8)]
    top = [vertex(cx + r * math.cos(a * math.pi / 4), h + 1.0, cz + r * math.sin(a * math.pi / 4)) for a in range(8)]
    lines += ["usemtl Brick", "s 1"]
    for i in range(8):
        j = (i + 1) % 8
        lines.append("f %d %d %d %d" % (bottom[j], bottom[i], top[i], top[j]))
    lines += ["s off", "f " + " ".join("%d" % top[i] for i in reversed(range(8)))]
    # the aerial
    a0 = vertex(-0.5, h + 0.4, 0)
    a1 = vertex(-0.5, h + 1.3, 0)
    lines += ["usemtl Roof", "l %d %d" % (a0, a1)]

    with open(os.path.join(HERE, "hut.obj"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(HERE, "hut.mtl"), "w") as f:
        f.write("# hut materials\n"
                "newmtl Planks\nKd 1 1 1\nmap_Kd -s 1 1 1 hut_planks.tga\n"
                "newmtl Roof\nKd 0.7 0.15 0.1\n"
                "newmtl Brick\nKd 0.55 0.35 0.3\n")
    with open(os.path.join(HERE, "hut_planks.tga"), "wb") as f:
        f.write(planks_tga())


if __name__ == "__main__":
    main()
