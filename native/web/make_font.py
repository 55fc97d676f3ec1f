#!/usr/bin/env python3
"""Makes the web build's fonts: Noto Sans CJK SC cut down to the characters it can meet.

Usage: make_font.py FONT.ttc OUTPUT.otf ROOT...
       make_font.py --first FONT.ttc OUTPUT.otf FILE...

The whole font keeps every character found in the text files under the ROOT folders (the
app's sources, layouts, configuration and the demo server's catalogue), printable ASCII, and
the whole of GB2312 level 1 (the 3755 common characters) with its punctuation rows, so
player names and chat render too.

The first font, packaged with the program so that the screens up to the sign-in need no
more, keeps printable ASCII, GB2312's punctuation and full-width forms, and the characters
of the FILEs (the layouts and sources of those screens); the page fetches the whole font
after it.

Hinting is dropped: the text is drawn at the phone's pixel ratio.
"""
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection

TEXT_SUFFIXES = (".cpp", ".h", ".json", ".sql", ".txt", ".md", ".plist", ".atlas")
FAMILY = "Noto Sans CJK SC"


def characters_in(roots):
    found = set()
    for root in roots:
        if os.path.isfile(root):
            with open(root, encoding="utf-8", errors="ignore") as f:
                found.update(f.read())
            continue
        for folder, _, files in os.walk(root):
            for name in files:
                if not name.endswith(TEXT_SUFFIXES):
                    continue
                with open(os.path.join(folder, name), encoding="utf-8", errors="ignore") as f:
                    found.update(f.read())
    return found


def gb2312(rows):
    chars = set()
    for row in rows:
        for cell in range(0xA1, 0xFF):
            try:
                chars.add(bytes([row, cell]).decode("gb2312"))
            except UnicodeDecodeError:
                pass
    return chars


# Rows 1-9 hold punctuation, full-width forms and kana; rows 16-55 are level 1. The first
# font takes only row 1 (punctuation) and row 3 (full-width ASCII).
GB2312_PUNCTUATION = range(0xA1, 0xAA)
GB2312_FIRST_PUNCTUATION = (0xA1, 0xA3)
GB2312_LEVEL_1 = range(0xB0, 0xD8)


def main():
    args = sys.argv[1:]
    first = bool(args) and args[0] == "--first"
    if first:
        args = args[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    source, output, roots = args[0], args[1], args[2:]
    collection = TTCollection(source, lazy=True)
    index = next(
        (i for i, face in enumerate(collection.fonts) if face["name"].getDebugName(1) == FAMILY),
        None)
    if index is None:
        sys.exit(f"{source} has no face named {FAMILY}")

    if first:
        rows = list(GB2312_FIRST_PUNCTUATION)
    else:
        rows = list(GB2312_PUNCTUATION) + list(GB2312_LEVEL_1)
    wanted = characters_in(roots) | gb2312(rows) | {chr(c) for c in range(0x20, 0x7F)}
    wanted = {c for c in wanted if ord(c) >= 0x20}
    options = subset.Options()
    options.font_number = index
    options.hinting = False
    options.desubroutinize = False
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    font = subset.load_font(source, options, dontLoadGlyphNames=True)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[ord(c) for c in wanted])
    subsetter.subset(font)
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    subset.save_font(font, output + ".part", options)
    os.replace(output + ".part", output)


if __name__ == "__main__":
    main()
