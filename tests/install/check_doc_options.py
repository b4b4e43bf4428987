#!/usr/bin/env python3
"""Every option that `dbconv-cli --help` and `dbconv --help` print is described in the OPTIONS
section of both languages' manual pages of that program, and every option of dbconv-cli is offered by its bash
completion; the Debian package's version is the project's.

    check_doc_options.py --source-dir DIR --cli PATH --gui PATH --version VERSION
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

OPTION = re.compile(r"(?<![\w\\-])(--?[A-Za-z][A-Za-z0-9-]*)")


def help_options(program):
    text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    return sorted(set(OPTION.findall(text)))


def options_section(path):
    """The OPTIONS section of a troff page as words: escaped dashes plain, font changes dropped,
    comments gone. An option named only in an example or in passing is not documented."""
    lines = [l for l in path.read_text(encoding="utf-8").splitlines() if not l.startswith('.\\"')]
    start = next((i for i, l in enumerate(lines) if l.strip() == ".SH OPTIONS"), None)
    if start is None:
        return ""
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH ")), len(lines))
    text = "\n".join(lines[start + 1:end])
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace("\\-", "-")


def documented(option, text):
    return re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text) is not None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source-dir", required=True, type=Path)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--gui", required=True)
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    src = args.source_dir
    problems = []

    completion = (src / "packaging/dbconv-cli.bash-completion").read_text(encoding="utf-8")
    completion_words = re.search(r'options="([^"]*)"', completion)
    offered = set(completion_words.group(1).split()) if completion_words else set()

    for program, name in ((args.cli, "dbconv-cli"), (args.gui, "dbconv")):
        options = help_options(program)
        if not options:
            problems.append(f"{name} --help shows no option")
        for page in (src / "man" / f"{name}.1", src / "man/fr" / f"{name}.1"):
            text = options_section(page)
            for option in options:
                if not documented(option, text):
                    problems.append(f"the OPTIONS of {page.relative_to(src)} do not describe {option}"
                                    f" of {name} --help")
        if name == "dbconv-cli":
            for option in options:
                if option not in offered:
                    problems.append(f"the bash completion does not offer {option} of dbconv-cli --help")

    changelog = (src / "debian/changelog").read_text(encoding="utf-8").splitlines()[0]
    m = re.match(r"dbconv \(([^)-]+)(-[^)]*)?\)", changelog)
    if not m or m.group(1) != args.version:
        problems.append(f"debian/changelog's last entry ({changelog}) is not version {args.version}")

    for p in problems:
        print("FAIL:", p, file=sys.stderr)
    if problems:
        return 1
    print("every option is documented; the package version is", args.version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
