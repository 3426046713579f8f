"""Writes the stored pickles that tests/pickles/test_old_pickles.py loads.

    python tests/pickles/make_fixtures.py            # add the fixtures that are missing
    python tests/pickles/make_fixtures.py --list     # what would be written, and what is left out

Run it (with the package built) after adding a class or a module: it adds a fixture for
every case of pickle_cases.py whose files do not exist yet, one pair per protocol in
PROTOCOLS, and never rewrites a stored one, since those stand for the objects users
pickled with earlier code.  A class that cannot be made without arguments is listed as
left out: give it a Case in pickle_cases.explicit_cases.  `--replace NAME` rewrites the
fixtures of one case on purpose (a fixture that was itself wrong), never to make a failing
test pass.
"""
import argparse
import json
import os
import pickle
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
STORED = os.path.join(HERE, "stored")
sys.path.insert(0, HERE)

import pickle_cases  # noqa: E402


def stem(case_name, protocol):
    return os.path.join(STORED, f"{case_name}.p{protocol}")


def write(case, protocol):
    obj = case.make()
    data = pickle.dumps(obj, protocol=protocol)
    # What is stored is what the object looked like when pickled; probes run on a copy
    # (transforms may change a fitted object's last windows).
    record = {
        "class": pickle_cases.class_path(obj),
        "protocol": protocol,
        "state": pickle_cases.describe(obj),
        "probes": pickle_cases.run_probes(pickle.loads(data), case.probes),
    }
    base = stem(case.name, protocol)
    os.makedirs(STORED, exist_ok=True)
    with open(base + ".pkl", "wb") as f:
        f.write(data)
    with open(base + ".json", "w") as f:
        # one line per key: readable, and small for long index lists
        f.write("{\n" + ",\n".join(f" {json.dumps(k)}: {json.dumps(record[k], sort_keys=True)}"
                                     for k in sorted(record)) + "\n}\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true", help="show what would be written and what is left out")
    parser.add_argument("--replace", action="append", default=[], metavar="NAME",
                        help="rewrite the fixtures of this case (repeatable)")
    args = parser.parse_args(argv)
    cases, left = pickle_cases.all_cases()
    names = {c.name for c in cases}
    unknown = [n for n in args.replace if n not in names]
    if unknown:
        parser.error(f"no such case: {', '.join(unknown)}")
    written = 0
    for case in cases:
        for protocol in pickle_cases.PROTOCOLS:
            exists = os.path.exists(stem(case.name, protocol) + ".pkl")
            if exists and case.name not in args.replace:
                continue
            print(("would write " if args.list else "writing ") + os.path.basename(stem(case.name, protocol)))
            if not args.list:
                write(case, protocol)
                written += 1
    for path in left:
        print(f"left out (needs a Case in pickle_cases.explicit_cases): {path}")
    print(f"{written} fixture(s) written, {len(cases)} case(s)")


if __name__ == "__main__":
    main()
