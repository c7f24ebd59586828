"""The Python guide's example, run as a reader would (from its "Example:
Robertson's kinetics" section of docs/python.md, in a fresh folder): it
integrates Robertson's kinetics to 1e11 and writes its plot."""

import os
import re

import pytest

from kestrel import problems

GUIDE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "docs", "python.md")


def test_guide_example(tmp_path, monkeypatch):
    pytest.importorskip("matplotlib", reason="the guide's example plots with matplotlib (python3-matplotlib)")
    text = open(GUIDE).read()
    section = text[text.index("## Example: Robertson's kinetics"):]
    program = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MPLBACKEND", "Agg")
    namespace = {}
    exec(compile(program, "docs/python.md", "exec"), namespace)
    sol = namespace["sol"]
    assert sol.success and sol.t[-1] == 1e11
    # The Test Set's reference at 1e11: at rtol 1e-6 the kit's command reaches 5.7 digits.
    assert problems.get("rober").scd(sol.y[:, -1]) > 5.0
    assert (tmp_path / "rober-python.png").stat().st_size > 10000
