#!/usr/bin/python3
"""Stands in for the user's web browser during the acceptance run.

xdg-open hands it the sign-in address the App opened. It does what a person
does on the reference server's sign-in page: loads the page, fills in the
form (email and name) and submits it. It appends every address it was given
to $VELQUOR_BROWSER_LOG so the test can tell that the browser was opened.
"""
import html.parser
import os
import sys
import urllib.parse
import urllib.request

IDENTITY = {"email": os.environ.get("VELQUOR_TEST_EMAIL", "casey@example.test"),
            "displayName": os.environ.get("VELQUOR_TEST_NAME", "Casey Candidate")}


class FormReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.forms = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form":
            self.forms.append({"action": attrs.get("action", ""),
                               "method": attrs.get("method", "get").lower(), "fields": []})
        elif tag == "input" and self.forms:
            self.forms[-1]["fields"].append(attrs.get("name", ""))


def main():
    url = sys.argv[1]
    log = os.environ.get("VELQUOR_BROWSER_LOG")
    if log:
        with open(log, "a") as f:
            f.write(url + "\n")
    if not url.startswith(("http://127.0.0.1", "http://localhost")):
        return  # only the local sign-in page is for us; anything else is just "opened"
    with urllib.request.urlopen(url, timeout=10) as page:
        reader = FormReader()
        reader.feed(page.read().decode("utf-8", "replace"))
    form = next(f for f in reader.forms if f["method"] == "post")
    target = urllib.parse.urljoin(url, form["action"] or url)
    values = {name: IDENTITY.get(name, "") for name in form["fields"] if name}
    body = urllib.parse.urlencode(values).encode()
    with urllib.request.urlopen(urllib.request.Request(target, data=body), timeout=10) as reply:
        reply.read()


if __name__ == "__main__":
    main()
