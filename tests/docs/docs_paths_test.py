"""The README's code map, docs/architecture.md and the comments of the sources against the tree:
every folder is in the map, and every file or folder that the map or the page names, and every
source file that a comment names, exists, so that a move or a rename cannot leave them behind
unnoticed."""
import glob
import os
import re
import unittest

ROOT = os.environ.get("ORNIKA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# A name that stands for files: a path with a slash, or a file name with an extension or a '*'.
PATH_LIKE = re.compile(r"^[A-Za-z0-9_.*-]+(/[A-Za-z0-9_.*-]*)*$")


def looks_like_path(token):
    return PATH_LIKE.match(token) is not None and ("/" in token or "*" in token or re.search(r"\.[a-z]+$", token))


def exists(pattern, bases):
    for base in bases:
        if glob.glob(os.path.join(ROOT, base, pattern)):
            return True
    return False


def folders(parent):
    return sorted(d for d in os.listdir(os.path.join(ROOT, parent))
                  if os.path.isdir(os.path.join(ROOT, parent, d)) and not d.startswith("."))


def code_map():
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    section = text.split("## Code map", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("| `")]
    return [[cell.strip() for cell in row.strip("|").split("|")] for row in rows]


class CodeMapTest(unittest.TestCase):
    def test_every_folder_has_its_row(self):
        rows = code_map()
        firsts = " ".join(row[0] for row in rows)
        tests_row = " ".join(next(row for row in rows if row[0] == "`tests/`"))
        tracked_top = [d for d in folders("") if d not in ("build", "demo")]
        for folder in tracked_top:
            with self.subTest(folder=folder):
                self.assertTrue(f"`{folder}/" in firsts, f"no row for {folder}/")
        for folder in folders("src"):
            with self.subTest(folder="src/" + folder):
                self.assertTrue(f"`src/{folder}/`" in firsts, f"no row for src/{folder}/")
        # tests/ holds one folder per folder of src/, and the others the tests row names.
        for folder in set(folders("tests")) - set(folders("src")):
            with self.subTest(folder="tests/" + folder):
                self.assertTrue(f"`{folder}/`" in tests_row, f"the tests row does not name {folder}/")

    def test_every_named_file_exists(self):
        for row in code_map():
            folder = row[0].split("`")[1].rstrip("/")
            for token in re.findall(r"`([^`]+)`", " ".join(row[1:])):
                if not looks_like_path(token):
                    continue
                with self.subTest(row=folder, name=token):
                    self.assertTrue(exists(token, [folder, "", folder.split("/")[0]]), f"{token} in the row of {folder}")


class ArchitectureTest(unittest.TestCase):
    def test_every_named_file_exists(self):
        text = open(os.path.join(ROOT, "docs", "architecture.md"), encoding="utf-8").read()
        tokens = set(re.findall(r"(?<![\w/.\"])((?:[a-z0-9_]+/)+[A-Za-z0-9_.*]*|[a-z0-9_]+\.(?:\*|hpp|cpp|txt))(?![\w+])", text))
        self.assertGreater(len(tokens), 20)
        for token in sorted(tokens):
            with self.subTest(name=token):
                self.assertTrue(exists(token, ["src", ""]) or glob.glob(os.path.join(ROOT, "src", "*", token)),
                                f"docs/architecture.md names {token}")


SOURCE_FOLDERS = ("src", "sim", "tests", "fuzz", "bench", "scripts", "cmake", "packaging", "examples")
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c", ".py", ".sh", ".js", ".cmake")
SOURCE_NAME = re.compile(r"(?<![\w/.<-])((?:[A-Za-z0-9_-]+/)*[A-Za-z0-9_-]+\.(?:hpp|cpp|h|c|py|sh|js|cmake))\b")


def sources():
    for top in SOURCE_FOLDERS:
        for folder, subfolders, files in os.walk(os.path.join(ROOT, top)):
            subfolders[:] = [d for d in subfolders if d not in ("corpus", "__pycache__")]
            for name in files:
                if name.endswith(SOURCE_SUFFIXES) or name == "CMakeLists.txt":
                    yield os.path.join(folder, name)


def comment_of(path, line):
    if path.endswith((".py", ".sh", ".cmake", "CMakeLists.txt")):
        at = line.find("#")
        return line[at:] if at >= 0 and not line.lstrip().startswith("#include") else ""
    at = line.find("//")
    if at >= 0:
        return line[at:]
    stripped = line.lstrip()
    return stripped if stripped.startswith(("/*", "* ")) else ""


class CommentsTest(unittest.TestCase):
    def test_every_source_file_a_comment_names_exists(self):
        files = list(sources())
        known = {os.path.relpath(f, ROOT) for f in files}
        names = {os.path.basename(f) for f in files}
        texts = {f: open(f, encoding="utf-8", errors="replace").read() for f in files}
        # System and library headers the sources include, and files the build writes (from a
        # template beside them, or by name in a CMake file), exist too.
        made = set()
        for f, text in texts.items():
            made.update(re.findall(r"#include <([^>]+)>", text))
            if f.endswith((".cmake", "CMakeLists.txt")):
                made.update(os.path.basename(n) for n in re.findall(r"[\w/${}.-]+\.(?:cmake|hpp|h)\b", text))
        made.update(n[:-3] for n in names if n.endswith(".in"))
        for f, text in texts.items():
            here = os.path.relpath(os.path.dirname(f), ROOT)
            for number, line in enumerate(text.splitlines(), 1):
                for name in SOURCE_NAME.findall(comment_of(f, line)):
                    if name in made or os.path.basename(name) in made or name == "Node.js":
                        continue
                    if "/" in name:
                        found = any(os.path.normpath(os.path.join(base, name)) in known
                                    for base in (here, "", "src", "tests", "sim", "fuzz", here.split("/")[0]))
                    else:
                        found = name in names
                    with self.subTest(place=f"{os.path.relpath(f, ROOT)}:{number}", name=name):
                        self.assertTrue(found, f"{os.path.relpath(f, ROOT)}:{number} names {name}")


if __name__ == "__main__":
    unittest.main()
