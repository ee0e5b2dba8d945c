"""The README's code map and docs/architecture.md against the tree: every folder is in the map,
and every file or folder that either names exists, so that a move or a rename cannot leave them
behind unnoticed."""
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


if __name__ == "__main__":
    unittest.main()
