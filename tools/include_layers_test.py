#!/usr/bin/env python3
"""Checks tools/include_layers.py on small trees made in a temporary folder:
includes down the graph (to a neighbour's neighbour too) pass, and an
include of a higher or side library fails, naming the file and line."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_layers.py")

CMAKE = """
fe_subsystem(platform  Threads::Threads)
fe_subsystem(core      platform ZLIB::ZLIB)
fe_subsystem(render    core)
fe_subsystem(script    core)
fe_subsystem(luabind   script core)
"""

HEADERS = ["platform/sys/Clock.h", "core/math/Colour.h", "render/f3d/Device.h",
           "script/lua.h", "luabind/LuaClass.h"]


def run_check(planted):
    """Runs the check over the small tree with luabind/Planted.h holding the
    given lines; returns its exit status and output."""
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
            f.write(CMAKE)
        for header in HEADERS:
            path = os.path.join(root, "src", header)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("#pragma once\n")
        with open(os.path.join(root, "src", "luabind", "Planted.h"), "w") as f:
            f.write("#pragma once\n#include <vector>\n" + planted)
        result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return result.returncode, result.stdout


class IncludeLayersTest(unittest.TestCase):
    def test_includes_down_the_graph_pass(self):
        for planted in ['#include "luabind/LuaClass.h"\n',  # its own
                        '#include "LuaClass.h"\n',  # beside it
                        '#include "script/lua.h"\n#include "lua.h"\n',  # a neighbour, by either path
                        '#include "core/math/Colour.h"\n',
                        '#include "platform/sys/Clock.h"\n',  # a neighbour's neighbour
                        '#include "stdio.h"\n']:  # no library's
            with self.subTest(planted=planted):
                status, out = run_check(planted)
                self.assertEqual(status, 0, out)

    def test_include_of_a_library_not_below_fails(self):
        for planted, target in [('#include "render/f3d/Device.h"\n', "render"),  # beside, not below
                                ('#include "../render/f3d/Device.h"\n', "render"),
                                ('#include "render/f3d/Missing.h"\n', "render")]:
            with self.subTest(planted=planted):
                status, out = run_check('#include "core/math/Colour.h"\n' + planted)
                self.assertEqual(status, 1, out)
                self.assertIn("src/luabind/Planted.h:4: luabind includes", out)
                self.assertIn(f"of {target}, which is not below it", out)

    def test_a_folder_without_a_library_line_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "src", "extra"))
            with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
                f.write(CMAKE)
            result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
            self.assertEqual(result.returncode, 2, result.stdout)
            self.assertIn("src/extra has no fe_subsystem line", result.stdout)


if __name__ == "__main__":
    unittest.main()
