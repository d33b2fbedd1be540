#!/usr/bin/python3
"""Writes one small file per image format with the pixels a decoder must produce, and
Pillow-resized images for the resize comparison.

Usage: image_fixtures.py OUTDIR

OUTDIR/manifest.txt lists one fixture a line: file pixel_format width height tolerance.
Each FILE has FILE.expect beside it: the expected samples, row-major, channels interleaved,
little-endian (u8, u16 or f32 as the pixel format says). OUTDIR/resize.txt lists
source target_width target_height expected for the resize comparison (expected: raw 8-bit).
"""

import base64
import io
import os
import struct
import sys
import zlib

import numpy as np
from PIL import Image

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
manifest = []


def pattern(w=23, h=17):
    y, x = np.mgrid[0:h, 0:w]
    r = (x * 11) % 256
    g = (y * 15) % 256
    b = (x * y * 7 + 3) % 256
    a = (255 - x * 5 - y * 3) % 256
    return np.stack([r, g, b, a], axis=-1).astype(np.uint8)


RGBA = pattern()
RGB = RGBA[..., :3].copy()
L = RGBA[..., 0].copy()
H, W = L.shape


def emit(name, data, fmt, expected, tolerance=0):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    arr = np.ascontiguousarray(expected)
    dtype = {"8": "<u1", "16": "<u2", "32F": "<f4"}[fmt.lstrip("LaRgbA").replace("a", "")]
    h, w = arr.shape[0], arr.shape[1]
    with open(os.path.join(OUT, name + ".expect"), "wb") as f:
        f.write(arr.astype(dtype).tobytes())
    manifest.append(f"{name} {fmt} {w} {h} {tolerance}")


def pil_bytes(image, fmt, **options):
    buf = io.BytesIO()
    image.save(buf, fmt, **options)
    return buf.getvalue()


def decoded(data):
    return np.asarray(Image.open(io.BytesIO(data)))


# PNG
emit("rgb8.png", pil_bytes(Image.fromarray(RGB), "PNG"), "Rgb8", RGB)
emit("rgba8.png", pil_bytes(Image.fromarray(RGBA), "PNG"), "Rgba8", RGBA)
emit("l8.png", pil_bytes(Image.fromarray(L), "PNG"), "L8", L)
emit("la8.png", pil_bytes(Image.fromarray(RGBA[..., [0, 3]].copy(), "LA"), "PNG"), "La8", RGBA[..., [0, 3]])
L16 = (L.astype(np.uint32) * 257 + 100).astype(np.uint16)
emit("l16.png", pil_bytes(Image.fromarray(L16, "I;16"), "PNG"), "L16", L16)
palette = Image.fromarray(RGB).quantize(16)
emit("palette.png", pil_bytes(palette, "PNG"), "Rgb8", np.asarray(palette.convert("RGB")))
bits = Image.fromarray(((L > 128) * 255).astype(np.uint8)).convert("1")
emit("bilevel.png", pil_bytes(bits, "PNG"), "L8", np.asarray(bits.convert("L")))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


RGB16 = (RGB.astype(np.uint32) * 256 + RGB[..., ::-1]).astype(np.uint16)
raw = b"".join(b"\x00" + RGB16[y].astype(">u2").tobytes() for y in range(H))
png16 = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 16, 2, 0, 0, 0))
         + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))
emit("rgb16.png", png16, "Rgb16", RGB16)

# JPEG: another decoder's inverse transform differs by a few levels.
jpeg = pil_bytes(Image.fromarray(RGB), "JPEG", quality=95, subsampling=0)
emit("rgb.jpg", jpeg, "Rgb8", decoded(jpeg), tolerance=6)
jpeg_l = pil_bytes(Image.fromarray(L), "JPEG", quality=95)
emit("grey.jpg", jpeg_l, "L8", decoded(jpeg_l), tolerance=6)

# GIF: the first of two frames.
frames = [Image.fromarray(RGB).quantize(32), Image.fromarray(255 - RGB).quantize(32)]
gif = io.BytesIO()
frames[0].save(gif, "GIF", save_all=True, append_images=frames[1:], duration=100, loop=0)
first = Image.open(io.BytesIO(gif.getvalue()))
first.seek(0)
emit("two_frames.gif", gif.getvalue(), "Rgba8", np.asarray(first.convert("RGBA")))


def gif_lzw(indices, min_size):
    """Literal codes only, with a clear code before the table would widen them."""
    clear, width = 1 << min_size, min_size + 1
    room = (1 << width) - clear - 2
    codes, n = [clear], 0
    for i in indices:
        if n == room - 1:
            codes.append(clear)
            n = 0
        codes.append(int(i))
        n += 1
    codes.append(clear + 1)
    acc = bits = 0
    packed = bytearray()
    for c in codes:
        acc |= c << bits
        bits += width
        while bits >= 8:
            packed.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        packed.append(acc)
    out = bytearray([min_size])
    for k in range(0, len(packed), 255):
        out += bytes([len(packed[k:k + 255])]) + packed[k:k + 255]
    return bytes(out + b"\0")


def gif_table(colours):
    bits = max(1, (len(colours) - 1).bit_length())
    return bits, b"".join(bytes(c) for c in colours) + b"\0" * (3 * ((1 << bits) - len(colours)))


def gif_frame_on_screen(screen, colours, left, top, indices, background=0, transparent=None, local=None,
                        interlace=False):
    h, w = indices.shape
    out = bytearray(b"GIF89a" + struct.pack("<HH", *screen))
    bits, table = gif_table(colours)
    out += bytes([0x80 | (bits - 1), background, 0]) + table
    if transparent is not None:
        out += bytes([0x21, 0xF9, 4, 1, 0, 0, transparent, 0])
    flags, local_table = (0x40 if interlace else 0), b""
    if local:
        local_bits, local_table = gif_table(local)
        flags |= 0x80 | (local_bits - 1)
    out += b"," + struct.pack("<HHHH", left, top, w, h) + bytes([flags]) + local_table
    order = list(range(h))
    if interlace:
        order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
    return bytes(out + gif_lzw(indices[order].flatten(), 2) + b";")


def emit_as_pillow_reads(name, data):
    emit(name, data, "Rgba8", decoded_rgba(data))


def decoded_rgba(data):
    return np.asarray(Image.open(io.BytesIO(data)).convert("RGBA"))


# A frame smaller than the screen or placed on it: composed onto the screen as Pillow reads it,
# the uncovered area in the frame's transparent colour or else its first colour.
emit_as_pillow_reads("corner_of_screen.gif", base64.b64decode("R0lGODlhQABAAIAAAAAAAP///ywAAAAACAAIAAACBoyPqcvtXQA7"))
four = [(10, 20, 30), (200, 0, 0), (0, 200, 0), (0, 0, 200)]
spots = np.array([[1, 2, 3], [3, 1, 2]])
emit_as_pillow_reads("placed_frame.gif", gif_frame_on_screen((6, 5), four, 2, 1, spots, background=2))
emit_as_pillow_reads("placed_transparent_frame.gif",
                     gif_frame_on_screen((6, 5), four, 2, 1, spots, background=2, transparent=1))
emit_as_pillow_reads("placed_local_colours.gif",
                     gif_frame_on_screen((6, 5), four, 2, 1, spots, local=[(1, 1, 1), (2, 2, 2), (3, 3, 3), (4, 4, 4)]))
emit_as_pillow_reads("frame_past_screen.gif", gif_frame_on_screen((6, 5), four, 4, 3, spots))
emit_as_pillow_reads("index_past_colour_map.gif", gif_frame_on_screen((4, 2), four[:2], 0, 1, np.array([[0, 1, 2, 3]])))
emit_as_pillow_reads("placed_interlaced.gif",
                     gif_frame_on_screen((3, 11), four, 1, 1, np.arange(20).reshape(10, 2) % 4, interlace=True))

# BMP: Pillow's own files, and every other layout written here and checked against Pillow's reading.
emit("rgb24.bmp", pil_bytes(Image.fromarray(RGB), "BMP"), "Rgb8", RGB)
emit("palette8.bmp", pil_bytes(palette, "BMP"), "Rgb8", np.asarray(palette.convert("RGB")))
emit("bits1.bmp", pil_bytes(bits, "BMP"), "Rgb8", np.asarray(bits.convert("RGB")))
emit("grey8.bmp", pil_bytes(Image.fromarray(L), "BMP"), "Rgb8", np.asarray(Image.fromarray(L).convert("RGB")))
# Pillow writes alpha as the fourth byte of uncompressed 32-bit pixels, which readers take as padding.
emit("rgba32.bmp", pil_bytes(Image.fromarray(RGBA), "BMP"), "Rgb8", RGB)


def bmp(rows, w, h, bpp, colours=(), compression=0, masks=(), header=40, top_down=False):
    """rows: the pixel data as stored (bottom row first unless top_down); colours: (r, g, b)."""
    entry = 3 if header == 12 else 4
    table = b"".join(bytes([b, g, r, 0][:entry]) for r, g, b in colours)
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bpp)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, -h if top_down else h, 1, bpp, compression, len(rows),
                           2835, 2835, len(colours), 0)
        fields = b"".join(struct.pack("<I", m) for m in masks)
        if header == 40:
            info += fields
        else:
            info += fields + b"\0" * (header - 40 - len(fields))
    offset = 14 + len(info) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + table + rows


def packed_rows(values, bpp, bottom_up=True):
    """Rows of indices or little-endian pixel values, each padded to four bytes."""
    out = b""
    for row in (values[::-1] if bottom_up else values):
        if bpp < 8:
            acc, n, data = 0, 0, bytearray()
            for v in row:
                acc, n = acc << bpp | int(v), n + bpp
                if n == 8:
                    data.append(acc)
                    acc = n = 0
            if n:
                data.append(acc << (8 - n))
        else:
            data = b"".join(int(v).to_bytes(bpp // 8, "little") for v in row)
        out += bytes(data) + b"\0" * (-len(data) % 4)
    return out


def emit_bmp(name, data, fmt="Rgb8"):
    pixels = decoded_rgba(data)
    emit(name, data, fmt, pixels if fmt == "Rgba8" else pixels[..., :3])


SIXTEEN = [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)]
index4 = (L // 16).astype(np.uint8)
index8 = np.asarray(palette)
colours8 = [tuple(palette.getpalette()[3 * i:3 * i + 3]) for i in range(16)]
bgr = RGB[..., ::-1].astype(np.uint32)
flip = packed_rows(bgr[..., 0] | bgr[..., 1] << 8 | bgr[..., 2] << 16, 24, bottom_up=False)
emit_bmp("top_down24.bmp", bmp(flip, W, H, 24, top_down=True))
emit_bmp("top_down8.bmp", bmp(packed_rows(index8, 8, bottom_up=False), W, H, 8, colours8, top_down=True))
emit_bmp("palette4.bmp", bmp(packed_rows(index4, 4), W, H, 4, SIXTEEN))
emit_bmp("os2_palette8.bmp", bmp(packed_rows(index8, 8), W, H, 8, colours8 + [(0, 0, 0)] * 240, header=12))
r5, g5, b5 = (RGB[..., 0] >> 3).astype(np.uint32), (RGB[..., 1] >> 3).astype(np.uint32), (RGB[..., 2] >> 3).astype(np.uint32)
emit_bmp("rgb555.bmp", bmp(packed_rows(r5 << 10 | g5 << 5 | b5, 16), W, H, 16))
g6 = (RGB[..., 1] >> 2).astype(np.uint32)
emit_bmp("bitfields565.bmp", bmp(packed_rows(r5 << 11 | g6 << 5 | b5, 16), W, H, 16, compression=3,
                                 masks=(0xF800, 0x7E0, 0x1F)))
rgba = RGBA.astype(np.uint32)
emit_bmp("bitfields32_v5.bmp", bmp(packed_rows(rgba[..., 0] | rgba[..., 1] << 8 | rgba[..., 2] << 16 | rgba[..., 3] << 24,
                                               32), W, H, 32, compression=3,
                                   masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000), header=124), "Rgba8")
emit_bmp("bitfields32_xbgr.bmp", bmp(packed_rows(rgba[..., 2] << 8 | rgba[..., 1] << 16 | rgba[..., 0] << 24, 32),
                                     W, H, 32, compression=3, masks=(0xFF000000, 0xFF0000, 0xFF00)))


def rle(rows, four_bits):
    """Runs of equal indices, absolute stretches for the rest (of even length for four bits,
    which Pillow reads wrongly otherwise), an end of line after each row, an end of bitmap."""
    out = bytearray()
    for row in rows:
        row = [int(v) for v in row]
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and run < 255 and row[x + run] == row[x]:
                run += 1
            if run >= 3 or len(row) - x < 4:
                out += bytes([run, row[x] * 17 if four_bits else row[x]])
                x += run
                continue
            stretch = min(len(row) - x, 255 if not four_bits else 254)
            stretch -= stretch % 2 if four_bits else 0
            data = row[x:x + stretch]
            if four_bits:
                data = [data[k] << 4 | data[k + 1] for k in range(0, len(data), 2)]
            out += bytes([0, stretch]) + bytes(data) + b"\0" * (len(data) % 2)
            x += stretch
        out += b"\0\0"
    return bytes(out + b"\0\1")


stripes = index8.copy()
stripes[:, 5:15] = 3  # runs
stripes4 = index4.copy()
stripes4[2:6, 3:20] = 9
emit_bmp("rle8.bmp", bmp(rle(stripes[::-1], False), W, H, 8, colours8, compression=1))
emit_bmp("rle4.bmp", bmp(rle(stripes4[::-1], True), W, H, 4, SIXTEEN, compression=2))
# Rows ended early leave index 0.
cut_rows = bytes([4, 1, 0, 0, 0, 3, 5, 6, 7, 0, 0, 0, 7, 2, 0, 0, 1, 4, 0, 0, 0, 1])
emit_bmp("rle8_rows_ended_early.bmp", bmp(cut_rows, 9, 4, 8, colours8, compression=1))
cut_rows = bytes([5, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 0, 3, 0xAB, 0, 0, 9, 0xCD, 0, 0, 0, 1])
emit_bmp("rle4_rows_ended_early.bmp", bmp(cut_rows, 9, 4, 4, SIXTEEN, compression=2))
# A delta moves right and up, and the bitmap may end before its last row (Pillow 9 misreads the
# one and refuses the other): what they pass over is index 0.
delta = bytes([2, 1, 0, 2, 3, 1, 2, 2, 0, 0, 1, 3, 0, 1])
expected = np.zeros((3, 7), np.uint8)
expected[2, 0:2] = 1   # bottom row first
expected[1, 5:7] = 2   # after moving 3 right and 1 up
expected[0, 0] = 3     # after the end of that line
emit("rle8_delta.bmp", bmp(delta, 7, 3, 8, colours8, compression=1), "Rgb8", np.array(colours8, np.uint8)[expected])

# TGA
emit("rgb.tga", pil_bytes(Image.fromarray(RGB), "TGA"), "Rgb8", RGB)
emit("rgba_rle.tga", pil_bytes(Image.fromarray(RGBA), "TGA", compression="tga_rle"), "Rgba8", RGBA)
emit("grey.tga", pil_bytes(Image.fromarray(L), "TGA"), "L8", L)
emit("grey_rle_top_down.tga", pil_bytes(Image.fromarray(L), "TGA", compression="tga_rle", orientation=1), "L8", L)
LA = RGBA[..., [0, 3]].copy()
emit("grey_alpha.tga", pil_bytes(Image.fromarray(LA, "LA"), "TGA"), "La8", LA)
emit("palette.tga", pil_bytes(palette, "TGA"), "Rgb8", np.asarray(palette.convert("RGB")))
emit("palette_rle.tga", pil_bytes(palette, "TGA", compression="tga_rle"), "Rgb8", np.asarray(palette.convert("RGB")))


def tga(image_type, w, h, depth, data, descriptor=0, colour_map=b"", map_bits=0, map_first=0):
    entries = len(colour_map) // max(1, (map_bits + 7) // 8)
    return struct.pack("<BBBHHBHHHHBB", 0, 1 if colour_map else 0, image_type, map_first, entries, map_bits, 0, 0,
                       w, h, depth, descriptor) + colour_map + data


def emit_tga(name, data, fmt):
    pixels = decoded_rgba(data)
    emit(name, data, fmt, pixels if fmt == "Rgba8" else pixels[..., :3])


# Written here and checked against Pillow's reading: 16-bit pixels, right-to-left rows, a colour map
# of 16-bit entries starting past index 0.
rgb15 = (r5 << 10 | (RGB[..., 1] >> 3).astype(np.uint32) << 5 | b5 | 0x8000).astype("<u2")
emit_tga("rgb16.tga", tga(2, W, H, 16, rgb15[::-1].tobytes()), "Rgb8")
emit_tga("right_to_left.tga", tga(2, W, H, 24, RGB[:, ::-1, ::-1].copy().tobytes(), descriptor=0x30), "Rgb8")
runs = b"".join(bytes([0x80 | 127]) + bytes(RGB[0, k, ::-1]) for k in range(3)) + bytes([0x80 | 2]) + bytes(RGB[1, 0, ::-1])
# Runs that go on into the next row, which older writers make (and Pillow refuses).
across = np.array([RGB[0, i // 128] if i < 384 else RGB[1, 0] for i in range(43 * 9)], np.uint8).reshape(9, 43, 3)
emit("runs_across_rows.tga", tga(10, 43, 9, 24, runs, descriptor=0x20), "Rgb8", across)
map16 = np.array([(i * 2) | (31 - i) << 5 | (i % 7) << 10 for i in range(16)], "<u2").tobytes()
emit_tga("map16.tga", tga(1, W, H, 8, (index4[::-1] + 4).astype(np.uint8).tobytes(), colour_map=map16, map_bits=16,
                          map_first=4), "Rgb8")

# PNM, binary and ASCII; samples scale from their maximum value to the full range.
emit("rgb.ppm", pil_bytes(Image.fromarray(RGB), "PPM"), "Rgb8", RGB)
emit("grey.pgm", pil_bytes(Image.fromarray(L), "PPM"), "L8", L)
emit("grey16.pgm", b"P5\n%d %d\n65535\n" % (W, H) + L16.astype(">u2").tobytes(), "L16", L16)
emit("bits.pbm", pil_bytes(bits, "PPM"), "L8", np.asarray(bits.convert("L")))
hundred = (RGB.astype(np.uint32) * 100 // 255).astype(np.uint8)
emit("max100.ppm", b"P6 %d %d 100\n" % (W, H) + hundred.tobytes(), "Rgb8", (hundred.astype(np.uint32) * 255 + 50) // 100)
thousand = L.astype(np.uint32) * 1000 // 255
emit("max1000.pgm", b"P5 %d %d 1000\n" % (W, H) + thousand.astype(">u2").tobytes(), "L16",
     (thousand * 65535 + 500) // 1000)
small = RGB // 17  # 0..15
text = "P3\n# fifteen levels\n%d %d\n15\n" % (W, H) + "\n".join(" ".join(str(v) for v in row.flatten()) for row in small)
emit("ascii15.ppm", text.encode(), "Rgb8", (small.astype(np.uint32) * 255 + 7) // 15)
text = "P2 %d %d 255\n" % (W, H) + " ".join(str(v) for v in L.flatten()) + "\n"
emit("ascii.pgm", text.encode(), "L8", L)
bitmask = (L > 100).astype(np.uint8)
text = "P1\n%d %d\n" % (W, H) + "\n".join("".join(str(v) for v in row) for row in bitmask)
emit("ascii.pbm", text.encode(), "L8", np.where(bitmask == 1, 0, 255))
pam = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (W, H) + RGBA.tobytes()
emit("rgba.pam", pam, "Rgba8", RGBA)

# TIFF
emit("rgb.tif", pil_bytes(Image.fromarray(RGB), "TIFF"), "Rgb8", RGB)
emit("rgba_lzw.tif", pil_bytes(Image.fromarray(RGBA), "TIFF", compression="tiff_lzw"), "Rgba8", RGBA)
emit("grey16.tif", pil_bytes(Image.fromarray(L16, "I;16"), "TIFF"), "L16", L16)
F = (L.astype(np.float32) / 255.0) * 1.5 - 0.25
emit("float.tif", pil_bytes(Image.fromarray(F, "F"), "TIFF"), "Rgb32F", np.repeat(F[..., None], 3, axis=-1))
emit("palette.tif", pil_bytes(palette, "TIFF"), "Rgba8",
     np.asarray(palette.convert("RGBA")))

# WebP
emit("lossless.webp", pil_bytes(Image.fromarray(RGB), "WEBP", lossless=True), "Rgb8", RGB)
opaque = RGBA.copy()
opaque[..., 3] = np.maximum(opaque[..., 3], 1)
emit("lossless_alpha.webp", pil_bytes(Image.fromarray(opaque), "WEBP", lossless=True, exact=True), "Rgba8", opaque)
lossy = pil_bytes(Image.fromarray(RGB), "WEBP", quality=90)
emit("lossy.webp", lossy, "Rgb8", decoded(lossy), tolerance=3)

# ICO with a PNG entry and with bitmap entries (Pillow writes only PNG entries).
icon = Image.fromarray(RGBA).resize((32, 32))
emit("png_entry.ico", pil_bytes(icon, "ICO", sizes=[(16, 16), (32, 32)]), "Rgba8",
     np.asarray(Image.open(io.BytesIO(pil_bytes(icon, "ICO", sizes=[(32, 32)]))).convert("RGBA")))


def dib(pixels, bpp, palette_rgb=None, mask=None):
    h, w = pixels.shape[0], pixels.shape[1]
    stride = ((w * bpp + 31) // 32) * 4
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        if bpp == 24:
            for x in range(w):
                row += bytes(pixels[y, x, [2, 1, 0]])
        elif bpp == 32:
            for x in range(w):
                row += bytes(pixels[y, x, [2, 1, 0, 3]])
        else:  # palette indices, high bits first
            acc = 0
            n = 0
            for x in range(w):
                acc = (acc << bpp) | int(pixels[y, x])
                n += bpp
                if n == 8:
                    row.append(acc)
                    acc = n = 0
            if n:
                row.append(acc << (8 - n))
        rows.append(bytes(row) + b"\0" * (stride - len(row)))
    mask_stride = ((w + 31) // 32) * 4
    masks = []
    for y in range(h - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(w):
            if mask is not None and mask[y, x]:
                row[x // 8] |= 0x80 >> (x % 8)
        masks.append(bytes(row))
    colours = b"" if palette_rgb is None else b"".join(bytes([b, g, r, 0]) for r, g, b in palette_rgb)
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, bpp, 0, 0, 0, 0,
                         0 if palette_rgb is None else len(palette_rgb), 0)
    return header + colours + b"".join(rows) + b"".join(masks)


def ico(entries):
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for w, h, bpp, data in entries:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, bpp, len(data), offset + len(body))
        body += data
    return out + body


mask = (np.add.outer(np.arange(H), np.arange(W)) % 5) == 0
with_mask = RGBA.copy()
with_mask[..., 3] = np.where(mask, 0, 255)
emit("bmp24_entry.ico", ico([(8, 8, 4, dib(np.zeros((8, 8), np.uint8), 4, [(0, 0, 0)] * 16)),
                             (W, H, 24, dib(RGB, 24, mask=mask))]), "Rgba8", with_mask)
pal = [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)]
idx = (L // 16).astype(np.uint8)
expected = np.zeros((H, W, 4), np.uint8)
expected[..., :3] = np.array(pal, np.uint8)[idx]
expected[..., 3] = np.where(mask, 0, 255)
emit("bmp4_entry.ico", ico([(W, H, 4, dib(idx, 4, pal, mask=mask))]), "Rgba8", expected)
emit("bmp32_entry.ico", ico([(W, H, 32, dib(RGBA, 32))]), "Rgba8", RGBA)

# DDS: uncompressed with channel masks, and the three block-compressed formats.
def dds(w, h, pixel_format, data, dx10=b""):
    header = struct.pack("<4sIIIIIII44x", b"DDS ", 124, 0x1007, h, w, 0, 0, 1)
    return header + pixel_format + struct.pack("<IIII4x", 0x1000, 0, 0, 0) + dx10 + data


def masked(flags, bits, r, g, b, a):
    return struct.pack("<II4sIIIII", 32, flags, b"\0\0\0\0", bits, r, g, b, a)


def fourcc(code):
    return struct.pack("<II4sIIIII", 32, 0x4, code, 0, 0, 0, 0, 0)


bgra = RGBA[..., [2, 1, 0, 3]].tobytes()
emit("bgra.dds", dds(W, H, masked(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), bgra), "Rgba8", RGBA)
emit("bgr.dds", dds(W, H, masked(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0), RGB[..., ::-1].tobytes()), "Rgb8", RGB)
emit("luminance.dds", dds(W, H, masked(0x20000, 8, 0xFF, 0, 0, 0), L.tobytes()), "L8", L)


def rgb565(r, g, b):
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)


def expand(c):
    r, g, b = c >> 11, (c >> 5) & 63, c & 31
    return [r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2]


def colour_block(c0, c1, indices, four_colour):
    p0, p1 = expand(c0), expand(c1)
    if c0 > c1 or four_colour:
        pal = [p0 + [255], p1 + [255], [(2 * a + b + 1) // 3 for a, b in zip(p0, p1)] + [255],
               [(a + 2 * b + 1) // 3 for a, b in zip(p0, p1)] + [255]]
    else:
        pal = [p0 + [255], p1 + [255], [(a + b + 1) // 2 for a, b in zip(p0, p1)] + [255], [0, 0, 0, 0]]
    bits = sum(i << (2 * k) for k, i in enumerate(indices))
    return struct.pack("<HHI", c0, c1, bits), [pal[i] for i in indices]


BW, BH = 10, 6  # not multiples of four: the last blocks are cut
rng = np.random.default_rng(7)
blocks_x, blocks_y = 3, 2


def block_image(make_block, block_size):
    data = b""
    out = np.zeros((blocks_y * 4, blocks_x * 4, 4), np.uint8)
    for by in range(blocks_y):
        for bx in range(blocks_x):
            raw, texels = make_block()
            data += raw
            for i, t in enumerate(texels):
                out[by * 4 + i // 4, bx * 4 + i % 4] = t
    return data, out[:BH, :BW]


def bc1():
    c = sorted(int(v) for v in rng.integers(0, 65536, 2))
    c0, c1 = (c[1], c[0]) if rng.integers(0, 2) else (c[0], c[1])  # both colour modes
    return colour_block(c0, c1, [int(v) for v in rng.integers(0, 4, 16)], False)


data, texels = block_image(bc1, 8)
emit("bc1.dds", dds(BW, BH, fourcc(b"DXT1"), data), "Rgb8", texels[..., :3])


def bc2():
    alphas = [int(v) for v in rng.integers(0, 16, 16)]
    alpha = bytes(alphas[2 * k] | alphas[2 * k + 1] << 4 for k in range(8))
    raw, texels = colour_block(int(rng.integers(0, 65536)), int(rng.integers(0, 65536)),
                               [int(v) for v in rng.integers(0, 4, 16)], True)
    return alpha + raw, [t[:3] + [a * 17] for t, a in zip(texels, alphas)]


data, texels = block_image(bc2, 16)
emit("bc2.dds", dds(BW, BH, fourcc(b"DXT3"), data), "Rgba8", texels)


def bc3():
    a0, a1 = (int(v) for v in rng.integers(0, 256, 2))
    if a0 > a1:
        pal = [a0, a1] + [((7 - i) * a0 + i * a1 + 3) // 7 for i in range(1, 7)]
    else:
        pal = [a0, a1] + [((5 - i) * a0 + i * a1 + 2) // 5 for i in range(1, 5)] + [0, 255]
    idx = [int(v) for v in rng.integers(0, 8, 16)]
    bits = sum(i << (3 * k) for k, i in enumerate(idx))
    raw, texels = colour_block(int(rng.integers(0, 65536)), int(rng.integers(0, 65536)),
                               [int(v) for v in rng.integers(0, 4, 16)], True)
    return bytes([a0, a1]) + bits.to_bytes(6, "little") + raw, [t[:3] + [pal[i]] for t, i in zip(texels, idx)]


data, texels = block_image(bc3, 16)
emit("bc3.dds", dds(BW, BH, fourcc(b"DX10"), data, struct.pack("<IIIII", 77, 3, 0, 1, 0)), "Rgba8", texels)

# QOI, written by a full encoder so every chunk kind occurs.
def qoi(pixels, channels):
    h, w = pixels.shape[0], pixels.shape[1]
    out = bytearray(b"qoif" + struct.pack(">IIBB", w, h, channels, 0))
    index = [(0, 0, 0, 0)] * 64
    prev = (0, 0, 0, 255)
    run = 0
    flat = [tuple(int(v) for v in p) + ((255,) if channels == 3 else ()) for p in pixels.reshape(-1, channels)]
    for i, px in enumerate(flat):
        if px == prev:
            run += 1
            if run == 62 or i == len(flat) - 1:
                out.append(0xC0 | (run - 1))
                run = 0
            continue
        if run:
            out.append(0xC0 | (run - 1))
            run = 0
        h_ = (px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64
        if index[h_] == px:
            out.append(h_)
        else:
            index[h_] = px
            if px[3] == prev[3]:
                dr, dg, db = ((px[k] - prev[k] + 128) % 256 - 128 for k in range(3))
                if -2 <= dr <= 1 and -2 <= dg <= 1 and -2 <= db <= 1:
                    out.append(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2))
                elif -32 <= dg <= 31 and -8 <= dr - dg <= 7 and -8 <= db - dg <= 7:
                    out += bytes([0x80 | (dg + 32), (dr - dg + 8) << 4 | (db - dg + 8)])
                else:
                    out += bytes([0xFE, px[0], px[1], px[2]])
            else:
                out += bytes([0xFF, *px])
        prev = px
    return bytes(out + b"\0" * 7 + b"\1")


smooth = RGBA.copy()
smooth[:, :8] = smooth[0, 0]  # runs
smooth[5:9, :, 0] = np.arange(W) // 3  # small differences
emit("rgba.qoi", qoi(smooth, 4), "Rgba8", smooth)
emit("rgb.qoi", qoi(smooth[..., :3].copy(), 3), "Rgb8", smooth[..., :3])

# farbfeld
RGBA16 = (RGBA.astype(np.uint32) * 257 ^ 0x5A).astype(np.uint16)
emit("rgba16.ff", b"farbfeld" + struct.pack(">II", W, H) + RGBA16.astype(">u2").tobytes(), "Rgba16", RGBA16)

# Radiance HDR, flat scanlines of RGBE.
rgbe = np.stack([RGB[..., 0], RGB[..., 1], RGB[..., 2], 120 + (L // 32)], axis=-1).astype(np.uint8)
scale = np.ldexp(1.0, rgbe[..., 3].astype(np.int32) - 136)
hdr_expected = rgbe[..., :3].astype(np.float32) * scale[..., None].astype(np.float32)
hdr_expected[rgbe[..., 3] == 0] = 0
hdr = b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (H, W) + rgbe.tobytes()
emit("flat.hdr", hdr, "Rgb32F", hdr_expected)


def hdr_rle_line(line):
    """One scan line coded as Radiance writes it: 2, 2, the width, then each channel in runs of
    at least four equal bytes (count + 128) and literal stretches (count) of up to 127 and 128."""
    out = bytearray([2, 2, len(line) >> 8, len(line) & 0xFF])
    for channel in line.T:
        x = 0
        while x < len(channel):
            run = 1
            while x + run < len(channel) and run < 127 and channel[x + run] == channel[x]:
                run += 1
            if run >= 4:
                out += bytes([128 + run, channel[x]])
                x += run
                continue
            start = x
            while x < len(channel) and x - start < 128:
                if x + 3 < len(channel) and len(set(channel[x:x + 4])) == 1:
                    break
                x += 1
            out += bytes([x - start]) + bytes(channel[start:x])
    return bytes(out)


# Runs and literals; one line stored flat among coded ones, pixels with exponent 0 are black.
coded = rgbe.copy()
coded[:, :9] = coded[0, 0]
coded[4, 6:] = [9, 8, 7, 0]
lines = [coded[y].tobytes() if y == 7 else hdr_rle_line(coded[y]) for y in range(H)]
coded_expected = coded[..., :3].astype(np.float32) * np.ldexp(1.0, coded[..., 3].astype(np.int32) - 136)[..., None]
coded_expected[coded[..., 3] == 0] = 0
emit("rle.hdr", b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (H, W) + b"".join(lines), "Rgb32F",
     coded_expected.astype(np.float32))

with open(os.path.join(OUT, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")

# Resize comparison: photo-like sources and Pillow's bicubic result (the same kernel).
resize_lines = []


def photo(w, h, seed):
    g = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    base = 128 + 90 * np.sin(x / (w / 5.0) + g.random()) * np.cos(y / (h / 4.0))
    img = np.stack([base, base * 0.8 + 30 * np.sin(x / 7.0), 255 - base], axis=-1)
    img[(x // 16 + y // 16) % 2 == 0] += 40  # hard edges
    img += g.normal(0, 6, img.shape)
    return np.clip(img, 0, 255).astype(np.uint8)


sources = {"photo_rgb.png": Image.fromarray(photo(97, 61, 1)),
           "photo_l.png": Image.fromarray(photo(80, 120, 2)[..., 1].copy())}
for name, image in sources.items():
    image.save(os.path.join(OUT, name))
    for tw, th in [(32, 20), (200, 130), (97, 40), (50, 61), (160, 33), (7, 5)]:
        out = f"{name}.{tw}x{th}.raw"
        with open(os.path.join(OUT, out), "wb") as f:
            f.write(np.asarray(image.resize((tw, th), Image.BICUBIC)).tobytes())
        resize_lines.append(f"{name} {tw} {th} {out}")
with open(os.path.join(OUT, "resize.txt"), "w") as f:
    f.write("\n".join(resize_lines) + "\n")
