"""The files of the repository that nothing uses, for scripts/check.

Lists, and fails (exit status 1) when there are any:
- empty files (a fuzz corpus's entries are inputs, and an empty one is a
  case of its own: the folders named "...corpus..." are passed over);
- headers nothing includes: no C or C++ file names them in an
  #include "..." (by their path from the repository's root or from the
  including file's folder), and no build list names them;
- C and C++ sources no build list names: no CMakeLists.txt or .cmake file
  holds their path, from the list's own folder, from
  ${CMAKE_CURRENT_SOURCE_DIR} or from ${PROJECT_SOURCE_DIR}.

It reads the files as text; a name a list builds from variables
(foreach(x a b) ... ${x}.cpp) is not seen, so the lists name their files
whole.
"""

import os
import re
import subprocess
import sys

HEADERS = (".h", ".hpp")
SOURCES = (".c", ".cc", ".cpp")
CORPUS = re.compile(r"(^|/)[^/]*corpus[^/]*/")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
WORD = re.compile(r'[^\s()"]+')
ROOTS = re.compile(r"^\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}/")
HERE = re.compile(r"^\$\{CMAKE_CURRENT_SOURCE_DIR\}/")


def tracked_files():
    listing = subprocess.run(
        ["git", "ls-files", "--cached", "--others", "--exclude-standard"],
        capture_output=True, text=True, check=True).stdout
    return [f for f in listing.split("\n") if f and os.path.isfile(f)]


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def included_paths(files):
    """Every path an #include "..." of the tree may mean."""
    paths = set()
    for f in files:
        if not f.endswith(HEADERS + SOURCES):
            continue
        folder = os.path.dirname(f)
        for name in INCLUDE.findall(read(f)):
            paths.add(os.path.normpath(name))
            paths.add(os.path.normpath(os.path.join(folder, name)))
    return paths


def listed_paths(files):
    """Every path a build list's words may name, from the repository's root."""
    paths = set()
    for f in files:
        if os.path.basename(f) != "CMakeLists.txt" and not f.endswith(".cmake"):
            continue
        folder = os.path.dirname(f)
        text = re.sub(r"#.*", "", read(f))
        for word in WORD.findall(text):
            if ROOTS.match(word):
                paths.add(os.path.normpath(ROOTS.sub("", word)))
            else:
                paths.add(os.path.normpath(os.path.join(folder, HERE.sub("", word))))
    return paths


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else ".")
    files = tracked_files()
    included = included_paths(files)
    listed = listed_paths(files)
    found = {
        "empty files": [f for f in files if os.path.getsize(f) == 0 and not CORPUS.search(f)],
        "headers nothing includes": [
            f for f in files if f.endswith(HEADERS) and f not in included and f not in listed],
        "sources no build list names": [
            f for f in files if f.endswith(SOURCES) and f not in listed],
    }
    failed = False
    for what, names in found.items():
        if names:
            failed = True
            print(f"scripts/check: {what}:")
            for name in sorted(names):
                print(f"  {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
