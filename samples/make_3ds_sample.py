#!/usr/bin/env python3
"""Writes the sample 3D Studio scene crates.3ds next to this script.

A 3D Studio file is a tree of chunks: a 16-bit id and a 32-bit length (which
counts the 6 header bytes), both little-endian, then the chunk's data and its
sub-chunks. This scene holds two meshes, Crate (a cube) and Spire (a
pyramid), a material, and a camera with its target. The keyframer moves,
turns and scales Crate, moves Spire, and moves the camera and its target.
"""
import os
import struct


def chunk(cid, *parts):
    body = b"".join(parts)
    return struct.pack("<HI", cid, len(body) + 6) + body


def cstr(text):
    return text.encode("ascii") + b"\0"


def floats(*values):
    return struct.pack("<%df" % len(values), *values)


def points(pts):
    return chunk(0x4110, struct.pack("<H", len(pts)), b"".join(floats(*p) for p in pts))


def faces(fs, material):
    data = struct.pack("<H", len(fs)) + b"".join(struct.pack("<4H", a, b, c, 7) for a, b, c in fs)
    group = chunk(0x4130, cstr(material), struct.pack("<H", len(fs)), struct.pack("<%dH" % len(fs), *range(len(fs))))
    smoothing = chunk(0x4150, struct.pack("<%dI" % len(fs), *([1] * len(fs))))
    return chunk(0x4120, data, group, smoothing)


def mesh(name, pts, fs, material):
    matrix = chunk(0x4160, floats(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0))
    return chunk(0x4000, cstr(name), chunk(0x4100, points(pts), faces(fs, material), matrix))


def camera(name, position, target, bank, lens):
    ranges = chunk(0x4720, floats(1, 5000))
    return chunk(0x4000, cstr(name), chunk(0x4700, floats(*position, *target, bank, lens), ranges))


def material(name, rgb):
    colour = chunk(0x0011, bytes(rgb))
    return chunk(0xAFFF, chunk(0xA000, cstr(name)), chunk(0xA020, colour))


def track(tid, keys):
    """keys: (frame, values); values as the track's kind needs them."""
    data = struct.pack("<HIII", 0, 0, 0, len(keys))
    for frame, values in keys:
        data += struct.pack("<IH", frame, 0) + floats(*values)
    return chunk(tid, data)


def node(kind, name, node_id, parent, *tracks):
    header = chunk(0xB010, cstr(name), struct.pack("<HHH", 0x4000, 0, parent))
    return chunk(kind, chunk(0xB030, struct.pack("<H", node_id)), header, *tracks)


NO_PARENT = 0xFFFF


def crate():
    pts = [(x, y, z) for z in (0.0, 20.0) for y in (-10.0, 10.0) for x in (-10.0, 10.0)]
    # index = x + 2 y + 4 z (0 or 1 each); faces wind counter-clockwise seen from outside
    fs = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
          (2, 6, 7), (2, 7, 3), (0, 4, 6), (0, 6, 2), (1, 3, 7), (1, 7, 5)]
    return mesh("Crate", pts, fs, "Wood")


def spire():
    pts = [(30.0, -5.0, 0.0), (40.0, -5.0, 0.0), (40.0, 5.0, 0.0), (30.0, 5.0, 0.0), (35.0, 0.0, 30.0)]
    fs = [(0, 2, 1), (0, 3, 2), (0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)]
    return mesh("Spire", pts, fs, "Wood")


def keyframer():
    header = chunk(0xB00A, struct.pack("<H", 5), cstr("MAXSCENE"), struct.pack("<I", 60))
    segment = chunk(0xB008, struct.pack("<II", 0, 60))
    crate_node = node(0xB002, "Crate", 0, NO_PARENT,
                      chunk(0xB013, floats(0, 0, 10)),
                      track(0xB020, [(0, (0, 0, 10)), (30, (0, 40, 10)), (60, (0, 0, 10))]),
                      track(0xB021, [(0, (0, 0, 0, 1)), (30, (1.5708, 0, 0, 1)), (60, (1.5708, 0, 0, 1))]),
                      track(0xB022, [(0, (1, 1, 1)), (60, (1.5, 1.5, 1.5))]))
    spire_node = node(0xB002, "Spire", 1, NO_PARENT,
                      track(0xB020, [(0, (35, 0, 15)), (60, (35, 20, 15))]),
                      track(0xB021, [(0, (0, 0, 0, 1))]),
                      track(0xB022, [(0, (1, 1, 1))]))
    camera_node = node(0xB003, "Camera01", 2, NO_PARENT,
                       track(0xB020, [(0, (0, -150, 60)), (60, (80, -120, 60))]),
                       track(0xB023, [(0, (45,))]),
                       track(0xB024, [(0, (0,))]))
    target_node = node(0xB004, "Camera01", 3, NO_PARENT,
                       track(0xB020, [(0, (10, 0, 10)), (60, (20, 10, 10))]))
    return chunk(0xB000, header, segment, crate_node, spire_node, camera_node, target_node)


def scene():
    mesh_data = chunk(0x3D3D, chunk(0x3D3E, struct.pack("<I", 3)), chunk(0x0100, floats(1)),
                      material("Wood", (150, 110, 60)), crate(), spire(),
                      camera("Camera01", (0, -150, 60), (10, 0, 10), 0, 35))
    return chunk(0x4D4D, chunk(0x0002, struct.pack("<I", 3)), mesh_data, keyframer())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "crates.3ds"), "wb") as f:
        f.write(scene())


if __name__ == "__main__":
    main()
