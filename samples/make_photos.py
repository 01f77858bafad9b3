#!/usr/bin/env python3
"""Writes the sample pictures meadow.png and meadow.jpg next to this script.

The picture, a meadow under a blue sky with a few clouds and a tree, is drawn
here pixel by pixel and saved by the Python imaging library (Debian:
python3-pil) as the pictures people have are saved today: an interlaced
true-colour PNG and a progressive JPEG with 4:2:0 chroma subsampling.
"""
import math
import os

from PIL import Image

WIDTH, HEIGHT = 192, 128


def clamp(v):
    return max(0, min(255, int(v)))


def pixel(x, y):
    fx, fy = x / WIDTH, y / HEIGHT  # fy = 0 at the top
    horizon = 0.58 + 0.04 * math.sin(fx * 7.0)
    tree = (fx - 0.3) ** 2 / 0.004 + (fy - 0.42) ** 2 / 0.02 < 1
    trunk = abs(fx - 0.3) < 0.012 and 0.5 < fy < horizon + 0.05
    if trunk:
        return (90, 60, 35)
    if tree:
        leaf = 0.5 + 0.5 * math.sin(x * 1.7) * math.cos(y * 1.3)
        return (clamp(30 + 30 * leaf), clamp(90 + 60 * leaf), clamp(30 + 20 * leaf))
    if fy < horizon:
        cloud = max(0.0, math.sin(fx * 9 + 1) * math.sin(fy * 14) - 0.45) * 2.5
        r, g, b = 80 + 90 * fy, 140 + 70 * fy, 230 - 20 * fy
        return (clamp(r + (255 - r) * cloud), clamp(g + (255 - g) * cloud), clamp(b + (255 - b) * cloud))
    grass = 0.5 + 0.5 * math.sin(x * 0.9 + math.sin(y * 0.7) * 2)
    flower = (x * 7 + y * 13) % 97 == 0
    if flower:
        return (240, 220, 60)
    depth = (fy - horizon) / (1 - horizon)
    return (clamp(60 + 40 * grass + 30 * depth), clamp(120 + 60 * grass), clamp(40 + 20 * grass))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    picture = Image.new("RGB", (WIDTH, HEIGHT))
    picture.putdata([pixel(x, y) for y in range(HEIGHT) for x in range(WIDTH)])
    picture.save(os.path.join(here, "meadow.png"), interlace=1)
    picture.save(os.path.join(here, "meadow.jpg"), quality=90, progressive=True, subsampling="4:2:0")


if __name__ == "__main__":
    main()
