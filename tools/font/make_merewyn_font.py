#!/usr/bin/python3
"""Builds the client's font "Merewyn" (MEREWYN.FON) from DejaVu Sans Bold.

The client draws chat text in this font. Text on the wire is Windows-1252, so the font keeps only
the characters that code page can show. Characters 176 to 185 (U+00B0..U+00B9) stand for the
four moods and six gestures; their glyphs are replaced by pictures drawn here as TrueType
outlines, so that a typed mood or gesture shows as a picture in the input line, in the word
balloons and in the Communicate menu.

The pictures are new glyphs. The DejaVu glyphs that used to sit at those characters stay in the
font only when other glyphs use them as components (the acute accent of "é", the cedilla of "ç").

Usage: make_merewyn_font.py [--source DejaVuSans-Bold.ttf] --output MEREWYN.FON
"""

import argparse
import io
import math
import os
import sys

from fontTools import subset
from fontTools.misc.timeTools import timestampFromString
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import flagOverlapSimple

DEFAULT_SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

FAMILY = "Merewyn"
SUBFAMILY = "Bold"
FULL_NAME = "Merewyn Bold"
POSTSCRIPT_NAME = "Merewyn-Bold"
VERSION = "Version 1.000"
# A fixed date keeps two builds byte for byte the same.
TIMESTAMP = timestampFromString("Mon Jan  6 12:00:00 2025")

# Windows-1252: printable ASCII, the Latin-1 upper half, and what the code page puts at 0x80-0x9F.
CP1252_HIGH = "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"
UNICODES = sorted(set(range(0x20, 0x7F)) | set(range(0xA0, 0x100)) | {ord(c) for c in CP1252_HIGH})

# The design grid: 2048 units per em, capital letters 1493 high. Each picture is a little taller
# than a capital (from PIC_BOTTOM to PIC_TOP) and is centred in an advance of 1.15 em.
ADVANCE = 2355
PIC_BOTTOM = -120
PIC_TOP = 1650
CX = ADVANCE // 2

# Stroke widths: about one pixel at 12 px, so every line stays visible at small sizes.
LINE = 170
FACE_RING = 190


# -- Outline building -------------------------------------------------------------------------
#
# A contour is a list of (x, y, on_curve) points. Quadratic arcs give the round shapes; overlapping
# pieces of one picture are separate contours of the same direction, which the non-zero fill rule
# of TrueType merges. A hole is a contour of the opposite direction inside another.


def arc(cx, cy, r, a0, a1, rx=None):
    """Points of a circular (or, with rx, elliptical) arc from angle a0 to a1 in degrees, both ends
    on the curve, with quadratic control points between them; each piece spans at most 45°."""
    rx = r if rx is None else rx
    steps = max(1, math.ceil(abs(a1 - a0) / 45.0 - 1e-9))
    span = (a1 - a0) / steps
    stretch = 1.0 / math.cos(math.radians(span / 2))
    pts = []
    for i in range(steps + 1):
        a = math.radians(a0 + span * i)
        if i > 0:
            m = a - math.radians(span / 2)
            pts.append((cx + rx * stretch * math.cos(m), cy + r * stretch * math.sin(m), False))
        pts.append((cx + rx * math.cos(a), cy + r * math.sin(a), True))
    return pts


def ellipse(cx, cy, rx, ry):
    return arc(cx, cy, ry, 0, 360, rx=rx)[:-1]


def circle(cx, cy, r):
    return ellipse(cx, cy, r, r)


def polygon(*points):
    return [(x, y, True) for x, y in points]


def rect(x0, y0, x1, y1):
    return polygon((x0, y0), (x0, y1), (x1, y1), (x1, y0))


def rounded_rect(x0, y0, x1, y1, r):
    return (arc(x1 - r, y1 - r, r, 0, 90) + arc(x0 + r, y1 - r, r, 90, 180) +
            arc(x0 + r, y0 + r, r, 180, 270) + arc(x1 - r, y0 + r, r, 270, 360))


def stroke(x0, y0, x1, y1, width=LINE):
    """A straight stroke with round ends."""
    a = math.degrees(math.atan2(y1 - y0, x1 - x0))
    h = width / 2
    return arc(x1, y1, h, a - 90, a + 90) + arc(x0, y0, h, a + 90, a + 270)


def polyline(points, width=LINE):
    """A bent stroke: one round-ended stroke per segment, merged by the fill rule."""
    return [stroke(*p, *q, width) for p, q in zip(points, points[1:])]


def arc_stroke(cx, cy, r, a0, a1, width=LINE):
    """A curved stroke with round ends along the circle (cx, cy, r), from angle a0 up to a1."""
    h = width / 2

    def on_circle(a):
        return cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))

    ex, ey = on_circle(a1)
    sx, sy = on_circle(a0)
    return (arc(cx, cy, r + h, a0, a1) + arc(ex, ey, h, a1, a1 + 180)[1:-1] +
            arc(cx, cy, r - h, a1, a0) + arc(sx, sy, h, a0 + 180, a0 + 360)[1:-1])


def signed_area(contour):
    """Twice the signed area of the control polygon: positive when counter-clockwise (y up)."""
    total = 0.0
    for (x0, y0, _), (x1, y1, _) in zip(contour, contour[1:] + contour[:1]):
        total += x0 * y1 - x1 * y0
    return total


def oriented(contour, clockwise):
    """TrueType fills outer contours drawn clockwise; holes run counter-clockwise."""
    return contour if (signed_area(contour) < 0) == clockwise else contour[::-1]


def rotated(contour, degrees, ox, oy):
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    return [(ox + (x - ox) * c - (y - oy) * s, oy + (x - ox) * s + (y - oy) * c, on)
            for x, y, on in contour]


class Picture:
    """The filled shapes and the holes of one picture."""

    def __init__(self):
        self.fills = []
        self.holes = []

    def fill(self, *contours):
        self.fills.extend(contours)
        return self

    def hole(self, *contours):
        self.holes.extend(contours)
        return self

    def rotate(self, degrees, ox, oy):
        self.fills = [rotated(c, degrees, ox, oy) for c in self.fills]
        self.holes = [rotated(c, degrees, ox, oy) for c in self.holes]
        return self

    def contours(self):
        return ([oriented(c, True) for c in self.fills] +
                [oriented(c, False) for c in self.holes])


def draw_glyph(picture):
    """Turns a picture into a glyph centred in the advance width."""
    contours = picture.contours()
    xs = [x for c in contours for x, _, _ in c]
    shift = round(ADVANCE / 2 - (min(xs) + max(xs)) / 2)
    pen = TTGlyphPen(None)
    for contour in contours:
        # Start each contour on a point of the curve; the pen closes it back to that point.
        start = next(i for i, p in enumerate(contour) if p[2])
        pts = [(round(x) + shift, round(y)) for x, y, _ in contour[start:] + contour[:start]]
        flags = [on for _, _, on in contour[start:] + contour[:start]]
        pen.moveTo(pts[0])
        pending = []
        for pt, on in zip(pts[1:], flags[1:]):
            if not on:
                pending.append(pt)
            elif pending:
                pen.qCurveTo(*pending, pt)
                pending = []
            else:
                pen.lineTo(pt)
        if pending:
            pen.qCurveTo(*pending, pts[0])
        pen.closePath()
    glyph = pen.glyph()
    # The pieces overlap on purpose; the flag tells renderers that care to merge them.
    glyph.flags[0] |= flagOverlapSimple
    return glyph


# -- The ten pictures -------------------------------------------------------------------------

FACE_CY = (PIC_BOTTOM + PIC_TOP) // 2 + 5
FACE_R = (PIC_TOP - PIC_BOTTOM) // 2 - 10


def face(cx=CX, cy=FACE_CY, r=FACE_R):
    """A ring: the outline of a face."""
    return Picture().fill(circle(cx, cy, r)).hole(circle(cx, cy, r - FACE_RING))


def eyes(cx, cy, dx=250, rx=100, ry=140):
    return [ellipse(cx - dx, cy, rx, ry), ellipse(cx + dx, cy, rx, ry)]


def relax():
    """Normal mood: a calm face with a straight mouth."""
    cy = FACE_CY
    return face().fill(*eyes(CX, cy + 190), stroke(CX - 290, cy - 300, CX + 290, cy - 300))


def sigh():
    """Sad mood: a face with a frown."""
    cy = FACE_CY
    return face().fill(*eyes(CX, cy + 170), arc_stroke(CX, cy - 660, 400, 50, 130))


def frown():
    """Mad mood: angry slanted brows and a frown."""
    cy = FACE_CY
    return face().fill(
        *eyes(CX, cy + 90, dx=240, rx=90, ry=105),
        stroke(CX - 450, cy + 450, CX - 100, cy + 280, 170),
        stroke(CX + 450, cy + 450, CX + 100, cy + 280, 170),
        arc_stroke(CX, cy - 720, 420, 58, 122))


def grin():
    """Happy mood: a face with a big open smile."""
    cy = FACE_CY
    top = cy - 60
    mouth = arc(CX, top, 430, 0, -180, rx=440)
    return face().fill(*eyes(CX, cy + 240), mouth)


def jump():
    """Jump: a figure in the air, arms flung up and knees drawn up, with motion lines below."""
    neck_y, hip_y = 1190, 850
    pic = Picture().fill(circle(CX, 1455, 175))
    pic.fill(stroke(CX, neck_y + 60, CX, hip_y))
    for side in (-1, 1):
        pic.fill(stroke(CX, neck_y, CX + side * 480, 1550))
        pic.fill(*polyline([(CX, hip_y), (CX + side * 360, 680), (CX + side * 230, 440)]))
    for dx, top in ((-330, 150), (0, 220), (330, 150)):
        pic.fill(stroke(CX + dx, PIC_BOTTOM + 75, CX + dx, top, 120))
    return pic


def wave():
    """Wave: a raised open hand with motion marks on both sides."""
    palm_y0, palm_y1 = 60, 860
    pic = Picture().fill(rounded_rect(CX - 370, palm_y0, CX + 370, palm_y1, 200))
    for i, top in enumerate((1380, 1560, 1520, 1330)):
        x = CX - 285 + i * 190
        pic.fill(stroke(x, palm_y1 - 100, x, top, 150))
    pic.fill(stroke(CX - 280, 330, CX - 580, 720, 170))
    pic.rotate(-8, CX, 300)
    for r in (840, 1030):
        pic.fill(arc_stroke(CX, 750, r, 127, 160, 110))
        pic.fill(arc_stroke(CX, 750, r, 20, 53, 110))
    return pic


def react():
    """React: a surprised face with a round mouth, and an exclamation mark."""
    fcx, r = CX - 220, FACE_R - 70
    cy = FACE_CY - 60
    pic = face(fcx, cy, r).fill(*eyes(fcx, cy + 230, dx=240, rx=105, ry=150))
    pic.fill(ellipse(fcx, cy - 300, 175, 215)).hole(ellipse(fcx, cy - 300, 75, 110))
    bang_x = fcx + r + 210
    pic.fill(stroke(bang_x, PIC_TOP - 110, bang_x, 560, 210), circle(bang_x, 230, 120))
    return pic


def bow():
    """Bow: a figure bent forward at the waist, head lowered and an arm hanging down."""
    hip_x, hip_y = CX + 330, 860
    shoulder_x, shoulder_y = CX - 300, 560
    pic = Picture()
    for foot_x in (hip_x - 100, hip_x + 120):
        pic.fill(stroke(hip_x, hip_y, foot_x, PIC_BOTTOM + 100))
    pic.fill(stroke(hip_x, hip_y, shoulder_x, shoulder_y))
    pic.fill(stroke(shoulder_x, shoulder_y, shoulder_x + 20, 40))
    # The head sits just beyond the shoulders, on the line of the back.
    back_x, back_y = shoulder_x - hip_x, shoulder_y - hip_y
    reach = 235 / math.hypot(back_x, back_y)
    pic.fill(circle(shoulder_x + back_x * reach, shoulder_y + back_y * reach, 190))
    return pic


def shrug():
    """Shrug: a figure with raised shoulders, elbows bent and open hands held up."""
    neck_y, hip_y = 1060, 520
    pic = Picture().fill(circle(CX, 1380, 185))
    pic.fill(stroke(CX, neck_y, CX, hip_y))
    for side in (-1, 1):
        pic.fill(*polyline([(CX, neck_y), (CX + side * 250, 1160), (CX + side * 470, 800),
                            (CX + side * 760, 1060)]))
        pic.fill(stroke(CX + side * 700, 1160, CX + side * 920, 1130, 150))
        pic.fill(stroke(CX, hip_y, CX + side * 260, PIC_BOTTOM + 100))
    return pic


def present():
    """Present: a gift box tied with a ribbon and a bow on top."""
    gap = 75
    body = (CX - 720, PIC_BOTTOM + 40, CX + 720, 830)
    lid = (CX - 800, 830 + gap, CX + 800, 1180)
    pic = Picture()
    for x0, y0, x1, y1 in (body, lid):
        pic.fill(rect(x0, y0, CX - gap, y1), rect(CX + gap, y0, x1, y1))
    for side in (-1, 1):
        loop = rotated(ellipse(CX + side * 250, 1410, 260, 150), side * 25, CX + side * 250, 1410)
        hole = rotated(ellipse(CX + side * 250, 1410, 130, 50), side * 25, CX + side * 250, 1410)
        pic.fill(loop).hole(hole)
    pic.fill(circle(CX, 1300, 110))
    return pic


# Character, glyph name, drawing; the names are the words the client writes for them into saved
# chat history.
PICTURES = [
    (0xB0, "relax", relax),
    (0xB1, "sigh", sigh),
    (0xB2, "frown", frown),
    (0xB3, "grin", grin),
    (0xB4, "jump", jump),
    (0xB5, "wave", wave),
    (0xB6, "react", react),
    (0xB7, "bow", bow),
    (0xB8, "shrug", shrug),
    (0xB9, "present", present),
]


def glyph_name(word):
    return "pict." + word


# -- Font assembly ----------------------------------------------------------------------------


def add_pictures(font):
    """Adds the pictures as new glyphs and points their characters at them."""
    glyf, hmtx = font["glyf"], font["hmtx"]
    order = list(font.getGlyphOrder())
    for code, word, draw in PICTURES:
        name = glyph_name(word)
        glyph = draw_glyph(draw())
        glyph.recalcBounds(glyf)
        if glyph.yMin < PIC_BOTTOM or glyph.yMax > PIC_TOP:
            sys.exit(f"picture {word} leaves its box: y {glyph.yMin}..{glyph.yMax}")
        order.append(name)
        font.setGlyphOrder(order)
        glyf[name] = glyph
        hmtx[name] = (ADVANCE, glyph.xMin)
    for table in font["cmap"].tables:
        if table.isUnicode():
            for code, word, _ in PICTURES:
                table.cmap[code] = glyph_name(word)


def subset_font(font):
    """Keeps the Windows-1252 characters (with the glyphs they are built from)."""
    options = subset.Options()
    options.glyph_names = True
    options.notdef_outline = True
    options.name_IDs = [0]
    options.hinting = True
    # Without layout tables no kerning pair or substitution can touch the pictures, and a text's
    # width is the sum of its advances.
    options.drop_tables += ["GPOS", "GSUB", "GDEF", "kern", "FFTM"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=UNICODES)
    subsetter.subset(font)


def rename(font):
    """The DejaVu licence asks that a changed font carry none of its names."""
    name = font["name"]
    copyright_text = (name.getDebugName(0) or "").rstrip()
    name.names = []
    records = {
        0: copyright_text + "\nBitstream Vera is a trademark of Bitstream, Inc."
           "\nPictures at U+00B0..U+00B9 by the Merewyn developers.",
        1: FAMILY,
        2: SUBFAMILY,
        3: f"{FULL_NAME}; {VERSION[8:]}",
        4: FULL_NAME,
        5: VERSION,
        6: POSTSCRIPT_NAME,
        13: "Distributed under the terms of the Bitstream Vera font licence; "
            "see MEREWYN-FONT-LICENSE.txt.",
    }
    for name_id, text in records.items():
        name.setName(text, name_id, 3, 1, 0x409)
    os2 = font["OS/2"]
    os2.usWeightClass = 700
    os2.fsSelection = (os2.fsSelection | 0x20) & ~0x41  # bold, neither regular nor italic
    font["head"].macStyle = 0x01
    font["head"].fontRevision = 1.0
    font["head"].created = TIMESTAMP
    font["head"].modified = TIMESTAMP
    font["post"].italicAngle = 0


def build(source, output):
    font = TTFont(source, recalcTimestamp=False)
    add_pictures(font)
    # A round trip through bytes gives the subsetter a font whose tables agree with the new
    # glyph order.
    buffer = io.BytesIO()
    font.save(buffer)
    buffer.seek(0)
    font = TTFont(buffer, recalcTimestamp=False)
    subset_font(font)
    rename(font)
    # Write beside the target and rename, so that a failed run leaves no half-written font that a
    # build tool would take as up to date.
    partial = output + ".part"
    font.save(partial)
    os.replace(partial, output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    build(args.source, args.output)


if __name__ == "__main__":
    main()
