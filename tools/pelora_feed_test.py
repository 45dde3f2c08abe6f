#!/usr/bin/env python3
"""Runs pelora-feed on the fixtures in testdata/pelora-feed and checks its output.

usage: pelora_feed_test.py PELORA_FEED FIXTURE_FOLDER
"""
import json
import os
import subprocess
import sys

TOOL, FIXTURES = sys.argv[1], sys.argv[2]
NOW = "2024-03-05T14:30:00Z"
failures = []


def run(*args):
    proc = subprocess.run([TOOL, *args], capture_output=True, text=True, cwd=FIXTURES)
    return proc.returncode, [json.loads(line) for line in proc.stdout.splitlines()], proc.stderr


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


# One object per file: finished items, and the error of a page that is no feed.
code, lines, _ = run("--now", NOW, "outlet.xml", "page.html")
check("exit status", code, 0)
check("lines", len(lines), 2)
outlet, page = lines
check("outlet error", outlet["error"], None)
check("outlet titles", [a["title"] for a in outlet["articles"]],
      ["Storm hits coast, 3 dead in Florida", "Markets rally on rate hopes", "A story dated tomorrow"])
storm = outlet["articles"][0]
check("picture from the summary", (storm["image"], storm["hasImage"]), ("https://cdn.example.com/storm.jpg", True))
check("plain summary", storm["summary"], "Rain and wind battered the coast.")
check("default source", (storm["source"], storm["sourceId"]), ("Feed", "feed"))
check("time ahead becomes now", outlet["articles"][2]["published"], NOW)
check("page", page, {"error": "not a feed", "articles": []})

# Read as a Google News source, the publisher moves from the title.
code, lines, _ = run("--source", "gnews.home", f"--now={NOW}", "gnews.xml")
check("gnews exit status", code, 0)
check("gnews titles and publishers", [(a["title"], a["source"], a["sourceId"]) for a in lines[0]["articles"]],
      [("STORM HITS THE COAST, 3 DEAD IN FLORIDA", "Reuters", "gnews.home"),
       ("Quake shakes island nation", "AP News", "gnews.home"),
       ("Markets rally on rate hopes", "Reuters", "gnews.home")])

# Merged as one desk: duplicates resolved, newest first, Google News completed.
code, lines, _ = run("--merge", "--now", NOW, "--source", "gnews.home", "gnews.xml", "outlet.xml", "page.html")
check("merge exit status", code, 0)
check("merge lines", len(lines), 1)
merged = lines[0]
check("merged order", [(a["title"], a["sourceId"]) for a in merged["articles"]],
      [("A story dated tomorrow", "file2"),
       ("Quake shakes island nation", "gnews.home"),
       ("Storm hits coast, 3 dead in Florida", "file2"),
       ("Markets rally on rate hopes", "gnews.home")])
markets = merged["articles"][3]
check("completed from the direct copy", (markets["link"], markets["summary"], markets["source"]),
      ("https://www.example.com/markets", "Shares rose in every market.", "Reuters"))
check("uncompleted link", merged["articles"][1]["link"], "https://news.google.com/rss/articles/CBMiquake")
# Statuses ordered by source name, as the program's desks hold them.
check("statuses", [(s["sourceId"], s["ok"], s["count"], s.get("error")) for s in merged["status"]],
      [("file2", True, 3, None), ("file3", False, 0, "not a feed"), ("gnews.home", True, 3, None)])

# As the home desk, one of its opening sources opens the desk, however new the others.
_, plain, _ = run("--merge", "--now", NOW, "--source", "npr", "gnews.xml", "outlet.xml")
code, lines, _ = run("--merge", "--desk", "home", "--now", NOW, "--source", "npr", "gnews.xml", "outlet.xml")
check("home desk exit status", code, 0)
home = lines[0]["articles"]
check("any desk opens with the newest story", plain[0]["articles"][0]["sourceId"], "file2")
check("home desk opens with an opening source", (home[0]["sourceId"], home[0]["title"]),
      ("npr", "STORM HITS THE COAST, 3 DEAD IN FLORIDA - Reuters"))
check("home desk stories carry the desk", {a.get("category") for a in home}, {"home"})

# Errors: bad arguments exit 2, unreadable files 1 (and still get their line).
for args in (["--now", "yesterday", "outlet.xml"], ["--source", "no.such", "outlet.xml"], ["--bogus", "outlet.xml"],
             [], ["--source"], ["--source", "npr", "--source", "cnn.world", "outlet.xml", "gnews.xml"],
             ["--desk", "home", "outlet.xml"]):
    code, lines, err = run(*args)
    check(f"exit status of {args}", code, 2)
    check(f"output of {args}", lines, [])
    if "pelora-feed: " not in err:
        failures.append(f"no message for {args}: {err!r}")
code, lines, err = run("--now", NOW, "missing.xml", "outlet.xml")
check("missing file exit status", code, 1)
check("missing file lines", [l["error"] is not None for l in lines], [True, False])
if "missing.xml" not in err:
    failures.append(f"missing file not named: {err!r}")

help_run = subprocess.run([TOOL, "--help"], capture_output=True, text=True)
check("help exit status", help_run.returncode, 0)
if "--merge" not in help_run.stdout:
    failures.append("help does not describe --merge")

for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
