#!/usr/bin/env python3
"""Translation through the simulated world: starts newswire with a fixed
latency on every request (150 ms by default), points bench/translate_desk at
it through the proxy variables and its CA, and prints the desk's batch and a
3,000-word story body, cold and from the cache, beside the bound the 4 request
slots set ((texts sent / 4) x latency).

Targets: the desk cold within 1.1 x that bound; the desk from the cache within
5 ms.

Usage: scripts/bench_translate.py BUILD-DIR [LATENCY-MS]
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    latency = sys.argv[2] if len(sys.argv) > 2 else "150"
    with tempfile.TemporaryDirectory(prefix="pelora-bench-") as tmp:
        scenario = Path(tmp) / "translate.scenario"
        scenario.write_text(f"latency = {latency}ms\n")
        world = subprocess.Popen(
            [str(build / "tools" / "newswire" / "newswire"), "--scenario", str(scenario)],
            stdout=subprocess.PIPE, text=True)
        try:
            first = world.stdout.readline().split()
            fields = dict(f.split("=", 1) for f in first[1:] if "=" in f)
            env = {k: v for k, v in os.environ.items()
                   if k.lower() not in ("no_proxy", "all_proxy", "curl_ca_bundle")}
            env.update(HTTP_PROXY=fields["proxy"], HTTPS_PROXY=fields["proxy"], http_proxy=fields["proxy"],
                       https_proxy=fields["proxy"], SSL_CERT_FILE=fields["ca"])
            done = subprocess.run([str(build / "bench" / "translate_desk"), latency], env=env)
            return done.returncode
        finally:
            world.terminate()
            world.wait(timeout=20)


if __name__ == "__main__":
    sys.exit(main())
