#!/usr/bin/env python3
"""Type-checks the Python blocks of docs/python.md with mypy against the package's stubs.

Each ```python block is a module of its own; function bodies are checked too
(--check-untyped-defs), as a user's editor would check the example pasted into a project.
Usage: docs_examples_typecheck.py --source-dir DIR --package-dir DIR (the folder holding the
netsession package).
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True, type=pathlib.Path)
    parser.add_argument("--package-dir", required=True, type=pathlib.Path)
    args = parser.parse_args()
    # The Markdown reader of the docs' compile test, so both read the blocks alike.
    sys.path.insert(0, str(args.source_dir / "tests" / "docs"))
    from code_blocks_test import code_blocks

    doc = args.source_dir / "docs" / "python.md"
    blocks = [b for b in code_blocks(doc) if b.language == "python"]
    if not blocks:
        print(f"no python block in {doc}", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="netsession-mypy-") as scratch:
        files = []
        for block in blocks:
            path = pathlib.Path(scratch) / f"python_md_line_{block.line}.py"
            path.write_text("\n".join(block.lines) + "\n")
            files.append(str(path))
        command = [sys.executable, "-m", "mypy", "--check-untyped-defs", "--no-incremental",
                   "--cache-dir", str(pathlib.Path(scratch) / "cache"), *files]
        result = subprocess.run(command, env={"MYPYPATH": str(args.package_dir),
                                              "PATH": "/usr/bin:/bin"},
                                capture_output=True, text=True)
    print(result.stdout + result.stderr)
    print(f"{len(blocks)} blocks of {doc.name} checked (file names give their first line)")
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
