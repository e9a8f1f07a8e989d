"""The module seam check finds each kind of crossing in a small tree of modules and passes a
clean one. Run by ctest as module_seams_check_test."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes"

CLEAN = {
    "util/CMakeLists.txt": "cresk_module(util DEPS fmt::fmt)\n",
    "util/error.h": "#pragma once\n",
    "db/CMakeLists.txt": "cresk_module(db DEPS cresk_util PkgConfig::SQLITE3)\n",
    "db/db.h": '#include "util/error.h"\n',
    "jobs/CMakeLists.txt": "cresk_module(jobs DEPS cresk_util)\n",
    "jobs/job.h": '#include "util/error.h"\n',
    "site/CMakeLists.txt": "cresk_module(site DEPS cresk_util cresk_db)\n",
    "site/server.cpp": '#include "db/db.h"\n#include "site/server.h"\n',
    "site/server.h": "#pragma once\n",
    "app/CMakeLists.txt": "# the router\ncresk_module(router\n  SOURCES router.cpp\n"
                          "  DEPS cresk_util)\ncresk_module(app DEPS cresk_router cresk_site)\n",
    "app/router.cpp": '#include "app/router.h"\n',
    "app/router.h": '#include "util/error.h"\n',
    "app/run.cpp": '#include "app/router.h"\n#include "site/server.h"\n',
}


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, "desktop", "src", name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True)
        return done.returncode, done.stdout


class ModuleSeams(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        self.assertEqual(run(CLEAN), (0, ""))

    def test_each_crossing_is_named(self):
        cases = [
            ("a reach up", {"db/db.h": '#include "site/server.h"\n'},
             "desktop/src/db/db.h:1: db includes site/server.h: site is a higher layer "
             "(scanner captions transfers site updater) than db (db)"),
            ("a sideways reach not declared", {"site/server.cpp": '#include "jobs/job.h"\n'},
             "desktop/src/site/server.cpp:1: site includes jobs/job.h, but cresk_site does not "
             "name cresk_jobs in its DEPS"),
            ("a library of the same folder not declared", {"app/router.h": '#include "site/server.h"\n'},
             "desktop/src/app/router.h:1: app includes site/server.h, but cresk_router does not "
             "name cresk_site in its DEPS"),
            ("a dependency upwards in CMake",
             {"db/CMakeLists.txt": "cresk_module(db DEPS cresk_util cresk_jobs)\n"},
             "desktop/src/db/CMakeLists.txt: cresk_db depends on cresk_jobs, a higher layer "
             "(jobs) than its own (db)"),
            ("a module without a layer",
             {"extra/CMakeLists.txt": "cresk_module(extra DEPS cresk_util)\n"},
             "desktop/src/extra: module extra has no layer; add it to the table in "
             "scripts/check-includes"),
        ]
        for name, change, fault in cases:
            with self.subTest(name):
                status, output = run({**CLEAN, **change})
                self.assertEqual(status, 1)
                self.assertIn(fault + "\n", output)


if __name__ == "__main__":
    unittest.main()
