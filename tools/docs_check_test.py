#!/usr/bin/env python3
"""Runs tools/docs_check.py over small trees made in a temporary folder: a
page citing what exists passes, and each kind of missing citation fails."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "docs_check.py")

SOURCES = {
    "src/core/fThing.h": "struct fThing;\nclass fThing final {\n};\n",
    "src/core/Other.h": "template <class T>\nstruct alignas(16) PackedRow : Base {\n};\n",
    "src/core/Forward.h": "class OnlyDeclared;\nusing fColourAlias = fThing;\n",
    "tools/model/Writer.cpp": "class ModelWriter\n{\n};\n",
    "data/effects/lit.fxd": "",
}

GOOD_PAGE = """# Core
`fThing` (src/core/fThing.h), `fColourAlias` and `PackedRow` in `src/core/`; the writer
`ModelWriter` (tools/model/Writer.cpp) reads data/effects/lit*.
Not names of classes: `Run()`, `FE_GPU_DRIVER`, `luarun`, `--text`.
```
src/not/checked/in/code.h `Missing`
```
"""


class DocsCheckTest(unittest.TestCase):
    def run_check(self, page):
        with tempfile.TemporaryDirectory() as root:
            for path, text in SOURCES.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            os.makedirs(os.path.join(root, "docs"))
            with open(os.path.join(root, "docs", "page.md"), "w") as f:
                f.write(page)
            return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)

    def test_page_citing_what_exists_passes(self):
        result = self.run_check(GOOD_PAGE)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_missing_citations_fail(self):
        cases = [
            ("a file", "See src/core/fGone.cpp.\n", "src/core/fGone.cpp"),
            ("a tool's file", "See `tools/anim/AnimText.cpp`.\n", "tools/anim/AnimText.cpp"),
            ("a pattern", "Effects data/effects/dof*.\n", "data/effects/dof*"),
            ("a class", "The class `fGone` holds it.\n", "fGone"),
            ("a declared, undefined class", "`OnlyDeclared`\n", "OnlyDeclared"),
            ("a qualified name", "`fThing::Inner`\n", "Inner"),
        ]
        for what, page, name in cases:
            with self.subTest(what):
                result = self.run_check(GOOD_PAGE + page)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("page.md:8:", result.stdout)
                self.assertIn(name, result.stdout)


if __name__ == "__main__":
    unittest.main()
