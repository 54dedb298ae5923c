#!/usr/bin/env python3
"""Puts the compiled module, base64, into the page: one file, nothing to fetch.

usage: inline_module.py PAGE.html MODULE.wasm OUT.html
"""
import base64
import os
import sys

PLACEHOLDER = "@PAGE_MODULE_BASE64@"


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    page_path, module_path, out = argv[1:]
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    if page.count(PLACEHOLDER) != 1:
        sys.exit("inline_module.py: %s must hold %s exactly once" % (page_path, PLACEHOLDER))
    with open(module_path, "rb") as f:
        encoded = base64.b64encode(f.read()).decode("ascii")
    partial = out + ".part"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(page.replace(PLACEHOLDER, encoded))
    os.replace(partial, out)


if __name__ == "__main__":
    main(sys.argv)
