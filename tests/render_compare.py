#!/usr/bin/env python3
"""Renders files with gerbv and compares what they draw, pixel by pixel.

As a library: render_mask() draws a list of files into one picture over a
fixed window and returns which pixels are drawn; compare_masks() counts the
pixels where two such masks differ. Standard library only.

As a program it checks drill conversions: each Excellon file named (or, with
--foreign DIR, every drill file of DIR's boards and format cases) is
converted by quorlan into holes.gbr, and both are rendered over the same
window at the same resolution. The pictures must differ in at most 1 % of the
pixels the holes cover.

With --drilled DIR it checks drilled copies instead: each copper layer of
DIR's boards is copied drilled at (0,0) and after O1,0.5; the first copy must
draw the layer minus the holes, the second the first moved by 1 in and
0.5 in, each within 2 % of the pixels drawn.

usage: render_compare.py QUORLAN WORK_DIR (--foreign DIR | --drilled DIR | DRILL...)

Exits 77, which CTest reports as skipped, when gerbv or DIR is missing.
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

SKIPPED = 77
MAX_PIXELS = 900  # the longer side of a picture
MAX_DPI = 1000


# ---------------------------------------------------------------- PNG reading

def read_png_mask(path, threshold=128):
    """Returns (width, height, mask) of an 8-bit RGB or RGBA PNG: mask is a
    bytearray, 1 where the pixel's brightest channel reaches the threshold."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is not a PNG file")
    pos, idat = 8, []
    width = height = depth = colour_type = interlace = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
    if depth != 8 or colour_type not in (2, 6) or interlace != 0:
        raise ValueError("%s: unexpected PNG format" % path)
    bpp = 3 if colour_type == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    mask = bytearray(width * height)
    reaches = bytes(1 if v >= threshold else 0 for v in range(256))
    blank = bytes(stride)
    prev = bytearray(stride)
    at = 0
    for y in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        # Under a black row, a row of zeros stays black whatever its filter:
        # most rows of these pictures are background.
        if kind and not (line == blank and prev == blank):
            if kind == 1 or (kind == 4 and prev == blank):
                for i in range(bpp, stride):
                    line[i] = (line[i] + line[i - bpp]) & 255
            elif kind == 2:
                line = bytearray((a + b) & 255 for a, b in zip(line, prev))
            elif kind == 3:
                for i in range(stride):
                    left = line[i - bpp] if i >= bpp else 0
                    line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
            elif kind == 4:
                for i in range(bpp):
                    line[i] = (line[i] + prev[i]) & 255
                for i in range(bpp, stride):
                    a, b, c = line[i - bpp], prev[i], prev[i - bpp]
                    pa, pb, pc = b - c, a - c, a + b - c - c
                    pa, pb, pc = -pa if pa < 0 else pa, -pb if pb < 0 else pb, -pc if pc < 0 else pc
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        if line != blank:
            # 1 where any of the first three channels reaches the threshold.
            drawn = 0
            for channel in range(3):
                drawn |= int.from_bytes(line[channel::bpp].translate(reaches), "little")
            mask[y * width:(y + 1) * width] = drawn.to_bytes(width, "little")
        prev = line
    return width, height, mask


# ---------------------------------------------------------------- rendering

class Window:
    """The part of the board a picture shows: lower-left corner and size in
    inches, and the resolution."""

    def __init__(self, x, y, width, height, dpi):
        self.x, self.y, self.width, self.height, self.dpi = x, y, width, height, dpi

    @staticmethod
    def around(left, bottom, right, top, margin=0.05):
        """A window over these bounds (inches) with a margin, at the finest
        resolution that keeps the picture within MAX_PIXELS."""
        left, bottom = left - margin, bottom - margin
        width, height = right - left + margin, top - bottom + margin
        dpi = max(10, min(MAX_DPI, int(MAX_PIXELS / max(width, height))))
        return Window(left, bottom, width, height, dpi)

    def pixels(self):
        return round(self.width * self.dpi), round(self.height * self.dpi)


def gerbv_available():
    return shutil.which("gerbv") is not None


def summary(results, failing, work, success):
    """The exit status of a render test whose checks gave `results` (True for
    each drawn alike), having said how many of them `failing` ("boards are
    drawn differently"), with the pictures in `work`, or else `success`."""
    if not all(results):
        print("%d of %d %s; pictures in %s" % (results.count(False), len(results), failing, work))
        return 1
    print(success)
    return 0


def render_mask(files, window, picture):
    """Draws the files (all in white on black) into the PNG `picture` and
    returns its mask as read_png_mask does."""
    command = ["gerbv", "--export=png", "--output=" + picture, "--border=0",
               "--dpi=%d" % window.dpi, "--background=#000000",
               "--origin=%.6fx%.6f" % (window.x, window.y),
               "--window_inch=%.6fx%.6f" % (window.width, window.height)]
    for name in files:
        command += ["--foreground=#ffffff", name]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return picture_mask(picture)


_MASKS = {}  # a PNG file's digest: its mask, as read_png_mask returns it


def picture_mask(picture):
    """read_png_mask(picture), read once for every picture of the same bytes:
    files that mean the same are drawn into the same picture, and decoding is
    the slow part of a comparison. The mask returned is shared: do not change it."""
    with open(picture, "rb") as f:
        digest = hashlib.sha256(f.read()).digest()
    if digest not in _MASKS:
        _MASKS[digest] = read_png_mask(picture)
    return _MASKS[digest]


def compare_masks(first, second):
    """(mismatched pixels, foreground pixels): pixels drawn in one picture and
    not the other, and pixels drawn in either."""
    if first[:2] != second[:2]:
        raise ValueError("pictures of different sizes")
    a, b = first[2], second[2]
    mismatched = sum(1 for p, q in zip(a, b) if p != q)
    foreground = sum(1 for p, q in zip(a, b) if p or q)
    return mismatched, foreground


# ---------------------------------------------------------------- drill check

def gerber_bounds(path):
    """Bounds (inches) of what a converted holes file draws and of the origin:
    every coordinate, read in the file's own format and units, widened by the
    largest aperture, so that the picture also shows where the holes stand
    from the origin."""
    extent = gerber_extent(path)
    if extent is None:
        return None
    extent = (min(extent[0], 0.0), min(extent[1], 0.0), max(extent[2], 0.0), max(extent[3], 0.0))
    with open(path, errors="replace") as f:
        text = f.read()
    scale = 1 / 25.4 if "%MOMM" in text else 1.0
    widest = max([float(d) for d in re.findall(r"%ADD\d+C,([0-9.]+)", text)] or [0.0]) * scale
    left, bottom, right, top = extent
    return left - widest, bottom - widest, right + widest, top + widest


# Files gerbv is known to draw wrongly, checked by hand against the Excellon
# rules and the file's own header; they are compared and shown, not failed.
GERBV_MISREADS = {
    "pic18f14k50.txt": "INCH,LZ with ;FILE_FORMAT=2:4, yet gerbv reads X02689 as 0.2689 in, "
                       "not 2.689 in (its neighbours are X026614 and X025394)",
    "LimeSDR-QPCIe_1v2-RoundHoles.drl": "METRIC,LZ with four integer digits, yet gerbv reads "
                                        "the six-digit numbers (X002365) as if trailing zeros were kept",
    "test-drill-trailing-zero-suppression.exc": "trailing zeros are left out (Y15113 between "
                                                "Y151397 and Y149606 is 151.13 mm), gerbv reads "
                                                "the short numbers as 15.113 mm",
    "drill__arc-route.drl": "gerbv does not draw routed paths (G00/G02/G03) of drill files",
    "drill__linear-route.drl": "gerbv does not draw routed paths (G00/G01) of drill files",
}


FOREIGN_DRILLS = re.compile(r"\.(drl|drd|exc|tap|txt)$")


def foreign_drill_files(folder):
    found = []
    for sub in sorted(os.listdir(folder)):
        path = os.path.join(folder, sub)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            if not FOREIGN_DRILLS.search(name) or name == "README.txt":
                continue
            with open(full, "rb") as f:
                head = f.read(4096)
            if b"%FS" in head or b"%MO" in head:  # a Gerber drill drawing, not Excellon
                continue
            found.append(full)
    return found


def check_drill(quorlan, work, drill):
    name = os.path.basename(drill)
    folder = os.path.join(work, re.sub(r"[^A-Za-z0-9_.-]", "_", name))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    holes = os.path.join(folder, "holes.gbr")
    run = subprocess.run([quorlan, "N1", "N3", "N4", "S2" + drill, "N2" + holes],
                         cwd=folder, stdout=subprocess.PIPE, text=True)
    if run.returncode != 0:
        print("FAIL %s: quorlan ended with status %d%s" % (name, run.returncode, run.stdout))
        return False
    bounds = gerber_bounds(holes)
    if bounds is None:
        print("ok   %s: no holes in either file" % name)
        return True
    window = Window.around(*bounds)
    original = render_mask([drill], window, os.path.join(folder, "original.png"))
    converted = render_mask([holes], window, os.path.join(folder, "holes.png"))
    mismatched, foreground = compare_masks(original, converted)
    share = 100.0 * mismatched / max(foreground, 1)
    good = share <= 1.0
    known = not good and name in GERBV_MISREADS
    print("%s %s: %d of %d pixels differ (%.2f %%) at %d dpi%s" % (
        "ok  " if good else "KNOWN" if known else "FAIL", name, mismatched, foreground, share,
        window.dpi, " (gerbv misreads it: %s)" % GERBV_MISREADS[name] if known else ""))
    return good or known


# ---------------------------------------------------------------- drilled copies

# Each foreign board's drill file and the copper layers drilled with it.
DRILLED_BOARDS = [
    ("altium-usbvil", "pic18f14k50.txt", ["pic18f14k50.gtl", "pic18f14k50.gbl"]),
    ("eagle-arduino-uno", "arduino-uno.drd", ["arduino-uno.cmp", "arduino-uno.sol"]),
    ("kicad2013-clockblock", "clockblock.drl", ["clockblock-F_Cu.gbr", "clockblock-B_Cu.gbr"]),
    ("kicad6-pot-holder", "pot-holder-PTH.drl", ["pot-holder-F_Cu.gtl", "pot-holder-B_Cu.gbl"]),
    ("orcad-rs232", "thruhole.tap", ["rs232_cm.top", "rs232_cm.bot"]),
]
DRILLED_OFFSET = (1.0, 0.5)  # inches, as the O1,0.5 command gives it
DRILLED_MARGIN = 0.3         # inches around the coordinates: room for the apertures


def gerber_extent(path):
    """Bounds (inches) of the coordinates of a Gerber file of any format,
    read with its own %FS and units; None when it has none."""
    with open(path, errors="replace") as f:
        text = f.read()
    zeros, decimals, width, scale = "L", {"X": 4, "Y": 4}, {"X": 6, "Y": 6}, 1.0
    m = re.search(r"%FS([LT]?)[AI]?(?:N\d)?(?:G\d)?X(\d)(\d)Y(\d)(\d)", text)
    if m:
        zeros = m.group(1) or "L"
        decimals = {"X": int(m.group(3)), "Y": int(m.group(5))}
        width = {"X": int(m.group(2)) + int(m.group(3)), "Y": int(m.group(4)) + int(m.group(5))}
    if "%MOMM" in text or re.search(r"(^|\*)\s*G71", text):
        scale = 1 / 25.4
    found = {"X": [], "Y": []}
    for block in re.split(r"[*%]", text):
        block = block.strip()
        if block.startswith(("G04", "FS", "AD", "AM", "TF", "TA", "TO", "SR")):
            continue
        for axis, sign, digits in re.findall(r"([XY])([+-]?)(\d+)", block):
            if zeros == "T":
                digits = digits.ljust(width[axis], "0")
            value = int(digits) / 10 ** decimals[axis] * scale
            found[axis].append(-value if sign == "-" else value)
    if not found["X"] or not found["Y"]:
        return None
    return min(found["X"]), min(found["Y"]), max(found["X"]), max(found["Y"])


def even_window(left, bottom, right, top):
    """Window.around with a wider margin and an even resolution, so that half
    an inch is a whole number of pixels."""
    window = Window.around(left, bottom, right, top, margin=DRILLED_MARGIN)
    window.dpi -= window.dpi % 2
    return window


def difference(first, second):
    mismatched, foreground = compare_masks(first, second)
    return mismatched, foreground, 100.0 * mismatched / max(foreground, 1)


def drill_copies(quorlan, folder, source, drill, layer):
    """Runs quorlan in a new, empty `folder` on the layer and the drill file of
    the `source` folder: holes.gbr, the layer drilled at (0,0) and again after
    O at DRILLED_OFFSET. Returns (the run, the copy's path, the moved copy's)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    x, y = DRILLED_OFFSET
    run = subprocess.run([quorlan, "SP" + source + os.sep, "N1", "N3", "N4", "S2" + drill,
                          "N2holes.gbr", "D" + layer, "O%g,%g" % (x, y), "D" + layer],
                         cwd=folder, stdout=subprocess.PIPE, text=True)
    stem, dot, extension = layer.partition(".")
    copy = os.path.join(folder, stem + "_drilled" + dot + extension)
    moved = os.path.join(folder, stem + "_drilledOf1" + dot + extension)
    return run, copy, moved


def drilled_expectation(layer, holes, folder, bounds):
    """(window, mask): what a drilled copy of `layer` must draw, the layer as
    gerbv draws it minus the holes of the `holes` file, over a window around
    `bounds` (inches); the pictures are written into `folder`."""
    window = even_window(*bounds)
    original = render_mask([layer], window, os.path.join(folder, "layer.png"))
    drilled = render_mask([holes], window, os.path.join(folder, "holes.png"))
    expected = (original[0], original[1],
                bytearray(a & (1 - h) for a, h in zip(original[2], drilled[2])))
    return window, expected


def compare_drilled(label, folder, copy, moved, window, expected):
    """The copy must draw `expected` and the moved copy the copy moved by
    DRILLED_OFFSET, each within 2 % of the pixels drawn; prints one line for
    each, starting with `label`."""
    x, y = DRILLED_OFFSET
    drilled = render_mask([copy], window, os.path.join(folder, "copy.png"))
    shifted = Window(window.x + x, window.y + y, window.width, window.height, window.dpi)
    drilled_moved = render_mask([moved], shifted, os.path.join(folder, "moved.png"))
    good = True
    for what, first, second in (("layer minus holes", drilled, expected),
                                ("moved by (%g,%g)" % (x, y), drilled_moved, drilled)):
        mismatched, foreground, share = difference(first, second)
        fits = share <= 2.0 and foreground > 0
        good = good and fits
        print("%s %s, %s: %d of %d pixels differ (%.2f %%) at %d dpi" % (
            "ok  " if fits else "FAIL", label, what, mismatched, foreground, share, window.dpi))
    return good


def check_drilled(quorlan, work, foreign, board, drill, layer):
    """A copy at (0,0) must draw the layer minus the holes (as quorlan's holes
    file draws them: gerbv misreads some drill files), within 2 % of the
    pixels; a copy after O1,0.5 must draw the first one moved by 1 in and
    0.5 in, within 2 %."""
    source = os.path.join(foreign, board)
    folder = os.path.join(work, "drilled", re.sub(r"[^A-Za-z0-9_.-]", "_", layer))
    run, copy, moved = drill_copies(quorlan, folder, source, drill, layer)
    if run.returncode != 0:
        print("FAIL %s: quorlan ended with status %d%s" % (layer, run.returncode, run.stdout))
        return False
    bounds = gerber_extent(os.path.join(source, layer))
    if bounds is None:
        print("FAIL %s: no coordinates found" % layer)
        return False
    window, expected = drilled_expectation(os.path.join(source, layer),
                                           os.path.join(folder, "holes.gbr"), folder, bounds)
    return compare_drilled(layer, folder, copy, moved, window, expected)


def check_foreign_drilled(quorlan, work, foreign):
    results = []
    for board, drill, layers in DRILLED_BOARDS:
        if not os.path.isdir(os.path.join(foreign, board)):
            print("SKIPPED: %s is not in %s" % (board, foreign))
            continue
        for layer in layers:
            results.append(check_drilled(quorlan, work, foreign, board, drill, layer))
    return summary(results, "drilled copies are drawn differently", os.path.join(work, "drilled"),
                   "All %d drilled copies are drawn as their layers minus the holes"
                   % len(results))


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    quorlan, work = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if not gerbv_available():
        print("SKIPPED: gerbv is not installed (apt-get install gerbv), so the drill "
              "conversions are not rendered and compared")
        return SKIPPED
    if argv[3] in ("--foreign", "--drilled"):
        folder = argv[4] if len(argv) > 4 else ""
        if not os.path.isdir(folder):
            print("SKIPPED: %s does not exist, so there are no foreign files to "
                  "compare" % folder)
            return SKIPPED
        if argv[3] == "--drilled":
            os.makedirs(work, exist_ok=True)
            return check_foreign_drilled(quorlan, work, os.path.abspath(folder))
        drills = foreign_drill_files(folder)
    else:
        drills = [os.path.abspath(d) for d in argv[3:]]
    os.makedirs(work, exist_ok=True)
    results = [check_drill(quorlan, work, d) for d in drills]
    return summary(results, "drill files are drawn differently", work,
                   "All %d drill files are drawn alike" % len(drills))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
