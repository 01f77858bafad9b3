#!/usr/bin/env python3
"""Writes the sample LightWave object lantern.lwo (form LWO2) next to this script.

LWO2 is the object form of LightWave 6 and later: big-endian IFF chunks padded
to an even length, TAGS (surface names), one LAYR per layer followed by its
PNTS (x, y, z floats), VMAP (a UV map), POLS of type FACE (point count and
variable-length indices), PTAG SURF (polygon -> tag), CLIP (an image file) and
one SURF per surface with 16-bit sub-chunks.

The lantern has two layers: a body (a hexagonal prism with n-gon caps, UV
mapped) and a handle (a triangle and a line), so lwo2kob shows layers, fans,
UV maps and surface settings at once.
"""
import math
import os
import struct


def pad(data):
    return data + b"\0" if len(data) % 2 else data


def chunk(cid, data):
    return cid + struct.pack(">I", len(data)) + pad(data)


def sub(sid, data):
    return sid + struct.pack(">H", len(data)) + pad(data)


def name(text):
    return pad(text.encode("latin-1") + b"\0")


def vx(index):
    return struct.pack(">H", index) if index < 0xFF00 else struct.pack(">I", 0xFF000000 | index)


def layr(number, layer_name):
    return chunk(b"LAYR", struct.pack(">HHfff", number, 0, 0.0, 0.0, 0.0) + name(layer_name))


def pnts(points):
    return chunk(b"PNTS", b"".join(struct.pack(">fff", *p) for p in points))


def pols(polygons):
    data = b"FACE"
    for indices in polygons:
        data += struct.pack(">H", len(indices)) + b"".join(vx(i) for i in indices)
    return chunk(b"POLS", data)


def ptag(tags):
    return chunk(b"PTAG", b"SURF" + b"".join(vx(p) + struct.pack(">H", t) for p, t in tags))


def vmap_uv(map_name, entries):
    data = b"TXUV" + struct.pack(">H", 2) + name(map_name)
    return chunk(b"VMAP", data + b"".join(vx(p) + struct.pack(">ff", u, v) for p, u, v in entries))


def clip(index, file_name):
    return chunk(b"CLIP", struct.pack(">I", index) + sub(b"STIL", name(file_name)))


def colr(r, g, b):
    return sub(b"COLR", struct.pack(">fff", r, g, b) + vx(0))


def image_block(clip_index, projection, uv_map=None, axis=1, size=(1.0, 1.0, 1.0)):
    header = sub(b"IMAP", name("\x80") + sub(b"CHAN", b"COLR") + sub(b"ENAB", struct.pack(">H", 1)))
    tmap = sub(b"TMAP", sub(b"CNTR", struct.pack(">fff", 0.0, 0.0, 0.0) + vx(0))
               + sub(b"SIZE", struct.pack(">fff", *size) + vx(0)))
    data = header + tmap + sub(b"PROJ", struct.pack(">H", projection)) + sub(b"AXIS", struct.pack(">H", axis))
    data += sub(b"IMAG", vx(clip_index))
    if uv_map:
        data += sub(b"VMAP", name(uv_map))
    return sub(b"BLOK", data)


def surf(surface_name, *subs):
    return chunk(b"SURF", name(surface_name) + name("") + b"".join(subs))


def form(*chunks):
    body = b"LWO2" + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


def lantern():
    sides = 6
    ring = [(math.cos(2 * math.pi * k / sides), math.sin(2 * math.pi * k / sides)) for k in range(sides)]
    body = [(x, 0.0, z) for x, z in ring] + [(x, 2.0, z) for x, z in ring]
    walls = [(k, (k + 1) % sides, sides + (k + 1) % sides, sides + k) for k in range(sides)]
    caps = [tuple(range(sides - 1, -1, -1)), tuple(range(sides, 2 * sides))]
    uvs = [(p, k / sides, 0.0) for p, k in zip(range(sides), range(sides))]
    uvs += [(sides + k, k / sides, 1.0) for k in range(sides)]
    handle = [(-0.5, 2.0, 0.0), (0.5, 2.0, 0.0), (0.0, 2.6, 0.0), (0.0, 3.0, 0.0)]
    glass, metal, hook = 0, 1, 2
    return form(
        chunk(b"TAGS", name("Glass") + name("Metal") + name("Hook")),
        clip(1, "Images/glass.png"),
        clip(2, "Images/sky.iff"),
        layr(0, "Body"),
        pnts(body),
        vmap_uv("Glass UV", uvs),
        pols(walls + caps),
        ptag([(i, glass) for i in range(sides)] + [(sides, metal), (sides + 1, metal)]),
        layr(1, "Handle"),
        pnts(handle),
        pols([(0, 1, 2), (2, 3)]),
        ptag([(0, metal), (1, hook)]),
        surf("Glass", colr(0.8, 0.9, 1.0), sub(b"SIDE", struct.pack(">H", 3)), image_block(1, 5, "Glass UV")),
        surf("Metal", colr(0.3, 0.3, 0.35), sub(b"SMAN", struct.pack(">f", 1.2)), sub(b"RIMG", vx(2))),
        surf("Hook", colr(1.0, 0.8, 0.2)),
    )


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "lantern.lwo"), "wb") as out:
        out.write(lantern())


if __name__ == "__main__":
    main()
