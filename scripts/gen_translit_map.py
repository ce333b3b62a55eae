#!/usr/bin/env python3
"""Writes src/base/translit_map_table.inc: the transliteration table of heading id slugs.

Run by hand when the table's rules change; the output is committed. Needs the package
index's `unicodedata2==16.0.0` for names and decompositions (generation only):

    python3 -m pip install unicodedata2==16.0.0
    python3 scripts/gen_translit_map.py

Every entry maps one code point to 1 to 4 ASCII characters. The table covers seven blocks
and is built from these rules, in this order:

1. The fixed rows below (symbols, punctuation, spaces, ligatures, Cyrillic letters).
2. A character with a decomposition (canonical or compatibility) maps to the concatenation of
   its parts' mappings; combining marks map to nothing. So letters with diacritics become
   their base letter in the same case, and compatibility ligatures their letter pairs.
   Spacing accents, superscript and subscript forms, and marks over a space get no entry.
3. A Latin letter without a decomposition whose name is "LATIN CAPITAL/SMALL LETTER X" or
   "... LETTER X WITH ..." (a stroke, hook, bar, tail) maps to X in its case; a Cyrillic
   base letter maps to one Latin letter, its transcription without diacritics.

A character whose parts do not all map gets no entry.
"""

import pathlib
import re
import sys

import unicodedata2 as ucd

BLOCKS = [
    ("Latin-1 Supplement", 0x00A0, 0x00FF),
    ("Latin Extended-A and the start of Latin Extended-B", 0x0100, 0x01FF),
    ("Latin Extended-B tail and IPA", 0x0200, 0x02AB),
    ("Cyrillic", 0x0400, 0x04F9),
    ("Latin Extended Additional", 0x1E00, 0x1EFF),
    ("General Punctuation and currency signs", 0x2000, 0x205F),
    ("General Punctuation and currency signs", 0x20A0, 0x20BA),
    ("Letterlike Symbols", 0x2100, 0x2149),
]

FIXED = {
    # Latin-1 Supplement: spaces, punctuation, signs, fractions.
    0x00A0: " ", 0x00A1: "!", 0x00A9: "(C)", 0x00AB: "<<", 0x00AE: "(R)", 0x00B1: "+/-",
    0x00B7: ".", 0x00BB: ">>", 0x00BC: " 1/4", 0x00BD: " 1/2", 0x00BE: " 3/4", 0x00BF: "?",
    0x00D7: "*", 0x00F7: "/",
    # Letters that are not a base letter with marks.
    0x00C6: "AE", 0x00E6: "ae", 0x00D0: "D", 0x00F0: "d", 0x00DE: "TH", 0x00FE: "th",
    0x00DF: "ss", 0x00D8: "O", 0x00F8: "o",
    0x0131: "i", 0x0138: "q", 0x013F: "L", 0x0140: "l", 0x0149: "'n", 0x0152: "OE",
    0x0153: "oe", 0x017F: "s",
    0x01C4: "DZ", 0x1E9E: "SS", 0x1E9C: "s", 0x1E9D: "s", 0x1EFA: "LL", 0x1EFB: "ll",
    # General Punctuation.
    **{cp: " " for cp in range(0x2000, 0x200B)},
    **{cp: "-" for cp in range(0x2010, 0x2016)},
    0x2016: "||", 0x201E: ",,", 0x2026: "...", 0x2039: "<", 0x203A: ">",
    # Currency signs.
    0x20A0: "ECU", 0x20A1: "CL", 0x20A2: "Cr", 0x20A3: "Fr.", 0x20A4: "L", 0x20A5: "mil",
    0x20A6: "N", 0x20A7: "Pts", 0x20A8: "Rs", 0x20A9: "W", 0x20AA: "NS", 0x20AB: "D",
    0x20AC: "EUR", 0x20AD: "K", 0x20AE: "T", 0x20AF: "Dr", 0x20B0: "Pf", 0x20B1: "P",
    0x20B2: "G", 0x20B3: "A", 0x20B4: "UAH", 0x20B5: "C", 0x20B6: "lt", 0x20B7: "Sm",
    0x20B8: "T", 0x20B9: "Rs", 0x20BA: "TL",
    # Letterlike Symbols.
    0x2100: "a/c", 0x2116: "No", 0x2117: "(P)", 0x2121: "TEL", 0x213B: "FAX",
    0x2122: "TM",
    # Latin letters named as a variant of a base letter (eng, African D, open E, dotless j,
    # barred u), IPA small capitals and digraphs, and Middle Welsh V.
    0x014A: "N", 0x014B: "n", 0x0189: "D", 0x0190: "E", 0x0237: "j", 0x0244: "U", 0x0289: "u",
    0x0262: "g", 0x026A: "i", 0x0274: "n", 0x0276: "oe", 0x0280: "r", 0x028F: "y", 0x0299: "b",
    0x029C: "h", 0x029F: "l",
    0x0238: "db", 0x0239: "qp", 0x02A3: "dz", 0x02A5: "dz", 0x02A6: "ts", 0x02A8: "tc",
    0x02AA: "ls", 0x02AB: "lz",
    0x1E9A: "a", 0x1EFC: "V", 0x1EFD: "v",
    # Cyrillic: one Latin letter per letter, the transcription without its diacritics.
    0x042A: None, 0x042C: None,
    0x044A: '"', 0x044C: "'", 0x04D4: "AE", 0x04D5: "ae", 0x0490: "G", 0x0491: "g",
}

# Cyrillic base letters by name: one Latin letter each.
CYRILLIC_BASE = {
    "A": "A", "BE": "B", "VE": "V", "GHE": "G", "DE": "D", "IE": "E", "ZHE": "Z", "ZE": "Z",
    "I": "I", "SHORT I": "J", "KA": "K", "EL": "L", "EM": "M", "EN": "N", "O": "O", "PE": "P",
    "ER": "R", "ES": "S", "TE": "T", "U": "U", "EF": "F", "HA": "H", "TSE": "C", "CHE": "C",
    "SHA": "S", "SHCHA": "S", "YERU": "Y", "E": "E", "YU": "U", "YA": "A",
    "DJE": "D", "UKRAINIAN IE": "E", "DZE": "Z", "BYELORUSSIAN-UKRAINIAN I": "I", "JE": "J",
    "LJE": "L", "NJE": "N", "TSHE": "C", "DZHE": "D",
    "YAT": "E", "FITA": "F", "IZHITSA": "Y", "SCHWA": "A", "BARRED O": "O",
}

LATIN_NAME = re.compile(r"^LATIN (CAPITAL|SMALL) LETTER ([A-Z]{1,2})( WITH .*)?$")
CYRILLIC_NAME = re.compile(r"^CYRILLIC (CAPITAL|SMALL) LETTER (.+)$")


def mapping(cp, depth=0):
    if cp in FIXED:
        return FIXED[cp]
    if cp < 0x80:
        return chr(cp)
    if 0x2000 <= cp <= 0x206F:
        return None  # General Punctuation: only the fixed rows
    ch = chr(cp)
    if ucd.category(ch) in ("Mn", "Me"):
        return ""
    category = ucd.category(ch)
    if category == "Sk":
        return None  # spacing accents stand alone; they are no letter's base
    decomposition = ucd.decomposition(ch)
    if decomposition.startswith(("<super>", "<sub>")):
        return None  # superscript and subscript forms keep no entry
    if decomposition and depth < 8:
        parts = [int(p, 16) for p in decomposition.split() if not p.startswith("<")]
        mapped = [mapping(p, depth + 1) for p in parts]
        if any(m is None for m in mapped):
            return None
        value = "".join(mapped)
        if value.strip() == "" and category != "Zs":
            return None  # a mark over a space (double low line, overline) is no space
        return value
    name = ucd.name(ch, "")
    m = LATIN_NAME.match(name)
    if m:
        letters = m.group(2)
        return letters if m.group(1) == "CAPITAL" else letters.lower()
    m = CYRILLIC_NAME.match(name)
    if m and m.group(2) in CYRILLIC_BASE:
        letter = CYRILLIC_BASE[m.group(2)]
        return letter if m.group(1) == "CAPITAL" else letter.lower()
    return None


def main() -> int:
    if ucd.unidata_version != "16.0.0":
        sys.exit(f"unicodedata2 has Unicode {ucd.unidata_version}, want 16.0.0")
    entries = []
    counts = {}
    for label, first, last in BLOCKS:
        for cp in range(first, last + 1):
            value = mapping(cp)
            if not value:
                continue
            if len(value) > 4 or not all(0x20 <= ord(c) < 0x7F for c in value):
                sys.exit(f"U+{cp:04X}: bad replacement {value!r}")
            entries.append((cp, value))
            counts[label] = counts.get(label, 0) + 1
    out = pathlib.Path(__file__).resolve().parent.parent / "src" / "base" / "translit_map_table.inc"
    lines = [
        "// Generated by scripts/gen_translit_map.py; do not edit.",
        f"// {len(entries)} entries, sorted by code point.",
    ]
    for cp, value in entries:
        escaped = value.replace("\\", "\\\\").replace('"', '\\"')
        lines.append(f'{{0x{cp:04X}, "{escaped}"}},  // {ucd.name(chr(cp), "")}'.rstrip())
    out.write_text("\n".join(lines) + "\n")
    for label, count in counts.items():
        print(f"{count:4d}  {label}")
    print(f"{len(entries):4d}  total, wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
