#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets under fuzz/corpus/<target>/,
from fixed seeds, so they can be remade byte for byte:

    python3 fuzz/make_seeds.py

The seeds are small on purpose: libFuzzer grows its own corpus (in the build
tree) from them. Crash reproducers that became regression inputs are kept in
the same folders, named regression-*, and are never rewritten here.
"""
import random
import shutil
import struct
import subprocess
import tempfile
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
CORPUS = HERE / "corpus"


def write(target: str, name: str, data) -> None:
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode("latin-1"))


def ss(body: str) -> str:
    return f"<screensaver>\n{body}\n</screensaver>\n"


XML_SEEDS = {
    "keys": ss("<wireframe>true</wireframe><elasticity>0.5</elasticity><viscosity>0.05</viscosity>"
               "<tension>1.0</tension><blendability>0.5</blendability><xmin>-10</xmin><xmax>10</xmax>"
               "<ymin>-10</ymin><ymax>10</ymax><lightx>0</lightx><lighty>0.6</lighty><lightz>-0.8</lightz>"
               "<shininess>0.4</shininess><effect>3</effect><quality>20</quality>"),
    "text-blank": "<a> 12 </a>",
    "text-lines": "<a>first\nsecond\n</a>",
    "sibling-text": "<screensaver><xmin></xmin><xmax>5</xmax></screensaver>",
    "capitals": "<SCREENSAVER><Quality>30</Quality></SCREENSAVER>",
    "comment": "<screensaver><!-- <quality>20</quality> --></screensaver>",
    "attribute": "<screensaver version=\"1\"><quality>20</quality></screensaver>",
    "to-the-end": "<screensaver><quality>40",
    "markup-only": "<screensaver><a></a>  <b/>\n",
    "two-elements": ss("<quality>10</quality>") + ss("<quality>30</quality>"),
    "self-closing": "<screensaver><quality/><quality>7</quality></screensaver>",
    "declaration": "<?xml version=\"1.0\"?>\n<!DOCTYPE x>\n<screensaver><effect>1</effect></screensaver>",
    "one-char-end": "<screensaver><xscreensaver><quality>9</quality></screensaver>",
    "nested": "<screensaver><a><b><quality>5</quality></b></a></screensaver>",
    "long-name": "<" + "n" * 40 + ">x</" + "n" * 40 + ">",
    # Small forms of the shapes that once made reading quadratic.
    "end-starts": "<screensaver><quality>" + "</" * 300 + "<" * 600,
    "opens-one-close": "<screensaver>" + "<" * 1000 + ">",
    "unclosed-elements": "<screensaver>" * 100 + "<quality>8</quality>",
}

PRESET_SEEDS = {
    "defaults": ss(""),
    "textured-folder": ss("<texturemode>true</texturemode><texturefolder>resources/textures</texturefolder>"
                          "<nexttexture>0.1</nexttexture><quality>12</quality>"),
    "textured-named": ss("<texturemode>true</texturemode><texture>resources/textures/tiny.png</texture>"
                         "<nexttexture>0.04</nexttexture><quality>12</quality>"),
    "textured-broken": ss("<texturemode>true</texturemode><texture>resources/textures/half.png</texture>"
                          "<quality>12</quality>"),
    "wide": ss("<xmin>-20</xmin><xmax>20</xmax><ymin>-5</ymin><ymax>5</ymax><quality>30</quality>"),
    "wireframe": ss("<wireframe>true</wireframe><quality>15</quality><effect>2</effect>"),
    "dynamics": ss("<elasticity>0.9</elasticity><viscosity>0.001</viscosity><tension>3</tension>"
                   "<quality>20</quality>"),
    "light": ss("<lightx>1</lightx><lighty>0</lighty><lightz>0</lightz><shininess>20</shininess>"
                "<quality>10</quality>"),
    "reversed": ss("<xmin>5</xmin><xmax>-5</xmax><quality>10</quality>"),
    "tiny-grid": ss("<quality>1</quality>"),
}
for effect in range(6):
    PRESET_SEEDS[f"effect{effect}"] = ss(f"<quality>12</quality><effect>{effect}</effect>")

# Presets drawn by the software device: dynamics whose waves grow without
# bound, extents and lights at the edge of the float range, every fill mode
# and the picture mode; small grids, so a run is a dozen frames.
RENDER_SEEDS = {
    "defaults": ss("<quality>12</quality>"),
    "tension-5": ss("<tension>5</tension><quality>12</quality>"),
    "tension-negative": ss("<tension>-1</tension><quality>12</quality><effect>0</effect>"),
    "viscosity-negative": ss("<viscosity>-0.1</viscosity><quality>12</quality>"),
    "viscosity-3": ss("<viscosity>3</viscosity><quality>12</quality><effect>3</effect>"),
    "elasticity-1e38": ss("<elasticity>1e38</elasticity><quality>12</quality><effect>4</effect>"),
    "viscosity-2147483649": ss("<viscosity>2147483649</viscosity><quality>12</quality>"),
    "tension-minus-2147483649": ss("<tension>-2147483649</tension><quality>12</quality>"),
    "gap-tension": ss("<tension>3.3</tension><quality>12</quality><effect>1</effect>"),
    "unstable-wireframe": ss("<tension>5</tension><wireframe>true</wireframe><quality>10</quality>"),
    "unstable-textured": ss("<tension>5</tension><texturemode>true</texturemode>"
                            "<texture>resources/textures/tiny.png</texture><quality>10</quality>"),
    "extent-huge": ss("<xmin>-1e37</xmin><xmax>1e37</xmax><ymin>-1e37</ymin><ymax>1e37</ymax>"
                      "<quality>10</quality><effect>5</effect>"),
    "extent-tiny": ss("<xmin>-1e-30</xmin><xmax>1e-30</xmax><ymin>-1e-30</ymin><ymax>1e-30</ymax>"
                      "<quality>10</quality>"),
    "light-huge": ss("<lightx>3e38</lightx><lighty>-3e38</lighty><lightz>nan</lightz><shininess>1e38</shininess>"
                     "<quality>10</quality>"),
    "dynamics-nan": ss("<elasticity>nan</elasticity><viscosity>inf</viscosity><tension>-inf</tension>"
                       "<quality>10</quality>"),
}


def png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def image_seeds() -> None:
    convert = shutil.which("convert-im6.q16") or "convert"
    folder = CORPUS / "fuzz_texture_decode"
    folder.mkdir(parents=True, exist_ok=True)
    draw = ["-size", "5x3", "xc:navy", "-fill", "orange", "-draw", "point 1,1", "-fill", "white",
            "-draw", "point 4,2"]
    variants = {
        "rgb.png": ["-strip", "PNG24:"],
        "rgba.png": ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel", "-strip", "PNG32:"],
        "grey.png": ["-colorspace", "Gray", "-strip", "PNG8:"],
        "palette.png": ["-colors", "4", "-strip", "PNG8:"],
        "sixteen-bit.png": ["-depth", "16", "-strip", "PNG48:"],
        "interlaced.png": ["-interlace", "PNG", "-strip", "PNG24:"],
        "baseline.jpg": ["-strip", "-quality", "80", "JPG:"],
        "progressive.jpg": ["-strip", "-interlace", "JPEG", "-quality", "70", "JPG:"],
        "grey.jpg": ["-colorspace", "Gray", "-strip", "JPG:"],
    }
    for name, options in variants.items():
        *flags, prefix = options
        subprocess.run([convert, *draw, *flags, prefix + str(folder / name)], check=True)
    rgb = (folder / "rgb.png").read_bytes()
    ihdr = struct.pack(">IIBBBBB", 70000, 2, 8, 2, 0, 0, 0)
    (folder / "too-wide.png").write_bytes(rgb[:8] + png_chunk(b"IHDR", ihdr) + png_chunk(b"IEND", b""))
    (folder / "truncated.png").write_bytes(rgb[: len(rgb) // 2])
    progressive_seeds(folder)


def progressive_seeds(folder: Path) -> None:
    """Grey progressive JPEGs whose scans are each a full pass over the
    blocks: twenty (the decoder's budget, decodes) and sixty-four (one scan
    per coefficient, refused), written by cjpeg from a scan script."""
    cjpeg = shutil.which("cjpeg")
    if cjpeg is None:
        raise SystemExit("make_seeds.py: cjpeg (libjpeg-turbo-progs) is needed for the progressive seeds")
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        width, height = 16, 16
        (work / "grey.pgm").write_bytes(b"P5 %d %d 255\n" % (width, height)
                                         + bytes((x * 13 + y * 7) & 0xFF for y in range(height) for x in range(width)))
        bands = {"scan-budget.jpg": [(1 + i * 63 // 19, (i + 1) * 63 // 19) for i in range(19)],
                 "scan-bomb.jpg": [(k, k) for k in range(1, 64)]}
        for name, ranges in bands.items():
            script = "0: 0 0 0 0;\n" + "".join(f"0: {ss} {se} 0 0;\n" for ss, se in ranges)
            (work / "scans.txt").write_text(script)
            subprocess.run([cjpeg, "-grayscale", "-scans", str(work / "scans.txt"), "-outfile", str(folder / name),
                            str(work / "grey.pgm")], check=True)


def render_seeds() -> None:
    for name, text in RENDER_SEEDS.items():
        write("fuzz_preset_render", name + ".xml", text)


def soft_seeds() -> None:
    rng = random.Random(4)
    for k in range(6):
        write("fuzz_soft_device", f"random-{k}", bytes(rng.randrange(256) for _ in range(256 + 512 * k)))


def host_seeds() -> None:
    rng = random.Random(11)
    for k in range(4):
        write("fuzz_host_calls", f"random-{k}", bytes(rng.randrange(256) for _ in range(300 + 400 * k)))


def main() -> None:
    for name, text in XML_SEEDS.items():
        write("fuzz_xml_reader", name + ".xml", text)
    for name, text in PRESET_SEEDS.items():
        write("fuzz_preset_loader", name + ".xml", text)
    for preset in sorted((ROOT / "resources" / "presets").glob("*.xml")):
        write("fuzz_preset_loader", "shipped-" + preset.name, preset.read_bytes())
    render_seeds()
    image_seeds()
    soft_seeds()
    host_seeds()


if __name__ == "__main__":
    main()
