"""The Debian package that `cpack -G DEB` builds (in the CTest fixture data_package_build): its
control fields, with Depends worked out from the linked libraries, its contents, and lintian."""

import glob
import os
import shutil
import subprocess
import unittest

PACKAGE_DIR = os.environ["TESSIVANE_PACKAGE_DIR"]
APP_ID = os.environ["TESSIVANE_APP_ID"]
VERSION = os.environ["TESSIVANE_VERSION"]


def run(*command, timeout=120):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=True)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        packages = glob.glob(os.path.join(PACKAGE_DIR, f"tessivane_{VERSION}_*.deb"))
        if len(packages) != 1:
            raise AssertionError(f"expected one package in {PACKAGE_DIR}, found {packages}")
        cls.package = packages[0]

    def field(self, name):
        return run("dpkg-deb", "--field", self.package, name).stdout.strip()

    def test_control_fields(self):
        architecture = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.package), f"tessivane_{VERSION}_{architecture}.deb")
        self.assertEqual(self.field("Package"), "tessivane")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Section"), "devel")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        description = self.field("Description").splitlines()
        self.assertGreater(len(description), 2, "a summary and a long description")
        self.assertIn("Depends:", run("dpkg-deb", "--info", self.package).stdout)

    def test_depends_names_the_libraries_the_programs_link(self):
        depends = [alternative.split()[0] for alternative in self.field("Depends").split(", ")]
        for library in ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libglib2.0-0", "libc6"]:
            self.assertIn(library, depends)

    def test_contents(self):
        listing = run("dpkg-deb", "--contents", self.package).stdout
        paths = {line.split()[-1] for line in listing.splitlines()}
        expected = ["./usr/bin/tessivane", "./usr/bin/tessivane-demo",
                    f"./usr/share/applications/{APP_ID}.desktop",
                    f"./usr/share/metainfo/{APP_ID}.metainfo.xml",
                    f"./usr/share/icons/hicolor/48x48/apps/{APP_ID}.png",
                    f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                    "./usr/share/man/man1/tessivane.1.gz", "./usr/share/man/man1/tessivane-demo.1.gz",
                    "./usr/share/doc/tessivane/copyright", "./usr/share/doc/tessivane/changelog.gz"]
        for path in expected:
            self.assertIn(path, paths)
        for line in listing.splitlines():
            self.assertRegex(line, r"^\S+ root/root ", "files owned by root")

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_finds_no_errors(self):
        checked = subprocess.run(["lintian", "--allow-root", "--no-tag-display-limit", self.package],
                                 capture_output=True, text=True, timeout=300)
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], checked.stdout + checked.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
