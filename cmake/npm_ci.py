#!/usr/bin/env python3
"""Installs the front-end packages pinned by a lockfile into a build directory, once per lockfile.

    npm_ci.py NPM PACKAGE_DIR INSTALL_DIR STAMP

Copies package.json and package-lock.json from PACKAGE_DIR to INSTALL_DIR and runs `npm ci` there,
unless INSTALL_DIR/node_modules was already installed from the same two files: a reconfigured or
touched tree then costs nothing. Install scripts are not run; none of the packages needs one.
"""
import hashlib
import shutil
import subprocess
import sys
from pathlib import Path

MANIFESTS = ("package.json", "package-lock.json")
INSTALLED_FROM = ".installed-from.sha256"


def main(argv):
    if len(argv) != 5:
        print(f"usage: {argv[0]} NPM PACKAGE_DIR INSTALL_DIR STAMP", file=sys.stderr)
        return 2
    npm, package_dir, install_dir, stamp = argv[1], Path(argv[2]), Path(argv[3]), Path(argv[4])
    digest = hashlib.sha256(b"".join((package_dir / name).read_bytes() for name in MANIFESTS)).hexdigest()
    marker = install_dir / "node_modules" / INSTALLED_FROM
    if not marker.exists() or marker.read_text().strip() != digest:
        install_dir.mkdir(parents=True, exist_ok=True)
        for name in MANIFESTS:
            shutil.copyfile(package_dir / name, install_dir / name)
        subprocess.run([npm, "ci", "--ignore-scripts", "--no-audit", "--no-fund", "--prefer-offline",
                        "--loglevel=error"], cwd=install_dir, check=True)
        marker.write_text(digest + "\n")
    # Left untouched when current, so the steps after it see no change.
    if not stamp.exists() or stamp.read_text().strip() != digest:
        stamp.write_text(digest + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
