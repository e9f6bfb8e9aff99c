#!/usr/bin/env python3
"""Checks how tools/quorlan-preview tells a side's copper and silkscreen by the
file name, and which drilled copy it picks: a table of the usual export
names, and the layer lists of the foreign boards in ../shared/foreign when
they are there."""
import glob
import json
import os
import sys
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOREIGN = os.path.join(ROOT, "..", "shared", "foreign")


def load_preview():
    """The script as a module; its main part does not run under this name."""
    path = os.path.join(ROOT, "tools", "quorlan-preview")
    module = types.ModuleType("quorlan_preview")
    module.__file__ = path
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


NAMES = [
    ("top_copper.grb", ("top", "copper")), ("bottom_copper.grb", ("bottom", "copper")),
    ("copper_bottom.gbr", ("bottom", "copper")), ("board-F_Cu.gbr", ("top", "copper")),
    ("board-B.Cu.gbr", ("bottom", "copper")), ("board.gtl", ("top", "copper")),
    ("board.GBL", ("bottom", "copper")), ("board.cmp", ("top", "copper")),
    ("board.sol", ("bottom", "copper")), ("board.top", ("top", "copper")),
    ("board.bot", ("bottom", "copper")), ("top.grb", ("top", None)),
    ("board-F_SilkS.gbr", ("top", "silk")), ("board.gbo", ("bottom", "silk")),
    ("top_silk.gbr", ("top", "silk")), ("board.plc", ("top", "silk")),
    ("bottom_solder_mask.grb", ("bottom", "other")), ("top_smask_poly.gbr", ("top", "other")),
    ("board-F_Mask.gbr", ("top", "other")), ("board-B_Paste.gbp", ("bottom", "other")),
    ("board.gts", ("top", "other")), ("outline_poly.gbr", (None, "other")),
    ("holes.gbr", (None, "other")), ("top_bottom.gbr", (None, None)),
]


def main():
    preview = load_preview()
    failures = 0
    for name, wanted in NAMES:
        got = preview.classify(name)
        if got != wanted:
            failures += 1
            print("FAIL: %s is taken for %s, not %s" % (name, got, wanted))

    # Picking among drilled copies (file -> layer): the side's copper, a
    # side-only name when nothing names copper, and no guess between two.
    cases = [
        ({"top_copper_drilled.grb": "top_copper.grb",
          "bottom_copper_drilled.grb": "bottom_copper.grb",
          "top_silk_drilled.gbr": "top_silk.gbr"}, "top", "top_copper_drilled.grb"),
        ({"top_copper_drilled.grb": "top_copper.grb",
          "bottom_copper_drilled.grb": "bottom_copper.grb"}, "bottom",
         "bottom_copper_drilled.grb"),
        ({"top_drilled.gbr": "top.gbr", "bottom_drilled.gbr": "bottom.gbr"}, "bottom",
         "bottom_drilled.gbr"),
        ({"main-F_Cu_drilled.gbr": "main-F_Cu.gbr", "strip-F_Cu_drilled.gbr": "strip-F_Cu.gbr"},
         "top", None),
        ({"top_copper_drilled.grb": "top_copper.grb"}, "bottom", None),
    ]
    for copies, side, wanted in cases:
        got = preview.pick(copies, side, "copper")[0]
        if got != wanted:
            failures += 1
            print("FAIL: from %s the %s copper is %s, not %s" % (sorted(copies), side, got,
                                                                   wanted))
    for name, wanted in [("top_copper_drilled.grb", "top_copper.grb"),
                         ("top_drilled", "top"), ("top_drilled.copper.gbr", "top.copper.gbr"),
                         ("top_copper_drilledOf1.grb", None), ("top_copper.grb", None)]:
        match = preview.DRILLED_COPY.match(name)
        got = match and match.group("stem") + (match.group("ext") or "")
        if got != wanted:
            failures += 1
            print("FAIL: %s is read as the drilled copy of %s, not %s" % (name, got, wanted))

    manifests = sorted(glob.glob(os.path.join(FOREIGN, "*", "manifest.json")))
    if not manifests:
        print("foreign boards not found at %s; their layer names are not checked"
              % os.path.normpath(FOREIGN))
    for manifest in manifests:
        with open(manifest) as f:
            for layer in json.load(f)["layers"]:
                kind = {"copper": "copper", "silkscreen": "silk"}.get(layer["type"])
                if kind is None:
                    continue
                got = preview.classify(layer["name"])
                if got != (layer["side"], kind):
                    failures += 1
                    print("FAIL: %s (%s %s) is taken for %s"
                          % (layer["name"], layer["side"], layer["type"], got))

    if failures:
        print("%d layer name check(s) failed" % failures)
        return 1
    print("quorlan-preview reads the layer names right")
    return 0


if __name__ == "__main__":
    sys.exit(main())
