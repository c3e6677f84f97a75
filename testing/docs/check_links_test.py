#!/usr/bin/env python3
"""The link check on small Markdown trees: links that lead somewhere pass, a planted broken link
fails the run and is named with its file and line; and this checkout's own files pass.
Usage: check_links_test.py CHECK_LINKS_SCRIPT CHECKOUT_ROOT
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
CHECKOUT = None

# A guide whose links all lead somewhere, in the ways the project's docs write them.
GUIDE = """# Guide

## What a Linux host needs
## `--all` and `--watch`: several displays
## Reports (CSV, HTML & JUnit)
## Notes
## Notes
Setext heading
--------------
<a name="kept-anchor"></a>

[host](#what-a-linux-host-needs) [fleet](#--all-and---watch-several-displays)
[reports](#reports-csv-html--junit) [second notes](#notes-1) [setext](#setext-heading)
[html anchor](#kept-anchor) [readme](../README.md) [top of readme](../README.md#velmora)
[folder](../examples/) [file](../examples/answers.json) [line](../examples/answers.json#L2)
![logo](../examples/logo.png "the logo") [site](https://example.com/none#nowhere)
[mail](mailto:someone@example.com) [ref] [a link whose text
goes on](#notes) `a code span that
goes on [to a link](missing.md)`
[ref]: operations.md#package-server
`[in a code span](missing.md)`

```
[in a fenced block](missing.md#nowhere)
```
"""

FILES = {
    "README.md": "# Velmora\n\n[guide](docs/guide.md#notes)\n",
    "docs/guide.md": GUIDE,
    "docs/operations.md": "# Operations\n\n## Package server\n",
    "examples/answers.json": "{\n  \"mode\": \"standard\"\n}\n",
    "examples/logo.png": "",
}


def make_tree(root, extra):
    for rel, text in {**FILES, **extra}.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                          timeout=60)


class CheckLinksTest(unittest.TestCase):
    def test_links_that_lead_somewhere_pass(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {})
            result = run_check(root)
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_planted_broken_link_fails_and_is_named(self):
        cases = [
            ("a missing file", "[gone](docs/gone.md)", "README.md:4: docs/gone.md: no such file"),
            ("a missing heading in another file", "[x](docs/operations.md#package-servers)",
             "README.md:4: docs/operations.md#package-servers: docs/operations.md has no heading"),
            ("a missing heading in the same file", "[x](#velmora-installer)",
             "README.md:4: #velmora-installer: README.md has no heading"),
            ("a repeat that is not there", "[x](docs/guide.md#notes-2)",
             "README.md:4: docs/guide.md#notes-2:"),
            ("an anchor that keeps punctuation", "[x](docs/guide.md#reports-(csv,-html-&-junit))",
             "has no heading"),
            ("a heading anchor into a file that is not Markdown",
             "[x](examples/answers.json#mode)", "only Markdown files have headings"),
            ("a reference definition", "[x]: docs/missing.md", "docs/missing.md: no such file"),
            ("an image", "![x](examples/missing.png)", "examples/missing.png: no such file"),
            ("a link whose text goes on to the next line", "[the support\nlogs](docs/logs.md)",
             "README.md:5: docs/logs.md: no such file"),
        ]
        for what, link, message in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(root, {"README.md": FILES["README.md"] + link + "\n"})
                result = run_check(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)
                self.assertIn("check-links: 1 broken link(s)", result.stderr)

    def test_build_trees_and_dot_folders_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"build/linux/notes.md": "[x](gone.md)\n",
                             ".git/notes.md": "[x](gone.md)\n",
                             "docs/build/notes.md": "[x](gone.md)\n"})
            result = run_check(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("docs/build/notes.md:1: gone.md", result.stderr)
            self.assertIn("check-links: 1 broken link(s)", result.stderr)

    def test_this_checkouts_markdown_files_pass(self):
        result = run_check(CHECKOUT)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    SCRIPT, CHECKOUT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
