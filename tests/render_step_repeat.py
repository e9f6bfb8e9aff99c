#!/usr/bin/env python3
"""Drilled copies of step-and-repeat layers, drawn with gerbv.

Each case is a layer with a step-and-repeat block (written here, or one of
the format cases of FOREIGN_DIR) and a small drill file whose holes fall on
some of the repeated pads and on pads outside the block. The copy at (0,0)
must draw the layer minus the holes, each hole once where the drill file puts
it (not repeated with the block), and the copy after O1,0.5 must draw that
copy moved by 1 in and 0.5 in: the checks of render_compare.py --drilled.

usage: render_step_repeat.py QUORLAN WORK_DIR [FOREIGN_DIR]

Exits 77, which CTest reports as skipped, when gerbv is missing; without
FOREIGN_DIR only the layers written here are checked.
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_compare as rc  # noqa: E402


def drill_file(tools):
    """An inch drill file with leading zeros: `tools` is a list of (diameter,
    [(x, y), ...]) in inches."""
    lines = ["M48", "INCH,LZ"]
    lines += ["T%dC%.3f" % (n, diameter) for n, (diameter, _) in enumerate(tools, 1)]
    lines += ["%", "G90", "G05"]
    for n, (_, holes) in enumerate(tools, 1):
        lines.append("T%d" % n)
        lines += ["X%06dY%06d" % (round(x * 10000), round(y * 10000)) for x, y in holes]
    return "\n".join(lines + ["M30", ""])


# A block repeated three by two, closed by %SR*% before the pads drawn once.
CLOSED = """G04 a pad and a draw repeated three by two, then two pads drawn once*
%FSLAX24Y24*%
%MOIN*%
%ADD10R,0.1600X0.1200*%
%ADD11C,0.0300*%
%ADD12C,0.1400*%
%SRX3Y2I0.5J0.4*%
D10*
X2000Y2000D03*
D11*
X2000Y2000D02*
X3500Y2000D01*
%SR*%
D12*
X2000Y9000D03*
X17000Y2000D03*
M02*
"""

# A pad drawn once, then a block repeated to the end of the file: the
# step-and-repeat is still open at M02.
OPEN = """G04 a pad drawn once, then pads and draws repeated until the end*
%FSLAX24Y24*%
%MOIN*%
%ADD10C,0.1400*%
%ADD11R,0.1200X0.1200*%
%ADD12C,0.0250*%
D10*
X1000Y1000D03*
%SRX3Y2I0.5J0.4*%
D11*
X3000Y3000D03*
D12*
X3000Y3000D02*
X3000Y5000D01*
X4000Y5000D01*
M02*
"""

# name, the layer (its text, or a format case of FOREIGN_DIR), the drill
# file's tools, and the bounds (inches) of what the layer draws.
CASES = [
    ("closed.gbr", CLOSED, [(0.08, [(0.7, 0.2), (1.2, 0.6), (1.7, 0.2)]), (0.1, [(0.2, 0.9)])],
     (0.1, 0.1, 1.8, 1.0)),
    ("open.gbr", OPEN, [(0.07, [(0.3, 0.3), (1.3, 0.7)]), (0.09, [(0.1, 0.1)])],
     (0.0, 0.0, 1.5, 1.0)),
    ("step-repeats__one-polarity.gbr", None,
     [(0.35, [(0.0, 0.0), (1.0, 0.0)]), (0.2, [(2.0, 1.0), (0.1, 1.1)])],
     (-0.25, -0.25, 2.25, 1.25)),
    ("step-repeats__multi-polarity.gbr", None, [(0.4, [(0.0, 0.0), (2.0, 1.0)])],
     (-0.25, -0.25, 2.25, 1.25)),
    ("step-repeats__multi-polarity-over-existing.gbr", None,
     [(0.45, [(0.375, 0.375)]), (0.07, [(0.0, 0.46)])], (-0.65, -0.65, 0.65, 0.65)),
    ("step-repeats__multi-polarity-over-self.gbr", None, [(0.35, [(0.0, 0.0), (0.5, 0.5)])],
     (-0.5, -0.5, 1.0, 1.0)),
]


def check_case(quorlan, work, foreign, name, text, tools, bounds):
    here = os.path.join(work, name)
    source = os.path.join(here, "source")
    shutil.rmtree(here, ignore_errors=True)
    os.makedirs(source)
    if text is None:
        shutil.copyfile(os.path.join(foreign, "format-cases", name), os.path.join(source, name))
    else:
        with open(os.path.join(source, name), "w") as f:
            f.write(text)
    with open(os.path.join(source, "holes.drl"), "w") as f:
        f.write(drill_file(tools))
    out = os.path.join(here, "copies")
    run, copy, moved = rc.drill_copies(quorlan, out, source, "holes.drl", name)
    if run.returncode != 0:
        told = [l.strip() for l in run.stdout.splitlines() if "rror" in l]
        print("FAIL %s: quorlan ended with status %d: %s"
              % (name, run.returncode, " / ".join(told) or "no message"))
        return False
    window, expected = rc.drilled_expectation(os.path.join(source, name),
                                              os.path.join(out, "holes.gbr"), out, bounds)
    return rc.compare_drilled(name, out, copy, moved, window, expected)


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__)
        return 2
    quorlan, work = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    foreign = os.path.abspath(argv[3]) if len(argv) == 4 else ""
    if not rc.gerbv_available():
        print("SKIPPED: gerbv is not installed (apt-get install gerbv), so the step-and-repeat "
              "copies are not rendered and compared")
        return rc.SKIPPED
    os.makedirs(work, exist_ok=True)
    results = []
    for name, text, tools, bounds in CASES:
        if text is None and not os.path.isfile(os.path.join(foreign, "format-cases", name)):
            print("SKIPPED %s: not in %s" % (name, os.path.join(foreign, "format-cases")))
            continue
        results.append(check_case(quorlan, work, foreign, name, text, tools, bounds))
    return rc.summary(results, "step-and-repeat layers are drawn differently", work,
                      "Every step-and-repeat layer is drawn as itself minus the holes, and moved")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
