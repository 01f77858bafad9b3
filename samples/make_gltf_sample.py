#!/usr/bin/env python3
"""Writes the sample glTF 2.0 scene carousel.glb next to this script.

One binary file holds everything: a textured cube (its picture a 64 x 64
checkerboard PNG inside the file), a red one-sided ground quad, a null node
that turns the cube round it, a camera looking down at them, and a point and
a directional light (KHR_lights_punctual). One animation: the null node turns
once about +Y in 4 seconds (LINEAR rotation keys every quarter turn, a
quaternion passing 180 degrees), the cube bobs up and down (CUBICSPLINE
translation) and steps through two sizes (STEP scale).
"""
import json
import math
import os
import struct
import zlib


def png(width, height, rgb_at):
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in rgb_at(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class Builder:
    def __init__(self):
        self.buffer = bytearray()
        self.views, self.accessors = [], []

    def view(self, data):
        while len(self.buffer) % 4:
            self.buffer.append(0)
        self.views.append({"buffer": 0, "byteOffset": len(self.buffer), "byteLength": len(data)})
        self.buffer += data
        return len(self.views) - 1

    def floats(self, values, kind, minmax=False):
        view = self.view(struct.pack("<%df" % len(values), *values))
        width = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}[kind]
        accessor = {"bufferView": view, "componentType": 5126, "count": len(values) // width, "type": kind}
        if minmax:
            accessor["min"] = [min(values[i::width]) for i in range(width)]
            accessor["max"] = [max(values[i::width]) for i in range(width)]
        self.accessors.append(accessor)
        return len(self.accessors) - 1

    def indices(self, values):
        view = self.view(struct.pack("<%dH" % len(values), *values))
        self.accessors.append({"bufferView": view, "componentType": 5123, "count": len(values), "type": "SCALAR"})
        return len(self.accessors) - 1


def cube(b, half):
    # Each face: its normal and two axes along it, corners counter-clockwise seen from outside.
    faces = [((1, 0, 0), (0, 0, -1), (0, 1, 0)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
             ((0, 1, 0), (1, 0, 0), (0, 0, -1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
             ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0))]
    positions, normals, uvs, indices = [], [], [], []
    for n, u, v in faces:
        base = len(positions) // 3
        for su, sv, s, t in ((-1, -1, 0, 1), (1, -1, 1, 1), (1, 1, 1, 0), (-1, 1, 0, 0)):
            positions += [half * (n[k] + su * u[k] + sv * v[k]) for k in range(3)]
            normals += list(n)
            uvs += [s, t]
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return {"attributes": {"POSITION": b.floats(positions, "VEC3", True), "NORMAL": b.floats(normals, "VEC3"),
                           "TEXCOORD_0": b.floats(uvs, "VEC2")}, "indices": b.indices(indices), "material": 0}


def main():
    b = Builder()
    checker = png(64, 64, lambda x, y: (230, 200, 60) if (x // 8 + y // 8) % 2 else (40, 90, 200))
    image_view = b.view(checker)
    cube_primitive = cube(b, 1.0)
    ground = {"attributes": {"POSITION": b.floats([-6, 0, 6, 6, 0, 6, 6, 0, -6, -6, 0, -6], "VEC3", True)},
              "indices": b.indices([0, 1, 2, 0, 2, 3]), "material": 1}

    times = [0.0, 1.0, 2.0, 3.0, 4.0]
    turn = []
    for t in times:
        angle = math.pi / 2 * t
        turn += [0.0, math.sin(angle / 2), 0.0, math.cos(angle / 2)]
    bob_times = [0.0, 2.0, 4.0]
    bob = []  # in-tangent, value, out-tangent per key
    for y in (1.0, 2.0, 1.0):
        bob += [0, 0, 0, 3.0, y, 0, 0, 0, 0]
    step_times = [0.0, 2.0]
    steps = [1, 1, 1, 1.5, 1.5, 1.5]
    samplers = [
        {"input": b.floats(times, "SCALAR", True), "output": b.floats(turn, "VEC4"), "interpolation": "LINEAR"},
        {"input": b.floats(bob_times, "SCALAR", True), "output": b.floats(bob, "VEC3"),
         "interpolation": "CUBICSPLINE"},
        {"input": b.floats(step_times, "SCALAR", True), "output": b.floats(steps, "VEC3"), "interpolation": "STEP"},
    ]
    gltf = {
        "asset": {"version": "2.0", "generator": "Kestrin samples/make_gltf_sample.py"},
        "extensionsUsed": ["KHR_lights_punctual"],
        "scene": 0,
        "scenes": [{"nodes": [0, 2, 3, 4, 5]}],
        "nodes": [
            {"name": "turntable", "children": [1]},
            {"name": "cube", "mesh": 0, "translation": [3.0, 1.0, 0.0]},
            {"name": "ground", "mesh": 1},
            {"name": "camera", "camera": 0, "translation": [0.0, 6.0, 12.0],
             "rotation": [-math.sin(0.2), 0.0, 0.0, math.cos(0.2)]},
            {"name": "lamp", "translation": [2.0, 5.0, 4.0], "extensions": {"KHR_lights_punctual": {"light": 0}}},
            {"name": "sun", "rotation": [-math.sin(math.pi / 8), 0.0, 0.0, math.cos(math.pi / 8)],
             "extensions": {"KHR_lights_punctual": {"light": 1}}},
        ],
        "meshes": [{"name": "cube", "primitives": [cube_primitive]}, {"name": "ground", "primitives": [ground]}],
        "materials": [
            {"name": "checker", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}},
            {"name": "ground", "pbrMetallicRoughness": {"baseColorFactor": [0.6, 0.08, 0.05, 1.0]}},
        ],
        "textures": [{"source": 0}],
        "images": [{"bufferView": image_view, "mimeType": "image/png"}],
        "cameras": [{"type": "perspective", "perspective": {"yfov": 0.8, "znear": 0.1, "zfar": 100.0}}],
        "extensions": {"KHR_lights_punctual": {"lights": [
            {"type": "point", "color": [1.0, 0.9, 0.8]},
            {"type": "directional", "color": [0.6, 0.6, 0.7]}]}},
        "animations": [{"name": "carousel", "samplers": samplers, "channels": [
            {"sampler": 0, "target": {"node": 0, "path": "rotation"}},
            {"sampler": 1, "target": {"node": 1, "path": "translation"}},
            {"sampler": 2, "target": {"node": 1, "path": "scale"}}]}],
        "bufferViews": b.views,
        "accessors": b.accessors,
        "buffers": [{"byteLength": len(b.buffer)}],
    }
    text = json.dumps(gltf, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    binary = bytes(b.buffer) + b"\0" * (-len(b.buffer) % 4)
    glb = (b"glTF" + struct.pack("<II", 2, 12 + 8 + len(text) + 8 + len(binary)) +
           struct.pack("<I", len(text)) + b"JSON" + text + struct.pack("<I", len(binary)) + b"BIN\0" + binary)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "carousel.glb")
    with open(path, "wb") as f:
        f.write(glb)


if __name__ == "__main__":
    main()
