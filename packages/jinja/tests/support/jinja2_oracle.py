"""Renders templates with Python's jinja2 for the differential tests.

Usage: jinja2_oracle.py CASES.json RESULTS.json
CASES.json is a list of {"template": str, "context": object}; RESULTS.json receives one
{"output": str} or {"error": str} per case.

Normalisation towards the engine under test, where the two are meant to differ:
- none, true and false print in lower case (a finalize hook);
- break and continue are statements (the loopcontrols extension);
- tojson is compact with sorted keys and keeps non-ASCII characters;
- JSON objects in the context keep their keys in byte order.
"""
import json
import sys

import jinja2


def finalize(value):
    if value is None:
        return "none"
    if value is True:
        return "true"
    if value is False:
        return "false"
    return value


def normalised_environment():
    """A jinja2 environment that prints and writes JSON the way the engine under test does."""
    env = jinja2.Environment(finalize=finalize, extensions=["jinja2.ext.loopcontrols"])
    env.policies["json.dumps_kwargs"] = {"sort_keys": True, "separators": (",", ":"), "ensure_ascii": False}
    return env


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f, object_pairs_hook=lambda pairs: dict(sorted(pairs)))
    env = normalised_environment()
    results = []
    for case in cases:
        try:
            results.append({"output": env.from_string(case["template"]).render(**case["context"])})
        except Exception as error:  # every failure is compared only as a failure
            results.append({"error": type(error).__name__ + ": " + str(error)})
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(results, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
