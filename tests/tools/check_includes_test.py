# tools/check-includes on small trees of its own: each case is one file with
# one include, which the check lets through or refuses with the arrow it
# lacks. (The program's own tree is checked by the test check_includes.)
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "check-includes")

# (the including file, its include, what the refusal says or None)
CASES = [
    ("engine/formula.cpp", '"engine/parameterset.h"', None),
    ("engine/formula.cpp", '"document/cplivetdoc.h"',
     "no arrow engine/ -> document/ (engine/ -> nothing outside engine/)"),
    ("engine/formula.cpp", '"cli/jobprogress.h"', "no arrow engine/ -> cli/"),
    ("engine/formulasteps.h", '"engine/formulastepbody.inc"', None),
    ("formats/hopfile.cpp", '"engine/parameterset.h"', None),
    ("formats/hopfile.cpp", '"document/cplivetdoc.h"', "no arrow formats/ -> document/"),
    ("formats/hopfile.cpp", '"formats/pngfile.h"', "no arrow formats/ -> plivet_formats_png"),
    ("formats/hopfile.cpp", "<QString>", "no arrow formats/ -> Qt"),
    ("formats/pngfile.cpp", "<QImage>", None),
    ("formats/parameterfile.cpp", '"formats/hopfile.h"', None),
    ("document/cplivetdoc.cpp", '"formats/hopfile.h"', None),
    ("document/cplivetdoc.cpp", '"fileio/picturejobs.h"', "no arrow document/ -> fileio/"),
    ("document/cplivetdoc.cpp", '"formats/parameterfile.h"',
     "no arrow document/ -> plivet_formats_png"),
    ("fileio/picturejobs.cpp", '"document/animationkeys.h"', None),
    ("fileio/picturejobs.cpp", '"document/cplivetdoc.h"',
     "fileio/ -> document/ is for document/animationkeys.h only (FramePlan)"),
    ("fileio/picturejobs.cpp", '"formats/pngfile.h"', None),
    ("framework/singledoctemplate.cpp", '"document/cplivetdoc.h"', None),
    ("framework/singledoctemplate.cpp", '"view/cplivetview.h"',
     "no arrow framework/ -> view/"),
    ("framework/dataexchange.h", "<QDialog>", None),
    ("view/cplivetview.cpp", '"framework/imageconversion.h"', None),
    ("view/cplivetview.cpp", '"settings/csettingsdlg.h"', "no arrow view/ -> settings/"),
    ("settings/csettingsdlg.cpp", '"framework/dataexchange.h"', None),
    ("settings/csettingsdlg.cpp", '"document/cplivetdoc.h"', "no arrow settings/ -> document/"),
    ("app/cplivetapp.cpp", '"view/cplivetview.h"', None),
    ("app/cplivetapp.cpp", '"cli/renderoptions.h"', "no arrow app/ -> cli/"),
    ("cli/main.cpp", "<QtCore/QtGlobal>", None),
    ("cli/renderoptions.cpp", "<QString>", "no arrow cli/ -> Qt"),
    ("cli/batchrunner.cpp", '"fileio/picturejobs.h"', None),
    ("cli/batchrunner.cpp", '"framework/commandids.h"', "no arrow cli/ -> framework/"),
    ("python/plivetmodule.cpp", '"formats/shardmerge.h"', None),
    ("python/plivetmodule.cpp", '"document/cplivetdoc.h"', "no arrow python/ -> document/"),
    ("cli/main.cpp", '"tests/support/files.h"', "tests/ is not the program's"),
    ("engine/render.cpp", '"../document/cplivetdoc.h"', "no arrow engine/ -> document/"),
    ("engine/render.cpp", '"formula.h"', "names no folder"),
    ("engine/render.cpp", '"plivetversion.h"', None),
    ("engine/render.cpp", "<vector>", None),
    ("tests/engine/render_test.cpp", '"app/cplivetapp.h"', None),
]


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def write(root, path, text):
    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
    with open(os.path.join(root, path), "w", encoding="utf-8") as f:
        f.write(text)


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for path, header, refusal in CASES:
            with self.subTest(path=path, header=header), tempfile.TemporaryDirectory() as root:
                # A file the tree always has, so that it is never empty, and
                # the header of the bare-name case beside its includer.
                write(root, "engine/parameterset.h", "#pragma once\n")
                write(root, "engine/formula.h", "#pragma once\n")
                write(root, path, "// a source\n\n#include %s\n" % header)
                result = run_check(root)
                if refusal is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn("%s:3: #include %s: %s" % (path, header, refusal),
                                  result.stdout)

    def test_a_tree_without_program_sources_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, "tests/engine/render_test.cpp", '#include "engine/render.h"\n')
            result = run_check(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("no program sources", result.stdout)


if __name__ == "__main__":
    unittest.main()
