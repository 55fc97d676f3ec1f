#!/usr/bin/env python3
"""Makes the web build's font: Noto Sans CJK SC cut down to the characters it can meet.

Usage: make_font.py FONT.ttc OUTPUT.otf ROOT...

Keeps every character found in the text files under the ROOT folders (the app's sources,
layouts, configuration and the demo server's catalogue), printable ASCII, and the whole of
GB2312 level 1 (the 3755 common characters) with its punctuation rows, so player names and
chat render too. Hinting is dropped: the text is drawn at the phone's pixel ratio.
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
        for folder, _, files in os.walk(root):
            for name in files:
                if not name.endswith(TEXT_SUFFIXES):
                    continue
                with open(os.path.join(folder, name), encoding="utf-8", errors="ignore") as f:
                    found.update(f.read())
    return found


def gb2312_common():
    chars = set()
    # Rows 1-9 hold punctuation, full-width forms and kana; rows 16-55 are level 1.
    for row in list(range(0xA1, 0xAA)) + list(range(0xB0, 0xD8)):
        for cell in range(0xA1, 0xFF):
            try:
                chars.add(bytes([row, cell]).decode("gb2312"))
            except UnicodeDecodeError:
                pass
    return chars


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source, output, roots = sys.argv[1], sys.argv[2], sys.argv[3:]
    collection = TTCollection(source, lazy=True)
    index = next(
        (i for i, face in enumerate(collection.fonts) if face["name"].getDebugName(1) == FAMILY),
        None)
    if index is None:
        sys.exit(f"{source} has no face named {FAMILY}")

    wanted = characters_in(roots) | gb2312_common() | {chr(c) for c in range(0x20, 0x7F)}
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
