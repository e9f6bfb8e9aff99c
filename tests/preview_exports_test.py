#!/usr/bin/env python3
"""From a folder of raw exports to the pictures: in a copy of each board of
../shared/foreign and ../shared/realdata, `quorlan --layers` names every
layer the board has and `quorlan-preview --side both` writes both pictures
and nothing else; on three boards known points of the top picture are
checked. Then quorlan-preview refuses a half-written and a stale output.

usage: preview_exports_test.py QUORLAN_BINARY WORK_DIR

Exits 77, which CTest reports as skipped, when gerbv is not installed.
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from render_test import BACKGROUND, BOARD, COPPER, ENV, PREVIEW, ROOT, SKIPPED, \
    TOLERANCE, hex_colour, read_png, under_mask  # noqa: E402

SHARED = os.path.normpath(os.path.join(ROOT, "..", "shared"))
ROLES = ["outline", "drill", "top mask", "bottom mask", "top copper", "bottom copper"]
DEFAULT_NAMES = ["board_outline.grb", "drill_file.drl", "top_solder_mask.grb",
                 "bottom_solder_mask.grb", "top_copper.grb", "bottom_copper.grb"]

# The layers of the boards whose folder has no manifest.json.
EXPECTED = {
    "kicad6-pot-holder": {
        "outline": ["pot-holder-Edge_Cuts.gm1"],
        "drill": ["pot-holder-PTH.drl", "pot-holder-NPTH.drl"],
        "top mask": ["pot-holder-F_Mask.gts"], "bottom mask": ["pot-holder-B_Mask.gbs"],
        "top copper": ["pot-holder-F_Cu.gtl"], "bottom copper": ["pot-holder-B_Cu.gbl"]},
    "orcad-rs232": {  # exported without an outline
        "drill": ["thruhole.tap"], "top mask": ["rs232_cm.smt"], "bottom mask": ["rs232_cm.smb"],
        "top copper": ["rs232_cm.top"], "bottom copper": ["rs232_cm.bot"]},
}

# Points of the top picture, in inches, drawn in the window (origin, size):
# a plated hole through its pad, bare board under the mask, and off the board;
# a point given as (left, bottom, right, top) is every point of that area.
DPI = 150
POINTS = {
    "kicad6-pot-holder": ((2.1, -3.1), (6.0, 1.1), [
        ("hole through a pad", 91.475 / 25.4, -64.445 / 25.4, BACKGROUND),
        ("ring of that pad", (91.475 + 1.25) / 25.4, -64.445 / 25.4, COPPER),
        ("board under the mask", 130 / 25.4, -60 / 25.4, under_mask(BOARD)),
        ("off the board", 55 / 25.4, -60 / 25.4, BACKGROUND)]),
    "eagle-arduino-uno": ((0.2, 0.0), (4.6, 3.2), [
        ("hole through a pad", 1.565, 2.84, BACKGROUND),
        ("board under the mask", 2.3, 2.25, under_mask(BOARD)),
        ("off the board", 0.80, 2.0, BACKGROUND),
        ("off the board, beside the notch", 3.53, 1.1, BACKGROUND),
        # The export writes its notices in copper below the board.
        ("off the board, where the notices are", (0.3, 0.1, 4.5, 0.85), BACKGROUND)]),
    "cc_series": ((-0.2, -0.2), (5.9, 3.55), [
        ("mounting hole through its pad", 0.1377, 0.1377, BACKGROUND),
        ("board under the mask", 2.25, 1.5, under_mask(BOARD)),
        ("off the board", -0.1, 1.5, BACKGROUND),
        ("off the board, above it", 2.5, 3.3, BACKGROUND)]),
}


def boards():
    """(name, folder, {role: files}) of every board there is."""
    found = []
    for group in ("foreign", "realdata"):
        root = os.path.join(SHARED, group)
        if not os.path.isdir(root):
            print("%s is not on this machine: its boards are not checked" % root)
            continue
        for name in sorted(os.listdir(root)):
            folder = os.path.join(root, name)
            manifest = os.path.join(folder, "manifest.json")
            if os.path.isfile(manifest):
                expected = {}
                with open(manifest) as f:
                    for layer in json.load(f)["layers"]:
                        role = {"outline": "outline", "drill": "drill"}.get(layer["type"]) or \
                            {"copper": "copper", "soldermask": "mask"}.get(layer["type"]) and \
                            "%s %s" % (layer["side"], {"copper": "copper",
                                                        "soldermask": "mask"}[layer["type"]])
                        if role:
                            expected.setdefault(role, []).append(layer["name"])
            elif name in EXPECTED:
                expected = EXPECTED[name]
            elif group == "realdata":
                expected = dict(zip(ROLES, ([n] for n in DEFAULT_NAMES)))
            else:
                continue  # not a board (the single-feature format cases)
            found.append((name, folder, expected))
    return found


def copy_board(folder, work):
    copy = os.path.join(work, os.path.basename(folder))
    shutil.copytree(folder, copy)
    for name in os.listdir(copy):
        path = os.path.join(copy, name)
        os.chmod(path, os.stat(path).st_mode | stat.S_IWUSR)
    return copy


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, env=ENV, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


def check_board(quorlan, name, folder, expected, work):
    failures = []
    copy = copy_board(folder, work)
    layers = run([quorlan, "--layers"], copy)
    said = {}
    for line in layers.stdout.splitlines():
        role = next((r for r in ROLES if line.startswith(r + "  ")), None)
        if role and not line.endswith("none found") and "several" not in line:
            said[role] = sorted(line.split('"')[1::2])
    for role in ROLES:
        if said.get(role) != sorted(expected.get(role, [])) \
                and (role in expected or role in said):
            failures.append("quorlan --layers names %s as the %s, not %s:\n%s"
                            % (said.get(role), role, expected.get(role), layers.stdout))
    before = set(os.listdir(copy))
    done = run([PREVIEW, "--side", "both"], copy)
    made = set(os.listdir(copy)) - before
    if done.returncode != 0 or made != {"preview.png", "preview-bottom.png"}:
        failures.append("quorlan-preview --side both ended with status %d and wrote %s:\n%s"
                        % (done.returncode, sorted(made), done.stdout))
    if name in POINTS:
        origin, size, points = POINTS[name]
        picture = os.path.join(work, name + ".png")
        done = run([PREVIEW, "-o", picture, "--dpi", str(DPI), ".", "--", "--border=0",
                    "--origin=%gx%g" % origin, "--window_inch=%gx%g" % size], copy)
        if done.returncode != 0:
            failures.append("quorlan-preview -o ended with status %d:\n%s"
                            % (done.returncode, done.stdout))
            return failures
        _, _, rows = read_png(picture)
        for what, *where, colour in points:
            area = where[0] if len(where) == 1 else (where[0], where[1], where[0], where[1])
            for y in range(int((origin[1] + size[1] - area[3]) * DPI),
                           int((origin[1] + size[1] - area[1]) * DPI) + 1):
                for x in range(int((area[0] - origin[0]) * DPI),
                               int((area[2] - origin[0]) * DPI) + 1):
                    got = rows[y][x]
                    if any(abs(g - c) > TOLERANCE for g, c in zip(got, colour)):
                        failures.append("%s at (%.3f in, %.3f in) is %s, not %s"
                                        % (what, origin[0] + x / DPI,
                                           origin[1] + size[1] - y / DPI, hex_colour(got),
                                           hex_colour(colour)))
                        break
                else:
                    continue
                break
    return failures


def check_refusals(quorlan, work):
    """A job folder whose outputs are half-written or older than their
    sources is not drawn; the message names the file and how to remake it."""
    failures = []
    job = os.path.join(work, "refusals")
    shutil.copytree(os.path.join(ROOT, "examples", "board", "cam"), job)
    remake = [quorlan, "Dtop_copper.grb"]
    cases = [
        # (what is done to the folder, status, words of the message)
        ("nothing", 0, "drawn from: board outline_poly.gbr, copper top_copper_drilled.grb"),
        ("cut top_smask_poly.gbr short", 4,
         "top_smask_poly.gbr is incomplete (it does not end with M02"),
        ("touch board_outline.grb", 4, "outline_poly.gbr is older than its source"),
        ("touch top_copper.grb", 4, "top_copper_drilled.grb is older than its source"),
        ("touch drill_file.drl", 4, "is older than its source drill_file.drl"),
    ]
    for change, status, words in cases:
        run(remake, job)
        picture = os.path.join(job, "preview.png")
        if os.path.exists(picture):
            os.remove(picture)
        if change.startswith("cut"):
            path = os.path.join(job, change.split()[1])
            with open(path, "rb+") as f:
                f.truncate(os.path.getsize(path) // 2)
        elif change.startswith("touch"):
            path = os.path.join(job, change.split()[1])
            later = time.time() + 60
            os.utime(path, (later, later))
        done = run([PREVIEW], job)
        if done.returncode != status or words not in done.stdout \
                or os.path.exists(picture) != (status == 0) \
                or (status and "run quorlan in" not in done.stdout):
            failures.append("after %s quorlan-preview ended with status %d (not %d)%s and "
                            "said:\n%s" % (change, done.returncode, status,
                                           ", writing a picture" if status else "", done.stdout))
        if change.startswith("touch"):
            os.utime(path, None)
    return failures


def main():
    quorlan, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if shutil.which("gerbv") is None:
        print("SKIPPED: gerbv is not installed (apt-get install gerbv), so no board is drawn")
        return SKIPPED
    ENV["QUORLAN"] = quorlan
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = 0
    for name, folder, expected in boards():
        for failure in check_board(quorlan, name, folder, expected, work):
            failures += 1
            print("FAIL %s: %s" % (name, failure))
    for failure in check_refusals(quorlan, work):
        failures += 1
        print("FAIL: " + failure)
    if failures:
        print("%d check(s) failed; the copies and pictures are in %s" % (failures, work))
        return 1
    print("Every board's folder of exports gives both pictures (copies in %s)" % work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
