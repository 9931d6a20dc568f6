#!/usr/bin/env python3
"""Checks that every project include names its header from the repository root with its folder,
and that dependencies point down the layers:

    common  ->  store, web, devices, captures, shell, demo  ->  startup

A folder may include its own headers and those of the layers below it, never a sibling's or a
higher layer's. test_support serves the tests of every folder and nothing else. demo is a program
of its own, the demo device: no folder of the desktop program includes it.

The page's modules (page/src) follow one order, lowest first; a module imports from its own folder
and from folders before it, never after:

    (shared modules at the top of src/)  ->  styles  ->  desktop  ->  settings  ->  stomp  ->  log
      ->  workbench  ->  chart  ->  captures  ->  send  ->  feed  ->  devices  ->  tabs  ->  main.js

Usage: check-layers.py [ROOT]   (exit status 1 and one line per offence when the rules are broken)
"""

import posixpath
import re
import sys
from pathlib import Path

LAYERS = {
    "common": 0,
    "store": 1,
    "web": 1,
    "devices": 1,
    "captures": 1,
    "shell": 1,
    "demo": 1,
    "startup": 2,
}
TEST_SUPPORT = "test_support"
# Includes across one layer that are allowed, by the path of the including file.
SIBLING_EXCEPTIONS = {
    # tessivane-page-server is the page server alone over the packed page files.
    ("web/tools/", "store"),
}
# Folders that are programs of their own: only their own files include their headers.
SEPARATE_PROGRAMS = {"demo"}
SOURCE_SUFFIXES = {".h", ".cpp", ".h.in"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def is_test_code(path: str) -> bool:
    return "/tests/" in path or path.startswith(TEST_SUPPORT + "/")


def offence(path: str, header: str) -> str | None:
    folder, _, rest = header.partition("/")
    if not rest or (folder not in LAYERS and folder != TEST_SUPPORT):
        return "not included from the root with its folder"
    own = path.split("/", 1)[0]
    if folder == TEST_SUPPORT:
        return None if is_test_code(path) else "test support included by program code"
    if own == TEST_SUPPORT:
        return None if folder == "common" else "test support may include only common/"
    if folder == own:
        return None
    if folder in SEPARATE_PROGRAMS:
        return f"{folder}/ is a program of its own; {own}/ may not include it"
    if LAYERS[folder] < LAYERS[own]:
        return None
    if LAYERS[folder] == LAYERS[own] and any(
        path.startswith(prefix) and folder == target for prefix, target in SIBLING_EXCEPTIONS
    ):
        return None
    return f"{own}/ may not depend on {folder}/ (dependencies point down: common -> " \
           "store, web, devices, captures, shell, demo -> startup)"


PAGE_SOURCE = "page/src"
# The page's folders, lowest first; "" is the shared modules at the top of src/ (toast, lazy parts,
# what the page and its tabs provide), main.js the entry that nothing imports.
PAGE_ORDER = ["", "styles", "desktop", "settings", "stomp", "log", "workbench", "chart", "captures", "send", "feed",
              "devices", "tabs", "main.js"]
PAGE_SUFFIXES = {".js", ".mjs", ".vue"}
# Static and dynamic imports, re-exports, and the worker's module address, of relative paths.
PAGE_IMPORT = re.compile(
    r"""(?:\bfrom\s*|\bimport\s*\(?\s*|\bnew\s+URL\(\s*)['"](\.{1,2}/[^'"]+)['"]""")


def page_rank(module: str) -> int | None:
    """The place in PAGE_ORDER of a module, by its path under page/src; None for an unknown folder."""
    if module == "main.js":
        return PAGE_ORDER.index("main.js")
    folder = module.split("/", 1)[0] if "/" in module else ""
    return PAGE_ORDER.index(folder) if folder in PAGE_ORDER else None


def page_offence(module: str, target: str) -> str | None:
    if target.startswith("../") or target == "..":
        return "imports from outside page/src"
    own, theirs = page_rank(module), page_rank(target)
    if own is None:
        return f"{module.split('/', 1)[0]}/ is not in the page's order (scripts/check-layers.py)"
    if theirs is None:
        return f"{target.split('/', 1)[0]}/ is not in the page's order (scripts/check-layers.py)"
    if theirs > own:
        return f"may not import from {PAGE_ORDER[theirs] or 'the shared modules'} (the page imports " \
               "downward: " + " -> ".join(name or "shared" for name in PAGE_ORDER) + ")"
    return None


def check_page(root: Path) -> tuple[int, list[str]]:
    source = root / PAGE_SOURCE
    offences = []
    checked = 0
    for file in sorted(source.rglob("*")):
        if not file.is_file() or file.suffix not in PAGE_SUFFIXES:
            continue
        module = file.relative_to(source).as_posix()
        text = file.read_text(encoding="utf-8", errors="replace")
        for match in PAGE_IMPORT.finditer(text):
            checked += 1
            target = posixpath.normpath(posixpath.join(posixpath.dirname(module), match.group(1)))
            problem = page_offence(module, target)
            if problem:
                line = text.count("\n", 0, match.start()) + 1
                offences.append(f'{PAGE_SOURCE}/{module}:{line}: "{match.group(1)}": {problem}')
    return checked, offences


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    offences = []
    checked = 0
    for folder in [*LAYERS, TEST_SUPPORT]:
        for file in sorted((root / folder).rglob("*")):
            if not file.is_file() or not any(file.name.endswith(s) for s in SOURCE_SUFFIXES):
                continue
            path = file.relative_to(root).as_posix()
            text = file.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                checked += 1
                problem = offence(path, match.group(1))
                if problem:
                    line = text.count("\n", 0, match.start()) + 1
                    offences.append(f'{path}:{line}: "{match.group(1)}": {problem}')
    page_checked, page_offences = check_page(root)
    offences += page_offences
    for line in offences:
        print(line)
    print(f"{checked} project includes and {page_checked} page imports checked, {len(offences)} offences")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
