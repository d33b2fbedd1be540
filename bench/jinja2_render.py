"""Times Python's jinja2 on a template and context, for bench_chat_template_render.

Usage: PYTHONPATH=<packages/jinja/tests/support> jinja2_render.py TEMPLATE CONTEXT.json EXPECTED_OUTPUT ITERATIONS
Prints three lines: "parse_and_render_us <float>", "render_us <float>", "output match|mismatch".
The environment gets what the system registers (items, raise_exception) and prints none, true and
false in lower case with compact tojson, so that the output can be compared byte for byte.
"""
import json
import sys
import time

import jinja2

from jinja2_oracle import normalised_environment  # on PYTHONPATH, from the jinja package's test support


def raise_exception(message):
    raise jinja2.TemplateError(message)


def environment():
    env = normalised_environment()
    env.filters["items"] = lambda mapping: [[k, v] for k, v in mapping.items()]
    env.globals["raise_exception"] = raise_exception
    return env


def main():
    source = open(sys.argv[1], encoding="utf-8").read()
    context = json.load(open(sys.argv[2], encoding="utf-8"), object_pairs_hook=lambda pairs: dict(sorted(pairs)))
    expected = open(sys.argv[3], encoding="utf-8").read()
    iterations = int(sys.argv[4])

    output = environment().from_string(source).render(**context)
    start = time.perf_counter()
    for _ in range(iterations):
        environment().from_string(source).render(**context)
    parse_and_render = (time.perf_counter() - start) / iterations

    template = environment().from_string(source)
    start = time.perf_counter()
    for _ in range(iterations):
        template.render(**context)
    render_only = (time.perf_counter() - start) / iterations

    print(f"parse_and_render_us {parse_and_render * 1e6:.1f}")
    print(f"render_us {render_only * 1e6:.1f}")
    print("output", "match" if output == expected else "mismatch")


if __name__ == "__main__":
    main()
