#!/usr/bin/env python3
"""Writes the hostile-input corpus under tests/corpus/ (presets and texture
images) from fixed seeds, so the files can be remade byte for byte.

The two well-formed images come from ImageMagick's convert (convert-im6.q16
on Debian), all the broken ones are derived from them here. Files that cannot
live in git (huge presets, folders with FIFOs, dangling links, unreadable
files) are made by the tests themselves.

    python3 tests/corpus/make_corpus.py
"""
import random
import shutil
import struct
import subprocess
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
PRESETS = HERE / "presets"
TEXTURES = HERE / "textures"


def screensaver(body: str) -> str:
    return "<screensaver>\n" + body + "\n</screensaver>\n"


def write(path: Path, data) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode("latin-1"))


def presets() -> None:
    rng = random.Random(9)
    p = PRESETS
    write(p / "empty.xml", b"")
    binary = bytes(rng.randrange(256) for _ in range(4096))
    assert b"screensaver" not in binary.lower()
    write(p / "binary.xml", binary)
    write(p / "nul-in-text.xml", b"<screensaver><quality>2\x00" + b"0</quality></screensaver>")
    write(p / "tags-only.xml", "<<<<>>>><></><><<>>< >\t<\n>" * 50 + "<screensaver" + "<" * 500)
    write(p / "unterminated-tag.xml", "<screensaver>\n<quality>30</quality>\n<xmin -5\n")
    write(p / "unterminated-element.xml", "<screensaver><quality>40")
    write(p / "unterminated-comment.xml", "<screensaver><!-- <quality>20</quality>")
    long_name = "n" * 40000
    write(p / "long-names.xml", screensaver(
        f"<{long_name}>7</{long_name}>\n<quality{'q' * 100}>9</quality{'q' * 100}>\n"
        f"<{'x' * 31}>1</{'x' * 31}>\n<{'y' * 32}>1</{'y' * 32}>\n<quality>25</quality>")
        + f"<screensaver{'s' * 5000}><quality>3</quality></screensaver{'s' * 5000}>\n")
    write(p / "long-texts.xml", screensaver(
        "<texturemode>true</texturemode>\n<texture>" + "t" * 200000 + "</texture>\n"
        "<texturefolder>" + "f" * 5000 + "</texturefolder>"))
    for name, quality in [("quality-zero", "0"), ("quality-minus-five", "-5"),
                          ("quality-billion", "1000000000"), ("quality-overflow", "99999999999999999999"),
                          ("quality-words", "fifty"), ("quality-one", "1"), ("quality-large", "1000")]:
        write(p / f"{name}.xml", screensaver(f"<quality>{quality}</quality>"))
    for name, body in [
        ("extent-reversed", "<xmin>5</xmin><xmax>-5</xmax>"),
        ("extent-empty", "<ymin>3</ymin><ymax>3</ymax>"),
        ("extent-nan", "<xmin>nan</xmin><ymax>NaN</ymax>"),
        ("extent-infinite", "<xmax>1e999</xmax><ymin>-inf</ymin>"),
        ("extent-overflowing", "<xmin>-3e38</xmin><xmax>3e38</xmax>"),
        ("extent-sliver", "<xmin>0</xmin><xmax>1000000</xmax><ymin>0</ymin><ymax>0.001</ymax>"),
        ("extent-tiny", "<xmin>0</xmin><xmax>1e-30</xmax><ymin>0</ymin><ymax>1e-30</ymax>"),
        ("effect-minus-one", "<effect>-1</effect>"),
        ("effect-ninety-nine", "<effect>99</effect>"),
        ("effect-wrapping", "<effect>4294967299</effect>"),
        ("nexttexture-huge", "<texturemode>true</texturemode><texturefolder>nowhere</texturefolder>"
                             "<nexttexture>1e30</nexttexture>"),
        ("nexttexture-nan", "<texturemode>true</texturemode><nexttexture>nan</nexttexture>"),
        ("dynamics-extreme", "<elasticity>1e38</elasticity><viscosity>-1e38</viscosity>"
                             "<tension>3e38</tension><quality>20</quality>"),
        ("dynamics-nan", "<elasticity>nan</elasticity><viscosity>inf</viscosity>"
                         "<tension>-nan</tension><quality>20</quality>"),
        ("light-extreme", "<lightx>nan</lightx><lighty>1e38</lighty><lightz>-inf</lightz>"
                          "<shininess>-1e38</shininess><quality>20</quality>"),
        ("texture-outside", "<texturemode>true</texturemode>"
                            "<texture>../../../../../../../../dev/zero</texture>"),
        ("texture-wildcards", "<texturemode>true</texturemode><texturefolder>*/?/*</texturefolder>"
                              "<nexttexture>0.1</nexttexture>"),
    ]:
        write(p / f"{name}.xml", screensaver(body))
    write(p / "deep-nesting.xml", screensaver("<a>" * 20000 + "</a>" * 20000 + "<quality>20</quality>"))
    write(p / "many-elements.xml",
          "".join(f"<screensaver><quality>{k % 40 + 2}</quality></screensaver>\n" for k in range(1999))
          + screensaver("<quality>21</quality>"))


def png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def textures() -> None:
    good, broken = TEXTURES / "good", TEXTURES / "broken"
    good.mkdir(parents=True, exist_ok=True)
    broken.mkdir(parents=True, exist_ok=True)
    convert = shutil.which("convert-im6.q16") or "convert"
    # A 6 x 5 picture, red on blue with one green corner: odd, asymmetric sizes.
    draw = ["-size", "6x5", "xc:blue", "-fill", "red", "-draw", "rectangle 1,1 3,2",
            "-fill", "lime", "-draw", "point 5,4"]
    subprocess.run([convert, *draw, "-strip", str(good / "tiny.png")], check=True)
    subprocess.run([convert, *draw, "-strip", "-quality", "90", str(good / "tiny.jpg")], check=True)
    png = (good / "tiny.png").read_bytes()
    jpg = (good / "tiny.jpg").read_bytes()
    rng = random.Random(7)

    write(broken / "empty.png", b"")
    write(broken / "truncated.png", png[: len(png) // 2])
    write(broken / "truncated.jpg", jpg[: len(jpg) // 2])
    write(broken / "signature-only.png", png[:8])
    write(broken / "random.png", png[:8] + bytes(rng.randrange(256) for _ in range(600)))
    write(broken / "random.jpg", b"\xff\xd8\xff" + bytes(rng.randrange(256) for _ in range(600)))
    write(broken / "text.png", b"this is not a picture\n" * 10)
    # Headers claiming enormous pictures, with sound checksums.
    ihdr = struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0)
    write(broken / "huge-dimensions.png",
          png[:8] + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(b"\0" * 64)) + png_chunk(b"IEND", b""))
    ihdr0 = struct.pack(">IIBBBBB", 0, 0, 8, 6, 0, 0, 0)
    write(broken / "zero-dimensions.png", png[:8] + png_chunk(b"IHDR", ihdr0) + png_chunk(b"IEND", b""))
    sof = jpg.find(b"\xff\xc0")
    assert sof > 0
    huge_jpg = bytearray(jpg)
    huge_jpg[sof + 5:sof + 9] = struct.pack(">HH", 65500, 65500)
    write(broken / "huge-dimensions.jpg", bytes(huge_jpg))
    flipped = bytearray(png)
    idat = png.find(b"IDAT")
    flipped[idat + 6] ^= 0x55
    write(broken / "bad-checksum.png", bytes(flipped))
    write(broken / "bitmap.bmp", b"BM" + struct.pack("<IHHI", 70, 0, 0, 54) + bytes(60))
    write(broken / "readme.txt", b"not a candidate: the name ends in .txt\n")


if __name__ == "__main__":
    presets()
    textures()
