#!/usr/bin/env python3
"""Checks outline and mask conversions of other layout programs' boards with gerbv.

For each board of the foreign folder that has an outline, a bare quorlan run
in a scratch copy of the board's folder finds the outline, the drill files and
both masks by their names and writes the outline file and both mask files;
gerbv draws the originals and the new files
over the same window at the same resolution. The board body is worked out
from the original outline: the regions of its picture that lie inside an
odd number of its drawn contours (a cut-out inside the board is outside the
body again), by the even-odd rule over the segments the file draws.
Pixels within two pixels of the original outline's strokes are not
compared, since the region edge runs along the middle of a stroke.

- the new outline must draw the board body, differing in at most 3 % of the
  body's pixels;
- each new mask must draw the body without the original mask's openings,
  differing in at most 3 % of the body's pixels.

usage: render_layers.py QUORLAN WORK_DIR FOREIGN_DIR

Exits 77, which CTest reports as skipped, when gerbv or FOREIGN_DIR is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import math
from collections import deque

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_compare as rc  # noqa: E402

# Board folder: outline file, top mask, bottom mask.
BOARDS = {
    "eagle-arduino-uno": ("arduino-uno.gko", "arduino-uno.stc", "arduino-uno.sts"),
    "kicad2013-clockblock": ("clockblock-Edge_Cuts.gbr", "clockblock-F_Mask.gbr",
                             "clockblock-B_Mask.gbr"),
    "kicad6-pot-holder": ("pot-holder-Edge_Cuts.gm1", "pot-holder-F_Mask.gts",
                          "pot-holder-B_Mask.gbs"),
    "altium-usbvil": ("pic18f14k50.gko", "pic18f14k50.gts", "pic18f14k50.gbs"),
}
MAX_SHARE = 3.0


def outline_edges(path):
    """The drawn segments of an outline file as straight edges in inches
    (arcs in steps of a few degrees), read in its own %FS format and %MO (or
    G70/G71) units, up to M02."""
    text = open(path, errors="replace").read()
    fs = re.search(r"%FS([LT])A.*?X(\d)(\d)Y(\d)(\d)", text)
    if not fs:
        return []
    zeros = fs.group(1)
    digits = {"X": (int(fs.group(2)), int(fs.group(3))), "Y": (int(fs.group(4)), int(fs.group(5)))}
    digits["I"], digits["J"] = digits["X"], digits["Y"]
    mm = "%MOMM" in text or re.search(r"^G71", text, re.M) is not None
    scale = 1 / 25.4 if mm else 1.0

    def value(axis, number):
        integer, decimal = digits[axis]
        sign = -1 if number.startswith("-") else 1
        body = number.lstrip("+-")
        if zeros == "T":
            body = body.ljust(integer + decimal, "0")
        return sign * int(body) / 10 ** decimal * scale

    edges = []
    x = y = 0.0
    mode, multi, operation = 1, False, 2
    for block in re.split(r"[*\n]", text):
        block = block.strip()
        if not block or block.startswith("%") or block.startswith("G04"):
            continue
        if block.startswith("M02"):
            break
        for code in re.findall(r"G0*(\d+)", block):
            code = int(code)
            if code in (1, 2, 3):
                mode = code
            elif code in (74, 75):
                multi = code == 75
        words = dict((a, value(a, n)) for a, n in re.findall(r"([XYIJ])([+-]?\d+)", block))
        d = re.search(r"D0*([123])(?!\d)", block)
        if d:
            operation = int(d.group(1))
        if not words and not d:
            continue
        nx, ny = words.get("X", x), words.get("Y", y)
        if operation == 1:
            if mode == 1:
                edges.append((x, y, nx, ny))
            else:
                i, j = words.get("I", 0.0), words.get("J", 0.0)
                centres = [(x + i, y + j)]
                if not multi:
                    centres = [(x + si * abs(i), y + sj * abs(j)) for si in (1, -1) for sj in (1, -1)]
                best = None
                for cx, cy in centres:
                    a0 = math.atan2(y - cy, x - cx)
                    a1 = math.atan2(ny - cy, nx - cx)
                    sweep = a1 - a0
                    if mode == 3:
                        while sweep <= 0:
                            sweep += 2 * math.pi
                    else:
                        while sweep >= 0:
                            sweep -= 2 * math.pi
                    if multi and abs(nx - x) < 1e-9 and abs(ny - y) < 1e-9:
                        sweep = 2 * math.pi if mode == 3 else -2 * math.pi
                    miss = abs(math.hypot(x - cx, y - cy) - math.hypot(nx - cx, ny - cy))
                    key = (not multi and abs(sweep) > math.pi / 2 + 1e-3, miss)
                    if best is None or key < best[0]:
                        best = (key, cx, cy, a0, sweep)
                _, cx, cy, a0, sweep = best
                radius = math.hypot(x - cx, y - cy)
                steps = max(1, int(abs(sweep) / (math.pi / 90)) + 1)
                px, py = x, y
                for k in range(1, steps + 1):
                    a = a0 + sweep * k / steps
                    qx, qy = (cx + radius * math.cos(a), cy + radius * math.sin(a))
                    if k == steps:
                        qx, qy = nx, ny
                    edges.append((px, py, qx, qy))
                    px, py = qx, qy
        x, y = nx, ny
    return edges


def inside(px, py, edges):
    """Even-odd rule over every drawn edge: a ray to the right crosses an odd
    number of them from inside a closed outline."""
    crossings = 0
    for x0, y0, x1, y1 in edges:
        if (y0 > py) != (y1 > py) and px < (x1 - x0) * (py - y0) / (y1 - y0) + x0:
            crossings += 1
    return crossings % 2 == 1


def board_body(width, height, strokes, edges, window):
    """1 for the pixels inside an odd number of the outline's contours. Each
    region of undrawn pixels between the strokes is decided as a whole, by
    the majority of a few of its pixels under the even-odd rule."""
    label = [-1] * (width * height)
    members = []
    for start in range(width * height):
        if strokes[start] or label[start] != -1:
            continue
        region = len(members)
        label[start] = region
        todo, pixels = deque([start]), []
        while todo:
            p = todo.popleft()
            pixels.append(p)
            x, y = p % width, p // width
            for q, ok in ((p - 1, x > 0), (p + 1, x + 1 < width), (p - width, y > 0),
                          (p + width, y + 1 < height)):
                if ok and not strokes[q] and label[q] == -1:
                    label[q] = region
                    todo.append(q)
        members.append(pixels)
    body = bytearray(width * height)
    for pixels in members:
        samples = pixels[::max(1, len(pixels) // 15)][:15]
        votes = 0
        for p in samples:
            x = window.x + (p % width + 0.5) / window.dpi
            y = window.y + window.height - (p // width + 0.5) / window.dpi
            votes += inside(x, y, edges)
        if 2 * votes > len(samples):
            for p in pixels:
                body[p] = 1
    return body


def near_strokes(width, height, strokes):
    """The strokes widened by one pixel: where a region edge may fall either way."""
    near = bytearray(strokes)
    for p in range(width * height):
        if strokes[p]:
            x, y = p % width, p // width
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    if 0 <= x + dx < width and 0 <= y + dy < height:
                        near[p + dx + dy * width] = 1
    return near


def share_differing(picture, expected, skip, body_pixels):
    mismatched = sum(1 for a, b, s in zip(picture, expected, skip) if not s and a != b)
    return mismatched, 100.0 * mismatched / max(body_pixels, 1)


def run_board(quorlan, out, folder, files, rewrite=None, by_name=True):
    """Runs a bare quorlan in `out`, a new copy of the board's folder in which
    the outline and both masks (`files`) are passed through `rewrite` (bytes
    to bytes) when one is given. Returns an empty text when it ended well and,
    with `by_name`, found each of the three files by its name; else what went
    wrong, with quorlan's output."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for entry in os.listdir(folder):
        if os.path.isfile(os.path.join(folder, entry)):
            shutil.copyfile(os.path.join(folder, entry), os.path.join(out, entry))
    if rewrite:
        for file in files:
            with open(os.path.join(folder, file), "rb") as f:
                text = f.read()
            with open(os.path.join(out, file), "wb") as f:
                f.write(rewrite(text))
    run = subprocess.run([quorlan], cwd=out, stdout=subprocess.PIPE, text=True)
    if run.returncode != 0:
        return "quorlan ended with status %d%s" % (run.returncode, run.stdout)
    for layer, file in zip(("Outline", "Top mask", "Bottom mask"), files if by_name else ()):
        if '%s source found: "%s"' % (layer, file) not in run.stdout:
            return "%s source %s not found by its name%s" % (layer.lower(), file, run.stdout)
    return ""


class Expectation:
    """What the new files of a board must draw: the window, the pixels not
    compared, the board body's size in pixels, and for each new file its
    name and the mask it must draw."""

    def __init__(self, window, skip, body_pixels, checks):
        self.window, self.skip, self.body_pixels, self.checks = window, skip, body_pixels, checks


def board_expectation(out, outline, top, bottom):
    """The Expectation worked out from the original outline and masks (paths),
    with the pictures written into `out`; None when the outline draws nothing."""
    edges = outline_edges(outline)
    if not edges:
        return None
    xs = [e[0] for e in edges] + [e[2] for e in edges]
    ys = [e[1] for e in edges] + [e[3] for e in edges]
    window = rc.Window.around(min(xs), min(ys), max(xs), max(ys))
    picture = lambda files, png: rc.render_mask(files, window, os.path.join(out, png))
    # Every pixel the strokes touch at all, so thin or slanting ones leave no
    # gap for the inside to leak out through.
    picture([outline], "original-outline.png")
    width, height, strokes = rc.read_png_mask(os.path.join(out, "original-outline.png"), 1)
    # Widened once, the strokes also close the pixel gaps gerbv leaves where
    # an arc meets a line; widened twice, they are where edges may fall.
    widened = near_strokes(width, height, strokes)
    body = board_body(width, height, widened, edges, window)
    skip = near_strokes(width, height, widened)
    checks = [("outline", "outline_poly.gbr", body)]
    for side, original, new in (("top mask", top, "top_smask_poly.gbr"),
                                ("bottom mask", bottom, "bottom_smask_poly.gbr")):
        openings = picture([original], "original-%s.png" % side.replace(" ", "-"))[2]
        expected = bytearray(b and not o for b, o in zip(body, openings))
        checks.append((side, new, expected))
    return Expectation(window, skip, sum(body), checks)


def compare_board(label, out, expectation):
    """Draws the new files in `out` and compares each with what it must draw;
    prints one line for each, starting with `label`."""
    good = True
    window = expectation.window
    for what, new, expected in expectation.checks:
        drawn = rc.render_mask([os.path.join(out, new)], window,
                               os.path.join(out, new.replace(".gbr", ".png")))[2]
        mismatched, share = share_differing(drawn, expected, expectation.skip,
                                            expectation.body_pixels)
        ok = share <= MAX_SHARE
        good = good and ok
        print("%s %s %s: %d pixels differ, %.2f %% of the board's %d at %d dpi" % (
            "ok  " if ok else "FAIL", label, what, mismatched, share, expectation.body_pixels,
            window.dpi))
    return good


def check_board(quorlan, work, folder, files):
    """Runs a bare quorlan in a scratch copy of the board's folder, as a user
    would: it must find the outline and both masks by their names, and what
    it writes must be drawn like the originals."""
    name = os.path.basename(folder)
    out = os.path.join(work, name)
    failure = run_board(quorlan, out, folder, files)
    if failure:
        print("FAIL %s: %s" % (name, failure))
        return False
    expectation = board_expectation(out, *(os.path.join(out, f) for f in files))
    if expectation is None:
        print("FAIL %s: nothing drawn in %s" % (name, files[0]))
        return False
    return compare_board(name, out, expectation)


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    quorlan, work, foreign = (os.path.abspath(a) for a in argv[1:4])
    if not rc.gerbv_available():
        print("SKIPPED: gerbv is not installed (apt-get install gerbv), so the outline and "
              "mask conversions are not rendered and compared")
        return rc.SKIPPED
    if not os.path.isdir(foreign):
        print("SKIPPED: %s does not exist, so there are no foreign boards to compare" % foreign)
        return rc.SKIPPED
    os.makedirs(work, exist_ok=True)
    results = []
    for board, files in BOARDS.items():
        folder = os.path.join(foreign, board)
        if not all(os.path.exists(os.path.join(folder, f)) for f in files):
            print("SKIPPED %s: not in %s" % (board, foreign))
            continue
        results.append(check_board(quorlan, work, folder, files))
    return rc.summary(results, "boards are drawn differently", work,
                      "All %d boards' outlines and masks are drawn alike" % len(results))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
