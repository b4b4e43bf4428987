#!/usr/bin/env python3
"""Compares the screenshots taken by screenshot.sh with the windows' layout tables.

Usage: screenshot_check.py OUTDIR   (reads main.ppm, form3.ppm, *.tree and *.captions there)
Prints each difference and exits 1 when there is any."""
import re
import sys
from pathlib import Path

out = Path(sys.argv[1])
problems = []


def problem(text):
    problems.append(text)
    print("MISMATCH:", text)


def read_ppm(path):
    data = path.read_bytes()
    # P6 header: magic, width, height, maxval, each separated by whitespace.
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w, h = int(fields.group(1)), int(fields.group(2))
    pixels = data[fields.end():]
    return w, h, pixels


class Shot:
    def __init__(self, path, origin):
        self.w, self.h, self.px = read_ppm(path)
        self.ox, self.oy = origin

    def at(self, x, y):
        """The colour at (x, y) of the window whose client area starts at the origin."""
        i = ((self.oy + y) * self.w + self.ox + x) * 3
        return tuple(self.px[i:i + 3])

    def ink(self, x0, y0, x1, y1, test):
        """Bounding box (left, top, right, bottom) of the pixels passing `test`, or None."""
        xs, ys = [], []
        for y in range(y0, y1):
            for x in range(x0, x1):
                if test(self.at(x, y)):
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def windows(tree_file):
    """Title -> (width, height, absolute x, absolute y) of the top-level windows."""
    found = {}
    for line in Path(tree_file).read_text(errors="replace").splitlines():
        m = re.search(r'"(.*)": \(.*\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
        if m:
            found.setdefault(m.group(1), tuple(int(m.group(i)) for i in range(2, 6)))
    return found


def expect_window(tree, title, geometry):
    got = windows(out / tree).get(title)
    if got is None:
        problem(f"no window titled {title!r}")
    elif got != geometry:
        problem(f"window {title!r}: {got[0]}x{got[1]} at {got[2]},{got[3]}, expected "
                f"{geometry[0]}x{geometry[1]} at {geometry[2]},{geometry[3]}")


def expect_colour(shot, what, x, y, colour):
    got = shot.at(x, y)
    if got != colour:
        problem(f"{what}: colour {got} at {x},{y}, expected {colour}")


def brightness(c):
    return sum(c)


def captions(file):
    """Control name -> text advance in pixels, as the program measured it in its font."""
    result = {}
    for line in Path(file).read_text().splitlines():
        parts = line.split(" ", 3)
        if parts[0] == "caption":
            result[parts[1]] = int(parts[2])
    return result


MAIN_TITLE = "Conversion Mysql  <--->  (DBF, DB,TXT) + TXT local <--> (DB,DBF) +  DB <--> DBF"
FIRST, SECOND, THIRD, STRIP = (108, 0, 108), (196, 0, 196), (255, 36, 255), (64, 0, 64)
# Order, name, height and colour of the bands below the header.
BANDS = [("Panel2", 32, FIRST), ("Panel3", 32, FIRST), ("Panel7", 32, FIRST), ("Panel4", 32, FIRST),
         ("panel5", 32, FIRST), ("Panel8", 32, FIRST), ("Panel9", 16, STRIP), ("Panel10", 32, SECOND),
         ("Panel11", 32, SECOND), ("Panel12", 32, SECOND), ("Panel13", 32, SECOND), ("Panel14", 16, STRIP),
         ("Panel15", 32, THIRD), ("Panel16", 32, THIRD)]


def yellow(c):
    return c[0] > 150 and c[1] > 150 and c[2] < 110


def red(c):
    return c[0] > 120 and c[1] < 70 and c[2] < 70


def dark_ink(c):
    return brightness(c) < 200


def check_caption(name, box, advance, area_left, area_right, align="centre"):
    if box is None:
        problem(f"{name}: no caption drawn")
        return
    left, _, right, _ = box
    width = right - left + 1
    if not (advance - 5 <= width <= advance + 1):
        problem(f"{name}: caption ink {width} pixels wide, text measures {advance}")
    if align == "centre":
        margin_left, margin_right = left - area_left, area_right - right
        if abs(margin_left - margin_right) > 3:
            problem(f"{name}: caption not centred (margins {margin_left} and {margin_right})")
    elif not (area_right - 8 <= right <= area_right):
        problem(f"{name}: caption not right-aligned (ends at {right})")


def check_main():
    expect_window("main.tree", MAIN_TITLE, (606, 555, 213, 98))
    shot = Shot(out / "main.ppm", (213, 98))
    advances = captions(out / "main.captions")

    # Header and its credit panel, with "Aide" on it.
    expect_colour(shot, "header", 4, 4, (0, 0, 0))
    expect_colour(shot, "credit panel", 300, 83, (0, 0, 0))
    expect_colour(shot, "credit panel", 300, 111, (0, 0, 0))
    header = shot.ink(0, 0, 606, 81, red)
    check_caption("Panel1", header, advances.get("Panel1", 0), 0, 605)
    if header and abs((header[1] + header[3]) / 2 - 56) > 5:
        problem(f"Panel1: caption not centred vertically (rows {header[1]}..{header[3]})")
    check_caption("Panel6", shot.ink(100, 81, 606, 113, red), advances.get("Panel6", 0), 0, 603, "right")
    face = shot.at(16 + 6, 81 + 5 + 12)
    if brightness(face) < 300:
        problem(f"Aide button: no button at 16,5 of the credit panel (colour {face})")
    if shot.at(14, 81 + 5 + 12) != (0, 0, 0) or shot.at(16 + 77, 81 + 5 + 12) != (0, 0, 0):
        problem("Aide button: wider than 75 pixels or not at 16")
    aide = shot.ink(16, 86, 91, 111, dark_ink)
    if aide is None:
        problem("Aide button: no caption")

    top = 113
    for name, height, colour in BANDS:
        mid = top + height // 2
        expect_colour(shot, f"{name} background", 8, mid, colour)
        expect_colour(shot, f"{name} background", 8, top + (5 if height > 16 else 3), colour)
        if name not in ("Panel9", "Panel14"):
            # A raised bevel: lighter on the top and left edges, darker on the bottom and right.
            for x, y, lighter in ((0, mid, True), (3, mid, True), (300, top, True),
                                  (605, mid, False), (602, mid, False), (300, top + height - 1, False)):
                c = shot.at(x, y)
                if (brightness(c) > brightness(colour)) != lighter:
                    problem(f"{name}: bevel pixel {c} at {x},{y} is not {'lighter' if lighter else 'darker'}")
            check_caption(name, shot.ink(4, top + 4, 602, top + height - 4, yellow), advances.get(name, 0), 4, 601)
        else:
            expect_colour(shot, f"{name}", 0, mid, colour)
            expect_colour(shot, f"{name}", 605, mid, colour)
        top += height

    if top != 529:
        problem(f"bands end at {top}, not 529")
    # The status bar: 605 wide, two sunken panels, the first 350 wide.
    bar = shot.at(200, 529)
    if bar in [c for _, _, c in BANDS] or bar == (0, 0, 0):
        problem(f"status bar: not at row 529 (colour {bar})")
    sunken_left = shot.at(0, 545)
    sunken_second = shot.at(352, 545)
    gap = shot.at(351, 545)
    if not (brightness(sunken_left) < brightness(bar) and brightness(sunken_second) < brightness(gap)):
        problem(f"status bar: panel edges {sunken_left} at 0 and {sunken_second} at 352 are not sunken")
    if brightness(shot.at(349, 545)) <= brightness(bar):
        problem("status bar: first panel does not end at 350")


def check_form3():
    expect_window("form3.tree", "Conversion DBF ---> Mysql", (537, 233, 321, 237))
    shot = Shot(out / "form3.ppm", (321, 237))
    expect_colour(shot, "Form3 background", 5, 5, (255, 255, 0))
    expect_colour(shot, "Form3 background", 530, 226, (255, 255, 0))
    expect_colour(shot, "Form3 background", 200, 150, (255, 255, 0))
    for name, x, y in (("Edit_nombase_source", 32, 24), ("Edit_nomtable_source", 32, 104),
                       ("Edit_nombase_dest", 240, 24), ("Edit_nomtable_dest", 240, 104)):
        expect_colour(shot, name, x + 110, y + 10, (255, 255, 128))
        expect_colour(shot, f"left of {name}", x - 3, y + 10, (255, 255, 0))
        expect_colour(shot, f"right of {name}", x + 124, y + 10, (255, 255, 0))
    # The alias shows in the destination base; the source base was emptied.
    if shot.ink(240 + 3, 24 + 3, 240 + 100, 24 + 18, dark_ink) is None:
        problem("Edit_nombase_dest: the alias is not shown")
    if shot.ink(32 + 3, 24 + 3, 32 + 100, 24 + 18, dark_ink) is not None:
        problem("Edit_nombase_source: not empty")
    for name, x, y in (("Label_database", 32, 8), ("Label1", 32, 88), ("Label2", 240, 8), ("Label3", 240, 88)):
        if shot.ink(x, y, x + 150, y + 15, dark_ink) is None:
            problem(f"{name}: no caption at {x},{y}")
    arrow = shot.ink(150, 40, 240, 110, dark_ink)
    if arrow is None or arrow[0] < 160 or arrow[2] > 233 or arrow[3] - arrow[1] < 8:
        problem(f"Label4: '==>' not drawn within 160,56 73 by 46 (ink {arrow})")
    for name, x, y in (("Button1", 352, 184), ("Button2", 448, 184)):
        face = shot.at(x + 6, y + 12)
        if face == (255, 255, 0):
            problem(f"{name}: no button at {x},{y}")
        if shot.at(x - 2, y + 12) != (255, 255, 0) or shot.at(x + 77, y + 12) != (255, 255, 0):
            problem(f"{name}: not 75 pixels wide at {x}")
        if shot.ink(x + 4, y + 4, x + 71, y + 21, dark_ink) is None:
            problem(f"{name}: no caption")


def check_busy():
    """During a long copy: the in-progress text in panel 0 and the count in panel 1."""
    shot = Shot(out / "busy.ppm", (213, 98))
    said = [l for l in (out / "busy.captions").read_text().splitlines() if l.startswith("status1 ")]
    if not said or " / " not in said[0]:
        problem("busy: the showcase saw no count in panel 1")
    if shot.ink(4, 533, 346, 551, dark_ink) is None:
        problem("busy: no in-progress text in status panel 0")
    count = shot.ink(356, 533, 600, 551, dark_ink)
    if count is None:
        problem("busy: no count in status panel 1 during the copy")
    elif count[2] - count[0] < 40:
        problem(f"busy: the ink in status panel 1 is too narrow for a count ({count})")


BAND, PAPER, NAVY = (244, 122, 0), (255, 230, 204), (0, 0, 128)


def check_help():
    """The help window over the main window, showing the shipped aide.rtf. Xvfb runs no window
    manager, so the maximised state is not applied: the window shows at its restored place."""
    expect_window("help.tree", "Compilation", (672, 365, 213, 216))
    shot = Shot(out / "help.ppm", (213, 216))
    w, h = 672, 365
    # Header and footer: 41 rows each, orange across the whole width.
    for what, top in (("Panel1", 0), ("Panel2", h - 41)):
        for x, y in ((2, top + 2), (w - 3, top + 2), (2, top + 38), (w - 3, top + 38), (300, top + 4)):
            expect_colour(shot, f"{what} background", x, y, BAND)
    for what, y in (("above the text", 42), ("below the text", h - 42)):
        if shot.at(300, y) == BAND:
            problem(f"help: the orange {what} is more than 41 rows high")
    header = shot.ink(0, 0, w, 41, dark_ink)
    check_caption("help.Panel1", header, captions(out / "help.captions").get("help.Panel1", 0), 0, w - 1)
    # The two buttons at 40,8 and 136,8 of the footer, 75 by 25; "Imprimer" in navy.
    for name, x in (("Button1", 40), ("Button2", 136)):
        y = h - 41 + 8
        if shot.at(x + 4, y + 12) == BAND:
            problem(f"help {name}: no button at {x},8 of the footer")
        if shot.at(x - 2, y + 12) != BAND or shot.at(x + 77, y + 12) != BAND:
            problem(f"help {name}: not 75 pixels wide at {x}")
        if shot.ink(x + 4, y + 4, x + 71, y + 21, dark_ink) is None:
            problem(f"help {name}: no caption")
    navy = shot.ink(40 + 4, h - 33 + 4, 40 + 71, h - 33 + 21, lambda c: c[2] > 90 and c[0] < 60 and c[1] < 60)
    if navy is None:
        problem("help Button1: the caption is not navy")
    # The text: the paper colour, the document's dark ink and its orange heading, and the
    # vertical scroll bar along the right edge.
    paper = sum(1 for y in range(45, h - 45, 4) for x in range(4, w - 24, 4) if shot.at(x, y) == PAPER)
    total = len(range(45, h - 45, 4)) * len(range(4, w - 24, 4))
    if paper < total * 0.3:
        problem(f"help RichEdit1: the background {PAPER} covers only {paper} of {total} samples")
    if shot.ink(4, 45, w - 24, h - 45, dark_ink) is None:
        problem("help RichEdit1: no text shown")
    heading = shot.ink(4, 42, w - 24, 80, lambda c: c[0] > 150 and 50 < c[1] < 110 and c[2] < 40)
    if heading is None:
        problem("help RichEdit1: the first heading is not in the document's orange")
    bar = [shot.at(x, 150) for x in range(w - 16, w - 2)]
    if all(c == PAPER for c in bar):
        problem("help RichEdit1: no vertical scroll bar along the right edge")


check_main()
check_form3()
check_busy()
check_help()
if problems:
    print(f"{len(problems)} differences from the layout; screenshots in {out}")
    sys.exit(1)
print(f"screenshots match the layout: {out}/main.png, {out}/form3.png, {out}/busy.png, {out}/help.png")
