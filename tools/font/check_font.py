#!/usr/bin/python3
"""Checks the built MEREWYN.FON: the names the client asks for, the characters it shows, the ten
pictures, and that the script makes the same bytes every time.

Usage: check_font.py --font MEREWYN.FON --source DejaVuSans-Bold.ttf --script make_merewyn_font.py
"""

import argparse
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from fontTools.pens.areaPen import AreaPen
from fontTools.ttLib import TTFont

ARGS = None
PICTURE_CODES = range(0xB0, 0xBA)


def outline(font, glyph_name):
    """The glyph's points and contour ends, with its components resolved."""
    glyph = font["glyf"][glyph_name]
    coordinates, ends, _ = glyph.getCoordinates(font["glyf"])
    return list(coordinates), list(ends)


class MerewynFontTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.font = TTFont(ARGS.font)
        cls.source = TTFont(ARGS.source)
        cls.cmap = cls.font.getBestCmap()

    def test_names_are_those_the_client_asks_for(self):
        name = self.font["name"]
        self.assertEqual(name.getDebugName(1), "Merewyn")
        self.assertEqual(name.getDebugName(2), "Bold")
        self.assertEqual(self.font["OS/2"].usWeightClass, 700)
        # The DejaVu licence forbids its names on a changed font.
        for name_id in (1, 3, 4, 6, 16, 17):
            text = name.getDebugName(name_id) or ""
            for word in ("DejaVu", "Bitstream", "Vera"):
                self.assertNotIn(word, text, f"name {name_id}")

    def test_windows_1252_text_and_pictures_are_mapped(self):
        for char in "A", "é", "€", "Ÿ":
            self.assertIn(ord(char), self.cmap, char)
        for code in PICTURE_CODES:
            self.assertIn(code, self.cmap, hex(code))

    def test_pictures_are_new_outlines_inside_the_line(self):
        hhea = self.font["hhea"]
        em = self.font["head"].unitsPerEm
        source_cmap = self.source.getBestCmap()
        glyph_set = self.font.getGlyphSet()
        for code in PICTURE_CODES:
            with self.subTest(code=hex(code)):
                name = self.cmap[code]
                glyph = self.font["glyf"][name]
                self.assertGreater(glyph.numberOfContours, 0)
                self.assertTrue(outline(self.font, name) != outline(self.source, source_cmap[code]),
                                "still the DejaVu glyph")
                self.assertGreaterEqual(glyph.yMin, hhea.descent)
                self.assertLessEqual(glyph.yMax, hhea.ascent)
                advance, lsb = self.font["hmtx"][name]
                self.assertAlmostEqual(advance / em, 1.15, delta=0.02)
                self.assertGreater(lsb, 0)
                self.assertLess(glyph.xMax, advance)
                # Filled shapes run clockwise, as TrueType wants; reversed contours would show
                # the holes of a face as ink.
                pen = AreaPen(glyph_set)
                glyph_set[name].draw(pen)
                self.assertLess(pen.value, 0)

    def test_no_layout_table_can_move_or_replace_a_picture(self):
        for tag in "GPOS", "GSUB", "kern":
            self.assertNotIn(tag, self.font)

    def test_builds_are_byte_for_byte_the_same(self):
        with tempfile.TemporaryDirectory() as tmp:
            builds = []
            for n in 1, 2:
                out = Path(tmp) / f"MEREWYN{n}.FON"
                subprocess.run([sys.executable, ARGS.script, "--source", ARGS.source,
                                "--output", str(out)], check=True)
                builds.append(out.read_bytes())
            self.assertEqual(builds[0], builds[1])
            self.assertEqual(builds[0], Path(ARGS.font).read_bytes(), "the built font is stale")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--font", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--script", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
