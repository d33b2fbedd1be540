#!/usr/bin/python3
"""Writes one photo-like 1920 x 1080 image in each benchmarked format and times Pillow's decode
of each file (open and load, the median of RUNS runs), for bench_image_decode.

Usage: image_decode_pillow.py OUTDIR [RUNS]
Prints one line per file: name median_ms.
"""
import io
import os
import sys
import time

import numpy as np
from PIL import Image

out, runs = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 20
os.makedirs(out, exist_ok=True)
W, H = 1920, 1080
rng = np.random.default_rng(42)
y, x = np.mgrid[0:H, 0:W].astype(np.float32)
base = 128 + 90 * np.sin(x / 300.0) * np.cos(y / 240.0)
edge = np.where(((x // 64 + y // 48) % 3) == 0, 40.0, 0.0)
rgb = np.stack([base + edge, base * 0.8 + 30 * np.sin(x / 7.0), 255 - base + edge], axis=-1)
rgb = np.clip(rgb + rng.normal(0, 6, rgb.shape), 0, 255).astype(np.uint8)
photo = Image.fromarray(rgb)

files = {
    "photo.png": (photo, "PNG", {}),
    "photo.jpg": (photo, "JPEG", {"quality": 90}),
    "photo_progressive.jpg": (photo, "JPEG", {"quality": 90, "progressive": True}),
    "photo.gif": (photo.quantize(256), "GIF", {}),
    "photo.bmp": (photo, "BMP", {}),
    "photo.tga": (photo, "TGA", {"compression": "tga_rle"}),
    "photo.ppm": (photo, "PPM", {}),
    "photo.tif": (photo, "TIFF", {"compression": "tiff_lzw"}),
    "photo.webp": (photo, "WEBP", {"quality": 80}),
}
for name, (image, fmt, options) in files.items():
    buffer = io.BytesIO()
    image.save(buffer, fmt, **options)
    data = buffer.getvalue()
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        Image.open(io.BytesIO(data)).load()
        times.append(time.perf_counter() - start)
    times.sort()
    print(name, times[len(times) // 2] * 1e3, flush=True)
