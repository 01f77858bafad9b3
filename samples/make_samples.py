#!/usr/bin/env python3
"""Writes the sample LightWave objects cube.lwo and ship.lwo next to this script.

The files are IFF forms of type LWOB, big-endian throughout: PNTS (x, y, z
floats), SRFS (NUL-terminated names padded to an even length), POLS (point
count, 16-bit indices, surface number) and one SURF per surface with its
subchunks (4-letter id, 16-bit length, data).
"""
import os
import struct


def chunk(cid, data):
    return cid + struct.pack(">I", len(data)) + data


def sub(sid, data):
    return sid + struct.pack(">H", len(data)) + data


def name(text):
    data = text.encode("ascii") + b"\0"
    return data + b"\0" if len(data) % 2 else data


def pnts(points):
    return chunk(b"PNTS", b"".join(struct.pack(">fff", *p) for p in points))


def srfs(names):
    return chunk(b"SRFS", b"".join(name(n) for n in names))


def pols(polygons):
    data = b""
    for indices, surface in polygons:
        data += struct.pack(">H", len(indices))
        data += b"".join(struct.pack(">H", i) for i in indices)
        data += struct.pack(">h", surface)
    return chunk(b"POLS", data)


def surf(surface_name, *subchunks):
    return chunk(b"SURF", name(surface_name) + b"".join(subchunks))


def colr(r, g, b):
    return sub(b"COLR", bytes((r, g, b, 0)))


def flag(bits):
    return sub(b"FLAG", struct.pack(">H", bits))


def vec(sid, x, y, z):
    return sub(sid, struct.pack(">fff", x, y, z))


def form(*chunks):
    body = b"LWOB" + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


SMOOTH = 0x4
DOUBLE_SIDED = 0x100
X_AXIS, Y_AXIS, Z_AXIS = 1, 2, 4


def cube():
    points = [(x, y, z) for y in (-1.0, 1.0) for z in (-1.0, 1.0) for x in (-1.0, 1.0)]
    # points: 0..3 at y = -1, 4..7 at y = +1; index = x + 2 z + 4 y (0 or 1 each)
    sides = [((0, 1, 5, 4), 1), ((1, 3, 7, 5), 1), ((3, 2, 6, 7), 1), ((2, 0, 4, 6), 1)]
    caps = [((4, 5, 7, 6), 2), ((0, 2, 3, 1), 2)]
    return form(
        pnts(points),
        srfs(["Crate", "Lid"]),
        pols(sides + caps),
        surf("Crate", colr(180, 140, 90), flag(0),
             sub(b"CTEX", name("Planar Image Map")), sub(b"TIMG", name("Images\\crate.iff")),
             sub(b"TFLG", struct.pack(">H", Z_AXIS)), vec(b"TSIZ", 2.0, 2.0, 2.0), vec(b"TCTR", 0.0, 0.0, 0.0)),
        surf("Lid", colr(90, 90, 110), flag(SMOOTH)),
    )


def ship():
    points = [
        (0.0, 0.0, 3.0),     # 0 nose
        (-1.0, 0.0, -1.0),   # 1 left rear
        (1.0, 0.0, -1.0),    # 2 right rear
        (0.0, 0.6, -0.8),    # 3 top rear
        (0.0, -0.3, -0.8),   # 4 bottom rear
        (-3.0, 0.0, -1.5),   # 5 left wing tip
        (3.0, 0.0, -1.5),    # 6 right wing tip
        (-0.4, 0.2, -1.0),   # 7 engine
        (0.4, 0.2, -1.0),    # 8 engine
        (0.4, -0.1, -1.0),   # 9 engine
        (-0.4, -0.1, -1.0),  # 10 engine
        (0.0, 0.0, 3.6),     # 11 antenna tip
    ]
    hull, wings, engine, antenna = 1, 2, 3, 4
    polygons = [
        ((0, 1, 3), hull), ((0, 3, 2), hull), ((0, 4, 1), hull), ((0, 2, 4), hull),
        ((1, 5, 2), wings), ((2, 6, 1), wings),
        ((7, 8, 9, 10), engine), ((1, 4, 2, 3), engine),
        ((0, 11), antenna),
    ]
    return form(
        pnts(points),
        srfs(["Hull", "Wings", "Engine", "Antenna"]),
        pols(polygons),
        surf("Hull", colr(160, 170, 190), flag(SMOOTH),
             sub(b"CTEX", name("Cylindrical Image Map")), sub(b"TIMG", name("Images/hull.iff")),
             sub(b"TFLG", struct.pack(">H", Z_AXIS)), vec(b"TSIZ", 2.0, 1.0, 4.0), vec(b"TCTR", 0.0, 0.0, 1.0)),
        surf("Wings", colr(120, 30, 30), flag(DOUBLE_SIDED)),
        surf("Engine", colr(255, 160, 0), flag(SMOOTH | DOUBLE_SIDED)),
        surf("Antenna", colr(250, 250, 250)),
    )


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for file_name, data in (("cube.lwo", cube()), ("ship.lwo", ship())):
        with open(os.path.join(here, file_name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
