#!/usr/bin/python3
"""Reads an ensemble's HDF5 file with h5py, as a user would, and checks it
against the CSV file written from the same results: the layout (datasets,
types, shapes, column attributes) and every value, bit for bit.

Usage: check_output.py FILE.h5 FILE.csv
Prints "checked M members, T times, n variables" and exits 0, or names the
first difference and exits 1.
"""
import csv
import math
import struct
import sys

import h5py
import numpy as np


def fail(message):
    sys.exit(f"check_output: {message}")


def bits(x):
    return struct.pack("<d", float(x))


def same(a, b):
    return bits(a) == bits(b) or (math.isnan(a) and math.isnan(b))


def text(values):
    return [v.decode() if isinstance(v, bytes) else str(v) for v in values]


h5_path, csv_path = sys.argv[1:3]
with h5py.File(h5_path, "r") as f:
    expected = {"times": "f8", "states": "f8", "final_t": "f8", "final_state": "f8",
                "status": "i4", "parameters": "f8", "initial": "f8", "inputs": "f8",
                "statistics": "i8"}
    for name, kind in expected.items():
        if name not in f:
            fail(f"no dataset {name}")
        if f[name].dtype != np.dtype("<" + kind):
            fail(f"{name} is {f[name].dtype}, not {kind}")
    for name in ("reason", "message"):
        if h5py.check_string_dtype(f[name].dtype) is None:
            fail(f"{name} holds no strings")
    times = f["times"][:]
    states = f["states"][:]
    m, t, n = states.shape
    variables = text(f["states"].attrs["columns"])
    if len(times) != t or len(variables) != n:
        fail("states do not match times and columns")
    for name, width in (("final_state", n), ("initial", n), ("final_t", None), ("status", None),
                        ("parameters", None), ("inputs", None), ("statistics", None)):
        shape = f[name].shape
        if shape[0] != m or (width is not None and shape[1] != width):
            fail(f"{name} has shape {shape}")
    status_names = text(f["status"].attrs["names"])
    status = [status_names[s] for s in f["status"][:]]
    inputs = f["inputs"][:]
    input_columns = text(f["inputs"].attrs["columns"])
    statistics_columns = text(f["statistics"].attrs["columns"])
    if "accepted_steps" not in statistics_columns:
        fail("no accepted_steps among the statistics")
    steps = f["statistics"][:, statistics_columns.index("accepted_steps")]
    messages = text(f["message"][:])
    final_state = f["final_state"][:]
    if not isinstance(f.attrs["model"], str):
        fail("the model attribute is no string")

with open(csv_path, newline="") as c:
    rows = list(csv.reader(c))
header = rows[0]
if header != ["member", "status", *input_columns, "t", *variables]:
    fail(f"CSV header {header} against the HDF5 columns")
if len(rows) - 1 != m * t:
    fail(f"{len(rows) - 1} CSV rows for {m} members and {t} times")
v = len(input_columns)
for k, row in enumerate(rows[1:]):
    member, time = divmod(k, t)
    if int(row[0]) != member or row[1] != status[member]:
        fail(f"CSV row {k + 1}: member or status")
    for j in range(v):
        if not same(float(row[2 + j]), inputs[member, j]):
            fail(f"CSV row {k + 1}: input {input_columns[j]}")
    if not same(float(row[2 + v]), times[time]):
        fail(f"CSV row {k + 1}: time")
    for i in range(n):
        if not same(float(row[3 + v + i]), states[member, time, i]):
            fail(f"CSV row {k + 1}: {variables[i]} is {row[3 + v + i]}, HDF5 {states[member, time, i]!r}")
for member in range(m):
    if status[member] == "reached":
        if not all(same(a, b) for a, b in zip(final_state[member], states[member, -1])):
            fail(f"member {member}: final state and last record differ")
        if steps[member] <= 0 or not messages[member]:
            fail(f"member {member}: no steps or no message")
print(f"checked {m} members, {t} times, {n} variables")
