"""The Python code of Jupyter notebooks: their code cells, without IPython's own syntax."""

from __future__ import annotations

import json
import re
from collections.abc import Iterator

from morvane.cli.sources import SourceError

SUFFIX = ".ipynb"

# Lines that IPython runs itself and Python cannot parse: magics (`%timeit f()`), shell
# commands (`!pip install x`, `files = !ls`) and help (`np.sum?`, `?np.sum`). Each becomes
# `pass` at its indentation, so that the block around it and the line numbers stay whole.
IPYTHON_LINE = re.compile(
    r"^(?P<indent>[ \t]*)(?:[%!?]|[\w.]+[ \t]*=[ \t]*[%!]|[^#\n]*\?[ \t]*$).*$", re.MULTILINE
)


def is_notebook(path: str) -> bool:
    return path.endswith(SUFFIX)


def code_cells(data: bytes) -> Iterator[tuple[int, str]]:
    """Each code cell of the notebook `data` with its number (counting every cell from 1),
    as Python source: markdown and raw cells are left out, and so are cells that a cell
    magic (`%%bash`, `%%timeit`) hands to something else."""
    try:
        notebook = json.loads(data)
    except (ValueError, RecursionError) as error:  # not JSON, or not text at all
        raise SourceError(f"cannot read notebook: {error}") from None
    cells = notebook.get("cells") if isinstance(notebook, dict) else None
    if not isinstance(cells, list):
        raise SourceError("cannot read notebook: no list of cells (nbformat 4)")
    language = notebook.get("metadata", {}).get("kernelspec", {}).get("language", "python")
    if isinstance(language, str) and language.lower() != "python":
        raise SourceError(f"not a Python notebook ({language}), skipped")
    for number, cell in enumerate(cells, 1):
        if not isinstance(cell, dict) or cell.get("cell_type") != "code":
            continue
        source = cell.get("source", "")
        if isinstance(source, list):  # the usual form: one string per line
            source = "".join(map(str, source))
        if not isinstance(source, str) or source.lstrip().startswith("%%"):
            continue
        yield number, IPYTHON_LINE.sub(r"\g<indent>pass", source)
