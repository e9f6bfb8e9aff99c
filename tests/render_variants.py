#!/usr/bin/env python3
"""Converts other layout programs' files rewritten in forms that mean the same,
and checks with gerbv that they are drawn as the files themselves are.

With --gerber, each board's outline, masks and drilled copper layers are
written anew: with no line ends at all, with two data blocks on each line
(extended commands %...% kept whole), and with CR LF line ends. The outline
and masks must then be drawn as render_layers.py wants them (the board body,
and the body minus the mask openings), and the drilled copies as
render_compare.py --drilled wants them (the layer minus the holes, and that
moved by the offset). Boards of FOREIGN_DIR are checked in the rewritten
forms only (their files as written are the other picture tests' business);
the real boards of REALDATA_DIR, when given, also as written.

With --drills, every drill file of FOREIGN_DIR is written anew with CR LF
line ends, and with a blank line and a comment line after each of its lines
but the last; the holes file of each must be drawn as the drill file itself
(or, where gerbv misreads the drill file, as the holes file of the drill file
as written).

Every line of the output starts with ok or FAIL (or KNOWN, see
render_compare.py) and names the board, the file and the form.

usage: render_variants.py QUORLAN WORK_DIR --gerber FOREIGN_DIR [REALDATA_DIR]
       render_variants.py QUORLAN WORK_DIR --drills FOREIGN_DIR

Exits 77, which CTest reports as skipped, when gerbv or FOREIGN_DIR is missing.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render_compare as rc  # noqa: E402
import render_layers as rl  # noqa: E402


# ---------------------------------------------------------------- rewriting Gerber files

def gerber_commands(text):
    """Splits Gerber text into (kind, text) pieces that put together give the
    text back: '%' an extended command from its % to the closing %, whatever
    blocks and line ends it holds; '*' a data block up to and with its *; ''
    the blanks and line ends between commands, and an unfinished tail."""
    pieces = []
    at, size = 0, len(text)
    while at < size:
        if text[at] in " \t\r\n":
            end = at
            while end < size and text[end] in " \t\r\n":
                end += 1
            pieces.append(("", text[at:end]))
        elif text[at] == "%":
            end = text.find("%", at + 1)
            end = size if end < 0 else end + 1
            pieces.append(("%", text[at:end]))
        else:
            end = text.find("*", at)
            stop = text.find("%", at)
            if end < 0 or (0 <= stop < end):
                # A block that the file never closes: kept as it stands.
                end = size if stop < 0 else stop
                pieces.append(("", text[at:end]))
            else:
                end += 1
                pieces.append(("*", text[at:end]))
        at = end
    return pieces


def line_end(text):
    return "\r\n" if "\r\n" in text else "\n"


def no_line_ends(text):
    """The whole file on one line: line ends separate nothing in Gerber."""
    return text.replace("\r", "").replace("\n", "")


def two_blocks_per_line(text):
    """Each pair of consecutive data blocks joined onto one line (so that the
    end of the file is, for example, D02*M02*); extended commands whole, each
    on a line of its own."""
    eol = line_end(text)
    out, pending = [], None
    for kind, piece in gerber_commands(text):
        if kind == "*":
            block = piece.replace("\r", "").replace("\n", "")
            if pending is None:
                pending = block
            else:
                out.append(pending + block + eol)
                pending = None
            continue
        if kind == "" and not piece.strip():
            continue
        if pending is not None:
            out.append(pending + eol)
            pending = None
        out.append(piece + eol)
    if pending is not None:
        out.append(pending + eol)
    return "".join(out)


def crlf(text):
    return re.sub(r"\r*\n", "\r\n", text)


def as_written(text):
    return text


GERBER_FORMS = [("with no line ends", no_line_ends),
                ("with two blocks per line", two_blocks_per_line),
                ("with CR LF line ends", crlf)]
REAL_FORMS = [("as written", as_written)] + GERBER_FORMS


def on_bytes(form):
    """The form as a rewrite of a file's bytes (read as Latin-1: every byte
    comes back as it was)."""
    return lambda data: form(data.decode("latin-1")).encode("latin-1")


def slug(text):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", text).strip("_")


def quorlan_says(output):
    """The lines of quorlan's output that tell what went wrong (or the last)."""
    lines = [l.strip() for l in output.splitlines() if l.strip()]
    told = [l for l in lines if re.search(r"error|warning|premature", l, re.I)]
    return " / ".join(told or lines[-1:])


# ---------------------------------------------------------------- Gerber boards

# The real boards' files, found by the default names.
REAL_LAYERS = ("board_outline.grb", "top_solder_mask.grb", "bottom_solder_mask.grb")
REAL_DRILL = "drill_file.drl"
REAL_COPPER = ["top_copper.grb", "bottom_copper.grb"]


def check_board_forms(quorlan, work, folder, files, forms, by_name):
    """The outline and both masks of the board in `folder`, rewritten in each
    form, converted by a bare quorlan and drawn as the originals want."""
    board = os.path.basename(folder)
    expected_in = os.path.join(work, board, "expected")
    shutil.rmtree(expected_in, ignore_errors=True)
    os.makedirs(expected_in)
    expectation = rl.board_expectation(expected_in, *(os.path.join(folder, f) for f in files))
    if expectation is None:
        print("FAIL %s: nothing drawn in %s" % (board, files[0]))
        return False
    good = True
    for form, rewrite in forms:
        out = os.path.join(work, board, slug(form))
        failure = rl.run_board(quorlan, out, folder, files, on_bytes(rewrite), by_name)
        if failure:
            print("FAIL %s %s, outline and masks (%s): %s"
                  % (board, form, ", ".join(files), quorlan_says(failure)))
            good = False
            continue
        good = rl.compare_board("%s %s," % (board, form), out, expectation) and good
    return good


def check_drilled_forms(quorlan, work, folder, drill, layer, forms):
    """The copper layer of the board in `folder`, rewritten in each form and
    drilled at (0,0) and at the offset, drawn as the layer minus the holes and
    as that moved."""
    board = os.path.basename(folder)
    here = os.path.join(work, board, slug(layer))
    # The holes as quorlan draws them from the drill file as it stands.
    run, _, _ = rc.drill_copies(quorlan, os.path.join(here, "holes"), folder, drill, layer)
    bounds = rc.gerber_extent(os.path.join(folder, layer))
    if run.returncode != 0 or bounds is None:
        print("FAIL %s %s: the layer as written does not convert (%s) or draws nothing"
              % (board, layer, quorlan_says(run.stdout)))
        return False
    window, expected = rc.drilled_expectation(os.path.join(folder, layer),
                                              os.path.join(here, "holes", "holes.gbr"),
                                              os.path.join(here, "holes"), bounds)
    good = True
    for form, rewrite in forms:
        source = os.path.join(here, slug(form) + "-source")
        shutil.rmtree(source, ignore_errors=True)
        os.makedirs(source)
        for name in (drill, layer):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            with open(os.path.join(source, name), "wb") as f:
                f.write(on_bytes(rewrite)(data) if name == layer else data)
        out = os.path.join(here, slug(form))
        run, copy, moved = rc.drill_copies(quorlan, out, source, drill, layer)
        label = "%s %s, %s drilled" % (board, form, layer)
        if run.returncode != 0:
            print("FAIL %s: quorlan ended with status %d: %s"
                  % (label, run.returncode, quorlan_says(run.stdout)))
            good = False
            continue
        good = rc.compare_drilled(label, out, copy, moved, window, expected) and good
    return good


def check_gerber(quorlan, work, foreign, realdata):
    results = []
    for board, files in rl.BOARDS.items():
        folder = os.path.join(foreign, board)
        if not all(os.path.exists(os.path.join(folder, f)) for f in files):
            print("SKIPPED %s: not in %s" % (board, foreign))
            continue
        results.append(check_board_forms(quorlan, work, folder, files, GERBER_FORMS, True))
    for board, drill, layers in rc.DRILLED_BOARDS:
        folder = os.path.join(foreign, board)
        if not os.path.isdir(folder):
            print("SKIPPED %s: not in %s" % (board, foreign))
            continue
        for layer in layers:
            results.append(check_drilled_forms(quorlan, work, folder, drill, layer, GERBER_FORMS))
    if realdata and not os.path.isdir(realdata):
        print("SKIPPED: %s does not exist, so the real boards are not compared" % realdata)
    elif realdata:
        for board in sorted(os.listdir(realdata)):
            folder = os.path.join(realdata, board)
            if not all(os.path.exists(os.path.join(folder, f))
                       for f in REAL_LAYERS + (REAL_DRILL,)):
                continue
            results.append(check_board_forms(quorlan, work, folder, REAL_LAYERS, REAL_FORMS,
                                             False))
            for layer in REAL_COPPER:
                results.append(check_drilled_forms(quorlan, work, folder, REAL_DRILL, layer,
                                                   REAL_FORMS))
    return rc.summary(results, "layer sets are drawn differently in some form", work,
                      "Every board is drawn alike in every form")


# ---------------------------------------------------------------- drill files

def comment_lines(text):
    """A blank line and a comment line after every line but the last: in the
    header and between the hits, never inside a line."""
    eol = line_end(text)
    lines = text.splitlines(keepends=True)
    last = max((i for i, l in enumerate(lines) if l.strip()), default=-1)
    out = []
    for i, line in enumerate(lines):
        out.append(line)
        if i < last:
            if not line.endswith(("\n", "\r")):
                out.append(eol)
            out.append(eol + "; a comment line between the commands" + eol)
    return "".join(out)


DRILL_FORMS = [("with CR LF line ends", crlf),
               ("with a blank line and a comment after every line", comment_lines)]


def convert_drill(quorlan, folder, drill):
    """quorlan's holes.gbr of `drill`, written in a new `folder`: (the run, its path)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    holes = os.path.join(folder, "holes.gbr")
    run = subprocess.run([quorlan, "N1", "N3", "N4", "S2" + drill, "N2" + holes],
                         cwd=folder, stdout=subprocess.PIPE, text=True)
    return run, holes


def check_drill_forms(quorlan, work, drill):
    name = os.path.basename(drill)
    here = os.path.join(work, slug(name))
    run, holes = convert_drill(quorlan, os.path.join(here, "as-written"), drill)
    if run.returncode != 0:
        print("FAIL %s: the file as written does not convert: %s" % (name, quorlan_says(run.stdout)))
        return False
    bounds = rc.gerber_bounds(holes)
    window = rc.Window.around(*bounds) if bounds else None
    if window:
        original = rc.render_mask([drill], window, os.path.join(here, "original.png"))
        as_written = rc.render_mask([holes], window, os.path.join(here, "holes.png"))
    good = True
    for form, rewrite in DRILL_FORMS:
        folder = os.path.join(here, slug(form))
        os.makedirs(folder, exist_ok=True)
        variant = os.path.join(folder, name)
        with open(drill, "rb") as f:
            data = f.read()
        with open(variant, "wb") as f:
            f.write(on_bytes(rewrite)(data))
        run, new_holes = convert_drill(quorlan, os.path.join(folder, "run"), variant)
        label = "%s %s" % (name, form)
        if run.returncode != 0:
            print("FAIL %s: quorlan ended with status %d: %s"
                  % (label, run.returncode, quorlan_says(run.stdout)))
            good = False
            continue
        if window is None:
            fits = rc.gerber_bounds(new_holes) is None
            print("%s %s: %s" % ("ok  " if fits else "FAIL", label,
                                 "no holes, as in the file as written" if fits else
                                 "holes where the file as written has none"))
            good = good and fits
            continue
        drawn = rc.render_mask([new_holes], window, os.path.join(folder, "holes.png"))
        to_drill = rc.difference(drawn, original)
        to_holes = rc.difference(drawn, as_written)
        known = to_drill[2] > 1.0 and name in rc.GERBV_MISREADS
        fits = (to_drill[2] <= 1.0 or known) and to_holes[2] <= 1.0
        good = good and fits
        print("%s %s: %d of %d pixels differ from the drill file (%.2f %%)%s, %d of %d from "
              "the holes of the file as written (%.2f %%) at %d dpi"
              % ("ok  " if fits and not known else "KNOWN" if fits else "FAIL", label,
                 to_drill[0], to_drill[1], to_drill[2],
                 " (gerbv misreads the drill file)" if known else "",
                 to_holes[0], to_holes[1], to_holes[2], window.dpi))
    return good


def check_drills(quorlan, work, foreign):
    drills = rc.foreign_drill_files(foreign)
    results = [check_drill_forms(quorlan, work, d) for d in drills]
    return rc.summary(results, "drill files are drawn differently in some form", work,
                      "Every drill file is drawn alike in every form")


def main(argv):
    if len(argv) < 5 or argv[3] not in ("--gerber", "--drills"):
        print(__doc__)
        return 2
    quorlan, work, foreign = (os.path.abspath(a) for a in (argv[1], argv[2], argv[4]))
    if not rc.gerbv_available():
        print("SKIPPED: gerbv is not installed (apt-get install gerbv), so the rewritten "
              "files are not rendered and compared")
        return rc.SKIPPED
    if not os.path.isdir(foreign):
        print("SKIPPED: %s does not exist, so there are no foreign files to rewrite" % foreign)
        return rc.SKIPPED
    os.makedirs(work, exist_ok=True)
    if argv[3] == "--drills":
        return check_drills(quorlan, work, foreign)
    realdata = os.path.abspath(argv[5]) if len(argv) > 5 else None
    return check_gerber(quorlan, work, foreign, realdata)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
