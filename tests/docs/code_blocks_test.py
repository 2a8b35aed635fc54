#!/usr/bin/env python3
"""Compiles the code blocks of the project's Markdown files as they are shown.

C blocks (```c) compile as C99 and C++ blocks (```cpp) as C++20, each as a file of its own,
with warnings as errors, against the public headers (the session group's and the C++
interface's included). Blocks in other languages are not compiled. A block that is a fragment
on purpose (a few lines out of a host) is skipped when the line right before its opening fence
is an HTML comment that starts with "fragment":

    <!-- fragment: the host's own functions are not shown -->
    ```c
"""
import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^\s*(`{3,}|~{3,})\s*([^\s`]*)")
FRAGMENT = re.compile(r"^\s*<!--\s*fragment\b.*-->\s*$")
LANGUAGES = {"c": "c", "cpp": "c++", "c++": "c++", "cxx": "c++"}
SKIPPED_DIRS = {"build", "out", "node_modules"}


class Block:
    def __init__(self, path, line, language, fragment):
        self.path, self.line, self.language, self.fragment = path, line, language, fragment
        self.lines = []


def markdown_files(root):
    for path in sorted(root.rglob("*.md")):
        parts = path.relative_to(root).parts[:-1]
        if any(p.startswith(".") or p.startswith("build") or p in SKIPPED_DIRS for p in parts):
            continue
        yield path


def code_blocks(path):
    """The fenced blocks of one file; `line` is the number of the first line inside."""
    blocks, current, fence, previous = [], None, "", ""
    for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        if current is None:
            match = FENCE.match(text)
            if match:
                fence = match.group(1)
                language = match.group(2).lower()
                current = Block(path, number + 1, language, bool(FRAGMENT.match(previous)))
            previous = text
        elif text.strip().startswith(fence) and text.strip().strip(fence[0]) == "":
            blocks.append(current)
            current, previous = None, text
        else:
            current.lines.append(text)
    return blocks


def compile_block(block, root, args, scratch):
    kind = LANGUAGES[block.language]
    suffix = ".c" if kind == "c" else ".cpp"
    source = pathlib.Path(scratch) / f"block{suffix}"
    name = block.path.relative_to(root).as_posix()
    # Messages then name the Markdown file and its line.
    source.write_text(f'#line {block.line} "{name}"\n' + "\n".join(block.lines) + "\n")
    if kind == "c":
        command = [args.cc, "-std=c99"]
    else:
        command = [args.cxx, "-std=c++20", f"-I{root}", f"-I{root / 'bindings' / 'cpp'}"]
    command += ["-Wall", "-Wextra", "-Wpedantic", "-Werror", f"-I{root / 'include'}",
                f"-I{root / 'group'}", "-c",
                str(source), "-o", str(pathlib.Path(scratch) / "block.o")]
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True, type=pathlib.Path)
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--cxx", default="c++")
    args = parser.parse_args()
    root = args.source_dir.resolve()

    compiled, skipped, failures = 0, 0, []
    with tempfile.TemporaryDirectory(prefix="netsession-docs-") as scratch:
        for path in markdown_files(root):
            for block in code_blocks(path):
                if block.language not in LANGUAGES:
                    continue
                where = f"{block.path.relative_to(root)}:{block.line}"
                if block.fragment:
                    skipped += 1
                    print(f"skipped   {where} (marked as a fragment)")
                    continue
                ok, output = compile_block(block, root, args, scratch)
                compiled += 1
                print(f"{'compiled' if ok else 'FAILED  '}  {where}")
                if not ok:
                    failures.append(output)
    sys.stdout.flush()
    for output in failures:
        print(output, file=sys.stderr)
    if failures:
        print("Mend the block, or mark a block that is a fragment on purpose with the line "
              "'<!-- fragment: why -->' right before its opening fence.", file=sys.stderr)
    print(f"{compiled - len(failures)} passed, {len(failures)} failed, {skipped} skipped")
    if compiled == 0:
        print("no code block was compiled", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
