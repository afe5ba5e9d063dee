"""Inputs of the acceptance run, made fresh each time: spoken questions and a
spoken reply (flite), and a one-page Word resume."""
import os
import subprocess
import zipfile

QUESTIONS = [
    "Tell me about a project you led and the biggest challenge you faced.",
    "Why do you want to work for our company?",
    "What are your greatest strengths as an engineer?",
]
# Words each question's card must show however recognition spells the rest.
QUESTION_KEYWORDS = ["project", "work for", "strength"]
CANDIDATE_REPLY = "Thank you, that is a great question."
# Half a minute of the interviewer talking without asking anything: what the
# live session costs while speech is being recognised.
INTERVIEWER_STATEMENT = (
    "Let me tell you a little about the team before we go on. We are twelve engineers "
    "spread over three cities, and we look after the billing platform that most of our "
    "customers use every day. Most of the work is in Go and PostgreSQL, and we release "
    "twice a week. The team has grown quickly this year, so a lot of the work right now "
    "is about making the services easier to run and easier to change.")

RESUME_LINES = [
    "Casey Candidate",
    "Backend Engineer",
    "Experience",
    "Backend Engineer, Northwind Systems, 2019 - 2025",
    "Led a team of four to rebuild the billing service, cutting failed payments by 30 percent.",
    "Moved nightly reports to a streaming pipeline that serves 2 million events a day.",
    "Skills",
    "Python, Go, PostgreSQL, Kafka, Kubernetes",
    "Education",
    "BSc Computer Science, State University, 2019",
]


def speech(text, path):
    raw = path + ".raw.wav"
    subprocess.run(["flite", "-voice", "slt", "-t", text, "-o", raw], check=True, timeout=60)
    subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", path], check=True,
                   timeout=60)
    os.remove(raw)
    return path


def resume_docx(path):
    from xml.sax.saxutils import escape
    body = "".join(f"<w:p><w:r><w:t xml:space=\"preserve\">{escape(line)}</w:t></w:r></w:p>"
                   for line in RESUME_LINES)
    document = ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                f"2006/main\"><w:body>{body}</w:body></w:document>")
    types = ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
             "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd."
             "openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>")
    rels = ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
            "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats."
            "org/officeDocument/2006/relationships/officeDocument\" "
            "Target=\"word/document.xml\"/></Relationships>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", rels)
        z.writestr("word/document.xml", document)
    return path
